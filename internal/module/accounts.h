#pragma once
// Accounts and user groups, the wallet rows accounts need, the one account gate of both listeners,
// and the account routes.
#include <memory>

#include "internal/biz/aggr/user.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/aggr/user_ports.h"
#include "internal/biz/aggr/system_user_port.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/biz/user_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/bill_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"
#include "internal/server/middleware/filters.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "internal/service/users/user_service.h"

namespace qv::module {

// Members in build order: later ones use earlier ones and are destroyed first.
struct Accounts final : Module {
  explicit Accounts(Builder& b);

  std::unique_ptr<repo::UserRepo> users;
  std::unique_ptr<repo::UserGroupRepo> groups;
  std::unique_ptr<repo::AnnouncementRepo> announcements;
  std::unique_ptr<repo::WalletRepo> wallets;
  std::unique_ptr<repo::RechargeRebateRepo> rebates;
  std::unique_ptr<repo::BillRepo> bills;
  std::unique_ptr<aggr::UserGroupBase> group_base;
  std::unique_ptr<aggr::UserGroupPort> group_port;
  std::unique_ptr<aggr::UserSystemPort> system_port;
  std::unique_ptr<aggr::WalletBase> wallet;
  std::unique_ptr<aggr::UserFactory> factory;
  std::unique_ptr<biz::UserUseCase> user_uc;
  std::unique_ptr<biz::UserGroupUseCase> group_uc;
  // Whether a token's account still exists and is enabled, cached briefly (both listeners).
  std::unique_ptr<server::middleware::AccountGate> gate;
  std::unique_ptr<service::admin::UserService> admin_users;
  std::unique_ptr<service::admin::UserGroupService> admin_groups;
  std::unique_ptr<service::users::UserService> customer_users;

  bool AccountEnabled(const Context& ctx, snowflake::SFID id) const { return user_uc->AccountEnabled(ctx, id); }
};

}  // namespace qv::module
