// The node messenger's instructions against the real broker of the test services
// (QV_TEST_AMQP_HOST/PORT; skipped when it is not configured unless QV_REQUIRE_SERVICES=1):
// queues bound to "varnik_" + id receive the exact envelope bytes.
#include "internal/repo/ats_repo.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/site.h"
#include "internal/constant/errors.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

using namespace std::chrono_literals;

// Gives the name under which a thrown error is listed in ErrorTable, so a test can compare plain
// strings. Rows are compared by error value and the first equal one wins. A result of "" means
// nothing was thrown, "unnamed: ..." an error outside the table; exceptions that are not an Error
// pass through.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    return "unnamed: " + e.message();
  }
  return "";
}

struct Broker {
  std::string host;
  int port = 0;
  std::string Url() const { return fmt::format("amqp://guest:guest@{}:{}/", host, port); }
};

std::optional<Broker> BrokerFromEnv() {
  // A variable that is set but empty counts as not configured, the same as one that is missing.
  const char* h = std::getenv("QV_TEST_AMQP_HOST");
  const char* p = std::getenv("QV_TEST_AMQP_PORT");
  if (!h || !p || !*h || !*p) return std::nullopt;
  return Broker{h, std::atoi(p)};
}

// Reads what the broker routed: one exclusive queue per routing key.
class Consumer {
 public:
  // Opens the socket, logs in and opens channel 1, in that order; every later call of this class
  // uses channel 1.
  explicit Consumer(const Broker& b) {
    state_ = amqp_new_connection();
    amqp_socket_t* s = amqp_tcp_socket_new(state_);
    // Bounds the connection attempt to five seconds, so an unreachable broker cannot hang the test
    // run.
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, b.host.c_str(), b.port, &tv) != AMQP_STATUS_OK) throw std::runtime_error("open");
    // The zero before the SASL method turns heartbeats off, so the connection may sit idle while a
    // test is busy elsewhere.
    Check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(state_, 1);
    Check(amqp_get_rpc_reply(state_), "channel");
  }
  ~Consumer() {
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }
  void DeclareExchange(const std::string& exchange) {
    // Durable, not auto-deleted. AMQP refuses to redeclare an exchange with different properties,
    // so type and flags have to agree with any other declaration of the same name.
    amqp_exchange_declare(state_, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes("direct"), 0, 1, 0, 0,
                          amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "exchange.declare");
  }
  void DeleteExchange(const std::string& exchange) {
    // The 0 is if_unused: the exchange goes even while queues are still bound to it. The reply is
    // read but not checked, since this runs as cleanup.
    amqp_exchange_delete(state_, 1, amqp_cstring_bytes(exchange.c_str()), 0);
    amqp_get_rpc_reply(state_);
  }
  // Has to run before the send under test: a direct exchange drops a message whose key has no
  // bound queue. The empty name lets the broker choose one, and the flags make the queue exclusive
  // to this connection and auto-deleted.
  std::string Bind(const std::string& exchange, const std::string& key) {
    auto* ok = amqp_queue_declare(state_, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.declare");
    // Copied at once, because the reply's bytes belong to the client library's buffers and not to
    // the caller.
    std::string q(static_cast<char*>(ok->queue.bytes), ok->queue.len);
    amqp_queue_bind(state_, 1, amqp_cstring_bytes(q.c_str()), amqp_cstring_bytes(exchange.c_str()),
                    amqp_cstring_bytes(key.c_str()), amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.bind");
    return q;
  }
  // The next message body, nullopt when none arrives within the limit.
  std::optional<std::string> Get(const std::string& queue, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The check comes after the first look, so even a zero limit asks the broker once.
    do {
      // The last argument is no_ack: the broker drops the message as soon as it hands it over, so
      // the next Get sees the one after it.
      amqp_rpc_reply_t r = amqp_basic_get(state_, 1, amqp_cstring_bytes(queue.c_str()), 1);
      Check(r, "basic.get");
      if (r.reply.id == AMQP_BASIC_GET_OK_METHOD) {
        amqp_message_t m;
        // The get-ok reply only announces a message. Its header and body follow on the same
        // channel and have to be read before another call is made there.
        Check(amqp_read_message(state_, 1, &m, 0), "read");
        std::string body(static_cast<char*>(m.body.bytes), m.body.len);
        amqp_destroy_message(&m);
        return body;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

 private:
  // Broker-side errors and library errors, such as a lost socket, both count as failures here; the
  // text only names the step.
  static void Check(const amqp_rpc_reply_t& r, const char* what) {
    if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("consumer: ") + what);
  }
  amqp_connection_state_t state_;
};

// Forwards to the real producer but fails the n-th publish (1-based), as a lost broker would.
class FailingAt final : public mq::MQProducer {
 public:
  FailingAt(mq::MQProducer& inner, int n) : inner_(inner), n_(n) {}
  void Publish(std::string_view body, std::string_view key) override {
    // Each call is counted, the failed one too, and only call n throws. With n = 2 the first goes
    // through, the second fails and a third would go through again, so a missing third message
    // proves that the sender stopped by itself.
    if (++calls_ == n_) throw PlainError(std::string(mq::kErrNotConnected));
    inner_.Publish(body, key);
  }
  // Starting and stopping stay with the owner of the wrapped producer, which is only borrowed.
  void Start() override {}
  void Stop() override {}

 private:
  mq::MQProducer& inner_;
  int n_;
  int calls_ = 0;
};

entity::Node MakeNode(int64_t id, std::string name = "n") {
  entity::Node n;
  n.ID = id;
  n.Name = std::move(name);
  n.PublicIP = "198.51.100.1";
  return n;
}

// Gives each test its own exchange, consumer, started producer and migrated database, with a
// messenger built on top of them.
class AtsMessenger : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = BrokerFromEnv();
    if (!b) {
      // Where services are required, a missing broker fails the test rather than skipping it, so a
      // badly set up run cannot pass unnoticed.
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_AMQP_HOST/PORT not set";
      GTEST_SKIP() << "no broker (source .test-services/env)";
    }
    broker_ = *b;
    static std::atomic<int> seq{0};
    // The process id keeps parallel test processes apart and the counter keeps the tests of one
    // process apart, so no test reads another's messages.
    exchange_ = fmt::format("qv.test.node.{}.{}", ::getpid(), seq++);
    mq_.url = broker_.Url();
    mq_.node_producer = {exchange_, "direct"};
    consumer_ = std::make_unique<Consumer>(broker_);
    consumer_->DeclareExchange(exchange_);
    producer_ = std::make_unique<mq::Producer>(mq::Config{mq_.url, exchange_, "direct"});
    producer_->Start();
    // Start returns before the connection is known to be up, hence the polling: at most 500 rounds
    // of 20 ms, about ten seconds.
    for (int i = 0; i < 500 && !producer_->Connected(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(producer_->Connected());
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    ats_ = NewAtsRepo(ats_conf_, mq_, server_, *producer_, *data_, {.node_url = "amqp://agent:pw@mq.example:5672/"});
  }
  void TearDown() override {
    // Both pointers are null when SetUp skipped or failed early, and TearDown still runs then. The
    // producer stops first so that it is not publishing to an exchange being deleted.
    if (producer_) producer_->Stop();
    if (consumer_) consumer_->DeleteExchange(exchange_);
  }
  // Uses the same "varnik_" + id key as the messenger; with any other key the queue would stay
  // empty.
  std::string Queue(int64_t node_id) { return consumer_->Bind(exchange_, "varnik_" + std::to_string(node_id)); }

  // Members are destroyed in reverse order, so ats_ goes before the data and the producer it
  // refers to. Keep it declared after them.
  Broker broker_;
  std::string exchange_;
  conf::Ats ats_conf_;
  conf::RabbitMQ mq_;
  conf::Server server_;
  std::unique_ptr<Consumer> consumer_;
  std::unique_ptr<mq::Producer> producer_;
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<AtsRepo> ats_;
  Context bg_ = Context::Background();
};

TEST_F(AtsMessenger, EveryInstructionIsOneEnvelopePerNode) {
  const Nodes two = {MakeNode(101), MakeNode(102)};
  // All queues are bound before the first send. Node 103 is never addressed; its queue is there to
  // catch a message sent under a wrong key.
  auto q1 = Queue(101), q2 = Queue(102), other = Queue(103);

  entity::Node doc_node = MakeNode(101);
  doc_node.RegionID = 7;
  doc_node.PrivateIP = "";
  doc_node.MemoryUsage = 5000;
  doc_node.DiskPath = "/home/cache";
  doc_node.DiskRatio = 5000;
  doc_node.CacheFileType = std::vector<std::string>{"CSV", "GIF"};
  doc_node.PublicIPArray = std::vector<std::string>{"198.51.100.1"};
  doc_node.PrivateIPArray = std::vector<std::string>{""};
  doc_node.Compress = {6, 1048576, 1, std::vector<std::string>{"text/html"}};

  // The expected bytes leave out the newline that ends each message; the loop below adds it.
  struct Case {
    std::function<void()> send;
    const char* bytes;
  } cases[] = {
      {[&] { ats_->ChangeStatus(bg_, two, 1); }, R"({"instruct":"Start","data":"{}"})"},
      {[&] { ats_->ChangeStatus(bg_, two, 2); }, R"({"instruct":"Stop","data":"{}"})"},
      {[&] { ats_->CacheClearNode(bg_, two); }, R"({"instruct":"CleanCacheForNode","data":"{}"})"},
      {[&] { ats_->DumpSite(bg_, two); }, R"({"instruct":"DumpSite","data":null})"},
      {[&] { ats_->DeleteSite(bg_, two, {9}); }, R"({"instruct":"RemoveSite","data":{"id":"9"}})"},
      {[&] { ats_->SuspendedSite(bg_, two, {9}); }, R"({"instruct":"Suspend","data":{"id":"9"}})"},
      {[&] { ats_->RecoverSite(bg_, two, {9}); }, R"({"instruct":"Recover","data":{"id":"9"}})"},
      {[&] { ats_->CacheClearSite(bg_, two, {9, 1, std::vector<std::string>{"https://a.com/x?a=1&b=<2>"}}); },
       R"({"instruct":"CleanCacheForSite","data":{"id":"9","method":1,"urls":["https://a.com/x?a=1&b=<2>"]}})"},
      {[&] { ats_->SendCert(bg_, two, {"CERT", "a.com", "KEY"}); },
       R"({"instruct":"SendTls","data":{"cert":"CERT","domain":"a.com","key":"KEY"}})"},
      {[&] { ats_->CreateSite(bg_, two, AtsDocument(cmd::SendCertAtsCmd{"<b>", "a&b.com", ""})); },
       R"({"instruct":"AddSite","data":{"cert":"<b>","domain":"a&b.com","key":""}})"},
      {[&] { ats_->SyncSiteConfig(bg_, two, jsonx::Raw{R"({"id":"9","x":"<&>"})"}); },
       R"({"instruct":"UpdateSite","data":{"id":"9","x":"<&>"}})"},
  };
  // Both queues are read after each send, so a wrong or missing message shows up in its own case
  // and does not shift the later ones.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].bytes);
    cases[i].send();
    std::string want = std::string(cases[i].bytes) + "\n";
    EXPECT_EQ(consumer_->Get(q1), want);
    EXPECT_EQ(consumer_->Get(q2), want);
  }

  // "SetConfig" carries each node's own document.
  ats_->Sync(bg_, {doc_node});
  // Ids are expected as quoted strings ("101", "7"), while sizes, ratios and times are plain
  // numbers. The order of the fields counts too, since the whole text is compared.
  EXPECT_EQ(consumer_->Get(q1),
            R"({"instruct":"SetConfig","data":{"id":"101","region_id":"7","name":"n","public_ip":"198.51.100.1",)"
            R"("private_ip":"","is_auto_sync":0,"memory_usage":5000,"disk_path":"/home/cache","disk_ratio":5000,)"
            R"("created_at":0,"updated_at":0,"deleted_at":0,"cache_file_type":["CSV","GIF"],)"
            R"("public_ip_array":["198.51.100.1"],"private_ip_array":[""],)"
            R"("compress_options":{"compress_level":6,"max":1048576,"min":1,"compress_type":["text/html"]}}})"
            "\n");
  // Checked last, so it covers every send above. The shorter wait is spent in full whenever the
  // test passes.
  EXPECT_EQ(consumer_->Get(other, 300ms), std::nullopt);
}

TEST_F(AtsMessenger, TheFirstFailedPublishEndsTheSend) {
  auto q1 = Queue(201), q2 = Queue(202), q3 = Queue(203);
  // With three nodes and a failure at the second publish, node 201 keeps its message while 202 and
  // 203 get nothing.
  FailingAt failing(*producer_, 2);
  auto ats = NewAtsRepo(ats_conf_, mq_, server_, failing, *data_);
  EXPECT_EQ(Thrown([&] { ats->ChangeStatus(bg_, {MakeNode(201), MakeNode(202), MakeNode(203)}, 1); }),
            "ErrorExecNode");
  EXPECT_EQ(consumer_->Get(q1), R"({"instruct":"Start","data":"{}"})" "\n");
  EXPECT_EQ(consumer_->Get(q2, 300ms), std::nullopt);
  EXPECT_EQ(consumer_->Get(q3, 300ms), std::nullopt);

  // Nothing goes out for a status other than start and stop, nor for a document that is no JSON.
  EXPECT_EQ(Thrown([&] { ats_->ChangeStatus(bg_, {MakeNode(201)}, 3); }), "ErrorNodeStatus");
  EXPECT_EQ(Thrown([&] { ats_->CreateSite(bg_, {MakeNode(201)}, jsonx::Raw{"{not json"}); }), "ErrorJsonMarshal");
  // The "Start" for node 201 was already taken from q1 above, so anything found now would come
  // from the two refused calls.
  EXPECT_EQ(consumer_->Get(q1, 300ms), std::nullopt);
}

TEST_F(AtsMessenger, PatchSiteLeavesTheVersionToItsSender) {
  pobj::Site site;
  site.Domain = "a.com";
  site.Version = 4;
  data_->DB(bg_).Insert(site);
  // Reads the row again on each call, so the checks see the stored version and not the local copy.
  auto version = [&] { return data_->DB(bg_).Get<pobj::Site>(site.ID)->Version; };
  // Doubled braces are fmt's escape for single ones: an ID of 12 gives {"id":"12","cache":{}}.
  auto doc = jsonx::Raw{fmt::format(R"({{"id":"{}","cache":{{}}}})", site.ID)};
  auto q = Queue(301);

  ats_->UpdateSite(bg_, {MakeNode(301)}, doc);
  EXPECT_EQ(consumer_->Get(q), R"({"instruct":"PatchSite","data":)" + doc.json + "}\n");
  EXPECT_EQ(version(), 4);
  FailingAt failing(*producer_, 1);
  auto ats = NewAtsRepo(ats_conf_, mq_, server_, failing, *data_);
  EXPECT_EQ(Thrown([&] { ats->UpdateSite(bg_, {MakeNode(301)}, doc); }), "ErrorExecNode");
  EXPECT_EQ(version(), 4);
}

TEST(AtsHelpers, UpgradeFlagsAndListenerPorts) {
  EXPECT_EQ(UpgradeFlags("1,4,2"), (std::vector<std::string>{"install_ats=true", "install_varnik_golang=true"}));
  // Items are matched whole and untrimmed: " 1" with its leading space and "12" both yield
  // nothing, which leaves only "3".
  EXPECT_EQ(UpgradeFlags("3, 1,12"), (std::vector<std::string>{"install_ip_resource=true"}));
  EXPECT_TRUE(UpgradeFlags("4").empty());
  // The zeros cover a bare IPv6 address, whose last colon is not a port separator, a number with
  // no colon, an empty or non-numeric port, and 70000, which is above 65535.
  struct Case {
    const char* addr;
    int port;
  } cases[] = {{"0.0.0.0:8001", 8001}, {":8001", 8001},    {"[::]:8001", 8001}, {"[::1]:9", 9},
               {"admin.example:80", 80}, {"::1", 0},       {"8001", 0},         {"host:", 0},
               {"host:80x", 0},          {"host:70000", 0}, {"[::1]", 0},        {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ListenerPort(c.addr), c.port) << c.addr;
}

TEST(AtsConnectionConfig, RefusedBeforeAnyRequestWithoutTheManagerAddress) {
  // A producer that is never used: these calls stop before any request.
  class Unused final : public mq::MQProducer {
    // A publish would mark the test as failed, even if the call went on to throw the expected
    // error.
    void Publish(std::string_view, std::string_view) override { ADD_FAILURE(); }
    void Start() override {}
    void Stop() override {}
  } producer;
  auto tmp = data::testing::TempDatabase("sqlite");
  auto data = tmp.Open();
  conf::RabbitMQ mq;
  conf::Server server;
  // Each case lacks one thing: the log report host, the manager IP (a manager domain does not
  // stand in for it), or a port in the admin listener address.
  struct Case {
    conf::Ats ats;
    std::string admin_addr;
    const char* want;
  } cases[] = {
      {{.log_report_host = "", .mgr_ip = "192.0.2.1"}, "[::]:8001", "ErrorReportLogHttpAddr"},
      {{.log_report_host = "logs:80", .mgr_ip = "", .mgr_domain = "mgr.example"}, "[::]:8001", "ErrorMgrIp"},
      {{.log_report_host = "logs:80", .mgr_ip = "192.0.2.1"}, "127.0.0.1", "ErrorMgrIp"},  // no port
      {{.log_report_host = "logs:80", .mgr_ip = "192.0.2.1", .mgr_domain = "mgr.example"}, "[::1]", "ErrorMgrIp"},
  };
  for (const auto& c : cases) {
    // Set before the messenger is built, because NewAtsRepo copies the configuration sections;
    // that is also why each case builds a new one.
    server.admin_http.addr = c.admin_addr;
    auto ats = NewAtsRepo(c.ats, mq, server, producer, *data);
    // A request, if one were made, would fail with ErrorSendNode (no agent port).
    EXPECT_EQ(Thrown([&] { ats->ConnectionConfig(Context::Background(), 1, "127.0.0.1"); }), c.want);
  }
}

}  // namespace
}  // namespace qv::repo
