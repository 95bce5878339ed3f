#pragma once
// The platform-wide cache rules ("t_cache_rule"). Failures of the store pass up as they come,
// except where a method says otherwise.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/pobj/cache_rule.h"
#include "internal/model/cmd/cache_rule.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

class CacheRuleRepo {
 public:
  virtual ~CacheRuleRepo() = default;
  // Runs the add checks and inserts a row under a new id.
  virtual pobj::CacheRule Add(const Context& ctx, cmd::CacheRuleAddCmd c) = 0;
  // The live row, none when there is none.
  virtual std::optional<pobj::CacheRule> Get(const Context& ctx, snowflake::SFID id) = 0;
  // The live row of that name, or a rule with id 0; a store failure is ErrorData.
  virtual pobj::CacheRule GetByName(const Context& ctx, std::string_view name) = 0;
  // Repeats the list checks. Keyword (LIKE, wildcards kept) and created bounds; total before
  // paging; no sort lists newest first.
  virtual ListResult<pobj::CacheRule> Query(const Context& ctx, const cmd::CacheRuleQueryCmd& c) = 0;
  // Repeats the edit checks on its copy, then writes name, description and suffixes of the live row.
  virtual void Update(const Context& ctx, cmd::CacheRuleUpdateCmd c) = 0;
};

std::unique_ptr<CacheRuleRepo> NewCacheRuleRepo(data::Data& data);

}  // namespace qv::repo
