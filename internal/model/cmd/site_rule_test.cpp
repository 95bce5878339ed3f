// The request checks of the rule commands: first failure wins, in the documented order.
#include "internal/model/cmd/site_rule.h"

#include <functional>

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv::cmd {
namespace {

// Runs fn and turns its outcome into one string, so a table can compare a pass and a failure
// alike: "" when nothing is thrown, otherwise the name of the error. An exception of another type
// is not caught here and fails the test through gtest.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const Error& e) {
    return std::string(e.name());
  } catch (const PlainError& e) {
    // A PlainError may come without a name. Its message is returned then, so the failure does not
    // read as the "" of a pass.
    return e.name().empty() ? e.what() : std::string(e.name());
  }
}

// Items are parsed from JSON text, which lets a case spell out a member given as 0, such as
// {"browser_ttl":0}, instead of one left at its default.
entity::PageRule Item(std::string_view json) { return jsonx::FromJson<entity::PageRule>(json); }

// Each row edits one valid create command and names the error expected from create and from update
// for the same URL and items. The two differ only for the "**" URL, which update accepts, and for
// the ftp URL, where update has a scheme error of its own. The length rows sit on either side of
// 255: "example.com/" has 12 characters, so 243 more make 255 and pass, while 244 make 256 and
// fail.
TEST(PageRuleCommands, CreateAndUpdateChecks) {
  // The starting point must pass by itself, as the first row proves; otherwise a row could fail
  // for a reason other than its edit. Priority 0 and an empty item list are acceptable here.
  const CreatePageRuleCmd ok{.ID = 7, .Status = 1, .Url = "example.com/*"};
  const struct {
    std::function<void(CreatePageRuleCmd&)> edit;
    std::string create, update;  // the same URL or items on update ("" passes)
  } cases[] = {
      {[](auto&) {}, "", ""},
      {[](auto& c) { c.Url = "https://example.com/**"; }, "ErrorPageRuleUrl", ""},
      {[](auto& c) { c.Url = "ftp://example.com/a"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrlScheme"},
      {[](auto& c) { c.Url = "example .com"; }, "ErrorPageRuleUrlSpace", "ErrorPageRuleUrlSpace"},
      {[](auto& c) { c.Url = "example.com/\u3000"; }, "ErrorPageRuleUrlSpace", "ErrorPageRuleUrlSpace"},
      {[](auto& c) { c.Url = "example.com/%zz"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "HTTPS://example.com/a"; }, "", ""},
      {[](auto& c) { c.Url = "example.com/" + std::string(243, 'a'); }, "", ""},
      {[](auto& c) { c.Url = "example.com/" + std::string(244, 'a'); }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      // Not a URL reference: browsers would read another host, or the text is no URL at all.
      {[](auto& c) { c.Url = "http://evil.com\\@example.com/x"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "http://evil.com\\.example.com/b*"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com\\a"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com/a\x01b"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com/<a>|{b}^`\""; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      // Typed non-ASCII text is taken; invisible characters and bytes that are no UTF-8 are not.
      {[](auto& c) { c.Url = "example.com/产品/*"; }, "", ""},
      {[](auto& c) { c.Url = "example.com/a\u200Bb"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com/a\xC2\x80" "b"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com/\xE5\x9B"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "example.com/a\tb"; }, "ErrorPageRuleUrlSpace", "ErrorPageRuleUrlSpace"},
      {[](auto& c) { c.Url = "example.com/a\r\nb"; }, "ErrorPageRuleUrlSpace", "ErrorPageRuleUrlSpace"},
      {[](auto& c) { c.Url = "http://[::1/a"; }, "ErrorPageRuleUrl", "ErrorPageRuleUrl"},
      {[](auto& c) { c.Url = "http://user@*.example.com:8080/a*?b=c#d"; }, "", ""},
      {[](auto& c) { c.Url = "example.com/%E5%9B%BE/*"; }, "", ""},
      {[](auto& c) { c.Rule = {Item(R"({"cache_level":3})"), Item(R"({"cache_level":5})")}; },
       "ErrorPageRuleRuleRepeat", "ErrorPageRuleRuleRepeat"},
      {[](auto& c) { c.Rule = {Item(R"({"always_https":1})"), Item(R"({"cache_level":9})")}; },
       "ErrorPageRuleCacheLevel", "ErrorPageRuleCacheLevel"},
      {[](auto& c) { c.Rule = {Item(R"({"browser_ttl":0})"), Item(R"({"cache_level":0})")}; },
       "ErrorPageRuleRuleRepeat", "ErrorPageRuleRuleRepeat"},
  };
  for (const auto& c : cases) {
    CreatePageRuleCmd create = ok;
    c.edit(create);
    EXPECT_EQ(Thrown([&] { create.Validate(); }), c.create) << create.Url;
    // Only the URL and the items are carried over. Status stays 0, which update accepts as not
    // given, while create refuses it below.
    UpdatePageRuleCmd update{.ID = 7, .PageRuleID = 9, .Url = create.Url, .Rule = create.Rule};
    EXPECT_EQ(Thrown([&] { update.Validate(); }), c.update) << create.Url;
  }
  EXPECT_EQ(Thrown([] { CreatePageRuleCmd{.Status = 1, .Url = "a"}.Validate(); }), "ErrorSiteIDEmpty");
  EXPECT_EQ(Thrown([] { CreatePageRuleCmd{.ID = 1, .Status = 0, .Url = "a"}.Validate(); }), "ErrorPageRuleStatus");
  // The URL is empty too, yet the priority error is expected: priorities are checked before the
  // URL.
  EXPECT_EQ(Thrown([] { CreatePageRuleCmd{.ID = 1, .Status = 1, .PriorityBefore = -1}.Validate(); }),
            "ErrorPageRulePriority");
  // Status -1 gets past the status check, so the missing URL is what is reported.
  EXPECT_EQ(Thrown([] { CreatePageRuleCmd{.ID = 1, .Status = -1}.Validate(); }), "ErrorPageRuleUrlEmpty");
  EXPECT_EQ(Thrown([] { UpdatePageRuleCmd{.ID = 1}.Validate(); }), "ErrPageRuleIDEmpty");
  // The two ids alone make a valid update: an empty URL and absent items are not errors.
  EXPECT_EQ(Thrown([] { UpdatePageRuleCmd{.ID = 1, .PageRuleID = 2}.Validate(); }), "");
}

// Both ends of the limit are covered: 500 passes, 501 and -1 do not. "DESC" fails because the
// order is compared with its case.
TEST(PageRuleCommands, ListChecks) {
  const struct {
    QueryPageRuleCmd c;
    std::string want;
  } cases[] = {
      {{.ID = 1}, ""},
      {{.ID = 1, .Order = "DESC"}, "ErrorOrder"},
      {{.ID = 1, .Sort = "url"}, "ErrorSort"},
      {{.ID = 1, .Offset = -1}, "ErrorOffset"},
      {{.ID = 1, .Limit = 501}, "ErrorLimit"},
      {{.ID = 1, .Limit = -1}, "ErrorLimit"},
      {{.ID = 1, .Limit = 500}, ""},
      {{}, "ErrorSiteIDEmpty"},
  };
  // Each case is copied, because Validate writes the default sort and order into the command and
  // the table is const.
  for (auto c : cases) EXPECT_EQ(Thrown([&] { c.c.Validate(); }), c.want) << c.c.Sort << c.c.Order << c.c.Limit;
  QueryPageRuleCmd d{.ID = 1};
  d.Validate();
  EXPECT_EQ(d.Sort, "created_at");
  EXPECT_EQ(d.Order, "desc");
}

// Every row breaks or bends one thing in a valid header rewrite of type 1. With type 3 the header
// list no longer counts: the row that changes only the type fails for want of a URL rewrite.
TEST(TransformCommands, CreateChecks) {
  const CreateTransFormRuleCmd ok{.ID = 7, .Name = "r", .Priority = 1, .Status = 1, .MatchRule = "ssl", .RuleType = 1,
                                  .HeadRewrite = {{1, "X-A", "v"}}, .MatchList = "x"};
  const struct {
    std::function<void(CreateTransFormRuleCmd&)> edit;
    std::string want;
  } cases[] = {
      {[](auto&) {}, ""},
      {[](auto& c) { c.Name = std::string(21, 'a'); }, "ErrorNameLength"},
      {[](auto& c) {
         c.Name.clear();
         // Twenty characters of three UTF-8 bytes each make 60 bytes. The name passes only if the
         // limit of 20 counts characters.
         for (int i = 0; i < 20; ++i) c.Name += "名";
       }, ""},
      {[](auto& c) { c.Name.clear(); }, "ErrorNameEmpty"},
      {[](auto& c) { c.Priority = 0; }, "ErrorPriority"},
      {[](auto& c) { c.Status = 0; }, "ErrorStatus"},
      {[](auto& c) { c.MatchRule.clear(); }, "ErrorMatchRuleEmpty"},
      {[](auto& c) { c.MatchRule = "not not ssl"; }, "ExpressionWrong"},
      {[](auto& c) { c.MatchRule = std::string(5000, 'x'); }, "ExpressionWrong"},
      {[](auto& c) { c.RuleType = 4; }, "ErrorType"},
      {[](auto& c) { c.HeadRewrite.clear(); }, "ErrorRewriteEmpty"},
      {[](auto& c) { c.HeadRewrite = {{3, "X-A", ""}}; }, "ErrorHeadValueEmpty"},
      {[](auto& c) { c.RuleType = 3; }, "ErrorRewriteEmpty"},
      {[](auto& c) {
         c.RuleType = 3;
         // Keeping both the path and the query is refused for a URL rewrite; the next row keeps
         // the path alone and passes.
         c.UrlRewrite = entity::UrlRewrite{.path_reserved = true, .query_reserved = true};
       }, "ErrorPathQueryReserved"},
      {[](auto& c) {
         c.RuleType = 3;
         c.UrlRewrite = entity::UrlRewrite{.path_reserved = true, .query_checked = 2};
       }, ""},
      {[](auto& c) { c.MatchList.clear(); }, "ErrorMatchListEmpty"},
  };
  for (const auto& c : cases) {
    CreateTransFormRuleCmd cmd = ok;
    c.edit(cmd);
    EXPECT_EQ(Thrown([&] { cmd.Validate(Context::Background()); }), c.want) << cmd.Name << " " << cmd.RuleType;
  }
}

// Unlike create, update takes an empty or zero member as not given. A member that is given still
// has to meet its rule, so a name of 21 characters fails here as well.
TEST(TransformCommands, UpdateAndListChecks) {
  const Context bg = Context::Background();
  EXPECT_EQ(Thrown([&] { UpdateTransFormRuleCmd{.ID = 1}.Validate(bg); }), "ErrorTransFormIDEmpty");
  EXPECT_EQ(Thrown([&] { UpdateTransFormRuleCmd{.ID = 1, .TransformID = 2}.Validate(bg); }), "");
  EXPECT_EQ(Thrown([&] { UpdateTransFormRuleCmd{.ID = 1, .TransformID = 2, .Name = std::string(21, 'a')}.Validate(bg); }),
            "ErrorNameLength");
  EXPECT_EQ(Thrown([&] { UpdateTransFormRuleCmd{.ID = 1, .RuleType = 5, .TransformID = 2}.Validate(bg); }), "ErrorType");
  EXPECT_EQ(Thrown([&] { UpdateTransFormRuleCmd{.ID = 1, .TransformID = 2, .Status = 2}.Validate(bg); }), "ErrorStatus");
  EXPECT_EQ(Thrown([&] {
              UpdateTransFormRuleCmd{.ID = 1, .TransformID = 2, .MatchRule = std::string(5000, 'x')}.Validate(bg);
            }),
            "ExpressionWrong");

  // An unknown order is replaced by "desc" here, while the page-rule list throws ErrorOrder for
  // it.
  QueryTransFormRuleCmd q{.ID = 1, .Order = "up"};
  q.Validate();
  EXPECT_EQ(q.Order, "desc");
  EXPECT_EQ(q.Sort, "created_at");
  // An unknown sort is reported as ErrorOrder here; the page-rule list reports ErrorSort.
  EXPECT_EQ(Thrown([] { QueryTransFormRuleCmd{.ID = 1, .Sort = "name"}.Validate(); }), "ErrorOrder");
  EXPECT_EQ(Thrown([] { QueryTransFormRuleCmd{.ID = 1, .Limit = -1}.Validate(); }), "ErrorLimit");
}

}  // namespace
}  // namespace qv::cmd
