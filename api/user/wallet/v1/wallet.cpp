/*
 * Binds the wallet handlers to their paths and returns the finished routes.
 */
#include "api/user/wallet/v1/wallet.h"

namespace qv::api::user::wallet::v1 {

std::vector<common::BoundRoute> RegisterWalletServerHTTPServer(WalletServerHTTPServer& srv) {
  using S = WalletServerHTTPServer;
  common::RouteTable<S> t("/api.user.wallet.v1.WalletServer/", srv);
  t.Get("/api/v1/wallet/balance", "Balance", &S::Balance);
  t.Get("/api/v1/wallet/chain", "WalletChain", &S::WalletChain);
  // Shares its path with the GET below, so the HTTP method alone decides between changing the
  // warning and reading it.
  t.Post("/api/v1/wallet/balance/warning", "UpdateBalanceWarning", &S::UpdateBalanceWarning);
  t.Get("/api/v1/wallet/balance/warning", "GetBalanceWarning", &S::GetBalanceWarning);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::wallet::v1
