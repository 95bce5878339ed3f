// Node defaults over a seeded database (SQLite always; PostgreSQL and MariaDB when configured).
#include "internal/biz/node_default_usecase.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "internal/repo/node_repo.h"
#include "internal/seed/seed.h"
#include "internal/seed/testing.h"

namespace qv::biz {
namespace {

// Turns a thrown `Error` into its name in the error table so that a test can compare text. Nothing
// thrown gives an empty string, an error outside the table gives "unnamed: " with its message, and
// other exception types pass through and fail the test.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    return "unnamed: " + e.message();
  }
  return "";
}

class NodeDefaults : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that cannot be reached skips the test, unless the services are required, when it
    // fails; both macros return from SetUp, so the fixture stays unbuilt.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    Seed();
    repo_ = repo::NewNodeDefaultRepo(*data_);
    nodes_ = repo::NewNodeRepo(*data_, clock_);
    factory_ = std::make_unique<aggr::NodeDefaultFactory>(*repo_);
    uc_ = std::make_unique<NodeDefaultUseCase>(*factory_);
  }
  void Seed() {
    data::SeedOptions opts;
    opts.initial_admin_password = "Seed-Pass-1";
    // A stub in place of real password hashing, which these tests do not look at.
    opts.hash_password = [](std::string_view) { return std::string("x"); };
    data::Seed(*data_, opts);
  }
  // What node creation does with the stored defaults.
  entity::Node NewNode(const std::string& name) {
    auto d = repo_->Get(bg_, {});
    cmd::CreateNodeCmd c{.Name = name, .PublicIP = "198.51.100.1", .RegionID = 1, .SyncMethod = 1};
    // The stored Ratio travels as the command's DiskUsage and is read back from the node as
    // DiskRatio.
    c.NodeDefault = {.MemoryUsage = d.MemoryUsage, .DiskUsage = d.Ratio, .DiskPath = d.DiskPath};
    return nodes_->Create(bg_, c);
  }

  FakeClock clock_{1700000000000};
  Context bg_ = Context::Background();
  // Members are destroyed in reverse order, so the repositories go before `data_`, and `data_`
  // before the temporary database under it.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::NodeDefaultRepo> repo_;
  std::unique_ptr<repo::NodeRepo> nodes_;
  std::unique_ptr<aggr::NodeDefaultFactory> factory_;
  std::unique_ptr<NodeDefaultUseCase> uc_;
};

// Follows one database through seeding, an update, the loss of the row and a second seeding.
TEST_P(NodeDefaults, SeededUpdatedAndTakenOnlyByLaterNodes) {
  auto d = uc_->Get(bg_);
  EXPECT_EQ(d.MemoryUsage, 50);
  EXPECT_EQ(d.DiskUsage, 50);
  EXPECT_EQ(d.DiskPath, "/home/cache");

  // Created while the defaults are still 50, 50 and "/home/cache"; the later checks show that the
  // update did not reach back to it.
  auto before = NewNode("before");
  // The command's id is not the row chosen: the stored row is.
  uc_->Update(bg_, {.ID = 42, .MemoryUsage = 100, .DiskUsage = 1, .DiskPath = "/data/cache"});
  d = uc_->Get(bg_);
  EXPECT_EQ(d.MemoryUsage, 100);
  EXPECT_EQ(d.DiskUsage, 1);
  EXPECT_EQ(d.DiskPath, "/data/cache");
  // The same helper now reads 100, 1 and "/data/cache", so the two nodes differ only by when they
  // were created.
  auto after = NewNode("after");
  EXPECT_EQ(nodes_->Get(bg_, before.ID).MemoryUsage, 50);
  EXPECT_EQ(nodes_->Get(bg_, before.ID).DiskPath, "/home/cache");
  EXPECT_EQ(nodes_->Get(bg_, after.ID).MemoryUsage, 100);
  EXPECT_EQ(nodes_->Get(bg_, after.ID).DiskRatio, 1);
  EXPECT_EQ(nodes_->Get(bg_, after.ID).DiskPath, "/data/cache");

  // Without the row both operations answer ErrorNotExists; the next start seeds it again.
  data_->DB(bg_).Delete<pobj::NodeDefault>(data::Where("f_id <> ?", 0));
  // The delete above matches every non-zero id, so no defaults row is left to read or update.
  EXPECT_EQ(Thrown([&] { uc_->Get(bg_); }), "ErrorNotExists");
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, {.MemoryUsage = 60, .DiskUsage = 60, .DiskPath = "/c"}); }), "ErrorNotExists");
  // Seeding fills in the missing row with the original path, not the "/data/cache" written
  // earlier.
  Seed();
  EXPECT_EQ(uc_->Get(bg_).DiskPath, "/home/cache");
}

// The engine's name is both the parameter and the test suffix, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, NodeDefaults, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::biz
