// Page rules and transform rules through the site routes of both listeners on the real binary:
// the rows stored, the order kept, the refusals, and the "PatchSite" documents the site's node
// reads from its queue.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_page_rule.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// The messages the broker routed to an exclusive queue bound to one node's key.
class NodeInbox {
 public:
  NodeInbox(const std::string& host, int port) : mq_(host, port) {}
  // Bind the queue before the application can publish, because a direct exchange drops a message
  // whose key has no bound queue. Drain reads queue_, so Listen has to run first.
  void Listen(const std::string& exchange, const std::string& key) { queue_ = mq_.Listen(exchange, "direct", key); }
  // Every message until none arrives for `settle`.
  std::vector<json::value> Drain(std::chrono::milliseconds settle = 600ms) { return mq_.Messages(queue_, settle); }
  // The one message expected now.
  json::value One() {
    // Drain waits out the full settle time even after a message has come, so a surplus second
    // message is counted here and does not leak into the next step's check.
    auto all = Drain();
    if (all.size() != 1) {
      // The failure is non-fatal and the caller goes on with a null value, so it must test
      // is_object() before reading members. No message and two messages end here alike.
      ADD_FAILURE() << "node got " << all.size() << " messages";
      return {};
    }
    return all.front();
  }

 private:
  support::Queues mq_;
  std::string queue_;
};

// The site is served by 9001, the default region, which holds node 9101. Region 9002 starts
// without nodes and exists so that the node can be moved into it, which leaves 9001 empty.
constexpr int64_t kRegion = 9001, kEmptyRegion = 9002, kNode = 9101;

std::string Text(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

// Each test gets its own application, inbox and site: SetUp binds the inbox, starts the
// application, seeds regions, a plan and two customers, and creates alice's site. A test then
// sends a change and calls Patch, which consumes the one message that change caused, so changes
// and Patch calls must stay paired.
class SiteRules : public support::BrokerTest {
 protected:
  void SetUp() override {
    support::BrokerTest::SetUp();
    // A skip or failure inside the base SetUp leaves only that function, so its outcome is asked
    // for here; otherwise the code below would use a broker or database that may not be there.
    if (IsSkipped() || HasFailure()) return;
    support::ConfigParams params;
    params.node_exchange = "qv.test.node.rules" + std::to_string(std::random_device{}());
    node_ = std::make_unique<NodeInbox>(broker().host, broker().port);
    node_->Listen(params.node_exchange, fmt::format("varnik_{}", kNode));

    app_ = std::make_unique<support::App>(params, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
    auto ctx = Context::Background();
    // Regions and node are inserted straight into the database ahead of the site. The site's
    // create request names no region, and the default one, marked by IsDefault 1, takes it.
    pobj::Region east{.ID = kRegion, .Name = "east", .Domain = "region.example",
                      .Cname = "eastabcd.region.example", .Timeout = 10, .IsDefault = 1};
    pobj::Region empty{.ID = kEmptyRegion, .Name = "empty", .Domain = "region.example",
                       .Cname = "emptyabc.region.example", .Timeout = 10, .IsDefault = -1};
    pobj::Node node{.ID = kNode, .RegionID = kRegion, .Name = "n1", .PublicIP = "198.51.100.7"};
    db_->DB(ctx).Insert(east);
    db_->DB(ctx).Insert(empty);
    db_->DB(ctx).Insert(node);
    for (auto [key, value] : {std::pair{"currency", R"({"coin":1})"},
                              std::pair{"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})"}})
      Ok(admin_.Post("/api/v1/system/update", {{"key", key}, {"value", value}}));
    Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "cdnpool.example"}}));
    const std::string free_plan =
        Text(Ok(admin_.PostRaw("/api/v1/plan/create", R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})")),
             "plan_id");
    for (const char* name : {"alice", "bob"})
      Ok(admin_.Post("/api/v1/user/create",
                     {{"name", name}, {"password", std::string(name) + "-pass-1"}, {"role", 2},
                      {"email", std::string(name) + "@mail.example"}}));
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
    bob_ = app_->CustomerSession("bob", "bob-pass-1");
    site_ = Text(Ok(alice_.Post("/api/v1/site/create", {{"domain", "example.com"}, {"plan_type", 3}, {"plan_id", free_plan}})),
                 "id");
    // Creating the site sends messages of its own. They are thrown away here, or the first Patch
    // would count them and fail.
    node_->Drain();
  }
  void TearDown() override {
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
  }

  // Rows marked deleted are left out: in the first test two rules, less a deleted one, plus a late
  // one give 2, not 3.
  int64_t LivePageRules() {
    return db_->DB(Context::Background()).Count<pobj::SitePageRule>(Where("f_site_id = ?", std::stoll(site_)));
  }
  // The rule part of the one "PatchSite" the node got now; the other parts must be absent.
  json::value Patch(const char* part) {
    auto m = node_->One();
    if (!m.is_object()) return {};
    EXPECT_EQ(m.at("instruct"), json::value("PatchSite"));
    const auto& doc = m.at("data").as_object();
    EXPECT_EQ(doc.at("id"), json::value(site_));
    const auto& data = doc.at("data").as_object();
    // Besides the requested part only the five identifying members may appear, so a page-rule
    // change that also pushed the transform rules would fail here and print the stray key.
    for (const auto& kv : data) {
      const std::string key(kv.key());
      EXPECT_TRUE(key == part || key == "domain" || key == "id" || key == "region_id" || key == "user_id" ||
                  key == "version")
          << key;
    }
    // The version stands both beside the data and inside it, and the two must agree. Keeping it
    // lets a test check the step between pushes.
    EXPECT_EQ(data.at("version"), doc.at("version"));
    versions_.push_back(doc.at("version").as_int64());
    // The part is copied out, since m ends with this call. An absent part makes at() throw, which
    // fails the test.
    return data.at(part);
  }
  // "url@property" of the page-rule part's entries, in order.
  static std::string Urls(const json::value& part) {
    // Two entries give a string like "example.com/a*@1,*.example.com/b@2", so one comparison
    // covers both the order and the numbering.
    std::string out;
    for (const auto& r : part.at("data").as_array())
      out += (out.empty() ? "" : ",") + Text(r, "url") + "@" + std::to_string(r.at("property").as_int64());
    return out;
  }

  // Members are destroyed in reverse order, so the clients and the database handle go before the
  // application, and the inbox goes last.
  std::unique_ptr<NodeInbox> node_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> db_;
  support::Client admin_, alice_, bob_;
  std::string site_;
  std::vector<int64_t> versions_;
};

TEST_P(SiteRules, PageRulesOnBothListeners) {
  const std::string create = "/api/v1/site/page_rule/create";
  auto a = Text(Ok(alice_.PostRaw(create, R"({"id":")" + site_ +
                                              R"(","status":1,"url":"example.com/a*","rule":[{"cache_level":3}]})")),
                "page_rule_id");
  EXPECT_EQ(Urls(Patch("page_rule_config")), "example.com/a*@1");
  // An administrator, on the admin listener, puts a rule in front.
  auto b = Text(Ok(admin_.PostRaw(create, R"({"id":")" + site_ +
                                              R"(","status":-1,"url":"*.example.com/b","priority_before":1,)"
                                              R"("rule":[{"always_https":1},{"auto_minify":{"js":1,"css":-1}}]})")),
                "page_rule_id");
  auto part = Patch("page_rule_config");
  // A priority_before of 1 puts b ahead of the rule at 1, which shifts a to 2. The status of -1
  // does not keep b out of the pushed list.
  EXPECT_EQ(Urls(part), "*.example.com/b@1,example.com/a*@2");
  // The stored flags become booleans: 1 turns into true, and the css flag of -1 is left out of
  // auto_minify, not sent as false. Comparing serialized text also fixes the member order.
  EXPECT_EQ(json::serialize(part.at("data").as_array()[0]),
            R"({"property":1,"url":"*.example.com/b","options":[{"always_https":true},{"auto_minify":{"js":true}}]})");
  ASSERT_EQ(versions_.size(), 2u);
  EXPECT_EQ(versions_[1], versions_[0] + 1);

  // Refusals, none of which leaves a row or reaches the node.
  const struct {
    // The sender is a pointer, so the table refers to the fixture's own sessions. Priorities 1 and
    // 2 are taken, so a priority_before of 4 names no rule. The site's domain must be the host
    // itself: finding it in the query or at the front of a longer host is not enough.
    support::Client* who;
    std::string body;
    int64_t code;
    const char* what;
  } refused[] = {
      {&alice_, R"("status":1,"url":"example.com/c","priority_before":4)", 6400, "ErrorPageRulePriority"},
      {&alice_, R"("status":1,"url":"evil.net/?to=example.com")", 6400, "ErrPageRuleUrlNotContainDomain"},
      {&alice_, R"("status":1,"url":"example.com.evil.net/*")", 6400, "ErrPageRuleUrlNotContainDomain"},
      {&alice_, R"("status":1,"url":"example.com/a*")", 6400, "ErrPageRuleUrlExist"},
      {&alice_, R"("status":1,"url":"example.com/c","rule":[{"cache_level":3},{"cache_level":5}])", 6400,
       "ErrorPageRuleRuleRepeat"},
      {&alice_, R"("status":1,"url":"example.com/c","rule":[{"forwarding_url":{"destination_url":"https://example.com/d","status_code":307}}])",
       6400, "ErrorPageRuleForwardingUrlStatusCode"},
      // Hosts that are no host names: a Cyrillic "о" in the destination, an invalid "xn--" label.
      {&alice_, R"("status":1,"url":"example.com/c","rule":[{"forwarding_url":{"destination_url":"https://shop.d\u043ecs.example.com/d","status_code":301}}])",
       6400, "ErrorPageRuleForwardingUrl"},
      {&alice_, R"("status":1,"url":"*.xn--zz.example.com/*")", 6400, "ErrorPageRuleUrl"},
      {&bob_, R"("status":1,"url":"example.com/c")", 6400, "ErrorPermissionDenied"},
  };
  for (const auto& r : refused)
    ExpectOutcome(r.who->PostRaw(create, R"({"id":")" + site_ + "\"," + r.body + "}"), r.code, r.what);
  ExpectOutcome(alice_.PostRaw(create, R"({"id":"12345","status":1,"url":"example.com/c"})"), 6400,
                "ErrorSiteNotExist");
  ExpectOutcome(alice_.PostRaw(create, R"({"id":"x","status":1,"url":"example.com/c"})"), 6400, "ErrorSiteIDEmpty");
  EXPECT_EQ(LivePageRules(), 2);
  // Nothing is expected, so the wait is cut to 200 ms. A push caused by one of the refused
  // requests would still be in the queue, as nothing has read it since.
  EXPECT_TRUE(node_->Drain(200ms).empty());

  // Reads: items under their group key, the list by priority on request.
  auto got = Ok(alice_.Get("/api/v1/site/page_rule?id=" + site_ + "&page_rule_id=" + a));
  EXPECT_EQ(got.at("page_rule_id"), json::value(a));
  EXPECT_EQ(json::serialize(got.at("rule")), R"([{"setting":{"cache_level":3}}])");
  auto list = Ok(admin_.Get("/api/v1/site/page_rule/query?id=" + site_ + "&sort=priority&order=asc"));
  EXPECT_EQ(list.at("total"), json::value(2));
  EXPECT_EQ(list.at("list").as_array()[0].at("page_rule_id"), json::value(b));
  ExpectOutcome(alice_.Get("/api/v1/site/page_rule/query?id=" + site_ + "&order=DESC"), 6400, "ErrorOrder");
  ExpectOutcome(bob_.Get("/api/v1/site/page_rule/query?id=" + site_), 6400, "ErrorPermissionDenied");
  ExpectOutcome(alice_.Get("/api/v1/site/page_rule?id=" + site_ + "&page_rule_id=42"), 6500, "ErrorJsonUnmarshal");

  // Moves and deletion.
  EXPECT_EQ(json::serialize(Ok(alice_.PostRaw("/api/v1/site/page_rule/update",
                                              R"({"id":")" + site_ + R"(","page_rule_id":")" + a +
                                                  R"(","priority":2,"priority_before":1,"status":-1})"))),
            "{}");
  // Rule a stood at 2 and asked to go before 1, so it takes 1 and b moves back to 2.
  EXPECT_EQ(Urls(Patch("page_rule_config")), "example.com/a*@1,*.example.com/b@2");
  // With two rules the highest position is 2, and a bare priority of 3 is refused, not cut to 2.
  // Creating a transform rule is more lenient: the next test asks for 7 and gets 2.
  ExpectOutcome(alice_.PostRaw("/api/v1/site/page_rule/update",
                               R"({"id":")" + site_ + R"(","page_rule_id":")" + a + R"(","priority":3})"),
                6400, "ErrPriorityNotMax");
  Ok(admin_.PostRaw("/api/v1/site/page_rule/delete", R"({"id":")" + site_ + R"(","page_rule_id":")" + a + "\"}"));
  EXPECT_EQ(Urls(Patch("page_rule_config")), "*.example.com/b@1");
  ExpectOutcome(alice_.PostRaw("/api/v1/site/page_rule/delete", R"({"id":")" + site_ + R"(","page_rule_id":")" + a + "\"}"),
                6400, "ErrPageRuleIDNotExists");

  // A region without nodes: the rule is stored and the answer says the nodes were not reached.
  db_->DB(Context::Background()).UpdateWhere<pobj::Node>(Where("f_id = ?", kNode), {{"f_region_id", kEmptyRegion}});
  // The node row was moved by a direct write, so the site's region 9001 now has no node. The error
  // does not undo the insert, as the count below shows.
  ExpectOutcome(alice_.PostRaw(create, R"({"id":")" + site_ + R"(","status":1,"url":"example.com/late"})"), 6500,
                "ErrorSiteNode");
  EXPECT_EQ(LivePageRules(), 2);
}

// Rule types 1 and 3 land in separate lists, request_rewrites and url_rewrites, each numbered from
// 1. The test follows q1, u1 and q2 through creation, reading, a move and deletion, and later
// positions depend on the earlier steps.
TEST_P(SiteRules, TransformRulesOnBothListeners) {
  const std::string create = "/api/v1/site/transform_rule/create";
  auto body = [&](const std::string& rest) { return R"({"id":")" + site_ + R"(","status":1,"priority":1,"match_list":"[]",)" + rest + "}"; };
  auto q1 = Text(Ok(alice_.PostRaw(create, body(R"("name":"q1","rule_type":1,"match_rule":"http.host eq \"example.com\"",)"
                                                R"("head_rewrite":[{"checked":1,"name":"X-A","value":"1"}])"))),
                 "transform_rule_id");
  EXPECT_EQ(json::serialize(Patch("transform_rule_config")),
            R"({"request_rewrites":[{"is_enabled":true,"property":1,"name":"q1","match_rule":"http.host eq \"example.com\"",)"
            R"("rewrites":[{"set_static":{"name":"X-A","value":"1"}}]}]})");
  Ok(admin_.PostRaw(create, body(R"("name":"u1","rule_type":3,"match_rule":"ssl",)"
                                 R"("url_rewrite":{"path_reserved":true,"query_checked":2,"query_value":"v=1"})")));
  // Rule u1 gets property 1 although q1 holds 1 too, because it is the first of its type. A
  // query_checked of 2 turns the query value into a dynamic rewrite.
  EXPECT_EQ(json::serialize(Patch("transform_rule_config").at("url_rewrites")),
            R"([{"is_enabled":true,"property":1,"name":"u1","match_rule":"ssl","rewrites":{"path_rewrite":{"reserved":true},)"
            R"("query_rewrite":{"rewrite":{"dynamic":"v=1"}}}}])");
  // Asked for priority 7, it lands behind the one rule of its type.
  auto q2 = Text(Ok(alice_.PostRaw(create, body(R"("name":"q2","rule_type":1,"priority":7,"match_rule":"not ssl",)"
                                                R"("head_rewrite":[{"checked":3,"name":"Server","value":"x"}])"))),
                 "transform_rule_id");
  auto part = Patch("transform_rule_config");
  // Fatal, so that element 1 below exists. With q1 as the sole earlier rule of type 1, the
  // requested 7 becomes 2; u1 has another type and does not count.
  ASSERT_EQ(part.at("request_rewrites").as_array().size(), 2u);
  EXPECT_EQ(part.at("request_rewrites").as_array()[1].at("property"), json::value(2));

  const struct {
    // Faults in the match expression come back with 6500, faults in the other members with 6400.
    // In the header value row \r\n is a JSON escape, so the application receives a real line
    // break. The name in the last row has 21 characters.
    std::string rest;
    int64_t code;
    const char* what;
  } refused[] = {
      {R"("name":"x","rule_type":1,"match_rule":"ip.geoip.country in {\"CN\",\"US\"}","head_rewrite":[{"checked":1,"name":"A","value":"1"}])",
       6500, "国家/地区 不存在"},
      {R"("name":"x","rule_type":1,"match_rule":"http.host matches \"([\"","head_rewrite":[{"checked":1,"name":"A","value":"1"}])",
       6500, "主机名（域名） 正则表达式错误"},
      {R"("name":"x","rule_type":1,"match_rule":"not not ssl","head_rewrite":[{"checked":1,"name":"A","value":"1"}])", 6500,
       "表达式错误"},
      {R"("name":"x","rule_type":1,"match_rule":"ssl")", 6400, "ErrorRewriteEmpty"},
      {R"("name":"x","rule_type":2,"match_rule":"ssl","head_rewrite":[{"checked":1,"name":"A","value":"1\r\nSet-Cookie: a=b"}])",
       6400, "ErrorHeadValueEmpty"},
      {R"("name":"x","rule_type":2,"match_rule":"ssl","head_rewrite":[{"checked":1,"name":"A B","value":"1"}])", 6400,
       "ErrorHeadNameEmpty"},
      {R"("name":"x","rule_type":3,"match_rule":"ssl","url_rewrite":{"path_reserved":true,"query_reserved":true})", 6400,
       "ErrorPathQueryReserved"},
      {R"("name":"123456789012345678901","rule_type":1,"match_rule":"ssl","head_rewrite":[{"checked":1,"name":"A","value":"1"}])",
       6400, "ErrorNameLength"},
  };
  for (const auto& r : refused) ExpectOutcome(alice_.PostRaw(create, body(r.rest)), r.code, r.what);
  EXPECT_TRUE(node_->Drain(200ms).empty());

  auto got = Ok(alice_.Get("/api/v1/site/transform_rule?id=" + site_ + "&transform_rule_id=" + q2));
  EXPECT_EQ(got.at("transform_rule_id"), json::value(q2));
  EXPECT_EQ(got.at("match_list"), json::value("[]"));
  EXPECT_EQ(json::serialize(got.at("head_rewrite")), R"([{"checked":3,"name":"Server","value":"x"}])");
  EXPECT_TRUE(got.at("url_rewrite").is_null());
  auto list = Ok(admin_.Get("/api/v1/site/transform_rule/query?id=" + site_ + "&rule_type=1&sort=priority&order=asc"));
  EXPECT_EQ(list.at("total"), json::value(2));
  EXPECT_EQ(list.at("list").as_array()[0].at("transform_rule_id"), json::value(q1));
  ExpectOutcome(bob_.Get("/api/v1/site/transform_rule/query?id=" + site_), 6400, "ErrorPermissionDenied");

  // A move inside the type; a change of type is refused.
  Ok(alice_.PostRaw("/api/v1/site/transform_rule/update",
                    R"({"id":")" + site_ + R"(","transform_rule_id":")" + q2 +
                        R"(","rule_type":1,"priority":2,"priority_before":1})"));
  // The array gets its own variable, so it stays valid after the temporary returned by Patch is
  // gone. Rule q2 asked to go before 1 and now leads.
  auto moved = Patch("transform_rule_config").at("request_rewrites").as_array();
  EXPECT_EQ(moved[0].at("name"), json::value("q2"));
  ExpectOutcome(alice_.PostRaw("/api/v1/site/transform_rule/update",
                               R"({"id":")" + site_ + R"(","transform_rule_id":")" + q2 + R"(","rule_type":2})"),
                6400, "ErrorType");
  Ok(alice_.PostRaw("/api/v1/site/transform_rule/delete",
                    R"({"id":")" + site_ + R"(","transform_rule_id":")" + q2 + "\"}"));
  auto left = Patch("transform_rule_config").at("request_rewrites").as_array();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].at("property"), json::value(1));

  // A full resend of the site carries both rule parts as the pushes built them.
  Ok(admin_.Post("/api/v1/site/ats/sync", {{"id", site_}, {"secret", "test-node-secret"}}));
  auto full = node_->One();
  ASSERT_TRUE(full.is_object());
  EXPECT_EQ(full.at("instruct"), json::value("UpdateSite"));
  const auto& data = full.at("data").at("data");
  // No page rule was created in this test, and the full document still carries that part, as an
  // empty object.
  EXPECT_EQ(json::serialize(data.at("page_rule_config")), "{}");
  EXPECT_EQ(data.at("transform_rule_config").at("request_rewrites").as_array().size(), 1u);
  EXPECT_EQ(data.at("transform_rule_config").at("url_rewrites").as_array()[0].at("name"), json::value("u1"));
}

// What people type: non-ASCII paths in rule URLs and destinations, kept as typed, saved again
// unchanged; long expressions of short clauses up to the byte cap.
TEST_P(SiteRules, TypedTextAndLongExpressionsAreTaken) {
  const std::string rule = R"("rule":[{"forwarding_url":{"destination_url":"https://example.com/新品?q=春季","status_code":301}}])";
  auto id = Text(Ok(alice_.PostRaw("/api/v1/site/page_rule/create",
                                   R"({"id":")" + site_ + R"(","status":1,"url":"example.com/产品/*",)" + rule + "}")),
                 "page_rule_id");
  auto part = Patch("page_rule_config");
  EXPECT_EQ(Urls(part), "example.com/产品/*@1");
  EXPECT_EQ(part.at("data").at(0).at("options").at(0).at("forwarding_url").at("destination_url"),
            json::value("https://example.com/新品?q=春季"));
  Ok(alice_.PostRaw("/api/v1/site/page_rule/update", R"({"id":")" + site_ + R"(","page_rule_id":")" + id +
                                                         R"(","status":1,"url":"example.com/产品/*",)" + rule + "}"));
  // Sending a rule's own URL again does not count as a duplicate, although creating a second rule
  // with a URL already in use is refused.
  EXPECT_EQ(Urls(Patch("page_rule_config")), "example.com/产品/*@1");

  const struct {
    std::string body;
    const char* what;
  } refused[] = {
      {R"("url":"example.com/a\\b")", "ErrorPageRuleUrl"},
      {R"("url":"example.com/a\u200bb")", "ErrorPageRuleUrl"},
      {R"("url":"example.com/新 品")", "ErrorPageRuleUrlSpace"},
      {R"("url":"example.com/c","rule":[{"forwarding_url":{"destination_url":"https://example.com/新 品"}}])",
       "ErrorPageRuleForwardingUrl"},
      {R"("url":"example.com/c","rule":[{"forwarding_url":{"destination_url":"https://example.com\\@evil.net/"}}])",
       "ErrorPageRuleForwardingUrl"},
  };
  for (const auto& r : refused)
    ExpectOutcome(alice_.PostRaw("/api/v1/site/page_rule/create", R"({"id":")" + site_ + R"(","status":1,)" + r.body + "}"),
                  6400, r.what);
  EXPECT_EQ(LivePageRules(), 1);

  // The clauses after the first get " or " in front. Each \" is a JSON escape that decodes to one
  // byte, so a clause is 28 bytes long in the end.
  auto expression = [](int clauses) {
    std::string e;
    for (int i = 0; i < clauses; ++i) e += std::string(i ? " or " : "") + R"(http.host eq \"a.example.com\")";
    return e;
  };
  auto transform = [&](int clauses) {
    return alice_.PostRaw("/api/v1/site/transform_rule/create",
                          R"({"id":")" + site_ + R"(","status":1,"priority":1,"match_list":"[]","name":"many","rule_type":1,)"
                          R"("match_rule":")" + expression(clauses) + R"(","head_rewrite":[{"checked":1,"name":"X-A","value":"1"}]})");
  };
  Ok(transform(128));
  // 128 clauses of 28 bytes and 127 joins of 4 make 3584 + 508 = 4092. One more clause adds 32 and
  // gives 4124, which is refused with the general expression error.
  EXPECT_EQ(Patch("transform_rule_config").at("request_rewrites").at(0).at("match_rule").as_string().size(), 4092u);
  ExpectOutcome(transform(129), 6500, "表达式错误");
}

// Tests declared with TEST_P do not run until their suite is instantiated, so this line must stay
// with them.
QV_ENGINE_SUITE(SiteRules);

}  // namespace
}  // namespace qv
