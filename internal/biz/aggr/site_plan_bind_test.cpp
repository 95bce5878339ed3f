// The plan binding engine over a real database (SQLite always; PostgreSQL and MariaDB when their
// servers run), built as the service builds it: the modules up to the sites; node messages are
// recorded instead of published.
#include "internal/biz/aggr/site_plan_bind.h"

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/module/testing/money_testing.h"
#include "internal/biz/aggr/plan_limit.h"
#include "internal/biz/aggr/site.h"
#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/news.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/pobj/region.h"
#include "internal/model/cmd/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/module/edge.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"
#include "pkg/cache/cache.h"
#include "pkg/context/caller.h"
#include "pkg/date/date.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::aggr {
namespace {

using testing::kStartMilli;
using testing::MoneyGraph;
using namespace constant;

// Thirty days in seconds, 30 * 86400. It is also the base period of the bandwidth plans below, so
// a purchase for kMonth at base bandwidth costs exactly the base price.
constexpr int64_t kMonth = 2592000;

// Runs fn and returns the error's name, or its message when it has no name. An empty string means
// nothing was thrown, which some tests check for explicitly. The specific types are caught ahead
// of std::exception so that their names are not lost.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.name().empty() ? e.message() : std::string(e.name());
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Stands in for the message queue and keeps what would have been published. The lock is needed
// because the concurrent tests publish from two threads.
class Recorder final : public mq::MQProducer {
 public:
  void Publish(std::string_view body, std::string_view key) override {
    std::lock_guard l(mu_);
    // Stored as key then body, the reverse of the parameter order.
    sent_.emplace_back(std::string(key), std::string(body));
  }
  void Start() override {}
  void Stop() override {}
  // Returns a copy made under the lock, so callers can walk it while other threads publish.
  std::vector<std::pair<std::string, std::string>> Sent() {
    std::lock_guard l(mu_);
    return sent_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    sent_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// Runs each test body once per database engine named by the parameter, over two regions with their
// plans, one customer and one site that has no binding yet. Tests act through Bind and Switch,
// then read the rows, the balance and the recorded node messages back.
class BindEngine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    QV_MONEY_ENGINE();
    // The cache gets the system clock, not the fixture's clock that the tests move.
    cache::InitCache(SystemClock());
    mg_ = std::make_unique<MoneyGraph>(GetParam());
    // The fixture's database and clock under the modules up to the sites, in place of its own
    // money-only list.
    mg_->harness.reset();
    // A Recorder holds a mutex and cannot be copied, so the harness works with these very objects
    // and the tests see its messages directly.
    module::Peers peers{.node_producer = nodes_out_, .dns_producer = dns_out_};
    // Ownership of the fake service goes to the harness, while wallet_service keeps a plain
    // pointer to it for the tests. The captured graph pointer stays valid because mg_ owns the
    // harness that calls this.
    peers.wallet = [mg = mg_.get()] {
      auto ws = std::make_unique<testing::FakeWalletService>();
      mg->wallet_service = ws.get();
      return ws;
    };
    mg_->harness = std::make_unique<module::testing::Harness>(*mg_->data, mg_->clock, std::vector<std::string>{"sites"},
                                                              module::testing::TestConfig(), std::move(peers));
    // These pointers lead into the harness just built, so they have to be taken again whenever it
    // is replaced.
    mg_->money = &mg_->harness->Get<module::Money>();
    edge_ = &mg_->harness->Get<module::Edge>();
    sites_ = &mg_->harness->Get<module::Sites>();

    region_ = AddRegion("r1", static_cast<int16_t>(cmd::kRegionDefault));
    region2_ = AddRegion("r2");
    // One node in each region, so a push for either region has a receiver.
    Insert(pobj::Node{.ID = 101, .RegionID = region_, .Name = "n101", .PublicIP = "198.51.100.1"});
    Insert(pobj::Node{.ID = 201, .RegionID = region2_, .Name = "n201", .PublicIP = "198.51.100.2"});
    flow_ = AddPlan("flow", PlanFlow, region_, R"([{"GreaterThan":0,"LessThan":0,"UintPrice":10}])");
    // Prices in the tests follow from this base: 3000 for 1024 over thirty days, 6000 for 2048,
    // and a refund of 1500 when half the period of the base purchase remains.
    bandwidth_ = AddPlan("bw", PlanBandwidth, region_,
                         R"({"Base":{"Bandwidth":1024,"Time":2592000,"Price":3000},"Discounts":null})");
    // Region 0 makes the free plan available in both regions, so it appears in the region's plan
    // list and can be the target of a region change.
    free_ = AddPlan("free", PlanFree, 0, R"({"Bandwidth":512})");
    bandwidth2_ = AddPlan("bw2", PlanBandwidth, region2_,
                          R"({"Base":{"Bandwidth":1024,"Time":2592000,"Price":5000},"Discounts":null})");
    owner_ = mg_->Customer("alice");
    site_ = AddSite("example.com", owner_, region_);
  }

  // ---- rows
  template <class R>
  void Insert(R& row) {
    // The row is passed by reference so that the generated ID comes back in it; AddRegion, AddPlan
    // and AddSite return that ID.
    mg_->data->DB(bg_).Insert(row);
  }
  template <class R>
  void Insert(R&& row) {
    // A temporary is copied into a named row because the database call fills in its argument. The
    // ID written to the copy is lost, so use the other overload when it is needed.
    R copy = row;
    mg_->data->DB(bg_).Insert(copy);
  }
  int64_t AddRegion(const std::string& label, int16_t is_default = 0) {
    pobj::Region r{.Name = label, .Domain = label + ".net", .Cname = label + "abc." + label + ".net", .Timeout = 10,
                   .IsDefault = is_default};
    Insert(r);
    return r.ID;
  }
  // The shape of details depends on the type: an array of price steps for flow, a Base object with
  // discounts for bandwidth, a plain Bandwidth for free.
  int64_t AddPlan(const std::string& name, int32_t type, int64_t region, const std::string& details) {
    pobj::Plan p{.Name = name, .Type = type, .RegionID = region, .DetailsJSON = details, .LimitFileSize = 1048576,
                 .LimitCacheTTL = 3600};
    Insert(p);
    return p.ID;
  }
  // Writes the bare row without going through site creation, so the site has no binding until Bind
  // is called.
  int64_t AddSite(const std::string& domain, int64_t owner, int64_t region) {
    pobj::Site s;
    s.Domain = domain;
    s.UserID = owner;
    s.RegionID = region;
    s.Version = 2;
    Insert(s);
    return s.ID;
  }
  template <class R>
  size_t Count() {
    // Loads the whole table, not one site's rows, so a zero proves that no row was left anywhere.
    return mg_->data->DB(bg_).Find<R>({}).size();
  }
  std::vector<pobj::SitePlan> Bindings(int64_t site) {
    auto rows = mg_->data->DB(bg_).Find<pobj::SitePlan>(data::Where("f_site_id = ?", site));
    // Tests read rows[0] as the older binding. The test clock can stand still between two writes,
    // so equal creation times fall back to the ID.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.CreatedAt != b.CreatedAt ? a.CreatedAt < b.CreatedAt : a.ID < b.ID;
    });
    return rows;
  }
  // Returns a list, although one row is expected, so that a test can notice two current bindings.
  // The column holds 1 for current and -1 otherwise.
  std::vector<pobj::SitePlan> Current(int64_t site) {
    auto rows = Bindings(site);
    std::erase_if(rows, [](const pobj::SitePlan& r) { return r.IsCurrent != 1; });
    return rows;
  }
  // Moves the balance by the difference, since the wallet offers a change and not an assignment:
  // from 0 to 3000 it adds 3000. It leaves no cost access record, so tests can count those rows
  // afterwards.
  void SetBalance(int64_t user, int64_t cents) {
    const int64_t delta = cents - mg_->BalanceOf(user);
    if (delta != 0) mg_->money->wallet().BalanceChange(bg_, user, delta);
  }
  entity::Site Site(int64_t id) { return sites_->repo().GetSiteByID(bg_, id); }
  // A new engine for every call, so no engine is shared between calls or threads.
  std::unique_ptr<SitePlanBindEngine> Engine() { return sites_->bind_factory().NewSitePlanBindEngine(); }

  // First binding of a site, ordered by the owner as a user. With the defaults it suits flow and
  // free plans; a bandwidth plan needs days and bw.
  void Bind(int64_t site, int64_t plan, int64_t days = 0, int64_t bw = 0, int64_t renew = -1) {
    Engine()->NewBind(bg_, cmd::SitePlanBindCmd{.SiteID = site,
                                                .PlanID = plan,
                                                .NumDays = days,
                                                .Bandwidth = bw,
                                                .IsRenew = renew,
                                                .OperatedBy = SitePlanOperatedByUser,
                                                .OperatorID = owner_});
  }
  // Changes an existing binding. Region 0 leaves the region unset, and by selects the operator,
  // which decides whether a region change is allowed.
  void Switch(int64_t site, int64_t plan, int64_t days = 0, int64_t bw = 0, int64_t by = SitePlanOperatedByUser,
              int64_t region = 0, bool ignore_overdue = false) {
    Engine()->UpdateBind(bg_, ignore_overdue,
                         cmd::SitePlanUpdateBindCmd{.SiteID = site,
                                                    .RegionID = region,
                                                    .PlanID = plan,
                                                    .NumDays = days,
                                                    .Bandwidth = bw,
                                                    .IsRenew = -1,
                                                    .OperatedBy = by});
  }
  // Moves the clock so that `left` seconds remain from the next hour's start to `expire`.
  void LeaveSeconds(int64_t expire, int64_t left) {
    // Refunds count from the start of the next hour. If a binding expires at 10:00 and left is
    // fifteen days, the clock is set to 09:30 fifteen days earlier, and exactly half of the thirty
    // days remains from 10:00.
    const int64_t next_hour = expire - left;
    mg_->clock.Set((next_hour - 1800) * 1000);  // half way through the hour before
  }
  // The bandwidth limit of the last "PatchSite" sent to any node.
  std::optional<int64_t> LastPushedBandwidth() {
    // Empty means that no PatchSite was sent at all, which differs from 0, a push without a limit.
    std::optional<int64_t> out;
    // Held in a std::function so that the lambda can call itself. It descends through nested
    // objects at any depth but does not enter arrays.
    std::function<void(const boost::json::value&)> find = [&](const boost::json::value& v) {
      if (!v.is_object()) return;
      for (const auto& [k, child] : v.as_object()) {
        if (k == "bandwidth_limiting") out = child.to_number<int64_t>();
        find(child);
      }
    };
    // Goes through all messages in the order sent, so the result belongs to the last matching one.
    for (const auto& [key, body] : nodes_out_.Sent()) {
      auto doc = jsonx::Parse(body);
      if (doc.at("instruct").as_string() != "PatchSite") continue;
      out = 0;  // a zero limit is left out of the document
      find(doc.at("data"));
    }
    return out;
  }

  Context bg_ = Context::Background();
  // Declared before mg_ because members are destroyed in reverse order: the harness inside mg_
  // uses the recorders and has to go first.
  Recorder nodes_out_, dns_out_;
  std::unique_ptr<MoneyGraph> mg_;
  module::Edge* edge_ = nullptr;
  module::Sites* sites_ = nullptr;
  int64_t region_ = 0, region2_ = 0, flow_ = 0, bandwidth_ = 0, free_ = 0, bandwidth2_ = 0, owner_ = 0, site_ = 0;
};

// Needs no database. Starting from 2048 for thirty days, more bandwidth is an upgrade even for
// half the period, and less is a downgrade even for twelve months. The period decides only when
// the bandwidth is equal.
TEST(BandwidthOperator, BandwidthDecidesFirstThenThePeriod) {
  entity::Plan plan;
  plan.ID = 5;
  plan.Type = static_cast<int32_t>(PlanBandwidth);
  entity::SitePlan bind;
  bind.PlanID = 5;
  bind.PlanType = static_cast<int32_t>(PlanBandwidth);
  bind.Bandwidth = 2048;
  bind.NumDays = kMonth;
  struct Case {
    int64_t bw, days;
    bandwidthOperateType want;
  } cases[] = {
      {2048, kMonth, bandwidthOperateType::noChanges},  {4096, kMonth / 2, bandwidthOperateType::upgrade},
      {2048, kMonth * 2, bandwidthOperateType::upgrade}, {2048, kMonth / 2, bandwidthOperateType::degrade},
      {1024, kMonth * 12, bandwidthOperateType::degrade},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bandwidthOperator({bind, plan, c.days, c.bw}).GetOperatorType(), c.want) << c.bw << " " << c.days;
  // Another plan, or the same plan ID with another type, cannot be compared and gives wrong, even
  // though bandwidth and period match.
  entity::Plan other = plan;
  other.ID = 6;
  EXPECT_EQ(bandwidthOperator({bind, other, kMonth, 2048}).GetOperatorType(), bandwidthOperateType::wrong);
  other = plan;
  other.Type = static_cast<int32_t>(PlanFlow);
  EXPECT_EQ(bandwidthOperator({bind, other, kMonth, 2048}).GetOperatorType(), bandwidthOperateType::wrong);
}

// The balance is one short of the 3000 price. Checking the ledger, news, bill and binding tables
// shows that a refused purchase leaves no partial rows.
TEST_P(BindEngine, AShortBalanceLeavesNoTrace) {
  SetBalance(owner_, 2999);
  EXPECT_EQ(Thrown([&] { Bind(site_, bandwidth_, kMonth, 1024); }), "BalanceInsufficient");
  EXPECT_EQ(mg_->BalanceOf(owner_), 2999);
  EXPECT_EQ(Count<pobj::CostAccessRecord>(), 0u);
  EXPECT_EQ(Count<pobj::News>(), 0u);
  EXPECT_EQ(Count<pobj::BillDetailsBandwidth>(), 0u);
  EXPECT_EQ(Count<pobj::SitePlan>(), 0u);

  // An empty wallet must give the same error as one that is merely short.
  SetBalance(owner_, 0);
  EXPECT_EQ(Thrown([&] { Bind(site_, bandwidth_, kMonth, 1024); }), "BalanceInsufficient");
}

// Follows one purchase through all its rows: the binding names its bill through BillID, and the
// bill names its ledger entry through CaID.
TEST_P(BindEngine, APurchaseWritesEveryRowAndExpiresOnTheHour) {
  // Buying at 10:37 shows that the period is counted from the start of the running hour, not from
  // the moment of purchase.
  mg_->clock.Set(kStartMilli + 37 * 60 * 1000);  // 10:37
  SetBalance(owner_, 3000);
  Bind(site_, bandwidth_, kMonth, 1024, 1);
  EXPECT_EQ(mg_->BalanceOf(owner_), 0);

  auto rows = Bindings(site_);
  ASSERT_EQ(rows.size(), 1u);
  const auto& b = rows[0];
  EXPECT_EQ(b.ExpireAt, kStartMilli / 1000 + kMonth);  // 10:00 thirty days later
  EXPECT_EQ(b.IsCurrent, 1);
  EXPECT_EQ(b.IsRenew, 1);
  EXPECT_EQ(b.NumPlans, 1);
  // The snapshot keeps the plan as it was sold. Its ID is stored as a string, hence the comparison
  // with to_string.
  auto snap = jsonx::Parse(b.PlanSnapshotJSON).as_object();
  EXPECT_EQ(snap.at("ID").as_string(), std::to_string(bandwidth_));
  EXPECT_EQ(snap.at("Details").at("Base").at("Price").to_number<int64_t>(), 3000);

  auto bills = mg_->data->DB(bg_).Find<pobj::BillDetailsBandwidth>({});
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0].ID, b.BillID);
  EXPECT_EQ(bills[0].PayableAmount, 3000);
  EXPECT_EQ(bills[0].EventType, 1);
  // The bill is dated to the first day of its month, not to the day of purchase.
  EXPECT_EQ(bills[0].Date, date::GetFirstDateOfMonth(kStartMilli / 1000));
  auto ledger = mg_->data->DB(bg_).Find<pobj::CostAccessRecord>({});
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(bills[0].CaID, ledger[0].ID);
  EXPECT_EQ(ledger[0].Amount, 3000);
  EXPECT_EQ(ledger[0].SurplusBalance, 0);
  EXPECT_EQ(Count<pobj::News>(), 1u);

  // A second first binding is refused.
  EXPECT_EQ(Thrown([&] { Bind(site_, flow_); }), "ErrorSitePlanHasExisted");
}

// The balance is chosen so that the order of steps matters: 7500 - 3000 leaves 4500, the refund
// lifts it to 6000, and the new binding takes all of it. Charging before refunding would fail for
// lack of balance.
TEST_P(BindEngine, AnUpgradeHalfWayRefundsHalfAndAbandonsTheOldBinding) {
  SetBalance(owner_, 3000 + 4500);
  Bind(site_, bandwidth_, kMonth, 1024);
  const auto old = Bindings(site_).at(0);
  LeaveSeconds(old.ExpireAt, kMonth / 2);

  Switch(site_, bandwidth_, kMonth, 2048);  // 6000, paid with the 1500 refunded first
  EXPECT_EQ(mg_->BalanceOf(owner_), 0);
  auto rows = Bindings(site_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IsAbandoned, 1);
  EXPECT_EQ(rows[0].IsCurrent, -1);
  EXPECT_EQ(rows[1].Bandwidth, 2048);
  EXPECT_EQ(rows[1].IsCurrent, 1);
  // Ledger amounts are positive for charges and refunds alike. A multiset compares them without
  // relying on row order and still notices a duplicate.
  std::multiset<int64_t> amounts;
  for (const auto& r : mg_->data->DB(bg_).Find<pobj::CostAccessRecord>({})) amounts.insert(r.Amount);
  EXPECT_EQ(amounts, (std::multiset<int64_t>{1500, 3000, 6000}));
  EXPECT_EQ(LastPushedBandwidth(), 2048);
}

// The starting binding is 1024 for thirty days. Half the period at the same bandwidth is a
// downgrade, and a user may not change the region.
TEST_P(BindEngine, DowngradesAreRefusedAndTheSameOrderChangesNothing) {
  SetBalance(owner_, 3000);
  Bind(site_, bandwidth_, kMonth, 2048 / 2);
  SetBalance(owner_, 100000);
  EXPECT_EQ(Thrown([&] { Switch(site_, bandwidth_, kMonth / 2, 1024); }), "PlanNoDowngrade");
  EXPECT_EQ(Thrown([&] { Switch(site_, bandwidth_, kMonth, 1024, SitePlanOperatedByUser, region2_); }),
            "AdminOnly");
  // Drops the message from the first binding, so the last check can only see the push made by the
  // unchanged order.
  nodes_out_.Clear();
  EXPECT_EQ(Thrown([&] { Switch(site_, bandwidth_, kMonth, 1024); }), "");
  EXPECT_EQ(Bindings(site_).size(), 1u);
  EXPECT_EQ(mg_->BalanceOf(owner_), 100000);
  EXPECT_EQ(LastPushedBandwidth(), 1024);  // still pushed
}

// Moves one site from flow to free and back while the owner has arrears, and checks the limit
// pushed to the nodes at each step.
TEST_P(BindEngine, SwitchesBetweenFlowAndFree) {
  Bind(site_, flow_);
  auto other = AddSite("other.com", owner_, region_);
  Bind(other, free_);
  // Arrears on another site of the owner: a new flow binding is refused even when arrears are
  // ignored; a free plan and an earlier flow binding are not.
  Insert(pobj::BillDetailsFlow{.UserID = owner_, .SiteID = 999, .OverdueAmount = 10, .Status = 1});
  Switch(site_, free_);
  EXPECT_EQ(LastPushedBandwidth(), 512);
  Switch(site_, flow_, 0, 0, SitePlanOperatedByUser, 0, true);
  EXPECT_EQ(Current(site_).at(0).PlanID, flow_);
  EXPECT_EQ(LastPushedBandwidth(), 0);  // a flow plan without a custom limit has no cap

  // This site has only had a free binding, so flow would be new to it and the arrears block it
  // even with ignore_overdue set.
  EXPECT_EQ(Thrown([&] { Switch(other, flow_, 0, 0, SitePlanOperatedByUser, 0, true); }),
            "UserHasOverdueBill");
  // The refused switch must leave the earlier binding current.
  EXPECT_EQ(Current(other).at(0).PlanID, free_);
  // The same plan again: a fresh current copy, the old row abandoned.
  Switch(other, free_);
  auto rows = Bindings(other);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IsAbandoned, 1);
  EXPECT_EQ(Current(other).at(0).ID, rows[1].ID);
}

// A region change refunds the bandwidth left in the old region, and only an administrator may
// order it; the system operator is refused like a user.
TEST_P(BindEngine, AnAdministratorMovesTheSiteAcrossRegionsWithARefund) {
  SetBalance(owner_, 3000);
  Bind(site_, bandwidth_, kMonth, 1024);
  const auto old = Bindings(site_).at(0);
  LeaveSeconds(old.ExpireAt, kMonth / 2);
  // Emptied so that the final 1500 can only be the refund, half of the 3000 paid.
  SetBalance(owner_, 0);

  EXPECT_EQ(Thrown([&] { Switch(site_, flow_, 0, 0, SitePlanOperatedBySystem, region2_); }), "AdminOnly");
  Switch(site_, free_, 0, 0, SitePlanOperatedByAdmin, region2_);
  EXPECT_EQ(mg_->BalanceOf(owner_), 1500);
  auto rows = Bindings(site_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IsAbandoned, 1);
  EXPECT_EQ(rows[1].PlanID, free_);
  EXPECT_EQ(rows[1].IsCurrent, 1);
}

// Sets the bill's period to zero behind the engine's back. With no period to prorate over, the
// refund has to come out as 0 without an error.
TEST_P(BindEngine, ARefundOverABillWithoutPeriodIsZero) {
  SetBalance(owner_, 3000);
  Bind(site_, bandwidth_, kMonth, 1024);
  auto bind = Bindings(site_).at(0);
  mg_->data->DB(bg_).UpdateWhere<pobj::BillDetailsBandwidth>(data::Where("f_id = ?", bind.BillID), {{"f_num_days", 0}});
  EXPECT_EQ(Engine()->computeBackAmount(bg_, entity::SitePlan(bind)), 0);
}

// The recovered binding is not reused in place: its row is marked recovered and abandoned, and a
// new row with the same plan becomes current. The other hung-up rows are abandoned as well.
TEST_P(BindEngine, RecoverRestoresTheOldestHungUpBinding) {
  Bind(site_, free_);
  auto site = Site(site_);
  EXPECT_NO_THROW(Engine()->RecoverHangUp(bg_, site));  // nothing hung up
  // Three hung-up flow bindings, the oldest first; the current one is free.
  std::vector<int64_t> hung;
  for (int i = 0; i < 3; ++i) {
    // Status 3 marks the row as hung up, and IsCurrent -1 leaves the free binding as the current
    // one.
    pobj::SitePlan row{.SiteID = site_, .PlanID = flow_, .PlanType = static_cast<int32_t>(PlanFlow),
                       .PlanSnapshotJSON = "{}", .IsCurrent = -1, .Status = 3, .OperatedBy = 1};
    // Set by hand, one second apart and before the test's start time, so that the oldest is
    // unambiguous and does not depend on the IDs.
    row.CreatedAt = kStartMilli / 1000 - 100 + i;
    Insert(row);
    hung.push_back(row.ID);
  }
  // Marks the site as down, so the last check can show that recovery also brings it back up,
  // stored as 2.
  mg_->data->DB(bg_).UpdateWhere<pobj::Site>(data::Where("f_id = ?", site_), {{"f_is_down", 1}});
  Engine()->RecoverHangUp(bg_, Site(site_));
  for (const auto& r : Bindings(site_)) {
    if (r.ID == hung[0]) {
      EXPECT_EQ(r.Status, 2);
      EXPECT_EQ(r.IsAbandoned, 1);
    } else if (r.ID == hung[1] || r.ID == hung[2]) {
      EXPECT_EQ(r.IsAbandoned, 1);
    }
  }
  auto current = Current(site_);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].PlanID, flow_);
  EXPECT_EQ(Site(site_).IsDown, 2);
}

// Node messages cannot be recalled, so inside a caller's transaction they must wait for its
// commit. The first run fails after the engine has finished, the second one commits.
TEST_P(BindEngine, InsideACallersTransactionTheNodesHearOnlyAfterTheCommit) {
  Bind(site_, flow_);
  nodes_out_.Clear();
  EXPECT_ANY_THROW(mg_->data->ExecTx(bg_, [&](const Context& tx) {
    Engine()->UpdateBind(tx, false, cmd::SitePlanUpdateBindCmd{.SiteID = site_, .PlanID = free_, .OperatedBy = 1});
    EXPECT_TRUE(nodes_out_.Sent().empty());
    throw std::runtime_error("caller fails later");
  }));
  EXPECT_TRUE(nodes_out_.Sent().empty());
  // The rollback undoes the engine's work too, so the flow binding is current again.
  EXPECT_EQ(Current(site_).at(0).PlanID, flow_);

  mg_->data->ExecTx(bg_, [&](const Context& tx) {
    Engine()->UpdateBind(tx, false, cmd::SitePlanUpdateBindCmd{.SiteID = site_, .PlanID = free_, .OperatedBy = 1});
  });
  EXPECT_EQ(LastPushedBandwidth(), 512);
}

// Two different changes race on the same site. Either may win or be refused, but exactly one
// binding must be current afterwards.
TEST_P(BindEngine, TwoConcurrentChangesLeaveOneCurrentBinding) {
  Bind(site_, flow_);
  SetBalance(owner_, 1000000);
  for (int round = 0; round < 4; ++round) {
    // Thrown also absorbs the loser's error, because an exception leaving a thread would end the
    // whole test program.
    std::thread a([&] { Thrown([&] { Switch(site_, round % 2 ? flow_ : free_); }); });
    // The bandwidth grows with each round, 1024, 2048, 3072, 4096, so this order is never a
    // downgrade from an earlier round.
    std::thread b([&] { Thrown([&] { Switch(site_, bandwidth_, kMonth, 1024 * (round + 1)); }); });
    a.join();
    b.join();
    EXPECT_EQ(Current(site_).size(), 1u) << "round " << round;
  }
}

// Both upgrades start from the same half-used binding, whose refund is 1500. If both acted on the
// old state, two such rows would appear. A later upgrade over the new binding refunds a different
// amount, as its price is higher and nearly all its period remains.
TEST_P(BindEngine, TwoConcurrentUpgradesRefundTheOldBindingOnce) {
  SetBalance(owner_, 1000000);
  Bind(site_, bandwidth_, kMonth, 1024);
  LeaveSeconds(Bindings(site_).at(0).ExpireAt, kMonth / 2);
  std::thread a([&] { Thrown([&] { Switch(site_, bandwidth_, kMonth, 2048); }); });
  std::thread b([&] { Thrown([&] { Switch(site_, bandwidth_, kMonth, 3072); }); });
  a.join();
  b.join();
  size_t refunds = 0;
  // The comparison adds 1 for each refund of 1500.
  for (const auto& r : mg_->data->DB(bg_).Find<pobj::CostAccessRecord>({})) refunds += r.Amount == 1500;
  EXPECT_EQ(refunds, 1u);
  EXPECT_EQ(Current(site_).size(), 1u);
}

// Walks through the preview cases in one test: no binding, no site, the same order, an upgrade, a
// downgrade and a region change. The last two checks confirm that none of them touched the
// bindings or the balance.
TEST_P(BindEngine, PreviewsComputeWithoutWriting) {
  SetBalance(owner_, 10000);
  auto preview = [&](cmd::SitePlanPreComputeCmd c) { return Engine()->PreComputeAmount(bg_, c); };
  // Neither a plan nor a binding ID is given, so validation refuses the command before anything is
  // looked up.
  EXPECT_EQ(Thrown([&] { preview({.SiteID = site_, .OperatedBy = 1, .OperatorID = owner_}); }), "RequiredInfoMissing");

  // No binding yet: the price of the plan.
  auto r = preview({.SiteID = site_, .PlanID = bandwidth_, .NumDays = kMonth, .Bandwidth = 2048, .OperatedBy = 1,
                    .OperatorID = owner_});
  EXPECT_EQ(r.NeedAmount, 6000);
  EXPECT_EQ(r.BakAmount, 0);
  EXPECT_EQ(r.UserBalanceAfterDeduct, 4000);
  // Without a site an administrator has no balance.
  r = preview({.PlanID = bandwidth_, .NumDays = kMonth, .Bandwidth = 1024, .OperatedBy = 2, .OperatorID = 1});
  EXPECT_EQ(r.UserBalance, 0);
  EXPECT_EQ(r.UserBalanceAfterDeduct, -3000);

  // Costs 3000 of the 10000, so the later previews start from a balance of 7000.
  Bind(site_, bandwidth_, kMonth, 1024);
  const auto bind = Bindings(site_).at(0);
  LeaveSeconds(bind.ExpireAt, kMonth / 2);
  r = preview({.SiteID = site_, .PlanID = bandwidth_, .NumDays = kMonth, .Bandwidth = 1024, .OperatedBy = 1,
               .OperatorID = owner_});
  EXPECT_EQ(r.OriginAmount, 0);
  EXPECT_EQ(r.NeedAmount, 0);
  EXPECT_EQ(r.BakAmount, 0);
  // Names only the binding; the engine takes the site and plan from it, while the doubled
  // bandwidth makes this an upgrade.
  r = preview({.SpID = bind.ID, .NumDays = kMonth, .Bandwidth = 2048, .OperatedBy = 1, .OperatorID = owner_});
  EXPECT_EQ(r.NeedAmount, 6000);
  EXPECT_EQ(r.BakAmount, 1500);
  EXPECT_EQ(r.UserBalanceAfterDeduct, 7000 + 1500 - 6000);
  EXPECT_EQ(Thrown([&] {
              preview({.SiteID = site_, .PlanID = bandwidth_, .NumDays = kMonth / 2, .Bandwidth = 1024, .OperatedBy = 1,
                       .OperatorID = owner_});
            }),
            "BandwidthNoDowngrade");
  // The price and bandwidth would be acceptable, but a user may not move the site to the second
  // region.
  EXPECT_EQ(Thrown([&] {
              preview({.SiteID = site_, .RegionID = region2_, .PlanID = bandwidth2_, .NumDays = kMonth,
                       .Bandwidth = 1024, .OperatedBy = 1, .OperatorID = owner_});
            }),
            "CrossRegionAdminOnly");
  // A free plan in another region has no price, so the preview shows just the refund for the
  // bandwidth left behind.
  r = preview({.SiteID = site_, .RegionID = region2_, .PlanID = free_, .OperatedBy = 2, .OperatorID = 1});
  EXPECT_EQ(r.BakAmount, 1500);
  EXPECT_EQ(Bindings(site_).size(), 1u);
  EXPECT_EQ(mg_->BalanceOf(owner_), 7000);
}

// Reads the same site before a purchase, while bandwidth is in force, after it has expired and
// after a switch to flow.
TEST_P(BindEngine, TheAvailableListAndTheCurrentPlan) {
  auto list = Engine()->QueryAvailable(bg_, {.SiteID = site_});
  // The second region's bandwidth plan must not be listed for this site.
  ASSERT_EQ(list.size(), 3u);  // flow, bandwidth of the region, the global free plan
  for (const auto& a : list) EXPECT_EQ(a.BindInfo.Id, 0);

  SetBalance(owner_, 3000);
  Bind(site_, bandwidth_, kMonth, 1024);
  auto current = Engine()->GetCurrent(bg_, site_);
  EXPECT_EQ(current.PlanInfo.PlanBaseInfo.ID, bandwidth_);
  EXPECT_NE(current.BindInfo.Id, 0);
  EXPECT_EQ(current.BillInfo.PayableAmount, 3000);
  // The stored bill has a snapshot, but the read side clears it before answering.
  EXPECT_TRUE(current.BillInfo.PlanSnapshotJSON.empty());

  auto attach = Engine()->GetCurrentPlanAttachBandwidthWithDeduct(bg_, site_);
  EXPECT_EQ(attach.BandwidthPlan.PlanInfo.PlanBaseInfo.ID, bandwidth_);
  EXPECT_EQ(attach.UserBalance, 0);

  // Expired: the bandwidth binding shows empty in the list.
  mg_->clock.Set((Bindings(site_).at(0).ExpireAt + 1) * 1000);
  for (const auto& a : Engine()->QueryAvailable(bg_, {.SiteID = site_})) EXPECT_EQ(a.BindInfo.Id, 0);
  // An expired bandwidth binding does not prevent a switch to flow.
  Switch(site_, flow_);
  EXPECT_EQ(Engine()->GetCurrent(bg_, site_).BindInfo.Id, 0);  // flow: no binding shown
}

// Never calls the engine directly, so the binding found at the end must come from site creation
// itself.
TEST_P(BindEngine, SiteCreationBindsThroughTheEngine) {
  Insert(pobj::AssignedDomain{.Domain = "cdnpool.net"});
  // Site creation runs as the owner, signed in as a customer.
  auto ctx = caller::WithCaller(bg_, std::to_string(owner_), caller::kRoleCustomer);
  auto region = edge_->regions().Get(bg_, {.ID = region_});
  auto site = sites_->factory().NewSiteBase()->CreateSiteDO(
      ctx, cmd::SiteCreateCmd{.Domain = "created.com",
                              .PlanID = free_,
                              .PlanType = PlanFree,
                              .AssignedDomainCname = "abcdefgh.cdnpool.net",
                              .AssignedDomainID = 1,
                              .UserID = owner_,
                              .RegionID = region_,
                              .RegionCname = region.Cname});
  auto current = Current(site.ID);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].PlanID, free_);
}

// The site bought 2048 from a plan whose base is 1024. The binding has to carry its own limit, so
// that the plan's base value does not replace what was paid for.
TEST_P(BindEngine, ThePlanLimitConsumerKeepsWhatABandwidthBindingBought) {
  SetBalance(owner_, 6000);
  Bind(site_, bandwidth_, kMonth, 2048);
  auto other = AddSite("other.com", owner_, region_);
  Bind(other, free_);
  // What the sites' plan-limit consumer lists (plan_limit_event.h).
  auto current_bindings = [&](const Context& ctx, SFID plan) {
    return CurrentPlanBindings(ctx, mg_->harness->Get<module::Plans>().site_plans(), plan);
  };
  auto bw = current_bindings(bg_, bandwidth_);
  ASSERT_EQ(bw.size(), 1u);
  EXPECT_EQ(bw[0].SiteID, site_);
  EXPECT_EQ(bw[0].EnableCustomBandwidthLimit, 1);
  EXPECT_EQ(bw[0].CustomBandwidthLimit, 2048);
  auto free = current_bindings(bg_, free_);
  ASSERT_EQ(free.size(), 1u);
  // The free binding has no limit of its own, marked by -1, so the plan's limit applies to it.
  EXPECT_EQ(free[0].EnableCustomBandwidthLimit, -1);
}

// Uses the engine's name as the test suffix, so a failure shows which database it happened on.
INSTANTIATE_TEST_SUITE_P(Engines, BindEngine, ::testing::Values("sqlite", "postgres", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
