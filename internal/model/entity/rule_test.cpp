// Page-rule items and transform rewrites: their checks, stored forms, and the rule parts of the
// site document byte for byte.
#include <functional>

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

#include "internal/model/entity/rule_page.h"
#include "internal/model/entity/rule_transform.h"
#include "internal/model/entity/rule_url.h"

namespace qv::entity {
namespace {

// Turns the outcome of fn into text the tables below can compare: an empty string when fn returns,
// the error's name when it throws Error. An empty want in a row therefore means the input is
// accepted. An exception that is not an Error passes through and fails the test.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const Error& e) {
    return std::string(e.name());
  }
}

PageRule Item(std::string_view json) { return jsonx::FromJson<PageRule>(json); }

TEST(PageRuleItem, Checks) {
  const struct {
    std::string item, want;
  } cases[] = {
      {R"({"cache_level":5})", ""},
      {R"({"cache_level":9})", "ErrorPageRuleCacheLevel"},
      {R"({"browser_ttl":-1})", "ErrorPageRuleBrowserTtl"},
      {R"({"security_level":6})", "ErrorPageRuleSecurityLevel"},
      {R"({"true_client_ip":2})", "ErrorPageRuleTrueClientIp"},
      {R"({"auto_minify":{"js":1,"css":2,"html":3}})", "ErrorPageRuleCssAutoMinify"},
      {R"({"forwarding_url":{"destination_url":"","status_code":0}})", ""},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/a","status_code":301}})", ""},
      {R"({"forwarding_url":{"destination_url":"ftp://www.example.com/a"}})", "ErrorPageRuleForwardingUrl"},
      {R"({"forwarding_url":{"destination_url":"www.example.com/a"}})", "ErrorPageRuleForwardingUrl"},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/新品?q=春季"}})", ""},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/新 品"}})", "ErrorPageRuleForwardingUrl"},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/新\u3000品"}})", "ErrorPageRuleForwardingUrl"},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/a\\b"}})", "ErrorPageRuleForwardingUrl"},
      {R"({"forwarding_url":{"destination_url":"https://www.example.com/a","status_code":307}})",
       "ErrorPageRuleForwardingUrlStatusCode"},
      {R"({"edge_cache_ttl":999999})", ""},
  };
  // Decoding and checking both run inside Thrown, and the item text is printed on a mismatch to
  // identify the row.
  for (const auto& c : cases) EXPECT_EQ(Thrown([&] { Item(c.item).Validate(); }), c.want) << c.item;
}

TEST(PageRuleItem, StoredFormLeavesZeroesOut) {
  // An item whose only value is zero stays in the array as {}, so the number and order of items
  // survive storing.
  EXPECT_EQ(PageRulesToJson({Item(R"({"browser_ttl":0})"), Item(R"({"cache_level":3})")}), R"([{},{"cache_level":3}])");
  EXPECT_EQ(Item(R"({"cache_level":3})").Key(), "cache_level");
  // Neither item stores a member, so their keys are equal and they count as repeats although they
  // name different settings.
  EXPECT_EQ(Item(R"({"cache_level":0})").Key(), Item(R"({"always_https":0})").Key());
  // A present auto_minify object is kept even when its members are zero: presence decides the key,
  // not content.
  EXPECT_EQ(Item(R"({"auto_minify":{"js":0}})").Key(), "auto_minify");
  SitePageRule broken;
  // An undecodable page rule yields an empty list, whereas an undecodable transform rule throws,
  // as the last check of TransformEdgeForm shows.
  broken.Rule = "not json";
  EXPECT_TRUE(broken.GetRules().empty());
}

TEST(PageRuleEdgeForm, Golden) {
  SitePageRule on;
  on.Status = 1;
  on.Priority = 1;
  on.URL = "example.com/*";
  // The items cover a plain number, a nested object, a switch that is off and a URL. Both -1 and 0
  // become false and are left out, so auto_minify keeps only js and the always_https item becomes
  // {}. The & and < in the URL must reach the nodes unescaped.
  on.Rule = PageRulesToJson({Item(R"({"cache_level":3})"), Item(R"({"auto_minify":{"js":1,"css":-1,"html":0}})"),
                             Item(R"({"always_https":-1})"),
                             Item(R"({"forwarding_url":{"destination_url":"https://example.com/x?a=1&b=<2>","status_code":301}})")});
  // With status -1 and no items, is_enabled and options both disappear and only property and url
  // remain.
  SitePageRule off;
  off.Status = -1;
  off.Priority = 2;
  off.URL = "*.example.com/a";
  off.Rule = "[]";
  EXPECT_EQ(PageRuleConfigJson({on, off}),
            R"({"data":[{"is_enabled":true,"property":1,"url":"example.com/*","options":[{"cache_level":3},)"
            R"({"auto_minify":{"js":true}},{},{"forwarding_url":{"destination_url":"https://example.com/x?a=1&b=<2>",)"
            R"("status_code":301}}]},{"property":2,"url":"*.example.com/a"}]})");
  // No rules give an empty object, not an empty data array.
  EXPECT_EQ(PageRuleConfigJson({}), "{}");
}

// Builds a stored row with a fixed match. MatchList is filled although it has no counterpart in
// the expected output, where match_rule comes from MatchURL alone.
SiteTransformRule Rule(int16_t type, int16_t status, int64_t priority, std::string name, std::string rule) {
  SiteTransformRule r;
  r.RuleType = type;
  r.Status = status;
  r.Priority = priority;
  r.Name = std::move(name);
  r.MatchURL = "ssl";
  r.MatchList = "[\"echo\"]";
  r.Rule = std::move(rule);
  return r;
}

TEST(TransformEdgeForm, Golden) {
  // Kind 1 becomes set_static and kind 3 becomes remove, which still carries its value.
  auto resp = Rule(2, 1, 1, "resp", R"([{"checked":1,"name":"X-A","value":"1"},{"checked":3,"name":"Server","value":"x"}])");
  // The quotes in the expression check that match_rule is escaped as a JSON string.
  resp.MatchURL = R"(http.host eq "a.com")";
  // A reserved path yields only the reserved flag, while query kind 2 puts its text under dynamic.
  auto url = Rule(3, -1, 1, "url", R"({"path_reserved":true,"query_checked":2,"query_value":"a=1&b"})");
  // A static query with no text leaves an empty rewrite object, because the empty string is
  // omitted but the object around it is not.
  auto url2 = Rule(3, 1, 2, "url2", R"({"path_checked":1,"path_value":"/new","query_checked":1})");
  // Kind 9 matches no strategy, so X-C is dropped and X-B alone is sent.
  auto req = Rule(1, 1, 1, "req", R"([{"checked":2,"name":"X-B","value":"$ip"},{"checked":9,"name":"X-C","value":"c"}])");
  // The rules are passed with their types mixed. They come out grouped by type, and within
  // url_rewrites url still precedes url2 as in the input.
  EXPECT_EQ(TransformRuleConfigJson({resp, url, req, url2}),
            R"({"request_rewrites":[{"is_enabled":true,"property":1,"name":"req","match_rule":"ssl",)"
            R"("rewrites":[{"set_dynamic":{"name":"X-B","value":"$ip"}}]}],)"
            R"("response_rewrites":[{"is_enabled":true,"property":1,"name":"resp","match_rule":"http.host eq \"a.com\"",)"
            R"("rewrites":[{"set_static":{"name":"X-A","value":"1"}},{"remove":{"name":"Server","value":"x"}}]}],)"
            R"("url_rewrites":[{"property":1,"name":"url","match_rule":"ssl","rewrites":{"path_rewrite":{"reserved":true},)"
            R"("query_rewrite":{"rewrite":{"dynamic":"a=1&b"}}}},{"is_enabled":true,"property":2,"name":"url2",)"
            R"("match_rule":"ssl","rewrites":{"path_rewrite":{"rewrite":{"static":"/new"}},"query_rewrite":{"rewrite":{}}}}]})");
  EXPECT_EQ(TransformRuleConfigJson({}), "{}");
  // One broken row fails the whole document instead of being skipped.
  EXPECT_EQ(Thrown([&] { TransformRuleConfigJson({Rule(1, 1, 1, "bad", "{")}); }), "ErrorJsonUnmarshal");
}

TEST(TransformRewrites, Checks) {
  // The initialisers follow member order: checked, name, value. Removal also needs a value, as the
  // second row shows. The NUL row passes an explicit length of 3, since a string built from the
  // bare literal would end at "v".
  const struct {
    HeadRewriteOneOf head;
    std::string want;
  } heads[] = {
      {{1, "X-A", "v"}, ""},
      {{3, "X-A", ""}, "ErrorHeadValueEmpty"},
      {{4, "X-A", "v"}, "ErrorHeadChecked"},
      {{2, "", "v"}, "ErrorHeadNameEmpty"},
      {{1, "X A", "v"}, "ErrorHeadNameEmpty"},
      {{1, "X-A:", "v"}, "ErrorHeadNameEmpty"},
      {{1, "X-A", "v\r\nSet-Cookie: a=b"}, "ErrorHeadValueEmpty"},
      {{1, "X-A", std::string("v\0w", 3)}, "ErrorHeadValueEmpty"},
  };
  for (const auto& c : heads) EXPECT_EQ(Thrown([&] { c.head.Validate(); }), c.want) << c.head.name << c.head.value;
  // With both halves reserved the type checks pass and the last check fires. With only the query
  // reserved, path_checked is still 0, so the path error comes first.
  const struct {
    UrlRewrite url;
    std::string want;
  } urls[] = {
      {{.path_reserved = true, .query_checked = 2}, ""},
      {{.path_reserved = true, .query_reserved = true}, "ErrorPathQueryReserved"},
      {{.query_reserved = true}, "ErrorPathType"},
      {{.path_checked = 1, .query_checked = 3}, "ErrorQueryType"},
  };
  for (const auto& c : urls) EXPECT_EQ(Thrown([&] { c.url.Validate(); }), c.want);
}

// The refused rows place the site's name where it is not the host: in a query, in user
// information, as the tail of a longer label, or in front of another domain. A bare path has an
// empty host, and a leading * counts as an ordinary label below the domain.
TEST(PageRuleUrl, BelongsToTheSiteByHost) {
  const struct {
    std::string url;
    bool belongs;
  } cases[] = {
      {"example.com/*", true},
      {"EXAMPLE.com/a", true},
      {"*.example.com/*", true},
      {"https://www.example.com:8443/a", true},
      {"http://example.com", true},
      {"www.example.com", true},
      {"evil.com/?next=example.com", false},
      {"notexample.com/*", false},
      {"example.com.evil.net/*", false},
      {"https://example.com@evil.net/", false},
      {"/path/only", false},
      {"www.example.com/产品/*", true},
      {"例子.com/*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PageRuleUrlBelongsTo(c.url, "example.com"), c.belongs) << c.url;
}

}  // namespace
}  // namespace qv::entity
