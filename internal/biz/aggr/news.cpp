/*
 * Stores notices, decides whether a balance warning deserves a new row, and mails certain kinds.
 * AddDo works inside ExecTx: a balance warning is first judged against the user's latest one, then
 * the command is validated, stored and, if it qualifies, handed to newsEmail through a commit
 * hook. GetLateNewsByUserID supplies the latest notice to both AddDo and CloseWarn, which sets its
 * position to zero. The lock array in the factory is shared by all operations.
 */
#include "internal/biz/aggr/news.h"

#include <fmt/format.h>

#include "internal/model/cmd/bill.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "pkg/date/date.h"
#include "pkg/log/log.h"

namespace qv::aggr {

std::unique_ptr<NewsBase> NewsFactory::NewNewsBase() { return std::make_unique<NewsBase>(*this); }

entity::News NewsBase::AddDo(const Context& ctx, cmd::NewsCmd c) {
  // Declared outside the lambda so the lock is held until AddDo returns, after ExecTx has ended.
  // Released earlier, a second warning could read the latest row before this one is stored. Locks
  // are picked by remainder, so users 2 and 66 share index 2 of 64.
  std::optional<std::unique_lock<std::mutex>> series;
  std::optional<entity::News> last;
  entity::WarnDecision decision{.send = true};
  std::optional<entity::News> stored;
  f_.tx_.ExecTx(ctx, [&](const Context& tx) {
    if (c.Source == cmd::NewsSourceMsgNewsTypeBalanceWaring) {
      series.emplace(f_.series_locks_[static_cast<uint64_t>(c.UserID) % f_.series_locks_.size()]);
      last = GetLateNewsByUserID(tx, {.UserID = c.UserID, .Type = cmd::NewsTypeBalanceWaring});
      decision = entity::BalanceWaringValid(last, c, date::TodayZeroPoint(f_.clock_),
                                            cmd::LocalDateTime(f_.clock_.NowUnix()));
      if (!decision.send) {
        stored = *last;
        return;
      }
    }
    cmd::NewsAddCmd add = c.Valid();
    // Must be computed before SendEmailNum is overwritten below, because a balance warning is
    // mailed only when Valid gave it 1.
    const bool mailed = add.Type == cmd::NewsTypeRecharge || add.Type == cmd::NewsTypeArrears ||
                        (add.Type == cmd::NewsTypeBalanceWaring && add.SendEmailNum == 1);
    if (decision.continues) {
      f_.news_.Update(tx, {.IDs = {last->ID}, .SendEmailNum = int16_t{0}});
      add.SendEmailNum = decision.position;
    } else {
      add.SendEmailNum = 0;
    }
    stored = entity::News(f_.news_.Add(tx, add));
    if (mailed) {
      // Detached from the request: the hook runs after the outermost commit.
      // The NewsBase lives for one operation; the factory lives for the process.
      f_.tx_.OnCommit(tx, [f = &f_, add, bg = tx.Detached({data::contextTxKey})] { NewsBase(*f).newsEmail(bg, add); });
    }
  });
  return *stored;
}

void NewsBase::newsEmail(const Context& ctx, const cmd::NewsAddCmd& add) {
  try {
    auto user = f_.users_.Get(ctx, cmd::UserGetCmd{.ID = add.UserID, .Select = {"email", "name", "status"}});
    // An unknown user or a status other than 1 ends quietly, without a log line.
    if (!user || user->Status != 1) return;
    SystemFactory& sys = f_.system_;
    sys.NewSystemBase()->EmailSend(ctx, cmd::EmailDebugCmd{.EmailAddr = user->Email,
                                                           .Msg = add.Content,
                                                           .Category = cmd::GetEmailTitleByTitleNews(add.Type)});
  } catch (const Error& e) {
    log::Info(fmt::format("发送通知邮件失败：{}", e.message()), {{"user_id", add.UserID}});
  } catch (const std::exception& e) {
    log::Info(fmt::format("发送通知邮件失败：{}", e.what()), {{"user_id", add.UserID}});
  }
}

void NewsBase::CloseWarn(const Context& ctx, cmd::SFID user_id, int16_t kind) {
  std::optional<entity::News> last;
  try {
    last = GetLateNewsByUserID(ctx, {.UserID = user_id, .Type = kind});
  } catch (const std::exception& e) {
    log::Warn(fmt::format("获取预警警告失败:{}", e.what()));
    throw;
  }
  // No warning, or a position already at zero, leaves nothing to close, so a repeated call writes
  // nothing.
  if (!last || last->SendEmail == 0) return;
  try {
    f_.news_.Update(ctx, {.IDs = {last->ID}, .SendEmailNum = int16_t{0}});
  } catch (const std::exception& e) {
    log::Warn(fmt::format("关闭费用预警警告失败:{}", e.what()));
    throw;
  }
}

std::optional<entity::News> NewsBase::GetLateNewsByUserID(const Context& ctx, const cmd::NewsLateByUserIDGetCmd& c) {
  if (c.UserID == 0 || c.Type == 0) throw constant::ErrorMissingCondition;
  cmd::NewsQueryCmd q{.UserID = c.UserID, .Type = c.Type};
  q.QueryBase.Limit = 1;
  auto page = f_.news_.Query(ctx, q);
  // Just one row was requested, so it is the latest only as long as the repository lists newest
  // first.
  if (page.list.empty()) return std::nullopt;
  return entity::News(std::move(page.list.front()));
}

}  // namespace qv::aggr
