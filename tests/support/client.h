#pragma once
// The outside-in client: requests to one listener of the running service, the reply envelope
// {code, msg, data}, and outcomes compared by error-table name (or by text for messages that are
// not table rows).
//
//   support::Client admin(app.AdminPort());
//   admin.LogInAdmin("admin", support::kAdminPassword);
//   auto group = support::Ok(admin.Post("/api/v1/user/group/create", {{"name", "vip"}}));
//   support::ExpectOutcome(admin.Post("/api/v1/user/delete", {{"id", "1"}}), 6400, "ErrorNotSupportDeleteUser");
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/http.h"

namespace qv::support {

inline constexpr int64_t kSuccess = 6200;

// A reply read as an envelope; `code` is -1 when the body is not one.
struct Envelope {
  int status = 0;
  int64_t code = -1;
  std::string msg;
  boost::json::value data;
};
Envelope Read(const Reply& r);

// "code msg", or "HTTP <status> <start of body>" when the body is not an envelope.
std::string Outcome(const Reply& r);

// The text the client is shown for the error-table row named `name_or_text`; anything that names
// no row is returned as it is.
std::string MessageOf(std::string_view name_or_text);

// The reply is an envelope with `code` and the message of the row named `what` (or the text `what`).
// A `what` ending in "*" compares only the start of the message.
::testing::AssertionResult HasOutcome(const Reply& r, int64_t code, std::string_view what);
void ExpectOutcome(const Reply& r, int64_t code, std::string_view what,
                   std::source_location at = std::source_location::current());
// Expects HTTP 200 and code 6200; the data object ({} when data is not an object).
boost::json::object Ok(const Reply& r, std::source_location at = std::source_location::current());

// Requests to one listener, with the bearer token of the last successful log-in (or SetToken).
class Client {
 public:
  explicit Client(int port = 0, std::string token = {}) : port_(port), token_(std::move(token)) {}

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  void SetToken(std::string token) { token_ = std::move(token); }
  // The same listener without a token.
  Client Anonymous() const { return Client(port_); }

  Reply Get(const std::string& path_and_query, const Headers& extra = {}) const;
  Reply Post(const std::string& path, const boost::json::object& body, const Headers& extra = {}) const;
  // A body sent as it is (undecodable JSON, other content types).
  Reply PostRaw(const std::string& path, const std::string& body, const std::string& content_type = "application/json",
                const Headers& extra = {}) const;
  Reply Send(const std::string& method, const std::string& path, const std::string& body = {},
             const std::string& content_type = "application/json", const Headers& extra = {}) const;

  // The administrators' log-in {"name", "password"}; keeps the token when it succeeds.
  Reply LogInAdmin(const std::string& name, const std::string& password);
  // The customers' password log-in {"surname", "passcode", "type": 1}; keeps the token when it succeeds.
  Reply LogInCustomer(const std::string& name, const std::string& password);
  // A log-in by a mailed code {"surname": address, "passcode": code, "type": 2}.
  Reply LogInByCode(const std::string& address, const std::string& code);

 private:
  Headers With(const Headers& extra) const;
  Reply KeepToken(Reply r);

  int port_;
  std::string token_;
};

}  // namespace qv::support
