#include "internal/biz/aggr/site_binding.h"

#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "pkg/errors/error.h"

namespace qv::aggr {

const SitePlanBindFactory& SitePlanEngineBinder::Engines() const {
  const auto* e = engines_.load();
  if (!e) throw PlainError("套餐绑定服务不可用");
  return *e;
}

void SitePlanEngineBinder::NewBind(const Context& ctx, const cmd::SitePlanBindCmd& c) {
  Engines().NewSiteBindPlanCmd()->NewBind(ctx, c);
}

void SitePlanEngineBinder::UpdateBind(const Context& ctx, const cmd::SitePlanUpdateBindCmd& c) {
  // The site's own plan change honours arrears.
  Engines().NewSiteBindPlanCmd()->UpdateBind(ctx, false, c);
}

SitePlanLimits SitePlanEngineBinder::GetCurrentPlan(const Context& ctx, SFID site_id) {
  res::SitePlanBindInfoWithPlan info;
  site_plans_.NewSitePlanBase()->GetCurrentFillPlanInfo(ctx, site_id, info);
  const auto& plan = info.PlanInfo;
  SitePlanLimits out{.PlanType = plan.PlanBaseInfo.Type,
                     .LimitFileSize = plan.LimitFileSize,
                     .LimitCacheTTL = plan.LimitCacheTTL};
  if (const auto* bw = std::get_if<entity::PlanBandwidthDetails>(&plan.Details)) out.PlanBandwidth = bw->Base.Bandwidth;
  if (const auto* free = std::get_if<entity::PlanFreeDetails>(&plan.Details)) out.PlanBandwidth = free->Bandwidth;
  return out;
}

std::unique_ptr<SitePlanBinder> NewSitePlanBaseBinder(const SitePlanFactory& site_plans) {
  return std::make_unique<SitePlanEngineBinder>(site_plans);
}

}  // namespace qv::aggr
