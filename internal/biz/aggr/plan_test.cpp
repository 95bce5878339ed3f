// The plan and site-plan aggregates over SQLite: the catalogue's rules, the limit event, the
// deletion guard, and the completion of binding updates.
#include "internal/biz/aggr/plan.h"

#include <gtest/gtest.h>

#include "internal/biz/aggr/site_plan.h"
#include "internal/model/entity/site_testing.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"

namespace qv::aggr {
namespace {

using entity::testing::Thrown;
using namespace constant;
// Unix seconds, as are the expiries passed to Bind. The fake clock is set and advanced in
// milliseconds, hence the factor of 1000 wherever it is touched.
constexpr int64_t kT0 = 1700000000;
constexpr int64_t kSite = 1111111111111111111;

// Each test runs the real repositories and both aggregates against its own migrated SQLite
// database, with a fake clock and a channel subscribed to the limit topic. The pricing currency
// lives outside the fixture, so SetUp chooses one and TearDown unsets it to keep it from leaking
// into the next test.
class PlanAggregates : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCurrency(SystemCurrencyCny);
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    regions_ = repo::NewRegionRepo(*data_);
    plans_ = repo::NewPlanRepo(*data_, clock_);
    site_plans_ = repo::NewSitePlanRepo(*data_, *data_, clock_);
    bus_.Subscribe(eventbus::kTopicPlanLimitChanged, events_);
    outbox_ = std::make_unique<data::Outbox>(*data_);
    base_ = std::make_unique<PlanBase>(*data_, *outbox_, *plans_, *site_plans_, *regions_, bus_);
    sp_ = std::make_unique<SitePlanBase>(*site_plans_, *plans_, clock_);
    east_ = regions_->Create(bg_, {.RegionName = "east", .RegionDomain = "east.com", .IsDefaultRegion = 1}).ID;
  }
  void TearDown() override { SetCurrency(SystemCurrencyUnset); }

  // Region 0 stands for the fixture's own region, so this helper cannot build a flow plan without
  // a region; the test of that refusal calls Add directly.
  entity::Plan Flow(int64_t region = 0) {
    return base_->Add(bg_, {.Name = "flow", .Type = PlanFlow, .RegionID = region ? region : east_,
                            .Details = entity::PlanFlowDetails{{{0, 0, 10}}}, .LimitFileSize = 1000,
                            .LimitCacheTTL = 3600});
  }
  // Leaves RegionID unset: a free plan is accepted without a region and stored with region 0.
  entity::Plan Free(int64_t bandwidth = 10240) {
    return base_->Add(bg_, {.Name = "free", .Type = PlanFree, .Details = entity::PlanFreeDetails{bandwidth},
                            .LimitCacheTTL = 60});
  }
  entity::Plan Bandwidth() {
    return base_->Add(bg_, {.Name = "bw", .Type = PlanBandwidth, .RegionID = east_,
                            .Details = entity::PlanBandwidthDetails{{1024, 2592000, 100}, {}}});
  }
  // Writes the binding straight through the repository, so none of the aggregate's checks run.
  // Bandwidth and expiry count for bandwidth plans only and are ignored for the rest. Pass a
  // multiple of 1024, because the number of plans comes from an integer division: 2048 gives 2.
  int64_t Bind(const entity::Plan& p, int64_t bandwidth = 0, int64_t expire = 0) {
    cmd::SitePlanAddCmd c{.SiteID = kSite, .PlanID = p.ID, .PlanType = p.Type, .PlanSnapshotJSON = "{}", .OperatedBy = 2};
    if (p.IsBandwidthPlan()) {
      c.BillID = 1;
      c.IsRenew = 1;
      c.NumDays = 2592000;
      c.NumPlans = bandwidth / 1024;
      c.Bandwidth = bandwidth;
      c.ExpiredAt = expire;
    }
    return site_plans_->Add(bg_, c);
  }
  // The wait is bounded, so a missing event shows up as nullopt and a failed assertion rather than
  // a hung test. A payload of another type makes any_cast throw.
  std::optional<eventbus::PlanLimit> NextEvent() {
    auto e = events_->ReceiveFor(std::chrono::milliseconds(2000));
    if (!e) return std::nullopt;
    return std::any_cast<eventbus::PlanLimit>(e->Data);
  }
  // Takes the full 100 ms when it succeeds, and consumes the event when it fails. Earlier expected
  // events must already have been read with NextEvent.
  bool NoEvent() { return !events_->ReceiveFor(std::chrono::milliseconds(100)).has_value(); }

  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  // Members are destroyed in reverse order of declaration: the aggregates go first, then the
  // outbox and repositories they were built from, then the data handle, and the temporary database
  // after it. Keep that order when adding members.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::RegionRepo> regions_;
  std::unique_ptr<repo::PlanRepo> plans_;
  std::unique_ptr<repo::SitePlanRepo> site_plans_;
  std::unique_ptr<data::Outbox> outbox_;
  eventbus::EventBus bus_;
  eventbus::ChannelPtr events_ = std::make_shared<eventbus::Channel>();
  std::unique_ptr<PlanBase> base_;
  std::unique_ptr<SitePlanBase> sp_;
  int64_t east_ = 0;
};

TEST_F(PlanAggregates, AddNeedsACurrencyAndALiveRegion) {
  SetCurrency(SystemCurrencyUnset);
  EXPECT_EQ(Thrown([&] { Free(); }), "plain:未设置计价货币，禁止添加套餐");
  SetCurrency(SystemCurrencyDollar);
  // The currency is set again, so this refusal comes from the region id, which matches no stored
  // region.
  EXPECT_EQ(Thrown([&] { Flow(1234567890123456789); }), "plain:指定的区域已被删除或不存在");
  EXPECT_EQ(Thrown([&] {
              base_->Add(bg_, {.Name = "x", .Type = PlanFlow, .Details = entity::PlanFlowDetails{{{0, 0, 1}}}});
            }),
            "plain:缺失区域id");
  EXPECT_NE(Flow().ID, 0);
  EXPECT_EQ(Free().RegionID, 0);
  // The free plan created just above is the duplicate. That it could be created at all shows the
  // refused attempt without a currency stored nothing, and the flow plan before it did not count
  // as the same type.
  EXPECT_EQ(Thrown([&] { Free(); }), "plain:同类型套餐已经存在，不可重复添加");
}

TEST_F(PlanAggregates, UpdateAnnouncesLimitChanges) {
  auto flow = Flow();
  auto free = Free();
  // Only the flow plan gets a bound site, so its limit change is the one expected to leave a note
  // for kSite.
  Bind(flow);
  auto notes = [&] { return data_->DB(bg_).Count<data::SendOutbox>(data::Where("f_site_id = ?", kSite)); };

  auto updated = base_->Update(bg_, {.ID = flow.ID, .LimitCacheTTL = 7200, .Type = PlanFlow});
  EXPECT_EQ(updated.LimitCacheTTL, 7200);
  auto e = NextEvent();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->PlanID, flow.ID);
  EXPECT_EQ(e->LimitBandwidth, 0);
  EXPECT_EQ(e->LimitCacheTTL, 7200);
  // The update did not mention the file size, yet the event carries the stored 1000: it reports
  // the plan's limits as a whole, not just the changed field.
  EXPECT_EQ(e->LimitFileSize, 1000);
  // The bound site's note committed with the change, handed to the event's sends.
  ASSERT_EQ(e->Notes.size(), 1u);
  EXPECT_EQ(e->Notes[0].first, kSite);
  EXPECT_EQ(notes(), 1);
  EXPECT_TRUE(outbox_->Abandoned().empty()) << "held for the event, not yet the repair pass's";
  // Finishes the note by its id, as a completed send would; the count of 0 at the end of the test
  // depends on it.
  outbox_->Done(e->Notes[0].second);

  base_->Update(bg_, {.ID = free.ID, .Details = entity::PlanFreeDetails{20480}, .Type = PlanFree});
  e = NextEvent();
  ASSERT_TRUE(e);
  // The new bandwidth comes from the free plan's details, while the untouched cache TTL of 60 is
  // filled in from the stored plan.
  EXPECT_EQ(e->LimitBandwidth, 20480);
  EXPECT_EQ(e->LimitCacheTTL, 60);

  // Nothing changed, or the same values again: no event.
  base_->Update(bg_, {.ID = flow.ID, .Type = PlanFlow});
  base_->Update(bg_, {.ID = flow.ID, .LimitCacheTTL = 7200, .Type = PlanFlow});
  // A new name does change the plan, but it is not a limit, so it must stay silent too.
  base_->Update(bg_, {.ID = flow.ID, .Name = "renamed", .Type = PlanFlow});
  EXPECT_TRUE(NoEvent());
  EXPECT_EQ(Thrown([&] { base_->Update(bg_, {.ID = 42, .Type = PlanFlow}); }), "plain:原套餐信息查无所获");
  // Zero shows both that the finished note is gone and that the silent updates left no new one for
  // the site.
  EXPECT_EQ(notes(), 0);
}

TEST_F(PlanAggregates, DeleteKeepsPlansInUse) {
  auto flow = Flow();
  auto free = Free();
  auto bw = Bandwidth();
  auto flow_bind = Bind(flow);
  Bind(free);  // the flow binding is no longer current but still active
  EXPECT_EQ(Thrown([&] { base_->DeleteByID(bg_, flow.ID); }), "plain:套餐正在使用，无法删除");
  // A suspended binding still counts as use; only the inactive status set below releases the plan.
  site_plans_->UpdateByID(bg_, {.ID = flow_bind, .Status = SitePlanStatusHangUp});
  EXPECT_EQ(Thrown([&] { base_->DeleteByID(bg_, flow.ID); }), "plain:套餐正在使用，无法删除");
  site_plans_->UpdateByID(bg_, {.ID = flow_bind, .Status = SitePlanStatusInactive});
  EXPECT_NO_THROW(base_->DeleteByID(bg_, flow.ID));
  // Deletion leaves the plan readable by id, which the binding lookup further down relies on.
  EXPECT_TRUE(plans_->Get(bg_, {.ID = flow.ID}).has_value());
  EXPECT_EQ(base_->QueryByRegion(bg_, 0).total, 2);  // the default region: bw and free
  EXPECT_NO_THROW(base_->DeleteByID(bg_, bw.ID));
  EXPECT_NO_THROW(base_->DeleteByID(bg_, 42));  // nothing to delete

  // The current binding still reads its deleted plan.
  Bind(flow);
  // The new binding replaced the free one as current, although its plan was deleted earlier. The
  // lookup must still fill in that plan's limits.
  res::SitePlanBindInfoWithPlan info;
  sp_->GetCurrentFillPlanInfo(bg_, kSite, info);
  EXPECT_EQ(info.PlanInfo.PlanBaseInfo.ID, flow.ID);
  EXPECT_EQ(info.PlanInfo.LimitCacheTTL, 3600);
  EXPECT_EQ(info.BindInfo.IsCurrent, 1);
  res::SitePlanBindInfoWithPlan none;
  EXPECT_EQ(Thrown([&] { sp_->GetCurrentFillPlanInfo(bg_, kSite + 1, none); }), "plain:未查询到站点套餐绑定信息");
  // The output argument stays untouched when the lookup throws.
  EXPECT_EQ(none.BindInfo.Id, 0);
}

TEST_F(PlanAggregates, BindingUpdatesKeepCustomLimitsWithinThePlan) {
  auto bw = Bandwidth();
  // Two units of 1024, expiring exactly one hour after the fake clock's start.
  auto id = Bind(bw, 2048, kT0 + 3600);
  // The requested 4096 exceeds the 2048 that was bound, so it is accepted but stored as 2048
  // instead of being refused.
  auto r = sp_->UpdateByID(bg_, {.ID = id, .EnableCustomBandwidthLimit = 1, .CustomBandwidthLimit = 4096});
  EXPECT_TRUE(r.NeedNoticeNode);
  EXPECT_EQ(r.SiteID, kSite);
  EXPECT_EQ(site_plans_->GetByID(bg_, id)->CustomBandwidthLimit, 2048);
  // The same values again: nothing for the nodes.
  EXPECT_FALSE(sp_->UpdateByID(bg_, {.ID = id, .EnableCustomBandwidthLimit = 1, .CustomBandwidthLimit = 2048}).NeedNoticeNode);
  // Switched off, value left as it is.
  EXPECT_TRUE(sp_->UpdateByID(bg_, {.ID = id, .EnableCustomBandwidthLimit = -1}).NeedNoticeNode);
  EXPECT_EQ(site_plans_->GetByID(bg_, id)->CustomBandwidthLimit, 2048);

  auto free = Free(10240);
  auto fid = Bind(free);
  EXPECT_TRUE(sp_->UpdateByID(bg_, {.ID = fid, .EnableCustomBandwidthLimit = 1, .CustomBandwidthLimit = 20480}).NeedNoticeNode);
  // The free binding was given no bandwidth of its own, so the ceiling is the plan's 10240 and the
  // requested 20480 is cut to that.
  EXPECT_EQ(site_plans_->GetByID(bg_, fid)->CustomBandwidthLimit, 10240);
  EXPECT_EQ(Thrown([&] { sp_->UpdateByID(bg_, {.ID = 42}); }), "ErrorNotExists");

  // The bandwidth binding of the region, valid until it expires.
  EXPECT_EQ(sp_->GetUnAbandonedBandwidthBindByRegion(bg_, kSite, east_)->ID, id);
  EXPECT_EQ(sp_->GetValidBandwidthBindByRegion(bg_, kSite, east_)->ID, id);
  auto binding = *site_plans_->GetByID(bg_, id);
  // With 3600 seconds left, the binding falls inside a window of 86400 seconds but not inside one
  // of 0. The free binding, which was given no expiry, is never close to expiring.
  EXPECT_TRUE(binding.IsAlmostExpire(86400, clock_.NowUnix()));
  EXPECT_FALSE(binding.IsAlmostExpire(0, clock_.NowUnix()));
  EXPECT_FALSE(site_plans_->GetByID(bg_, fid)->IsAlmostExpire(86400, clock_.NowUnix()));
  // Moves the clock exactly onto the expiry, kT0 + 3600. The binding is already invalid at that
  // second, so the end is exclusive.
  clock_.Advance(3600 * 1000);
  EXPECT_FALSE(sp_->GetValidBandwidthBindByRegion(bg_, kSite, east_).has_value());
  EXPECT_FALSE(sp_->GetUnAbandonedBandwidthBindByRegion(bg_, kSite, 42).has_value());

  sp_->SetIsAbandonedBySiteId(bg_, kSite);
  // Both of the site's bindings, the bandwidth one and the later free one, must have left the
  // list.
  EXPECT_TRUE(site_plans_->GetUnAbandonedBindsBySiteId(bg_, kSite).empty());
}

}  // namespace
}  // namespace qv::aggr
