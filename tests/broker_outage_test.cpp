// A broker outage of a minute under a stream of changes, on every engine: logins and writes that send
// nothing keep answering well inside their deadline, the DNS notices that waited go out once each
// after it, and the DNS publisher logs a few summary lines and each body once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/data/db/send_outbox.h"
#include "support/broker_app.h"

namespace qv::broker_test {
namespace {

namespace json = boost::json;

using Ms = std::chrono::milliseconds;

constexpr int64_t kRegion = 8401, kNodeA = 8501, kNodeB = 8502;
// The listeners' request deadline (support::BaseConfig).
constexpr Ms kDeadline = 5s;
// Clients of the calls that send nothing, side by side.
constexpr int kClients = 8;

Ms Since(Clock::time_point t0) { return std::chrono::duration_cast<Ms>(Clock::now() - t0); }

class BrokerOutage : public support::BrokerAppTest {
 protected:
  BrokerOutage() : BrokerAppTest("outage") {}

  void SetUp() override {
    support::BrokerAppTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    dns_queue_ = ListenDns();
    ASSERT_NO_FATAL_FAILURE(Start());
    support::AddRegion(*db_, kRegion, "eastoutage.region.example", {kNodeA, kNodeB});
    support::SetUpSiteSales(admin_);
    plan_ = support::CreateFreePlan(admin_);
    AddCustomer();
  }

  static size_t Count(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::string CreateSite(const std::string& domain) {
    return std::string(
        Ok(alice_.Post("/api/v1/site/create", {{"domain", domain}, {"plan_type", 3}, {"plan_id", plan_}})).at("id").as_string());
  }
  support::Reply Record(const std::string& site, const std::string& name, int proxy) {
    return alice_.Post("/api/v1/dns/create", {{"site_id", site}, {"type", 1}, {"name", name},
                                             {"content", "198.51.100.7"}, {"ttl", 600}, {"proxy", proxy}});
  }

  // One call that sends nothing to the nodes, chosen by `i`: a customer log-in, a pool-domain
  // creation, or (with `records`) a zone record that is not proxied (its DNS notice waits in the
  // journal table).
  struct Timed {
    std::string what;
    int64_t code;
    Ms took;
  };
  Timed Call(int i, bool records) {
    const int kinds = records ? 3 : 2;
    const auto t0 = Clock::now();
    support::Envelope e;
    std::string what;
    switch (i % kinds) {
      case 0:
        what = "login";
        e = support::Read(support::Client(app_->UserPort()).LogInCustomer("alice", "alice-pass-1"));
        break;
      case 1:
        what = fmt::format("pool domain p{}.example", i);
        e = support::Read(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", fmt::format("p{}.example", i)}}));
        break;
      default:
        what = fmt::format("record r{}", i);
        e = support::Read(Record(quiet_site_, fmt::format("r{}", i), 2));
        break;
    }
    return {what, e.code, Since(t0)};
  }
  // `n` calls from `threads` clients at once, numbered from `first`.
  std::vector<Timed> Calls(int first, int n, int threads, bool records) {
    std::vector<Timed> out;
    std::mutex mu;
    std::atomic<int> next{first};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i; (i = next++) < first + n;) {
          auto r = Call(i, records);
          std::lock_guard lk(mu);
          out.push_back(std::move(r));
        }
      });
    for (auto& t : pool) t.join();
    return out;
  }

  std::string dns_queue_;
  std::string quiet_site_;
};

TEST_P(BrokerOutage, CallsThatSendNothingKeepTheirPaceAndNoticesGoOutOnce) {
  quiet_site_ = CreateSite("quiet-site.com");
  std::vector<std::string> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(CreateSite(fmt::format("busy{}-site.com", i)));
  // The change stream, from before the outage on: settings changes, creations and page rules
  // (during the outage they wait on the broker), and, once the DNS producer has given its
  // connection up, proxied records (node push and notice).
  std::atomic<bool> stop{false}, records{false};
  std::atomic<int> stream_calls{0};
  std::vector<std::thread> stream;
  for (int w = 0; w < 3; ++w)
    stream.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        const std::string& site = busy[static_cast<size_t>(i) % busy.size()];
        switch (w) {
          case 0:
            alice_.Post("/api/v1/site/error_page/update", {{"id", site}, {"err_code_500", fmt::format("<p>::HTTP_ERROR_500S_BOX::{}</p>", i)}});
            break;
          case 1:
            alice_.Post("/api/v1/site/create", {{"domain", fmt::format("late{}-site.com", i)}, {"plan_type", 3}, {"plan_id", plan_}});
            break;
          default:
            if (records) Record(site, fmt::format("px{}", i), 1);
            else
              alice_.PostRaw("/api/v1/site/page_rule/create",
                             fmt::format(R"({{"id":"{}","status":1,"url":"busy-site.com/r{}*","rule":[{{"cache_level":3}}]}})", site, i));
        }
        ++stream_calls;
        std::this_thread::sleep_for(20ms);
      }
    });

  // The same calls beside the same stream with the broker up: how slow this machine makes them now.
  auto before = Calls(0, 120, kClients, true);
  // What they published (the stream goes on publishing: a moment's read, not one until quiet).
  for (auto until = Clock::now() + 1s; Clock::now() < until;) mq_->Get(dns_queue_, 100ms);

  const size_t log_before = app_->Output().size();
  const auto freeze = Clock::now();
  proxy_->Freeze(true);

  // Until both producers gave their connections up, nothing may be in flight on the DNS exchange
  // that would reach it twice after the thaw.
  std::vector<Timed> during;
  int next = 1000;
  while (Count(app_->Output().substr(log_before), "连接已断开") < 2 && Since(freeze) < 50s) {
    auto some = Calls(next, 40, kClients, false);
    next += 40;
    during.insert(during.end(), some.begin(), some.end());
  }
  ASSERT_GE(Count(app_->Output().substr(log_before), "连接已断开"), 2u) << app_->Output().substr(log_before, 4000);
  records = true;
  while (during.size() < 1000 || Since(freeze) < 60s) {
    auto some = Calls(next, 80, kClients, true);
    next += 80;
    during.insert(during.end(), some.begin(), some.end());
  }
  const auto outage = Since(freeze);
  stop = true;
  for (auto& t : stream) t.join();
  // The quiet site's notices as they wait (a record that is not proxied has two of the same).
  std::map<std::string, int> journalled;
  for (const auto& n : db_->DB(Context::Background()).Find<data::SendOutbox>(Where("f_kind = ?", 3))) {
    auto info = json::parse(n.Body).at("Info");
    if (info.at("Domain") == "quiet-site.com") ++journalled[std::string(info.at("Name").as_string())];
  }
  proxy_->Freeze(false);

  // Every call that sends nothing answered, and none reached half its deadline (a write held up by
  // one that waits on the broker takes it whole), unless the same calls took that long without the
  // outage on this machine.
  Ms slowest_before{0};
  for (const auto& c : before) slowest_before = std::max(slowest_before, c.took);
  const Ms bound = std::clamp(2 * slowest_before, kDeadline / 2, kDeadline * 9 / 10);
  int slow = 0;
  for (const auto& c : during) {
    EXPECT_EQ(c.code, support::kSuccess) << c.what << " took " << c.took.count() << " ms";
    if (c.took >= bound) {
      ++slow;
      ADD_FAILURE() << c.what << " took " << c.took.count() << " ms during the outage (at most "
                    << slowest_before.count() << " ms before it)";
    }
  }

  // What waited goes out once: nothing was in flight when the DNS connection was given up.
  std::map<std::string, int> seen;
  size_t published = 0;
  auto read = [&](Ms settle) {
    for (const auto& m : mq_->Messages(dns_queue_, settle)) {
      ++published;
      if (m.at("Info").at("Domain") == "quiet-site.com") ++seen[std::string(m.at("Info").at("Name").as_string())];
    }
  };
  for (auto until = Clock::now() + 60s; Clock::now() < until;) {
    read(500ms);
    if (db_->DB(Context::Background()).Count<data::SendOutbox>(Where("f_kind = ?", 3)) == 0) break;
  }
  read(2s);
  int waited = 0;
  for (const auto& c : during) {
    if (!c.what.starts_with("record ") || c.code != support::kSuccess) continue;
    ++waited;
    EXPECT_GE(journalled[c.what.substr(7)], 1) << c.what;
  }
  for (const auto& [name, n] : journalled) EXPECT_EQ(seen[name], n) << name;
  EXPECT_GE(waited, 200);

  // A quiet outage: the DNS publisher's summary lines (at the start, every 30 s, when drained),
  // each notice's body at most once.
  const std::string log = app_->Output().substr(log_before);
  const size_t summaries = Count(log, "publish dns notice event failed") + Count(log, "dns notices: all waiting notices published");
  EXPECT_LE(summaries, 2 + static_cast<size_t>((outage + 10s) / 30s)) << log.substr(0, 4000);
  EXPECT_EQ(Count(log, "dns notices: all waiting notices published"), 1u);
  EXPECT_LE(Count(log, "dns event log"), published) << "notice bodies logged per retry";
  // For the record: the longest statement of the service (its slow-statement lines).
  double slowest_sql = 0;
  for (size_t at = log.find("msg=slow sql"); at != std::string::npos; at = log.find("msg=slow sql", at + 1)) {
    const size_t v = log.find("elapsed_ms=", at);
    if (v != std::string::npos && v < log.find('\n', at)) slowest_sql = std::max(slowest_sql, std::atof(log.c_str() + v + 11));
  }
  std::printf("outage %lld ms: %zu calls (slowest %lld ms, %d at the bound or more; %lld ms before), "
              "slowest statement %.0f ms, %d stream changes, %d notices, %zu log lines (%zu bytes), %zu publisher lines\n",
              static_cast<long long>(outage.count()), during.size(),
              static_cast<long long>(std::max_element(during.begin(), during.end(), [](auto& a, auto& b) { return a.took < b.took; })->took.count()),
              slow, static_cast<long long>(slowest_before.count()), slowest_sql, stream_calls.load(), waited, Count(log, "\n"), log.size(),
              summaries);
}

// A minute of outage with 200 DNS notices and 50 site changes waiting in the journal: the DNS
// publisher and the repair pass write summary lines, not a line per note and retry, and after it
// every notice goes out once and every node holds what is stored.
TEST_P(BrokerOutage, AWaitingJournalStaysQuiet) {
  quiet_site_ = CreateSite("quiet-site.com");
  std::vector<std::string> sites;
  for (int i = 0; i < 10; ++i) sites.push_back(CreateSite(fmt::format("waiting{}-site.com", i)));
  mq_->Texts(dns_queue_, 1s);  // the creations' own notices
  const auto freeze = Clock::now();
  proxy_->Freeze(true);
  // 50 settings changes that wait on the broker and fail, their notes left to the repair pass.
  std::vector<std::thread> changes;
  std::atomic<int> failed{0};
  for (int i = 0; i < 50; ++i)
    changes.emplace_back([&, i] {
      auto e = support::Read(alice_.Post("/api/v1/site/error_page/update",
                                         {{"id", sites[static_cast<size_t>(i) % sites.size()]},
                                          {"err_code_500", fmt::format("<p>::HTTP_ERROR_500S_BOX::w{}</p>", i)}}));
      if (e.code != support::kSuccess) ++failed;
    });
  for (auto& t : changes) t.join();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(support::Read(Record(quiet_site_, fmt::format("q{}", i), 2)).code, support::kSuccess);
  auto waiting = [&](int32_t kind) { return db_->DB(Context::Background()).Count<data::SendOutbox>(Where("f_kind = ?", kind)); };
  EXPECT_GE(waiting(3), 200);
  EXPECT_GE(waiting(2), 10) << failed.load() << " changes failed";

  // The minute from here on is what the journal's waits write.
  const size_t log_before = app_->Output().size();
  const auto quiet_from = Clock::now();
  std::this_thread::sleep_for(60s);
  const std::string log = app_->Output().substr(log_before);
  proxy_->Freeze(false);
  EXPECT_LT(Count(log, "\n"), 100u) << log.substr(0, 6000);

  size_t published = 0;
  for (auto until = Clock::now() + 60s; Clock::now() < until && (waiting(3) > 0 || waiting(2) > 0);)
    published += mq_->Messages(dns_queue_, 500ms).size();
  published += mq_->Messages(dns_queue_, 2s).size();
  EXPECT_EQ(waiting(3), 0);
  EXPECT_EQ(waiting(2), 0);
  EXPECT_EQ(published, 400u) << "each notice once (a record that is not proxied has two)";
  std::printf("outage %lld ms, %d of 50 changes failed; %zu log lines (%zu bytes) in the %lld ms of waiting\n",
              static_cast<long long>(Since(freeze).count()), failed.load(), Count(log, "\n"), log.size(),
              static_cast<long long>(std::chrono::duration_cast<Ms>(Clock::now() - quiet_from).count()));
}

QV_ENGINE_SUITE(BrokerOutage);

}  // namespace
}  // namespace qv::broker_test
