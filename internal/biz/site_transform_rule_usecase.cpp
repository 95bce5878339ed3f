/*
 * Runs the transform-rule operations of a site in a fixed order: the gate on the site, then the
 * aggregate, whose writes are wrapped in SiteTransformRuleChange so that they use the context it
 * supplies. Both reads turn stored rules into answers through ToRes, which keeps the list and the
 * single view alike.
 */
#include "internal/biz/site_transform_rule_usecase.h"

#include "internal/constant/errors.h"

namespace qv::biz {

namespace {

// Copies the common fields, then fills only the rewrite that belongs to the rule type: header
// rewrites for request and response rules, the URL rewrite for URL rules. For another type both
// stay at their defaults.
res::GetTransFormRuleRes ToRes(const entity::SiteTransformRule& r) {
  res::GetTransFormRuleRes out{.ID = r.ID,
                               .Name = r.Name,
                               .Status = r.Status,
                               .Priority = r.Priority,
                               .RuleType = r.RuleType,
                               .MatchRule = r.MatchURL,
                               .MatchList = r.MatchList,
                               .CreatedAt = r.CreatedAt,
                               .UpdatedAt = r.UpdatedAt};
  if (r.RuleType == entity::TransFormTypeRequest || r.RuleType == entity::TransFormTypeResponse)
    out.HeadRewrite = r.HeadRewrites();
  else if (r.RuleType == entity::TransformTypeUrl)
    out.UrlRewrite = r.GetUrlRewrite();
  return out;
}

}  // namespace

SFID SiteTransFormRuleUseCase::CreateTransFormRule(const Context& ctx, const cmd::CreateTransFormRuleCmd& c) {
  // Called for its check alone: the site it returns is not needed, as nothing here is compared
  // with the site's domain.
  push_.Gate(ctx, c.ID);
  SFID id = 0;
  push_.SiteTransformRuleChange(ctx, c.ID, [&](const Context& tx) {
    // id is captured by reference, which carries the new rule's ID out of the callback.
    id = factory_.NewSiteTransformBase()->CreateTransFormRuleDO(tx, c).ID;
  });
  return id;
}

void SiteTransFormRuleUseCase::UpdateTransFormRule(const Context& ctx, const cmd::UpdateTransFormRuleCmd& c) {
  push_.Gate(ctx, c.ID);
  push_.SiteTransformRuleChange(
      ctx, c.ID, [&](const Context& tx) { factory_.NewSiteTransformBase()->UpdateTransFormRuleDO(tx, c); });
}

void SiteTransFormRuleUseCase::DeleteTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) {
  push_.Gate(ctx, site_id);
  push_.SiteTransformRuleChange(ctx, site_id, [&](const Context& tx) {
    factory_.NewSiteTransformBase()->DeleteTransFormRuleDO(tx, site_id, rule_id);
  });
}

res::QueryTransFormRuleRes SiteTransFormRuleUseCase::QueryTransFormRule(const Context& ctx,
                                                                        const cmd::QueryTransFormRuleCmd& c) {
  push_.Gate(ctx, c.ID);
  auto rows = factory_.NewSiteTransformBase()->QueryTransFormRuleDO(ctx, c);
  res::QueryTransFormRuleRes out{.Total = rows.total};
  // The conversion is not guarded, so an exception from one row ends the whole query.
  for (const auto& r : rows.list) out.List.push_back(ToRes(r));
  return out;
}

res::GetTransFormRuleRes SiteTransFormRuleUseCase::GetTransFormRule(const Context& ctx, SFID site_id, SFID rule_id) {
  push_.Gate(ctx, site_id);
  return ToRes(factory_.NewSiteTransformBase()->GetTransFormRuleDO(ctx, site_id, rule_id));
}

}  // namespace qv::biz
