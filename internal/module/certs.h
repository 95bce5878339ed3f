#pragma once
// Certificates: the metadata and site-certificate stores, the engine (built and its authority
// opened at start), the site-certificate aggregate, the certificate routes and the nightly renewal.
#include <memory>

#include "internal/biz/aggr/cert.h"
#include "internal/biz/aggr/site_cert.h"
#include "internal/biz/site_cert_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/cert_metadata_repo.h"
#include "internal/repo/site_cert_repo.h"
#include "internal/service/admin/site_cert_service.h"
#include "internal/service/users/cert_service.h"

namespace qv::module {

// The engine options of the configuration's cert section.
aggr::CertEngineOptions CertEngineOptionsOf(const conf::Cert& cert);

// Members in build order: later ones use earlier ones and are destroyed first.
struct Certs final : Module {
  // Marks the applications a stopped process left running as failed; throws what fails.
  explicit Certs(Builder& b);
  // The applications stop waiting for their orders and the engine's threads are joined.
  void Stop() override;

  std::unique_ptr<repo::CertObtainMetadata> metadata;
  std::unique_ptr<repo::SiteCertRepo> site_certs;
  std::unique_ptr<aggr::CertFactory> factory;
  std::unique_ptr<aggr::SiteCertFactory> site_cert_factory;  // null once stopped
  std::unique_ptr<biz::SiteCertUseCase> site_cert_uc;
  std::unique_ptr<biz::CertUseCase> cert_uc;
  std::unique_ptr<service::SiteCertService> site_cert_service;  // both listeners'
  std::unique_ptr<service::users::CertService> customer_certs;
};

}  // namespace qv::module
