#pragma once
// The admin settings service (api.admin.system.v1.SystemServer).
#include <optional>

#include "api/admin/system/v1/system.h"
#include "internal/model/entity/system.h"
#include "internal/biz/system_usecase.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::service::admin {

class SystemService final : public api::admin::system::v1::SystemServerHTTPServer {
 public:
  SystemService(biz::SystemUseCase& uc, const Clock& clock) : uc_(uc), clock_(clock) {}

  api::admin::system::v1::UpdateSystemResponse UpdateSystem(
      const Context& ctx, const api::admin::system::v1::UpdateSystemRequest& req) override;
  api::admin::system::v1::SystemResponse ListSystem(const Context& ctx,
                                                    const api::admin::system::v1::SystemRequest& req) override;
  jsonx::Empty EmailDebug(const Context& ctx, const api::admin::system::v1::EmailDebugRequest& req) override;
  api::admin::system::v1::ConfigItemResponse ConfigItem(const Context& ctx,
                                                        const api::admin::system::v1::ConfigItemRequest& req) override;

 private:
  biz::SystemUseCase& uc_;
  const Clock& clock_;
};

// Every part present; secrets always answered empty.
api::admin::system::v1::SystemResponse SystemToSystemResponse(const std::optional<entity::System>& rec);

// Adds to the admin registry the routes of the SystemService (the caller owns it): four routes.
void RegisterSystemAdmin(server::http::Handlers& admin, SystemService& svc);

}  // namespace qv::service::admin
