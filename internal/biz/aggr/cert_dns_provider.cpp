#include "internal/biz/aggr/cert_dns_provider.h"

#include <chrono>
#include <exception>

#include "pkg/log/log.h"

namespace qv::aggr {

namespace {
// The ACME order's own context is not ours to end: every change runs on a fresh one (so that an
// order cut by the stop still removes its record), bounded, in a transaction of its own so that
// the DNS notice leaves as soon as the record is committed.
constexpr auto kChangeBound = std::chrono::seconds(5);

template <class F>
void Run(data::TransactionRepo& data, std::string_view log_msg, const std::string& domain, F&& fn) {
  try {
    data.ExecTx(Context::Background().WithTimeout(kChangeBound), fn);
  } catch (const std::exception& e) {
    log::Error(log_msg, {{"BIZ", "DNS_PROVIDER"}, {"domain", domain}, {"err", e.what()}});
    throw;
  }
}
}  // namespace

void CertDnsProvider::Present(const std::string& domain, const std::string& token, const std::string& key_auth) {
  auto rec = acme::GetDNS01Record(domain, key_auth);
  Run(data_, "设置dns失败", domain, [&](const Context& tx) { dnsOp.AddChallenge(tx, rec.fqdn, domain, rec.value); });
}

void CertDnsProvider::CleanUp(const std::string& domain, const std::string& token, const std::string& key_auth) {
  auto rec = acme::GetDNS01Record(domain, key_auth);
  Run(data_, "删除dns失败", domain, [&](const Context& tx) { dnsOp.DeleteChallenge(tx, rec.fqdn, domain); });
}

std::unique_ptr<acme::ChallengeProvider> NewDnsProvider(DNSLinkBaseCmd dns_op, data::TransactionRepo& data) {
  return std::make_unique<CertDnsProvider>(dns_op, data);
}

}  // namespace qv::aggr
