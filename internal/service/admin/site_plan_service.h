#pragma once
// The administrators' site-plan service, and the conversions between the site-plan messages and
// the use case's values (shared with the customers' service).
#include <vector>

#include "api/admin/site_plan/v1/site_plan.h"
#include "internal/biz/site_plan_usecase.h"
#include "internal/model/cmd/site_plan.h"
#include "internal/biz/req/plan.h"
#include "internal/biz/res/site_plan.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service::admin {

// Request messages to commands (ids that are no decimal number read as 0); the operator fields
// stay 0 for the handler to fill.
cmd::SitePlanPreComputeCmd ToInnerSitePlanPreComputeAmountReq(
    const api::admin::site_plan::v1::PreComputeAmountRequest& r);
cmd::SitePlanUpdateBindCmd ToInnerSitePlanSwitchReq(const api::admin::site_plan::v1::UpdateRequest& r);
cmd::SitePlanUpdateCustomCmd ToInnerSitePlanUpdateCustomReq(const api::admin::site_plan::v1::UpdateCustomRequest& r);
req::PlanQueryAvailable ToInnerPlanQueryAvailable(const api::admin::site_plan::v1::QueryAvailableRequest& r);

// Replies; `now` (Unix seconds) gives the days left of a binding.
api::admin::site_plan::v1::AvailableInfo ToPbPlanAvailableInfoResponse(const res::AvailablePlan& p, int64_t now);
api::admin::site_plan::v1::QueryAvailableResponse ToPbPlanQueryAvailableResponse(
    const std::vector<res::AvailablePlan>& list, int64_t now);
api::admin::site_plan::v1::CurrentPlanAttachBandwidthWithDeduct ToPbCurrentPlanAttachBandwidthWithDeduct(
    const res::GetCurrentPlanAttachBandwidthWithDeduct& v, int64_t now);
api::admin::site_plan::v1::PreComputeAmountResponse ToPbPreComputeAmountResponse(const res::SitePlanPreComputeRes& v);

// The site id of a read: "未指定站点" when missing or not a number.
snowflake::SFID RequiredSiteID(const std::string& text);

class SitePlanService final : public api::admin::site_plan::v1::SitePlanServiceHTTPServer {
 public:
  SitePlanService(biz::SitePlanUseCase& uc, const Clock& clock) : uc_(uc), clock_(clock) {}

  api::admin::site_plan::v1::AvailableInfo GetCurrentPlan(
      const Context& ctx, const api::admin::site_plan::v1::GetCurrentPlanRequest& req) override;
  api::admin::site_plan::v1::CurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(
      const Context& ctx, const api::admin::site_plan::v1::GetCurrentPlanRequest& req) override;
  api::admin::site_plan::v1::PreComputeAmountResponse PreComputeAmount(
      const Context& ctx, const api::admin::site_plan::v1::PreComputeAmountRequest& req) override;
  api::admin::site_plan::v1::QueryAvailableResponse QueryAvailable(
      const Context& ctx, const api::admin::site_plan::v1::QueryAvailableRequest& req) override;
  api::admin::site_plan::v1::NullResponse Update(const Context& ctx,
                                                 const api::admin::site_plan::v1::UpdateRequest& req) override;
  api::admin::site_plan::v1::NullResponse UpdateCustom(
      const Context& ctx, const api::admin::site_plan::v1::UpdateCustomRequest& req) override;

 private:
  biz::SitePlanUseCase& uc_;
  const Clock& clock_;
};

// Adds to the admin registry the routes of the SitePlanService (the caller owns it): six routes.
void RegisterSitePlanAdminRoutes(server::http::Handlers& admin, SitePlanService& svc);

}  // namespace qv::service::admin
