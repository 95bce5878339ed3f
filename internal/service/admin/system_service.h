#pragma once
// The admin settings service: one method per route of api.admin.system.v1.
#include <optional>

#include "api/admin/system/v1/system.h"
#include "internal/biz/entity/system.h"
#include "internal/biz/system_usecase.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::service::admin {

namespace v1 = api::admin::system::v1;

class SystemService {
 public:
  explicit SystemService(biz::SystemUseCase& uc, const Clock& clock = SystemClock()) : uc_(uc), clock_(clock) {}

  v1::UpdateSystemResponse UpdateSystem(const Context& ctx, const v1::UpdateSystemRequest& req);
  v1::SystemResponse ListSystem(const Context& ctx, const v1::SystemRequest& req);
  jsonx::Empty EmailDebug(const Context& ctx, const v1::EmailDebugRequest& req);
  v1::ConfigItemResponse ConfigItem(const Context& ctx, const v1::ConfigItemRequest& req);

 private:
  biz::SystemUseCase& uc_;
  const Clock& clock_;
};

// Every part present; secrets always answered empty.
v1::SystemResponse SystemToSystemResponse(const std::optional<entity::System>& rec);

}  // namespace qv::service::admin
