/*
 * Converts site-plan messages to the use case's values and back, and runs the administrators' plan
 * operations on top of those conversions. A write or a price preview is converted, given its
 * operator fields where it has them, validated and then run, with failures logged on the way out.
 * Reads that need a site refuse a missing one first. Replies that show remaining time take the
 * current time as a parameter, so the conversions do not read a clock themselves.
 */
#include "internal/service/admin/site_plan_service.h"

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/service/admin/plan_service.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace site_plan_v1 = api::admin::site_plan::v1;

namespace {

// An unset id becomes "0", not an empty text, and clients see it that way in the binding and bill
// parts.
std::string IdText(snowflake::SFID id) { return std::to_string(id); }

// Runs a step; its failure is logged at error level and returned unchanged.
template <class F>
auto Logged(F&& body) -> decltype(body()) {
  try {
    // Returning the call directly also works when the body returns void, so validation and
    // value-returning steps share this wrapper.
    return body();
  } catch (const Error& e) {
    // Error is caught ahead of std::exception so that its own log text is written. The bare throw
    // passes on the same object with its full type, which callers need to tell errors apart.
    log::Error(e.LogText());
    throw;
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
}

}  // namespace

// SpID takes the binding's id, and the site, region and plan ids stand beside it. An unreadable id
// is not refused here; it travels on as 0 until Validate.
cmd::SitePlanPreComputeCmd ToInnerSitePlanPreComputeAmountReq(const site_plan_v1::PreComputeAmountRequest& r) {
  return cmd::SitePlanPreComputeCmd{.SpID = convert::StringToFID(r.bind_id),
                                    .SiteID = convert::StringToFID(r.site_id),
                                    .RegionID = convert::StringToFID(r.region_id),
                                    .PlanID = convert::StringToFID(r.plan_id),
                                    .NumDays = r.num_days,
                                    .Bandwidth = r.bandwidth};
}

// The command names the site, not a binding, and carries the target region and plan together with
// the renewal and bandwidth-limit settings.
cmd::SitePlanUpdateBindCmd ToInnerSitePlanSwitchReq(const site_plan_v1::UpdateRequest& r) {
  return cmd::SitePlanUpdateBindCmd{.SiteID = convert::StringToFID(r.site_id),
                                    .RegionID = convert::StringToFID(r.region_id),
                                    .PlanID = convert::StringToFID(r.plan_id),
                                    .NumDays = r.num_days,
                                    .Bandwidth = r.bandwidth,
                                    .IsRenew = r.is_renew,
                                    .EnableCustomBandwidthLimit = r.enable_custom_bandwidth_limit,
                                    .CustomBandwidthLimit = r.custom_bandwidth_limit};
}

// Here the binding's own id selects what to change, and the three settings are nested in one
// parameter group.
cmd::SitePlanUpdateCustomCmd ToInnerSitePlanUpdateCustomReq(const site_plan_v1::UpdateCustomRequest& r) {
  return cmd::SitePlanUpdateCustomCmd{.ID = convert::StringToFID(r.bind_id),
                                      .SitePlanCustomParam = {.IsRenew = r.is_renew,
                                                              .EnableCustomBandwidthLimit = r.enable_custom_bandwidth_limit,
                                                              .CustomBandwidthLimit = r.custom_bandwidth_limit}};
}

req::PlanQueryAvailable ToInnerPlanQueryAvailable(const site_plan_v1::QueryAvailableRequest& r) {
  return req::PlanQueryAvailable{.SiteID = convert::StringToFID(r.site_id),
                                 .RegionID = convert::StringToFID(r.region_id)};
}

// Builds the plan, binding and bill parts from one record. A record without a binding or bill is
// converted too, from its default values, so the reply keeps the same shape.
site_plan_v1::AvailableInfo ToPbPlanAvailableInfoResponse(const res::AvailablePlan& p, int64_t now) {
  site_plan_v1::AvailableInfo out;
  out.plan_info = ToPbPlanAddResponse(p.PlanInfo);
  const auto& b = p.BindInfo;
  out.bind_info = site_plan_v1::BindInfo{.bind_id = IdText(b.Id),
                                         .site_id = IdText(b.SiteId),
                                         .plan_id = IdText(b.PlanId),
                                         .plan_type = b.PlanType,
                                         .is_renew = b.IsRenew,
                                         .num_days = b.NumDays,
                                         .bandwidth = b.Bandwidth,
                                         .expire_at = b.ExpireAt,
                                         .enable_custom_bandwidth_limit = b.EnableCustomBandwidthLimit,
                                         .custom_bandwidth_limit = b.CustomBandwidthLimit,
                                         .is_current = b.IsCurrent};
  const auto& bill = p.BillInfo;
  // In spite of its name NumDays holds seconds, and the bandwidth is divided by 1024 to give Mbps.
  // Both divisions drop the remainder: 10241 and 2678399 give "10Mbps 30天".
  out.bill_info = site_plan_v1::BillBandwidth{
      .date = bill.Date,
      .user_id = IdText(bill.UserID),
      .user_name = bill.UserName,
      .plan_id = IdText(bill.PlanID),
      .plan_name = bill.PlanName,
      .plan_info = fmt::format("{}Mbps {}天", bill.Bandwidth / 1024, bill.NumDays / 86400),
      .site_id = IdText(bill.SiteID),
      .site_name = bill.SiteName,
      .purchase_date = bill.CreatedAt,
      .origin_amount = bill.OriginAmount,
      .discount_amount = bill.DiscountAmount,
      .payable_amount = bill.PayableAmount};
  // The binding's period is in seconds as well, so 2592000 gives 30 and 86399 gives 0.
  out.fmt_validity_period = b.NumDays > 0 ? b.NumDays / 86400 : 0;
  // An ExpireAt of 0 means no expiry and must not be subtracted from. Otherwise the division
  // truncates toward zero: 129600 seconds left give 1, one second past gives 0, and two days past
  // give -2. A result of 0 therefore does not tell whether the plan has expired.
  out.fmt_less_period = b.ExpireAt > 0 ? (b.ExpireAt - now) / 86400 : 0;
  return out;
}

site_plan_v1::QueryAvailableResponse ToPbPlanQueryAvailableResponse(const std::vector<res::AvailablePlan>& list,
                                                                    int64_t now) {
  site_plan_v1::QueryAvailableResponse out;
  // Every plan is measured against the same instant, so two plans with equal expiry cannot show
  // different days left.
  for (const auto& p : list) out.plans.push_back(ToPbPlanAvailableInfoResponse(p, now));
  return out;
}

site_plan_v1::CurrentPlanAttachBandwidthWithDeduct ToPbCurrentPlanAttachBandwidthWithDeduct(
    const res::GetCurrentPlanAttachBandwidthWithDeduct& v, int64_t now) {
  site_plan_v1::CurrentPlanAttachBandwidthWithDeduct out;
  out.current_plan = ToPbPlanAvailableInfoResponse(v.CurrentPlan, now);
  out.available_bandwidth_with_deduct.plan_info = ToPbPlanAvailableInfoResponse(v.BandwidthPlan, now);
  // The bandwidth plan is accepted as an AvailablePlan by the conversion above, which has no field
  // for the amount given back, so that is copied separately.
  out.available_bandwidth_with_deduct.back_amount = v.BandwidthPlan.BackAmount;
  out.user_balance = v.UserBalance;
  return out;
}

// Only copies: the balance after the deduction is worked out by the use case, not here.
site_plan_v1::PreComputeAmountResponse ToPbPreComputeAmountResponse(const res::SitePlanPreComputeRes& v) {
  return {.origin_amount = v.OriginAmount,
          .need_amount = v.NeedAmount,
          .back_amount = v.BakAmount,
          .user_balance = v.UserBalance,
          .user_balance_after_deduct = v.UserBalanceAfterDeduct};
}

snowflake::SFID RequiredSiteID(const std::string& text) {
  const auto id = convert::StringToFID(text);
  // A literal "0" is refused too, since it parses to the same value as a missing id.
  if (id == 0) throw PlainError(constant::plain::SiteUnspecified);
  return id;
}

site_plan_v1::AvailableInfo SitePlanService::GetCurrentPlan(const Context& ctx,
                                                            const site_plan_v1::GetCurrentPlanRequest& req) {
  // The site id is checked before the use case is called. C++ does not fix whether the plan or the
  // clock is read first, so the time may be from just before or just after the read.
  return ToPbPlanAvailableInfoResponse(uc_.GetCurrentPlan(ctx, RequiredSiteID(req.site_id)), clock_.NowUnix());
}

site_plan_v1::CurrentPlanAttachBandwidthWithDeduct SitePlanService::GetCurrentPlanAttachBandwidthWithDeduct(
    const Context& ctx, const site_plan_v1::GetCurrentPlanRequest& req) {
  return ToPbCurrentPlanAttachBandwidthWithDeduct(
      uc_.GetCurrentPlanAttachBandwidthWithDeduct(ctx, RequiredSiteID(req.site_id)), clock_.NowUnix());
}

site_plan_v1::PreComputeAmountResponse SitePlanService::PreComputeAmount(
    const Context& ctx, const site_plan_v1::PreComputeAmountRequest& req) {
  auto c = ToInnerSitePlanPreComputeAmountReq(req);
  const auto who = caller::CallerFrom(ctx);
  // A price preview needs a signed-in caller because the command carries the operator's id. This
  // refusal comes before validation and is outside Logged, so it is not logged here.
  if (!who.SignedIn()) throw PlainError(constant::plain::AuthenticationFailed);
  c.OperatorID = who.user_id;
  c.OperatedBy = constant::SitePlanOperatedByAdmin;
  // The operator fields are filled in by now, so Validate sees the same command that the use case
  // will get.
  Logged([&] { c.Validate(); });
  return ToPbPreComputeAmountResponse(Logged([&] { return uc_.PreComputeAmount(ctx, c); }));
}

site_plan_v1::QueryAvailableResponse SitePlanService::QueryAvailable(const Context& ctx,
                                                                    const site_plan_v1::QueryAvailableRequest& req) {
  // The conversion has no check of its own, so a missing site or region id reaches the use case as
  // 0. The clock is read after the list has arrived.
  auto list = Logged([&] { return uc_.QueryAvailable(ctx, ToInnerPlanQueryAvailable(req)); });
  return ToPbPlanQueryAvailableResponse(list, clock_.NowUnix());
}

site_plan_v1::NullResponse SitePlanService::Update(const Context& ctx, const site_plan_v1::UpdateRequest& req) {
  auto c = ToInnerSitePlanSwitchReq(req);
  // Marks the change as made by an administrator; it must be set before the command is checked and
  // run.
  c.OperatedBy = constant::SitePlanOperatedByAdmin;
  Logged([&] { c.Validate(); });
  Logged([&] { uc_.Update(ctx, false, c); });
  // An empty optional is the whole reply, and it is written as JSON null.
  return std::nullopt;
}

site_plan_v1::NullResponse SitePlanService::UpdateCustom(const Context& ctx,
                                                         const site_plan_v1::UpdateCustomRequest& req) {
  const auto c = ToInnerSitePlanUpdateCustomReq(req);
  Logged([&] { c.Validate(); });
  const auto& p = c.SitePlanCustomParam;
  // The use case takes the settings one by one, so their order matters: renewal, limit switch,
  // limit. The first and later values are all integers, and a swap might still compile.
  Logged([&] { uc_.UpdateCustom(ctx, c.ID, p.IsRenew, p.EnableCustomBandwidthLimit, p.CustomBandwidthLimit); });
  return std::nullopt;
}

void RegisterSitePlanAdminRoutes(server::http::Handlers& admin, SitePlanService& svc) {
  admin.Add(site_plan_v1::RegisterSitePlanServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
