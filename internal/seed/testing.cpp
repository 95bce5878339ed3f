/*
 * Gives each test a database of its own and removes it afterwards. The constructor picks a unique
 * name, creates a directory or a server database under it and fills cfg_, which later handles are
 * opened from. For server engines admin_ keeps the login to an existing database, used both to
 * create the temporary one and to drop it. OpenSeeded builds on OpenMigrated, so tables exist
 * before rows are inserted.
 */
#include "internal/seed/testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/all.h"
#include "internal/data/db/migrate.h"

namespace qv::data::testing {

namespace {

// Maps an unset variable to an empty string, since building a std::string from a null pointer is
// undefined; unset and empty therefore look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The process id separates parallel test programs, the counter separates databases within one, and
// the random part guards against leftovers from a reused process id. A name looks like
// qvt_4121_0_583920: letters, digits and underscores only, so it can go into SQL unquoted.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "qvt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 1000000);
}

}  // namespace

std::vector<std::string> AllEngines() { return {"sqlite", "postgres", "mysql"}; }

std::string Unavailable(const std::string& engine) {
  if (engine == "postgres" && Env("QV_TEST_PG_HOST").empty()) return "QV_TEST_PG_HOST is not set";
  if (engine == "mysql" && Env("QV_TEST_MYSQL_HOST").empty()) return "QV_TEST_MYSQL_HOST is not set";
  // An unknown engine also ends here; the constructor rejects it in its last branch.
  return "";
}

bool ServicesRequired() { return Env("QV_REQUIRE_SERVICES") == "1"; }

TempDatabase::TempDatabase(const std::string& engine) : engine_(engine), name_(UniqueName()) {
  // Checked before anything is created, because a throwing constructor never runs the destructor
  // that would clean up.
  if (auto why = Unavailable(engine); !why.empty()) throw std::runtime_error(why);
  if (engine == "sqlite") {
    dir_ = std::filesystem::temp_directory_path() / name_;
    std::filesystem::create_directories(dir_);
    cfg_.DbType = "sqlite";
    cfg_.DbName = dir_ + "/test.db";
  } else if (engine == "postgres") {
    admin_.DbType = "postgres";
    admin_.Host = Env("QV_TEST_PG_HOST");
    admin_.Port = std::atoi(Env("QV_TEST_PG_PORT").c_str());
    admin_.User = Env("QV_TEST_PG_USER");
    admin_.DbName = Env("QV_TEST_PG_DB");
    admin_.SslMode = "disable";
    auto admin = Data::Open(admin_);
    admin->DB(Context::Background()).Exec(Cond::FromTrusted("CREATE DATABASE " + name_, {}));
    // Same server and login, different database. admin_ stays unchanged because PostgreSQL cannot
    // drop the database a connection is using.
    cfg_ = admin_;
    cfg_.DbName = name_;
  } else if (engine == "mysql") {
    admin_.DbType = "mysql";
    admin_.Host = Env("QV_TEST_MYSQL_HOST");
    admin_.Port = std::atoi(Env("QV_TEST_MYSQL_PORT").c_str());
    admin_.User = Env("QV_TEST_MYSQL_USER");
    admin_.Password = Env("QV_TEST_MYSQL_PASSWORD");
    admin_.DbName = Env("QV_TEST_MYSQL_DB");
    auto admin = Data::Open(admin_);
    admin->DB(Context::Background())
        .Exec(Cond::FromTrusted("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4", {}));
    cfg_ = admin_;
    cfg_.DbName = name_;
  } else {
    throw std::runtime_error("unknown engine " + engine);
  }
  cfg_.MaxOpenConns = 8;
  cfg_.MaxIdleConns = 4;
}

TempDatabase::~TempDatabase() {
  try {
    if (engine_ == "sqlite") {
      std::filesystem::remove_all(dir_);
    } else if (engine_ == "postgres") {
      // FORCE ends connections still open on the database, which would otherwise make the drop
      // fail.
      Data::Open(admin_)->DB(Context::Background())
          .Exec(Cond::FromTrusted("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {}));
    } else if (engine_ == "mysql") {
      Data::Open(admin_)->DB(Context::Background()).Exec(Cond::FromTrusted("DROP DATABASE IF EXISTS " + name_, {}));
    }
  } catch (...) {
    // A leftover test database is harmless; its name is unique.
  }
}

std::unique_ptr<Data> TempDatabase::OpenMigrated() const {
  auto data = Open();
  data->SetIdGenerator([] { return snowflake::Generate(); });
  Migrate(*data, pobj::MigrationOrder());
  return data;
}

std::unique_ptr<Data> TempDatabase::OpenSeeded(const Clock& clock, const SeedOptions& opts) const {
  auto data = OpenMigrated();
  // Set before Seed so that seeding already runs on the test's clock.
  data->SetClock(&clock);
  Seed(*data, opts);
  return data;
}

}  // namespace qv::data::testing
