#pragma once
// The settings and accounts modules over one database, built from the service's module list, for
// tests that drive the account use cases or their routes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/data/db/data.h"
#include "internal/module/accounts.h"
#include "internal/module/settings.h"
#include "internal/module/testing/harness.h"
#include "pkg/clock/clock.h"

namespace qv::biz::testing {

struct AccountGraph {
  // Over `clock` (which must outlive the modules).
  AccountGraph(data::Data& data, const Clock& clock, std::string initial_admin_password);
  // As the service builds it, over a fake clock of its own that starts at the wall time: the HTTP
  // transport's request contexts give the caller's origin.
  AccountGraph(data::Data& data, std::string initial_admin_password);

  FakeClock own_clock{SystemClock().NowUnixMilli()};
  std::unique_ptr<module::testing::Harness> harness;
  module::Settings* settings = nullptr;
  module::Accounts* accounts = nullptr;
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
