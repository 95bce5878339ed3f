/*
 * Declares an HTTP service that forwards the certificate count query to the certificate use case,
 * and the function that registers its route.
 */
#pragma once
// The customers' certificate counts.
#include "api/user/cert/v1/cert.h"
#include "internal/biz/site_cert_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class CertService final : public api::user::cert::v1::CertServiceHTTPServer {
 public:
  explicit CertService(biz::CertUseCase& uc) : uc_(uc) {}
  api::user::cert::v1::GetCertificateCountResponse GetCertificateCount(
      const Context& ctx, const api::user::cert::v1::GetCertificateCountRequest& req) override;

 private:
  // A reference, not a copy: the use case must outlive this service.
  biz::CertUseCase& uc_;
};

void RegisterCertCustomerRoutes(server::http::Handlers& h, CertService& svc);

}  // namespace qv::service::users
