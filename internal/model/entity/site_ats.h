#pragma once
// The documents that describe one site to the edge nodes: "AddSite" (CreateSiteAtsCmd), "PatchSite"
// and "UpdateSite" (UpdateSiteConfigAtsCmd), built from the stored settings and the plan limits.
// Written with jsonx::ToJson(doc, false): no HTML escaping, since the pages travel as they are.
//
// Versions: f_version of the site is the version the next configuration message carries. A
// "PatchSite" or a full "UpdateSite" carries the stored value, which is then raised by one; a full
// "UpdateSite" for one newly added node carries the stored value minus one (SetVersion) and leaves
// it; creation sends 1 and leaves 2.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "internal/model/entity/site.h"
#include "internal/model/cmd/site.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

#define QV_ATS_PART static constexpr bool kJsonOmitEmpty = true

struct CacheConfigAtsCmd {
  bool always_online = false;
  int32_t cache_in_minutes = 0;
  int32_t cache_level = 0;
  bool enable_develop_mode = false;
  bool follow_head = false;
  bool follow_origin = false;
  int64_t max_file_size = 0;  // KiB
  int64_t refresh = 0;
  int64_t bandwidth_limiting = 0;  // kbps
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(CacheConfigAtsCmd, (),
                      (always_online, cache_in_minutes, cache_level, enable_develop_mode, follow_head, follow_origin,
                       max_file_size, refresh, bandwidth_limiting))

struct SpeedOptimizeAtsCmd {
  bool css_auto_minify = false;
  bool html_auto_minify = false;
  bool js_auto_minify = false;
  bool enable_gzip = false;
  bool pre_read_url = false;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(SpeedOptimizeAtsCmd, (),
                      (css_auto_minify, html_auto_minify, js_auto_minify, enable_gzip, pre_read_url))

struct ErrPageConfigAtsCmd {
  std::string always_online;
  std::string captcha_challenge;
  std::string err_1000;
  std::string err_code_500;
  std::string managed_challenge;
  std::string rate_limiting;
  std::string reject_since_ip_location;
  std::string reject_waf;
  std::string proxy_in_arrears;
  bool err_from_origin = false;
  QV_ATS_PART;
  static constexpr std::string_view kJsonAlways[] = {"err_from_origin"};
};
BOOST_DESCRIBE_STRUCT(ErrPageConfigAtsCmd, (),
                      (always_online, captcha_challenge, err_1000, err_code_500, managed_challenge, rate_limiting,
                       reject_since_ip_location, reject_waf, proxy_in_arrears, err_from_origin))

struct NetworkConfigAtsCmd {
  bool enable_http_2 = false;
  int64_t true_client_ip_mode = 0;
  std::string true_client_ip_value;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(NetworkConfigAtsCmd, (), (enable_http_2, true_client_ip_mode, true_client_ip_value))

struct AntiStealLinkAtsCmd {
  bool enable_anti_stealing_link = false;
  int64_t empty_referer_strategy = 0;
  std::vector<std::string> black_list;
  std::vector<std::string> white_list;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(AntiStealLinkAtsCmd, (),
                      (enable_anti_stealing_link, empty_referer_strategy, black_list, white_list))

struct SecuritySettingAtsCmd {
  int64_t captcha_fresh = 0;
  int64_t level = 0;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(SecuritySettingAtsCmd, (), (captcha_fresh, level))

struct ProtocolPortAtsCmd {
  int64_t from_protocol = 0;
  int64_t from_port = 0;
  int64_t forward_kind = 0;
  int64_t to_protocol = 0;
  int64_t to_port = 0;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(ProtocolPortAtsCmd, (), (from_protocol, from_port, forward_kind, to_protocol, to_port))

// {} when no rule is enabled.
struct ProtocolPortAtsDataCmd {
  std::vector<ProtocolPortAtsCmd> data;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(ProtocolPortAtsDataCmd, (), (data))

struct ManagedRuleAtsCmd {
  bool add_security_header = false;
  bool add_visitor_location_header = false;
  bool remove_visitor_ip_header = false;
  bool remove_x_powered_by_header = false;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(ManagedRuleAtsCmd, (),
                      (add_security_header, add_visitor_location_header, remove_visitor_ip_header,
                       remove_x_powered_by_header))

struct SslConfigAtsCmd {
  int64_t mode = 0;
  bool enable_force_https = false;
  bool enable_tls_1_3 = false;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(SslConfigAtsCmd, (), (mode, enable_force_https, enable_tls_1_3))

// One proxied zone record of the site.
struct SubMainAtsCmd {
  std::string _type;
  std::string name;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(SubMainAtsCmd, (), (_type, name, value))

struct SubMainAtsDataCmd {
  std::vector<SubMainAtsCmd> data;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(SubMainAtsDataCmd, (), (data))

// The parts; a part that was not built is absent. The page-rule and transform-rule parts are built
// by the site rules and carried here as their JSON.
struct AtsData {
  jsonx::Msg<CacheConfigAtsCmd> cache_config;
  jsonx::Msg<SpeedOptimizeAtsCmd> optimize_speed_config;
  jsonx::Msg<ErrPageConfigAtsCmd> err_page_config;
  jsonx::Msg<NetworkConfigAtsCmd> network_config;
  jsonx::Msg<AntiStealLinkAtsCmd> anti_stealing_link_config;
  jsonx::Msg<SecuritySettingAtsCmd> security_setting;
  jsonx::Msg<ProtocolPortAtsDataCmd> forwards;
  jsonx::Msg<ManagedRuleAtsCmd> managed_rule;
  jsonx::Raw page_rule_config;
  jsonx::Raw transform_rule_config;
  jsonx::Msg<SslConfigAtsCmd> tls_config;
  jsonx::Msg<SubMainAtsDataCmd> subdomain;
  std::string domain;
  jsonx::Id id;
  jsonx::Id region_id;
  jsonx::Id user_id;
  int64_t version = 0;
  QV_ATS_PART;
};
BOOST_DESCRIBE_STRUCT(AtsData, (),
                      (cache_config, optimize_speed_config, err_page_config, network_config, anti_stealing_link_config,
                       security_setting, forwards, managed_rule, page_rule_config, transform_rule_config, tls_config,
                       subdomain, domain, id, region_id, user_id, version))

// "PatchSite" (changed parts) and "UpdateSite" (every part).
struct UpdateSiteConfigAtsCmd {
  AtsData data;
  jsonx::Id id;
  int64_t version = 0;

  // The version of both "version" members (the new-node "UpdateSite" carries the stored one - 1).
  void SetVersion(int64_t v) {
    version = v;
    data.version = v;
  }
};
BOOST_DESCRIBE_STRUCT(UpdateSiteConfigAtsCmd, (), (data, id, version))

// "AddSite": every member present, the parts possibly empty.
struct CreateSiteDataAtsCmd {
  jsonx::Id id;
  jsonx::Id user_id;
  jsonx::Id region_id;
  std::string domain;
  int32_t version = 0;
  CacheConfigAtsCmd cache_config;
  SslConfigAtsCmd tls_config;
  SecuritySettingAtsCmd security_setting;
  AntiStealLinkAtsCmd anti_stealing_link_config;
  NetworkConfigAtsCmd network_config;
  ErrPageConfigAtsCmd err_page_config;
  ManagedRuleAtsCmd managed_rule;
};
BOOST_DESCRIBE_STRUCT(CreateSiteDataAtsCmd, (),
                      (id, user_id, region_id, domain, version, cache_config, tls_config, security_setting,
                       anti_stealing_link_config, network_config, err_page_config, managed_rule))

struct CreateSiteAtsCmd {
  CreateSiteDataAtsCmd data;
};
BOOST_DESCRIBE_STRUCT(CreateSiteAtsCmd, (), (data))

#undef QV_ATS_PART

// The part builders: each writes its part from the site's stored settings, fills the envelope
// (top-level id and version; domain, ids and version in "data") and returns the same document.
UpdateSiteConfigAtsCmd& ToCacheConfigAtsCmd(const Site& site, const cmd::NoticeNodePlanChangedCmd& limits,
                                            UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToSpeedOptimizeAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToErrorPageAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToNetworkConfigAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToAntiStealingLinkAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToSecuritySettingAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToProtocolPortAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToSslConfigAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
UpdateSiteConfigAtsCmd& ToManagedRuleAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc);
// The sub-domain part: one entry per proxied zone record ({} when none is left).
UpdateSiteConfigAtsCmd& ToSubDomainAtsCmd(const Site& site, std::vector<SubMainAtsCmd> records,
                                          UpdateSiteConfigAtsCmd& doc);
// Identity members only (the envelope of every "PatchSite").
UpdateSiteConfigAtsCmd& FillAtsEnvelope(const Site& site, UpdateSiteConfigAtsCmd& doc);

CreateSiteAtsCmd ToCreateSiteAtsCmd(const Site& site, const cmd::NoticeNodePlanChangedCmd& limits);

// The rule parts of a full document, as the site rules build them ("{}" when the site has none).
struct SiteRuleAtsParts {
  std::string page_rule_config = "{}";
  std::string transform_rule_config = "{}";
};

// The full "UpdateSite" document: cache, TLS, security, anti-stealing link, network, error pages,
// speed optimisation, managed rules, forwards, the rule parts and, when any record is proxied,
// the sub-domains.
UpdateSiteConfigAtsCmd ToUpdateSiteConfigAtsCmd(const Site& site, const SiteRuleAtsParts& rules,
                                                const std::vector<SubMainAtsCmd>& proxied_records,
                                                const cmd::NoticeNodePlanChangedCmd& limits);

}  // namespace qv::entity
