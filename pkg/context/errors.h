#pragma once
// The failures of a Context and the caller it carries, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::context {

inline constexpr PlainText kContextCanceled{"ContextCanceled", "context canceled"};
inline constexpr PlainText kContextDeadlineExceeded{"ContextDeadlineExceeded", "context deadline exceeded"};
inline constexpr PlainText kContextParseFailed{"ContextParseFailed", "解析ctx失败"};

}  // namespace qv::context
