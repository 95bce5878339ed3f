#pragma once
// The failures of the local cache, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::cache {

inline constexpr PlainText kCacheDefaultExpiryZero{"CacheDefaultExpiryZero", "默认过期时间不建议设置为0"};
inline constexpr PlainText kCacheRefreshIntervalZero{"CacheRefreshIntervalZero", "刷新间隔不可设置为0"};
inline constexpr PlainText kCacheNotInitialised{"CacheNotInitialised", "local cache used before InitCache"};

}  // namespace qv::cache
