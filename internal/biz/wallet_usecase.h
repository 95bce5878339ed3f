#pragma once
// Deposits reported by the wallet service: the wallet of the address, the exchange rate, the
// coins turned into cents and credited.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/model/cmd/cost_access_record.h"
#include "internal/model/cmd/user.h"
#include "internal/model/cmd/wallet.h"
#include "internal/repo/bill_repo.h"
#include "internal/repo/cost_access_record_repo.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"
#include "pkg/clock/clock.h"

namespace qv::biz {

struct RechargeRate {
  double rate = 0;
  int16_t exchange = 0;
};

// A decimal number typed by a person: the whole text, finite; nullopt otherwise.
std::optional<double> ParseAmount(std::string_view text);

struct WalletBalance {
  int64_t balance = 0;
  int64_t arrears = 0;
};

class WalletUseCase {
 public:
  WalletUseCase(aggr::WalletBase& wallet, aggr::SystemFactory& system, repo::BillRepo& bills, const Clock& clock)
      : wallet_(wallet), system_(system), bills_(bills), clock_(clock) {}

  // Cents of balance and arrears; a failing lookup is logged and counts as 0.
  WalletBalance Balance(const Context& ctx, snowflake::SFID user_id);
  // An administrator's recharge of `cents` (before the rebate) to a customer.
  void Recharge(const Context& ctx, snowflake::SFID user_id, int64_t cents);
  // Deposit addresses as chain name and address; nullopt when the caller has no wallet.
  std::optional<std::vector<std::pair<std::string, std::string>>> Chains(const Context& ctx, snowflake::SFID user_id);
  std::optional<pobj::Wallet> Get(const Context& ctx, snowflake::SFID user_id);
  void UpdateBalanceWarning(const Context& ctx, snowflake::SFID user_id, bool on, int64_t cents);

  // A confirmed deposit; an address no wallet holds is logged and credits nothing.
  void WalletRecharge(const Context& ctx, const cmd::WalletRechargeCmd& c);
  // The exchange mode and, when wanted, the rate of a deposit (no chain: an admin recharge).
  RechargeRate rechargeRecordAdd(const Context& ctx, const cmd::WalletRechargeCmd& c, bool want_rate);

 private:
  aggr::WalletBase& wallet_;
  aggr::SystemFactory& system_;
  repo::BillRepo& bills_;
  const Clock& clock_;
};

struct RebateEntry {
  entity::User user;
  pobj::RechargeRebate rebate;
};

class RechargeRebateUseCase {
 public:
  RechargeRebateUseCase(repo::UserRepo& users, repo::RechargeRebateRepo& rebates) : users_(users), rebates_(rebates) {}
  // One page of customers with their rebate rows; total counts the matching customers.
  std::pair<std::vector<RebateEntry>, int64_t> QueryRechargeRebate(const Context& ctx, const paging::QueryBase& q,
                                                                   const std::string& keyword,
                                                                   snowflake::SFID group_id);
  void Update(const Context& ctx, const repo::RechargeRebateUpdateCmd& c) { rebates_.Update(ctx, c); }

 private:
  repo::UserRepo& users_;
  repo::RechargeRebateRepo& rebates_;
};

class CostFlowUseCase {
 public:
  CostFlowUseCase(repo::CostAccessRecordRepo& ledger, aggr::WalletBase& wallet) : ledger_(ledger), wallet_(wallet) {}
  // With IsBalance, `total` is the caller's balance in cents (the store's count without a wallet).
  repo::CostAccessRecordQueryResult Query(const Context& ctx, const cmd::CostAccessRecordQueryCmd& c);

 private:
  repo::CostAccessRecordRepo& ledger_;
  aggr::WalletBase& wallet_;
};

}  // namespace qv::biz
