// The administrators' account and user-group routes of the running service: the admin listener's
// token rule, the account and group flows, and the rows they leave in the database.
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/user_group.h"
#include "internal/model/pobj/wallet.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

std::string Id(const json::object& d, const char* key = "id") {
  return d.contains(key) && d.at(key).is_string() ? std::string(d.at(key).as_string()) : "";
}

// An unpaid traffic bill of `cents` for the customer.
void Owe(data::Data& db, const std::string& user_id, int64_t cents) {
  pobj::BillDetailsFlow f;
  f.ID = support::RowId();
  f.UserID = std::stoll(user_id);
  f.OverdueAmount = cents;
  f.Status = 1;
  db.DB(Context::Background()).Insert(f);
}

class AdminUsers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.Start()); }
  support::App app_;
};

TEST_F(AdminUsers, EveryRouteButLoginNeedsAnAdministratorToken) {
  const support::Client anonymous = app_.Admin();
  for (auto [method, path] : {std::pair{"GET", "/api/v1/user/query"},
                              {"GET", "/api/v1/user/group/query"},
                              {"POST", "/api/v1/user/create"},
                              {"POST", "/api/v1/user/group/delete"},
                              {"GET", "/api/v1/user/operation/log/query"}}) {
    SCOPED_TRACE(path);
    ExpectOutcome(anonymous.Send(method, path, method == std::string("GET") ? "" : "{}"), 6401, "JWT token is missing");
  }
  // A customer's token is not enough.
  support::Client admin = app_.AdminSession();
  Ok(admin.Post("/api/v1/user/create", {{"name", "mallory"}, {"password", "secret-1"}, {"role", 2}, {"email", "mallory@example.com"}}));
  support::Client customer = app_.CustomerSession("mallory", "secret-1");
  ExpectOutcome(app_.Admin().Get("/api/v1/user/query", {{"Authorization", "Bearer " + customer.token()}}), 6401,
                "no permission");
}

TEST_F(AdminUsers, AdministratorManagesGroupsAndCustomers) {
  support::Client admin = app_.AdminSession();
  auto db = app_.OpenDb();
  auto d = [&] { return db->DB(Context::Background()); };
  const auto default_group = d().First<pobj::UserGroup>(Where("f_default = ?", 1));
  ASSERT_TRUE(default_group);

  auto vip = Id(Ok(admin.Post("/api/v1/user/group/create", {{"name", "vip"}, {"description", "big"}})));
  auto alice = Id(Ok(admin.Post("/api/v1/user/create", {{"name", "alice"},
                                                          {"password", "secret-1"},
                                                          {"role", 2},
                                                          {"group_id", vip},
                                                          {"email", "alice@example.com"}})));
  auto bob = Id(Ok(admin.Post("/api/v1/user/create",
                              {{"name", "bob"}, {"password", "secret-1"}, {"role", 2}, {"email", "bob@example.com"}})));
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());
  EXPECT_EQ(d().Count<pobj::Wallet>(), 2);
  EXPECT_EQ(d().Count<pobj::RechargeRebate>(), 2);

  // Billing figures of the list: the wallet balance and the unpaid traffic bills.
  d().UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", std::stoll(alice)), {{"f_balance", 12345}});
  Owe(*db, bob, 50);
  auto list = Ok(admin.Get("/api/v1/user/query?role=2&sort=name&order=asc"));
  EXPECT_EQ(list.at("total"), json::value(2));
  const auto& items = list.at("list").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("name"), json::value("alice"));
  EXPECT_EQ(items[0].at("balance"), json::value("123.45"));
  EXPECT_EQ(items[0].at("user_group_name"), json::value("vip"));
  EXPECT_EQ(items[1].at("balance"), json::value("0.00"));
  EXPECT_EQ(items[1].at("arrears"), json::value("0.50"));
  EXPECT_EQ(items[1].at("user_group_id"), json::value(std::to_string(default_group->ID)));

  // Moving bob and renaming the group keep counts and copied names right.
  Ok(admin.Post("/api/v1/user/update", {{"id", bob}, {"groupId", vip}}));
  Ok(admin.Post("/api/v1/user/group/update", {{"id", vip}, {"name", " gold "}}));
  for (const auto& u : d().Find<pobj::User>(Where("f_role = ?", 2))) EXPECT_EQ(u.UserGroupName, "gold") << u.Name;
  auto groups = Ok(admin.Get("/api/v1/user/group/query?sort=name&order=asc"));
  EXPECT_EQ(groups.at("total"), json::value(2));
  for (const auto& g : groups.at("list").as_array())
    EXPECT_EQ(g.at("user_num"), json::value(g.at("name") == json::value("gold") ? 2 : 0));

  ExpectOutcome(admin.Post("/api/v1/user/group/delete", {{"id", vip}}), 6400, "ErrorUserGroupUserNum");
  ExpectOutcome(admin.Post("/api/v1/user/group/delete", {{"id", std::to_string(default_group->ID)}}), 6400,
                "ErrorUserGroupDefault");
  ExpectOutcome(admin.Post("/api/v1/user/delete", {{"id", alice}}), 6400, "暂不支持删除账号");
  EXPECT_EQ(d().Count<pobj::User>(Where("f_role = ?", 2)), 2);

  // The login was recorded for the administrator's own list.
  auto logs = Ok(admin.Get("/api/v1/user/login/log/query"));
  EXPECT_EQ(logs.at("total"), json::value(1));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("ip"), json::value("127.0.0.1"));
}

TEST_F(AdminUsers, UndecodableRequestsAreRefusedBeforeTheToken) {
  ExpectOutcome(app_.Admin().PostRaw("/api/v1/user/create", R"({"role":"admin"})"), 6400,
                "解析请求失败: 请检测参数是否正确");
}

// On each database engine: the administrator signs in, manages a group and a customer, and sees
// the customer's arrears.
class AdminUsersOnEngine : public support::EngineTest {};

TEST_P(AdminUsersOnEngine, AdministratorSeesCustomersWithTheirArrears) {
  support::App app({}, db().config());
  ASSERT_TRUE(app.Start());
  support::Client admin = app.Admin();
  EXPECT_EQ(Ok(admin.LogInAdmin("admin", support::kAdminPassword)).at("customer_service"),
            json::value("https://support.example.test"));

  auto vip = Id(Ok(admin.Post("/api/v1/user/group/create", {{"name", "vip"}})));
  auto carol = Id(Ok(admin.Post("/api/v1/user/create", {{"name", "carol"},
                                                          {"password", "secret-1"},
                                                          {"role", 2},
                                                          {"groupId", vip},
                                                          {"email", "carol@example.com"}})));
  ASSERT_FALSE(carol.empty());
  {
    auto data = db().Open();
    EXPECT_EQ(data->DB(Context::Background()).Count<pobj::Wallet>(Where("f_user_id = ?", std::stoll(carol))), 1);
    for (int64_t cents : {1999, 1}) Owe(*data, carol, cents);
  }
  auto list = Ok(admin.Get("/api/v1/user/query?role=2&user_group_id=" + vip));
  ASSERT_EQ(list.at("total"), json::value(1));
  const auto& row = list.at("list").as_array().at(0);
  EXPECT_EQ(row.at("id"), json::value(carol));
  EXPECT_EQ(row.at("arrears"), json::value("20.00"));
  EXPECT_EQ(row.at("balance"), json::value("0.00"));
  EXPECT_EQ(row.at("user_group_name"), json::value("vip"));

  Ok(admin.Post("/api/v1/user/group/update", {{"id", vip}, {"name", "gold"}, {"description", "renamed"}}));
  auto groups = Ok(admin.Get("/api/v1/user/group/query?sort=name&order=asc"));
  ASSERT_EQ(groups.at("count"), json::value(2));
  EXPECT_EQ(groups.at("list").as_array().at(0).at("name"), json::value("gold"));
  EXPECT_EQ(groups.at("list").as_array().at(0).at("user_num"), json::value(1));
  list = Ok(admin.Get("/api/v1/user/query?id=" + carol));
  EXPECT_EQ(list.at("list").as_array().at(0).at("user_group_name"), json::value("gold"));

  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

QV_ENGINE_SUITE(AdminUsersOnEngine);

}  // namespace
}  // namespace qv
