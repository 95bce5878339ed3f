#pragma once
// The customers' plan service: the plans offered in a region, as administrators see them.
#include "api/user/plan/v1/plan.h"
#include "internal/biz/plan_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class PlanService final : public api::user::plan::v1::PlanServiceHTTPServer {
 public:
  explicit PlanService(biz::PlanUseCase& uc) : uc_(uc) {}

  api::admin::plan::v1::QueryPlanResponse QueryByRegion(const Context& ctx,
                                                        const api::user::plan::v1::QueryByRegionRequest& req) override;

 private:
  biz::PlanUseCase& uc_;
};

// Adds to the customer registry the routes of the PlanService (the caller owns it): route.
void RegisterPlanCustomerRoutes(server::http::Handlers& user, PlanService& svc);

}  // namespace qv::service::users
