/*
 * Checks how a site's settings documents are created, read, merged and mapped to columns, and how
 * its port rules and operation permission are checked. Most cases start from one fixed site with
 * default settings, then overwrite a document or a port range to reach the branch they want.
 * Documents are compared as exact text, so member order and the choice of omitted members are part
 * of what is pinned. Failures are compared by the name of the thrown error, and damaged documents
 * also by the line they leave in the captured log.
 */
#include "internal/model/entity/site.h"

#include <gtest/gtest.h>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/entity/site_settings.h"
#include "internal/model/entity/site_testing.h"
#include "pkg/log/capture.h"
#include "pkg/token/token.h"

namespace qv::entity {
namespace {

using testing::Thrown;

using LogCapture = log::LogCapture;

// The id must be set before the defaults are filled in, because they copy it into the documents.
// The permission test relies on owner 42.
Site NewSite() {
  Site s;
  s.ID = 1234567890123;
  s.UserID = 42;
  FillDefaultSettings(s);
  return s;
}

// Pins the stored text byte for byte: members sorted by name, the id written as a string, and a
// switch that is off stored as -1, since a zero would be left out.
TEST(SiteDocuments, NewSiteDocumentsAreExact) {
  Site s = NewSite();
  EXPECT_EQ(s.Cache, R"({"cache_in_minutes":240,"cache_level":2,"id":"1234567890123"})");
  EXPECT_EQ(s.SslConfig, R"({"enable_tls_1_3":1,"id":"1234567890123","ssl_mode":2})");
  EXPECT_EQ(s.SecuritySetting, R"({"captcha_fresh":30,"id":"1234567890123","level":3})");
  EXPECT_EQ(s.AntiStealingLink,
            R"({"empty_referer_strategy":-1,"enable_anti_stealing_link":-1,"id":"1234567890123"})");
  EXPECT_EQ(s.NetworkConfig, R"({"enable_http2":1,"id":"1234567890123","true_client_ip_mode":1})");
  EXPECT_EQ(s.ManagedRule,
            R"({"add_security_header":-1,"add_visitor_location_header":-1,"id":"1234567890123",)"
            R"("remove_visitor_ip_header":-1,"remove_x_powered_by_header":-1})");
  // The error page document is the exception to leaving out empty members: each page is written
  // even when it is empty.
  EXPECT_EQ(s.CustomPage,
            R"({"always_online":"","captcha_challenge":"","err_1000":"","err_code_500":"","err_from_origin":-1,)"
            R"("id":"1234567890123","managed_challenge":"","proxy_in_arrears":"","rate_limiting":"",)"
            R"("reject_since_ip_location":"","reject_waf":""})");
  // These three groups start as an empty object, without even the id.
  EXPECT_EQ(s.SpeedOptimization, "{}");
  EXPECT_EQ(s.ProtocolPort, "{}");
  EXPECT_EQ(s.Waf, "{}");
}

TEST(SiteDocuments, ReadersFallBackToZero) {
  Site s = NewSite();
  // The id is text in the document and comes back as an integer.
  auto cache = s.GetCache();
  EXPECT_EQ(cache.id, 1234567890123);
  EXPECT_EQ(cache.cache_in_minutes, 240);
  EXPECT_EQ(cache.cache_level, 2);
  EXPECT_EQ(s.GetManagedRule().id, 1234567890123);
  // The group was never set, so the number reads 0 and the bool reader takes that as off.
  auto speed = s.GetOptimization();
  EXPECT_EQ(speed.enable_gzip, 0);
  EXPECT_FALSE(speed.GetEnableGzipBool());
  EXPECT_TRUE(s.GetProtocolPort().list.empty());
  EXPECT_TRUE(s.GetNetworkConfig().GetEnableHttp2Bool());

  // Three kinds of bad column: valid JSON of the wrong shape, a member of the wrong type, and no
  // text at all. The first two read as zeros and are logged; the empty one reads as zeros
  // silently.
  LogCapture logs;
  s.Cache = "[]";
  s.SslConfig = R"({"ssl_mode":"fast"})";
  s.ProtocolPort = "";
  EXPECT_EQ(s.GetCache().cache_level, 0);
  EXPECT_EQ(s.GetSslConfig().ssl_mode, 0);
  EXPECT_TRUE(s.GetProtocolPort().list.empty());
  auto lines = logs.All();
  EXPECT_NE(lines.find("unmarshal site cache config failed, err: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("unmarshal site ssl config failed, err: "), std::string::npos) << lines;
  EXPECT_EQ(lines.find("protocol port"), std::string::npos) << "an empty column is no damage: " << lines;
}

// A stored empty page means the built-in one, so a new site serves the built-ins although its
// document names each page.
TEST(SiteDocuments, ErrorPagesFallBackToBuiltIns) {
  Site s = NewSite();
  auto pages = s.GetErrorPage();
  EXPECT_EQ(pages.err_1000, Err1000Page);
  EXPECT_EQ(pages.reject_since_ip_location, RejectSinceIpLocationPage);
  EXPECT_EQ(pages.proxy_in_arrears, ProxyInArrearsPage);
  EXPECT_EQ(pages.err_from_origin, -1);

  // The fallback works page by page: err_1000 comes from the document while the absent
  // err_code_500 still gets its built-in.
  s.CustomPage = R"({"err_1000":"<b>::HTTP_ERROR_1000S_BOX::</b>","err_from_origin":1,"proxy_in_arrears":"mine"})";
  pages = s.GetErrorPage();
  EXPECT_EQ(pages.err_1000, "<b>::HTTP_ERROR_1000S_BOX::</b>");
  EXPECT_EQ(pages.err_code_500, ErrCode500Page);
  EXPECT_EQ(pages.err_from_origin, 1);
  EXPECT_EQ(pages.proxy_in_arrears, ProxyInArrearsPage);  // never taken from the document

  LogCapture logs;
  // A document that cannot be decoded gives the built-in pages and err_from_origin -1, not 0, and
  // leaves a log line.
  s.CustomPage = "[]";
  pages = s.GetErrorPage();
  EXPECT_EQ(pages.always_online, AlwaysOnlinePage);
  EXPECT_EQ(pages.err_from_origin, -1);
  EXPECT_NE(logs.All().find("解析设置的错误页失败: "), std::string::npos);

  for (auto page : {AlwaysOnlinePage, CaptchaChallengePage, ManagedChallengePage, RateLimitingPage, RejectWafPage})
    EXPECT_NE(page.find("<title>测试</title>"), std::string_view::npos);
  EXPECT_NE(ErrCode500Page.find("::HTTP_ERROR_500S_BOX::"), std::string_view::npos);
  EXPECT_NE(ProxyInArrearsPage.find("ERROR"), std::string_view::npos);
}

// Each case merges a change into a stored document and compares the exact result. In the first,
// cache_level goes from 2 to 3, while the unset cache_in_minutes keeps 240.
TEST(SiteDocuments, MergeRule) {
  struct Case {
    std::string stored, change, want;
  } cases[] = {
      // Zero members of a change keep the stored ones; the id is always rewritten.
      {R"({"cache_in_minutes":240,"cache_level":2,"id":"1"})",
       SettingsJson(cmd::UpdateCacheConfigCmd{.id = 9, .cache_level = 3}),
       R"({"cache_in_minutes":240,"cache_level":3,"id":"9"})"},
      // An empty host list leaves the stored list.
      {R"({"id":"9","white_list":["a.com"]})",
       SettingsJson(cmd::UpdateAntiStealingLinkCmd{.id = 9, .enable_anti_stealing_link = 1, .black_list = {"b.com"}}),
       R"({"black_list":["b.com"],"enable_anti_stealing_link":1,"id":"9","white_list":["a.com"]})"},
      // Error pages are written whole; HTML stays unescaped.
      {R"({"always_online":"old","err_from_origin":1,"id":"9","reject_waf":"old"})",
       SettingsJson(cmd::UpdateErrorPageCmd{.id = 9, .err_1000 = "<p>a&b</p>::HTTP_ERROR_1000S_BOX::"}),
       R"({"always_online":"","captcha_challenge":"","err_1000":"<p>a&b</p>::HTTP_ERROR_1000S_BOX::",)"
       R"("err_code_500":"","err_from_origin":0,"id":"9","managed_challenge":"","proxy_in_arrears":"",)"
       R"("rate_limiting":"","reject_since_ip_location":"","reject_waf":""})"},
      // A rule list is replaced whole, its members sorted and zeros left out.
      {R"({"id":"9","list":[{"from_port":1},{"from_port":2}]})",
       SettingsJson(cmd::UpdateProtocolPortCmd{
           .id = 9, .list = {cmd::ProtocolPort{.is_enable = -1, .from_protocol = 1, .from_port = 8080, .forward_kind = 3}}}),
       R"({"id":"9","list":[{"forward_kind":3,"from_port":8080,"from_protocol":1,"is_enable":-1}]})"},
      {R"({"id":"9","list":[{"from_port":1}]})", SettingsJson(cmd::UpdateProtocolPortCmd{.id = 9}),
       R"({"id":"9","list":null})"},
      // Members the group does not know survive.
      {R"({"zz":{"b":1,"a":[true,null,1.5]},"id":"1"})", SettingsJson(cmd::UpdateSecuritySettingCmd{.id = 9}),
       R"({"id":"9","zz":{"a":[true,null,1.5],"b":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    EXPECT_EQ(MergeSettingsDocument(c.stored, c.change), c.want);
  }
  LogCapture logs;
  // The stored side has to be a JSON object: empty text, an array, a cut-off object and a bare
  // string are all refused instead of being treated as an empty document.
  for (std::string bad : {"", "[]", "{", "\"text\""})
    EXPECT_EQ(Thrown([&] { MergeSettingsDocument(bad, R"({"id":"9"})"); }), "ErrorData") << bad;
  EXPECT_NE(logs.All().find("json.Unmarshal error"), std::string::npos);
}

// Each settings row stores its document in the column of its own record member ("f_" + the
// member's name in snake case), and no two rows share one.
TEST(SiteDocuments, SettingsRowsPairColumnAndMember) {
  // Puts an underscore before each capital and lowers it, so SslConfig becomes f_ssl_config.
  auto snake = [](std::string_view name) {
    std::string out = "f";
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') {
        out += '_';
        out += static_cast<char>(c - 'A' + 'a');
      } else {
        out += c;
      }
    }
    return out;
  };
  std::set<std::string_view> columns;
  ForEachSettings([&](const auto& g) {
    std::string member;
    boost::mp11::mp_for_each<boost::describe::describe_members<pobj::Site, boost::describe::mod_public>>([&](auto d) {
      // Members of pobj::Site have different types, and pointers to them cannot be compared across
      // types, so the others are dropped at compile time. If no member matches, the name stays
      // empty, snake gives "f" and the column comparison fails.
      if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, std::string pobj::Site::*>)
        if (d.pointer == g.stored.member) member = d.name;
    });
    EXPECT_EQ(snake(member), g.stored.column);
    EXPECT_TRUE(columns.insert(g.stored.column).second) << g.stored.column;
  });
  EXPECT_EQ(columns.size(), 9u);
}

TEST(SiteChecks, CheckPortMarksRules) {
  Site s = NewSite();  // TLS mode 2
  s.HttpMin = 8000;
  s.HttpMax = 9000;
  s.HttpsMin = 8443;
  s.HttpsMax = 9443;
  auto rule = [](int64_t fp, int64_t from, int64_t kind, int64_t tp, int64_t to) {
    return cmd::ProtocolPort{.is_enable = 0, .from_protocol = fp, .from_port = from, .forward_kind = kind,
                             .to_protocol = tp, .to_port = to};
  };
  // The list is taken by value, so the caller's rules are not changed by the check.
  auto marks = [&](const Site& site, cmd::ProtocolPortList list) {
    std::vector<int64_t> out;
    for (const auto& r : site.CheckPort(Context::Background(), std::move(list))) out.push_back(r.is_enable);
    return out;
  };
  cmd::ProtocolPortList rules = {rule(1, 8080, 1, 1, 80),     rule(1, 7000, 1, 1, 8080), rule(1, 8081, 1, 1, 9001),
                                 rule(2, 8443, 1, 2, 8444),   rule(2, 8444, 1, 2, 443),  rule(2, 9444, 1, 2, 8443),
                                 rule(1, 8082, 1, 2, 8000),   rule(1, 8083, 3, 0, 0)};
  // A usable rule is marked 1, an unusable one -1. Source ports 7000 and 9444 lie outside their
  // protocol's range, and so do targets 9001 and, for protocol 2, 8000. Targets 80 and 443 pass
  // although they are outside the ranges, and the last rule, of kind 3, passes with no target.
  EXPECT_EQ(marks(s, rules), (std::vector<int64_t>{1, -1, -1, 1, 1, -1, -1, 1}));

  s.SslConfig = R"({"id":"1","ssl_mode":1})";
  // In mode 1 a rule with protocol 2 on either side is marked -1, even when its ports fit.
  EXPECT_EQ(marks(s, {rule(2, 8443, 1, 2, 8444), rule(1, 8080, 1, 2, 443), rule(1, 8081, 1, 1, 8082)}),
            (std::vector<int64_t>{-1, -1, 1}));

  EXPECT_EQ(Thrown([&] { marks(s, {rule(1, 8080, 1, 1, 8081), rule(1, 80, 1, 1, 8080)}); }), "ErrorForwardPortRepeat");
  // One rule alone is enough for this error, and it is thrown although mode 1 would otherwise only
  // mark the rule -1.
  EXPECT_EQ(Thrown([&] { marks(s, {rule(2, 443, 1, 2, 8443)}); }), "ErrorForwardPortRepeat");
}

TEST(SiteChecks, OperationPermission) {
  Site s = NewSite();  // owned by 42
  auto as = [](std::string jti) {
    return Context::Background().WithValue(token::kClaimsKey, token::Claims{{"jti", std::move(jti)}});
  };
  // The jti has the form number@user id. With 1 in front, user 7 may act on a site of 42; with 2
  // the id has to equal the owner.
  EXPECT_EQ(Thrown([&] { s.CheckOperationPermission(as("1@7")); }), "");
  EXPECT_EQ(Thrown([&] { s.CheckOperationPermission(as("2@42")); }), "");
  EXPECT_EQ(Thrown([&] { s.CheckOperationPermission(as("2@43")); }), "ErrorPermissionDenied");
  // Without claims in the context the check fails with a plain error, not with a denial.
  EXPECT_EQ(Thrown([&] { s.CheckOperationPermission(Context::Background()); }), "plain:token middle type claims error");
}

}  // namespace
}  // namespace qv::entity
