/*
 * Ties the rebate list to GET and the rebate update to POST on one server object. The operation
 * prefix follows the namespace recharge_rebate, not the shorter directory name.
 */
#include "api/admin/rebate/v1/rebate.h"

namespace qv::api::admin::recharge_rebate::v1 {

std::vector<common::BoundRoute> RegisterRechargeRebateServerHTTPServer(RechargeRebateServerHTTPServer& srv) {
  using S = RechargeRebateServerHTTPServer;
  common::RouteTable<S> t("/api.admin.recharge_rebate.v1.RechargeRebateServer/", srv);
  t.Get("/api/v1/user/wallet/recharge/rebate/query", "RebateMagnificationList", &S::RebateMagnificationList);
  t.Post("/api/v1/user/wallet/recharge/rebate/update", "RebateMagnificationUpdate", &S::RebateMagnificationUpdate);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::recharge_rebate::v1
