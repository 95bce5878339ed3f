/*
 * Gives each listener its own service; both are held by value, so they are fully built before the
 * constructor body registers them, although they are declared below it.
 */
#pragma once
// The start-up document routes of both listeners.
#include "internal/module/module.h"
#include "internal/service/admin/bootstrap_service.h"
#include "internal/service/users/bootstrap_service.h"

namespace qv::module {

struct Bootstrap final : Module {
  static constexpr std::string_view kName = "bootstrap";
  using Needs = std::tuple<>;
  explicit Bootstrap(Builder<Bootstrap>& b) {
    service::admin::RegisterBootstrapAdminRoutes(b.registry.admin, admin_);
    service::users::RegisterBootstrapCustomerRoutes(b.registry.user, customer_);
  }

 private:
  service::admin::BootstrapService admin_;
  service::users::BootstrapService customer_;
};

}  // namespace qv::module
