/*
 * Lets customers price, bind and change plans for their sites. Bind builds its command here, while
 * the other handlers use the administrators' converters. Where a site or binding is named,
 * CheckSite or CheckBindSite tests the caller's permission before the use case is called, and a
 * refusal is thrown as an exception. Handlers that change data return an empty response.
 */
#include "internal/service/users/site_plan_service.h"

#include "internal/biz/site_usecase.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/service/admin/site_plan_service.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::service::users {

namespace site_plan_admin_v1 = api::admin::site_plan::v1;
namespace site_plan_v1 = api::user::site_plan::v1;

namespace {

// A validation failure is logged at error level and returned unchanged.
template <class F>
void LoggedCheck(F&& check) {
  // Error has its own catch because it supplies its own log text. The bare throw passes on the
  // same exception object with its type intact, so code further up can still tell errors apart. An
  // exception of neither type goes up unlogged.
  try {
    check();
  } catch (const Error& e) {
    log::Error(e.LogText());
    throw;
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
}

}  // namespace

void SitePlanService::CheckSite(const Context& ctx, snowflake::SFID site_id) {
  biz::CheckSitePermission(ctx, sites_, site_id);
}

void SitePlanService::CheckBindSite(const Context& ctx, snowflake::SFID bind_id) {
  // The binding is loaded only to learn which site it belongs to. The null test must come before
  // SiteID is read.
  auto bind = site_plans_.NewSitePlanBase()->GetByID(ctx, bind_id);
  if (!bind) throw constant::ErrorNotExists;
  CheckSite(ctx, bind->SiteID);
}

site_plan_v1::BindResponse SitePlanService::Bind(const Context& ctx, const site_plan_v1::BindRequest& req) {
  cmd::SitePlanBindCmd c{.SiteID = convert::StringToFID(req.site_id),
                         .PlanID = convert::StringToFID(req.plan_id),
                         .NumDays = req.num_days,
                         .Bandwidth = req.bandwidth,
                         .IsRenew = req.is_renew,
                         .EnableCustomBandwidthLimit = req.enable_custom_bandwidth_limit,
                         .CustomBandwidthLimit = req.custom_bandwidth_limit,
                         .OperatedBy = constant::SitePlanOperatedByUser};
  // The operator is taken from the context, not from the request, and is set before Validate so
  // that the check covers the complete command.
  const auto who = caller::CallerFrom(ctx);
  if (who.user_id == 0) throw PlainError(constant::plain::CredentialInvalid);
  c.OperatorID = who.user_id;
  LoggedCheck([&] { c.Validate(); });
  // Must stay ahead of uc_.Bind: a refusal here leaves the plan unbound.
  CheckSite(ctx, c.SiteID);
  uc_.Bind(ctx, c);
  return std::nullopt;
}

site_plan_admin_v1::AvailableInfo SitePlanService::GetCurrentPlan(
    const Context& ctx, const site_plan_admin_v1::GetCurrentPlanRequest& req) {
  // The id has to pass RequiredSiteID first, since the permission check and the query both depend
  // on it.
  const auto site_id = admin::RequiredSiteID(req.site_id);
  CheckSite(ctx, site_id);
  // The time comes from the injected clock, so whoever constructs the service controls it.
  return admin::ToPbPlanAvailableInfoResponse(uc_.GetCurrentPlan(ctx, site_id), clock_.NowUnix());
}

site_plan_admin_v1::CurrentPlanAttachBandwidthWithDeduct SitePlanService::GetCurrentPlanAttachBandwidthWithDeduct(
    const Context& ctx, const site_plan_admin_v1::GetCurrentPlanRequest& req) {
  // The same sequence as GetCurrentPlan: id, permission, query, then conversion with the current
  // time.
  const auto site_id = admin::RequiredSiteID(req.site_id);
  CheckSite(ctx, site_id);
  return admin::ToPbCurrentPlanAttachBandwidthWithDeduct(uc_.GetCurrentPlanAttachBandwidthWithDeduct(ctx, site_id),
                                                         clock_.NowUnix());
}

site_plan_admin_v1::PreComputeAmountResponse SitePlanService::PreComputeAmount(
    const Context& ctx, const site_plan_admin_v1::PreComputeAmountRequest& req) {
  auto c = admin::ToInnerSitePlanPreComputeAmountReq(req);
  const auto who = caller::CallerFrom(ctx);
  if (!who.SignedIn()) throw PlainError(constant::plain::AuthenticationFailed);
  // Both operator fields are written after the conversion, so they replace whatever the converter
  // put there and are in place for Validate.
  c.OperatorID = who.user_id;
  c.OperatedBy = constant::SitePlanOperatedByUser;
  LoggedCheck([&] { c.Validate(); });
  // A binding id is tried first. With SpID 7 the site is found through binding 7; with SpID 0 and
  // SiteID 9, site 9 is checked directly.
  if (c.SpID != 0)
    CheckBindSite(ctx, c.SpID);
  else if (c.SiteID != 0)
    CheckSite(ctx, c.SiteID);
  return admin::ToPbPreComputeAmountResponse(uc_.PreComputeAmount(ctx, c));
}

site_plan_admin_v1::QueryAvailableResponse SitePlanService::QueryAvailable(
    const Context& ctx, const site_plan_admin_v1::QueryAvailableRequest& req) {
  const auto q = admin::ToInnerPlanQueryAvailable(req);
  // Zero means no site was named, so there is no permission to test and the query runs without
  // one.
  if (q.SiteID != 0) CheckSite(ctx, q.SiteID);
  // Declared outside because LoggedCheck returns nothing; the lambda fills it by reference. Errors
  // from the query itself are logged this way too.
  std::vector<res::AvailablePlan> list;
  LoggedCheck([&] { list = uc_.QueryAvailable(ctx, q); });
  return admin::ToPbPlanQueryAvailableResponse(list, clock_.NowUnix());
}

site_plan_admin_v1::NullResponse SitePlanService::Update(const Context& ctx,
                                                         const site_plan_admin_v1::UpdateRequest& req) {
  auto c = admin::ToInnerSitePlanSwitchReq(req);
  // Marks the change as made by a customer, before the command is validated.
  c.OperatedBy = constant::SitePlanOperatedByUser;
  LoggedCheck([&] { c.Validate(); });
  CheckSite(ctx, c.SiteID);
  uc_.Update(ctx, false, c);
  return std::nullopt;
}

site_plan_admin_v1::NullResponse SitePlanService::UpdateCustom(const Context& ctx,
                                                               const site_plan_admin_v1::UpdateCustomRequest& req) {
  const auto c = admin::ToInnerSitePlanUpdateCustomReq(req);
  LoggedCheck([&] { c.Validate(); });
  // The command names a binding, not a site, so the site to check is looked up from it.
  CheckBindSite(ctx, c.ID);
  const auto& p = c.SitePlanCustomParam;
  // Unlike in Bind and Update, the use case call is wrapped as well, so its errors are logged
  // before they propagate.
  LoggedCheck([&] { uc_.UpdateCustom(ctx, c.ID, p.IsRenew, p.EnableCustomBandwidthLimit, p.CustomBandwidthLimit); });
  return std::nullopt;
}

void RegisterSitePlanCustomerRoutes(server::http::Handlers& user, SitePlanService& svc) {
  user.Add(site_plan_v1::RegisterSitePlanServiceHTTPServer(svc));
}

}  // namespace qv::service::users
