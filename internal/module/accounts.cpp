#include "internal/module/accounts.h"

#include "internal/module/settings.h"
#include "internal/service/admin/init_default.h"

namespace qv::module {

Accounts::Accounts(Builder& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  auto& settings = b.Need<Settings>("settings");
  users = repo::NewUserRepo(data);
  groups = repo::NewUserGroupRepo(data);
  announcements = repo::NewAnnouncementRepo(data);
  wallets = repo::NewWalletRepo(data);
  rebates = repo::NewRechargeRebateRepo(data);
  bills = repo::NewBillRepo(data, clock);
  group_base = std::make_unique<aggr::UserGroupBase>(*groups, *users, *announcements, data);
  group_port = aggr::NewUserGroupPort(*group_base);
  system_port = aggr::NewSystemUserPort(*settings.factory);
  wallet = std::make_unique<aggr::WalletBase>(*wallets);
  factory = std::make_unique<aggr::UserFactory>(*users, *group_port, data, *rebates, *wallet, *system_port);
  user_uc = std::make_unique<biz::UserUseCase>(*factory, *system_port, *wallets, *bills,
                                               b.base.config.security.admin_password, clock);
  group_uc = std::make_unique<biz::UserGroupUseCase>(*group_base);
  gate = std::make_unique<server::middleware::AccountGate>(
      [this](const Context& c, snowflake::SFID id) { return AccountEnabled(c, id); }, std::chrono::seconds(5));

  admin_users = std::make_unique<service::admin::UserService>(*user_uc);
  admin_groups = std::make_unique<service::admin::UserGroupService>(*group_uc);
  customer_users = std::make_unique<service::users::UserService>(*user_uc);
  auto& admin = b.registry.admin;
  service::admin::RegisterUserAdminRoutes(admin, *admin_users);
  service::admin::RegisterUserGroupAdminRoutes(admin, *admin_groups);
  service::admin::RegisterInitDefaultRoute(admin, *user_uc, b.base.config.security.data_dir);
  service::users::RegisterUserCustomerRoutes(b.registry.user, *customer_users);
}

}  // namespace qv::module
