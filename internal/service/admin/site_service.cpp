/*
 * Carries the administrators' site calls from HTTP message to use case and back. The four handlers
 * share one order: build a command, validate it, call the use case, shape the reply. The
 * converters are free functions without state, so the current time reaches them as an argument and
 * tests can fix it. The clock is read in one place, for the site list.
 */
#include "internal/service/admin/site_service.h"

#include "common/snowflake/snowflake.h"
#include "internal/constant/errors.h"
#include "internal/service/admin/plan_service.h"
#include "internal/service/site_ids.h"
#include "pkg/convert/convert.h"

namespace qv::service {

namespace site_msg = api::common::site::v1;
namespace site_v1 = api::admin::site::v1;

// ---------------------------------------------------------------------------------------------
// Request converters

cmd::QuerySiteCmd ToInnerAdminSiteQueryReq(const site_msg::AdminQuerySiteRequest& r) {
  cmd::QuerySiteCmd out;
  // Paging and sorting values pass on unchecked; the command's Validate judges them later, in
  // QuerySite.
  out.Filter = ToPageFilter(r.offset, r.limit, r.sort, r.order, r.created_from, r.created_to, r.keyword);
  out.UserGroupID = convert::StringToFID(r.user_group_id);
  out.UserID = convert::StringToFID(r.user_id);
  // The cast comes before Validate, so the check sees only what is left after narrowing.
  out.CertificateStatus = static_cast<int16_t>(r.cert_status);
  return out;
}

// A malformed id becomes 0 here instead of raising an error; GetSiteById runs Validate on the
// command right afterwards.
cmd::GetSiteByIDCmd ToInnerGetSiteByIdReq(const site_msg::GetSiteByIdRequest& r) { return {IdOr(r.id, 0), r.secret}; }

cmd::SyncSiteConfigCmd ToInnerSyncSiteConfigReq(const site_msg::SyncSiteConfigRequest& r) {
  return {IdOr(r.id, 0), r.secret};
}

// ---------------------------------------------------------------------------------------------
// Reply converters

site_msg::AvailableInfo ToPbPlanAvailableInfoResponse(const res::SitePlanBindInfoWithPlan& p, int64_t now) {
  const auto& b = p.BindInfo;
  site_msg::AvailableInfo out;
  out.plan_info = admin::ToPbPlanGetResponse(p.PlanInfo);
  // Cleared after the conversion, because the assignment above fills the whole message. The plan's
  // own times go out as 0.
  out.plan_info->created_at = 0;
  out.plan_info->updated_at = 0;
  out.bind_info = site_msg::BindInfo{.bind_id = IdText(b.Id),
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
  // The site list has no bill: its part is built from an empty one.
  site_msg::BillBandwidth bill;
  // "0" is the text IdText gives for id 0, so these ids look like any other unset id in a reply.
  bill.user_id = bill.plan_id = bill.site_id = "0";
  bill.plan_info = "0Mbps 0天";
  out.bill_info = std::move(bill);
  // NumDays holds seconds in spite of its name: 604800 / 86400 gives 7 days. Part of a day is
  // dropped.
  out.fmt_validity_period = b.NumDays > 0 ? b.NumDays / 86400 : 0;
  // Both times must be in seconds. Division truncates toward zero: 86399 seconds left give 0, and
  // a binding two full days past its end gives -2. A binding without an end time gives 0.
  out.fmt_less_period = b.ExpireAt > 0 ? (b.ExpireAt - now) / 86400 : 0;
  return out;
}

site_msg::AdminQuerySiteResponse AdminToPbSiteQueryRes(const res::SiteQueryRes& r, int64_t now) {
  site_msg::AdminQuerySiteResponse out;
  out.total = r.Total;
  out.list.reserve(r.List.size());
  for (const auto& s : r.List) {
    site_msg::List item;
    item.id = IdText(s.ID);
    item.domain = s.Domain;
    item.user = site_msg::User{IdText(s.User.ID), s.User.Name, s.User.UserGroupName};
    item.region = site_msg::Region{IdText(s.Region.ID), s.Region.Name};
    // A site without a plan leaves the member unset; the converter needs a plan to read.
    if (s.Plan) item.plan = ToPbPlanAvailableInfoResponse(*s.Plan, now);
    item.name_server = ToPbNameServer(s.ID, s.NameServer);
    item.cert_status = s.CertStatus;
    item.created_at = s.CreatedAt;
    item.updated_at = s.UpdatedAt;
    item.is_down = s.IsDown;
    out.list.push_back(std::move(item));
  }
  return out;
}

site_msg::GetSiteByDomainResponse ToPbGetSiteByDomainRes(const res::GetSiteByDomainRes& r) {
  // Filled by position: all three are id texts, so swapping two of them would still compile.
  return {IdText(r.ID), IdText(r.UserID), IdText(r.RegionID)};
}

site_msg::GetSiteByIdResponse ToPbGetSiteByIDRes(const res::GetSiteByIDRes& r) {
  return {IdText(r.ID), IdText(r.UserID), IdText(r.RegionID), r.Domain};
}

// ---------------------------------------------------------------------------------------------
// Admin

namespace admin {

site_msg::AdminQuerySiteResponse SiteService::QuerySite(const Context& ctx,
                                                        const site_msg::AdminQuerySiteRequest& req) {
  auto c = ToInnerAdminSiteQueryReq(req);
  c.Validate();
  // The clock gives milliseconds while ExpireAt is in seconds, hence the division. One reading
  // serves the whole list, so its rows count from the same moment.
  return AdminToPbSiteQueryRes(uc_.QuerySite(ctx, std::move(c)), clock_.NowUnixMilli() / 1000);
}

site_msg::GetSiteByDomainResponse SiteService::GetSiteByDomain(const Context& ctx,
                                                               const site_msg::GetSiteByDomainRequest& req) {
  cmd::GetSiteByDomainCmd c{req.domain, req.secret};
  c.Validate();
  return ToPbGetSiteByDomainRes(uc_.GetSiteByDomain(ctx, c));
}

site_msg::GetSiteByIdResponse SiteService::GetSiteById(const Context& ctx, const site_msg::GetSiteByIdRequest& req) {
  auto c = ToInnerGetSiteByIdReq(req);
  c.Validate();
  return ToPbGetSiteByIDRes(uc_.GetSiteById(ctx, c));
}

site_msg::SyncSiteConfigResponse SiteService::SyncSiteConfig(const Context& ctx,
                                                             const site_msg::SyncSiteConfigRequest& req) {
  auto c = ToInnerSyncSiteConfigReq(req);
  c.Validate();
  uc_.SyncSiteConfig(ctx, c);
  return {};
}

void RegisterSiteAdminRoutes(server::http::Handlers& admin, SiteService& svc) {
  // The routes call into svc when requests arrive, so it must outlive the registry.
  admin.Add(site_v1::RegisterSiteServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
