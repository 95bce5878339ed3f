#pragma once
// The customers' DNS routes: the same DNSService as the admin listener's.
#include "internal/biz/dns_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/admin/dns_service.h"

namespace qv::service::users {

// Adds the seven routes of the administrators' DNSService to the customer registry.
void RegisterDNSCustomerRoutes(server::http::Handlers& user, DNSService& svc);

}  // namespace qv::service::users
