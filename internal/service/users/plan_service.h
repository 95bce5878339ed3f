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

// Puts a PlanService into the customer registry and adds its route.
void RegisterPlanCustomerRoutes(server::http::Handlers& user, biz::PlanUseCase& uc);

}  // namespace qv::service::users
