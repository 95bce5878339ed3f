#pragma once
// A small RFC 8555 client: directory, nonces (badNonce answers are retried with the fresh nonce),
// JWS-signed requests (ES256, ES384, RS256), accounts with external account binding, orders,
// authorisations, challenges, finalisation and the certificate download.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pkg/acme/challenge.h"
#include "pkg/acme/crypto.h"
#include "pkg/acme/http.h"
#include "pkg/acme/precheck.h"
#include "pkg/context/context.h"

namespace qv::acme {

// An error document of the authority (RFC 7807): "urn:ietf:params:acme:error:...".
class ProblemError : public AcmeError {
 public:
  ProblemError(std::string type, std::string detail, long status)
      : AcmeError("acme: error: " + std::to_string(status) + " :: " + type + " :: " + detail),
        type_(std::move(type)),
        detail_(std::move(detail)),
        status_(status) {}
  const std::string& type() const { return type_; }
  const std::string& detail() const { return detail_; }
  long status() const { return status_; }

 private:
  std::string type_;
  std::string detail_;
  long status_;
};

struct Directory {
  std::string newNonce;
  std::string newAccount;
  std::string newOrder;
  std::string revokeCert;
  std::string keyChange;
  std::string termsOfService;
  bool externalAccountRequired = false;
};

// The account object of RFC 8555 section 7.1.2.
struct Account {
  std::string status;
  std::vector<std::string> contact;
  bool termsOfServiceAgreed = false;
  std::string orders;
  bool onlyReturnExisting = false;
  std::string externalAccountBinding;  // raw JSON; empty when none
};

struct ExternalAccountBinding {
  std::string kid;
  std::string hmac_key;  // base64url, as the authority hands it out
};

struct Order {
  std::string url;
  std::string status;
  std::vector<std::string> authorizations;
  std::string finalize;
  std::string certificate;
};

struct Challenge {
  std::string type;
  std::string url;
  std::string token;
  std::string status;
};

struct Authorization {
  std::string url;
  std::string status;
  std::string identifier;  // the DNS name, without "*."
  bool wildcard = false;
  std::vector<Challenge> challenges;
  std::string error;  // detail of a failed challenge
};

struct ClientOptions {
  // Every request and wait of the client ends when it ends (the engine's stop).
  Context ctx = Context::Background();
  std::string directory_url;
  HttpOptions http;
  // How long one order may wait for validation and issuance.
  std::chrono::milliseconds wait{std::chrono::seconds(120)};
  // badNonce answers retried per request.
  int nonce_retries = 10;
  // Before a dns-01 challenge is accepted, its record must be served.
  DNSPreCheck precheck;
};

class Client {
 public:
  Client(ClientOptions opts, Key account_key);

  const Directory& GetDirectory();
  const Key& AccountKey() const { return key_; }
  // The account URL used as "kid" of every request after registration.
  void SetAccountURL(std::string url) { kid_ = std::move(url); }
  const std::string& AccountURL() const { return kid_; }

  // Registers (or finds) the account of the key; sets the account URL. Returns the account object.
  Account NewAccount(const std::vector<std::string>& contact, bool tos_agreed,
                     const std::optional<ExternalAccountBinding>& eab);
  Order NewOrder(const std::vector<std::string>& names);
  Authorization GetAuthorization(const std::string& url);
  // Asks the authority to validate the challenge.
  void Accept(const Challenge& ch);
  // Polls the authorisation until it is valid; throws when it turns invalid or the wait ends.
  void WaitAuthorization(const std::string& url);
  // Finalises with the CSR and waits until the order is valid.
  Order Finalize(const Order& order, const std::string& csr_der);
  // The certificate chain, leaf first, as PEM text.
  std::string Download(const std::string& url);

  // The whole order: presents every pending challenge of `challenge_type` through the provider,
  // validates them, cleans them up, finalises with a new key of `cert_key_type` and downloads.
  // Returns {certificate chain PEM, private key PEM}.
  std::pair<std::string, std::string> ObtainCertificate(const std::vector<std::string>& names,
                                                        const std::string& challenge_type,
                                                        ChallengeProvider& provider,
                                                        const std::string& cert_key_type);

  // Requests that spent at least one badNonce retry (for tests and logs).
  int NonceRetries() const { return nonce_retries_seen_; }

 private:
  std::string Nonce();
  HttpResponse Post(const std::string& url, const std::string& payload, bool use_jwk);
  Authorization ParseAuthorization(const std::string& url, const std::string& body);
  Order ReadOrder(const std::string& url, const std::string& body);
  Order PollOrder(const std::string& url, const std::chrono::steady_clock::time_point& deadline);

  ClientOptions opts_;
  Key key_;
  std::string kid_;
  std::optional<Directory> dir_;
  std::vector<std::string> nonces_;
  int nonce_retries_seen_ = 0;
};

// JSON of an account object with empty members left out.
std::string EncodeAccount(const Account& a);
// Throws AcmeError when the text is not an object.
Account DecodeAccount(const std::string& json);

}  // namespace qv::acme
