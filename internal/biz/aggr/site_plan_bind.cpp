/*
 * Binds plans to sites, takes payment for bandwidth periods, refunds unused time and tells the
 * site's nodes their limits. NewBind handles a site without a current binding. UpdateBind loads
 * the site, both plans and the current binding under the site lock, then hands them to the local
 * Switch, which restores an old binding, adds a row or goes through reducedAndReFund and
 * buyTheBandwidth. Purchases share PayForBandwidth and AddBandwidthBill, and the bill they write
 * is what computeBackAmount later reads to price a refund. Nested ExecTx calls rely on joining the
 * outer transaction, so a throw at any step has to travel out through all of them. Periods named
 * NumDays are held in seconds.
 */
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/biz/aggr/site_plan_bind_impl.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <string>

#include <boost/describe.hpp>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/cost_access_record.h"
#include "internal/biz/aggr/news.h"
#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/date/date.h"
#include "pkg/jsonx/jsonx.h"
#include "pkg/log/log.h"

namespace qv::aggr {

using snowflake::SFID;
using namespace constant;

namespace {

// The plan as bought, written on the binding and bill rows.
struct PlanSnapshot {
  jsonx::Id ID;
  std::string Name;
  int32_t Type = 0;
  jsonx::Id RegionID;
  std::string DetailsJSON;
  int64_t LimitFileSize = 0;
  int64_t LimitCacheTTL = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  jsonx::Raw Details;
};
// The JSON is produced from this list, so a field added to the struct has to be added here as well
// or it will be missing from the stored snapshots.
BOOST_DESCRIBE_STRUCT(PlanSnapshot, (),
                      (ID, Name, Type, RegionID, DetailsJSON, LimitFileSize, LimitCacheTTL, CreatedAt, UpdatedAt,
                       DeletedAt, Details))

int64_t Checked(__int128 v, std::string_view what) {
  // The comparison is made in 128 bits, before the cast. After narrowing, an overflowing amount
  // would already look like an ordinary number.
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
    log::Error("金额溢出", {{"what", what}});
    throw ErrorData.WithDetail(fmt::format("{} out of range", what));
  }
  return static_cast<int64_t>(v);
}

// Being noreturn, it can end a switch case without a break, and code after a guard may dereference
// the optional that the guard tested.
[[noreturn]] void Fail(const PlainText& row) {
  log::Error(row.text);
  throw PlainError(row);
}

// An open transaction is recognised by its key in the Context. NoticeNodeLimit uses this to choose
// between pushing now and waiting for the commit.
bool InTx(const Context& ctx) { return ctx.Find(data::contextTxKey) != nullptr; }

}  // namespace

std::string PlanSnapshotJSON(const entity::Plan& p) {
  // Designated initialisers must follow the declaration order of the struct, so reordering its
  // fields means reordering these too.
  PlanSnapshot s{.ID = jsonx::Id{p.ID},
                 .Name = p.Name,
                 .Type = p.Type,
                 .RegionID = jsonx::Id{p.RegionID},
                 .DetailsJSON = p.DetailsJSON,
                 .LimitFileSize = p.LimitFileSize,
                 .LimitCacheTTL = p.LimitCacheTTL,
                 .CreatedAt = p.CreatedAt,
                 .UpdatedAt = p.UpdatedAt,
                 .DeletedAt = p.DeletedAt,
                 .Details = jsonx::Raw{entity::MarshalPlanDetails(p.Details)}};
  // Callers store this text at purchase time, so later edits to the plan do not alter what the
  // binding and bill rows say was bought.
  return jsonx::ToJson(s);
}

bandwidthOperateType bandwidthOperator::GetOperatorType() const {
  // The plan IDs must match before any amounts are compared, since figures from two different
  // plans say nothing about an upgrade.
  if (!newPlan.IsBandwidthPlan() || originBind.PlanID != newPlan.ID) return bandwidthOperateType::wrong;
  // Bandwidth outranks the period. With a binding of 10240 for 2592000 seconds, a request for
  // 20480 over 86400 seconds is an upgrade although it is shorter, and 5120 over a longer period
  // is a degrade.
  if (bandwidth > originBind.Bandwidth) return bandwidthOperateType::upgrade;
  if (bandwidth < originBind.Bandwidth) return bandwidthOperateType::degrade;
  // Bandwidth is equal from here on, so 10240 for 5184000 seconds against 10240 for 2592000 is an
  // upgrade, and the reverse a degrade.
  if (numDays == originBind.NumDays) return bandwidthOperateType::noChanges;
  return numDays > originBind.NumDays ? bandwidthOperateType::upgrade : bandwidthOperateType::degrade;
}

std::unique_ptr<SitePlanBindEngine> SitePlanBindFactory::NewSitePlanBindEngine() const {
  return std::make_unique<SitePlanBindEngine>(*this);
}

// The private factory members are reachable because the engine is its friend. The helper objects
// from the New... calls are made once per engine, and the factory itself is kept for pushes that
// run after this engine's work is done.
SitePlanBindEngine::SitePlanBindEngine(const SitePlanBindFactory& f)
    : p_(new Impl{.transaction = f.d_.transaction,
                  .sitePlanBase = f.d_.site_plans.NewSitePlanBase(),
                  .factory = f,
                  .sitePlans = f.d_.site_plans.SitePlans(),
                  .users = f.d_.users,
                  .sites = f.sites_,
                  .siteRepo = f.site_repo_,
                  .walletBase = f.d_.wallet,
                  .billBase = f.d_.bills.NewBillBase(),
                  .costAccessBase = f.d_.ledger.NewConstAccessBase(),
                  .planBase = f.d_.plans.NewPlanBase(),
                  .planRepo = f.d_.plans.Repo(),
                  .newsBase = f.d_.news.NewNewsBase(),
                  .regions = f.d_.regions,
                  .clock = f.d_.clock}) {}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
SitePlanBindEngine::~SitePlanBindEngine() = default;

// ---------------------------------------------------------------- purchase steps

// Deduction, ledger row and notice of a purchase; `caID` 0 when nothing was payable.
static SFID PayForBandwidth(SitePlanBindEngine::Impl& p, const Context& tx, SFID user_id, const entity::Site& site,
                            const entity::Plan& plan, const cmd::ShouldPayInfo& price, int64_t num_days,
                            int64_t bandwidth, bool wrap_errors) {
  // The owner's wallet pays, whoever operates the change. Errors thrown by the deduction pass
  // through unchanged in both wrapping modes.
  auto deduct = p.walletBase.Deduct(tx, false, price.PayableAmount, user_id);
  // A shortfall is only known once Deduct has run, so this exception must leave the caller's
  // transaction callback. Catching it on the way would let a purchase continue without full
  // payment.
  if (deduct.overdueAmount > 0) Fail(plain::BalanceInsufficient);
  // One message serves both the ledger row and the notice, so they agree on time, amount and
  // balance. The divisions convert to display units and drop remainders: 20480 becomes 20, and
  // 2592000 seconds become a term of 30 days.
  cmd::DeductionBandWidthMsg msg{.SiteName = site.Domain,
                                 .Name = plan.Name,
                                 .Bandwidth = bandwidth / 1024,
                                 .Term = num_days / 86400,
                                 .TimeStamp = date::FormatDateTime(p.Now()),
                                 .ConsumptionMode = cmd::DeductionBandWidthBuy,
                                 .Amount = price.PayableAmount,
                                 .Balance = deduct.balanceAfter};
  // NewBind asks for wrapping and gets ErrorData with the original text as detail; buyTheBandwidth
  // does not, and sees the original exception.
  auto wrap = [&](auto&& fn) {
    if (!wrap_errors) return fn();
    try {
      return fn();
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw ErrorData.WithDetail(e.what());
    }
  };
  SFID ca = wrap([&] {
    return p.costAccessBase
        ->Add(tx, cmd::CostAccessRecordCmd{.UserID = user_id,
                                           .Amount = price.PayableAmount,
                                           .ActualAmount = price.PayableAmount,
                                           .SurplusBalance = deduct.balanceAfter,
                                           .Source = cmd::CostAccessRecordSourceMsgDeductionBandWidth,
                                           .MsgStruct = cmd::Msg(msg)})
        .ID;
  });
  wrap([&] {
    p.newsBase->AddDo(tx, cmd::NewsCmd{.UserID = user_id,
                                       .Source = cmd::CostAccessRecordSourceMsgDeductionBandWidth,
                                       .MsgStruct = cmd::Msg(msg)});
    return 0;
  });
  // The ledger row's ID goes into the bill as CaID, which ties the charge to what was bought.
  return ca;
}

static SFID AddBandwidthBill(SitePlanBindEngine::Impl& p, const Context& tx, SFID ca, const pobj::User& owner,
                             const entity::Site& site, const entity::Plan& plan, const std::string& snapshot,
                             const cmd::ShouldPayInfo& price, int64_t num_days, int64_t bandwidth) {
  // The bill is dated to the month, not to the moment of purchase. Its NumDays and PayableAmount
  // are the basis of a later refund, so they must be the period and price really charged.
  return p.billBase->AddBandwidthDetails(tx, cmd::BillAddBandwidthDetailCmd{.Date = date::GetFirstDateOfMonth(p.Now()),
                                                                            .CaID = ca,
                                                                            .UserID = owner.ID,
                                                                            .UserName = owner.Name,
                                                                            .RegionID = site.RegionID,
                                                                            .SiteID = site.ID,
                                                                            .SiteDomain = site.Domain,
                                                                            .PlanID = plan.ID,
                                                                            .PlanSnapshotJSON = snapshot,
                                                                            .EventType = cmd::BillEventTypeNewBuy,
                                                                            .Bandwidth = bandwidth,
                                                                            .NumDays = num_days,
                                                                            .OriginAmount = price.OriginAmount,
                                                                            .DiscountAmount = price.DiscountAmount,
                                                                            .PayableAmount = price.PayableAmount,
                                                                            .DiscountRate = price.DiscountRate});
}

// ---------------------------------------------------------------- NewBind

void SitePlanBindEngine::NewBind(const Context& ctx, cmd::SitePlanBindCmd c) {
  // Runs before the transaction opens, so a rejected command neither takes the site lock nor
  // touches any row.
  c.Validate();
  auto& p = *p_;
  p.transaction.ExecTx(ctx, [&](const Context& tx) {
    // The lock has to precede the GetCurrent check. Otherwise two simultaneous first bindings
    // could both find nothing and both be added.
    repo::LockSiteRow(p.transaction, tx, c.SiteID);
    if (p.sitePlanBase->GetCurrent(tx, c.SiteID)) {
      log::Error("站点套餐已绑定", {{"site", c.SiteID}});
      throw ErrorSitePlanHasExisted;
    }
    entity::Site site;
    std::optional<entity::Plan> plan;
    // Failed reads are turned into ErrorData here, which keeps them distinct from the
    // ErrorNotExists below for rows that are simply absent.
    try {
      site = p.GetSite(tx, c.SiteID);
      plan = p.GetPlan(tx, c.PlanID);
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw ErrorData.WithDetail(e.what());
    }
    // A missing site shows as ID 0, while a missing plan is an empty optional.
    if (site.ID == 0 || !plan) throw ErrorNotExists;
    // An OperatorID of 0 means there is no operator to check for arrears, and the test is skipped.
    if (c.OperatorID != 0 && p.billBase->IsUserOverdue(tx, c.OperatorID)) Fail(plain::UserOverdue);

    // bindPlan
    const std::string snapshot = PlanSnapshotJSON(*plan);
    // Stays at its defaults for free and flow plans, which are bound here without a bill or an
    // expiry.
    cmd::ShouldPayInfo price;
    if (plan->IsBandwidthPlan()) price = plan->GetCosts({.NumDays = c.NumDays, .Bandwidth = c.Bandwidth});
    cmd::SitePlanAddCmd add{.SiteID = site.ID,
                            .PlanID = plan->ID,
                            .PlanType = plan->Type,
                            .PlanSnapshotJSON = snapshot,
                            .IsRenew = c.IsRenew,
                            .EnableCustomBandwidthLimit = c.EnableCustomBandwidthLimit,
                            .CustomBandwidthLimit = c.CustomBandwidthLimit,
                            .OperatedBy = c.OperatedBy};
    if (plan->IsBandwidthPlan()) {
      // Expiry counts from the start of the current hour. A purchase at 10:40 for 86400 seconds
      // runs until 10:00 the next day, and taking the hour before payment keeps slow writes from
      // shifting it.
      const int64_t hour = date::GetFirstDateOfHour(p.Now());
      std::optional<entity::User> owner;
      try {
        owner = p.users.Get(tx, {.ID = site.UserID});
      } catch (const std::exception& e) {
        log::Error(e.what());
        throw ErrorData.WithDetail(e.what());
      }
      // The bill records the owner's name as well as the ID, so a purchase cannot go on without
      // the user row.
      if (!owner) {
        log::Error("站点所属用户信息查无所获", {{"site", site.ID}});
        throw ErrorNotExists;
      }
      SFID ca = 0;
      // With nothing payable there is no deduction, ledger row, notice or balance warning. The
      // bill is still written, with CaID 0, because the binding refers to it.
      if (price.PayableAmount != 0) {
        ca = PayForBandwidth(p, tx, site.UserID, site, *plan, price, c.NumDays, c.Bandwidth, true);
        // The warning is a courtesy: its failure is logged and the paid binding still goes
        // through.
        try {
          p.walletBase.newsBalanceWarn(tx, site.UserID);
        } catch (const std::exception& e) {
          log::Error("余额提醒失败", {{"user", site.UserID}, {"err", e.what()}});
        }
      }
      try {
        add.BillID = AddBandwidthBill(p, tx, ca, *owner, site, *plan, snapshot, price, c.NumDays, c.Bandwidth);
      } catch (const std::exception& e) {
        log::Error(e.what());
        throw ErrorData.WithDetail(e.what());
      }
      // These fields are filled for bandwidth plans alone; other types keep the defaults of the
      // add command.
      add.NumDays = c.NumDays;
      add.Bandwidth = c.Bandwidth;
      add.NumPlans = price.NumPlans;
      add.ExpiredAt = hour + c.NumDays;
    }
    try {
      p.sitePlanBase->Add(tx, add);
    } catch (const std::exception& e) {
      log::Error(e.what());
      throw ErrorData.WithDetail(e.what());
    }
  });
}

// ---------------------------------------------------------------- buyTheBandwidth

SFID SitePlanBindEngine::buyTheBandwidth(const Context& ctx, const entity::Site& site, const entity::Plan& plan,
                                      const cmd::SitePlanUpdateBindCmd& c) {
  auto& p = *p_;
  // The price is worked out once and used for the deduction, the bill and the number of plans, so
  // the three cannot disagree.
  const auto price = plan.GetCosts({.NumDays = c.NumDays, .Bandwidth = c.Bandwidth});
  const std::string snapshot = PlanSnapshotJSON(plan);
  SFID id = 0;
  p.transaction.ExecTx(ctx, [&](const Context& tx) {
    // UpdateBind already holds this lock when it calls in; taking it here covers callers that come
    // directly, such as renewals.
    repo::LockSiteRow(p.transaction, tx, site.ID);
    SFID ca = 0;
    if (price.PayableAmount != 0)
      ca = PayForBandwidth(p, tx, site.UserID, site, plan, price, c.NumDays, c.Bandwidth, false);
    // Called after the deduction so that it judges the reduced balance. Unlike in NewBind, it also
    // runs when nothing was payable, and an exception from it ends the purchase.
    p.walletBase.newsBalanceWarn(tx, site.UserID);
    auto owner = p.users.Get(tx, {.ID = site.UserID});
    if (!owner) Fail(plain::SiteOwnerNotFound);
    const SFID bill = AddBandwidthBill(p, tx, ca, *owner, site, plan, snapshot, price, c.NumDays, c.Bandwidth);
    // The bill must exist before this row, since its ID is stored here and computeBackAmount
    // follows it to find the price paid.
    id = p.sitePlanBase->Add(tx, cmd::SitePlanAddCmd{.SiteID = site.ID,
                                                     .PlanID = plan.ID,
                                                     .BillID = bill,
                                                     .PlanType = plan.Type,
                                                     .PlanSnapshotJSON = snapshot,
                                                     .IsRenew = c.IsRenew,
                                                     .NumDays = c.NumDays,
                                                     .Bandwidth = c.Bandwidth,
                                                     .NumPlans = price.NumPlans,
                                                     .ExpiredAt = date::GetFirstDateOfHour(p.Now()) + c.NumDays,
                                                     .EnableCustomBandwidthLimit = c.EnableCustomBandwidthLimit,
                                                     .CustomBandwidthLimit = c.CustomBandwidthLimit,
                                                     .OperatedBy = c.OperatedBy});
  });
  return id;
}

// ---------------------------------------------------------------- UpdateBind

namespace {

// The routing step of UpdateBind. It holds references to that call's locals and must not outlive
// it. `region` is the target region, while site.RegionID is still the one being left.
struct Switch {
  SitePlanBindEngine& engine;
  SitePlanBindEngine::Impl& p;
  const entity::Site& site;
  const cmd::SitePlanUpdateBindCmd& c;
  SFID region;

  // The text is a parameter, so fmt cannot check it at compile time. Each one passed must fit
  // three arguments: the site's domain, the plan's ID and its name.
  void logPlan(std::string_view fmt_text, const entity::Plan& plan) const {
    log::Debug(fmt::format(fmt::runtime(fmt_text), site.Domain, plan.ID, plan.Name));
  }

  // Leaving the site's stored region: refund its valid bandwidth binding, abandon every binding.
  void reducedSrcRegionValidBandwidth(const Context& ctx) {
    // The refund comes first because its lookup finds un-abandoned bindings only; abandoning them
    // beforehand would leave nothing to refund. A region change is refused unless an admin makes
    // it.
    p.transaction.ExecTx(ctx, [&](const Context& tx) {
      if (!c.IsByAdmin()) Fail(plain::AdminOnly);
      if (auto valid = p.sitePlanBase->GetValidBandwidthBindByRegion(tx, site.ID, site.RegionID))
        engine.reducedAndReFund(tx, site, *valid);
      p.sitePlanBase->SetIsAbandonedBySiteId(tx, site.ID);
    });
  }

  // Trades the old period for a new one. Refunding first lets the credit help pay: with an empty
  // wallet, a refund of 1500 and a new price of 1200, the purchase succeeds and leaves 300. An
  // operator that is neither user nor admin gets no refund here.
  void UpgradeBandwidth(const Context& ctx, const entity::SitePlan& found, const entity::Plan& plan) {
    if (!found.IsBandwidthPlan()) Fail(plain::BandwidthPlanOnly);
    p.transaction.ExecTx(ctx, [&](const Context& tx) {
      if (c.IsByUser() || c.IsByAdmin()) engine.reducedAndReFund(tx, site, found);
      engine.buyTheBandwidth(tx, site, plan, c);
    });
  }

  void handleDstRegionValidBandwidth(const Context& tx, const entity::SitePlan& current, const entity::SitePlan& found,
                                     const entity::Plan& plan) {
    logPlan("站点{},已绑定过该套餐，套餐信息,{}:{}，准备判断是否变动", plan);
    switch (bandwidthOperator{found, plan, c.NumDays, c.Bandwidth}.GetOperatorType()) {
      case bandwidthOperateType::wrong:
        Fail(plain::LogicRuleAbnormal);
      case bandwidthOperateType::noChanges:
        logPlan("站点{},已绑定过该套餐，套餐信息,{}:{}，额度未变动，准备恢复", plan);
        // If the matching binding is of the current plan there is nothing to restore. Otherwise it
        // is raised again without payment, taking the renewal and limit settings from the command.
        if (current.PlanID != found.PlanID)
          p.sitePlanBase->RiseUp(tx, found.ID,
                                 {.IsRenew = c.IsRenew,
                                  .EnableCustomBandwidthLimit = c.EnableCustomBandwidthLimit,
                                  .CustomBandwidthLimit = c.CustomBandwidthLimit});
        return;
      case bandwidthOperateType::upgrade:
        logPlan("站点{},已绑定过该套餐，套餐信息,{}:{}，额度升级", plan);
        UpgradeBandwidth(tx, found, plan);
        return;
      case bandwidthOperateType::degrade:
        // Less bandwidth, or a shorter period at equal bandwidth, is refused while the binding
        // still runs.
        Fail(plain::PlanNoDowngrade);
    }
  }

  // Decides between buying, restoring and doing nothing, according to whether the site still has
  // an un-abandoned binding of the target plan and whether that has run out.
  void toBandwidth(const Context& ctx, const entity::SitePlan& current, const entity::Plan& plan) {
    if (!plan.IsBandwidthPlan()) Fail(plain::TargetMustBeBandwidthPlan);
    p.transaction.ExecTx(ctx, [&](const Context& tx) {
      // Must run before the lookup below. It abandons all the site's bindings, so a move to
      // another region cannot pick up an old one and ends in a fresh purchase.
      if (region != site.RegionID) reducedSrcRegionValidBandwidth(tx);
      auto found = p.sitePlanBase->GetUnAbandonedBindByPlan(tx, site.ID, plan.ID);
      if (!found) {
        logPlan("站点{},未绑定过该套餐，套餐信息,{}:{},准备重新绑定", plan);
        engine.buyTheBandwidth(tx, site, plan, c);
        return;
      }
      if (found->IsAlmostExpire(0, p.Now())) {
        // The stored binding's renewal flag counts here, not the one in the command. Without it
        // the call returns normally and changes no binding.
        if (!found->IsRenewed()) {
          logPlan("站点{},绑定过该套餐，套餐信息,{}:{},该套餐过期，未开启续包，不处理", plan);
          return;
        }
        logPlan("站点{},绑定过该套餐，套餐信息,{}:{},该套餐过期，开启了续包，准备重新购买", plan);
        // An expired period earns no refund, so the full price is due. The old row is then
        // abandoned by its own ID, which leaves the new binding untouched.
        engine.buyTheBandwidth(tx, site, plan, c);
        p.sitePlanBase->SetIsAbandonedById(tx, found->ID);
        return;
      }
      handleDstRegionValidBandwidth(tx, current, *found, plan);
    });
  }

  // For plans without an upfront price: no bill, period or expiry is set on the row.
  void addOther(const Context& tx, const entity::Plan& plan) {
    p.sitePlanBase->Add(tx, cmd::SitePlanAddCmd{.SiteID = site.ID,
                                                .PlanID = plan.ID,
                                                .PlanType = plan.Type,
                                                .PlanSnapshotJSON = PlanSnapshotJSON(plan),
                                                .IsRenew = c.IsRenew,
                                                .EnableCustomBandwidthLimit = c.EnableCustomBandwidthLimit,
                                                .CustomBandwidthLimit = c.CustomBandwidthLimit,
                                                .OperatedBy = c.OperatedBy});
  }

  void toOther(const Context& ctx, const entity::Plan& plan) {
    p.transaction.ExecTx(ctx, [&](const Context& tx) {
      if (region != site.RegionID) reducedSrcRegionValidBandwidth(tx);
      auto found = p.sitePlanBase->GetUnAbandonedBindByPlan(tx, site.ID, plan.ID);
      if (found) {
        logPlan("站点{},绑定过该套餐，套餐信息,{}:{},准备恢复", plan);
        // The restored binding keeps its own renewal and limit settings; those in the command are
        // not applied on this path.
        p.sitePlanBase->RiseUp(tx, found->ID,
                               {.IsRenew = found->IsRenew,
                                .EnableCustomBandwidthLimit = found->EnableCustomBandwidthLimit,
                                .CustomBandwidthLimit = found->CustomBandwidthLimit});
        return;
      }
      logPlan("站点{},未绑定过该套餐，套餐信息,{}:{},准备重新绑定", plan);
      if (plan.IsFreePlan()) return addOther(tx, plan);
      if (plan.IsFlowPlan()) {
        // Applies to the owner's whole account and regardless of ignoreOverdue, which UpdateBind
        // consults only for its own site check. A free plan is added before this point and needs
        // no such test.
        if (p.billBase->GetOverdueAmountByUser(tx, site.UserID) > 0) Fail(plain::UserHasOverdueBill);
        return addOther(tx, plan);
      }
      // UpdateBind filters unknown types and routes bandwidth plans elsewhere, so this guards
      // against a type added to KnownType without a branch here.
      Fail(plain::LogicCaseMissing);
    });
  }
};

bool KnownType(int64_t t) { return t == PlanFlow || t == PlanBandwidth || t == PlanFree; }

}  // namespace

// Expects a site that already has a current binding; NewBind is the way in for one that has none.
// The plan change and any money movement happen in one transaction, and the node push follows.
void SitePlanBindEngine::UpdateBind(const Context& ctx, bool ignoreOverdue, const cmd::SitePlanUpdateBindCmd& c) {
  c.Validate();
  auto& p = *p_;
  p.transaction.ExecTx(ctx, [&](const Context& tx) {
    // Plan changes of one site run one after the other from here to the commit.
    repo::LockSiteRow(p.transaction, tx, c.SiteID);
    // Read under the lock, so the region and owner used below cannot be left over from before a
    // competing plan change.
    const entity::Site site = p.GetSite(tx, c.SiteID);
    if (site.ID == 0) Fail(plain::SiteRelatedNotFound);
    // A region of 0 in the command means the site stays where it is.
    const SFID region = c.RegionID != 0 ? c.RegionID : site.RegionID;
    if (!ignoreOverdue && p.billBase->IsSiteOverdue(tx, site.ID)) Fail(plain::UserOverdue);
    auto current = p.sitePlanBase->GetCurrent(tx, site.ID);
    if (!current) Fail(plain::ChangeNeedsCurrentPlan);
    auto current_plan = p.GetPlan(tx, current->PlanID);
    if (!current_plan) Fail(plain::OriginalPlanInfoNotFound);
    auto plan = p.GetPlan(tx, c.PlanID);
    if (!plan) Fail(plain::NewPlanInfoNotFound);

    // distDst
    if (!KnownType(current_plan->Type) || !KnownType(plan->Type)) return;
    Switch sw{*this, p, site, c, region};
    if (plan->IsBandwidthPlan())
      sw.toBandwidth(tx, *current, *plan);
    else
      sw.toOther(tx, *plan);
  });
  // Uses the outer Context on purpose. Without a caller's transaction the change has been
  // committed by now and the push runs at once, so an exception from it reaches the caller
  // although the plan change stands.
  NoticeNodeLimit(ctx, c.SiteID);
}

// ---------------------------------------------------------------- refunds

int64_t SitePlanBindEngine::computeBackAmount(const Context& ctx, const entity::SitePlan& bind) {
  // The share of the price paid that belongs to the time left, based on the original bill, so
  // later price changes of the plan have no effect on it.
  auto& p = *p_;
  const int64_t now = p.Now();
  if (bind.IsAlmostExpire(0, now)) return 0;
  if (!bind.IsBandwidthPlan()) Fail(plain::NotBandwidthPlanNoConvert);
  auto bill = p.billBase->GetBandwidthDetailByID(ctx, bind.BillID);
  if (!bill) Fail(plain::OriginalBillNotFound);
  // Time is counted from the end of the running hour, so an hour already begun is not paid back.
  const int64_t rest = bind.ExpireAt - date::GetLastDateOfHour(now);
  if (rest < 0) Fail(plain::OriginalPlanExpired);
  // Also protects the division below from a zero period.
  if (bill->NumDays <= 0) {
    log::Error("原始账单无购买时长，不予折算", {{"bind", bind.ID}, {"bill", bill->ID}});
    return 0;
  }
  // Product first, truncating division: a refund is never rounded up.
  return Checked(static_cast<__int128>(rest) * bill->PayableAmount / bill->NumDays, "refund");
}

// The plan is loaded for its name in the logs and the refund record; the amount comes from the
// binding and its bill.
void SitePlanBindEngine::reducedAndReFund(const Context& ctx, const entity::Site& site, const entity::SitePlan& bind) {
  auto& p = *p_;
  std::optional<entity::Plan> plan;
  try {
    plan = p.GetPlan(ctx, bind.PlanID);
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw ErrorData.WithDetail(e.what());
  }
  if (!plan) {
    log::Error("有效带宽信息查无所获", {{"bind", bind.ID}});
    throw ErrorData;
  }
  const std::string head = fmt::format("站点:{},bindId:{},带宽:{}", site.Domain, bind.ID, plan->Name);
  log::Debug(head);
  const int64_t back = computeBackAmount(ctx, bind);
  log::Debug(fmt::format("{},应退金额:{}", head, back));
  log::Debug(fmt::format("应退费金额{}", back));
  if (back == 0) return;
  // The credit goes to the site's owner, the same wallet that PayForBandwidth charges, with
  // bandwidth and term in the same display units.
  p.walletBase.Refund(ctx, cmd::RefundCmd{.UserID = site.UserID,
                                          .Amount = back,
                                          .SiteName = site.Domain,
                                          .Name = plan->Name,
                                          .Bandwidth = bind.Bandwidth / 1024,
                                          .Term = bind.NumDays / 86400});
  log::Debug(fmt::format("{},退费成功", head));
  p.sitePlanBase->SetIsAbandonedById(ctx, bind.ID);
  log::Debug(fmt::format("{},设置为废弃状态成功", head));
}

// ---------------------------------------------------------------- restore, limits, custom

void SitePlanBindEngine::RecoverHangUp(const Context& ctx, const entity::Site& site) {
  auto& p = *p_;
  auto hung = p.sitePlanBase->GetUnAbandonedHangup(ctx, site.ID);
  if (hung.empty()) {
    log::Debug(fmt::format("站点{},未查询到未废弃的挂起套餐信息", site.Domain));
    return;
  }
  // UpdateBind joins this transaction, so the restored plan, the site's recovery and the clean-up
  // commit together, and its node push waits for that commit.
  p.transaction.ExecTx(ctx, [&](const Context& tx) {
    const auto& first = hung.front();
    auto plan = p.GetPlan(tx, first.PlanID);
    if (!plan) Fail(plain::PlanNotFound);
    // Arrears are checked again, as ignoreOverdue is false: a site that still owes fails here and
    // stays hung up.
    UpdateBind(tx, false,
               cmd::SitePlanUpdateBindCmd{.SiteID = site.ID,
                                          .RegionID = plan->RegionID,
                                          .PlanID = plan->ID,
                                          .NumDays = first.NumDays,
                                          .Bandwidth = first.Bandwidth,
                                          .IsRenew = first.IsRenew,
                                          .EnableCustomBandwidthLimit = first.EnableCustomBandwidthLimit,
                                          .CustomBandwidthLimit = first.CustomBandwidthLimit,
                                          .OperatedBy = SitePlanOperatedByUser});
    p.sitePlanBase->UpdateByID(
        tx, cmd::SitePlanUpdateCmd{.ID = first.ID, .Status = SitePlanStatusInactive, .IsAbandoned = SitePlanIsAbandoned});
    p.sites.RecoverSite(tx, site.ID);
    // Starts at 1 because the first binding was dealt with above. Leftover hung-up bindings would
    // otherwise be picked up by a later recovery.
    for (size_t i = 1; i < hung.size(); ++i) p.sitePlanBase->SetIsAbandonedById(tx, hung[i].ID);
  });
}

std::optional<cmd::NoticeNodePlanChangedCmd> NodeLimitsOf(const res::SitePlanBindInfoWithPlan& info) {
  const auto& bind = info.BindInfo;
  const auto& plan = info.PlanInfo;
  int64_t bandwidth = 0;
  // The custom switch is tested before the plan type, so a binding of 20480 with a custom limit of
  // 10240 sends 10240. The file size and cache limits come from the plan either way.
  if (bind.EnableCustomBandwidthLimit == SitePlanEnableBandwidthLimit) {
    bandwidth = bind.CustomBandwidthLimit;
  } else {
    switch (plan.PlanBaseInfo.Type) {
      case PlanFlow:
        bandwidth = 0;  // a flow plan has no cap of its own
        break;
      case PlanBandwidth:
        bandwidth = bind.Bandwidth;
        break;
      case PlanFree:
        if (const auto* free = std::get_if<entity::PlanFreeDetails>(&plan.Details))
          bandwidth = free->Bandwidth;
        else
          log::Error("免费套餐细则异常", {{"plan", plan.PlanBaseInfo.ID}});
        break;
      default:
        // Tells the push to send nothing, as opposed to a value of 0, which is sent as no cap.
        return std::nullopt;
    }
  }
  return cmd::NoticeNodePlanChangedCmd{.SiteID = bind.SiteId,
                                       .LimitFileSize = plan.LimitFileSize,
                                       .LimitCacheTTL = plan.LimitCacheTTL,
                                       .LimitBandwidth = bandwidth};
}

void SitePlanBindEngine::NoticeNodeLimit(const Context& ctx, SFID site_id) {
  auto& p = *p_;
  // Captures the engine's state by reference, which is fine only because it is called before this
  // method returns. The deferred path below builds its own engine instead.
  auto push = [&p](const Context& c, SFID id) {
    res::SitePlanBindInfoWithPlan info;
    p.sitePlanBase->GetCurrentFillPlanInfo(c, id, info);
    auto limits = NodeLimitsOf(info);
    if (!limits) return;
    limits->SiteID = id;
    log::Debug(fmt::format("通知节点限制，站点id：{},带宽:{} kbps,最大文件体积限制：{} byte,最大缓存时间限制：{} s", id,
                           limits->LimitBandwidth, limits->LimitFileSize, limits->LimitCacheTTL));
    p.sites.NoticeNodePlanChanged(c, *limits);
  };
  if (!InTx(ctx)) return push(ctx, site_id);
  // Inside a caller's transaction the nodes hear of it once the change has committed; a fresh
  // engine does it then, as this one (and a binder's factory) may be gone.
  p.transaction.OnCommit(ctx, [f = p.factory, c = ctx.Detached({data::contextTxKey}), site_id] {
    // The change is already committed and cannot be undone from here, so a failed push is logged
    // and goes no further.
    try {
      f.NewSitePlanBindEngine()->NoticeNodeLimit(c, site_id);
    } catch (const std::exception& e) {
      log::Error("通知节点套餐限制失败", {{"site", site_id}, {"err", e.what()}});
    }
  });
}

void SitePlanBindEngine::UpdateCustom(const Context& ctx, SFID bind_id, int64_t is_renew, int64_t enable_custom_limit,
                                   int64_t custom_limit) {
  // Only the ID and the custom settings are given; UpdateByID fills in the rest from the stored
  // row and may lower the limit to what the binding allows.
  auto r = p_->sitePlanBase->UpdateByID(ctx, cmd::SitePlanUpdateCmd{.ID = bind_id,
                                                                    .IsRenew = is_renew,
                                                                    .EnableCustomBandwidthLimit = enable_custom_limit,
                                                                    .CustomBandwidthLimit = custom_limit});
  // The site comes from the result because the caller knows just the binding. The push rereads the
  // stored limit, so the nodes get the adjusted value and not the requested one.
  if (r.NeedNoticeNode) NoticeNodeLimit(ctx, r.SiteID);
}

}  // namespace qv::aggr
