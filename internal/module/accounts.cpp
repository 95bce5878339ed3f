/*
 * Wires up the account part of the program: it builds repositories, then the aggregates and use
 * cases over them, then the HTTP services, and finally registers routes on the admin and customer
 * registries. Each step dereferences pointers filled by earlier ones, so the order of assignments
 * matters.
 */
#include "internal/module/accounts.h"

#include "internal/module/settings.h"
#include "internal/service/admin/init_default.h"

namespace qv::module {

Accounts::Accounts(Builder<Accounts>& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  // Settings must be available before this point, because its factory feeds system_port_, which
  // both the user factory and the user use case receive.
  auto& settings = b.Need<Settings>();
  users_ = repo::NewUserRepo(data);
  groups_ = repo::NewUserGroupRepo(data);
  announcements_ = repo::NewAnnouncementRepo(data);
  wallets_ = repo::NewWalletRepo(data);
  rebates_ = repo::NewRechargeRebateRepo(data);
  bills_ = repo::NewBillRepo(data, clock);
  group_base_ = std::make_unique<aggr::UserGroupBase>(*groups_, *users_, *announcements_, data);
  group_port_ = aggr::NewUserGroupPort(*group_base_);
  system_port_ = aggr::NewSystemUserPort(settings.factory());
  wallet_ = std::make_unique<aggr::WalletRows>(*wallets_);
  factory_ = std::make_unique<aggr::UserFactory>(*users_, *group_port_, data, *rebates_, *wallet_, *system_port_);
  user_uc_ = std::make_unique<biz::UserUseCase>(*factory_, *system_port_, *wallets_, *bills_,
                                               b.base.config.security.admin_password, clock);
  group_uc_ = std::make_unique<biz::UserGroupUseCase>(*group_base_);
  // The callback captures this and reaches user_uc_ through AccountEnabled, so the Accounts object
  // must stay at one address while the gate is in use. The gate gets a span of five seconds: an
  // account disabled at second 0 may pass until about second 5.
  gate_ = std::make_unique<server::middleware::AccountGate>(
      [this](const Context& c, snowflake::SFID id) { return AccountEnabled(c, id); }, std::chrono::seconds(5));

  admin_users_ = std::make_unique<service::admin::UserService>(*user_uc_);
  admin_groups_ = std::make_unique<service::admin::UserGroupService>(*group_uc_);
  customer_users_ = std::make_unique<service::users::UserService>(*user_uc_);
  auto& admin = b.registry.admin;
  service::admin::RegisterUserAdminRoutes(admin, *admin_users_);
  service::admin::RegisterUserGroupAdminRoutes(admin, *admin_groups_);
  service::admin::RegisterInitDefaultRoute(admin, *user_uc_, b.base.config.security.data_dir,
                                           b.base.config.server.admin_http.Addr());
  service::users::RegisterUserCustomerRoutes(b.registry.user, *customer_users_);
}

}  // namespace qv::module
