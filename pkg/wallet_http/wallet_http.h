#pragma once
// Client of the outside wallet service: signed requests and deposit addresses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::wallet_http {

// The four values of the client, read as one record.
struct ClientValues {
  std::string wallet_url;
  std::string app_id;
  std::string secret_key;  // never sent, never logged
  std::string notify_url;
};
using ValuesFn = std::function<ClientValues()>;

// Lower-case hex MD5 of app id + timestamp + nonce + secret key.
std::string Sign(std::string_view app_id, std::string_view timestamp, std::string_view nonce, std::string_view secret);

class WalletHttp {
 public:
  virtual ~WalletHttp() = default;
  // The customer's deposit address on one chain. Throws PlainError("新增用户钱包失败:..."), or the
  // service's "msg" when it answers another code than 6200.
  virtual std::string AddUserWallet(const Context& ctx, int64_t user_id, std::string_view chain) = 0;
};

struct Reply {
  long status = 0;
  std::string body;
};

class Client : public WalletHttp {
 public:
  Client(ValuesFn values, const Clock& clock, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  std::string AddUserWallet(const Context& ctx, int64_t user_id, std::string_view chain) override;
  // One signed request; the reply body whatever the HTTP status. Throws PlainError when the
  // configuration is incomplete ("请检查系统充值配置是否完整") or the exchange fails.
  Reply formSend(const Context& ctx, const std::string& body, std::string_view path, std::string_view method);

 private:
  ValuesFn values_;
  const Clock& clock_;
  std::chrono::milliseconds timeout_;
};

}  // namespace qv::wallet_http
