/*
 * Runs an ACME order from directory lookup to certificate download. Apart from the directory GET
 * and the nonce HEAD, every request goes through Post, which signs it with the account key, spends
 * one nonce and keeps the nonce that comes back. NewAccount or SetAccountURL has to set kid_
 * before any order call, because those requests name the account by it. ObtainCertificate strings
 * the steps together, while the Wait and Poll loops share one pacing and deadline helper. The
 * cached directory, the nonces and kid_ are plain members without a lock, so concurrent calls on
 * one client need outside synchronisation.
 */
#include "pkg/acme/client.h"

#include <algorithm>

#include <boost/json.hpp>

namespace qv::acme {

namespace json = boost::json;

namespace {

constexpr std::string_view kBadNonce = "urn:ietf:params:acme:error:badNonce";
constexpr std::string_view kJose = "application/jose+json";

// A missing key and a value of another type both give "", so callers have a single emptiness test
// for "not usable".
std::string Str(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

bool Bool(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_bool() && it->value().as_bool();
}

// The error_code overload keeps a syntax error from surfacing as a Boost exception; callers see
// AcmeError with `what` naming the document.
json::object ParseObject(const std::string& body, std::string_view what) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) throw AcmeError(std::string(what) + ": the answer is not a JSON object");
  return std::move(v.as_object());
}

// Yields a complete JSON literal, with the surrounding quotes and escapes, so headers can be built
// by concatenation.
std::string Quote(std::string_view s) { return json::serialize(json::string(s)); }

// Throws the authority's error document, or a plain status error.
[[noreturn]] void ThrowProblem(const HttpResponse& r) {
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (!ec && v.is_object()) {
    const auto& o = v.as_object();
    throw ProblemError(Str(o, "type"), Str(o, "detail"), r.status);
  }
  // The empty type can't equal kBadNonce, so Post passes this error on without a retry.
  throw ProblemError("", "unexpected HTTP status " + std::to_string(r.status), r.status);
}

// Accepts only a count of seconds with one to three digits, which also keeps stoi in range, and
// clamps it to 200 ms through 10 s. "7" waits 7 s, "0" waits 200 ms and "120" waits 10 s; an HTTP
// date, "1000" or no header falls back to 500 ms.
std::chrono::milliseconds RetryAfter(const HttpResponse& r) {
  std::string v = r.Header("retry-after");
  if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) && v.size() < 4) {
    auto s = std::chrono::seconds(std::stoi(v));
    return std::clamp<std::chrono::milliseconds>(s, std::chrono::milliseconds(200), std::chrono::seconds(10));
  }
  return std::chrono::milliseconds(500);
}

// The deadline is tested against the end of the coming pause, so a wait that can't succeed fails
// at once: with 3 s left and a Retry-After of 5, it throws without sleeping.
void SleepUntilNext(const Context& ctx, const HttpResponse& r, std::chrono::steady_clock::time_point deadline,
                    std::string_view what) {
  auto wait = RetryAfter(r);
  if (std::chrono::steady_clock::now() + wait > deadline) throw AcmeError(std::string(what) + ": time limit exceeded");
  Sleep(ctx, wait);
}

}  // namespace

std::string EncodeAccount(const Account& a) {
  json::object o;
  if (!a.status.empty()) o["status"] = a.status;
  if (!a.contact.empty()) {
    json::array c;
    for (const auto& s : a.contact) c.emplace_back(s);
    o["contact"] = std::move(c);
  }
  if (a.termsOfServiceAgreed) o["termsOfServiceAgreed"] = true;
  if (!a.orders.empty()) o["orders"] = a.orders;
  if (a.onlyReturnExisting) o["onlyReturnExisting"] = true;
  // The binding is held as JSON text and parsed here so that it nests as an object instead of a
  // quoted string; text that doesn't parse is left out.
  if (!a.externalAccountBinding.empty()) {
    boost::system::error_code ec;
    json::value v = json::parse(a.externalAccountBinding, ec);
    if (!ec) o["externalAccountBinding"] = std::move(v);
  }
  return json::serialize(o);
}

Account DecodeAccount(const std::string& text) {
  json::object o = ParseObject(text, "account");
  Account a;
  a.status = Str(o, "status");
  if (auto it = o.find("contact"); it != o.end() && it->value().is_array())
    for (const auto& c : it->value().as_array())
      if (c.is_string()) a.contact.emplace_back(c.as_string());
  a.termsOfServiceAgreed = Bool(o, "termsOfServiceAgreed");
  a.orders = Str(o, "orders");
  a.onlyReturnExisting = Bool(o, "onlyReturnExisting");
  // Serialised back to text, the form EncodeAccount parses again; a JSON null counts as no
  // binding.
  if (auto it = o.find("externalAccountBinding"); it != o.end() && !it->value().is_null())
    a.externalAccountBinding = json::serialize(it->value());
  return a;
}

Client::Client(ClientOptions opts, Key account_key) : opts_(std::move(opts)), key_(std::move(account_key)) {}

// Fetched on first use and kept in dir_; the reference returned points into that member. A failure
// stores nothing, so the next call asks again.
const Directory& Client::GetDirectory() {
  if (dir_) return *dir_;
  auto r = HttpDo(opts_.ctx, "GET", opts_.directory_url, "", "", opts_.http);
  if (r.status != 200) ThrowProblem(r);
  json::object o = ParseObject(r.body, "directory");
  Directory d;
  d.newNonce = Str(o, "newNonce");
  d.newAccount = Str(o, "newAccount");
  d.newOrder = Str(o, "newOrder");
  d.revokeCert = Str(o, "revokeCert");
  d.keyChange = Str(o, "keyChange");
  if (auto it = o.find("meta"); it != o.end() && it->value().is_object()) {
    d.termsOfService = Str(it->value().as_object(), "termsOfService");
    d.externalAccountRequired = Bool(it->value().as_object(), "externalAccountRequired");
  }
  // These are the three URLs the client posts to or draws nonces from; the other entries may stay
  // empty.
  if (d.newNonce.empty() || d.newAccount.empty() || d.newOrder.empty())
    throw AcmeError("directory: missing newNonce, newAccount or newOrder");
  dir_ = std::move(d);
  return *dir_;
}

// Takes the newest stored nonce and removes it, since a nonce is good for one request. The extra
// HEAD round trip happens only when none is left.
std::string Client::Nonce() {
  if (!nonces_.empty()) {
    std::string n = std::move(nonces_.back());
    nonces_.pop_back();
    return n;
  }
  auto r = HttpDo(opts_.ctx, "HEAD", GetDirectory().newNonce, "", "", opts_.http);
  std::string n = r.Header("replay-nonce");
  if (n.empty()) throw AcmeError("newNonce: the answer has no Replay-Nonce");
  return n;
}

// Signs and sends one request. An empty payload is ACME's POST-as-GET, a plain read. use_jwk
// embeds the public key for the call made before an account URL exists; the others identify the
// account by kid_.
HttpResponse Client::Post(const std::string& url, const std::string& payload, bool use_jwk) {
  for (int attempt = 0;; ++attempt) {
    // Header and signature are rebuilt on each attempt because the nonce is part of the signed
    // data.
    std::string prot = "{\"alg\":\"" + key_.Alg() + "\",";
    if (use_jwk) prot += "\"jwk\":" + key_.JWK() + ",";
    else prot += "\"kid\":" + Quote(kid_) + ",";
    prot += "\"nonce\":" + Quote(Nonce()) + ",\"url\":" + Quote(url) + "}";
    std::string body = SignJWS(key_, prot, payload);
    auto r = HttpDo(opts_.ctx, "POST", url, body, kJose, opts_.http);
    // Stored before the status is looked at, so an error answer's nonce is kept too; Nonce() takes
    // from the back, which makes it the one the retry uses.
    if (auto n = r.Header("replay-nonce"); !n.empty()) nonces_.push_back(std::move(n));
    if (r.status < 400) return r;
    try {
      ThrowProblem(r);
    } catch (const ProblemError& e) {
      // A rejected nonce is retried with the fresh one the answer carries (RFC 8555 6.5).
      if (e.type() == kBadNonce && attempt < opts_.nonce_retries) {
        if (attempt == 0) ++nonce_retries_seen_;
        continue;
      }
      throw;
    }
  }
}

Account Client::NewAccount(const std::vector<std::string>& contact, bool tos_agreed,
                           const std::optional<ExternalAccountBinding>& eab) {
  const Directory& d = GetDirectory();
  json::object payload;
  if (tos_agreed) payload["termsOfServiceAgreed"] = true;
  json::array c;
  for (const auto& s : contact) c.emplace_back(s);
  if (!c.empty()) payload["contact"] = std::move(c);
  if (eab) {
    // RFC 8555 7.3.4: the account key's JWK, MACed with the binding's key.
    std::string prot = "{\"alg\":\"HS256\",\"kid\":" + Quote(eab->kid) + ",\"url\":" + Quote(d.newAccount) + "}";
    std::string p64 = Base64URL(prot);
    std::string b64 = Base64URL(key_.JWK());
    // The MAC covers the two encoded parts joined by a dot, and its key is the decoded hmac_key,
    // not the text. The kid in this inner header is the binding's, unrelated to kid_.
    std::string sig = Base64URL(HmacSha256(Base64URLDecode(eab->hmac_key), p64 + "." + b64));
    payload["externalAccountBinding"] = json::object{{"protected", p64}, {"payload", b64}, {"signature", sig}};
  }
  auto r = Post(d.newAccount, json::serialize(payload), true);
  kid_ = r.Header("location");
  if (kid_.empty()) throw AcmeError("newAccount: the answer has no Location");
  return DecodeAccount(r.body);
}

// The URL comes from the caller because the order's body is not read for one. An "invalid" order
// throws here, so callers only need to look for "valid".
Order Client::ReadOrder(const std::string& url, const std::string& body) {
  json::object o = ParseObject(body, "order");
  Order ord;
  ord.url = url;
  ord.status = Str(o, "status");
  ord.finalize = Str(o, "finalize");
  ord.certificate = Str(o, "certificate");
  if (auto it = o.find("authorizations"); it != o.end() && it->value().is_array())
    for (const auto& a : it->value().as_array())
      if (a.is_string()) ord.authorizations.emplace_back(a.as_string());
  if (ord.status == "invalid") {
    std::string detail;
    if (auto it = o.find("error"); it != o.end() && it->value().is_object()) detail = Str(it->value().as_object(), "detail");
    throw AcmeError("order is invalid" + (detail.empty() ? "" : ": " + detail));
  }
  return ord;
}

Order Client::NewOrder(const std::vector<std::string>& names) {
  json::array ids;
  for (const auto& n : names) ids.push_back(json::object{{"type", "dns"}, {"value", n}});
  auto r = Post(GetDirectory().newOrder, json::serialize(json::object{{"identifiers", std::move(ids)}}), false);
  std::string url = r.Header("location");
  if (url.empty()) throw AcmeError("newOrder: the answer has no Location");
  return ReadOrder(url, r.body);
}

Authorization Client::GetAuthorization(const std::string& url) { return ParseAuthorization(url, Post(url, "", false).body); }

Authorization Client::ParseAuthorization(const std::string& url, const std::string& body) {
  json::object o = ParseObject(body, "authorization");
  Authorization a;
  a.url = url;
  a.status = Str(o, "status");
  a.wildcard = Bool(o, "wildcard");
  if (auto it = o.find("identifier"); it != o.end() && it->value().is_object())
    a.identifier = Str(it->value().as_object(), "value");
  if (auto it = o.find("challenges"); it != o.end() && it->value().is_array()) {
    for (const auto& c : it->value().as_array()) {
      if (!c.is_object()) continue;
      const auto& co = c.as_object();
      a.challenges.push_back(Challenge{Str(co, "type"), Str(co, "url"), Str(co, "token"), Str(co, "status")});
      // If several challenges carry an error, the last one's detail is kept.
      if (auto e = co.find("error"); e != co.end() && e->value().is_object())
        a.error = Str(e->value().as_object(), "detail");
    }
  }
  return a;
}

// The payload "{}" tells the authority to start validating; an empty payload would only read the
// challenge. The outcome isn't in this answer, so WaitAuthorization must follow.
void Client::Accept(const Challenge& ch) { Post(ch.url, "{}", false); }

void Client::WaitAuthorization(const std::string& url) {
  // Set once before the loop, so the polls share one time budget. Statuses not handled below, such
  // as "pending", lead to another poll.
  auto deadline = std::chrono::steady_clock::now() + opts_.wait;
  for (;;) {
    auto r = Post(url, "", false);
    Authorization a = ParseAuthorization(url, r.body);
    if (a.status == "valid") return;
    if (a.status == "invalid" || a.status == "deactivated" || a.status == "expired" || a.status == "revoked")
      throw AcmeError("authorization of " + a.identifier + " is " + a.status + (a.error.empty() ? "" : ": " + a.error));
    SleepUntilNext(opts_.ctx, r, deadline, "authorization");
  }
}

Order Client::PollOrder(const std::string& url, const std::chrono::steady_clock::time_point& deadline) {
  for (;;) {
    auto r = Post(url, "", false);
    Order o = ReadOrder(url, r.body);
    // A valid order without a certificate URL is polled again, since Download needs that URL.
    if (o.status == "valid" && !o.certificate.empty()) return o;
    SleepUntilNext(opts_.ctx, r, deadline, "order");
  }
}

Order Client::Finalize(const Order& order, const std::string& csr_der) {
  // Taken before the POST, so time spent on finalising counts against the same limit as the
  // polling.
  auto deadline = std::chrono::steady_clock::now() + opts_.wait;
  auto r = Post(order.finalize, json::serialize(json::object{{"csr", Base64URL(csr_der)}}), false);
  Order o = ReadOrder(order.url, r.body);
  if (o.status == "valid" && !o.certificate.empty()) return o;
  return PollOrder(order.url, deadline);
}

std::string Client::Download(const std::string& url) {
  auto r = Post(url, "", false);
  // The body is checked for a PEM marker because a successful status alone doesn't show that a
  // certificate came back.
  if (r.body.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw AcmeError("certificate download: the answer holds no certificate");
  return r.body;
}

std::pair<std::string, std::string> Client::ObtainCertificate(const std::vector<std::string>& names,
                                                              const std::string& challenge_type,
                                                              ChallengeProvider& provider,
                                                              const std::string& cert_key_type) {
  Order order = NewOrder(names);
  struct Presented {
    std::string domain, token, key_auth;
  };
  std::vector<Presented> presented;
  std::vector<std::pair<std::string, Challenge>> pending;  // authorisation URL, challenge
  // Swallows failures per entry, so one failing CleanUp neither stops the rest nor replaces the
  // exception being rethrown below.
  auto cleanup = [&] {
    for (const auto& p : presented) {
      try {
        provider.CleanUp(p.domain, p.token, p.key_auth);
      } catch (...) {
        // The order's outcome matters more than a record left behind.
      }
    }
    presented.clear();
  };
  try {
    for (const auto& url : order.authorizations) {
      Authorization a = GetAuthorization(url);
      // An authorisation that is already valid needs no challenge, so nothing is presented or
      // accepted for it.
      if (a.status == "valid") continue;
      auto it = std::find_if(a.challenges.begin(), a.challenges.end(),
                             [&](const Challenge& c) { return c.type == challenge_type; });
      if (it == a.challenges.end())
        throw AcmeError("authorization of " + a.identifier + " offers no " + challenge_type + " challenge");
      std::string key_auth = it->token + "." + key_.Thumbprint();
      provider.Present(a.identifier, it->token, key_auth);
      // Recorded only after Present returns; a Present that throws therefore gets no CleanUp call
      // for its own entry, while earlier entries do.
      presented.push_back({a.identifier, it->token, key_auth});
      pending.emplace_back(url, *it);
    }
    // Every record is presented before the first is checked or accepted. An order for example.com
    // and *.example.com can yield two authorisations with the identifier example.com, so both
    // values have to stand side by side under _acme-challenge.example.com.
    if (challenge_type == "dns-01" && opts_.precheck.enabled) {
      for (const auto& p : presented) {
        auto rec = GetDNS01Record(p.domain, p.key_auth);
        WaitForDNSTXT(opts_.ctx, rec.fqdn, rec.value, opts_.precheck);
      }
    }
    // Handled one after another, each with its own opts_.wait: three names at 120 s can take up to
    // about 360 s here.
    for (const auto& [url, ch] : pending) {
      Accept(ch);
      WaitAuthorization(url);
    }
  } catch (...) {
    cleanup();
    throw;
  }
  // Validation is over, so the responses can go before finalising, and a later failure leaves none
  // to clean up.
  cleanup();
  // The certificate gets a fresh key, apart from the account key. The CSR lists the same names as
  // the order, which the authority requires to match.
  Key cert_key = Key::Generate(cert_key_type);
  Order done = Finalize(order, MakeCSR(cert_key, names));
  return {Download(done.certificate), cert_key.ToPEM()};
}

}  // namespace qv::acme
