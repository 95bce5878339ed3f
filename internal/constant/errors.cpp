/*
 * Expands one error list twice, into rows of names and member pointers and into the constructor's
 * initialisers. ErrorTable joins the rows with kErrorRows on its first call, and FindError scans
 * the result.
 */
#include "internal/constant/errors.h"

#include <array>
#include <iterator>

#include "internal/conf/errors.h"
#include "internal/data/db/errors.h"
#include "pkg/paging/errors.h"

namespace qv::constant {

namespace {

constexpr const char* ReasonOf(int kind) {
  switch (kind) {
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 404: return "NotFound";
    default: return "InternalServer";
  }
}

struct Row {
  std::string_view name;
  const ::qv::Error detail::ErrorRows::*member;
};
constexpr Row kRows[] = {
#define QV_ERROR(name, kind, message) {#name, &detail::ErrorRows::name},
#define QV_ERROR_OF(name, value) QV_ERROR(name, 0, "")
#include "internal/constant/error_table.def"
#undef QV_ERROR_OF
#undef QV_ERROR
};

}  // namespace

#define QV_ERROR(name, kind, message) , name(kind, ReasonOf(kind), message, #name)
// Copies an error defined elsewhere, so its kind, text and name come from that value and not from
// the row.
#define QV_ERROR_OF(name, value) , name(::qv::value)
detail::ErrorRows::ErrorRows()
    : count(static_cast<int>(std::size(kRows)))
#include "internal/constant/error_table.def"
{
}
#undef QV_ERROR_OF
#undef QV_ERROR

std::span<const NamedError> ErrorTable() {
  static const auto table = [] {
    std::array<NamedError, std::size(kRows)> t{};
    // Stores addresses inside kErrorRows, so a looked-up value is the same object that the named
    // constant refers to.
    for (size_t i = 0; i < t.size(); ++i) t[i] = {kRows[i].name, &(detail::kErrorRows.*kRows[i].member)};
    return t;
  }();
  return table;
}

const ::qv::Error* FindError(std::string_view name) {
  for (const auto& e : ErrorTable())
    if (e.name == name) return e.value;
  return nullptr;
}

}  // namespace qv::constant
