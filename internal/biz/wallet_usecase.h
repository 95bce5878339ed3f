#pragma once
// Deposits reported by the wallet service: the wallet of the address, the exchange rate, the
// coins turned into cents and credited.
#include <cstdint>

#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/vobj/cmd/wallet.h"

namespace qv::biz {

struct RechargeRate {
  double rate = 0;
  int16_t exchange = 0;
};

class WalletUseCase {
 public:
  WalletUseCase(aggr::WalletBase& wallet, aggr::SystemFactory& system) : wallet_(wallet), system_(system) {}

  // A confirmed deposit; an address no wallet holds is logged and credits nothing.
  void WalletRecharge(const Context& ctx, const cmd::WalletRechargeCmd& c);
  // The exchange mode and, when wanted, the rate of a deposit (no chain: an admin recharge).
  RechargeRate rechargeRecordAdd(const Context& ctx, const cmd::WalletRechargeCmd& c, bool want_rate);

 private:
  aggr::WalletBase& wallet_;
  aggr::SystemFactory& system_;
};

}  // namespace qv::biz
