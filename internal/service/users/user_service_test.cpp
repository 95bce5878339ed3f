/*
 * Pins the exact JSON of the customer account replies and the exact refusal texts of the request
 * checks. The reply test calls the conversion functions directly, and the check test runs a table
 * of validators through a helper that turns a thrown error into comparable text. Neither needs a
 * use case, a database or a server.
 */
#include "internal/service/users/user_service.h"

#include <gtest/gtest.h>

#include "internal/biz/req/user.h"
#include "internal/constant/texts/errors.h"

namespace qv::service::users {
namespace {

// "400 text" for a table-style value of that kind, "plain text" for a plain error (code 6500).
std::string Refusal(const std::function<void()>& fn) {
  // The two error kinds get different prefixes, so a check that throws the right text as the wrong
  // kind still fails. Other exceptions pass through and fail the test.
  try {
    fn();
  } catch (const Error& e) {
    return std::to_string(e.code()) + " " + e.message();
  } catch (const PlainError& e) {
    return std::string("plain ") + e.what();
  }
  // An empty result means that nothing was thrown.
  return "";
}

// An empty list has to be written as null and not as [], and ids as strings. The two ids differ, 7
// and 9, so exchanging them in the conversion would show.
TEST(CustomerUserReplies, ListsAndPortsAsTheConsoleExpects) {
  EXPECT_EQ(jsonx::ToJson(LoginLogsToUserLoginLogListResponse({})), R"({"list":null,"total":0,"count":0})");
  entity::LoginLog l;
  l.ID = 7;
  l.UserID = 9;
  l.IP = "203.0.113.7";
  l.CreatedAt = 100;
  // The total is 0 beside a count of 1 because the conversion does not set it; the list handler
  // does that later.
  EXPECT_EQ(jsonx::ToJson(LoginLogsToUserLoginLogListResponse({l})),
            R"({"list":[{"user_id":"9","ip":"203.0.113.7","ip_local":"","id":"7","created_at":100,"updated_at":0}],)"
            R"("total":0,"count":1})");
  EXPECT_EQ(jsonx::ToJson(GetPortToGetPortResponse(std::nullopt)), "null");
  EXPECT_EQ(jsonx::ToJson(GetPortToGetPortResponse(entity::PortProtocol{8000, 8999, 9000, 9999})),
            R"({"http":"8000-8999","https":"9000-9999"})");
}

// Codes as the customer route's own failure table lists them: 6400 except the plain texts.
TEST(CustomerUserChecks, RequestChecks) {
  // This code check refuses whatever it is given, which reveals whether it was called. The type 1
  // login with "a" and "x" passes, so it was not called there. The type 2 login with an empty code
  // gets the text for a missing code, so that test comes before the call.
  auto no_code = [](std::string_view, std::string_view) { throw PlainError("验证码错误或已失效"); };
  // Most rows break one rule and leave the fields checked earlier valid, so they fix the order of
  // the checks too. The last two rows use a different validator from the four before them: an
  // empty new password gives another text there.
  struct Case {
    std::function<void()> check;
    std::string want;
  } cases[] = {
      {[&] { req::LoginRequestValidateUser("", "x", 1, no_code); }, "400 请输入正确账号"},
      {[&] { req::LoginRequestValidateUser("a", "", 1, no_code); }, "400 请输入密码"},
      {[&] { req::LoginRequestValidateUser("a", "x", 1, no_code); }, ""},
      {[&] { req::LoginRequestValidateUser("alice", "x", 2, no_code); }, "400 请输入正确邮箱"},
      {[&] { req::LoginRequestValidateUser("a@example.com", "", 2, no_code); }, "400 请输入验证码"},
      {[&] { req::LoginRequestValidateUser("a@example.com", "x", 2, no_code); }, "plain 验证码错误或已失效"},
      {[&] { req::LoginRequestValidateUser("a", "x", 3, no_code); }, "plain 非法的登录方式"},
      {[] { req::SendEmailValidate(""); }, "400 请输入正确账号"},
      {[] { req::SendEmailValidate("alice"); }, "400 请输入正确的邮箱"},
      {[] { req::RegisterUserRequestValidate("a", "p", "p", "a@example.com", ""); }, "400 必填项不能为空"},
      {[] { req::RegisterUserRequestValidate("a", "p", "p", "nope", "c"); }, "400 请输入正确的邮箱"},
      {[] { req::RegisterUserRequestValidate("a", "p", "q", "a@example.com", "c"); }, "400 二次密码不一致"},
      {[] { req::PasswordRetrieveRequestValidate("", "x"); }, "400 请输入密码"},
      {[] { req::PasswordRetrieveRequestValidate("x", ""); }, "400 请输入确认密码"},
      {[] { req::PasswordRetrieveRequestValidate("x", "y"); }, "400 二次密码不一致"},
      {[] { req::RUpdateUserPwdRequestValidate("", "x", "x"); }, "400 请输入原密码"},
      {[] { req::RUpdateUserPwdRequestValidate("o", "", "x"); }, "400 请输入新密码"},
      {[] { req::RUpdateUserPwdRequestValidate("o", "x", ""); }, "400 请输入确认密码"},
      {[] { req::RUpdateUserPwdRequestValidate("o", "x", "y"); }, "400 二次密码不一致"},
      {[] { req::RUpdatePwdRequestValidate("o", "", "x"); }, "400 必填项不能为空"},
      {[] { req::RUpdatePwdRequestValidate("o", "x", "y"); }, "400 两次密码不一致"},
  };
  // The index in the message starts at 0, so "case 5" is the sixth row, the type 2 login whose
  // code is refused.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Refusal(cases[i].check), cases[i].want) << "case " << i;
}

}  // namespace
}  // namespace qv::service::users
