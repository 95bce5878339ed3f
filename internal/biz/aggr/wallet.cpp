/*
 * Moves money into and out of wallets and writes the records and notices that go with it.
 * Recharge, Refund and Deduct change the balance through BalanceChange and hand it their own
 * transaction context, so a later failure undoes the balance as well. Reading a wallet through Get
 * can also create it or ask for its deposit addresses, which a pool task fetches once the
 * transaction has committed. The balance warnings of BalanceWarnJob run on the same pool, and both
 * kinds of task get a context without the transaction key.
 */
#include "internal/biz/aggr/wallet.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/constant/texts/errors.h"
#include "internal/model/cmd/bill.h"
#include "internal/constant/chain.h"
#include "internal/conf/runtime.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/decimal/decimal.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// The stored rebate percent; text that is no decimal number counts as 0.
double RebatePercent(std::string_view text) {
  double v = 0;
  const char* b = text.data();
  // from_chars accepts a minus sign but no plus, so a leading plus is stepped over.
  if (!text.empty() && text[0] == '+') ++b;
  auto [p, ec] = std::from_chars(b, text.data() + text.size(), v);
  // The whole text has to be consumed: "5" gives 5, but "5%" gives 0. from_chars also reads "inf"
  // and "nan", which isfinite turns into 0.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

// Negating as unsigned also works for the lowest int64, where signed negation would overflow. For
// -5, abs is 5 and the parts are 0 and 05, giving "-0.05".
std::string MoneyText(int64_t cents) {
  // Integer arithmetic: no rounding drift for large amounts, and -50 keeps its sign.
  uint64_t abs = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", abs / 100, abs % 100);
}

wallet_http::ClientValues WalletClientValues() {
  auto w = WalletServiceConfig();
  return {w->wallet_url, w->app_id, w->secret_key, conf::NotifyURL()};
}

// A wallet that exists is returned as it is; chain_json is used only for the insert.
pobj::Wallet WalletRows::Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json) {
  if (user_id == 0) throw PlainError(constant::plain::WalletUserIDMissing);
  auto w = wallets_.Get(ctx, repo::WalletGetCmd{.UserID = user_id});
  if (!w) w = wallets_.Add(ctx, repo::WalletAddCmd{user_id, std::string(chain_json)});
  return *w;
}

WalletBase::WalletBase(repo::WalletRepo& wallets, WalletParts parts)
    : wallets_(wallets), rows_(wallets), p_(parts), pool_(std::make_unique<TaskPool>(4, 100000)) {}

// Pool tasks capture this, so the pool is shut down before the members they use are destroyed.
WalletBase::~WalletBase() { pool_->Shutdown(); }

// The returned wallet may still have an empty ChainJSON: the request only registers work for after
// the commit.
pobj::Wallet WalletBase::Create(const Context& ctx, snowflake::SFID user_id, std::string_view chain_json) {
  auto w = rows_.Create(ctx, user_id, chain_json);
  if (w.ChainJSON.empty()) RequestAddresses(ctx, user_id);
  return w;
}

std::optional<pobj::Wallet> WalletBase::Get(const Context& ctx, const repo::WalletGetCmd& c) {
  auto w = wallets_.Get(ctx, c);
  if (w && !w->ChainJSON.empty()) return w;
  try {
    // With an address that matches nothing and no user id, this passes 0; Create refuses that, and
    // the caller gets no wallet.
    return Create(ctx, c.UserID != 0 ? c.UserID : (w ? w->UserID : 0), "");
  } catch (const Error& e) {
    // A database failure is passed on rather than answered with "no wallet", so a surrounding
    // transaction does not carry on after it.
    if (e == constant::ErrorData) throw;
    log::Warn(fmt::format("创建钱包失败：{}", e.message()));
  } catch (const PlainError& e) {
    log::Warn(fmt::format("创建钱包失败：{}", e.what()));
  }
  return std::nullopt;
}

// Unlike Get, this never creates a wallet or asks for addresses.
int64_t WalletBase::Balance(const Context& ctx, const repo::WalletGetCmd& c) {
  if (c.UserID == 0 && c.Address.empty()) throw constant::ErrorMissingCondition;
  repo::WalletGetCmd q = c;
  q.Select = {"balance"};
  auto w = wallets_.Get(ctx, q);
  if (!w) throw PlainError(constant::plain::BalanceReadFailed);
  return w->Balance;
}

std::optional<pobj::Wallet> WalletBase::Update(const Context& ctx, const repo::WalletUpdateCmd& c) {
  if (c.BalanceWarn || c.BalanceWarnSwitch != 0) {
    // The stored values are read before the update overwrites them, because only a real change
    // closes the warning: sending the same threshold again leaves it open. A switch of 0 means
    // that it was not given.
    auto w = wallets_.Get(ctx, repo::WalletGetCmd{.UserID = c.UserID});
    if (!w) throw PlainError(constant::plain::UserNotFound);
    const bool warn_changed = c.BalanceWarn && *c.BalanceWarn != w->BalanceWarn;
    const bool switch_changed = c.BalanceWarnSwitch != 0 && c.BalanceWarnSwitch != w->BalanceWarnSwitch;
    if (warn_changed || switch_changed) p_.news.NewNewsBase()->CloseWarn(ctx, c.UserID, cmd::NewsTypeBalanceWaring);
  }
  return wallets_.Update(ctx, c);
}

// Adds a signed amount to the balance. With 300 in the wallet, -500 gives -200, which is stored as
// 0, so a caller that must know the shortfall has to work it out beforehand, as Deduct does.
int64_t WalletBase::BalanceChange(const Context& ctx, snowflake::SFID user_id, int64_t amount) {
  if (amount == 0) throw PlainError(constant::plain::AmountZero);
  int64_t after = 0;
  p_.tx.ExecTx(ctx, [&](const Context& tx) {
    // The row lock comes first and is held until the transaction ends: nothing else is locked
    // while waiting for it, so a concurrent change of the same wallet just queues.
    auto balance = wallets_.LockBalance(tx, user_id);
    if (!balance) {
      // No row to lock means no wallet yet: Get inserts one in this transaction, and the second
      // attempt locks it.
      if (!Get(tx, repo::WalletGetCmd{.UserID = user_id})) throw PlainError(constant::plain::UserWalletNotFound);
      balance = wallets_.LockBalance(tx, user_id);
      if (!balance) throw PlainError(constant::plain::UserWalletNotFound);
    } else {
      // A wallet still without deposit addresses gets them requested.
      Get(tx, repo::WalletGetCmd{.UserID = user_id});
    }
    int64_t next = 0;
    // Checked before the clamp: a wrapped sum would turn negative and be stored as an empty
    // wallet.
    if (__builtin_add_overflow(*balance, amount, &next)) throw PlainError(constant::plain::AmountInvalid);
    if (next < 0) next = 0;
    auto w = wallets_.Update(tx, repo::WalletUpdateCmd{.UserID = user_id, .Balance = next});
    after = w ? w->Balance : next;
  });
  return after;
}

// Takes the row lock before comparing, so the balance cannot change between the check and the
// deduction. Unlike BalanceChange, it treats a missing wallet as an error and does not create one.
DeductResult WalletBase::Deduct(const Context& ctx, bool alwaysDeduct, int64_t payableAmount, snowflake::SFID userID) {
  if (payableAmount == 0) return {};
  if (payableAmount < 0) throw PlainError(constant::plain::AmountInvalid);
  DeductResult out;
  p_.tx.ExecTx(ctx, [&](const Context& tx) {
    std::optional<int64_t> balance;
    try {
      balance = wallets_.LockBalance(tx, userID);
      if (!balance) throw PlainError(constant::plain::BalanceReadFailed);
    } catch (const std::exception& e) {
      log::Error(fmt::format("获取余额错误：{}", e.what()), {{"user_id", userID}});
      throw constant::ErrorData;
    }
    // Leaves early even with alwaysDeduct, since BalanceChange refuses an amount of 0.
    if (*balance == 0) {
      out = {payableAmount, 0};
      return;
    }
    // All or nothing without alwaysDeduct: 500 due and 300 present takes nothing, and the result
    // is 500 overdue with 300 left.
    if (*balance < payableAmount && !alwaysDeduct) {
      out = {payableAmount, *balance};
      return;
    }
    // With alwaysDeduct, 500 due and 300 present takes 300; the result is 200 overdue and a
    // balance of 0.
    const int64_t take = std::min(*balance, payableAmount);
    try {
      out = {payableAmount - take, BalanceChange(tx, userID, -take)};
    } catch (const std::exception& e) {
      log::Error(fmt::format("扣费失败：{}", e.what()), {{"user_id", userID}});
      throw;
    }
  });
  return out;
}

void WalletBase::Recharge(const Context& ctx, const cmd::RechargeCmd& c) {
  c.Validate();
  WalletParts& p = p_;
  auto rebate = p.rebates.Get(ctx, repo::RechargeRebateGetCmd{.UserID = c.UserID});
  if (!rebate) throw constant::ErrorRebateUserNotFound;
  // The percent becomes a factor with two decimals: "10" gives 0.1.
  const double r = decimal::DecimalChuNN(RebatePercent(rebate->Rebate), 100, 2);
  int64_t credited = c.Amount;
  // Without a rebate the amount never passes through a double and stays an exact integer. With a
  // factor of 0.1, 1000 cents are credited as 1100.
  if (r != 0) {
    const double a = static_cast<double>(c.Amount);
    const double total = std::trunc(decimal::DecimalJiaNN(a, decimal::DecimalChengNN(a, r, 2), 2));
    // Written as !(total > 0) so that NaN is refused too. The upper limit comes before the cast
    // because converting a double outside the int64 range is undefined.
    if (!(total > 0) || total > static_cast<double>(cmd::kMaxExactCents)) throw PlainError(constant::plain::AmountInvalid);
    credited = static_cast<int64_t>(total);
  }

  p.tx.ExecTx(ctx, [&](const Context& tx) {
    // Comes first because the later steps need its result: the ledger row and the notice both
    // state the new balance, and the recharge record then needs the id of the ledger row.
    const int64_t balance = BalanceChange(tx, c.UserID, credited);
    pobj::CostAccessRecord row;
    try {
      row = p.ledger.NewConstAccessBase()->Add(
          tx, cmd::CostAccessRecordCmd{.UserID = c.UserID, .Amount = c.Amount, .ActualAmount = credited,
                                       .SurplusBalance = balance, .Source = c.Source});
    } catch (const Error& e) {
      // Database failures keep their type; other refusals by the ledger reach the caller as a bad
      // request with the same text.
      if (e == constant::ErrorData) throw;
      throw errors::ErrorBadRequest("{}", e.message());
    } catch (const PlainError& e) {
      throw errors::ErrorBadRequest("{}", e.what());
    }
    // A recharge that brings no transaction time takes the creation time of its ledger row, for
    // the record and the notice alike.
    const int64_t at = c.TransactionAt != 0 ? c.TransactionAt : row.CreatedAt;
    p.records.Add(tx, repo::RechargeRecordAddCmd{
                          .UserID = c.UserID,
                          .CostAccessID = row.ID,
                          .Amount = c.Amount,
                          .ActualAmount = credited,
                          .Rebate = fmt::format("{:f}", r),
                          .Rate = fmt::format("{:f}", c.Rate),
                          .Quantity = fmt::format("{:f}", c.Quantity),
                          .Chain = c.Chain,
                          .Currency = c.Currency,
                          .Source = c.Source == cmd::CostAccessRecordSourceMsgRechargeUser ? cmd::RechargeModeCurrency
                                                                                            : cmd::RechargeModeAdmin,
                          .TransactionID = c.TransactionID,
                          .TransactionAt = at,
                          .Exchange = c.Exchange,
                          .State = c.State});
    p.news.NewNewsBase()->AddDo(
        tx, cmd::NewsCmd{.UserID = c.UserID,
                         .Source = c.Source,
                         .MsgStruct = cmd::Msg(cmd::MsgRecharge{cmd::LocalDateTime(at), c.Amount, balance})});
    // Runs after the balance is written, so a recharge that lifts the wallet above its threshold
    // closes the open warning.
    newsBalanceWarn(tx, c.UserID);
    // Subscribers hear of the recharge only once its rows are committed. The user id is copied
    // because, inside an outer transaction, the commit can come after Recharge has returned and c
    // is gone.
    p.tx.OnCommit(tx, [&bus = p.bus, user = c.UserID] {
      bus.Publish(eventbus::Event{std::string(eventbus::kTopicRecharge), user});
    });
  });
}

void WalletBase::Refund(const Context& ctx, const cmd::RefundCmd& c) {
  // Nothing to give back is no error: it ends here, before BalanceChange would refuse the 0, and
  // leaves no ledger row.
  if (c.Amount == 0) return;
  WalletParts& p = p_;
  try {
    // A negative refund would take money out of the wallet. It is refused inside the try so that
    // it is logged like the other failures.
    if (c.Amount < 0) throw PlainError(constant::plain::AmountInvalid);
    p.tx.ExecTx(ctx, [&](const Context& tx) {
      const int64_t balance = BalanceChange(tx, c.UserID, c.Amount);
      p.ledger.NewConstAccessBase()->Add(
          tx, cmd::CostAccessRecordCmd{
                  .UserID = c.UserID, .Amount = c.Amount, .ActualAmount = c.Amount, .SurplusBalance = balance,
                  .Source = cmd::CostAccessRecordSourceMsgReturn,
                  .MsgStruct = cmd::Msg(cmd::DeductionBandWidthMsg{
                      .SiteName = c.SiteName, .Name = c.Name, .Bandwidth = c.Bandwidth, .Term = c.Term})});
    });
  } catch (const std::exception& e) {
    log::Error(fmt::format("退款失败：{}", e.what()), {{"user_id", c.UserID}});
    throw;
  }
}

void WalletBase::newsArrearsWarn(const Context& ctx, snowflake::SFID user_id) {
  WalletParts& p = p_;
  int64_t arrears = 0;
  try {
    arrears = p.bills.GetOverdueAmountByUser(ctx, user_id);
  } catch (const std::exception& e) {
    log::Error(fmt::format("欠费通知查询用户:{}错误:{}", user_id, e.what()));
    throw;
  }
  // The notice states an amount owed, so a customer who owes nothing gets none, and the call still
  // succeeds.
  if (arrears <= 0) {
    log::Debug(fmt::format("通知错误，该用户:{}没有欠费金额:{}", user_id, arrears));
    return;
  }
  try {
    p.news.NewNewsBase()->AddDo(ctx, cmd::NewsCmd{.UserID = user_id,
                                                  .Source = cmd::NewsSourceMsgNewsTypeArrears,
                                                  .MsgStruct = cmd::Msg(cmd::MsgArrears{
                                                      cmd::LocalDateTime(p.clock.NowUnix()), arrears})});
  } catch (const std::exception& e) {
    log::Warn(fmt::format("警告添加失败:{}", e.what()));
    throw;
  }
}

void WalletBase::newsBalanceWarn(const Context& ctx, snowflake::SFID user_id) {
  WalletParts& p = p_;
  p.tx.ExecTx(ctx, [&](const Context& tx) {
    // The wallet row lock also keeps two warnings of one customer from passing the series rule
    // together (the caller of a balance change holds it already).
    wallets_.LockBalance(tx, user_id);
    int64_t arrears = 0;
    try {
      arrears = p.bills.GetOverdueAmountByUser(tx, user_id);
    } catch (const std::exception& e) {
      log::Error(fmt::format("欠费通知查询用户:{}错误:{}", user_id, e.what()));
      throw;
    }
    // A customer with overdue bills gets no balance warning from here, and an open one is left as
    // it is.
    if (arrears > 0) return;
    std::optional<pobj::Wallet> w;
    try {
      w = wallets_.Get(tx, repo::WalletGetCmd{.UserID = user_id});
    } catch (const std::exception& e) {
      log::Error(fmt::format("费用预警通知查询用户:{}错误:{}", user_id, e.what()));
      throw;
    }
    // A threshold of 0 means that no warning is wanted.
    if (!w || w->BalanceWarn == 0) return;
    auto news = p.news.NewNewsBase();
    // Strictly above the threshold closes the warning: with a threshold of 1000, a balance of 1001
    // closes it, while exactly 1000 goes on to warn.
    if (w->BalanceWarn < w->Balance) {
      news->CloseWarn(tx, user_id, cmd::NewsTypeBalanceWaring);
      return;
    }
    try {
      news->AddDo(tx, cmd::NewsCmd{.UserID = user_id,
                                   .Source = cmd::NewsSourceMsgNewsTypeBalanceWaring,
                                   .MsgStruct = cmd::Msg(cmd::MsgBalanceWaring{
                                       .TimeStamp = cmd::LocalDateTime(p.clock.NowUnix()),
                                       .Balance = w->Balance,
                                       .IsClocker = false,
                                       .BalanceWarnSwitch = w->BalanceWarnSwitch})});
    } catch (const std::exception& e) {
      log::Warn(fmt::format("警告添加失败:{}", e.what()));
      throw;
    }
  });
}

void WalletBase::BalanceWarnJob(const Context& ctx) {
  std::vector<pobj::Wallet> list;
  try {
    list = wallets_.Query(ctx);
  } catch (const std::exception& e) {
    log::Error(fmt::format("定时费用预警通知失败:{}", e.what()));
    throw;
  }
  // The tasks may outlive the caller's transaction, so they get a context without it and open
  // their own.
  const Context job = ctx.Detached({data::contextTxKey});
  for (auto& w : list) {
    // Each task holds its own copy of the wallet, since list is gone when this method returns. A
    // refused task is only logged, and its wallet gets no warning in this run.
    if (!pool_->TrySubmit([this, job, w] { WarnOne(job, w); }))
      log::Warn(fmt::format("定时发送费用预警邮件失败：{},操作用户ID：{}", "任务队列已满", w.UserID));
  }
}

// Works on the copy that BalanceWarnJob read, and the notice states the balance from that copy. It
// runs as a pool task with no caller to report to, so failures are logged and end here.
void WalletBase::WarnOne(const Context& ctx, pobj::Wallet w) {
  WalletParts& p = p_;
  // The bills are looked up only for an empty wallet; if some are overdue, the balance warning is
  // left out.
  if (w.Balance == 0) {
    try {
      int64_t arrears = p.bills.GetOverdueAmountByUser(ctx, w.UserID);
      if (arrears > 0) {
        log::Debug(fmt::format("费用预警定时任务通知，该用户:{}欠费金额:{}", w.UserID, arrears));
        return;
      }
    } catch (const std::exception& e) {
      log::Error(fmt::format("费用预警定时任务欠费通知查询用户:{}错误:{}", w.UserID, e.what()));
      return;
    }
  }
  try {
    p.tx.ExecTx(ctx, [&](const Context& tx) {
      // Taken for the lock alone, as in newsBalanceWarn: the two cannot add a warning for one
      // customer at the same time.
      wallets_.LockBalance(tx, w.UserID);
      p.news.NewNewsBase()->AddDo(tx, cmd::NewsCmd{.UserID = w.UserID,
                                                   .Source = cmd::NewsSourceMsgNewsTypeBalanceWaring,
                                                   .MsgStruct = cmd::Msg(cmd::MsgBalanceWaring{
                                                       .TimeStamp = cmd::LocalDateTime(p.clock.NowUnix()),
                                                       .Balance = w.Balance,
                                                       .IsClocker = true,
                                                       .BalanceWarnSwitch = w.BalanceWarnSwitch})});
    });
  } catch (const std::exception& e) {
    log::Warn(fmt::format("定时发送费用预警邮件失败：{},操作用户ID：{}", e.what(), w.UserID));
  }
}

void WalletBase::RequestAddresses(const Context& ctx, snowflake::SFID user_id) {
  // After the commit: the task writes the row the caller's transaction may still be inserting.
  p_.tx.OnCommit(ctx, [this, user_id, bg = ctx.Detached({data::contextTxKey})] {
    {
      std::lock_guard lock(inflight_mu_);
      // Several reads of a wallet without addresses can each register a request; while one is
      // queued or running, the others stop here.
      if (!inflight_.insert(user_id).second) return;
    }
    // The id is taken out again when the task has finished, and below when the pool refuses it.
    // Left in the set, it would block later requests for this user.
    if (!pool_->TrySubmit([this, user_id, bg] {
          FetchAddresses(bg, user_id);
          std::lock_guard lock(inflight_mu_);
          inflight_.erase(user_id);
        })) {
      std::lock_guard lock(inflight_mu_);
      inflight_.erase(user_id);
    }
  });
}

// Stores the addresses of all chains or none. An early return leaves ChainJSON empty, so the next
// Get asks again.
void WalletBase::FetchAddresses(const Context& ctx, snowflake::SFID user_id) {
  std::map<std::string, std::string> addresses;  // keys in ascending order
  for (const auto& c : constant::Chain()) {
    std::string address;
    try {
      address = p_.wallet_service.AddUserWallet(ctx, user_id, c.chain);
    } catch (const std::exception& e) {
      log::Warn(fmt::format("创建用户链失败：{}", e.what()));
      return;
    }
    if (address.empty()) {
      log::Warn("创建用户链失败：链地址错误");
      return;
    }
    addresses.emplace(c.chain, std::move(address));
  }
  // emplace ignores a key that is already there, so a chain listed twice would leave fewer
  // addresses than chains.
  if (addresses.size() != constant::Chain().size()) {
    log::Warn("创建用户链失败：错误的链地址数量");
    return;
  }
  boost::json::object o;
  // A Boost.JSON object keeps insertion order, so the sorted map gives text with its keys in
  // ascending order.
  for (auto& [k, v] : addresses) o[k] = v;
  try {
    // Once this text is stored, Get returns the wallet directly and requests nothing more.
    wallets_.Update(ctx, repo::WalletUpdateCmd{.UserID = user_id, .ChainJSON = boost::json::serialize(o)});
  } catch (const std::exception& e) {
    log::Warn(fmt::format("修改用户链失败：{}", e.what()));
  }
}

}  // namespace qv::aggr
