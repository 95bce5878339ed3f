// The node messenger's HTTP calls against a stand-in node agent (cpp-httplib on loopback) that
// records every request and answers from a script.
#include <chrono>
#include <deque>
#include <map>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/repo/ats_repo.h"
#include "internal/seed/testing.h"
#include "pkg/log/log.h"
#include "support/service.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    return "unnamed: " + e.message();
  } catch (const PlainError& e) {
    return std::string("plain: ") + e.what();
  }
  return "";
}

struct Recorded {
  std::string path;
  std::string content_type;
  std::string body;
  std::string file_name;     // multipart part "file"
  std::string file_content;
};

struct Answer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// The agent: each path answers from its own queue of scripted answers (200 "{}" when empty).
class StandInAgent {
 public:
  StandInAgent() {
    for (const char* path : {"/connection/config", "/dl/tmp/upload", "/update"}) {
      server_.Post(path, [this, path](const httplib::Request& req, httplib::Response& res) {
        Recorded r{path, req.get_header_value("Content-Type"), req.body};
        if (req.has_file("file")) {
          auto f = req.get_file_value("file");
          r.file_name = f.filename;
          r.file_content = f.content;
        }
        Answer a;
        {
          std::lock_guard lk(mu_);
          requests_.push_back(std::move(r));
          auto& q = script_[path];
          if (!q.empty()) {
            a = q.front();
            q.pop_front();
          } else {
            a.body = "{}";
          }
        }
        if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
        res.status = a.status;
        res.set_content(a.body, "application/json");
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~StandInAgent() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  void Script(const std::string& path, Answer a) {
    std::lock_guard lk(mu_);
    script_[path].push_back(std::move(a));
  }
  std::vector<Recorded> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::deque<Answer>> script_;
  std::vector<Recorded> requests_;
};

class NoBroker final : public mq::MQProducer {
 public:
  void Publish(std::string_view, std::string_view) override { throw PlainError("no broker"); }
  void Start() override {}
  void Stop() override {}
};

class AgentCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ats_conf_.node_http_port = agent_.port();
    ats_conf_.log_report_host = "logs.example:9000";
    ats_conf_.mgr_ip = "192.0.2.10";
    mq_.url = "amqp://service:secret@10.1.1.1:5672/";
    mq_.node_producer = {"node.exchange", "direct"};
    server_.admin_http.addr = "[::]:8001";
    data_ = tmp_.Open();
    opts_ = {.node_url = "amqp://agent:agent-pw@mq.example:5672/",
             .connect_timeout = 1000ms,
             .request_timeout = 400ms,
             .install_timeout = 400ms};
  }
  std::unique_ptr<repo::AtsRepo> Messenger() {
    return repo::NewAtsRepo(ats_conf_, mq_, server_, producer_, *data_, opts_);
  }
  static entity::Node Node(int64_t id, std::string public_ip) {
    entity::Node n;
    n.ID = id;
    n.PublicIP = std::move(public_ip);
    return n;
  }
  std::string Package(const std::string& content) {
    auto p = std::filesystem::temp_directory_path() / ("qv-pkg-" + std::to_string(::getpid()) + ".tar.gz");
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  StandInAgent agent_;
  NoBroker producer_;
  data::testing::TempDatabase tmp_{"sqlite"};
  std::unique_ptr<data::Data> data_;
  conf::Ats ats_conf_;
  conf::RabbitMQ mq_;
  conf::Server server_;
  repo::AtsOptions opts_;
  Context bg_ = Context::Background();
};

TEST_F(AgentCalls, ConnectionSetUpSendsTheAgentsSettingsAndNeverLogsThem) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  ats_conf_.mgr_ip = "192.0.2.10";
  auto ats = Messenger();
  agent_.Script("/connection/config", {200, R"({"code":0,"message":"ok<>&"})"});
  EXPECT_EQ(Thrown([&] { ats->ConnectionConfig(bg_, 1234567890123456789, "127.0.0.1"); }), "");

  ats_conf_.mgr_domain = "mgr.example";
  mq_.node_producer.exchange_name = "a<b>&c";
  auto with_domain = Messenger();
  EXPECT_EQ(Thrown([&] { with_domain->ConnectionConfig(bg_, 7, "127.0.0.1"); }), "");
  log::SetSink(nullptr);

  auto reqs = agent_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"exchange_type":"direct","heart_addr":"http://192.0.2.10:8001/api/v1/node/heartbeat",)"
            R"("mgr_ip":"192.0.2.10","queue_name":"varnik_1234567890123456789","rabbit_exchange_name":"node.exchange",)"
            R"("rabbit_url":"amqp://agent:agent-pw@mq.example:5672/","report_http_addr":"http://logs.example:9000/logs",)"
            R"("report_upload_node_stat_addr":"http://192.0.2.10:8001/api/v1/node/report",)"
            R"("routing_key":"varnik_1234567890123456789"})");
  auto second = boost::json::parse(reqs[1].body).as_object();
  EXPECT_EQ(second.at("heart_addr").as_string(), "http://mgr.example/api/v1/node/heartbeat");
  EXPECT_EQ(second.at("report_upload_node_stat_addr").as_string(), "http://mgr.example/api/v1/node/report");
  // Escaped in an HTTP body.
  EXPECT_NE(reqs[1].body.find(R"("a\u003cb\u003e\u0026c")"), std::string::npos) << reqs[1].body;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("agent-pw"), std::string::npos) << l;
    EXPECT_EQ(l.find("rabbit_url"), std::string::npos) << l;
  }
}

TEST_F(AgentCalls, ConnectionSetUpFailures) {
  auto ats = Messenger();
  struct Case {
    Answer answer;
    const char* address;
  } cases[] = {
      {{500, R"({"code":500,"message":"broken","metadata":{"describe":"d"}})"}, "127.0.0.1"},
      {{200, ""}, "127.0.0.1"},              // not JSON
      {{200, "{}", 1500ms}, "127.0.0.1"},    // slower than the request time-out
      {{}, "127.0.0.2"},                     // nothing listens there: refused
  };
  for (const auto& c : cases) {
    if (std::string_view(c.address) == "127.0.0.1") agent_.Script("/connection/config", c.answer);
    EXPECT_EQ(Thrown([&] { ats->ConnectionConfig(bg_, 1, c.address); }), "ErrorSendNode") << c.answer.body;
  }
}

TEST_F(AgentCalls, UpgradeUploadsThenInstallsTryingEachAddress) {
  auto path = Package("package-bytes");
  agent_.Script("/dl/tmp/upload", {200, R"({"url":"/tmp/x","id":"up-1"})"});
  agent_.Script("/update", {200, R"({"code":0})"});
  auto ats = Messenger();
  // The first address refuses the connection; the second takes the package once.
  cmd::UpgradeNodeCmd c{.IDs = {1}, .VersionID = 2, .UpgradeType = "1,4,2", .FileDir = path};
  EXPECT_EQ(Thrown([&] { ats->Upgrade(bg_, {Node(1, "127.0.0.2,127.0.0.1")}, c); }), "");
  auto reqs = agent_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/dl/tmp/upload");
  EXPECT_EQ(reqs[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u) << reqs[0].content_type;
  EXPECT_EQ(reqs[0].file_name, path);
  EXPECT_EQ(reqs[0].file_content, "package-bytes");
  EXPECT_EQ(reqs[1].path, "/update");
  EXPECT_EQ(reqs[1].body,
            R"({"env":["install_ats=true","install_varnik_golang=true"],"require_detail_output":true,"upload_id":"up-1"})");
  std::filesystem::remove(path);
}

// The caller's deadline does not cut an agent call: its own bounds do, the upload's growing with
// the package.
TEST_F(AgentCalls, CallsTakeTheirOwnTimeNotTheCallers) {
  auto path = Package("package-bytes");
  auto ats = Messenger();
  const Context short_request = Context::Background().WithTimeout(100ms);
  agent_.Script("/connection/config", {200, "{}", 300ms});
  EXPECT_EQ(Thrown([&] { ats->ConnectionConfig(short_request, 1, "127.0.0.1"); }), "");
  agent_.Script("/dl/tmp/upload", {200, R"({"id":"u"})", 300ms});
  agent_.Script("/update", {200, R"({"code":0})", 300ms});
  cmd::UpgradeNodeCmd c{.IDs = {1}, .VersionID = 2, .UpgradeType = "1", .FileDir = path};
  EXPECT_EQ(Thrown([&] { ats->Upgrade(short_request, {Node(1, "127.0.0.1")}, c); }), "");
  EXPECT_EQ(agent_.Requests().size(), 3u);

  // A few MB on a slow link.
  EXPECT_EQ(repo::UploadTimeout(repo::AtsOptions{}, 5 << 20), 330s);
  std::filesystem::remove(path);
}

TEST_F(AgentCalls, UpgradeFailures) {
  auto path = Package("p");
  auto ats = Messenger();
  cmd::UpgradeNodeCmd c{.IDs = {1}, .VersionID = 2, .UpgradeType = "3", .FileDir = path};
  auto upgrade = [&](std::vector<entity::Node> nodes) { return Thrown([&] { ats->Upgrade(bg_, nodes, c); }); };

  agent_.Script("/dl/tmp/upload", {500, R"({"message":"ignored"})"});
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}), R"(plain: : {"describe":"","path":"","reason_code":""})");

  agent_.Script("/dl/tmp/upload", {200, R"({"id":"u"})"});
  agent_.Script("/update", {500, R"({"message":"disk full","metadata":{"describe":"d","path":"/p","reason_code":"E1"}})"});
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}), R"(plain: disk full: {"describe":"d","path":"/p","reason_code":"E1"})");

  // An upload answered without an id is a failure of that address, not an upgrade.
  agent_.Script("/dl/tmp/upload", {200, R"({"id":""})"});
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}), "ErrorSync");

  agent_.Script("/dl/tmp/upload", {200, ""});
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}), "ErrorUnmarshal");

  agent_.Script("/dl/tmp/upload", {200, R"({"id":"u"})", 2500ms});
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}), "ErrorRequest");

  // The first node failing on every address ends the call: the second is not tried.
  size_t before = agent_.Requests().size();
  EXPECT_EQ(upgrade({Node(1, "127.0.0.2"), Node(2, "127.0.0.1")}), "ErrorRequest");
  EXPECT_EQ(agent_.Requests().size(), before);

  std::filesystem::remove(path);
  EXPECT_EQ(upgrade({Node(1, "127.0.0.1")}).rfind("plain: open " + path, 0), 0u);
  EXPECT_EQ(agent_.Requests().size(), before);
}

}  // namespace
}  // namespace qv
