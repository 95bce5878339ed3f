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

inline constexpr std::string_view kAutoRenewSpec = "0 0 0 * * ?";  // midnight

struct Settings;
struct Dns;
struct Sites;
struct Edge;

// The engine options of the configuration's cert section.
aggr::CertEngineOptions CertEngineOptionsOf(const conf::Cert& cert);

// Members in build order: later ones use earlier ones and are destroyed first.
struct Certs final : Module {
  static constexpr std::string_view kName = "certs";
  using Needs = std::tuple<Settings, Dns, Sites, Edge>;
  // Marks the applications a stopped process left running as failed; throws what fails.
  explicit Certs(Builder<Certs>& b);
  // The applications stop waiting for their orders and the engine's threads are joined.
  void Stop() override;

  aggr::SiteCertFactory& site_cert_factory() const { return *site_cert_factory_; }

 private:
  std::unique_ptr<repo::CertObtainMetadata> metadata_;
  std::unique_ptr<repo::SiteCertRepo> site_certs_;
  std::unique_ptr<aggr::CertFactory> factory_;
  std::unique_ptr<aggr::SiteCertFactory> site_cert_factory_;
  std::unique_ptr<biz::SiteCertUseCase> site_cert_uc_;
  std::unique_ptr<biz::CertUseCase> cert_uc_;
  std::unique_ptr<service::SiteCertService> site_cert_service_;  // both listeners'
  std::unique_ptr<service::users::CertService> customer_certs_;
};

}  // namespace qv::module
