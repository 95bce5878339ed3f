// The administrators' account and user-group routes over HTTP: the real admin server with its
// filters (token of role 1), the account and group flows, and the rows they leave in the database.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <csignal>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/biz/testing/accounts.h"
#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/biz/pobj/all.h"
#include "internal/biz/user_group_usecase.h"
#include "internal/biz/user_usecase.h"
#include "internal/conf/runtime.h"
#include "internal/data/db/migrate.h"
#include "internal/data/db/testing.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "pkg/cache/cache.h"
#include "pkg/token/token.h"
#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;

constexpr char kAdminPassword[] = "Initial-Pass1";

class AdminUsersHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::InitCache();
    token::SetSigningKey("admin-users-test-key");
    conf::SetCustomerService("https://support.example.test");
    server::middleware::AccessList::Set({});
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();

    graph_ = std::make_unique<biz::testing::AccountGraph>(*data_, kAdminPassword);

    admin_ = std::make_unique<server::http::Handlers>(server::http::Handlers::Side::kAdmin);
    service::admin::RegisterUserAdminRoutes(*admin_, *graph_->user_uc);
    service::admin::RegisterUserGroupAdminRoutes(*admin_, *graph_->group_uc);

    default_group_ = biz::testing::SeedAccounts(*data_, kAdminPassword, "此为初始化分组").default_group;

    server::http::ServerOptions opts;
    opts.listener.addr = "127.0.0.1:0";
    server_ = std::make_unique<server::http::HTTPServer>(*admin_, opts);
    server_->Open();
    port_ = server_->Port();
    thread_ = std::thread([this] { server_->Start(Context::Background()); });
  }
  void TearDown() override {
    server_->Stop(Context::Background().WithTimeout(std::chrono::seconds(5)));
    thread_.join();
  }

  json::object Envelope(const support::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.error << r.body;
    return json::parse(r.body).as_object();
  }
  json::object Post(const std::string& path, const json::object& body, bool with_token = true) {
    support::Headers h;
    if (with_token) h.emplace("Authorization", "Bearer " + token_);
    return Envelope(support::Post(port_, path, json::serialize(body), "application/json", h));
  }
  json::object Get(const std::string& path_and_query) {
    return Envelope(support::Get(port_, path_and_query, {{"Authorization", "Bearer " + token_}}));
  }
  static std::string Outcome(const json::object& e) {
    return std::to_string(e.at("code").as_int64()) + " " + std::string(e.at("msg").as_string());
  }
  static json::object Ok(const json::object& e) {
    EXPECT_EQ(e.at("code").as_int64(), 6200) << e.at("msg").as_string();
    return e.at("data").is_object() ? e.at("data").as_object() : json::object{};
  }
  static std::string Id(const json::object& d, const char* key = "id") { return std::string(d.at(key).as_string()); }
  void LogIn() {
    auto d = Ok(Post("/api/v1/login", {{"name", "admin"}, {"password", kAdminPassword}}, false));
    token_ = std::string(d.at("token").as_string());
  }
  data::Db Db() { return data_->DB(Context::Background()); }

  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<biz::testing::AccountGraph> graph_;
  std::unique_ptr<server::http::Handlers> admin_;
  std::unique_ptr<server::http::HTTPServer> server_;
  std::thread thread_;
  int port_ = 0;
  int64_t default_group_ = 0;
  std::string token_;
};

TEST_F(AdminUsersHttp, EveryRouteButLoginNeedsAnAdministratorToken) {
  for (auto [method, path] : {std::pair{"GET", "/api/v1/user/query"},
                              {"GET", "/api/v1/user/group/query"},
                              {"POST", "/api/v1/user/create"},
                              {"POST", "/api/v1/user/group/delete"},
                              {"GET", "/api/v1/user/operation/log/query"}}) {
    auto r = support::Send(port_, method, path, method == std::string("GET") ? "" : "{}");
    EXPECT_EQ(Envelope(r).at("code").as_int64(), 6401) << path;
  }
  // A customer's token is not enough.
  token_ = token::GenToken("2@" + std::to_string(default_group_), (std::time(nullptr) + 3600) * 1000);
  EXPECT_EQ(Get("/api/v1/user/query").at("code").as_int64(), 6401);
}

TEST_F(AdminUsersHttp, AdministratorManagesGroupsAndCustomers) {
  LogIn();
  auto vip = Id(Ok(Post("/api/v1/user/group/create", {{"name", "vip"}, {"description", "big"}})));
  auto alice = Id(Ok(Post("/api/v1/user/create", {{"name", "alice"},
                                                    {"password", "secret-1"},
                                                    {"role", 2},
                                                    {"group_id", vip},
                                                    {"email", "alice@example.com"}})));
  auto bob = Id(Ok(Post("/api/v1/user/create",
                        {{"name", "bob"}, {"password", "secret-1"}, {"role", 2}, {"email", "bob@example.com"}})));
  EXPECT_EQ(Db().Count<pobj::Wallet>(), 2);
  EXPECT_EQ(Db().Count<pobj::RechargeRebate>(), 2);

  // Billing figures of the list: the wallet balance and the unpaid traffic bills.
  Db().UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", std::stoll(alice)), {{"f_balance", 12345}});
  pobj::BillDetailsFlow f;
  f.UserID = std::stoll(bob);
  f.OverdueAmount = 50;
  f.Status = 1;
  Db().Insert(f);
  auto list = Ok(Get("/api/v1/user/query?role=2&sort=name&order=asc"));
  EXPECT_EQ(list.at("total"), json::value(2));
  const auto& items = list.at("list").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("name"), json::value("alice"));
  EXPECT_EQ(items[0].at("balance"), json::value("123.45"));
  EXPECT_EQ(items[0].at("user_group_name"), json::value("vip"));
  EXPECT_EQ(items[1].at("balance"), json::value("0.00"));
  EXPECT_EQ(items[1].at("arrears"), json::value("0.50"));
  EXPECT_EQ(items[1].at("user_group_id"), json::value(std::to_string(default_group_)));

  // Moving bob and renaming the group keep counts and copied names right.
  Ok(Post("/api/v1/user/update", {{"id", bob}, {"groupId", vip}}));
  Ok(Post("/api/v1/user/group/update", {{"id", vip}, {"name", " gold "}}));
  for (const auto& u : Db().Find<pobj::User>(Where("f_role = ?", 2))) EXPECT_EQ(u.UserGroupName, "gold") << u.Name;
  auto groups = Ok(Get("/api/v1/user/group/query?sort=name&order=asc"));
  EXPECT_EQ(groups.at("total"), json::value(2));
  for (const auto& g : groups.at("list").as_array())
    EXPECT_EQ(g.at("user_num"), json::value(g.at("name") == json::value("gold") ? 2 : 0));

  EXPECT_EQ(Outcome(Post("/api/v1/user/group/delete", {{"id", vip}})), "6400 该分组下存在用户不能删除");
  EXPECT_EQ(Outcome(Post("/api/v1/user/group/delete", {{"id", std::to_string(default_group_)}})), "6400 不能删除默认分组");
  EXPECT_EQ(Outcome(Post("/api/v1/user/delete", {{"id", alice}})), "6400 暂不支持删除账号");
  EXPECT_EQ(Db().Count<pobj::User>(Where("f_role = ?", 2)), 2);

  // The login was recorded for the administrator's own list.
  auto logs = Ok(Get("/api/v1/user/login/log/query"));
  EXPECT_EQ(logs.at("total"), json::value(1));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("ip"), json::value("127.0.0.1"));
}

TEST_F(AdminUsersHttp, UndecodableRequestsAreRefusedBeforeTheToken) {
  auto r = support::Post(port_, "/api/v1/user/create", R"({"role":"admin"})");
  EXPECT_EQ(Outcome(Envelope(r)), "6400 解析请求失败: 请检测参数是否正确");
}

// The service binary itself, on each database engine: the administrator signs in, manages a group
// and a customer, and sees the customer's arrears.
class AdminUsersBinary : public ::testing::TestWithParam<std::string> {};

TEST_P(AdminUsersBinary, AdministratorSeesCustomersWithTheirArrears) {
  const std::string engine = GetParam();
  if (auto why = data::testing::Unavailable(engine); !why.empty()) {
    if (data::testing::ServicesRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  data::testing::TempDatabase tmp(engine);
  const auto& c = tmp.config();
  auto ports = support::FreePorts(2);
  support::ConfigParams p{.admin_port = ports[0], .user_port = ports[1]};
  p.db_yaml = c.DbType == "sqlite"
                  ? fmt::format("  db_type: sqlite\n  db_name: \"{}\"\n", c.DbName)
                  : fmt::format("  db_type: {}\n  host: \"{}\"\n  port: {}\n  user: \"{}\"\n  password: \"{}\"\n"
                                "  db_name: \"{}\"\n  ssl_mode: disable\n",
                                c.DbType, c.Host, c.Port, c.User, c.Password, c.DbName);
  support::Service svc(support::BaseConfig(p));
  svc.Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string(kAdminPassword)}});
  ASSERT_TRUE(svc.WaitForLog("[HTTP] server listening on")) << svc.Output();
  const int port = ports[0];

  auto call = [&](const support::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.error << r.body;
    auto e = json::parse(r.body).as_object();
    EXPECT_EQ(e.at("code").as_int64(), 6200) << r.body;
    return e.at("data").is_object() ? e.at("data").as_object() : json::object{};
  };
  auto login = call(support::Post(port, "/api/v1/login",
                                  json::serialize(json::object{{"name", "admin"}, {"password", kAdminPassword}})));
  EXPECT_EQ(login.at("customer_service"), json::value("https://support.example.test"));
  support::Headers auth{{"Authorization", "Bearer " + std::string(login.at("token").as_string())}};
  auto post = [&](const std::string& path, const json::object& body) {
    return call(support::Post(port, path, json::serialize(body), "application/json", auth));
  };

  auto vip = std::string(post("/api/v1/user/group/create", {{"name", "vip"}}).at("id").as_string());
  auto carol = std::string(post("/api/v1/user/create", {{"name", "carol"},
                                                         {"password", "secret-1"},
                                                         {"role", 2},
                                                         {"groupId", vip},
                                                         {"email", "carol@example.com"}})
                               .at("id")
                               .as_string());
  {
    auto data = tmp.Open();
    auto db = data->DB(Context::Background());
    EXPECT_EQ(db.Count<pobj::Wallet>(Where("f_user_id = ?", std::stoll(carol))), 1);
    for (int64_t cents : {1999, 1}) {
      pobj::BillDetailsFlow f;
      f.ID = snowflake::Generate();
      f.UserID = std::stoll(carol);
      f.OverdueAmount = cents;
      f.Status = 1;
      db.Insert(f);
    }
  }
  auto list = call(support::Get(port, "/api/v1/user/query?role=2&user_group_id=" + vip, auth));
  ASSERT_EQ(list.at("total"), json::value(1));
  const auto& row = list.at("list").as_array().at(0);
  EXPECT_EQ(row.at("id"), json::value(carol));
  EXPECT_EQ(row.at("arrears"), json::value("20.00"));
  EXPECT_EQ(row.at("balance"), json::value("0.00"));
  EXPECT_EQ(row.at("user_group_name"), json::value("vip"));

  post("/api/v1/user/group/update", {{"id", vip}, {"name", "gold"}, {"description", "renamed"}});
  auto groups = call(support::Get(port, "/api/v1/user/group/query?sort=name&order=asc", auth));
  ASSERT_EQ(groups.at("count"), json::value(2));
  EXPECT_EQ(groups.at("list").as_array().at(0).at("name"), json::value("gold"));
  EXPECT_EQ(groups.at("list").as_array().at(0).at("user_num"), json::value(1));
  list = call(support::Get(port, "/api/v1/user/query?id=" + carol, auth));
  EXPECT_EQ(list.at("list").as_array().at(0).at("user_group_name"), json::value("gold"));

  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Output();
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminUsersBinary, ::testing::Values("sqlite", "postgres", "mysql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv
