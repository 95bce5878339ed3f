/*
 * Defines the structs that carry site requests and replies, an abstract service with the
 * operations common to both listeners, and a template that adds their routes to a listener's
 * table. The settings groups follow one pattern: an update message that doubles as the reply of
 * the matching read. Their handler declarations are generated from site_settings.def inside
 * SiteServiceShared, while their routes are written by hand in AddSharedSiteRoutes, so the two
 * must be kept in step. Fields reach reflection code only through the BOOST_DESCRIBE_STRUCT line
 * after each struct.
 */
#pragma once
// common.site.v1: the messages of the site API that both listeners share, and the route table of
// the operations both serve with the same messages. Ids travel as decimal strings; every other
// number is int64 but the two lists' offset and limit.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "api/admin/plan/v1/plan.h"
#include "api/admin/site_plan/v1/site_plan.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::site::v1 {

using Strings = jsonx::List<std::string>;

// ---- name servers

struct CheckNSRequest {
  // Serves both CheckNS and ValidateNS, which also share the reply type below.
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CheckNSRequest, (), (id))

struct CheckNSResponse {
  std::string id;
  int64_t ns_status = 0;
  Strings ns_record;          // null: not checked since the start, or none found
  Strings replace_ns_record;  // the platform's name servers
};
// The field names in this list are the ones reflection reports, so renaming a member also renames
// it for code that reads the description.
BOOST_DESCRIBE_STRUCT(CheckNSResponse, (), (id, ns_status, ns_record, replace_ns_record))

// ---- site lists

struct User {
  std::string id;
  std::string name;
  std::string group_name;
};
BOOST_DESCRIBE_STRUCT(User, (), (id, name, group_name))

struct Region {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Region, (), (id, name))

// The plan element of the admin list, shaped as the site-plan API answers a site's plan.
using BindInfo = admin::site_plan::v1::BindInfo;
using BillBandwidth = admin::site_plan::v1::BillBandwidth;


// Combines types owned by the plan API and the site-plan API. A field changed in AddPlanResponse,
// BindInfo or BillBandwidth therefore changes the admin site list as well.
struct AvailableInfo {
  jsonx::Msg<admin::plan::v1::AddPlanResponse> plan_info;
  jsonx::Msg<BindInfo> bind_info;
  jsonx::Msg<BillBandwidth> bill_info;
  int64_t fmt_validity_period = 0;
  int64_t fmt_less_period = 0;
};
BOOST_DESCRIBE_STRUCT(AvailableInfo, (), (plan_info, bind_info, bill_info, fmt_validity_period, fmt_less_period))

struct AdminQuerySiteRequest {
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  // Both ends of the creation range start at 0, and the message has no flag to tell a bound that
  // was not given from a bound of 0.
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
  std::string user_group_id;
  std::string user_id;
  int64_t cert_status = 0;
};
BOOST_DESCRIBE_STRUCT(AdminQuerySiteRequest, (),
                      (offset, limit, sort, order, created_from, created_to, keyword, user_group_id, user_id,
                       cert_status))

// One site of the admin list.
struct List {
  // This struct is one site, not a collection. From here on a plain List in this namespace means
  // this type, so the container has to be written jsonx::List.
  std::string id;
  std::string domain;
  jsonx::Msg<User> user;
  jsonx::Msg<Region> region;
  jsonx::Msg<AvailableInfo> plan;
  jsonx::Msg<CheckNSResponse> name_server;
  int64_t cert_status = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t is_down = 0;
};
BOOST_DESCRIBE_STRUCT(List, (),
                      (id, domain, user, region, plan, name_server, cert_status, created_at, updated_at, is_down))

struct AdminQuerySiteResponse {
  // Starts from Empty() instead of a default-constructed list, which other replies describe as
  // null. A reply whose list is never filled thus holds an empty list. The inner List is the site
  // struct above.
  jsonx::List<List> list = jsonx::List<List>::Empty();
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(AdminQuerySiteResponse, (), (list, total))

struct UserQuerySiteRequest {
  // Unlike the admin query it has no user_id, user_group_id or cert_status. The user whose sites
  // are listed has to be known from outside the message.
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
};
BOOST_DESCRIBE_STRUCT(UserQuerySiteRequest, (), (offset, limit, sort, order, created_from, created_to, keyword))

struct UserList {
  // A narrower item than the admin's List: the region is a bare region_id instead of a Region
  // message, and the user, plan and cert_status are absent.
  std::string id;
  std::string domain;
  jsonx::Msg<CheckNSResponse> name_server;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string region_id;
  int64_t is_down = 0;
};
BOOST_DESCRIBE_STRUCT(UserList, (), (id, domain, name_server, created_at, updated_at, region_id, is_down))

struct UserQuerySiteResponse {
  // Uses Empty() for the same reason as the admin reply: no sites means an empty list, not null.
  jsonx::List<UserList> list = jsonx::List<UserList>::Empty();
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(UserQuerySiteResponse, (), (list, total))

// ---- life cycle and plan

struct DeleteSiteRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteSiteRequest, (), (id))
using DeleteSiteResponse = jsonx::Empty;

// The plan is named by two fields, a numeric plan_type and a textual plan_id, and nothing in the
// struct checks that they agree.
struct CreateSiteRequest {
  std::string domain;
  int64_t plan_type = 0;
  std::string plan_id;
  int64_t bandwidth_cap = 0;
  // The name suggests days but the unit is seconds: 30 days is 30 * 86400 = 2592000.
  int64_t bandwidth_day = 0;  // seconds
  int64_t is_renew_bandwidth = 0;
};
BOOST_DESCRIBE_STRUCT(CreateSiteRequest, (),
                      (domain, plan_type, plan_id, bandwidth_cap, bandwidth_day, is_renew_bandwidth))

struct CreateSiteResponse {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CreateSiteResponse, (), (id))

struct UpdateSitePlanRequest {
  // Goes further than CreateSiteRequest: it also carries a region and a custom bandwidth limit. No
  // field records whether it was sent, so a partly filled request shows zeros and empty strings
  // for the rest.
  std::string id;
  std::string plan_id;
  int64_t plan_type = 0;
  std::string region_id;
  int64_t bandwidth_cap = 0;
  // Seconds again, as in CreateSiteRequest, so one day is 86400.
  int64_t bandwidth_day = 0;  // seconds
  int64_t is_renew_bandwidth = 0;
  // The switch is separate from the value below, so the message can carry a limit while the switch
  // is 0.
  int64_t enable_custom_bandwidth_limit = 0;
  int64_t custom_bandwidth_limit = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateSitePlanRequest, (),
                      (id, plan_id, plan_type, region_id, bandwidth_cap, bandwidth_day, is_renew_bandwidth,
                       enable_custom_bandwidth_limit, custom_bandwidth_limit))
using UpdateSitePlanResponse = jsonx::Empty;

// ---- node-facing lookups (admin listener)

struct GetSiteByIdRequest {
  // AddSharedSiteRoutes binds none of the three operations in this section. Their requests carry a
  // secret as an ordinary field next to the lookup key, so anything that prints or stores the
  // whole request includes it.
  std::string id;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(GetSiteByIdRequest, (), (id, secret))

struct GetSiteByIdResponse {
  std::string id;
  std::string user_id;
  std::string region_id;
  std::string domain;
};
BOOST_DESCRIBE_STRUCT(GetSiteByIdResponse, (), (id, user_id, region_id, domain))

struct GetSiteByDomainRequest {
  std::string domain;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(GetSiteByDomainRequest, (), (domain, secret))

struct GetSiteByDomainResponse {
  // The same answer as GetSiteByIdResponse less the domain, which the caller already supplied.
  std::string id;
  std::string user_id;
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(GetSiteByDomainResponse, (), (id, user_id, region_id))

struct SyncSiteConfigRequest {
  std::string id;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(SyncSiteConfigRequest, (), (id, secret))
using SyncSiteConfigResponse = jsonx::Empty;

// ---- settings groups: the read request carries the site only

struct SiteIdRequest {
  // Base of the read requests below. They add no fields, but each is a type of its own, so one of
  // them can gain a field without touching the others.
  std::string id;
};
BOOST_DESCRIBE_STRUCT(SiteIdRequest, (), (id))
struct GetCacheConfigRequest : SiteIdRequest {};
// The second argument names the base. The id is described on SiteIdRequest and not here, so code
// that walks the members has to follow the bases; with an empty base list it would find no id at
// all.
BOOST_DESCRIBE_STRUCT(GetCacheConfigRequest, (SiteIdRequest), ())
struct GetSpeedOptimizeRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetSpeedOptimizeRequest, (SiteIdRequest), ())
struct GetErrorPageRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetErrorPageRequest, (SiteIdRequest), ())
struct GetNetworkConfigRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetNetworkConfigRequest, (SiteIdRequest), ())
struct GetAntiStealingLinkRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetAntiStealingLinkRequest, (SiteIdRequest), ())
struct GetSecuritySettingRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetSecuritySettingRequest, (SiteIdRequest), ())
struct GetProtocolPortRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetProtocolPortRequest, (SiteIdRequest), ())
struct GetSslConfigRequest : SiteIdRequest {};
BOOST_DESCRIBE_STRUCT(GetSslConfigRequest, (SiteIdRequest), ())

// Declares the managed-rule flags too; the read takes only the id.
struct GetManagedRuleRequest {
  // Does not derive from SiteIdRequest, so it declares its own id. It has the same five fields as
  // UpdateManagedRuleRequest but is a separate type, and a flag added to one does not appear in
  // the other.
  std::string id;
  int64_t add_security_header = 0;
  int64_t add_visitor_location_header = 0;
  int64_t remove_visitor_ip_header = 0;
  int64_t remove_x_powered_by_header = 0;
};
BOOST_DESCRIBE_STRUCT(GetManagedRuleRequest, (),
                      (id, add_security_header, add_visitor_location_header, remove_visitor_ip_header,
                       remove_x_powered_by_header))

struct UpdateCacheConfigRequest {
  // Also the reply of the read through the alias below, so what GetCacheConfig returns has the
  // shape that UpdateCacheConfig accepts. A new field changes both directions.
  std::string id;
  int64_t always_online = 0;
  int64_t cache_in_minutes = 0;
  int64_t cache_level = 0;
  int64_t enable_develop_mode = 0;
  int64_t follow_head = 0;
  int64_t follow_origin = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateCacheConfigRequest, (),
                      (id, always_online, cache_in_minutes, cache_level, enable_develop_mode, follow_head,
                       follow_origin))
using GetCacheConfigResponse = UpdateCacheConfigRequest;
using UpdateCacheConfigResponse = jsonx::Empty;

// Named without the "Update" prefix that the other groups use, although its handler is
// UpdateSpeedOptimize. Code that derives type names from handler names would miss this group.
struct SpeedOptimizeRequest {
  std::string id;
  int64_t enable_css_auto_minify = 0;
  int64_t enable_html_auto_minify = 0;
  int64_t enable_js_auto_minify = 0;
  int64_t enable_pre_read_url = 0;
  int64_t enable_gzip = 0;
};
BOOST_DESCRIBE_STRUCT(SpeedOptimizeRequest, (),
                      (id, enable_css_auto_minify, enable_html_auto_minify, enable_js_auto_minify,
                       enable_pre_read_url, enable_gzip))
using GetSpeedOptimizeResponse = SpeedOptimizeRequest;
using SpeedOptimizeResponse = jsonx::Empty;

// The pages are strings; err_from_origin is the one number among them.
struct UpdateErrorPageRequest {
  std::string id;
  std::string reject_since_ip_location;
  std::string reject_waf;
  std::string err_code_500;
  int64_t err_from_origin = 0;
  std::string err_1000;
  std::string always_online;
  std::string managed_challenge;
  std::string captcha_challenge;
  std::string rate_limiting;
};
BOOST_DESCRIBE_STRUCT(UpdateErrorPageRequest, (),
                      (id, reject_since_ip_location, reject_waf, err_code_500, err_from_origin, err_1000,
                       always_online, managed_challenge, captcha_challenge, rate_limiting))
// Every page is set in a reply, "" where the site has not customised it.
using GetErrorPageResponse = UpdateErrorPageRequest;
using UpdateErrorPageResponse = jsonx::Empty;

struct UpdateNetworkConfigRequest {
  std::string id;
  // The underscore before the digit belongs to the name. Lower camel case drops it and has no
  // capital to put in its place: enable_http_2 becomes enable + Http + 2.
  int64_t enable_http_2 = 0;  // lowerCamel "enableHttp2"
  int64_t true_client_ip_mode = 0;
  std::string true_client_ip_value;
};
BOOST_DESCRIBE_STRUCT(UpdateNetworkConfigRequest, (), (id, enable_http_2, true_client_ip_mode, true_client_ip_value))
using GetNetworkConfigResponse = UpdateNetworkConfigRequest;
using UpdateNetworkConfigResponse = jsonx::Empty;

// The switch, the empty-referer strategy and both lists travel in one message, so an update that
// means to change just one of them still presents values for the others.
struct UpdateAntiStealingLinkRequest {
  std::string id;
  int64_t enable_anti_stealing_link = 0;
  int64_t empty_referer_strategy = 0;
  Strings white_list;
  Strings black_list;
};
BOOST_DESCRIBE_STRUCT(UpdateAntiStealingLinkRequest, (),
                      (id, enable_anti_stealing_link, empty_referer_strategy, white_list, black_list))
using GetAntiStealingLinkResponse = UpdateAntiStealingLinkRequest;
using UpdateAntiStealingLinkResponse = jsonx::Empty;

// Also the type of the read's reply, so the id is part of what GetSecuritySetting answers.
struct UpdateSecuritySettingRequest {
  std::string id;
  int64_t captcha_fresh = 0;
  int64_t level = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateSecuritySettingRequest, (), (id, captcha_fresh, level))
using GetSecuritySettingResponse = UpdateSecuritySettingRequest;
using UpdateSecuritySettingResponse = jsonx::Empty;

// One type serves requests and replies, which is why kReplyOnly has to mark the field that a
// request may not set. The mark is a string, not a reference to the member: if is_enable is
// renamed, the text must be changed by hand, because the compiler will not notice.
struct ProtocolPort {
  int64_t is_enable = 0;
  int64_t from_protocol = 0;
  int64_t from_port = 0;
  int64_t forward_kind = 0;
  int64_t to_protocol = 0;
  int64_t to_port = 0;

  // is_enable: set by the site, never taken from a request.
  static constexpr std::string_view kReplyOnly[] = {"is_enable"};
};
// is_enable stays in this list because replies carry it. kReplyOnly is a static constant and not a
// data field, so it is left out.
BOOST_DESCRIBE_STRUCT(ProtocolPort, (), (is_enable, from_protocol, from_port, forward_kind, to_protocol, to_port))

struct UpdateProtocolPortRequest {
  std::string id;
  // An entry has no id of its own, so a request cannot address a single port mapping; it sends a
  // list.
  jsonx::List<ProtocolPort> list;
};
BOOST_DESCRIBE_STRUCT(UpdateProtocolPortRequest, (), (id, list))
using GetProtocolPortResponse = UpdateProtocolPortRequest;
using UpdateProtocolPortResponse = jsonx::Empty;

// Shared by the update and the read's reply, like the other settings groups.
struct UpdateSslConfigRequest {
  std::string id;
  int64_t ssl_mode = 0;
  int64_t enable_force_https = 0;
  // Both underscores vanish in lower camel case: enable + Tls + 1 + 3.
  int64_t enable_tls_1_3 = 0;  // lowerCamel "enableTls13"
};
BOOST_DESCRIBE_STRUCT(UpdateSslConfigRequest, (), (id, ssl_mode, enable_force_https, enable_tls_1_3))
using GetSslConfigResponse = UpdateSslConfigRequest;
using UpdateSslConfigResponse = jsonx::Empty;

// GetManagedRuleRequest repeats these fields, so keep the two in line when a flag is added or
// removed.
struct UpdateManagedRuleRequest {
  std::string id;
  int64_t add_security_header = 0;
  int64_t add_visitor_location_header = 0;
  int64_t remove_visitor_ip_header = 0;
  int64_t remove_x_powered_by_header = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateManagedRuleRequest, (),
                      (id, add_security_header, add_visitor_location_header, remove_visitor_ip_header,
                       remove_x_powered_by_header))
using GetManagedRuleResponse = UpdateManagedRuleRequest;
using UpdateManagedRuleResponse = jsonx::Empty;

struct ClearCacheRequest {
  std::string id;
  // For example, method 1 comes with the URLs to drop in urls, while method 2 needs none. A method
  // left out stays 0, which is neither of the two values.
  int64_t method = 0;  // 1 the listed URLs, 2 everything
  Strings urls;
};
BOOST_DESCRIBE_STRUCT(ClearCacheRequest, (), (id, method, urls))
using ClearCacheResponse = jsonx::Empty;

// The operations both listeners serve with the same messages (the site service of each listener
// adds its own list and its own operations).
class SiteServiceShared {
 public:
  // Virtual so that a listener's service can be destroyed through a pointer to this base.
  virtual ~SiteServiceShared() = default;
  // CheckNS and ValidateNS have identical signatures, so swapping them in the route table would
  // still compile.
  virtual CheckNSResponse CheckNS(const Context& ctx, const CheckNSRequest& req) = 0;
  virtual CheckNSResponse ValidateNS(const Context& ctx, const CheckNSRequest& req) = 0;
  virtual DeleteSiteResponse DeleteSite(const Context& ctx, const DeleteSiteRequest& req) = 0;
  virtual UpdateSitePlanResponse UpdateSitePlan(const Context& ctx, const UpdateSitePlanRequest& req) = 0;
  // The five operations up to here are written out because they do not form update and read pairs.
  // The macro below takes thirteen columns of a row and uses the last six to declare such a pair.
  // A row added to site_settings.def gives this class two more pure virtual methods, which a
  // concrete service must then define; their routes still have to be added to AddSharedSiteRoutes.
  virtual ClearCacheResponse ClearCache(const Context& ctx, const ClearCacheRequest& req) = 0;

  // The settings groups: a change and a read each.
#define QV_SITE_SETTINGS(Record, ReadCmd, column, Member, document, send_op, node_part, Update, UpdateReq, UpdateRes, \
                         Get, GetReq, GetRes)                                                                     \
  virtual UpdateRes Update(const Context& ctx, const UpdateReq& req) = 0;                                         \
  virtual GetRes Get(const Context& ctx, const GetReq& req) = 0;
#include "internal/constant/site_settings.def"
#undef QV_SITE_SETTINGS
};

// The shared routes, in the order of the API definition (the rule and certificate routes of the
// same service are registered by their subsystems).
template <class S>
  requires std::derived_from<S, SiteServiceShared>
void AddSharedSiteRoutes(RouteTable<S>& t) {
  using B = SiteServiceShared;
  // The pointers name methods of the base class. Since these are virtual, a call on an S object
  // reaches the override in S, and one list of routes serves services of different types.
  t.Get("/api/v1/site/check_ns", "CheckNS", &B::CheckNS);
  t.Get("/api/v1/site/validate_ns", "ValidateNS", &B::ValidateNS);
  t.Post("/api/v1/site/delete", "DeleteSite", &B::DeleteSite);
  t.Post("/api/v1/site/cache_config/update", "UpdateCacheConfig", &B::UpdateCacheConfig);
  // The nine settings reads pass kReadOnly. The two name-server routes above are GET routes too,
  // but they are registered without it.
  t.Get("/api/v1/site/cache_config", "GetCacheConfig", &B::GetCacheConfig, kReadOnly);
  // ClearCache acts on the cache and is no settings group, so it has no matching read.
  t.Post("/api/v1/site/cache/clear", "ClearCache", &B::ClearCache);
  // The groups follow one path pattern: the read uses the bare group path and the change appends
  // "/update" to it.
  t.Post("/api/v1/site/speed_optimize/update", "UpdateSpeedOptimize", &B::UpdateSpeedOptimize);
  t.Get("/api/v1/site/speed_optimize", "GetSpeedOptimize", &B::GetSpeedOptimize, kReadOnly);
  t.Post("/api/v1/site/error_page/update", "UpdateErrorPage", &B::UpdateErrorPage);
  t.Get("/api/v1/site/error_page", "GetErrorPage", &B::GetErrorPage, kReadOnly);
  t.Post("/api/v1/site/network_config/update", "UpdateNetworkConfig", &B::UpdateNetworkConfig);
  t.Get("/api/v1/site/network_config", "GetNetworkConfig", &B::GetNetworkConfig, kReadOnly);
  t.Post("/api/v1/site/anti_stealing_link/update", "UpdateAntiStealingLink", &B::UpdateAntiStealingLink);
  t.Get("/api/v1/site/anti_stealing_link", "GetAntiStealingLink", &B::GetAntiStealingLink, kReadOnly);
  t.Post("/api/v1/site/security_setting/update", "UpdateSecuritySetting", &B::UpdateSecuritySetting);
  t.Get("/api/v1/site/security_setting", "GetSecuritySetting", &B::GetSecuritySetting, kReadOnly);
  // The path, the operation name and the method pointer are three independent arguments. The
  // compiler checks only that the method exists, so a copied line with a stale string goes
  // unnoticed.
  t.Post("/api/v1/site/protocol_port/update", "UpdateProtocolPort", &B::UpdateProtocolPort);
  t.Get("/api/v1/site/protocol_port", "GetProtocolPort", &B::GetProtocolPort, kReadOnly);
  t.Post("/api/v1/site/managed_rule/update", "UpdateManagedRule", &B::UpdateManagedRule);
  t.Get("/api/v1/site/managed_rule", "GetManagedRule", &B::GetManagedRule, kReadOnly);
  t.Post("/api/v1/site/ssl_config/update", "UpdateSslConfig", &B::UpdateSslConfig);
  t.Get("/api/v1/site/ssl_config", "GetSslConfig", &B::GetSslConfig, kReadOnly);
  // The path says update_plan while the operation is UpdateSitePlan; neither is derived from the
  // other.
  t.Post("/api/v1/site/update_plan", "UpdateSitePlan", &B::UpdateSitePlan);
}

}  // namespace qv::api::common::site::v1
