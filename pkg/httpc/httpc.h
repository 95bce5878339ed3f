#pragma once
// The one outbound HTTP client (libcurl, initialised once per process). Every exchange waits at
// most the smaller of its own timeout and the time left before the context's deadline, ends soon
// after the context is cancelled, reads at most `max_reply` bytes of body, and verifies TLS peers
// (against `ca_file` when one is given, else the system's trust store).
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"

namespace qv::httpc {

// One file sent as the only part of a multipart/form-data body.
struct Upload {
  std::string field;
  std::string path;      // read by libcurl while sending
  std::string filename;  // empty: the path
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST or any other verb (sent as given)
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a default header
  std::string body;                  // sent with every method but GET and HEAD
  std::optional<Upload> upload;      // replaces `body`
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // 0: the whole timeout may be spent connecting.
  std::chrono::milliseconds connect_timeout{0};
  size_t max_reply = 1 << 20;
  std::string protocols = "http,https";
  std::string ca_file;
  std::string user_agent;
  bool no_proxy = false;  // ignore proxy variables of the environment
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; the last value of a name wins
  std::string body;

  std::string Header(std::string_view name) const;
};

// A failed exchange. what() is libcurl's description (it never holds the URL's query).
class Error : public std::runtime_error {
 public:
  enum class Kind {
    kBuild,     // the request could not be set up (bad upload file, no handle)
    kTransfer,  // not sent, no answer, timed out, or broken off
    kTooLarge,  // the reply body exceeded max_reply
  };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Throws the context's PlainError ("context deadline exceeded" / "context canceled") when it had
// ended before the call or ended it, else Error. Any status is an answer.
Response Do(const Context& ctx, const Request& req);

// "scheme://host:port" of a URL: for error texts that must not show paths or queries.
std::string Origin(std::string_view url);

}  // namespace qv::httpc
