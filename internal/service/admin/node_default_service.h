#pragma once
// The administrators' node-defaults service.
#include "api/admin/node_default/v1/node_default.h"
#include "internal/biz/node_default_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class NodeDefaultService final : public api::admin::node_default::v1::NodeDefaultServiceHTTPServer {
 public:
  explicit NodeDefaultService(biz::NodeDefaultUseCase& uc) : uc_(uc) {}

  api::admin::node_default::v1::GetNodeDefaultResponse GetNodeDefault(
      const Context& ctx, const api::admin::node_default::v1::GetNodeDefaultRequest& req) override;
  api::admin::node_default::v1::UpdateNodeDefaultResponse UpdateNodeDefault(
      const Context& ctx, const api::admin::node_default::v1::UpdateNodeDefaultRequest& req) override;

 private:
  biz::NodeDefaultUseCase& uc_;
};

// Adds to the admin registry the routes of the NodeDefaultService (the caller owns it): two routes.
void RegisterNodeDefaultAdminRoutes(server::http::Handlers& admin, NodeDefaultService& svc);

}  // namespace qv::service::admin
