/*
 * Declares two HTTP services, one for the wallet and its balance warning and one for the cost
 * ledger, with the function that registers them together. Each one passes requests to its own use
 * case and holds no other state, so they can be built in either order but both before
 * registration.
 */
#pragma once
// The customer's wallet and cost-flow routes: always the caller's own wallet and ledger.
#include "api/user/cost_flow/v1/cost_flow.h"
#include "api/user/wallet/v1/wallet.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/biz/wallet_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

// Reading and changing the warning use the same message type, so a field added there appears in
// both directions.
class WalletApiService final : public api::user::wallet::v1::WalletServerHTTPServer {
 public:
  explicit WalletApiService(biz::WalletUseCase& uc) : uc_(uc) {}
  api::user::wallet::v1::WalletResponse Balance(const Context& ctx, const jsonx::Empty& req) override;
  api::user::wallet::v1::WalletChainResponse WalletChain(const Context& ctx, const jsonx::Empty& req) override;
  jsonx::Empty UpdateBalanceWarning(const Context& ctx, const api::user::wallet::v1::BalanceWarning& req) override;
  api::user::wallet::v1::BalanceWarning GetBalanceWarning(const Context& ctx, const jsonx::Empty& req) override;

 private:
  biz::WalletUseCase& uc_;
};

// Both methods take the list request, but only ListCostFlow reads its filters.
class CostFlowService final : public api::user::cost_flow::v1::CostFlowServiceHTTPServer {
 public:
  explicit CostFlowService(biz::CostFlowUseCase& uc) : uc_(uc) {}
  api::user::cost_flow::v1::FlowTotalResponse FlowTotal(
      const Context& ctx, const api::user::cost_flow::v1::ListCostFlowRequest& req) override;
  api::user::cost_flow::v1::ListCostFlowResponse ListCostFlow(
      const Context& ctx, const api::user::cost_flow::v1::ListCostFlowRequest& req) override;

 private:
  // Borrowed, so the use case has to outlive this service.
  biz::CostFlowUseCase& uc_;
};

// One ledger row as the customer sees it.
api::user::cost_flow::v1::CostFlowInfo CostFlowInfoOf(const pobj::CostAccessRecord& r);

void RegisterWalletCustomerRoutes(server::http::Handlers& user, WalletApiService& w, CostFlowService& c);

}  // namespace qv::service::users
