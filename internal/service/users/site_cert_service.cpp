/*
 * Connects an existing SiteCertService to the customer certificate routes; the request handling
 * stays in that service.
 */
#include "internal/service/users/site_cert_service.h"

#include "api/user/site/v1/site_cert.h"
#include "internal/service/admin/site_cert_service.h"

namespace qv::service::users {

void RegisterSiteCertCustomerRoutes(server::http::Handlers& h, SiteCertService& svc) {
  h.Add(api::user::site::v1::RegisterSiteCertServiceHTTPServer(svc));
}

}  // namespace qv::service::users
