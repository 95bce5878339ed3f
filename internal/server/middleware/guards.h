#pragma once
// Guards of the plain admin routes (package upload, local recovery, wallet callback). Each throws
// a PlainError (envelope code 6500) when it refuses the request.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api/common/common/request.h"
#include "internal/server/middleware/filters.h"
#include "internal/constant/system.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::server::middleware {

// Local recovery: only a TCP peer of 127.0.0.1 ("::ffff:127.0.0.1"), no forwarding header and no
// Origin or Referer header.
// Refusal: "访问失败".
void IPWhiteHost(const Context& ctx);

// Package upload: "Authorization" must split at every blank into exactly two words, the second a
// login token of `role` unexpired by `clock` whose account `accounts` still allows.
// Refusals: "用户令牌检验失败,请重新登录" / "no permission".
void UploadAuthFilter(const Context& ctx, constant::Role role, const Clock& clock, AccountGate& accounts);

// The wallet service's application id and secret, from the `recharge_srv` setting.
struct WalletCredentials {
  std::string app_id;
  std::string secret_key;
};
using WalletCredentialsFn = std::function<WalletCredentials()>;

// Checks the signed headers of a wallet callback (Authorization, W-Nonce, W-Timestamp, W-Appid).
// Timestamps more than `window` seconds old or ahead are refused, and a (timestamp, nonce) pair
// that already passed is refused within the window.
class CallbackVerifier {
 public:
  explicit CallbackVerifier(const Clock& clock, int64_t window_seconds = 300)
      : clock_(clock), window_(window_seconds) {}
  // Throws PlainError: "缺失header信息", the number parser's text, "过期时间", "签名错误".
  void Verify(const api::common::HttpRequest& req, const WalletCredentials& creds);

 private:
  const Clock& clock_;
  int64_t window_;
  std::mutex mu_;
  std::unordered_map<std::string, int64_t> seen_;  // "timestamp|nonce" -> expiry (Unix seconds)
};

// The wallet callback guard: the verifier and the credentials provider are the money module's.
void VerifySignature(const Context& ctx, CallbackVerifier& verifier, const WalletCredentialsFn& credentials);

}  // namespace qv::server::middleware
