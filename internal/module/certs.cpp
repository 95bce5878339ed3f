/*
 * Turns the cert configuration into engine options, builds the certificate engine and the
 * site-certificate layer over it, and shuts both down again. The constructor builds the engine,
 * then clears up stale applications, and only then registers routes and the renewal job. Requests
 * and the nightly job both end in the same CertFactory.
 */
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
  // With no timeout configured the engine receives zero, not an absent value.
  o.obtain_timeout = cert.obtain_timeout.value_or(std::chrono::nanoseconds{0});
  // An empty setting leaves the endpoint that CertEngineOptions starts with; copying it
  // unconditionally would wipe that default. The fields without such a check are copied even when
  // empty.
  if (!cert.zero_ssl_directory.empty()) o.endpoints.zero_ssl_dir = cert.zero_ssl_directory;
  if (!cert.zero_ssl_api_base.empty()) o.endpoints.zero_ssl_api = cert.zero_ssl_api_base;
  o.endpoints.ca_file = cert.acme_ca_file;
  o.lets_encrypt_directory = cert.lets_encrypt_directory;
  o.precheck.resolvers = cert.dns_resolvers;
  return o;
}

Certs::Certs(Builder<Certs>& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& settings = b.Need<Settings>();
  auto& dns = b.Need<Dns>();
  auto& sites = b.Need<Sites>();
  auto& edge = b.Need<Edge>();
  metadata_ = repo::NewCertMetadataRepo(data, clock, bc.security.DataKeyBytes());
  site_certs_ = repo::NewSiteCertRepo(data, bc.security.DataKeyBytes());
  auto eo = CertEngineOptionsOf(bc.cert);
  // The stop context comes from the process, not the configuration, so it is added here, before eo
  // is moved into the factory.
  eo.stop = b.base.stop;
  // The provider lambda outlives this constructor, so it captures these pointers by value; a
  // reference to the local pointers would dangle.
  aggr::DNSFactory* dns_factory = &dns.factory();
  data::Data* d = &data;
  factory_ = std::make_unique<aggr::CertFactory>(
      settings.repo(), data, *metadata_,
      [dns_factory, d] { return aggr::NewDnsProvider(dns_factory->NewLinkBase(), *d); }, clock, std::move(eo));
  // The result is dropped: the call is made for its effect, so that the engine exists from
  // start-up and a failure stops the start.
  factory_->NewCertBase();
  site_cert_factory_ = std::make_unique<aggr::SiteCertFactory>(aggr::SiteCertDeps{
      .repo = *site_certs_,
      .certs = *factory_,
      .sites = sites.repo(),
      .system = settings.repo(),
      .site_factory = sites.factory(),
      .ats = edge.ats(),
      .clock = clock,
  });
  // Runs before the routes and the job are registered, so no application begun through them can be
  // marked as failed. An error is logged and rethrown, which ends the start.
  try {
    site_certs_->UpdateCertApplyFail(Context::Background());
  } catch (const std::exception& e) {
    log::Error("更新证书申请状态失败 : " + std::string(e.what()));
    throw;
  }
  site_cert_uc_ = std::make_unique<biz::SiteCertUseCase>(sites.repo(), *site_cert_factory_);
  cert_uc_ = std::make_unique<biz::CertUseCase>(sites.repo(), *site_cert_factory_, clock);

  site_cert_service_ = std::make_unique<service::SiteCertService>(*site_cert_uc_);
  customer_certs_ = std::make_unique<service::users::CertService>(*cert_uc_);
  service::admin::RegisterSiteCertAdminRoutes(b.registry.admin, *site_cert_service_);
  service::users::RegisterSiteCertCustomerRoutes(b.registry.user, *site_cert_service_);
  service::users::RegisterCertCustomerRoutes(b.registry.user, *customer_certs_);
  // AutoRenew reports its own failures; anything thrown is logged by the scheduler.
  b.registry.jobs.Add({.name = "autoRenewJob",
                       .spec = std::string(kAutoRenewSpec),
                       .run = [f = factory_.get()](const Context&) { f->NewCertBase().AutoRenew(); },
                       .started = "证书自动申请通知"});
}

// The applications waiting on orders are released before the engine beneath them stops. Built()
// may give null, in which case there is no engine to stop.
void Certs::Stop() {
  site_cert_factory_->Stop();
  if (auto* engine = factory_->Built()) engine->Stop();
}

}  // namespace qv::module
