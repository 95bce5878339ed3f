/*
 * Checks the commands that change or read a site's settings groups. Each Validate throws the error
 * constant of the first rule that is broken and returns normally otherwise, so the order of its
 * checks decides which error the caller sees. Zero and the empty string mostly stand for "not
 * given" and pass, but the site id must not be zero. Small helpers cover switches, ports and page
 * texts, and two public text checks serve the referrer lists and the client address value. The
 * port list is also read as a graph that must stay free of cycles.
 */
#include "internal/model/cmd/site_settings.h"

#include <unordered_map>

#include "internal/model/cmd/site_port_graph.h"
#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

bool IsSwitch(int64_t v) { return v == 0 || v == kSwitchOn || v == kSwitchOff; }

void CheckSwitch(int64_t v, const Error& err) {
  if (!IsSwitch(v)) throw err;
}

// The ASCII ranges are spelled out, so the answer does not depend on the locale, and the bytes of
// non-ASCII text are refused.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsPort(int64_t p) { return p >= 1 && p <= 65535; }

bool IsProtocol(int64_t p) { return p == kProtocolHttp || p == kProtocolHttps; }

// The placeholder is looked for before the size is checked, so a page with both faults reports the
// missing placeholder. With an empty placeholder only the size counts and the error passed as
// missing is not used.
void CheckPage(const std::string& page, std::string_view placeholder, const Error& missing) {
  if (page.empty()) return;
  if (!placeholder.empty() && page.find(placeholder) == std::string::npos) throw missing;
  // The division drops the remainder: 1049599 bytes give 1024 and pass, 1049600 give 1025 and
  // fail.
  if (page.size() / 1024 > kMaxErrorPageKiB) throw constant::ErrErrorPageSize;
}

}  // namespace

// Splits the name at its last dot, checks the top-level label, then walks the labels before it.
// For "img_1.cdn-x.example.org" that is "org" first, then "img_1", "cdn-x" and "example".
// Upper-case letters are accepted in those labels but not in the top-level one.
bool IsRefererHost(std::string_view host) {
  // The nodes compare referers with these names: the host-name rule (length, "xn--" labels) too.
  if (!domain::IsHostName(host)) return false;
  // Labels ending in "." and then a top-level label of 2 to 11 lower-case letters.
  size_t last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0) return false;
  std::string_view tld = host.substr(last_dot + 1);
  if (tld.size() < 2 || tld.size() > 11) return false;
  for (char c : tld)
    if (c < 'a' || c > 'z') return false;
  std::string_view labels = host.substr(0, last_dot);
  while (true) {
    size_t dot = labels.find('.');
    std::string_view label = labels.substr(0, dot);
    // The test for an empty label has to come first, since front() and back() need at least one
    // character. "a..com" ends here: after "a" the next label is empty.
    if (label.empty() || label.size() > 63 || !IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
    for (char c : label)
      if (!IsAlnum(c) && c != '-' && c != '_') return false;
    if (dot == std::string_view::npos) return true;
    labels.remove_prefix(dot + 1);
  }
}

bool IsHeaderToken(std::string_view text) {
  if (text.empty() || text.size() > kMaxTrueClientIpValue) return false;
  for (char c : text) {
    if (IsAlnum(c)) continue;
    // The continue in the token cases moves on to the next character of the loop. Spaces, CR, LF,
    // NUL, ":" and non-ASCII bytes reach the default and fail the whole text.
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

void UpdateCacheConfigCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  CheckSwitch(always_online, constant::ErrorAlwaysOnline);
  // A browser cache time only goes with follow_head -1; a negative time is no time.
  if (cache_in_minutes != 0 && (cache_in_minutes < 0 || cache_in_minutes > 1200 || follow_head != kSwitchOff))
    throw constant::ErrorCacheInMinutes;
  if (cache_level != 0 && (cache_level < 1 || cache_level > 3)) throw constant::ErrorCacheLevel;
  CheckSwitch(enable_develop_mode, constant::ErrorEnableDevelopMode);
  CheckSwitch(follow_origin, constant::ErrorFollowOrigin);
}

// The three minify switches share one error, so it does not tell which of them was wrong.
void UpdateSpeedOptimizeCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  CheckSwitch(enable_css_auto_minify, constant::ErrorAutoMinifyParam);
  CheckSwitch(enable_html_auto_minify, constant::ErrorAutoMinifyParam);
  CheckSwitch(enable_js_auto_minify, constant::ErrorAutoMinifyParam);
  CheckSwitch(enable_pre_read_url, constant::ErrorPreReadUrlParam);
  CheckSwitch(enable_gzip, constant::ErrorGzipParam);
}

void UpdateErrorPageCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  CheckSwitch(err_from_origin, constant::ErrErrFromOrigin);
  // The three names are searched for as one string, so they must stand in this order with single
  // spaces between them.
  CheckPage(reject_since_ip_location, "::CLIENT_IP:: ::RAY_ID:: ::GEO::", constant::ErrRejectSinceIpLocation);
  CheckPage(err_code_500, "::HTTP_ERROR_500S_BOX::", constant::ErrErrCode500);
  CheckPage(err_1000, "::HTTP_ERROR_1000S_BOX::", constant::ErrErr1000);
  CheckPage(always_online, "::ALWAYS_ONLINE_NO_COPY_BOX::", constant::ErrAlwaysOnline);
  CheckPage(captcha_challenge, "::CAPTCHA_BOX::", constant::ErrCaptchaChallenge);
  CheckPage(managed_challenge, "::CAPTCHA_BOX::", constant::ErrManagedChallenge);
  CheckPage(reject_waf, {}, constant::ErrErrorPageSize);
  CheckPage(rate_limiting, {}, constant::ErrErrorPageSize);
}

void UpdateNetworkConfigCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  switch (true_client_ip_mode) {
    case 0: case 1: case 2: case 3: case 5:
      break;
    case 4:
      // An empty value has to be caught here, because the token check below skips empty values.
      // That check applies to a given value in every mode, not just in mode 4.
      if (true_client_ip_value.empty()) throw constant::ErrorTrueClientIPValue;
      break;
    default:
      throw constant::ErrorTrueClientIPMode;
  }
  // The value travels to the nodes as a header: no control characters, no separators.
  if (!true_client_ip_value.empty() && !IsHeaderToken(true_client_ip_value)) throw constant::ErrorTrueClientIPValue;
}

void UpdateAntiStealingLinkCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  CheckSwitch(empty_referer_strategy, constant::ErrorEmptyRefererStrategy);
  CheckSwitch(enable_anti_stealing_link, constant::ErrorEnableAntiStealingLink);
  for (const auto& h : white_list)
    if (!IsRefererHost(h)) throw constant::ErrorAntiStealingLinkWhiteList;
  for (const auto& h : black_list)
    if (!IsRefererHost(h)) throw constant::ErrorAntiStealingLinkBlackList;
}

void UpdateSecuritySettingCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  if (level != 0 && (level < 1 || level > 5)) throw constant::ErrorCaptchaLevel;
}

void UpdateProtocolPortCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  if (list.size() > kMaxProtocolPorts) throw constant::ErrorProtocolPortTooMany;
  std::unordered_map<int64_t, int> sources;
  // Counting is finished before the rules are checked, so the first of two rules with the same
  // source port already fails.
  for (const auto& r : list) ++sources[r.from_port];
  PortGraph graph;
  for (const auto& r : list) {
    if (!IsPort(r.from_port)) throw constant::ErrorForwardPort;
    if (r.to_port == r.from_port) throw constant::ErrorForwardPortSame;
    if (!IsProtocol(r.from_protocol)) throw constant::ErrorForwardProtocol;
    if (r.forward_kind < 1 || r.forward_kind > 3) throw constant::ErrorForwardKind;
    // A rule that does not forward must leave both target members 0. This comes before the range
    // check, which would refuse port 0.
    if (r.forward_kind == kForwardNone) {
      if (r.to_port != 0 || r.to_protocol != 0) throw constant::ErrorNotForwardPort;
    } else {
      if (!IsProtocol(r.to_protocol)) throw constant::ErrorForwardProtocol;
      if (!IsPort(r.to_port)) throw constant::ErrorForwardPort;
    }
    if (r.from_protocol == kProtocolHttps && r.to_protocol == kProtocolHttp) throw constant::ErrorForwardProtocolHttps;
    if (sources[r.from_port] > 1) throw constant::ErrorForwardPortRepeat;
    // The edge that would close a cycle is refused: with 81 to 82 and 82 to 83 present, 83 to 81
    // fails. A rule that does not forward adds an edge to port 0, which is no valid source, so no
    // cycle can run through it.
    if (!graph.AddEdge(r.from_port, r.to_port)) throw constant::ErrorPortDag;
  }
}

// The id is checked last, so a command with a bad mode and no id reports the mode.
void UpdateSslConfigCmd::Validate() const {
  if (ssl_mode != 0 && (ssl_mode < 1 || ssl_mode > 4)) throw constant::ErrorTlsCryptMode;
  CheckSwitch(enable_force_https, constant::ErrorEnableForceHttps);
  CheckSwitch(enable_tls_1_3, constant::ErrorEnableTls13);
  if (id == 0) throw constant::ErrorIDIllegal;
}

void UpdateManagedRuleCmd::Validate() const {
  if (id == 0) throw constant::ErrorSiteIDEmpty;
  CheckSwitch(add_visitor_location_header, constant::ErrorAddVisitorLocationHeader);
  CheckSwitch(add_security_header, constant::ErrorAddSecurityHeader);
  CheckSwitch(remove_visitor_ip_header, constant::ErrorRemoveVisitorIpHeader);
  CheckSwitch(remove_x_powered_by_header, constant::ErrorRemoveXPoweredByHeader);
}

void SiteIDCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
}

void GetSslConfigCmd::Validate() const {
  if (ID == 0) throw constant::ErrorIDIllegal;
}

}  // namespace qv::cmd
