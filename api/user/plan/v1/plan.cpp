/*
 * Binds the query for a region's plans to its GET path, under an operation prefix without the
 * "api." part.
 */
#include "api/user/plan/v1/plan.h"

namespace qv::api::user::plan::v1 {

std::vector<common::BoundRoute> RegisterPlanServiceHTTPServer(PlanServiceHTTPServer& srv) {
  using S = PlanServiceHTTPServer;
  common::RouteTable<S> t("/user.plan.v1.PlanService/", srv);
  t.Get("/api/v1/plan/query/region", "QueryByRegion", &S::QueryByRegion);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::plan::v1
