#include "internal/biz/aggr/rule_push.h"

#include "internal/biz/entity/rule_page.h"
#include "internal/biz/entity/rule_transform.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

std::string StoredSiteRules::PageRulePart(const Context& ctx, SFID site_id) {
  return entity::PageRuleConfigJson(pages_.GetBySiteID(ctx, site_id));
}

std::string StoredSiteRules::TransformRulePart(const Context& ctx, SFID site_id) {
  auto rows = transforms_.QueryTransFormRule(ctx, cmd::QueryTransFormRuleCmd{.ID = site_id});
  return entity::TransformRuleConfigJson(rows.list);
}

entity::SiteRuleAtsParts StoredSiteRules::Parts(const Context& ctx, SFID site_id) {
  return {PageRulePart(ctx, site_id), TransformRulePart(ctx, site_id)};
}

entity::Site SiteRulePush::Gate(const Context& ctx, SFID site_id) {
  auto site = sites_.GetSiteByID(ctx, site_id);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  site.CheckOperationPermission(ctx);
  return site;
}

cmd::NoticeNodePlanChangedCmd SiteRulePush::PlanLimits(const Context& ctx, SFID site_id) {
  return site_factory_.NewSiteBase()->GetSitePlanInfo(ctx, site_id);
}

void SiteRulePush::Send(const Context& ctx, SFID site_id, std::string_view what,
                        const std::function<void(const Context&, entity::UpdateSiteConfigAtsCmd&)>& fill) {
  auto nodes = site_factory_.NewSiteBase()->GetNodesBySiteID(ctx, site_id);
  data_.ExecTx(ctx, [&](const Context& tx) {
    repo::LockSiteRow(data_, tx, site_id);
    auto site = sites_.GetSiteByID(tx, site_id);
    if (site.ID == 0) throw constant::ErrorSiteNotExist;
    entity::UpdateSiteConfigAtsCmd doc;
    entity::FillAtsEnvelope(site, doc);
    fill(tx, doc);
    try {
      ats_.PatchSite(tx, nodes, jsonx::Raw{jsonx::ToJson(doc, /*escape_html=*/false)});
    } catch (const std::exception& e) {
      const auto* err = dynamic_cast<const Error*>(&e);
      log::Error(what, {{"site", site_id}, {"err", err ? err->LogText() : std::string(e.what())}});
      throw constant::ErrorVarnik;
    }
  });
}

void SiteRulePush::SitePageRuleChange(const Context& ctx, SFID site_id) {
  Send(ctx, site_id, "SitePageRuleChange", [&](const Context& tx, entity::UpdateSiteConfigAtsCmd& doc) {
    doc.data.page_rule_config = jsonx::Raw{rules_.PageRulePart(tx, site_id)};
  });
}

void SiteRulePush::SiteTransformRuleChange(const Context& ctx, SFID site_id) {
  Send(ctx, site_id, "SiteTransformRuleChange", [&](const Context& tx, entity::UpdateSiteConfigAtsCmd& doc) {
    doc.data.transform_rule_config = jsonx::Raw{rules_.TransformRulePart(tx, site_id)};
  });
}

}  // namespace qv::aggr
