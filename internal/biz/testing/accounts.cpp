/*
 * Builds the settings and accounts graphs for tests and seeds the two rows they expect. Settings
 * are built first because the accounts builder takes them as input.
 */
#include "internal/biz/testing/accounts.h"

#include "common/encrypt/encrypt.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/pobj/user_group.h"
#include "internal/constant/system.h"
#include "internal/server/middleware/access_list.h"
#include "internal/wire/http_origin.h"

namespace qv::biz::testing {

AccountGraph::AccountGraph(data::Data& data, const Clock& clock, graph::SettingsOptions settings_options,
                           std::string initial_admin_password) {
  // accounts is built against *settings, so the two lines cannot be swapped.
  settings = graph::BuildSettings(data, clock, std::move(settings_options));
  accounts = graph::BuildAccounts(data, clock, *settings, {.initial_admin_password = std::move(initial_admin_password)});
  // Borrowed pointers: accounts keeps ownership, so they are valid only while it holds the same
  // graph.
  user_uc = accounts->user_uc.get();
  group_uc = accounts->group_uc.get();
}

// own_clock is declared before both graphs, so it is ready when they are built and is destroyed
// after them.
AccountGraph::AccountGraph(data::Data& data, std::string initial_admin_password)
    : own_clock(SystemClock().NowUnixMilli()) {
  wire::InstallHttpOriginResolver();
  // AccessList::Set is called on the type, not on an object, so a test that changes this list can
  // affect others in the same process.
  aggr::SettingSinks sinks{.access_list = [](std::vector<std::string> ips) {
    server::middleware::AccessList::Set(std::move(ips));
  }};
  settings = graph::BuildSettings(data, own_clock, {.data_key = std::string(32, 'k'), .sinks = std::move(sinks)});
  accounts = graph::BuildAccounts(data, own_clock, *settings, {.initial_admin_password = std::move(initial_admin_password)});
  user_uc = accounts->user_uc.get();
  group_uc = accounts->group_uc.get();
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
  // Stored hashed because Login verifies the clear password against this column.
  admin.Password = encrypt::HashPassword(admin_password);
  db.Insert(admin);
  return {g.ID, admin.ID};
}

}  // namespace qv::biz::testing
