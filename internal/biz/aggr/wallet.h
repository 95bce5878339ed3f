#pragma once
// The wallet aggregate, as far as accounts need it: a customer's wallet is made with the account,
// and its balance is read and shown as money text.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/biz/pobj/wallet.h"
#include "internal/repo/wallet_repo.h"

namespace qv::aggr {

// Cents as text with two decimals: 12345 -> "123.45", -50 -> "-0.50", 0 -> "0.00".
std::string MoneyText(int64_t cents);

class WalletBase {
 public:
  explicit WalletBase(repo::WalletRepo& wallets) : wallets_(wallets) {}
  virtual ~WalletBase() = default;

  // The account's wallet, inserted (balance 0) inside the caller's transaction when missing.
  // Throws PlainError("缺失钱包用户id") for id 0.
  virtual pobj::Wallet Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json);
  // Balance in cents. Throws ErrorMissingCondition without a condition, "获取余额错误" without a wallet.
  virtual int64_t Balance(const Context& ctx, const repo::WalletGetCmd& c);

 private:
  repo::WalletRepo& wallets_;
};

}  // namespace qv::aggr
