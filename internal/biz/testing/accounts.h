#pragma once
// The account, group and settings objects over one database, built as the service builds them,
// for tests that drive the account use cases or their routes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/user.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/aggr/user_ports.h"
#include "internal/biz/aggr/wallet.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/biz/user_usecase.h"
#include "internal/data/db/data.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/system_repo.h"
#include "internal/repo/user_group_repo.h"
#include "internal/repo/user_repo.h"
#include "internal/repo/wallet_repo.h"

namespace qv::biz::testing {

struct AccountGraph {
  AccountGraph(data::Data& data, std::string initial_admin_password);

  std::unique_ptr<repo::UserRepo> users;
  std::unique_ptr<repo::WalletRepo> wallets;
  std::unique_ptr<repo::RechargeRebateRepo> rebates;
  std::unique_ptr<repo::BillRepo> bills;
  std::unique_ptr<repo::UserGroupRepo> groups;
  std::unique_ptr<repo::AnnouncementRepo> announcements;
  std::unique_ptr<aggr::UserGroupBase> group_base;
  std::unique_ptr<aggr::UserGroupPort> group_port;
  std::unique_ptr<repo::SystemRepo> system_repo;
  std::unique_ptr<aggr::SystemFactory> system_factory;
  std::unique_ptr<aggr::UserSystemPort> system;
  std::unique_ptr<aggr::WalletBase> wallet;
  std::unique_ptr<aggr::UserFactory> factory;
  std::unique_ptr<UserUseCase> user_uc;
  std::unique_ptr<UserGroupUseCase> group_uc;
};

struct SeededAccounts {
  int64_t default_group = 0;
  int64_t admin = 0;
};
// The rows seeding gives a fresh database: the default group and the "admin" account.
SeededAccounts SeedAccounts(data::Data& data, std::string_view admin_password, std::string_view group_describe = "");

}  // namespace qv::biz::testing
