// The plans bound to sites through the running service, on each database engine: the thirteen
// site-plan routes of both listeners, customers kept to their own sites, the money of a purchase
// as the database holds it, and concurrent plan changes of one site.
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/news.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// Ids of this size exceed 2^53, beyond which a double no longer holds every integer, so the
// requests and replies here carry them as strings.
constexpr int64_t kEast = 1811111111111111111;
constexpr int64_t kWest = 1822222222222222222;
// 30 * 86400 seconds. The API field is called num_days, yet the tests send seconds in it: 2592000
// comes back as a validity period of 30.
constexpr int64_t kMonth = 2592000;

std::string Text(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

class SitePlansApi : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base SetUp only leaves that function, so the rest is held back here.
    if (IsSkipped() || HasFatalFailure()) return;
    const char* h = std::getenv("QV_TEST_AMQP_HOST");
    if (!h || !*h) {
      // A plan change tells the site's nodes; without a broker that send fails.
      if (data::testing::ServicesRequired()) FAIL() << "no broker (QV_TEST_AMQP_HOST / QV_TEST_AMQP_PORT)";
      GTEST_SKIP() << "no broker";
    }
    support::ConfigParams params;
    // A random exchange name keeps the messages of this run apart from those of others on the same
    // broker.
    params.node_exchange = "qv.test.node.siteplan" + std::to_string(std::random_device{}());
    app_ = std::make_unique<support::App>(params, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
    auto d = db_->DB(ctx_);
    for (auto [id, name, node] : {std::tuple{kEast, "east", 101}, std::tuple{kWest, "west", 201}}) {
      // Only the east region is the default one; the fixture's sites are placed there too.
      pobj::Region r{.ID = id, .Name = name, .Domain = std::string(name) + ".example",
                     .Cname = std::string(name) + "abcd.region.example", .Timeout = 10, .IsDefault = id == kEast ? 1 : -1};
      d.Insert(r);
      pobj::Node n{.ID = node, .RegionID = id, .Name = name, .PublicIP = "198.51.100.7"};
      d.Insert(n);
    }
    Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    // The plans are laid out by region: flow_ and bw_ belong to east, bw_west_ to west, and free_
    // names no region. So east offers three plans and west two, the counts that the tests expect
    // from query/available.
    flow_ = Plan(R"({"name":"flow","type":1,"region_id":")" + std::to_string(kEast) +
                 R"(","flow_detail":{"bases":[{"greater_than":0,"less_than":0,"uint_price":50}]}})");
    // 1024 of bandwidth for 2592000 seconds costs 3000. The balances and previews in CustomerRoad
    // are built around this price.
    bw_ = Plan(R"({"name":"bw","type":2,"region_id":")" + std::to_string(kEast) +
               R"(","bandwidth_detail":{"base":{"bandwidth":1024,"time":2592000,"price":3000}}})");
    free_ = Plan(R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})");
    bw_west_ = Plan(R"({"name":"bw west","type":2,"region_id":")" + std::to_string(kWest) +
                    R"(","bandwidth_detail":{"base":{"bandwidth":1024,"time":2592000,"price":5000}}})");
    // The customers come first, because the sessions need their accounts and the sites need their
    // ids as owner.
    alice_id_ = Customer("alice");
    bob_id_ = Customer("bob");
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
    bob_ = app_->CustomerSession("bob", "bob-pass-1");
    alice_site_ = Site("alice.example", alice_id_);
    bob_site_ = Site("bob.example", bob_id_);
  }
  void TearDown() override {
    // app_ is null when SetUp skipped for want of a broker.
    if (app_ && app_->svc().Running()) EXPECT_EQ(app_->Stop(), 0) << app_->Output();
  }

  std::string Plan(const std::string& body) { return Text(Ok(admin_.PostRaw("/api/v1/plan/create", body)), "plan_id"); }
  // Creates the user through the API, then looks its id up by name in the database. The password
  // is the name followed by "-pass-1", which the sessions in SetUp rely on.
  int64_t Customer(const std::string& name) {
    Ok(admin_.Post("/api/v1/user/create",
                   {{"name", name}, {"password", name + "-pass-1"}, {"role", 2}, {"email", name + "@mail.example"}}));
    return db_->DB(ctx_).First<pobj::User>(Where("f_name = ?", name))->ID;
  }
  // Writes the site row directly, so it starts without a plan binding and the first bind of a test
  // can succeed. The static counter goes on across tests of one process, so no id is given twice
  // there.
  std::string Site(const std::string& domain, int64_t owner) {
    static int64_t next = 1730000000000000000;
    pobj::Site s;
    s.ID = ++next;
    s.Domain = domain;
    s.UserID = owner;
    s.RegionID = kEast;
    s.Version = 2;
    db_->DB(ctx_).Insert(s);
    return std::to_string(s.ID);
  }
  // Changes an existing wallet row and creates none, so the user must have been made by Customer()
  // first.
  void SetBalance(int64_t user, int64_t cents) {
    db_->DB(ctx_).UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", user), {{"f_balance", cents}});
  }
  // Dereferences the row found, so the user must have a wallet.
  int64_t Balance(int64_t user) { return db_->DB(ctx_).First<pobj::Wallet>(Where("f_user_id = ?", user))->Balance; }
  template <class R>
  size_t Count() {
    // Counts the rows of the whole table, not of one customer, so tests compare before and after
    // or expect an exact total.
    return db_->DB(ctx_).Find<R>({}).size();
  }
  // Past and current bindings alike; CurrentCount narrows this to the rows marked current.
  std::vector<pobj::SitePlan> Bindings(const std::string& site) {
    return db_->DB(ctx_).Find<pobj::SitePlan>(Where("f_site_id = ?", std::stoll(site)));
  }
  size_t CurrentCount(const std::string& site) {
    return db_->DB(ctx_).Find<pobj::SitePlan>(Where("f_site_id = ? AND f_is_current = 1", std::stoll(site))).size();
  }
  json::object BindBody(const std::string& site, const std::string& plan) {
    return {{"site_id", site}, {"plan_id", plan}};
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order, so db_ and the sessions go before the service they
  // belong to.
  std::unique_ptr<support::App> app_;
  support::Client admin_, alice_, bob_;
  std::unique_ptr<data::Data> db_;
  std::string flow_, bw_, free_, bw_west_;
  int64_t alice_id_ = 0, bob_id_ = 0;
  std::string alice_site_, bob_site_;
};

// The steps build on each other: the bound flow plan leads to the purchase, and the purchase gives
// the bind_id that the later previews and custom settings use.
TEST_P(SitePlansApi, CustomerRoad) {
  // First binding: a flow plan; the reply carries data null.
  auto bound = alice_.Post("/api/v1/site/plan/bind", BindBody(alice_site_, flow_));
  // Read from the raw body, since at() throws when the key is absent: "data" must be there and be
  // null, not an empty object.
  EXPECT_EQ(json::serialize(json::parse(bound.body).at("data")), "null") << bound.body;
  Ok(bound);
  // A second bind is refused even for another plan; a site that has one changes it through update.
  ExpectOutcome(alice_.Post("/api/v1/site/plan/bind", BindBody(alice_site_, free_)), 6400, "ErrorSitePlanHasExisted");

  // The current plan: every key present; a flow plan shows no binding.
  auto current = Ok(alice_.Get("/api/v1/site/plan/current?site_id=" + alice_site_));
  EXPECT_EQ(current.size(), 5u) << json::serialize(current);
  EXPECT_TRUE(current.at("plan_info").is_object());
  EXPECT_TRUE(current.at("bill_info").is_object());
  EXPECT_EQ(current.at("plan_info").at("plan_id"), json::value(flow_));
  // A binding row does exist, as the count of 1 further down shows, but for a flow plan the reply
  // gives "0" as its id.
  EXPECT_EQ(current.at("bind_info").at("bind_id"), json::value("0"));
  EXPECT_EQ(current.at("plan_info").at("Details").as_object().count("FlowDetail"), 1u);
  for (const char* q : {"", "?site_id=abc"})
    ExpectOutcome(alice_.Get(std::string("/api/v1/site/plan/current") + q), 6500, "未指定站点");

  auto available = Ok(alice_.Get("/api/v1/site/plan/query/available?site_id=" + alice_site_));
  ASSERT_EQ(available.at("plans").as_array().size(), 3u);  // the region's flow and bandwidth plans, the free plan

  // Previews.
  ExpectOutcome(alice_.Get("/api/v1/site/plan/precompute/amount?site_id=" + alice_site_), 6500, "缺失必要信息");
  // A customer may not even preview a plan of another region, whatever the balance.
  ExpectOutcome(alice_.Get("/api/v1/site/plan/precompute/amount?site_id=" + alice_site_ + "&plan_id=" + bw_west_ +
                           "&region_id=" + std::to_string(kWest) + "&num_days=2592000&bandwidth=1024"),
                6500, "区域间切换套餐需管理员身份");
  // One less than the price of 3000, to test the edge.
  SetBalance(alice_id_, 2999);
  auto pre = Ok(alice_.Get("/api/v1/site/plan/precompute/amount?site_id=" + alice_site_ + "&plan_id=" + bw_ +
                           "&num_days=2592000&bandwidth=1024"));
  // The preview reports the shortfall instead of refusing: 2999 - 3000 = -1. Comparing the
  // serialized text fixes the order of the keys as well.
  EXPECT_EQ(json::serialize(pre), R"({"origin_amount":3000,"need_amount":3000,"back_amount":0,"user_balance":2999,)"
                                  R"("user_balance_after_deduct":-1})");

  // Payable = balance + 1: refused, nothing written.
  const size_t ledger = Count<pobj::CostAccessRecord>(), news = Count<pobj::News>();
  json::object update{{"site_id", alice_site_}, {"plan_id", bw_}, {"num_days", kMonth}, {"bandwidth", 1024}, {"is_renew", 1}};
  ExpectOutcome(alice_.Post("/api/v1/site/plan/update", update), 6500, "用户余额不足，请缴费后重试");
  EXPECT_EQ(Balance(alice_id_), 2999);
  // Ledger, news, bills and bindings are each compared, since a purchase refused halfway could
  // leave any of them behind.
  EXPECT_EQ(Count<pobj::CostAccessRecord>(), ledger);
  EXPECT_EQ(Count<pobj::News>(), news);
  EXPECT_EQ(Count<pobj::BillDetailsBandwidth>(), 0u);
  EXPECT_EQ(Bindings(alice_site_).size(), 1u);

  // A balance equal to the price is enough, and the purchase takes it to 0.
  SetBalance(alice_id_, 3000);
  EXPECT_EQ(json::serialize(json::parse(alice_.Post("/api/v1/site/plan/update", update).body).at("data")), "null");
  EXPECT_EQ(Balance(alice_id_), 0);
  EXPECT_EQ(Count<pobj::BillDetailsBandwidth>(), 1u);
  current = Ok(alice_.Get("/api/v1/site/plan/current?site_id=" + alice_site_));
  EXPECT_EQ(current.at("fmt_validity_period"), json::value(30));
  EXPECT_EQ(current.at("bill_info").at("payable_amount"), json::value(3000));
  // The bill shows the units converted: 1024 becomes 1Mbps and 2592000 seconds become 30 days.
  EXPECT_EQ(current.at("bill_info").at("plan_info"), json::value("1Mbps 30天"));
  // The bandwidth plan has a real binding id, unlike the flow plan before it.
  const std::string bind_id = Text(current.at("bind_info"), "bind_id");

  // The same bandwidth and period again: nothing to pay.
  pre = Ok(alice_.Get("/api/v1/site/plan/precompute/amount?bind_id=" + bind_id + "&num_days=2592000&bandwidth=1024"));
  EXPECT_EQ(pre.at("need_amount"), json::value(0));
  EXPECT_EQ(pre.at("back_amount"), json::value(0));
  // Half the period, 15 days, is refused although the bandwidth stays the same.
  ExpectOutcome(alice_.Post("/api/v1/site/plan/update",
                            {{"site_id", alice_site_}, {"plan_id", bw_}, {"num_days", kMonth / 2}, {"bandwidth", 1024}}),
                6500, "该套餐禁止降低带宽额度或降低购买天数");

  auto attach = Ok(alice_.Get("/api/v1/site/plan/current/attach/bandwidth?site_id=" + alice_site_));
  EXPECT_EQ(attach.at("available_bandwidth_with_deduct").at("plan_info").at("plan_info").at("plan_id"), json::value(bw_));
  EXPECT_EQ(attach.at("user_balance"), json::value(0));

  // Custom settings.
  auto custom = [&](json::object body) { return alice_.Post("/api/v1/site/plan/update/custom", body); };
  // One above the limit; 10485760 itself is accepted below.
  ExpectOutcome(custom({{"bind_id", bind_id}, {"custom_bandwidth_limit", 10485761}}), 6400, "ErrorOutOfMaxBandwidthLimit");
  ExpectOutcome(custom({{"bind_id", bind_id}, {"is_renew", 2}}), 6500, "非法的renew标志位");
  // Without a bind_id there is nothing to apply the change to, so the limit alone is refused.
  ExpectOutcome(custom({{"custom_bandwidth_limit", 10}}), 6500, "未指定修改项");
  Ok(custom({{"bind_id", bind_id}, {"enable_custom_bandwidth_limit", 1}, {"custom_bandwidth_limit", 10485760}}));
  // Read from the database to see what was stored: 10485760 passes the range check, yet the
  // purchased 1024 is what the row holds.
  auto row = *db_->DB(ctx_).Get<pobj::SitePlan>(std::stoll(bind_id));
  EXPECT_EQ(row.EnableCustomBandwidthLimit, 1);
  EXPECT_EQ(row.CustomBandwidthLimit, 1024);  // never above what was bought

  // A change of region is the administrators'.
  ExpectOutcome(alice_.Post("/api/v1/site/plan/update", {{"site_id", alice_site_}, {"plan_id", free_},
                                                          {"region_id", std::to_string(kWest)}}),
                6500, "该操作需管理员权限");
}

TEST_P(SitePlansApi, CustomersActOnTheirOwnSitesOnly) {
  Ok(alice_.Post("/api/v1/site/plan/bind", BindBody(alice_site_, free_)));
  const std::string bind_id = std::to_string(Bindings(alice_site_).at(0).ID);
  // Both customers have ample money, so a refusal below cannot come from the balance.
  SetBalance(alice_id_, 100000);
  SetBalance(bob_id_, 100000);

  // The list sends its requests in order, and they all run before the first check. It covers the
  // calls that name the site as well as those that name only its bind_id.
  const std::vector<support::Reply> refused = {
      bob_.Post("/api/v1/site/plan/bind", BindBody(alice_site_, flow_)),
      bob_.Post("/api/v1/site/plan/update", {{"site_id", alice_site_}, {"plan_id", flow_}}),
      bob_.Get("/api/v1/site/plan/current?site_id=" + alice_site_),
      bob_.Get("/api/v1/site/plan/current/attach/bandwidth?site_id=" + alice_site_),
      bob_.Get("/api/v1/site/plan/precompute/amount?site_id=" + alice_site_ + "&plan_id=" + flow_),
      bob_.Get("/api/v1/site/plan/precompute/amount?bind_id=" + bind_id),
      bob_.Get("/api/v1/site/plan/query/available?site_id=" + alice_site_),
      bob_.Post("/api/v1/site/plan/update/custom", {{"bind_id", bind_id}, {"is_renew", 1}}),
  };
  for (const auto& r : refused) ExpectOutcome(r, 6400, "操作权限不足");
  auto rows = Bindings(alice_site_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PlanID, std::stoll(free_));
  // Bob's custom update asked for 1; the value is still -1.
  EXPECT_EQ(rows[0].IsRenew, -1);
  EXPECT_EQ(Balance(alice_id_), 100000);
  EXPECT_EQ(Balance(bob_id_), 100000);
  // A site that does not exist gets a different message from one that belongs to somebody else.
  ExpectOutcome(bob_.Get("/api/v1/site/plan/current?site_id=123"), 6400, "站点不存在");
  // A preview naming only a plan needs no site.
  EXPECT_EQ(Ok(bob_.Get("/api/v1/site/plan/precompute/amount?plan_id=" + bw_ + "&num_days=2592000&bandwidth=1024"))
                .at("user_balance"),
            json::value(100000));

  // Administrators reach every site, across regions too.
  Ok(admin_.Get("/api/v1/site/plan/current?site_id=" + alice_site_));
  // The same change of region that CustomerRoad sees refused for a customer.
  Ok(admin_.Post("/api/v1/site/plan/update",
                 {{"site_id", alice_site_}, {"plan_id", free_}, {"region_id", std::to_string(kWest)}}));
  EXPECT_EQ(CurrentCount(alice_site_), 1u);
  // The bandwidth is over the limit here too, but the missing plan_id is reported first. The next
  // call adds the plan and then meets the limit.
  ExpectOutcome(admin_.Post("/api/v1/site/plan/update", {{"site_id", alice_site_}, {"bandwidth", 10485761}}), 6400,
                "ErrorMissRequiredParameter");
  ExpectOutcome(admin_.Post("/api/v1/site/plan/update",
                            {{"site_id", alice_site_}, {"plan_id", free_}, {"bandwidth", 10485761}}),
                6400, "ErrorOutOfMaxBandwidthLimit");
  ExpectOutcome(admin_.Get("/api/v1/site/plan/precompute/amount?site_id=" + alice_site_), 6500, "缺失必要信息");
  EXPECT_EQ(Ok(admin_.Get("/api/v1/site/plan/query/available?region_id=" + std::to_string(kWest))).at("plans").as_array().size(),
            2u);
}

// Two threads per round change the same site, one to the free plan and one to the bandwidth plan.
// Either may come last, so the test does not check which plan wins, only that a single binding is
// current.
TEST_P(SitePlansApi, ConcurrentChangesOfOneSiteLeaveOneCurrentBinding) {
  Ok(alice_.Post("/api/v1/site/plan/bind", BindBody(alice_site_, flow_)));
  SetBalance(alice_id_, 1000000);
  for (int round = 0; round < 3; ++round) {
    support::Reply a, b;
    // Each thread fills its own reply, which is read only after both joins.
    std::thread ta([&] { a = admin_.Post("/api/v1/site/plan/update", {{"site_id", alice_site_}, {"plan_id", free_}}); });
    std::thread tb([&] {
      // The bandwidth grows with the round, 1024, 2048, 3072, so that no purchase asks for less
      // than an earlier one, which the service can refuse.
      b = admin_.Post("/api/v1/site/plan/update", {{"site_id", alice_site_},
                                                   {"plan_id", bw_},
                                                   {"num_days", kMonth},
                                                   {"bandwidth", 1024 * (round + 1)},
                                                   {"is_renew", -1}});
    });
    ta.join();
    tb.join();
    // Neither change may be turned away because of the other: both have to succeed, in whichever
    // order they ran.
    EXPECT_EQ(support::Read(a).code, 6200) << a.body;
    EXPECT_EQ(support::Read(b).code, 6200) << b.body;
    EXPECT_EQ(CurrentCount(alice_site_), 1u) << "round " << round;
  }
  // Each round bought its bandwidth once.
  EXPECT_EQ(Count<pobj::BillDetailsBandwidth>(), 3u);
}

// Instantiates the tests above for the engines; without it the TEST_P bodies would not run.
QV_ENGINE_SUITE(SitePlansApi);

}  // namespace
}  // namespace qv
