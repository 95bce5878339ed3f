// One service instance per database, on every engine (PostgreSQL and MariaDB when their test
// servers are set).
#include "internal/data/db/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/data/db/data.h"
#include "internal/seed/testing.h"

namespace qv::data {
namespace {

using namespace std::chrono_literals;
using testing::TempDatabase;

class InstanceLockTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = testing::Unavailable(GetParam()); !why.empty()) {
      if (testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<TempDatabase>(GetParam());
  }
  const DBConfig& cfg() const { return tmp_->config(); }

  // Whether some live session holds the database's lock, seen from another connection.
  bool HeldOnServer() {
    auto d = tmp_->Open();
    auto db = d->DB(Context::Background());
    if (GetParam() == "postgres")
      return std::get<0>(db.Select<int64_t>(Raw("SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                                                "WHERE l.locktype = 'advisory' AND l.granted AND "
                                                "a.application_name = 'srv-quorvel instance lock' AND a.datname = ?",
                                                cfg().DbName))[0]) > 0;
    return std::get<0>(db.Select<int64_t>(Raw("SELECT IS_USED_LOCK(?) IS NOT NULL", "srv-quorvel:" + cfg().DbName))[0]) > 0;
  }
  // Ends the lock's session from another connection, as a server restart or an operator would.
  void KillLockSession() {
    auto d = tmp_->Open();
    auto db = d->DB(Context::Background());
    if (GetParam() == "postgres") {
      db.Select<int64_t>(Raw("SELECT CASE WHEN pg_terminate_backend(pid) THEN 1 ELSE 0 END FROM pg_stat_activity "
                             "WHERE application_name = 'srv-quorvel instance lock' AND datname = ?",
                             cfg().DbName));
      return;
    }
    auto id = std::get<0>(db.Select<int64_t>(Raw("SELECT IS_USED_LOCK(?)", "srv-quorvel:" + cfg().DbName))[0]);
    db.Exec(Cond::FromTrusted(fmt::format("KILL {}", id), {}));
  }

  std::unique_ptr<TempDatabase> tmp_;
};

TEST_P(InstanceLockTest, OneHolderPerDatabase) {
  auto held = LockInstance(cfg());
  try {
    LockInstance(cfg());
    ADD_FAILURE() << "a second lock of the same database was granted";
  } catch (const InstanceLocked& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("another service instance uses the database"), std::string::npos) << what;
    EXPECT_NE(what.find(cfg().DbName), std::string::npos) << what;
    if (GetParam() == "sqlite") EXPECT_NE(what.find(fmt::format("by process {}", ::getpid())), std::string::npos) << what;
    else EXPECT_NE(what.find(" held by "), std::string::npos) << what;
  }
  // The lock is the database's, not the server's.
  TempDatabase other(GetParam());
  EXPECT_NO_THROW(LockInstance(other.config()));
  // Released with its holder (the process's end does the same).
  held.reset();
  EXPECT_NO_THROW(held = LockInstance(cfg()));
}

TEST_P(InstanceLockTest, TakenAgainWhenTheServerDropsItsSession) {
  if (GetParam() == "sqlite") GTEST_SKIP() << "a lock file has no session";
  auto held = LockInstance(cfg(), 50ms);
  ASSERT_TRUE(HeldOnServer());
  KillLockSession();
  bool again = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !again && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    again = HeldOnServer();
  }
  ASSERT_TRUE(again) << "the lock was not taken again after its session ended";
  EXPECT_THROW(LockInstance(cfg()), InstanceLocked);
}

TEST(InstanceLockFile, BesideTheRealFilePrivateAndNeverThroughALink) {
  TempDatabase tmp("sqlite");
  namespace fs = std::filesystem;
  const fs::path db = tmp.config().DbName;
  const fs::path dir = db.parent_path();
  {
    auto held = LockInstance(tmp.config());
    struct stat st {};
    ASSERT_EQ(::stat((db.string() + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Another spelling of the same file (through a linked directory) names the same lock.
    fs::create_directory_symlink(dir, dir.string() + "-link");
    DBConfig via = tmp.config();
    via.DbName = (fs::path(dir.string() + "-link") / db.filename()).string();
    EXPECT_THROW(LockInstance(via), InstanceLocked);
    fs::remove(dir.string() + "-link");
  }
  // A link planted in the lock file's place is not followed.
  fs::remove(db.string() + ".lock");
  fs::create_symlink(dir / "elsewhere", db.string() + ".lock");
  EXPECT_THROW(LockInstance(tmp.config()), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Engines, InstanceLockTest, ::testing::ValuesIn(testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::data
