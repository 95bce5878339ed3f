/*
 * Reads and updates the node defaults through the use case, copying fields between the messages
 * and the command and validating an update before it is handed on.
 */
#include "internal/service/admin/node_default_service.h"

namespace qv::service::admin {

namespace v1 = api::admin::node_default::v1;

v1::GetNodeDefaultResponse NodeDefaultService::GetNodeDefault(const Context& ctx, const v1::GetNodeDefaultRequest&) {
  auto r = uc_.Get(ctx);
  // Filled by position, so this order must follow the field order of GetNodeDefaultResponse.
  return {r.MemoryUsage, r.DiskPath, r.DiskUsage, r.CreatedAt, r.UpdatedAt};
}

v1::UpdateNodeDefaultResponse NodeDefaultService::UpdateNodeDefault(const Context& ctx,
                                                                    const v1::UpdateNodeDefaultRequest& req) {
  // Both rates are always given: a field left out of the request is 0.
  cmd::NodeDefaultUpdateCmd c{.ID = 0, .MemoryUsage = req.memory_usage, .DiskUsage = req.disk_usage,
                              .DiskPath = req.disk_path};
  // Must stay ahead of Update, which takes the command as it stands.
  c.Validate();
  uc_.Update(ctx, c);
  return {};
}

void RegisterNodeDefaultAdminRoutes(server::http::Handlers& admin, NodeDefaultService& svc) {
  admin.Add(v1::RegisterNodeDefaultServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
