/*
 * Declares a module that owns its whole object graph through unique_ptr and lends parts of it to
 * other code by reference. The constructor fills each pointer, so the accessors can dereference
 * without a null check once it has finished. The account check runs from the gate through
 * AccountEnabled to the user use case.
 */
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

// A forward declaration is enough here, since Needs only names the type; the constructor's source
// includes the full definition before calling it.
struct Settings;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Accounts final : Module {
  static constexpr std::string_view kName = "accounts";
  using Needs = std::tuple<Settings>;
  // Needs names Settings, and the constructor asks the builder for that same module; a further
  // dependency should appear in both places.
  explicit Accounts(Builder<Accounts>& b);

  // Asks the use case directly on each call, without the gate's short cache, so use it where a
  // fresh answer matters.
  bool AccountEnabled(const Context& ctx, snowflake::SFID id) const { return user_uc_->AccountEnabled(ctx, id); }

  // The returned references stay valid only as long as this module lives. The accessors are const,
  // yet the objects they return are mutable, because constness does not pass through unique_ptr.
  repo::UserRepo& users() const { return *users_; }
  repo::UserGroupRepo& groups() const { return *groups_; }
  repo::AnnouncementRepo& announcements() const { return *announcements_; }
  repo::RechargeRebateRepo& rebates() const { return *rebates_; }
  aggr::UserGroupBase& group_base() const { return *group_base_; }
  aggr::UserGroupPort& group_port() const { return *group_port_; }
  aggr::UserSystemPort& system_port() const { return *system_port_; }
  aggr::WalletRows& wallet() const { return *wallet_; }
  aggr::UserFactory& factory() const { return *factory_; }
  biz::UserUseCase& user_uc() const { return *user_uc_; }
  biz::UserGroupUseCase& group_uc() const { return *group_uc_; }
  // Whether a token's account still exists and is enabled, cached briefly (both listeners).
  server::middleware::AccountGate& gate() const { return *gate_; }

 private:
  // Repositories come first because everything below is built on them, and reverse destruction
  // then removes them last. wallets_ and bills_ have no accessor and serve only the objects built
  // here.
  std::unique_ptr<repo::UserRepo> users_;
  std::unique_ptr<repo::UserGroupRepo> groups_;
  std::unique_ptr<repo::AnnouncementRepo> announcements_;
  std::unique_ptr<repo::WalletRepo> wallets_;
  std::unique_ptr<repo::RechargeRebateRepo> rebates_;
  std::unique_ptr<repo::BillRepo> bills_;
  std::unique_ptr<aggr::UserGroupBase> group_base_;
  std::unique_ptr<aggr::UserGroupPort> group_port_;
  std::unique_ptr<aggr::UserSystemPort> system_port_;
  std::unique_ptr<aggr::WalletRows> wallet_;
  std::unique_ptr<aggr::UserFactory> factory_;
  std::unique_ptr<biz::UserUseCase> user_uc_;
  std::unique_ptr<biz::UserGroupUseCase> group_uc_;
  // Declared after user_uc_, which its callback uses, so the gate is gone before the use case is
  // destroyed.
  std::unique_ptr<server::middleware::AccountGate> gate_;
  std::unique_ptr<service::admin::UserService> admin_users_;
  std::unique_ptr<service::admin::UserGroupService> admin_groups_;
  std::unique_ptr<service::users::UserService> customer_users_;
};

}  // namespace qv::module
