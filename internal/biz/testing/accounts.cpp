#include "internal/biz/testing/accounts.h"

#include "common/encrypt/encrypt.h"
#include "internal/biz/aggr/system_user_port.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/pobj/user_group.h"

namespace qv::biz::testing {

AccountGraph::AccountGraph(data::Data& data, std::string initial_admin_password) {
  users = repo::NewUserRepo(data);
  wallets = repo::NewWalletRepo(data);
  rebates = repo::NewRechargeRebateRepo(data);
  bills = repo::NewBillOverdueRepo(data);
  groups = repo::NewUserGroupRepo(data);
  announcements = repo::NewAnnouncementRepo(data);
  group_base = std::make_unique<aggr::UserGroupBase>(*groups, *users, *announcements, data);
  group_port = aggr::NewUserGroupPort(*group_base);
  system_repo = repo::NewSystemRepo(data, std::string(32, 'k'));
  system_factory = std::make_unique<aggr::SystemFactory>(*system_repo, data);
  system = aggr::NewSystemUserPort(*system_factory);
  wallet = std::make_unique<aggr::WalletBase>(*wallets);
  factory = std::make_unique<aggr::UserFactory>(*users, *group_port, data, *rebates, *wallet, *system);
  user_uc = std::make_unique<UserUseCase>(*factory, *system, *wallets, *bills, std::move(initial_admin_password));
  group_uc = NewUserGroupUseCase(*groups, *users, *announcements, data);
}

SeededAccounts SeedAccounts(data::Data& data, std::string_view admin_password, std::string_view group_describe) {
  auto db = data.DB(Context::Background());
  pobj::UserGroup g;
  g.Name = "默认分组";
  g.Describe = std::string(group_describe);
  g.Default = 1;
  db.Insert(g);
  pobj::User admin;
  admin.Name = "admin";
  admin.Role = 1;
  admin.Password = encrypt::HashPassword(admin_password);
  db.Insert(admin);
  return {g.ID, admin.ID};
}

}  // namespace qv::biz::testing
