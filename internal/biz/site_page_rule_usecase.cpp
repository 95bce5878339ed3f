/*
 * Creates, changes, deletes and reads a site's page rules through two collaborators: the push
 * object, which gates the caller and wraps each write, and a page-rule aggregate taken from the
 * factory for each call. Creation and update first check the rule's URL against the site's domain
 * and its cache lifetimes against the plan, then hand SitePageRuleChange a callback that does the
 * write. Reads go from the gate straight to the aggregate and decode the stored settings text.
 */
#include "internal/biz/site_page_rule_usecase.h"

#include "internal/model/entity/rule_url.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

res::PageRuleRes ToRes(const entity::SitePageRule& r, std::vector<entity::PageRule> items) {
  return {r.ID, r.Status, r.Priority, r.URL, std::move(items), r.CreatedAt, r.UpdatedAt};
}

}  // namespace

// Throws at the first item above the limit; an equal value passes, and so does an empty list. With
// a limit of 3600, 3600 is accepted and 3601 refused.
void SitePageRuleUseCase::CheckEdgeCacheTTL(const std::vector<entity::PageRule>& items, int64_t limit) {
  for (const auto& i : items)
    if (i.edge_cache_ttl > limit) throw constant::ErrPageRuleEdgeCacheTTL;
}

SFID SitePageRuleUseCase::CreatePageRule(const Context& ctx, const cmd::CreatePageRuleCmd& c) {
  auto site = push_.Gate(ctx, c.ID);
  if (!entity::PageRuleUrlBelongsTo(c.Url, site.Domain)) throw constant::ErrPageRuleUrlNotContainDomain;
  int64_t limit = 0;
  // A failed plan lookup is answered as a cache-lifetime error and stops the creation before the
  // write; UpdatePageRule lets the same failure through unchanged.
  try {
    limit = push_.PlanLimits(ctx, c.ID).LimitCacheTTL;
  } catch (const std::exception&) {
    throw constant::ErrPageRuleEdgeCacheTTL;
  }
  CheckEdgeCacheTTL(c.Rule, limit);
  SFID id = 0;
  // The callback writes with tx, the context SitePageRuleChange hands it, not with ctx; the new id
  // gets out through the captured variable.
  push_.SitePageRuleChange(ctx, c.ID, [&](const Context& tx) {
    id = factory_.NewSitePageRuleBase()->CreateSitePageRuleDO(tx, c).ID;
  });
  return id;
}

void SitePageRuleUseCase::UpdatePageRule(const Context& ctx, const cmd::UpdatePageRuleCmd& c) {
  auto site = push_.Gate(ctx, c.ID);
  const int64_t limit = push_.PlanLimits(ctx, c.ID).LimitCacheTTL;
  // An update may leave out the items or the URL, so each is checked only when given.
  if (c.Rule) CheckEdgeCacheTTL(*c.Rule, limit);
  if (!c.Url.empty() && !entity::PageRuleUrlBelongsTo(c.Url, site.Domain))
    throw constant::ErrPageRuleUrlNotContainDomain;
  push_.SitePageRuleChange(ctx, c.ID,
                           [&](const Context& tx) { factory_.NewSitePageRuleBase()->UpdateSitePageRuleDO(tx, c); });
}

void SitePageRuleUseCase::DeletePageRule(const Context& ctx, SFID site_id, SFID rule_id) {
  push_.Gate(ctx, site_id);
  push_.SitePageRuleChange(ctx, site_id, [&](const Context& tx) {
    factory_.NewSitePageRuleBase()->DeleteSitePageRuleDO(tx, site_id, rule_id);
  });
}

res::QueryPageRuleRes SitePageRuleUseCase::QueryPageRule(const Context& ctx, const cmd::QueryPageRuleCmd& c) {
  push_.Gate(ctx, c.ID);
  auto rows = factory_.NewSitePageRuleBase()->QuerySitePageRuleDO(ctx, c);
  res::QueryPageRuleRes out;
  // One row that does not decode empties the whole answer, total included, and is logged;
  // GetPageRule throws for such text instead.
  try {
    for (const auto& r : rows.list) out.List.push_back(ToRes(r, entity::PageRulesFromJson(r.Rule)));
  } catch (const std::exception& e) {
    log::Error("unmarshal site page rule failed", {{"site", c.ID}, {"err", std::string(e.what())}});
    return {};
  }
  out.Total = rows.total;
  return out;
}

res::PageRuleRes SitePageRuleUseCase::GetPageRule(const Context& ctx, SFID site_id, SFID rule_id) {
  push_.Gate(ctx, site_id);
  auto r = factory_.NewSitePageRuleBase()->GetSitePageRuleDO(ctx, site_id, rule_id);
  // A rule that is not there has no settings text, which does not decode either.
  try {
    return ToRes(r, entity::PageRulesFromJson(r.Rule));
  } catch (const std::exception& e) {
    throw constant::ErrorJsonUnmarshal.WithDetail(e.what());
  }
}

}  // namespace qv::biz
