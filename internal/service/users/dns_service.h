#pragma once
// The customers' DNS routes: the same DNSService as the admin listener's.
#include "internal/biz/dns_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/admin/dns_service.h"

namespace qv::service::users {

// Puts a DNSService into the customer registry and adds its seven routes.
void RegisterDNSCustomerRoutes(server::http::Handlers& user, biz::DNSUsecase& uc);

}  // namespace qv::service::users
