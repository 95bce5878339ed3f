// Publishing throughput of the queue producer against rabbitmq-c used directly on one connection,
// both measured in the same run on the broker of QV_TEST_AMQP_HOST/PORT.
//
//   mq_bench [messages per run = 200000] [seconds per run = 2]
//
// Each run publishes until it has sent the messages or its time is up; the best of three runs
// per side is printed as msgs/s, with producer/raw as the ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>

#include "internal/data/mq/producer.h"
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
  bool Publish(const std::string& exchange, const std::string& key, const std::string& body) {
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
               AMQP_BASIC_PRIORITY_FLAG;
    p.content_type = amqp_cstring_bytes("text/plain");
    p.headers = amqp_empty_table;
    p.delivery_mode = 1;
    amqp_bytes_t b{body.size(), const_cast<char*>(body.data())};
    return amqp_basic_publish(state, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(key.c_str()), 0, 0,
                              &p, b) == AMQP_STATUS_OK;
  }
};

template <class Fn>
double Rate(long n, double seconds, Fn publish) {
  auto start = Clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  long sent = 0;
  while (sent < n) {
    if (!publish()) break;
    ++sent;
    if ((sent & 255) == 0 && Clock::now() >= until) break;
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  return took > 0 ? sent / took : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port) {
    std::puts("mq: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const long n = argc > 1 ? std::atol(argv[1]) : 200000;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  qv::log::SetMinLevel(qv::log::Level::Warn);

  const std::string exchange = fmt::format("qv.bench.{}", ::getpid());
  const std::string key = "varnik_7";  // nothing bound: the broker drops the messages
  const std::string body =
      R"({"type":"PatchSite","version":12,"site_id":"1790123456789012345","data":{"cache_config":)"
      R"({"max_file_size":104857600,"cache_ttl":3600,"bandwidth":2048},"domain":"www.example.com"}})";

  qv::conf::RabbitMQ section;
  section.url = fmt::format("amqp://guest:guest@{}:{}/", host, port);
  auto producer = qv::mq::NewRabbitMQ(section, {exchange, "direct"});
  for (int i = 0; i < 500 && !producer->Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!producer->Connected()) {
    std::fprintf(stderr, "mq: producer did not connect\n");
    return 1;
  }
  Raw raw;
  if (!raw.Open(host, std::atoi(port))) {
    std::fprintf(stderr, "mq: raw connection failed\n");
    return 1;
  }

  double best_raw = 0, best_producer = 0;
  for (int round = 0; round < 3; ++round) {
    best_raw = std::max(best_raw, Rate(n, seconds, [&] { return raw.Publish(exchange, key, body); }));
    best_producer = std::max(best_producer, Rate(n, seconds, [&] {
                               try {
                                 producer->Publish(body, key);
                                 return true;
                               } catch (const std::exception& e) {
                                 std::fprintf(stderr, "mq: publish failed: %s\n", e.what());
                                 return false;
                               }
                             }));
  }
  try {
    producer->Stop();
  } catch (const std::exception&) {
  }
  amqp_exchange_delete(raw.state, 1, amqp_cstring_bytes(exchange.c_str()), 0);
  amqp_get_rpc_reply(raw.state);

  std::printf("mq publish, %zu-byte body: producer %.0f msgs/s, rabbitmq-c direct %.0f msgs/s, ratio %.2f\n",
              body.size(), best_producer, best_raw, best_raw > 0 ? best_producer / best_raw : 0.0);
  return 0;
}
