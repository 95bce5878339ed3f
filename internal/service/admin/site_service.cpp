#include "internal/service/admin/site_service.h"

#include <fmt/format.h>

#include "common/snowflake/snowflake.h"
#include "internal/constant/errors.h"
#include "internal/service/admin/plan_service.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"

namespace qv::service {

namespace site_msg = api::common::site::v1;
namespace site_v1 = api::admin::site::v1;

namespace {

using snowflake::SFID;

SFID IdOr(const std::string& text, SFID fallback) {
  auto r = snowflake::ToSFIDE(text);
  return r.ok() ? r.id : fallback;
}

std::string IdText(SFID id) { return std::to_string(id); }

// An empty list leaves the reply's list null.
site_msg::Strings ToStrings(const std::vector<std::string>& v) {
  site_msg::Strings out;
  if (!v.empty()) out = v;
  return out;
}

site_msg::CheckNSResponse ToPbNameServer(SFID id, const res::SiteNameServer& ns) {
  return {IdText(id), ns.NSStatus, ToStrings(ns.NSRecord), ToStrings(ns.ReplaceNSRecord)};
}

api::common::PageFilter ToPageFilter(int32_t offset, int32_t limit, const std::string& sort, const std::string& order,
                                     int64_t created_from, int64_t created_to, const std::string& keyword) {
  api::common::PageFilter f;
  f.offset = offset;
  f.limit = limit;
  f.sort = sort;
  f.order = order;
  f.created_from = created_from;
  f.created_to = created_to;
  f.keyword = keyword;
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Request converters

snowflake::SFID ToInnerSiteId(const std::string& id) { return IdOr(id, 0); }

req::SiteCreateReq ToInnerSiteCreateReq(const site_msg::CreateSiteRequest& r) {
  req::SiteCreateReq out;
  out.Domain = r.domain;
  out.PlanID = IdOr(r.plan_id, -1);
  out.PlanType = r.plan_type;
  out.BandwidthCap = r.bandwidth_cap;
  out.BandwidthDay = r.bandwidth_day;
  out.IsRenewBandwidth = r.is_renew_bandwidth;
  return out;
}

req::DeleteSiteReq ToInnerSiteDeleteReq(const site_msg::DeleteSiteRequest& r) { return {IdOr(r.id, -1)}; }

req::CheckNSReq ToInnerCheckNSReq(const site_msg::CheckNSRequest& r) { return {IdOr(r.id, -1)}; }

req::SiteQueryReq ToInnerAdminSiteQueryReq(const site_msg::AdminQuerySiteRequest& r) {
  req::SiteQueryReq out;
  out.Filter = ToPageFilter(r.offset, r.limit, r.sort, r.order, r.created_from, r.created_to, r.keyword);
  out.UserGroupID = convert::StringToFID(r.user_group_id);
  out.UserID = convert::StringToFID(r.user_id);
  out.CertificateStatus = static_cast<int16_t>(r.cert_status);
  return out;
}

req::SiteQueryReq ToInnerUserSiteQueryReq(const Context& ctx, const site_msg::UserQuerySiteRequest& r) {
  req::SiteQueryReq out;
  out.Filter = ToPageFilter(r.offset, r.limit, r.sort, r.order, r.created_from, r.created_to, r.keyword);
  auto owner = snowflake::ToSFIDE(caller::UserIDText(ctx));
  if (!owner.ok() || owner.id == 0) throw constant::ErrorUserIdParse;
  out.UserID = owner.id;
  return out;
}

req::ChangeSitePlanReq ToInnerUpdateSitePlanReq(const site_msg::UpdateSitePlanRequest& r) {
  req::ChangeSitePlanReq out;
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

req::ClearSiteCacheReq ToInnerClearCacheReq(const site_msg::ClearCacheRequest& r) {
  req::ClearSiteCacheReq out;
  out.id = IdOr(r.id, 0);
  out.method = r.method;
  out.urls = r.urls;
  return out;
}

req::UpdateCacheConfigReq ToInnerUpdateCacheConfigReq(const site_msg::UpdateCacheConfigRequest& r) {
  req::UpdateCacheConfigReq out;
  out.id = IdOr(r.id, 0);
  out.always_online = r.always_online;
  out.cache_in_minutes = r.cache_in_minutes;
  out.cache_level = r.cache_level;
  out.enable_develop_mode = r.enable_develop_mode;
  out.follow_head = r.follow_head;
  out.follow_origin = r.follow_origin;
  return out;
}

req::UpdateSpeedOptimizeReq ToInnerSpeedOptimizeReq(const site_msg::SpeedOptimizeRequest& r) {
  req::UpdateSpeedOptimizeReq out;
  out.id = IdOr(r.id, 0);
  out.enable_css_auto_minify = r.enable_css_auto_minify;
  out.enable_html_auto_minify = r.enable_html_auto_minify;
  out.enable_js_auto_minify = r.enable_js_auto_minify;
  out.enable_pre_read_url = r.enable_pre_read_url;
  out.enable_gzip = r.enable_gzip;
  return out;
}

req::UpdateErrorPageReq ToInnerUpdateErrorPageReq(const site_msg::UpdateErrorPageRequest& r) {
  req::UpdateErrorPageReq out;
  out.id = IdOr(r.id, 0);
  out.always_online = r.always_online;
  out.captcha_challenge = r.captcha_challenge;
  out.err_1000 = r.err_1000;
  out.err_code_500 = r.err_code_500;
  out.err_from_origin = r.err_from_origin;
  out.managed_challenge = r.managed_challenge;
  out.rate_limiting = r.rate_limiting;
  out.reject_since_ip_location = r.reject_since_ip_location;
  out.reject_waf = r.reject_waf;
  return out;
}

req::UpdateNetworkConfigReq ToInnerUpdateNetworkConfigReq(const site_msg::UpdateNetworkConfigRequest& r) {
  req::UpdateNetworkConfigReq out;
  out.id = IdOr(r.id, 0);
  out.enable_http2 = r.enable_http_2;
  out.true_client_ip_mode = r.true_client_ip_mode;
  out.true_client_ip_value = r.true_client_ip_value;
  return out;
}

req::UpdateAntiStealingLinkReq ToInnerUpdateAntiStealingLinkReq(const site_msg::UpdateAntiStealingLinkRequest& r) {
  req::UpdateAntiStealingLinkReq out;
  out.id = IdOr(r.id, 0);
  out.enable_anti_stealing_link = r.enable_anti_stealing_link;
  out.empty_referer_strategy = r.empty_referer_strategy;
  out.white_list = r.white_list.items();
  out.black_list = r.black_list.items();
  return out;
}

req::UpdateSecuritySettingReq ToInnerUpdateSecuritySettingReq(const site_msg::UpdateSecuritySettingRequest& r) {
  req::UpdateSecuritySettingReq out;
  out.id = IdOr(r.id, 0);
  out.captcha_fresh = r.captcha_fresh;
  out.level = r.level;
  return out;
}

req::UpdateProtocolPortReq ToInnerUpdateProtocolPortReq(const site_msg::UpdateProtocolPortRequest& r) {
  req::UpdateProtocolPortReq out;
  out.id = IdOr(r.id, 0);
  out.list.MarkSet();
  for (const auto& p : r.list)
    out.list.push_back({.is_enable = 0,
                        .from_protocol = p.from_protocol,
                        .from_port = p.from_port,
                        .forward_kind = p.forward_kind,
                        .to_protocol = p.to_protocol,
                        .to_port = p.to_port});
  return out;
}

req::UpdateManagedRuleReq ToInnerUpdateManagedRuleReq(const site_msg::UpdateManagedRuleRequest& r) {
  req::UpdateManagedRuleReq out;
  out.id = IdOr(r.id, 0);
  out.add_security_header = r.add_security_header;
  out.add_visitor_location_header = r.add_visitor_location_header;
  out.remove_visitor_ip_header = r.remove_visitor_ip_header;
  out.remove_x_powered_by_header = r.remove_x_powered_by_header;
  return out;
}

req::UpdateSslConfigReq ToInnerUpdateSslConfigReq(const site_msg::UpdateSslConfigRequest& r) {
  req::UpdateSslConfigReq out;
  out.id = IdOr(r.id, 0);
  out.ssl_mode = r.ssl_mode;
  out.enable_force_https = r.enable_force_https;
  out.enable_tls_1_3 = r.enable_tls_1_3;
  return out;
}

req::GetSiteByIDReq ToInnerGetSiteByIdReq(const site_msg::GetSiteByIdRequest& r) { return {IdOr(r.id, 0), r.secret}; }

req::SyncSiteConfigReq ToInnerSyncSiteConfigReq(const site_msg::SyncSiteConfigRequest& r) {
  return {IdOr(r.id, 0), r.secret};
}

// ---------------------------------------------------------------------------------------------
// Reply converters

site_msg::CheckNSResponse ToPbCheckNSRes(const res::CheckNSRes& r) { return ToPbNameServer(r.ID, r.NameServer); }

site_msg::AvailableInfo ToPbPlanAvailableInfoResponse(const res::SitePlanBindInfoWithPlan& p, int64_t now) {
  const auto& b = p.BindInfo;
  site_msg::AvailableInfo out;
  out.plan_info = admin::ToPbPlanGetResponse(p.PlanInfo);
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
  bill.user_id = bill.plan_id = bill.site_id = "0";
  bill.plan_info = "0Mbps 0天";
  out.bill_info = std::move(bill);
  out.fmt_validity_period = b.NumDays > 0 ? b.NumDays / 86400 : 0;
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

site_msg::UserQuerySiteResponse UserToPbSiteQueryRes(const res::SiteQueryRes& r) {
  site_msg::UserQuerySiteResponse out;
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

site_msg::GetCacheConfigResponse ToPbGetCacheConfigRes(const res::GetCacheConfigRes& r) {
  if (r.id == 0) return {};
  return {IdText(r.id),    r.always_online, r.cache_in_minutes, r.cache_level, r.enable_develop_mode,
          r.follow_head, r.follow_origin};
}

site_msg::GetSpeedOptimizeResponse ToPbGetSpeedOptimizeRes(const res::GetSpeedOptimizeRes& r) {
  return {IdText(r.id),           r.enable_css_auto_minify, r.enable_html_auto_minify, r.enable_js_auto_minify,
          r.enable_pre_read_url, r.enable_gzip};
}

site_msg::GetErrorPageResponse ToPbGetErrorPageRes(const res::GetErrorPageRes& r) {
  site_msg::GetErrorPageResponse out;
  out.id = IdText(r.id);
  out.reject_since_ip_location = r.reject_since_ip_location;
  out.reject_waf = r.reject_waf;
  out.err_code_500 = r.err_code_500;
  out.err_from_origin = r.err_from_origin;
  out.err_1000 = r.err_1000;
  out.always_online = r.always_online;
  out.managed_challenge = r.managed_challenge;
  out.captcha_challenge = r.captcha_challenge;
  out.rate_limiting = r.rate_limiting;
  return out;
}

site_msg::GetNetworkConfigResponse ToPbGetNetworkConfigRes(const res::GetNetworkConfigRes& r) {
  return {IdText(r.id), r.enable_http2, r.true_client_ip_mode, r.true_client_ip_value};
}

site_msg::GetAntiStealingLinkResponse ToPbGetAntiStealingLinkRes(const res::GetAntiStealingLinkRes& r) {
  return {IdText(r.id), r.enable_anti_stealing_link, r.empty_referer_strategy, ToStrings(r.white_list),
          ToStrings(r.black_list)};
}

site_msg::GetSecuritySettingResponse ToPbGetSecuritySettingRes(const res::GetSecuritySettingRes& r) {
  return {IdText(r.id), r.captcha_fresh, r.level};
}

site_msg::GetProtocolPortResponse ToPbGetProtocolPortRes(const res::GetProtocolPortRes& r) {
  site_msg::GetProtocolPortResponse out;
  out.id = IdText(r.id);
  for (const auto& p : r.list)
    out.list.push_back({p.is_enable, p.from_protocol, p.from_port, p.forward_kind, p.to_protocol, p.to_port});
  return out;
}

site_msg::GetManagedRuleResponse ToPbGetManagedRuleRes(const res::GetManagedRuleRes& r) {
  return {IdText(r.id), r.add_security_header, r.add_visitor_location_header, r.remove_visitor_ip_header,
          r.remove_x_powered_by_header};
}

site_msg::GetSslConfigResponse ToPbGetSslConfigRes(const res::GetSslConfigRes& r) {
  return {IdText(r.id), r.ssl_mode, r.enable_force_https, r.enable_tls_1_3};
}

site_msg::GetSiteByDomainResponse ToPbGetSiteByDomainRes(const res::GetSiteByDomainRes& r) {
  return {IdText(r.ID), IdText(r.UserID), IdText(r.RegionID)};
}

site_msg::GetSiteByIdResponse ToPbGetSiteByIDRes(const res::GetSiteByIDRes& r) {
  return {IdText(r.ID), IdText(r.UserID), IdText(r.RegionID), r.Domain};
}

// ---------------------------------------------------------------------------------------------
// Shared operations

site_msg::CheckNSResponse SiteSharedService::CheckNS(const Context& ctx, const site_msg::CheckNSRequest& req) {
  auto c = ToInnerCheckNSReq(req);
  c.Validate();
  return ToPbCheckNSRes(uc_.CheckNS(ctx, c));
}

site_msg::CheckNSResponse SiteSharedService::ValidateNS(const Context& ctx, const site_msg::CheckNSRequest& req) {
  auto c = ToInnerCheckNSReq(req);
  c.Validate();
  return ToPbCheckNSRes(uc_.ValidateNS(ctx, c));
}

site_msg::DeleteSiteResponse SiteSharedService::DeleteSite(const Context& ctx, const site_msg::DeleteSiteRequest& req) {
  auto c = ToInnerSiteDeleteReq(req);
  c.Validate();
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

site_msg::UpdateCacheConfigResponse SiteSharedService::UpdateCacheConfig(
    const Context& ctx, const site_msg::UpdateCacheConfigRequest& req) {
  auto c = ToInnerUpdateCacheConfigReq(req);
  c.Validate();
  uc_.UpdateCacheConfig(ctx, c);
  return {};
}

site_msg::GetCacheConfigResponse SiteSharedService::GetCacheConfig(const Context& ctx,
                                                                   const site_msg::GetCacheConfigRequest& req) {
  req::GetCacheConfigReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetCacheConfigRes(uc_.GetCacheConfig(ctx, c));
}

site_msg::SpeedOptimizeResponse SiteSharedService::UpdateSpeedOptimize(const Context& ctx,
                                                                       const site_msg::SpeedOptimizeRequest& req) {
  auto c = ToInnerSpeedOptimizeReq(req);
  c.Validate();
  uc_.SpeedOptimize(ctx, c);
  return {};
}

site_msg::GetSpeedOptimizeResponse SiteSharedService::GetSpeedOptimize(const Context& ctx,
                                                                       const site_msg::GetSpeedOptimizeRequest& req) {
  req::GetSpeedOptimizeReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetSpeedOptimizeRes(uc_.GetSpeedOptimize(ctx, c));
}

site_msg::UpdateErrorPageResponse SiteSharedService::UpdateErrorPage(const Context& ctx,
                                                                     const site_msg::UpdateErrorPageRequest& req) {
  auto c = ToInnerUpdateErrorPageReq(req);
  c.Validate();
  uc_.UpdateErrorPage(ctx, c);
  return {};
}

site_msg::GetErrorPageResponse SiteSharedService::GetErrorPage(const Context& ctx,
                                                               const site_msg::GetErrorPageRequest& req) {
  req::GetErrorPageReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetErrorPageRes(uc_.GetErrorPage(ctx, c));
}

site_msg::UpdateNetworkConfigResponse SiteSharedService::UpdateNetworkConfig(
    const Context& ctx, const site_msg::UpdateNetworkConfigRequest& req) {
  auto c = ToInnerUpdateNetworkConfigReq(req);
  c.Validate();
  uc_.UpdateNetworkConfig(ctx, c);
  return {};
}

site_msg::GetNetworkConfigResponse SiteSharedService::GetNetworkConfig(const Context& ctx,
                                                                       const site_msg::GetNetworkConfigRequest& req) {
  req::GetNetworkConfigReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetNetworkConfigRes(uc_.GetNetworkConfig(ctx, c));
}

site_msg::UpdateAntiStealingLinkResponse SiteSharedService::UpdateAntiStealingLink(
    const Context& ctx, const site_msg::UpdateAntiStealingLinkRequest& req) {
  auto c = ToInnerUpdateAntiStealingLinkReq(req);
  c.Validate();
  uc_.UpdateAntiStealingLink(ctx, c);
  return {};
}

site_msg::GetAntiStealingLinkResponse SiteSharedService::GetAntiStealingLink(
    const Context& ctx, const site_msg::GetAntiStealingLinkRequest& req) {
  req::GetAntiStealingLinkReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetAntiStealingLinkRes(uc_.GetAntiStealingLink(ctx, c));
}

site_msg::UpdateSecuritySettingResponse SiteSharedService::UpdateSecuritySetting(
    const Context& ctx, const site_msg::UpdateSecuritySettingRequest& req) {
  auto c = ToInnerUpdateSecuritySettingReq(req);
  c.Validate();
  uc_.UpdateSecuritySetting(ctx, c);
  return {};
}

site_msg::GetSecuritySettingResponse SiteSharedService::GetSecuritySetting(
    const Context& ctx, const site_msg::GetSecuritySettingRequest& req) {
  req::GetSecuritySettingReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetSecuritySettingRes(uc_.GetSecuritySetting(ctx, c));
}

site_msg::UpdateProtocolPortResponse SiteSharedService::UpdateProtocolPort(
    const Context& ctx, const site_msg::UpdateProtocolPortRequest& req) {
  auto c = ToInnerUpdateProtocolPortReq(req);
  c.Validate();
  uc_.UpdateProtocolPort(ctx, c);
  return {};
}

site_msg::GetProtocolPortResponse SiteSharedService::GetProtocolPort(const Context& ctx,
                                                                     const site_msg::GetProtocolPortRequest& req) {
  req::GetProtocolPortReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetProtocolPortRes(uc_.GetProtocolPort(ctx, c));
}

site_msg::UpdateManagedRuleResponse SiteSharedService::UpdateManagedRule(
    const Context& ctx, const site_msg::UpdateManagedRuleRequest& req) {
  auto c = ToInnerUpdateManagedRuleReq(req);
  c.Validate();
  uc_.UpdateManagedRule(ctx, c);
  return {};
}

site_msg::GetManagedRuleResponse SiteSharedService::GetManagedRule(const Context& ctx,
                                                                   const site_msg::GetManagedRuleRequest& req) {
  req::GetManagedRuleReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetManagedRuleRes(uc_.GetManagedRule(ctx, c));
}

site_msg::UpdateSslConfigResponse SiteSharedService::UpdateSslConfig(const Context& ctx,
                                                                     const site_msg::UpdateSslConfigRequest& req) {
  auto c = ToInnerUpdateSslConfigReq(req);
  c.Validate();
  uc_.UpdateSslConfig(ctx, c);
  return {};
}

site_msg::GetSslConfigResponse SiteSharedService::GetSslConfig(const Context& ctx,
                                                               const site_msg::GetSslConfigRequest& req) {
  req::GetSslConfigReq c;
  c.ID = ToInnerSiteId(req.id);
  c.Validate();
  return ToPbGetSslConfigRes(uc_.GetSslConfig(ctx, c));
}

// ---------------------------------------------------------------------------------------------
// Admin

namespace admin {

site_msg::AdminQuerySiteResponse SiteService::QuerySite(const Context& ctx,
                                                        const site_msg::AdminQuerySiteRequest& req) {
  auto c = ToInnerAdminSiteQueryReq(req);
  c.Validate();
  return AdminToPbSiteQueryRes(uc_.QuerySite(ctx, std::move(c)), clock_.NowUnixMilli() / 1000);
}

site_msg::GetSiteByDomainResponse SiteService::GetSiteByDomain(const Context& ctx,
                                                               const site_msg::GetSiteByDomainRequest& req) {
  req::GetSiteByDomainReq c{req.domain, req.secret};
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
  admin.Add(site_v1::RegisterSiteServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
