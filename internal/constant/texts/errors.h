#pragma once
// The API's error vocabulary: the reasons and builders of ad-hoc error values. `Error` and
// `PlainError` themselves live at the bottom (pkg/errors/error.h).
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>
#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace qv::errors {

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
BOOST_DESCRIBE_ENUM(ErrorReason, OK, BadRequest, Unauthorized, Forbidden, NotFound, NotAcceptable, RequestTimeout,
                    InternalServer)
// "" for a value that is not a member.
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

}  // namespace qv::errors
