#pragma once
// The named plain texts (plain_error_table.def). Throw a row as a PlainError:
//   throw PlainError(constant::plain::AmountInvalid);
//   throw constant::plain::Format<constant::plain::TTLBelowMin>(dns::DNSMinTTL);
// The error keeps the row's name (PlainError::name()), which tests compare instead of the text.
// Rows are constants: nothing to initialise, usable during static initialisation.
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace qv::constant::plain {

#define QV_PLAIN(name, text) inline constexpr ::qv::PlainText name{#name, text};
#include "internal/constant/plain_error_table.def"
#undef QV_PLAIN

inline constexpr ::qv::PlainText kTable[] = {
#define QV_PLAIN(name, text) name,
#include "internal/constant/plain_error_table.def"
#undef QV_PLAIN
};

// Every row, in table order.
constexpr std::span<const ::qv::PlainText> Table() { return kTable; }

// The row of that name, or nullptr.
constexpr const ::qv::PlainText* Find(std::string_view name) {
  for (const auto& row : kTable)
    if (row.name == name) return &row;
  return nullptr;
}

// A format row filled in; the format is checked at compile time against the values.
template <const ::qv::PlainText& Row, class... T>
::qv::PlainError Format(T&&... args) {
  return ::qv::PlainError(Row, fmt::format(Row.text, std::forward<T>(args)...));
}

}  // namespace qv::constant::plain
