#include "internal/service/routes.h"

#include "internal/service/admin/announcement_service.h"
#include "internal/service/admin/assigned_domain_service.h"
#include "internal/service/admin/help_service.h"
#include "internal/service/admin/init_default.h"
#include "internal/service/admin/node_default_service.h"
#include "internal/service/admin/plan_service.h"
#include "internal/service/admin/system_service.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "internal/service/admin/version_service.h"
#include "internal/service/admin/wallet_service.h"
#include "internal/service/admin/wallet_api.h"
#include "internal/service/users/announcement_service.h"
#include "internal/service/users/help_service.h"
#include "internal/service/users/news_service.h"
#include "internal/service/users/plan_service.h"
#include "internal/service/users/user_service.h"
#include "internal/service/users/wallet_api.h"

namespace qv::service {

void RegisterAdminRoutes(server::http::Handlers& admin_handlers, const Domains& d) {
  admin::RegisterUserAdminRoutes(admin_handlers, *d.accounts.user_uc);
  admin::RegisterUserGroupAdminRoutes(admin_handlers, *d.accounts.group_uc);
  admin::RegisterSystemAdmin(admin_handlers, *d.settings.uc, d.clock);
  admin::RegisterInitDefaultRoute(admin_handlers, *d.accounts.user_uc);
  admin::RegisterAssignedDomainAdminRoutes(admin_handlers, *d.edge.assigned_domain_uc);
  admin::RegisterNodeDefaultAdminRoutes(admin_handlers, *d.edge.node_default_uc);
  admin::RegisterPlanAdminRoutes(admin_handlers, *d.plans.plan_uc);
  admin::RegisterAnnouncementAdminRoutes(admin_handlers, *d.content.announcement_uc);
  admin::RegisterHelpAdminRoutes(admin_handlers, *d.content.help_uc);
  admin::RegisterVersionAdminRoutes(admin_handlers, *d.content.version_uc,
                                    [&a = d.accounts](const Context& c, snowflake::SFID id) { return a.AccountEnabled(c, id); });
  auto& verifier = admin_handlers.Own(std::make_unique<server::middleware::CallbackVerifier>(d.clock));
  admin::RegisterWalletNotifyRoute(admin_handlers, *d.money.wallet_uc, verifier, [&s = d.settings] {
    auto w = s.WalletService();
    return server::middleware::WalletCredentials{w->app_id, w->secret_key};
  });
  admin::RegisterWalletAdminRoutes(admin_handlers, *d.money.wallet_uc, *d.money.rebate_uc);
}

void RegisterUserRoutes(server::http::Handlers& user_handlers, const Domains& d) {
  users::RegisterUserCustomerRoutes(user_handlers, *d.accounts.user_uc);
  users::RegisterPlanCustomerRoutes(user_handlers, *d.plans.plan_uc);
  users::RegisterHelpCustomerRoutes(user_handlers, *d.content.help_uc);
  users::RegisterAnnouncementCustomerRoutes(user_handlers, *d.content.announcement_uc, d.clock);
  users::RegisterNewsCustomerRoutes(user_handlers, *d.money.news_uc);
  users::RegisterWalletCustomerRoutes(user_handlers, *d.money.wallet_uc, *d.money.cost_flow_uc);
}

}  // namespace qv::service
