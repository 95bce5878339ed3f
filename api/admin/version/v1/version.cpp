/*
 * Binds the create, update, delete and query calls for versions to their routes. UpdateVersion is
 * bound like the others although its Msg reply may be null when the id is unknown.
 */
#include "api/admin/version/v1/version.h"

namespace qv::api::admin::version::v1 {

std::vector<common::BoundRoute> RegisterVersionServiceHTTPServer(VersionServiceHTTPServer& srv) {
  using S = VersionServiceHTTPServer;
  common::RouteTable<S> t("/api.admin.version.v1.VersionService/", srv);
  t.Post("/api/v1/version/create", "CreateVersion", &S::CreateVersion);
  t.Post("/api/v1/version/update", "UpdateVersion", &S::UpdateVersion);
  t.Post("/api/v1/version/delete", "DeleteVersion", &S::DeleteVersion);
  t.Get("/api/v1/version/query", "ListVersion", &S::ListVersion);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::version::v1
