// A settings change of one site whose region has 1,000 nodes, until the broker has confirmed the
// last "PatchSite" (the call returns then), against rabbitmq-c publishing the same 1,000 messages
// on one confirming channel and waiting for every confirmation at the end, in the same run on the
// broker of QV_TEST_AMQP_HOST/PORT (SQLite database, send journal on). Then single site creations
// in a region of 100 nodes.
//
//   site_fanout_bench [nodes = 1000] [rounds = 21] [creations = 200]
//
// Prints the medians of alternating rounds and direct/service as the ratio (higher is better,
// target >= 0.7), the machine's load, and creation latency p50/p99.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>

#include "bench/amqp_reference.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_settings.h"
#include "internal/module/dns.h"
#include "internal/module/settings.h"
#include "internal/module/testing/harness.h"
#include "internal/repo/site_repo.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/system.h"
#include "internal/data/db/outbox.h"
#include "internal/seed/testing.h"
#include "pkg/cache/cache.h"
#include "pkg/context/caller.h"
#include "internal/data/mq/producer.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;
using Steady = std::chrono::steady_clock;

// Starts the site aggregate in this process with a real repository and a real broker producer, but
// with stubs for plans, rules and DNS messages. main fills a temporary database, then times calls
// on the aggregate and the same publishes through a bare channel. Counter sits at the receiving
// end: its thread counts deliveries, and main waits on that count between rounds so that no
// message spills into the next one. The Counter has to exist before anything is published, because
// it declares the exchange and binds the queue.
class NullProducer final : public mq::MQProducer {
 public:
  void Publish(std::string_view, std::string_view) override {}
  void Start() override {}
  void Stop() override {}
};

// Answers with the same limits for whichever site is asked and ignores both bind calls, so sites
// can be created without plan rows in the database.
class FixedPlan final : public aggr::SitePlanBinder {
 public:
  void NewBind(const Context&, aggr::SitePlanSites&, const cmd::SitePlanBindCmd&) override {}
  void UpdateBind(const Context&, aggr::SitePlanSites&, const cmd::SitePlanUpdateBindCmd&) override {}
  aggr::SitePlanLimits GetCurrentPlan(const Context&, snowflake::SFID) override {
    return {.PlanType = 2, .LimitFileSize = 104857600, .LimitCacheTTL = 3600, .PlanBandwidth = 2048};
  }
};

// Returns value-initialised parts for any site, so no rule rows have to be prepared.
class NoRules final : public aggr::SiteRuleSource {
 public:
  entity::SiteRuleAtsParts Parts(const Context&, snowflake::SFID) override { return {}; }
};

// Owns one broker connection and uses channel 1 on it. The destructor first says goodbye to the
// broker and then frees the state, which also frees the socket made in Open.
struct Conn {
  amqp_connection_state_t state = amqp_new_connection();
  ~Conn() {
    amqp_connection_close(state, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state);
  }
  void Open(const std::string& host, int port) {
    amqp_socket_t* s = amqp_tcp_socket_new(state);
    // The five seconds limit the opening of the TCP connection, not the login that follows.
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, host.c_str(), port, &tv) != AMQP_STATUS_OK) throw std::runtime_error("open");
    // The numbers are: no channel limit of our own, frames of up to 131072 bytes, and heartbeat 0,
    // which turns heartbeats off so that a quiet connection is not dropped for silence.
    if (amqp_login(state, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type !=
        AMQP_RESPONSE_NORMAL)
      throw std::runtime_error("login");
    amqp_channel_open(state, 1);
    Check("channel");
  }
  // Reads the result of the latest synchronous call on this connection, so it must directly follow
  // the call it checks; another call in between would replace that result.
  void Check(const char* what) {
    if (amqp_get_rpc_reply(state).reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(what);
  }
};

// Consumes one queue bound to every node's routing key and counts what arrives.
class Counter {
 public:
  // All set-up calls run on the constructing thread and the consumer thread starts last, because a
  // rabbitmq-c connection must not be used by two threads at once. From then on only Loop touches
  // conn_ until the destructor has joined the thread.
  Counter(const std::string& host, int port, const std::string& exchange, const std::vector<std::string>& keys) {
    conn_.Open(host, port);
    // Durable and not auto-deleted, so the exchange outlives its connections and main has to
    // delete it. A second Counter may declare it again because the settings are identical.
    amqp_exchange_declare(conn_.state, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes("direct"), 0, 1, 0,
                          0, amqp_empty_table);
    conn_.Check("exchange.declare");
    // An empty name makes the broker choose one. The queue is exclusive and auto-deleted, so it
    // disappears with this connection.
    auto* ok = amqp_queue_declare(conn_.state, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
    conn_.Check("queue.declare");
    // The reply lives in the connection's own buffers, which Loop later releases, and its bytes
    // are not null-terminated; hence a copy by length.
    queue_.assign(static_cast<char*>(ok->queue.bytes), ok->queue.len);
    // A direct exchange delivers on an exact key match, so each node key needs its own binding;
    // all of them lead to the one queue.
    for (const auto& k : keys) {
      amqp_queue_bind(conn_.state, 1, amqp_cstring_bytes(queue_.c_str()), amqp_cstring_bytes(exchange.c_str()),
                      amqp_cstring_bytes(k.c_str()), amqp_empty_table);
      conn_.Check("queue.bind");
    }
    // Consumes without acknowledgements, so Loop never has to answer the broker for a message.
    amqp_basic_consume(conn_.state, 1, amqp_cstring_bytes(queue_.c_str()), amqp_empty_bytes, 0, 1, 1,
                       amqp_empty_table);
    conn_.Check("basic.consume");
    thread_ = std::thread([this] { Loop(); });
  }
  ~Counter() {
    // Loop sees the flag after at most one consume timeout of about 100 ms. The join must come
    // before the members are destroyed, since conn_ is still in use until then.
    stop_ = true;
    thread_.join();
  }
  // Call it only when the messages of the previous step have all arrived; a late one would count
  // towards the next step.
  void Reset() { count_ = 0; }
  // Waits until n messages have arrived since Reset.
  void Await(int n) {
    auto until = Steady::now() + std::chrono::seconds(60);
    // Polls without sleeping and accepts n or more. The deadline is looked at only while messages
    // are still lacking.
    while (count_.load() < n)
      if (Steady::now() > until) throw std::runtime_error("messages missing");
  }
  std::string Last() {
    std::lock_guard l(mu_);
    return last_;
  }

 private:
  void Loop() {
    while (!stop_) {
      amqp_envelope_t env;
      // Gives memory of handled messages back when nothing refers to it any more; otherwise the
      // buffers would grow over the whole run.
      amqp_maybe_release_buffers(conn_.state);
      timeval tv{0, 100000};
      auto r = amqp_consume_message(conn_.state, &env, &tv, 0);
      // A timeout also ends up here, which is how the loop gets back to testing stop_ while no
      // messages come in.
      if (r.reply_type != AMQP_RESPONSE_NORMAL) continue;
      {
        std::lock_guard l(mu_);
        last_.assign(static_cast<char*>(env.message.body.bytes), env.message.body.len);
      }
      amqp_destroy_envelope(&env);
      // Counted after the body is stored, so once Await(n) returns, Last() gives the body of the
      // nth message or a later one.
      ++count_;
    }
  }
  Conn conn_;
  std::string queue_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::mutex mu_;
  std::string last_;
};

// Sorts its own copy and picks one element without interpolating. With 21 values and q 0.5 the
// index is 10, the middle; with 200 values and q 0.99 it is 198. The cap keeps q = 1 inside the
// vector. v must not be empty.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

}  // namespace

// Without a broker the run counts as skipped and returns 0; any exception in the benchmark is
// printed and returns 1.
int main(int argc, char** argv) {
  const char* host = std::getenv("QV_TEST_AMQP_HOST");
  const char* port_text = std::getenv("QV_TEST_AMQP_PORT");
  if (!host || !port_text) {
    std::puts("site fan-out: skipped (QV_TEST_AMQP_HOST/PORT not set)");
    return 0;
  }
  const int port = std::atoi(port_text);
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  const int creations = argc > 3 ? std::atoi(argv[3]) : 200;
  log::SetMinLevel(log::Level::Warn);

  try {
    // The process ID keeps two runs on the same broker from receiving each other's messages.
    const std::string exchange = fmt::format("qv.bench.site.{}", ::getpid());
    conf::Bootstrap bc;
    bc.rabbitMQ.url = fmt::format("amqp://guest:guest@{}:{}/", host, port);
    bc.rabbitMQ.node_producer = {exchange, "direct"};
    bc.server.admin_http.addr = "127.0.0.1:8001";

    FakeClock clock(1700000000000);
    cache::InitCache(clock);  // the settings store caches what it reads
    data::testing::TempDatabase db("sqlite");
    auto data = db.OpenMigrated();
    const Context ctx = Context::Background();
    pobj::Region region{.Name = "r", .Domain = "region.net", .Cname = "rabcdefg.region.net"};
    data->DB(ctx).Insert(region);
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
      // The keys bound here must equal the routing keys the service publishes to, such as
      // varnik_1790000000000000003 for i = 3; otherwise Await runs into its deadline.
      pobj::Node node{.ID = 1790000000000000000 + i, .RegionID = region.ID, .Name = fmt::format("edge{}", i)};
      data->DB(ctx).Insert(node);
      keys.push_back(fmt::format("varnik_{}", node.ID));
    }
    pobj::Site row{.UserID = 1, .RegionID = region.ID, .AssignedDomainID = 1,
                   .AssignedDomainCname = "abcdefgh.pool.net", .Domain = "example.com"};
    row.ID = 1800000000000000000;
    row.Version = 2;
    entity::FillDefaultSettings(row);
    data->DB(ctx).Insert(row);
    // The platform's name servers, which the check after a creation reads.
    pobj::System ns{.Key = "ns_srv", .Value = R"({"domain_names":"ns1.bench.test"})"};
    data->DB(ctx).Insert(ns);

    // Bound before the first publish, because a direct exchange drops a message that matches no
    // binding.
    Counter counter(host, port, exchange, keys);
    auto producer = mq::NewRabbitMQ(bc.rabbitMQ, bc.rabbitMQ.node_producer);
    // The producer connects in the background; this gives it up to 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && !producer->Connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!producer->Connected()) throw std::runtime_error("producer did not connect");

    NullProducer dns_producer;
    FixedPlan plans;
    NoRules rules;
    // These modules get producers that discard everything. The messages being measured leave
    // through the messenger below, which uses the real producer.
    module::testing::Harness modules(
        *data, clock, {"settings", "dns"}, module::testing::TestConfig(),
        module::Peers{.node_producer = module::testing::Discard(), .dns_producer = dns_producer});
    auto& settings = modules.Get<module::Settings>();
    auto& dns = modules.Get<module::Dns>();
    auto nodes = repo::NewNodeRepo(*data, clock);
    auto regions = repo::NewRegionRepo(*data);
    auto pool = repo::NewAssignedDomainRepo(*data);
    auto site_store = repo::NewSiteRepo(*data);
    auto outbox = std::make_unique<data::Outbox>(*data);
    auto messenger = aggr::NewSiteMessengerOver(bc, *producer, *data);
    aggr::SiteNsStatusTable ns_table;
    // The site aggregate as the sites module builds it, with a fixed plan; name-server checks
    // after a creation ask nobody.
    auto factory = std::make_unique<aggr::SiteFactory>(
        aggr::SiteDeps{.sites = *site_store,
                       .data = *data,
                       .ats = *messenger,
                       .nodes = *nodes,
                       .regions = *regions,
                       .assigned_domains = *pool,
                       .system = settings.repo(),
                       .zone_records = dns.origin_repo(),
                       .dns = dns.factory(),
                       .plans = plans,
                       .rules = rules,
                       .outbox = *outbox},
        ns_table, [](std::string_view) { return std::vector<std::string>{}; },
        aggr::SiteOptions{.mgr_domain = bc.ats.mgr_domain, .ns_workers = 8});
    auto base = factory->NewSiteBase();

    qv::bench::ConfirmingChannel raw;
    if (!raw.Open(host, port)) throw std::runtime_error("reference connection failed");
    double returned_ms = 0;  // of the last timed call: until the call itself returned
    // Timed until every message is confirmed; the consumer is drained outside the time.
    auto timed = [&](auto&& fn) {
      counter.Reset();
      auto t0 = Steady::now();
      fn();
      returned_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
      // Waits for all n deliveries after the time has been taken, so the consumer's speed does not
      // count and the next Reset starts from a drained queue.
      counter.Await(n);
      return returned_ms;
    };
    int64_t level = 0;
    auto change = [&] {
      // The level runs 1, 2, 3, 4, 5, 1 and so on, so two successive calls never ask for the same
      // value.
      base->UpdateSettingsDO(ctx, cmd::UpdateSecuritySettingCmd{.id = row.ID, .captcha_fresh = 30, .level = 1 + level++ % 5});
    };
    // The reference publishes exactly the last change's message.
    timed(change);
    // The call above also serves as an untimed warm-up. Its body is kept and sent to every key in
    // all direct rounds.
    std::string body = counter.Last();
    auto direct = [&] {
      // Publishes everything without waiting in between, then waits once for all confirmations.
      for (const auto& k : keys)
        if (!raw.Publish(exchange, k, body)) throw std::runtime_error("raw publish failed");
      if (!raw.AwaitConfirms()) throw std::runtime_error("raw publish not confirmed");
    };

    std::vector<double> ours, theirs;
    const double load_before = qv::bench::LoadAverage();
    // Even rounds run direct first, odd rounds the service first, so neither side always profits
    // from going second. With 21 rounds that is 11 against 10.
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) theirs.push_back(timed(direct));
      ours.push_back(timed(change));
      if (r % 2 == 1) theirs.push_back(timed(direct));
    }
    const double a = Median(ours), b = Median(theirs);
    // The ratio divides direct by service: 7 ms against 10 ms gives 0.70.
    std::printf("site settings change to %d nodes, to the last confirmation: service %.2f ms, rabbitmq-c with "
                "confirms %.2f ms (medians of %d alternating rounds); ratio direct/service %.2f (higher is "
                "better, target >= 0.7); %zu-byte message; load %.2f -> %.2f\n",
                n, a, b, rounds, b / a, body.size(), load_before, qv::bench::LoadAverage());

    // Single creations in a region of 100 nodes.
    pobj::Region small{.Name = "s", .Domain = "region.net", .Cname = "sabcdefg.region.net"};
    data->DB(ctx).Insert(small);
    std::vector<std::string> small_keys;
    for (int i = 0; i < 100; ++i) {
      // These IDs start from another base, so the keys differ from those of the first region and
      // the first Counter receives none of these messages.
      pobj::Node node{.ID = 1791000000000000000 + i, .RegionID = small.ID, .Name = fmt::format("s{}", i)};
      data->DB(ctx).Insert(node);
      small_keys.push_back(fmt::format("varnik_{}", node.ID));
    }
    Counter small_counter(host, port, exchange, small_keys);
    const Context who = caller::WithCaller(ctx, "1", 2);
    std::vector<double> create_ms;
    std::vector<snowflake::SFID> created;
    for (int i = 0; i < creations; ++i) {
      cmd::SiteCreateCmd c{.Domain = fmt::format("c{}-bench.org", i), .PlanID = 1, .PlanType = 3,
                           .AssignedDomainCname = fmt::format("c{:07}.pool.net", i), .AssignedDomainID = 1,
                           .UserID = 1, .RegionID = small.ID, .RegionCname = small.Cname};
      small_counter.Reset();
      auto t0 = Steady::now();
      // The IDs are kept for the bursts below, which change these same sites.
      created.push_back(base->CreateSiteDO(who, c).ID);
      create_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      // Waits for one message per node, outside the measured time, before the next creation resets
      // the count.
      small_counter.Await(100);
    }
    if (!create_ms.empty())
      std::printf("site creation in a region of 100 nodes (AddSite confirmed by the broker): p50 %.2f ms, p99 %.2f ms "
                  "over %d creations\n",
                  Quantile(create_ms, 0.5), Quantile(create_ms, 0.99), creations);
    // Settings changes at once: each of 100 sites changed once beside 100 changes of one site
    // (one site's changes wait for each other; different sites must not).
    const size_t at_once = std::min<size_t>(100, created.size());
    // Starts one thread per change and returns each call's own latency. ms has its full size
    // beforehand and each thread writes only its own element, so no lock is needed; the joins must
    // come before ms is returned.
    auto burst = [&](auto site_of) {
      std::vector<double> ms(at_once);
      std::vector<std::thread> threads;
      for (size_t i = 0; i < at_once; ++i)
        threads.emplace_back([&, i] {
          auto t0 = Steady::now();
          base->UpdateSettingsDO(who, cmd::UpdateSecuritySettingCmd{.id = site_of(i), .captcha_fresh = 30,
                                                                    .level = static_cast<int64_t>(1 + i % 5)});
          ms[i] = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        });
      for (auto& t : threads) t.join();
      return ms;
    };
    if (at_once > 0) {
      auto many = burst([&](size_t i) { return created[i]; });
      // All threads change the same site here, so a latency includes the wait for the changes
      // ahead of it.
      auto one = burst([&](size_t) { return created[0]; });
      std::printf("%zu settings changes at once to a region of 100 nodes: %zu different sites p50 %.2f ms, p99 %.2f "
                  "ms; one site p50 %.2f ms, p99 %.2f ms\n",
                  at_once, at_once, Quantile(many, 0.5), Quantile(many, 0.99), Quantile(one, 0.5),
                  Quantile(one, 0.99));
    }
    // The exchange is durable and would otherwise stay on the broker after the run.
    raw.DeleteExchange(exchange);
    producer->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "site fan-out: %s\n", e.what());
    return 1;
  }
  return 0;
}
