#pragma once
// Commands of the page-rule and transform-rule operations with their checks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "pkg/context/context.h"
#include "internal/model/entity/rule_page.h"
#include "internal/model/entity/rule_transform.h"

namespace qv::cmd {

using snowflake::SFID;

// ---- page rules

struct CreatePageRuleCmd {
  SFID ID = 0;  // the site
  int64_t Status = 0;
  int64_t Priority = 0;
  int64_t PriorityBefore = 0;
  std::string Url;
  std::vector<entity::PageRule> Rule;
  void Validate() const;
};

struct UpdatePageRuleCmd {
  SFID ID = 0;
  SFID PageRuleID = 0;
  int64_t Status = 0;
  int64_t Priority = 0;
  int64_t PriorityBefore = 0;
  std::string Url;
  std::optional<std::vector<entity::PageRule>> Rule;  // absent: the items stay
  void Validate() const;
};

struct DeletePageRuleCmd {
  SFID ID = 0;
  SFID PageRuleID = 0;
  void Validate() const;
};
using GetPageRuleCmd = DeletePageRuleCmd;

struct QueryPageRuleCmd {
  SFID ID = 0;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Order;
  std::string Sort;
  std::vector<std::string> Select;
  // Fills the default sort and order.
  void Validate();
};

// ---- transform rules

struct CreateTransFormRuleCmd {
  SFID ID = 0;
  std::string Name;
  int64_t Priority = 0;
  int64_t Status = 0;
  std::string MatchRule;
  int64_t RuleType = 0;
  std::vector<entity::HeadRewriteOneOf> HeadRewrite;
  std::optional<entity::UrlRewrite> UrlRewrite;
  std::string MatchList;
  // The expression check stops at the context's deadline.
  void Validate(const Context& ctx) const;
};

struct UpdateTransFormRuleCmd {
  SFID ID = 0;
  int64_t RuleType = 0;
  SFID TransformID = 0;
  std::string Name;
  int64_t Priority = 0;
  int64_t Status = 0;
  std::string MatchRule;
  int64_t PriorityBefore = 0;
  std::vector<entity::HeadRewriteOneOf> HeadRewrite;
  std::optional<entity::UrlRewrite> UrlRewrite;
  std::string MatchList;
  // The expression check stops at the context's deadline.
  void Validate(const Context& ctx) const;
};

struct DeleteTransFormRuleCmd {
  SFID ID = 0;
  SFID TransformID = 0;
  void Validate() const;
};
using GetTransFormRuleCmd = DeleteTransFormRuleCmd;

struct QueryTransFormRuleCmd {
  SFID ID = 0;
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Order;
  std::string Sort;
  int64_t RuleType = 0;
  std::vector<std::string> Select;
  // Fills the default sort and reads an unknown order as "desc".
  void Validate();
};

// Characters, not bytes.
std::size_t RuneCount(std::string_view s);

}  // namespace qv::cmd
