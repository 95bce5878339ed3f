#pragma once
// The certificates domain of the object graph: the metadata and site-certificate stores, the
// engine's factory (its engine is built here, at start), the site-certificate factory with the
// renewal callback, and the use cases of the certificate routes.
#include <memory>
#include <optional>

#include "internal/biz/aggr/cert.h"
#include "internal/biz/aggr/site_cert.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/settings.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/site_cert_usecase.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "internal/repo/cert_metadata_repo.h"
#include "internal/repo/site_cert_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

struct CertsOptions {
  // Replaces the ACME orders (tests).
  aggr::CertOrderFn order;
  std::chrono::milliseconds early_renew_delay{std::chrono::seconds(30)};
  // The process's stop context (the engine's orders end with it).
  std::optional<Context> stop;
};

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Certs {
  std::unique_ptr<repo::CertObtainMetadata> metadata;
  std::unique_ptr<repo::SiteCertRepo> site_certs;
  std::unique_ptr<aggr::CertFactory> factory;
  std::unique_ptr<aggr::SiteCertFactory> site_cert_factory;
  std::unique_ptr<biz::SiteCertUseCase> site_cert_uc;
  std::unique_ptr<biz::CertUseCase> cert_uc;

  // The nightly run (the clock server's job).
  void AutoRenew() { factory->NewCertBase().AutoRenew(); }
};

// The engine options of the configuration's cert section.
aggr::CertEngineOptions CertEngineOptionsOf(const conf::Cert& cert);

// Builds the engine (opening the own authority) and marks the applications a stopped process left
// running as failed; throws what fails.
std::unique_ptr<Certs> BuildCerts(data::Data& data, const Clock& clock, const conf::Bootstrap& bc, Settings& settings,
                                  Dns& dns, Sites& sites, Edge& edge, CertsOptions opts = {});

}  // namespace qv::graph
