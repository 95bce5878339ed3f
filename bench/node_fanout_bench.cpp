// Fan-out of one node instruction to 1,000 nodes through the node messenger, against rabbitmq-c
// publishing the same 1,000 messages on one connection directly, both in the same run on the
// broker of QV_TEST_AMQP_HOST/PORT.
//
//   node_fanout_bench [nodes = 1000] [rounds = 40]
//
// Prints the median wall time of one fan-out per side over alternating rounds and direct/messenger
// as the ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>

#include "bench/bench_support.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/ats_repo.h"
#include "pkg/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The instructions measured touch no table.
class NoDatabase final : public qv::data::TransactionRepo {
 public:
  qv::data::Db DB(const qv::Context&) override { throw std::logic_error("no database in this benchmark"); }
  void ExecTx(const qv::Context&, const std::function<void(const qv::Context&)>&) override {
    throw std::logic_error("no database in this benchmark");
  }
  void OnCommit(const qv::Context&, std::function<void()> fn) override { fn(); }
};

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
    // The same properties as the service's producer: the same messages on the wire.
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

// A site document of a realistic size (about 1.5 KB).
std::string SiteDocument() {
  std::string rules;
  for (int i = 0; i < 12; ++i) {
    if (i) rules += ',';
    rules += fmt::format(R"({{"id":"17901234567890{:05d}","match":"http.request.uri.path matches \"^/static/{}/\"",)"
                         R"("action":"cache","ttl":3600}})",
                         i, i);
  }
  return fmt::format(R"({{"id":"1790123456789012345","domain":"www.example.com","version":12,)"
                     R"("cache":{{"max_file_size":104857600,"cache_ttl":3600,"bandwidth":2048}},"page_rules":[{}]}})",
                     rules);
}


}  // namespace

int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port) {
    std::puts("node fan-out: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  qv::log::SetMinLevel(qv::log::Level::Warn);

  const std::string exchange = fmt::format("qv.bench.node.{}", ::getpid());
  qv::conf::Ats ats;
  qv::conf::RabbitMQ mq;
  mq.url = fmt::format("amqp://guest:guest@{}:{}/", host, port);
  mq.node_producer = {exchange, "direct"};
  qv::conf::Server server;
  server.admin_http.addr = "127.0.0.1:8001";
  auto producer = qv::mq::NewRabbitMQ(mq, mq.node_producer);
  for (int i = 0; i < 500 && !producer->Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!producer->Connected()) {
    std::fprintf(stderr, "node fan-out: producer did not connect\n");
    return 1;
  }
  NoDatabase no_db;
  auto messenger = qv::repo::NewAtsRepo(ats, mq, server, *producer, no_db, {.node_url = mq.url});
  Raw raw;
  if (!raw.Open(host, std::atoi(port))) {
    std::fprintf(stderr, "node fan-out: raw connection failed\n");
    return 1;
  }

  qv::repo::Nodes nodes(n);
  std::vector<std::string> keys(n);
  for (int i = 0; i < n; ++i) {
    nodes[i].ID = 1790000000000000000 + i;
    nodes[i].Name = fmt::format("edge{}", i);
    keys[i] = fmt::format("varnik_{}", nodes[i].ID);  // nothing bound: the broker drops them
  }
  const qv::jsonx::Raw doc{SiteDocument()};
  const std::string body = "{\"instruct\":\"AddSite\",\"data\":" + doc.json + "}\n";
  const qv::Context ctx = qv::Context::Background();

  auto publish_direct = [&] {
    for (int i = 0; i < n; ++i)
      if (!raw.Publish(exchange, keys[i], body)) throw std::runtime_error("raw publish failed");
  };
  auto publish_via_messenger = [&] { messenger->CreateSite(ctx, nodes, doc); };
  auto timed = [](auto&& fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> via_messenger, direct;
  try {
    // Alternating which side goes first evens out the broker's state between the two.
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        direct.push_back(timed(publish_direct));
        via_messenger.push_back(timed(publish_via_messenger));
      } else {
        via_messenger.push_back(timed(publish_via_messenger));
        direct.push_back(timed(publish_direct));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "node fan-out: %s\n", e.what());
    return 1;
  }
  try {
    producer->Stop();
  } catch (const std::exception&) {
  }
  amqp_exchange_delete(raw.state, 1, amqp_cstring_bytes(exchange.c_str()), 0);
  amqp_get_rpc_reply(raw.state);

  const std::string what = "node fan-out, " + std::to_string(n) + " nodes, " + std::to_string(body.size()) +
                           "-byte envelope: messenger vs rabbitmq-c direct";
  qv::bench::PrintRatio(what.c_str(), qv::bench::Median(via_messenger), qv::bench::Median(direct), "ms", false, 0.8);
  return 0;
}
