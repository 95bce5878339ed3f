#pragma once
// The wallet service's deposit callback, POST /api/v1/wallet/notify (plain admin route behind the
// signature guard).
#include <cstdint>
#include <string>

#include "internal/biz/wallet_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/server/middleware/guards.h"

namespace qv::service::admin {

// The callback body.
struct TXInfo {
  std::string transaction_id;
  int64_t status = 0;
  int64_t tx_type = 0;
  std::string chain;
  std::string currency;
  double amount = 0;
  double usdt = 0;  // key "USDT", any case
  double cny = 0;   // key "CNY", any case
  int64_t timestamp = 0;
  std::string address;
};
// Throws PlainError with the decoder's text when the body does not decode.
TXInfo DecodeTXInfo(std::string_view body);

class WalletService {
 public:
  explicit WalletService(biz::WalletUseCase& uc) : uc_(uc) {}
  // A confirmed deposit: 200 "success", or 202 with the reason.
  server::http::HttpReply CurrencyRecharge(const Context& ctx, const TXInfo& tx);

 private:
  biz::WalletUseCase& uc_;
};

// The route with its guard: the verifier and the credentials are the money module's.
void RegisterWalletNotifyRoute(server::http::Handlers& admin, WalletService& svc, server::middleware::CallbackVerifier& verifier, server::middleware::WalletCredentialsFn credentials);

}  // namespace qv::service::admin
