// The customer account road against the real service: codes mailed through the SMTP test server,
// registration, both logins, credential changes, password retrieval and disabling, with the rows
// the flows leave in the service's own SQLite file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/pobj/user_group.h"
#include "internal/biz/pobj/wallet.h"
#include "internal/data/db/data.h"
#include "internal/data/db/testing.h"
#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using data::Where;

constexpr char kAdminPassword[] = "Initial-Pass1";
constexpr char kRunning[] = "msg=service running";
constexpr int kTitleRegister = 2;
constexpr int kTitleLogin = 3;

class AccountsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("QV_TEST_SMTP_PORT");
    const char* dir = std::getenv("QV_TEST_SMTP_DIR");
    if (!port || !dir) {
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR are not set";
      GTEST_SKIP() << "no SMTP test server (QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR)";
    }
    smtp_dir_ = dir;
    auto ports = support::FreePorts(2);
    admin_port_ = ports[0];
    user_port_ = ports[1];
    svc_ = std::make_unique<support::Service>(
        support::BaseConfig({.admin_port = admin_port_, .user_port = user_port_}));
    svc_->Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string(kAdminPassword)},
                                                   {"SSL_CERT_FILE", (smtp_dir_ / "ca.pem").string()}});
    ASSERT_TRUE(svc_->WaitForLog(kRunning)) << svc_->Output();

    auto login = Ok(Admin("/api/v1/login", {{"name", "admin"}, {"password", kAdminPassword}}));
    admin_token_ = std::string(login.at("token").as_string());
    json::object srv{{"host", "127.0.0.1"}, {"port", port},           {"user", "quorvel"},
                     {"pwd", "mail-secret"}, {"title", "Quorvel"}};
    Ok(Admin("/api/v1/system/update", {{"key", "email_srv"}, {"value", json::serialize(srv)}}));

    data::DBConfig cfg;
    cfg.DbType = "sqlite";
    cfg.DbName = (svc_->WorkDir() / "data" / "quorvel.db").string();
    db_ = data::Data::Open(cfg);
  }
  void TearDown() override {
    if (!svc_ || !svc_->Running()) return;
    svc_->Signal(SIGTERM);
    EXPECT_EQ(svc_->WaitExit(), 0) << svc_->Output();
  }

  static json::object Envelope(const support::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.error << r.body;
    try {
      return json::parse(r.body).as_object();
    } catch (const std::exception&) {
      ADD_FAILURE() << "not an envelope: " << r.body;
      return {{"code", -1}, {"msg", r.body}};
    }
  }
  static std::string Outcome(const json::object& e) {
    return std::to_string(e.at("code").as_int64()) + " " + std::string(e.at("msg").as_string());
  }
  static json::object Ok(const json::object& e) {
    EXPECT_EQ(Outcome(e), "6200 success");
    return e.contains("data") && e.at("data").is_object() ? e.at("data").as_object() : json::object{};
  }
  static support::Headers Bearer(const std::string& token) {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }
  json::object Admin(const std::string& path, const json::object& body) {
    return Envelope(support::Post(admin_port_, path, json::serialize(body), "application/json", Bearer(admin_token_)));
  }
  json::object User(const std::string& path, const json::object& body, const std::string& token = "") {
    return Envelope(support::Post(user_port_, path, json::serialize(body), "application/json", Bearer(token)));
  }
  json::object UserGet(const std::string& path, const std::string& token) {
    return Envelope(support::Get(user_port_, path, Bearer(token)));
  }

  // An address no other test (or earlier run) mails to.
  static std::string Address(const std::string& tag) {
    return tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(snowflake::Generate()) + "@example.test";
  }
  // The code of the newest mail to `addr` beyond the first `skip` ones, waiting for it to arrive.
  std::string MailedCode(const std::string& addr, size_t skip = 0) {
    const std::string marker = "color:#ff6770;\">";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::vector<std::pair<long, std::string>> found;
      for (const auto& e : fs::directory_iterator(smtp_dir_ / "mail")) {
        if (e.path().extension() != ".json") continue;
        std::string meta = Slurp(e.path());
        if (meta.find("\"" + addr + "\"") == std::string::npos) continue;
        std::string mail = Slurp(fs::path(e.path()).replace_extension(".eml"));
        size_t at = mail.find(marker);
        if (at == std::string::npos) continue;  // the message file is not complete yet
        found.emplace_back(std::stol(e.path().stem().string()), mail.substr(at + marker.size(), 6));
      }
      if (found.size() > skip) {
        std::sort(found.begin(), found.end());
        return found.back().second;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no code mail to " << addr;
    return "";
  }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Requests a code for `addr` and returns it once mailed; `earlier` mails to it are passed over.
  std::string SendCode(const std::string& addr, int title, size_t earlier = 0) {
    Ok(User("/api/v1/send_email", {{"surname", addr}, {"email_title", title}}));
    std::string code = MailedCode(addr, earlier);
    // The code is kept right after the server accepted the mail: give the sender a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return code;
  }
  std::string CreateCustomer(const std::string& name, const std::string& password, const std::string& email) {
    auto d = Ok(Admin("/api/v1/user/create",
                      {{"name", name}, {"password", password}, {"role", 2}, {"email", email}}));
    return d.contains("id") ? std::string(d.at("id").as_string()) : "";
  }
  json::object PasswordLogin(const std::string& name, const std::string& password) {
    return User("/api/v1/login", {{"surname", name}, {"passcode", password}, {"type", 1}});
  }
  std::string TokenOf(const json::object& login) {
    const auto& d = login.at("data");
    return d.is_object() && d.as_object().contains("token") ? std::string(d.at("token").as_string()) : "";
  }
  data::Db Db() { return db_->DB(Context::Background()); }
  std::optional<pobj::User> Row(const std::string& name) {
    return Db().First<pobj::User>(Where("f_name = ? AND f_role = ?", name, 2));
  }
  int64_t LoginRows(int64_t user_id) { return Db().Count<pobj::LoginLog>(Where("f_user_id = ?", user_id)); }

  fs::path smtp_dir_;
  int admin_port_ = 0;
  int user_port_ = 0;
  std::unique_ptr<support::Service> svc_;
  std::unique_ptr<data::Data> db_;
  std::string admin_token_;
};

TEST_F(AccountsRoad, RegisterLogInAndChangeCredentials) {
  const std::string first = Address("road");
  const std::string code = SendCode(first, kTitleRegister);
  ASSERT_EQ(code.size(), 6u);
  Ok(User("/api/v1/register", {{"name", "roadrunner"},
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
  const int64_t before = std::time(nullptr);
  auto login = PasswordLogin("roadrunner", "first-pass");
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
  const std::string token = TokenOf(login);
  ASSERT_FALSE(token.empty());
  row = Row("roadrunner");
  EXPECT_EQ(row->LoginLastAt, info.at("login_last_at").as_int64());
  EXPECT_EQ(row->IPLogin, "127.0.0.1");
  EXPECT_EQ(LoginRows(id), 1);

  // Registration leaves its code in place: it serves exactly one login by code.
  auto by_code = User("/api/v1/login", {{"surname", first}, {"passcode", code}, {"type", 2}});
  EXPECT_EQ(Ok(by_code).at("user_id"), json::value(std::to_string(id)));
  EXPECT_EQ(Outcome(User("/api/v1/login", {{"surname", first}, {"passcode", code}, {"type", 2}})),
            "6500 验证码错误或已失效");
  // The login by code also dropped the resend guard: a new login code can be sent at once.
  const std::string upper = [&] {
    std::string c = SendCode(first, kTitleLogin, 1);
    for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c;
  }();
  Ok(User("/api/v1/login", {{"surname", first}, {"passcode", upper}, {"type", 2}}));
  EXPECT_EQ(LoginRows(id), 3);

  auto logs = Ok(UserGet("/api/v1/user/login/log/query?limit=2&order=asc", token));
  EXPECT_EQ(logs.at("total"), json::value(3));
  EXPECT_EQ(logs.at("count"), json::value(2));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("user_id"), json::value(std::to_string(id)));
  EXPECT_EQ(logs.at("list").as_array().at(0).at("ip"), json::value("127.0.0.1"));
  EXPECT_EQ(Ok(UserGet("/api/v1/user/customer", token)).at("url"), json::value("https://support.example.test"));

  // Password change: the old password no longer logs in, the token stays valid.
  const json::object refusals[] = {
      {{"password", "wrong-pass"}, {"new_pwd", "second-pass"}, {"again_pwd", "second-pass"}},
      {{"password", "first-pass"}, {"new_pwd", "first-pass"}, {"again_pwd", "first-pass"}},
      {{"password", "first-pass"}, {"new_pwd", "abcd"}, {"again_pwd", "abcd"}},
  };
  const char* wants[] = {"6400 请输入正确密码", "6400 新密码和旧密码一致", "6400 请输入5-30位密码"};
  for (size_t i = 0; i < std::size(refusals); ++i)
    EXPECT_EQ(Outcome(User("/api/v1/user/update/pwd", refusals[i], token)), wants[i]) << i;
  Ok(User("/api/v1/user/update/pwd",
          {{"password", "first-pass"}, {"newPwd", "second-pass"}, {"againPwd", "second-pass"}}, token));
  EXPECT_EQ(Outcome(PasswordLogin("roadrunner", "first-pass")), "6400 请输入正确账号/密码");
  Ok(PasswordLogin("roadrunner", "second-pass"));
  EXPECT_TRUE(encrypt::VerifyPassword(Row("roadrunner")->Password, "second-pass").ok);
  Ok(UserGet("/api/v1/user/customer", token));

  // E-mail change: the code must have been mailed to the new address.
  const std::string second = Address("road-new");
  EXPECT_EQ(Outcome(User("/api/v1/user/update/email", {{"email", second}, {"email_code", upper}}, token)),
            "6500 验证码错误或已失效");
  const std::string new_code = SendCode(second, 1);
  Ok(User("/api/v1/user/update/email", {{"email", second}, {"email_code", new_code}}, token));
  EXPECT_EQ(Row("roadrunner")->Email, second);
  auto listed = Ok(Envelope(support::Get(admin_port_, "/api/v1/user/query?id=" + std::to_string(id), Bearer(admin_token_))));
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
  EXPECT_EQ(Outcome(User("/api/v1/user/update/email", {{"email", second}, {"email_code", new_code}}, token)),
            "6500 验证码错误或已失效");

  // Password retrieval: verify the mailbox, then set the password once.
  const std::string retrieve_code = SendCode(second, 1, 1);
  auto verified = Ok(User("/api/v1/email/verify", {{"surname", second}, {"email_code", retrieve_code}}));
  EXPECT_EQ(verified.at("user_id"), json::value(std::to_string(id)));
  const json::object step2{{"user_id", std::to_string(id)}, {"new_pwd", "third-pass"}, {"again_pwd", "third-pass"}};
  EXPECT_EQ(User("/api/v1/pwd/retrieve", step2).at("code").as_int64(), 6401);
  Ok(User("/api/v1/pwd/retrieve", step2, token));
  EXPECT_EQ(Outcome(User("/api/v1/pwd/retrieve", step2, token)), "6400 验证已失效,请返回上一步重新发送验证码");
  EXPECT_EQ(Outcome(PasswordLogin("roadrunner", "second-pass")), "6400 请输入正确账号/密码");
  Ok(PasswordLogin("roadrunner", "third-pass"));
  EXPECT_EQ(LoginRows(id), 5);
}

TEST_F(AccountsRoad, RetrievalStepTwoOnlyForTheCallersOwnAccount) {
  const std::string alice_mail = Address("alice");
  const std::string alice = CreateCustomer("alice", "alice-pass", alice_mail);
  const std::string bob = CreateCustomer("bob", "bob-pass", Address("bob"));
  const std::string alice_token = TokenOf(PasswordLogin("alice", "alice-pass"));
  const std::string bob_token = TokenOf(PasswordLogin("bob", "bob-pass"));
  ASSERT_FALSE(alice_token.empty());
  ASSERT_FALSE(bob_token.empty());

  const std::string code = SendCode(alice_mail, 1);
  EXPECT_EQ(Ok(User("/api/v1/email/verify", {{"surname", alice_mail}, {"email_code", code}})).at("user_id"),
            json::value(alice));
  const json::object step2{{"userId", alice}, {"new_pwd", "taken-over"}, {"again_pwd", "taken-over"}};
  EXPECT_EQ(Outcome(User("/api/v1/pwd/retrieve", step2, bob_token)), "6400 验证失败");
  EXPECT_TRUE(encrypt::VerifyPassword(Row("alice")->Password, "alice-pass").ok);
  // Bob has no verification of his own either.
  EXPECT_EQ(Outcome(User("/api/v1/pwd/retrieve", {{"user_id", bob}, {"new_pwd", "bob-pass2"}, {"again_pwd", "bob-pass2"}},
                         bob_token)),
            "6400 验证已失效,请返回上一步重新发送验证码");
  // The refusal left Alice's verification usable by Alice.
  Ok(User("/api/v1/pwd/retrieve", step2, alice_token));
  Ok(PasswordLogin("alice", "taken-over"));
}

TEST_F(AccountsRoad, DisabledAccountLosesItsTokenAndCannotLogIn) {
  const std::string id = CreateCustomer("carol", "carol-pass", Address("carol"));
  const std::string token = TokenOf(PasswordLogin("carol", "carol-pass"));
  ASSERT_FALSE(token.empty());
  Ok(UserGet("/api/v1/user/customer", token));

  EXPECT_EQ(Ok(Admin("/api/v1/user/update", {{"id", id}, {"status", 2}})).at("status"), json::value(2));
  EXPECT_EQ(Outcome(PasswordLogin("carol", "carol-pass")), "6400 该账号已被禁用");
  EXPECT_EQ(Outcome(PasswordLogin("carol", "wrong-pass")), "6400 请输入正确账号/密码");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  json::object refused;
  while (std::chrono::steady_clock::now() < until) {
    refused = UserGet("/api/v1/user/customer", token);
    if (refused.at("code").as_int64() != 6200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Outcome(refused), "6401 该账号已被禁用");
  EXPECT_EQ(User("/api/v1/user/update/pwd", {{"password", "carol-pass"}, {"new_pwd", "x-pass"}, {"again_pwd", "x-pass"}},
                 token)
                .at("code")
                .as_int64(),
            6401);

  Ok(Admin("/api/v1/user/update", {{"id", id}, {"status", 1}}));
  Ok(PasswordLogin("carol", "carol-pass"));
}

TEST_F(AccountsRoad, CustomerRequestChecks) {
  const std::string dave_mail = Address("dave");
  CreateCustomer("dave", "dave-pass", dave_mail);
  const std::string token = TokenOf(PasswordLogin("dave", "dave-pass"));
  ASSERT_FALSE(token.empty());
  const std::string fresh = Address("fresh");
  auto reg = [&](std::string name, std::string pwd, std::string again, std::string mail, std::string code) {
    return json::object{{"name", name},         {"password", pwd}, {"again_password", again},
                        {"email_addr", mail}, {"email_code", code}};
  };
  const struct {
    const char* path;
    json::object body;
    bool with_token;
    const char* want;
  } cases[] = {
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, ""), false, "6400 必填项不能为空"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", "eve.example.test", "abcdef"), false,
       "6400 请输入正确的邮箱"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass2", fresh, "abcdef"), false, "6400 二次密码不一致"},
      {"/api/v1/register", reg("dave", "eve-pass", "eve-pass", fresh, "abcdef"), false, "6400 当前名称已存在"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", dave_mail, "abcdef"), false, "6400 当前邮箱已存在"},
      {"/api/v1/register", reg("ev", "eve-pass", "eve-pass", fresh, "abcdef"), false, "6400 请输入3-20位账号"},
      {"/api/v1/register", reg("e ve", "eve-pass", "eve-pass", fresh, "abcdef"), false,
       "6400 账号由3-20位数字,字母和符号组成"},
      {"/api/v1/register", reg("eve", "abcd", "abcd", fresh, "abcdef"), false, "6400 请输入5-30位密码"},
      {"/api/v1/register", reg("eve", "eve pass", "eve pass", fresh, "abcdef"), false,
       "6400 密码由5-30位数字,字母和符号组成"},
      {"/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, "abcdef"), false, "6500 验证码错误或已失效"},
      {"/api/v1/send_email", {{"surname", ""}, {"email_title", 2}}, false, "6400 请输入正确账号"},
      {"/api/v1/send_email", {{"surname", "not-an-address"}, {"email_title", 2}}, false, "6400 请输入正确的邮箱"},
      {"/api/v1/login", {{"surname", ""}, {"passcode", "x"}, {"type", 1}}, false, "6400 请输入正确账号"},
      {"/api/v1/login", {{"surname", "dave"}, {"passcode", ""}, {"type", 1}}, false, "6400 请输入密码"},
      {"/api/v1/login", {{"surname", "dave"}, {"passcode", "wrong-pass"}, {"type", 1}}, false,
       "6400 请输入正确账号/密码"},
      {"/api/v1/login", {{"surname", "nobody"}, {"passcode", "dave-pass"}, {"type", 1}}, false,
       "6400 请输入正确账号/密码"},
      {"/api/v1/login", {{"surname", "admin"}, {"passcode", kAdminPassword}, {"type", 1}}, false,
       "6400 请输入正确账号/密码"},
      {"/api/v1/login", {{"surname", "dave"}, {"passcode", "abcdef"}, {"type", 2}}, false, "6400 请输入正确邮箱"},
      {"/api/v1/login", {{"surname", dave_mail}, {"passcode", ""}, {"type", 2}}, false, "6400 请输入验证码"},
      {"/api/v1/login", {{"surname", dave_mail}, {"passcode", "abcdef"}, {"type", 2}}, false,
       "6500 验证码错误或已失效"},
      {"/api/v1/login", {{"surname", "dave"}, {"passcode", "dave-pass"}, {"type", 3}}, false,
       // The Parts disagree on its code (400 check error or plain error): only the text is pinned.
       "* 非法的登录方式"},
      {"/api/v1/email/verify", {{"surname", "dave"}, {"email_code", "abcdef"}}, false, "6500 验证码错误或已失效"},
      {"/api/v1/email/verify", {{"surname", dave_mail}, {"email_code", ""}}, false, "6500 请输入验证码"},
      {"/api/v1/pwd/retrieve", {{"user_id", "x"}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, true,
       "6400 非法的数据"},
      {"/api/v1/pwd/retrieve", {{"user_id", "1"}, {"new_pwd", ""}, {"again_pwd", "a-pass"}}, true, "6400 请输入密码"},
      {"/api/v1/pwd/retrieve", {{"user_id", "1"}, {"new_pwd", "a-pass"}, {"again_pwd", "b-pass"}}, true,
       "6400 二次密码不一致"},
      {"/api/v1/user/update/pwd", {{"password", ""}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, true,
       "6400 请输入原密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", ""}, {"again_pwd", "a-pass"}}, true,
       "6400 请输入新密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", ""}}, true,
       "6400 请输入确认密码"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", "b-pass"}}, true,
       "6400 二次密码不一致"},
      {"/api/v1/user/update/pwd", {{"password", "dave-pass"}, {"new_pwd", "a-pass"}, {"again_pwd", "a-pass"}}, false,
       "6401 "},
      {"/api/v1/user/update/email", {{"email", fresh}, {"email_code", ""}}, true, "6400 必填项不能为空"},
      {"/api/v1/user/update/email", {{"email", "bad"}, {"email_code", "abcdef"}}, true, "6500 验证码错误或已失效"},
  };
  for (const auto& c : cases) {
    std::string got = Outcome(User(c.path, c.body, c.with_token ? token : ""));
    std::string_view want = c.want;
    if (want.front() == '*')  // any code
      EXPECT_EQ(got.substr(got.find(' ')), want.substr(1)) << c.path << " " << json::serialize(c.body);
    else if (want.back() == ' ')  // any message
      EXPECT_EQ(got.substr(0, want.size()), want) << c.path << " " << json::serialize(c.body);
    else
      EXPECT_EQ(got, want) << c.path << " " << json::serialize(c.body);
  }

  // A code mailed to the address, but a wrong one: the registration leaves nothing behind.
  const int64_t users = Db().Count<pobj::User>();
  const int64_t wallets = Db().Count<pobj::Wallet>();
  const int64_t rebates = Db().Count<pobj::RechargeRebate>();
  const int64_t members = Db().First<pobj::UserGroup>(Where("f_default = ?", 1))->UserNum;
  const std::string code = SendCode(fresh, kTitleRegister);
  const std::string wrong = code == "abcdef" ? "abcdeg" : "abcdef";
  EXPECT_EQ(Outcome(User("/api/v1/register", reg("eve", "eve-pass", "eve-pass", fresh, wrong))),
            "6500 请输入正确验证码");
  EXPECT_FALSE(Row("eve"));
  EXPECT_EQ(Db().Count<pobj::User>(), users);
  EXPECT_EQ(Db().Count<pobj::Wallet>(), wallets);
  EXPECT_EQ(Db().Count<pobj::RechargeRebate>(), rebates);
  EXPECT_EQ(Db().First<pobj::UserGroup>(Where("f_default = ?", 1))->UserNum, members);
  // The name stayed free and the code is still good; a customer may share the administrator's name.
  Ok(User("/api/v1/register", reg("admin", "eve-pass", "eve-pass", fresh, code)));
  EXPECT_EQ(Db().Count<pobj::User>(), users + 1);
  EXPECT_EQ(Db().Count<pobj::Wallet>(), wallets + 1);
  auto login = Ok(PasswordLogin("admin", "eve-pass"));
  EXPECT_EQ(login.at("role"), json::value(2));
  EXPECT_EQ(login.at("email"), json::value(fresh));
}

}  // namespace
}  // namespace qv
