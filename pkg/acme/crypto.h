#pragma once
// Keys, JSON Web Signatures and certificate requests of the ACME client, over OpenSSL 3.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

namespace qv::acme {

// An ACME protocol or crypto failure.
class AcmeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Base64URL(std::string_view bytes);
std::string Base64URLDecode(std::string_view text);
std::string Sha256(std::string_view bytes);

// A private key (EC P-256 / P-384 or RSA; parsed keys may also be Ed25519).
class Key {
 public:
  Key() = default;
  explicit Key(EVP_PKEY* pkey);  // takes ownership

  // "P256", "P384", "2048", "4096"; another type throws AcmeError("unsupported key type: ...").
  static Key Generate(std::string_view type);
  // The first PEM block, which must name a private key (PKCS #1, PKCS #8 or SEC 1).
  static Key FromPEM(std::string_view pem);

  bool empty() const { return !pkey_; }
  EVP_PKEY* get() const { return pkey_.get(); }
  bool IsEC() const;
  bool IsRSA() const;
  // SEC 1 for EC, PKCS #1 for RSA; throws AcmeError for other kinds.
  std::string ToPEM() const;
  // "ES256", "ES384" or "RS256".
  std::string Alg() const;
  // The public JWK with its members in lexicographic order (RFC 7638).
  std::string JWK() const;
  // base64url SHA-256 of JWK().
  std::string Thumbprint() const;
  // A JWS signature over `input` in the form Alg() names (raw r||s for ECDSA).
  std::string Sign(std::string_view input) const;

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
};

std::string HmacSha256(std::string_view key, std::string_view data);

// Flattened JWS JSON: {"protected":..., "payload":..., "signature":...}. `protected_json` is the
// header object's JSON text; an empty payload is the POST-as-GET form.
std::string SignJWS(const Key& key, std::string_view protected_json, std::string_view payload);

// A DER certificate signing request for the names (subject alternative names; the first name
// short enough becomes the common name).
std::string MakeCSR(const Key& key, const std::vector<std::string>& names);

// The DNS names of the first certificate of a PEM text and its NotAfter (Unix seconds). Throws
// AcmeError when the text holds no certificate.
struct LeafInfo {
  std::vector<std::string> dns_names;
  int64_t not_after = 0;
  int64_t not_before = 0;
};
LeafInfo ParseLeaf(std::string_view pem);

}  // namespace qv::acme
