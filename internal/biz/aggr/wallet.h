#pragma once
// The wallet aggregate: every cent that enters or leaves a wallet passes here, with its ledger
// row, recharge record and notice in one transaction; deposit addresses are fetched in the
// background, and the daily balance warning is sent from here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/task_pool.h"
#include "internal/model/pobj/wallet.h"
#include "internal/model/cmd/wallet.h"
#include "internal/data/db/data.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/repo/bill_repo.h"
#include "internal/repo/wallet_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/wallet_http/wallet_http.h"

namespace qv::aggr {

// Cents as text with two decimals: 12345 -> "123.45", -50 -> "-0.50", 0 -> "0.00".
std::string MoneyText(int64_t cents);

// The wallet client's values: the stored "recharge_srv" and the callback URL worked out at start.
wallet_http::ClientValues WalletClientValues();

// What the money side of the wallet needs besides the wallet store.
struct WalletParts {
  repo::RechargeRecordRepo& records;
  repo::RechargeRebateRepo& rebates;
  repo::BillRepo& bills;
  ConstAccessFactory& ledger;
  NewsFactory& news;
  data::TransactionRepo& tx;
  eventbus::EventBus& bus;
  wallet_http::WalletHttp& wallet_service;
  const Clock& clock;
};

struct DeductResult {
  int64_t overdueAmount = 0;
  int64_t balanceAfter = 0;
};

// The wallet rows alone (account creation): a missing wallet is inserted without asking for its
// deposit addresses, which the first read through WalletBase requests.
class WalletRows {
 public:
  explicit WalletRows(repo::WalletRepo& wallets) : wallets_(wallets) {}
  // The account's wallet, inserted (balance 0) inside the caller's transaction when missing.
  // Throws PlainError("缺失钱包用户id") for id 0.
  pobj::Wallet Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json);

 private:
  repo::WalletRepo& wallets_;
};

class WalletBase {
 public:
  WalletBase(repo::WalletRepo& wallets, WalletParts parts);
  virtual ~WalletBase();

  // As WalletRows::Create; a wallet without deposit addresses gets them requested once the
  // transaction commits.
  virtual pobj::Wallet Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json);
  // The wallet; a missing one (or one without addresses) goes through Create, whose failure is
  // logged and answered with no wallet.
  std::optional<pobj::Wallet> Get(const Context& ctx, const repo::WalletGetCmd& c);
  // Balance in cents. Throws ErrorMissingCondition without a condition, "获取余额错误" without a wallet.
  virtual int64_t Balance(const Context& ctx, const repo::WalletGetCmd& c);
  // Threshold and switch; a change of either closes the open balance warning.
  std::optional<pobj::Wallet> Update(const Context& ctx, const repo::WalletUpdateCmd& c);

  // Credits a recharge with the customer's rebate; publishes "recharge" after the commit.
  void Recharge(const Context& ctx, const cmd::RechargeCmd& c);
  // Gives back the unspent part of a bandwidth plan.
  void Refund(const Context& ctx, const cmd::RefundCmd& c);
  // The only writer of the balance: the wallet row is locked first, and the balance never goes
  // below 0. Returns the new balance.
  int64_t BalanceChange(const Context& ctx, snowflake::SFID user_id, int64_t amount);
  // Takes payableAmount (or, with alwaysDeduct, what there is); the part not taken is overdue.
  DeductResult Deduct(const Context& ctx, bool alwaysDeduct, int64_t payableAmount, snowflake::SFID userID);
  void newsArrearsWarn(const Context& ctx, snowflake::SFID user_id);
  void newsBalanceWarn(const Context& ctx, snowflake::SFID user_id);
  // Starts one background warning per wallet at or below its threshold; returns at once.
  void BalanceWarnJob(const Context& ctx);

 private:
  void RequestAddresses(const Context& ctx, snowflake::SFID user_id);
  void FetchAddresses(const Context& ctx, snowflake::SFID user_id);
  void WarnOne(const Context& ctx, pobj::Wallet w);

  repo::WalletRepo& wallets_;
  WalletRows rows_;
  WalletParts p_;
  std::mutex inflight_mu_;
  std::unordered_set<snowflake::SFID> inflight_;  // users whose address request runs
  // Last member: joined first on destruction, while everything its tasks use still lives.
  std::unique_ptr<TaskPool> pool_;
};

}  // namespace qv::aggr
