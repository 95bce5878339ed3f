#pragma once
// The failures of reading a package, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::get_file_version {

inline constexpr PlainText kEndOfFile{"EndOfFile", "EOF"};
inline constexpr PlainText kUnexpectedEOF{"UnexpectedEOF", "unexpected EOF"};
inline constexpr PlainText kGzipInvalidHeader{"GzipInvalidHeader", "gzip: invalid header"};

}  // namespace qv::get_file_version
