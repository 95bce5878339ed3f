/*
 * Passes the administrators' operation prefix and the server to the shared bootstrap registration,
 * which builds the routes.
 */
#include "api/admin/bootstrap/v1/bootstrap.h"

namespace qv::api::admin::bootstrap::v1 {

std::vector<common::BoundRoute> RegisterBootstrapServiceHTTPServer(BootstrapServiceHTTPServer& srv) {
  return common::bootstrap::v1::RegisterBootstrapRoute("/admin.bootstrap.v1.BootstrapService/", srv);
}

}  // namespace qv::api::admin::bootstrap::v1
