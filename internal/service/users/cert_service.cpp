/*
 * Reports how many certificates are about to expire and how many have expired, as counted by the
 * certificate use case.
 */
#include "internal/service/users/cert_service.h"

namespace qv::service::users {

api::user::cert::v1::GetCertificateCountResponse CertService::GetCertificateCount(
    const Context& ctx, const api::user::cert::v1::GetCertificateCountRequest&) {
  // Only the context is passed on; the request is not read.
  auto c = uc_.GetCertificateCount(ctx);
  return {.will_expire_count = c.will_expire, .expire_count = c.expired};
}

void RegisterCertCustomerRoutes(server::http::Handlers& h, CertService& svc) {
  h.Add(api::user::cert::v1::RegisterCertServiceHTTPServer(svc));
}

}  // namespace qv::service::users
