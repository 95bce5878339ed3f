#include "internal/module/certs.h"

#include "internal/biz/aggr/cert_dns_provider.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/settings.h"
#include "internal/module/sites.h"
#include "internal/service/users/site_cert_service.h"
#include "pkg/log/log.h"

namespace qv::module {

aggr::CertEngineOptions CertEngineOptionsOf(const conf::Cert& cert) {
  aggr::CertEngineOptions o;
  o.self_cert_database = cert.self_cert_database;
  o.self_cert_ca = cert.self_cert_ca;
  o.self_cert_issuer_url = cert.self_cert_issuer_url;
  o.obtain_timeout = cert.obtain_timeout.value_or(std::chrono::nanoseconds{0});
  if (!cert.zero_ssl_directory.empty()) o.endpoints.zero_ssl_dir = cert.zero_ssl_directory;
  if (!cert.zero_ssl_api_base.empty()) o.endpoints.zero_ssl_api = cert.zero_ssl_api_base;
  o.endpoints.ca_file = cert.acme_ca_file;
  o.lets_encrypt_directory = cert.lets_encrypt_directory;
  o.precheck.resolvers = cert.dns_resolvers;
  return o;
}

Certs::Certs(Builder& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& settings = b.Need<Settings>("settings");
  auto& dns = b.Need<Dns>("dns");
  auto& sites = b.Need<Sites>("sites");
  auto& edge = b.Need<Edge>("edge");
  metadata = repo::NewCertMetadataRepo(data, clock, bc.security.DataKeyBytes());
  site_certs = repo::NewSiteCertRepo(data, bc.security.DataKeyBytes());
  auto eo = CertEngineOptionsOf(bc.cert);
  eo.stop = b.base.stop;
  aggr::DNSFactory* dns_factory = dns.factory.get();
  data::Data* d = &data;
  factory = std::make_unique<aggr::CertFactory>(
      *settings.repo, data, *metadata,
      [dns_factory, d] { return aggr::NewDnsProvider(dns_factory->NewLinkBase(), *d); }, clock, std::move(eo));
  factory->NewCertBase();
  site_cert_factory = std::make_unique<aggr::SiteCertFactory>(aggr::SiteCertDeps{
      .repo = *site_certs,
      .certs = *factory,
      .sites = *sites.repo,
      .system = *settings.repo,
      .site_factory = *sites.factory,
      .ats = *edge.ats,
      .clock = clock,
  });
  try {
    site_certs->UpdateCertApplyFail(Context::Background());
  } catch (const std::exception& e) {
    log::Error("更新证书申请状态失败 : " + std::string(e.what()));
    throw;
  }
  site_cert_uc = std::make_unique<biz::SiteCertUseCase>(*sites.repo, *site_cert_factory);
  cert_uc = std::make_unique<biz::CertUseCase>(*sites.repo, *site_cert_factory, clock);

  site_cert_service = std::make_unique<service::SiteCertService>(*site_cert_uc);
  customer_certs = std::make_unique<service::users::CertService>(*cert_uc);
  service::admin::RegisterSiteCertAdminRoutes(b.registry.admin, *site_cert_service);
  service::users::RegisterSiteCertCustomerRoutes(b.registry.user, *site_cert_service);
  service::users::RegisterCertCustomerRoutes(b.registry.user, *customer_certs);
  b.registry.jobs.auto_renew = [f = factory.get()] { f->NewCertBase().AutoRenew(); };
}

void Certs::Stop() {
  if (!site_cert_factory) return;
  site_cert_factory.reset();
  if (auto* engine = factory->Built()) engine->Stop();
}

}  // namespace qv::module
