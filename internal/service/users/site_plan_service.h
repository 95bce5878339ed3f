#pragma once
// The customers' site-plan service: the same operations as the administrators', on the caller's
// own sites only, and the first binding of a plan to a site.
#include "api/user/site_plan/v1/site_plan.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/site_plan_usecase.h"
#include "internal/repo/site_repo.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service::users {

class SitePlanService final : public api::user::site_plan::v1::SitePlanServiceHTTPServer {
 public:
  SitePlanService(biz::SitePlanUseCase& uc, const aggr::SitePlanFactory& site_plans, repo::SiteRepo& sites,
                  const Clock& clock)
      : uc_(uc), site_plans_(site_plans), sites_(sites), clock_(clock) {}

  api::user::site_plan::v1::BindResponse Bind(const Context& ctx,
                                              const api::user::site_plan::v1::BindRequest& req) override;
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
  // biz::CheckSitePermission over the live site of that id.
  void CheckSite(const Context& ctx, snowflake::SFID site_id);
  // The same for the site of a binding (ErrorNotExists for an unknown binding).
  void CheckBindSite(const Context& ctx, snowflake::SFID bind_id);

  biz::SitePlanUseCase& uc_;
  const aggr::SitePlanFactory& site_plans_;
  repo::SiteRepo& sites_;
  const Clock& clock_;
};

// Adds to the customer registry the routes of the SitePlanService (the caller owns it): seven routes.
void RegisterSitePlanCustomerRoutes(server::http::Handlers& user, SitePlanService& svc);

}  // namespace qv::service::users
