// The DNS change notifier: its bodies, its hold, its transactions (with a recording producer), and the
// notices read back from a queue bound to the configured DNS exchange of the test broker
// (QV_TEST_AMQP_HOST/PORT; skipped when it is not configured unless QV_REQUIRE_SERVICES=1).
#include "internal/repo/dns_notifier_repo.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <amqp.h>
#include <sqlite3.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "internal/biz/aggr/dns.h"
#include "internal/data/db/send_outbox.h"
#include "internal/conf/conf.h"
#include "internal/seed/testing.h"
#include "pkg/log/log.h"

namespace qv::repo {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class RecordingProducer : public mq::MQProducer {
 public:
  void Publish(std::string_view body, std::string_view key) override {
    std::lock_guard lk(mu_);
    if (down) throw PlainError(std::string(mq::kErrNotConnected));
    bodies_.emplace_back(body);
    keys_.emplace_back(key);
  }
  void Start() override {}
  void Stop() override {}
  std::vector<std::string> Bodies() {
    std::lock_guard lk(mu_);
    return bodies_;
  }
  std::vector<std::string> Keys() {
    std::lock_guard lk(mu_);
    return keys_;
  }
  std::atomic<bool> down{false};

 private:
  std::mutex mu_;
  std::vector<std::string> bodies_, keys_;
};

class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  std::vector<std::string> Matching(std::string_view needle) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& l : lines_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

DNSNoticeInfo LinkInfo(std::string type, std::string name, std::string domain) {
  return DNSNoticeInfo{std::move(type), std::move(name), std::move(domain), DNSDataLink};
}

TEST(DNSNoticeEvent, Bytes) {
  struct Case {
    DNSNoticeEvent e;
    std::string want;
  } cases[] = {
      {{DNSCmdDel, LinkInfo("A", "abcd1234", "region.net")},
       R"({"Cmd":2,"Info":{"Type":"A","Name":"abcd1234","Domain":"region.net","DataSource":2}})"},
      {{DNSCmdSet, {"CNAME", "@", "example.com", DNSDataOrigin}},
       R"({"Cmd":1,"Info":{"Type":"CNAME","Name":"@","Domain":"example.com","DataSource":1}})"},
      // no HTML escaping; quotes, backslashes and control characters escaped; UTF-8 kept
      {{DNSCmdSet, {"TXT", "<a>&\"\\\n\x01", "例子.com", DNSDataLink}},
       R"({"Cmd":1,"Info":{"Type":"TXT","Name":"<a>&\"\\\n\u0001","Domain":"例子.com","DataSource":2}})"},
      // invalid UTF-8 becomes U+FFFD; the line separators are escaped
      {{DNSCmdSet, {"TXT", "a\xff" "b", "\xe2\x80\xa8", DNSDataLink}},
       R"({"Cmd":1,"Info":{"Type":"TXT","Name":"a\ufffdb","Domain":"\u2028","DataSource":2}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeDNSNoticeEvent(c.e), c.want);
}

int64_t Waiting(data::Data& d) {
  return d.DB(Context::Background()).Count<data::SendOutbox>(data::Where("f_kind = ?", 3));
}

TEST(DNSNotifier, PublishesWhatCommittedAfterTheCommit) {
  RecordingProducer producer;
  data::testing::TempDatabase tmp("sqlite");
  auto data = tmp.OpenMigrated();
  auto n = NewDNSNotifier(producer, *data);
  // Outside a transaction the notice goes out at once, from the publisher.
  n->Set(Context::Background(), LinkInfo("A", "now", "region.net"));
  ASSERT_TRUE(WaitFor([&] { return producer.Bodies().size() == 1; }));
  EXPECT_EQ(producer.Keys(), std::vector<std::string>{""});
  data->ExecTx(Context::Background(), [&](const Context& tx) {
    n->Set(tx, LinkInfo("A", "committed", "region.net"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(producer.Bodies().size(), 1u);  // not before the commit
  });
  ASSERT_TRUE(WaitFor([&] { return producer.Bodies().size() == 2; }));
  EXPECT_NE(producer.Bodies()[1].find("committed"), std::string::npos);
  EXPECT_THROW(data->ExecTx(Context::Background(),
                            [&](const Context& tx) {
                              n->Del(tx, LinkInfo("A", "rolled-back", "region.net"));
                              throw PlainError("fails");
                            }),
               PlainError);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(producer.Bodies().size(), 2u);
  EXPECT_EQ(Waiting(*data), 0);
}

TEST(DNSNotifier, UnpublishedNoticesWaitInTheJournalAndGoOutOnce) {
  LogCapture logs;
  data::testing::TempDatabase tmp("sqlite");
  auto data = tmp.OpenMigrated();
  RecordingProducer producer;
  producer.down = true;
  const std::string body = EncodeDNSNoticeEvent({DNSCmdSet, LinkInfo("A", "abcd1234", "region.net")});
  {
    auto n = NewDNSNotifier(producer, *data, {.retry = 20ms});
    n->Set(Context::Background(), LinkInfo("A", "abcd1234", "region.net"));  // never fails the caller
    n->Set(Context::Background(), LinkInfo("A", "second", "region.net"));
    std::this_thread::sleep_for(300ms);  // many failed passes
    EXPECT_EQ(Waiting(*data), 2);
  }
  // One summary line for the outage, not one per notice and pass; no body until it is published.
  auto lines = logs.Matching("publish dns notice event failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR")) << lines[0];
  EXPECT_NE(lines[0].find("abcd1234"), std::string::npos) << lines[0];
  EXPECT_EQ(logs.Matching("dns event log").size(), 0u);

  // A later process publishes what the earlier one left, each notice once, in order.
  producer.down = false;
  auto n = NewDNSNotifier(producer, *data, {.retry = 20ms});
  ASSERT_TRUE(WaitFor([&] { return Waiting(*data) == 0; }));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(producer.Bodies().size(), 2u);
  EXPECT_EQ(producer.Bodies()[0], body);
  EXPECT_NE(producer.Bodies()[1].find("second"), std::string::npos);
  EXPECT_EQ(logs.Matching("dns event log").size(), 2u) << "each body once, when published";
}

// A confirmed batch whose removal meets a busy database (another connection holds SQLite's write
// lock longer than the busy handler waits) is removed once the lock is free, not published again.
TEST(DNSNotifier, AConfirmedBatchIsRemovedOnceTheDatabaseIsFree) {
  LogCapture logs;
  data::testing::TempDatabase tmp("sqlite");
  auto data = tmp.OpenMigrated();
  RecordingProducer producer;
  producer.down = true;
  auto n = NewDNSNotifier(producer, *data, {.retry = 20ms});
  for (int i = 0; i < 3; ++i) n->Set(Context::Background(), LinkInfo("A", fmt::format("n{}", i), "region.net"));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(tmp.config().DbName.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  producer.down = false;
  ASSERT_TRUE(WaitFor([&] { return producer.Bodies().size() >= 3; }));
  // Past the busy handler's 5 s the removal fails: it is tried again, the notices not published again.
  ASSERT_TRUE(WaitFor(
      [&] { return !logs.Matching("removing published notices failed").empty() || producer.Bodies().size() > 3; }, 15s));
  std::this_thread::sleep_for(300ms);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  ASSERT_TRUE(WaitFor([&] { return Waiting(*data) == 0; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(producer.Bodies().size(), 3u);
  EXPECT_EQ(logs.Matching("removing published notices failed").size(), 1u);
}

// ---- the real broker

struct Broker {
  std::string host;
  int port = 0;
};

std::optional<Broker> BrokerFromEnv() {
  const char* h = std::getenv("QV_TEST_AMQP_HOST");
  const char* p = std::getenv("QV_TEST_AMQP_PORT");
  if (!h || !p || !*h || !*p) return std::nullopt;
  return Broker{h, std::atoi(p)};
}

// A plain rabbitmq-c consumer of one exclusive queue bound to the exchange.
class QueueReader {
 public:
  QueueReader(const Broker& b, const std::string& exchange) {
    state_ = amqp_new_connection();
    amqp_socket_t* s = amqp_tcp_socket_new(state_);
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, b.host.c_str(), b.port, &tv) != AMQP_STATUS_OK) throw std::runtime_error("open");
    Check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(state_, 1);
    Check(amqp_get_rpc_reply(state_), "channel");
    // The producer has declared the exchange by now.
    auto* ok = amqp_queue_declare(state_, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.declare");
    queue_.assign(static_cast<char*>(ok->queue.bytes), ok->queue.len);
    amqp_queue_bind(state_, 1, amqp_cstring_bytes(queue_.c_str()), amqp_cstring_bytes(exchange.c_str()),
                    amqp_cstring_bytes(""), amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.bind");
  }
  ~QueueReader() {
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }

  // Bodies that contain `needle` (other tests may share the exchange), read for at most `limit`.
  std::vector<std::string> Read(const std::string& needle, size_t want, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (mine_.size() < want && std::chrono::steady_clock::now() < until) {
      amqp_rpc_reply_t r = amqp_basic_get(state_, 1, amqp_cstring_bytes(queue_.c_str()), 1);
      Check(r, "basic.get");
      if (r.reply.id != AMQP_BASIC_GET_OK_METHOD) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      amqp_message_t m;
      Check(amqp_read_message(state_, 1, &m, 0), "read");
      std::string body(static_cast<char*>(m.body.bytes), m.body.len);
      amqp_destroy_message(&m);
      if (body.find(needle) != std::string::npos) mine_.push_back(body);
    }
    return mine_;
  }

 private:
  static void Check(const amqp_rpc_reply_t& r, const char* what) {
    if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("queue reader: ") + what);
  }
  amqp_connection_state_t state_;
  std::string queue_;
  std::vector<std::string> mine_;
};

class DNSNotifierBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = BrokerFromEnv();
    if (!b) {
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_AMQP_HOST/PORT not set";
      GTEST_SKIP() << "no broker (source .test-services/env)";
    }
    broker_ = *b;
    // The exchange the service is configured with.
    auto bc = conf::Load(QV_SOURCE_DIR "/configs/config.yaml");
    mq_ = bc.rabbitMQ;
    mq_.url = fmt::format("amqp://guest:guest@{}:{}/", broker_.host, broker_.port);
    producer_ = mq::NewRabbitMQ(mq_, mq_.dns_producer, {.retry_interval = 200ms});
    ASSERT_TRUE(WaitFor([&] { return producer_->Connected(); }, 20s));
    reader_ = std::make_unique<QueueReader>(broker_, mq_.dns_producer.exchange_name);
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    links_ = NewDNSRecordLinkRepo(*data_);
    origins_ = NewDNSRecordOriginRepo(*data_);
    notifier_ = NewDNSNotifier(*producer_, *data_);
    factory_ = std::make_unique<aggr::DNSFactory>(*origins_, *links_, *notifier_, *data_);
    domain_ = fmt::format("r{}-{}.test", ::getpid(), ++counter_);
  }
  void TearDown() override {
    notifier_.reset();
    if (producer_) producer_->Stop();
  }

  static inline int counter_ = 0;
  Broker broker_;
  conf::RabbitMQ mq_;
  std::unique_ptr<mq::Producer> producer_;
  std::unique_ptr<QueueReader> reader_;
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<DNSRecordLinkRepo> links_;
  std::unique_ptr<DNSRecordOriginRepo> origins_;
  std::unique_ptr<DNSNotifier> notifier_;
  std::unique_ptr<aggr::DNSFactory> factory_;
  std::string domain_;
};

TEST_F(DNSNotifierBrokerTest, LinkChangesReachTheExchangeByteForByte) {
  auto request = Context::Background().WithCancel();
  data_->ExecTx(request, [&](const Context& tx) {
    factory_->NewLinkBase().AddWithMultiContents(
        tx, {.Type = dns::Type::A, .Name = "abcd1234", .Domain = domain_, .TTL = 1, .Contents = {"10.0.0.1", "10.0.0.2", "10.0.0.1"}});
  });
  // A rolled-back change sends nothing.
  EXPECT_THROW(data_->ExecTx(request,
                             [&](const Context& tx) {
                               factory_->NewLinkBase().Delete(
                                   tx, {.Type = dns::Type::A, .Name = "abcd1234", .Domain = domain_});
                               throw PlainError("later step failed");
                             }),
               PlainError);
  factory_->NewLinkBase().Delete(request, {.Type = dns::Type::A, .Name = "abcd1234", .Domain = domain_, .Contents = {"10.0.0.1"}});
  request.Cancel();

  auto got = reader_->Read(domain_, 3, 2s);  // two expected: the third would be the rolled-back one
  EXPECT_EQ(got, (std::vector<std::string>{
                     fmt::format(R"({{"Cmd":1,"Info":{{"Type":"A","Name":"abcd1234","Domain":"{}","DataSource":2}}}})", domain_),
                     fmt::format(R"({{"Cmd":2,"Info":{{"Type":"A","Name":"abcd1234","Domain":"{}","DataSource":2}}}})", domain_)}));
  EXPECT_EQ(links_->List(Context::Background(), {.Domain = domain_}).size(), 1u);
}

TEST_F(DNSNotifierBrokerTest, BrokerDownTheChangeStillSucceeds) {
  LogCapture logs;
  conf::RabbitMQ dead = mq_;
  dead.url = "amqp://guest:guest@127.0.0.1:1/";  // nothing listens there
  auto producer = mq::NewRabbitMQ(dead, dead.dns_producer, {.retry_interval = 1h});
  // A store of its own: the fixture's publisher would send what waits in the fixture's.
  data::testing::TempDatabase own("sqlite");
  auto store = own.OpenMigrated();
  auto links = NewDNSRecordLinkRepo(*store);
  auto notifier = NewDNSNotifier(*producer, *store);
  aggr::DNSFactory factory(*origins_, *links, *notifier, *store);
  store->ExecTx(Context::Background(), [&](const Context& tx) {
    factory.NewLinkBase().Add(tx, [&] {
      cmd::DNSRecordLinkAddCmd c;
      c.Type = dns::Type::CNAME;
      c.Name = "site0001";
      c.Domain = domain_;
      c.Content = "abcd1234.region.net";
      return c;
    }());
  });
  EXPECT_EQ(links->List(Context::Background(), {.Domain = domain_}).size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return !logs.Matching("publish dns notice event failed").empty(); }));
  EXPECT_NE(logs.Matching("publish dns notice event failed")[0].find("site0001"), std::string::npos);
  notifier.reset();
  try {
    producer->Stop();
  } catch (const std::exception&) {
  }
}

}  // namespace
}  // namespace qv::repo
