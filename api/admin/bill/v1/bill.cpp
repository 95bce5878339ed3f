/*
 * Binds the six bill queries to GET paths; the table has no POST route, so nothing here is offered
 * as a change.
 */
#include "api/admin/bill/v1/bill.h"

namespace qv::api::admin::bill::v1 {

std::vector<common::BoundRoute> RegisterBillServiceHTTPServer(BillServiceHTTPServer& srv) {
  using S = BillServiceHTTPServer;
  // This prefix starts with "/admin." and not "/api.admin.". Operation names are built from it, so
  // changing it renames the six operations.
  common::RouteTable<S> t("/admin.bill.v1.BillService/", srv);
  t.Get("/api/v1/bill/query/summary/count", "QueryBillSummaryCount", &S::QueryBillSummaryCount);
  t.Get("/api/v1/bill/query/summary", "QueryBillSummary", &S::QueryBillSummary);
  t.Get("/api/v1/bill/query/month", "QueryBillMonth", &S::QueryBillMonth);
  t.Get("/api/v1/bill/query/flow", "QueryBillFlow", &S::QueryBillFlow);
  t.Get("/api/v1/bill/query/bandwidth", "QueryBillBandwidth", &S::QueryBillBandwidth);
  t.Get("/api/v1/bill/query/flow/subdomain", "QueryBillSubdomain", &S::QueryBillSubdomain);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::bill::v1
