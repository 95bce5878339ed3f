#pragma once
// The wallet stores: wallets, recharge records and recharge rebates.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/wallet.h"
#include "internal/data/db/data.h"
#include "internal/repo/bill_repo.h"

namespace qv::repo {

struct WalletAddCmd {
  snowflake::SFID UserID = 0;
  std::string ChainJSON;
};

struct WalletGetCmd {
  snowflake::SFID UserID = 0;
  snowflake::SFID ID = 0;
  std::vector<std::string> Select;  // column names without "f_"; empty: all
  std::string Address;              // a deposit address, matched exactly
};

struct WalletUpdateCmd {
  snowflake::SFID UserID = 0;
  int16_t BalanceWarnSwitch = 0;  // 0: unchanged
  std::optional<int64_t> Balance;
  std::optional<int64_t> BalanceWarn;
  std::string ChainJSON;  // empty: unchanged
};

class WalletRepo {
 public:
  virtual ~WalletRepo() = default;
  virtual pobj::Wallet Add(const Context& ctx, const WalletAddCmd& c) = 0;
  // The first wallet matching every given condition; a deposit address matches one value of the
  // wallet's address document exactly.
  virtual std::optional<pobj::Wallet> Get(const Context& ctx, const WalletGetCmd& c) = 0;
  // The warning list: user, balance and switch of every wallet with a threshold that the balance
  // has reached, newest first.
  virtual std::vector<pobj::Wallet> Query(const Context& ctx) = 0;
  // Writes what is given; the row re-read by user id (none when no row matched).
  virtual std::optional<pobj::Wallet> Update(const Context& ctx, const WalletUpdateCmd& c) = 0;
  // The balance, with the wallet row locked until the Context's transaction ends; none without a
  // wallet.
  virtual std::optional<int64_t> LockBalance(const Context& ctx, snowflake::SFID user_id) = 0;
  // Balance in cents of each listed account that has a wallet, in one statement.
  virtual std::unordered_map<snowflake::SFID, int64_t> Balances(const Context& ctx,
                                                                const std::vector<snowflake::SFID>& user_ids) = 0;
};

struct RechargeRecordAddCmd {
  snowflake::SFID UserID = 0;
  snowflake::SFID CostAccessID = 0;
  int64_t Amount = 0;
  int64_t ActualAmount = 0;
  std::string Rebate;
  std::string Rate;
  std::string Quantity;
  std::string Chain;
  int16_t Currency = 0;  // 1 USDT, 2 USDC
  int32_t Source = 0;    // recharge mode
  std::string TransactionID;
  int64_t TransactionAt = 0;
  int16_t Exchange = 0;
  int16_t State = 0;
  void Validate() const;
};

class RechargeRecordRepo {
 public:
  virtual ~RechargeRecordRepo() = default;
  // Refuses a transaction id already recorded ("已存在相同记录").
  virtual pobj::RechargeRecord Add(const Context& ctx, const RechargeRecordAddCmd& c) = 0;
  virtual std::optional<pobj::RechargeRecord> Get(const Context& ctx, const std::string& transaction_id) = 0;
};

struct RechargeRebateGetCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID UserID = 0;
};

struct RechargeRebateUpdateCmd {
  std::vector<snowflake::SFID> UserIDs;
  std::vector<snowflake::SFID> IDs;
  std::string Rebate;
  std::optional<std::string> Remark;
};

class RechargeRebateRepo {
 public:
  virtual ~RechargeRebateRepo() = default;
  virtual pobj::RechargeRebate Add(const Context& ctx, snowflake::SFID user_id) = 0;
  virtual std::optional<pobj::RechargeRebate> Get(const Context& ctx, const RechargeRebateGetCmd& c) = 0;
  virtual void Update(const Context& ctx, const RechargeRebateUpdateCmd& c) = 0;
};

std::unique_ptr<WalletRepo> NewWalletRepo(data::Data& data);
std::unique_ptr<RechargeRecordRepo> NewRechargeRecordRepo(data::Data& data);
std::unique_ptr<RechargeRebateRepo> NewRechargeRebateRepo(data::Data& data);

}  // namespace qv::repo
