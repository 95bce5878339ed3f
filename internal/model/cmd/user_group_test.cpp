/*
 * Tests the trimming, the character count and the checks of the user-group commands. A helper
 * turns a thrown error into text, so the tables can hold the expected refusal as a string, with an
 * empty one for success.
 */
#include "internal/model/cmd/user_group.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"

namespace qv::cmd {
namespace {

// The prefix keeps the two error types apart, so a row also fixes which one is thrown. An
// exception of another type passes through and fails the test.
std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  } catch (const PlainError& e) {
    return std::string("plain:") + e.what();
  }
  return "";
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(UserGroupCmd, TrimAndCountCharacters) {
  EXPECT_EQ(TrimUnicodeSpace("  vip \t\n"), "vip");
  EXPECT_EQ(TrimUnicodeSpace("\xe3\x80\x80" "大客户" "\xc2\xa0"), "大客户");  // ideographic and no-break spaces
  EXPECT_EQ(TrimUnicodeSpace("a b"), "a b");
  EXPECT_EQ(TrimUnicodeSpace(" \t "), "");
  EXPECT_EQ(CharCount("abc"), 3u);
  EXPECT_EQ(CharCount("分组"), 2u);
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xfe escape.
  EXPECT_EQ(CharCount("\xff\xfe" "a"), 3u);  // broken bytes count one each
}

TEST(UserGroupCmd, AddChecks) {
  struct Case {
    std::string name, description;
    int32_t is_default;
    std::string want, name_after;
    int32_t default_after;
  } cases[] = {
      {"  vip  ", "", 0, "", "vip", 2},
      {" ", "", 0, "必填项不能为空", "", 0},
      {Repeat("分", 30), Repeat("述", 50), 1, "", Repeat("分", 30), 1},  // 90 bytes, 30 characters
      {Repeat("分", 31), "", 0, "plain:分组名称最多30字符", "", 0},
      {"vip", Repeat("d", 51), 0, "plain:描述最多50字符", "", 0},
      {"vip", "", 7, "", "vip", 7},  // kept as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserGroupAddCmd cmd{c.name, c.description, c.is_default};
    EXPECT_EQ(Refusal([&] { cmd.Valid(); }), c.want);
    // Refused rows end here, so their last two columns are never compared and hold only fillers.
    if (!c.want.empty()) continue;
    EXPECT_EQ(cmd.Name, c.name_after);
    EXPECT_EQ(cmd.IsDefault, c.default_after);
  }
}

TEST(UserGroupCmd, UpdateChecks) {
  struct Case {
    // Fields that a row leaves out keep their defaults; the first row thus has neither ID nor
    // Default and fails before its valid IsDefault is looked at.
    UserGroupUpdateCmd cmd;
    std::string want;
  } cases[] = {
      {{.IsDefault = 1}, "Missing condition"},
      {{.Default = 1, .IsDefault = 2}, ""},
      {{.ID = 5, .IsDefault = 3}, "非法的状态类型"},
      {{.ID = 5, .IsDefault = -1}, "非法的状态类型"},
      {{.ID = 5, .Name = Repeat("x", 31)}, "plain:分组名称最多30字符"},
      {{.ID = 5, .Name = "   "}, ""},  // blanks only: nothing to rename
      {{.ID = 5, .Describe = Repeat("述", 51)}, "plain:描述最多50字符"},
      {{.ID = 5, .Describe = ""}, ""},
  };
  // The reference is not const because Valid trims the name inside the command.
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Refusal([&] { c.cmd.Valid(); }), c.want);
  }
}

TEST(UserGroupCmd, ConditionsOfGetDeleteAndQuery) {
  EXPECT_EQ(Refusal([] { UserGroupGetCmd{}.Valid(); }), "Missing condition");
  EXPECT_EQ(Refusal([] { UserGroupGetCmd{.Default = 1}.Valid(); }), "");
  EXPECT_EQ(Refusal([] { UserGroupDeleteCmd{}.Valid(); }), "Missing condition");
  UserGroupQueryCmd q;
  q.Valid();
  EXPECT_EQ(q.Query.Sort, "created_at");
  EXPECT_EQ(q.Query.Order, "desc");
  // The same query is checked again with only its order changed, so the refusal can come from
  // nothing else.
  q.Query.Order = "up";
  EXPECT_EQ(Refusal([&] { q.Valid(); }), "非法的排序方式");
}

}  // namespace
}  // namespace qv::cmd
