// The plan store over a real database (SQLite always; PostgreSQL and MariaDB when configured).
#include "internal/repo/plan_repo.h"

#include <gtest/gtest.h>

#include "internal/model/entity/site_testing.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

using entity::testing::Thrown;
constexpr int64_t kT0 = 1700000000;
constexpr int64_t kEast = 1111111111111111111;
constexpr int64_t kWest = 1111111111111111112;

// The three builders give the smallest command Add accepts for types 1, 2 and 3.
cmd::PlanAddCmd Flow(std::string name, int64_t region) {
  return {.Name = std::move(name), .Type = 1, .RegionID = region,
          .Details = entity::PlanFlowDetails{{{0, 0, 10}}}, .LimitFileSize = 1000, .LimitCacheTTL = 3600};
}
// The details are left empty on purpose: the check fills in bandwidth 1024 and time 2592000, as
// the first test shows.
cmd::PlanAddCmd Bandwidth(std::string name, int64_t region) {
  return {.Name = std::move(name), .Type = 2, .RegionID = region, .Details = entity::PlanBandwidthDetails{}};
}
// Add drops the region of a free plan; the parameter is there to prove that.
cmd::PlanAddCmd Free(std::string name, int64_t region = 0) {
  return {.Name = std::move(name), .Type = 3, .RegionID = region, .Details = entity::PlanFreeDetails{10240}};
}

// Runs each test once per engine on a fresh, migrated database.
class PlanStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Both macros return from SetUp; an unreachable engine fails the test only where services are
    // required.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    repo_ = NewPlanRepo(*data_, clock_);
  }
  // Moves the clock one second after each plan, which gives the plans of a test distinct creation
  // times and "newest first" a definite order.
  entity::Plan Add(cmd::PlanAddCmd c) {
    auto p = repo_->Add(bg_, std::move(c));
    clock_.Advance(1000);
    return p;
  }
  // Keeps the list order, so comparing names also checks the sorting.
  std::vector<std::string> Names(const ListResult<entity::Plan>& r) {
    std::vector<std::string> out;
    for (const auto& p : r.list) out.push_back(p.Name);
    return out;
  }

  // First member, so destroyed after the database and the repository that use it.
  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<PlanRepo> repo_;
};

TEST_P(PlanStore, AddStoresTheNormalisedDetailsOnce) {
  auto bw = Add(Bandwidth(" 带宽 east ", kEast));
  // Only the outer blanks go; the one inside the name stays.
  EXPECT_EQ(bw.Name, "带宽 east");
  EXPECT_EQ(bw.DetailsJSON, R"({"Base":{"Bandwidth":1024,"Time":2592000,"Price":0},"Discounts":null})");
  auto stored = repo_->Get(bg_, {.ID = bw.ID});
  ASSERT_TRUE(stored);
  // Read back from the stored JSON, so the defaults were written and not just returned.
  EXPECT_EQ(std::get<entity::PlanBandwidthDetails>(stored->Details).Base.Time, 2592000);
  EXPECT_EQ(stored->CreatedAt, kT0);

  auto free = Add(Free("free", kEast));
  EXPECT_EQ(free.RegionID, 0);  // a free plan belongs to no region
  // Asked for another region than the first free plan, yet both end up with region 0 and collide.
  EXPECT_EQ(Thrown([&] { repo_->Add(bg_, Free("free 2", kWest)); }), "plain:同类型套餐已经存在，不可重复添加");
  EXPECT_EQ(Thrown([&] { repo_->Add(bg_, Bandwidth("b2", kEast)); }), "plain:同类型套餐已经存在，不可重复添加");
  // Type and region are new here; only the trimmed name is taken.
  EXPECT_EQ(Thrown([&] { repo_->Add(bg_, Flow("带宽 east", kWest)); }), "plain:同名套餐已经存在，不可重复添加");
  EXPECT_EQ(Thrown([&] { repo_->Add(bg_, Flow("x", 0)); }), "plain:未指定区域");

  // Deletion frees the name and the slot, and Get still reads the plan.
  repo_->Delete(bg_, {free.ID});
  EXPECT_EQ(repo_->Get(bg_, {.ID = free.ID})->Name, "free");
  EXPECT_NO_THROW(Add(Free("free")));
  EXPECT_EQ(Thrown([&] { repo_->Delete(bg_, {}); }), "plain:未指定删除项");
}

TEST_P(PlanStore, GetNarrowsByEachGivenValue) {
  EXPECT_FALSE(repo_->Get(bg_, {}).has_value());
  auto first = Add(Flow("fe", kEast));
  auto bw_west = Add(Bandwidth("bw", kWest));
  Add(Bandwidth("be", kEast));
  repo_->Delete(bg_, {first.ID});
  // No condition at all: the lowest id wins, the deleted plan included. Taking the minimum avoids
  // assuming that later plans get higher ids.
  EXPECT_EQ(repo_->Get(bg_, {})->ID, std::min(first.ID, bw_west.ID));  // deleted ones too
  EXPECT_EQ(repo_->Get(bg_, {.RegionID = kWest, .Type = 2})->ID, bw_west.ID);
  // The only plan of type 1 belongs to the other region; the given values must all hold.
  EXPECT_FALSE(repo_->Get(bg_, {.RegionID = kWest, .Type = 1}).has_value());
}

// Created in the order fe, be, fw, free, fx, which the default listing returns reversed.
TEST_P(PlanStore, QueryAndRegionLists) {
  Add(Flow("fe", kEast));
  Add(Bandwidth("be", kEast));
  Add(Flow("fw", kWest));
  Add(Free("free"));
  Add(Bandwidth("fx", kWest));

  EXPECT_EQ(Names(repo_->Query(bg_, {})), (std::vector<std::string>{"fx", "free", "fw", "be", "fe"}));
  // Four names start with "f": fe, free, fw, fx. Skipping one and taking two gives free and fw,
  // and the total stays 4.
  auto prefix = repo_->Query(bg_, {.Keyword = "f", .QueryBase = {.Limit = 2, .Offset = 1, .Sort = "name", .Order = "asc"}});
  EXPECT_EQ(Names(prefix), (std::vector<std::string>{"free", "fw"}));
  EXPECT_EQ(prefix.total, 4);
  EXPECT_EQ(repo_->Query(bg_, {.Keyword = "e"}).total, 0);  // a prefix, not a substring
  // Offset 9 lies beyond the two matching rows, but without a limit it is ignored.
  EXPECT_EQ(Names(repo_->Query(bg_, {.RegionID = kEast, .QueryBase = {.Offset = 9}})),
            (std::vector<std::string>{"be", "fe"}));  // limit 0: every row
  // The region is ignored for type 3, so the free plan is found although it has none.
  EXPECT_EQ(Names(repo_->Query(bg_, {.RegionID = kEast, .Type = 3})), (std::vector<std::string>{"free"}));
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.Type = 4}); }), "plain:不支持的套餐类型");
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.Type = -1}); }), "plain:不支持的套餐类型");
  // The order must be in lower case.
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Order = "DESC"}}); }), "ErrorOrderIllegal");
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Sort = "deleted_at"}}); }), "ErrorSortIllegal");
  // The sort has to be a bare column name; a direction inside it is refused.
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Sort = "name desc"}}); }), "ErrorSortIllegal");

  auto east = repo_->QueryPlanByRegion(bg_, kEast);
  // Sorted by type: flow 1, bandwidth 2, free 3. The free plan joins the list of every region.
  EXPECT_EQ(Names(east), (std::vector<std::string>{"fe", "be", "free"}));
  EXPECT_EQ(east.total, 3);
  // A region without plans of its own still gets the free one.
  EXPECT_EQ(Names(repo_->QueryPlanByRegion(bg_, 42)), (std::vector<std::string>{"free"}));
  EXPECT_EQ(Thrown([&] { repo_->QueryPlanByRegion(bg_, 0); }), "plain:未指定区域");
}

TEST_P(PlanStore, UndecodableDetailsAreLeftOutButCounted) {
  auto broken = Add(Flow("broken", kEast));
  Add(Free("free"));
  // Written past the repository, because Add stores only JSON it has produced itself.
  data_->DB(bg_).UpdateWhere<pobj::Plan>(data::Where("f_id = ?", broken.ID), {{"f_details_json", "{not json"}});
  auto list = repo_->Query(bg_, {});
  EXPECT_EQ(Names(list), std::vector<std::string>{"free"});
  EXPECT_EQ(list.total, 2);
  EXPECT_EQ(Names(repo_->QueryPlanByRegion(bg_, kEast)), std::vector<std::string>{"free"});
  // A single read has nothing to fall back on, so here the decoding error reaches the caller.
  EXPECT_THROW(repo_->Get(bg_, {.ID = broken.ID}), std::exception);
}

TEST_P(PlanStore, UpdateWritesTheGivenFields) {
  auto p = Add(Flow("fe", kEast));
  Add(Free("free"));
  clock_.Advance(10000);
  // Gives no field to change, so only the update time may move.
  repo_->Update(bg_, {.ID = p.ID, .Type = 1});
  auto same = *repo_->Get(bg_, {.ID = p.ID});
  // Two plans added at one second each, plus the ten seconds above.
  EXPECT_EQ(same.UpdatedAt, kT0 + 12);
  EXPECT_EQ(same.Name, "fe");
  EXPECT_EQ(same.DetailsJSON, p.DetailsJSON);
  EXPECT_EQ(same.LimitCacheTTL, 3600);

  // The price steps are given in the wrong order and must be stored sorted by GreaterThan.
  repo_->Update(bg_, {.ID = p.ID, .Name = "renamed", .Details = entity::PlanFlowDetails{{{5, 0, 1}, {0, 5, 2}}},
                      .LimitCacheTTL = 7200, .Type = 1});
  auto changed = *repo_->Get(bg_, {.ID = p.ID});
  EXPECT_EQ(changed.Name, "renamed");
  EXPECT_EQ(changed.DetailsJSON, R"([{"GreaterThan":0,"LessThan":5,"UintPrice":2},{"GreaterThan":5,"LessThan":0,"UintPrice":1}])");
  EXPECT_EQ(changed.LimitCacheTTL, 7200);
  // Not part of the command, so it keeps its value from creation.
  EXPECT_EQ(changed.LimitFileSize, 1000);
  EXPECT_EQ(changed.Type, 1);

  EXPECT_EQ(Thrown([&] { repo_->Update(bg_, {.ID = p.ID, .Name = "free", .Type = 1}); }), "plain:已存在同名套餐");
  EXPECT_NO_THROW(repo_->Update(bg_, {.ID = p.ID, .Name = "renamed", .Type = 1}));  // its own name
  // The details belong to a free plan while the type says flow.
  EXPECT_EQ(Thrown([&] { repo_->Update(bg_, {.ID = p.ID, .Details = entity::PlanFreeDetails{1}, .Type = 1}); }),
            "plain:类型推断失败");
  // An unknown type is reported before the details are compared with it.
  EXPECT_EQ(Thrown([&] { repo_->Update(bg_, {.ID = p.ID, .Details = entity::PlanFreeDetails{1}, .Type = 7}); }),
            "plain:非法的套餐类型");
  EXPECT_EQ(Thrown([&] { repo_->Update(bg_, {.ID = p.ID, .LimitFileSize = -1}); }), "plain:文件体积不可小于0");
  EXPECT_EQ(Thrown([&] { repo_->Update(bg_, {.Name = "x"}); }), "plain:未指定修改的套餐");
}

INSTANTIATE_TEST_SUITE_P(Engines, PlanStore, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
