#pragma once
// The failures of the address database, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::ipparser {

inline constexpr PlainText kIPInvalid{"IPInvalid", "非法的ip地址"};
inline constexpr PlainText kOnlyIPv4{"OnlyIPv4", "只支持ipv4地址"};
inline constexpr PlainText kIPv4DatabaseMissing{"IPv4DatabaseMissing", "ipv4数据库不存在"};

}  // namespace qv::ipparser
