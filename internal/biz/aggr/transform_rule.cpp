/*
 * Keeps the priorities of a site's transform rules at 1, 2, 3 and so on within each type. Creation
 * appends a rule, an update moves it and deletion takes it out of the sequence. Updates and
 * deletions end by reading the order back inside their transaction, so a broken sequence throws
 * before the commit and the change is rolled back. Reads go straight to the repository.
 */
#include "internal/biz/aggr/transform_rule.h"

#include "internal/model/entity/rule_page.h"
#include "internal/constant/errors.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_repo.h"

namespace qv::aggr {

std::unique_ptr<SiteTransformBase> SiteTransformFactory::NewSiteTransformBase() const {
  return std::make_unique<SiteTransformBase>(repo_, data_);
}

// Compares each rule's position in the returned list with its priority, so it relies on the
// repository returning them in priority order. Priorities 1, 2, 4 fail at the third rule, where 3
// is expected; an empty list passes.
void SiteTransformBase::CheckOrder(const Context& ctx, SFID site_id, int64_t rule_type) {
  const auto rules = repo_.GetBySiteIDAndType(ctx, site_id, rule_type);
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].Priority != static_cast<int64_t>(i + 1)) throw constant::ErrorTransformRulePriority;
}

void SiteTransformBase::SortTransformRuleDO(const Context& ctx, SFID site_id, SFID rule_id, int64_t from, int64_t to,
                                            int64_t rule_type) {
  repo_.SortTransformRule(ctx, site_id, rule_id, from, to, rule_type);
}

entity::SiteTransformRule SiteTransformBase::CreateTransFormRuleDO(const Context& ctx,
                                                                   const cmd::CreateTransFormRuleCmd& c) {
  entity::SiteTransformRule rule;
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, c.ID);
    // The count takes no rule type, so the limit covers the whole site, while the priority is per
    // type: with a highest priority of 4 the new rule gets 5. The row lock above keeps two
    // creations from reading the same maximum.
    if (repo_.CountBySiteID(tx, c.ID) >= entity::kMaxRuleCount) throw constant::ErrMaxRuleCount;
    rule = repo_.CreateTransFormRule(tx, c, repo_.GetMaxPriority(tx, c.ID, c.RuleType) + 1);
  });
  return rule;
}

void SiteTransformBase::UpdateTransFormRuleDO(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c) {
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, c.ID);
    auto rule = GetTransFormRuleDO(tx, c.ID, c.TransformID);
    // A type change would leave a gap in the old type's order.
    if (c.RuleType != 0 && c.RuleType != rule.RuleType) throw constant::ErrorType;
    // A move must stay inside the existing order: with three rules of the type, priority 4 is
    // refused.
    if (c.Priority > repo_.GetMaxPriority(tx, c.ID, c.RuleType)) throw constant::ErrPriorityNotMax;
    repo_.UpdateTransFormRule(tx, c);
    SortTransformRuleDO(tx, c.ID, c.TransformID, c.Priority, c.PriorityBefore, c.RuleType);
    CheckOrder(tx, c.ID, c.RuleType);
  });
}

void SiteTransformBase::DeleteTransFormRuleDO(const Context& ctx, SFID site_id, SFID rule_id) {
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, site_id);
    auto rule = repo_.GetTransFormRule(tx, site_id, rule_id);
    if (rule.ID == 0) return;
    // Needs the priority and type read above, as the row is gone afterwards. Deleting the second
    // of three rules must leave 1 and 2, or CheckOrder throws.
    repo_.SortTransformRuleBeforeDelete(tx, site_id, rule.Priority, rule.RuleType);
    repo_.DeleteTransFormRule(tx, site_id, rule_id);
    CheckOrder(tx, site_id, rule.RuleType);
  });
}

entity::SiteTransformRule SiteTransformBase::GetTransFormRuleDO(const Context& ctx, SFID site_id, SFID rule_id) {
  auto rule = repo_.GetTransFormRule(ctx, site_id, rule_id);
  if (rule.ID == 0) throw constant::ErrTransformRuleNotExist;
  return rule;
}

repo::ListResult<entity::SiteTransformRule> SiteTransformBase::QueryTransFormRuleDO(
    const Context& ctx, const cmd::QueryTransFormRuleCmd& c) {
  return repo_.QueryTransFormRule(ctx, c);
}

}  // namespace qv::aggr
