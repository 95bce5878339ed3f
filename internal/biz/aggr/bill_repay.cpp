/*
 * Pays a customer's unsettled bill lines from the wallet, then resumes the plans of the sites
 * concerned. RepayOverdueBill loads the user, takes a lock and calls RepayUser, which groups the
 * lines by site and has CleanOverdueSite settle each group through repayBill. The amounts travel
 * back up the same path and decide which sites resume and whether a balance warning goes out. A
 * site that fails is logged and passed over, while a failure to load the user, list the lines or
 * resume plans is rethrown.
 */
#include "internal/biz/aggr/bill_repay.h"

#include <map>

#include <fmt/format.h>

#include "internal/model/cmd/bill.h"
#include "internal/model/cmd/cost_access_record.h"
#include "internal/model/cmd/news.h"
#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// The pointer form of dynamic_cast yields null for foreign exceptions, which then fall back to
// what().
std::string Why(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

}  // namespace

std::unique_ptr<BillRepayCmd> BillRepayFactory::NewBillRepayCmd() { return std::make_unique<BillRepayCmd>(*this); }

void BillRepayCmd::RepayOverdueBill(const Context& ctx, SFID user_id) {
  std::optional<entity::User> user;
  try {
    user = d_.users.Get(ctx, cmd::UserGetCmd{.ID = user_id});
  } catch (const std::exception& e) {
    log::Error(fmt::format("补缴查询用户{}失败：{}", user_id, Why(e)));
    throw;
  }
  if (!user) {
    log::Error("用户信息查无所获", {{"user_id", user_id}});
    throw PlainError(constant::plain::UserInfoNotFound);
  }
  // The user id modulo 64 picks the mutex, so ids 66 and 130 both use slot 2 and wait for each
  // other. The unsigned cast keeps the index in range for a negative id. The lock is held until
  // this method returns and works within this process; RepayUser does not take it itself.
  std::lock_guard lock(f_.user_locks_[static_cast<uint64_t>(user_id) % f_.user_locks_.size()]);
  Amount total;
  try {
    total = RepayUser(ctx, *user);
  } catch (const std::exception& e) {
    log::Error(fmt::format("用户{}补缴失败：{}", user_id, Why(e)));
    throw;
  }
  // Warn just when money left the wallet. The payments are finished by now, so a failed warning is
  // logged and not passed on.
  if (total.ActualAmount > 0) {
    try {
      d_.wallet.newsBalanceWarn(ctx, user_id);
    } catch (const std::exception& e) {
      log::Error(fmt::format("余额预警失败：{}", Why(e)), {{"user_id", user_id}});
    }
  }
}

Amount BillRepayCmd::RepayUser(const Context& ctx, const entity::User& user) {
  repo::BillList<repo::BillSubdomainDetail> lines;
  try {
    lines = d_.bills.NewBillBase()->QuerySubDomainDetails(
        ctx, cmd::BillQuerySubDomainDetailsCmd{.UserID = user.ID, .Status = cmd::BillNotSettlement});
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询用户{}欠费账单失败：{}", user.ID, Why(e)));
    throw;
  }
  Amount total;
  int to_clean = 0;
  std::vector<entity::Site> cleaned;
  if (lines.total == 0) {
    log::Debug(fmt::format("用户{},不存在欠费账单，跳过补缴流程", user.Name));
  } else {
    std::map<SFID, std::vector<repo::BillSubdomainDetail>> by_site;  // lines keep their order
    // The map is ordered by site id, so sites are paid in ascending id order. With a short wallet,
    // that order decides whose lines get the money first.
    for (auto& l : lines.list) by_site[l.SiteID].push_back(std::move(l));
    for (const auto& [site_id, site_lines] : by_site) {
      entity::Site site;
      try {
        site = d_.sites.GetUnscopedSiteByID(ctx, site_id);
      } catch (const std::exception& e) {
        log::Error(fmt::format("补缴查询站点{}失败：{}", site_id, Why(e)));
        continue;
      }
      ++to_clean;
      try {
        Amount a = CleanOverdueSite(ctx, user.ID, site, site_lines);
        // Added after the site's transaction has returned, so a site that threw contributes
        // nothing to the total.
        total.Add(a);
        if (a.IsEnough()) cleaned.push_back(std::move(site));
      } catch (const std::exception& e) {
        log::Error(fmt::format("站点{}补缴失败：{}", site.Domain, Why(e)));
      }
    }
  }
  try {
    // Equal counts mean that no attempted site fell short, and with no overdue lines both are
    // zero, so every site listed for the user is resumed. A site paid in part or ended by an
    // exception counts in to_clean alone: with three sites and one short, 3 differs from 2 and
    // just those two resume.
    if (static_cast<size_t>(to_clean) == cleaned.size()) {
      RecoverHangUpAllSites(ctx, user.ID);
    } else {
      for (const auto& s : cleaned) d_.plan_switch.RecoverHangUp(ctx, s);
    }
  } catch (const std::exception& e) {
    log::Error(fmt::format("用户{}恢复站点套餐失败：{}", user.ID, Why(e)));
    // The site payments are already done and are not undone by this, but RepayOverdueBill then
    // skips the balance warning.
    throw;
  }
  return total;
}

Amount BillRepayCmd::CleanOverdueSite(const Context& ctx, SFID user_id, const entity::Site& site,
                                      const std::vector<repo::BillSubdomainDetail>& lines) {
  Amount a;
  try {
    d_.tx.ExecTx(ctx, [&](const Context& tx) {
      // Start from zero inside the body, so that running it again could not count a payment twice.
      a = {};
      auto bills = d_.bills.NewBillBase();
      for (const auto& listed : lines) {
        // The line as it is now: another repayment may have paid it since it was listed.
        auto line = d_.bills.Repo().GetSubDomainDetailsById(tx, listed.ID);
        if (!line || line->Status != cmd::BillNotSettlement || line->OverdueAmount <= 0) continue;
        a.Add(repayBill(tx, user_id, site, *line));
      }
      // Read after the deductions, so that the ledger row and the message show what is left.
      const int64_t balance = d_.wallet.Balance(tx, repo::WalletGetCmd{.UserID = user_id});
      cmd::RepaymentFlowMsg msg{.SiteName = site.Domain,
                                .TimeStamp = cmd::LocalDateTime(d_.clock.NowUnix()),
                                .Amount = a.ActualAmount,
                                .Balance = balance};
      // The row keeps both the debt and the payment, the message just the payment: for 500 owed
      // and 300 paid, the row has 500 and 300, the message 300.
      d_.ledger.NewConstAccessBase()->Add(tx, cmd::CostAccessRecordCmd{.UserID = user_id,
                                                                       .Amount = a.PayableAmount,
                                                                       .ActualAmount = a.ActualAmount,
                                                                       .SurplusBalance = balance,
                                                                       .Source = cmd::CostAccessRecordSourceMsgRepayment,
                                                                       .MsgStruct = cmd::Msg(msg)});
      // An exception here leaves the transaction body and fails the whole site's repayment, unlike
      // in flow billing, where a failed notice is merely logged.
      d_.news.NewNewsBase()->AddDo(
          tx, cmd::NewsCmd{.UserID = user_id, .Source = cmd::CostAccessRecordSourceMsgRepayment, .MsgStruct = cmd::Msg(msg)});
    });
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}补缴事务失败：{}", site.Domain, Why(e)));
    throw;
  }
  return a;
}

// Runs on the caller's transaction context, so the deduction and the change to the bill line
// belong together.
Amount BillRepayCmd::repayBill(const Context& ctx, SFID user_id, const entity::Site& site,
                               const repo::BillSubdomainDetail& line) {
  const int64_t due = line.OverdueAmount;
  log::Debug(fmt::format("站点:{}，域名:{}，欠款：{},准备补缴", site.Domain, line.Subdomain, due));
  DeductResult r;
  try {
    r = d_.wallet.Deduct(ctx, true, due, user_id);
  } catch (const std::exception& e) {
    log::Error(fmt::format("补缴扣费失败：{}", Why(e)));
    throw;
  }
  // The wallet reports the part it could not cover: with 500 due and 200 returned as overdue, 300
  // was paid.
  const int64_t paid = due - r.overdueAmount;
  // When nothing was paid, the bill line is left as it is and the debt is returned in full.
  if (paid != 0) {
    try {
      d_.bills.NewBillBase()->ClearOverdueFlowDetails(ctx, cmd::BillClearOverdueFlowDetailsCmd{.ID = line.ID,
                                                                                               .DeductedAmount = paid});
    } catch (const std::exception& e) {
      log::Error(fmt::format("清除欠费账单失败：{}", Why(e)));
      throw;
    }
  }
  return {.PayableAmount = due, .ActualAmount = paid, .OverdueAmount = r.overdueAmount};
}

void BillRepayCmd::RecoverHangUpAllSites(const Context& ctx, SFID user_id) {
  repo::ListResult<entity::Site> sites;
  try {
    sites = d_.sites.Query(ctx, cmd::QuerySiteCmd{.UserID = user_id});
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询用户{}站点失败：{}", user_id, Why(e)));
    throw;
  }
  // The first site that fails ends the loop; the exception reaches RepayUser, which logs and
  // rethrows it.
  for (const auto& s : sites.list) d_.plan_switch.RecoverHangUp(ctx, s);
}

}  // namespace qv::aggr
