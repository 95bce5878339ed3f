/*
 * Registers the customer DNS routes by handing the service to the shared table with this
 * listener's operation prefix.
 */
#include "api/user/dns/v1/dns.h"

namespace qv::api::user::dns::v1 {

std::vector<common::BoundRoute> RegisterDNSServiceHTTPServer(DNSServiceHTTPServer& srv) {
  return common::dns::v1::RegisterDNSRoutes("/user.dns.v1.DNSService/", srv);
}

}  // namespace qv::api::user::dns::v1
