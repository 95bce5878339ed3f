// The region store over a real database (SQLite always; PostgreSQL and MariaDB when configured).
#include "internal/repo/region_repo.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

// Unix seconds. The fake clock takes milliseconds, so the fixture multiplies this by 1000, while
// stored times such as UpdatedAt are compared in seconds.
constexpr int64_t kT0 = 1700000000;

// Each test gets its own migrated temporary database and a clock that moves only when Add advances
// it, so creation times and their order are fixed.
class RegionStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // FAIL and GTEST_SKIP both return from SetUp, and gtest then leaves out the test body, so the
    // null pointers below are not used.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    regions_ = NewRegionRepo(*data_);
  }

  // Regions are not default unless the caller passes 1. The clock moves one second after the
  // insert, so two regions never share a creation time and "newest first" has one answer.
  entity::Region Add(std::string name, std::string domain, int16_t is_default = -1) {
    auto r = regions_->Create(bg_, cmd::CreateRegionCmd{.RegionName = name, .RegionDomain = domain, .RegionTimeout = 30,
                                                        .RegionCName = "a1b2c3d4." + domain,
                                                        .IsDefaultRegion = is_default});
    clock_.Advance(1000);
    return r;
  }
  std::vector<std::string> Names(const ListResult<entity::Region>& r) {
    std::vector<std::string> out;
    for (const auto& x : r.list) out.push_back(x.Name);
    return out;
  }
  ListResult<entity::Region> Query(paging::PageFilter f) {
    return regions_->Query(bg_, cmd::QueryRegionCmd{.PageFilter = f});
  }

  // Declared before data_, which keeps a pointer to it. Members are destroyed in reverse order:
  // the store, then the database handle, then the temporary database, then the clock.
  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<RegionRepo> regions_;
};

// An unknown id, name or domain answers id 0 or false, whereas id 0 passed to IsExisted is a
// caller error and throws.
TEST_P(RegionStore, LookupsAndUpdate) {
  EXPECT_FALSE(regions_->GetDefault(bg_).has_value());
  auto east = Add("east", "east.com", 1);
  auto west = Add("west", "west.com");
  EXPECT_EQ(regions_->Get(bg_, {east.ID}).Domain, "east.com");
  EXPECT_EQ(regions_->Get(bg_, {1234567890123456789}).ID, 0);
  EXPECT_EQ(regions_->GetByName(bg_, "west").ID, west.ID);
  EXPECT_EQ(regions_->GetByDomain(bg_, "nope.com").ID, 0);
  EXPECT_EQ(regions_->GetDefault(bg_)->ID, east.ID);
  EXPECT_TRUE(regions_->IsExisted(bg_, west.ID));
  EXPECT_FALSE(regions_->IsExisted(bg_, 1234567890123456789));
  EXPECT_THROW(regions_->IsExisted(bg_, 0), PlainError);
  // Add stored the CNAME "a1b2c3d4.east.com"; the label before the domain comes back.
  EXPECT_EQ(east.GetRegionTRD(), "a1b2c3d4");

  auto updated = regions_->Update(bg_, cmd::UpdateRegionCmd{.ID = west.ID, .RegionTimeout = 2147483647});
  EXPECT_EQ(updated.Timeout, 2147483647);
  EXPECT_EQ(updated.Name, "west");
  // Two calls of Add moved the clock by one second each, hence kT0 + 2.
  EXPECT_EQ(updated.UpdatedAt, kT0 + 2);
  try {
    // 4294967301 is 2^32 + 5, which would become 5 if cut to 32 bits. The later Get proves that
    // the old timeout stayed.
    regions_->Update(bg_, cmd::UpdateRegionCmd{.ID = west.ID, .RegionTimeout = 4294967301LL});
    ADD_FAILURE() << "a timeout above 32 bits was written";
  } catch (const Error& e) {
    EXPECT_EQ(e, constant::ErrorRegionTimeoutInvalid);
  }
  EXPECT_EQ(regions_->Get(bg_, {west.ID}).Timeout, 2147483647);

  regions_->Delete(bg_, {west.ID});
  EXPECT_EQ(regions_->GetByIDs(bg_, {east.ID, west.ID}).size(), 1u);
  EXPECT_EQ(regions_->GetUnscopedRegionListByIDs(bg_, {west.ID}).size(), 0u);
}

// "b" is the second oldest but leads as the default; the others follow as d, c, a. An explicit
// sort drops that precedence.
TEST_P(RegionStore, QueryOrdersTheDefaultFirstThenTheNewest) {
  Add("a", "a.com");
  Add("b", "b.com", 1);
  Add("c", "c.com");
  Add("d", "d.com");
  EXPECT_EQ(Names(Query({})), (std::vector<std::string>{"b", "d", "c", "a"}));
  // Windows across the default row and the rest.
  EXPECT_EQ(Names(Query({.offset = 0, .limit = 2})), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(Names(Query({.offset = 1, .limit = 2})), (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(Names(Query({.offset = 3, .limit = 2})), (std::vector<std::string>{"a"}));
  // The total counts the matches before paging, so a window past the end still reports 4.
  EXPECT_EQ(Query({.offset = 9, .limit = 2}).total, 4);
  EXPECT_EQ(Names(Query({.sort = "name"})), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Names(Query({.sort = "domain", .order = "desc"})), (std::vector<std::string>{"d", "c", "b", "a"}));
  // No name contains "%", yet all four regions are expected.
  EXPECT_EQ(Query({.keyword = "%"}).total, 4);
  EXPECT_EQ(Query({.limit = 0}).list.size(), 4u);
  EXPECT_THROW(Query({.sort = "updated_at"}), Error);
  EXPECT_THROW(Query({.limit = 501}), Error);
}

// The engine name becomes the suffix of the test name, so it may hold only characters gtest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Engines, RegionStore, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
