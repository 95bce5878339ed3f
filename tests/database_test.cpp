// The service on each database engine: a fresh database gets every table and the seed rows, and a
// second start changes nothing.
#include <gtest/gtest.h>

#include "internal/model/pobj/all.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/user_group.h"
#include "support/app.h"

namespace qv {
namespace {

class EngineStart : public support::EngineTest {};

TEST_P(EngineStart, FreshDatabaseGetsTablesAndSeedRowsOnce) {
  support::App app({}, db().config());
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(app.Start()) << "start " << run + 1;
    EXPECT_EQ(app.Stop(), 0) << app.Output();
  }

  auto data = db().Open();
  auto d = data->DB(Context::Background());
  for (const data::Table* t : pobj::MigrationOrder()) {
    EXPECT_NO_THROW(d.Exec(data::Cond::FromTrusted("SELECT COUNT(*) FROM " + t->name, {}))) << t->name;
  }
  EXPECT_EQ(pobj::MigrationOrder().size(), 36u);
  auto admins = d.Find<pobj::User>(data::Where("f_role = ?", 1));
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0].Name, "admin");
  EXPECT_EQ(admins[0].Password.rfind("$argon2id$", 0), 0u) << "stored password is not an Argon2id hash";
  EXPECT_NE(admins[0].Password.find("m=19456,t=2,"), std::string::npos) << "the service hashes below its cost";
  EXPECT_EQ(d.Count<pobj::UserGroup>(data::Where("f_default = ?", 1)), 1);
}

QV_ENGINE_SUITE(EngineStart);

}  // namespace
}  // namespace qv
