/*
 * Stores wallets, recharge records and rebates, and checks the amounts and rates that arrive as
 * decimal text. Wallet reads consistently take the lowest id when an account has more than one
 * wallet, so single reads, locked reads and bulk balances agree. A balance change is meant to be
 * computed from a locked read and written back within the same transaction. Recharge records are
 * checked as a whole and looked up by transaction id before they are inserted.
 */
#include "internal/repo/wallet_repo.h"

#include <charconv>
#include <cmath>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

// True when one value of the address document is exactly `address`.
bool HoldsAddress(std::string_view chain_json, std::string_view address) {
  // With an error code, malformed text yields false instead of an exception. Only string values at
  // the top level are compared, not keys or nested objects: {"TRON":"Tabc"} holds "Tabc" but not
  // "Tab".
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(chain_json, ec);
  if (ec || !v.is_object()) return false;
  for (const auto& kv : v.as_object())
    if (kv.value().is_string() && kv.value().as_string() == address) return true;
  return false;
}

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
    // At least one condition is required; without this check an empty command would return
    // whichever wallet comes first.
    if (c.UserID == 0 && c.ID == 0 && c.Address.empty()) throw constant::ErrorMissingCondition;
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    std::vector<std::string> select;
    // The prefix is added unconditionally, so names must be given without it: "balance" works,
    // "f_balance" would become "f_f_balance".
    for (const auto& s : c.Select) select.push_back("f_" + s);
    // No limit is set here, because the first candidates of the text search may fail the exact
    // comparison and a later one may match.
    const data::Paging by_id{.sort = {"f_id"}, .order = "asc"};
    if (c.Address.empty()) {
      auto rows = data_.DB(ctx).Find<pobj::Wallet>(where, data::Paging{.limit = 1, .sort = {"f_id"}, .order = "asc"}, select);
      if (rows.empty()) return std::nullopt;
      return std::move(rows.front());
    }
    // The text search only narrows the candidates; the match is exact equality with one address.
    where.And(data::ContainsText(pobj::Wallet::Table(), "f_chain_json", c.Address));
    // The comparison below needs the address document, so it is added to a restricted column list.
    // An empty list already reads every column and must stay empty.
    if (!select.empty()) select.push_back("f_chain_json");
    for (auto& w : data_.DB(ctx).Find<pobj::Wallet>(where, by_id, select))
      if (HoldsAddress(w.ChainJSON, c.Address)) return std::move(w);
    return std::nullopt;
  }

  std::vector<pobj::Wallet> Query(const Context& ctx) override {
    // A threshold of 0 switches the warning off. The comparison includes equality: with a
    // threshold of 500, a balance of 500 is listed and 501 is not. Only the three named columns
    // are read, so the other fields of the returned wallets carry no stored values.
    return data_.DB(ctx).Find<pobj::Wallet>(Where("f_balance_warn <> 0 AND f_balance <= f_balance_warn"),
                                            data::Paging{.sort = {"f_created_at"}, .order = "desc"},
                                            {"f_user_id", "f_balance", "f_balance_warn_switch"});
  }

  std::optional<pobj::Wallet> Update(const Context& ctx, const WalletUpdateCmd& c) override {
    if (c.UserID == 0) throw constant::ErrorMissingCondition;
    if (c.BalanceWarnSwitch < 0 || c.BalanceWarnSwitch > 2) throw constant::ErrorIllegalStatus;
    std::vector<data::Assign> set;
    if (c.BalanceWarnSwitch != 0) set.emplace_back("f_balance_warn_switch", c.BalanceWarnSwitch);
    // Writes an absolute value, not a difference, and the optional allows a balance of 0. A caller
    // deriving it from the old balance should take that from LockBalance in the same transaction,
    // or a concurrent change is overwritten.
    if (c.Balance) set.emplace_back("f_balance", *c.Balance);
    if (c.BalanceWarn) set.emplace_back("f_balance_warn", *c.BalanceWarn);
    if (!c.ChainJSON.empty()) set.emplace_back("f_chain_json", c.ChainJSON);
    // With nothing to write the statement is skipped and the call is a plain read.
    if (!set.empty()) data_.DB(ctx).UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", c.UserID), set);
    return Get(ctx, WalletGetCmd{.UserID = c.UserID});
  }

  std::optional<int64_t> LockBalance(const Context& ctx, snowflake::SFID user_id) override {
    auto db = data_.DB(ctx);
    std::vector<std::tuple<int64_t>> rows;
    if (db.dialect() == data::Dialect::SQLite) {
      // One writer at a time: the write transaction (BEGIN IMMEDIATE) already excludes the others.
      rows = db.Select<int64_t>(data::Raw("SELECT f_balance FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 "
                                          "ORDER BY f_id LIMIT 1", user_id));
    } else {
      // The row lock makes a second caller wait for the first transaction to end. Two deductions
      // of 30 from 100 then give 70 and 40, instead of both writing 70. Being plain SQL, the query
      // names the soft-delete condition itself, and its ordering picks the same wallet as Get.
      rows = db.Select<int64_t>(data::Raw("SELECT f_balance FROM t_wallet WHERE f_user_id = ? AND f_deleted_at = 0 "
                                          "ORDER BY f_id LIMIT 1 FOR UPDATE", user_id));
    }
    if (rows.empty()) return std::nullopt;
    return std::get<0>(rows.front());
  }

  std::unordered_map<snowflake::SFID, int64_t> Balances(const Context& ctx,
                                                        const std::vector<snowflake::SFID>& user_ids) override {
    std::unordered_map<snowflake::SFID, int64_t> out;
    if (user_ids.empty()) return out;
    // The first wallet of an account counts, as a single read takes it.
    auto rows = data_.DB(ctx).Find<pobj::Wallet>(Where("f_user_id IN ?", user_ids),
                                                 data::Paging{.sort = {"f_id"}, .order = "asc"},
                                                 {"f_id", "f_user_id", "f_balance"});
    // try_emplace keeps the first entry, and rows come in id order: wallets 1 with 500 and 2 with
    // 80 of one account give 500. Accounts without a wallet are absent from the map, not 0.
    for (const auto& w : rows) out.try_emplace(w.UserID, w.Balance);
    return out;
  }

 private:
  data::Data& data_;
};

// Reads a whole text as a finite decimal. from_chars does not take a leading plus, so it is
// stepped over: "+7.2" gives 7.2. Text left over, as in "1.5x", or a leading space gives nothing.
// Since from_chars also accepts "inf" and "nan", the result is tested for being finite.
std::optional<double> ParseDecimal(std::string_view s) {
  double v = 0;
  const char* b = s.data();
  if (!s.empty() && s[0] == '+') ++b;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

class rechargeRecordRepo final : public RechargeRecordRepo {
 public:
  explicit rechargeRecordRepo(data::Data& d) : data_(d) {}

  pobj::RechargeRecord Add(const Context& ctx, const RechargeRecordAddCmd& c) override {
    c.Validate();
    // Validate has already refused an empty transaction id, so this lookup cannot fail for a
    // missing condition.
    if (Get(ctx, c.TransactionID)) throw PlainError(constant::plain::SameRecordExists);
    pobj::RechargeRecord r;
    r.UserID = c.UserID;
    r.CostAccessID = c.CostAccessID;
    r.Quantity = c.Quantity;
    r.Chain = c.Chain;
    // The numeric code is stored as text. Validate restricts the code only for Source 1, so a
    // record of Source 2 may carry another code, which is stored as an empty text.
    r.Currency = c.Currency == 1 ? "USDT" : c.Currency == 2 ? "USDC" : "";
    r.Amount = c.Amount;
    r.TransactionID = c.TransactionID;
    r.ActualAmount = c.ActualAmount;
    r.Source = c.Source;
    r.Rebate = c.Rebate;
    r.Rate = c.Rate;
    r.Exchange = c.Exchange;
    r.State = c.State;
    r.TransactionAt = c.TransactionAt;
    data_.DB(ctx).Insert(r);
    return r;
  }

  std::optional<pobj::RechargeRecord> Get(const Context& ctx, const std::string& transaction_id) override {
    if (transaction_id.empty()) throw constant::ErrorMissingCondition;
    return data_.DB(ctx).First<pobj::RechargeRecord>(Where("f_transaction_id = ?", transaction_id));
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

  std::optional<pobj::RechargeRebate> Get(const Context& ctx, const RechargeRebateGetCmd& c) override {
    if (c.ID == 0 && c.UserID == 0) throw constant::ErrorMissingCondition;
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    return data_.DB(ctx).First<pobj::RechargeRebate>(where);
  }

  void Update(const Context& ctx, const RechargeRebateUpdateCmd& c) override {
    if (c.UserIDs.empty() && c.IDs.empty()) throw constant::ErrorMissingCondition;
    // The number serves only the range check, which admits both 0 and 9999. The assignment below
    // passes on the caller's text, so the value is not rounded through a double.
    auto v = ParseDecimal(c.Rebate);
    if (!v) throw PlainError(constant::plain::RebateInvalid);
    if (*v < 0 || *v > 9999) throw PlainError(constant::plain::RebateRange);
    Cond where;
    // When both lists are given a row must be in both, so adding a list narrows the update.
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    if (!c.UserIDs.empty()) where.And(Where("f_user_id IN ?", c.UserIDs));
    std::vector<data::Assign> set{{"f_rebate", c.Rebate}};
    if (c.Remark) set.emplace_back("f_remark", *c.Remark);
    data_.DB(ctx).UpdateWhere<pobj::RechargeRebate>(where, set);
  }

 private:
  data::Data& data_;
};

}  // namespace

// Throws at the first failed check, so the order decides which message the caller sees. Source 1
// must also bring rate, quantity, chain, currency, time and exchange, while Source 2 skips those;
// the state is required for both.
void RechargeRecordAddCmd::Validate() const {
  if (UserID == 0) throw PlainError(constant::plain::UserInfoMissing);
  if (TransactionID.empty()) throw PlainError(constant::plain::TxIDMissing);
  if (CostAccessID == 0) throw PlainError(constant::plain::IncomeInfoMissing);
  if (Amount == 0 || ActualAmount == 0) throw PlainError(constant::plain::AmountZero);
  if (Source == 1) {
    if (!ParseDecimal(Rate)) throw constant::plain::Format<constant::plain::ParseFloatInvalid>(Rate);
    auto q = ParseDecimal(Quantity);
    // Unreadable text and a value of 0 or less get the same error: "abc", "0" and "-1" are all
    // refused here.
    if (!q || *q <= 0) throw PlainError(constant::plain::CoinAmountZero);
    if (Chain != "ETH" && Chain != "TRON") throw PlainError(constant::plain::ChainTypeUnsupported);
    if (Currency != 1 && Currency != 2) throw PlainError(constant::plain::RechargeCoinUnsupported);
    if (TransactionAt == 0) throw PlainError(constant::plain::TxTimeMissing);
    if (Exchange != 1 && Exchange != 2) throw PlainError(constant::plain::ExchangeRateUnsupported);
  } else if (Source != 2) {
    throw PlainError(constant::plain::RechargeMethodUnsupported);
  }
  if (State == 0) throw PlainError(constant::plain::OrderStatusMissing);
}

std::unique_ptr<WalletRepo> NewWalletRepo(data::Data& data) { return std::make_unique<walletRepo>(data); }
std::unique_ptr<RechargeRecordRepo> NewRechargeRecordRepo(data::Data& data) {
  return std::make_unique<rechargeRecordRepo>(data);
}
std::unique_ptr<RechargeRebateRepo> NewRechargeRebateRepo(data::Data& data) {
  return std::make_unique<rechargeRebateRepo>(data);
}

}  // namespace qv::repo
