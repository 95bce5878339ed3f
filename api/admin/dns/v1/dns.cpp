/*
 * Passes the administrators' operation prefix and the server to the shared DNS registration, which
 * builds the routes.
 */
#include "api/admin/dns/v1/dns.h"

namespace qv::api::admin::dns::v1 {

std::vector<common::BoundRoute> RegisterDNSServiceHTTPServer(DNSServiceHTTPServer& srv) {
  return common::dns::v1::RegisterDNSRoutes("/admin.dns.v1.DNSService/", srv);
}

}  // namespace qv::api::admin::dns::v1
