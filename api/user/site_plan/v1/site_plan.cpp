/*
 * Binds the plan operations of a customer's site: binding and the two updates use POST, while the
 * queries and the price precomputation use GET.
 */
#include "api/user/site_plan/v1/site_plan.h"

namespace qv::api::user::site_plan::v1 {

std::vector<common::BoundRoute> RegisterSitePlanServiceHTTPServer(SitePlanServiceHTTPServer& srv) {
  using S = SitePlanServiceHTTPServer;
  common::RouteTable<S> t("/user.site_plan.v1.SitePlanService/", srv);
  t.Post("/api/v1/site/plan/bind", "Bind", &S::Bind);
  t.Post("/api/v1/site/plan/update", "Update", &S::Update);
  t.Get("/api/v1/site/plan/current", "GetCurrentPlan", &S::GetCurrentPlan);
  // Takes the same request type as the route above but answers with a different reply.
  t.Get("/api/v1/site/plan/current/attach/bandwidth", "GetCurrentPlanAttachBandwidthWithDeduct",
        &S::GetCurrentPlanAttachBandwidthWithDeduct);
  t.Get("/api/v1/site/plan/precompute/amount", "PreComputeAmount", &S::PreComputeAmount);
  t.Get("/api/v1/site/plan/query/available", "QueryAvailable", &S::QueryAvailable);
  // A route of its own, with its own request type, and not a mode of the update route above.
  t.Post("/api/v1/site/plan/update/custom", "UpdateCustom", &S::UpdateCustom);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::site_plan::v1
