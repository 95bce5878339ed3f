/*
 * Binds the same four settings routes directly to SystemService methods, without going through the
 * virtual interface. RegisterSystemAdmin creates the service, gives it to the registry and then
 * adds the routes that point at it.
 */
#include "api/admin/system/v1/system_http.h"

namespace qv::api::admin::system::v1 {

using service::admin::SystemService;

std::vector<common::BoundRoute> RegisterSystemServerHTTPServer(SystemService& svc) {
  using common::Route;
  std::vector<common::BoundRoute> r;
  // These routes are also listed in the overload for SystemServerHTTPServer, so a changed path or
  // operation name belongs in both.
  r.push_back(Route<UpdateSystemRequest, UpdateSystemResponse>(
      "POST", "/api/v1/system/update", "/api.admin.system.v1.SystemServer/UpdateSystem", &SystemService::UpdateSystem,
      &svc));
  r.push_back(Route<SystemRequest, SystemResponse>("GET", "/api/v1/system", "/api.admin.system.v1.SystemServer/ListSystem",
                                                   &SystemService::ListSystem, &svc));
  r.push_back(Route<EmailDebugRequest, jsonx::Empty>("POST", "/api/v1/system/email_debug",
                                                     "/api.admin.system.v1.SystemServer/EmailDebug",
                                                     &SystemService::EmailDebug, &svc));
  r.push_back(Route<ConfigItemRequest, ConfigItemResponse>("GET", "/api/v1/system/config_item",
                                                           "/api.admin.system.v1.SystemServer/ConfigItem",
                                                           &SystemService::ConfigItem, &svc));
  return r;
}

void RegisterSystemAdmin(server::http::Handlers& admin, biz::SystemUseCase& uc) {
  // Ownership moves to the registry first, because the routes are built with a pointer to svc and
  // it must live as long as they do.
  auto& svc = admin.Own(std::make_unique<SystemService>(uc));
  admin.Add(RegisterSystemServerHTTPServer(svc));
}

}  // namespace qv::api::admin::system::v1
