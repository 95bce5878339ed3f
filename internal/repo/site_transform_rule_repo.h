#pragma once
// The transform-rule store ("t_site_transform_rule", soft-deleted): every method joins the
// Context's transaction and sees live rows only. A lookup that finds nothing answers an empty rule
// (id 0). Database failures throw ErrorData. Priorities are kept per site and type.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/entity/rule_transform.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/data/db/data.h"
#include "internal/repo/list.h"

namespace qv::repo {

using snowflake::SFID;

class SiteTransformRepo {
 public:
  virtual ~SiteTransformRepo() = default;
  // ErrorJsonMarshal when the rewrite does not encode. Types 1 and 2 store the header rewrites,
  // type 3 the URL rewrite.
  virtual entity::SiteTransformRule CreateTransFormRule(const Context& ctx, const cmd::CreateTransFormRuleCmd& c,
                                                        int64_t priority) = 0;
  virtual void DeleteTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) = 0;
  // By priority ascending.
  virtual std::vector<entity::SiteTransformRule> GetBySiteIDAndType(const Context& ctx, SFID site_id,
                                                                    int64_t rule_type) = 0;
  virtual int64_t GetMaxPriority(const Context& ctx, SFID site_id, int64_t rule_type) = 0;
  virtual int64_t CountBySiteID(const Context& ctx, SFID site_id) = 0;
  virtual entity::SiteTransformRule GetTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) = 0;
  // Filters by site and, when not 0, type; without a sort, by priority ascending.
  virtual ListResult<entity::SiteTransformRule> QueryTransFormRule(const Context& ctx,
                                                                  const cmd::QueryTransFormRuleCmd& c) = 0;
  virtual void SortTransformRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to,
                                 int64_t rule_type) = 0;
  virtual void SortTransformRuleBeforeDelete(const Context& ctx, SFID site_id, int64_t priority,
                                             int64_t rule_type) = 0;
  // Given values only; the rewrite when one of the command's type is given.
  virtual void UpdateTransFormRule(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c) = 0;
};

std::unique_ptr<SiteTransformRepo> NewSiteTransFormRepo(data::Data& data);

}  // namespace qv::repo
