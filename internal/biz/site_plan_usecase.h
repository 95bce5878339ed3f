/*
 * Forwards site-plan requests to the binding engine: binding, changing a binding, computing an
 * amount beforehand, and reading current or available plans. The class holds nothing but a
 * reference to the engine factory, so no state passes through it from one call to the next, and
 * what the engine returns or throws reaches the caller as it is.
 */
#pragma once
// The site-plan use case: each operation runs on a fresh binding engine and makes one call; the
// services have checked the request and who may act on which site.
#include <vector>

#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/biz/req/plan.h"
#include "internal/biz/res/site_plan.h"

namespace qv::biz {

class SitePlanUseCase {
 public:
  // Only a reference is kept, so the factory must outlive this object.
  explicit SitePlanUseCase(const aggr::SitePlanBindFactory& engines) : engines_(engines) {}

  void Bind(const Context& ctx, const cmd::SitePlanBindCmd& c) { engines_.NewSitePlanBindEngine()->NewBind(ctx, c); }
  // ignoreOverdue has no default and is not looked at here: every caller has to decide it.
  void Update(const Context& ctx, bool ignoreOverdue, const cmd::SitePlanUpdateBindCmd& c) {
    engines_.NewSitePlanBindEngine()->UpdateBind(ctx, ignoreOverdue, c);
  }
  res::AvailablePlan GetCurrentPlan(const Context& ctx, snowflake::SFID site_id) {
    return engines_.NewSitePlanBindEngine()->GetCurrent(ctx, site_id);
  }
  res::SitePlanPreComputeRes PreComputeAmount(const Context& ctx, const cmd::SitePlanPreComputeCmd& c) {
    return engines_.NewSitePlanBindEngine()->PreComputeAmount(ctx, c);
  }
  std::vector<res::AvailablePlan> QueryAvailable(const Context& ctx, const req::PlanQueryAvailable& q) {
    return engines_.NewSitePlanBindEngine()->QueryAvailable(ctx, q);
  }
  res::GetCurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(const Context& ctx,
                                                                                      snowflake::SFID site_id) {
    return engines_.NewSitePlanBindEngine()->GetCurrentPlanAttachBandwidthWithDeduct(ctx, site_id);
  }
  // Keyed by the binding's id, not by the site's as the reads above are. The last three arguments
  // share one type, so the compiler will not notice them being swapped.
  void UpdateCustom(const Context& ctx, snowflake::SFID bind_id, int64_t is_renew, int64_t enable_custom_limit,
                    int64_t custom_limit) {
    engines_.NewSitePlanBindEngine()->UpdateCustom(ctx, bind_id, is_renew, enable_custom_limit, custom_limit);
  }

 private:
  const aggr::SitePlanBindFactory& engines_;
};

}  // namespace qv::biz
