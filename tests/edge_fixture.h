#pragma once
// What the node and region tests share: edge nodes that live in a network namespace the test makes
// (a veth pair; the root side 198.18.X.1, the nodes 198.18.X.10 and up), stand-in node agents
// bound to those addresses inside the namespace, a reader of the node exchange on the test broker,
// and the service started against them.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/seed/testing.h"
#include "internal/repo/site_repo.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv::edge_test {

using namespace std::chrono_literals;

inline bool Sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A network namespace joined to this one by a veth pair. Nothing in it reaches past this machine.
class NodeNet {
 public:
  static constexpr int kAddresses = 12;

  NodeNet() {
    static std::atomic<int> seq{0};
    const int pid = static_cast<int>(::getpid());
    const int n = seq++;
    name_ = fmt::format("qv-edge-{}-{}", pid, n);
    const std::string root_if = fmt::format("qve{}r{}", pid % 100000, n % 10);
    peer_if_ = fmt::format("qve{}n{}", pid % 100000, n % 10);
    // Test processes running side by side choose and claim their subnet one at a time.
    const int lock = ::open("/tmp/qv-edge-netns.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct Unlock {
      int fd;
      ~Unlock() {
        if (fd >= 0) ::close(fd);
      }
    } unlock{lock};
    octet_ = FreeOctet(20 + (pid + n) % 200);
    Sh("ip netns del " + name_);  // left by an earlier process of the same id
    if (!Sh("ip netns add " + name_)) {
      why_ = "cannot make a network namespace (needs root and iproute2)";
      return;
    }
    made_ = true;
    const std::vector<std::string> steps = {
        fmt::format("ip link add {} type veth peer name {}", root_if, peer_if_),
        fmt::format("ip link set {} netns {}", peer_if_, name_),
        fmt::format("ip addr add 198.18.{}.1/24 dev {}", octet_, root_if),
        fmt::format("ip link set {} up", root_if),
        fmt::format("ip netns exec {} ip link set lo up", name_),
        fmt::format("ip netns exec {} ip link set {} up", name_, peer_if_),
    };
    for (const auto& s : steps)
      if (!Sh(s)) {
        why_ = "network set-up failed: " + s;
        return;
      }
    for (int i = 0; i < kAddresses; ++i)
      if (!Sh(fmt::format("ip netns exec {} ip addr add {}/24 dev {}", name_, Address(i), peer_if_))) {
        why_ = "address set-up failed";
        return;
      }
  }
  ~NodeNet() {
    if (made_) Sh("ip netns del " + name_);  // the veth pair goes with it
  }
  NodeNet(const NodeNet&) = delete;
  NodeNet& operator=(const NodeNet&) = delete;

  bool ok() const { return made_ && why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  std::string Address(int i) const { return fmt::format("198.18.{}.{}", octet_, 10 + i); }

  // The first 198.18.X.0/24 from `start` on that no interface here uses (another test process, or
  // one that was killed, may hold one).
  static int FreeOctet(int start) {
    std::string used;
    if (FILE* f = ::popen("ip -o -4 addr show 2>/dev/null", "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) used += buf;
      ::pclose(f);
    }
    for (int i = 0; i < 200; ++i) {
      int octet = 20 + (start - 20 + i) % 200;
      if (used.find(fmt::format(" 198.18.{}.", octet)) == std::string::npos) return octet;
    }
    return start;
  }

 private:
  std::string name_;
  std::string peer_if_;
  int octet_ = 0;
  bool made_ = false;
  std::string why_;
};

struct AgentRequest {
  std::string address;  // the agent's own address the call reached
  std::string path;
  std::string body;
  std::string file_content;
};

struct AgentAnswer {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};  // before answering
};

// Node agents answering on port `port` of the given addresses inside the namespace; every request
// is recorded, each path answers from its own script (200 "{}" when empty).
class StandInAgents {
 public:
  StandInAgents(const NodeNet& net, const std::vector<std::string>& addresses, int port) {
    for (const auto& a : addresses) {
      auto srv = std::make_unique<httplib::Server>();
      for (const char* path : {"/connection/config", "/dl/tmp/upload", "/update"}) {
        srv->Post(path, [this, path, a](const httplib::Request& req, httplib::Response& res) {
          AgentRequest r{a, path, req.body, {}};
          if (req.has_file("file")) r.file_content = req.get_file_value("file").content;
          AgentAnswer answer;
          {
            std::lock_guard lk(mu_);
            requests_.push_back(std::move(r));
            auto& q = script_[path];
            if (!q.empty()) {
              answer = q.front();
              q.pop_front();
            }
          }
          if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
          res.status = answer.status;
          res.set_content(answer.body, "application/json");
        });
      }
      std::atomic<int> state{0};  // 1 bound, -1 failed
      httplib::Server* s = srv.get();
      threads_.emplace_back([s, &state, ns = net.name(), a, port] {
        int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        if (!in || !s->bind_to_port(a, port)) {
          state = -1;
          return;
        }
        state = 1;
        s->listen_after_bind();
      });
      while (state == 0) std::this_thread::sleep_for(2ms);
      if (state < 0) ok_ = false;
      while (state > 0 && !s->is_running()) std::this_thread::sleep_for(2ms);
      servers_.push_back(std::move(srv));
    }
  }
  ~StandInAgents() {
    for (auto& s : servers_) s->stop();
    for (auto& t : threads_) t.join();
  }
  bool ok() const { return ok_; }
  void Script(const std::string& path, AgentAnswer a) {
    std::lock_guard lk(mu_);
    script_[path].push_back(std::move(a));
  }
  std::vector<AgentRequest> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  bool ok_ = true;
  std::mutex mu_;
  std::map<std::string, std::deque<AgentAnswer>> script_;
  std::vector<AgentRequest> requests_;
};

struct Instruction {
  std::string key;   // routing key
  std::string body;  // without the trailing line feed
  std::string instruct;
  boost::json::value data;
};

// Everything published on a topic exchange, in order, through one queue bound with "#".
class NodeExchangeReader {
 public:
  NodeExchangeReader(const std::string& host, int port, const std::string& exchange)
      : mq_(host, port), queue_(mq_.Listen(exchange, "topic", "#")) {}

  // Whatever arrives until nothing more has come for `quiet`.
  std::vector<Instruction> Drain(std::chrono::milliseconds quiet = 1000ms) {
    std::vector<Instruction> out;
    for (auto& d : mq_.Deliveries(queue_, quiet)) {
      Instruction in;
      in.key = std::move(d.key);
      in.body = std::move(d.body);
      if (!in.body.empty() && in.body.back() == '\n') in.body.pop_back();
      auto v = boost::json::parse(in.body).as_object();
      in.instruct = std::string(v.at("instruct").as_string());
      in.data = v.at("data");
      out.push_back(std::move(in));
    }
    return out;
  }

 private:
  support::Queues mq_;
  std::string queue_;
};

inline std::string Env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

inline bool Reachable(const std::string& address, int port) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  do {
    httplib::Client c(address, port);
    c.set_connection_timeout(1s);
    if (c.Get("/")) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

inline std::string Text(const boost::json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

// The service on one engine with nodes in a namespace, agents on the first kAgents addresses
// (the others answer nothing) and the node exchange read from the start.
class EdgeTest : public support::EngineTest {
 protected:
  static constexpr int kAgentPort = 9090;
  static constexpr int kAgents = 8;

  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string mq_host = Env("QV_TEST_AMQP_HOST");
    if (mq_host.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << "no test broker";
      GTEST_SKIP() << "no test broker (QV_TEST_AMQP_HOST)";
    }
    net_ = std::make_unique<NodeNet>();
    if (!net_->ok()) {
      if (data::testing::ServicesRequired()) FAIL() << net_->why();
      GTEST_SKIP() << net_->why();
    }
    std::vector<std::string> served;
    for (int i = 0; i < kAgents; ++i) served.push_back(net_->Address(i));
    agents_ = std::make_unique<StandInAgents>(*net_, served, kAgentPort);
    ASSERT_TRUE(agents_->ok());
    // A veth pair passes traffic only once the kernel has activated the link, a moment after "up".
    for (const auto& a : served) ASSERT_TRUE(Reachable(a, kAgentPort)) << a;

    static std::atomic<int> seq{0};
    exchange_ = fmt::format("qv.test.edge.{}.{}", ::getpid(), seq++);
    reader_ = std::make_unique<NodeExchangeReader>(mq_host, std::atoi(Env("QV_TEST_AMQP_PORT").c_str()), exchange_);

    auto ports = support::FreePorts(2);
    support::ConfigParams p{.admin_port = ports[0], .user_port = ports[1], .node_exchange = exchange_};
    app_ = std::make_unique<support::App>(p, db().config());
    p.db_yaml = support::DbYaml(db().config());
    std::string cfg = support::BaseConfig(p);
    Replace(cfg, "node_info_up_time: 120", "node_info_up_time: 60\n  log_report_host: \"logs.test:9000\"");
    Replace(cfg, "node_heart_beat_up_time: 60", fmt::format("node_heart_beat_up_time: {}", heartbeat_limit_));
    Replace(cfg, fmt::format("exchange_name: \"{}\", exchange_type: direct", exchange_),
            fmt::format("exchange_name: \"{}\", exchange_type: topic", exchange_));
    app_->svc().WriteFile("configs/config.yaml", cfg);
    ASSERT_TRUE(app_->Start());
    // Both producers (nodes, DNS) connected before the first instruction.
    ASSERT_TRUE(app_->svc().WaitFor([](const std::string& out) {
      size_t n = 0;
      for (auto at = out.find("创建rabbitmq连接成功"); at != std::string::npos; at = out.find("创建rabbitmq连接成功", at + 1)) ++n;
      return n >= 2;
    })) << app_->Output();
    admin_ = app_->AdminSession();
    store_ = app_->OpenDb();
  }
  void TearDown() override {
    if (app_ && app_->svc().Running()) {
      EXPECT_EQ(app_->Stop(), 0) << app_->Output();
    }
    app_.reset();
    reader_.reset();
    agents_.reset();
    net_.reset();
  }

  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }

  std::string Addr(int i) const { return net_->Address(i); }

  std::string CreateRegion(const std::string& name, const std::string& domain, int is_default = 1) {
    auto d = support::Ok(admin_.Post("/api/v1/region/create", {{"region_name", name},
                                                                {"region_domain", domain},
                                                                {"region_timeout", 30},
                                                                {"is_default_region", is_default}}));
    return Text(d, "id");
  }
  boost::json::object Region(const std::string& id) { return support::Ok(admin_.Get("/api/v1/region?id=" + id)); }

  support::Reply PostNode(const std::string& name, const std::string& public_ip, const std::string& region,
                          int sync_method = 2, const std::string& private_ip = "") {
    return admin_.Post("/api/v1/node/create", {{"node_name", name},
                                                {"node_public_ip", public_ip},
                                                {"node_private_ip", private_ip},
                                                {"sync_method", sync_method},
                                                {"region_id", region}});
  }
  std::string CreateNode(const std::string& name, const std::string& public_ip, const std::string& region,
                         int sync_method = 2) {
    return Text(support::Ok(PostNode(name, public_ip, region, sync_method)), "id");
  }

  // The contents of the live A records named `label` in `domain`, sorted.
  std::vector<std::string> ARecords(const std::string& label, const std::string& domain) {
    auto rows = store_->DB(Context::Background())
                    .Find<pobj::DNSRecordLink>(data::Where("f_type = ? AND f_name = ? AND f_domain = ?", "A", label, domain));
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.Content);
    std::sort(out.begin(), out.end());
    return out;
  }
  int64_t LinkRecordCount() { return store_->DB(Context::Background()).Count<pobj::DNSRecordLink>(); }

  // The region CNAME's label (left of its registrable domain).
  static std::string Label(const std::string& cname) { return cname.substr(0, cname.find('.')); }

  // A free plan for the sites (the currency is set first).
  std::string FreePlan() {
    support::Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    auto d = support::Ok(admin_.PostRaw("/api/v1/plan/create", R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})"));
    return Text(d, "plan_id");
  }

  // A live site of the region, stored with `version` and bound to `plan_id`.
  int64_t AddSite(const std::string& domain, const std::string& region_cname, int64_t region_id,
                  const std::string& plan_id, int64_t version) {
    Context bg = Context::Background();
    auto sites = repo::NewSiteRepo(*store_);
    static std::atomic<int> n{0};
    auto site = sites->Create(bg, cmd::SiteCreateCmd{.Domain = domain,
                                                     .PlanID = std::stoll(plan_id),
                                                     .PlanType = 3,
                                                     .AssignedDomainCname = fmt::format("s{}x{}.pool.test", ::getpid(), n++),
                                                     .AssignedDomainID = 1,
                                                     .UserID = 1,
                                                     .RegionID = region_id,
                                                     .RegionCname = region_cname});
    store_->DB(bg).UpdateWhere<pobj::Site>(data::Where("f_id = ?", site.ID), {{"f_version", version}});
    pobj::SitePlan sp;
    sp.ID = support::RowId();
    sp.SiteID = site.ID;
    sp.PlanID = std::stoll(plan_id);
    sp.PlanType = 3;
    sp.PlanSnapshotJSON = "{}";
    sp.Status = 1;
    store_->DB(bg).Insert(sp);
    return site.ID;
  }

  int heartbeat_limit_ = 30;
  std::unique_ptr<NodeNet> net_;
  std::unique_ptr<StandInAgents> agents_;
  std::string exchange_;
  std::unique_ptr<NodeExchangeReader> reader_;
  std::unique_ptr<support::App> app_;
  support::Client admin_;
  std::unique_ptr<data::Data> store_;
};

}  // namespace qv::edge_test
