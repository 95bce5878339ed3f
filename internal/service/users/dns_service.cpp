/*
 * Connects an existing DNSService to the customer DNS routes, with no handler logic of its own.
 */
#include "internal/service/users/dns_service.h"

#include "api/user/dns/v1/dns.h"

namespace qv::service::users {

void RegisterDNSCustomerRoutes(server::http::Handlers& user, DNSService& svc) {
  user.Add(api::user::dns::v1::RegisterDNSServiceHTTPServer(svc));
}

}  // namespace qv::service::users
