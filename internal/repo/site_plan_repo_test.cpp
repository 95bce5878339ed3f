// The site-plan store over a real database (SQLite always; PostgreSQL and MariaDB when configured).
#include "internal/repo/site_plan_repo.h"

#include <gtest/gtest.h>

#include "internal/model/entity/site_testing.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

using entity::testing::Thrown;
using namespace constant;
// Seconds. The fake clock is fed kT0 * 1000, so it counts milliseconds, while the rows store
// seconds.
constexpr int64_t kT0 = 1700000000;
constexpr int64_t kSite = 1111111111111111111;
constexpr int64_t kPlan = 2222222222222222222;

// Runs each test once per engine, on its own migrated database and a clock that moves only when
// told to. Members are destroyed in reverse order: the store goes before the data it refers to,
// and the clock, whose address the data holds, goes last.
class SitePlanStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that is not available skips the test, unless the run requires the services; then
    // it fails, so that a missing database cannot pass for a success.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    // The data layer and the store share one clock, which makes the time stamps below exact.
    data_->SetClock(&clock_);
    repo_ = NewSitePlanRepo(*data_, *data_, clock_);
  }

  // The smallest command that Add accepts: no bill, no duration and no bandwidth, which a flow
  // plan does not need.
  static cmd::SitePlanAddCmd Flow(int64_t site = kSite, int64_t plan = kPlan) {
    return {.SiteID = site, .PlanID = plan, .PlanType = PlanFlow, .PlanSnapshotJSON = "{}", .OperatedBy = 1};
  }
  // A complete bandwidth command for another plan than Flow's. 2592000 seconds are 30 days, and
  // ExpiredAt is given as kT0 plus that span; it does not follow the clock.
  static cmd::SitePlanAddCmd Bandwidth(int64_t bandwidth) {
    return {.SiteID = kSite, .PlanID = kPlan + 1, .BillID = 9, .PlanType = PlanBandwidth, .PlanSnapshotJSON = "{}",
            .IsRenew = 1, .NumDays = 2592000, .Bandwidth = bandwidth, .NumPlans = 2, .ExpiredAt = kT0 + 2592000,
            .OperatedBy = 2};
  }
  // Moves the clock on by one second after the insert, so successive bindings are stamped kT0, kT0
  // + 1, kT0 + 2. The expected CreatedAt values below count the Adds that came before.
  int64_t Add(cmd::SitePlanAddCmd c) {
    auto id = repo_->Add(bg_, c);
    clock_.Advance(1000);
    return id;
  }
  // The id must name a stored row, as the optional is dereferenced directly.
  entity::SitePlan Row(int64_t id) { return *repo_->GetByID(bg_, id); }
  // The ids of the site's rows that are current.
  std::vector<int64_t> Currents(int64_t site = kSite) {
    std::vector<int64_t> out;
    // Limit is left at 0, which returns every row, so a second current binding would show up here
    // instead of being cut off.
    for (const auto& r : repo_->Query(bg_, {.SiteID = site, .IsCurrent = SitePlanIsCurrent}).list) out.push_back(r.ID);
    return out;
  }

  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<SitePlanRepo> repo_;
};

TEST_P(SitePlanStore, AddKeepsOneCurrentBindingPerSite) {
  EXPECT_FALSE(repo_->GetCurrent(bg_, kSite).has_value());
  auto first = Add(Flow());
  auto other_site = Add(Flow(kSite + 1));
  // Hung up before the next Add, to show that losing the current flag does not touch the status.
  repo_->UpdateByID(bg_, {.ID = first, .Status = SitePlanStatusHangUp});
  auto second = Add(Bandwidth(10485760));

  EXPECT_EQ(Currents(), std::vector<int64_t>{second});
  EXPECT_EQ(repo_->GetCurrent(bg_, kSite)->ID, second);
  auto old = Row(first);
  // Row() gives the stored value: a binding that is not current holds -1, not 0.
  EXPECT_EQ(old.Row().IsCurrent, -1);
  EXPECT_EQ(old.Status, SitePlanStatusHangUp);  // keeps its status
  EXPECT_EQ(Currents(kSite + 1), std::vector<int64_t>{other_site});

  auto fresh = Row(second);
  EXPECT_TRUE(fresh.IsCurrent());
  EXPECT_TRUE(fresh.IsActive());
  EXPECT_EQ(fresh.IsAbandoned, 0);
  EXPECT_EQ(fresh.ExpireAt, kT0 + 2592000);
  EXPECT_EQ(fresh.Bandwidth, 10485760);
  // The command leaves this field out, and it is stored as -1.
  EXPECT_EQ(fresh.EnableCustomBandwidthLimit, -1);
  // The third Add of this test: two earlier ones moved the clock by 1 s each, hence kT0 + 2.
  EXPECT_EQ(fresh.CreatedAt, kT0 + 2);
}

TEST_P(SitePlanStore, AddChecksAndNormalises) {
  // A flow command carrying values that only a bandwidth plan uses, a negative limit and a status
  // of its own. Add accepts it but clears them: the amounts and the limit become 0, renew becomes
  // -1 and the status is active.
  auto flow = Flow();
  flow.NumDays = 30;
  flow.Bandwidth = 2048;
  flow.NumPlans = 3;
  flow.IsRenew = 1;
  flow.CustomBandwidthLimit = -5;
  flow.Status = SitePlanStatusHangUp;
  auto r = Row(Add(flow));
  EXPECT_EQ(r.NumDays + r.Bandwidth + r.NumPlans, 0);
  EXPECT_EQ(r.IsRenew, -1);
  EXPECT_EQ(r.CustomBandwidthLimit, 0);
  EXPECT_EQ(r.Status, SitePlanStatusActive);

  // Takes the command by value, so each case starts from a fresh valid one.
  auto with = [](cmd::SitePlanAddCmd c, auto change) {
    change(c);
    return c;
  };
  // Each case spoils one field of a command that is otherwise valid, so the message shows which
  // check refused it. 10485761 is one above the largest accepted bandwidth, 10485760, which the
  // first test stores.
  struct Case {
    cmd::SitePlanAddCmd c;
    const char* want;
  } cases[] = {
      {with(Bandwidth(1024), [](auto& c) { c.IsRenew = 0; }), "plain:带宽套餐必须指明是否续包"},
      {Bandwidth(10485761), "ErrorOutOfMaxBandwidthLimit"},
      {with(Bandwidth(1024), [](auto& c) { c.NumDays = -1; }), "plain:带宽套餐时长不能为O"},
      {with(Bandwidth(1024), [](auto& c) { c.NumPlans = 0; }), "plain:带宽套餐最小值为1"},
      {Bandwidth(-1024), "plain:带宽套餐带宽值不能为0"},
      {with(Bandwidth(1024), [](auto& c) { c.BillID = 0; }), "plain:缺失账单id"},
      {with(Flow(), [](auto& c) { c.PlanType = 4; }), "plain:不受支持的套餐类型"},
      {with(Flow(), [](auto& c) { c.OperatedBy = 4; }), "plain:非法的操作员标志位"},
      {with(Flow(), [](auto& c) { c.EnableCustomBandwidthLimit = 2; }), "plain:非法的自定义带宽限制使能标志位"},
      {with(Flow(), [](auto& c) { c.CustomBandwidthLimit = 10485761; }), "ErrorOutOfMaxBandwidthLimit"},
      {with(Flow(), [](auto& c) { c.PlanSnapshotJSON.clear(); }), "plain:缺失套餐快照"},
      {Flow(0), "plain:缺失站点id"},
  };
  // A refused command must not have demoted the site's current binding, so the list is compared
  // before and after.
  auto before = Currents();
  for (auto& k : cases) EXPECT_EQ(Thrown([&] { repo_->Add(bg_, k.c); }), k.want) << k.want;
  EXPECT_EQ(Currents(), before);
}

TEST_P(SitePlanStore, AFailedInsertLeavesTheCurrentBinding) {
  auto first = Add(Flow());
  auto second = Add(Flow());
  // The same id again: the insert fails inside the transaction that already demoted `second`.
  data_->SetIdGenerator([second] { return second; });
  EXPECT_EQ(Thrown([&] { repo_->Add(bg_, Flow()); }), "ErrorData");
  // The demotion of `second` was rolled back together with the failed insert.
  EXPECT_EQ(Currents(), std::vector<int64_t>{second});
  // The rollback restores only what this transaction changed; `first` had lost the flag earlier.
  EXPECT_EQ(Row(first).Row().IsCurrent, -1);
}

TEST_P(SitePlanStore, UpdateWritesOnlyWhatIsGiven) {
  auto id = Add(Bandwidth(2048));
  ASSERT_NO_THROW(repo_->UpdateByID(bg_, {.ID = id, .CustomBandwidthLimit = 512, .LastBillingAt = kT0}));
  auto before = Row(id);
  clock_.Advance(5000);
  // With nothing but the id, the update still stamps UpdatedAt (5000 ms later is + 5) and keeps
  // every other value.
  repo_->UpdateByID(bg_, {.ID = id});
  auto same = Row(id);
  EXPECT_EQ(same.UpdatedAt, before.UpdatedAt + 5);
  EXPECT_EQ(same.CustomBandwidthLimit, 512);
  EXPECT_EQ(same.LastBillingAt, kT0);

  repo_->SetIsAbandonedById(bg_, id);
  EXPECT_EQ(Row(id).IsAbandoned, 1);
  // 0 means "not given" in this command, so -1 is the way to bring a field back to 0, the
  // abandoned mark included.
  repo_->UpdateByID(bg_, {.ID = id, .CustomBandwidthLimit = -1, .LastBillingAt = -1, .ResetCreatedAt = true,
                          .IsAbandoned = -1});
  auto zeroed = Row(id);
  EXPECT_EQ(zeroed.CustomBandwidthLimit, 0);
  EXPECT_EQ(zeroed.LastBillingAt, 0);
  EXPECT_EQ(zeroed.IsAbandoned, 0);
  // ResetCreatedAt writes the present time: 1 s from Add and 5 s from the advance give kT0 + 6.
  EXPECT_EQ(zeroed.CreatedAt, kT0 + 6);
  EXPECT_EQ(Thrown([&] { repo_->UpdateByID(bg_, {.ID = id, .Bandwidth = 10485761}); }), "ErrorOutOfMaxBandwidthLimit");
  EXPECT_EQ(Thrown([&] { repo_->UpdateByID(bg_, {.ID = id, .Status = 4}); }), "plain:非法的status标志位");
  EXPECT_EQ(Thrown([&] { repo_->UpdateByID(bg_, {.ID = 0}); }), "plain:缺失id");
  EXPECT_NO_THROW(repo_->UpdateByID(bg_, {.ID = 42, .Status = 2}));  // no row, no failure
}

TEST_P(SitePlanStore, ReadsOfUnAbandonedAndHungUpBindings) {
  auto a = Add(Flow());
  auto b = Add(Flow());
  // Same site and plan as its neighbours, but operated by the system, which is what
  // GetUnAbandonedHangup leaves out.
  auto by_billing = Add([] {
    auto c = Flow();
    c.OperatedBy = SitePlanOperatedBySystem;
    return c;
  }());
  auto c = Add(Flow());
  // Added last, so it stays active and current while the four before it are hung up.
  auto other_plan = Add(Flow(kSite, kPlan + 5));
  for (auto id : {a, b, by_billing, c}) repo_->UpdateByID(bg_, {.ID = id, .Status = SitePlanStatusHangUp});
  repo_->SetIsAbandonedById(bg_, b);

  auto ids = [](const std::vector<entity::SitePlan>& v) {
    std::vector<int64_t> out;
    for (const auto& s : v) out.push_back(s.ID);
    return out;
  };
  // Oldest first. `b` is abandoned, `by_billing` was made by the system and `other_plan` is not
  // hung up.
  EXPECT_EQ(ids(repo_->GetUnAbandonedHangup(bg_, kSite)), (std::vector<int64_t>{a, c}));
  // Newest first, whatever the status or operator; only the abandoned `b` is missing.
  EXPECT_EQ(ids(repo_->GetUnAbandonedBindsBySiteId(bg_, kSite)), (std::vector<int64_t>{other_plan, c, by_billing, a}));
  EXPECT_EQ(repo_->GetUnAbandonedBindByPlan(bg_, kSite, kPlan)->ID, c);
  EXPECT_FALSE(repo_->GetUnAbandonedBindByPlan(bg_, kSite + 1, kPlan).has_value());
  EXPECT_EQ(Thrown([&] { repo_->GetUnAbandonedBindByPlan(bg_, kSite, 0); }), "plain:数据错误");
  EXPECT_EQ(Thrown([&] { repo_->GetUnAbandonedBindsBySiteId(bg_, 0); }), "plain:未指定站点");
  EXPECT_EQ(Thrown([&] { repo_->GetUnAbandonedHangup(bg_, 0); }), "plain:缺失站点id");

  // Site 5 is added last but sorts first, and kSite must stay listed although all its bindings are
  // abandoned.
  Add(Flow(5));
  for (auto id : ids(repo_->GetUnAbandonedBindsBySiteId(bg_, kSite))) repo_->SetIsAbandonedById(bg_, id);
  EXPECT_EQ(repo_->QueryAllSites(bg_), (std::vector<snowflake::SFID>{5, kSite}));
}

TEST_P(SitePlanStore, QueryFiltersSortsAndPages) {
  std::vector<int64_t> ids;
  // The plans alternate: ids[0] and ids[2] belong to kPlan, ids[1] and ids[3] to kPlan + 1.
  for (int i = 0; i < 4; ++i) ids.push_back(Add(Flow(kSite, kPlan + (i % 2))));
  repo_->UpdateByID(bg_, {.ID = ids[0], .Status = SitePlanStatusInactive});
  auto q = [&](cmd::SitePlanQueryCmd c) {
    auto r = repo_->Query(bg_, c);
    std::vector<int64_t> out;
    for (const auto& s : r.list) out.push_back(s.ID);
    return std::make_pair(out, r.total);
  };
  EXPECT_EQ(q({.PlanID = kPlan}), std::make_pair(std::vector<int64_t>{ids[2], ids[0]}, int64_t{2}));
  EXPECT_EQ(q({.PlanID = kPlan, .Status = SitePlanStatusActive}), std::make_pair(std::vector<int64_t>{ids[2]}, int64_t{1}));
  // Ascending, offset 1 and limit 2 pick the second and third of four rows, while the total still
  // counts all four.
  EXPECT_EQ(q({.SiteID = kSite, .QueryBase = {.Limit = 2, .Offset = 1, .Order = "asc"}}),
            std::make_pair(std::vector<int64_t>{ids[1], ids[2]}, int64_t{4}));
  // Limit 0 returns every row whatever the offset.
  EXPECT_EQ(q({.SiteID = kSite, .QueryBase = {.Offset = 3, .Sort = "id"}}).first.size(), 4u);
  // The sort name cannot be bound as a parameter, so a name that is not a column is refused before
  // it gets into the statement.
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Sort = "f_id; DROP TABLE t_site_plan"}}); }), "ErrorSortIllegal");
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Sort = "nope"}}); }), "ErrorSortIllegal");
  // The order is compared case-sensitively: "asc" passes above, "DESC" does not.
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.QueryBase = {.Order = "DESC"}}); }), "ErrorOrderIllegal");
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, {.Status = 4}); }), "plain:非法的status标志位");
}

TEST_P(SitePlanStore, RiseUpMakesAnEarlierBindingCurrentAgain) {
  auto bw = Add(Bandwidth(2048));
  repo_->UpdateByID(bg_, {.ID = bw, .Status = SitePlanStatusHangUp, .EnableCustomBandwidthLimit = 1,
                          .CustomBandwidthLimit = 1024, .LastBillingAt = kT0});
  auto flow = Add(Flow());

  // Only IsRenew is given here; the custom limit and its switch must come from the earlier
  // binding.
  repo_->RiseUp(bg_, bw, {.IsRenew = -1});
  auto current = *repo_->GetCurrent(bg_, kSite);
  EXPECT_NE(current.ID, bw);
  EXPECT_EQ(Currents(), std::vector<int64_t>{current.ID});
  EXPECT_TRUE(current.IsActive());
  EXPECT_EQ(current.PlanID, kPlan + 1);
  EXPECT_EQ(current.Bandwidth, 2048);
  EXPECT_EQ(current.BillID, 9);
  EXPECT_EQ(current.ExpireAt, kT0 + 2592000);
  // The billing mark is not carried over: the new row starts at 0 although the earlier one held
  // kT0.
  EXPECT_EQ(current.LastBillingAt, 0);
  EXPECT_EQ(current.IsRenew, -1);                     // from the parameter
  EXPECT_EQ(current.EnableCustomBandwidthLimit, 1);  // from the earlier binding
  EXPECT_EQ(current.CustomBandwidthLimit, 1024);
  EXPECT_EQ(current.CreatedAt, kT0 + 2);
  auto earlier = Row(bw);
  EXPECT_EQ(earlier.IsAbandoned, 1);
  EXPECT_EQ(earlier.Row().IsCurrent, -1);
  EXPECT_EQ(Row(flow).Row().IsCurrent, -1);

  EXPECT_EQ(Thrown([&] { repo_->RiseUp(bg_, 0, {}); }), "plain:缺失id");
  EXPECT_EQ(Thrown([&] { repo_->RiseUp(bg_, 42, {}); }), "ErrorNotExists");
  auto lone = Add(Flow(kSite + 7));
  // Takes the flag away by hand, so the binding exists but its site has no current one to replace.
  repo_->UpdateByID(bg_, {.ID = lone, .IsCurrent = -1});
  EXPECT_EQ(Thrown([&] { repo_->RiseUp(bg_, lone, {}); }), "ErrorNotExists");  // the site has no current binding
}

INSTANTIATE_TEST_SUITE_P(Engines, SitePlanStore, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
