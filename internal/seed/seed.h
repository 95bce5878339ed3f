#pragma once
// Start-up of the database: open, migrate the 35 tables, seed the defaults and load the stored
// settings that the process keeps in memory.
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/data/db/data.h"
#include "pkg/clock/clock.h"

namespace qv::data {

// A stored system setting applied to the running process at start, registered by the settings
// store: `apply` gets the JSON text of the live "t_system" row whose key is `key` and throws
// when it cannot use it.
struct SettingLoader {
  std::string key;
  std::function<void(const std::string& json)> apply;
};

struct SeedOptions {
  // Clear text of the initial administrator password (configuration's security section).
  std::string initial_admin_password;
  // Identifier and password hash of the seeded rows (snowflake and Argon2id in the service).
  std::function<int64_t()> next_id;
  std::function<std::string(std::string_view)> hash_password;
  // Loaded after seeding, in order ("recharge_srv", "currency", "white_list").
  std::vector<SettingLoader> settings;
};

// A seeding failure with the text the start-up ends with ("inner error : ...").
struct SeedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Inserts what is missing: the group "默认分组" (only while no live group carries the default flag;
// an ordinary live group of that name is flagged instead), the administrator "admin" (only while
// no live role-1 account exists), the default cache rule, compress rule and node defaults; loads the
// settings; marks certificate applications left in progress as failed. Throws SeedError.
void Seed(Data& data, const SeedOptions& opts);

// Each setting on its own: a missing row is skipped, a failing one is logged and the next loaded.
void LoadSettings(Data& data, const Context& ctx, std::span<const SettingLoader> settings);

// A failed open, migration or seeding: the start ends with status 1 and this text. `logged`: the
// text is on the standard-error log already (a failed open), so no fatal line repeats it.
struct StartFailure : std::runtime_error {
  StartFailure(const std::string& what, bool logged) : std::runtime_error(what), logged(logged) {}
  bool logged;
};

// Open + migrate + seed with the start-up lines on standard error; throws StartFailure, leaving
// the ending of the process to its caller. The handle takes its time from `clock`, which must
// outlive it. The clean-up function only logs "closing the data resources".
std::pair<std::unique_ptr<Data>, std::function<void()>> NewData(const DBConfig& cfg, const SeedOptions& opts,
                                                                 const Clock& clock);

}  // namespace qv::data
