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
  // A change of the site's page / transform rules: `store` writes it in a transaction that also
  // writes the change's note; once committed, "PatchSite" with that part only, read under the
  // site's send lock, goes the road of the settings changes (SiteBase::Change). A site without
  // nodes: ErrorSiteNode; a failed send: ErrorVarnik (the rules stay stored and the repair pass
  // sends the site in full).
  void SitePageRuleChange(const Context& ctx, SFID site_id, const std::function<void(const Context&)>& store);
  void SiteTransformRuleChange(const Context& ctx, SFID site_id, const std::function<void(const Context&)>& store);
  // The site's current plan limits (SiteBase.GetSitePlanInfo).
  cmd::NoticeNodePlanChangedCmd PlanLimits(const Context& ctx, SFID site_id);

 private:

  repo::SiteRepo& sites_;
  SiteFactory& site_factory_;
  StoredSiteRules& rules_;
};

}  // namespace qv::aggr
