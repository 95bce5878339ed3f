#include "support/broker_app.h"

#include <random>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"

namespace qv::support {

namespace {
// Logged by each producer (nodes, DNS) when it has connected.
constexpr char kConnected[] = "创建rabbitmq连接成功";
}  // namespace

void AddRegion(data::Data& db, int64_t region, const std::string& cname, std::initializer_list<int64_t> nodes) {
  auto ctx = Context::Background();
  pobj::Region r{.ID = region, .Name = "east", .Domain = "region.example", .Cname = cname, .Timeout = 10, .IsDefault = 1};
  db.DB(ctx).Insert(r);
  for (int64_t id : nodes) {
    pobj::Node node{.ID = id, .RegionID = region, .Name = fmt::format("n{}", id), .PublicIP = "198.51.100.9"};
    db.DB(ctx).Insert(node);
  }
}

void SetUpSiteSales(const Client& admin, std::source_location at) {
  Ok(admin.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}), at);
  Ok(admin.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "cdnpool.example"}}), at);
}

std::string CreateFreePlan(const Client& admin, std::source_location at) {
  auto plan = Ok(admin.PostRaw("/api/v1/plan/create", R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})"), at);
  return std::string(plan.at("plan_id").as_string());
}

void CreateCustomer(const Client& admin, std::source_location at) {
  Ok(admin.Post("/api/v1/user/create",
                {{"name", kCustomer}, {"password", kCustomerPassword}, {"role", 2}, {"email", "alice@mail.example"}}),
     at);
}

void BrokerAppTest::SetUp() {
  BrokerTest::SetUp();
  if (IsSkipped() || HasFailure()) return;
  const std::string tag = std::to_string(std::random_device{}());
  auto ports = FreePorts(2);
  params_.admin_port = ports[0];
  params_.user_port = ports[1];
  params_.node_exchange = "qv.test.node." + label_ + tag;
  params_.dns_exchange = "qv.test.dns." + label_ + tag;
  if (proxied_) {
    proxy_ = std::make_unique<TcpProxy>(broker().host, broker().port);
    params_.amqp_url = fmt::format("amqp://guest:guest@127.0.0.1:{}/", proxy_->Port());
  }
  mq_ = std::make_unique<Queues>(broker().host, broker().port);
}

void BrokerAppTest::TearDown() {
  if (proxy_) proxy_->Freeze(false);
  if (app_ && app_->svc().Running()) app_->Stop();
}

std::string BrokerAppTest::ListenNode(int64_t id) {
  return mq_->Listen(params_.node_exchange, "direct", fmt::format("varnik_{}", id));
}

std::string BrokerAppTest::ListenDns() { return mq_->Listen(params_.dns_exchange, "fanout", ""); }

void BrokerAppTest::Start(const std::string& crash_point) {
  if (!app_) app_ = std::make_unique<App>(params_, db().config());
  if (app_->svc().Running()) app_->Stop();
  auto p = params_;
  if (!crash_point.empty()) p.extra = fmt::format("testing: {{enable: true, crash_point: {}}}\n", crash_point);
  app_->Configure(p);
  ASSERT_TRUE(app_->Start());
  ASSERT_TRUE(app_->svc().WaitFor([](const std::string& out) {
    size_t n = 0;
    for (auto at = out.find(kConnected); at != std::string::npos; at = out.find(kConnected, at + 1)) ++n;
    return n >= 2;
  })) << app_->Output();
  admin_ = app_->AdminSession();
  if (customer_) alice_ = app_->CustomerSession(kCustomer, kCustomerPassword);
  db_ = app_->OpenDb();
}

void BrokerAppTest::AddCustomer() {
  CreateCustomer(admin_);
  customer_ = true;
  alice_ = app_->CustomerSession(kCustomer, kCustomerPassword);
}

Reply BrokerAppTest::Create(const std::string& domain) {
  return alice_.Post("/api/v1/site/create", {{"domain", domain}, {"plan_type", 3}, {"plan_id", plan_}});
}

std::string BrokerAppTest::MustCreate(const std::string& domain) { return std::string(Ok(Create(domain)).at("id").as_string()); }

std::string BrokerAppTest::Page(const std::string& tag) { return "<p>::HTTP_ERROR_500S_BOX::" + tag + "</p>"; }

Reply BrokerAppTest::SetPage(const std::string& id, const std::string& tag) {
  return alice_.Post("/api/v1/site/error_page/update", {{"id", id}, {"err_code_500", Page(tag)}});
}

Reply BrokerAppTest::AddRule(const std::string& id, const std::string& url) {
  return alice_.PostRaw("/api/v1/site/page_rule/create",
                        fmt::format(R"({{"id":"{}","status":1,"url":"{}","rule":[{{"cache_level":3}}]}})", id, url));
}

}  // namespace qv::support
