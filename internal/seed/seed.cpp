/*
 * Takes a configured database to a ready state: NewData opens it, migrates the tables and calls
 * Seed, which inserts missing default rows, applies stored settings through LoadSettings and
 * finally updates certificate rows. Each insert follows a lookup or count, so seeding an already
 * seeded database adds nothing. Migration has to come first because the lookups need their tables.
 * Inside Seed, Step turns failures into SeedError with a prefix for the stage, and NewData turns a
 * caught std::exception into StartFailure for its caller.
 */
#include "internal/seed/seed.h"

#include <chrono>

#include <fmt/format.h>

#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/all.h"
#include "internal/constant/system.h"
#include "internal/data/db/migrate.h"
#include "pkg/log/log.h"

namespace qv::data {

namespace {

constexpr std::string_view kDefaultGroupName = "默认分组";
constexpr std::string_view kAdminName = "admin";
// The same value is counted and inserted, so the account created here satisfies the check at the
// next start.
constexpr int16_t kRoleAdmin = static_cast<int16_t>(constant::Role::kAdmin);
constexpr std::string_view kCompressTypes =
    "text/html,text/xml,text/plain,text/css,text/javascript,text/json,application/json,application/javascript,"
    "application/x-javascript,application/xml,application/rss+xml,application/xhtml+xml,application/xmltext,"
    "image/svg+xml,image/tiff";

// Rethrows the stored exception to recover its type. The pointer must not be null; a thrown value
// outside std::exception has no text to read and gives "unknown error".
std::string What(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs step; any failure becomes SeedError(prefix + cause).
template <class F>
void Step(std::string_view prefix, F&& step) {
  try {
    step();
  } catch (const SeedError&) {
    // A SeedError already holds its full text. Wrapping the missing-password error again would
    // give "inner error : inner error : ...".
    throw;
  } catch (...) {
    throw SeedError(std::string(prefix) + What(std::current_exception()));
  }
}

}  // namespace

void LoadSettings(Data& data, const Context& ctx, std::span<const SettingLoader> settings) {
  for (const auto& s : settings) {
    try {
      auto row = data.DB(ctx).First<pobj::System>(Where("f_key = ?", s.key));
      if (!row) continue;
      s.apply(row->Value);
    } catch (const std::exception& e) {
      log::Error("加载系统设置失败", {{"key", s.key}, {"err", e.what()}});
    }
  }
}

void Seed(Data& data, const SeedOptions& opts) {
  const Context ctx = Context::Background();
  // An empty function in the options selects the real generator, and likewise the real hash below,
  // so callers only set what they want to replace.
  auto next_id = opts.next_id ? opts.next_id : [] { return snowflake::Generate(); };
  auto hash = opts.hash_password ? opts.hash_password
                                 : [](std::string_view clear) { return encrypt::HashPassword(clear); };

  Step("inner error : ", [&] {
    data.ExecTx(ctx, [&](const Context& tx) {
      // Made from tx, not ctx, so that the group and administrator statements belong to the
      // transaction.
      Db db = data.DB(tx);
      // Keyed on the flag, not the name: a renamed default group, or another group made the
      // default, must not bring a second default group.
      if (!db.First<pobj::UserGroup>(Where("f_default = ?", 1))) {
        if (auto named = db.First<pobj::UserGroup>(Where("f_name = ?", kDefaultGroupName))) {
          // Only the flag changes; the existing row keeps its id and its other values.
          db.UpdateWhere<pobj::UserGroup>(Where("f_id = ?", named->ID), {{"f_default", 1}});
        } else {
          pobj::UserGroup g;
          g.ID = next_id();
          g.Name = kDefaultGroupName;
          g.Default = 1;
          g.Describe = "此为初始化分组";
          db.Insert(g);
        }
      }
      // Keyed on the role, not the name: renaming or deleting "admin" must not bring the initial
      // password back.
      if (db.Count<pobj::User>(Where("f_role = ?", kRoleAdmin)) == 0) {
        // The password is demanded only when an administrator has to be created, so a database
        // that already has one starts with this option empty.
        if (opts.initial_admin_password.empty()) throw SeedError("inner error : 未配置初始管理员密码");
        pobj::User u;
        u.ID = next_id();
        u.Name = kAdminName;
        u.Role = kRoleAdmin;
        u.Status = 1;
        u.Password = hash(opts.initial_admin_password);
        db.Insert(u);
      }
    });
  });

  Db db = data.DB(ctx);
  // Stays empty when the count fails, which differs from a count of 0: only the latter inserts the
  // cache rule.
  std::optional<int64_t> cache_rules;
  try {
    cache_rules = db.Count<pobj::CacheRule>();
  } catch (...) {
    // A failed count skips the cache and compression rules without a message of its own.
  }
  if (cache_rules) {
    if (*cache_rules == 0) {
      Step("初始化缓存规则失败 : ", [&] {
        pobj::CacheRule r;
        r.ID = next_id();
        r.Name = "系统缓存规则";
        r.Description = "系统默认规则，适当修改";
        r.SuffixType = "CSV,GIF";
        db.Insert(r);
      });
    }
    Step("初始化压缩配置失败 : ", [&] {
      // Returns from the lambda only; Seed goes on with the node defaults.
      if (db.First<pobj::CompressRule>()) return;
      pobj::CompressRule r;
      r.ID = next_id();
      r.Name = "系统默认压缩规则";
      r.CompressType = kCompressTypes;
      r.CompressLevel = 6;
      r.CompressSizeMin = 1;
      r.CompressSizeMax = 1048576;
      db.Insert(r);
    });
  }

  Step("inner error : ", [&] {
    if (db.First<pobj::NodeDefault>()) return;
    pobj::NodeDefault n;
    n.ID = next_id();
    n.MemoryUsage = 50;
    n.DiskPath = "/home/cache";
    n.Ratio = 50;
    db.Insert(n);
  });

  LoadSettings(data, ctx, opts.settings);

  // Unlike a failing setting, which is logged and passed over, a failure here ends Seed with a
  // SeedError.
  Step("更新证书申请状态失败 : ", [&] { db.UpdateWhere<pobj::SiteCert>(Where("f_status = ?", 1), {{"f_status", 3}}); });
}

std::pair<std::unique_ptr<Data>, std::function<void()>> NewData(const DBConfig& cfg, const SeedOptions& opts,
                                                                 const Clock& clock) {
  log::Stderr("begin connect pgsql ");
  std::unique_ptr<Data> data;
  try {
    data = Data::Open(cfg);
  } catch (const std::exception& e) {
    log::Stderr(e.what());
    throw StartFailure(e.what(), true);
  }
  data->SetIdGenerator(opts.next_id ? opts.next_id : [] { return snowflake::Generate(); });
  data->SetClock(&clock);

  log::Stderr("数据库迁移中...");
  // A steady clock keeps the measured time right even if the system time is adjusted during
  // migration.
  auto t0 = std::chrono::steady_clock::now();
  try {
    Migrate(*data, pobj::MigrationOrder());
  } catch (const std::exception& e) {
    log::Warn(fmt::format("初始化表失败 err: {}", e.what()));
    // False because only the open failure above has already written its text to standard error.
    throw StartFailure(e.what(), false);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  log::Stderr(fmt::format("数据库迁移完成，耗时：{:f} 秒", secs));

  try {
    Seed(*data, opts);
  } catch (const std::exception& e) {
    throw StartFailure(e.what(), false);
  }
  // Ownership of the handle moves to the caller. The function captures nothing, so it can still be
  // called after the handle is destroyed.
  return {std::move(data), [] { log::Info("closing the data resources"); }};
}

}  // namespace qv::data
