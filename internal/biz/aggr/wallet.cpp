#include "internal/biz/aggr/wallet.h"

#include <cstdlib>

#include <fmt/format.h>

#include "internal/constant/errors.h"

namespace qv::aggr {

std::string MoneyText(int64_t cents) {
  // Integer arithmetic: no rounding drift for large amounts, and -50 keeps its sign.
  uint64_t abs = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", abs / 100, abs % 100);
}

pobj::Wallet WalletBase::Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json) {
  if (user_id == 0) throw PlainError("缺失钱包用户id");
  if (auto w = wallets_.Get(ctx, repo::WalletGetCmd{.UserID = user_id})) return *w;
  return wallets_.Add(ctx, repo::WalletAddCmd{user_id, std::string(chain_json)});
}

int64_t WalletBase::Balance(const Context& ctx, const repo::WalletGetCmd& c) {
  if (c.UserID == 0 && c.Address.empty()) throw constant::ErrorMissingCondition;
  repo::WalletGetCmd q = c;
  q.Select = {"balance"};
  auto w = wallets_.Get(ctx, q);
  if (!w) throw PlainError("获取余额错误");
  return w->Balance;
}

}  // namespace qv::aggr
