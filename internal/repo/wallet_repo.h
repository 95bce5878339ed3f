#pragma once
// The part of the wallet stores that accounts need: a customer's wallet row, its recharge-rebate
// row, and the overdue amount of its unsettled traffic bills.
#include <memory>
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
};

std::unique_ptr<WalletRepo> NewWalletRepo(data::Data& data);
std::unique_ptr<RechargeRebateRepo> NewRechargeRebateRepo(data::Data& data);
std::unique_ptr<BillRepo> NewBillOverdueRepo(data::Data& data);

}  // namespace qv::repo
