// DNS change notices through DNSNotifier (each written to the journal table of an SQLite database
// in its own commit, published by the notifier's publisher with confirms) against a minimal
// rabbitmq-c program publishing the same bodies on one confirming channel in batches as large as
// the publisher's, both measured in the same run on the broker of QV_TEST_AMQP_HOST/PORT. Then the
// latency of a DNS record write (a link record and its notice, one transaction) with the broker up
// and with the broker frozen behind a relay that stops moving bytes.
//
//   dns_notifier_bench [notices per run = 5000] [rounds = 5] [writes = 300]
//
// Throughput: each side's time runs from the first notice handed over until the broker confirmed
// the last one; medians of alternating rounds, notifier/reference as the ratio (higher is better),
// with the machine's load. Latency: p50/p99 of the writes, broker up beside broker frozen.
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "internal/biz/aggr/dns.h"
#include "internal/seed/testing.h"
#include "internal/data/mq/producer.h"
#include "internal/repo/dns_notifier_repo.h"
#include "internal/repo/dns_record_repo.h"
#include "pkg/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes every batch on to the real producer and counts what the broker confirmed.
class CountingProducer : public qv::mq::MQProducer {
 public:
  explicit CountingProducer(qv::mq::MQProducer& inner) : inner_(inner) {}
  void Publish(std::string_view body, std::string_view key) override {
    const qv::mq::Message m{body, key};
    PublishAll(qv::Context::Background(), std::span<const qv::mq::Message>(&m, 1));
  }
  void PublishAll(const qv::Context& ctx, std::span<const qv::mq::Message> msgs) override {
    inner_.PublishAll(ctx, msgs);
    confirmed.fetch_add(static_cast<long>(msgs.size()), std::memory_order_release);
  }
  void Start() override {}
  void Stop() override {}
  std::atomic<long> confirmed{0};

 private:
  qv::mq::MQProducer& inner_;
};

// A loopback relay to the broker that a flag freezes: while frozen it moves no byte either way,
// so the producer sees a broker that hangs with its connection open.
class Relay {
 public:
  Relay(const std::string& host, int port) : port_up_(port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
      throw std::runtime_error("relay: listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    (void)host;
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }
  std::atomic<bool> frozen{false};

 private:
  void Run() {
    int client = -1, upstream = -1;
    while (!stop_) {
      if (client < 0) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        client = ::accept(listen_, nullptr, nullptr);
        upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_up_));
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("relay: connect");
      }
      if (frozen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      char buf[65536];
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(client);
          ::close(upstream);
          client = upstream = -1;
          break;
        }
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(p[1 - i].fd, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) break;
          off += w;
        }
      }
    }
    if (client >= 0) ::close(client);
    if (upstream >= 0) ::close(upstream);
  }
  int port_up_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

qv::repo::DNSNoticeInfo InfoOf(long i) {
  return qv::repo::DNSNoticeInfo{"A", fmt::format("n{:07d}", i % 1000), "region.example.net", qv::repo::DNSDataLink};
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::unique_ptr<qv::mq::Producer> Connect(const std::string& url, const std::string& exchange, const std::string& type) {
  qv::conf::RabbitMQ section;
  section.url = url;
  // As the service's DNS producer: a notice waits for its confirmation while the connection lives.
  auto p = qv::mq::NewRabbitMQ(section, {exchange, type}, {.confirm_timeout = std::chrono::minutes(10)});
  for (int i = 0; i < 500 && !p->Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!p->Connected()) throw std::runtime_error("producer did not connect");
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port) {
    std::puts("dns notifier: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const long n = argc > 1 ? std::atol(argv[1]) : 5000;
  const int rounds = std::max(3, argc > 2 ? std::atoi(argv[2]) : 5);
  const int writes = argc > 3 ? std::atoi(argv[3]) : 300;
  qv::log::SetMinLevel(qv::log::Level::Warn);

  // The configured exchange type, on an exchange of our own that nothing is bound to.
  std::string type = "fanout";
  try {
    type = qv::conf::Load(QV_SOURCE_DIR "/configs/config.yaml").rabbitMQ.dns_producer.exchange_type;
  } catch (const std::exception&) {
  }
  const std::string exchange = fmt::format("qv.bench.dns.{}", ::getpid());
  constexpr size_t kBatch = 256;  // the publisher's batch

  try {
    auto producer = Connect(fmt::format("amqp://guest:guest@{}:{}/", host, port), exchange, type);
    qv::bench::ConfirmingChannel raw;
    if (!raw.Open(host, std::atoi(port))) throw std::runtime_error("reference connection failed");
    std::vector<std::string> bodies;
    for (long i = 0; i < n; ++i) bodies.push_back(qv::repo::EncodeDNSNoticeEvent({qv::repo::DNSCmdSet, InfoOf(i)}));

    auto run_raw = [&] {
      const auto start = Clock::now();
      for (size_t i = 0; i < bodies.size(); ++i) {
        if (!raw.Publish(exchange, "", bodies[i])) throw std::runtime_error("reference publish failed");
        if ((i + 1) % kBatch == 0 && !raw.AwaitConfirms()) throw std::runtime_error("reference not confirmed");
      }
      if (!raw.AwaitConfirms()) throw std::runtime_error("reference not confirmed");
      return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto run_notifier = [&] {
      qv::data::testing::TempDatabase db("sqlite");
      auto store = db.OpenMigrated();
      CountingProducer counting(*producer);
      auto notifier = qv::repo::NewDNSNotifier(counting, *store, {.batch = kBatch});
      const auto start = Clock::now();
      for (long i = 0; i < n; ++i) notifier->Set(qv::Context::Background(), InfoOf(i));
      while (counting.confirmed.load(std::memory_order_acquire) < n)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<double> raw_rates, notifier_rates;
    const double load_before = qv::bench::LoadAverage();
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        raw_rates.push_back(run_raw());
        notifier_rates.push_back(run_notifier());
      } else {
        notifier_rates.push_back(run_notifier());
        raw_rates.push_back(run_raw());
      }
    }
    const std::string what = fmt::format("dns notices, {}-byte body, each written in its own commit and published "
                                         "with confirms: DNSNotifier vs rabbitmq-c confirming channel",
                                         bodies.empty() ? 0 : bodies[0].size());
    qv::bench::PrintRatio(what.c_str(), qv::bench::Median(notifier_rates), qv::bench::Median(raw_rates), "notices/s",
                          true);
    std::printf("dns notices: medians of %d alternating rounds; load %.2f -> %.2f\n", rounds, load_before,
                qv::bench::LoadAverage());

    // A DNS record write with the broker up, then frozen behind the relay.
    Relay relay(host, std::atoi(port));
    auto relayed = Connect(fmt::format("amqp://guest:guest@127.0.0.1:{}/", relay.Port()), exchange, type);
    qv::data::testing::TempDatabase db("sqlite");
    auto store = db.OpenMigrated();
    auto links = qv::repo::NewDNSRecordLinkRepo(*store);
    auto origins = qv::repo::NewDNSRecordOriginRepo(*store);
    CountingProducer counting(*relayed);
    auto notifier = qv::repo::NewDNSNotifier(counting, *store);
    qv::aggr::DNSFactory factory(*origins, *links, *notifier, *store);
    long written = 0;
    auto write = [&] {
      qv::cmd::DNSRecordLinkAddCmd c;
      c.Type = qv::dns::Type::A;
      c.Name = fmt::format("w{:07d}", written++);
      c.Domain = "region.example.net";
      c.Content = "198.51.100.1";
      const auto t0 = Clock::now();
      store->ExecTx(qv::Context::Background(), [&](const qv::Context& tx) { factory.NewLinkBase().Add(tx, c); });
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    std::vector<double> up, frozen;
    for (int i = 0; i < writes; ++i) up.push_back(write());
    while (counting.confirmed.load() < written) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    relay.frozen = true;
    for (int i = 0; i < writes; ++i) frozen.push_back(write());
    relay.frozen = false;
    const auto thaw = Clock::now();
    while (counting.confirmed.load() < written) {
      if (Clock::now() - thaw > std::chrono::seconds(60)) throw std::runtime_error("notices not published after the thaw");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("dns record write (link record and its notice, one SQLite transaction), %d writes each: broker up "
                "p50 %.2f ms p99 %.2f ms; broker frozen p50 %.2f ms p99 %.2f ms; the frozen writes' notices all "
                "confirmed %.2f s after the thaw; load %.2f\n",
                writes, Quantile(up, 0.5), Quantile(up, 0.99), Quantile(frozen, 0.5), Quantile(frozen, 0.99),
                std::chrono::duration<double>(Clock::now() - thaw).count(), qv::bench::LoadAverage());
    notifier.reset();
    try {
      relayed->Stop();
      producer->Stop();
    } catch (const std::exception&) {
    }
    raw.DeleteExchange(exchange);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dns notifier: %s\n", e.what());
    return 1;
  }
  return 0;
}
