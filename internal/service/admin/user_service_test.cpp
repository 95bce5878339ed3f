// The administrators' account and user-group routes, bound and called in-process over a real
// database (SQLite always; PostgreSQL and MariaDB when configured): request decoding, the service,
// the account and group flows, and the JSON of the replies.
#include "internal/module/testing/accounts.h"
#include "internal/service/admin/user_service.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/all.h"
#include "internal/conf/runtime.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"
#include "internal/server/middleware/request_context.h"
#include "internal/service/admin/user_group_service.h"
#include "pkg/cache/cache.h"
#include "pkg/token/token.h"

namespace qv::service::admin {
namespace {

using data::Where;
namespace json = boost::json;
namespace mw = server::middleware;

// Several request bodies below spell this password out, so a change here must be made there too.
constexpr char kAdminPassword[] = "Init-Admin-9";

// Gives each test a fresh migrated database on the engine named by the parameter, with the
// accounts module wired over it and a default group and administrator seeded. Tests send requests
// through Call and its two wrappers, then check the reply, the stored rows or both.
class AdminUserApiTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A missing engine skips the test, or fails it where the services are required. Both macros
    // return from SetUp, so nothing below runs without a database.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // The cache, signing key and customer-service value are set through free functions rather than
    // handed to the graph, so they must be in place before the first login.
    cache::InitCache();
    token::SetSigningKey("0123456789abcdefg");
    conf::SetCustomerService("https://support.example.test");
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();

    graph_ = std::make_unique<biz::testing::AccountGraph>(*data_, kAdminPassword);

    // The ids are kept because they are assigned while seeding and the tests cannot know them
    // beforehand.
    auto seeded = biz::testing::SeedAccounts(*data_, kAdminPassword);
    default_group_ = seeded.default_group;
    admin_id_ = seeded.admin;
  }

  // The envelope of one call, as the listener renders it (filters aside); caller 0 = no token.
  json::object Call(const std::string& method, const std::string& path, const std::string& payload,
                    int64_t caller = -1) {
    // Any negative caller stands for the seeded administrator; its id is known only after SetUp,
    // so it cannot be the default argument itself.
    if (caller < 0) caller = admin_id_;
    auto req = std::make_shared<api::common::HttpRequest>();
    req->method = method;
    req->path = path;
    (method == "GET" ? req->query : req->body) = payload;
    // A GET carries the payload as its query string, also repeated in the target; other methods
    // carry it as a JSON body.
    req->target = path + (method == "GET" && !payload.empty() ? "?" + payload : "");
    if (method != "GET") req->headers.emplace_back("Content-Type", "application/json");
    req->headers.emplace_back("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0");
    // The host without its port is what the tests expect back as the login and registration
    // address.
    req->remote_addr = "198.51.100.9:5000";
    Context ctx = mw::WithHttpRequest(bg_, req);
    // No filter runs here to identify the caller, so the id is put in the context by hand, as
    // decimal text.
    if (caller != 0) ctx = ctx.WithValue(mw::kUserIDKey, std::to_string(caller));
    const auto* route = handlers().Find(method, path);
    // Thrown outside the try block: a wrong path in a test must fail it, not come back as an error
    // envelope.
    if (!route) throw std::logic_error("no route " + method + " " + path);
    std::string text;
    try {
      // Decoding sits inside the try block as well, so a field of the wrong type gives an error
      // envelope just as a refusal by the service does.
      auto msg = route->decode(*req);
      text = api::common::EncodeReply(*req, route->invoke(ctx, msg)).body;
    } catch (...) {
      text = api::common::EncodeError(*req, std::current_exception()).body;
    }
    return json::parse(text).as_object();
  }
  // "code msg" of a call.
  std::string Outcome(const std::string& method, const std::string& path, const std::string& payload,
                      int64_t caller = -1) {
    // Joins both parts so that a table row can state its whole expectation in one text, such as
    // "6200 success".
    auto r = Call(method, path, payload, caller);
    return std::to_string(r.at("code").as_int64()) + " " + std::string(r.at("msg").as_string());
  }
  json::object Data(const std::string& method, const std::string& path, const std::string& payload) {
    auto r = Call(method, path, payload);
    // This expectation does not stop the test. When data is not an object the caller gets an empty
    // one, and its next at() throws.
    EXPECT_EQ(r.at("code").as_int64(), 6200) << r.at("msg").as_string();
    return r.at("data").is_object() ? r.at("data").as_object() : json::object{};
  }

  // Role 2 is a customer, who must have an e-mail address; deriving it from the name keeps
  // addresses distinct. An empty group puts the account in the default group. The key is written
  // groupId here and group_id elsewhere, and both spellings are accepted.
  int64_t CreateCustomer(const std::string& name, const std::string& group_id = "") {
    auto d = Data("POST", "/api/v1/user/create",
                  json::serialize(json::object{{"name", name},
                                               {"password", "secret-1"},
                                               {"role", 2},
                                               {"groupId", group_id},
                                               {"email", name + "@example.com"}}));
    return std::stoll(std::string(d.at("id").as_string()));
  }
  // Ids come back as text, hence the conversion to a number for comparing with stored rows.
  int64_t CreateGroup(const std::string& name) {
    auto d = Data("POST", "/api/v1/user/group/create", json::serialize(json::object{{"name", name}}));
    return std::stoll(std::string(d.at("id").as_string()));
  }
  // Reads the stored row past the service, so a test sees what was saved and not what a reply
  // claims. The account must exist, or value() throws.
  pobj::User User(int64_t id) { return data_->DB(bg_).Get<pobj::User>(id).value(); }
  // Returns the stored member counter, not a count of accounts, so it shows whether a flow kept
  // the counter in step. The group must exist.
  int64_t Members(int64_t group) { return data_->DB(bg_).Get<pobj::UserGroup>(group)->UserNum; }
  // Writes a login record directly, without a login, so a test decides exactly how many records an
  // account has.
  void AddLogin(int64_t user) {
    pobj::LoginLog l;
    l.UserID = user;
    l.IP = "192.0.2.1";
    data_->DB(bg_).Insert(l);
  }

  Context bg_ = Context::Background();
  // The order of these three matters: members are destroyed in reverse, so the graph goes first,
  // then the data layer it uses, then the database under both.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<biz::testing::AccountGraph> graph_;
  // The admin routes the accounts module registered.
  const server::http::Handlers& handlers() const { return *graph_->harness->admin; }
  // Both ids stay 0 until SetUp has seeded the accounts.
  int64_t default_group_ = 0;
  int64_t admin_id_ = 0;
};

// Compares the whole table in registration order, account routes before group routes. Adding,
// renaming or reordering a route must be matched here.
TEST_P(AdminUserApiTest, TableOfRoutesAndOperations) {
  const auto& h = handlers();
  std::vector<std::string> got;
  // Each entry joins method, path and operation name, so a change in any of the three shows up.
  for (const auto& r : h.Routes()) got.push_back(r.method + " " + r.path + " " + r.operation);
  const std::string u = "/api.admin.user.v1.UserService/", g = "/api.admin.user_group.v1.UserGroupService/";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "POST /api/v1/user/create " + u + "CreateUser",
                     "POST /api/v1/user/update " + u + "UpdateUser",
                     "POST /api/v1/user/update/pwd " + u + "UpdateUserPwd",
                     "POST /api/v1/user/update/batch " + u + "UpdateBatchUser",
                     "POST /api/v1/user/delete " + u + "DeleteUser",
                     "GET /api/v1/user/query " + u + "ListUser",
                     "POST /api/v1/login " + u + "Login",
                     "GET /api/v1/user/login/log/query " + u + "LoginLogList",
                     "POST /api/v1/user/login/log/delete " + u + "LoginLogDelete",
                     "GET /api/v1/user/operation/log/query " + u + "OperationLogList",
                     "POST /api/v1/user/group/create " + g + "CreateUserGroup",
                     "POST /api/v1/user/group/update " + g + "UpdateUserGroup",
                     "POST /api/v1/user/group/delete " + g + "DeleteUserGroup",
                     "GET /api/v1/user/group/query " + g + "ListUserGroup",
                 }));
}

// The customer is created first so that the fourth case fails on the role alone: the name and
// password are right.
TEST_P(AdminUserApiTest, Login) {
  CreateCustomer("carol");
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"password":"x"})", "6400 请输入正确账号"},
      {R"({"name":"admin"})", "6400 请输入密码"},
      {R"({"name":"admin","password":"wrong-1"})", "6400 请输入正确账号/密码"},
      {R"({"name":"carol","password":"secret-1"})", "6400 请输入正确账号/密码"},  // customers cannot
      {R"({"name":"admin","password":"Init-Admin-9"})", "6200 success"},
  };
  // Caller 0 sends these without a user id, as someone not yet logged in would.
  for (const auto& c : cases) EXPECT_EQ(Outcome("POST", "/api/v1/login", c.body, 0), c.want) << c.body;

  auto d = Data("POST", "/api/v1/login", R"({"name":"admin","password":"Init-Admin-9"})");
  // The id is text while the role is a number; comparing JSON values checks the type too.
  EXPECT_EQ(d.at("user_id"), json::value(std::to_string(admin_id_)));
  EXPECT_EQ(d.at("role"), json::value(1));
  EXPECT_EQ(d.at("email"), json::value(""));
  EXPECT_EQ(d.at("ip_login"), json::value("198.51.100.9"));
  EXPECT_EQ(d.at("customer_service"), json::value("https://support.example.test"));
  // Token and login time differ from run to run, so they are checked only for being set.
  EXPECT_FALSE(d.at("token").as_string().empty());
  EXPECT_GT(d.at("login_last_at").as_int64(), 0);
}

// Covers the two roles apart, then the refusals. An administrator has no group or e-mail, and a
// customer gets a group, a wallet and a rebate row.
TEST_P(AdminUserApiTest, CreateUser) {
  auto admin = Data("POST", "/api/v1/user/create",
                    R"({"name":"root2","password":"secret-1","role":1,"group_id":"123","email":"r@example.com"})");
  // Group 123 does not exist, yet the request passes: for role 1 the group and the e-mail are
  // dropped, not checked.
  EXPECT_EQ(admin.at("group_id"), json::value("0"));
  // The request gave no status, so 1 is the value filled in on creation.
  EXPECT_EQ(admin.at("status"), json::value(1));
  auto root2 = User(std::stoll(std::string(admin.at("id").as_string())));
  EXPECT_EQ(root2.Email, "");
  EXPECT_EQ(root2.UserGroupID, 0);

  auto vip = CreateGroup("vip");
  int64_t alice = CreateCustomer("alice");
  int64_t bob = CreateCustomer("bob", std::to_string(vip));
  // Alice named no group and landed in the default one; bob named vip and also got its name stored
  // beside the id.
  EXPECT_EQ(User(alice).UserGroupID, default_group_);
  EXPECT_EQ(User(alice).IPRegister, "198.51.100.9");
  EXPECT_EQ(User(bob).UserGroupName, "vip");
  // One member each: alice here and bob in vip. The administrator made above raised neither
  // counter.
  EXPECT_EQ(Members(default_group_), 1);
  EXPECT_EQ(Members(vip), 1);
  auto db = data_->DB(bg_);
  // Both rows must exist as soon as the account does, exactly one of each.
  EXPECT_EQ(db.Count<pobj::Wallet>(Where("f_user_id = ?", alice)), 1);
  EXPECT_EQ(db.Count<pobj::RechargeRebate>(Where("f_user_id = ?", alice)), 1);

  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"name":"alice","password":"secret-1","role":2,"email":"a2@example.com"})", "6400 当前名称已存在"},
      {R"({"name":"dave","password":"secret-1","role":2})", "6400 必填项不能为空"},
      {R"({"name":"dave","password":"secret-1","role":2,"email":"alice@example.com"})", "6400 当前邮箱已存在"},
      {R"({"name":"dave","password":"secret-1","role":2,"email":"not-an-address"})", "6400 请输入正确的邮箱"},
      {R"({"name":"da","password":"secret-1","role":1})", "6400 请输入3-20位账号"},
      {R"({"name":"dave","password":"abc","role":1})", "6400 请输入5-30位密码"},
      {R"({"name":"dave","password":"secret-1","role":3})", "6400 非法的用户身份"},
      {R"({"name":"dave","password":"secret-1","role":1,"status":3})", "6400 非法的状态类型"},
      {R"({"name":"dave","password":"secret-1","role":2,"email":"d@example.com","group_id":"424242"})",
       "6400 非法的用户分组"},
  };
  // Taken before the refused requests and compared after them: a refusal must leave no account
  // behind.
  int64_t users = db.Count<pobj::User>();
  // Each body breaks one rule and is otherwise acceptable, so the message shows which rule
  // answered. For instance "da" has two characters where three is the least.
  for (const auto& c : cases) EXPECT_EQ(Outcome("POST", "/api/v1/user/create", c.body), c.want) << c.body;
  EXPECT_EQ(db.Count<pobj::User>(), users);
}

// Follows one customer through a change of e-mail and group, then the limits on administrators,
// then the refusals.
TEST_P(AdminUserApiTest, UpdateUser) {
  auto vip = CreateGroup("vip");
  int64_t alice = CreateCustomer("alice");
  auto id = std::to_string(alice);

  auto d = Data("POST", "/api/v1/user/update",
                R"({"id":")" + id + R"(","email":"new@example.com","groupId":")" + std::to_string(vip) + R"(","userPort":"x"})");
  // The request spelled the key groupId and also sent userPort, which the service does not use;
  // neither gets in the way.
  EXPECT_EQ(d.at("group_id"), json::value(std::to_string(vip)));
  EXPECT_EQ(User(alice).Email, "new@example.com");
  EXPECT_EQ(User(alice).UserGroupName, "vip");
  // Alice's move takes her off one counter and adds her to the other: vip goes from 0 to 1 and the
  // default group from 1 to 0.
  EXPECT_EQ(Members(vip), 1);
  EXPECT_EQ(Members(default_group_), 0);

  // The e-mail change is recorded with the previous address.
  auto logs = Data("GET", "/api/v1/user/operation/log/query", "user_id=" + id + "&category=1");
  // A total of 1 also shows that creating the account wrote no e-mail record of its own.
  EXPECT_EQ(logs.at("total"), json::value(1));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("describe"), json::value("alice@example.com"));

  // The built-in administrator keeps everything but its password.
  Data("POST", "/api/v1/user/update",
       R"({"id":")" + std::to_string(admin_id_) +
           R"(","email":"boss@example.com","status":2,"group_id":")" + std::to_string(vip) + R"(","password":"Other-Pass-1"})");
  // The update above was answered with success: e-mail, status and group were dropped silently,
  // not refused.
  auto admin = User(admin_id_);
  EXPECT_EQ(admin.Email, "");
  EXPECT_EQ(admin.Status, 1);
  EXPECT_EQ(admin.UserGroupID, 0);
  // The password sent in that same request did take effect.
  EXPECT_EQ(Outcome("POST", "/api/v1/login", R"({"name":"admin","password":"Other-Pass-1"})", 0), "6200 success");

  // Gives the table below an address that is already taken by another account.
  int64_t bob = CreateCustomer("bob");
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"email":"x@example.com"})", "6400 Missing condition"},
      {R"({"id":"abc"})", "6400 Missing condition"},
      {R"({"id":"424242"})", "6404 未查询到数据"},
      {R"({"id":")" + id + R"(","group_id":"424242"})", "6400 非法的用户组"},
      {R"({"id":")" + id + R"(","email":"bob@example.com"})", "6400 当前邮箱已存在"},
      {R"({"id":")" + id + R"(","email":"broken"})", "6400 请输入正确的邮箱"},
      {R"({"id":")" + id + R"(","password":"abc"})", "6400 请输入5-30位密码"},
      {R"({"id":")" + id + R"(","status":3})", "6400 非法的状态类型"},
  };
  // An id that is missing or not a number counts as no condition, while a well-formed unknown id
  // is reported as not found.
  for (const auto& c : cases) EXPECT_EQ(Outcome("POST", "/api/v1/user/update", c.body), c.want) << c.body;
  // The refused attempt to take bob's address must not have touched his account.
  EXPECT_EQ(User(bob).Email, "bob@example.com");

  // An account without a group cannot be given one; nothing changes.
  auto root2 = Data("POST", "/api/v1/user/create", R"({"name":"root2","password":"secret-1","role":1})");
  // The reply is the only source of the new id, needed in the request and again for reading the
  // row.
  std::string root2_id(root2.at("id").as_string());
  EXPECT_EQ(Outcome("POST", "/api/v1/user/update", R"({"id":")" + root2_id + R"(","group_id":")" + std::to_string(vip) + R"("})"),
            "6500 缺失分组id");
  EXPECT_EQ(User(std::stoll(root2_id)).UserGroupID, 0);
  // Still 1, which is alice from the first update: the failed move did not leave the counter
  // raised.
  EXPECT_EQ(Members(vip), 1);
}

// Moves three customers out of three different groups at once, after the refusals have shown that
// a bad request moves nobody.
TEST_P(AdminUserApiTest, UpdateBatchUserMovesAndRecounts) {
  int64_t g1 = CreateGroup("g1"), g2 = CreateGroup("g2"), target = CreateGroup("target");
  // Alice goes to the default group, bob to g1 and carol to g2, so a recount that covers only one
  // source group would be noticed.
  int64_t a = CreateCustomer("alice"), b = CreateCustomer("bob", std::to_string(g1)),
          c = CreateCustomer("carol", std::to_string(g2));
  // Ids travel as text in JSON, so the numbers are converted here.
  auto ids = [](std::initializer_list<int64_t> l) {
    json::array out;
    for (auto i : l) out.emplace_back(std::to_string(i));
    return out;
  };
  auto body = [&](json::array list, const std::string& group) {
    return json::serialize(json::object{{"ids", std::move(list)}, {"group_id", group}});
  };
  // Three refusals from three checks: an empty group is stopped in the service, an unknown group
  // in the use case, and an empty id list as a missing condition.
  EXPECT_EQ(Outcome("POST", "/api/v1/user/update/batch", body(ids({a, b, c}), "")), "6500 非法的用户组id");
  EXPECT_EQ(Outcome("POST", "/api/v1/user/update/batch", body(ids({a}), "424242")), "6500 用户分组不存在");
  EXPECT_EQ(Outcome("POST", "/api/v1/user/update/batch", body({}, std::to_string(target))), "6400 Missing condition");
  // An administrator in the list rolls the whole move back.
  EXPECT_EQ(Outcome("POST", "/api/v1/user/update/batch", body(ids({a, admin_id_}), std::to_string(target))),
            "6500 缺失分组id");
  // Alice came before the administrator in the list, so she would have moved already if the batch
  // were not undone as a whole.
  EXPECT_EQ(User(a).UserGroupID, default_group_);

  EXPECT_EQ(Outcome("POST", "/api/v1/user/update/batch", body(ids({a, b, c}), std::to_string(target))), "6200 success");
  for (int64_t u : {a, b, c}) {
    EXPECT_EQ(User(u).UserGroupID, target);
    EXPECT_EQ(User(u).UserGroupName, "target");
  }
  // The target gained three members, and each source group, which held one, is back to 0.
  EXPECT_EQ(Members(target), 3);
  for (int64_t g : {default_group_, g1, g2}) EXPECT_EQ(Members(g), 0);
}

// Sets wallets and bills directly in the database, then checks the text shown for them and the
// filters of the same route.
TEST_P(AdminUserApiTest, ListShowsBalanceAndArrearsAsMoneyText) {
  int64_t rich = CreateCustomer("rich"), poor = CreateCustomer("poor"), fresh = CreateCustomer("fresh");
  auto db = data_->DB(bg_);
  // In cents: 12345 must be shown as "123.45", and -50 as "-0.50" with the sign kept below one
  // unit.
  db.UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", rich), {{"f_balance", 12345}});
  db.UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", poor), {{"f_balance", -50}});
  // An account without a wallet row must still be listed, with a balance of "0.00".
  db.Delete<pobj::Wallet>(Where("f_user_id = ?", fresh));
  // Only rows with status 1 count as arrears: 250 + 1000 = 1250 cents, shown as "12.50". The 999
  // with status 0 is left out.
  for (auto [cents, status] : {std::pair{250, 1}, {1000, 1}, {999, 0}}) {
    pobj::BillDetailsFlow f;
    f.UserID = poor;
    f.OverdueAmount = cents;
    f.Status = status;
    db.Insert(f);
  }

  auto d = Data("GET", "/api/v1/user/query", "sort=name&order=asc");
  // Three customers and the seeded administrator.
  EXPECT_EQ(d.at("total"), json::value(4));
  EXPECT_EQ(d.at("count"), json::value(4));
  // Keyed by name, so these checks do not depend on the order of the rows.
  std::map<std::string, std::pair<std::string, std::string>> money;
  for (const auto& item : d.at("list").as_array()) {
    const auto& u = item.as_object();
    money[std::string(u.at("name").as_string())] = {std::string(u.at("balance").as_string()),
                                                    std::string(u.at("arrears").as_string())};
  }
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(money["rich"], P("123.45", "0.00"));
  EXPECT_EQ(money["poor"], P("-0.50", "12.50"));
  EXPECT_EQ(money["fresh"], P("0.00", "0.00"));
  EXPECT_EQ(money["admin"], P("0.00", "0.00"));

  // The keyword "oo" is found only in "poor". A group that is not a number filters nothing, and a
  // limit does not lower the total.
  struct Case {
    std::string query;
    int64_t total;
  } cases[] = {
      {"role=2", 3}, {"keyword=oo", 1}, {"role=1", 1}, {"id=" + std::to_string(rich), 1},
      {"user_group_id=" + std::to_string(default_group_), 3}, {"user_group_id=abc", 4}, {"limit=2&offset=0", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(Data("GET", "/api/v1/user/query", c.query).at("total"), json::value(c.total)) << c.query;
  // The same limit does lower count, which covers the returned page alone.
  EXPECT_EQ(Data("GET", "/api/v1/user/query", "limit=2").at("count"), json::value(2));

  auto none = Call("GET", "/api/v1/user/query", "keyword=nobody");
  // Compared as text to pin the null list and the order of the keys, which a comparison of parsed
  // values would not show.
  EXPECT_EQ(json::serialize(none.at("data")), R"({"list":null,"total":0,"count":0})");
  // The column is not among the sortable ones, so the request is refused rather than answered
  // unsorted.
  EXPECT_EQ(Outcome("GET", "/api/v1/user/query", "sort=password"), "6400 非法的排序字段");
  EXPECT_EQ(Outcome("GET", "/api/v1/user/query", "order=up"), "6400 非法的排序方式");
}

// Four records in all: one for the administrator, two for alice and one for bob.
TEST_P(AdminUserApiTest, LoginRecords) {
  int64_t alice = CreateCustomer("alice"), bob = CreateCustomer("bob");
  AddLogin(admin_id_);
  AddLogin(alice);
  AddLogin(alice);
  AddLogin(bob);
  // Reads the total through the route, so each check below also runs the choice of account made
  // from user_id.
  auto total = [&](const std::string& q) { return Data("GET", "/api/v1/user/login/log/query", q).at("total").as_int64(); };
  EXPECT_EQ(total(""), 1);  // the caller's own
  EXPECT_EQ(total("userId=" + std::to_string(alice)), 2);
  EXPECT_EQ(total("user_id=abc"), 4);  // not a number: every account

  // Without any condition the deletion would cover the whole table, so it is refused.
  EXPECT_EQ(Outcome("POST", "/api/v1/user/login/log/delete", "{}"), "6400 Missing condition");
  auto alice_logs = data_->DB(bg_).Find<pobj::LoginLog>(Where("f_user_id = ?", alice));
  // Both conditions must hold: bob's id with alice's record deletes nothing.
  Data("POST", "/api/v1/user/login/log/delete",
       json::serialize(json::object{{"ids", json::array{std::to_string(alice_logs[0].ID)}},
                                    {"user_ids", json::array{std::to_string(bob)}}}));
  // All four records are still there.
  EXPECT_EQ(total("user_id=abc"), 4);
  // Role 2 takes the three customer records, so the administrator's one is left.
  Data("POST", "/api/v1/user/login/log/delete", R"({"role":2})");
  EXPECT_EQ(total("user_id=abc"), 1);
  EXPECT_EQ(total(""), 1);
}

// The cases run in order and build on each other: the first four must leave the old password
// valid, or the last, which gives it again, would fail.
TEST_P(AdminUserApiTest, OwnPassword) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"password":"Init-Admin-9","new_pwd":"Next-Pass-1"})", "6400 必填项不能为空"},
      {R"({"password":"Init-Admin-9","new_pwd":"Next-Pass-1","again_pwd":"Next-Pass-2"})", "6400 两次密码不一致"},
      {R"({"password":"wrong-pass","newPwd":"Next-Pass-1","againPwd":"Next-Pass-1"})", "6400 请输入正确密码"},
      {R"({"password":"Init-Admin-9","new_pwd":"Init-Admin-9","again_pwd":"Init-Admin-9"})", "6400 新密码和旧密码一致"},
      {R"({"password":"Init-Admin-9","new_pwd":"Next-Pass-1","again_pwd":"Next-Pass-1"})", "6200 success"},
  };
  // Sent as the seeded administrator, whose id in the context decides which password changes.
  for (const auto& c : cases) EXPECT_EQ(Outcome("POST", "/api/v1/user/update/pwd", c.body), c.want) << c.body;
  // Proves that the new password was stored, not just that the request was answered with success.
  EXPECT_EQ(Outcome("POST", "/api/v1/login", R"({"name":"admin","password":"Next-Pass-1"})", 0), "6200 success");
}

// Checks the reply and the row, since a deletion that only marks the account would set DeletedAt.
TEST_P(AdminUserApiTest, DeleteUserIsRefusedAndChangesNothing) {
  int64_t alice = CreateCustomer("alice");
  EXPECT_EQ(Outcome("POST", "/api/v1/user/delete", R"({"id":")" + std::to_string(alice) + R"("})"), "6400 暂不支持删除账号");
  EXPECT_EQ(User(alice).DeletedAt, 0);
}

// Runs one group through its life: created as the default, renamed, protected from deletion while
// default, then deleted once another group has taken over.
TEST_P(AdminUserApiTest, GroupRoutes) {
  auto created = Data("POST", "/api/v1/user/group/create", R"({"name":" vip ","description":"big","isDefault":1})");
  std::string vip(created.at("id").as_string());
  // The name was sent with blanks around it and is trimmed before it is stored.
  EXPECT_EQ(created.at("name"), json::value("vip"));
  EXPECT_EQ(created.at("is_default"), json::value(1));
  EXPECT_EQ(created.at("user_num"), json::value(0));

  // A request without a description clears it.
  auto updated = Data("POST", "/api/v1/user/group/update", R"({"id":")" + vip + R"(","name":"gold"})");
  EXPECT_EQ(updated.at("description"), json::value(""));
  EXPECT_EQ(updated.at("name"), json::value("gold"));

  // These rows rely on the state left above: the group is now called gold and is the default.
  // Hence "gold" is taken, its default flag cannot be withdrawn and it cannot be deleted.
  struct Case {
    std::string path, body, want;
  } cases[] = {
      {"/api/v1/user/group/create", R"({"name":"gold"})", "6400 当前名称已存在"},
      {"/api/v1/user/group/create", R"({"name":""})", "6400 Missing condition"},
      {"/api/v1/user/group/create", R"({"name":"x","is_default":"one"})", "6400 解析请求失败: 请检测参数是否正确"},
      {"/api/v1/user/group/update", R"({"id":")" + vip + R"(","is_default":2})", "6500 默认分组不支持取消"},
      {"/api/v1/user/group/update", R"({"id":"abc"})", "6400 Missing condition"},
      {"/api/v1/user/group/update", R"({"id":"424242"})", "6404 未查询到数据"},
      {"/api/v1/user/group/update", R"({"id":")" + vip + R"(","name":"默认分组"})", "6500 分组已存在"},
      {"/api/v1/user/group/delete", R"({"id":")" + vip + R"("})", "6400 不能删除默认分组"},
      {"/api/v1/user/group/delete", R"({"id":"424242"})", "6200 success"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome("POST", c.path, c.body), c.want) << c.path << " " << c.body;

  // A limit of 0 does not mean an empty page: both groups come back.
  auto list = Data("GET", "/api/v1/user/group/query", "sort=name&order=asc&limit=0");
  EXPECT_EQ(list.at("total"), json::value(2));
  EXPECT_EQ(list.at("count"), json::value(2));
  // The renamed group must sort before the seeded one, whose name is Chinese, on every engine.
  EXPECT_EQ(list.at("list").as_array().at(0).at("name"), json::value("gold"));
  EXPECT_EQ(Outcome("GET", "/api/v1/user/group/query", "sort=nickname"), "6400 非法的排序字段");

  // Making the seeded group the default takes the flag from the other group, which is what allows
  // the deletion that follows.
  Data("POST", "/api/v1/user/group/update", R"({"id":")" + std::to_string(default_group_) + R"(","is_default":1})");
  EXPECT_EQ(Outcome("POST", "/api/v1/user/group/delete", R"({"id":")" + vip + R"("})"), "6200 success");
  // Only the seeded group remains.
  EXPECT_EQ(Data("GET", "/api/v1/user/group/query", "").at("total"), json::value(1));
}

// Runs each test once per engine, with the engine's name as the suffix of the test name; it must
// therefore hold only characters that gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Engines, AdminUserApiTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::service::admin
