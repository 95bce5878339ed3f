#pragma once
// Commands of the wallet: credits, refunds and deposits reported by the wallet service.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/snowflake/snowflake.h"

namespace qv::cmd {

using snowflake::SFID;

enum WalletCurrency : int16_t { WalletUSDT = 1, WalletUSDC = 2 };
// "USDT" 1, "USDC" 2 (exact), 0 otherwise.
int16_t WalletCurrencyOf(std::string_view coin);

// Money typed by people (or computed from coins) in cents: floor(value × 100 + 0.5). Refuses a
// value that is not finite, not above 0, or whose cents leave the exactly representable range
// (2^53) with PlainError("金额不合法").
int64_t CentsOf(double value);
inline constexpr int64_t kMaxExactCents = int64_t{1} << 53;

struct RechargeCmd {
  SFID UserID = 0;
  int64_t Amount = 0;  // cents before the rebate
  double Rate = 0;
  double Quantity = 0;
  std::string Chain;
  int16_t Currency = 0;  // WalletCurrency
  int16_t Source = 0;    // CostAccessRecordSourceMsg 1 or 2
  int64_t TransactionAt = 0;
  std::string TransactionID;
  int16_t Exchange = 0;
  int16_t State = 0;
  void Validate() const;
};

struct RefundCmd {
  SFID UserID = 0;
  int64_t Amount = 0;
  std::string SiteName;
  std::string Name;
  int64_t Bandwidth = 0;
  int64_t Term = 0;
};

struct WalletRechargeCmd {
  double Quantity = 0;
  std::string Chain;
  std::string Currency;
  int64_t TransactionAt = 0;
  std::string Address;
  double DollarRate = 0;
  double CnyRate = 0;
  std::string TransactionID;
};

}  // namespace qv::cmd
