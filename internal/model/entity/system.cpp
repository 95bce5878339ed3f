/*
 * Decodes a system setting, stored as a key and a JSON text, into the typed part that belongs to
 * the key, and validates it. ValueUnmarshal only strips quotes, decodes and fills certificate
 * defaults; Unmarshal adds the checks and refuses a record that ends up with no part. Decoding
 * errors surface as bad requests, broken rules as the specific error constants. The secret helpers
 * work on the JSON text itself, so a secret can be transformed or filled in without decoding the
 * part.
 */
#include "internal/model/entity/system.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

namespace {

// The text is passed as an argument, not as the format, so braces in a decoder message stay
// literal.
[[noreturn]] void Bad(std::string_view msg) { throw errors::ErrorBadRequest("{}", msg); }

// An IPv4 or IPv6 address (no zone, no brackets).
bool IsIP(std::string_view text) {
  // 45 characters is the longest textual IPv6 address; the limit also keeps the copy and its
  // terminator inside buf.
  if (text.empty() || text.size() > 45) return false;
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  unsigned char out[sizeof(in6_addr)];
  return inet_pton(AF_INET, buf, out) == 1 || inet_pton(AF_INET6, buf, out) == 1;
}

// Empty items are kept: "a,,b" gives three items and empty text gives one empty item. Callers must
// handle empty input first if it should mean no items.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = text.find(sep, start);
    out.emplace_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

bool ValidEmail(std::string_view s) {
  static const std::regex re(R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$)");
  // The length is tested first, so the regex never runs on more than 254 characters. It wants at
  // least one dot after the @ and labels of 1 to 63 characters.
  return s.size() <= 254 && std::regex_match(s.begin(), s.end(), re);
}

bool ValidUrl(std::string_view s) {
  auto u = boost::urls::parse_absolute_uri(s);
  if (!u) return false;
  std::string scheme(u->scheme());
  return (scheme == "http" || scheme == "https") && !u->host().empty();
}

// Infinity and NaN are refused here because a NaN would slip through a later "<= 0" test, which is
// false for it.
std::optional<double> FiniteNumber(std::string_view s) {
  auto d = jsonx::ParseDouble(s);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::map<std::string, std::string> DecodeRates(std::string_view text) {
  try {
    return jsonx::FromJson<std::map<std::string, std::string>>(text);
  } catch (const jsonx::DecodeError& e) {
    Bad(e.what());
  }
}

template <class T>
void DecodeInto(std::optional<T>& part, const boost::json::value& v) {
  try {
    // Decoding goes into a local first, so a failure leaves the part as it was.
    T t{};
    jsonx::Read(v, t);
    part = std::move(t);
  } catch (const jsonx::DecodeError& e) {
    Bad(e.what());
  }
}

// Removes every quote at both ends, so a wrapped "{...}" becomes the bare object. Escapes inside
// are not undone.
std::string_view StripQuotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

}  // namespace

void EmailSrv::Check() const {
  if (host.empty() || port.empty() || user.empty() || pwd.empty() || title.empty()) throw constant::ErrorEmailSrvIncomplete;
}

void Certificate::ApplyDefaults() {
  // The brand is overwritten whatever was sent; the other three only when they are 0, which is
  // also what a missing member decodes to.
  brand = 1;
  if (limit == 0) limit = 7;
  if (auto_renew_retry_times == 0) auto_renew_retry_times = 7;
  if (autoRenew_retry_interval == 0) autoRenew_retry_interval = 7;
}

void Certificate::Check() {
  brand = 1;
  if (zero_ssl_api.empty()) throw constant::ErrorZeroSslKeyMissing;
  // The algorithm has no default, so leaving it out gives an error here.
  if (algorithm < 1 || algorithm > 4) throw constant::ErrorKeyAlgorithmIllegal;
  ApplyDefaults();
  if (platform_email.empty()) throw constant::ErrorCertEmailMissing;
  if (!ValidEmail(platform_email)) throw constant::ErrorUserEmail;
}

std::vector<std::string> WhiteList::Items() const {
  if (ips.empty()) return {};
  return Split(ips, ',');
}

void WhiteList::Check() const {
  for (const auto& ip : Items())
    if (!IsIP(ip)) throw constant::ErrorIpAddr;
}

void NsSrv::Check() const {
  static const std::regex re(R"(^([a-zA-Z0-9]([a-zA-Z0-9\-_]{0,61}[a-zA-Z0-9])?\.)+[a-z]{2,11}$)");
  if (domain_names.empty()) throw constant::ErrorNsSrvMissing;
  // Each name needs at least one dot and a last label of 2 to 11 lower-case letters; a trailing
  // dot is refused.
  for (const auto& name : Split(domain_names, ','))
    if (!std::regex_match(name, re)) throw constant::ErrorDomainIllegal;
}

void Currency::Check() const {
  if (coin != constant::SystemCurrencyCny && coin != constant::SystemCurrencyDollar) throw constant::ErrorCurrencyIllegal;
}

void RechargeSrv::Check() const {
  // Depends on state outside this record: the system currency has to be set before recharge
  // settings can pass.
  if (constant::Currency() == constant::SystemCurrencyUnset) throw constant::ErrorCurrencyUnset;
  if (wallet_url.empty()) throw constant::ErrorWalletUrlMissing;
  if (!ValidUrl(wallet_url)) throw constant::ErrorWalletUrlIllegal;
  if (app_id.empty()) throw constant::ErrorAppIDMissing;
  if (secret_key.empty()) throw constant::ErrorSecretKeyMissing;
  if (exchange != 1 && exchange != 2) throw constant::ErrorExchangeIllegal;
  // With exchange 2 the fixed rates are optional, so the empty-rate error below can only occur
  // with exchange 1.
  if (exchange == 2 && exchange_fixed_json.empty()) return;
  if (exchange_fixed_json.empty()) throw constant::ErrorExchangeRateEmpty;
  for (const auto& [coin, rate] : DecodeRates(exchange_fixed_json)) {
    if (coin != kWalletUSDT && coin != kWalletUSDC) throw constant::ErrorExchangeCoinIllegal;
    // With exchange 2 a coin may be listed with an empty rate. A rate that is given must still be
    // a finite number, but only exchange 1 requires it to be above zero: "0" fails there and
    // passes here.
    if (exchange == 2 && rate.empty()) continue;
    auto d = FiniteNumber(rate);
    if (!d) throw constant::ErrorNumberInvalid;
    if (exchange == 1 && *d <= 0) throw constant::ErrorExchangeRateNotPositive;
  }
}

// Looks the rate up without regard to the exchange mode. No rates at all, a coin not listed and a
// rate that is no finite number each raise their own error.
double RechargeSrv::GetExchangeFixedRate(std::string_view currency) const {
  if (exchange_fixed_json.empty()) throw constant::ErrorExchangeUnset;
  auto rates = DecodeRates(exchange_fixed_json);
  auto it = rates.find(std::string(currency));
  if (it == rates.end()) throw constant::ErrorExchangeCoinUnset;
  auto d = FiniteNumber(it->second);
  if (!d) throw constant::plain::Format<constant::plain::ParseFloatInvalid>(it->second);
  return *d;
}

void PortProtocol::Check() const {
  auto range = [](int32_t lo, int32_t hi, const Error& out_of_range, const Error& reversed) {
    // Both ends 0 means the range is not set. A single 0 is out of range, while equal ends are a
    // valid range of one port.
    if (lo == 0 && hi == 0) return;
    if (lo < 1024 || lo > 65535 || hi < 1024 || hi > 65535) throw out_of_range;
    if (lo > hi) throw reversed;
  };
  range(http_min, http_max, constant::ErrorHttpPortRange, constant::ErrorHttpPortOrder);
  range(https_min, https_max, constant::ErrorHttpsPortRange, constant::ErrorHttpsPortOrder);
  // Two unset ranges would both be 0 to 0 and count as overlapping below, so they leave here.
  if (http_min == 0 && http_max == 0 && https_min == 0 && https_max == 0) return;
  auto inside = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  // All four ends are tested because one range may lie inside the other: with http 8000-8999 and
  // https 8500-8600 neither http end is inside https, but both https ends are inside http. Sharing
  // a single port is a conflict too.
  if (inside(http_min, https_min, https_max) || inside(http_max, https_min, https_max) ||
      inside(https_min, http_min, http_max) || inside(https_max, http_min, http_max))
    throw constant::ErrorUserPortConflict;
}

bool IsSettingKey(std::string_view key) {
  return key == kKeyEmailSrv || key == kKeyCertificate || key == kKeyWhiteList || key == kKeyNsSrv ||
         key == kKeyCurrency || key == kKeyRechargeSrv || key == kKeyPortProtocol;
}

// An unknown key sets no part and raises no error, though its value must still parse. Callers tell
// this case apart with HasPart. A new key has to be added here as well as in IsSettingKey and
// HasPart.
void DecodePart(System& rec, std::string_view key, std::string_view value) {
  boost::json::value doc;
  try {
    doc = jsonx::Parse(value);
  } catch (const jsonx::DecodeError& e) {
    Bad(e.what());
  }
  // Null leaves the part absent, as a missing document would.
  if (doc.is_null()) return;
  if (key == kKeyEmailSrv) DecodeInto(rec.EmailSrv, doc);
  else if (key == kKeyCertificate) DecodeInto(rec.Certificate, doc);
  else if (key == kKeyWhiteList) DecodeInto(rec.WhiteList, doc);
  else if (key == kKeyNsSrv) DecodeInto(rec.NsSrv, doc);
  else if (key == kKeyCurrency) DecodeInto(rec.Currency, doc);
  else if (key == kKeyRechargeSrv) DecodeInto(rec.RechargeSrv, doc);
  else if (key == kKeyPortProtocol) DecodeInto(rec.PortProtocol, doc);
  if (rec.Certificate) rec.Certificate->ApplyDefaults();
}

// Runs no checks, so a value that breaks a rule can still be loaded this way.
void System::ValueUnmarshal() { DecodePart(*this, Key, StripQuotes(Value)); }

bool System::HasPart() const {
  return EmailSrv || Certificate || WhiteList || NsSrv || Currency || RechargeSrv || PortProtocol;
}

void System::Unmarshal() {
  if (Key.empty() || Value.empty()) throw constant::ErrorParamIllegal;
  ValueUnmarshal();
  if (EmailSrv) EmailSrv->Check();
  if (WhiteList) WhiteList->Check();
  if (Certificate) Certificate->Check();
  if (NsSrv) NsSrv->Check();
  if (Currency) Currency->Check();
  if (RechargeSrv) RechargeSrv->Check();
  if (PortProtocol) PortProtocol->Check();
  // Reached with no part when the key is unknown or the value is a JSON null.
  if (!HasPart()) throw constant::ErrorParamIllegal;
}

// Has to name the same members that SecretOf returns; an empty view means the key has no secret.
std::string_view SecretMember(std::string_view key) {
  if (key == kKeyEmailSrv) return "pwd";
  if (key == kKeyCertificate) return "zero_ssl_api";
  if (key == kKeyRechargeSrv) return "secret_key";
  return {};
}

// Goes by which part is decoded, not by Key, so it gives an empty string before ValueUnmarshal has
// run.
std::string SecretOf(const System& rec) {
  if (rec.EmailSrv) return rec.EmailSrv->pwd;
  if (rec.Certificate) return rec.Certificate->zero_ssl_api;
  if (rec.RechargeSrv) return rec.RechargeSrv->secret_key;
  return {};
}

namespace {

// The document's object and the name under which its secret is written (snake or lowerCamel, as
// the decoder accepts both); nullptr when the key has no secret or the text is no object.
boost::json::object* SecretHolder(std::string_view key, boost::json::value& doc, std::string& name) {
  std::string_view member = SecretMember(key);
  if (member.empty() || !doc.is_object()) return nullptr;
  auto& obj = doc.as_object();
  name = std::string(member);
  // The snake spelling wins when both are present. With neither, name stays snake, which is the
  // name FillSecret then adds.
  if (!obj.contains(name)) {
    std::string camel = jsonx::LowerCamel(member);
    if (obj.contains(camel)) name = camel;
  }
  return &obj;
}

}  // namespace

// Whenever there is nothing to transform, the input comes back unchanged, outer quotes included.
// After a change the document is serialised anew, without those quotes.
std::string TransformSecret(std::string_view key, std::string_view value,
                            const std::function<std::string(std::string_view)>& fn) {
  boost::json::error_code ec;
  auto doc = boost::json::parse(StripQuotes(value), ec);
  std::string name;
  auto* obj = ec ? nullptr : SecretHolder(key, doc, name);
  if (!obj) return std::string(value);
  auto it = obj->find(name);
  if (it == obj->end() || !it->value().is_string() || it->value().as_string().empty()) return std::string(value);
  const auto& s = it->value().as_string();
  // The view points into the document and its string is replaced by the result, so fn must not
  // keep it.
  it->value() = fn(std::string_view(s.data(), s.size()));
  return boost::json::serialize(doc);
}

// Restores a secret the text leaves out: {"pwd":""} with secret "x" becomes {"pwd":"x"}. A
// missing, null or empty member is filled; any other value counts as newly given and is kept.
std::string FillSecret(std::string_view key, std::string_view value, std::string_view secret) {
  boost::json::error_code ec;
  auto doc = boost::json::parse(StripQuotes(value), ec);
  std::string name;
  auto* obj = ec ? nullptr : SecretHolder(key, doc, name);
  if (!obj || secret.empty()) return std::string(value);
  auto it = obj->find(name);
  if (it != obj->end() && !(it->value().is_null() || (it->value().is_string() && it->value().as_string().empty())))
    return std::string(value);
  (*obj)[name] = secret;
  return boost::json::serialize(doc);
}

}  // namespace qv::entity
