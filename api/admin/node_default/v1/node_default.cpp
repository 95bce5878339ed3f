/*
 * Binds the read and the update route of the node defaults to the handlers of one server object
 * and returns the finished table to the caller.
 */
#include "api/admin/node_default/v1/node_default.h"

namespace qv::api::admin::node_default::v1 {

std::vector<common::BoundRoute> RegisterNodeDefaultServiceHTTPServer(NodeDefaultServiceHTTPServer& srv) {
  using S = NodeDefaultServiceHTTPServer;
  common::RouteTable<S> t("/api.admin.node_default.v1.NodeDefaultService/", srv);
  t.Get("/api/v1/node_default", "GetNodeDefault", &S::GetNodeDefault);
  t.Post("/api/v1/node_default/update", "UpdateNodeDefault", &S::UpdateNodeDefault);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::node_default::v1
