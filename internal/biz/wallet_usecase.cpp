/*
 * Credits wallets from payment callbacks and from the admin side, and answers queries on balances,
 * chains, rebates and the cost ledger. Both recharge paths call rechargeRecordAdd for the exchange
 * mode before they hand a RechargeCmd to the wallet; only the callback also needs a rate, which
 * turns coins into cents. The read methods differ on failure: Balance and the rebate list log
 * errors and carry on, the others let them through.
 */
#include "internal/biz/wallet_usecase.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>

#include <boost/json.hpp>

#include <fmt/format.h>

#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "pkg/context/caller.h"
#include "pkg/decimal/decimal.h"
#include "pkg/log/log.h"

namespace qv::biz {

void WalletUseCase::WalletRecharge(const Context& ctx, const cmd::WalletRechargeCmd& c) {
  if (c.Address.empty()) throw PlainError(constant::plain::TxAddressMissing);
  // The negated comparison also catches NaN; infinity needs the second test.
  if (!(c.Quantity > 0) || !std::isfinite(c.Quantity)) throw PlainError(constant::plain::CoinAmountZero);
  if (c.Chain != "ETH" && c.Chain != "TRON") {
    log::Info(fmt::format("回调充值不支持的链：{}", c.Chain));
  } else {
    if (c.DollarRate == 0 || c.CnyRate == 0 || !std::isfinite(c.DollarRate) || !std::isfinite(c.CnyRate))
      throw PlainError(constant::plain::RateZero);
    if (c.Currency.empty()) throw PlainError(constant::plain::CoinEmpty);
    if (c.TransactionAt == 0) throw PlainError(constant::plain::TxTimeMissing);
    if (c.TransactionID.empty()) throw PlainError(constant::plain::TxIDMissing);
  }
  auto w = wallet_.Get(ctx, repo::WalletGetCmd{.Address = c.Address});
  // An address without a wallet is only logged, and the method returns normally, so the caller
  // cannot tell this from a booked recharge.
  if (!w) {
    log::Warn(fmt::format("回调充值未找到用户钱包：{}", c.Address));
    return;
  }
  RechargeRate rr = rechargeRecordAdd(ctx, c, true);
  // Some failures in rechargeRecordAdd are merely logged there and come back as an empty result.
  // This test turns them into an error before money is booked.
  if (rr.rate == 0) throw PlainError(constant::plain::CallbackRateUnset);
  // NaN is not equal to 0 and slips past the line above, hence this second test.
  if (!(rr.rate > 0) || !std::isfinite(rr.rate)) throw PlainError(constant::plain::CallbackRateInvalid);
  const double p = decimal::DecimalChengNN(c.Quantity, rr.rate, 5);
  // Converts to whole cents, for example 72.5 to 7250, and throws on a zero, negative or oversized
  // amount before the wallet is touched.
  const int64_t cents = cmd::CentsOf(p);
  wallet_.Recharge(ctx, cmd::RechargeCmd{.UserID = w->UserID,
                                         .Amount = cents,
                                         .Rate = rr.rate,
                                         .Quantity = c.Quantity,
                                         .Chain = c.Chain,
                                         .Currency = cmd::WalletCurrencyOf(c.Currency),
                                         .Source = cmd::CostAccessRecordSourceMsgRechargeUser,
                                         .TransactionAt = c.TransactionAt,
                                         .TransactionID = c.TransactionID,
                                         .Exchange = rr.exchange,
                                         .State = 1});
}

// Finds the exchange mode and, if want_rate is set, the rate for the coin. An unset currency unit
// throws on both paths. Other problems either throw or give an empty result, so callers that need
// a rate must test it.
RechargeRate WalletUseCase::rechargeRecordAdd(const Context& ctx, const cmd::WalletRechargeCmd& c, bool want_rate) {
  const auto currency = constant::Currency();
  if (currency == constant::SystemCurrencyUnset) {
    log::Warn("后台：未配置货币单位");
    throw PlainError(constant::plain::CurrencyUnitUnset);
  }
  auto rec = system_.NewSystemBase()->Query(ctx, {std::string(entity::kKeyRechargeSrv)});
  if (!rec || !rec->RechargeSrv) {
    // A filled chain marks a callback, which cannot go on without settings. The admin path passes
    // an empty command and gets an empty result instead, so manual recharges work without them.
    if (!c.Chain.empty()) {
      log::Warn("后台：未设定系统充值配置");
      throw PlainError(constant::plain::RechargeSettingsUnset);
    }
    return {};
  }
  // A reference into rec, which must stay alive as long as srv is used.
  const entity::RechargeSrv& srv = *rec->RechargeSrv;
  // Leaves before any rate is looked up, since the admin path has no coin to convert.
  if (!want_rate) return {.exchange = srv.exchange};
  double rate = 0;
  // Mode 1 takes the configured fixed rate of the coin. Mode 2 takes the rate sent with the
  // callback, chosen by the system currency: with yuan configured, CnyRate is used and DollarRate
  // ignored.
  if (srv.exchange == 1) {
    rate = srv.GetExchangeFixedRate(c.Currency);
  } else if (srv.exchange == 2) {
    if (currency == constant::SystemCurrencyCny) {
      rate = c.CnyRate;
    } else if (currency == constant::SystemCurrencyDollar) {
      rate = c.DollarRate;
    } else {
      log::Warn(fmt::format("后台：错误的货币币种配置：{}", static_cast<int>(currency)));
      return {};
    }
  } else {
    log::Warn("错误的充值配置：rechargeSrv.RechargeSrv.Exchange");
    return {};
  }
  if (rate == 0) {
    log::Warn(fmt::format("回调汇率错误或未配置:{:f}", rate));
    return {};
  }
  return {.rate = rate, .exchange = srv.exchange};
}

// Accepts text only if the whole of it is one finite number: "12.5" passes, "12.5x" and "inf" do
// not. Zero and negative numbers pass, so the range is left to the caller. The copy supplies the
// terminating null that strtod needs.
std::optional<double> ParseAmount(std::string_view text) {
  std::string t(text);
  // strtod skips leading white space by itself, so " 5" has to be refused here.
  if (t.empty() || std::isspace(static_cast<unsigned char>(t.front()))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Each figure is fetched in its own try block, so one failing source does not hide the other. A
// failed figure keeps its default and the only trace is the log line, so callers cannot tell it
// from a real value.
WalletBalance WalletUseCase::Balance(const Context& ctx, snowflake::SFID user_id) {
  WalletBalance out;
  try {
    out.arrears = bills_.GetOverdueAmountByUser(ctx, user_id);
  } catch (const std::exception& e) {
    log::Warn(fmt::format("获取用户欠费金额失败：{}", e.what()));
  }
  try {
    out.balance = wallet_.Balance(ctx, repo::WalletGetCmd{.UserID = user_id});
  } catch (const std::exception& e) {
    log::Warn(fmt::format("获取用户余额失败：{}", e.what()));
  }
  return out;
}

void WalletUseCase::Recharge(const Context& ctx, snowflake::SFID user_id, int64_t cents) {
  const int64_t op = caller::CallerFrom(ctx).user_id;
  int64_t r = 0;
  // With an operator id of 0 the upper bound would be -1, below the lower bound, which the
  // distribution does not allow; r then stays 0. An id of 5 draws from 0 to 4.
  if (op > 0) {
    // One generator per thread, seeded on first use, so concurrent calls share no state and need
    // no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    r = std::uniform_int_distribution<int64_t>(0, op - 1)(rng);
  }
  const RechargeRate rr = rechargeRecordAdd(ctx, cmd::WalletRechargeCmd{}, false);
  // No coin is involved, so rate, quantity, chain and currency stay empty. The transaction id is
  // built by joining clock value and r as text: 1000 and 7 give "10007".
  wallet_.Recharge(ctx, cmd::RechargeCmd{.UserID = user_id,
                                         .Amount = cents,
                                         .Rate = 0,
                                         .Quantity = 0,
                                         .Chain = "",
                                         .Currency = 0,
                                         .Source = cmd::CostAccessRecordSourceMsgRechargeAdmin,
                                         .TransactionAt = 0,
                                         .TransactionID = fmt::format("{}{}", clock_.NowUnix(), r),
                                         .Exchange = rr.exchange,
                                         .State = 1});
}

std::optional<pobj::Wallet> WalletUseCase::Get(const Context& ctx, snowflake::SFID user_id) {
  return wallet_.Get(ctx, repo::WalletGetCmd{.UserID = user_id});
}

// Returns nullopt if the user has no wallet. Missing, malformed or empty chain data throws the
// "recharge closed" error instead, so a returned list has at least one entry.
std::optional<std::vector<std::pair<std::string, std::string>>> WalletUseCase::Chains(const Context& ctx,
                                                                                       snowflake::SFID user_id) {
  auto w = Get(ctx, user_id);
  if (!w) return std::nullopt;
  if (w->ChainJSON.empty()) throw PlainError(constant::plain::RechargeClosed);
  std::vector<std::pair<std::string, std::string>> out;
  boost::system::error_code ec;
  // The error_code overload keeps a parse failure from throwing its own exception, so bad JSON
  // ends in the same error as no data.
  auto v = boost::json::parse(w->ChainJSON, ec);
  if (ec || !v.is_object()) throw PlainError(constant::plain::RechargeClosed);
  // Entries whose value is not a string are skipped: {"ETH":"x","TRON":null} gives one pair.
  for (const auto& [k, a] : v.as_object())
    if (a.is_string()) out.emplace_back(std::string(k), std::string(a.as_string()));
  if (out.empty()) throw PlainError(constant::plain::RechargeClosed);
  return out;
}

void WalletUseCase::UpdateBalanceWarning(const Context& ctx, snowflake::SFID user_id, bool on, int64_t cents) {
  wallet_.Update(ctx, repo::WalletUpdateCmd{.UserID = user_id,
                                            .BalanceWarnSwitch = static_cast<int16_t>(on ? 1 : 2),
                                            .BalanceWarn = cents});
}

// Reads one page of customers, then looks up each one's rebate separately. Customers without a
// rebate, or whose lookup fails, are left out, while the total still comes from the user query: a
// page of 10 with 3 rebates returns 3 entries.
std::pair<std::vector<RebateEntry>, int64_t> RechargeRebateUseCase::QueryRechargeRebate(
    const Context& ctx, const paging::QueryBase& q, const std::string& keyword, snowflake::SFID group_id) {
  cmd::UserQueryCmd c{.Query = q,
                      .Keyword = keyword,
                      .Select = {"id", "name", "user_group_id", "user_group_name"},
                      .RoleID = static_cast<int16_t>(caller::kRoleCustomer),
                      .UserGroupID = group_id};
  auto page = users_.Query(ctx, c);
  std::vector<RebateEntry> out;
  for (auto& u : page.list) {
    std::optional<pobj::RechargeRebate> r;
    try {
      r = rebates_.Get(ctx, repo::RechargeRebateGetCmd{.UserID = u.ID});
    } catch (const std::exception& e) {
      log::Warn(fmt::format("充值返点列表获取用户返点错误：{}", e.what()));
      continue;
    }
    if (r) out.push_back({std::move(u), std::move(*r)});
  }
  return {std::move(out), page.total};
}

repo::CostAccessRecordQueryResult CostFlowUseCase::Query(const Context& ctx, const cmd::CostAccessRecordQueryCmd& c) {
  auto res = ledger_.Query(ctx, c);
  // For a balance query the wallet's balance replaces the ledger total, so the meaning of total
  // depends on this flag. Without a wallet the ledger's own total stays.
  if (!c.IsBalance) return res;
  auto w = wallet_.Get(ctx, repo::WalletGetCmd{.UserID = c.UserID, .Select = {"balance"}});
  if (w) res.total = w->Balance;
  return res;
}

}  // namespace qv::biz
