/*
 * Declares the handlers behind the node routes, which share one use case and hold no other state.
 * Requests arrive through the generated server interface that the class overrides, and the
 * registration function puts the class's routes into the admin registry. The service has to exist
 * before it is registered.
 */
#pragma once
// The administrators' node service and the node agents' heartbeat and report.
#include "api/admin/node/v1/node.h"
#include "internal/biz/node_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// Final and without a lock of its own: whether calls may run at the same time depends on the use
// case alone.
class NodeService final : public api::admin::node::v1::NodeServiceHTTPServer {
 public:
  // Keeps a reference, not a copy, so the use case must outlive the service.
  explicit NodeService(biz::NodeUseCase& uc) : uc_(uc) {}

  using Empty = api::admin::node::v1::Empty;
  Empty ClearCache(const Context& ctx, const api::admin::node::v1::ClearCacheNodeRequest& req) override;
  api::admin::node::v1::CreateNodeResponse Create(const Context& ctx,
                                                  const api::admin::node::v1::CreateNodeRequest& req) override;
  Empty Delete(const Context& ctx, const api::admin::node::v1::DeleteNodeRequest& req) override;
  api::admin::node::v1::GetNodeResponse Get(const Context& ctx, const api::admin::node::v1::GetNodeRequest& req) override;
  // Like Report, it also hands the use case the caller's address, taken from ctx.
  Empty Heartbeat(const Context& ctx, const api::admin::node::v1::HeartbeatNodeRequest& req) override;
  api::admin::node::v1::QueryNodeResponse Query(const Context& ctx,
                                                const api::admin::node::v1::QueryNodeRequest& req) override;
  Empty Report(const Context& ctx, const api::admin::node::v1::ReportNodeRequest& req) override;
  Empty Start(const Context& ctx, const api::admin::node::v1::StartNodeRequest& req) override;
  Empty Stop(const Context& ctx, const api::admin::node::v1::StopNodeRequest& req) override;
  Empty Sync(const Context& ctx, const api::admin::node::v1::SyncNodeRequest& req) override;
  Empty Resync(const Context& ctx, const api::admin::node::v1::ResyncNodeRequest& req) override;
  Empty UpdateConfig(const Context& ctx, const api::admin::node::v1::UpdateNodeRequest& req) override;
  Empty Upgrade(const Context& ctx, const api::admin::node::v1::UpgradeNodeRequest& req) override;

 private:
  // Not owned; being a reference, it cannot be pointed at another use case later.
  biz::NodeUseCase& uc_;
};

// Adds to the admin registry the routes of the NodeService (the caller owns it): thirteen routes.
void RegisterNodeAdminRoutes(server::http::Handlers& admin, NodeService& svc);

}  // namespace qv::service::admin
