#pragma once
// The transform-rule aggregate: rules are ordered per site and type. Changes of one site's rules
// run in one transaction that first locks the site's row (see page_rule.h).
#include <memory>

#include "internal/model/entity/rule_transform.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/data/db/data.h"
#include "internal/repo/site_transform_rule_repo.h"

namespace qv::aggr {

using snowflake::SFID;

class SiteTransformBase;

class SiteTransformFactory {
 public:
  SiteTransformFactory(repo::SiteTransformRepo& repo, data::TransactionRepo& data) : repo_(repo), data_(data) {}
  std::unique_ptr<SiteTransformBase> NewSiteTransformBase() const;

 private:
  repo::SiteTransformRepo& repo_;
  data::TransactionRepo& data_;
};

class SiteTransformBase {
 public:
  SiteTransformBase(repo::SiteTransformRepo& repo, data::TransactionRepo& data) : repo_(repo), data_(data) {}

  // Appended behind the type's last rule; ErrMaxRuleCount at 100 rules of all types.
  entity::SiteTransformRule CreateTransFormRuleDO(const Context& ctx, const cmd::CreateTransFormRuleCmd& c);
  // ErrTransformRuleNotExist; ErrorType when the type would change; ErrPriorityNotMax;
  // ErrorTransformRulePriority.
  void UpdateTransFormRuleDO(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c);
  // A rule that is not there is no failure.
  void DeleteTransFormRuleDO(const Context& ctx, SFID site_id, SFID rule_id);
  // ErrTransformRuleNotExist.
  entity::SiteTransformRule GetTransFormRuleDO(const Context& ctx, SFID site_id, SFID rule_id);
  repo::ListResult<entity::SiteTransformRule> QueryTransFormRuleDO(const Context& ctx,
                                                                  const cmd::QueryTransFormRuleCmd& c);
  void SortTransformRuleDO(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to,
                           int64_t rule_type);

 private:
  void CheckOrder(const Context& ctx, SFID site_id, int64_t rule_type);

  repo::SiteTransformRepo& repo_;
  data::TransactionRepo& data_;
};

}  // namespace qv::aggr
