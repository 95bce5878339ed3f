#pragma once
// A site: its stored row, the typed readers of its nine settings documents, the rule that merges a
// settings change into a stored document, and the site's own checks.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/model/pobj/site.h"
#include "internal/model/cmd/site.h"
#include "internal/model/cmd/site_settings.h"
#include "pkg/context/context.h"

namespace qv::entity {

// Built-in error pages; the nodes fill the placeholders in.
extern const std::string_view AlwaysOnlinePage;
extern const std::string_view CaptchaChallengePage;
extern const std::string_view Err1000Page;
extern const std::string_view ErrCode500Page;
extern const std::string_view ManagedChallengePage;
extern const std::string_view RateLimitingPage;
extern const std::string_view RejectSinceIpLocationPage;
extern const std::string_view RejectWafPage;
extern const std::string_view ProxyInArrearsPage;

struct Site : pobj::Site {
  Site() = default;
  explicit Site(pobj::Site s) : pobj::Site(std::move(s)) {}

  // The port ranges customers may forward, never stored: the caller fills them from the
  // "port_protocol" setting before CheckPort.
  int32_t HttpMin = 0;
  int32_t HttpMax = 0;
  int32_t HttpsMin = 0;
  int32_t HttpsMax = 0;

  // Readers of the settings documents. None fails: an empty or damaged document reads as the
  // all-zero record (a damaged one is logged).
  cmd::UpdateCacheConfigCmd GetCache() const;
  cmd::UpdateSpeedOptimizeCmd GetOptimization() const;
  // With the built-in pages where none is set; "proxy_in_arrears" is always the built-in page.
  cmd::UpdateErrorPageCmd GetErrorPage() const;
  cmd::UpdateNetworkConfigCmd GetNetworkConfig() const;
  cmd::UpdateAntiStealingLinkCmd GetAntiStealingLink() const;
  cmd::UpdateSecuritySettingCmd GetSecuritySetting() const;
  cmd::UpdateSslConfigCmd GetSslConfig() const;
  cmd::UpdateProtocolPortCmd GetProtocolPort() const;
  cmd::UpdateManagedRuleCmd GetManagedRule() const;

  // Marks each rule enabled (1) or disabled (-1) against the port ranges and the stored TLS mode;
  // a source port 80 (HTTP) or 443 (HTTPS) throws ErrorForwardPortRepeat.
  cmd::ProtocolPortList CheckPort(const Context& ctx, cmd::ProtocolPortList list) const;
  // Administrators and the site's owner pass; others get ErrorPermissionDenied.
  void CheckOperationPermission(const Context& ctx) const;
};

// The settings change as stored: the command's JSON with every member of the change replacing the
// stored member of that name and the others kept. `change` is the command's JSON (SettingsJson).
// The result is written with its members in ascending name order (at every level) and without
// HTML escaping. A stored text that is no JSON object throws ErrorData ("json.Unmarshal error").
std::string MergeSettingsDocument(std::string_view stored, std::string_view change);

// The JSON of a settings command as the store writes it (members that are 0 or empty left out,
// but for the always-written ones), members in ascending name order.
template <class C>
std::string SettingsJson(const C& c) {
  return MergeSettingsDocument("{}", jsonx::ToJson(c, false));
}

// The seven documents a new site starts with (the speed-optimisation and protocol-port columns
// keep their column default "{}"), each carrying the row's id.
void FillDefaultSettings(pobj::Site& row);

}  // namespace qv::entity
