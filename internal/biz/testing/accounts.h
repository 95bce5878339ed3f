#pragma once
// The settings and accounts domains over one database, built by the service's own builders, for
// tests that drive the account use cases or their routes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/settings.h"
#include "internal/data/db/data.h"
#include "pkg/clock/clock.h"

namespace qv::biz::testing {

struct AccountGraph {
  // Over `clock` (which must outlive the graph).
  AccountGraph(data::Data& data, const Clock& clock, graph::SettingsOptions settings_options,
               std::string initial_admin_password);
  // As the service builds it, over a fake clock of its own that starts at the wall time: the HTTP
  // transport's request contexts give the caller's origin, the "white_list" setting goes to the
  // console access list.
  AccountGraph(data::Data& data, std::string initial_admin_password);

  FakeClock own_clock;
  std::unique_ptr<graph::Settings> settings;
  std::unique_ptr<graph::Accounts> accounts;
  UserUseCase* user_uc = nullptr;
  UserGroupUseCase* group_uc = nullptr;
};

struct SeededAccounts {
  int64_t default_group = 0;
  int64_t admin = 0;
};
// The rows seeding gives a fresh database: the default group and the "admin" account.
SeededAccounts SeedAccounts(data::Data& data, std::string_view admin_password, std::string_view group_describe = "");

}  // namespace qv::biz::testing
