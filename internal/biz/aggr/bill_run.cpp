/*
 * Charges sites for their active plan binds, one run at a time. BeginLocked groups the sites by
 * owner, and billEachSite gives every bind a time window, reads the traffic, then charges the
 * binds inside one transaction. Unpaid flow charges and expired bandwidth plans enter the
 * tryToSwitch chain, which looks for another plan and ends in suspension if there is none. The
 * billing and switching methods change the status on the bind in memory, and billEachSite writes
 * it back with the billing time. Each task keeps the time of its creation as the run's reference
 * time.
 */
#include "internal/biz/aggr/bill_run.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/model/cmd/bill.h"
#include "internal/model/cmd/cost_access_record.h"
#include "internal/model/cmd/news.h"
#include "internal/model/cmd/plan.h"
#include "internal/constant/plain_errors.h"
#include "pkg/dns/dns.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

using constant::PlanBandwidth;
using constant::PlanFlow;
using constant::PlanFree;

std::string Why(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

}  // namespace

int64_t LocalHourStart(int64_t unix_sec) {
  std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  // At 10:42:17 local time this subtracts 42 * 60 + 17 = 2537 seconds and gives 10:00:00. Minutes
  // come from local time, so zones with a half-hour offset still get their own full hour.
  localtime_r(&t, &tm);
  // Whole hours from the instant itself: correct across offset changes.
  return unix_sec - tm.tm_min * 60 - tm.tm_sec;
}

BillingTaskFactory::BillingTaskFactory(BillDeps deps, const std::string& mode) : d_(deps) {
  if (mode == kBillModeRelease) {
    mode_ = kBillModeRelease;
  } else {
    mode_ = kBillModeDebug;
    // An unknown mode does not stop the service: it is logged and treated as debug. Debug replaces
    // the measured traffic with a fixed figure, but deductions still go through the wallet.
    if (mode != kBillModeDebug) log::Error("计费系统工作模式设定非法，将采用调试模式运行");
  }
}

std::unique_ptr<BillTaskBase> BillingTaskFactory::NewBillTaskBase() {
  // The clock and the debug figure are read once here. Create a new task for every run, since a
  // reused one would bill up to its old time.
  return std::make_unique<BillTaskBase>(*this, d_.clock.NowUnix(), debug_flow_used_.load());
}

BillTaskBase::BillTaskBase(BillingTaskFactory& f, int64_t now, int64_t debug_flow_used)
    : f_(f),
      d_(f.d_),
      now_(now),
      mode_(f.mode_),
      debug_flow_used_(debug_flow_used != 0 ? debug_flow_used : kDefaultDebugFlowUsed) {}

void BillTaskBase::Begin(const Context& ctx) {
  // The mutex belongs to the factory and so covers all its tasks. An overlapping run is dropped,
  // not queued, and returns normally, leaving the warning as its sole trace. BeginLocked takes no
  // lock itself.
  std::unique_lock lock(f_.running_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log::Warn("计费任务正在运行，本次不再计费");
    return;
  }
  BeginLocked(ctx);
}

void BillTaskBase::BeginLocked(const Context& ctx) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<SFID> ids;
  try {
    ids = d_.site_plans.NewSitePlanBase()->QueryAllSites(ctx);
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询计费站点列表失败：{}", Why(e)));
    throw;
  }

  // Owners in the order their first site was listed.
  std::vector<SFID> owners;
  std::unordered_map<SFID, std::vector<entity::Site>> by_owner;
  for (SFID id : ids) {
    entity::Site site;
    try {
      site = d_.sites.GetUnscopedSiteByID(ctx, id);
    } catch (const std::exception& e) {
      log::Error(fmt::format("查询计费站点{}失败：{}", id, Why(e)));
      // The skipped site keeps its last billing time, so a later run can still cover the period.
      continue;
    }
    log::Debug(fmt::format("站点:{},用户:{}", site.Domain, site.UserID));
    // try_emplace reports a new key once per owner. Sites of owners A, B, A give the owner list A,
    // B, with two sites under A.
    auto [it, fresh] = by_owner.try_emplace(site.UserID);
    if (fresh) owners.push_back(site.UserID);
    it->second.push_back(std::move(site));
  }

  for (SFID owner : owners) {
    std::optional<entity::User> user;
    try {
      user = d_.users.Get(ctx, cmd::UserGetCmd{.ID = owner});
    } catch (const std::exception& e) {
      log::Error(fmt::format("查询用户{}失败：{}", owner, Why(e)));
      continue;
    }
    if (!user) {
      log::Error("用户信息查无所获", {{"user_id", owner}});
      // None of this owner's sites is touched, so their windows stay open for a later run.
      continue;
    }
    Amount total;
    // Sites are charged one after another, each in its own transaction; one that throws is logged
    // and adds nothing to the total.
    for (const auto& site : by_owner[owner]) {
      try {
        total.Add(billEachSite(ctx, site, user->Name));
      } catch (const std::exception& e) {
        log::Error(fmt::format("站点{}计费失败：{}", site.Domain, Why(e)));
      }
    }
    log::Debug(fmt::format("用户:{},本次计费应付金额:{},实付金额:{},欠款金额:{}", owner, total.PayableAmount,
                           total.ActualAmount, total.OverdueAmount));
    // Checked after all the owner's sites, so several unpaid sites cause one notice. A part
    // payment causes both notices: of 500 payable with 300 paid, 200 is overdue.
    if (total.OverdueAmount > 0) {
      try {
        d_.wallet.newsArrearsWarn(ctx, owner);
      } catch (const std::exception& e) {
        log::Error(fmt::format("欠费通知失败：{}", Why(e)), {{"user_id", owner}});
      }
    }
    if (total.ActualAmount > 0) {
      try {
        d_.wallet.newsBalanceWarn(ctx, owner);
      } catch (const std::exception& e) {
        log::Error(fmt::format("余额预警失败：{}", Why(e)), {{"user_id", owner}});
      }
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::Debug(fmt::format("本周期计费总耗时 {:.0f} 秒.", secs));
}

// Expects the binds newest first. Each older bind ends where the next newer one was created, so
// windows meet without overlap. Take a release run at 12:20, a bind created at 11:30 and never
// billed, and an older one last billed at 11:00: the windows are 11:30 to 12:00 and 11:00 to
// 11:30. At 11:50 the newer bind would get 11:30 to 11:00, an empty window that the callers skip.
void BillTaskBase::FixSitePlansTime(std::vector<WorkingSitePlan>& binds) const {
  const size_t n = binds.size();
  for (size_t i = 0; i < n; ++i) {
    auto& w = binds[i];
    const auto& b = w.bind;
    if (i == 0 || i == n - 1) {
      // The stored time is the exact run time, while that run billed up to the full hour. Rounding
      // down again makes the windows join: a run at 12:20 bills to 12:00, and the next one starts
      // at 12:00.
      if (b.LastBillingAt != 0)
        w.TimeStart = release() ? LocalHourStart(b.LastBillingAt) : b.LastBillingAt;
      else
        w.TimeStart = b.CreatedAt;
    } else {
      // A bind between the newest and the oldest starts at its creation, whatever its last billing
      // time.
      w.TimeStart = b.CreatedAt;
    }
    w.TimeEnd = i == 0 ? (release() ? LocalHourStart(now_) : now_) : binds[i - 1].bind.CreatedAt;
    log::Debug(fmt::format("bindId:{}，开始时间:{}，结束时间:{}，套餐id:{},套餐类型：{}", b.ID,
                           cmd::LocalDateTime(w.TimeStart), cmd::LocalDateTime(w.TimeEnd), b.PlanID, b.PlanType));
  }
}

// Carries what prepareFlow read before the transaction to billPlanFlow inside it, one entry per
// bind at the same index. The list of used bytes runs parallel to the names: empty when there are
// no names, all zero when there is no traffic.
struct BillTaskBase::FlowInput {
  bool ready = false;     // prepared (a flow bind with a window to bill)
  bool no_names = false;  // no A record
  bool no_traffic = false;
  entity::Plan plan;
  std::vector<std::string> names;
  std::vector<int64_t> used;  // per name
};

Amount BillTaskBase::billEachSite(const Context& ctx, const entity::Site& site, const std::string& user_name) {
  std::vector<WorkingSitePlan> ws;
  try {
    auto list = d_.site_plans.NewSitePlanBase()->Query(
        ctx, cmd::SitePlanQueryCmd{.SiteID = site.ID, .Status = constant::SitePlanStatusActive});
    for (auto& b : list.list) ws.push_back({.bind = std::move(b)});
  } catch (const std::exception& e) {
    log::Error(fmt::format("查询站点{}计费计划失败：{}", site.Domain, Why(e)));
    throw;
  }
  if (ws.empty()) return {};
  // Newest first; binds of one second by id.
  std::stable_sort(ws.begin(), ws.end(), [](const WorkingSitePlan& a, const WorkingSitePlan& b) {
    // FixSitePlansTime depends on this order, as it takes each end time from the bind before. The
    // id makes the order definite when creation times are equal.
    return a.bind.CreatedAt != b.bind.CreatedAt ? a.bind.CreatedAt > b.bind.CreatedAt : a.bind.ID > b.bind.ID;
  });
  FixSitePlansTime(ws);

  // Everything read from a peer comes before the transaction: no wallet row waits on it.
  std::vector<FlowInput> inputs(ws.size());
  for (size_t i = 0; i < ws.size(); ++i) {
    const auto type = ws[i].bind.PlanType;
    // The charging loop below stops at an unknown plan type too, so traffic for the binds after it
    // would not be used.
    if (type != PlanFlow && type != PlanBandwidth && type != PlanFree) break;
    if (type != PlanFlow || ws[i].TimeStart >= ws[i].TimeEnd) continue;
    prepareFlow(ctx, site, ws[i], inputs[i]);
  }

  Amount site_amount;
  // All the site's binds are charged in this one transaction; an exception from any of them leaves
  // it and fails the site as a whole.
  d_.tx.ExecTx(ctx, [&](const Context& tx) {
    site_amount = {};
    auto sp = d_.site_plans.NewSitePlanBase();
    for (size_t i = 0; i < ws.size(); ++i) {
      auto& w = ws[i];
      Amount a;
      try {
        switch (w.bind.PlanType) {
          case PlanFlow:
            if (w.TimeStart >= w.TimeEnd) {
              // A current bind's window grows until the next run; a replaced one has nothing left.
              if (w.bind.IsCurrent()) continue;
              w.bind.SetStatusInactive();
              break;
            }
            a = billPlanFlow(tx, site, user_name, w, inputs[i]);
            break;
          case PlanBandwidth:
            a = billPlanBandwidth(tx, site, w);
            break;
          case PlanFree:
            a = billPlanFree(site, w);
            break;
          default:
            log::Error("非法的套餐类型", {{"site_plan_id", w.bind.ID}, {"plan_type", w.bind.PlanType}});
            return;
        }
      } catch (const std::exception& e) {
        log::Error(fmt::format("站点{}计划{}计费失败：{}", site.Domain, w.bind.ID, Why(e)));
        throw;
      }
      // Reached by binds that cost nothing as well, such as free plans or unexpired bandwidth
      // plans. The status was set in memory by the methods above and is stored here.
      sp->UpdateByID(tx, cmd::SitePlanUpdateCmd{.ID = w.bind.ID, .Status = w.bind.Status, .LastBillingAt = now_});
      site_amount.Add(a);
    }
  });
  return site_amount;
}

Amount BillTaskBase::billPlanFree(const entity::Site& site, WorkingSitePlan& w) {
  log::Debug(fmt::format("站点{}为免费计划，跳过计费", site.Domain));
  // Once inactive, a replaced bind no longer matches the query for active binds, so later runs do
  // not load it.
  if (!w.bind.IsCurrent()) w.bind.SetStatusInactive();
  return {};
}

Amount BillTaskBase::billPlanBandwidth(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  // A replaced bandwidth bind has nothing to settle: money is taken when the plan is bought or
  // renewed, not by usage.
  if (!w.bind.IsCurrent()) {
    w.bind.SetStatusInactive();
    return {};
  }
  // Uses a fresh clock reading instead of the run's own time, so a plan that expires during a long
  // run is already noticed.
  if (!w.bind.IsAlmostExpire(0, d_.clock.NowUnix())) {
    log::Debug(fmt::format("站点{}为带宽计划，当前未过期，跳过计费", site.Domain));
    return {};
  }
  log::Debug(fmt::format("站点{}带宽计划过期", site.Domain));
  Amount a;
  d_.tx.ExecTx(ctx, [&](const Context& tx) {
    if (w.bind.IsRenewed()) {
      log::Debug(fmt::format("站点{}带宽计划过期,尝试续租", site.Domain));
      try {
        a = tryToRenewOrSwitchPlan(tx, site, w);
      } catch (const std::exception& e) {
        log::Error(fmt::format("站点{}带宽计划过期,开启续租，尝试续租失败，原因：{}", site.Domain, Why(e)));
        throw;
      }
    } else {
      log::Debug(fmt::format("站点{}带宽计划过期,未开启续租，尝试切换可用套餐或挂起", site.Domain));
      tryToSwitchAvailable(tx, site, w);
    }
  });
  return a;
}

Amount BillTaskBase::tryToRenewOrSwitchPlan(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  std::optional<entity::Plan> plan;
  try {
    plan = d_.plans.Get(ctx, cmd::PlanGetCmd{.ID = w.bind.PlanID});
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}查询套餐失败：{}", site.Domain, Why(e)));
    throw;
  }
  // A missing plan throws instead of falling back to another plan, which fails the site's billing
  // and leaves the bind for a later run.
  if (!plan) throw constant::plain::Format<constant::plain::SitePlanNotFound>(site.Domain);
  cmd::ShouldPayInfo cost;
  try {
    // Worked out before the purchase so that an error here stops it. The figure serves the
    // returned amount and is not passed to BuyTheBandwidth.
    cost = plan->GetCosts(cmd::GetShouldPayCmd{.NumDays = w.bind.NumDays, .Bandwidth = w.bind.Bandwidth});
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}计算续租费用失败：{}", site.Domain, Why(e)));
    throw;
  }
  try {
    // Buys the same terms again, copied from the expired bind, and records the user as operator;
    // the automatic switches below record the system.
    d_.plan_switch.BuyTheBandwidth(ctx, site, *plan,
                                   cmd::SitePlanUpdateBindCmd{.SiteID = site.ID,
                                                              .RegionID = site.RegionID,
                                                              .PlanID = w.bind.PlanID,
                                                              .NumDays = w.bind.NumDays,
                                                              .Bandwidth = w.bind.Bandwidth,
                                                              .IsRenew = w.bind.IsRenew,
                                                              .EnableCustomBandwidthLimit = w.bind.EnableCustomBandwidthLimit,
                                                              .CustomBandwidthLimit = w.bind.CustomBandwidthLimit,
                                                              .OperatedBy = constant::SitePlanOperatedByUser});
  } catch (const std::exception& e) {
    log::Debug(fmt::format("站点:{},续租失败,将尝试切换其他可用套餐：{}", site.Domain, Why(e)));
    // Any failed purchase leads to the fallback plans. Nothing was bought, so the amount returned
    // is zero.
    tryToSwitchAvailable(ctx, site, w);
    return {};
  }
  // The purchase succeeded, so the old bind is retired. Doing this earlier would retire it even
  // when the fallback path is taken.
  d_.site_plans.NewSitePlanBase()->SetIsAbandonedById(ctx, w.bind.ID);
  w.bind.SetNotIsCurrent();
  w.bind.SetStatusInactive();
  // A renewal counts as paid in full, so it leaves no overdue amount and cannot trigger the
  // arrears notice.
  return {.PayableAmount = cost.PayableAmount, .ActualAmount = cost.PayableAmount};
}

// Tries the opposite kind first: a bandwidth bind looks for a flow plan, a flow bind for a
// bandwidth plan. Exceptions end here with a log entry, so a failed switch does not undo a charge
// made earlier in the same transaction.
void BillTaskBase::tryToSwitchAvailable(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  try {
    if (w.bind.PlanType == PlanBandwidth) tryToSwitchFlow(ctx, site, w);
    else if (w.bind.PlanType == PlanFlow) tryToSwitchBandwidth(ctx, site, w);
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}切换套餐或挂起失败：{}", site.Domain, Why(e)));
  }
}

void BillTaskBase::tryToSwitchFlow(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  std::optional<entity::Plan> flow;
  try {
    flow = d_.plans.Get(ctx, cmd::PlanGetCmd{.RegionID = site.RegionID, .Type = PlanFlow});
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}查询流量套餐失败：{}", site.Domain, Why(e)));
    throw;
  }
  // No flow plan in the region and a failed switch both end in the free plan attempt below; a
  // failed lookup throws instead.
  if (flow) {
    log::Debug(fmt::format("站点{},尝试切换成流量套餐", site.Domain));
    try {
      d_.plan_switch.UpdateBind(ctx, false,
                                cmd::SitePlanUpdateBindCmd{.SiteID = site.ID,
                                                           .RegionID = site.RegionID,
                                                           .PlanID = flow->ID,
                                                           .OperatedBy = constant::SitePlanOperatedBySystem});
      log::Debug(fmt::format("站点{},尝试切换成流量套餐，成功", site.Domain));
      w.bind.SetNotIsCurrent();
      // A bind that gives way to a fallback plan is marked hung up, whereas one that was replaced
      // or renewed becomes inactive.
      w.bind.SetStatusHangUp();
      return;
    } catch (const std::exception& e) {
      log::Warn(fmt::format("站点{},切换成流量套餐失败：{}", site.Domain, Why(e)));
    }
  }
  tryToSwitchFreeOrHangUpPlan(ctx, site, w);
}

void BillTaskBase::tryToSwitchBandwidth(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  std::optional<entity::SitePlan> b;
  try {
    b = d_.site_plans.NewSitePlanBase()->GetValidBandwidthBindByRegion(ctx, site.ID, site.RegionID);
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}查询带宽计划失败：{}", site.Domain, Why(e)));
    throw;
  }
  // The terms come from a bandwidth bind found for this site and region, not from the flow bind
  // being left. Without one, or if the switch fails, the free plan is next.
  if (b) {
    log::Debug(fmt::format("站点{},尝试切换成带宽套餐", site.Domain));
    try {
      d_.plan_switch.UpdateBind(ctx, true,
                                cmd::SitePlanUpdateBindCmd{.SiteID = site.ID,
                                                           .RegionID = site.RegionID,
                                                           .PlanID = b->PlanID,
                                                           .NumDays = b->NumDays,
                                                           .Bandwidth = b->Bandwidth,
                                                           .IsRenew = b->IsRenew,
                                                           .EnableCustomBandwidthLimit = b->EnableCustomBandwidthLimit,
                                                           .CustomBandwidthLimit = b->CustomBandwidthLimit,
                                                           .OperatedBy = constant::SitePlanOperatedBySystem});
      log::Debug(fmt::format("站点{},尝试切换成带宽套餐，成功", site.Domain));
      w.bind.SetNotIsCurrent();
      w.bind.SetStatusHangUp();
      return;
    } catch (const std::exception& e) {
      log::Warn(fmt::format("站点{},切换成带宽套餐失败：{}", site.Domain, Why(e)));
    }
  }
  tryToSwitchFreeOrHangUpPlan(ctx, site, w);
}

void BillTaskBase::tryToSwitchFreeOrHangUpPlan(const Context& ctx, const entity::Site& site, WorkingSitePlan& w) {
  repo::ListResult<entity::Plan> free;
  try {
    free = d_.plans.Query(ctx, cmd::PlanQueryCmd{.Type = PlanFree});
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}查询免费套餐失败：{}", site.Domain, Why(e)));
    throw;
  }
  if (!free.list.empty()) {
    log::Debug(fmt::format("站点{},尝试切换成免费套餐", site.Domain));
    // The first free plan listed is taken. There is no catch here, unlike in the two callers, so a
    // failed switch goes up to tryToSwitchAvailable and is logged there.
    d_.plan_switch.UpdateBind(ctx, true,
                              cmd::SitePlanUpdateBindCmd{.SiteID = site.ID,
                                                         .RegionID = site.RegionID,
                                                         .PlanID = free.list.front().ID,
                                                         .OperatedBy = constant::SitePlanOperatedBySystem});
    log::Debug(fmt::format("站点{},尝试切换成免费套餐，成功", site.Domain));
    w.bind.SetNotIsCurrent();
    w.bind.SetStatusHangUp();
    return;
  }
  log::Debug(fmt::format("站点{},尝试挂起", site.Domain));
  // Last resort without a free plan. The bind stays current because no other took its place, and
  // the callback is told to suspend the site.
  w.bind.SetStatusHangUp();
  log::Debug(fmt::format("站点{},通知节点暂停代理服务", site.Domain));
  d_.suspend_site(ctx, site.ID);
  log::Debug(fmt::format("站点{},挂起并停止代理业务", site.Domain));
}

void BillTaskBase::prepareFlow(const Context& ctx, const entity::Site& site, const WorkingSitePlan& w, FlowInput& in) {
  std::optional<entity::Plan> plan = d_.plans.Get(ctx, cmd::PlanGetCmd{.ID = w.bind.PlanID});
  if (!plan) {
    log::Error(fmt::format("站点{},{}", site.Domain, "未查询到相应套餐信息"));
    // Thrown before the site's transaction opens, so none of its binds is charged in this run.
    throw PlainError(constant::plain::MatchingPlanNotFound);
  }
  in.plan = std::move(*plan);
  in.names = d_.zone_records.DistinctNameBySiteIDAndType(ctx, site.ID, dns::Type::A);
  // Set before the early returns below, so that billPlanFlow can tell a bind with nothing to bill
  // from one that was not prepared.
  in.ready = true;
  if (in.names.empty()) {
    in.no_names = true;
    return;
  }
  in.used.assign(in.names.size(), 0);
  // Outside release mode every name gets the same fixed figure, and no traffic is requested.
  if (!release()) {
    std::fill(in.used.begin(), in.used.end(), debug_flow_used_);
    return;
  }
  std::vector<FlowSubdomain> list;
  try {
    // The timeout bounds the wait for the traffic service. A failure is rethrown, so the site is
    // not billed as if it had no traffic.
    list = d_.flow.BillFlowTotal(ctx.WithTimeout(f_.flow_timeout), w.TimeStart, w.TimeEnd, site.UserID, site.ID);
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{},请求大数据流量数据失败，原因：{}", site.Domain, Why(e)));
    throw;
  }
  if (list.empty()) {
    in.no_traffic = true;
    return;
  }
  std::unordered_map<std::string, int64_t> bytes;  // first element of each host name
  // try_emplace keeps the first entry: if a host appears with 5 and then 9 bytes, 5 is used and
  // the values are not added.
  for (const auto& x : list) bytes.try_emplace(x.rawSite, x.bytes);
  auto of = [&](const std::string& host) {
    auto it = bytes.find(host);
    return it == bytes.end() ? int64_t{0} : it->second;
  };
  for (size_t i = 0; i < in.names.size(); ++i) {
    const auto& n = in.names[i];
    // A host missing from the answer counts as zero. For "@" on shop.test, 30 bytes under
    // "@.shop.test" and 70 under "shop.test" give 100.
    int64_t v = of(n + "." + site.Domain);
    // The apex is reported under the bare domain too.
    if (n == "@") v += of(site.Domain);
    in.used[i] = v;
  }
}

Amount BillTaskBase::billPlanFlow(const Context& ctx, const entity::Site& site, const std::string& user_name,
                                  WorkingSitePlan& w, const FlowInput& in) {
  if (!in.ready) throw PlainError(constant::plain::MatchingPlanNotFound);
  // No charge and no ledger row here or in the next case, yet billEachSite still stores the new
  // billing time, so this window is closed and not looked at again.
  if (in.no_names) {
    log::Debug(fmt::format("站点{},没有A类型子域名,跳过计费", site.Domain));
    if (!w.bind.IsCurrent()) w.bind.SetStatusInactive();
    return {};
  }
  if (in.no_traffic) {
    log::Debug(fmt::format("站点{},无流量数据,跳过计费", site.Domain));
    if (!w.bind.IsCurrent()) w.bind.SetStatusInactive();
    return {};
  }
  Amount a;
  try {
    d_.tx.ExecTx(ctx, [&](const Context& tx) {
      a = {};
      int64_t total_used = 0;
      // The site's total goes into every price calculation beside the name's own use: for names
      // with 300 and 100, both calls pass 400 as the standard amount.
      for (int64_t u : in.used) total_used += u;
      std::vector<cmd::SubdomainFlowDetail> lines;
      for (size_t i = 0; i < in.names.size(); ++i) {
        const int64_t used = in.used[i];
        // Names without traffic get neither a deduction nor a bill line.
        if (used == 0) continue;
        const auto cost = in.plan.GetCosts(cmd::GetShouldPayCmd{.StandardUsedFlow = total_used, .UsedFlow = used});
        log::Debug(fmt::format("域名{}.{},应付金额：{} 分/美分，约为 {}元/美元", in.names[i], site.Domain,
                               cost.PayableAmount, MoneyText(cost.PayableAmount)));
        // Names are deducted in list order, so earlier ones draw on the wallet first. For a cost
        // of 300 with 200 reported overdue, the line records 100 as deducted.
        const auto paid = d_.wallet.Deduct(tx, true, cost.PayableAmount, site.UserID);
        lines.push_back({.Subdomain = in.names[i],
                         .DnsType = "A",
                         .Used = used,
                         .PayableAmount = cost.PayableAmount,
                         .DeductedAmount = cost.PayableAmount - paid.overdueAmount,
                         .OverdueAmount = paid.overdueAmount});
        a.Add({cost.PayableAmount, cost.PayableAmount - paid.overdueAmount, paid.overdueAmount});
      }
      // A current bind that costs nothing does not stop here; it goes on and gets its ledger row.
      if (a.PayableAmount == 0 && !w.bind.IsCurrent()) {
        // The replaced bind's last window costs nothing: closed without a ledger row.
        w.bind.SetStatusInactive();
        return;
      }
      int64_t balance = 0;
      try {
        balance = d_.wallet.Balance(tx, repo::WalletGetCmd{.UserID = site.UserID});
      } catch (const std::exception& e) {
        // The balance is just shown in the row and the message, so a failed read leaves it at zero
        // and the charge continues.
        log::Error(fmt::format("查询用户{}余额失败：{}", site.UserID, Why(e)));
      }
      cmd::DeductionFlowMsg msg{.SiteName = site.Domain,
                                .DomainName = site.Domain,
                                .TimeStampStart = cmd::LocalDateTime(w.TimeStart),
                                .TimeStampEnd = cmd::LocalDateTime(w.TimeEnd),
                                .Flow = total_used,
                                .Amount = a.PayableAmount,
                                .Balance = balance};
      // Written before the bill lines because they store this row's id.
      const auto row = d_.ledger.NewConstAccessBase()->Add(
          tx, cmd::CostAccessRecordCmd{.UserID = site.UserID,
                                       .Amount = a.PayableAmount,
                                       .ActualAmount = a.ActualAmount,
                                       .SurplusBalance = balance,
                                       .Source = cmd::CostAccessRecordSourceMsgDeductionFlow,
                                       .MsgStruct = cmd::Msg(msg)});
      try {
        d_.news.NewNewsBase()->AddDo(tx, cmd::NewsCmd{.UserID = site.UserID,
                                                      .Source = cmd::CostAccessRecordSourceMsgDeductionFlow,
                                                      .MsgStruct = cmd::Msg(msg)});
      } catch (const std::exception& e) {
        // A lost notice must not cancel the charge, so the exception stops here.
        log::Warn(fmt::format("站点{}扣费通知失败：{}", site.Domain, Why(e)));
      }
      // The month comes from the run's time, not from the window: 23:00 to 00:00 on the last day
      // of March, billed at 00:20, is filed under April.
      d_.bills.NewBillBase()->AddFlowDetails(tx, cmd::BillAddFlowDetailCmd{.Date = cmd::BillMonthKey(now_),
                                                                           .CaID = row.ID,
                                                                           .SpID = w.bind.ID,
                                                                           .UserID = site.UserID,
                                                                           .UserName = user_name,
                                                                           .RegionID = site.RegionID,
                                                                           .SiteID = site.ID,
                                                                           .SiteDomain = site.Domain,
                                                                           .PlanID = w.bind.PlanID,
                                                                           .PlanSnapshotJSON = w.bind.PlanSnapshotJSON,
                                                                           .EventType = cmd::BillEvertTypeDeduct,
                                                                           .ConsumeFrom = w.TimeStart,
                                                                           .ConsumeTo = w.TimeEnd,
                                                                           .SubdomainDetails = std::move(lines)});
      // A replaced bind is closed even with debt left, since a newer bind already serves the site.
      // For a current one, any unpaid part starts the switch, on the same transaction as the
      // charge.
      if (!w.bind.IsCurrent()) {
        w.bind.SetStatusInactive();
      } else if (a.OverdueAmount > 0) {
        log::Debug(fmt::format("站点:{},因欠费或余额不足，尝试切换可用套餐或挂起", site.Domain));
        tryToSwitchAvailable(tx, site, w);
      }
    });
  } catch (const std::exception& e) {
    log::Error(fmt::format("站点{}流量计费失败：{}", site.Domain, Why(e)));
    throw;
  }
  return a;
}

}  // namespace qv::aggr
