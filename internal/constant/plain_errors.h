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

#include "common/encrypt/errors.h"
#include "common/ipparser/errors.h"
#include "common/uaparser/errors.h"
#include "internal/data/mq/errors.h"
#include "pkg/acme/certifier/errors.h"
#include "pkg/cache/errors.h"
#include "pkg/context/errors.h"
#include "pkg/dns/errors.h"
#include "pkg/errors/error.h"
#include "pkg/get_file_version/errors.h"
#include "pkg/token/errors.h"
#include "pkg/wallet_http/errors.h"

namespace qv::constant::plain {

// QV_PLAIN_OF: a row a utility owns and throws itself; the table names it for the product.
#define QV_PLAIN(name, text) inline constexpr ::qv::PlainText name{#name, text};
#define QV_PLAIN_OF(name, row) inline constexpr const ::qv::PlainText& name = ::qv::row;
#include "internal/constant/plain_error_table.def"
#undef QV_PLAIN_OF
#undef QV_PLAIN

inline constexpr ::qv::PlainText kTable[] = {
#define QV_PLAIN(name, text) name,
#define QV_PLAIN_OF(name, row) name,
#include "internal/constant/plain_error_table.def"
#undef QV_PLAIN_OF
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
  return ::qv::FormatPlain<Row>(std::forward<T>(args)...);
}

}  // namespace qv::constant::plain
