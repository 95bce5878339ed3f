/*
 * Names coins by code, converts amounts to whole cents and checks a recharge before it is booked.
 * Unknown coins give 0, which the check refuses for Source 1.
 */
#include "internal/biz/vobj/cmd/wallet.h"

#include <cmath>

#include "pkg/errors/error.h"

namespace qv::cmd {

int16_t WalletCurrencyOf(std::string_view coin) {
  if (coin == "USDT") return WalletUSDT;
  if (coin == "USDC") return WalletUSDC;
  return 0;
}

// Rounds half up to cents: 12.346 gives 1235. A tiny positive value such as 0.004 gives 0, which
// RechargeCmd::Validate refuses.
int64_t CentsOf(double value) {
  if (!std::isfinite(value) || value <= 0) throw PlainError("金额不合法");
  double cents = std::floor(value * 100 + 0.5);
  // Must precede the cast, as converting an out-of-range double to an integer is undefined.
  if (cents > static_cast<double>(kMaxExactCents)) throw PlainError("金额不合法");
  return static_cast<int64_t>(cents);
}

void RechargeCmd::Validate() const {
  if (UserID == 0) throw PlainError("用户id不能为0");
  if (Amount == 0) throw PlainError("充值金额不能为0");
  if (Amount < 0 || Amount > kMaxExactCents) throw PlainError("金额不合法");
  if (TransactionID.empty()) throw PlainError("缺失交易ID");
  if (Source == 1) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(Quantity > 0) || !std::isfinite(Quantity)) throw PlainError("币种数量不能为0");
    if (Chain != "ETH" && Chain != "TRON") throw PlainError("非法的链类型");
    if (Currency != WalletUSDT && Currency != WalletUSDC) throw PlainError("不支持的充值币种");
    if (TransactionAt == 0) throw PlainError("缺失交易时间");
    if (Exchange != 1 && Exchange != 2) throw PlainError("不支持的兑换比例");
  } else if (Source != 2) {
    throw PlainError("不支持的充值方式");
  }
}

}  // namespace qv::cmd
