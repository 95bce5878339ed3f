/*
 * Builds the certificate part of the object graph from configuration and from domains that already
 * exist. Configuration is first turned into engine options, then completed with the caller's
 * runtime options and moved into the certificate factory. The site certificate factory is built on
 * top of that, stored application states are updated, and the use cases come last.
 */
#include "internal/biz/graph/certs.h"

#include "internal/biz/aggr/cert_dns_provider.h"
#include "internal/biz/aggr/site.h"
#include "internal/repo/site_repo.h"
#include "pkg/log/log.h"

namespace qv::graph {

aggr::CertEngineOptions CertEngineOptionsOf(const conf::Cert& cert) {
  aggr::CertEngineOptions o;
  o.self_cert_database = cert.self_cert_database;
  o.self_cert_ca = cert.self_cert_ca;
  o.self_cert_issuer_url = cert.self_cert_issuer_url;
  // A timeout missing from the configuration becomes zero.
  o.obtain_timeout = cert.obtain_timeout.value_or(std::chrono::nanoseconds{0});
  // An empty setting leaves the endpoint that the options start with, instead of overwriting it
  // with an empty string.
  if (!cert.zero_ssl_directory.empty()) o.endpoints.zero_ssl_dir = cert.zero_ssl_directory;
  if (!cert.zero_ssl_api_base.empty()) o.endpoints.zero_ssl_api = cert.zero_ssl_api_base;
  o.endpoints.ca_file = cert.acme_ca_file;
  o.lets_encrypt_directory = cert.lets_encrypt_directory;
  o.precheck.resolvers = cert.dns_resolvers;
  return o;
}

std::unique_ptr<Certs> BuildCerts(data::Data& data, const Clock& clock, const conf::Bootstrap& bc, Settings& settings,
                                  Dns& dns, Sites& sites, Edge& edge, CertsOptions opts) {
  auto c = std::make_unique<Certs>();
  c->metadata = repo::NewCertMetadataRepo(data, clock, bc.security.DataKeyBytes());
  c->site_certs = repo::NewSiteCertRepo(data, bc.security.DataKeyBytes());
  auto eo = CertEngineOptionsOf(bc.cert);
  // These three values come from the caller, not the configuration, and must be set before eo is
  // moved into the factory below.
  eo.order = std::move(opts.order);
  eo.early_renew_delay = opts.early_renew_delay;
  eo.stop = opts.stop;
  aggr::DNSFactory* dns_factory = dns.factory.get();
  data::Data* d = &data;
  c->factory = std::make_unique<aggr::CertFactory>(
      *settings.repo, data, *c->metadata,
      [dns_factory, d] { return aggr::NewDnsProvider(dns_factory->NewLinkBase(), *d); }, clock, std::move(eo));
  c->factory->NewCertBase();
  c->site_cert_factory = std::make_unique<aggr::SiteCertFactory>(aggr::SiteCertDeps{
      .repo = *c->site_certs,
      .certs = *c->factory,
      .sites = *sites.repo,
      .system = *settings.repo,
      .site_factory = *sites.factory,
      .ats = *edge.ats,
      .clock = clock,
  });
  try {
    // No request exists while the graph is being built, so the update runs under the background
    // context.
    c->site_certs->UpdateCertApplyFail(Context::Background());
  } catch (const std::exception& e) {
    log::Error("更新证书申请状态失败 : " + std::string(e.what()));
    // After logging, the failure is passed on: the build ends here and no use case is created.
    throw;
  }
  c->site_cert_uc = std::make_unique<biz::SiteCertUseCase>(*sites.repo, *c->site_cert_factory);
  c->cert_uc = std::make_unique<biz::CertUseCase>(*sites.repo, *c->site_cert_factory, clock);
  return c;
}

}  // namespace qv::graph
