#pragma once
// The part of the wallet stores that accounts need: a customer's wallet row, its recharge-rebate
// row, and the overdue amount of its unsettled traffic bills.
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/biz/pobj/wallet.h"
#include "internal/data/db/data.h"

namespace qv::repo {

struct WalletAddCmd {
  snowflake::SFID UserID = 0;
  std::string ChainJSON;
};

struct WalletGetCmd {
  snowflake::SFID UserID = 0;
  snowflake::SFID ID = 0;
  std::vector<std::string> Select;  // column names without "f_"; empty: all
  std::string Address;
};

class WalletRepo {
 public:
  virtual ~WalletRepo() = default;
  virtual pobj::Wallet Add(const Context& ctx, const WalletAddCmd& c) = 0;
  virtual std::optional<pobj::Wallet> Get(const Context& ctx, const WalletGetCmd& c) = 0;
  // Balance in cents of each listed account that has a wallet, in one statement.
  virtual std::unordered_map<snowflake::SFID, int64_t> Balances(const Context& ctx,
                                                                const std::vector<snowflake::SFID>& user_ids) = 0;
};

class RechargeRebateRepo {
 public:
  virtual ~RechargeRebateRepo() = default;
  virtual pobj::RechargeRebate Add(const Context& ctx, snowflake::SFID user_id) = 0;
};

class BillRepo {
 public:
  virtual ~BillRepo() = default;
  // Sum of the overdue cents of the account's unsettled traffic bill rows.
  virtual int64_t GetOverdueAmountByUser(const Context& ctx, snowflake::SFID user_id) = 0;
  // The same sum for each listed account with unsettled rows, in one statement.
  virtual std::unordered_map<snowflake::SFID, int64_t> OverdueAmounts(const Context& ctx,
                                                                      const std::vector<snowflake::SFID>& user_ids) = 0;
};

std::unique_ptr<WalletRepo> NewWalletRepo(data::Data& data);
std::unique_ptr<RechargeRebateRepo> NewRechargeRebateRepo(data::Data& data);
std::unique_ptr<BillRepo> NewBillOverdueRepo(data::Data& data);

}  // namespace qv::repo
