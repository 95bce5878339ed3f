// Seeding of the default group across restarts, on every engine whose test server runs.
#include "internal/seed/seed.h"

#include <gtest/gtest.h>

#include "internal/model/pobj/all.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"

namespace qv::data {
namespace {

class SeedDefaultGroup : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = testing::Unavailable(GetParam()); !why.empty()) {
      if (testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    Seed(*data_, opts_);
  }
  Db db() { return data_->DB(Context::Background()); }
  std::vector<std::string> Defaults() {
    std::vector<std::string> names;
    for (const auto& g : db().Find<pobj::UserGroup>(Where("f_default = ?", 1))) names.push_back(g.Name);
    return names;
  }

  SeedOptions opts_{.initial_admin_password = "initial pw"};
  std::unique_ptr<testing::TempDatabase> tmp_;
  std::unique_ptr<Data> data_;
};

TEST_P(SeedDefaultGroup, OnlyWhileNoLiveGroupIsTheDefault) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Defaults(), V{"默认分组"});

  // Another group became the default and the seeded one was renamed: nothing is added.
  pobj::UserGroup vip{.Name = "vip", .Default = 1};
  db().Insert(vip);
  db().UpdateWhere<pobj::UserGroup>(Where("f_name = ?", "默认分组"), {{"f_name", "old"}, {"f_default", 2}});
  Seed(*data_, opts_);
  EXPECT_EQ(Defaults(), V{"vip"});
  EXPECT_EQ(db().Count<pobj::UserGroup>(), 2);

  // An ordinary group of the seeded name is flagged rather than joined by a second one.
  db().Delete<pobj::UserGroup>(Where("f_id = ?", vip.ID));
  db().UpdateWhere<pobj::UserGroup>(Where("f_name = ?", "old"), {{"f_name", "默认分组"}});
  Seed(*data_, opts_);
  EXPECT_EQ(Defaults(), V{"默认分组"});
  EXPECT_EQ(db().Count<pobj::UserGroup>(), 1);

  // No live default group at all: the seeded group comes back.
  db().Delete<pobj::UserGroup>(Where("f_name = ?", "默认分组"));
  Seed(*data_, opts_);
  EXPECT_EQ(Defaults(), V{"默认分组"});
}

INSTANTIATE_TEST_SUITE_P(Engines, SeedDefaultGroup, ::testing::ValuesIn(testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::data
