/*
 * Validates page rules, converts them to and from their stored JSON, and builds the configuration
 * document from a site's rows. PageRuleConfigJson calls ToPageRuleConfig, which lets each row
 * decode its Rule text through GetRules and turns the decoded rules into option objects before the
 * whole is serialised. Validate is not part of that path: levels, times and status codes are
 * passed on as stored.
 */
#include "internal/model/entity/rule_page.h"

#include <algorithm>

#include <boost/json.hpp>

#include "internal/model/entity/rule_url.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::entity {

namespace {

bool IsSwitch(int64_t v) { return v == 0 || v == 1 || v == -1; }
bool IsLevel(int64_t v) { return v >= 0 && v <= 5; }

}  // namespace

// Checks run in a fixed order and the first failure is thrown, so a rule with several bad members
// reports one of them.
void PageRule::Validate() const {
  if (browser_ttl < 0) throw constant::ErrorPageRuleBrowserTtl;
  if (!IsLevel(cache_level)) throw constant::ErrorPageRuleCacheLevel;
  if (!IsSwitch(always_https)) throw constant::ErrorPageRuleAlwaysHttps;
  if (!IsSwitch(auto_https_rewrite)) throw constant::ErrorPageRuleAutoHttpsRewrite;
  if (!IsSwitch(disable_perf)) throw constant::ErrorPageRuleDisablePerf;
  if (!IsSwitch(disable_security)) throw constant::ErrorPageRuleDisableSecurity;
  if (!IsSwitch(ip_geolocation_header)) throw constant::ErrorPageRuleIpGeolocationHeader;
  if (!IsSwitch(origin_cache_control)) throw constant::ErrorPageRuleOriginCacheControl;
  if (!IsLevel(security_level)) throw constant::ErrorPageRuleSecurityLevel;
  if (!IsSwitch(server_side_exclude)) throw constant::ErrorPageRuleServerSideExclude;
  if (!IsSwitch(true_client_ip)) throw constant::ErrorPageRuleTrueClientIp;
  // An absent group is valid; a present one must have all three switches in range.
  if (auto_minify) {
    if (!IsSwitch(auto_minify->js)) throw constant::ErrorPageRuleJsAutoMinify;
    if (!IsSwitch(auto_minify->css)) throw constant::ErrorPageRuleCssAutoMinify;
    if (!IsSwitch(auto_minify->html)) throw constant::ErrorPageRuleHtmlAutoMinify;
  }
  if (forwarding_url) {
    const auto& d = forwarding_url->destination_url;
    // An empty destination skips the URL checks, but the status code below is still tested.
    if (!d.empty()) {
      auto u = ParseUrlReference(d);
      // Must precede the scheme test, which dereferences the parsed result.
      if (!u) throw constant::ErrorPageRuleForwardingUrl;
      if (u->scheme != "http" && u->scheme != "https") throw constant::ErrorPageRuleForwardingUrl;
      if (!IsCompleteForwardingUrl(d)) throw constant::ErrorPageRuleForwardingUrl;
    }
    const auto s = forwarding_url->status_code;
    if (s != 0 && s != 301 && s != 302) throw constant::ErrorPageRuleForwardingUrlStatusCode;
  }
}

std::string PageRule::ToJson() const { return jsonx::ToJson(*this); }

// Builds the key from the member names in the rule's JSON; values play no part. A document
// {"b":1,"a":2} gives "a,b", and so does {"a":5,"b":0}.
std::string PageRule::Key() const {
  const auto v = boost::json::parse(ToJson());
  std::vector<std::string> keys;
  for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
  // Sorting makes the key independent of the order in which members are written.
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

std::string PageRulesToJson(const std::vector<PageRule>& items) { return jsonx::ToJson(items); }

// A decoding error leaves this function as an exception; GetRules is the caller here that catches
// it.
std::vector<PageRule> PageRulesFromJson(std::string_view json) {
  std::vector<PageRule> out;
  jsonx::FromJson(json, out);
  return out;
}

std::vector<PageRule> SitePageRule::GetRules() const {
  try {
    return PageRulesFromJson(Rule);
  } catch (const std::exception& e) {
    log::Error(fmt::format("unmarshal site page rule failed, err: {}", e.what()), {{"rule", ID}});
    // An unreadable text costs the row its options, not the whole build: ToPageRuleConfig still
    // emits the row, with an empty options list, and goes on to the next.
    return {};
  }
}

// The optional groups stay absent when the rule has none, so absence is kept distinct from a group
// of default values.
PageRuleOptionsAtsCmd ToPageRuleOptionsAtsCmd(const PageRule& r) {
  PageRuleOptionsAtsCmd o;
  o.always_https = r.GetAlwaysHttpsBool();
  o.auto_https_rewrite = r.GetAutoHttpsRewriteBool();
  if (r.auto_minify)
    o.auto_minify = AutoMinifyAtsCmd{r.GetJsAutoMinifyBool(), r.GetCssAutoMinifyBool(), r.GetHtmlAutoMinifyBool()};
  o.browser_ttl = r.browser_ttl;
  o.cache_level = r.cache_level;
  o.disable_perf = r.GetDisablePerfBool();
  o.disable_security = r.GetDisableSecurityBool();
  if (r.forwarding_url) o.forwarding_url = ForwardingUrlAtsCmd{r.forwarding_url->destination_url, r.forwarding_url->status_code};
  o.ip_geolocation_header = r.GetIpGeolocationHeaderBool();
  o.origin_cache_control = r.GetOriginCacheControlBool();
  o.security_level = r.security_level;
  o.server_side_exclude = r.GetServerSideExcludeBool();
  o.true_client_ip = r.GetTrueClientIpBool();
  o.edge_cache_ttl = r.edge_cache_ttl;
  return o;
}

PageRuleConfigAtsDataCmd ToPageRuleConfig(const std::vector<SitePageRule>& rules) {
  PageRuleConfigAtsDataCmd part;
  for (const auto& r : rules) {
    PageRuleConfigAtsCmd c{.is_enabled = r.GetStatusBool(), .property = r.Priority, .url = r.URL};
    // One row may hold several rules; their options are appended in stored order under the row's
    // single URL and priority.
    for (const auto& item : r.GetRules()) c.options.push_back(ToPageRuleOptionsAtsCmd(item));
    part.data.push_back(std::move(c));
  }
  return part;
}

std::string PageRuleConfigJson(const std::vector<SitePageRule>& rules) {
  // Escaping is off so that characters such as & in a URL are written as they are.
  return jsonx::ToJson(ToPageRuleConfig(rules), /*escape_html=*/false);
}

}  // namespace qv::entity
