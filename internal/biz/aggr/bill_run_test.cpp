// The billing run and the repayment over a real database (each engine that runs), with the
// service's own modules, the real plan binding engine, a fake clock and a scripted traffic
// source.
#include "internal/biz/aggr/bill_run.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/biz/aggr/bill_repay.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/news.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/user.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"
#include "internal/module/billing.h"
#include "internal/module/edge.h"
#include "internal/module/money.h"
#include "internal/module/plans.h"
#include "internal/module/testing/harness.h"

namespace qv::aggr {
namespace {

using data::Where;

// Plan prices in these tests are cents per GiB, so one GiB at price 100 costs 100 cents.
constexpr int64_t kGiB = 1LL << 30;
// 2024-05-01 10:00:00 UTC: an hour boundary in every whole-hour zone.
constexpr int64_t H10 = 1714557600;
constexpr int64_t kMin = 60;
constexpr int64_t kHour = 3600;

// Stands in for the analytics service: it notes the window, user and site of each request and
// replies with whatever `answer` returns, so a test can check both what was asked and what was
// charged for it.
class ScriptedFlow final : public FlowSource {
 public:
  struct Call {
    int64_t start, end;
    SFID user, site;
  };
  std::vector<FlowSubdomain> BillFlowTotal(const Context&, int64_t start, int64_t end, SFID user, SFID site) override {
    std::function<std::vector<FlowSubdomain>(int64_t, int64_t)> a;
    {
      // Only the bookkeeping happens under the lock. The answer is copied and called after the
      // lock is released, because an answer may block until the test lets it go, and Calls() must
      // still work meanwhile.
      std::lock_guard lock(mu);
      calls.push_back({start, end, user, site});
      a = answer;
    }
    // With no answer set the reply is an empty list, meaning no traffic, rather than a call on an
    // empty std::function, which would throw.
    return a ? a(start, end) : std::vector<FlowSubdomain>{};
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<Call> calls;
  std::function<std::vector<FlowSubdomain>(int64_t, int64_t)> answer;
};

// Everything the run touches, built as the service builds it.
class World {
 public:
  // The fake clock counts milliseconds while the tests reckon in Unix seconds, hence the factor of
  // 1000 here and in At(). The same clock goes to the database layer and to the harness, so row
  // times and run times agree.
  World(const std::string& engine, const std::string& mode) : tmp_(engine), clock(H10 * 1000) {
    data = tmp_.OpenMigrated();
    data->SetClock(&clock);
    auto config = module::testing::TestConfig();
    config.system_switch.bill_task_mode = mode;
    module::Peers peers = module::testing::TestPeers();
    // The harness owns the source that this factory makes; `flow` is a borrowed pointer to it,
    // null until the factory is called and valid for as long as the harness lives.
    peers.traffic = [this] {
      auto f = std::make_unique<ScriptedFlow>();
      flow = f.get();
      return f;
    };
    harness = std::make_unique<module::testing::Harness>(*data, clock, std::vector<std::string>{"billing"},
                                                         std::move(config), std::move(peers));
    edge = &harness->Get<module::Edge>();
    plans = &harness->Get<module::Plans>();
    money = &harness->Get<module::Money>();
    billing = &harness->Get<module::Billing>();
    constant::SetCurrency(constant::SystemCurrencyCny);
    // Sites and regional plans made by the helpers below share this region unless a plan is given
    // another one.
    region = edge->regions().Create(ctx, {.RegionName = "east", .RegionDomain = "east.example", .IsDefaultRegion = 1}).ID;
    pobj::Node node;  // suspending and restoring a site tells its region's nodes
    node.RegionID = region;
    node.Name = "n1";
    node.PublicIP = "192.0.2.10";
    node.PrivateIP = "10.0.0.10";
    data->DB(ctx).Insert(node);
  }

  void At(int64_t t) { clock.Set(t * 1000); }

  // Creates the user together with its rebate and wallet rows. A balance of 0 leaves the new
  // wallet untouched, which the repayment test uses to make a charge wholly overdue.
  SFID Customer(const std::string& name, int64_t balance) {
    auto db = data->DB(ctx);
    pobj::User u;
    u.Name = name;
    u.Role = static_cast<int16_t>(constant::Role::kCustomer);
    u.Status = 1;
    u.Email = name + "@example.com";
    db.Insert(u);
    money->rebates().Add(ctx, u.ID);
    money->wallet().Create(ctx, u.ID, "{}");
    if (balance > 0) money->wallet().BalanceChange(ctx, u.ID, balance);
    return u.ID;
  }
  int64_t Balance(SFID user) { return money->wallet().Balance(ctx, repo::WalletGetCmd{.UserID = user}); }

  // The site is inserted first because its records carry the ID. Each entry of `a_names` becomes
  // an A record, and those records are the names a flow charge is split over: "www", "api" and "@"
  // give three bill lines, with "@" for the bare domain.
  pobj::Site Site(SFID user, const std::string& domain, const std::vector<std::string>& a_names) {
    auto db = data->DB(ctx);
    pobj::Site s;
    s.UserID = user;
    s.RegionID = region;
    s.Domain = domain;
    s.AssignedDomainCname = "c" + std::to_string(user) + "." + domain;
    db.Insert(s);
    for (const auto& n : a_names) {
      pobj::DNSRecordOrigin r;
      r.SiteID = s.ID;
      r.Type = "A";
      r.Name = n;
      r.Content = "192.0.2.1";
      r.TTL = 600;
      db.Insert(r);
    }
    return s;
  }

  // A tier is {from, to, cents per GiB} in bytes, and a `to` of 0 leaves it open at the top. The
  // counter keeps the names distinct when a test makes several flow plans; `in_region` 0 means the
  // World's own region.
  entity::Plan FlowPlan(std::vector<entity::PlanFlowDetail> tiers, SFID in_region = 0) {
    return plans->plan_factory().NewPlanBase()->Add(
        ctx, {.Name = "flow" + std::to_string(++plan_seq_), .Type = constant::PlanFlow,
              .RegionID = in_region ? in_region : region, .Details = entity::PlanFlowDetails{std::move(tiers)}});
  }
  // Having a free plan in the database changes what arrears lead to: without one, and without a
  // bandwidth bind, the site is suspended.
  entity::Plan FreePlan() {
    return plans->plan_factory().NewPlanBase()->Add(
        ctx, {.Name = "free", .Type = constant::PlanFree, .Details = entity::PlanFreeDetails{10240}});
  }
  entity::Plan BandwidthPlan() {
    return plans->plan_factory().NewPlanBase()->Add(
        ctx, {.Name = "bw", .Type = constant::PlanBandwidth, .RegionID = region,
              .Details = entity::PlanBandwidthDetails{{1024, 2592000, 100}, {}}});
  }

  // A new current bind made at `created`, last billed at `last` (0: never).
  SFID Bind(SFID site, const entity::Plan& p, int64_t created, int64_t last = 0, int64_t expire = 0,
            int64_t renew = -1) {
    // The add command has no creation time, so the clock is moved to `created` first and stays
    // there until the next At() or Run(). Call Bind in order of time: the latest bind becomes the
    // site's current one.
    At(created);
    cmd::SitePlanAddCmd c{.SiteID = site, .PlanID = p.ID, .PlanType = p.Type, .PlanSnapshotJSON = "{}",
                          .IsRenew = renew, .OperatedBy = 1};
    // `expire` matters only for bandwidth plans. The duration and bandwidth repeat the figures of
    // BandwidthPlan(), so change them together.
    if (p.IsBandwidthPlan()) {
      c.NumDays = 2592000;
      c.Bandwidth = 1024;
      c.NumPlans = 1;
      c.ExpiredAt = expire;
      c.BillID = 1;
    }
    const SFID id = plans->site_plans().Add(ctx, c);
    // When `last` is 0 the bind stays unstamped, and its first window then starts at its creation
    // time instead of at a rounded billing time.
    if (last != 0) plans->site_plans().UpdateByID(ctx, {.ID = id, .LastBillingAt = last});
    return id;
  }

  // Dereferences the lookup directly, so the id must be that of an existing bind. Current()
  // instead returns an empty optional when the site has no current bind.
  pobj::SitePlan BindRow(SFID id) { return *data->DB(ctx).Get<pobj::SitePlan>(id); }
  std::optional<pobj::SitePlan> Current(SFID site) {
    return data->DB(ctx).First<pobj::SitePlan>(Where("f_site_id = ? AND f_is_current = 1", site));
  }
  std::vector<pobj::CostAccessRecord> Ledger(SFID user, int32_t source) {
    return data->DB(ctx).Find<pobj::CostAccessRecord>(Where("f_user_id = ? AND f_source = ?", user, source));
  }
  // Sorted by ascending id, so lines come in the order they were written. Tests rely on this to
  // tell an earlier run's lines from a later one's by index.
  std::vector<pobj::BillDetailsFlow> Lines(SFID site) {
    return data->DB(ctx).Find<pobj::BillDetailsFlow>(Where("f_site_id = ?", site),
                                                     data::Paging{.sort = {"f_id"}, .order = "asc"});
  }
  int64_t Notices(SFID user, int16_t kind) {
    return data->DB(ctx).Count<pobj::News>(Where("f_user_id = ? AND f_type = ?", user, kind));
  }

  // The clock must be set before the task is made, since a task takes its time at construction and
  // keeps it for the whole run.
  void Run(int64_t at) {
    At(at);
    billing->task_factory().NewBillTaskBase()->Begin(ctx);
  }

  Context ctx = Context::Background();

 private:
  // Members are destroyed in reverse order of declaration, so the harness goes first, then the
  // data layer and the clock it points to, and the temporary database last. Keep this order when
  // adding members.
  data::testing::TempDatabase tmp_;
  int plan_seq_ = 0;

 public:
  FakeClock clock;
  std::unique_ptr<data::Data> data;
  std::unique_ptr<module::testing::Harness> harness;
  module::Edge* edge = nullptr;
  module::Plans* plans = nullptr;
  module::Money* money = nullptr;
  module::Billing* billing = nullptr;
  ScriptedFlow* flow = nullptr;
  SFID region = 0;
};

// A macro rather than a function because FAIL and GTEST_SKIP return from the enclosing function,
// which has to be the test body itself. Use it before building a World, which opens the database.
// Where services are required, a missing engine fails instead of being skipped.
#define QV_ENGINE()                                                                    \
  if (auto why = ::qv::data::testing::Unavailable(GetParam()); !why.empty()) {        \
    if (::qv::data::testing::ServicesRequired()) FAIL() << why;                        \
    GTEST_SKIP() << why;                                                                \
  }

class BillRun : public ::testing::TestWithParam<std::string> {};

// The tier is picked by the site's total, and its price then applies to all of the traffic. Here 3
// + 1 + 1 = 5 GiB falls above 2 GiB, so each GiB costs 50: www 150, api 50, apex 50, together 250.
// Pricing each slice by its own tier would give 2 x 100 + 3 x 50 = 350.
TEST_P(BillRun, ReleaseWindowPricesEveryNameInTheSiteTotalsTierOnce) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("alice", 100000);
  const auto site = w.Site(u, "example.com", {"www", "api", "@"});
  // Up to 2 GiB 100 cents per GiB, above 50.
  const auto plan = w.FlowPlan({{0, 2 * kGiB, 100}, {2 * kGiB, 0, 50}});
  const SFID bind = w.Bind(site.ID, plan, H10 - 5 * kHour, H10 + 5 * kMin);
  w.flow->answer = [](int64_t, int64_t) {
    return std::vector<FlowSubdomain>{{"www.example.com", 3 * kGiB}, {"api.example.com", kGiB},
                                      {"www.example.com", 7 * kGiB},  // a repeat: the first counts
                                      {"example.com", kGiB}};         // the apex under the bare domain
  };

  w.Run(H10 + kHour + 5 * kMin);

  auto calls = w.flow->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Both ends are cut to the hour: last billed at 10:05 gives 10:00, and a run at 11:05 gives
  // 11:00.
  EXPECT_EQ(calls[0].start, H10);
  EXPECT_EQ(calls[0].end, H10 + kHour);
  EXPECT_EQ(calls[0].user, u);
  EXPECT_EQ(calls[0].site, site.ID);
  auto lines = w.Lines(site.ID);
  ASSERT_EQ(lines.size(), 3u);
  std::map<std::string, int64_t> payable;
  for (const auto& l : lines) {
    payable[l.Subdomain] = l.PayableAmount;
    EXPECT_EQ(l.ConsumeFrom, H10);
    EXPECT_EQ(l.ConsumeTo, H10 + kHour);
    EXPECT_EQ(l.Status, 0);
  }
  EXPECT_EQ(payable, (std::map<std::string, int64_t>{{"www", 150}, {"api", 50}, {"@", 50}}));
  auto ledger = w.Ledger(u, cmd::CostAccessRecordSourceReturnDeduction);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].Description, "流量计费-example.com");
  EXPECT_EQ(ledger[0].Amount, 250);
  EXPECT_EQ(ledger[0].ActualAmount, 250);
  // The lines point to the ledger row that paid for them; three lines share one row of 250.
  EXPECT_EQ(lines[0].CaID, ledger[0].ID);
  EXPECT_EQ(w.Balance(u), 100000 - 250);
  EXPECT_EQ(w.Notices(u, cmd::NewsTypeConsumption), 1);
  // The stamp is the time of the run, not the end of the window. The next run rounds it down to
  // 11:00, which is where this window ended, so no traffic is missed or charged twice.
  EXPECT_EQ(w.BindRow(bind).LastBillingAt, H10 + kHour + 5 * kMin);

  // Again within the hour: the window 11:00-11:00 is empty, nothing is asked or charged.
  w.Run(H10 + kHour + 40 * kMin);
  EXPECT_EQ(w.flow->Calls().size(), 1u);
  EXPECT_EQ(w.Lines(site.ID).size(), 3u);
  EXPECT_EQ(w.Balance(u), 100000 - 250);
}

// In debug mode each name is charged the set figure. At 1 cent per byte that is 5000 cents a name,
// and two names over two runs make four lines, or 20000 cents.
TEST_P(BillRun, DebugModeChargesTheSetFigurePerNameWithoutAskingEveryRun) {
  QV_ENGINE();
  World w(GetParam(), "debug");
  const SFID u = w.Customer("bob", 100000);
  const auto site = w.Site(u, "debug.example", {"a", "b"});
  w.Bind(site.ID, w.FlowPlan({{0, 0, kGiB}}), H10);  // 1 cent per byte
  // Must come before the runs, because a task takes the figure when it is made.
  w.billing->task_factory().UpdateGlobalFlowUsed(5000);
  w.Run(H10 + 10 * kMin);
  w.Run(H10 + 20 * kMin);
  EXPECT_TRUE(w.flow->Calls().empty());
  auto lines = w.Lines(site.ID);
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_EQ(l.Used, 5000);
  // Debug windows join exactly.
  EXPECT_EQ(lines[0].ConsumeFrom, H10);
  // Debug windows end at the run time itself, without rounding to the hour, so two runs ten
  // minutes apart both have something to charge.
  EXPECT_EQ(lines[0].ConsumeTo, H10 + 10 * kMin);
  EXPECT_EQ(lines[2].ConsumeFrom, H10 + 10 * kMin);
  EXPECT_EQ(w.Balance(u), 100000 - 4 * 5000);
}

TEST_P(BillRun, WindowsOfReplacedAndNewBinds) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("carol", 100000);
  const auto site = w.Site(u, "win.example", {"www"});
  const auto plan = w.FlowPlan({{0, 0, 100}});
  const SFID old_bind = w.Bind(site.ID, plan, H10 - 3 * kHour, H10 + 5 * kMin);
  const SFID new_bind = w.Bind(site.ID, plan, H10 + 30 * kMin);
  w.flow->answer = [](int64_t, int64_t) { return std::vector<FlowSubdomain>{{"www.win.example", kGiB}}; };

  w.Run(H10 + kHour + 5 * kMin);

  // Collected in a set so that the test does not depend on the order in which the binds are
  // billed. The old bind's window ends at 10:30, where the new bind was created, so the two cover
  // 10:00 to 11:00 without gap or overlap.
  std::set<std::pair<int64_t, int64_t>> windows;
  for (const auto& c : w.flow->Calls()) windows.insert({c.start, c.end});
  EXPECT_EQ(windows, (std::set<std::pair<int64_t, int64_t>>{{H10, H10 + 30 * kMin}, {H10 + 30 * kMin, H10 + kHour}}));
  // A replaced bind is still owed its last window, and becomes inactive once that has been billed.
  EXPECT_EQ(w.BindRow(old_bind).Status, constant::SitePlanStatusInactive);
  EXPECT_EQ(w.BindRow(new_bind).Status, constant::SitePlanStatusActive);
}

TEST_P(BillRun, BindCreatedAfterTheHourStartsWaitsUnstampedForTheNextRun) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("dan", 100000);
  const auto site = w.Site(u, "late.example", {"www"});
  const SFID bind = w.Bind(site.ID, w.FlowPlan({{0, 0, 100}}), H10 + 20 * kMin);
  w.flow->answer = [](int64_t, int64_t) { return std::vector<FlowSubdomain>{{"www.late.example", kGiB}}; };

  w.Run(H10 + 45 * kMin);  // window 10:20 to 10:00
  EXPECT_TRUE(w.flow->Calls().empty());
  // Leaving the stamp at 0 is what lets the next run start from the creation time, 10:20.
  EXPECT_EQ(w.BindRow(bind).LastBillingAt, 0);

  w.Run(H10 + kHour + 5 * kMin);
  auto calls = w.flow->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].start, H10 + 20 * kMin);  // the creation time, not truncated
  EXPECT_EQ(calls[0].end, H10 + kHour);
}

// The traffic is read before the site's transaction opens, so a failure leaves nothing half
// written. The stamp stays at 10:05 and the window is put off, not lost. Run() must also return
// normally, as one site's failure does not end the run.
TEST_P(BillRun, FailedTrafficRequestLeavesTheSiteUnchargedAndUnstamped) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("erin", 1000);
  const auto site = w.Site(u, "down.example", {"www"});
  const SFID bind = w.Bind(site.ID, w.FlowPlan({{0, 0, 100}}), H10 - kHour, H10 + 5 * kMin);
  w.flow->answer = [](int64_t, int64_t) -> std::vector<FlowSubdomain> { throw PlainError("获取数据失败"); };
  w.Run(H10 + kHour + 5 * kMin);
  EXPECT_EQ(w.BindRow(bind).LastBillingAt, H10 + 5 * kMin);
  EXPECT_TRUE(w.Lines(site.ID).empty());
  EXPECT_EQ(w.Balance(u), 1000);
}

// One byte at 100 cents per GiB rounds down to 0 cents. The old bind must be closed all the same,
// or it would stay active after being replaced; the one ledger row of 100 belongs to the new bind.
TEST_P(BillRun, ReplacedBindWhoseLastWindowCostsNothingIsClosedWithoutLedgerRow) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("fay", 100000);
  const auto site = w.Site(u, "zero.example", {"www"});
  const auto plan = w.FlowPlan({{0, 0, 100}});
  const SFID old_bind = w.Bind(site.ID, plan, H10 - 3 * kHour, H10 + 5 * kMin);
  const SFID new_bind = w.Bind(site.ID, plan, H10 + 30 * kMin);
  // One byte (0 cents) in the old window, a GiB in the new one.
  w.flow->answer = [](int64_t start, int64_t) {
    return std::vector<FlowSubdomain>{{"www.zero.example", start == H10 ? 1 : kGiB}};
  };
  w.Run(H10 + kHour + 5 * kMin);
  EXPECT_EQ(w.BindRow(old_bind).Status, constant::SitePlanStatusInactive);
  EXPECT_EQ(w.BindRow(new_bind).LastBillingAt, H10 + kHour + 5 * kMin);
  auto ledger = w.Ledger(u, cmd::CostAccessRecordSourceReturnDeduction);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].Amount, 100);
}

// Wallet 300, charge 500: 200 overdue, arrears notice, and the site goes down the ladder.
TEST_P(BillRun, ArrearsSendTheSiteDownTheLadder) {
  QV_ENGINE();
  // Each round takes away one more way out, in a fresh World. The first has both a bandwidth bind
  // and a free plan and must choose the bind, the second has just the free plan, and the last has
  // neither.
  enum Rung { kBandwidthBind, kFreePlan, kSuspend };
  for (Rung rung : {kBandwidthBind, kFreePlan, kSuspend}) {
    SCOPED_TRACE(rung);
    World w(GetParam(), "release");
    const SFID u = w.Customer("gus", 300);
    const auto site = w.Site(u, "ladder.example", {"www"});
    std::optional<entity::Plan> bw, free;
    if (rung == kBandwidthBind) {
      bw = w.BandwidthPlan();
      // Made before the flow bind, so it is no longer current when the run starts, but it has 30
      // days left and can be taken up again.
      w.Bind(site.ID, *bw, H10 - 6 * kHour, 0, H10 + 30 * 86400);
    }
    if (rung != kSuspend) free = w.FreePlan();
    const SFID flow_bind = w.Bind(site.ID, w.FlowPlan({{0, 0, 100}}), H10 - 5 * kHour, H10 + 5 * kMin);
    w.flow->answer = [](int64_t, int64_t) { return std::vector<FlowSubdomain>{{"www.ladder.example", 5 * kGiB}}; };

    w.Run(H10 + kHour + 5 * kMin);

    auto lines = w.Lines(site.ID);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].PayableAmount, 500);
    EXPECT_EQ(lines[0].DeductedAmount, 300);
    EXPECT_EQ(lines[0].OverdueAmount, 200);
    // Status 1 marks a line with an amount still owed; a line paid in full has 0.
    EXPECT_EQ(lines[0].Status, 1);
    EXPECT_EQ(w.Balance(u), 0);
    EXPECT_EQ(w.Notices(u, cmd::NewsTypeArrears), 1);
    const auto old = w.BindRow(flow_bind);
    // Hung up rather than inactive, since this is the state from which a repayment can give the
    // plan back.
    EXPECT_EQ(old.Status, constant::SitePlanStatusHangUp);
    auto current = w.Current(site.ID);
    ASSERT_TRUE(current);
    const auto site_row = *w.data->DB(w.ctx).Get<pobj::Site>(site.ID);
    switch (rung) {
      case kBandwidthBind: EXPECT_EQ(current->PlanID, bw->ID); break;
      case kFreePlan: EXPECT_EQ(current->PlanID, free->ID); break;
      case kSuspend:
        // With nothing to replace it, the hung-up flow bind remains the current one and the site
        // itself is marked as suspended.
        EXPECT_EQ(current->ID, flow_bind);
        EXPECT_EQ(site_row.IsDown, cmd::kSiteSuspended);
        break;
    }
    if (rung != kSuspend) {
      EXPECT_NE(site_row.IsDown, cmd::kSiteSuspended);
    }
  }
}

TEST_P(BillRun, ExpiredBandwidthBindWithRenewalIsBoughtAgain) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("hal", 100000);
  const auto site = w.Site(u, "renew.example", {"www"});
  const auto bw = w.BandwidthPlan();
  // Created 40 days ago, expired at 09:00, with renewal switched on by the last argument. The run
  // at 10:05 therefore finds it expired.
  const SFID old_bind = w.Bind(site.ID, bw, H10 - 40 * 86400, 0, H10 - kHour, 1);
  w.Run(H10 + 5 * kMin);
  const auto old = w.BindRow(old_bind);
  EXPECT_EQ(old.IsAbandoned, 1);
  EXPECT_EQ(old.Status, constant::SitePlanStatusInactive);
  auto current = w.Current(site.ID);
  ASSERT_TRUE(current);
  EXPECT_NE(current->ID, old_bind);
  EXPECT_EQ(current->PlanID, bw.ID);
  EXPECT_GT(current->ExpireAt, H10);
  auto ledger = w.Ledger(u, cmd::CostAccessRecordSourceReturnDeduction);
  ASSERT_EQ(ledger.size(), 1u);
  // rfind with position 0 tests for a prefix; what follows the domain is left open.
  EXPECT_EQ(ledger[0].Description.rfind("带宽套餐-renew.example", 0), 0u) << ledger[0].Description;
  // Compared with the ledger's own figure, so the test holds whatever the renewal costs, as long
  // as wallet and ledger agree.
  EXPECT_EQ(w.Balance(u), 100000 - ledger[0].ActualAmount);
}

TEST_P(BillRun, ARunAskedForWhileOneRunsDoesNothing) {
  QV_ENGINE();
  World w(GetParam(), "release");
  const SFID u = w.Customer("ida", 100000);
  const auto site = w.Site(u, "once.example", {"www"});
  w.Bind(site.ID, w.FlowPlan({{0, 0, 100}}), H10 - kHour, H10 + 5 * kMin);
  // `entered` tells the test that the first run is inside its traffic request, and `release` lets
  // that request finish. A promise can be set only once, so the answer is written for a single
  // request.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  w.flow->answer = [&](int64_t, int64_t) {
    entered.set_value();
    released.wait();
    return std::vector<FlowSubdomain>{{"www.once.example", kGiB}};
  };
  w.At(H10 + kHour + 5 * kMin);
  std::thread first([&] { w.billing->task_factory().NewBillTaskBase()->Begin(w.ctx); });
  // Without this wait the second run might start first and take the turn itself.
  entered.get_future().wait();
  // Has to return without waiting for the first run: that one is released only on the next line,
  // so a blocking call here would hang the test.
  w.billing->task_factory().NewBillTaskBase()->Begin(w.ctx);  // returns at once
  release.set_value();
  first.join();
  EXPECT_EQ(w.flow->Calls().size(), 1u);
  EXPECT_EQ(w.Ledger(u, cmd::CostAccessRecordSourceReturnDeduction).size(), 1u);
}

// Repayment: wallet W, site A with lines of 300 (newer) and 400 (older), hung up from its flow plan.
class BillRepay : public ::testing::TestWithParam<std::string> {};

// The two wallets lie either side of the 700 owed. With 500, the newer line takes 300 and the
// older gets 200 of its 400, leaving 200 owed and the site as it was. With 800, both are cleared,
// 100 is left over and the flow plan comes back.
TEST_P(BillRepay, PaysNewestLinesFirstAndRestoresOnlyWhenAllIsPaid) {
  QV_ENGINE();
  for (int64_t wallet : {500, 800}) {
    SCOPED_TRACE(wallet);
    World w(GetParam(), "release");
    const SFID u = w.Customer("jo", 0);
    const auto site = w.Site(u, "a.example", {"www"});
    const auto flow = w.FlowPlan({{0, 0, 100}});
    // Gives the ladder a free plan to land on, so the site gets a stopgap bind instead of being
    // suspended.
    w.FreePlan();
    const SFID hung = w.Bind(site.ID, flow, H10 - 5 * kHour, H10 - kHour);
    // Two charges the wallet cannot pay: 400 at 10:05 (hangs the site), 300 at 11:05.
    w.flow->answer = [&](int64_t start, int64_t) {
      return std::vector<FlowSubdomain>{{"www.a.example", start == H10 - kHour ? 4 * kGiB : 3 * kGiB}};
    };
    w.Run(H10 + 5 * kMin);
    ASSERT_EQ(w.BindRow(hung).Status, constant::SitePlanStatusHangUp);
    const SFID stopgap = w.Current(site.ID)->ID;
    // Moves time past the 10:05 run, so that the line added below is the newer of the two.
    w.At(H10 + kHour);
    w.plans->site_plans().UpdateByID(w.ctx, {.ID = stopgap, .LastBillingAt = H10 + 5 * kMin});
    // Bill the 300 on the free bind's window through a line of its own.
    w.money->bill_factory().NewBillBase()->AddFlowDetails(
        w.ctx, cmd::BillAddFlowDetailCmd{.Date = cmd::BillMonthKey(H10), .SpID = stopgap, .UserID = u,
                                         .UserName = "jo", .RegionID = w.region, .SiteID = site.ID,
                                         .SiteDomain = "a.example", .PlanID = flow.ID, .EventType = 3,
                                         .ConsumeFrom = H10, .ConsumeTo = H10 + kHour,
                                         .SubdomainDetails = {{.Subdomain = "www", .DnsType = "A", .Used = 3 * kGiB,
                                                               .PayableAmount = 300, .OverdueAmount = 300}}});
    // The money arrives only after both charges exist; had it been there earlier, the 10:05 run
    // would have taken its 400 from it.
    w.money->wallet().BalanceChange(w.ctx, u, wallet);

    w.At(H10 + kHour + 10 * kMin);
    w.billing->repay_factory().NewBillRepayCmd()->RepayOverdueBill(w.ctx, u);

    auto lines = w.Lines(site.ID);
    ASSERT_EQ(lines.size(), 2u);
    const auto& older = lines[0];
    const auto& newer = lines[1];
    EXPECT_EQ(newer.Status, 0);
    EXPECT_EQ(newer.OverdueAmount, 0);
    EXPECT_EQ(newer.DeductedAmount, 300);
    EXPECT_EQ(older.OverdueAmount, wallet == 500 ? 200 : 0);
    EXPECT_EQ(older.Status, wallet == 500 ? 1 : 0);
    auto ledger = w.Ledger(u, cmd::CostAccessRecordSourceRepayment);
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].Description, "补缴欠款-a.example");
    // Amount is the whole debt of the site, 400 + 300, in both rounds, while ActualAmount is what
    // the wallet could cover: 500 or 700. Both lines are settled under one ledger row.
    EXPECT_EQ(ledger[0].Amount, 700);
    EXPECT_EQ(ledger[0].ActualAmount, std::min<int64_t>(wallet, 700));
    EXPECT_EQ(w.Notices(u, cmd::NewsTypeRepayment), 1);
    EXPECT_EQ(w.Balance(u), wallet - std::min<int64_t>(wallet, 700));
    const auto h = w.BindRow(hung);
    if (wallet == 500) {
      EXPECT_EQ(h.Status, constant::SitePlanStatusHangUp);
      EXPECT_EQ(w.Current(site.ID)->ID, stopgap);
    } else {
      // Restoring does not revive the old row: it is abandoned, and the current bind is recognised
      // by its plan rather than by the old bind's id.
      EXPECT_EQ(h.IsAbandoned, 1);
      EXPECT_EQ(w.Current(site.ID)->PlanID, flow.ID);
    }
  }
}

TEST_P(BillRepay, UnknownCustomerIsRefused) {
  QV_ENGINE();
  World w(GetParam(), "release");
  // Checks the refusal by its name and not by its message. The FAIL after the call catches a
  // repayment that returns quietly for an id with no user.
  try {
    w.billing->repay_factory().NewBillRepayCmd()->RepayOverdueBill(w.ctx, 424242);
    FAIL() << "no refusal";
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "UserInfoNotFound");
  }
}

// Each test runs once per known engine, available or not; QV_ENGINE decides at run time whether a
// missing one is skipped or fails.
INSTANTIATE_TEST_SUITE_P(Engines, BillRun, ::testing::ValuesIn(data::testing::AllEngines()));
INSTANTIATE_TEST_SUITE_P(Engines, BillRepay, ::testing::ValuesIn(data::testing::AllEngines()));

}  // namespace
}  // namespace qv::aggr
