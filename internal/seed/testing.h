#pragma once
// Throwaway databases for tests: a temporary SQLite file, or a uniquely named database on the
// PostgreSQL / MariaDB test servers (QV_TEST_PG_*, QV_TEST_MYSQL_*), dropped afterwards.
#include <memory>
#include <string>
#include <vector>

#include "internal/data/db/data.h"
#include "internal/seed/seed.h"
#include "pkg/clock/clock.h"

namespace qv::data::testing {

// A column of a test table.
inline Column MakeColumn(std::string name, ColType type, bool not_null = false, bool primary_key = false, int size = 0,
                         std::string default_value = "") {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.not_null = not_null;
  c.primary_key = primary_key;
  c.size = size;
  c.default_value = std::move(default_value);
  return c;
}

// "sqlite", "postgres", "mysql".
std::vector<std::string> AllEngines();
// Empty when the engine can be used, else why not (its variables are unset).
std::string Unavailable(const std::string& engine);
// QV_REQUIRE_SERVICES=1: a missing server is a failure, not a skip.
bool ServicesRequired();

class TempDatabase {
 public:
  // Creates the database; throws std::runtime_error when the engine is unavailable.
  explicit TempDatabase(const std::string& engine);
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const DBConfig& config() const { return cfg_; }
  // A new handle on the database (the pool of the test).
  std::unique_ptr<Data> Open() const { return Data::Open(cfg_); }
  // A handle on the database with every table of the service created and snowflake ids.
  std::unique_ptr<Data> OpenMigrated() const;
  // OpenMigrated, with its time from `clock` (which must outlive the handle), seeded as the service
  // seeds at start (data::Seed: the default group, "admin", the default rules, the settings).
  std::unique_ptr<Data> OpenSeeded(const Clock& clock, const SeedOptions& opts) const;

 private:
  std::string engine_;
  std::string name_;
  DBConfig cfg_;
  DBConfig admin_;
  std::string dir_;
};

}  // namespace qv::data::testing
