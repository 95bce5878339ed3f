// DNS change notices per second through DNSNotifier (contexts already done, so nothing is held)
// against rabbitmq-c publishing the same bodies directly on one connection, both measured in the
// same run on the broker of QV_TEST_AMQP_HOST/PORT.
//
//   dns_notifier_bench [notices per run = 20000]
//
// Each side's time runs from the first notice handed over until the last one has been published;
// the median of five alternating runs per side is printed as notices/s, with notifier/raw as the ratio.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>

#include "bench/bench_support.h"
#include "internal/conf/conf.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/dns_notifier_repo.h"
#include "pkg/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Raw {
  amqp_connection_state_t state = amqp_new_connection();
  ~Raw() {
    amqp_connection_close(state, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state);
  }
  bool Open(const std::string& host, int port) {
    amqp_socket_t* s = amqp_tcp_socket_new(state);
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, host.c_str(), port, &tv) != AMQP_STATUS_OK) return false;
    if (amqp_login(state, "/", 0, 131072, 10, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type !=
        AMQP_RESPONSE_NORMAL)
      return false;
    amqp_channel_open(state, 1);
    return amqp_get_rpc_reply(state).reply_type == AMQP_RESPONSE_NORMAL;
  }
  bool Publish(const std::string& exchange, const std::string& body) {
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
               AMQP_BASIC_PRIORITY_FLAG;
    p.content_type = amqp_cstring_bytes("text/plain");
    p.headers = amqp_empty_table;
    p.delivery_mode = 1;
    amqp_bytes_t b{body.size(), const_cast<char*>(body.data())};
    return amqp_basic_publish(state, 1, amqp_cstring_bytes(exchange.c_str()), amqp_empty_bytes, 0, 0, &p, b) ==
           AMQP_STATUS_OK;
  }
};

// Passes every message on to the real producer and counts what went out.
class CountingProducer : public qv::mq::MQProducer {
 public:
  explicit CountingProducer(qv::mq::MQProducer& inner) : inner_(inner) {}
  void Publish(std::string_view body, std::string_view key) override {
    try {
      inner_.Publish(body, key);
    } catch (...) {
      failed.fetch_add(1, std::memory_order_relaxed);
      published.fetch_add(1, std::memory_order_release);
      throw;
    }
    published.fetch_add(1, std::memory_order_release);
  }
  void Start() override {}
  void Stop() override {}
  std::atomic<long> published{0};
  std::atomic<long> failed{0};

 private:
  qv::mq::MQProducer& inner_;
};

qv::repo::DNSNoticeInfo InfoOf(long i) {
  return qv::repo::DNSNoticeInfo{"A", fmt::format("n{:07d}", i % 1000), "region.example.net", qv::repo::DNSDataLink};
}

}  // namespace

int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port) {
    std::puts("dns notifier: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  qv::log::SetMinLevel(qv::log::Level::Warn);

  // The configured exchange type, on an exchange of our own that nothing is bound to.
  std::string type = "fanout";
  try {
    type = qv::conf::Load(QV_SOURCE_DIR "/configs/config.yaml").rabbitMQ.dns_producer.exchange_type;
  } catch (const std::exception&) {
  }
  const std::string exchange = fmt::format("qv.bench.dns.{}", ::getpid());

  qv::conf::RabbitMQ section;
  section.url = fmt::format("amqp://guest:guest@{}:{}/", host, port);
  auto producer = qv::mq::NewRabbitMQ(section, {exchange, type});
  for (int i = 0; i < 500 && !producer->Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!producer->Connected()) {
    std::fprintf(stderr, "dns notifier: producer did not connect\n");
    return 1;
  }
  Raw raw;
  if (!raw.Open(host, std::atoi(port))) {
    std::fprintf(stderr, "dns notifier: raw connection failed\n");
    return 1;
  }

  std::vector<std::string> bodies;
  bodies.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) bodies.push_back(qv::repo::EncodeDNSNoticeEvent({qv::repo::DNSCmdSet, InfoOf(i)}));

  auto done = qv::Context::Background().WithCancel();
  done.Cancel();

  auto run_raw = [&] {
    auto start = Clock::now();
    long sent = 0;
    for (const auto& b : bodies) {
      if (!raw.Publish(exchange, b)) break;
      ++sent;
    }
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    return took > 0 ? sent / took : 0.0;
  };
  long failures = 0;
  auto run_notifier = [&] {
    CountingProducer counting(*producer);
    auto notifier = qv::repo::NewDNSNotifier(counting, nullptr);
    auto start = Clock::now();
    for (long i = 0; i < n; ++i) notifier->Set(done, InfoOf(i));
    while (counting.published.load(std::memory_order_acquire) < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    failures += counting.failed.load();
    return took > 0 ? n / took : 0.0;
  };

  // Alternating sides, with a pause that lets the broker drain what the previous run sent.
  std::vector<double> raw_rates, notifier_rates;
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round % 2 == 0) raw_rates.push_back(run_raw());
    else notifier_rates.push_back(run_notifier());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (round % 2 == 0) notifier_rates.push_back(run_notifier());
    else raw_rates.push_back(run_raw());
  }
  try {
    producer->Stop();
  } catch (const std::exception&) {
  }
  amqp_exchange_delete(raw.state, 1, amqp_cstring_bytes(exchange.c_str()), 0);
  amqp_get_rpc_reply(raw.state);

  if (failures) std::fprintf(stderr, "dns notifier: %ld publishes failed\n", failures);
  const std::string what = "dns notices, " + std::to_string(bodies.empty() ? 0 : bodies[0].size()) +
                           "-byte body: DNSNotifier vs rabbitmq-c direct";
  qv::bench::PrintRatio(what.c_str(), qv::bench::Median(notifier_rates), qv::bench::Median(raw_rates), "notices/s", true, 0.8);
  return 0;
}
