// Against the real broker of the test services (QV_TEST_AMQP_HOST/PORT); skipped when it is not
// configured unless QV_REQUIRE_SERVICES=1.
#include "internal/data/mq/producer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::mq {
namespace {

using namespace std::chrono_literals;

struct BrokerAddr {
  std::string host;
  int port = 0;
  std::string Url(int port_override = 0) const {
    return fmt::format("amqp://guest:guest@{}:{}/", host, port_override ? port_override : port);
  }
};

std::optional<BrokerAddr> BrokerFromEnv() {
  const char* h = std::getenv("QV_TEST_AMQP_HOST");
  const char* p = std::getenv("QV_TEST_AMQP_PORT");
  if (!h || !p || !*h || !*p) return std::nullopt;
  return BrokerAddr{h, std::atoi(p)};
}

bool ServicesRequired() {
  const char* r = std::getenv("QV_REQUIRE_SERVICES");
  return r && std::string_view(r) == "1";
}

#define REQUIRE_BROKER(var)                                                              \
  auto var##_opt = BrokerFromEnv();                                                      \
  if (!var##_opt) {                                                                      \
    if (ServicesRequired()) FAIL() << "QV_TEST_AMQP_HOST/PORT not set";                  \
    GTEST_SKIP() << "no broker (source .test-services/env)";                             \
  }                                                                                      \
  const BrokerAddr& var = *var##_opt

std::string UniqueName(std::string_view what) {
  static std::atomic<int> n{0};
  return fmt::format("qv.test.{}.{}.{}", what, ::getpid(), n++);
}

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  int Count(std::string_view needle) {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(needle) != l.npos; }));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Received {
  std::string body;
  amqp_flags_t flags = 0;
  std::string content_type;
  uint8_t delivery_mode = 0;
  uint8_t priority = 0;
  int header_count = -1;
};

// A plain rabbitmq-c client on the broker itself: declares queues, reads messages back.
class TestClient {
 public:
  explicit TestClient(const BrokerAddr& b) {
    state_ = amqp_new_connection();
    amqp_socket_t* s = amqp_tcp_socket_new(state_);
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, b.host.c_str(), b.port, &tv) != AMQP_STATUS_OK) throw std::runtime_error("open");
    Check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(state_, 1);
    Check(amqp_get_rpc_reply(state_), "channel");
  }
  ~TestClient() {
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }

  // A server-named exclusive queue bound to the exchange with the routing key.
  std::string BoundQueue(const std::string& exchange, const std::string& key) {
    auto* ok = amqp_queue_declare(state_, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.declare");
    std::string q(static_cast<char*>(ok->queue.bytes), ok->queue.len);
    amqp_queue_bind(state_, 1, amqp_cstring_bytes(q.c_str()), amqp_cstring_bytes(exchange.c_str()),
                    amqp_cstring_bytes(key.c_str()), amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.bind");
    return q;
  }

  std::optional<Received> Get(const std::string& queue, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    do {
      amqp_rpc_reply_t r = amqp_basic_get(state_, 1, amqp_cstring_bytes(queue.c_str()), /*no_ack=*/1);
      Check(r, "basic.get");
      if (r.reply.id == AMQP_BASIC_GET_OK_METHOD) {
        amqp_message_t m;
        Check(amqp_read_message(state_, 1, &m, 0), "read");
        Received out;
        out.body.assign(static_cast<char*>(m.body.bytes), m.body.len);
        out.flags = m.properties._flags;
        out.content_type.assign(static_cast<char*>(m.properties.content_type.bytes), m.properties.content_type.len);
        out.delivery_mode = m.properties.delivery_mode;
        out.priority = m.properties.priority;
        if (out.flags & AMQP_BASIC_HEADERS_FLAG) out.header_count = m.properties.headers.num_entries;
        amqp_destroy_message(&m);
        return out;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  uint32_t MessageCount(const std::string& queue) {
    auto* ok = amqp_queue_declare(state_, 1, amqp_cstring_bytes(queue.c_str()), /*passive=*/1, 0, 0, 0,
                                  amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.declare passive");
    return ok->message_count;
  }

  // Redeclaring with durable=1 succeeds only when the exchange exists with exactly these flags
  // (or not at all): the broker refuses a mismatch with PRECONDITION_FAILED.
  void DeclareDurable(const std::string& exchange, const std::string& type) {
    amqp_exchange_declare(state_, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(type.c_str()), 0, 1, 0,
                          0, amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "exchange.declare");
  }
  bool ExchangeExists(const std::string& exchange) {
    amqp_channel_open(state_, 2);
    Check(amqp_get_rpc_reply(state_), "channel 2");
    amqp_exchange_declare(state_, 2, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes("direct"), /*passive=*/1,
                          0, 0, 0, amqp_empty_table);
    amqp_rpc_reply_t r = amqp_get_rpc_reply(state_);
    if (r.reply_type == AMQP_RESPONSE_NORMAL) {
      amqp_channel_close(state_, 2, AMQP_REPLY_SUCCESS);
      return true;
    }
    amqp_channel_close_ok_t ok{};
    amqp_send_method(state_, 2, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    return false;
  }
  void DeleteExchange(const std::string& exchange) {
    amqp_exchange_delete(state_, 1, amqp_cstring_bytes(exchange.c_str()), 0);
    Check(amqp_get_rpc_reply(state_), "exchange.delete");
  }

 private:
  static void Check(const amqp_rpc_reply_t& r, const char* what) {
    if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("test client: ") + what);
  }
  amqp_connection_state_t state_;
};

// A loopback TCP forwarder standing in for the broker's address: closed until Listen(), and able
// to cut every connection at once as a lost network would.
class Forwarder {
 public:
  explicit Forwarder(int target_port) : target_(target_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(fd);  // closed port until Listen()
  }
  ~Forwarder() { Close(); }
  // Closed port again, every connection cut.
  void Close() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    stop_ = false;
    Cut();
  }
  int port() const { return port_; }

  void Listen() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port_);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("forwarder listen");
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd pf{listen_fd_, POLLIN, 0};
        if (::poll(&pf, 1, 100) <= 0) continue;
        int c = ::accept(listen_fd_, nullptr, nullptr);
        if (c < 0) continue;
        int u = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in t = Loopback(target_);
        if (::connect(u, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
          ::close(c);
          ::close(u);
          continue;
        }
        std::lock_guard lk(mu_);
        pipes_.push_back({c, u, std::thread([this, c, u] { Pump(c, u); })});
      }
    });
  }

  // Stops moving bytes either way while the connections stay open, as a frozen broker would.
  void Freeze() { frozen_ = true; }

  // Cuts every forwarded connection (both sides see the peer go away).
  void Cut() {
    frozen_ = false;
    std::list<Pipe> pipes;
    {
      std::lock_guard lk(mu_);
      pipes.swap(pipes_);
    }
    for (auto& p : pipes) {
      ::shutdown(p.a, SHUT_RDWR);
      ::shutdown(p.b, SHUT_RDWR);
      p.t.join();
      ::close(p.a);
      ::close(p.b);
    }
  }

 private:
  struct Pipe {
    int a, b;
    std::thread t;
  };
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  void Pump(int a, int b) {
    char buf[65536];
    for (;;) {
      if (frozen_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      pollfd pf[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(pf, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(pf[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(pf[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(pf[1 - i].fd, buf, n, MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int target_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> frozen_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Pipe> pipes_;
};

conf::RabbitMQ Section(std::string url) {
  conf::RabbitMQ mq;
  mq.url = std::move(url);
  return mq;
}

ProducerOptions Fast() {
  ProducerOptions o;
  o.retry_interval = 100ms;
  o.io_timeout = 2s;
  return o;
}

std::string PublishError(MQProducer& p, std::string_view body = "x", std::string_view key = "k") {
  try {
    p.Publish(body, key);
  } catch (const PlainError& e) {
    return e.what();
  }
  return {};
}

class ProducerBroker : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!exchange_.empty() && broker_) {
      try {
        TestClient(*broker_).DeleteExchange(exchange_);
      } catch (const std::exception&) {
      }
    }
  }
  // Names a fresh exchange that TearDown deletes.
  const std::string& Exchange(const BrokerAddr& b) {
    broker_ = b;
    exchange_ = UniqueName("ex");
    return exchange_;
  }
  std::optional<BrokerAddr> broker_;
  std::string exchange_;
};

TEST_F(ProducerBroker, NodeMessageArrivesUnchangedAsTransientText) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  auto p = NewRabbitMQ(Section(b.Url()), conf::RabbitMQProducer{ex, "direct"}, Fast());
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));

  TestClient c(b);
  EXPECT_NO_THROW(c.DeclareDurable(ex, "direct")) << "exchange must be declared durable, not auto-deleted";
  std::string q7 = c.BoundQueue(ex, "varnik_7");

  const std::string body = std::string("{\"type\":\"AddSite\",\"name\":\"站点\"}") + '\0' + "\xff tail";
  p->Publish(body, "varnik_8");  // another node's key: must not reach node 7
  p->Publish(body, "varnik_7");

  auto m = c.Get(q7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, body);
  EXPECT_EQ(m->content_type, "text/plain");
  EXPECT_EQ(m->delivery_mode, 1);
  EXPECT_EQ(m->priority, 0);
  EXPECT_EQ(m->header_count, 0);
  const amqp_flags_t allowed =
      AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_PRIORITY_FLAG;
  EXPECT_EQ(m->flags & ~allowed, 0u) << "no other property may be set";
  EXPECT_FALSE(c.Get(q7, 200ms)) << "exactly one message for node 7";
}

TEST_F(ProducerBroker, BrokerDownAtStartThenUp) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  LogCapture logs;
  Forwarder fwd(b.port);
  auto p = NewRabbitMQ(Section(b.Url(fwd.port())), conf::RabbitMQProducer{ex, "direct"}, Fast());

  EXPECT_EQ(PublishError(*p), kErrNotConnected);
  ASSERT_TRUE(WaitFor([&] { return logs.Count("创建新连接失败") >= 3; }, 5s)) << "keeps retrying";
  EXPECT_GE(logs.Count("创建rabbitmq连接失败"), 3);
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
  EXPECT_EQ(logs.Count("开启异常监听"), 1);

  fwd.Listen();
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));
  TestClient c(b);
  std::string q = c.BoundQueue(ex, "varnik_1");
  EXPECT_EQ(PublishError(*p, "hello", "varnik_1"), "");
  auto m = c.Get(q);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, "hello");
}

TEST_F(ProducerBroker, LostConnectionReconnectsAndDeclaresExchangeAgain) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  Forwarder fwd(b.port);
  fwd.Listen();
  auto p = NewRabbitMQ(Section(b.Url(fwd.port())), conf::RabbitMQProducer{ex, "fanout"}, Fast());
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));

  TestClient c(b);
  fwd.Close();
  ASSERT_TRUE(WaitFor([&] { return !p->Connected(); }, 5s));
  c.DeleteExchange(ex);
  fwd.Listen();
  ASSERT_TRUE(WaitFor([&] { return c.ExchangeExists(ex); }, 5s)) << "declared again on the new connection";
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));

  std::string q = c.BoundQueue(ex, "");
  // A publish racing the drop may still fail once; after reconnecting every publish goes through.
  EXPECT_EQ(PublishError(*p, "after", ""), "");
  auto m = c.Get(q);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, "after");
}

TEST_F(ProducerBroker, RefusedExchangeTypeKeepsRetrying) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  LogCapture logs;
  auto p = NewRabbitMQ(Section(b.Url()), conf::RabbitMQProducer{ex, "no-such-type"}, Fast());
  ASSERT_TRUE(WaitFor([&] { return logs.Count("创建exchange失败") >= 4; }, 5s));
  EXPECT_FALSE(p->Connected());
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
}

TEST_F(ProducerBroker, ConcurrentPublishersShareTheConnection) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  auto p = NewRabbitMQ(Section(b.Url()), conf::RabbitMQProducer{ex, "direct"}, Fast());
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));
  TestClient c(b);
  std::string q = c.BoundQueue(ex, "varnik_3");

  constexpr int kThreads = 8, kEach = 250;
  std::atomic<int> failed{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::string body(1000 + t * 7000, char('a' + t));  // some bodies span several frames
      for (int i = 0; i < kEach; ++i)
        if (!PublishError(*p, body, "varnik_3").empty()) ++failed;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return c.MessageCount(q) == kThreads * kEach; }, 5s)) << c.MessageCount(q);
  EXPECT_TRUE(p->Connected()) << "interleaved frames would have made the broker close the channel";
}

TEST_F(ProducerBroker, StopClosesAndDoesNotReconnect) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  auto p = NewRabbitMQ(Section(b.Url()), conf::RabbitMQProducer{ex, "direct"}, Fast());
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));
  EXPECT_NO_THROW(p->Stop());
  EXPECT_FALSE(p->Connected());
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
  std::this_thread::sleep_for(300ms);  // three retry intervals
  EXPECT_FALSE(p->Connected());
  try {
    p->Stop();
    ADD_FAILURE() << "second Stop must fail";
  } catch (const PlainError& e) {
    EXPECT_EQ(e.what(), kErrClosed);
  }
}

// No broker needed: an unreachable address.
TEST(Producer, StopWhileRetryingEndsTheSupervisor) {
  Forwarder closed(1);
  ProducerOptions o = Fast();
  o.retry_interval = 1h;  // Stop must not wait for it
  auto p = NewRabbitMQ(Section(fmt::format("amqp://guest:guest@127.0.0.1:{}/", closed.port())),
                       conf::RabbitMQProducer{"x", "direct"}, o);
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
  auto t0 = std::chrono::steady_clock::now();
  try {
    p->Stop();
    ADD_FAILURE() << "Stop of an unconnected producer fails";
  } catch (const PlainError& e) {
    EXPECT_EQ(e.what(), kErrClosed);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// A broker that takes the connection and never speaks: the supervisor waits in the handshake.
TEST(Producer, StopDuringAHandshakeWithAFrozenBrokerKeepsItsLimit) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  LogCapture logs;
  ProducerOptions o;  // the real 10 s handshake timeout
  o.stop_timeout = 500ms;
  auto p = NewRabbitMQ(Section(fmt::format("amqp://guest:guest@127.0.0.1:{}/", ntohs(a.sin_port))),
                       conf::RabbitMQProducer{"x", "direct"}, o);
  std::this_thread::sleep_for(300ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(p->Stop(), PlainError);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(logs.Count("开启异常监听"), 1);
  ::close(fd);
}

TEST(Producer, BadUriOnlyRetries) {
  LogCapture logs;
  auto p = NewRabbitMQ(Section(""), conf::RabbitMQProducer{}, Fast());
  ASSERT_TRUE(WaitFor([&] { return logs.Count("创建新连接失败") >= 2; }, 5s));
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
}

// Publishes 1 MB bodies until one fails; the broker behind `fwd` has stopped reading.
struct Flood {
  std::atomic<int> sent{0};
  std::atomic<bool> failed{false};
  std::thread t;
  explicit Flood(Producer& p) {
    t = std::thread([&p, this] {
      std::string body(1 << 20, 'f');
      for (int i = 0; i < 1000; ++i) {
        if (!PublishError(p, body, "k").empty()) {
          failed = true;
          return;
        }
        ++sent;
      }
    });
  }
  ~Flood() { t.join(); }
  // True once a publish has been under way for a while: the socket is full.
  bool Blocked() {
    int before = sent.load();
    std::this_thread::sleep_for(300ms);
    return !failed && sent.load() == before;
  }
};

TEST_F(ProducerBroker, APublishToAFrozenBrokerFailsAtItsTimeout) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  Forwarder fwd(b.port);
  fwd.Listen();
  ProducerOptions o = Fast();
  o.publish_timeout = 500ms;
  o.confirm_timeout = 2s;
  auto p = NewRabbitMQ(Section(b.Url(fwd.port())), conf::RabbitMQProducer{ex, "direct"}, o);
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));
  EXPECT_EQ(PublishError(*p), "");  // confirmed
  fwd.Freeze();
  // Written but never confirmed: fails at the confirmation timeout, not before (nor at the
  // default 10 s).
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THAT(PublishError(*p), ::testing::HasSubstr(std::string(kErrUnconfirmed)));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1950ms);
  EXPECT_LT(took, 4s);
  // A Context's deadline shortens the wait: under half of the confirmation timeout.
  const Message m{"x", "k"};
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_THROW(p->PublishAll(Context::Background().WithTimeout(100ms), std::span<const Message>(&m, 1)), PlainError);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 900ms);
  {
    Flood flood(*p);
    EXPECT_TRUE(WaitFor([&] { return flood.failed.load(); }, 10s)) << "sent " << flood.sent.load();
  }
  fwd.Close();
  fwd.Listen();
  EXPECT_TRUE(WaitFor([&] { return PublishError(*p).empty(); }, 5s)) << "publishes once the broker answers again";
}

TEST_F(ProducerBroker, StopEndsAPublishBlockedByAFrozenBroker) {
  REQUIRE_BROKER(b);
  const std::string& ex = Exchange(b);
  Forwarder fwd(b.port);
  fwd.Listen();
  ProducerOptions o = Fast();
  o.publish_timeout = 1h;  // only Stop ends it
  o.stop_timeout = 500ms;
  auto p = NewRabbitMQ(Section(b.Url(fwd.port())), conf::RabbitMQProducer{ex, "direct"}, o);
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));
  fwd.Freeze();
  Flood flood(*p);
  ASSERT_TRUE(WaitFor([&] { return flood.Blocked(); }, 10s));
  auto t0 = std::chrono::steady_clock::now();
  try {
    p->Stop();
  } catch (const PlainError&) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(WaitFor([&] { return flood.failed.load(); }, 3s));
}

// Restarts the shared test broker (~30 s): other tests using it at the same time see it go away.
class ProducerBrokerRestart : public ProducerBroker {};

TEST_F(ProducerBrokerRestart, PublishingResumesAfterBrokerRestart) {
  REQUIRE_BROKER(b);
  const char* stop_cmd = std::getenv("QV_TEST_RABBIT_STOP");
  const char* start_cmd = std::getenv("QV_TEST_RABBIT_START");
  if (!stop_cmd || !start_cmd) {
    if (ServicesRequired()) FAIL() << "QV_TEST_RABBIT_STOP/START not set";
    GTEST_SKIP() << "broker restart commands not set";
  }
  const std::string& ex = Exchange(b);
  auto p = NewRabbitMQ(Section(b.Url()), conf::RabbitMQProducer{ex, "direct"});  // real 10 s retry
  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 5s));

  struct Restart {
    const char* start;
    bool stopped = false;
    ~Restart() {
      if (stopped && std::system(start) != 0) ADD_FAILURE() << "could not start the broker again";
    }
  } guard{start_cmd};
  ASSERT_EQ(std::system(stop_cmd), 0);
  guard.stopped = true;
  EXPECT_TRUE(WaitFor([&] { return !p->Connected(); }, 5s));
  EXPECT_EQ(PublishError(*p), kErrNotConnected);
  ASSERT_EQ(std::system(start_cmd), 0);
  guard.stopped = false;

  ASSERT_TRUE(WaitFor([&] { return p->Connected(); }, 12s)) << "reconnects within the retry interval";
  TestClient c(b);
  std::string q = c.BoundQueue(ex, "varnik_9");
  EXPECT_EQ(PublishError(*p, "resumed", "varnik_9"), "");
  auto m = c.Get(q);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->body, "resumed");
}

}  // namespace
}  // namespace qv::mq
