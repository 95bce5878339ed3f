#pragma once
// The certificate routes of the customers' site service (the same steps as the administrators').
#include "internal/biz/site_cert_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/admin/site_cert_service.h"

namespace qv::service::users {

// Adds the six routes of the administrators' SiteCertService to the customer registry.
void RegisterSiteCertCustomerRoutes(server::http::Handlers& h, SiteCertService& svc);

}  // namespace qv::service::users
