/*
 * Answers the customers' bootstrap request with the configuration that the administrators' code
 * builds, and registers the route.
 */
#include "internal/service/users/bootstrap_service.h"

#include "internal/service/admin/bootstrap_service.h"

namespace qv::service::users {

namespace bv1 = api::common::bootstrap::v1;

bv1::GetBootstrapConfigResponse BootstrapService::GetBootstrapConfig(const Context&,
                                                                     const bv1::GetBootstrapConfigRequest&) {
  // Neither the context nor the request is read, so the answer cannot vary with them.
  return admin::BootstrapConfig();
}

void RegisterBootstrapCustomerRoutes(server::http::Handlers& user, BootstrapService& svc) {
  user.Add(api::user::bootstrap::v1::RegisterBootstrapServiceHTTPServer(svc));
}

}  // namespace qv::service::users
