#include "internal/repo/wallet_repo.h"

#include "internal/biz/pobj/bill.h"
#include "internal/constant/errors.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

class walletRepo final : public WalletRepo {
 public:
  explicit walletRepo(data::Data& d) : data_(d) {}

  pobj::Wallet Add(const Context& ctx, const WalletAddCmd& c) override {
    if (c.UserID == 0) throw constant::ErrorMissingCondition;
    pobj::Wallet w;
    w.UserID = c.UserID;
    w.ChainJSON = c.ChainJSON;
    data_.DB(ctx).Insert(w);
    return w;
  }

  std::optional<pobj::Wallet> Get(const Context& ctx, const WalletGetCmd& c) override {
    if (c.UserID == 0 && c.ID == 0 && c.Address.empty()) throw constant::ErrorMissingCondition;
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (!c.Address.empty()) where.And(data::ContainsText(pobj::Wallet::Table(), "f_chain_json", c.Address));
    std::vector<std::string> select;
    for (const auto& s : c.Select) select.push_back("f_" + s);
    auto rows = data_.DB(ctx).Find<pobj::Wallet>(where, data::Paging{.limit = 1, .sort = {"f_id"}, .order = "asc"}, select);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  std::unordered_map<snowflake::SFID, int64_t> Balances(const Context& ctx,
                                                        const std::vector<snowflake::SFID>& user_ids) override {
    std::unordered_map<snowflake::SFID, int64_t> out;
    if (user_ids.empty()) return out;
    // The first wallet of an account counts, as a single read takes it.
    auto rows = data_.DB(ctx).Find<pobj::Wallet>(Where("f_user_id IN ?", user_ids),
                                                 data::Paging{.sort = {"f_id"}, .order = "asc"},
                                                 {"f_id", "f_user_id", "f_balance"});
    for (const auto& w : rows) out.try_emplace(w.UserID, w.Balance);
    return out;
  }

 private:
  data::Data& data_;
};

class rechargeRebateRepo final : public RechargeRebateRepo {
 public:
  explicit rechargeRebateRepo(data::Data& d) : data_(d) {}

  pobj::RechargeRebate Add(const Context& ctx, snowflake::SFID user_id) override {
    if (user_id == 0) throw constant::ErrorMissingCondition;
    pobj::RechargeRebate r;
    r.UserID = user_id;
    data_.DB(ctx).Insert(r);
    return r;
  }

 private:
  data::Data& data_;
};

class billOverdueRepo final : public BillRepo {
 public:
  explicit billOverdueRepo(data::Data& d) : data_(d) {}

  int64_t GetOverdueAmountByUser(const Context& ctx, snowflake::SFID user_id) override {
    if (user_id == 0) throw PlainError("缺失用户");
    // Summed here: SUM's result type differs between the engines.
    auto rows = data_.DB(ctx).Find<pobj::BillDetailsFlow>(Where("f_user_id = ? AND f_status = ?", user_id, 1), {},
                                                          {"f_overdue_amount"});
    int64_t total = 0;
    for (const auto& r : rows) total += r.OverdueAmount;
    return total;
  }

  std::unordered_map<snowflake::SFID, int64_t> OverdueAmounts(const Context& ctx,
                                                              const std::vector<snowflake::SFID>& user_ids) override {
    std::unordered_map<snowflake::SFID, int64_t> out;
    if (user_ids.empty()) return out;
    auto rows = data_.DB(ctx).Find<pobj::BillDetailsFlow>(Where("f_user_id IN ? AND f_status = ?", user_ids, 1), {},
                                                          {"f_user_id", "f_overdue_amount"});
    for (const auto& r : rows) out[r.UserID] += r.OverdueAmount;
    return out;
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<WalletRepo> NewWalletRepo(data::Data& data) { return std::make_unique<walletRepo>(data); }
std::unique_ptr<RechargeRebateRepo> NewRechargeRebateRepo(data::Data& data) {
  return std::make_unique<rechargeRebateRepo>(data);
}
std::unique_ptr<BillRepo> NewBillOverdueRepo(data::Data& data) { return std::make_unique<billOverdueRepo>(data); }

}  // namespace qv::repo
