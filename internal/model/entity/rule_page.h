#pragma once
// Page rules: the setting item of a rule with its stored JSON form and checks, the entity over the
// stored row, and the rule part of the site document the nodes receive ("page_rule_config").
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "internal/model/entity/site.h"
#include "internal/model/pobj/site_page_rule.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

inline constexpr int64_t kMaxRuleCount = 100;
inline constexpr int16_t EnablePageRule = 1;
inline constexpr int16_t DisablePageRule = -1;

struct AutoMinify {
  int64_t js = 0;
  int64_t css = 0;
  int64_t html = 0;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(AutoMinify, (), (js, css, html))

struct ForwardingUrl {
  std::string destination_url;
  int64_t status_code = 0;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(ForwardingUrl, (), (destination_url, status_code))

// One setting item. Switches: 1 on, -1 off, 0 not set. Through the API an item carries one member;
// stored, the zero members are left out ({} for an item whose one value is 0).
struct PageRule {
  int64_t always_https = 0;
  int64_t auto_https_rewrite = 0;
  jsonx::Msg<AutoMinify> auto_minify;
  int64_t browser_ttl = 0;
  int64_t cache_level = 0;
  int64_t disable_perf = 0;
  int64_t disable_security = 0;
  jsonx::Msg<ForwardingUrl> forwarding_url;
  int64_t ip_geolocation_header = 0;
  int64_t origin_cache_control = 0;
  int64_t security_level = 0;
  int64_t server_side_exclude = 0;
  int64_t true_client_ip = 0;
  int64_t edge_cache_ttl = 0;
  static constexpr bool kJsonOmitEmpty = true;

  // The item checks, first failure wins.
  void Validate() const;
  // Its stored member keys, sorted and joined with ",": two items with one key repeat each other.
  std::string Key() const;
  std::string ToJson() const;

  bool GetAlwaysHttpsBool() const { return always_https == 1; }
  bool GetAutoHttpsRewriteBool() const { return auto_https_rewrite == 1; }
  bool GetDisablePerfBool() const { return disable_perf == 1; }
  bool GetDisableSecurityBool() const { return disable_security == 1; }
  bool GetIpGeolocationHeaderBool() const { return ip_geolocation_header == 1; }
  bool GetOriginCacheControlBool() const { return origin_cache_control == 1; }
  bool GetServerSideExcludeBool() const { return server_side_exclude == 1; }
  bool GetTrueClientIpBool() const { return true_client_ip == 1; }
  bool GetJsAutoMinifyBool() const { return auto_minify && auto_minify->js == 1; }
  bool GetCssAutoMinifyBool() const { return auto_minify && auto_minify->css == 1; }
  bool GetHtmlAutoMinifyBool() const { return auto_minify && auto_minify->html == 1; }
};
BOOST_DESCRIBE_STRUCT(PageRule, (),
                      (always_https, auto_https_rewrite, auto_minify, browser_ttl, cache_level, disable_perf,
                       disable_security, forwarding_url, ip_geolocation_header, origin_cache_control, security_level,
                       server_side_exclude, true_client_ip, edge_cache_ttl))

// The stored form of an item list (a JSON array in request order).
std::string PageRulesToJson(const std::vector<PageRule>& items);
// Throws jsonx::DecodeError.
std::vector<PageRule> PageRulesFromJson(std::string_view json);

struct SitePageRule : pobj::SitePageRule {
  SitePageRule() = default;
  explicit SitePageRule(pobj::SitePageRule r) : pobj::SitePageRule(std::move(r)) {}
  // The stored items; a column that does not decode is logged and yields none.
  std::vector<PageRule> GetRules() const;
  bool GetStatusBool() const { return Status == 1; }
};

// ---- the nodes' form

struct AutoMinifyAtsCmd {
  bool js = false;
  bool css = false;
  bool html = false;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(AutoMinifyAtsCmd, (), (js, css, html))

struct ForwardingUrlAtsCmd {
  std::string destination_url;
  int64_t status_code = 0;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(ForwardingUrlAtsCmd, (), (destination_url, status_code))

struct PageRuleOptionsAtsCmd {
  bool always_https = false;
  bool auto_https_rewrite = false;
  jsonx::Msg<AutoMinifyAtsCmd> auto_minify;
  int64_t browser_ttl = 0;
  int64_t cache_level = 0;
  bool disable_perf = false;
  bool disable_security = false;
  jsonx::Msg<ForwardingUrlAtsCmd> forwarding_url;
  bool ip_geolocation_header = false;
  bool origin_cache_control = false;
  int64_t security_level = 0;
  bool server_side_exclude = false;
  bool true_client_ip = false;
  int64_t edge_cache_ttl = 0;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(PageRuleOptionsAtsCmd, (),
                      (always_https, auto_https_rewrite, auto_minify, browser_ttl, cache_level, disable_perf,
                       disable_security, forwarding_url, ip_geolocation_header, origin_cache_control, security_level,
                       server_side_exclude, true_client_ip, edge_cache_ttl))

struct PageRuleConfigAtsCmd {
  bool is_enabled = false;
  int64_t property = 0;
  std::string url;
  jsonx::List<PageRuleOptionsAtsCmd> options;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(PageRuleConfigAtsCmd, (), (is_enabled, property, url, options))

struct PageRuleConfigAtsDataCmd {
  jsonx::List<PageRuleConfigAtsCmd> data;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(PageRuleConfigAtsDataCmd, (), (data))

PageRuleOptionsAtsCmd ToPageRuleOptionsAtsCmd(const PageRule& item);
// The part from the rules in the order given (the callers pass the live rules by priority).
PageRuleConfigAtsDataCmd ToPageRuleConfig(const std::vector<SitePageRule>& rules);
std::string PageRuleConfigJson(const std::vector<SitePageRule>& rules);

}  // namespace qv::entity
