/*
 * Converts error reasons to their names and back through one table indexed by the enum's number.
 */
#include "api/common/errors/errors.h"

#include <array>

namespace qv::errors {

namespace {
// Order must match ErrorReason: NotFound is 4, so its name sits at index 4.
constexpr std::array<const char*, 8> kReasonNames = {
    "OK", "BadRequest", "Unauthorized", "Forbidden", "NotFound", "NotAcceptable", "RequestTimeout", "InternalServer"};
}

// A negative value turns into a huge size_t and fails the same bound check as one that is too
// large.
const char* ErrorReasonName(ErrorReason r) noexcept {
  auto i = static_cast<size_t>(r);
  return i < kReasonNames.size() ? kReasonNames[i] : "";
}

// Exact, case-sensitive match: "NotFound" gives 4, "notfound" gives -1.
int32_t ErrorReasonValue(std::string_view name) noexcept {
  for (size_t i = 0; i < kReasonNames.size(); ++i)
    if (name == kReasonNames[i]) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace qv::errors
