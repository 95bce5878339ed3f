// The service on each database engine: a fresh database gets every table and the seed rows, and a
// second start changes nothing.
#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/biz/pobj/all.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/pobj/user_group.h"
#include "internal/data/db/testing.h"
#include "support/service.h"

namespace qv {
namespace {

using data::testing::TempDatabase;

std::string DbYaml(const data::DBConfig& c) {
  if (c.DbType == "sqlite") return fmt::format("  db_type: sqlite\n  db_name: \"{}\"\n  max_idle_conns: 4\n", c.DbName);
  return fmt::format(
      "  db_type: {}\n  host: \"{}\"\n  port: {}\n  user: \"{}\"\n  password: \"{}\"\n  db_name: \"{}\"\n"
      "  ssl_mode: disable\n  max_idle_conns: 4\n  max_open_conns: 16\n",
      c.DbType, c.Host, c.Port, c.User, c.Password, c.DbName);
}

void RunOnce(const std::string& yaml) {
  support::Service svc(yaml);
  svc.Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string("Initial-Pass1")}});
  ASSERT_TRUE(svc.WaitForLog("[HTTP] server listening on")) << svc.Output();
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Output();
}

class EngineStart : public ::testing::TestWithParam<std::string> {};

TEST_P(EngineStart, FreshDatabaseGetsTablesAndSeedRowsOnce) {
  const std::string engine = GetParam();
  if (auto why = data::testing::Unavailable(engine); !why.empty()) {
    if (data::testing::ServicesRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  TempDatabase tmp(engine);
  auto ports = support::FreePorts(2);
  support::ConfigParams p{.admin_port = ports[0], .user_port = ports[1]};
  p.db_yaml = DbYaml(tmp.config());
  const std::string yaml = support::BaseConfig(p);

  RunOnce(yaml);
  RunOnce(yaml);

  auto data = tmp.Open();
  auto db = data->DB(Context::Background());
  for (const data::Table* t : pobj::MigrationOrder()) {
    EXPECT_NO_THROW(db.Exec(data::Cond::FromTrusted("SELECT COUNT(*) FROM " + t->name, {}))) << t->name;
  }
  EXPECT_EQ(pobj::MigrationOrder().size(), 35u);
  auto admins = db.Find<pobj::User>(data::Where("f_role = ?", 1));
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0].Name, "admin");
  EXPECT_EQ(admins[0].Password.rfind("$argon2id$", 0), 0u) << "stored password is not an Argon2id hash";
  EXPECT_EQ(db.Count<pobj::UserGroup>(data::Where("f_default = ?", 1)), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineStart, ::testing::Values("sqlite", "postgres", "mysql"));

}  // namespace
}  // namespace qv
