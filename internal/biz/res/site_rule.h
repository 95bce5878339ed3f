/*
 * Value types that carry page rules and transform rules to the callers, one type for a single rule
 * and one for a list with its total.
 */
#pragma once
// Results of the rule use cases.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/rule_page.h"
#include "internal/model/entity/rule_transform.h"

namespace qv::res {

struct PageRuleRes {
  snowflake::SFID ID = 0;
  int64_t Status = 0;
  int64_t Priority = 0;
  std::string Url;
  std::vector<entity::PageRule> Rule;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct QueryPageRuleRes {
  int64_t Total = 0;
  std::vector<PageRuleRes> List;
};

// RuleType tells which rewrite field applies. Test UrlRewrite before dereferencing it, since an
// absent optional has no value to read.
struct GetTransFormRuleRes {
  snowflake::SFID ID = 0;
  std::string Name;
  int64_t Status = 0;
  int64_t Priority = 0;
  int64_t RuleType = 0;
  std::string MatchRule;
  std::vector<entity::HeadRewriteOneOf> HeadRewrite;  // types 1 and 2
  std::optional<entity::UrlRewrite> UrlRewrite;       // type 3
  std::string MatchList;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

struct QueryTransFormRuleRes {
  int64_t Total = 0;
  std::vector<GetTransFormRuleRes> List;
};

}  // namespace qv::res
