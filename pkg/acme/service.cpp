/*
 * Turns a domain and its labels into the name list for the certifier and builds the service around
 * a new certifier.
 */
#include "pkg/acme/service.h"

namespace qv::acme {

std::pair<std::string, std::string> Service::Obtain(const std::string& domain,
                                                    const std::vector<std::string>& subdomains) {
  std::vector<std::string> names;
  names.reserve(subdomains.size() + 1);
  for (const auto& s : subdomains) names.push_back(s + "." + domain);
  names.push_back(domain);
  return certifier_->Obtain(names);
}

std::unique_ptr<Service> NewService(const Context& ctx, Config& config, const std::optional<StoredAccount>& stored) {
  return std::make_unique<Service>(certifier::NewCertifier(ctx, config, stored));
}

}  // namespace qv::acme
