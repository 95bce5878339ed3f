// The edge documents byte for byte against golden files (testdata/site/*.json). After a deliberate
// change of a document, QV_UPDATE_GOLDEN=1 rewrites the files; review the diff before keeping it.
#include "internal/model/entity/site_ats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

namespace qv::entity {
namespace {

// Rooted at QV_SOURCE_DIR, so an update run rewrites the files in the source tree.
std::string GoldenPath(std::string_view name) {
  return std::string(QV_SOURCE_DIR) + "/internal/model/entity/testdata/site/" + std::string(name) + ".json";
}

// ASSERT_TRUE needs a function returning void and leaves only this helper: after a missing file
// the calling test carries on with its next check.
void ExpectGolden(std::string_view name, const std::string& got) {
  const std::string path = GoldenPath(name);
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  // Only the exact value "1" switches to rewriting. Nothing is compared in that mode, so a golden
  // check cannot fail on a difference.
  if (update && std::string_view(update) == "1") {
    // Binary mode here and in the read below prevents newline translation, which would break the
    // byte-for-byte comparison on some platforms.
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "document " << name << " differs from " << path;
}

// Serialises with HTML escaping off, the way the documents are meant to be sent.
template <class T>
std::string Json(const T& doc) {
  return jsonx::ToJson(doc, false);
}

// A site with every setting given, as the settings changes leave it.
Site FullSite() {
  Site s;
  s.ID = 1234567890123;
  s.UserID = 42;
  s.RegionID = 77;
  s.Domain = "example.com";
  s.Version = 5;
  // The default documents carry the row's id, so s.ID has to be set first. Every column filled
  // here is replaced as a whole further down.
  FillDefaultSettings(s);
  // Mixes 1 and -1 so that both outcomes show: a true member in the document and one left out.
  s.Cache = SettingsJson(cmd::UpdateCacheConfigCmd{.id = s.ID,
                                                   .always_online = 1,
                                                   .cache_in_minutes = 240,
                                                   .cache_level = 3,
                                                   .enable_develop_mode = -1,
                                                   .follow_head = -1,
                                                   .follow_origin = 1});
  s.SpeedOptimization = SettingsJson(cmd::UpdateSpeedOptimizeCmd{.id = s.ID,
                                                                 .enable_css_auto_minify = 1,
                                                                 .enable_html_auto_minify = -1,
                                                                 .enable_js_auto_minify = 1,
                                                                 .enable_pre_read_url = 1,
                                                                 .enable_gzip = 1});
  // Only two pages are given, so the others come from the built-in ones. The markup and the "&"
  // would reveal any HTML escaping.
  s.CustomPage = SettingsJson(cmd::UpdateErrorPageCmd{
      .id = s.ID, .err_1000 = "<h1>::HTTP_ERROR_1000S_BOX::</h1>", .err_from_origin = 1, .rate_limiting = "<p>slow & steady</p>"});
  s.NetworkConfig = SettingsJson(cmd::UpdateNetworkConfigCmd{
      .id = s.ID, .enable_http2 = 1, .true_client_ip_mode = 4, .true_client_ip_value = "X-Client-IP"});
  s.AntiStealingLink = SettingsJson(cmd::UpdateAntiStealingLinkCmd{.id = s.ID,
                                                                   .enable_anti_stealing_link = 1,
                                                                   .empty_referer_strategy = 1,
                                                                   .white_list = {"a.example.com", "b.example.com"},
                                                                   .black_list = {"bad.example.net"}});
  s.SecuritySetting = SettingsJson(cmd::UpdateSecuritySettingCmd{.id = s.ID, .captcha_fresh = 60, .level = 5});
  s.SslConfig =
      SettingsJson(cmd::UpdateSslConfigCmd{.id = s.ID, .ssl_mode = 3, .enable_force_https = 1, .enable_tls_1_3 = -1});
  s.ManagedRule = SettingsJson(cmd::UpdateManagedRuleCmd{.id = s.ID,
                                                         .add_security_header = 1,
                                                         .add_visitor_location_header = -1,
                                                         .remove_visitor_ip_header = 1,
                                                         .remove_x_powered_by_header = -1});
  // Three rules cover the cases: an enabled one with a target, a disabled one on port 7000 that
  // must vanish, and an enabled one without a target, whose zero to_protocol and to_port are left
  // out.
  s.ProtocolPort = SettingsJson(cmd::UpdateProtocolPortCmd{
      .id = s.ID,
      .list = {cmd::ProtocolPort{.is_enable = 1, .from_protocol = 1, .from_port = 8080, .forward_kind = 1,
                                 .to_protocol = 2, .to_port = 8443},
               cmd::ProtocolPort{.is_enable = -1, .from_protocol = 1, .from_port = 7000, .forward_kind = 1,
                                 .to_protocol = 1, .to_port = 8081},
               cmd::ProtocolPort{.is_enable = 1, .from_protocol = 2, .from_port = 8444, .forward_kind = 3}}});
  return s;
}

// The file size of 1048576 becomes 1024 in the documents. The builders do not read SiteID.
const cmd::NoticeNodePlanChangedCmd kLimits{
    .SiteID = 1234567890123, .LimitFileSize = 1048576, .LimitCacheTTL = 7200, .LimitBandwidth = 10240};

// Starts from the default settings alone, as a site has them on creation with version 1. The extra
// checks repeat key facts outside the golden file, so they still hold during an update run.
TEST(SiteAtsDocuments, AddSiteForNewSite) {
  Site s;
  s.ID = 1234567890123;
  s.UserID = 42;
  s.RegionID = 77;
  s.Domain = "example.com";
  s.Version = 1;
  FillDefaultSettings(s);
  std::string doc = Json(ToCreateSiteAtsCmd(s, kLimits));
  ExpectGolden("add_site", doc);
  EXPECT_NE(doc.find(R"("max_file_size":1024)"), std::string::npos);
  // Written although false, because ErrPageConfigAtsCmd lists this member in kJsonAlways.
  EXPECT_NE(doc.find(R"("err_from_origin":false)"), std::string::npos);
  // The escaped form of "<" must not occur anywhere.
  EXPECT_EQ(doc.find("\\u003c"), std::string::npos) << "pages travel without HTML escaping";
}

// The same cache document goes through both paths, which treat follow_head differently.
TEST(SiteAtsDocuments, AddSiteSendsCacheTimeWhateverFollowHead) {
  Site s = FullSite();
  s.Cache = SettingsJson(cmd::UpdateCacheConfigCmd{.id = s.ID, .cache_in_minutes = 240, .follow_head = 1});
  auto add = ToCreateSiteAtsCmd(s, {});
  // The creation path keeps the 240 minutes and does not copy follow_head; the empty limits are
  // all 0 and drop out, so one member remains.
  EXPECT_EQ(Json(add.data.cache_config), R"({"cache_in_minutes":240})");
  UpdateSiteConfigAtsCmd patch;
  ToCacheConfigAtsCmd(s, {.LimitFileSize = 1000}, patch);
  // The patch withholds the cache time because follow_head is on, and 1000 / 1024 is 0, so the
  // file size drops out as well.
  EXPECT_EQ(Json(*patch.data.cache_config), R"({"follow_head":true})");
}

TEST(SiteAtsDocuments, PatchSiteParts) {
  const Site s = FullSite();
  using Builder = std::function<void(UpdateSiteConfigAtsCmd&)>;
  // Pairs each golden file name with the builder that produces it; a new part needs a row here and
  // a file of that name.
  const std::pair<std::string, Builder> parts[] = {
      {"patch_cache", [&](auto& d) { ToCacheConfigAtsCmd(s, kLimits, d); }},
      {"patch_speed_optimize", [&](auto& d) { ToSpeedOptimizeAtsCmd(s, d); }},
      {"patch_error_page", [&](auto& d) { ToErrorPageAtsCmd(s, d); }},
      {"patch_network", [&](auto& d) { ToNetworkConfigAtsCmd(s, d); }},
      {"patch_anti_stealing_link", [&](auto& d) { ToAntiStealingLinkAtsCmd(s, d); }},
      {"patch_security_setting", [&](auto& d) { ToSecuritySettingAtsCmd(s, d); }},
      {"patch_forwards", [&](auto& d) { ToProtocolPortAtsCmd(s, d); }},
      {"patch_tls", [&](auto& d) { ToSslConfigAtsCmd(s, d); }},
      {"patch_managed_rule", [&](auto& d) { ToManagedRuleAtsCmd(s, d); }},
      {"patch_subdomain", [&](auto& d) {
         ToSubDomainAtsCmd(s, {{"A", "www", "192.0.2.1"}, {"CNAME", "img", "cdn.example.net"}}, d);
       }},
  };
  for (const auto& [name, build] : parts) {
    // A fresh document per builder, so that each file holds one part plus the envelope.
    UpdateSiteConfigAtsCmd doc;
    build(doc);
    ExpectGolden(name, Json(doc));
  }
}

// A part that was built but has nothing to say must still appear as {}, which differs from a part
// that was not built.
TEST(SiteAtsDocuments, EmptyPartsOfAPatch) {
  Site s = FullSite();
  // The only rule is disabled, so no forward is left.
  s.ProtocolPort = SettingsJson(cmd::UpdateProtocolPortCmd{
      .id = s.ID, .list = {cmd::ProtocolPort{.is_enable = -1, .from_protocol = 1, .from_port = 8080, .forward_kind = 3}}});
  // An empty document reads as zeros plus the built-in pages, so err_from_origin is false.
  s.CustomPage = "{}";
  UpdateSiteConfigAtsCmd doc;
  ToProtocolPortAtsCmd(s, doc);
  ToErrorPageAtsCmd(s, doc);
  ToSubDomainAtsCmd(s, {}, doc);
  std::string json = Json(doc.data);
  EXPECT_NE(json.find(R"("forwards":{})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("subdomain":{})"), std::string::npos) << json;
  // The closing brace in the pattern also pins err_from_origin as the last member of its part.
  EXPECT_NE(json.find(R"("err_from_origin":false})"), std::string::npos) << json;
}

TEST(SiteAtsDocuments, UpdateSiteWithEveryPart) {
  const Site s = FullSite();
  // The empty braces for the rules keep the defaults of SiteRuleAtsParts, "{}" for both.
  auto doc = ToUpdateSiteConfigAtsCmd(s, {}, {{"A", "www", "192.0.2.1"}}, kLimits);
  ExpectGolden("update_site", Json(doc));

  // A node that joins gets what its siblings hold: the stored version minus one.
  auto joining = ToUpdateSiteConfigAtsCmd(s, {.page_rule_config = R"({"data":[]})"}, {}, kLimits);
  // Must follow the build, since each builder sets the version back to 5. Both version members
  // become 4.
  joining.SetVersion(s.Version - 1);
  std::string json = Json(joining);
  ExpectGolden("update_site_new_node", json);
  // No proxied records were passed, so the full document omits the part entirely.
  EXPECT_EQ(json.find("subdomain"), std::string::npos);
  // Only the page rules were given; the transform rules keep their default.
  EXPECT_NE(json.find(R"("transform_rule_config":{})"), std::string::npos);
}

// Pins the short messages inline instead of in golden files. Ids are written as JSON strings, not
// numbers.
TEST(SiteAtsDocuments, SmallDocuments) {
  EXPECT_EQ(Json(cmd::DeleteSiteCmd{1234567890123}), R"({"id":"1234567890123"})");
  EXPECT_EQ(Json(cmd::SuspendedSiteCmd{7}), R"({"id":"7"})");
  EXPECT_EQ(Json(cmd::RecoverSiteCmd{7}), R"({"id":"7"})");
  // Here an empty list is written as null, while the edge parts leave an empty list out.
  EXPECT_EQ(Json(cmd::ClearSiteCacheCmd{.id = 7, .method = 2}), R"({"id":"7","method":2,"urls":null})");
  // The "&", "<" and ">" in the address must come through unescaped.
  EXPECT_EQ(Json(cmd::ClearSiteCacheCmd{.id = 7, .method = 1, .urls = {"https://example.com/a?b=1&c=<2>"}}),
            R"({"id":"7","method":1,"urls":["https://example.com/a?b=1&c=<2>"]})");
}

}  // namespace
}  // namespace qv::entity
