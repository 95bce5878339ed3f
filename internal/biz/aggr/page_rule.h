#pragma once
// The page-rule aggregate. Every change of one site's rules runs in one transaction that first
// locks the site's row, then reads what it decides on (URL, count, highest priority), writes, and
// last checks that the site's live rules read 1..n; two changes of one site never interleave.
#include <memory>

#include "internal/model/entity/rule_page.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/data/db/data.h"
#include "pkg/errors/error.h"
#include "internal/repo/site_page_rule_repo.h"

namespace qv::aggr {

using snowflake::SFID;

class SitePageRuleBase;

class SitePageRuleFactory {
 public:
  SitePageRuleFactory(repo::SitePageRuleRepo& repo, data::TransactionRepo& data) : repo_(repo), data_(data) {}
  std::unique_ptr<SitePageRuleBase> NewSitePageRuleBase() const;

 private:
  friend class SitePageRuleBase;
  repo::SitePageRuleRepo& repo_;
  data::TransactionRepo& data_;
};

class SitePageRuleBase {
 public:
  SitePageRuleBase(repo::SitePageRuleRepo& repo, data::TransactionRepo& data) : repo_(repo), data_(data) {}

  // ErrPageRuleUrlExist, ErrPageRuleCountMax, ErrorPageRulePriority (priority_before beyond n + 1).
  entity::SitePageRule CreateSitePageRuleDO(const Context& ctx, const cmd::CreatePageRuleCmd& c);
  // ErrPageRuleIDNotExists, ErrPageRuleUrlExist, ErrPriorityNotMax, ErrorPageRulePriority.
  void UpdateSitePageRuleDO(const Context& ctx, const cmd::UpdatePageRuleCmd& c);
  // ErrPageRuleIDNotExists, ErrPageRulePriority.
  void DeleteSitePageRuleDO(const Context& ctx, SFID site_id, SFID rule_id);
  // The priority move inside the Context's transaction.
  void SortPageRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to);

  repo::ListResult<entity::SitePageRule> QuerySitePageRuleDO(const Context& ctx, const cmd::QueryPageRuleCmd& c);
  entity::SitePageRule GetSitePageRuleDO(const Context& ctx, SFID site_id, SFID rule_id);
  std::vector<entity::SitePageRule> GetBySiteIDDO(const Context& ctx, SFID site_id);

 private:
  void CheckOrder(const Context& ctx, SFID site_id, const Error& err);

  repo::SitePageRuleRepo& repo_;
  data::TransactionRepo& data_;
};

}  // namespace qv::aggr
