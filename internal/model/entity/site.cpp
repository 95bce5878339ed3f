/*
 * Reads, merges and seeds the settings a site row stores as JSON text, and checks forwarding ports
 * and access to the site. The plain getters go through ReadSettings, which looks up the column for
 * a record type and lets ReadDocument decode it, with a zero record as fallback. GetErrorPage
 * instead lays the stored pages over built-in ones. Reading tolerates damaged text, but
 * MergeSettingsDocument throws on it, because its result is meant to keep the settings already
 * stored. FillDefaultSettings copies the row's ID into documents, so the ID must be set before it
 * runs.
 */
#include "internal/model/entity/site.h"

#include <algorithm>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/model/entity/site_settings.h"
#include "internal/constant/system.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::entity {

namespace {

// Empty or "{}" reads as the zero record silently; text that does not decode as the zero record
// with a log line.
template <class C>
C ReadDocument(const std::string& text, std::string_view what) {
  C c{};
  if (text.empty() || text == "{}") return c;
  try {
    jsonx::FromJson(text, c);
  } catch (const jsonx::DecodeError& e) {
    log::Error(fmt::format("unmarshal site {} config failed, err: {}", what, e.what()));
    // Returns a fresh record, as c may be partly filled when decoding fails.
    return C{};
  }
  return c;
}

// Writes a value with object keys in ascending order at each depth, so equal content gives equal
// text whatever order the keys were inserted in. Arrays keep their order, since there it carries
// meaning.
void WriteSorted(jsonx::Writer& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: w.Null(); break;
    case boost::json::kind::bool_: w.Bool(v.get_bool()); break;
    case boost::json::kind::int64: w.Int(v.get_int64()); break;
    case boost::json::kind::uint64: w.Int(v.get_uint64()); break;
    case boost::json::kind::double_: w.Double(v.get_double()); break;
    case boost::json::kind::string: w.String(std::string_view(v.get_string().data(), v.get_string().size())); break;
    case boost::json::kind::array: {
      w.Char('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) w.Char(',');
        first = false;
        WriteSorted(w, e);
      }
      w.Char(']');
      break;
    }
    case boost::json::kind::object: {
      // Sorting pointers avoids copying the members; they stay valid because v is not changed
      // during the walk.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& kv : v.get_object()) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      w.Char('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) w.Char(',');
        first = false;
        w.EscapedKey(std::string_view(kv->key().data(), kv->key().size()));
        WriteSorted(w, kv->value());
      }
      w.Char('}');
      break;
    }
  }
}

// Both bounds count as inside. The port stays 64 bits wide, so an oversized number is compared as
// it is and not truncated into the range.
bool Outside(int64_t port, int32_t min, int32_t max) { return port < min || port > max; }

}  // namespace

namespace {

// A group's stored document by its row of the table.
template <class R>
R ReadSettings(const Site& site) {
  // The table row supplies both the pointer to the column's member and the name used in the log
  // line, so a getter needs only its record type.
  const auto& g = SettingsOf<R>();
  return ReadDocument<R>(site.*g.stored.member, g.document);
}

}  // namespace

// This and the getters below decode the column anew on each call and return a separate record;
// changing that record does not alter the row.
cmd::UpdateCacheConfigCmd Site::GetCache() const { return ReadSettings<cmd::UpdateCacheConfigCmd>(*this); }
cmd::UpdateSpeedOptimizeCmd Site::GetOptimization() const { return ReadSettings<cmd::UpdateSpeedOptimizeCmd>(*this); }
cmd::UpdateNetworkConfigCmd Site::GetNetworkConfig() const { return ReadSettings<cmd::UpdateNetworkConfigCmd>(*this); }
cmd::UpdateAntiStealingLinkCmd Site::GetAntiStealingLink() const {
  return ReadSettings<cmd::UpdateAntiStealingLinkCmd>(*this);
}
cmd::UpdateSecuritySettingCmd Site::GetSecuritySetting() const {
  return ReadSettings<cmd::UpdateSecuritySettingCmd>(*this);
}
cmd::UpdateSslConfigCmd Site::GetSslConfig() const { return ReadSettings<cmd::UpdateSslConfigCmd>(*this); }
cmd::UpdateProtocolPortCmd Site::GetProtocolPort() const { return ReadSettings<cmd::UpdateProtocolPortCmd>(*this); }
cmd::UpdateManagedRuleCmd Site::GetManagedRule() const { return ReadSettings<cmd::UpdateManagedRuleCmd>(*this); }

// Starts from the built-in pages and replaces those for which the stored document has text, so a
// page left empty still shows something.
cmd::UpdateErrorPageCmd Site::GetErrorPage() const {
  cmd::UpdateErrorPageCmd out;
  out.always_online = AlwaysOnlinePage;
  out.captcha_challenge = CaptchaChallengePage;
  out.err_1000 = Err1000Page;
  out.err_code_500 = ErrCode500Page;
  out.err_from_origin = cmd::kSwitchOff;
  out.managed_challenge = ManagedChallengePage;
  out.rate_limiting = RateLimitingPage;
  out.reject_since_ip_location = RejectSinceIpLocationPage;
  out.reject_waf = RejectWafPage;
  out.proxy_in_arrears = ProxyInArrearsPage;
  cmd::UpdateErrorPageCmd doc;
  // Decodes here and not through ReadSettings because the fallback must be the built-in pages, not
  // a zero record. On failure the id keeps its default.
  try {
    jsonx::FromJson(CustomPage, doc);
  } catch (const jsonx::DecodeError& e) {
    log::Error(fmt::format("解析设置的错误页失败: {}", e.what()));
    return out;
  }
  out.id = doc.id;
  // These members may be overridden by the site. proxy_in_arrears is not among them and keeps the
  // built-in page whatever is stored.
  for (auto m : {&cmd::UpdateErrorPageCmd::always_online, &cmd::UpdateErrorPageCmd::captcha_challenge,
                 &cmd::UpdateErrorPageCmd::err_1000, &cmd::UpdateErrorPageCmd::err_code_500,
                 &cmd::UpdateErrorPageCmd::managed_challenge, &cmd::UpdateErrorPageCmd::rate_limiting,
                 &cmd::UpdateErrorPageCmd::reject_since_ip_location, &cmd::UpdateErrorPageCmd::reject_waf}) {
    if (!(doc.*m).empty()) out.*m = std::move(doc.*m);
  }
  // Zero means not set, so the switch stays off unless the document holds another value.
  if (doc.err_from_origin != 0) out.err_from_origin = doc.err_from_origin;
  return out;
}

// Works on its own copy of the list and returns it with is_enable recomputed; the incoming flag is
// ignored. A port outside its range only switches that entry off, while a repeated standard port
// throws and rejects the entire list.
cmd::ProtocolPortList Site::CheckPort(const Context&, cmd::ProtocolPortList list) const {
  // Read once before the loop, because every GetSslConfig call parses the stored JSON.
  const int64_t tls_mode = GetSslConfig().ssl_mode;
  for (auto& r : list) {
    // Each entry starts as on and the checks below can only switch it off, so one failing check is
    // enough and a later one cannot undo it.
    r.is_enable = cmd::kSwitchOn;
    if (r.from_protocol == cmd::kProtocolHttp) {
      // Port 80 is refused as a source for HTTP, as is 443 for HTTPS below, though both are
      // accepted as targets.
      if (r.from_port == 80) throw constant::ErrorForwardPortRepeat;
      if (Outside(r.from_port, HttpMin, HttpMax)) r.is_enable = cmd::kSwitchOff;
    }
    // Port 80 and 443 are always allowed as targets.
    if (r.to_protocol == cmd::kProtocolHttp && r.to_port != 80 && Outside(r.to_port, HttpMin, HttpMax))
      r.is_enable = cmd::kSwitchOff;
    if (r.from_protocol == cmd::kProtocolHttps) {
      // In mode 1 an entry with HTTPS on either side is switched off even when its ports are in
      // range. A source port of 443 still throws.
      if (tls_mode == 1) r.is_enable = cmd::kSwitchOff;
      if (r.from_port == 443) throw constant::ErrorForwardPortRepeat;
      if (Outside(r.from_port, HttpsMin, HttpsMax)) r.is_enable = cmd::kSwitchOff;
    }
    if (r.to_protocol == cmd::kProtocolHttps) {
      if (tls_mode == 1) r.is_enable = cmd::kSwitchOff;
      if (r.to_port != 443 && Outside(r.to_port, HttpsMin, HttpsMax)) r.is_enable = cmd::kSwitchOff;
    }
  }
  return list;
}

// Returns quietly when access is granted and throws otherwise. An admin passes for any site; other
// users must own this one.
void Site::CheckOperationPermission(const Context& ctx) const {
  if (token::GetUserRole(ctx) == static_cast<int32_t>(constant::Role::Admin)) return;
  if (token::GetUserID(ctx) == UserID) return;
  throw constant::ErrorPermissionDenied;
}

// Merges top-level keys only: a nested object in the change replaces the stored one whole. Stored
// {"b":1,"a":{"x":1,"y":2}} with change {"a":{"x":3}} gives {"a":{"x":3},"b":1}. Stored keys that
// the change does not name are kept.
std::string MergeSettingsDocument(std::string_view stored, std::string_view change) {
  boost::json::value doc;
  try {
    // Treating unreadable text as empty here would lose the other stored settings once the result
    // is saved, so it is an error.
    doc = jsonx::Parse(stored);
  } catch (const jsonx::DecodeError& e) {
    log::Error("json.Unmarshal error", {{"err", e.what()}});
    throw constant::ErrorData;
  }
  if (!doc.is_object()) {
    log::Error("json.Unmarshal error", {{"err", "stored settings are not a JSON object"}});
    throw constant::ErrorData;
  }
  // A change that does not parse is not caught here, so its DecodeError reaches the caller.
  auto patch = jsonx::Parse(change);
  if (!patch.is_object()) throw constant::ErrorJsonMarshal;
  auto& obj = doc.get_object();
  // Adds or overwrites. A null in the change is stored as null and does not remove the key.
  for (const auto& kv : patch.get_object()) obj[kv.key()] = kv.value();
  std::string out;
  jsonx::Writer w(out, false);
  WriteSorted(w, doc);
  return out;
}

void FillDefaultSettings(pobj::Site& row) {
  const jsonx::Id id = row.ID;
  // CheckPort switches HTTPS entries off in mode 1; starting in mode 2 leaves them usable on a new
  // site.
  row.SslConfig = SettingsJson(cmd::UpdateSslConfigCmd{.id = id, .ssl_mode = 2, .enable_tls_1_3 = cmd::kSwitchOn});
  row.SecuritySetting = SettingsJson(cmd::UpdateSecuritySettingCmd{.id = id, .captcha_fresh = 30, .level = 3});
  row.Cache = SettingsJson(cmd::UpdateCacheConfigCmd{.id = id, .cache_in_minutes = 240, .cache_level = 2});
  row.AntiStealingLink = SettingsJson(cmd::UpdateAntiStealingLinkCmd{
      .id = id, .enable_anti_stealing_link = cmd::kSwitchOff, .empty_referer_strategy = cmd::kSwitchOff});
  row.NetworkConfig =
      SettingsJson(cmd::UpdateNetworkConfigCmd{.id = id, .enable_http2 = cmd::kSwitchOn, .true_client_ip_mode = 1});
  row.ManagedRule = SettingsJson(cmd::UpdateManagedRuleCmd{.id = id,
                                                            .add_security_header = cmd::kSwitchOff,
                                                            .add_visitor_location_header = cmd::kSwitchOff,
                                                            .remove_visitor_ip_header = cmd::kSwitchOff,
                                                            .remove_x_powered_by_header = cmd::kSwitchOff});
  // No page texts are set, so GetErrorPage serves the built-in ones until the site stores its own.
  row.CustomPage = SettingsJson(cmd::UpdateErrorPageCmd{.id = id, .err_from_origin = cmd::kSwitchOff});
  // ReadDocument takes "{}" as the zero record without a log line, so these groups count as not
  // configured rather than damaged.
  row.SpeedOptimization = "{}";
  row.ProtocolPort = "{}";
  row.Waf = "{}";
}

}  // namespace qv::entity
