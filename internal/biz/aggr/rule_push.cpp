/*
 * Builds a site's page-rule and transform-rule parts from the stored rows and sends one of them to
 * the nodes when its rules change. Both change methods hand SiteBase::Change two callbacks: one
 * stores the rules inside the transaction, the other fills a single field of the outgoing
 * document. The second callback reads the rules back from storage, so the document reflects stored
 * rows rather than the caller's input.
 */
#include "internal/biz/aggr/rule_push.h"

#include "internal/model/entity/rule_page.h"
#include "internal/model/entity/rule_transform.h"
#include "internal/constant/errors.h"

namespace qv::aggr {

std::string StoredSiteRules::PageRulePart(const Context& ctx, SFID site_id) {
  return entity::PageRuleConfigJson(pages_.GetBySiteID(ctx, site_id));
}

std::string StoredSiteRules::TransformRulePart(const Context& ctx, SFID site_id) {
  // The command's ID field carries the site id here, not a rule id.
  auto rows = transforms_.QueryTransFormRule(ctx, cmd::QueryTransFormRuleCmd{.ID = site_id});
  return entity::TransformRuleConfigJson(rows.list);
}

entity::SiteRuleAtsParts StoredSiteRules::Parts(const Context& ctx, SFID site_id) {
  return {PageRulePart(ctx, site_id), TransformRulePart(ctx, site_id)};
}

// Existence is checked before permission, so an unknown id answers ErrorSiteNotExist to everyone.
entity::Site SiteRulePush::Gate(const Context& ctx, SFID site_id) {
  auto site = sites_.GetSiteByID(ctx, site_id);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  site.CheckOperationPermission(ctx);
  return site;
}

cmd::NoticeNodePlanChangedCmd SiteRulePush::PlanLimits(const Context& ctx, SFID site_id) {
  return site_factory_.NewSiteBase()->GetSitePlanInfo(ctx, site_id);
}

void SiteRulePush::SitePageRuleChange(const Context& ctx, SFID site_id,
                                      const std::function<void(const Context&)>& store) {
  site_factory_.NewSiteBase()->Change(
      ctx, site_id, {"SitePageRuleChange", constant::ErrorVarnik},
      [&](const Context& tx) {
        store(tx);
        return true;
      },
      [rules = &rules_](const Context& at, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
        doc.data.page_rule_config = jsonx::Raw{rules->PageRulePart(at, s.ID)};
      });
}

void SiteRulePush::SiteTransformRuleChange(const Context& ctx, SFID site_id,
                                           const std::function<void(const Context&)>& store) {
  site_factory_.NewSiteBase()->Change(
      ctx, site_id, {"SiteTransformRuleChange", constant::ErrorVarnik},
      [&](const Context& tx) {
        store(tx);
        return true;
      },
      [rules = &rules_](const Context& at, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
        doc.data.transform_rule_config = jsonx::Raw{rules->TransformRulePart(at, s.ID)};
      });
}

}  // namespace qv::aggr
