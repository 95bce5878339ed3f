#pragma once
// The site's plan binder: binding and re-binding go to a fresh binding engine over the site
// aggregate that asks; the current plan and its limits come from the site-plan aggregate.
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_plan_bind.h"

namespace qv::aggr {

class SitePlanFactory;

// Over the engine's parts, which must outlive the result.
class SitePlanEngineBinder final : public SitePlanBinder {
 public:
  SitePlanEngineBinder(const SitePlanFactory& site_plans, SitePlanBindDeps engine, repo::SiteRepo& site_repo)
      : site_plans_(site_plans), engine_(engine), site_repo_(site_repo) {}

  void NewBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanBindCmd& c) override;
  void UpdateBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanUpdateBindCmd& c) override;
  SitePlanLimits GetCurrentPlan(const Context& ctx, SFID site_id) override;

 private:
  const SitePlanFactory& site_plans_;
  SitePlanBindDeps engine_;
  repo::SiteRepo& site_repo_;
};

}  // namespace qv::aggr
