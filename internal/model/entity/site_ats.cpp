/*
 * Turns the stored settings of a site, together with the plan limits, into the documents that
 * describe it to the edge nodes. Each update builder reads one settings document through a Site
 * reader, converts its switches to booleans, sets its own part in doc.data and finishes in
 * FillAtsEnvelope, so several builders can fill one document one after another. The full update is
 * such a chain plus the rule parts, while the creation document is assembled separately and shares
 * just the small helpers. The site is never modified here, so raising the stored version is left
 * to the caller.
 */
#include "internal/model/entity/site_ats.h"

#include <utility>

namespace qv::entity {

namespace {

// Tests for the one "on" value: a switch stored as -1 and one never set (0) both come out false,
// so the nodes cannot tell them apart.
bool On(int64_t v) { return v == cmd::kSwitchOn; }

// The reader returns its own copy with the built-in pages already filled in, so the strings can be
// moved out and an unset page still travels as full text. The designated initialisers have to
// follow the declaration order of ErrPageConfigAtsCmd.
ErrPageConfigAtsCmd ErrPagePart(const Site& site) {
  auto p = site.GetErrorPage();
  return ErrPageConfigAtsCmd{.always_online = std::move(p.always_online),
                             .captcha_challenge = std::move(p.captcha_challenge),
                             .err_1000 = std::move(p.err_1000),
                             .err_code_500 = std::move(p.err_code_500),
                             .managed_challenge = std::move(p.managed_challenge),
                             .rate_limiting = std::move(p.rate_limiting),
                             .reject_since_ip_location = std::move(p.reject_since_ip_location),
                             .reject_waf = std::move(p.reject_waf),
                             .proxy_in_arrears = std::move(p.proxy_in_arrears),
                             .err_from_origin = On(p.err_from_origin)};
}

// Shared by the patch and the creation document. With all four switches off, each member is false
// and is left out when written.
ManagedRuleAtsCmd ManagedRulePart(const Site& site) {
  auto m = site.GetManagedRule();
  return ManagedRuleAtsCmd{.add_security_header = On(m.add_security_header),
                           .add_visitor_location_header = On(m.add_visitor_location_header),
                           .remove_visitor_ip_header = On(m.remove_visitor_ip_header),
                           .remove_x_powered_by_header = On(m.remove_x_powered_by_header)};
}

// Both values are numbers rather than switches and pass through as stored.
SecuritySettingAtsCmd SecurityPart(const Site& site) {
  auto s = site.GetSecuritySetting();
  return SecuritySettingAtsCmd{.captcha_fresh = s.captcha_fresh, .level = s.level};
}

// These three values come from the plan and not from the site's cache document, so whoever builds
// a cache part must supply the limits each time.
void PlanLimits(CacheConfigAtsCmd& part, const cmd::NoticeNodePlanChangedCmd& limits) {
  // Whole KiB, rounded down: 1048576 gives 1024, while 1000 gives 0, which is then left out of the
  // JSON.
  part.max_file_size = limits.LimitFileSize / 1024;
  part.refresh = limits.LimitCacheTTL;
  part.bandwidth_limiting = limits.LimitBandwidth;
}

}  // namespace

// Id and version are written twice, at the top and inside "data", and both versions are reset to
// the stored one. A call to SetVersion therefore has to come after the last builder, or the next
// envelope overwrites it.
UpdateSiteConfigAtsCmd& FillAtsEnvelope(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  doc.id = site.ID;
  doc.version = site.Version;
  doc.data.domain = site.Domain;
  doc.data.id = site.ID;
  doc.data.region_id = site.RegionID;
  doc.data.user_id = site.UserID;
  doc.data.version = site.Version;
  return doc;
}

UpdateSiteConfigAtsCmd& ToCacheConfigAtsCmd(const Site& site, const cmd::NoticeNodePlanChangedCmd& limits,
                                            UpdateSiteConfigAtsCmd& doc) {
  auto c = site.GetCache();
  CacheConfigAtsCmd part{.always_online = c.GetAlwaysOnlineBool(),
                         .cache_level = static_cast<int32_t>(c.cache_level),
                         .enable_develop_mode = c.GetEnableDevelopModeBool(),
                         .follow_head = c.GetFollowHeadBool(),
                         .follow_origin = c.GetFollowOriginBool()};
  // Following the origin's headers leaves the browser cache time to the origin.
  if (!c.GetFollowHeadBool()) part.cache_in_minutes = static_cast<int32_t>(c.cache_in_minutes);
  PlanLimits(part, limits);
  doc.data.cache_config = std::move(part);
  return FillAtsEnvelope(site, doc);
}

// This part exists in update documents only; the creation document has no member for it.
UpdateSiteConfigAtsCmd& ToSpeedOptimizeAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  auto o = site.GetOptimization();
  doc.data.optimize_speed_config = SpeedOptimizeAtsCmd{.css_auto_minify = o.GetCssMinifyBool(),
                                                       .html_auto_minify = o.GetHtmlMinifyBool(),
                                                       .js_auto_minify = o.GetJsMinifyBool(),
                                                       .enable_gzip = o.GetEnableGzipBool(),
                                                       .pre_read_url = o.GetPreloadBool()};
  return FillAtsEnvelope(site, doc);
}

// Carries the whole set of pages, not just the one that changed.
UpdateSiteConfigAtsCmd& ToErrorPageAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  doc.data.err_page_config = ErrPagePart(site);
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToNetworkConfigAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  auto n = site.GetNetworkConfig();
  doc.data.network_config = NetworkConfigAtsCmd{.enable_http_2 = n.GetEnableHttp2Bool(),
                                                .true_client_ip_mode = n.true_client_ip_mode,
                                                .true_client_ip_value = std::move(n.true_client_ip_value)};
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToAntiStealingLinkAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  auto a = site.GetAntiStealingLink();
  doc.data.anti_stealing_link_config = AntiStealLinkAtsCmd{.enable_anti_stealing_link = a.GetEnableAntiStealingLinkBool(),
                                                           .empty_referer_strategy = a.empty_referer_strategy,
                                                           .black_list = std::move(a.black_list),
                                                           .white_list = std::move(a.white_list)};
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToSecuritySettingAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  doc.data.security_setting = SecurityPart(site);
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToProtocolPortAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  ProtocolPortAtsDataCmd part;
  // The loop keeps the temporary settings record alive because it binds directly to a data member
  // of it. Going through a function that returns a reference would not extend that lifetime before
  // C++23.
  for (const auto& r : site.GetProtocolPort().list) {
    // The enable mark is not part of the node's entry, so a disabled rule can only be expressed by
    // leaving it out.
    if (r.is_enable != cmd::kSwitchOn) continue;
    part.data.push_back(ProtocolPortAtsCmd{.from_protocol = r.from_protocol,
                                           .from_port = r.from_port,
                                           .forward_kind = r.forward_kind,
                                           .to_protocol = r.to_protocol,
                                           .to_port = r.to_port});
  }
  // Set even when no rule survived, so that the part is written as {} instead of being absent.
  doc.data.forwards = std::move(part);
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToSslConfigAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  auto s = site.GetSslConfig();
  doc.data.tls_config = SslConfigAtsCmd{
      .mode = s.ssl_mode, .enable_force_https = s.GetEnableForceHttpsBool(), .enable_tls_1_3 = s.GetEnableTls13Bool()};
  return FillAtsEnvelope(site, doc);
}

UpdateSiteConfigAtsCmd& ToManagedRuleAtsCmd(const Site& site, UpdateSiteConfigAtsCmd& doc) {
  doc.data.managed_rule = ManagedRulePart(site);
  return FillAtsEnvelope(site, doc);
}

// The records are taken by value and moved in. An empty list still sets the part, which is then
// written as {}.
UpdateSiteConfigAtsCmd& ToSubDomainAtsCmd(const Site& site, std::vector<SubMainAtsCmd> records,
                                          UpdateSiteConfigAtsCmd& doc) {
  doc.data.subdomain = SubMainAtsDataCmd{.data = std::move(records)};
  return FillAtsEnvelope(site, doc);
}

// Copies a smaller selection than the update builders: of the cache document only the time and the
// level, of the TLS document only the mode and TLS 1.3, and no referer lists.
CreateSiteAtsCmd ToCreateSiteAtsCmd(const Site& site, const cmd::NoticeNodePlanChangedCmd& limits) {
  CreateSiteAtsCmd out;
  auto& d = out.data;
  d.id = site.ID;
  d.user_id = site.UserID;
  d.region_id = site.RegionID;
  d.domain = site.Domain;
  d.version = static_cast<int32_t>(site.Version);

  auto c = site.GetCache();
  // Sent whatever follow_head says, unlike in ToCacheConfigAtsCmd.
  d.cache_config.cache_in_minutes = static_cast<int32_t>(c.cache_in_minutes);
  d.cache_config.cache_level = static_cast<int32_t>(c.cache_level);
  PlanLimits(d.cache_config, limits);

  auto s = site.GetSslConfig();
  d.tls_config.mode = s.ssl_mode;
  d.tls_config.enable_tls_1_3 = s.GetEnableTls13Bool();

  d.security_setting = SecurityPart(site);

  auto a = site.GetAntiStealingLink();
  d.anti_stealing_link_config.enable_anti_stealing_link = a.GetEnableAntiStealingLinkBool();
  d.anti_stealing_link_config.empty_referer_strategy = a.empty_referer_strategy;

  auto n = site.GetNetworkConfig();
  d.network_config.enable_http_2 = n.GetEnableHttp2Bool();
  d.network_config.true_client_ip_mode = n.true_client_ip_mode;

  d.err_page_config = ErrPagePart(site);
  d.managed_rule = ManagedRulePart(site);
  return out;
}

// Each builder touches its own part and rewrites the same envelope, so their order does not change
// the content.
UpdateSiteConfigAtsCmd ToUpdateSiteConfigAtsCmd(const Site& site, const SiteRuleAtsParts& rules,
                                                const std::vector<SubMainAtsCmd>& proxied_records,
                                                const cmd::NoticeNodePlanChangedCmd& limits) {
  UpdateSiteConfigAtsCmd doc;
  ToCacheConfigAtsCmd(site, limits, doc);
  ToSslConfigAtsCmd(site, doc);
  ToSecuritySettingAtsCmd(site, doc);
  ToAntiStealingLinkAtsCmd(site, doc);
  ToNetworkConfigAtsCmd(site, doc);
  ToErrorPageAtsCmd(site, doc);
  ToSpeedOptimizeAtsCmd(site, doc);
  ToManagedRuleAtsCmd(site, doc);
  ToProtocolPortAtsCmd(site, doc);
  // The text is carried as raw JSON, and an empty string is not valid JSON, so an empty object
  // takes its place.
  doc.data.page_rule_config.json = rules.page_rule_config.empty() ? "{}" : rules.page_rule_config;
  doc.data.transform_rule_config.json = rules.transform_rule_config.empty() ? "{}" : rules.transform_rule_config;
  // Without proxied records the part stays absent here, whereas calling ToSubDomainAtsCmd directly
  // with an empty list yields {}.
  if (!proxied_records.empty()) ToSubDomainAtsCmd(site, proxied_records, doc);
  return doc;
}

}  // namespace qv::entity
