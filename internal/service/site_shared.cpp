/*
 * Turns site messages into the commands of the site use case and its results into replies, for the
 * operations both listeners serve. Each operation takes the same path: convert the request,
 * validate the command, call the use case, convert the answer. Converters do not fail on a
 * malformed id; they put in a fixed value and leave the refusal to Validate, so that call must
 * stay between the two. The customer list is the exception, since it throws when the caller has no
 * usable id. The Assign overloads serve the settings copy templates in the header.
 */
#include "internal/service/site_shared.h"

#include "common/snowflake/snowflake.h"
#include "internal/constant/errors.h"
#include "internal/service/site_ids.h"
#include "pkg/context/caller.h"

namespace qv::service {

namespace site_msg = api::common::site::v1;

// ---------------------------------------------------------------------------------------------
// Request converters

snowflake::SFID ToInnerSiteId(const std::string& id) { return IdOr(id, 0); }

cmd::SiteCreateCmd ToInnerSiteCreateReq(const site_msg::CreateSiteRequest& r) {
  cmd::SiteCreateCmd out;
  out.Domain = r.domain;
  // A plan id such as "abc" becomes -1 here, whereas the plan change below uses 0 for the same
  // case.
  out.PlanID = IdOr(r.plan_id, -1);
  out.PlanType = r.plan_type;
  out.BandwidthCap = r.bandwidth_cap;
  out.BandwidthDay = r.bandwidth_day;
  out.IsRenewBandwidth = r.is_renew_bandwidth;
  return out;
}

cmd::DeleteSiteCmd ToInnerSiteDeleteReq(const site_msg::DeleteSiteRequest& r) { return {IdOr(r.id, -1)}; }

cmd::CheckNSCmd ToInnerCheckNSReq(const site_msg::CheckNSRequest& r) { return {IdOr(r.id, -1)}; }

cmd::QuerySiteCmd ToInnerUserSiteQueryReq(const Context& ctx, const site_msg::UserQuerySiteRequest& r) {
  cmd::QuerySiteCmd out;
  out.Filter = ToPageFilter(r.offset, r.limit, r.sort, r.order, r.created_from, r.created_to, r.keyword);
  auto owner = snowflake::ToSFIDE(caller::UserIDText(ctx));
  // A caller id that does not parse and one that is zero are both refused, so a customer query is
  // never built without an owner. The owner comes from the context and not from the request.
  if (!owner.ok() || owner.id == 0) throw constant::ErrorUserIdParse;
  out.UserID = owner.id;
  return out;
}

// A region or plan id that does not parse becomes 0, and from here on cannot be told apart from a
// zero that was sent.
cmd::ChangeSitePlanCmd ToInnerUpdateSitePlanReq(const site_msg::UpdateSitePlanRequest& r) {
  cmd::ChangeSitePlanCmd out;
  out.ID = IdOr(r.id, 0);
  out.PlanID = IdOr(r.plan_id, 0);
  out.RegionID = IdOr(r.region_id, 0);
  out.PlanType = r.plan_type;
  out.BandwidthCap = r.bandwidth_cap;
  out.BandwidthDay = r.bandwidth_day;
  out.IsRenewBandwidth = r.is_renew_bandwidth;
  out.EnableCustomBandwidthLimit = r.enable_custom_bandwidth_limit;
  out.CustomBandwidthLimit = r.custom_bandwidth_limit;
  return out;
}

cmd::ClearSiteCacheCmd ToInnerClearCacheReq(const site_msg::ClearCacheRequest& r) {
  cmd::ClearSiteCacheCmd out;
  out.id = IdOr(r.id, 0);
  out.method = r.method;
  out.urls = r.urls;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reply converters

site_msg::CheckNSResponse ToPbCheckNSRes(const res::CheckNSRes& r) { return ToPbNameServer(r.ID, r.NameServer); }

site_msg::UserQuerySiteResponse UserToPbSiteQueryRes(const res::SiteQueryRes& r) {
  site_msg::UserQuerySiteResponse out;
  // The total is the use case's own figure, not the length of the list copied below.
  out.total = r.Total;
  out.list.reserve(r.List.size());
  for (const auto& s : r.List) {
    out.list.push_back(site_msg::UserList{.id = IdText(s.ID),
                                          .domain = s.Domain,
                                          .name_server = ToPbNameServer(s.ID, s.NameServer),
                                          .created_at = s.CreatedAt,
                                          .updated_at = s.UpdatedAt,
                                          .region_id = IdText(s.RegionID),
                                          .is_down = s.IsDown});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Settings groups

namespace settings {

// CopyMembers picks these overloads by type and skips a pair of members that has none. Removing
// one would therefore still compile, but the matching settings would silently stop being copied.
void Assign(jsonx::Id& to, const std::string& from) { to = IdOr(from, 0); }
void Assign(std::string& to, const jsonx::Id& from) { to = IdText(from); }
void Assign(std::vector<std::string>& to, const jsonx::List<std::string>& from) { to = from.items(); }
void Assign(jsonx::List<std::string>& to, const std::vector<std::string>& from) { to = ToStrings(from); }

}  // namespace settings

// ---------------------------------------------------------------------------------------------
// Shared operations

site_msg::CheckNSResponse SiteSharedService::CheckNS(const Context& ctx, const site_msg::CheckNSRequest& req) {
  auto c = ToInnerCheckNSReq(req);
  c.Validate();
  return ToPbCheckNSRes(uc_.CheckNS(ctx, c));
}

// Takes the same command and gives the same reply as CheckNS; only the use case method differs.
site_msg::CheckNSResponse SiteSharedService::ValidateNS(const Context& ctx, const site_msg::CheckNSRequest& req) {
  auto c = ToInnerCheckNSReq(req);
  c.Validate();
  return ToPbCheckNSRes(uc_.ValidateNS(ctx, c));
}

site_msg::DeleteSiteResponse SiteSharedService::DeleteSite(const Context& ctx, const site_msg::DeleteSiteRequest& req) {
  auto c = ToInnerSiteDeleteReq(req);
  c.Validate();
  // A failure leaves as an exception, so the empty reply means the use case returned normally.
  uc_.DeleteSite(ctx, c);
  return {};
}

site_msg::UpdateSitePlanResponse SiteSharedService::UpdateSitePlan(const Context& ctx,
                                                                   const site_msg::UpdateSitePlanRequest& req) {
  auto c = ToInnerUpdateSitePlanReq(req);
  c.Validate();
  uc_.UpdateSitePlan(ctx, c);
  return {};
}

site_msg::ClearCacheResponse SiteSharedService::ClearCache(const Context& ctx, const site_msg::ClearCacheRequest& req) {
  auto c = ToInnerClearCacheReq(req);
  c.Validate();
  uc_.ClearCache(ctx, c);
  return {};
}

}  // namespace qv::service
