// The match-expression checker: each row is an expression and the message it is refused with
// ("" = accepted).
#include "internal/model/entity/rule_expr.h"

#include <set>

#include <gtest/gtest.h>

#include "internal/model/entity/rule_lists.h"
#include "pkg/errors/error.h"

namespace qv::entity {
namespace {

// Gives the error's name where it has one, such as ExpressionWrong, and otherwise its message,
// which is how the field checks report. An exception that is not a PlainError passes through and
// fails the test.
std::string Refusal(const std::string& expression, const Context& ctx = Context::Background()) {
  try {
    HandleExpression(expression, ctx);
    return "";
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  }
}

// Several rows pin behaviour that is easy to change by accident. "rock and roll" is cut inside its
// quotes, leaving a clause with a single quote, hence malformed. HTTP.HOST matches no table entry
// because names are compared with case, so its clause is accepted unchecked. The doubled blank
// after http.host yields an empty operator.
TEST(RuleExpression, Table) {
  const struct {
    std::string expr, want;
  } cases[] = {
      {"ssl", ""},
      {"not ssl", ""},
      {"(ssl)", ""},
      {"not not ssl", "ExpressionWrong"},
      {"", "ExpressionWrong"},
      {R"((http.host eq "a.com") and (ip.src in {"1.1.1.1","2.2.2.2"}))", ""},
      {"ip.src in {1.1.1.1}", "ExpressionWrong"},
      {R"(ip.src eq "1.1.1.1,2.2.2.2")", "IP源地址 值填写错误"},
      {R"(ip.src in "1.1.1.300")", "IP源地址 值填写错误,ip地址不合法"},
      {R"(ip.src eq "2001:db8::1")", ""},
      {R"(ip.src eq "10.0.0.0/8")", "IP源地址 值填写错误,ip地址不合法"},
      {R"(ip.geoip.country in {"CN,US"})", ""},
      {R"(ip.geoip.country in {"CN","US"})", "国家/地区 不存在"},
      {R"(ip.geoip.country eq "RS")", "国家/地区 不存在"},
      {R"(ip.geoip.country eq "BY")", ""},
      {R"(ip.geoip.country eq "CN,US")", "国家/地区 选择错误"},
      {R"(ip.geoip.country contains "CN")", "国家/地区 运算关系符错误"},
      {R"(ip.geoip.continent eq "OC")", "大洲 不存在"},
      {R"(ip.geoip.continent eq "OA")", ""},
      {R"(ip.geoip.continent eq "")", "大洲 值不能为空"},
      {R"(http.request.version in {"HTTP/1.1","HTTP/2"})", ""},
      {R"(http.request.version eq "HTTP/1.1,HTTP/2")", "HTTP版本 运算关系符错误"},
      {R"(http.request.version eq "HTTP/0.9")", "HTTP版本 值错误"},
      {R"(http.request.version matches "HTTP")", "请求版本 运算关系符错误"},
      {R"(http.request.method eq "get")", "请求方法 不存在"},
      {R"(http.request.method in "GET,PURGE")", ""},
      {R"(http.x_forwarded_for contains "10.0.")", "X-Forwarded-For IP地址错误"},
      {R"(http.x_forwarded_for eq "10.0.0.1,10.0.0.2")", ""},
      {R"(http.x_forwarded_for matches "^10\.")", ""},
      {R"(http.x_forwarded_for matches "(")", "X-Forwarded-For 正则表达式错误"},
      {R"(http.host matches "([")", "主机名（域名） 正则表达式错误"},
      {R"(http.host matches "^(?i)www\.\d+")", ""},
      {R"(http.host eq "")", "主机名（域名） 值不能为空"},
      {R"(http.host gt "a")", "主机名（域名） 运算关系符错误"},
      {R"(http.request.uri in "/a")", "请求URI 运算关系符错误"},
      {R"(http.request.uri.path in "/a")", "URI路径 运算关系符错误"},
      {R"(not (http.request.uri eq "/a"))", ""},
      {R"(http.request.uri.query matches "a(b")", "URI查询 正则表达式错误"},
      {R"(foo eq "x")", ""},
      {R"(http.user_agent eq "ip.src")", "IP源地址 值填写错误,ip地址不合法"},
      {R"(http.user_agent contains "ip.src")", "IP源地址 运算关系符错误"},
      {R"(http.user_agent contains "rock and roll")", "ExpressionWrong"},
      {R"(HTTP.HOST eq "a")", ""},
      {R"(http.host EQ "a")", "主机名（域名） 运算关系符错误"},
      {R"(http.host  eq "a")", "主机名（域名） 运算关系符错误"},
      {"http.referer eq \"a\" or\n http.referer ne \"\"", "引用方 值不能为空"},
      // The first failing clause wins, in the order of the text.
      {R"(http.host eq "a" or ip.src eq "x" or http.host gt "a")", "IP源地址 值填写错误,ip地址不合法"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.expr), c.want) << c.expr;
}

// In the second text "c)\nand d" turns into "c)and d", which has no blank before "and" and stays
// whole, while "or\n e" turns into "or e" and is cut.
TEST(RuleExpression, SplittingIgnoresQuotesAndParentheses) {
  EXPECT_EQ(ParseExpression(""), std::vector<std::string>{""});
  // Line feeds are dropped, not read as blanks.
  EXPECT_EQ(ParseExpression("a and (b or c)\nand d or\n e"), (std::vector<std::string>{"a", "(b", "c)and d", "e"}));
}

// Different limits answer here. The nested repeats are about thirty bytes long but stand for
// 100^4, a hundred million, copies of one letter. The 3000 bracket pairs make 6000 bytes, so the
// length cap refuses them before RE2 sees the text.
TEST(RuleExpression, PatternsAreBoundedInSizeAndMemory) {
  EXPECT_TRUE(CompilesAsRulePattern(std::string(kMaxRulePatternBytes, 'a')));
  EXPECT_FALSE(CompilesAsRulePattern(std::string(kMaxRulePatternBytes + 1, 'a')));
  // Short text that would expand into a program far larger than the budget.
  EXPECT_FALSE(CompilesAsRulePattern("((((a{100}){100}){100}){100})"));
  // The raw string needs its own delimiter because the pattern ends in a bracket followed by a
  // quote, which would close a plain one.
  EXPECT_EQ(Refusal(R"x(http.host matches "((((a{100}){100}){100}){100})")x"), "主机名（域名） 正则表达式错误");
  // Deep nesting is refused, not recursed into.
  EXPECT_FALSE(CompilesAsRulePattern(std::string(3000, '(') + std::string(3000, ')')));
}

// n copies of `clause` joined by " or ".
std::string Repeated(std::size_t n, const std::string& clause) {
  std::string e;
  // The separator goes before each copy but the first, so n copies carry n - 1 separators.
  for (std::size_t i = 0; i < n; ++i) e += (i ? " or " : "") + clause;
  return e;
}

// The caps are tested one at a time, with sizes chosen so that the other cap is not reached. The
// text of line feeds would shrink to "ssl" once they are removed; its refusal shows that the bytes
// are counted as sent.
TEST(RuleExpression, BoundedInBytesAndClausesAndStoppedByTheDeadline) {
  // Rules people write: a hundred-odd short clauses fit, up to the byte cap.
  ASSERT_EQ(Repeated(128, R"(http.host eq "a.example.com")").size(), 4092u);
  // A clause has 28 bytes and a separator 4: 128 × 28 + 127 × 4 = 4092, just under the cap of
  // 4096.
  EXPECT_EQ(Refusal(Repeated(128, R"(http.host eq "a.example.com")")), "");
  // One more clause makes 4124 bytes, over the byte cap, while 129 clauses are far below 512.
  EXPECT_EQ(Refusal(Repeated(129, R"(http.host eq "a.example.com")")), "ExpressionWrong");
  EXPECT_EQ(Refusal(Repeated(kMaxRuleExpressionClauses, "ssl")), "");
  // 513 clauses of "ssl" take 513 × 3 + 512 × 4 = 3587 bytes, so the clause cap is what refuses
  // them.
  EXPECT_EQ(Refusal(Repeated(kMaxRuleExpressionClauses + 1, "ssl")), "ExpressionWrong");
  EXPECT_EQ(Refusal("http.host eq \"" + std::string(kMaxRuleExpressionBytes, 'a') + "\""), "ExpressionWrong");
  // Refused before any clause is looked at.
  EXPECT_EQ(Refusal(std::string(kMaxRuleExpressionBytes + 1, '\n') + "ssl"), "ExpressionWrong");

  // The same pattern in many clauses, and a check whose deadline has passed.
  std::string same;
  // 60 clauses of 34 bytes with separators come to 2276 bytes, within both caps; the pattern is
  // the same in all of them, so one compilation serves the check.
  for (int i = 0; i < 60; ++i) same += (i ? " or " : "") + std::string(R"(http.host matches ".{1000}.{1000}")");
  EXPECT_EQ(Refusal(same), "");
  // A timeout of zero has already run out when the check first asks.
  const Context expired = Context::Background().WithTimeout(std::chrono::milliseconds(0));
  // The same text was accepted just above, so the deadline is the sole reason for this refusal.
  EXPECT_EQ(Refusal(same, expired), "ContextDeadlineExceeded");
}

TEST(RuleLists, CodesAreUniqueAndTheTellingRowsHold) {
  const auto countries = entity::RuleCountries();
  ASSERT_EQ(countries.size(), 220u);
  std::set<std::string_view> codes;
  // insert reports false in second for a code already present, and the message then names the
  // duplicate.
  for (const auto& c : countries) EXPECT_TRUE(codes.insert(c.code).second) << c.code;
  for (auto code : {"SU", "TP", "YU", "ZR", "UK", "GB", "HK", "MO", "TW"}) EXPECT_TRUE(codes.count(code)) << code;
  // These codes are absent from the list, so an expression that uses one is refused, as the RS row
  // in the table shows.
  for (auto code : {"RS", "ME", "TL", "CD", "PS"}) EXPECT_FALSE(codes.count(code)) << code;
  EXPECT_EQ(countries.front().code, "AF");
  EXPECT_EQ(countries.back().code, "ZW");
  // The position is checked as well as the code, since the lists are served in stored order.
  EXPECT_EQ(entity::RuleContinents()[3].code, "OA");
  EXPECT_EQ(entity::RuleHttpVersions().size(), 6u);
  EXPECT_EQ(entity::RuleRequestMethods().size(), 8u);
}

}  // namespace
}  // namespace qv::entity
