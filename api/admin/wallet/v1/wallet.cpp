/*
 * Binds RechargeWallet, the server's single call, to a POST route and returns that one route in a
 * vector.
 */
#include "api/admin/wallet/v1/wallet.h"

namespace qv::api::admin::wallet::v1 {

std::vector<common::BoundRoute> RegisterWalletServerHTTPServer(WalletServerHTTPServer& srv) {
  using S = WalletServerHTTPServer;
  common::RouteTable<S> t("/api.admin.wallet.v1.WalletServer/", srv);
  t.Post("/api/v1/user/wallet/recharge", "RechargeWallet", &S::RechargeWallet);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::wallet::v1
