#pragma once
// The failures of a record set, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::dns {

inline constexpr PlainText kRecordExists{"RecordExists", "记录已存在"};
inline constexpr PlainText kRecordTypeConflict{"RecordTypeConflict", "存在{}记录与{}记录冲突"};

}  // namespace qv::dns
