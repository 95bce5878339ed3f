#pragma once
// What the certificate engine holds for one attempt at one authority: a certifier bound to an
// account, ordering an apex domain with its subdomain labels.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/acme/certifier/certifier.h"

namespace qv::acme {

using certifier::Config;
using certifier::StoredAccount;

class Service {
 public:
  explicit Service(std::unique_ptr<certifier::Certifier> c) : certifier_(std::move(c)) {}

  // Orders every label joined to the domain ("*" gives "*." + domain), then the domain itself.
  std::pair<std::string, std::string> Obtain(const std::string& domain, const std::vector<std::string>& subdomains);
  void SetProvider(ChallengeProvider& provider) { certifier_->SetProvider(provider); }
  std::string EncodeUserKey() const { return certifier_->EncodeUserKey(); }
  std::string EncodeRegister() const { return certifier_->EncodeRegister(); }
  certifier::Certifier& certifier() { return *certifier_; }

 private:
  std::unique_ptr<certifier::Certifier> certifier_;
};

// Builds the certifier (registering a new account when none is stored); its failure is thrown.
// The service's requests and waits end when `ctx` ends.
std::unique_ptr<Service> NewService(const Context& ctx, Config& config, const std::optional<StoredAccount>& stored);

}  // namespace qv::acme
