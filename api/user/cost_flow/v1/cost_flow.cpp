/*
 * Binds the ledger totals and the ledger list to two GET paths; both handlers take the same
 * request type.
 */
#include "api/user/cost_flow/v1/cost_flow.h"

namespace qv::api::user::cost_flow::v1 {

std::vector<common::BoundRoute> RegisterCostFlowServiceHTTPServer(CostFlowServiceHTTPServer& srv) {
  using S = CostFlowServiceHTTPServer;
  common::RouteTable<S> t("/api.user.cost_flow.v1.CostFlowService/", srv);
  t.Get("/api/v1/cost/flow/total", "FlowTotal", &S::FlowTotal);
  t.Get("/api/v1/cost/flow/query", "ListCostFlow", &S::ListCostFlow);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::cost_flow::v1
