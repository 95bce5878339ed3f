#pragma once
// The start-up document routes of both listeners.
#include "internal/module/module.h"
#include "internal/service/admin/bootstrap_service.h"
#include "internal/service/users/bootstrap_service.h"

namespace qv::module {

struct Bootstrap final : Module {
  explicit Bootstrap(Builder& b) {
    service::admin::RegisterBootstrapAdminRoutes(b.registry.admin, admin);
    service::users::RegisterBootstrapCustomerRoutes(b.registry.user, customer);
  }

  service::admin::BootstrapService admin;
  service::users::BootstrapService customer;
};

}  // namespace qv::module
