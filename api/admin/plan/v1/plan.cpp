/*
 * Ties the plan reads to GET and the plan changes to POST on one server object, then returns the
 * routes.
 */
#include "api/admin/plan/v1/plan.h"

namespace qv::api::admin::plan::v1 {

std::vector<common::BoundRoute> RegisterPlanServiceHTTPServer(PlanServiceHTTPServer& srv) {
  using S = PlanServiceHTTPServer;
  // Starts with admin, not api.admin as the region table does; code that compares operation names
  // needs this exact spelling.
  common::RouteTable<S> t("/admin.plan.v1.PlanService/", srv);
  t.Post("/api/v1/plan/create", "AddPlan", &S::AddPlan);
  t.Post("/api/v1/plan/update", "UpdatePlan", &S::UpdatePlan);
  t.Get("/api/v1/plan/get", "GetPlan", &S::GetPlan);
  t.Get("/api/v1/plan/query", "QueryPlan", &S::QueryPlan);
  t.Post("/api/v1/plan/delete", "DeletePlan", &S::DeletePlan);
  t.Get("/api/v1/plan/query/region", "QueryByRegion", &S::QueryByRegion);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::plan::v1
