/*
 * Declares an HTTP service that hands the bootstrap configuration to customers, and the function
 * that registers it.
 */
#pragma once
// The console value lists on the customer listener.
#include "api/user/bootstrap/v1/bootstrap.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

// Keeps no state, so it is built without a use case.
class BootstrapService final : public api::user::bootstrap::v1::BootstrapServiceHTTPServer {
 public:
  api::common::bootstrap::v1::GetBootstrapConfigResponse GetBootstrapConfig(
      const Context& ctx, const api::common::bootstrap::v1::GetBootstrapConfigRequest& req) override;
};

void RegisterBootstrapCustomerRoutes(server::http::Handlers& user, BootstrapService& svc);

}  // namespace qv::service::users
