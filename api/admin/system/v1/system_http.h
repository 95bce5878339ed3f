#pragma once
// Route table of the admin settings API.
#include <vector>

#include "api/common/common/route.h"
#include "internal/biz/system_usecase.h"
#include "internal/server/http/handlers.h"
#include "internal/service/admin/system_service.h"

namespace qv::api::admin::system::v1 {

std::vector<common::BoundRoute> RegisterSystemServerHTTPServer(service::admin::SystemService& svc);

// Builds the service over the use case, owned by the registry, and adds its routes.
void RegisterSystemAdmin(server::http::Handlers& admin, biz::SystemUseCase& uc);

}  // namespace qv::api::admin::system::v1
