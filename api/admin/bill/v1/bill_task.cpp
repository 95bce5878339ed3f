/*
 * Binds three POST routes for billing tasks, the billing run with the blocking option and the
 * other two with default options.
 */
#include "api/admin/bill/v1/bill_task.h"

namespace qv::api::admin::bill::v1 {

std::vector<common::BoundRoute> RegisterBillTaskServiceHTTPServer(BillTaskServiceHTTPServer& srv) {
  using S = BillTaskServiceHTTPServer;
  // The prefix differs from that of the bill queries, although both services share one C++
  // namespace.
  common::RouteTable<S> t("/bill_task.v1.BillTaskService/", srv);
  // A run can take long: never on an I/O thread.
  t.Post("/api/v1/bill/task/trigger/bill", "TriggerBillEvent", &S::TriggerBillEvent, {.blocking = true});
  t.Post("/api/v1/bill/task/trigger/repay", "TriggerRepayEvent", &S::TriggerRepayEvent);
  t.Post("/api/v1/bill/task/update/flowused", "UpdateGlobalFlowUsed", &S::UpdateGlobalFlowUsed);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::bill::v1
