#pragma once
// The send of a site's rule parts to its nodes, and the rule parts of a site's full document.
#include <functional>
#include <string_view>

#include "internal/biz/aggr/site.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/site_transform_rule_repo.h"

namespace qv::aggr {

// Both parts from the stored rules; ErrorJsonUnmarshal when a transform rule does not decode.
class StoredSiteRules final : public SiteRuleSource {
 public:
  StoredSiteRules(repo::SitePageRuleRepo& pages, repo::SiteTransformRepo& transforms)
      : pages_(pages), transforms_(transforms) {}
  entity::SiteRuleAtsParts Parts(const Context& ctx, SFID site_id) override;
  std::string PageRulePart(const Context& ctx, SFID site_id);
  std::string TransformRulePart(const Context& ctx, SFID site_id);

 private:
  repo::SitePageRuleRepo& pages_;
  repo::SiteTransformRepo& transforms_;
};

class SiteRulePush {
 public:
  // The push goes the site aggregate's road (its messenger, its send lock and journal).
  SiteRulePush(repo::SiteRepo& sites, SiteFactory& site_factory, StoredSiteRules& rules)
      : sites_(sites), site_factory_(site_factory), rules_(rules) {}

  // The site, else ErrorSiteNotExist; then an administrator or its owner, else
  // ErrorPermissionDenied.
  entity::Site Gate(const Context& ctx, SFID site_id);
  // "PatchSite" with the page-rule / transform-rule part only, as the site's settings changes
  // send theirs (SiteBase::PushStoredPart): the part is read under the site's send lock with the
  // version it carries. A site without nodes: ErrorSiteNode; a failed send: ErrorVarnik (the
  // rules stay stored and the repair pass sends the site in full).
  void SitePageRuleChange(const Context& ctx, SFID site_id);
  void SiteTransformRuleChange(const Context& ctx, SFID site_id);
  // The site's current plan limits (SiteBase.GetSitePlanInfo).
  cmd::NoticeNodePlanChangedCmd PlanLimits(const Context& ctx, SFID site_id);

 private:
  void Send(const Context& ctx, SFID site_id, std::string_view what,
            const std::function<void(entity::UpdateSiteConfigAtsCmd&)>& fill);

  repo::SiteRepo& sites_;
  SiteFactory& site_factory_;
  StoredSiteRules& rules_;
};

}  // namespace qv::aggr
