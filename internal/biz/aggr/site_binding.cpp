/*
 * Thin layer between the site aggregate and the site-plan code. Binding and re-binding each build
 * a new factory and engine from the stored parts and the sites object passed in, so one call
 * leaves no engine state for the next. Reading the current plan goes through the site-plan
 * aggregate instead and flattens its answer into a small limits record.
 */
#include "internal/biz/aggr/site_binding.h"

#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_plan_bind.h"

namespace qv::aggr {

void SitePlanEngineBinder::NewBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanBindCmd& c) {
  SitePlanBindFactory(engine_, sites, site_repo_).NewSitePlanBindEngine()->NewBind(ctx, c);
}

void SitePlanEngineBinder::UpdateBind(const Context& ctx, SitePlanSites& sites, const cmd::SitePlanUpdateBindCmd& c) {
  // The site's own plan change honours arrears.
  SitePlanBindFactory(engine_, sites, site_repo_).NewSitePlanBindEngine()->UpdateBind(ctx, false, c);
}

SitePlanLimits SitePlanEngineBinder::GetCurrentPlan(const Context& ctx, SFID site_id) {
  res::SitePlanBindInfoWithPlan info;
  site_plans_.NewSitePlanBase()->GetCurrentFillPlanInfo(ctx, site_id, info);
  const auto& plan = info.PlanInfo;
  SitePlanLimits out{.PlanType = plan.PlanBaseInfo.Type,
                     .LimitFileSize = plan.LimitFileSize,
                     .LimitCacheTTL = plan.LimitCacheTTL};
  // Details holds one alternative at a time, so at most one of these two tests matches; for other
  // plan kinds PlanBandwidth keeps its default.
  if (const auto* bw = std::get_if<entity::PlanBandwidthDetails>(&plan.Details)) out.PlanBandwidth = bw->Base.Bandwidth;
  if (const auto* free = std::get_if<entity::PlanFreeDetails>(&plan.Details)) out.PlanBandwidth = free->Bandwidth;
  return out;
}

}  // namespace qv::aggr
