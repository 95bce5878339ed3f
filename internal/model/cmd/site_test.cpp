/*
 * Tests the checks of the site commands and of the settings groups, chiefly with tables that pair
 * a command with the name of the expected error, "" meaning that it passes. ExpectChecks runs such
 * a table, and small builders supply long pages, port rules and plan commands. Many rows sit just
 * inside or just outside a limit, and some break two rules at once to fix which error comes first.
 * Where Validate also rewrites the command, a separate command is validated and its members are
 * inspected afterwards.
 */
#include "internal/model/cmd/site.h"

#include <gtest/gtest.h>

#include "internal/model/entity/site_testing.h"
#include "internal/model/cmd/site_settings.h"

namespace qv::cmd {
namespace {

using entity::testing::Thrown;

// The command type has to be named at the call, since it cannot be deduced from a nested braced
// list. The cases are taken by value because some Validate methods change their command: creation
// cleans the domain and the site query fills its filter.
template <class C>
void ExpectChecks(std::vector<std::pair<C, std::string>> cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // The rows have no names of their own, so the trace adds the index and the wanted error to a
    // failure message.
    SCOPED_TRACE("case " + std::to_string(i) + " wants " + cases[i].second);
    // The reference must not be const, or the commands whose Validate is not const would not
    // compile.
    auto& c = cases[i].first;
    EXPECT_EQ(Thrown([&] { c.Validate(); }, cases[i].second), cases[i].second);
  }
}

// Gives a page of exactly the asked size that begins with the placeholder and is filled up with
// "x". The size must be at least the placeholder's length, otherwise resize would cut it off.
std::string PageOf(size_t bytes, std::string_view placeholder) {
  std::string s(placeholder);
  s.resize(bytes, 'x');
  return s;
}

// Members that a row leaves out stay 0, which means not given, so just the named ones are tested.
// The cache time of 240 minutes is tried with each value of follow_head and passes with -1 alone;
// 1200 is the longest time and 1201 fails. A level of 0 would pass, while -1 and 4 lie just
// outside 1 to 3.
TEST(SiteSettingsCmd, CacheChecks) {
  ExpectChecks<UpdateCacheConfigCmd>({
      {{.id = 0, .cache_level = 2}, "ErrorSiteIDEmpty"},
      {{.id = 7, .always_online = 2}, "ErrorAlwaysOnline"},
      // A browser cache time needs follow_head -1.
      {{.id = 7, .cache_in_minutes = 240, .follow_head = 0}, "ErrorCacheInMinutes"},
      {{.id = 7, .cache_in_minutes = 240, .follow_head = 1}, "ErrorCacheInMinutes"},
      {{.id = 7, .cache_in_minutes = 240, .follow_head = -1}, ""},
      {{.id = 7, .cache_in_minutes = 1200, .follow_head = -1}, ""},
      {{.id = 7, .cache_in_minutes = 1201, .follow_head = -1}, "ErrorCacheInMinutes"},
      {{.id = 7, .cache_in_minutes = -5, .follow_head = -1}, "ErrorCacheInMinutes"},
      {{.id = 7, .cache_level = 4}, "ErrorCacheLevel"},
      {{.id = 7, .cache_level = -1}, "ErrorCacheLevel"},
      {{.id = 7, .enable_develop_mode = 2}, "ErrorEnableDevelopMode"},
      {{.id = 7, .follow_head = 9, .follow_origin = 2}, "ErrorFollowOrigin"},
      {{.id = 7, .follow_head = 9}, ""},  // follow_head itself may hold anything
  });
}

// Rows with two bad switches fix the order of the checks. With both the script minify and the gzip
// switch at 2, the minify error is expected because gzip is checked last.
TEST(SiteSettingsCmd, SwitchGroupsCheckInOrder) {
  ExpectChecks<UpdateSpeedOptimizeCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .enable_js_auto_minify = 2, .enable_gzip = 2}, "ErrorAutoMinifyParam"},
      {{.id = 7, .enable_pre_read_url = -2, .enable_gzip = 2}, "ErrorPreReadUrlParam"},
      {{.id = 7, .enable_gzip = 2}, "ErrorGzipParam"},
      {{.id = 7, .enable_css_auto_minify = -1, .enable_gzip = 1}, ""},
  });
  // The visitor location switch is checked before the security header switch, although the struct
  // declares them the other way round. The first row with two bad values depends on that.
  ExpectChecks<UpdateManagedRuleCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .add_security_header = 2, .add_visitor_location_header = 2}, "ErrorAddVisitorLocationHeader"},
      {{.id = 7, .add_security_header = 2, .remove_visitor_ip_header = 2}, "ErrorAddSecurityHeader"},
      {{.id = 7, .remove_visitor_ip_header = 2}, "ErrorRemoveVisitorIpHeader"},
      {{.id = 7, .remove_x_powered_by_header = 5}, "ErrorRemoveXPoweredByHeader"},
  });
  // Level 0 passes as not given, while -1 and 6 fall outside 1 to 5.
  ExpectChecks<UpdateSecuritySettingCmd>({
      {{.id = 0, .level = 3}, "ErrorSiteIDEmpty"},
      {{.id = 7, .level = 6}, "ErrorCaptchaLevel"},
      {{.id = 7, .level = -1}, "ErrorCaptchaLevel"},
      {{.id = 7, .captcha_fresh = -30, .level = 0}, ""},
  });
  // The id comes last, with its own error.
  ExpectChecks<UpdateSslConfigCmd>({
      {{.id = 0, .ssl_mode = 5}, "ErrorTlsCryptMode"},
      {{.id = 7, .ssl_mode = -1}, "ErrorTlsCryptMode"},
      {{.id = 0, .ssl_mode = 4}, "ErrorIDIllegal"},
      {{.id = 7, .enable_force_https = 2}, "ErrorEnableForceHttps"},
      {{.id = 7, .enable_tls_1_3 = 2}, "ErrorEnableTls13"},
      {{.id = 7, .ssl_mode = 1, .enable_force_https = -1, .enable_tls_1_3 = 1}, ""},
  });
}

TEST(SiteSettingsCmd, ErrorPageChecks) {
  // Text around the placeholders does not matter, but the three names must form one run with
  // single spaces. The row with line breaks between the same names therefore fails.
  const std::string geo = "<p>::CLIENT_IP:: ::RAY_ID:: ::GEO::</p>";
  // The two large err_1000 pages both carry their placeholder and differ by one byte, so the size
  // alone decides between them. The rate_limiting and reject_waf pages need no placeholder and are
  // tried with filler only. In the row with three bad pages the location page is reported, being
  // the first one checked.
  ExpectChecks<UpdateErrorPageCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .err_from_origin = 2}, "ErrErrFromOrigin"},
      {{.id = 7, .reject_since_ip_location = geo}, ""},
      {{.id = 7, .reject_since_ip_location = "::CLIENT_IP::\n::RAY_ID::\n::GEO::"}, "ErrRejectSinceIpLocation"},
      // Pages are taken in a fixed order.
      {{.id = 7, .err_1000 = "x", .err_code_500 = "x", .reject_since_ip_location = "x"}, "ErrRejectSinceIpLocation"},
      {{.id = 7, .err_1000 = "x", .err_code_500 = "x"}, "ErrErrCode500"},
      {{.id = 7, .err_1000 = "::HTTP_ERROR_500S_BOX::"}, "ErrErr1000"},
      {{.id = 7, .always_online = "none"}, "ErrAlwaysOnline"},
      // The built-in challenge placeholders are not the ones a customer page must carry.
      {{.id = 7, .captcha_challenge = "::CAPTCHA_CHALLENGE_BOX::"}, "ErrCaptchaChallenge"},
      {{.id = 7, .captcha_challenge = "::CAPTCHA_BOX::", .managed_challenge = "::MANAGED_CHALLENGE_BOX::"},
       "ErrManagedChallenge"},
      {{.id = 7, .err_1000 = PageOf(1049599, "::HTTP_ERROR_1000S_BOX::")}, ""},
      {{.id = 7, .err_1000 = PageOf(1049600, "::HTTP_ERROR_1000S_BOX::")}, "ErrErrorPageSize"},
      {{.id = 7, .rate_limiting = PageOf(1049600, "")}, "ErrErrorPageSize"},
      {{.id = 7, .reject_waf = PageOf(1049600, "")}, "ErrErrorPageSize"},
      {{.id = 7, .proxy_in_arrears = PageOf(2000000, "")}, ""},
  });
}

// Mode 4 is the one mode that needs a value; mode 5 passes without one. The row with mode 1 and a
// tab shows that a value is checked even when the mode does not ask for it. The string with a NUL
// is built with its length of 3, since the literal alone would end after "X" and be a valid token.
TEST(SiteSettingsCmd, NetworkChecks) {
  ExpectChecks<UpdateNetworkConfigCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .true_client_ip_mode = 4}, "ErrorTrueClientIPValue"},
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = "X-Client-IP"}, ""},
      {{.id = 7, .true_client_ip_mode = 5}, ""},
      {{.id = 7, .true_client_ip_mode = 6}, "ErrorTrueClientIPMode"},
      {{.id = 7, .true_client_ip_mode = -1}, "ErrorTrueClientIPMode"},
      // The value is sent on as a header: only token characters, at most 64.
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = "X-IP\r\nSet-Cookie: a=b"}, "ErrorTrueClientIPValue"},
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = std::string("X\0Y", 3)}, "ErrorTrueClientIPValue"},
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = "X Real"}, "ErrorTrueClientIPValue"},
      {{.id = 7, .true_client_ip_mode = 1, .true_client_ip_value = "a\tb"}, "ErrorTrueClientIPValue"},
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = std::string(64, 'h')}, ""},
      {{.id = 7, .true_client_ip_mode = 4, .true_client_ip_value = std::string(65, 'h')}, "ErrorTrueClientIPValue"},
  });
}

// "A.COM" fails for its upper-case top-level label and stands second, which shows that the list is
// read past its first good entry. "verylongtldx" has 12 letters, one more than allowed. A label of
// 63 characters passes and one of 64 does not. An underscore inside a label, as in "img_1", is
// accepted.
TEST(SiteSettingsCmd, AntiStealingLinkChecks) {
  ExpectChecks<UpdateAntiStealingLinkCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .enable_anti_stealing_link = 2, .empty_referer_strategy = 2}, "ErrorEmptyRefererStrategy"},
      {{.id = 7, .enable_anti_stealing_link = 2}, "ErrorEnableAntiStealingLink"},
      {{.id = 7, .white_list = {"a.com", "img_1.cdn-x.example.org"}, .black_list = {"b.co"}}, ""},
      {{.id = 7, .white_list = {"a.com", "A.COM"}}, "ErrorAntiStealingLinkWhiteList"},
      {{.id = 7, .white_list = {"-a.com"}}, "ErrorAntiStealingLinkWhiteList"},
      {{.id = 7, .white_list = {"a-.com"}}, "ErrorAntiStealingLinkWhiteList"},
      {{.id = 7, .white_list = {"localhost"}}, "ErrorAntiStealingLinkWhiteList"},
      {{.id = 7, .white_list = {"a..com"}}, "ErrorAntiStealingLinkWhiteList"},
      {{.id = 7, .black_list = {"a.verylongtldx"}}, "ErrorAntiStealingLinkBlackList"},
      {{.id = 7, .black_list = {std::string(64, 'a') + ".com"}}, "ErrorAntiStealingLinkBlackList"},
      {{.id = 7, .black_list = {std::string(63, 'a') + ".com"}}, ""},
  });
}

// Takes the source first, then the kind, then the target, each as protocol before port. Kind 3
// does not forward and goes with 0, 0 as target; kinds 1 and 2 need a target. is_enable stays 0.
ProtocolPort Rule(int64_t from_protocol, int64_t from_port, int64_t kind, int64_t to_protocol, int64_t to_port) {
  return ProtocolPort{.from_protocol = from_protocol,
                      .from_port = from_port,
                      .forward_kind = kind,
                      .to_protocol = to_protocol,
                      .to_port = to_port};
}

TEST(SiteSettingsCmd, ProtocolPortChecks) {
  std::vector<ProtocolPort> thousand, too_many;
  // Ports 10000 to 10999 go into the first list and 11000 into the second. The ports are all
  // different and the rules do not forward, so nothing but the length of the list can fail.
  for (int i = 0; i < 1001; ++i) (i < 1000 ? thousand : too_many).push_back(Rule(1, 10000 + i, 3, 0, 0));
  // The thousand rules are put in front of the single one, which makes 1001, one above the limit.
  too_many.insert(too_many.begin(), thousand.begin(), thousand.end());
  // The repeat row uses two protocols on port 8080: a source port may occur once, whatever its
  // protocol. Two rules that forward to the same port 8081 are fine, because a shared target is no
  // cycle, and the same goes for two rules that do not forward and share target 0.
  ExpectChecks<UpdateProtocolPortCmd>({
      {{.id = 0}, "ErrorSiteIDEmpty"},
      {{.id = 7, .list = thousand}, ""},
      {{.id = 7, .list = too_many}, "ErrorProtocolPortTooMany"},
      // The source port is checked before anything else of the rule.
      {{.id = 7, .list = {Rule(9, 70000, 1, 1, 80)}}, "ErrorForwardPort"},
      {{.id = 7, .list = {Rule(1, 0, 3, 0, 0)}}, "ErrorForwardPort"},
      {{.id = 7, .list = {Rule(1, 8080, 1, 1, 8080)}}, "ErrorForwardPortSame"},
      {{.id = 7, .list = {Rule(3, 8080, 1, 1, 8081)}}, "ErrorForwardProtocol"},
      {{.id = 7, .list = {Rule(1, 8080, 4, 1, 8081)}}, "ErrorForwardKind"},
      {{.id = 7, .list = {Rule(1, 8080, 3, 0, 8081)}}, "ErrorNotForwardPort"},
      {{.id = 7, .list = {Rule(1, 8080, 3, 1, 0)}}, "ErrorNotForwardPort"},
      {{.id = 7, .list = {Rule(1, 8080, 1, 0, 8081)}}, "ErrorForwardProtocol"},
      {{.id = 7, .list = {Rule(1, 8080, 2, 2, 65536)}}, "ErrorForwardPort"},
      {{.id = 7, .list = {Rule(2, 8443, 1, 1, 8080)}}, "ErrorForwardProtocolHttps"},
      {{.id = 7, .list = {Rule(1, 8080, 1, 1, 8081), Rule(2, 8080, 3, 0, 0)}}, "ErrorForwardPortRepeat"},
      {{.id = 7, .list = {Rule(1, 8080, 1, 1, 8081), Rule(1, 8081, 1, 1, 8080)}}, "ErrorPortDag"},
      // Protocols play no part in the graph.
      {{.id = 7, .list = {Rule(1, 8080, 1, 2, 8443), Rule(1, 8443, 2, 1, 8080)}}, "ErrorPortDag"},
      {{.id = 7, .list = {Rule(1, 81, 1, 1, 82), Rule(1, 82, 1, 1, 83), Rule(1, 83, 1, 1, 81)}}, "ErrorPortDag"},
      {{.id = 7, .list = {Rule(1, 8080, 1, 1, 8081), Rule(1, 8082, 1, 1, 8081)}}, ""},
      {{.id = 7, .list = {Rule(1, 8080, 3, 0, 0), Rule(2, 8443, 3, 0, 0)}}, ""},
  });
}

TEST(SiteCmd, CreateChecks) {
  // The domain holds a leading space, a tab in the middle and, as its last three bytes, the
  // ideographic space U+3000 in UTF-8. Validate has to remove all three from the command itself,
  // which is why the command is not const.
  SiteCreateCmd ok{.Domain = " exa\tmple.com\xe3\x80\x80", .PlanID = 5, .PlanType = kPlanFlow};
  EXPECT_EQ(Thrown([&] { ok.Validate(); }), "");
  EXPECT_EQ(ok.Domain, "example.com");

  // Everything but the three bandwidth members is valid, so a row built with this reaches the
  // bandwidth checks and fails only there.
  auto bw = [](int64_t cap, int64_t days, int64_t renew) {
    return SiteCreateCmd{.Domain = "example.com",
                         .PlanID = 5,
                         .PlanType = kPlanBandwidth,
                         .BandwidthCap = cap,
                         .BandwidthDay = days,
                         .IsRenewBandwidth = renew};
  };
  // A domain of blanks counts as empty once it is cleaned. For the bandwidth members 0 and a wrong
  // value have different errors: a cap of 0 is missing, -100 is wrong. The days must be a positive
  // multiple of 30, so 45 and -30 fail and 60 passes. Renewal must be given: 0 is refused, -1 is
  // accepted. The free plan passes without any bandwidth members.
  ExpectChecks<SiteCreateCmd>({
      {{.Domain = " \t "}, "ErrorSiteNameEmpty"},
      {{.Domain = "www.example.com", .PlanID = 5, .PlanType = 1}, "ErrorSiteDomainValidate"},
      {{.Domain = "example.com", .PlanID = 0, .PlanType = 1}, "ErrorSitePlanIDEmpty"},
      {{.Domain = "example.com", .PlanID = -1, .PlanType = 1}, "ErrorIDIllegal"},
      {{.Domain = "example.com", .PlanID = 5, .PlanType = 4}, "ErrorSitePlanType"},
      {{.Domain = "example.com", .PlanID = 5, .PlanType = kPlanFree}, ""},
      {bw(0, 30, 1), "ErrorSiteBandwidthCapEmpty"},
      {bw(-100, 30, 1), "ErrorSiteBandwidthCap"},
      {bw(100, 0, 1), "ErrorSiteBandwidthDayEmpty"},
      {bw(100, 45, 1), "ErrorSiteBandwidthDay"},
      {bw(100, -30, 1), "ErrorSiteBandwidthDay"},
      {bw(100, 60, 0), "ErrorSiteBandwidthRenew"},
      {bw(100, 60, -1), ""},
  });
}

TEST(SiteCmd, PlanChangeAndPurgeChecks) {
  // The custom limit is the last argument and is compared with the cap: 101 against a cap of 100
  // fails, while 100 and 0 pass. The value 9 of EnableCustomBandwidthLimit is itself no error.
  auto change = [](int64_t cap, int64_t days, int64_t renew, int64_t custom) {
    return ChangeSitePlanCmd{.ID = 7,
                             .PlanID = 5,
                             .PlanType = kPlanBandwidth,
                             .BandwidthCap = cap,
                             .BandwidthDay = days,
                             .IsRenewBandwidth = renew,
                             .EnableCustomBandwidthLimit = 9,
                             .CustomBandwidthLimit = custom};
  };
  // A plan change has no separate error for a missing cap or day count: 0 gives the same names
  // that creation uses for wrong values.
  ExpectChecks<ChangeSitePlanCmd>({
      {{.ID = 0, .PlanID = 5, .PlanType = 1}, "ErrorSiteIDEmpty"},
      {{.ID = 7, .PlanID = 0, .PlanType = 1}, "ErrorSitePlanIDEmpty"},
      {{.ID = 7, .PlanID = 5, .PlanType = 0}, "ErrorSitePlanType"},
      {change(0, 30, 1, 0), "ErrorSiteBandwidthCap"},
      {change(100, 45, 1, 0), ""},  // no multiple of 30 needed here
      {change(100, 0, 1, 0), "ErrorSiteBandwidthDay"},
      {change(100, 30, 2, 0), "ErrorSiteBandwidthRenew"},
      {change(100, 30, 1, 101), "ErrorSiteCustomBandwidthLimit"},
      {change(100, 30, 1, 100), ""},
  });
  // Method 1 needs at least one URL and method 2 does not. URLs that come with method 2 are still
  // checked, so the one with a tab fails.
  ExpectChecks<ClearSiteCacheCmd>({
      {{.id = 0, .method = 2}, "ErrorSiteIDEmpty"},
      {{.id = 7, .method = 3}, "ErrorClearCacheMethod"},
      {{.id = 7, .method = 1}, "ErrorClearCacheUrlEmpty"},
      {{.id = 7, .method = 1, .urls = {"https://a.com/x y"}}, "ErrorClearCacheUrlInvalid"},
      {{.id = 7, .method = 2, .urls = {"https://a.com/\tx"}}, "ErrorClearCacheUrlInvalid"},
      {{.id = 7, .method = 1, .urls = {"https://a.com/x"}}, ""},
      {{.id = 7, .method = 2}, ""},
  });
}

// The commands do not agree on the error for id 0: deletion, the name-server check and the name
// lookup report ErrorParamIllegal, the reads that need a secret report ErrorIDIllegal, and the
// settings read has ErrorSiteIDEmpty. Callers may tell these names apart, so a shared check must
// keep them.
TEST(SiteCmd, IdAndSecretChecks) {
  ExpectChecks<DeleteSiteCmd>({{{0}, "ErrorParamIllegal"}, {{-1}, "ErrorIDIllegal"}, {{7}, ""}});
  ExpectChecks<CheckNSCmd>({{{0}, "ErrorParamIllegal"}, {{-1}, "ErrorIDIllegal"}, {{7}, ""}});
  ExpectChecks<GetNameBySiteIDCmd>({{{0}, "ErrorParamIllegal"}, {{7}, ""}});
  ExpectChecks<GetSiteByIDCmd>({{{0, "s"}, "ErrorIDIllegal"}, {{7, ""}, "ErrorSecretEmpty"}, {{7, "s"}, ""}});
  ExpectChecks<SyncSiteConfigCmd>({{{0, "s"}, "ErrorIDIllegal"}, {{7, ""}, "ErrorSecretEmpty"}});
  ExpectChecks<GetSiteByDomainCmd>({{{"", "s"}, "ErrorDomainEmpty"}, {{"a.com", ""}, "ErrorSecretEmpty"}});
  ExpectChecks<SiteIDCmd>({{{{0}}, "ErrorSiteIDEmpty"}, {{{7}}, ""}});
  ExpectChecks<GetSslConfigCmd>({{{0}, "ErrorIDIllegal"}, {{7}, ""}});
  // A cache limit of 0 passes as the default; a negative one is refused with the same error as a
  // missing site id.
  ExpectChecks<NoticeNodePlanChangedCmd>({
      {{.SiteID = 0}, "ErrorParamIllegal"},
      {{.SiteID = 7, .LimitCacheTTL = -1}, "ErrorParamIllegal"},
      {{.SiteID = 7}, ""},
  });
}

TEST(SiteCmd, QueryChecks) {
  // A query without a filter is valid, and Validate must leave one in place, so that code after it
  // can read the filter.
  QuerySiteCmd none;
  EXPECT_EQ(Thrown([&] { none.Validate(); }), "");
  ASSERT_TRUE(none.Filter.has_value());

  // Builds a query with a filter already set; the certificate status defaults to 0, which passes,
  // so that rows about sorting need not name it.
  auto q = [](std::string sort, std::string order, int32_t limit, int16_t cert = 0) {
    QuerySiteCmd c;
    c.Filter = paging::PageFilter{.limit = limit, .sort = std::move(sort), .order = std::move(order)};
    c.CertificateStatus = cert;
    return c;
  };
  // The sort must be one of the known public names. A column name such as "f_domain" is refused as
  // firmly as "domain desc; --", so request text does not pass as a sort expression. An empty sort
  // or order and a limit of 0 are accepted. The certificate status runs from 0 to 5, with -1 and 6
  // just outside.
  ExpectChecks<QuerySiteCmd>({
      {q("created_at", "asc", 500), ""},
      {q("domain", "", 0), ""},
      {q("status", "desc", 0), ""},
      // No column holds the name-server state.
      {q("ns_status", "desc", 0), "ErrorSortIllegal"},
      {q("f_domain", "", 0), "ErrorSortIllegal"},
      {q("domain desc; --", "", 0), "ErrorSortIllegal"},
      {q("", "up", 0), "ErrorOrderIllegal"},
      {q("", "", 501), "ErrorLimitIllegal"},
      {q("", "", 0, -1), "ErrorCertificateStatus"},
      {q("", "", 0, 6), "ErrorCertificateStatus"},
      {q("", "", 0, 5), ""},
  });
  // The public name and the column can differ: "status" sorts by f_is_down, so the column cannot
  // be formed by putting "f_" before the name.
  EXPECT_EQ(SiteSortColumn("status"), "f_is_down");
}

}  // namespace
}  // namespace qv::cmd
