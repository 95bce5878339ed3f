#include "internal/biz/wallet_usecase.h"

#include <cmath>

#include <fmt/format.h>

#include "internal/constant/system.h"
#include "pkg/decimal/decimal.h"
#include "pkg/log/log.h"

namespace qv::biz {

void WalletUseCase::WalletRecharge(const Context& ctx, const cmd::WalletRechargeCmd& c) {
  if (c.Address.empty()) throw PlainError("缺失交易地址");
  if (!(c.Quantity > 0) || !std::isfinite(c.Quantity)) throw PlainError("币种数量不能为0");
  if (c.Chain != "ETH" && c.Chain != "TRON") {
    log::Info(fmt::format("回调充值不支持的链：{}", c.Chain));
  } else {
    if (c.DollarRate == 0 || c.CnyRate == 0 || !std::isfinite(c.DollarRate) || !std::isfinite(c.CnyRate))
      throw PlainError("汇率不能为0");
    if (c.Currency.empty()) throw PlainError("币种不能为空");
    if (c.TransactionAt == 0) throw PlainError("缺失交易时间");
    if (c.TransactionID.empty()) throw PlainError("缺失交易ID");
  }
  auto w = wallet_.Get(ctx, repo::WalletGetCmd{.Address = c.Address});
  if (!w) {
    log::Warn(fmt::format("回调充值未找到用户钱包：{}", c.Address));
    return;
  }
  RechargeRate rr = rechargeRecordAdd(ctx, c, true);
  if (rr.rate == 0) throw PlainError("回调充值未配置汇率");
  if (!(rr.rate > 0) || !std::isfinite(rr.rate)) throw PlainError("回调汇率错误或未配置");
  const double p = decimal::DecimalChengNN(c.Quantity, rr.rate, 5);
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

RechargeRate WalletUseCase::rechargeRecordAdd(const Context& ctx, const cmd::WalletRechargeCmd& c, bool want_rate) {
  const auto currency = constant::Currency();
  if (currency == constant::SystemCurrencyUnset) {
    log::Warn("后台：未配置货币单位");
    throw PlainError("后台：未配置货币单位");
  }
  auto rec = system_.NewSystemBase()->Query(ctx, {std::string(entity::kKeyRechargeSrv)});
  if (!rec || !rec->RechargeSrv) {
    if (!c.Chain.empty()) {
      log::Warn("后台：未设定系统充值配置");
      throw PlainError("后台：未设定系统充值配置");
    }
    return {};
  }
  const entity::RechargeSrv& srv = *rec->RechargeSrv;
  if (!want_rate) return {.exchange = srv.exchange};
  double rate = 0;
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

}  // namespace qv::biz
