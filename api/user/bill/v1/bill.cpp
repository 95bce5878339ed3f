/*
 * Binds the four bill queries, all GET, to the methods of the bill service and returns the routes.
 */
#include "api/user/bill/v1/bill.h"

namespace qv::api::user::bill::v1 {

std::vector<common::BoundRoute> RegisterBillServiceHTTPServer(BillServiceHTTPServer& srv) {
  using S = BillServiceHTTPServer;
  // This prefix starts with "user." and not "api.user."; the operation names go with it, so keep
  // the spelling.
  common::RouteTable<S> t("/user.bill.v1.BillService/", srv);
  t.Get("/api/v1/bill/query/month", "QueryBillMonth", &S::QueryBillMonth);
  t.Get("/api/v1/bill/query/flow", "QueryBillFlow", &S::QueryBillFlow);
  t.Get("/api/v1/bill/query/bandwidth", "QueryBillBandwidth", &S::QueryBillBandwidth);
  t.Get("/api/v1/bill/query/flow/bycaid", "QueryBillFlowByCaID", &S::QueryBillFlowByCaID);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::bill::v1
