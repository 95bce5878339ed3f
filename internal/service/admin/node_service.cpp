/*
 * Answers the node routes by turning each request into an inner command, validating it and only
 * then calling the use case. Query and Get copy the nodes they receive into replies, with ids as
 * decimal text and addresses split into lists; Create returns the new node's id, and the other
 * calls return an empty message. No state is kept between calls, so a new handler needs the same
 * order: convert, validate, call.
 */
#include "internal/service/admin/node_service.h"

#include "internal/biz/req/node.h"
#include "pkg/context/caller.h"

namespace qv::service::admin {

namespace v1 = api::admin::node::v1;

namespace {

// The use case holds a node's addresses as one string, while replies carry a list. Query and Get
// both split through here, so the two replies cannot differ in how they cut the same text.
std::vector<std::string> Cut(std::string_view list) { return cmd::SplitList(list); }

}  // namespace

v1::QueryNodeResponse NodeService::Query(const Context& ctx, const v1::QueryNodeRequest& req) {
  auto c = req::ToInnerNodeQueryReq(req);
  c.Validate();
  auto page = uc_.QueryNode(ctx, c);
  v1::QueryNodeResponse out;
  // The total comes from the use case, not from the size of the list, which holds just the rows
  // returned for this query.
  out.total = page.total;
  for (const auto& n : page.list) {
    out.list.push_back(v1::List{.id = std::to_string(n.id),
                                .node_name = n.name,
                                .node_public_ip = Cut(n.public_ip),
                                .node_private_ip = Cut(n.private_ip),
                                .sync_method = n.sync_method,
                                .region = {std::to_string(n.region.id), n.region.name},
                                .is_online = n.is_online,
                                .up_speed = n.up_speed,
                                .down_speed = n.down_speed,
                                .cpu_usage = n.cpu_usage,
                                .mem_usage = n.mem_usage,
                                .disk_usage = n.disk_usage,
                                .version = n.version,
                                .expect_report_count = n.expect_report_count,
                                .report_failed_count = n.report_failed_count,
                                .ip_resource_version = n.ip_resource_version,
                                .cdn_go_version = n.cdn_go_version,
                                .create_at = n.created_at,
                                .update_at = n.updated_at});
  }
  return out;
}

v1::GetNodeResponse NodeService::Get(const Context& ctx, const v1::GetNodeRequest& req) {
  // The command serves to run Validate on the id; the use case then receives the bare id.
  cmd::GetNodeCmd c{req::ToInnerNodeGetReq(req)};
  c.Validate();
  auto n = uc_.GetNode(ctx, c.ID);
  return {.id = std::to_string(n.id),
          .node_name = n.name,
          .node_public_ip = Cut(n.public_ip),
          .node_private_ip = Cut(n.private_ip),
          .sync_method = n.sync_method,
          .region_id = std::to_string(n.region_id),
          .is_start = 0,
          .memory_usage = n.mem_usage,
          .disk_path = n.disk_path,
          .disk_usage = n.disk_usage,
          .create_at = n.created_at,
          .update_at = n.updated_at};
}

v1::CreateNodeResponse NodeService::Create(const Context& ctx, const v1::CreateNodeRequest& req) {
  auto c = req::ToInnerNodeAddReq(req);
  c.Validate();
  // The command is moved into the call, so Validate has to come before it and c must not be read
  // afterwards.
  return {std::to_string(uc_.CreateNode(ctx, std::move(c)))};
}

v1::Empty NodeService::UpdateConfig(const Context& ctx, const v1::UpdateNodeRequest& req) {
  auto c = req::ToInnerNodeUpdateConfigReq(req);
  c.Validate();
  uc_.UpdateNodeConfig(ctx, c);
  return {};
}

v1::Empty NodeService::Delete(const Context& ctx, const v1::DeleteNodeRequest& req) {
  cmd::DeleteNodeCmd c{req::ToInnerNodeDeleteReq(req)};
  c.Validate();
  // Takes a single id, unlike Sync, Resync, ClearCache, Start, Stop and Upgrade, which pass a
  // list.
  uc_.DeleteNode(ctx, c.ID);
  return {};
}

v1::Empty NodeService::Sync(const Context& ctx, const v1::SyncNodeRequest& req) {
  cmd::SyncNodeCmd c{req::ToInnerNodeSyncReq(req)};
  c.Validate();
  uc_.SyncNode(ctx, c.IDs);
  return {};
}

v1::Empty NodeService::Resync(const Context& ctx, const v1::ResyncNodeRequest& req) {
  // Uses the same command type as Sync, so a change to its validation affects both; the two differ
  // in the use-case method they call.
  cmd::SyncNodeCmd c{req::ToInnerNodeSyncReq(req)};
  c.Validate();
  uc_.ResyncNode(ctx, c.IDs);
  return {};
}

v1::Empty NodeService::ClearCache(const Context& ctx, const v1::ClearCacheNodeRequest& req) {
  cmd::ClearNodeCacheCmd c{req::ToInnerClearNodeCacheReq(req)};
  c.Validate();
  uc_.ClearNodeCache(ctx, c.IDs);
  return {};
}

v1::Empty NodeService::Start(const Context& ctx, const v1::StartNodeRequest& req) {
  auto c = req::ToInnerStartNodeReq(req);
  c.Validate();
  // The start flag is set by the request conversion, not here, and Stop passes its own on in the
  // same way.
  uc_.StartNode(ctx, c.IDs, c.IsStart);
  return {};
}

v1::Empty NodeService::Stop(const Context& ctx, const v1::StopNodeRequest& req) {
  auto c = req::ToInnerStopNodeReq(req);
  c.Validate();
  uc_.StopNode(ctx, c.IDs, c.IsStart);
  return {};
}

v1::Empty NodeService::Upgrade(const Context& ctx, const v1::UpgradeNodeRequest& req) {
  auto c = req::ToInnerUpgradeNodeReq(req);
  c.Validate();
  uc_.UpgradeNode(ctx, c.IDs, c.VersionID, c.UpgradeType);
  return {};
}

v1::Empty NodeService::Report(const Context& ctx, const v1::ReportNodeRequest& req) {
  auto c = req::ToInnerNodeReportReq(req);
  c.Validate();
  // The address is read from the request context, not from the converted message, so a field in
  // the body does not replace it.
  uc_.ReportNode(ctx, c, caller::GetUserIP(ctx));
  return {};
}

v1::Empty NodeService::Heartbeat(const Context& ctx, const v1::HeartbeatNodeRequest& req) {
  auto c = req::ToInnerNodeHeartbeatReq(req);
  c.Validate();
  // Takes the address from the same place as Report, so the use case sees one kind of address for
  // both.
  uc_.HeartbeatNode(ctx, c, caller::GetUserIP(ctx));
  return {};
}

void RegisterNodeAdminRoutes(server::http::Handlers& admin, NodeService& svc) {
  admin.Add(v1::RegisterNodeServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
