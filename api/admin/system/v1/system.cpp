/*
 * Binds the settings calls of an abstract server to HTTP methods and paths, with GET for reads and
 * POST for UpdateSystem and EmailDebug, and returns the finished routes.
 */
#include "api/admin/system/v1/system.h"

namespace qv::api::admin::system::v1 {

std::vector<common::BoundRoute> RegisterSystemServerHTTPServer(SystemServerHTTPServer& srv) {
  using S = SystemServerHTTPServer;
  common::RouteTable<S> t("/api.admin.system.v1.SystemServer/", srv);
  t.Post("/api/v1/system/update", "UpdateSystem", &S::UpdateSystem);
  t.Get("/api/v1/system", "ListSystem", &S::ListSystem);
  t.Post("/api/v1/system/email_debug", "EmailDebug", &S::EmailDebug);
  t.Get("/api/v1/system/config_item", "ConfigItem", &S::ConfigItem);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::system::v1
