/*
 * Supplies the cryptography of the ACME client on top of OpenSSL: base64url, digests, key
 * handling, JWS signatures, certificate requests and reading a certificate's dates and names. Key
 * owns the private key, and its algorithm and JWK text are derived from that key on demand.
 * SignJWS and MakeCSR build on it, and Thumbprint hashes exactly the text JWK returns. OpenSSL
 * failures that are checked end in Fail, which turns the library's error queue into an AcmeError.
 */
#include "pkg/acme/crypto.h"

#include "pkg/acme/challenge.h"

#include <cstring>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qv::acme {

namespace {

// Reports the oldest queued OpenSSL error, usually the root cause, then empties the queue so that
// a later failure doesn't report a stale entry.
[[noreturn]] void Fail(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string msg(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    msg += ": ";
    msg += buf;
  }
  ERR_clear_error();
  throw AcmeError(msg);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads the caller's memory without copying it, so `data` must outlive the BIO.
BioPtr MemBio(std::string_view data) {
  BioPtr b(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!b) Fail("BIO_new_mem_buf");
  return b;
}

// The pointer belongs to the BIO, hence the copy.
std::string BioText(BIO* b) {
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<size_t>(n));
}

// Returns the number as big-endian bytes. A pad of 0 gives the shortest form; any other value
// fixes the length with leading zeros, so a 31-byte coordinate with pad 32 gains one zero byte. A
// number too large for pad fails.
std::string BnParam(EVP_PKEY* pkey, const char* name, size_t pad) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) Fail("EVP_PKEY_get_bn_param");
  size_t n = pad ? pad : static_cast<size_t>(BN_num_bytes(bn));
  std::string out(n, '\0');
  int rc = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  // Freed before the result is tested, because Fail throws.
  BN_free(bn);
  if (rc < 0) Fail("BN_bn2binpad");
  return out;
}

// Takes both the URL-safe and the standard alphabet, so keys handed out in either form decode.
int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

int64_t AsnTimeUnix(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) Fail("ASN1_TIME_to_tm");
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

std::string Base64URL(std::string_view bytes) { return Base64URLEncode(bytes); }

// Padding is optional. "TWE" carries 18 bits, which gives the two bytes "Ma" and drops the last 2
// bits.
std::string Base64URLDecode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = B64Value(c);
    if (v < 0) throw AcmeError("illegal base64 data");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Six bits left over mean a lone final character, too little for a byte: five characters are 30
  // bits, three bytes and 6 spare.
  if (bits >= 6) throw AcmeError("illegal base64 data");
  return out;
}

// The result is the 32 raw bytes, not hex.
std::string Sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1) Fail("EVP_Digest");
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &n))
    Fail("HMAC");
  return std::string(reinterpret_cast<char*>(md), n);
}

// Takes ownership of pkey, which is released through EVP_PKEY_free.
Key::Key(EVP_PKEY* pkey) : pkey_(pkey, EVP_PKEY_free) {}

// The names are matched exactly, case included; the plain numbers are RSA sizes in bits.
Key Key::Generate(std::string_view type) {
  EVP_PKEY* p = nullptr;
  if (type == "P256") p = EVP_EC_gen("P-256");
  else if (type == "P384") p = EVP_EC_gen("P-384");
  else if (type == "2048") p = EVP_RSA_gen(2048);
  else if (type == "4096") p = EVP_RSA_gen(4096);
  else throw AcmeError("unsupported key type: " + std::string(type));
  if (!p) Fail("key generation");
  return Key(p);
}

// Text ahead of the first PEM block is skipped, and only that block's label is checked: "EC
// PRIVATE KEY" passes, while a leading "CERTIFICATE" is refused by name even if a key follows.
Key Key::FromPEM(std::string_view pem) {
  auto begin = pem.find("-----BEGIN ");
  if (begin == std::string_view::npos) throw AcmeError("no PEM data found");
  auto type_end = pem.find("-----", begin + 11);
  if (type_end == std::string_view::npos) throw AcmeError("no PEM data found");
  // 11 is the length of "-----BEGIN ", so this is the label between the markers.
  std::string_view type = pem.substr(begin + 11, type_end - begin - 11);
  if (type.find("PRIVATE KEY") == std::string_view::npos)
    throw AcmeError("unknown PEM header value: " + std::string(type));
  auto bio = MemBio(pem.substr(begin));
  // No passphrase prompt: an encrypted key simply fails.
  EVP_PKEY* p = PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
  if (!p) Fail("private key parse");
  return Key(p);
}

bool Key::IsEC() const { return pkey_ && EVP_PKEY_is_a(pkey_.get(), "EC"); }
bool Key::IsRSA() const { return pkey_ && EVP_PKEY_is_a(pkey_.get(), "RSA"); }

// Writes the unencrypted traditional form, headed "EC PRIVATE KEY" or "RSA PRIVATE KEY", not
// PKCS#8.
std::string Key::ToPEM() const {
  if (!IsEC() && !IsRSA()) throw AcmeError("key kind has no PEM form");
  BioPtr b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_PrivateKey_traditional(b.get(), pkey_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Fail("PEM_write_bio_PrivateKey_traditional");
  return BioText(b.get());
}

// For EC the curve size decides the algorithm; a P-521 key, with 521 bits, reaches the throw.
std::string Key::Alg() const {
  if (IsRSA()) return "RS256";
  if (IsEC()) {
    int bits = EVP_PKEY_get_bits(pkey_.get());
    if (bits == 256) return "ES256";
    if (bits == 384) return "ES384";
  }
  throw AcmeError("unsupported account key");
}

// Members are in alphabetical order without spaces, as the RFC 7638 thumbprint needs. Reordering
// them or adding whitespace would change Thumbprint and with it every key authorisation.
std::string Key::JWK() const {
  if (IsEC()) {
    int bits = EVP_PKEY_get_bits(pkey_.get());
    // Coordinates have the full field width, 32 bytes for P-256 and 48 for P-384, so leading zeros
    // are kept. The RSA numbers below use the shortest form instead.
    size_t size = static_cast<size_t>((bits + 7) / 8);
    std::string crv = bits == 384 ? "P-384" : "P-256";
    return "{\"crv\":\"" + crv + "\",\"kty\":\"EC\",\"x\":\"" +
           Base64URL(BnParam(pkey_.get(), OSSL_PKEY_PARAM_EC_PUB_X, size)) + "\",\"y\":\"" +
           Base64URL(BnParam(pkey_.get(), OSSL_PKEY_PARAM_EC_PUB_Y, size)) + "\"}";
  }
  if (IsRSA()) {
    return "{\"e\":\"" + Base64URL(BnParam(pkey_.get(), OSSL_PKEY_PARAM_RSA_E, 0)) + "\",\"kty\":\"RSA\",\"n\":\"" +
           Base64URL(BnParam(pkey_.get(), OSSL_PKEY_PARAM_RSA_N, 0)) + "\"}";
  }
  throw AcmeError("unsupported account key");
}

std::string Key::Thumbprint() const { return Base64URL(Sha256(JWK())); }

std::string Key::Sign(std::string_view input) const {
  std::string alg = Alg();
  const EVP_MD* md = alg == "ES384" ? EVP_sha384() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey_.get()) != 1) Fail("EVP_DigestSignInit");
  size_t len = 0;
  auto in = reinterpret_cast<const unsigned char*>(input.data());
  // The call without a buffer only asks for the largest possible size. An ECDSA signature in DER
  // can turn out shorter, which is why the string is resized after the second call.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size()) != 1) Fail("EVP_DigestSign");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, input.size()) != 1)
    Fail("EVP_DigestSign");
  sig.resize(len);
  if (!IsEC()) return sig;
  // JWS wants the fixed-size r || s, not DER.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  if (!es) Fail("d2i_ECDSA_SIG");
  // Each half is padded to the field size: an ES256 signature is 64 bytes whatever its DER length
  // was, and an ES384 one is 96.
  int size = (EVP_PKEY_get_bits(pkey_.get()) + 7) / 8;
  std::string raw(static_cast<size_t>(size) * 2, '\0');
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to es, so they are copied out before it is freed and not freed
  // themselves.
  ECDSA_SIG_get0(es, &r, &s);
  BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), size);
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + size, size);
  ECDSA_SIG_free(es);
  return raw;
}

// The signature covers the encoded parts, not the raw JSON. Base64url text needs no escaping, so
// the result can be joined by hand; an empty payload stays an empty string.
std::string SignJWS(const Key& key, std::string_view protected_json, std::string_view payload) {
  std::string prot = Base64URL(protected_json);
  std::string body = Base64URL(payload);
  std::string sig = Base64URL(key.Sign(prot + "." + body));
  return "{\"protected\":\"" + prot + "\",\"payload\":\"" + body + "\",\"signature\":\"" + sig + "\"}";
}

std::string MakeCSR(const Key& key, const std::vector<std::string>& names) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
  if (!req) Fail("X509_REQ_new");
  X509_REQ_set_version(req.get(), 0);
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  for (const auto& n : names) {
    // A common name may hold at most 64 characters, so the first name that fits is used. If none
    // fits the subject stays empty, and the names appear in the extension alone.
    if (n.size() <= 64) {
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(n.c_str()), -1,
                                 -1, 0);
      break;
    }
  }
  GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
  for (const auto& n : names) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, n.data(), static_cast<int>(n.size()));
    // set0 hands the string to g and the push hands g to the list, so freeing gens releases them
    // all.
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(gens, g);
  }
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  X509V3_add1_i2d(&exts, NID_subject_alt_name, gens, 0, 0);
  GENERAL_NAMES_free(gens);
  int ok = X509_REQ_add_extensions(req.get(), exts);
  // The request holds its own encoding of the extensions by now, so the list can go before the
  // result is checked.
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  if (ok != 1) Fail("X509_REQ_add_extensions");
  if (X509_REQ_set_pubkey(req.get(), key.get()) != 1) Fail("X509_REQ_set_pubkey");
  const EVP_MD* md = (key.IsEC() || key.IsRSA()) ? EVP_sha256() : nullptr;
  if (X509_REQ_sign(req.get(), key.get(), md) <= 0) Fail("X509_REQ_sign");
  // The first call measures. The second moves its pointer past what it wrote, hence the separate
  // p.
  int len = i2d_X509_REQ(req.get(), nullptr);
  if (len <= 0) Fail("i2d_X509_REQ");
  std::string der(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509_REQ(req.get(), &p);
  return der;
}

// Only the first certificate in the text is read, so a chain must start with its leaf. Without a
// subject alternative name extension dns_names stays empty; the common name is not consulted.
LeafInfo ParseLeaf(std::string_view pem) {
  auto bio = MemBio(pem);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) Fail("certificate parse");
  LeafInfo info;
  info.not_after = AsnTimeUnix(X509_get0_notAfter(cert));
  info.not_before = AsnTimeUnix(X509_get0_notBefore(cert));
  auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (gens) {
    for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
      // Other kinds of entry, such as IP addresses, are skipped, and the union member read next is
      // valid for DNS entries only.
      if (g->type != GEN_DNS) continue;
      const ASN1_IA5STRING* s = g->d.dNSName;
      info.dns_names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                  static_cast<size_t>(ASN1_STRING_length(s)));
    }
    GENERAL_NAMES_free(gens);
  }
  X509_free(cert);
  return info;
}

}  // namespace qv::acme
