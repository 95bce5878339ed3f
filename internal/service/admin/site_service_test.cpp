// The site services' conversions and checks, and the route tables of both listeners tied to the
// operations they reach.
#include "internal/service/admin/site_service.h"

#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/user/site/v1/site.h"
#include "internal/service/users/site_service.h"
#include "pkg/context/caller.h"
#include "pkg/jsonx/jsonx.h"
#include "tests/support/refusal.h"

namespace qv::service {

namespace site_msg = api::common::site::v1;
namespace {

using support::RefusalName;

// The converters do not agree on what bad id text becomes: some give -1, others 0. The error a
// client sees depends on that value and on the command's own check, so the test pins both for each
// converter.
TEST(SiteConvert, IdsThatDoNotParse) {
  // Deletion and the name-server reads tell an explicit 0 from a malformed id.
  const struct {
    // "abc" and "" end in the same refusal as a literal "-1", which is the mark for malformed
    // text. The text "-5" passes, so these checks single out -1 and 0 and do not ask for a
    // positive id.
    const char* id;
    const char* want;  // "" passes
  } del[] = {{"abc", "ErrorIDIllegal"}, {"", "ErrorIDIllegal"}, {"-1", "ErrorIDIllegal"},
             {"0", "ErrorParamIllegal"}, {"-5", ""},           {"123", ""}};
  for (const auto& c : del) {
    // RefusalName runs the call and gives the name of the error it raised, or an empty text when
    // it raised none. Deletion and the name-server check must answer alike, so one table serves
    // both.
    EXPECT_EQ(RefusalName([&] { ToInnerSiteDeleteReq({c.id}).Validate(); }), c.want) << c.id;
    EXPECT_EQ(RefusalName([&] { ToInnerCheckNSReq({c.id}).Validate(); }), c.want) << c.id;
  }
  // Settings reads: both come out as no id; the TLS read answers its own error.
  EXPECT_EQ(RefusalName([&] { cmd::SiteIDCmd{ToInnerSiteId("abc")}.Validate(); }), "ErrorSiteIDEmpty");
  EXPECT_EQ(RefusalName([&] { cmd::GetSslConfigCmd{ToInnerSiteId("abc")}.Validate(); }), "ErrorIDIllegal");
  // One more than the largest signed 64-bit number, 9223372036854775807. Overflow counts as
  // malformed and gives 0; it does not wrap to a negative id.
  EXPECT_EQ(ToInnerSiteId("9223372036854775808"), 0);

  // Site creation marks a bad plan id with -1, and an empty text counts as bad too. The plan
  // change below gives 0 for the same text "x".
  EXPECT_EQ(ToInnerSiteCreateReq({.domain = "a.com", .plan_id = "x"}).PlanID, -1);
  EXPECT_EQ(ToInnerSiteCreateReq({.domain = "a.com", .plan_id = ""}).PlanID, -1);
  // Each id falls back by itself: the site id 7 survives beside a plan id and a region id that do
  // not parse.
  auto plan = ToInnerUpdateSitePlanReq({.id = "7", .plan_id = "x", .region_id = "east"});
  EXPECT_EQ(plan.ID, 7);
  EXPECT_EQ(plan.PlanID, 0);
  EXPECT_EQ(plan.RegionID, 0);
  EXPECT_EQ(ToInnerGetSiteByIdReq({.id = "x", .secret = "s"}).ID, 0);
}

TEST(SiteConvert, AdminListFilters) {
  // Every filter member gets a value of its own, so a converter call with two arguments crossed,
  // such as offset and limit, would show in the checks below.
  auto q = ToInnerAdminSiteQueryReq({.offset = 5, .limit = 20, .sort = "domain", .order = "asc", .created_from = 10,
                                     .created_to = 20, .keyword = "exa", .user_group_id = "g", .user_id = "42",
                                     .cert_status = 65537});
  // Asserted because the next lines dereference the filter; a plain expectation would carry on
  // into an empty one.
  ASSERT_TRUE(q.Filter);
  EXPECT_EQ(q.Filter->offset, 5);
  EXPECT_EQ(q.Filter->limit, 20);
  EXPECT_EQ(q.Filter->keyword, "exa");
  EXPECT_EQ(q.Filter->created_to, 20);
  EXPECT_EQ(q.UserGroupID, 0);  // not a number: no filter
  EXPECT_EQ(q.UserID, 42);
  EXPECT_EQ(q.CertificateStatus, 1);  // 16 bits kept
  // Validate sees the narrowed status: 65537 is 65536 + 1, so the value checked is 1.
  EXPECT_EQ(RefusalName([&] { q.Validate(); }), "");

  // Each refused row sets a single member. The first row passes with the rest at their defaults,
  // which shows that an empty sort, an empty order and status 0 are accepted. The limit may be 500
  // itself; 501 is the first value refused.
  const struct {
    site_msg::AdminQuerySiteRequest r;
    const char* want;
  } checks[] = {
      {{.limit = 500}, ""},
      {{.limit = 501}, "ErrorLimitIllegal"},
      {{.sort = "name"}, "ErrorSortIllegal"},
      {{.order = "up"}, "ErrorOrderIllegal"},
      {{.cert_status = 6}, "ErrorCertificateStatus"},
  };
  for (const auto& c : checks) {
    auto cmd = ToInnerAdminSiteQueryReq(c.r);
    EXPECT_EQ(RefusalName([&] { cmd.Validate(); }), c.want) << c.want;
  }
}

TEST(SiteConvert, CustomerListOwnerFromTheContext) {
  // The caller's id is text in the context, so the converter has to parse it: "77" becomes owner
  // 77, though the request names no owner.
  auto ctx = caller::WithCaller(Context::Background(), "77", caller::kRoleCustomer);
  EXPECT_EQ(ToInnerUserSiteQueryReq(ctx, {.limit = 3}).UserID, 77);
  // The refusal comes from the converter itself, before any Validate. "0" parses as a number and
  // is still refused; in the administrators' list a 0 would mean no owner filter.
  for (const char* bad : {"", "x", "0"}) {
    auto c = caller::WithCaller(Context::Background(), bad, caller::kRoleCustomer);
    EXPECT_EQ(RefusalName([&] { ToInnerUserSiteQueryReq(c, {}); }), "ErrorUserIdParse") << bad;
  }
}

// Takes write requests through their converter and Validate without a use case behind them.
// Several rows pin the order of the checks, because a request that breaks two rules answers only
// the first one found.
TEST(SiteConvert, WriteChecks) {
  // The first two rows show how order is pinned. Mode 5 without an id answers the mode error, and
  // mode 2 without an id answers the id error, so the mode is checked first. The lambdas have
  // different types, which is why the table stores them as std::function; the last member labels a
  // failure.
  const struct {
    std::function<void()> check;
    const char* want;
    const char* what;
  } cases[] = {
      {[] { ToSettingsCmd<cmd::UpdateSslConfigCmd>(site_msg::UpdateSslConfigRequest{.ssl_mode = 5}).Validate(); }, "ErrorTlsCryptMode", "ssl mode before id"},
      {[] { ToSettingsCmd<cmd::UpdateSslConfigCmd>(site_msg::UpdateSslConfigRequest{.ssl_mode = 2}).Validate(); }, "ErrorIDIllegal", "ssl id last"},
      {[] { ToSettingsCmd<cmd::UpdateNetworkConfigCmd>(site_msg::UpdateNetworkConfigRequest{.id = "1", .true_client_ip_mode = 4}).Validate(); },
       "ErrorTrueClientIPValue", "mode 4 without value"},
      {[] { ToSettingsCmd<cmd::UpdateNetworkConfigCmd>(site_msg::UpdateNetworkConfigRequest{.id = "1", .true_client_ip_mode = -1}).Validate(); },
       "ErrorTrueClientIPMode", "negative mode"},
      {[] { ToSettingsCmd<cmd::UpdateNetworkConfigCmd>(site_msg::UpdateNetworkConfigRequest{.id = "1", .true_client_ip_mode = 5, .true_client_ip_value = "X-A"}).Validate(); },
       "", "mode 5"},
      {[] { ToSettingsCmd<cmd::UpdateSecuritySettingCmd>(site_msg::UpdateSecuritySettingRequest{.id = "1", .level = 6}).Validate(); }, "ErrorCaptchaLevel", "level 6"},
      {[] { ToSettingsCmd<cmd::UpdateManagedRuleCmd>(site_msg::UpdateManagedRuleRequest{.id = "1", .add_security_header = 2, .add_visitor_location_header = 2}).Validate(); },
       "ErrorAddVisitorLocationHeader", "location header first"},
      {[] { ToSettingsCmd<cmd::UpdateCacheConfigCmd>(site_msg::UpdateCacheConfigRequest{.id = "1", .cache_in_minutes = 30}).Validate(); }, "ErrorCacheInMinutes",
       "ttl without follow_head -1"},
      {[] { ToSettingsCmd<cmd::UpdateCacheConfigCmd>(site_msg::UpdateCacheConfigRequest{.id = "1", .cache_in_minutes = 1200, .follow_head = -1}).Validate(); }, "",
       "ttl 1200"},
      {[] { ToInnerUpdateSitePlanReq({.id = "1", .plan_id = "2", .plan_type = 1}).Validate(); }, "", "flow plan"},
      {[] {
         // The limit of 11 is one above the cap of 10. The next row sets both to 10 and passes, so
         // the limit may equal the cap.
         ToInnerUpdateSitePlanReq({.id = "1", .plan_id = "2", .plan_type = 2, .bandwidth_cap = 10, .bandwidth_day = 30,
                                   .is_renew_bandwidth = 1, .custom_bandwidth_limit = 11})
             .Validate();
       },
       "ErrorSiteCustomBandwidthLimit", "limit above cap"},
      {[] {
         // The 45 counts seconds, as the label says, far less than the 86400 of one day. A plan
         // change accepts it: this check does not ask for whole days.
         ToInnerUpdateSitePlanReq({.id = "1", .plan_id = "2", .plan_type = 2, .bandwidth_cap = 10, .bandwidth_day = 45,
                                   .is_renew_bandwidth = 1, .custom_bandwidth_limit = 10})
             .Validate();
       },
       "", "45 s passes a plan change"},
      {[] { ToInnerClearCacheReq({.id = "1", .method = 2}).Validate(); }, "", "purge all without urls"},
      {[] { ToInnerClearCacheReq({.id = "1", .method = 1}).Validate(); }, "ErrorClearCacheUrlEmpty", "purge by url"},
      {[] { ToInnerClearCacheReq({.id = "1", .method = 1, .urls = {"http://a.com/x y"}}).Validate(); },
       "ErrorClearCacheUrlInvalid", "blank in url"},
      {[] { cmd::GetSiteByDomainCmd{"", ""}.Validate(); }, "ErrorDomainEmpty", "domain first"},
  };
  // One loop runs every row with expectations instead of assertions, so a failing row does not
  // hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(RefusalName(c.check), c.want) << c.what;

  // A port rule's is_enable never comes from the request.
  auto ports = ToSettingsCmd<cmd::UpdateProtocolPortCmd>(site_msg::UpdateProtocolPortRequest{.id = "1", .list = {{.is_enable = 1, .from_protocol = 1, .from_port = 2080,
                                                                  .forward_kind = 3}}});
  // The size is asserted because the lines below index the list, and an empty one has no first
  // element.
  ASSERT_EQ(ports.list.size(), 1u);
  // The request sends 1 and the command holds 0, while the port beside it arrives unchanged: one
  // member is dropped, not the whole rule.
  EXPECT_EQ(ports.list[0].is_enable, 0);
  EXPECT_EQ(ports.list[0].from_port, 2080);
  // The command can tell a list that was set from one that was not. A request that leaves the list
  // out still arrives as set.
  EXPECT_TRUE(ToSettingsCmd<cmd::UpdateProtocolPortCmd>(site_msg::UpdateProtocolPortRequest{.id = "1"}).list.is_set());  // an empty list removes every rule
}

// The group converters match members by name: every member a request sets reaches the record,
// and the record's read answers it back as it came.
TEST(SiteConvert, SettingsMembersTravelByName) {
  // The message spells enable_http_2 and the command enable_http2, so matching by name does not
  // need the underscores to agree.
  auto net = ToSettingsCmd<cmd::UpdateNetworkConfigCmd>(site_msg::UpdateNetworkConfigRequest{
      .id = "5", .enable_http_2 = 1, .true_client_ip_mode = 4, .true_client_ip_value = "X-IP"});
  EXPECT_EQ(net.id, 5);
  EXPECT_EQ(net.enable_http2, 1);
  EXPECT_EQ(net.true_client_ip_value, "X-IP");

  // The members set here carry values that differ from one another, so two members crossed on the
  // way would change the text compared below.
  const site_msg::UpdateErrorPageRequest pages{.id = "7", .reject_since_ip_location = "a", .reject_waf = "b",
                                               .err_code_500 = "c", .err_from_origin = -1, .err_1000 = "d",
                                               .always_online = "e", .managed_challenge = "f",
                                               .captcha_challenge = "g", .rate_limiting = "h"};
  auto page_cmd = ToSettingsCmd<cmd::UpdateErrorPageCmd>(pages);
  // The request above sets no such page, so the command's member stays empty and takes no
  // neighbour's value.
  EXPECT_EQ(page_cmd.proxy_in_arrears, "");
  // Request and reply are different types, so they are compared as JSON. That covers all written
  // members at once, and it requires the same names in the same order on both sides.
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetErrorPageResponse>(page_cmd)), jsonx::ToJson(pages));

  // One entry against two: if the converters exchanged the white and black lists, the texts would
  // differ.
  const site_msg::UpdateAntiStealingLinkRequest links{.id = "8", .enable_anti_stealing_link = 1,
                                                      .empty_referer_strategy = -1, .white_list = {"a.com"},
                                                      .black_list = {"b.com", "c.com"}};
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetAntiStealingLinkResponse>(
                ToSettingsCmd<cmd::UpdateAntiStealingLinkCmd>(links))),
            jsonx::ToJson(links));

  // The -1 has to survive both conversions as it is; turning it into 0 or 1 on the way would fail
  // the comparison.
  const site_msg::UpdateSslConfigRequest tls{.id = "9", .ssl_mode = 3, .enable_force_https = 1, .enable_tls_1_3 = -1};
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetSslConfigResponse>(ToSettingsCmd<cmd::UpdateSslConfigCmd>(tls))),
            jsonx::ToJson(tls));

  // A stored rule answers its is_enable.
  cmd::UpdateProtocolPortCmd stored{.id = 4, .list = {cmd::ProtocolPort{.is_enable = -1, .from_protocol = 1,
                                                                        .from_port = 8080, .forward_kind = 3}}};
  // The opposite direction to the port rule in WriteChecks: there the request's is_enable is
  // dropped on the way in, here the stored -1 must come out.
  auto ports = ToSettingsReply<site_msg::GetProtocolPortResponse>(stored);
  ASSERT_EQ(ports.list.size(), 1u);
  EXPECT_EQ(ports.list[0].is_enable, -1);
  EXPECT_EQ(ports.list[0].from_port, 8080);
}

// The expected texts are whole JSON objects, so the order of members, zeros that are still
// written, and null against [] are all part of what clients receive. A change in any of them fails
// here.
TEST(SiteConvert, Replies) {
  // A cache document without an id answers the empty message; the other groups answer id "0".
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetCacheConfigResponse>(cmd::UpdateCacheConfigCmd{.id = 0, .cache_in_minutes = 240})),
            R"({"id":"","always_online":0,"cache_in_minutes":0,"cache_level":0,"enable_develop_mode":0,"follow_head":0,"follow_origin":0})");
  // A default command has no id and no list, and they print as "0" and null.
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetProtocolPortResponse>(cmd::UpdateProtocolPortCmd{})), R"({"id":"0","list":null})");
  // Setting only the id shows that both lists print null when nothing was stored, and that the id
  // goes out as text.
  EXPECT_EQ(jsonx::ToJson(ToSettingsReply<site_msg::GetAntiStealingLinkResponse>(cmd::UpdateAntiStealingLinkCmd{.id = 3})),
            R"({"id":"3","enable_anti_stealing_link":0,"empty_referer_strategy":0,"white_list":null,"black_list":null})");
  // The status -1 passes through unchanged, and of the two record lists the empty one prints null.
  EXPECT_EQ(jsonx::ToJson(ToPbCheckNSRes({.ID = 9, .NameServer = {-1, {}, {"ns1.example.com"}}})),
            R"({"id":"9","ns_status":-1,"ns_record":null,"replace_ns_record":["ns1.example.com"]})");
  // With no rows a site list prints [] on both listeners, unlike the settings lists above, which
  // print null.
  EXPECT_EQ(jsonx::ToJson(UserToPbSiteQueryRes({})), R"({"list":[],"total":0})");
  EXPECT_EQ(jsonx::ToJson(AdminToPbSiteQueryRes({}, 0)), R"({"list":[],"total":0})");
  // A default result gives "0" for its ids, while a plain text member such as domain stays empty.
  EXPECT_EQ(jsonx::ToJson(ToPbGetSiteByIDRes({})), R"({"id":"0","user_id":"0","region_id":"0","domain":""})");

  res::SitePlanBindInfoWithPlan plan;
  plan.BindInfo = {.Id = 1, .SiteId = 2, .PlanId = 3, .PlanType = 2, .NumDays = 2592000, .ExpireAt = 1000000};
  // Now is set 3 days and 5 seconds before the end: 259205 / 86400 truncates to 3. The extra 5
  // seconds prove that the part of a day is dropped, not rounded up.
  auto info = ToPbPlanAvailableInfoResponse(plan, 1000000 - 86400 * 3 - 5);
  EXPECT_EQ(info.fmt_validity_period, 30);
  EXPECT_EQ(info.fmt_less_period, 3);
  EXPECT_EQ(info.bind_info->plan_id, "3");
  EXPECT_EQ(info.bill_info->plan_info, "0Mbps 0天");
}

// Every route reaches the operation its name says, on both listeners.
#define QV_RECORD(Rep, Name, Req) \
  site_msg::Rep Name(const Context&, const site_msg::Req&) override { \
    called = #Name;                                                    \
    return {};                                                         \
  }
// The operations both listeners offer, written once and pasted into both recorders; the 23 rows
// match the 23 entries of the shared route map below. A recorder must have a member named called,
// which the methods write. The override in each row makes the compiler refuse a name or request
// type that the interface does not have.
#define QV_SHARED_RECORDERS                                                         \
  QV_RECORD(CheckNSResponse, CheckNS, CheckNSRequest)                               \
  QV_RECORD(CheckNSResponse, ValidateNS, CheckNSRequest)                            \
  QV_RECORD(DeleteSiteResponse, DeleteSite, DeleteSiteRequest)                      \
  QV_RECORD(UpdateSitePlanResponse, UpdateSitePlan, UpdateSitePlanRequest)          \
  QV_RECORD(ClearCacheResponse, ClearCache, ClearCacheRequest)                      \
  QV_RECORD(UpdateCacheConfigResponse, UpdateCacheConfig, UpdateCacheConfigRequest) \
  QV_RECORD(GetCacheConfigResponse, GetCacheConfig, GetCacheConfigRequest)          \
  QV_RECORD(SpeedOptimizeResponse, UpdateSpeedOptimize, SpeedOptimizeRequest)       \
  QV_RECORD(GetSpeedOptimizeResponse, GetSpeedOptimize, GetSpeedOptimizeRequest)    \
  QV_RECORD(UpdateErrorPageResponse, UpdateErrorPage, UpdateErrorPageRequest)       \
  QV_RECORD(GetErrorPageResponse, GetErrorPage, GetErrorPageRequest)                \
  QV_RECORD(UpdateNetworkConfigResponse, UpdateNetworkConfig, UpdateNetworkConfigRequest)          \
  QV_RECORD(GetNetworkConfigResponse, GetNetworkConfig, GetNetworkConfigRequest)                   \
  QV_RECORD(UpdateAntiStealingLinkResponse, UpdateAntiStealingLink, UpdateAntiStealingLinkRequest) \
  QV_RECORD(GetAntiStealingLinkResponse, GetAntiStealingLink, GetAntiStealingLinkRequest)          \
  QV_RECORD(UpdateSecuritySettingResponse, UpdateSecuritySetting, UpdateSecuritySettingRequest)    \
  QV_RECORD(GetSecuritySettingResponse, GetSecuritySetting, GetSecuritySettingRequest)             \
  QV_RECORD(UpdateProtocolPortResponse, UpdateProtocolPort, UpdateProtocolPortRequest)             \
  QV_RECORD(GetProtocolPortResponse, GetProtocolPort, GetProtocolPortRequest)                      \
  QV_RECORD(UpdateManagedRuleResponse, UpdateManagedRule, UpdateManagedRuleRequest)                \
  QV_RECORD(GetManagedRuleResponse, GetManagedRule, GetManagedRuleRequest)                         \
  QV_RECORD(UpdateSslConfigResponse, UpdateSslConfig, UpdateSslConfigRequest)                      \
  QV_RECORD(GetSslConfigResponse, GetSslConfig, GetSslConfigRequest)

// Stands in for the administrators' service with no use case behind it: each operation only notes
// its own name and returns an empty reply, so a route can be tied to the method it reaches.
struct AdminRecorder final : api::admin::site::v1::SiteServiceHTTPServer {
  // The name of the operation last invoked. Walk clears it before each route, so a route that
  // reaches nothing cannot pass on the name left by the one before.
  std::string called;
  // Expands to methods that override the interface's operations; those below it belong to the
  // administrators' listener alone.
  QV_SHARED_RECORDERS
  QV_RECORD(AdminQuerySiteResponse, QuerySite, AdminQuerySiteRequest)
  QV_RECORD(GetSiteByDomainResponse, GetSiteByDomain, GetSiteByDomainRequest)
  QV_RECORD(GetSiteByIdResponse, GetSiteById, GetSiteByIdRequest)
  QV_RECORD(SyncSiteConfigResponse, SyncSiteConfig, SyncSiteConfigRequest)
};

// The customers' counterpart. Its QuerySite has the same name as the administrators' but its own
// request and reply types, so it cannot be part of the shared rows.
struct UserRecorder final : api::user::site::v1::SiteServiceHTTPServer {
  std::string called;
  QV_SHARED_RECORDERS
  QV_RECORD(CreateSiteResponse, CreateSite, CreateSiteRequest)
  QV_RECORD(UserQuerySiteResponse, QuerySite, UserQuerySiteRequest)
};

// "METHOD path" -> operation, for every route of one listener's table; each route invoked once.
template <class Recorder>
std::map<std::string, std::string> Walk(Recorder& rec, std::vector<api::common::BoundRoute> routes,
                                        const std::string& prefix) {
  // Keyed by method and path together, since one path could serve both methods. A second route
  // with the same key would overwrite the first.
  std::map<std::string, std::string> out;
  for (auto& r : routes) {
    api::common::HttpRequest req;
    req.method = r.method;
    req.path = r.path;
    // Only a POST would carry a body, so only it names a content type. The body itself stays
    // empty, and decoding must cope with that.
    if (r.method == "POST") req.headers.emplace_back("Content-Type", "application/json");
    // The message is type-erased: std::any holds the request type of this one route, so it must go
    // to the same route's invoke.
    std::any msg = r.decode(req);
    rec.called.clear();
    r.invoke(Context::Background(), msg);
    // Ties the operation text in the table to the method really called: the recorder supplies the
    // short name and the prefix the service. A mismatch is noted and the walk goes on to the
    // remaining routes.
    EXPECT_EQ(r.operation, prefix + rec.called) << r.path;
    // Drops the service prefix so that both listeners can be compared with the same short names.
    // An operation text shorter than the prefix would make substr throw.
    out[r.method + " " + r.path] = r.operation.substr(prefix.size());
  }
  return out;
}

TEST(SiteRoutes, TablesOfBothListeners) {
  // Holds what the two listeners have in common. Each expected table starts as a copy of it, so a
  // shared route that is absent from one listener fails for that listener.
  const std::map<std::string, std::string> shared = {
      {"GET /api/v1/site/check_ns", "CheckNS"},
      {"GET /api/v1/site/validate_ns", "ValidateNS"},
      {"POST /api/v1/site/delete", "DeleteSite"},
      {"POST /api/v1/site/update_plan", "UpdateSitePlan"},
      {"POST /api/v1/site/cache/clear", "ClearCache"},
      {"POST /api/v1/site/cache_config/update", "UpdateCacheConfig"},
      {"GET /api/v1/site/cache_config", "GetCacheConfig"},
      {"POST /api/v1/site/speed_optimize/update", "UpdateSpeedOptimize"},
      {"GET /api/v1/site/speed_optimize", "GetSpeedOptimize"},
      {"POST /api/v1/site/error_page/update", "UpdateErrorPage"},
      {"GET /api/v1/site/error_page", "GetErrorPage"},
      {"POST /api/v1/site/network_config/update", "UpdateNetworkConfig"},
      {"GET /api/v1/site/network_config", "GetNetworkConfig"},
      {"POST /api/v1/site/anti_stealing_link/update", "UpdateAntiStealingLink"},
      {"GET /api/v1/site/anti_stealing_link", "GetAntiStealingLink"},
      {"POST /api/v1/site/security_setting/update", "UpdateSecuritySetting"},
      {"GET /api/v1/site/security_setting", "GetSecuritySetting"},
      {"POST /api/v1/site/protocol_port/update", "UpdateProtocolPort"},
      {"GET /api/v1/site/protocol_port", "GetProtocolPort"},
      {"POST /api/v1/site/managed_rule/update", "UpdateManagedRule"},
      {"GET /api/v1/site/managed_rule", "GetManagedRule"},
      {"POST /api/v1/site/ssl_config/update", "UpdateSslConfig"},
      {"GET /api/v1/site/ssl_config", "GetSslConfig"},
  };
  AdminRecorder admin;
  // The routes call into the recorder, so it is declared before them and lives until the test
  // ends.
  auto admin_routes = api::admin::site::v1::RegisterSiteServiceHTTPServer(admin);
  auto want_admin = shared;
  // Inserting keeps the old entry when a key is already there, so the routes added here must not
  // appear in the shared map.
  want_admin.insert({{"GET /api/v1/site/query", "QuerySite"},
                     {"GET /api/v1/site/ats/domain", "GetSiteByDomain"},
                     {"GET /api/v1/site/ats", "GetSiteById"},
                     {"POST /api/v1/site/ats/sync", "SyncSiteConfig"}});
  // Walk takes the routes by value, which leaves admin_routes whole for the guard checks at the
  // end. Comparing whole maps catches an extra route as well as a lost one.
  EXPECT_EQ(Walk(admin, admin_routes, "/api.admin.site.v1.SiteService/"), want_admin);

  UserRecorder user;
  auto want_user = shared;
  // The query path is the same as on the administrators' listener, but it reaches this listener's
  // own QuerySite.
  want_user.insert({{"GET /api/v1/site/query", "QuerySite"}, {"POST /api/v1/site/create", "CreateSite"}});
  EXPECT_EQ(Walk(user, api::user::site::v1::RegisterSiteServiceHTTPServer(user), "/api.user.site.v1.SiteService/"),
            want_user);

  // Guards: only the two node lookups go without token and access list; the three carry the secret.
  for (const auto& r : admin_routes) {
    // The sync route lies under the same path but is not one of the lookups: it needs the token
    // and the access list as well as the node secret.
    const bool lookup = r.path == "/api/v1/site/ats" || r.path == "/api/v1/site/ats/domain";
    // Comparing two truth values checks both directions: a lookup that gains a token fails, and so
    // does any other route that loses its own.
    EXPECT_EQ(r.guards.token == api::common::Token::kNone, lookup) << r.path;
    EXPECT_EQ(r.guards.access_list, !lookup) << r.path;
    // The prefix covers exactly three paths in this table: the lookup by id, the lookup by domain
    // and the sync.
    EXPECT_EQ(r.guards.node_secret, r.path.starts_with("/api/v1/site/ats")) << r.path;
  }
}

}  // namespace
}  // namespace qv::service
