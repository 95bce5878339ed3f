#pragma once
// The shared table of named error values. Callers throw the value itself: `throw constant::ErrorData;`
// The values are made during static initialisation: do not read them from other static initialisers.
#include <span>
#include <string_view>

#include "api/common/errors/errors.h"

namespace qv::constant {

#define QV_ERROR(name, kind, message) extern const ::qv::Error name;
#include "internal/constant/error_table.def"
#undef QV_ERROR

struct NamedError {
  std::string_view name;
  const ::qv::Error* value;
};
// Every value of the table, in table order.
std::span<const NamedError> ErrorTable();
// The table value of that name, or nullptr.
const ::qv::Error* FindError(std::string_view name);

}  // namespace qv::constant
