#pragma once
// Error values: an HTTP kind, a reason and a user-facing message. Thrown as exceptions and
// rendered by the reply envelope.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace qv {

class Error : public std::exception {
 public:
  Error(int32_t code, std::string reason, std::string message)
      : code_(code), reason_(std::move(reason)), message_(std::move(message)) {}
  int32_t code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const Error& o) const noexcept {
    return code_ == o.code_ && reason_ == o.reason_ && message_ == o.message_;
  }

 private:
  int32_t code_;
  std::string reason_;
  std::string message_;
};

// A failure that is not a table value: rendered as kind 500, empty reason, its own text.
class PlainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace errors {

enum class ErrorReason : int32_t {
  OK = 0,
  BadRequest = 1,
  Unauthorized = 2,
  Forbidden = 3,
  NotFound = 4,
  NotAcceptable = 5,
  RequestTimeout = 6,
  InternalServer = 7,
};
const char* ErrorReasonName(ErrorReason r) noexcept;
// -1 when the name is not a member.
int32_t ErrorReasonValue(std::string_view name) noexcept;

template <class... A>
Error ErrorBadRequest(fmt::format_string<A...> f, A&&... a) {
  return Error(400, "BadRequest", fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
Error ErrorUnauthorized(fmt::format_string<A...> f, A&&... a) {
  return Error(401, "Unauthorized", fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
Error ErrorNotFound(fmt::format_string<A...> f, A&&... a) {
  return Error(404, "NotFound", fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
Error ErrorInternalServer(fmt::format_string<A...> f, A&&... a) {
  return Error(500, "InternalServer", fmt::format(f, std::forward<A>(a)...));
}

}  // namespace errors
}  // namespace qv
