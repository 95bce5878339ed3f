#pragma once
// The certificate operations of the site service; both listeners serve the same steps.
#include "api/common/site/v1/site_cert.h"
#include "internal/biz/site_cert_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service {

class SiteCertService final : public api::common::site::v1::SiteCertServiceHTTPServer {
 public:
  explicit SiteCertService(biz::SiteCertUseCase& uc) : uc_(uc) {}

  api::common::site::v1::ApplyEdgeCertificateResponse ApplyEdgeCertificate(
      const Context& ctx, const api::common::site::v1::ApplyEdgeCertificateRequest& req) override;
  api::common::site::v1::GetEdgeCertificateResponse GetEdgeCertificate(
      const Context& ctx, const api::common::site::v1::GetEdgeCertificateRequest& req) override;
  api::common::site::v1::UploadEdgeCertificateResponse UploadEdgeCertificate(
      const Context& ctx, const api::common::site::v1::UploadEdgeCertificateRequest& req) override;
  api::common::site::v1::CreateOriginCertificateResponse CreateOriginCertificate(
      const Context& ctx, const api::common::site::v1::CreateOriginCertificateRequest& req) override;
  api::common::site::v1::QueryOriginCertificateResponse QueryOriginCertificate(
      const Context& ctx, const api::common::site::v1::QueryOriginCertificateRequest& req) override;
  api::common::site::v1::GetOriginCertificateResponse GetOriginCertificate(
      const Context& ctx, const api::common::site::v1::GetOriginCertificateRequest& req) override;

 private:
  biz::SiteCertUseCase& uc_;
};

namespace admin {
// Adds to the admin registry the routes of the SiteCertService (the caller owns it): six routes.
void RegisterSiteCertAdminRoutes(server::http::Handlers& h, SiteCertService& svc);
}  // namespace admin

}  // namespace qv::service
