/*
 * Turns wallet input into checked values: a coin name into its currency number, a decimal amount
 * into whole cents. A recharge command is checked in place and the first broken rule throws
 * PlainError.
 */
#include "internal/model/cmd/wallet.h"

#include <cmath>

#include "internal/constant/plain_errors.h"
#include "pkg/errors/error.h"

namespace qv::cmd {

int16_t WalletCurrencyOf(std::string_view coin) {
  if (coin == "USDT") return WalletUSDT;
  if (coin == "USDC") return WalletUSDC;
  return 0;
}

int64_t CentsOf(double value) {
  if (!std::isfinite(value) || value <= 0) throw PlainError(constant::plain::AmountInvalid);
  // Rounds to the nearest cent: 0.125 gives 12.5, then 13.0, so 13 cents.
  double cents = std::floor(value * 100 + 0.5);
  // Compared before the cast, since converting a double outside the int64_t range is undefined.
  if (cents > static_cast<double>(kMaxExactCents)) throw PlainError(constant::plain::AmountInvalid);
  return static_cast<int64_t>(cents);
}

void RechargeCmd::Validate() const {
  if (UserID == 0) throw PlainError(constant::plain::UserIDZero);
  if (Amount == 0) throw PlainError(constant::plain::RechargeAmountZero);
  if (Amount < 0 || Amount > kMaxExactCents) throw PlainError(constant::plain::AmountInvalid);
  if (TransactionID.empty()) throw PlainError(constant::plain::TxIDMissing);
  // Only source 1 carries coin data; source 2 needs just the checks above.
  if (Source == 1) {
    if (!(Quantity > 0) || !std::isfinite(Quantity)) throw PlainError(constant::plain::CoinAmountZero);
    if (Chain != "ETH" && Chain != "TRON") throw PlainError(constant::plain::ChainTypeInvalid);
    if (Currency != WalletUSDT && Currency != WalletUSDC) throw PlainError(constant::plain::RechargeCoinUnsupported);
    if (TransactionAt == 0) throw PlainError(constant::plain::TxTimeMissing);
    if (Exchange != 1 && Exchange != 2) throw PlainError(constant::plain::ExchangeRateUnsupported);
  } else if (Source != 2) {
    throw PlainError(constant::plain::RechargeMethodUnsupported);
  }
}

}  // namespace qv::cmd
