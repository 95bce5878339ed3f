// The read side of the binding engine: previews, the plans a site may choose, its current plan.
// Nothing here writes.
#include <fmt/format.h>

#include <limits>

#include "internal/biz/aggr/bill.h"
#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/biz/aggr/site_plan_bind_impl.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

using snowflake::SFID;
using namespace constant;

namespace {

// Being noreturn, it lets callers dereference an optional right after the check and lets switch
// cases end here without a break.
[[noreturn]] void Fail(const PlainText& row) {
  log::Error(row.text);
  throw PlainError(row);
}

// Signed overflow is undefined behaviour in C++, so the checked builtin turns an amount beyond
// int64 into an error before a wrong total can be returned.
int64_t Sum(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw ErrorData.WithDetail("amount out of range");
  return out;
}

// A negative result is allowed, for example 0 - 3000 = -3000; an error is raised only when the
// difference does not fit in int64.
int64_t Diff(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) throw ErrorData.WithDetail("amount out of range");
  return out;
}

res::SitePlanBindInfo BindInfoOf(const entity::SitePlan& sp) {
  return {.Id = sp.ID,
          .SiteId = sp.SiteID,
          .PlanId = sp.PlanID,
          .PlanType = sp.PlanType,
          .IsRenew = sp.IsRenew,
          .NumDays = sp.NumDays,
          .Bandwidth = sp.Bandwidth,
          .ExpireAt = sp.ExpireAt,
          .EnableCustomBandwidthLimit = sp.EnableCustomBandwidthLimit,
          .CustomBandwidthLimit = sp.CustomBandwidthLimit,
          .IsCurrent = sp.Row().IsCurrent};
}

res::PlanInfo PlanInfoOf(const entity::Plan& p) {
  res::PlanInfo out;
  out.PlanBaseInfo.ID = p.ID;
  out.PlanBaseInfo.Name = p.Name;
  out.PlanBaseInfo.Type = p.Type;
  out.PlanBaseInfo.RegionID = p.RegionID;
  out.Details = p.Details;
  out.LimitFileSize = p.LimitFileSize;
  out.LimitCacheTTL = p.LimitCacheTTL;
  return out;
}

// Takes the bill by value so that callers can move theirs in, and empties the plan snapshot so it
// does not travel with the response.
cmd::BillBandwidthDetailsRes BillInfoOf(cmd::BillBandwidthDetailsRes bill) {
  bill.PlanSnapshotJSON.clear();
  return bill;
}

// origin and need are the plan's original and payable price, back is the refund. All start at 0,
// which is also the answer for a plan that is not sold by bandwidth.
struct Amounts {
  int64_t origin = 0;
  int64_t need = 0;
  int64_t back = 0;
};

}  // namespace

// ---------------------------------------------------------------- PreComputeAmount

namespace {

// One preview calculation. It enters at preComputeAmountSrcBind, which gets the refund for leaving
// the old region and hands it to preComputeAmountDstPlan to combine with the target's price. It
// only holds references to the engine and the command, so it must not outlive the PreComputeAmount
// call that builds it. srcRegion stays 0 when no site is given.
struct Preview {
  SitePlanBindEngine& engine;
  SitePlanBindEngine::Impl& p;
  const cmd::SitePlanPreComputeCmd& c;
  SFID srcRegion = 0;

  // Either pointer may be null, and that side then adds nothing. Plans that are not bandwidth
  // plans also leave their amounts at 0.
  Amounts preCompute(const Context& ctx, const entity::SitePlan* bind, const entity::Plan* plan) const {
    Amounts out;
    if (bind && bind->IsBandwidthPlan()) out.back = engine.computeBackAmount(ctx, *bind);
    if (plan && plan->IsBandwidthPlan()) {
      auto price = plan->GetCosts({.NumDays = c.NumDays, .Bandwidth = c.Bandwidth});
      out.origin = price.OriginAmount;
      out.need = price.PayableAmount;
    }
    return out;
  }

  // Refund for the bandwidth bought in the region the site leaves. Staying in the region gives 0
  // here because preComputeAmountDstPlan looks up that region's binding itself, and counting it in
  // both places would refund it twice.
  int64_t preComputeAmountSrcPlan(const Context& ctx) const {
    if (srcRegion == 0 || c.RegionID == 0) Fail(plain::RegionPairMissing);
    if (srcRegion == c.RegionID) return 0;
    if (c.OperatedBy != SitePlanOperatedByAdmin) Fail(plain::CrossRegionAdminOnly);
    // Searches by region instead of taking the current binding, so bandwidth still valid there is
    // refunded even when the site currently runs on another plan.
    auto valid = p.sitePlanBase->GetValidBandwidthBindByRegion(ctx, c.SiteID, srcRegion);
    return valid ? engine.computeBackAmount(ctx, *valid) : 0;
  }

  // A target that is not a bandwidth plan has no price up front, so only the source refund
  // remains. For a bandwidth plan the result depends on whether the site already holds valid
  // bandwidth in the plan's region.
  Amounts preComputeAmountDstPlan(const Context& ctx, const entity::Plan& dst, int64_t src_back) const {
    if (!dst.IsBandwidthPlan()) return {.back = src_back};
    // Uses the region of the target plan, not the region in the command.
    auto valid = p.sitePlanBase->GetValidBandwidthBindByRegion(ctx, c.SiteID, dst.RegionID);
    if (!valid) {
      auto out = preCompute(ctx, nullptr, &dst);
      out.back = src_back;
      return out;
    }
    // Bandwidth is compared before the period: against a binding of 2048 for 30 days, 4096 for 15
    // days is an upgrade and 1024 for a year is a downgrade. The Fail cases cannot fall through,
    // since Fail does not return.
    switch (bandwidthOperator{*valid, dst, c.NumDays, c.Bandwidth}.GetOperatorType()) {
      case bandwidthOperateType::wrong:
        Fail(plain::LogicAbnormal);
      // An upgrade is priced as a full new purchase with the old binding refunded beside it, so
      // need is not a price difference. Doubling a 3000 plan half way through its period gives
      // need 6000 and back 1500.
      case bandwidthOperateType::upgrade: {
        auto out = preCompute(ctx, nullptr, &dst);
        out.back = Sum(src_back, engine.computeBackAmount(ctx, *valid));
        return out;
      }
      case bandwidthOperateType::degrade:
        Fail(plain::BandwidthNoDowngrade);
      case bandwidthOperateType::noChanges:
        break;
    }
    return {};
  }

  // Without a site or a current binding this is a first purchase, so just the target's price
  // counts and the region rules are not applied.
  Amounts preComputeAmountSrcBind(const Context& ctx, const entity::Plan& dst) const {
    std::optional<entity::SitePlan> current;
    if (c.SiteID != 0) current = p.sitePlanBase->GetCurrent(ctx, c.SiteID);
    if (!current) return dst.IsBandwidthPlan() ? preCompute(ctx, nullptr, &dst) : Amounts{};
    // Only the plan's existence matters here; its contents are not used in the calculation.
    if (!p.GetPlan(ctx, current->PlanID)) Fail(plain::OriginalPlanMissing);
    // Runs before the target is examined, so a forbidden region change is reported ahead of a
    // refused downgrade.
    const int64_t src_back = preComputeAmountSrcPlan(ctx);
    return preComputeAmountDstPlan(ctx, dst, src_back);
  }
};

}  // namespace

// The command is taken by value because missing fields are filled in step by step: binding, then
// site, owner and region. The amounts are computed only once these are settled.
res::SitePlanPreComputeRes SitePlanBindEngine::PreComputeAmount(const Context& ctx, cmd::SitePlanPreComputeCmd c) {
  auto& p = *p_;
  c.Validate();
  // A binding id overrides the site and plan in the command, while the period and bandwidth still
  // come from the command. That is how an upgrade of an existing binding is previewed.
  if (c.SpID != 0) {
    auto bind = p.sitePlanBase->GetByID(ctx, c.SpID);
    if (!bind) Fail(plain::SitePlanBindingAbsent);
    c.SiteID = bind->SiteID;
    c.PlanID = bind->PlanID;
  }
  SFID owner = 0;
  SFID src_region = 0;
  if (c.SiteID != 0) {
    auto site = p.GetSite(ctx, c.SiteID);
    if (site.ID == 0) Fail(plain::SiteInfoNotFound);
    owner = site.UserID;
    src_region = site.RegionID;
    // With no region requested the site's own is used, which makes the source and target regions
    // equal and skips the administrator check.
    if (c.RegionID == 0) c.RegionID = site.RegionID;
  }
  // With no site, a user is previewed against their own balance. For an administrator owner stays
  // 0, so the balance shown is 0 and not the administrator's.
  if (owner == 0 && c.OperatedBy == SitePlanOperatedByUser) owner = c.OperatorID;
  if (c.RegionID == 0) {
    auto def = p.regions.GetDefault(ctx);
    if (!def) Fail(plain::DefaultRegionQueryFailed);
    c.RegionID = def->ID;
  }
  auto dst = p.GetPlan(ctx, c.PlanID);
  if (!dst) Fail(plain::PlanInfoAbsent);
  const Amounts a = Preview{*this, p, c, src_region}.preComputeAmountSrcBind(ctx, *dst);
  res::SitePlanPreComputeRes out{.OriginAmount = a.origin, .NeedAmount = a.need, .BakAmount = a.back};
  if (owner != 0) out.UserBalance = p.walletBase.Balance(ctx, {.UserID = owner});
  // The refund is credited before the price is taken: 1500 + 7000 - 6000 = 2500. A negative result
  // is returned as it is and tells how much is missing.
  out.UserBalanceAfterDeduct = Diff(Sum(out.BakAmount, out.UserBalance), out.NeedAmount);
  return out;
}

// ---------------------------------------------------------------- QueryAvailable

std::vector<res::AvailablePlan> SitePlanBindEngine::QueryAvailable(const Context& ctx, const req::PlanQueryAvailable& q) {
  // An explicit region wins, then the site's region, then the default one.
  auto& p = *p_;
  SFID region = q.RegionID;
  if (region == 0) {
    if (q.SiteID != 0) {
      auto site = p.GetSite(ctx, q.SiteID);
      if (site.ID == 0) Fail(plain::SiteInfoNotFound);
      region = site.RegionID;
    } else {
      auto def = p.regions.GetDefault(ctx);
      if (!def) Fail(plain::DefaultRegionLookupFailed);
      region = def->ID;
    }
  }
  auto plans = p.planBase->QueryByRegion(ctx, region);
  // Read once, so that the whole list is judged against the same moment.
  const int64_t now = p.Now();
  std::vector<res::AvailablePlan> out;
  out.reserve(plans.list.size());
  for (const auto& plan : plans.list) {
    res::AvailablePlan item;
    item.PlanInfo = PlanInfoOf(plan);
    std::optional<entity::SitePlan> bind;
    if (q.SiteID != 0) {
      try {
        bind = p.sitePlanBase->GetUnAbandonedBindByPlan(ctx, q.SiteID, plan.ID);
      } catch (const std::exception& e) {
        // A failed lookup drops just this plan from the list; the remaining plans are still
        // returned.
        log::Error("查询站点套餐绑定失败", {{"site", q.SiteID}, {"plan", plan.ID}, {"err", e.what()}});
        continue;
      }
    }
    // An expired binding leaves BindInfo empty, so the plan is still listed and its zero Id shows
    // that nothing is in force.
    if (bind && !bind->IsAlmostExpire(0, now)) {
      item.BindInfo = BindInfoOf(*bind);
      if (bind->BillID != 0) {
        auto bill = p.billBase->GetBandwidthDetailByID(ctx, bind->BillID);
        if (bill) item.BillInfo = BillInfoOf(std::move(*bill));
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// ---------------------------------------------------------------- current plan

res::AvailablePlan SitePlanBindEngine::GetCurrent(const Context& ctx, SFID site_id) {
  // A missing binding or plan is an error here, unlike in the deduct query below, where having no
  // bandwidth is a normal answer.
  auto& p = *p_;
  auto current = p.sitePlanBase->GetCurrent(ctx, site_id);
  if (!current) Fail(plain::SiteHasNoPlan);
  auto plan = p.GetPlan(ctx, current->PlanID);
  if (!plan) Fail(plain::PlanInfoNotFound);
  res::AvailablePlan out;
  out.PlanInfo = PlanInfoOf(*plan);
  // Flow and free plans and expired bandwidth return the plan alone, with empty binding and bill
  // parts.
  if (plan->IsBandwidthPlan() && !current->IsAlmostExpire(0, p.Now())) {
    out.BindInfo = BindInfoOf(*current);
    if (auto bill = p.billBase->GetBandwidthDetailByID(ctx, current->BillID)) out.BillInfo = BillInfoOf(std::move(*bill));
  }
  return out;
}

res::BandwidthPlanWithDeduct SitePlanBindEngine::GetBandwidthWithDeductInCurrentRegion(const Context& ctx, SFID site_id) {
  auto& p = *p_;
  auto site = p.GetSite(ctx, site_id);
  if (site.ID == 0) Fail(plain::SiteInfoNotFound);
  res::BandwidthPlanWithDeduct out;
  auto valid = p.sitePlanBase->GetValidBandwidthBindByRegion(ctx, site.ID, site.RegionID);
  // No valid bandwidth in the site's region is reported as an empty result with a zero refund, not
  // as a failure.
  if (!valid) return out;
  auto plan = p.GetPlan(ctx, valid->PlanID);
  if (!plan) Fail(plain::PlanInfoNotFound);
  out.PlanInfo = PlanInfoOf(*plan);
  if (auto bill = p.billBase->GetBandwidthDetailByID(ctx, valid->BillID)) out.BillInfo = BillInfoOf(std::move(*bill));
  out.BackAmount = computeBackAmount(ctx, *valid);
  return out;
}

// Returns the balance of the site's owner, whoever is asking.
int64_t SitePlanBindEngine::GetUserBalanceBySite(const Context& ctx, SFID site_id) {
  auto& p = *p_;
  if (site_id == 0) Fail(plain::SiteInfoMissing);
  auto site = p.GetSite(ctx, site_id);
  if (site.ID == 0) Fail(plain::SiteInfoNotFound);
  return p.walletBase.Balance(ctx, {.UserID = site.UserID});
}

// Combines three separate queries, and an error in one fails the whole answer. GetCurrent comes
// first, so a site without a plan is reported before its bandwidth or balance is looked at.
res::GetCurrentPlanAttachBandwidthWithDeduct SitePlanBindEngine::GetCurrentPlanAttachBandwidthWithDeduct(const Context& ctx,
                                                                                                     SFID site_id) {
  res::GetCurrentPlanAttachBandwidthWithDeduct out;
  out.CurrentPlan = GetCurrent(ctx, site_id);
  out.BandwidthPlan = GetBandwidthWithDeductInCurrentRegion(ctx, site_id);
  out.UserBalance = GetUserBalanceBySite(ctx, site_id);
  return out;
}

}  // namespace qv::aggr
