/*
 * Looks up the plans of a region for customers by running the administrators' lookup on this
 * service's own use case.
 */
#include "internal/service/users/plan_service.h"

#include "internal/service/admin/plan_service.h"

namespace qv::service::users {

api::admin::plan::v1::QueryPlanResponse PlanService::QueryByRegion(const Context& ctx,
                                                                   const api::user::plan::v1::QueryByRegionRequest& req) {
  // The region id goes on as received, so handling a bad one is left to the shared function.
  return admin::QueryPlansByRegion(uc_, ctx, req.region_id);
}

void RegisterPlanCustomerRoutes(server::http::Handlers& user, PlanService& svc) {
  user.Add(api::user::plan::v1::RegisterPlanServiceHTTPServer(svc));
}

}  // namespace qv::service::users
