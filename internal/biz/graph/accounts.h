#pragma once
// The accounts domain of the object graph: accounts, user groups and the wallet rows accounts
// need, over the settings domain's mail sender.
#include <memory>
#include <string>

#include "internal/biz/aggr/user.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/aggr/user_ports.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/graph/settings.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/biz/user_usecase.h"
#include "internal/data/db/data.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

struct AccountsOptions {
  // The clear text the local recovery restores (security.admin_password).
  std::string initial_admin_password;
};

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Accounts {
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

  // Whether an account still exists and is enabled (asked by the token filter).
  bool AccountEnabled(const Context& ctx, snowflake::SFID id) const { return user_uc->AccountEnabled(ctx, id); }
};

std::unique_ptr<Accounts> BuildAccounts(data::Data& data, const Clock& clock, Settings& settings, AccountsOptions opts);

}  // namespace qv::graph
