#pragma once
// The certificate routes of the customers' site service (the same steps as the administrators').
#include "internal/biz/site_cert_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

// Puts a SiteCertService into the customer registry and adds its six routes.
void RegisterSiteCertCustomerRoutes(server::http::Handlers& user, biz::SiteCertUseCase& uc);

}  // namespace qv::service::users
