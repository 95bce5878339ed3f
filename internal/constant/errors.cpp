#include "internal/constant/errors.h"

namespace qv::constant {

namespace {
const char* ReasonOf(int kind) {
  switch (kind) {
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 404: return "NotFound";
    default: return "InternalServer";
  }
}
}  // namespace

#define QV_ERROR(name, kind, message) const ::qv::Error name(kind, ReasonOf(kind), message);
#include "internal/constant/error_table.def"
#undef QV_ERROR

std::span<const NamedError> ErrorTable() {
  static const NamedError table[] = {
#define QV_ERROR(name, kind, message) {#name, &name},
#include "internal/constant/error_table.def"
#undef QV_ERROR
  };
  return table;
}

const ::qv::Error* FindError(std::string_view name) {
  for (const auto& e : ErrorTable())
    if (e.name == name) return e.value;
  return nullptr;
}

}  // namespace qv::constant
