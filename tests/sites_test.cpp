// The customer's main road through the site routes of both listeners on the real binary: creation,
// the lists, every settings group read and written, the purge, the name-server check, the plan
// change, the node-facing routes and deletion, with the rows stored and the instructions the
// region's node reads from its queue.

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
#include "internal/model/pobj/site_cert.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// The node and DNS queues; a queue is drained once nothing has come for half a second.
class Queues : public support::Queues {
 public:
  using support::Queues::Queues;
  std::vector<json::value> Drain(const std::string& queue, std::chrono::milliseconds settle = 500ms) {
    return Messages(queue, settle);
  }
};

// Region 8001 is the default. Region 8002 gets no node and serves the refused plan change; 8003
// has node 8103 and is where an administrator later moves the site.
constexpr int64_t kRegion = 8001, kOtherRegion = 8002, kSouthRegion = 8003, kNode = 8101, kSouthNode = 8103;
constexpr char kSecret[] = "test-node-secret";  // the harness's ats.node_secret

std::string Text(const json::object& o, const char* key) { return std::string(o.at(key).as_string()); }

// SetUp binds three queues before it starts the application, so no early message is lost. NodeGot
// and DnsNotices consume what they report: each call tells about the steps since the previous one,
// and ignoring the result is a way to clear the queue.
class SiteRoad : public support::BrokerTest {
 protected:
  void SetUp() override {
    support::BrokerTest::SetUp();
    // The base SetUp may have skipped or failed, and returning from it does not stop this
    // function, so the state is checked again here.
    if (IsSkipped() || HasFailure()) return;
    support::ConfigParams params;
    // One random tag serves both exchanges and keeps messages of other tests on the same broker
    // out of these queues.
    const std::string tag = std::to_string(std::random_device{}());
    params.node_exchange = "qv.test.node.site" + tag;
    params.dns_exchange = "qv.test.dns.site" + tag;
    mq_ = std::make_unique<Queues>(broker().host, broker().port);
    // Both nodes share one direct exchange and are told apart by the key, so a message for one
    // region's node does not show up in the other's queue. The DNS exchange is a fanout, which
    // ignores the key, hence the empty one.
    node_queue_ = mq_->Listen(params.node_exchange, "direct", fmt::format("varnik_{}", kNode));
    south_queue_ = mq_->Listen(params.node_exchange, "direct", fmt::format("varnik_{}", kSouthNode));
    dns_queue_ = mq_->Listen(params.dns_exchange, "fanout", "");

    app_ = std::make_unique<support::App>(params, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
    auto ctx = Context::Background();
    pobj::Region east{.ID = kRegion, .Name = "east", .Domain = "region.example",
                      .Cname = "eastabcd.region.example", .Timeout = 10, .IsDefault = 1};
    pobj::Region west{.ID = kOtherRegion, .Name = "west", .Domain = "region.example",
                      .Cname = "westabcd.region.example", .Timeout = 10, .IsDefault = -1};
    pobj::Region south{.ID = kSouthRegion, .Name = "south", .Domain = "region.example",
                       .Cname = "southabc.region.example", .Timeout = 10, .IsDefault = -1};
    pobj::Node node{.ID = kNode, .RegionID = kRegion, .Name = "n1", .PublicIP = "198.51.100.7"};
    pobj::Node south_node{.ID = kSouthNode, .RegionID = kSouthRegion, .Name = "s1", .PublicIP = "198.51.100.8"};
    for (auto* r : {&east, &west, &south}) db_->DB(ctx).Insert(*r);
    for (auto* n : {&node, &south_node}) db_->DB(ctx).Insert(*n);

    // The port_protocol ranges are what the port rules below are judged by: HTTP 2000 to 3000,
    // HTTPS 4000 to 5000. Ports 2080 and 4100 lie inside, 8080 outside.
    for (auto [key, value] : {std::pair{"currency", R"({"coin":1})"},
                              std::pair{"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})"},
                              std::pair{"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":4000,"https_max":5000})"}})
      Ok(admin_.Post("/api/v1/system/update", {{"key", key}, {"value", value}}));
    Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "cdnpool.example"}}));
    free_plan_ = Text(Ok(admin_.PostRaw("/api/v1/plan/create",
                                        R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})")),
                      "plan_id");
    // The flow plan is tied to region 8001; the later move to 8003 uses a second flow plan made
    // for that region.
    flow_plan_ = Text(Ok(admin_.PostRaw("/api/v1/plan/create",
                                        R"({"name":"flow","type":1,"region_id":")" + std::to_string(kRegion) +
                                            R"(","flow_detail":{"bases":[{"greater_than":0,"less_than":0,"uint_price":50}]}})")),
                      "plan_id");
    alice_id_ = CreateCustomer("alice");
    bob_id_ = CreateCustomer("bob");
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
    bob_ = app_->CustomerSession("bob", "bob-pass-1");
  }
  void TearDown() override {
    // When SetUp left early app_ is null, and after a failed start nothing runs, so both are asked
    // before Stop. An exit code other than 0 fails the test and prints the application's output.
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
  }

  std::string CreateCustomer(const std::string& name) {
    auto d = Ok(admin_.Post("/api/v1/user/create",
                            {{"name", name}, {"password", name + "-pass-1"}, {"role", 2}, {"email", name + "@mail.example"}}));
    return Text(d, "id");
  }
  // The plain query passes over rows marked as deleted; the end of the main test needs Unscoped to
  // find the removed site again.
  std::vector<pobj::Site> Rows(const std::string& domain) {
    return db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", domain));
  }
  json::object Read(support::Client& c, const std::string& group, const std::string& id) {
    return Ok(c.Get("/api/v1/site/" + group + "?id=" + id));
  }

  // The instructions the region's node received since the last call.
  std::vector<std::string> NodeGot() {
    // Drain returns once the queue has been quiet for 500 ms, so a surplus message that follows
    // closely still shows up in the list, and an empty list means silence over that time.
    std::vector<std::string> out;
    for (const auto& m : mq_->Drain(node_queue_)) out.push_back(std::string(m.at("instruct").as_string()));
    return out;
  }
  // "Cmd Type DataSource" of each DNS change notice since the last call.
  std::vector<std::string> DnsNotices() {
    // Cmd and DataSource go through serialize, while Type is a string taken without its quotes:
    // Cmd 1, Type CNAME and DataSource 2 give "1 CNAME 2".
    std::vector<std::string> out;
    for (const auto& m : mq_->Drain(dns_queue_))
      out.push_back(fmt::format("{} {} {}", json::serialize(m.at("Cmd")), std::string(m.at("Info").at("Type").as_string()),
                                json::serialize(m.at("Info").at("DataSource"))));
    return out;
  }

  // Members are destroyed in reverse order, so the application and its clients are gone before the
  // broker connection that listens to it.
  std::unique_ptr<Queues> mq_;
  std::string node_queue_, south_queue_, dns_queue_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> db_;
  support::Client admin_, alice_, bob_;
  std::string alice_id_, bob_id_, free_plan_, flow_plan_;
};

// A single site runs through the whole test, and later steps rely on what earlier ones left: the
// written settings, the plan, the region. The queues are emptied between steps; leaving out a
// NodeGot call would carry messages over into the next comparison.
TEST_P(SiteRoad, CustomerMainRoad) {
  // Creation: blanks removed, the caller owns it, the default region serves it, its node is told.
  auto created = alice_.Post("/api/v1/site/create", {{"domain", " exa mple.com "}, {"plan_type", 3},
                                                     {"plan_id", free_plan_}, {"region_id", "1"}});
  // Fatal, since the later steps need the id. The domain was sent as " exa mple.com ", and the
  // inner blank goes as well as the outer ones.
  ASSERT_EQ(support::Read(created).code, support::kSuccess) << support::Outcome(created);
  const std::string id = Text(support::Read(created).data.as_object(), "id");
  auto rows = Rows("example.com");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::to_string(rows[0].ID), id);
  EXPECT_EQ(std::to_string(rows[0].UserID), alice_id_);
  // The request named region 1. On a customer's create the field has no effect: there is no error,
  // and the default region 8001 is stored. The plan change below refuses it instead.
  EXPECT_EQ(rows[0].RegionID, kRegion);
  EXPECT_EQ(NodeGot(), std::vector<std::string>{"AddSite"});
  EXPECT_EQ(DnsNotices(), std::vector<std::string>{"1 CNAME 2"});  // the site's platform record
  ExpectOutcome(alice_.Post("/api/v1/site/create", {{"domain", "example.com"}, {"plan_type", 3}, {"plan_id", free_plan_}}),
                6400, "ErrorSiteExist");

  // Lists: the customer sees his own sites, an administrator everyone's with owner, region, plan.
  auto own = Ok(alice_.Get("/api/v1/site/query"));
  EXPECT_EQ(own.at("total"), json::value(1));
  ASSERT_EQ(own.at("list").as_array().size(), 1u);
  const auto& item = own.at("list").as_array()[0].as_object();
  EXPECT_EQ(item.at("id"), json::value(id));
  EXPECT_EQ(item.at("domain"), json::value("example.com"));
  EXPECT_EQ(item.at("region_id"), json::value(std::to_string(kRegion)));
  EXPECT_EQ(item.at("is_down"), json::value(2));
  EXPECT_EQ(item.at("name_server").at("replace_ns_record"), json::parse(R"(["ns1.example.com","ns2.example.com"])"));
  EXPECT_EQ(json::serialize(Ok(bob_.Get("/api/v1/site/query"))), R"({"list":[],"total":0})");
  EXPECT_EQ(Ok(admin_.Get("/api/v1/site/query")).at("total"), json::value(1));
  EXPECT_EQ(Ok(admin_.Get("/api/v1/site/query?user_id=" + bob_id_)).at("total"), json::value(0));
  auto all = Ok(admin_.Get("/api/v1/site/query?user_id=" + alice_id_));
  ASSERT_EQ(all.at("list").as_array().size(), 1u);
  const auto& row = all.at("list").as_array()[0].as_object();
  EXPECT_EQ(row.at("user"), json::parse(R"({"id":")" + alice_id_ + R"(","name":"alice","group_name":"默认分组"})"))
      << json::serialize(row.at("user"));
  EXPECT_EQ(row.at("region"), json::parse(R"({"id":")" + std::to_string(kRegion) + R"(","name":"east"})"));
  EXPECT_EQ(row.at("plan").at("plan_info").at("plan_id"), json::value(free_plan_));
  EXPECT_EQ(row.at("cert_status"), json::value(0));
  // 65537 is 65536 + 1, so it is taken as 1 and matches nothing, because the site without a
  // certificate has status 0. The plain 6 further down is refused.
  EXPECT_EQ(json::serialize(Ok(admin_.Get("/api/v1/site/query?cert_status=65537"))), R"({"list":[],"total":0})");
  // A failed edge certificate: the list shows it and filters by it (65537 keeps 16 bits: 1).
  pobj::SiteCert failed;
  // The row is written straight to the database and tied to the site by SiteID, so no certificate
  // has to fail for real.
  failed.ID = 7700;
  failed.SiteID = std::stoll(id);
  failed.CertType = 1;
  failed.Status = 3;
  failed.Domain = "example.com";
  db_->DB(Context::Background()).Insert(failed);
  auto by_cert = Ok(admin_.Get("/api/v1/site/query?cert_status=3"));
  ASSERT_EQ(by_cert.at("list").as_array().size(), 1u);
  EXPECT_EQ(by_cert.at("list").at(0).at("cert_status"), json::value(3));
  ExpectOutcome(admin_.Get("/api/v1/site/query?cert_status=6"), 6400, "ErrorCertificateStatus");

  // The groups of a new site, as stored at creation.
  const struct {
    // Each reply is compared as a whole, so a new member in a group must be added here. The groups
    // speed_optimize and protocol_port answer with id "0" until they are first written; the table
    // of writes below then expects the site's id from them.
    const char* group;
    const char* want;  // the reply with "ID" standing for the site's id
  } fresh[] = {
      {"cache_config", R"({"id":"ID","always_online":0,"cache_in_minutes":240,"cache_level":2,"enable_develop_mode":0,"follow_head":0,"follow_origin":0})"},
      {"speed_optimize", R"({"id":"0","enable_css_auto_minify":0,"enable_html_auto_minify":0,"enable_js_auto_minify":0,"enable_pre_read_url":0,"enable_gzip":0})"},
      {"error_page", R"({"id":"ID","reject_since_ip_location":"","reject_waf":"","err_code_500":"","err_from_origin":-1,"err_1000":"","always_online":"","managed_challenge":"","captcha_challenge":"","rate_limiting":""})"},
      {"network_config", R"({"id":"ID","enable_http_2":1,"true_client_ip_mode":1,"true_client_ip_value":""})"},
      {"anti_stealing_link", R"({"id":"ID","enable_anti_stealing_link":-1,"empty_referer_strategy":-1,"white_list":null,"black_list":null})"},
      {"security_setting", R"({"id":"ID","captcha_fresh":30,"level":3})"},
      {"protocol_port", R"({"id":"0","list":null})"},
      {"ssl_config", R"({"id":"ID","ssl_mode":2,"enable_force_https":0,"enable_tls_1_3":1})"},
      {"managed_rule", R"({"id":"ID","add_security_header":-1,"add_visitor_location_header":-1,"remove_visitor_ip_header":-1,"remove_x_powered_by_header":-1})"},
  };
  for (const auto& g : fresh) {
    std::string want = g.want;
    // The quotes are part of the search, so the "id" keys and other text stay untouched. The loop
    // ends because the replacement holds digits and does not bring the mark back.
    for (auto at = want.find("\"ID\""); at != std::string::npos; at = want.find("\"ID\"")) want.replace(at, 4, "\"" + id + "\"");
    auto got = Read(alice_, g.group, id);
    // JSON objects compare by their members and not by order, so the wanted text need not follow
    // the order of the reply.
    EXPECT_EQ(got, json::parse(want)) << g.group << ": " << json::serialize(got);
  }

  // Every group written, read back, and pushed to the node as one PatchSite each.
  const struct {
    // The wanted value is JSON text for one member of the reply. Two rows write under another name
    // than they read: enableHttp2 comes back as enable_http_2, and enableTls13 as enable_tls_1_3.
    const char* group;
    const char* body;  // without the id
    const char* member;
    const char* want;
  } writes[] = {
      {"cache_config", R"("cache_in_minutes":30,"follow_head":-1,"cache_level":3)", "cache_in_minutes", "30"},
      {"speed_optimize", R"("enable_gzip":1)", "enable_gzip", "1"},
      {"error_page", R"("err_code_500":"<p>::HTTP_ERROR_500S_BOX::</p>","err_from_origin":0)", "err_code_500",
       R"("<p>::HTTP_ERROR_500S_BOX::</p>")"},
      {"network_config", R"("enableHttp2":-1,"true_client_ip_mode":4,"true_client_ip_value":"X-Client")",
       "enable_http_2", "-1"},
      {"anti_stealing_link", R"("enable_anti_stealing_link":1,"white_list":["img.example.org"])", "white_list",
       R"(["img.example.org"])"},
      {"security_setting", R"("level":5)", "level", "5"},
      {"protocol_port", R"("list":[{"is_enable":1,"from_protocol":1,"from_port":2080,"forward_kind":3,"to_protocol":0,"to_port":0}])",
       "list", R"([{"is_enable":1,"from_protocol":1,"from_port":2080,"forward_kind":3,"to_protocol":0,"to_port":0}])"},
      {"managed_rule", R"("add_security_header":1)", "add_security_header", "1"},
      {"ssl_config", R"("ssl_mode":3,"enableTls13":-1)", "enable_tls_1_3", "-1"},
  };
  for (const auto& w : writes) {
    auto r = alice_.PostRaw("/api/v1/site/" + std::string(w.group) + "/update",
                            R"({"id":")" + id + "\"," + w.body + "}");
    EXPECT_EQ(json::serialize(Ok(r)), "{}") << w.group;
    auto got = Read(alice_, w.group, id);
    EXPECT_EQ(got.at("id"), json::value(id)) << w.group;
    EXPECT_EQ(got.at(w.member), json::parse(w.want)) << w.group;
    // The queue is read inside the loop, so each write must cause exactly one message; two pushes
    // for one group would fail under that group's name.
    EXPECT_EQ(NodeGot(), std::vector<std::string>{"PatchSite"}) << w.group;
  }
  // A port rule outside the customers' ranges is kept but not in force.
  Ok(alice_.PostRaw("/api/v1/site/protocol_port/update",
                    R"({"id":")" + id + R"(","list":[{"from_protocol":1,"from_port":8080,"forward_kind":3}]})"));
  // Port 8080 lies outside 2000 to 3000. The save still succeeds, so a caller has to read the list
  // back to learn from is_enable -1 that the rule is off.
  EXPECT_EQ(Read(alice_, "protocol_port", id).at("list").at(0).at("is_enable"), json::value(-1));
  // An HTTPS rule follows the TLS mode: off while it is 1, on again after.
  Ok(alice_.PostRaw("/api/v1/site/protocol_port/update",
                    R"({"id":")" + id + R"(","list":[{"from_protocol":2,"from_port":4100,"forward_kind":3}]})"));
  // The lambda reads afresh on each call and returns a copy, because the reply is gone when it
  // ends. Port 4100 is inside the HTTPS range, so the rule starts enabled.
  auto https_rule = [&] { return Read(alice_, "protocol_port", id).at("list").at(0).at("is_enable"); };
  EXPECT_EQ(https_rule(), json::value(1));
  // The mode change alone switches the rule: the port list is not sent again before either of the
  // two checks.
  Ok(alice_.Post("/api/v1/site/ssl_config/update", {{"id", id}, {"ssl_mode", 1}}));
  EXPECT_EQ(https_rule(), json::value(-1));
  Ok(alice_.Post("/api/v1/site/ssl_config/update", {{"id", id}, {"ssl_mode", 4}}));
  EXPECT_EQ(https_rule(), json::value(1));
  // The four updates above sent messages too. They are cleared here so that the emptiness check
  // after bob's requests speaks of those requests alone.
  NodeGot();

  // Another customer names the site: refused, nothing read or changed.
  ExpectOutcome(bob_.Get("/api/v1/site/cache_config?id=" + id), 6400, "ErrorPermissionDenied");
  ExpectOutcome(bob_.Post("/api/v1/site/security_setting/update", {{"id", id}, {"level", 1}}), 6400,
                "ErrorPermissionDenied");
  ExpectOutcome(bob_.Post("/api/v1/site/delete", {{"id", id}}), 6400, "ErrorPermissionDenied");
  EXPECT_EQ(Read(alice_, "security_setting", id).at("level"), json::value(5));
  EXPECT_TRUE(NodeGot().empty());

  // Purge: a URL of the site (with a port) goes to the node; a foreign host is refused.
  Ok(alice_.Post("/api/v1/site/cache/clear",
                 {{"id", id}, {"method", 1}, {"urls", json::array{"https://example.com:8443/a.png"}}}));
  EXPECT_EQ(NodeGot().size(), 1u);
  ExpectOutcome(alice_.Post("/api/v1/site/cache/clear", {{"id", id}, {"method", 1}, {"urls", json::array{"https://other.org/a"}}}),
                6400, "ErrorUrlSelfIllegal");

  // Name servers: the kept state and the platform's list.
  auto ns = Ok(alice_.Get("/api/v1/site/check_ns?id=" + id));
  EXPECT_EQ(ns.at("id"), json::value(id));
  EXPECT_EQ(ns.at("replace_ns_record"), json::parse(R"(["ns1.example.com","ns2.example.com"])"));
  EXPECT_EQ(ns.at("ns_status"), json::value(-1));

  // Plan change: a customer may not name a region, even the present one.
  ExpectOutcome(alice_.Post("/api/v1/site/update_plan", {{"id", id}, {"plan_id", flow_plan_}, {"plan_type", 1},
                                                         {"region_id", std::to_string(kRegion)}}),
                6400, "ErrorPermissionDenied");
  // An administrator may name a region, but 8002 has no node to serve the site, so the change is
  // refused.
  ExpectOutcome(admin_.Post("/api/v1/site/update_plan", {{"id", id}, {"plan_id", flow_plan_}, {"plan_type", 1},
                                                         {"region_id", std::to_string(kOtherRegion)}}),
                6400, "ErrorRegionHasNoNode");
  auto changed = alice_.Post("/api/v1/site/update_plan", {{"id", id}, {"plan_id", flow_plan_}, {"plan_type", 1}});
  EXPECT_EQ(support::Read(changed).code, support::kSuccess) << support::Outcome(changed);
  NodeGot();

  // Node-facing lookups: no token, the secret decides.
  support::Client node = app_->Admin();
  auto by_id = Ok(node.Get(fmt::format("/api/v1/site/ats?id={}&secret={}", id, kSecret)));
  EXPECT_EQ(json::serialize(by_id), fmt::format(R"({{"id":"{}","user_id":"{}","region_id":"{}","domain":"example.com"}})",
                                                id, alice_id_, kRegion));
  auto by_domain = Ok(node.Get(fmt::format("/api/v1/site/ats/domain?domain=example.com&secret={}", kSecret)));
  EXPECT_EQ(by_domain.at("id"), json::value(id));
  // An unknown domain is no error: the answer has ids of "0" and no domain member, while the
  // lookup by id of the deleted site below returns an empty domain. A caller must therefore look
  // at the id, not at the code.
  EXPECT_EQ(json::serialize(Ok(node.Get(fmt::format("/api/v1/site/ats/domain?domain=none.example&secret={}", kSecret)))),
            R"({"id":"0","user_id":"0","region_id":"0"})");
  // The secret differs from the right one in the case of a single letter, so the comparison must
  // be case-sensitive.
  ExpectOutcome(node.Get("/api/v1/site/ats?id=" + id + "&secret=test-node-secreT"), 6400, "ErrorSecret");
  ExpectOutcome(node.Get("/api/v1/site/ats?id=" + id + "&secret="), 6400, "ErrorSecretEmpty");
  // The same lookup with the right secret fails on the customer listener. The test accepts any
  // error and pins no code.
  EXPECT_NE(support::Read(app_->User().Get(fmt::format("/api/v1/site/ats?id={}&secret={}", id, kSecret))).code,
            support::kSuccess);
  // The sync needs an administrator as well.
  ExpectOutcome(node.Post("/api/v1/site/ats/sync", {{"id", id}, {"secret", kSecret}}), 6401, "JWT token is missing");
  ExpectOutcome(admin_.Post("/api/v1/site/ats/sync", {{"id", id}, {"secret", "wrong"}}), 6400, "ErrorSecret");
  Ok(admin_.Post("/api/v1/site/ats/sync", {{"id", id}, {"secret", kSecret}}));
  EXPECT_EQ(NodeGot(), std::vector<std::string>{"UpdateSite"});
  // A request that does not bind is logged without its query.
  ExpectOutcome(node.Get(fmt::format("/api/v1/site/ats?id={}&secret={}&secret=x", id, kSecret)), 6400, "*");

  // An administrator moves the site: the new region's node gets the whole site first, the old one
  // forgets it after the move is stored.
  const std::string south_plan =
      Text(Ok(admin_.PostRaw("/api/v1/plan/create",
                             R"({"name":"flow south","type":1,"region_id":")" + std::to_string(kSouthRegion) +
                                 R"(","flow_detail":{"bases":[{"greater_than":0,"less_than":0,"uint_price":50}]}})")),
           "plan_id");
  auto moved = admin_.Post("/api/v1/site/update_plan", {{"id", id}, {"plan_id", south_plan}, {"plan_type", 1},
                                                        {"region_id", std::to_string(kSouthRegion)}});
  ASSERT_EQ(support::Read(moved).code, support::kSuccess) << support::Outcome(moved);
  auto south_got = mq_->Drain(south_queue_);
  // Fatal, because front() on an empty vector is undefined. Only the first message is checked, so
  // others may follow the full site document.
  ASSERT_FALSE(south_got.empty());
  EXPECT_EQ(south_got.front().at("instruct"), json::value("UpdateSite"));
  EXPECT_EQ(NodeGot(), std::vector<std::string>{"RemoveSite"});
  EXPECT_EQ(DnsNotices(), std::vector<std::string>{"1 CNAME 2"});  // the record now names the new region
  EXPECT_EQ(Ok(node.Get(fmt::format("/api/v1/site/ats?id={}&secret={}", id, kSecret))).at("region_id"),
            json::value(std::to_string(kSouthRegion)));

  // Deletion: ids that do not parse, 0, then the owner.
  ExpectOutcome(alice_.Post("/api/v1/site/delete", {{"id", "abc"}}), 6400, "ErrorIDIllegal");
  // "0" parses as a number, unlike "abc", and is refused by a separate check with its own error.
  ExpectOutcome(alice_.Post("/api/v1/site/delete", {{"id", "0"}}), 6400, "ErrorParamIllegal");
  EXPECT_EQ(json::serialize(Ok(alice_.Post("/api/v1/site/delete", {{"id", id}}))), "{}");
  // After the move the site belongs to region 8003, so the removal is read from the south queue,
  // and it must be the one message there.
  auto removed = mq_->Drain(south_queue_);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].at("instruct"), json::value("RemoveSite"));
  // Creation and move were announced with Cmd 1; the removal of the record comes with Cmd 2.
  EXPECT_EQ(DnsNotices(), std::vector<std::string>{"2 CNAME 2"});
  EXPECT_TRUE(Rows("example.com").empty());
  // Deletion keeps the row and marks it: the plain query above finds nothing, while Unscoped still
  // returns one row with a non-zero DeletedAt.
  auto gone = db_->DB(Context::Background()).Unscoped().Find<pobj::Site>(Where("f_id = ?", std::stoll(id)));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_NE(gone[0].DeletedAt, 0);
  EXPECT_EQ(json::serialize(Ok(node.Get(fmt::format("/api/v1/site/ats?id={}&secret={}", id, kSecret)))),
            R"({"id":"0","user_id":"0","region_id":"0","domain":""})");
  ExpectOutcome(alice_.Get("/api/v1/site/cache_config?id=" + id), 6400, "ErrorSiteNotExist");

  // This check has to come after the last request that carries the secret, or it would miss what
  // that request put in the log.
  EXPECT_EQ(app_->svc().Count(kSecret), 0) << "the node secret reached the log";
}

// No site is created here, so a row that expects a field error also shows the order of checks:
// network_config/update with id "1" reports ErrorTrueClientIPValue and not ErrorSiteNotExist.
TEST_P(SiteRoad, RequestFormsAndChecks) {
  const struct {
    // Ids must be JSON strings: the number 123 already fails to bind, while the string "123" gets
    // as far as the lookup and ends in ErrorSiteNotExist.
    const char* path;
    const char* body;  // empty: GET with the query in path
    int64_t code;
    const char* want;
  } cases[] = {
      {"/api/v1/site/delete", R"({"id":123})", 6400, "解析请求失败: 请检测参数是否正确"},
      {"/api/v1/site/delete", R"({"id":"123"})", 6400, "ErrorSiteNotExist"},
      {"/api/v1/site/cache_config?id=abc", "", 6400, "ErrorSiteIDEmpty"},
      {"/api/v1/site/ssl_config?id=abc", "", 6400, "ErrorIDIllegal"},
      {"/api/v1/site/check_ns?id=1&id=2", "", 6400, "解析请求失败: 请检测参数是否正确"},
      {"/api/v1/site/query?limit=501", "", 6400, "ErrorLimitIllegal"},
      {"/api/v1/site/create", R"({"domain":"www.example.com","plan_type":3,"plan_id":"1"})", 6400,
       "ErrorSiteDomainValidate"},
      {"/api/v1/site/create",
       R"({"domain":"example.net","plan_type":2,"plan_id":"1","bandwidth_cap":1024,"bandwidth_day":45,"is_renew_bandwidth":1})",
       6400, "ErrorSiteBandwidthDay"},
      {"/api/v1/site/create", R"({"domain":"example.net","plan_type":3,"plan_id":"x"})", 6400, "ErrorIDIllegal"},
      {"/api/v1/site/ssl_config/update", R"({"ssl_mode":5})", 6400, "ErrorTlsCryptMode"},
      {"/api/v1/site/network_config/update", R"({"id":"1","true_client_ip_mode":4})", 6400, "ErrorTrueClientIPValue"},
      {"/api/v1/site/update_plan",
       R"({"id":"1","plan_id":"2","plan_type":2,"bandwidth_cap":10,"bandwidth_day":30,"is_renew_bandwidth":1,"custom_bandwidth_limit":11})",
       6400, "ErrorSiteCustomBandwidthLimit"},
      {"/api/v1/site/cache/clear", R"({"id":"1","method":3})", 6400, "ErrorClearCacheMethod"},
  };
  for (const auto& c : cases) {
    // An empty body selects GET, so a row meant as a POST needs at least some body text.
    auto r = std::string(c.body).empty() ? alice_.Get(c.path) : alice_.PostRaw(c.path, c.body);
    // The outcome is wrapped in EXPECT_TRUE to print path and body of the failing row, and the
    // loop goes on with the next one.
    EXPECT_TRUE(support::HasOutcome(r, c.code, c.want)) << c.path << " " << c.body;
  }
  // Undecodable before the token: a bad body without a token is a binding failure.
  ExpectOutcome(alice_.Anonymous().PostRaw("/api/v1/site/delete", R"({"id":1})"), 6400,
                "解析请求失败: 请检测参数是否正确");
}

QV_ENGINE_SUITE(SiteRoad);

}  // namespace
}  // namespace qv
