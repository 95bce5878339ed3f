// The customer account road against the real service: codes mailed through the SMTP test server,
// registration, both logins, credential changes, password retrieval and disabling, with the rows
// the flows leave in the service's own SQLite file.
#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/user_group.h"
#include "internal/model/pobj/wallet.h"
#include "support/app.h"
#include "support/mail.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using support::ExpectOutcome;
using support::Ok;
using support::kAdminPassword;

constexpr int kTitleRegister = 2;
constexpr int kTitleLogin = 3;

class AccountsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PEER("smtp");
    ASSERT_TRUE(app_.Start({{"SSL_CERT_FILE", smtp_.CaFile().string()}}));
    admin_ = app_.AdminSession();
    Ok(admin_.Post("/api/v1/system/update",
                   {{"key", "email_srv"}, {"value", json::serialize(smtp_.Settings(support::Smtp::kPassword, "Quorvel"))}}));
    db_ = app_.OpenDb();
  }
  void TearDown() override {
    if (!app_.svc().Running()) return;
    EXPECT_EQ(app_.Stop(), 0) << app_.Output();
  }

  // The customer listener without a token, or with `token`.
  support::Client User(const std::string& token = "") const { return support::Client(app_.UserPort(), token); }
  support::Reply PasswordLogin(const std::string& name, const std::string& password) const {
    return User().LogInCustomer(name, password);
  }

  // Requests a code for `addr` and returns it once mailed; `earlier` mails to it are passed over.
  std::string SendCode(const std::string& addr, int title, size_t earlier = 0) {
    Ok(User().Post("/api/v1/send_email", {{"surname", addr}, {"email_title", title}}));
    std::string code = support::CodeIn(smtp_.MailTo(addr, earlier));
    EXPECT_EQ(code.size(), 6u) << "no code mail to " << addr;
    // The code is kept right after the server accepted the mail: give the sender a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return code;
  }
  std::string CreateCustomer(const std::string& name, const std::string& password, const std::string& email) {
    auto d = Ok(admin_.Post("/api/v1/user/create", {{"name", name}, {"password", password}, {"role", 2}, {"email", email}}));
    return d.contains("id") ? std::string(d.at("id").as_string()) : "";
  }
  data::Db Db() { return db_->DB(Context::Background()); }
  std::optional<pobj::User> Row(const std::string& name) {
    return Db().First<pobj::User>(Where("f_name = ? AND f_role = ?", name, 2));
  }
  int64_t LoginRows(int64_t user_id) { return Db().Count<pobj::LoginLog>(Where("f_user_id = ?", user_id)); }

  support::Smtp smtp_;
  support::App app_;
  support::Client admin_;
  std::unique_ptr<data::Data> db_;
};

TEST_F(AccountsRoad, RegisterLogInAndChangeCredentials) {
  const std::string first = support::UniqueAddress("road");
  const std::string code = SendCode(first, kTitleRegister);
  ASSERT_EQ(code.size(), 6u);
  Ok(User().Post("/api/v1/register", {{"name", "roadrunner"},
                                      {"password", "first-pass"},
                                      {"again_password", "first-pass"},
                                      {"email_addr", first},
                                      {"email_code", code}}));
  auto row = Row("roadrunner");
  ASSERT_TRUE(row);
  const int64_t id = row->ID;
  EXPECT_EQ(row->Status, 1);
  EXPECT_EQ(row->Email, first);
  EXPECT_TRUE(encrypt::VerifyPassword(row->Password, "first-pass").ok);
  EXPECT_NE(row->Password, "first-pass");
  EXPECT_EQ(row->IPRegister, "127.0.0.1");
  EXPECT_EQ(row->LoginLastAt, 0);
  auto group = Db().First<pobj::UserGroup>(Where("f_default = ?", 1));
  ASSERT_TRUE(group);
  EXPECT_EQ(row->UserGroupID, group->ID);
  EXPECT_EQ(group->UserNum, 1);
  EXPECT_EQ(Db().Count<pobj::Wallet>(Where("f_user_id = ?", id)), 1);
  EXPECT_EQ(Db().Count<pobj::RechargeRebate>(Where("f_user_id = ?", id)), 1);
  EXPECT_EQ(LoginRows(id), 0);

  // Login by password: the reply is the row as stored by this login.
  support::Client road = User();
  const int64_t before = std::time(nullptr);
  auto login = road.LogInCustomer("roadrunner", "first-pass");
  const int64_t after = std::time(nullptr);
  auto info = Ok(login);
  EXPECT_EQ(info.at("user_id"), json::value(std::to_string(id)));
  EXPECT_EQ(info.at("name"), json::value("roadrunner"));
  EXPECT_EQ(info.at("status"), json::value(1));
  EXPECT_EQ(info.at("role"), json::value(2));
  EXPECT_EQ(info.at("email"), json::value(first));
  EXPECT_EQ(info.at("ip_login"), json::value("127.0.0.1"));
  EXPECT_EQ(info.at("ip_register"), json::value("127.0.0.1"));
  EXPECT_EQ(info.at("group_id"), json::value(std::to_string(group->ID)));
  EXPECT_EQ(info.at("group_name"), json::value(group->Name));
  EXPECT_EQ(info.at("customer_service"), json::value("https://support.example.test"));
  EXPECT_GE(info.at("login_last_at").as_int64(), before);
  EXPECT_LE(info.at("login_last_at").as_int64(), after);
  ASSERT_FALSE(road.token().empty());
  row = Row("roadrunner");
  EXPECT_EQ(row->LoginLastAt, info.at("login_last_at").as_int64());
  EXPECT_EQ(row->IPLogin, "127.0.0.1");
  EXPECT_EQ(LoginRows(id), 1);

  // Registration leaves its code in place: it serves exactly one login by code.
  EXPECT_EQ(Ok(User().LogInByCode(first, code)).at("user_id"), json::value(std::to_string(id)));
  ExpectOutcome(User().LogInByCode(first, code), 6500, "验证码错误或已失效");
  // The login by code also dropped the resend guard: a new login code can be sent at once.
  const std::string upper = [&] {
    std::string c = SendCode(first, kTitleLogin, 1);
    for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c;
  }();
  Ok(User().LogInByCode(first, upper));
  EXPECT_EQ(LoginRows(id), 3);

  auto logs = Ok(road.Get("/api/v1/user/login/log/query?limit=2&order=asc"));
  EXPECT_EQ(logs.at("total"), json::value(3));
  EXPECT_EQ(logs.at("count"), json::value(2));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("user_id"), json::value(std::to_string(id)));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("ip"), json::value("127.0.0.1"));
  EXPECT_EQ(Ok(road.Get("/api/v1/user/customer")).at("url"), json::value("https://support.example.test"));

  // Password change: the old password no longer logs in, the token stays valid.
  const struct {
    json::object body;
    const char* want;
  } refusals[] = {
      {{{"password", "wrong-pass"}, {"new_pwd", "second-pass"}, {"again_pwd", "second-pass"}}, "ErrorUserPassword"},
      {{{"password", "first-pass"}, {"new_pwd", "first-pass"}, {"again_pwd", "first-pass"}}, "新密码和旧密码一致"},
      {{{"password", "first-pass"}, {"new_pwd", "abcd"}, {"again_pwd", "abcd"}}, "ErrorPasswordLen"},
  };
  for (const auto& r : refusals) ExpectOutcome(road.Post("/api/v1/user/update/pwd", r.body), 6400, r.want);
  Ok(road.Post("/api/v1/user/update/pwd", {{"password", "first-pass"}, {"newPwd", "second-pass"}, {"againPwd", "second-pass"}}));
  ExpectOutcome(PasswordLogin("roadrunner", "first-pass"), 6400, "ErrUserNotFound");
  Ok(PasswordLogin("roadrunner", "second-pass"));
  EXPECT_TRUE(encrypt::VerifyPassword(Row("roadrunner")->Password, "second-pass").ok);
  Ok(road.Get("/api/v1/user/customer"));

  // E-mail change: the code must have been mailed to the new address.
  const std::string second = support::UniqueAddress("road-new");
  ExpectOutcome(road.Post("/api/v1/user/update/email", {{"email", second}, {"email_code", upper}}), 6500,
                "验证码错误或已失效");
  const std::string new_code = SendCode(second, 1);
  Ok(road.Post("/api/v1/user/update/email", {{"email", second}, {"email_code", new_code}}));
  EXPECT_EQ(Row("roadrunner")->Email, second);
  auto listed = Ok(admin_.Get("/api/v1/user/query?id=" + std::to_string(id)));
  ASSERT_EQ(listed.at("total"), json::value(1));
  EXPECT_EQ(listed.at("list").as_array().at(0).at("email"), json::value(second));
  EXPECT_EQ(listed.at("list").as_array().at(0).at("ip_register"), json::value("127.0.0.1"));
  EXPECT_EQ(listed.at("list").as_array().at(0).at("balance"), json::value("0.00"));
  auto ops = Db().Find<pobj::UserOperationLog>(Where("f_user_id = ?", id));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Category, 1);
  EXPECT_EQ(ops[0].Describe, first);
  EXPECT_EQ(ops[0].OperationUserID, id);
  // The change consumed the code.
  ExpectOutcome(road.Post("/api/v1/user/update/email", {{"email", second}, {"email_code", new_code}}), 6500,
                "验证码错误或已失效");

  // Password retrieval: verify the mailbox, then set the password once.
  const std::string retrieve_code = SendCode(second, 1, 1);
  auto verified = Ok(User().Post("/api/v1/email/verify", {{"surname", second}, {"email_code", retrieve_code}}));
  EXPECT_EQ(verified.at("user_id"), json::value(std::to_string(id)));
  const json::object step2{{"user_id", std::to_string(id)}, {"new_pwd", "third-pass"}, {"again_pwd", "third-pass"}};
  ExpectOutcome(User().Post("/api/v1/pwd/retrieve", step2), 6401, "*");
  Ok(road.Post("/api/v1/pwd/retrieve", step2));
  ExpectOutcome(road.Post("/api/v1/pwd/retrieve", step2), 6400, "验证已失效,请返回上一步重新发送验证码");
  ExpectOutcome(PasswordLogin("roadrunner", "second-pass"), 6400, "ErrUserNotFound");
  Ok(PasswordLogin("roadrunner", "third-pass"));
  EXPECT_EQ(LoginRows(id), 5);
}

TEST_F(AccountsRoad, RetrievalStepTwoOnlyForTheCallersOwnAccount) {
  const std::string alice_mail = support::UniqueAddress("alice");
  const std::string alice = CreateCustomer("alice", "alice-pass", alice_mail);
  const std::string bob = CreateCustomer("bob", "bob-pass", support::UniqueAddress("bob"));
  support::Client alice_user = app_.CustomerSession("alice", "alice-pass");
  support::Client bob_user = app_.CustomerSession("bob", "bob-pass");
  ASSERT_FALSE(alice_user.token().empty());
  ASSERT_FALSE(bob_user.token().empty());

  const std::string code = SendCode(alice_mail, 1);
  EXPECT_EQ(Ok(User().Post("/api/v1/email/verify", {{"surname", alice_mail}, {"email_code", code}})).at("user_id"),
            json::value(alice));
  const json::object step2{{"userId", alice}, {"new_pwd", "taken-over"}, {"again_pwd", "taken-over"}};
  ExpectOutcome(bob_user.Post("/api/v1/pwd/retrieve", step2), 6400, "验证失败");
  EXPECT_TRUE(encrypt::VerifyPassword(Row("alice")->Password, "alice-pass").ok);
  // Bob has no verification of his own either.
  ExpectOutcome(bob_user.Post("/api/v1/pwd/retrieve", {{"user_id", bob}, {"new_pwd", "bob-pass2"}, {"again_pwd", "bob-pass2"}}),
                6400, "验证已失效,请返回上一步重新发送验证码");
  // The refusal left Alice's verification usable by Alice.
  Ok(alice_user.Post("/api/v1/pwd/retrieve", step2));
  Ok(PasswordLogin("alice", "taken-over"));
}

TEST_F(AccountsRoad, DisabledAccountLosesItsTokenAndCannotLogIn) {
  const std::string id = CreateCustomer("carol", "carol-pass", support::UniqueAddress("carol"));
  support::Client carol = app_.CustomerSession("carol", "carol-pass");
  ASSERT_FALSE(carol.token().empty());
  Ok(carol.Get("/api/v1/user/customer"));

  EXPECT_EQ(Ok(admin_.Post("/api/v1/user/update", {{"id", id}, {"status", 2}})).at("status"), json::value(2));
  ExpectOutcome(PasswordLogin("carol", "carol-pass"), 6400, "ErrorUserStatus");
  ExpectOutcome(PasswordLogin("carol", "wrong-pass"), 6400, "ErrUserNotFound");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  support::Reply refused;
  while (std::chrono::steady_clock::now() < until) {
    refused = carol.Get("/api/v1/user/customer");
    if (support::Read(refused).code != support::kSuccess) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ExpectOutcome(refused, 6401, "ErrorUserStatus");
  ExpectOutcome(carol.Post("/api/v1/user/update/pwd", {{"password", "carol-pass"}, {"new_pwd", "x-pass"}, {"again_pwd", "x-pass"}}),
                6401, "*");

  Ok(admin_.Post("/api/v1/user/update", {{"id", id}, {"status", 1}}));
  Ok(PasswordLogin("carol", "carol-pass"));
}

TEST_F(AccountsRoad, CustomerRequestChecks) {
  const std::string dave_mail = support::UniqueAddress("dave");
  CreateCustomer("dave", "dave-pass", dave_mail);
  const support::Client dave = app_.CustomerSession("dave", "dave-pass");
  ASSERT_FALSE(dave.token().empty());
  const std::string fresh = support::UniqueAddress("fresh");
  auto reg = [&](std::string name, std::string pwd, std::string again, std::string mail, std::string code) {
    return json::object{{"name", name},         {"password", pwd}, {"again_password", again},
                        {"email_addr", mail}, {"email_code", code}};
  };
  auto login_body = [](std::string surname, std::string passcode, int type) {
    return json::object{{"surname", surname}, {"passcode", passcode}, {"type", type}};
  };
  constexpr int64_t kAnyCode = 0;
  const struct {
    const char* path;
    json::object body;
    bool with_token;
    int64_t code;
    const char* want;  // a row name or a text; "*" for any message
  } cases[] = {
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, ""), false, 6400, "ErrorRequired"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", "eve.example.test", "abcdef"), false, 6400, "ErrorUserEmail"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass2", fresh, "abcdef"), false, 6400, "二次密码不一致"},
      {"/api/v1/register", reg("dave", "eve-pass", "eve-pass", fresh, "abcdef"), false, 6400, "ErrorUserNameExist"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", dave_mail, "abcdef"), false, 6400, "ErrorUserEmailExist"},
      {"/api/v1/register", reg("ev", "eve-pass", "eve-pass", fresh, "abcdef"), false, 6400, "ErrorNameLen"},
      {"/api/v1/register", reg("e ve", "eve-pass", "eve-pass", fresh, "abcdef"), false, 6400, "ErrorUserNameRegex"},
      {"/api/v1/register", reg("eve", "abcd", "abcd", fresh, "abcdef"), false, 6400, "ErrorPasswordLen"},
      {"/api/v1/register", reg("eve", "eve pass", "eve pass", fresh, "abcdef"), false, 6400, "ErrorUserPasswordRegex"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, "abcdef"), false, 6500, "验证码错误或已失效"},
      {"/api/v1/send_email", {{"surname", ""}, {"email_title", 2}}, false, 6400, "ErrorLoginName"},
      {"/api/v1/send_email", {{"surname", "not-an-address"}, {"email_title", 2}}, false, 6400, "ErrorUserEmail"},
      {"/api/v1/login", login_body("", "x", 1), false, 6400, "ErrorLoginName"},
      {"/api/v1/login", login_body("dave", "", 1), false, 6400, "ErrorLoginPassword"},
      {"/api/v1/login", login_body("dave", "wrong-pass", 1), false, 6400, "ErrUserNotFound"},
      {"/api/v1/login", login_body("nobody", "dave-pass", 1), false, 6400, "ErrUserNotFound"},
      {"/api/v1/login", login_body("admin", kAdminPassword, 1), false, 6400, "ErrUserNotFound"},
      {"/api/v1/login", login_body("dave", "abcdef", 2), false, 6400, "ErrorLoginEmail"},
      {"/api/v1/login", login_body(dave_mail, "", 2), false, 6400, "ErrorLoginCode"},
      {"/api/v1/login", login_body(dave_mail, "abcdef", 2), false, 6500, "验证码错误或已失效"},
      // Its code is not settled (a check error or a plain one): only the text is pinned.
      {"/api/v1/login", login_body("dave", "dave-pass", 3), false, kAnyCode, "非法的登录方式"},
      {"/api/v1/email/verify", {{"surname", "dave"}, {"email_code", "abcdef"}}, false, 6500, "验证码错误或已失效"},
      {"/api/v1/email/verify", {{"surname", dave_mail}, {"email_code", ""}}, false, 6500, "请输入验证码"},
      {"/api/v1/pwd/retrieve", {{"user_id", "x"}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, true, 6400, "非法的数据"},
      {"/api/v1/pwd/retrieve", {{"user_id", "1"}, {"new_pwd", ""}, {"again_pwd", "a-pass"}}, true, 6400, "ErrorLoginPassword"},
      {"/api/v1/pwd/retrieve", {{"user_id", "1"}, {"new_pwd", "a-pass"}, {"again_pwd", "b-pass"}}, true, 6400, "二次密码不一致"},
      {"/api/v1/user/update/pwd", {{"password", ""}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, true, 6400, "请输入原密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", ""}, {"again_pwd", "a-pass"}}, true, 6400, "请输入新密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", ""}}, true, 6400, "请输入确认密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", "b-pass"}}, true, 6400, "二次密码不一致"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, false, 6401, "*"},
      {"/api/v1/user/update/email", {{"email", fresh}, {"email_code", ""}}, true, 6400, "ErrorRequired"},
      {"/api/v1/user/update/email", {{"email", "bad"}, {"email_code", "abcdef"}}, true, 6500, "验证码错误或已失效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + json::serialize(c.body));
    auto r = (c.with_token ? dave : User()).Post(c.path, c.body);
    if (c.code == kAnyCode)
      EXPECT_EQ(support::Read(r).msg, support::MessageOf(c.want));
    else
      ExpectOutcome(r, c.code, c.want);
  }

  // A code mailed to the address, but a wrong one: the registration leaves nothing behind.
  const int64_t users = Db().Count<pobj::User>();
  const int64_t wallets = Db().Count<pobj::Wallet>();
  const int64_t rebates = Db().Count<pobj::RechargeRebate>();
  const int64_t members = Db().First<pobj::UserGroup>(Where("f_default = ?", 1))->UserNum;
  const std::string code = SendCode(fresh, kTitleRegister);
  const std::string wrong = code == "abcdef" ? "abcdeg" : "abcdef";
  ExpectOutcome(User().Post("/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, wrong)), 6500, "请输入正确验证码");
  EXPECT_FALSE(Row("eve"));
  EXPECT_EQ(Db().Count<pobj::User>(), users);
  EXPECT_EQ(Db().Count<pobj::Wallet>(), wallets);
  EXPECT_EQ(Db().Count<pobj::RechargeRebate>(), rebates);
  EXPECT_EQ(Db().First<pobj::UserGroup>(Where("f_default = ?", 1))->UserNum, members);
  // The name stayed free and the code is still good; a customer may share the administrator's name.
  Ok(User().Post("/api/v1/register", reg("admin", "eve-pass", "eve-pass", fresh, code)));
  EXPECT_EQ(Db().Count<pobj::User>(), users + 1);
  EXPECT_EQ(Db().Count<pobj::Wallet>(), wallets + 1);
  auto login = Ok(PasswordLogin("admin", "eve-pass"));
  EXPECT_EQ(login.at("role"), json::value(2));
  EXPECT_EQ(login.at("email"), json::value(fresh));
}

}  // namespace
}  // namespace qv
