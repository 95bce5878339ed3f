/*
 * Declares two request handlers that keep no state beyond a reference to their use case, and the
 * function that registers both.
 */
#pragma once
// The administrator's wallet routes: manual recharge and the customers' recharge rebates.
#include "api/admin/rebate/v1/rebate.h"
#include "api/admin/wallet/v1/wallet.h"
#include "internal/biz/wallet_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class WalletApiService final : public api::admin::wallet::v1::WalletServerHTTPServer {
 public:
  // The use case is borrowed, so it must outlive this service.
  explicit WalletApiService(biz::WalletUseCase& uc) : uc_(uc) {}
  // Throws PlainError when the amount does not parse or lies outside 0.01 to 9999999.99; the
  // wallet is not touched then.
  jsonx::Empty RechargeWallet(const Context& ctx, const api::admin::wallet::v1::RechargeRequest& req) override;

 private:
  biz::WalletUseCase& uc_;
};

class RechargeRebateService final : public api::admin::recharge_rebate::v1::RechargeRebateServerHTTPServer {
 public:
  explicit RechargeRebateService(biz::RechargeRebateUseCase& uc) : uc_(uc) {}
  api::admin::recharge_rebate::v1::RebateMagnificationListResponse RebateMagnificationList(
      const Context& ctx, const api::admin::recharge_rebate::v1::RebateMagnificationListRequest& req) override;
  // Sends all ids in one command, so they share one rebate and one remark.
  jsonx::Empty RebateMagnificationUpdate(
      const Context& ctx, const api::admin::recharge_rebate::v1::RebateMagnificationUpdateRequest& req) override;

 private:
  biz::RechargeRebateUseCase& uc_;
};

void RegisterWalletAdminRoutes(server::http::Handlers& admin, WalletApiService& w, RechargeRebateService& r);

}  // namespace qv::service::admin
