/*
 * Turns a configuration into an ACME account that can order certificates. NewCertifier validates
 * the configuration, takes the stored account key or generates one, then restores the stored
 * registration or requests a new one, with an external binding if the directory is the ZeroSSL
 * one. The certifier points to the caller's Config, so the encoders read back what the build wrote
 * there. An order needs SetProvider first; Obtain then passes the names, challenge type and key
 * type to the client.
 */
#include "pkg/acme/certifier/certifier.h"

#include <boost/json.hpp>

#include "pkg/acme/certifier/errors.h"
#include "pkg/acme/http.h"
#include "pkg/errors/error.h"

namespace qv::acme::certifier {

namespace json = boost::json;

namespace {

std::string Trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // Blank input ends here, which keeps npos out of the length computed below.
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// Keeps the unreserved URL characters and writes each other byte as '%' and two hex digits: '+' is
// 0x2B, so c >> 4 gives 2, c & 15 gives 11, and the result is "%2B".
std::string QueryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would index before the start of hex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Cuts off the fraction: 1,500,000 ns becomes 1 ms, and anything under a millisecond becomes 0.
std::chrono::milliseconds Millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

}  // namespace

std::string EncodeRegistration(const Registration& r) {
  json::object o;
  std::string body = EncodeAccount(r.body);
  // The account arrives as text and is parsed again so that it nests as an object, not as a quoted
  // string. An account with no members is left out altogether.
  if (body != "{}") o["body"] = json::parse(body);
  if (!r.uri.empty()) o["uri"] = r.uri;
  return json::serialize(o);
}

Registration DecodeRegistration(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) throw AcmeError("registration: " + ec.message());
  if (!v.is_object()) throw AcmeError("registration: not a JSON object");
  Registration r;
  const auto& o = v.as_object();
  // A member that is absent or of the wrong type is skipped, so "{}" decodes to an empty
  // registration without an error.
  if (auto it = o.find("body"); it != o.end() && it->value().is_object()) r.body = DecodeAccount(json::serialize(it->value()));
  if (auto it = o.find("uri"); it != o.end() && it->value().is_string()) r.uri = std::string(it->value().as_string());
  return r;
}

void validate(Config& c) {
  c.Email = Trim(c.Email);
  if (c.Email.empty()) throw PlainError(acme::certifier::kAcmeEmailEmpty);
  c.user.email = c.Email;
  // Exact string comparison, the same one NewCertifier uses to decide on a binding. For other
  // directories ZeroSSLAPI is neither trimmed nor required.
  if (c.CADirURL == c.endpoints.zero_ssl_dir) {
    c.ZeroSSLAPI = Trim(c.ZeroSSLAPI);
    if (c.ZeroSSLAPI.empty()) throw PlainError(acme::certifier::kAcmeZeroSSLAPIEmpty);
  } else if (c.CADirURL.empty()) {
    c.CADirURL = std::string(CALetsEncryptStaging);
  }
  if (c.TypeChallenge.empty()) c.TypeChallenge = std::string(ChallengeDNS01);
  if (c.TypeKey.empty()) c.TypeKey = std::string(KeyP256);
  if (c.Timeout.count() == 0) c.Timeout = _defaultTimeout;
}

std::pair<std::string, std::string> generateEAB(const Context& ctx, const std::string& access_key,
                                                const Endpoints& endpoints) {
  std::string base = endpoints.zero_ssl_api;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The key travels in the query as the API asks; HttpDo never puts the query into its errors.
  std::string url = base + "/acme/eab-credentials?access_key=" + QueryEscape(access_key);
  std::string body = json::serialize(json::object{{"access_key", access_key}});
  HttpOptions opts{.ca_file = endpoints.ca_file, .timeout = std::chrono::seconds(120)};
  HttpResponse r = HttpDo(ctx, "POST", url, body, "", opts);
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec) throw AcmeError("eab-credentials: " + ec.message());
  if (!v.is_object()) throw AcmeError("eab-credentials: not a JSON object");
  const auto& o = v.as_object();
  auto get = [&](std::string_view k) -> std::string {
    auto it = o.find(k);
    return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : std::string();
  };
  auto ok = o.find("success");
  // Only a JSON true counts; a missing member, the string "true" or the number 1 is refused.
  if (ok == o.end() || !ok->value().is_bool() || !ok->value().as_bool()) throw PlainError(acme::certifier::kAcmeEABFailed);
  return {get("eab_kid"), get("eab_hmac_key")};
}

std::pair<std::string, std::string> Certifier::Obtain(const std::vector<std::string>& names) {
  if (names.empty()) throw PlainError(acme::certifier::kAcmeDomainsEmpty);
  if (!provider_) throw AcmeError("no challenge solver installed");
  return client_->ObtainCertificate(names, Config_->TypeChallenge, *provider_, Config_->TypeKey);
}

void Certifier::SetProvider(ChallengeProvider& provider) {
  const auto& t = Config_->TypeChallenge;
  // Thrown before the assignment, so a refused call leaves the earlier provider in place.
  if (t != ChallengeDNS01 && t != ChallengeHTTP01 && t != ChallengeTLSALPN01) throw PlainError(acme::certifier::kAcmeChallengeUnknown);
  provider_ = &provider;
}

std::string Certifier::EncodeUserKey() const {
  const Key& k = Config_->user.key;
  if (k.empty()) throw PlainError(acme::certifier::kAcmeKeyEmpty);
  // Key can also hold types such as Ed25519, which read from PEM but have no form for storage
  // here.
  if (!k.IsEC() && !k.IsRSA()) throw PlainError(acme::certifier::kAcmeKeyEncoding);
  return k.ToPEM();
}

std::string Certifier::EncodeRegister() const {
  if (!Config_->user.registration) throw PlainError(acme::certifier::kAcmeRegistrationEmpty);
  return EncodeRegistration(*Config_->user.registration);
}

std::unique_ptr<Certifier> NewCertifier(const Context& ctx, Config& config, const std::optional<StoredAccount>& stored) {
  validate(config);
  // Account key.
  if (stored && !stored->UserPrivateKey.empty()) config.user.key = Key::FromPEM(stored->UserPrivateKey);
  else config.user.key = Key::Generate(config.TypeKey);
  // Client.
  ClientOptions opts;
  opts.ctx = ctx;
  opts.directory_url = config.CADirURL;
  opts.http.ca_file = config.endpoints.ca_file;
  opts.http.timeout = Millis(config.Timeout);
  opts.wait = Millis(config.Timeout);
  opts.precheck = config.precheck;
  // Call this only after user.key is set, because the client is built with that key.
  auto make_client = [&] { return std::make_unique<Client>(opts, config.user.key); };
  // Registration.
  if (stored && !stored->Registration.empty()) {
    config.user.registration = DecodeRegistration(stored->Registration);
    auto client = make_client();
    // No account request is sent on this path, so the client has to be told its account URL.
    client->SetAccountURL(config.user.registration->uri);
    return std::make_unique<Certifier>(config, std::move(client));
  }
  auto client = make_client();
  std::optional<ExternalAccountBinding> eab;
  if (config.CADirURL == config.endpoints.zero_ssl_dir) {
    auto [kid, hmac] = generateEAB(ctx, config.ZeroSSLAPI, config.endpoints);
    eab = ExternalAccountBinding{kid, hmac};
  }
  Account acc = client->NewAccount({"mailto:" + config.Email}, true, eab);
  // Recorded ahead of the status check, so after AcmeRegistrationInvalid the caller's config still
  // holds the account as it was answered.
  config.user.registration = Registration{acc, client->AccountURL()};
  if (acc.status != "valid") throw PlainError(acme::certifier::kAcmeRegistrationInvalid);
  return std::make_unique<Certifier>(config, std::move(client));
}

}  // namespace qv::acme::certifier
