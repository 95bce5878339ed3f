/*
 * Binds the certificate handlers of the shared site service to the customer's paths: applying,
 * uploading and creating use POST, reading uses GET.
 */
#include "api/user/site/v1/site_cert.h"

namespace qv::api::user::site::v1 {

std::vector<common::BoundRoute> RegisterSiteCertServiceHTTPServer(common::site::v1::SiteCertServiceHTTPServer& srv) {
  using S = common::site::v1::SiteCertServiceHTTPServer;
  // Repeats the text of kOperationPrefix in site.h, so these operations belong to the same service
  // name; change both together.
  common::RouteTable<S> t("/api.user.site.v1.SiteService/", srv);
  t.Post("/api/v1/site/edge_certificate/apply", "ApplyEdgeCertificate", &S::ApplyEdgeCertificate);
  t.Get("/api/v1/site/edge_certificate", "GetEdgeCertificate", &S::GetEdgeCertificate);
  t.Post("/api/v1/site/edge_certificate/upload", "UploadEdgeCertificate", &S::UploadEdgeCertificate);
  t.Post("/api/v1/site/origin_certificate/create", "CreateOriginCertificate", &S::CreateOriginCertificate);
  t.Get("/api/v1/site/origin_certificate/query", "QueryOriginCertificate", &S::QueryOriginCertificate);
  t.Get("/api/v1/site/origin_certificate", "GetOriginCertificate", &S::GetOriginCertificate);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::site::v1
