// Publishing with publisher confirms, as the service publishes: the queue producer against a
// minimal rabbitmq-c program on one confirming channel, in the same run on the broker of
// QV_TEST_AMQP_HOST/PORT. Two figures: single messages, each waited for until the broker confirmed
// it (Publish), and batches whose confirmations are awaited together (PublishAll).
//
//   mq_bench [single messages per round = 2000] [batches per round = 20] [batch = 1000] [rounds = 5]
//
// Each figure is the median of alternating rounds per side, printed as msgs/s with the ratio
// producer/reference (higher is better) and the machine's load.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/amqp_reference.h"
#include "bench/bench_support.h"
#include "internal/data/mq/producer.h"
#include "pkg/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages per second of `fn`, which publishes `count` messages.
template <class Fn>
double Rate(long count, Fn&& fn) {
  const auto start = Clock::now();
  fn();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  return took > 0 ? static_cast<double>(count) / took : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port) {
    std::puts("mq: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const long singles = argc > 1 ? std::atol(argv[1]) : 2000;
  const long batches = argc > 2 ? std::atol(argv[2]) : 20;
  const long batch = argc > 3 ? std::atol(argv[3]) : 1000;
  const int rounds = std::max(3, argc > 4 ? std::atoi(argv[4]) : 5);
  qv::log::SetMinLevel(qv::log::Level::Warn);

  const std::string exchange = fmt::format("qv.bench.{}", ::getpid());
  const std::string key = "varnik_7";  // nothing bound: the broker drops the messages after confirming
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
  qv::bench::ConfirmingChannel raw;
  if (!raw.Open(host, std::atoi(port))) {
    std::fprintf(stderr, "mq: reference connection failed\n");
    return 1;
  }
  const std::vector<qv::mq::Message> msgs(static_cast<size_t>(batch), qv::mq::Message{body, key});
  const auto ctx = qv::Context::Background();

  auto ref_single = [&] {
    for (long i = 0; i < singles; ++i)
      if (!raw.Publish(exchange, key, body) || !raw.AwaitConfirms()) throw std::runtime_error("reference publish failed");
  };
  auto our_single = [&] {
    for (long i = 0; i < singles; ++i) producer->Publish(body, key);
  };
  auto ref_batch = [&] {
    for (long b = 0; b < batches; ++b) {
      for (long i = 0; i < batch; ++i)
        if (!raw.Publish(exchange, key, body)) throw std::runtime_error("reference publish failed");
      if (!raw.AwaitConfirms()) throw std::runtime_error("reference not confirmed");
    }
  };
  auto our_batch = [&] {
    for (long b = 0; b < batches; ++b) producer->PublishAll(ctx, msgs);
  };

  std::vector<double> rs, os, rb, ob;
  const double load_before = qv::bench::LoadAverage();
  try {
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        rs.push_back(Rate(singles, ref_single));
        os.push_back(Rate(singles, our_single));
        rb.push_back(Rate(batches * batch, ref_batch));
        ob.push_back(Rate(batches * batch, our_batch));
      } else {
        os.push_back(Rate(singles, our_single));
        rs.push_back(Rate(singles, ref_single));
        ob.push_back(Rate(batches * batch, our_batch));
        rb.push_back(Rate(batches * batch, ref_batch));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mq: %s\n", e.what());
    return 1;
  }
  const double load_after = qv::bench::LoadAverage();
  try {
    producer->Stop();
  } catch (const std::exception&) {
  }
  raw.DeleteExchange(exchange);

  const std::string single = fmt::format("mq publish with confirms, one message at a time, {}-byte body: producer vs "
                                         "rabbitmq-c confirming channel",
                                         body.size());
  const std::string batched = fmt::format("mq publish with confirms, batches of {}: producer PublishAll vs rabbitmq-c "
                                          "confirming channel",
                                          batch);
  qv::bench::PrintRatio(single.c_str(), qv::bench::Median(os), qv::bench::Median(rs), "msgs/s", true);
  qv::bench::PrintRatio(batched.c_str(), qv::bench::Median(ob), qv::bench::Median(rb), "msgs/s", true);
  std::printf("mq: medians of %d alternating rounds; load %.2f -> %.2f\n", rounds, load_before, load_after);
  return 0;
}
