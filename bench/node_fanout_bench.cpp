// Fan-out of one node instruction to 1,000 nodes through the node messenger, until the broker has
// confirmed every message, against rabbitmq-c publishing the same 1,000 messages on one confirming
// channel and waiting for the acks, both in the same run on the broker of QV_TEST_AMQP_HOST/PORT.
//
//   node_fanout_bench [nodes = 1000] [rounds = 40]
//
// Prints the median wall time of one fan-out per side over alternating rounds, direct/messenger as
// the ratio and the machine's load.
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

#include "bench/amqp_reference.h"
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
  void CheckTx(const qv::Context&, const std::function<void(const qv::Context&)>&) override {
    throw std::logic_error("no database in this benchmark");
  }
  void OnCommit(const qv::Context&, std::function<void()> fn) override { fn(); }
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
  qv::bench::ConfirmingChannel raw;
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
    if (!raw.AwaitConfirms()) throw std::runtime_error("raw publish not confirmed");
  };
  auto publish_via_messenger = [&] { messenger->CreateSite(ctx, nodes, doc); };
  auto timed = [](auto&& fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> via_messenger, direct;
  const double load_before = qv::bench::LoadAverage();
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
  raw.DeleteExchange(exchange);

  const std::string what = "node fan-out, " + std::to_string(n) + " nodes, " + std::to_string(body.size()) +
                           "-byte envelope, to the last confirmation: messenger vs rabbitmq-c confirming channel";
  qv::bench::PrintRatio(what.c_str(), qv::bench::Median(via_messenger), qv::bench::Median(direct), "ms", false, 0.8);
  std::printf("node fan-out: medians of %d alternating rounds; load %.2f -> %.2f\n", rounds, load_before,
              qv::bench::LoadAverage());
  return 0;
}
