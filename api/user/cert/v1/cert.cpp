/*
 * Binds the single certificate count query to its GET path and returns the route.
 */
#include "api/user/cert/v1/cert.h"

namespace qv::api::user::cert::v1 {

std::vector<common::BoundRoute> RegisterCertServiceHTTPServer(CertServiceHTTPServer& srv) {
  using S = CertServiceHTTPServer;
  common::RouteTable<S> t("/api.user.cert.v1.CertService/", srv);
  t.Get("/api/v1/certificate/count", "GetCertificateCount", &S::GetCertificateCount);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::cert::v1
