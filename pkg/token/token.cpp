/*
 * Issues and checks signed login tokens and reads the identity out of accepted ones. Signing
 * builds base64url header and payload, runs a keyed HMAC over that text and appends the result;
 * verification takes the same path backwards, checking shape, then signature, then times. The free
 * functions work through one process-wide signer behind a lock, so the key has to be set before
 * tokens are issued or checked. The context readers do no verification: they rely on claims stored
 * under kClaimsKey earlier in the request.
 */
#include "pkg/token/token.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "pkg/token/errors.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::token {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// HMAC over digest states keyed once per thread (OpenSSL's one-shot HMAC looks the algorithm up
// and derives the pads again on every call, a good part of a request's time).
struct HmacKeyed {
  // Hmac compares md and key with its arguments to decide whether the states below can be reused;
  // null matches no digest, so a new thread's first call goes through Init.
  const EVP_MD* md = nullptr;
  std::string key;
  EVP_MD_CTX* inner = nullptr;  // after the inner pad
  EVP_MD_CTX* outer = nullptr;  // after the outer pad
  EVP_MD_CTX* work = nullptr;
  ~HmacKeyed() {
    EVP_MD_CTX_free(inner);
    EVP_MD_CTX_free(outer);
    EVP_MD_CTX_free(work);
  }
  // Runs again on each change of key or digest. The contexts are allocated once and then reset by
  // EVP_DigestInit_ex, so switching keys allocates no new ones.
  bool Init(const EVP_MD* m, std::string_view k) {
    md = m;
    key.assign(k);
    if (!inner) inner = EVP_MD_CTX_new();
    if (!outer) outer = EVP_MD_CTX_new();
    if (!work) work = EVP_MD_CTX_new();
    if (!inner || !outer || !work) return false;
    // The block is 64 bytes for SHA-256 and 128 for SHA-384 and SHA-512, so the 128-byte buffers
    // hold the widest of the three digests Verify picks.
    const size_t block = static_cast<size_t>(EVP_MD_get_block_size(m));
    unsigned char kb[EVP_MAX_MD_SIZE * 2] = {};
    if (block > sizeof(kb)) return false;
    size_t klen = k.size();
    // HMAC replaces a key longer than the block by its digest: under SHA-256 a 300-byte key
    // becomes 32 bytes, while a 64-byte key is used as it is. The rest of kb stays zero, which is
    // the padding the standard asks for.
    if (klen > block) {
      unsigned int n = 0;
      if (!EVP_Digest(k.data(), k.size(), kb, &n, m, nullptr)) return false;
      klen = n;
    } else {
      std::copy(k.begin(), k.end(), kb);
    }
    (void)klen;
    unsigned char ipad[EVP_MAX_MD_SIZE * 2], opad[EVP_MAX_MD_SIZE * 2];
    // Padding bytes take part too: where kb holds 0 the pads hold 0x36 and 0x5c.
    for (size_t i = 0; i < block; ++i) {
      ipad[i] = kb[i] ^ 0x36;
      opad[i] = kb[i] ^ 0x5c;
    }
    // OPENSSL_cleanse rather than memset, which the compiler may drop for a buffer that is not
    // read again.
    OPENSSL_cleanse(kb, sizeof(kb));
    bool ok = EVP_DigestInit_ex(inner, m, nullptr) && EVP_DigestUpdate(inner, ipad, block) &&
              EVP_DigestInit_ex(outer, m, nullptr) && EVP_DigestUpdate(outer, opad, block);
    OPENSSL_cleanse(ipad, sizeof(ipad));
    OPENSSL_cleanse(opad, sizeof(opad));
    if (!ok) md = nullptr;
    return ok;
  }
};

// The keyed states belong to the thread, not to a Signer, so no lock is needed, and signers with
// different keys on one thread make each other key again. `out` is written only on success.
bool Hmac(const EVP_MD* md, std::string_view key, std::string_view data, std::string* out) {
  thread_local HmacKeyed k;
  if (k.md != md || k.key.size() != key.size() || CRYPTO_memcmp(k.key.data(), key.data(), key.size()) != 0) {
    if (!k.Init(md, key)) return false;
  }
  unsigned char ih[EVP_MAX_MD_SIZE], mac[EVP_MAX_MD_SIZE];
  unsigned int ilen = 0, len = 0;
  // Hashes data after the inner pad, then that digest after the outer pad. Both steps run on a
  // copy in `work`, because finalising a context uses it up and inner and outer must stay as Init
  // left them for the next call.
  if (!EVP_MD_CTX_copy_ex(k.work, k.inner) || !EVP_DigestUpdate(k.work, data.data(), data.size()) ||
      !EVP_DigestFinal_ex(k.work, ih, &ilen) || !EVP_MD_CTX_copy_ex(k.work, k.outer) ||
      !EVP_DigestUpdate(k.work, ih, ilen) || !EVP_DigestFinal_ex(k.work, mac, &len))
    return false;
  out->assign(reinterpret_cast<const char*>(mac), len);
  return true;
}

// The result has at least one part, since empty text gives one empty part: "2@5" gives "2" and
// "5", "2@" gives "2" and "". JtiToken counts on this when it tests for fewer than two.
std::vector<std::string> SplitAt(std::string_view s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('@', start);
    parts.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

// Gives 0 for empty text, a value outside T's range or leftover characters: "12a" stops at the "a"
// and yields 0, not 12. A caller can't tell these from a real "0".
template <class T>
T ParseDecimal(std::string_view s) {
  T v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// A numeric claim as whole seconds; false when absent-typed or not a number.
bool NumericClaim(const boost::json::object& o, std::string_view name, int64_t* out) {
  auto* v = o.if_contains(name);
  if (!v) return false;
  if (v->is_int64()) *out = v->as_int64();
  else if (v->is_uint64()) *out = static_cast<int64_t>(std::min<uint64_t>(v->as_uint64(), INT64_MAX));
  else if (v->is_double()) *out = static_cast<int64_t>(v->as_double());
  else return false;
  return true;
}

// Guards the pointer g_signer only; the Signer it points to is immutable and is used outside the
// lock.
std::shared_mutex g_mu;
// Starts as a real object so that ProcessSigner has something to return before SetSigningKey runs.
std::shared_ptr<const Signer> g_signer = std::make_shared<Signer>("");

}  // namespace

std::string Base64UrlEncode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  // Takes three bytes as 24 bits and writes four symbols of 6 bits each.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // Without padding, one leftover byte gives two symbols and two bytes give three, so 32 bytes of
  // MAC become 40 + 3 = 43 symbols.
  if (i + 1 == in.size()) {
    uint32_t v = b(i) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
  } else if (i + 2 == in.size()) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}

bool Base64UrlDecode(std::string_view in, std::string* out) {
  // A single leftover symbol carries 6 bits, too few for a byte, so no encoder output has this
  // length.
  if (in.size() % 4 == 1) return false;
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return false;
    // Old bits are shifted out at the top harmlessly: at most 12 are pending after a symbol, and a
    // byte is taken as soon as 8 are there.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

std::string Signer::GenToken(std::string_view id, int64_t expires_at_unix_milli) const {
  // Rounds down on both sides of zero, where plain division would round negatives up:
  // 1700000000700 gives 1700000000 and -1 gives -1.
  int64_t exp = expires_at_unix_milli >= 0 ? expires_at_unix_milli / 1000 : -((-expires_at_unix_milli + 999) / 1000);
  boost::json::object payload;
  // The object keeps insertion order, so exp comes before jti in the signed text; the round-trip
  // test compares that text exactly.
  payload["exp"] = exp;
  payload["jti"] = id;
  std::string signing = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                        Base64UrlEncode(boost::json::serialize(payload));
  std::string mac;
  if (!Hmac(EVP_sha256(), key_, signing, &mac)) throw PlainError(token::kTokenSigningFailed);
  return signing + "." + Base64UrlEncode(mac);
}

// The first failed check decides the status, so the order of the checks is part of the result.
// Claims are filled only after the last check, and a refused token returns none.
VerifyResult Signer::Verify(std::string_view token, int64_t now_unix) const {
  VerifyResult r;
  auto fail = [&](VerifyStatus s, std::string why) {
    r.status = s;
    r.reason = std::move(why);
    r.claims.clear();
    return r;
  };
  // Exactly two dots are required. When the first is missing, d2 takes npos from d1 and the search
  // from d1 + 1 is skipped.
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return fail(VerifyStatus::kMalformed, "token contains an invalid number of segments");
  std::string header_raw, payload_raw, sig;
  if (!Base64UrlDecode(token.substr(0, d1), &header_raw) ||
      !Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1), &payload_raw) ||
      !Base64UrlDecode(token.substr(d2 + 1), &sig))
    return fail(VerifyStatus::kMalformed, "illegal base64 data");
  boost::system::error_code ec;
  boost::json::value header = boost::json::parse(header_raw, ec);
  if (ec || !header.is_object()) return fail(VerifyStatus::kMalformed, "header is not a JSON object");
  boost::json::value payload = boost::json::parse(payload_raw, ec);
  if (ec || !payload.is_object()) return fail(VerifyStatus::kMalformed, "payload is not a JSON object");

  const EVP_MD* md = nullptr;
  std::string alg;
  if (auto* a = header.as_object().if_contains("alg"); a && a->is_string()) alg = a->as_string().c_str();
  // The header can choose only among these three HMACs, all under the same key; "none" or "RS256"
  // ends here before any MAC is computed.
  if (alg == "HS256") md = EVP_sha256();
  else if (alg == "HS384") md = EVP_sha384();
  else if (alg == "HS512") md = EVP_sha512();
  else return fail(VerifyStatus::kInvalid, "signing method (alg) is unavailable");

  // Signature first: time claims of a forged token are not worth reporting.
  std::string expect;
  if (!Hmac(md, key_, token.substr(0, d2), &expect)) return fail(VerifyStatus::kInvalid, "hmac failed");
  // The MAC covers the token's own text up to the second dot, not re-serialised JSON, so spacing
  // and member order count. Sizes are compared first because CRYPTO_memcmp reads the same length
  // from both sides; its time does not depend on where they differ.
  if (expect.size() != sig.size() || CRYPTO_memcmp(expect.data(), sig.data(), sig.size()) != 0)
    return fail(VerifyStatus::kInvalid, "signature is invalid");

  const auto& claims = payload.as_object();
  int64_t exp = 0, t = 0;
  if (!NumericClaim(claims, "exp", &exp)) return fail(VerifyStatus::kInvalid, "token has no expiry");
  // The expiry second itself is refused: with exp 1700000000 the last accepted now_unix is
  // 1699999999.
  if (now_unix >= exp) return fail(VerifyStatus::kExpired, "token is expired");
  // nbf and iat are optional, but one that is present and not a number counts as not yet valid. A
  // time equal to now_unix passes.
  if (claims.contains("nbf") && (!NumericClaim(claims, "nbf", &t) || now_unix < t))
    return fail(VerifyStatus::kExpired, "token is not valid yet");
  if (claims.contains("iat") && (!NumericClaim(claims, "iat", &t) || now_unix < t))
    return fail(VerifyStatus::kExpired, "token used before issued");
  // Checked after the times, so an expired HS384 token reports kExpired and only an otherwise
  // valid one kWrongMethod.
  if (md != EVP_sha256()) return fail(VerifyStatus::kWrongMethod, "signing method is not HS256");

  for (const auto& kv : claims) {
    std::string key(kv.key());
    if (kv.value().is_string()) r.claims[key] = std::string(kv.value().as_string());
    else r.claims[key] = boost::json::serialize(kv.value());
  }
  // A non-text jti is recorded as absent so the readers refuse it.
  if (auto* j = claims.if_contains("jti"); j && !j->is_string()) r.claims.erase("jti");
  r.status = VerifyStatus::kOk;
  return r;
}

void SetSigningKey(std::string key) {
  // Built before the lock is taken, so readers wait only for the pointer swap. Calls still holding
  // the old signer finish with the old key, as their shared_ptr keeps it alive.
  auto s = std::make_shared<const Signer>(std::move(key));
  std::unique_lock lock(g_mu);
  g_signer = std::move(s);
}

std::shared_ptr<const Signer> ProcessSigner() {
  std::shared_lock lock(g_mu);
  return g_signer;
}

std::string GenToken(std::string_view id, int64_t expires_at_unix_milli) {
  return ProcessSigner()->GenToken(id, expires_at_unix_milli);
}

// Sets *ok on both paths. A token that verifies but has no text jti is refused here, since Verify
// leaves that claim out and still reports kOk.
std::vector<std::string> CheckToken(std::string_view token, bool* ok, const Clock& clock) {
  VerifyResult r = ProcessSigner()->Verify(token, clock.NowUnix());
  auto jti = r.claims.find("jti");
  if (r.status != VerifyStatus::kOk || jti == r.claims.end()) {
    log::Stderr("parase with claims failed." + (r.status == VerifyStatus::kOk ? std::string("jti is not a text") : r.reason));
    *ok = false;
    return {};
  }
  *ok = true;
  return SplitAt(jti->second);
}

std::vector<std::string> JtiToken(const Context& ctx) {
  const std::any* a = ctx.Find(kClaimsKey);
  if (!a) throw PlainError(token::kTokenClaimsType);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, which
  // keeps "nothing stored" and "wrong type stored" apart.
  const Claims* c = std::any_cast<Claims>(a);
  if (!c) throw PlainError(token::kTokenMapClaimsType);
  auto jti = c->find("jti");
  std::vector<std::string> parts = SplitAt(jti == c->end() ? std::string_view() : std::string_view(jti->second));
  // A missing jti is read as empty text and so ends here with one part. More than two parts are
  // accepted, and the readers below may index 0 and 1 unchecked.
  if (parts.size() < 2) throw PlainError(token::kTokenInvalid);
  return parts;
}

// The temporary vector lives until the end of the full expression, so the view passed to
// ParseDecimal stays valid. An id that is not a number comes back as 0, not as an error.
snowflake::SFID GetUserID(const Context& ctx) { return ParseDecimal<int64_t>(JtiToken(ctx)[1]); }

int32_t GetUserRole(const Context& ctx) { return ParseDecimal<int32_t>(JtiToken(ctx)[0]); }

}  // namespace qv::token
