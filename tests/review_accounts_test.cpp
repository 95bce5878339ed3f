// Start-up configuration and the account routes as a new user and an operator meet them: XML
// configuration files, the billing mode and call-back port lines at start, list paging, the
// default group across restarts, the customer login's own outcomes, accounts named "admin" and
// the password login throttle on both listeners.
#include <signal.h>

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/user_group.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// Gives "" when the key is absent or its value is not a string, instead of throwing. A reply
// without an id therefore shows up later, as a request with an empty id.
std::string Id(const json::object& d, const char* key = "id") {
  return d.contains(key) && d.at(key).is_string() ? std::string(d.at(key).as_string()) : "";
}

// Passed to each Service that the two start-up tests launch themselves; the account tests below go
// through support::App instead.
const std::map<std::string, std::optional<std::string>> kSecrets = {
    {"QUORVEL_ADMIN_PASSWORD", std::string(support::kAdminPassword)},
    {"QUORVEL_JWT_SECRET", std::string(support::kJwtKey)},
    {"QUORVEL_DATA_KEY", std::string(support::kDataKeyHex)}};

TEST(StartupReview, XmlConfigurationAndTheBillingModeLine) {
  const std::string kInvalid = "计费系统工作模式设定非法，将采用调试模式运行";
  // The mode is matched with its case: "Release" is reported as illegal and falls back to debug
  // mode, while "release" selects the live mode.
  struct Case {
    std::string mode, line;
  } cases[] = {{"Release", kInvalid}, {"release", "计费系统工作模式：正式"}, {"debug", "计费系统工作模式：调试"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new service starts for each mode, so each round takes its own pair of ports.
    auto ports = support::FreePorts(2);
    support::Service svc(support::BaseConfig({.admin_port = ports[0], .user_port = ports[1]}));
    svc.WriteFile("data/.keep", "");  // the SQLite file's directory
    // Read after config.yaml (name order), so its values win.
    svc.WriteFile("configs/z.xml", "<?xml version=\"1.0\"?>\n<config>\n"
                                   "  <system_switch><bill_task_mode>" + c.mode + "</bill_task_mode></system_switch>\n"
                                   "  <customer><customerUrl>https://xml.example.test/help</customerUrl></customer>\n"
                                   "</config>\n");
    svc.Start({"-conf", "configs"}, kSecrets);
    ASSERT_TRUE(svc.WaitForLog(support::kRunning)) << svc.Output();
    // Exactly one line: a repeated report fails as well as a missing one.
    EXPECT_EQ(svc.Count(c.line), 1) << svc.Output();
    // Skipped for the illegal mode, where this line is the expected one and has just been counted.
    if (c.line != kInvalid) EXPECT_EQ(svc.Count(kInvalid), 0);
    support::Client admin(ports[0]);
    auto login = Ok(admin.LogInAdmin("admin", support::kAdminPassword));
    // The login reply carries the customerUrl of the XML file, so a second setting, outside the
    // billing section, is shown to be merged.
    EXPECT_EQ(login.at("customer_service"), json::value("https://xml.example.test/help"));
    svc.Signal(SIGTERM);
    // SIGTERM must end in an orderly exit with status 0; death by the signal itself would not give
    // 0.
    EXPECT_EQ(svc.WaitExit(), 0);
  }
}

TEST(StartupReview, AdminPortOfTheWalletCallBack) {
  struct Case {
    std::string addr, callback;
    bool port_error;
  };
  auto ports = support::FreePorts(2);
  const std::vector<Case> cases = {
      {"8001", "http://127.0.0.1:0/api/v1/wallet/notify", true},
      {"[::1]:" + std::to_string(ports[0]), "http://127.0.0.1:" + std::to_string(ports[0]) + "/api/v1/wallet/notify",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    support::Service svc(support::BaseConfig({.admin_port = ports[0], .user_port = ports[1]}));
    // The root element is "c" here and "config" in the test above, so its name does not matter.
    svc.WriteFile("configs/z.xml", "<c><server><admin_http><addr>" + c.addr + "</addr></admin_http></server></c>");
    svc.Start({"-conf", "configs"}, kSecrets);
    // A listener on an address without a colon may not open; the lines come before it.
    ASSERT_TRUE(svc.WaitForLog("钱包回调地址：")) << svc.Output();
    EXPECT_THAT(svc.Output(), HasSubstr("钱包回调地址：" + c.callback));
    // Compared as two booleans, so the error line must appear for the bad address and must be
    // absent for the good one.
    EXPECT_EQ(svc.Count(" 获取管理端端口失败") > 0, c.port_error) << svc.Output();
  }
}

// Each test gets its own service and an administrator session. That session's login leaves a
// record too, which the paging test counts.
class AccountsReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(app_.Start());
    admin_ = app_.AdminSession();
  }
  std::string Customer(const std::string& name, const std::string& group_id = "") {
    return Id(Ok(admin_.Post("/api/v1/user/create", {{"name", name},
                                                       {"password", name + "-pass"},
                                                       {"role", 2},
                                                       {"group_id", group_id},
                                                       {"email", name + "@example.com"}})));
  }
  // "count" is the number of rows in the returned page, not the total: 3 records with offset 2 and
  // limit 2 give 1.
  int64_t Count(const support::Client& c, const std::string& path) {
    auto d = Ok(c.Get(path));
    return d.at("count").as_int64();
  }

  support::App app_;
  support::Client admin_;
};

TEST_F(AccountsReview, ListsIgnoreAnOffsetWithoutALimit) {
  const std::string alice = Customer("alice");
  for (auto name : {"bob", "carol", "dave"}) Customer(name);
  support::Client customer = app_.CustomerSession("alice", "alice-pass");
  // Two more logins for each account. With the one behind each session, alice and the
  // administrator both reach 3.
  for (int i = 0; i < 2; ++i) {
    Ok(app_.User().LogInCustomer("alice", "alice-pass"));
    Ok(app_.Admin().LogInAdmin("admin", support::kAdminPassword));
  }
  for (auto mail : {"a1@example.com", "a2@example.com", "a3@example.com"})
    Ok(admin_.Post("/api/v1/user/update", {{"id", alice}, {"email", mail}}));

  // 5 accounts, 3 login records of each of alice and the administrator, 3 operation records.
  struct Case {
    // Without a limit, offset=2 is ignored and all 5 accounts come back. With both, offset 4 and
    // limit 2 leave 1 of the 5 accounts and none of the 3 log records.
    std::string query;
    int64_t users, logins;
  } cases[] = {{"offset=2", 5, 3}, {"offset=2&limit=2", 2, 1}, {"limit=2&offset=4", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Count(admin_, "/api/v1/user/query?" + c.query), c.users);
    // Without user_id the answer is 3 and not 6, so the list does not add up the records of both
    // accounts.
    EXPECT_EQ(Count(admin_, "/api/v1/user/login/log/query?" + c.query), c.logins);
    EXPECT_EQ(Count(admin_, "/api/v1/user/login/log/query?user_id=" + alice + "&" + c.query), c.logins);
    EXPECT_EQ(Count(customer, "/api/v1/user/login/log/query?" + c.query), c.logins);
    EXPECT_EQ(Count(admin_, "/api/v1/user/operation/log/query?user_id=" + alice + "&" + c.query), c.logins);
  }
}

TEST_F(AccountsReview, DefaultGroupIsSeededOnlyWhileNoGroupIsTheDefault) {
  auto db = app_.OpenDb();
  // Builds a new query handle on each call. The database is opened apart from the service, so it
  // stays usable across the restart below.
  auto d = [&] { return db->DB(Context::Background()); };
  const auto seeded = d().First<pobj::UserGroup>(Where("f_default = ?", 1));
  ASSERT_TRUE(seeded);
  // Creating a group as the default takes the flag from the seeded one.
  Ok(admin_.Post("/api/v1/user/group/create", {{"name", "vip"}, {"is_default", 1}}));
  // With its name changed, the seeded group can no longer be found by that name. A start that
  // seeded by name would add a third group.
  Ok(admin_.Post("/api/v1/user/group/update", {{"id", std::to_string(seeded->ID)}, {"name", "old"}}));
  ASSERT_EQ(app_.Stop(), 0);
  ASSERT_TRUE(app_.Start());
  admin_ = app_.AdminSession();

  // Still the two groups from before the restart: "vip" holds the flag, so nothing was seeded.
  EXPECT_EQ(d().Count<pobj::UserGroup>(), 2);
  auto defaults = d().Find<pobj::UserGroup>(Where("f_default = ?", 1));
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].Name, "vip");
  // The former default group is an ordinary one again: it can go.
  Ok(admin_.Post("/api/v1/user/group/delete", {{"id", std::to_string(seeded->ID)}}));
  EXPECT_EQ(d().Count<pobj::UserGroup>(), 1);
}

TEST_F(AccountsReview, CustomerLoginOutcomesAsTheRouteListsThem) {
  Customer("erin");
  const auto body = [](const std::string& s, const std::string& p, int type) {
    return json::object{{"surname", s}, {"passcode", p}, {"type", type}};
  };
  // The password is right here, so the refusal comes from the login type alone; 3 and 0 are both
  // outside the accepted ones.
  ExpectOutcome(app_.User().Post("/api/v1/login", body("erin", "erin-pass", 3)), 6500, "非法的登录方式");
  ExpectOutcome(app_.User().Post("/api/v1/login", body("erin", "erin-pass", 0)), 6500, "非法的登录方式");
  // Type 2 reads the passcode as a mailed code. None was requested, so "abcdef" cannot match.
  ExpectOutcome(app_.User().Post("/api/v1/login", body("erin@example.com", "abcdef", 2)), 6500, "验证码错误或已失效");
  // The surname field must hold a mail address on this route; an existing account name is not
  // enough. The code is 6400, not the 6500 of the login refusals.
  ExpectOutcome(app_.User().Post("/api/v1/send_email", {{"surname", "erin"}}), 6400, "请输入正确的邮箱");
}

TEST_F(AccountsReview, ACustomerNamedAdminIsManagedLikeAnyOther) {
  const std::string vip = Id(Ok(admin_.Post("/api/v1/user/group/create", {{"name", "vip"}})));
  // Shares its name with the built-in administrator, so a rule keyed on the name alone would
  // wrongly protect this account.
  const std::string boss = Customer("admin");
  auto changed = Ok(admin_.Post("/api/v1/user/update", {{"id", boss}, {"status", 2}, {"group_id", vip}}));
  EXPECT_EQ(changed.at("status"), json::value(2));
  EXPECT_EQ(changed.at("group_id"), json::value(vip));
  // The password is correct; status 2 is what keeps the customer out.
  ExpectOutcome(app_.User().LogInCustomer("admin", "admin-pass"), 6400, "ErrorUserStatus");
  // The built-in administrator keeps its rule.
  auto listed = Ok(admin_.Get("/api/v1/user/query?role=1&keyword=admin"));
  // The keyword alone would match both accounts named "admin"; role=1 in the query leaves the
  // built-in one.
  const std::string builtin = Id(listed.at("list").as_array().at(0).as_object());
  // The call succeeds, yet the status stays 1: the change is dropped silently and not refused.
  auto kept = Ok(admin_.Post("/api/v1/user/update", {{"id", builtin}, {"status", 2}}));
  EXPECT_EQ(kept.at("status"), json::value(1));
}

TEST_F(AccountsReview, PasswordLoginsAreThrottledOnBothListeners) {
  Customer("carol");
  Customer("dave");
  // Customer listener: five failures for carol, then even her right password waits, and so does
  // any other account from this address.
  for (int i = 0; i < 5; ++i) ExpectOutcome(app_.User().LogInCustomer("carol", "wrong-pass"), 6400, "ErrUserNotFound");
  ExpectOutcome(app_.User().LogInCustomer("carol", "carol-pass"), 6400, "请一分钟后再试");
  ExpectOutcome(app_.User().LogInCustomer("dave", "dave-pass"), 6400, "请一分钟后再试");

  // Admin listener: a success clears the count; five failures in a row lock.
  support::Client admin = app_.Admin();
  // The customer listener has just locked this address, yet these attempts are still judged on the
  // password: the two listeners count separately.
  for (int i = 0; i < 4; ++i) ExpectOutcome(admin.LogInAdmin("admin", "wrong-pass"), 6400, "ErrUserNotFound");
  Ok(admin.LogInAdmin("admin", support::kAdminPassword));
  // Four failures before the success and four after it. Had the success not cleared the count, the
  // lock would have come within this loop.
  for (int i = 0; i < 4; ++i) ExpectOutcome(admin.LogInAdmin("nobody", "wrong-pass"), 6400, "ErrUserNotFound");
  // The fifth failure in a row, after four for "nobody". Failures add up across account names, so
  // the right password in the next call is turned away too.
  ExpectOutcome(admin.LogInAdmin("admin", "wrong-pass"), 6400, "ErrUserNotFound");
  ExpectOutcome(admin.LogInAdmin("admin", support::kAdminPassword), 6400, "请一分钟后再试");
  // Tokens already issued keep working.
  Ok(admin_.Get("/api/v1/user/query"));
}

}  // namespace
}  // namespace qv
