#pragma once
// The challenge provider a solver calls, and the DNS-01 record of RFC 8555 section 8.4. Header-only
// so that providers outside this module need none of its objects.
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace qv::acme {

// Answers one challenge type: Present makes the response reachable, CleanUp takes it away. Both
// throw on failure.
class ChallengeProvider {
 public:
  virtual ~ChallengeProvider() = default;
  virtual void Present(const std::string& domain, const std::string& token, const std::string& key_auth) = 0;
  virtual void CleanUp(const std::string& domain, const std::string& token, const std::string& key_auth) = 0;
};

inline std::string Base64URLEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

struct DNS01Record {
  std::string fqdn;   // "_acme-challenge." + domain + "."
  std::string value;  // base64url SHA-256 of the key authorisation, unpadded
};

inline DNS01Record GetDNS01Record(std::string_view domain, std::string_view key_auth) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(key_auth.data(), key_auth.size(), md, &n, EVP_sha256(), nullptr);
  DNS01Record r;
  r.fqdn = "_acme-challenge." + std::string(domain) + ".";
  r.value = Base64URLEncode(std::string_view(reinterpret_cast<const char*>(md), n));
  return r;
}

}  // namespace qv::acme
