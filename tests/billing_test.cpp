// The billing run, repayment and bill queries from outside: the real binary on each engine, the
// analytics stand-in answering the traffic totals, records seeded into the service's database.
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/plan_details.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/region_repo.h"
#include "support/analytics_stub.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// The tier bounds of the flow plan and the seeded byte counts are multiples of this, e.g.
// 3221225472 bytes is 3 * kGiB.
constexpr int64_t kGiB = 1LL << 30;

// Takes off the minutes and seconds of the local clock reading, so 14:25:40 goes back 25 * 60 + 40
// = 1540 seconds to 14:00:00. The expected windows only match when the service and the test run in
// the same time zone.
int64_t HourStart(int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  return t - tm.tm_min * 60 - tm.tm_sec;
}

// A service in release mode whose traffic comes from the stand-in.
class Billing : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be checked again here
    // before anything is built.
    if (IsSkipped()) return;
    app_ = std::make_unique<support::App>(support::ConfigParams{}, db().config());
    // Has to sit between constructing the App, whose config file it edits, and Start, which
    // launches the service.
    Configure();
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
    // A node number of its own: the service generates ids as node 1.
    db_->SetIdGenerator([n = std::make_shared<snowflake::Node>(77)] { return n->Generate(); });
    Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    region_ = repo::NewRegionRepo(*db_)->Create(ctx_, {.RegionName = "east", .RegionDomain = "east.example",
                                                       .IsDefaultRegion = 1}).ID;
    pobj::Node node;  // suspending and restoring a site tells its region's nodes
    node.RegionID = region_;
    node.Name = "n1";
    node.PublicIP = "192.0.2.10";
    node.PrivateIP = "10.0.0.10";
    db_->DB(ctx_).Insert(node);
    plans_ = repo::NewPlanRepo(*db_, SystemClock());
    // Up to 2 GiB 100 cents per GiB, above 50.
    flow_plan_ = plans_->Add(ctx_, {.Name = "flow", .Type = 1, .RegionID = region_,
                                    .Details = entity::PlanFlowDetails{{{0, 2 * kGiB, 100}, {2 * kGiB, 0, 50}}}});
  }
  // app_ is null after a skipped SetUp, and the service may be dead if the kill test fails before
  // its restart. A service that is still up must exit with code 0.
  void TearDown() override {
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0);
    }
  }

  // SetUp reaches this through Configure, after construction is complete, so an override in a
  // derived fixture takes effect.
  virtual std::string Mode() const { return "release"; }

  void Configure() {
    const auto path = app_->svc().WorkDir() / "configs" / "config.yaml";
    std::stringstream in;
    in << std::ifstream(path).rdbuf();
    std::string yaml = in.str();
    // Changes the first occurrence only. A text that is not found fails the test, so a changed
    // config cannot quietly leave the service in the wrong mode or with another analytics address.
    auto replace = [&](const std::string& from, const std::string& to) {
      auto at = yaml.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      yaml.replace(at, from.size(), to);
    };
    replace("http://127.0.0.1:1", bd_.url());
    // The config already says debug, so a debug fixture needs no edit here.
    if (Mode() == "release") replace("bill_task_mode: debug", "bill_task_mode: release");
    app_->svc().WriteFile("configs/config.yaml", yaml);
  }

  // The id is looked up by name, so names must differ within a test. The balance is then written
  // straight to the wallet, without a top-up through the service.
  int64_t Customer(const std::string& name, int64_t balance) {
    Ok(admin_.Post("/api/v1/user/create",
                   {{"name", name}, {"password", "secret-1"}, {"role", 2}, {"email", name + "@example.com"}}));
    auto d = db_->DB(ctx_);
    const int64_t id = d.First<pobj::User>(Where("f_name = ?", name))->ID;
    SetBalance(id, balance);
    return id;
  }
  void SetBalance(int64_t user, int64_t balance) {
    db_->DB(ctx_).UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", user), {{"f_balance", balance}});
  }
  int64_t Balance(int64_t user) { return db_->DB(ctx_).First<pobj::Wallet>(Where("f_user_id = ?", user))->Balance; }

  // A site with A records and one current flow bind last billed `last`; inside the Context's
  // transaction when there is one.
  pobj::Site Site(const Context& ctx, int64_t user, const std::string& domain, const std::vector<std::string>& names,
                  int64_t last) {
    auto d = db_->DB(ctx);
    pobj::Site s;
    s.UserID = user;
    s.RegionID = region_;
    s.Domain = domain;
    s.AssignedDomainCname = "c-" + domain;
    // The insert comes before the records and the bind because both take their SiteID from s.ID.
    d.Insert(s);
    for (const auto& n : names) {
      pobj::DNSRecordOrigin r;
      r.SiteID = s.ID;
      r.Type = "A";
      r.Name = n;
      r.Content = "192.0.2.1";
      r.TTL = 600;
      d.Insert(r);
    }
    pobj::SitePlan b;
    b.SiteID = s.ID;
    b.PlanID = flow_plan_.ID;
    b.PlanType = 1;
    // The snapshot carries no prices, so the amounts the tests expect come from the plan itself.
    b.PlanSnapshotJSON = "{}";
    b.IsCurrent = 1;
    b.Status = 1;
    b.LastBillingAt = last;
    d.Insert(b);
    return s;
  }

  // Hands back the reply unchecked: most callers wrap it in Ok, while the kill test ignores it
  // because the service dies during the request.
  support::Reply Trigger() { return admin_.Post("/api/v1/bill/task/trigger/bill", json::object{}); }

  Context ctx_ = Context::Background();
  // Declared before app_ and so destroyed after it: the stub outlives the service that queries it.
  // In the same way plans_, built from *db_, goes before db_.
  support::AnalyticsStub bd_;
  std::unique_ptr<support::App> app_;
  support::Client admin_;
  std::unique_ptr<data::Data> db_;
  std::unique_ptr<repo::PlanRepo> plans_;
  entity::Plan flow_plan_;
  int64_t region_ = 0;
};

TEST_P(Billing, RunRepaymentAndBillQueriesOfBothListeners) {
  const int64_t payer = Customer("payer", 100);
  const int64_t other = Customer("other", 0);
  const int64_t now = std::time(nullptr);
  // Going back a full hour puts the start in an earlier clock hour than the run: last billed at
  // 13:25 and run at 14:25 gives the window 13:00 to 14:00.
  const auto site = Site(ctx_, payer, "shop.example", {"www", "api"}, now - 3600);
  bd_.Answer("/bill/flow/total", R"([{"rawSite":"www.shop.example","bytes":3221225472},
                                     {"rawSite":"api.shop.example","bytes":1073741824}])");

  Ok(Trigger());

  auto bind = db_->DB(ctx_).First<pobj::SitePlan>(Where("f_site_id = ?", site.ID));
  // The end of the window is worked out from the time the service stamped, not from now, so the
  // check holds even if the hour turns between seeding and billing.
  const int64_t stamped = bind->LastBillingAt;
  ASSERT_GE(stamped, now);
  EXPECT_EQ(bd_.LastBody("/bill/flow/total"),
            fmt::format(R"({{"startTm":{},"endTm":{},"userId":"{}","siteId":"{}"}})", HourStart(now - 3600),
                        HourStart(stamped), payer, site.ID));
  // 3 GiB and 1 GiB priced in the 4 GiB tier: 150 + 50, of which the wallet pays 100.
  auto ledger = db_->DB(ctx_).Find<pobj::CostAccessRecord>(Where("f_user_id = ? AND f_source = 3", payer));
  // Both names of the site share one ledger row; the split by name appears only in the flow
  // details.
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].Description, "流量计费-shop.example");
  EXPECT_EQ(ledger[0].Amount, 200);
  EXPECT_EQ(ledger[0].ActualAmount, 100);
  EXPECT_EQ(bind->Status, 3);  // in arrears with nothing to fall to: hung up

  // A bandwidth purchase row of 10240 kbps for 30 days.
  pobj::BillDetailsBandwidth bw;
  bw.CaID = 1;
  // Reuses the date of the payer's monthly row from the run, so the purchase falls under the same
  // month.
  bw.Date = db_->DB(ctx_).First<pobj::BillDetails>(Where("f_user_id = ?", payer))->Date;
  bw.UserID = payer;
  bw.UserName = "payer";
  bw.RegionID = region_;
  bw.SiteID = site.ID;
  bw.SiteDomain = "shop.example";
  bw.PlanID = flow_plan_.ID;
  // The bandwidth query is expected to show these as 10240 / 1024 = 10 Mbps and, NumDays being in
  // seconds here, 2592000 / 86400 = 30 days.
  bw.Bandwidth = 10240;
  bw.NumDays = 2592000;
  bw.PayableAmount = 900;
  db_->DB(ctx_).Insert(bw);
  // An older month of another customer, settled.
  pobj::BillDetails old_month;
  old_month.Date = 1704067200 - 8 * 3600;  // 2024-01-01 local in +08:00; any instant works as a key
  old_month.UserID = other;
  old_month.UserName = "other";
  old_month.ConsumeAmount = 7;
  old_month.HasPaidAmount = 7;
  db_->DB(ctx_).Insert(old_month);

  // Admin side.
  auto count = Ok(admin_.Get("/api/v1/bill/query/summary/count"));
  EXPECT_EQ(count["num_site"].as_int64(), 1);
  EXPECT_EQ(count["num_user"].as_int64(), 2);
  EXPECT_EQ(count["amount_total_consume"].as_int64(), 200 + 7);  // monthly rows only
  auto summary = Ok(admin_.Get("/api/v1/bill/query/summary?order=asc"));
  ASSERT_EQ(summary["list"].as_array().size(), 2u);
  // The later month is expected first even with order=asc.
  EXPECT_GT(summary["list"].as_array()[0].at("date").as_int64(), summary["list"].as_array()[1].at("date").as_int64());
  ExpectOutcome(admin_.Get("/api/v1/bill/query/month?status=2"), 6500, "非法的状态参数");
  // The order value is case-sensitive: asc was accepted above, ASC is refused.
  ExpectOutcome(admin_.Get("/api/v1/bill/query/month?order=ASC"), 6400, "ErrorOrderIllegal");
  // Status 1 selects months with money owing, so the other customer's settled month drops out.
  auto month = Ok(admin_.Get("/api/v1/bill/query/month?status=1"));
  ASSERT_EQ(month["total"].as_int64(), 1);
  EXPECT_EQ(month["list"].as_array()[0].at("user_id").as_string(), std::to_string(payer));
  auto flow = Ok(admin_.Get("/api/v1/bill/query/flow"));
  ASSERT_EQ(flow["count"].as_int64(), 1);
  const auto& f = flow["list"].as_array()[0].as_object();
  EXPECT_EQ(f.at("site_name").as_string(), "shop.example");
  EXPECT_EQ(f.at("plan_name").as_string(), "flow");
  EXPECT_EQ(f.at("overdue_amount").as_int64(), 100);
  EXPECT_EQ(f.at("status").as_int64(), 1);
  auto bandwidth = Ok(admin_.Get("/api/v1/bill/query/bandwidth"));
  ASSERT_EQ(bandwidth["count"].as_int64(), 1);
  EXPECT_EQ(bandwidth["list"].as_array()[0].at("plan_info").as_string(), "10Mbps 30天");
  EXPECT_EQ(Ok(admin_.Get("/api/v1/bill/query/flow/subdomain?user_id=" + std::to_string(payer)))["total"].as_int64(), 2);
  // Which name was charged first depends on the store's order of the names; the overdue rows add up.
  auto sub = Ok(admin_.Get("/api/v1/bill/query/flow/subdomain?status=1&user_id=" + std::to_string(payer)));
  // If www (150) goes first it takes the whole 100, leaving 50 owed on each name. If api (50) goes
  // first, www gets the other 50 and alone owes 100. The number of rows differs, the sum does not.
  int64_t overdue = 0;
  for (const auto& r : sub["list"].as_array()) {
    EXPECT_EQ(r.at("status").as_int64(), 1);
    overdue += r.at("overdue_amount").as_int64();
  }
  EXPECT_EQ(overdue, 100);
  auto none = Ok(admin_.Get("/api/v1/bill/query/flow/subdomain?user_id=" + std::to_string(other)));
  // An empty result must be an empty array, not null.
  EXPECT_EQ(json::serialize(none["list"]), "[]");
  EXPECT_EQ(none["count"].as_int64(), 0);

  // Customer side: another customer's id is replaced by the caller's.
  auto c = app_->CustomerSession("other", "secret-1");
  auto own = Ok(c.Get("/api/v1/bill/query/month?user_id=" + std::to_string(payer)));
  ASSERT_EQ(own["total"].as_int64(), 1);
  EXPECT_EQ(own["list"].as_array()[0].at("user_id").as_string(), std::to_string(other));
  EXPECT_EQ(json::serialize(Ok(c.Get("/api/v1/bill/query/flow"))["list"]), "[]");
  // A ledger id of another customer is answered with zero and an empty list, not with an error.
  auto foreign = Ok(c.Get("/api/v1/bill/query/flow/bycaid?ca_id=" + std::to_string(ledger[0].ID)));
  EXPECT_EQ(foreign["total_deducted_amount"].as_int64(), 0);
  EXPECT_EQ(json::serialize(foreign["details"]), "[]");
  ExpectOutcome(c.Get("/api/v1/bill/query/flow/bycaid?ca_id=abc"), 6500, "参数错误");
  auto p = app_->CustomerSession("payer", "secret-1");
  auto mine = Ok(p.Get("/api/v1/bill/query/flow/bycaid?ca_id=" + std::to_string(ledger[0].ID)));
  EXPECT_EQ(mine["site_name"].as_string(), "shop.example");
  // Counts what the wallet paid, not the 200 charged.
  EXPECT_EQ(mine["total_deducted_amount"].as_int64(), 100);
  EXPECT_EQ(mine["details"].as_array().size(), 2u);

  // Repayment through the trigger route.
  ExpectOutcome(admin_.Post("/api/v1/bill/task/trigger/repay", {{"user_id", "abc"}}), 6400, "ErrorMissingCondition");
  // A well-formed id that matches no user gets a different code from one that is not a number.
  ExpectOutcome(admin_.Post("/api/v1/bill/task/trigger/repay", {{"user_id", "123456"}}), 6500, "用户信息查无所获");
  // The run left the wallet at 0, so repaying the 100 owed out of 1000 leaves 900.
  SetBalance(payer, 1000);
  Ok(admin_.Post("/api/v1/bill/task/trigger/repay", {{"user_id", std::to_string(payer)}}));
  EXPECT_EQ(Balance(payer), 900);
  auto repaid = db_->DB(ctx_).Find<pobj::CostAccessRecord>(Where("f_user_id = ? AND f_source = 4", payer));
  ASSERT_EQ(repaid.size(), 1u);
  EXPECT_EQ(repaid[0].Description, "补缴欠款-shop.example");
  EXPECT_EQ(db_->DB(ctx_).Count<pobj::BillDetailsFlow>(Where("f_user_id = ? AND f_status = 1", payer)), 0);

  // In release mode only the acceptance of the figure is checked; its effect on charges is tested
  // in BillingDebug.
  Ok(admin_.Post("/api/v1/bill/task/update/flowused", {{"flow_used", 5000000}}));
}

// Killed in the middle of a run over many sites, restarted and run again: every window is charged
// exactly once.
TEST_P(Billing, KilledRunIsCompletedByTheNextOneWithoutChargingAnyWindowTwice) {
  if (engine() == "mysql") GTEST_SKIP() << "SQLite and PostgreSQL";
  constexpr int kSites = 400;
  // One window for all sites costs 400 * 100 = 40000 cents, so the wallet never runs short and no
  // charge is cut.
  const int64_t payer = Customer("many", 10'000'000);
  const int64_t now = std::time(nullptr);
  std::string reply = "[";
  db_->ExecTx(ctx_, [&](const Context& tx) {
    for (int i = 0; i < kSites; ++i) {
      const std::string domain = fmt::format("s{}.example", i);
      Site(tx, payer, domain, {"www"}, now - 7200);
      // Every request gets this same list of all sites. A site must pick out its own name: 1 GiB
      // in the first tier is 100 cents, whereas the sum of the list would land in the cheaper
      // tier.
      reply += fmt::format(R"({}{{"rawSite":"www.{}","bytes":{}}})", i ? "," : "", domain, kGiB);
    }
  });
  reply += "]";
  // The delay stretches the run so that the kill can land in the middle of it.
  bd_.Script("/bill/flow/total", {.status = 200, .body = reply, .delay = std::chrono::milliseconds(10)});

  std::thread first([&] { Trigger(); });
  auto lines = [&] { return db_->DB(ctx_).Count<pobj::BillDetailsFlow>(Where("f_user_id = ?", payer)); };
  // Waits for 20 charged lines, giving up after 3000 rounds of 5 ms, at least 15 seconds.
  for (int i = 0; i < 3000 && lines() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  app_->svc().Signal(SIGKILL);
  app_->svc().WaitExit();
  // The thread uses admin_, so it must end before admin_ is replaced below.
  first.join();
  const int64_t before = lines();
  ASSERT_GT(before, 0);
  // With no line yet, or with all of them, the kill would not have interrupted anything and the
  // rest would prove nothing.
  ASSERT_LT(before, kSites) << "the run ended before the kill";

  ASSERT_TRUE(app_->Start());
  admin_ = app_->AdminSession();
  bd_.Script("/bill/flow/total", {.status = 200, .body = reply});
  Ok(Trigger());

  // Each site: windows that never overlap, each charged 100 cents once, the first one always.
  auto all = db_->DB(ctx_).Find<pobj::BillDetailsFlow>(Where("f_user_id = ?", payer),
                                                       data::Paging{.sort = {"f_consume_from"}, .order = "asc"});
  std::map<int64_t, std::vector<pobj::BillDetailsFlow>> by_site;
  // The rows arrive sorted by start, so each site's list is in time order, which the front and
  // neighbour checks below rely on.
  for (auto& l : all) by_site[l.SiteID].push_back(l);
  ASSERT_EQ(by_site.size(), static_cast<size_t>(kSites));
  // Counted rather than taken as kSites: a site billed before the kill can get a further window if
  // the hour turns before the second run.
  int64_t windows = 0;
  for (auto& [id, ls] : by_site) {
    // A first window lost in the kill would show as a later start; one charged twice would overlap
    // its neighbour. Windows that merely touch are fine.
    EXPECT_EQ(ls.front().ConsumeFrom, HourStart(now - 7200)) << id;
    for (size_t i = 1; i < ls.size(); ++i) EXPECT_LE(ls[i - 1].ConsumeTo, ls[i].ConsumeFrom) << id;
    windows += static_cast<int64_t>(ls.size());
  }
  // Details, ledger and wallet must agree, so a charge of which only a part was stored before the
  // kill shows up here or in the balance.
  EXPECT_EQ(db_->DB(ctx_).Count<pobj::CostAccessRecord>(Where("f_user_id = ? AND f_source = 3", payer)), windows);
  EXPECT_EQ(Balance(payer), 10'000'000 - 100 * windows);
}

class BillingDebug : public Billing {
 protected:
  std::string Mode() const override { return "debug"; }
};

TEST_P(BillingDebug, SetTrafficFigureIsChargedPerNameWithoutAskingTheAnalyticsService) {
  const int64_t payer = Customer("dbg", 100'000'000);
  // Ten minutes back usually lies within the current hour, and a charge is still expected.
  const auto site = Site(ctx_, payer, "dbg.example", {"a", "b"}, std::time(nullptr) - 600);
  // Enough bytes to cost something at the fixture's prices.
  Ok(admin_.Post("/api/v1/bill/task/update/flowused", {{"flow_used", 5'000'000'000}}));
  Ok(Trigger());
  auto lines = db_->DB(ctx_).Find<pobj::BillDetailsFlow>(Where("f_site_id = ?", site.ID));
  ASSERT_EQ(lines.size(), 2u) << app_->Output();
  // The set figure is charged in full to each name, not divided between them.
  for (const auto& l : lines) EXPECT_EQ(l.Used, 5'000'000'000);
  EXPECT_TRUE(bd_.Requests().empty());
}

// TEST_P cases run only once their suite is instantiated, so the derived fixture needs a line of
// its own.
QV_ENGINE_SUITE(Billing);
QV_ENGINE_SUITE(BillingDebug);

}  // namespace
}  // namespace qv
