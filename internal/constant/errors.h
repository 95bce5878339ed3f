#pragma once
// The shared table of named error values. Callers throw the value itself: `throw constant::ErrorData;`
// Every copy keeps the row's name (Error::name()). The values are ready before any static
// initialiser of a file that includes this header runs (an inline variable is initialised before
// the variables defined after it), so no initialisation order needs minding.
#include <span>
#include <string_view>

#include "pkg/errors/error.h"

namespace qv::constant {

namespace detail {
struct ErrorRows {
  ErrorRows();
  const int count;
#define QV_ERROR(name, kind, message) const ::qv::Error name;
#define QV_ERROR_OF(name, value) const ::qv::Error name;
#include "internal/constant/error_table.def"
#undef QV_ERROR_OF
#undef QV_ERROR
};
inline const ErrorRows kErrorRows;
}  // namespace detail

#define QV_ERROR(name, kind, message) inline constexpr const ::qv::Error& name = detail::kErrorRows.name;
#define QV_ERROR_OF(name, value) QV_ERROR(name, 0, "")
#include "internal/constant/error_table.def"
#undef QV_ERROR_OF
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
