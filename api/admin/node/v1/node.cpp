/*
 * Binds the node handlers to their paths. Eleven routes keep the default guards, and the two that
 * the node agents post to get their own.
 */
#include "api/admin/node/v1/node.h"

namespace qv::api::admin::node::v1 {

std::vector<common::BoundRoute> RegisterNodeServiceHTTPServer(NodeServiceHTTPServer& srv) {
  using S = NodeServiceHTTPServer;
  // Passed only to report and heartbeat. A route added without this argument falls back to the
  // defaults, so leaving it out of an agent route would change who can call it.
  const common::Guards agent{.token = common::Token::kNone, .access_list = false};
  common::RouteTable<S> t("/api.admin.node.v1.NodeService/", srv);
  t.Get("/api/v1/node/query", "Query", &S::Query);
  t.Get("/api/v1/node", "Get", &S::Get);
  t.Post("/api/v1/node/create", "Create", &S::Create);
  t.Post("/api/v1/node/update", "UpdateConfig", &S::UpdateConfig);
  t.Post("/api/v1/node/delete", "Delete", &S::Delete);
  t.Post("/api/v1/node/report", "Report", &S::Report, agent);
  t.Post("/api/v1/node/heartbeat", "Heartbeat", &S::Heartbeat, agent);
  t.Post("/api/v1/node/sync", "Sync", &S::Sync);
  t.Post("/api/v1/node/cache/clear", "ClearCache", &S::ClearCache);
  t.Post("/api/v1/node/start", "Start", &S::Start);
  t.Post("/api/v1/node/stop", "Stop", &S::Stop);
  t.Post("/api/v1/node/upgrade", "Upgrade", &S::Upgrade);
  t.Post("/api/v1/node/resync", "Resync", &S::Resync);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::node::v1
