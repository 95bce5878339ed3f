#pragma once
// The nine settings groups of a site: each update command is also the record of the JSON document
// stored in its column, so its members carry the document's member names. Tri-state switches hold
// 1 (on), -1 (off) or 0 (not given).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>

#include "pkg/jsonx/jsonx.h"

namespace qv::cmd {

inline constexpr int64_t kSwitchOn = 1;
inline constexpr int64_t kSwitchOff = -1;

inline constexpr int64_t kProtocolHttp = 1;
inline constexpr int64_t kProtocolHttps = 2;
inline constexpr int64_t kForwardNone = 3;  // forward_kind: the rule does not forward
inline constexpr size_t kMaxProtocolPorts = 1000;
inline constexpr size_t kMaxErrorPageKiB = 1024;
inline constexpr size_t kMaxTrueClientIpValue = 64;

// One forwarding rule; is_enable is set by Site::CheckPort, never taken from a request.
struct ProtocolPort {
  int64_t is_enable = 0;
  int64_t from_protocol = 0;
  int64_t from_port = 0;
  int64_t forward_kind = 0;
  int64_t to_protocol = 0;
  int64_t to_port = 0;

  static constexpr bool kJsonOmitEmpty = true;
  bool operator==(const ProtocolPort&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProtocolPort, (), (is_enable, from_protocol, from_port, forward_kind, to_protocol, to_port))

using ProtocolPortList = jsonx::List<ProtocolPort>;

struct UpdateCacheConfigCmd {
  jsonx::Id id;
  int64_t always_online = 0;
  int64_t cache_in_minutes = 0;  // browser cache time
  int64_t cache_level = 0;       // 1 to 3
  int64_t enable_develop_mode = 0;
  int64_t follow_head = 0;
  int64_t follow_origin = 0;

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetAlwaysOnlineBool() const { return always_online == kSwitchOn; }
  bool GetEnableDevelopModeBool() const { return enable_develop_mode == kSwitchOn; }
  bool GetFollowHeadBool() const { return follow_head == kSwitchOn; }
  bool GetFollowOriginBool() const { return follow_origin == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateCacheConfigCmd, (),
                      (id, always_online, cache_in_minutes, cache_level, enable_develop_mode, follow_head,
                       follow_origin))

struct UpdateSpeedOptimizeCmd {
  jsonx::Id id;
  int64_t enable_css_auto_minify = 0;
  int64_t enable_html_auto_minify = 0;
  int64_t enable_js_auto_minify = 0;
  int64_t enable_pre_read_url = 0;
  int64_t enable_gzip = 0;

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetCssMinifyBool() const { return enable_css_auto_minify == kSwitchOn; }
  bool GetJsMinifyBool() const { return enable_js_auto_minify == kSwitchOn; }
  bool GetHtmlMinifyBool() const { return enable_html_auto_minify == kSwitchOn; }
  bool GetEnableGzipBool() const { return enable_gzip == kSwitchOn; }
  bool GetPreloadBool() const { return enable_pre_read_url == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateSpeedOptimizeCmd, (),
                      (id, enable_css_auto_minify, enable_html_auto_minify, enable_js_auto_minify,
                       enable_pre_read_url, enable_gzip))

// Every member is written on every change: an empty page restores the built-in one.
struct UpdateErrorPageCmd {
  jsonx::Id id;
  std::string always_online;
  std::string captcha_challenge;
  std::string err_1000;
  std::string err_code_500;
  int64_t err_from_origin = 0;
  std::string managed_challenge;
  std::string rate_limiting;
  std::string reject_since_ip_location;
  std::string reject_waf;
  std::string proxy_in_arrears;

  void Validate() const;
  bool GetErrFromOriginBool() const { return err_from_origin == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateErrorPageCmd, (),
                      (id, always_online, captcha_challenge, err_1000, err_code_500, err_from_origin,
                       managed_challenge, rate_limiting, reject_since_ip_location, reject_waf, proxy_in_arrears))

struct UpdateNetworkConfigCmd {
  jsonx::Id id;
  int64_t enable_http2 = 0;
  int64_t true_client_ip_mode = 0;  // 0 to 5
  std::string true_client_ip_value;  // header of mode 4

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetEnableHttp2Bool() const { return enable_http2 == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateNetworkConfigCmd, (), (id, enable_http2, true_client_ip_mode, true_client_ip_value))

struct UpdateAntiStealingLinkCmd {
  jsonx::Id id;
  int64_t enable_anti_stealing_link = 0;
  int64_t empty_referer_strategy = 0;
  std::vector<std::string> white_list;
  std::vector<std::string> black_list;

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetEnableAntiStealingLinkBool() const { return enable_anti_stealing_link == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateAntiStealingLinkCmd, (),
                      (id, enable_anti_stealing_link, empty_referer_strategy, white_list, black_list))

struct UpdateSecuritySettingCmd {
  jsonx::Id id;
  int64_t captcha_fresh = 0;
  int64_t level = 0;  // challenge level 1 to 5

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(UpdateSecuritySettingCmd, (), (id, captcha_fresh, level))

// The list replaces the stored one whole.
struct UpdateProtocolPortCmd {
  jsonx::Id id;
  ProtocolPortList list;

  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(UpdateProtocolPortCmd, (), (id, list))

struct UpdateSslConfigCmd {
  jsonx::Id id;
  int64_t ssl_mode = 0;  // 1 to 4
  int64_t enable_force_https = 0;
  int64_t enable_tls_1_3 = 0;

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetEnableForceHttpsBool() const { return enable_force_https == kSwitchOn; }
  bool GetEnableTls13Bool() const { return enable_tls_1_3 == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateSslConfigCmd, (), (id, ssl_mode, enable_force_https, enable_tls_1_3))

struct UpdateManagedRuleCmd {
  jsonx::Id id;
  int64_t add_security_header = 0;
  int64_t add_visitor_location_header = 0;
  int64_t remove_visitor_ip_header = 0;
  int64_t remove_x_powered_by_header = 0;

  static constexpr bool kJsonOmitEmpty = true;
  static constexpr std::string_view kJsonAlways[] = {"id"};
  void Validate() const;
  bool GetAddSecurityHeaderBool() const { return add_security_header == kSwitchOn; }
  bool GetAddVisitorLocationHeaderBool() const { return add_visitor_location_header == kSwitchOn; }
  bool GetRemoveVisitorIpHeaderBool() const { return remove_visitor_ip_header == kSwitchOn; }
  bool GetRemoveXPoweredByHeaderBool() const { return remove_x_powered_by_header == kSwitchOn; }
};
BOOST_DESCRIBE_STRUCT(UpdateManagedRuleCmd, (),
                      (id, add_security_header, add_visitor_location_header, remove_visitor_ip_header,
                       remove_x_powered_by_header))

// The read command of the settings groups: the site id only (the TLS group reads with
// GetSslConfigCmd).
struct SiteIDCmd {
  int64_t ID = 0;
  // ErrorSiteIDEmpty for id 0.
  void Validate() const;
};
struct GetSslConfigCmd {
  int64_t ID = 0;
  // ErrorIDIllegal for id 0.
  void Validate() const;
};

// "^([a-zA-Z0-9]([a-zA-Z0-9-_]{0,61}[a-zA-Z0-9])?\.)+[a-z]{2,11}$" and a host name
// (domain::IsHostName): the host names of the referrer lists.
bool IsRefererHost(std::string_view host);
// A header token (RFC 9110 tchar) of 1 to 64 characters.
bool IsHeaderToken(std::string_view text);

}  // namespace qv::cmd
