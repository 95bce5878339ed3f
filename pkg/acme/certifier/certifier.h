#pragma once
// One ACME account at one directory, ready to order: the configuration check, the account key
// (stored or new), the registration (stored, or new with an external account binding at ZeroSSL),
// the challenge solver, the order, and the encoding of a new account for storage.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/acme/challenge.h"
#include "pkg/acme/client.h"
#include "pkg/acme/crypto.h"
#include "pkg/context/context.h"

namespace qv::acme {

inline constexpr std::string_view CAZeroSSL = "https://acme.zerossl.com/v2/DV90";
inline constexpr std::string_view CALetsEncrypt = "https://acme-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view CALetsEncryptStaging = "https://acme-staging-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view ZeroSSLAPIBase = "https://api.zerossl.com";

inline constexpr std::string_view KeyP256 = "P256";
inline constexpr std::string_view KeyP384 = "P384";
inline constexpr std::string_view KeyRSA2048 = "2048";
inline constexpr std::string_view KeyRSA4096 = "4096";

inline constexpr std::string_view ChallengeDNS01 = "dns-01";
inline constexpr std::string_view ChallengeHTTP01 = "http-01";
inline constexpr std::string_view ChallengeTLSALPN01 = "tls-alpn-01";

inline constexpr std::chrono::seconds _defaultTimeout{120};

// Where the deployment's authorities are. The ZeroSSL directory is the one that needs an external
// account binding from the API base; a CA file trusts a private authority besides nothing else.
struct Endpoints {
  std::string zero_ssl_dir = std::string(CAZeroSSL);
  std::string zero_ssl_api = std::string(ZeroSSLAPIBase);
  std::string ca_file;
};

namespace certifier {

// The registration resource as stored: {"body": account object, "uri": account URL}.
struct Registration {
  Account body;
  std::string uri;
};
std::string EncodeRegistration(const Registration& r);
// Throws AcmeError when the text is not a JSON object.
Registration DecodeRegistration(const std::string& json);

// The account user: answers the client's questions from its fields.
struct User {
  std::string email;
  std::optional<Registration> registration;
  Key key;

  const std::string& GetEmail() const { return email; }
  const Key& GetPrivateKey() const { return key; }
  const std::optional<Registration>& GetRegistration() const { return registration; }
};

struct Config {
  std::string Email;
  std::string ZeroSSLAPI;  // secret: never logged
  std::string CADirURL;
  std::string TypeKey;
  std::string TypeChallenge;
  std::chrono::nanoseconds Timeout{0};
  Endpoints endpoints;
  DNSPreCheck precheck;
  User user;
};

// An account kept by the caller; either part may be empty.
struct StoredAccount {
  std::string UserPrivateKey;  // PEM
  std::string Registration;    // JSON
};

// Trims the e-mail (and the ZeroSSL key for the ZeroSSL directory) and fills the defaults: the
// Let's Encrypt staging directory, "dns-01", "P256", 120 seconds. Throws PlainError.
void validate(Config& c);

// The binding credentials handed out for a ZeroSSL access key: {kid, HMAC key}.
std::pair<std::string, std::string> generateEAB(const Context& ctx, const std::string& access_key,
                                                const Endpoints& endpoints);

class Certifier {
 public:
  Certifier(Config& config, std::unique_ptr<Client> client) : Config_(&config), client_(std::move(client)) {}

  // Orders one certificate for the names: {chain PEM (leaf first), new key PEM}.
  std::pair<std::string, std::string> Obtain(const std::vector<std::string>& names);
  // Installs the solver of the configured challenge type answered by `provider` (which must
  // outlive the certifier).
  void SetProvider(ChallengeProvider& provider);
  std::string EncodeUserKey() const;
  std::string EncodeRegister() const;

  Config& config() { return *Config_; }
  Client& client() { return *client_; }

 private:
  Config* Config_;
  std::unique_ptr<Client> client_;
  ChallengeProvider* provider_ = nullptr;
};

// validate, the account key, the registration; the first failure is thrown. `config` is filled in
// place and must outlive the certifier. Every request and wait of the certifier, now and later,
// ends when `ctx` ends.
std::unique_ptr<Certifier> NewCertifier(const Context& ctx, Config& config, const std::optional<StoredAccount>& stored);

}  // namespace certifier
}  // namespace qv::acme
