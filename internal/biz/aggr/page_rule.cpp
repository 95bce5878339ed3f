/*
 * Creates, edits, moves and deletes a site's page rules. Each writing method opens a transaction
 * through data_ and passes its context tx to every store call, to SortPageRule and to CheckOrder,
 * so that they all see the same uncommitted rows. A refusal is an exception thrown inside that
 * transaction, which takes back the writes made before it. The reading methods go straight to the
 * store.
 */
#include "internal/biz/aggr/page_rule.h"

#include "internal/constant/errors.h"
#include "internal/repo/site_repo.h"

namespace qv::aggr {

std::unique_ptr<SitePageRuleBase> SitePageRuleFactory::NewSitePageRuleBase() const {
  return std::make_unique<SitePageRuleBase>(repo_, data_);
}

// Compares position with priority, so it counts on the store listing rules in priority order.
// Priorities 1, 2, 3 pass; 1, 3 throws at the second rule; a site without rules passes.
void SitePageRuleBase::CheckOrder(const Context& ctx, SFID site_id, const Error& err) {
  const auto rules = repo_.GetBySiteID(ctx, site_id);
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].Priority != static_cast<int64_t>(i + 1)) throw err;
}

void SitePageRuleBase::SortPageRule(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to) {
  repo_.SortPageRule(ctx, site_id, rule_id, from, to);
}

entity::SitePageRule SitePageRuleBase::CreateSitePageRuleDO(const Context& ctx, const cmd::CreatePageRuleCmd& c) {
  entity::SitePageRule rule;
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, c.ID);
    if (repo_.GetBySiteIDAndURL(tx, c.ID, c.Url).ID != 0) throw constant::ErrPageRuleUrlExist;
    if (repo_.CountBySiteID(tx, c.ID) >= entity::kMaxRuleCount) throw constant::ErrPageRuleCountMax;
    // A new rule starts at the end and is then moved. With three rules it is stored at 4, and
    // PriorityBefore 2 moves it from 4 to 2; 0 or 4 leaves it there.
    const int64_t last = repo_.GetMaxPriority(tx, c.ID) + 1;
    rule = repo_.CreatePageRule(tx, c.ID, c.Status, last, c.Url, c.Rule);
    if (c.PriorityBefore != 0 && c.PriorityBefore != last) {
      SortPageRule(tx, c.ID, rule.ID, last, c.PriorityBefore);
      // The entity was filled before the move, so its priority is set by hand to match the stored
      // row.
      rule.Priority = c.PriorityBefore;
    }
    CheckOrder(tx, c.ID, constant::ErrorPageRulePriority);
  });
  return rule;
}

void SitePageRuleBase::UpdateSitePageRuleDO(const Context& ctx, const cmd::UpdatePageRuleCmd& c) {
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, c.ID);
    if (repo_.GetPageRuleByID(tx, c.ID, c.PageRuleID).ID == 0) throw constant::ErrPageRuleIDNotExists;
    if (!c.Url.empty()) {
      auto same = repo_.GetBySiteIDAndURL(tx, c.ID, c.Url);
      // Finding the rule itself is no clash: an update may send its unchanged URL.
      if (same.ID != 0 && same.ID != c.PageRuleID) throw constant::ErrPageRuleUrlExist;
    }
    if (c.Priority > repo_.GetMaxPriority(tx, c.ID)) throw constant::ErrPriorityNotMax;
    repo_.UpdatePageRule(tx, c);
    SortPageRule(tx, c.ID, c.PageRuleID, c.Priority, c.PriorityBefore);
    CheckOrder(tx, c.ID, constant::ErrorPageRulePriority);
  });
}

void SitePageRuleBase::DeleteSitePageRuleDO(const Context& ctx, SFID site_id, SFID rule_id) {
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, site_id);
    auto rule = repo_.GetPageRuleByID(tx, site_id, rule_id);
    if (rule.ID == 0) throw constant::ErrPageRuleIDNotExists;
    // Uses the priority read above, while the row still exists. After deleting 2 of 1, 2, 3 the
    // remaining rules have to read 1, 2.
    repo_.SortPageRuleBeforeDelete(tx, site_id, rule.Priority);
    repo_.DeletePageRule(tx, site_id, rule_id);
    CheckOrder(tx, site_id, constant::ErrPageRulePriority);
  });
}

repo::ListResult<entity::SitePageRule> SitePageRuleBase::QuerySitePageRuleDO(const Context& ctx,
                                                                             const cmd::QueryPageRuleCmd& c) {
  return repo_.Query(ctx, c);
}

entity::SitePageRule SitePageRuleBase::GetSitePageRuleDO(const Context& ctx, SFID site_id, SFID rule_id) {
  return repo_.GetPageRuleByID(ctx, site_id, rule_id);
}

std::vector<entity::SitePageRule> SitePageRuleBase::GetBySiteIDDO(const Context& ctx, SFID site_id) {
  return repo_.GetBySiteID(ctx, site_id);
}

}  // namespace qv::aggr
