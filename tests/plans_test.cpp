// The plan catalogue through the running service, on each database engine: the admin routes with
// their checks and reply shapes, the customers' list of a region, and deletion guarded by the
// site bindings that use a plan.
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site_plan.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using support::ExpectOutcome;
using support::Ok;

constexpr int64_t kEast = 1811111111111111111;
constexpr int64_t kWest = 1822222222222222222;

std::string Text(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

class PlansApi : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = std::make_unique<support::App>(support::ConfigParams{}, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    store_ = app_->OpenDb();
    for (auto [id, name] : {std::pair{kEast, "east"}, std::pair{kWest, "west"}}) {
      pobj::Region r;
      r.ID = id;
      r.Name = name;
      r.Domain = std::string(name) + ".com";
      r.Cname = "abcdefgh." + r.Domain;
      r.Timeout = 30;
      r.IsDefault = id == kEast ? 1 : -1;
      store_->DB(Context::Background()).Insert(r);
    }
  }
  void TearDown() override {
    if (app_ && app_->svc().Running()) EXPECT_EQ(app_->Stop(), 0) << app_->Output();
  }

  support::Reply Create(const std::string& body) const { return admin_.PostRaw("/api/v1/plan/create", body); }
  // A binding of some site to the plan, in the given status.
  void Bind(const std::string& plan_id, int32_t status) {
    pobj::SitePlan sp;
    sp.ID = 1900000000000000000 + status;
    sp.SiteID = 1700000000000000000 + status;
    sp.PlanID = std::stoll(plan_id);
    sp.PlanType = 1;
    sp.PlanSnapshotJSON = "{}";
    sp.Status = status;
    store_->DB(Context::Background()).Insert(sp);
  }

  std::unique_ptr<support::App> app_;
  support::Client admin_;
  std::unique_ptr<data::Data> store_;
};

TEST_P(PlansApi, CatalogueRoad) {
  const std::string east = std::to_string(kEast);
  const std::string flow_body = R"({"name":"flow east","type":1,"region_id":")" + east +
                                R"(","flow_detail":{"bases":[{"greater_than":10737418240,"less_than":0,"uint_price":40},)"
                                R"({"greater_than":0,"less_than":10737418240,"uint_price":50}]},)"
                                R"("limit_file_size":1048576,"limit_cache_ttl":3600})";
  ExpectOutcome(Create(flow_body), 6500, "未设置计价货币，禁止添加套餐");
  Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));

  // Create: the tiers come back sorted, with the region's name and every field.
  auto flow = Ok(Create(flow_body));
  EXPECT_EQ(flow.size(), 10u) << json::serialize(flow);
  EXPECT_EQ(flow.at("region_id"), json::value(east));
  EXPECT_EQ(flow.at("region_name"), json::value("east"));
  EXPECT_EQ(flow.at("type"), json::value(1));
  EXPECT_EQ(flow.at("limit_cache_ttl"), json::value(3600));
  EXPECT_EQ(json::serialize(flow.at("Details")),
            R"({"FlowDetail":{"bases":[{"greater_than":0,"less_than":10737418240,"uint_price":50},)"
            R"({"greater_than":10737418240,"less_than":0,"uint_price":40}]}})");
  const std::string flow_id = Text(flow, "plan_id");

  // A bandwidth plan named in lower camel, without base or discounts: the default unit, [].
  auto bw = Ok(Create(R"({"name":"bw east","type":2,"regionId":")" + east + R"(","bandwidthDetail":{}})"));
  EXPECT_EQ(json::serialize(bw.at("Details")),
            R"({"BandwidthDetail":{"base":{"bandwidth":1024,"time":2592000,"price":0},"discounts":[]}})");
  // A free plan given a region belongs to none.
  auto free = Ok(Create(R"({"name":"free","type":3,"region_id":")" + east + R"(","free_detail":{"bandwidth":10240}})"));
  EXPECT_EQ(free.at("region_id"), json::value("0"));
  EXPECT_EQ(free.at("region_name"), json::value(""));
  EXPECT_EQ(json::serialize(free.at("Details")), R"({"FreeDetail":{"bandwidth":10240}})");

  ExpectOutcome(Create(R"({"name":"free 2","type":3,"free_detail":{"bandwidth":1}})"), 6500,
                "同类型套餐已经存在，不可重复添加");
  ExpectOutcome(Create(R"({"name":"flow west","type":1,"region_id":")" + std::to_string(kWest) +
                       R"(","free_detail":{"bandwidth":1}})"),
                6500, "类型推断失败");
  ExpectOutcome(Create(R"({"name":"x","type":2,"region_id":"123","bandwidth_detail":{}})"), 6500,
                "指定的区域已被删除或不存在");
  ExpectOutcome(Create(R"({"name":"x","type":2,"region_id":")" + std::to_string(kWest) +
                       R"(","bandwidth_detail":{"base":{"price":-1}}})"),
                6500, "带宽套餐价格不允许为负值");
  auto both = Create(R"({"name":"x","type":3,"free_detail":{"bandwidth":1},"flow_detail":{"bases":[]}})");
  EXPECT_EQ(support::Read(both).code, 6400) << support::Outcome(both);

  // Read one: by id, by region and type, or the first of the catalogue.
  EXPECT_EQ(Ok(admin_.Get("/api/v1/plan/get?plan_id=" + flow_id)).at("name"), json::value("flow east"));
  EXPECT_EQ(Ok(admin_.Get("/api/v1/plan/get?region_id=" + east + "&type=2")).at("name"), json::value("bw east"));
  EXPECT_EQ(Ok(admin_.Get("/api/v1/plan/get")).at("plan_id"), json::value(flow_id));
  ExpectOutcome(admin_.Get("/api/v1/plan/get?plan_id=123"), 6500, "套餐信息未设置");

  // Lists.
  auto names = [](const json::object& d) {
    std::vector<std::string> out;
    for (const auto& p : d.at("list").as_array()) out.push_back(Text(p, "name"));
    return out;
  };
  auto all = Ok(admin_.Get("/api/v1/plan/query?sort=name&order=asc"));
  EXPECT_EQ(names(all), (std::vector<std::string>{"bw east", "flow east", "free"}));
  EXPECT_EQ(all.at("total"), json::value(3));
  EXPECT_EQ(all.at("count"), json::value(3));
  EXPECT_EQ(names(Ok(admin_.Get("/api/v1/plan/query?type=3&region_id=" + east))), std::vector<std::string>{"free"});
  EXPECT_EQ(names(Ok(admin_.Get("/api/v1/plan/query?keyword=f&limit=1&offset=1&sort=name&order=asc"))),
            std::vector<std::string>{"free"});
  EXPECT_EQ(names(Ok(admin_.Get("/api/v1/plan/query?keyword=none"))).size(), 0u);
  EXPECT_EQ(json::serialize(Ok(admin_.Get("/api/v1/plan/query?keyword=none")).at("list")), "[]");
  ExpectOutcome(admin_.Get("/api/v1/plan/query?type=4"), 6500, "不支持的套餐类型");
  ExpectOutcome(admin_.Get("/api/v1/plan/query?type=-1"), 6500, "不支持的套餐类型");
  ExpectOutcome(admin_.Get("/api/v1/plan/query?order=DESC"), 6400, "ErrorOrderIllegal");
  ExpectOutcome(admin_.Get("/api/v1/plan/query?sort=f_name%20desc"), 6400, "ErrorSortIllegal");

  // Update: limits and details of the stored kind; neither type nor region changes.
  auto upd = Ok(admin_.Post("/api/v1/plan/update",
                            {{"plan_id", flow_id}, {"limit_cache_ttl", 7200}, {"type", 3}, {"region_id", "0"}}));
  EXPECT_EQ(upd.at("limit_cache_ttl"), json::value(7200));
  EXPECT_EQ(upd.at("limit_file_size"), json::value(1048576));
  EXPECT_EQ(upd.at("type"), json::value(1));
  EXPECT_EQ(upd.at("region_id"), json::value(east));
  ExpectOutcome(admin_.PostRaw("/api/v1/plan/update", R"({"plan_id":")" + flow_id + R"(","free_detail":{"bandwidth":5}})"),
                6500, "类型推断失败");
  ExpectOutcome(admin_.Post("/api/v1/plan/update", {{"plan_id", "123"}}), 6500, "套餐信息查询失败");
  ExpectOutcome(admin_.Post("/api/v1/plan/update", {{"plan_id", flow_id}, {"name", "free"}}), 6500, "已存在同名套餐");

  // Delete: refused while a binding is active or hung up; inactive ones do not hold the plan.
  ExpectOutcome(admin_.PostRaw("/api/v1/plan/delete", "{}"), 6500, "参数校验失败");
  ExpectOutcome(admin_.Post("/api/v1/plan/delete", {{"plan_id", "abc"}}), 6500, "参数校验失败");
  Bind(flow_id, 3);
  ExpectOutcome(admin_.Post("/api/v1/plan/delete", {{"plan_id", flow_id}}), 6500, "套餐正在使用，无法删除");
  const std::string bw_id = Text(bw, "plan_id");
  Bind(bw_id, 2);
  EXPECT_EQ(json::serialize(Ok(admin_.Post("/api/v1/plan/delete", {{"plan_id", bw_id}}))), "{}");
  EXPECT_EQ(Ok(admin_.Get("/api/v1/plan/get?plan_id=" + bw_id)).at("name"), json::value("bw east"));
  EXPECT_EQ(names(Ok(admin_.Get("/api/v1/plan/query?sort=name&order=asc"))),
            (std::vector<std::string>{"flow east", "free"}));
  Ok(admin_.Post("/api/v1/plan/delete", {{"plan_id", "1234567890123456789"}}));

  // The plans of a region, the same on both listeners.
  Ok(admin_.Post("/api/v1/user/create",
                 {{"name", "carol"}, {"password", "secret-1"}, {"role", 2}, {"email", "carol@example.com"}}));
  support::Client carol = app_->CustomerSession("carol", "secret-1");
  for (const support::Client* c : {&admin_, &carol}) {
    for (const char* q : {"", "?region_id=0", "?region_id=abc"})
      ExpectOutcome(c->Get(std::string("/api/v1/plan/query/region") + q), 6500, "未指定区域");
  }
  auto by_admin = Ok(admin_.Get("/api/v1/plan/query/region?region_id=" + east));
  EXPECT_EQ(names(by_admin), (std::vector<std::string>{"flow east", "free"}));
  EXPECT_EQ(by_admin, Ok(carol.Get("/api/v1/plan/query/region?region_id=" + east)));
  auto elsewhere = Ok(carol.Get("/api/v1/plan/query/region?region_id=42"));
  EXPECT_EQ(names(elsewhere), std::vector<std::string>{"free"});
  EXPECT_EQ(elsewhere.at("list").as_array().at(0).at("region_id"), json::value("0"));

  // A plan whose region is gone drops out of lists but stays counted.
  store_->DB(Context::Background()).DeleteById<pobj::Region>(kEast);
  auto orphaned = Ok(admin_.Get("/api/v1/plan/query"));
  EXPECT_EQ(orphaned.at("total"), json::value(2));
  EXPECT_EQ(orphaned.at("count"), json::value(1));
  ExpectOutcome(admin_.Get("/api/v1/plan/get?plan_id=" + flow_id), 6400, "ErrorRegionNotFound");

  // The customer listener has no catalogue routes but the region list.
  EXPECT_NE(support::Read(carol.Get("/api/v1/plan/query")).code, support::kSuccess);
}

TEST_P(PlansApi, DetailsChecksOfTheCatalogue) {
  Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":2})"}}));
  const std::string west = std::to_string(kWest);
  auto bw = Ok(Create(R"({"name":"bw","type":2,"region_id":")" + west +
                      R"(","bandwidth_detail":{"base":{"bandwidth":1024,"time":2592000,"price":10000},)"
                      R"("discounts":[{"validity_period":7776000,"rate":80}]}})"));
  EXPECT_EQ(json::serialize(bw.at("Details").at("BandwidthDetail").at("discounts")),
            R"([{"validity_period":7776000,"rate":80}])");
  for (const char* bad : {R"({"validity_period":2592001,"rate":80})", R"({"validity_period":2592000,"rate":100})"}) {
    auto r = Create(R"({"name":"bw2","type":2,"region_id":")" + std::to_string(kEast) +
                    R"(","bandwidth_detail":{"discounts":[)" + bad + "]}}");
    EXPECT_EQ(support::Read(r).code, 6500) << support::Outcome(r);
  }
  // Flow tiers must meet.
  ExpectOutcome(Create(R"({"name":"f","type":1,"region_id":")" + west +
                       R"(","flow_detail":{"bases":[{"greater_than":0,"less_than":10,"uint_price":1},)"
                       R"({"greater_than":11,"less_than":0,"uint_price":1}]}})"),
                6500, "套餐设置非闭合区间");
}

QV_ENGINE_SUITE(PlansApi);

}  // namespace
}  // namespace qv
