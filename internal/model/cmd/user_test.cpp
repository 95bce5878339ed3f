/*
 * Tests the account checks through tables of inputs and expected messages, and the text form of
 * money amounts. An empty message means that nothing was thrown, except in the add test, where a
 * valid command still ends in the user-agent error because its context carries no request.
 */
#include "internal/model/cmd/user.h"

#include <gtest/gtest.h>

#include "internal/biz/aggr/wallet.h"
#include "internal/constant/texts/errors.h"

namespace qv::cmd {
namespace {

// Only Error becomes text here; a PlainError passes through, which is why the group-name check
// below uses EXPECT_THROW.
std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(UserCmd, NameAndPasswordRules) {
  // The rows sit on the length limits: 3 and 20 bytes pass as names, 21 does not, and 31 is too
  // long for a password as well. The Chinese text and the spaced one are 7 bytes each, so both
  // pass the length test and reach the character rule.
  struct Case {
    std::string text, name_error, password_error;
  } cases[] = {
      {"abc", "", "请输入5-30位密码"},
      {std::string(20, 'a'), "", ""},
      {std::string(21, 'a'), "请输入3-20位账号", ""},
      {"ab", "请输入3-20位账号", "请输入5-30位密码"},
      {"caf\xc3\xa9x", "", ""},                             // é counts as two bytes and is allowed
      {"\xe4\xb8\xad\xe6\x96\x87x", "账号由3-20位数字,字母和符号组成", "密码由5-30位数字,字母和符号组成"},  // 中文
      {"a b c d", "账号由3-20位数字,字母和符号组成", "密码由5-30位数字,字母和符号组成"},
      {std::string(31, 'p'), "请输入3-20位账号", "请输入5-30位密码"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Refusal([&] { CheckUserName(c.text); }), c.name_error);
    EXPECT_EQ(Refusal([&] { CheckPassword(c.text); }), c.password_error);
  }
}

TEST(UserCmd, EmailAddresses) {
  for (const char* ok : {"a@b.co", "first.last+tag@mail.example.com", "x_y@sub-domain.example.org"})
    EXPECT_TRUE(IsEmailAddress(ok)) << ok;
  // "a@localhost" fails for having a single label, and the last entry shows that a trailing
  // newline is not trimmed away but refused.
  for (const char* bad : {"", "plain", "@example.com", "a@", "a@localhost", "a b@example.com", "a@exa mple.com",
                          ".a@example.com", "a..b@example.com", "a@-x.com", "a@example..com", "a@b.co\n"})
    EXPECT_FALSE(IsEmailAddress(bad)) << bad;
}

TEST(UserCmd, AddChecksInOrderAndDefaultsTheStatus) {
  struct Case {
    int32_t status, role;
    std::string email, group, want;
  } cases[] = {
      {0, 2, "a@example.com", "1", ""},
      {3, 2, "a@example.com", "1", "非法的状态类型"},
      {1, 3, "a@example.com", "1", "非法的用户身份"},
      {1, 2, "", "1", "请输入邮箱"},
      {1, 2, "a@example.com", "", "请选择用户分组"},
      {1, 2, "not-an-address", "1", "请输入正确的邮箱"},
      {1, 1, "", "", ""},
  };
  for (const auto& c : cases) {
    UserAddCmd add{.Name = "alice", .Password = "secret-1", .Status = c.status, .Role = c.role, .GroupId = c.group,
                   .Email = c.email};
    // No request in the context: a valid command stops only at the register IP.
    std::string got = Refusal([&] { add.Valid(Context::Background()); });
    // Reading the request is the last step of Valid, so this error proves that the earlier checks
    // passed.
    EXPECT_EQ(got, c.want.empty() ? "解析useragent错误" : c.want) << c.status << " " << c.role << " " << c.email;
  }
}

TEST(UserCmd, UpdateLeavesTheCallersPasswordAndChecksTheRest) {
  UserUpdateCmd u{.ID = 1, .Password = "secret-1"};
  UserUpdateCmd copy = u;
  copy.Valid();
  EXPECT_EQ(u.Password, "secret-1");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(copy.Password.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(Refusal([] { UserUpdateCmd{}.Valid(); }), "Missing condition");
  EXPECT_EQ(Refusal([] { UserUpdateCmd{.ID = 1, .Status = 3}.Valid(); }), "非法的状态类型");
  EXPECT_EQ(Refusal([] { UserUpdateCmd{.ID = 1, .Email = "nope"}.Valid(); }), "请输入正确的邮箱");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_THROW((UserUpdateCmd{.ID = 1, .GroupId = 5}.Valid()), PlainError);
}

TEST(WalletMoney, TwoDecimals) {
  struct Case {
    // In the -50 row the whole part is 0 and cannot carry the sign, and 7 needs a padding zero.
    // INT64_MIN has no positive counterpart in int64_t, so plain negation would overflow.
    int64_t cents;
    const char* text;
  } cases[] = {{12345, "123.45"}, {-50, "-0.50"}, {0, "0.00"}, {7, "0.07"}, {-12345, "-123.45"},
               {INT64_MIN, "-92233720368547758.08"}};
  for (const auto& c : cases) EXPECT_EQ(aggr::MoneyText(c.cents), c.text);
}

}  // namespace
}  // namespace qv::cmd
