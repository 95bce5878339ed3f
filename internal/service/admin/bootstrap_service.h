#pragma once
// The console value lists on the admin listener; BootstrapConfig is the reply of both listeners.
#include "api/admin/bootstrap/v1/bootstrap.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// The match-expression lists in stored order and the default custom error pages.
api::common::bootstrap::v1::GetBootstrapConfigResponse BootstrapConfig();

class BootstrapService final : public api::admin::bootstrap::v1::BootstrapServiceHTTPServer {
 public:
  api::common::bootstrap::v1::GetBootstrapConfigResponse GetBootstrapConfig(
      const Context& ctx, const api::common::bootstrap::v1::GetBootstrapConfigRequest& req) override;
};

void RegisterBootstrapAdminRoutes(server::http::Handlers& admin, BootstrapService& svc);

}  // namespace qv::service::admin
