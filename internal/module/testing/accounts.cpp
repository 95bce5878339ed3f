/*
 * Gives account tests a harness limited to the accounts module and its needs, with shortcuts to
 * the use cases, and a separate way to insert starting rows directly.
 */
#include "internal/module/testing/accounts.h"

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/user_group.h"
#include "internal/constant/system.h"
#include "internal/wire/http_origin.h"

namespace qv::biz::testing {

AccountGraph::AccountGraph(data::Data& data, const Clock& clock, std::string initial_admin_password)
    : harness(std::make_unique<module::testing::Harness>(
          data, clock, std::vector<std::string>{"accounts"},
          module::testing::TestConfig(std::move(initial_admin_password)))),
      settings(&harness->Get<module::Settings>()),
      accounts(&harness->Get<module::Accounts>()),
      user_uc(&accounts->user_uc()),
      group_uc(&accounts->group_uc()) {}

// Passing own_clock before it is initialized only binds a reference. The delegated constructor
// initializes it first, as the first declared member, so it is ready when the harness is built.
AccountGraph::AccountGraph(data::Data& data, std::string initial_admin_password)
    : AccountGraph(data, own_clock, std::move(initial_admin_password)) {
  wire::InstallHttpOriginResolver();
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
  admin.Role = static_cast<int16_t>(constant::Role::kAdmin);
  // The row takes a hash, not the password itself; the group's ID is not set on the admin.
  admin.Password = encrypt::HashPassword(admin_password);
  db.Insert(admin);
  return {g.ID, admin.ID};
}

}  // namespace qv::biz::testing
