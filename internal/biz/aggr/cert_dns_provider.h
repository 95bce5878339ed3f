#pragma once
// The DNS-01 answer of the ACME orders: the challenge TXT record as a platform link record of the
// domain ("_acme-challenge", TTL 60), stored and announced to the DNS service, removed afterwards.
#include <memory>
#include <string>

#include "internal/biz/aggr/dns.h"
#include "internal/data/db/data.h"
#include "pkg/acme/challenge.h"

namespace qv::aggr {

class CertDnsProvider : public acme::ChallengeProvider {
 public:
  CertDnsProvider(DNSLinkBaseCmd dns_op, data::TransactionRepo& data) : dnsOp(dns_op), data_(data) {}

  void Present(const std::string& domain, const std::string& token, const std::string& key_auth) override;
  // Removes every challenge record of the name (the apex and the wildcard authorisation share it);
  // nothing left to remove is no error.
  void CleanUp(const std::string& domain, const std::string& token, const std::string& key_auth) override;

 private:
  DNSLinkBaseCmd dnsOp;
  data::TransactionRepo& data_;
};

std::unique_ptr<acme::ChallengeProvider> NewDnsProvider(DNSLinkBaseCmd dns_op, data::TransactionRepo& data);

}  // namespace qv::aggr
