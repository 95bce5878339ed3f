/*
 * Plain value types for cache and compress rules, singly and as lists. Numbers start at 0 and
 * texts and lists empty, so a default-constructed reply holds no indeterminate values.
 */
#pragma once
// Replies of the cache and compress rule use case.
#include <cstdint>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::res {

struct CacheRuleGetRes {
  snowflake::SFID ID = 0;
  std::string Name;
  std::string Description;
  std::string SuffixType;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct CacheRuleQueryRes {
  // Stored separately from List, so nothing here ties it to List.size().
  int64_t Total = 0;
  std::vector<CacheRuleGetRes> List;
};

struct GetCompressRuleRes {
  snowflake::SFID ID = 0;
  std::vector<std::string> CompressType;
  int64_t CompressSizeMin = 0;
  int64_t CompressSizeMax = 0;
  int64_t CompressLevel = 0;
  std::string Name;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct QueryCompressRuleRes {
  int64_t Total = 0;
  std::vector<GetCompressRuleRes> List;
};

}  // namespace qv::res
