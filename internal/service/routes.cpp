#include "internal/service/routes.h"

#include "internal/service/admin/assigned_domain_service.h"
#include "internal/service/admin/init_default.h"
#include "internal/service/admin/node_default_service.h"
#include "internal/service/admin/system_service.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "internal/service/users/user_service.h"

namespace qv::service {

void RegisterAdminRoutes(server::http::Handlers& admin_handlers, const Domains& d) {
  admin::RegisterUserAdminRoutes(admin_handlers, *d.accounts.user_uc);
  admin::RegisterUserGroupAdminRoutes(admin_handlers, *d.accounts.group_uc);
  admin::RegisterSystemAdmin(admin_handlers, *d.settings.uc, d.clock);
  admin::RegisterInitDefaultRoute(admin_handlers, *d.accounts.user_uc);
  admin::RegisterAssignedDomainAdminRoutes(admin_handlers, *d.edge.assigned_domain_uc);
  admin::RegisterNodeDefaultAdminRoutes(admin_handlers, *d.edge.node_default_uc);
}

void RegisterUserRoutes(server::http::Handlers& user_handlers, const Domains& d) {
  users::RegisterUserCustomerRoutes(user_handlers, *d.accounts.user_uc);
}

}  // namespace qv::service
