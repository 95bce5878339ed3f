// Edge nodes through the running service on each engine: the node routes driven from outside,
// node agents stood in for inside a network namespace, instructions read from the test broker,
// A records read from the database.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "edge_fixture.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/site_cert.h"
#include "internal/model/pobj/version.h"

namespace qv {
namespace {

using edge_test::Instruction;
using edge_test::Text;
using support::ExpectOutcome;
using support::Ok;
namespace json = boost::json;
using namespace std::chrono_literals;

std::vector<std::string> Instructs(const std::vector<Instruction>& in) {
  std::vector<std::string> out;
  for (const auto& i : in) out.push_back(i.instruct);
  return out;
}

// A listener inside the namespace that takes connections and never answers.
class SilentAgent {
 public:
  SilentAgent(const edge_test::NodeNet& net, const std::string& address, int port) {
    // The socket stays in the namespace it was made in; only its maker's thread enters it.
    std::thread([&] {
      int ns = ::open(("/var/run/netns/" + net.name()).c_str(), O_RDONLY | O_CLOEXEC);
      bool in = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
      if (ns >= 0) ::close(ns);
      if (!in) return;
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    }).join();
  }
  ~SilentAgent() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class Nodes : public edge_test::EdgeTest {
 protected:
  // The service again, with `timeout` as both listeners' request timeout. The admin session made
  // under the usual deadline stays (its token outlives the restart): a log-in under a short one
  // may not finish its password hash on a loaded machine.
  void RestartWithRequestTimeout(const std::string& timeout) {
    ASSERT_EQ(app_->Stop(), 0) << app_->Output();
    const auto path = app_->svc().WorkDir() / "configs" / "config.yaml";
    std::string cfg;
    {
      std::ifstream in(path);
      cfg.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (auto at = cfg.find("timeout: 5s"); at != std::string::npos; at = cfg.find("timeout: 5s", at))
      cfg.replace(at, 11, "timeout: " + timeout);
    app_->svc().WriteFile("configs/config.yaml", cfg);
    ASSERT_TRUE(app_->Start());
    // Both producers connected before the first instruction.
    ASSERT_TRUE(app_->svc().WaitFor([&](const std::string&) { return app_->svc().Count("创建rabbitmq连接成功") >= 2; }))
        << app_->Output();
  }
  // A stored software version whose package file holds `content`.
  pobj::Version Package(const std::string& version, const std::string& content) {
    const auto pkg = app_->svc().WorkDir() / ("pkg-" + version + ".tar.gz");
    std::ofstream(pkg, std::ios::binary) << content;
    pobj::Version v;
    v.ID = support::RowId();
    v.Version = version;
    v.FileDir = pkg.string();
    v.FileName = pkg.filename().string();
    store_->DB(Context::Background()).Insert(v);
    return v;
  }
  int64_t NodeRows() { return store_->DB(Context::Background()).Count<pobj::Node>(); }
  json::object NodeList(const std::string& query = "") { return Ok(admin_.Get("/api/v1/node/query" + query)); }
  json::object Listed(const std::string& id) {
    const auto list = NodeList();
    for (const auto& n : list.at("list").as_array())
      if (Text(n, "id") == id) return n.as_object();
    ADD_FAILURE() << "node " << id << " not listed";
    return {};
  }
};

TEST_P(Nodes, AManualNodeIsSetUpEmptiedAndGivenItsRegionsSites) {
  const std::string region = CreateRegion("east", "east.com");
  const std::string cname = Text(Region(region), "region_cname");
  const std::string plan = FreePlan();
  const int64_t a = AddSite("a.com", cname, std::stoll(region), plan, 5);
  const int64_t b = AddSite("b.com", cname, std::stoll(region), plan, 9);
  pobj::SiteCert cert;
  cert.ID = support::RowId();
  cert.SiteID = a;
  cert.Status = 2;
  cert.Domain = "a.com";
  cert.Certificate = "CERT-A";
  cert.PrivateKey = "KEY-A";
  store_->DB(Context::Background()).Insert(cert);
  reader_->Drain(200ms);

  const std::string id = CreateNode(" edge 01 ", Addr(0), region);
  const std::string key = "varnik_" + id;

  auto calls = agents_->Requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, Addr(0));
  EXPECT_EQ(calls[0].path, "/connection/config");
  EXPECT_EQ(json::parse(calls[0].body).at("queue_name"), json::value(key));

  auto got = reader_->Drain();
  for (const auto& i : got) EXPECT_EQ(i.key, key) << i.body;
  ASSERT_EQ(Instructs(got), (std::vector<std::string>{"DumpSite", "UpdateSite", "UpdateSite", "SendTls"}));
  // Each full document carries its site's stored version minus one.
  std::set<std::pair<std::string, int64_t>> docs;
  for (int i : {1, 2}) docs.emplace(Text(got[i].data, "id"), got[i].data.at("version").as_int64());
  EXPECT_EQ(docs, (std::set<std::pair<std::string, int64_t>>{{std::to_string(a), 4}, {std::to_string(b), 8}}));
  EXPECT_EQ(got[3].body, R"({"instruct":"SendTls","data":{"cert":"CERT-A","domain":"a.com","key":"KEY-A"}})");
  // The stored versions stay.
  for (auto [site, version] : {std::pair{a, 5}, std::pair{b, 9}})
    EXPECT_EQ(store_->DB(Context::Background()).Get<pobj::Site>(site)->Version, version);

  EXPECT_EQ(ARecords(Label(cname), "east.com"), std::vector<std::string>{Addr(0)});

  auto detail = Ok(admin_.Get("/api/v1/node?id=" + id));
  EXPECT_EQ(json::serialize(detail),
            json::serialize(json::object{{"id", id},
                                         {"node_name", "edge01"},
                                         {"node_public_ip", json::array{json::value(Addr(0))}},
                                         {"node_private_ip", json::array{""}},
                                         {"sync_method", 2},
                                         {"region_id", region},
                                         {"is_start", 0},
                                         {"memory_usage", 50},
                                         {"disk_path", "/home/cache"},
                                         {"disk_usage", 50},
                                         {"create_at", detail.at("create_at")},
                                         {"update_at", detail.at("update_at")}}));
  auto row = Listed(id);
  EXPECT_EQ(row.at("region"), (json::object{{"id", region}, {"name", "east"}}));
  EXPECT_EQ(row.at("node_private_ip"), json::array{""});
  EXPECT_EQ(row.at("is_online"), json::value(2));  // nothing reported yet
  EXPECT_EQ(row.at("expect_report_count"), json::value(0));
}

TEST_P(Nodes, CreationRefusalsLeaveNothingBehind) {
  const std::string region = CreateRegion("east", "east.com");
  // No agent answers at this address: nothing is stored and nothing sent.
  ExpectOutcome(PostNode("down", Addr(kAgents + 1), region), 6500, "ErrorSendNode");
  EXPECT_EQ(NodeRows(), 0);
  EXPECT_EQ(LinkRecordCount(), 0);
  EXPECT_TRUE(reader_->Drain(300ms).empty());

  CreateNode("n1", Addr(0), region);
  struct Case {
    std::string name, public_ip, region;
    int64_t code;
    const char* what;
  } cases[] = {
      {"n1", Addr(1), region, 6400, "ErrorNodeNameExist"},
      {"n2", Addr(1) + "," + Addr(0), region, 6400, "ErrorNodePublicIpExist"},
      {"n2", "127.0.0.1", region, 6400, "ErrorIpNotPublic"},
      {"n2", "01.2.3.4", region, 6400, "ErrorIpAddr"},
      {"n2", Addr(1), "1811111111111111111", 6400, "ErrorRegionNotFound"},
  };
  for (const auto& c : cases) ExpectOutcome(PostNode(c.name, c.public_ip, c.region), c.code, c.what);
  EXPECT_EQ(NodeRows(), 1);
  EXPECT_EQ(agents_->Requests().size(), 1u);
}

// Agent calls have bounds of their own: under the default 1 s request timeout a slow agent's
// set-up and a slow upgrade complete, and a silent agent is given up at the set-up's own bound
// (10 s) with nothing stored.
TEST_P(Nodes, AgentCallsAreNotCutByTheRequestDeadline) {
  SilentAgent silent(*net_, Addr(kAgents + 2), kAgentPort);
  ASSERT_TRUE(silent.ok());
  RestartWithRequestTimeout("1s");
  const std::string region = CreateRegion("east", "east.com");

  agents_->Script("/connection/config", {200, "{}", 1500ms});
  const std::string id = CreateNode("slow", Addr(0), region);
  EXPECT_EQ(Instructs(reader_->Drain()), std::vector<std::string>{"DumpSite"});

  const pobj::Version v = Package("2.0.0", std::string(196 << 10, 'p'));
  agents_->Script("/dl/tmp/upload", {200, R"({"url":"/tmp/p","id":"up-9"})", 2000ms});
  agents_->Script("/update", {200, R"({"code":0})", 1200ms});
  Ok(admin_.Post("/api/v1/node/upgrade",
                 {{"id", json::array{json::value(id)}}, {"version_id", std::to_string(v.ID)}, {"upgrade_type", "1"}}));
  auto calls = agents_->Requests();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].file_content.size(), 196u << 10);
  EXPECT_EQ(calls[2].path, "/update");
  EXPECT_NE(calls[2].body.find(R"("upload_id":"up-9")"), std::string::npos) << calls[2].body;

  const auto t0 = std::chrono::steady_clock::now();
  ExpectOutcome(PostNode("silent", Addr(kAgents + 2), region), 6500, "ErrorSendNode");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(took, 9s);
  EXPECT_LT(took, 13s);
  EXPECT_EQ(NodeRows(), 1);
  EXPECT_EQ(LinkRecordCount(), 1);
  EXPECT_TRUE(reader_->Drain(300ms).empty());
}

TEST_P(Nodes, AutomaticNodesGetTheirConfigurationAndInstructions) {
  const std::string region = CreateRegion("east", "east.com");
  const std::string auto_id = CreateNode("auto", Addr(0), region, 1);
  const std::string manual = CreateNode("manual", Addr(1), region, 2);
  auto got = reader_->Drain();
  ASSERT_EQ(Instructs(got), (std::vector<std::string>{"SetConfig", "DumpSite", "DumpSite"}));
  EXPECT_EQ(got[0].key, "varnik_" + auto_id);
  const auto& doc = got[0].data.as_object();
  EXPECT_EQ(doc.at("memory_usage"), json::value(5000));
  EXPECT_EQ(doc.at("disk_ratio"), json::value(5000));
  EXPECT_EQ(doc.at("public_ip_array"), json::array{json::value(Addr(0))});
  EXPECT_FALSE(doc.at("cache_file_type").as_array().empty());
  EXPECT_FALSE(doc.at("compress_options").at("compress_type").as_array().empty());

  // A repeated id or one without a node fails the whole push; nothing is sent.
  for (const auto& ids : {json::array{json::value(auto_id), json::value(auto_id)},
                          json::array{json::value(auto_id), json::value("1811111111111111111")}})
    ExpectOutcome(admin_.Post("/api/v1/node/sync", {{"id", ids}}), 6400, "ErrorParamIllegal");
  EXPECT_TRUE(reader_->Drain(300ms).empty());

  Ok(admin_.Post("/api/v1/node/sync", {{"id", json::array{json::value(manual), json::value(auto_id)}}}));
  Ok(admin_.Post("/api/v1/node/cache/clear", {{"id", json::array{json::value(manual), json::value("1811111111111111111")}}}));
  Ok(admin_.Post("/api/v1/node/stop", {{"id", json::array{json::value(auto_id)}}}));
  Ok(admin_.Post("/api/v1/node/start", {{"id", json::array{json::value(auto_id)}}}));
  got = reader_->Drain();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& i : got) seen.emplace_back(i.instruct, i.key.substr(7));
  // One push per node (both made within one second, so their order is the engine's).
  if (seen.size() >= 2) std::sort(seen.begin(), seen.begin() + 2);
  std::vector<std::pair<std::string, std::string>> want = {{"SetConfig", std::min(manual, auto_id)},
                                                           {"SetConfig", std::max(manual, auto_id)},
                                                           {"CleanCacheForNode", manual},
                                                           {"Stop", auto_id},
                                                           {"Start", auto_id}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(got[3].body, R"({"instruct":"Stop","data":"{}"})");

  ExpectOutcome(admin_.Post("/api/v1/node/start", {{"id", json::array{}}}), 6400, "ErrorIDRequired");
  ExpectOutcome(admin_.Post("/api/v1/node/cache/clear", {{"id", json::array{json::value("1811111111111111111")}}}), 6400,
                "ErrorNodeNotExist");
  EXPECT_EQ(Ok(admin_.Get("/api/v1/node?id=" + auto_id)).at("is_start"), json::value(0));

  // Listing: the region filter must name a live region; limits are checked first.
  EXPECT_EQ(NodeList("?region_id=" + region).at("total"), json::value(2));
  ExpectOutcome(admin_.Get("/api/v1/node/query?region_id=1811111111111111111"), 6400, "ErrorRegionNotFound");
  ExpectOutcome(admin_.Get("/api/v1/node/query?limit=600"), 6400, "ErrorLimitIllegal");
}

TEST_P(Nodes, AddressRegionChangesAndDeletionMoveTheARecords) {
  const std::string r1 = CreateRegion("one", "one.com");
  const std::string r2 = CreateRegion("two", "two.com", -1);
  const std::string r3 = CreateRegion("three", "three.com", -1);
  const std::string l1 = Label(Text(Region(r1), "region_cname"));
  const std::string l2 = Label(Text(Region(r2), "region_cname"));
  const std::string l3 = Label(Text(Region(r3), "region_cname"));
  const std::string a = CreateNode("a", Addr(0), r1);
  const std::string c = CreateNode("c", Addr(1), r1);
  EXPECT_EQ(ARecords(l1, "one.com"), (std::vector<std::string>{Addr(0), Addr(1)}));

  // A -> B beside C.
  EXPECT_EQ(Ok(admin_.Post("/api/v1/node/update", {{"id", a}, {"node_public_ip", Addr(2)}})), json::object());
  EXPECT_EQ(ARecords(l1, "one.com"), (std::vector<std::string>{Addr(1), Addr(2)}));
  ExpectOutcome(admin_.Post("/api/v1/node/update", {{"id", a}, {"node_public_ip", Addr(1)}}), 6400,
                "ErrorNodePublicIpExist");

  // C moves to the region without sites.
  Ok(admin_.Post("/api/v1/node/update", {{"id", c}, {"region_id", r2}}));
  EXPECT_EQ(ARecords(l1, "one.com"), std::vector<std::string>{Addr(2)});
  EXPECT_EQ(ARecords(l2, "two.com"), std::vector<std::string>{Addr(1)});
  // A new address and a new region at once: all of C's records end under the new name.
  Ok(admin_.Post("/api/v1/node/update", {{"id", c}, {"node_public_ip", Addr(3)}, {"region_id", r3}}));
  EXPECT_TRUE(ARecords(l2, "two.com").empty());
  EXPECT_EQ(ARecords(l3, "three.com"), std::vector<std::string>{Addr(3)});

  // With a site in region one, A can neither leave it nor go as its last node.
  AddSite("a.com", Text(Region(r1), "region_cname"), std::stoll(r1), "1", 1);
  ExpectOutcome(admin_.Post("/api/v1/node/update", {{"id", a}, {"region_id", r2}}), 6400, "ErrorNodeHasSite");
  EXPECT_EQ(ARecords(l1, "one.com"), std::vector<std::string>{Addr(2)});
  EXPECT_EQ(Ok(admin_.Get("/api/v1/node?id=" + a)).at("region_id"), json::value(r1));
  ExpectOutcome(admin_.Post("/api/v1/node/delete", {{"id", a}}), 6400, "ErrorNodeDeleteIsUsed");

  // The last node of a region without sites goes with its records.
  EXPECT_EQ(Ok(admin_.Post("/api/v1/node/delete", {{"id", c}})), json::object());
  EXPECT_TRUE(ARecords(l3, "three.com").empty());
  ExpectOutcome(admin_.Post("/api/v1/node/delete", {{"id", c}}), 6500, "ErrorNodeNotFound");
  ExpectOutcome(admin_.Post("/api/v1/node/update", {{"id", c}, {"node_name", "x"}}), 6400, "ErrorNodeNotExist");
  // A detail of no node is a record of zeros.
  EXPECT_EQ(Ok(admin_.Get("/api/v1/node?id=" + c)).at("id"), json::value("0"));
  ExpectOutcome(admin_.Get("/api/v1/node"), 6400, "ErrorIDIllegal");
  ExpectOutcome(admin_.Get("/api/v1/node?id=0"), 6400, "ErrorIDRequired");
}

TEST_P(Nodes, UpgradeUploadsThePackageThenInstallsIt) {
  const std::string region = CreateRegion("east", "east.com");
  const std::string id = CreateNode("n", Addr(0), region);
  const pobj::Version v = Package("1.0.0", "package-bytes");
  pobj::Version empty = v;
  empty.ID = support::RowId();
  empty.Version = "1.0.1";
  empty.FileDir = "";
  store_->DB(Context::Background()).Insert(empty);

  agents_->Script("/dl/tmp/upload", {200, R"({"url":"/tmp/p","id":"up-7"})"});
  agents_->Script("/update", {200, R"({"code":0})"});
  Ok(admin_.Post("/api/v1/node/upgrade",
                 {{"id", json::array{json::value(id)}}, {"version_id", std::to_string(v.ID)}, {"upgrade_type", "1,2"}}));
  auto calls = agents_->Requests();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].path, "/dl/tmp/upload");
  EXPECT_EQ(calls[1].file_content, "package-bytes");
  EXPECT_EQ(calls[2].path, "/update");
  EXPECT_EQ(calls[2].body,
            R"({"env":["install_ats=true","install_varnik_golang=true"],"require_detail_output":true,"upload_id":"up-7"})");

  for (auto version : {std::to_string(empty.ID), std::string("1811111111111111111")})
    ExpectOutcome(admin_.Post("/api/v1/node/upgrade",
                              {{"id", json::array{json::value(id)}}, {"version_id", version}, {"upgrade_type", "1"}}),
                  6400, "ErrorGetVersion");
  ExpectOutcome(admin_.Post("/api/v1/node/upgrade", {{"id", json::array{json::value("1811111111111111111")}},
                                                     {"version_id", std::to_string(v.ID)},
                                                     {"upgrade_type", "1"}}),
                6400, "ErrorNodeNotExist");
  EXPECT_EQ(agents_->Requests().size(), 3u);
}

class NodeTelemetry : public Nodes {
 protected:
  // Long enough that the calls between a heartbeat and the checks of its freshness fit on a loaded
  // machine.
  NodeTelemetry() { heartbeat_limit_ = 4; }
};

TEST_P(NodeTelemetry, AgentsReportWithoutATokenFromTheirOwnAddress) {
  const std::string region = CreateRegion("east", "east.com");
  const std::string id = CreateNode("n", Addr(0), region);
  support::Client agent = admin_.Anonymous();
  const support::Headers from_node{{"X-Real-IP", Addr(0)}};
  auto report = [&](bool running) {
    return agent.Post("/api/v1/node/report", {{"id", id},
                                              {"cpuUsed", 12},
                                              {"ats_is_running", running},
                                              {"expect_send_count", 7},
                                              {"send_failed_count", 2},
                                              {"version", "9.1"}},
                      from_node);
  };
  auto heartbeat = [&] { return agent.Post("/api/v1/node/heartbeat", {{"id", id}}, from_node); };

  EXPECT_EQ(Ok(report(false)), json::object());
  EXPECT_EQ(Ok(heartbeat()), json::object());
  auto row = Listed(id);
  EXPECT_EQ(row.at("is_online"), json::value(3));
  EXPECT_EQ(row.at("cpu_usage"), json::value(12));
  EXPECT_EQ(row.at("expect_report_count"), json::value(7));
  EXPECT_EQ(row.at("report_failed_count"), json::value(2));
  EXPECT_EQ(row.at("version"), json::value("9.1"));
  Ok(report(true));
  EXPECT_EQ(Listed(id).at("is_online"), json::value(1));
  // The heartbeat outlives its limit of 4 s (kept in whole seconds: over a second more).
  std::this_thread::sleep_for(5100ms);
  Ok(report(true));
  EXPECT_EQ(Listed(id).at("is_online"), json::value(2));

  ExpectOutcome(agent.Post("/api/v1/node/heartbeat", {{"id", "0"}}, from_node), 6400, "ErrorReportParam");
  ExpectOutcome(agent.Post("/api/v1/node/heartbeat", {{"id", "abc"}}, from_node), 6400, "ErrorIDIllegal");
  ExpectOutcome(agent.Post("/api/v1/node/heartbeat", {{"id", id}}, {{"X-Real-IP", Addr(1)}}), 6400, "ErrorReportParam");
  ExpectOutcome(agent.Post("/api/v1/node/report", {{"id", id}, {"cpu_used", 150}}, from_node), 6400,
                "ErrorCPUUsageIllegal");
  EXPECT_EQ(Listed(id).at("cpu_usage"), json::value(12));
  EXPECT_EQ(support::Read(agent.Get("/api/v1/node/query")).code, 6401);
}

QV_ENGINE_SUITE(Nodes);
QV_ENGINE_SUITE(NodeTelemetry);

}  // namespace
}  // namespace qv
