// Every site send takes one road: what the nodes end up holding is what the database holds when
// changes of one site meet (a deletion beside node syncs, concurrent proxied-record writers), when
// a plan changes during a creation, and after kill -9 between a confirmation and the version's
// store or at any moment of a mixed stream. The nodes are queues on the test broker
// (QV_TEST_AMQP_HOST) replayed into support::NodeModel.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <functional>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "internal/data/db/outbox.h"
#include "internal/data/db/send_outbox.h"
#include "internal/model/entity/site.h"
#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_page_rule.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"
#include "support/broker_app.h"
#include "support/node_model.h"

namespace qv::broker_test {
namespace {

namespace json = boost::json;

constexpr int64_t kRegion = 8601, kNodeA = 8701, kNodeB = 8702;
constexpr char kSecret[] = "test-node-secret";  // the harness's ats.node_secret

std::string Text(const json::object& o, const char* key) { return std::string(o.at(key).as_string()); }

// A held or stored site, reduced to what the tests change: the 500 error page, the page rules'
// URLs in order, the proxied records ("type name value", sorted) and the suspension.
struct SiteView {
  std::string page;
  std::string rules;
  std::vector<std::string> proxied;
  bool down = false;
  int64_t version = 0;
};

std::string Brief(const std::string& s) {
  return s.size() > 48 ? fmt::format("{}...({} bytes)", s.substr(0, 48), s.size()) : s;
}

// How `held` differs from `stored`, "" when it does not.
std::string Difference(const SiteView& held, const SiteView& stored) {
  std::string out;
  if (held.page != stored.page) out += fmt::format(" page {} stored {};", Brief(held.page), Brief(stored.page));
  if (held.rules != stored.rules) out += fmt::format(" rules [{}] stored [{}];", held.rules, stored.rules);
  if (held.proxied != stored.proxied) {
    std::vector<std::string> missing, extra;
    std::set_difference(stored.proxied.begin(), stored.proxied.end(), held.proxied.begin(), held.proxied.end(),
                        std::back_inserter(missing));
    std::set_difference(held.proxied.begin(), held.proxied.end(), stored.proxied.begin(), stored.proxied.end(),
                        std::back_inserter(extra));
    out += fmt::format(" {} proxied records, stored {}: missing [{}] extra [{}];", held.proxied.size(),
                       stored.proxied.size(), fmt::join(missing, ", "), fmt::join(extra, ", "));
  }
  if (held.down != stored.down) out += fmt::format(" suspended {} stored {};", held.down, stored.down);
  return out;
}

std::vector<std::string> ProxiedOf(const json::object& doc) {
  std::vector<std::string> out;
  const auto* part = doc.if_contains("subdomain");
  const auto* list = part && part->is_object() ? part->as_object().if_contains("data") : nullptr;
  if (list && list->is_array())
    for (const auto& r : list->as_array())
      out.push_back(fmt::format("{} {} {}", std::string(r.at("_type").as_string()),
                                std::string(r.at("name").as_string()), std::string(r.at("value").as_string())));
  std::sort(out.begin(), out.end());
  return out;
}

SiteView ViewOf(const support::HeldSite& s) {
  SiteView v;
  if (const auto* e = s.doc.if_contains("err_page_config"); e && e->is_object())
    if (const auto* p = e->as_object().if_contains("err_code_500")) v.page = std::string(p->as_string());
  if (const auto* r = s.doc.if_contains("page_rule_config"); r && r->is_object())
    if (const auto* list = r->as_object().if_contains("data"))
      for (const auto& rule : list->as_array()) v.rules += std::string(rule.at("url").as_string()) + ",";
  v.proxied = ProxiedOf(s.doc);
  v.down = s.down;
  v.version = s.version;
  return v;
}

class SendRoad : public support::BrokerAppTest {
 protected:
  struct NodeLog {
    std::string queue;
    std::vector<json::object> got;
    support::NodeModel model;  // of `got`
  };

  SendRoad() : BrokerAppTest("road") {}

  void SetUp() override {
    support::BrokerAppTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    for (int64_t n : {kNodeA, kNodeB}) nodes_.push_back({ListenNode(n), {}});
    ASSERT_NO_FATAL_FAILURE(Start(""));
    support::AddRegion(*db_, kRegion, "eastroad.region.example", {kNodeA, kNodeB});
    support::SetUpSiteSales(admin_);
    AddCustomer();
    alice_id_ = db_->DB(Context::Background()).First<pobj::User>(Where("f_name = ?", "alice"))->ID;
  }

  // ---- plans and requests

  void UseFreePlan() { plan_ = support::CreateFreePlan(admin_); }
  support::Reply AddProxied(const std::string& id, const std::string& name, const std::string& ip = "198.51.100.7") {
    return alice_.Post("/api/v1/dns/create",
                       {{"site_id", id}, {"type", 1}, {"name", name}, {"content", ip}, {"ttl", 600}, {"proxy", 1}});
  }
  support::Reply Sync(const std::string& id) {
    return admin_.Post("/api/v1/site/ats/sync", {{"id", id}, {"secret", kSecret}});
  }

  // ---- what the database holds

  std::vector<std::string> LiveSites() {
    std::vector<std::string> out;
    for (const auto& s : db_->DB(Context::Background()).Find<pobj::Site>({})) out.push_back(std::to_string(s.ID));
    return out;
  }
  std::optional<pobj::Site> SiteRow(const std::string& id) {
    if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) {
      ADD_FAILURE() << "a message names site \"" << id << "\"";
      return std::nullopt;
    }
    return db_->DB(Context::Background()).First<pobj::Site>(Where("f_id = ?", std::stoll(id)));
  }
  std::vector<std::string> StoredProxied(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : db_->DB(Context::Background())
                             .Find<pobj::DNSRecordOrigin>(Where("f_site_id = ? AND f_is_proxy = 1", std::stoll(id))))
      out.push_back(fmt::format("{} {} {}", r.Type, r.Name, r.Content));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The stored site as a view, nullopt when it is not live.
  std::optional<SiteView> Stored(const std::string& id) {
    auto row = SiteRow(id);
    if (!row) return std::nullopt;
    SiteView v;
    entity::Site site;
    static_cast<pobj::Site&>(site) = *row;
    v.page = site.GetErrorPage().err_code_500;  // the stored page, or the default one
    for (const auto& r : db_->DB(Context::Background())
                             .Find<pobj::SitePageRule>(Where("f_site_id = ?", std::stoll(id)),
                                                       data::Paging{.sort = {"f_priority"}, .order = "asc"}))
      v.rules += r.URL + ",";
    v.proxied = StoredProxied(id);
    v.down = row->IsDown == 1;
    v.version = row->Version;
    return v;
  }

  // ---- what the nodes hold

  // Reads what the node queues hold now; true when anything arrived.
  bool ReadQueues() {
    bool any = false;
    for (auto& n : nodes_)
      while (auto m = mq_->Get(n.queue, 30ms)) {
        n.got.push_back(json::parse(*m).as_object());
        n.model.Apply(n.got.back());
        any = true;
      }
    return any;
  }
  // Reads the queues until `done` holds and nothing more has come for a second, at most `limit`.
  bool Settle(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    std::optional<Clock::time_point> quiet_since;
    while (true) {
      const bool any = ReadQueues();
      if (any || !done()) {
        quiet_since.reset();
      } else {
        if (!quiet_since) quiet_since = Clock::now();
        if (Clock::now() - *quiet_since >= 1s) return true;
      }
      if (Clock::now() > end) return done();
      if (!any) std::this_thread::sleep_for(50ms);
    }
  }
  static std::vector<json::object> About(const NodeLog& n, const std::string& id) {
    std::vector<json::object> out;
    for (const auto& m : n.got)
      if (support::SiteOf(m) == id) out.push_back(m);
    return out;
  }
  // "instruct/vN" per message a node got about one site.
  static std::string Sequence(const NodeLog& n, const std::string& id) {
    std::string out;
    for (const auto& m : About(n, id)) {
      const int64_t v = support::VersionOf(m);
      out += " " + support::InstructOf(m) + (v >= 0 ? fmt::format("/v{}", v) : "");
    }
    return out;
  }
  std::string Sequences(const std::string& id) const {
    std::string out;
    for (const auto& n : nodes_) out += fmt::format("{} got{}\n", n.queue, Sequence(n, id));
    return out;
  }
  // The cache time a node holds for a site (-1: not held).
  static int64_t Refresh(const NodeLog& n, const std::string& id) {
    const auto* s = n.model.Find(id);
    if (!s) return -1;
    const auto* cache = s->doc.if_contains("cache_config");
    const auto* r = cache && cache->is_object() ? cache->as_object().if_contains("refresh") : nullptr;
    return r ? r->to_number<int64_t>() : 0;
  }
  void ExpectNoFaults() {
    for (const auto& n : nodes_)
      for (const auto& f : n.model.Faults()) ADD_FAILURE() << n.queue << ": " << f;
  }

  // Where a node differs from the database for `ids` ("" when nowhere): a live site not held, or
  // held with other parts or a version other than the last one stored; a site held that is not
  // live.
  std::string Mismatch(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
      const auto stored = Stored(id);
      for (const auto& n : nodes_) {
        const auto* held = n.model.Find(id);
        std::string diff;
        if (!stored && held) diff = " deleted and held";
        if (stored && !held) diff = " live and not held";
        if (stored && held) {
          diff = Difference(ViewOf(*held), *stored);
          // The stored version is the one the next message carries, or the one the last one carried.
          if (held->version != stored->version && held->version != stored->version - 1)
            diff += fmt::format(" version {} stored {};", held->version, stored->version);
        }
        if (!diff.empty()) out += fmt::format("{} site {}:{}\n    got:{}\n", n.queue, id, diff, Sequence(n, id));
      }
    }
    return out;
  }
  // Every site a node holds or the database has.
  std::vector<std::string> AllSites() {
    std::set<std::string> all;
    for (const auto& id : LiveSites()) all.insert(id);
    for (const auto& n : nodes_)
      for (const auto& [id, held] : n.model.Sites()) all.insert(id);
    return {all.begin(), all.end()};
  }

  std::vector<NodeLog> nodes_;
  int64_t alice_id_ = 0;
};

// A deletion and three node-requested syncs of the same site at the same moment: the deletion is
// answered 6200, a sync either sends or finds no site, and the nodes end without the site.
TEST_P(SendRoad, ADeletionBesideNodeSyncsLeavesNoSiteBehind) {
  UseFreePlan();
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string id = MustCreate(fmt::format("gone{}-site.com", i));
    ids.push_back(id);
    std::latch go(4);
    support::Reply deleted;
    std::vector<support::Reply> synced(3);
    std::vector<std::thread> calls;
    calls.emplace_back([&] {
      go.arrive_and_wait();
      deleted = alice_.Post("/api/v1/site/delete", {{"id", id}});
    });
    for (auto& s : synced)
      calls.emplace_back([&] {
        go.arrive_and_wait();
        s = Sync(id);
      });
    for (auto& t : calls) t.join();
    Ok(deleted);
    for (const auto& s : synced) {
      const auto e = support::Read(s);
      EXPECT_TRUE(e.code == support::kSuccess || support::HasOutcome(s, 6400, "ErrorSiteNotExist"))
          << "a sync of a site being deleted answered " << support::Outcome(s);
    }
  }
  // The sites whose last message at some node is not their removal, with what the nodes got.
  auto left = [&] {
    std::string out;
    for (const auto& id : ids)
      for (const auto& n : nodes_) {
        auto about = About(n, id);
        if (about.empty() || support::InstructOf(about.back()) != "RemoveSite") {
          out += fmt::format("site {}:\n{}", id, Sequences(id));
          break;
        }
      }
    return out;
  };
  EXPECT_TRUE(Settle([&] { return left().empty(); }, 30s)) << left();
  ExpectNoFaults();
}

// Writers creating proxied records on one site at once: the last list the nodes got holds every
// stored record, and no push carries a list that lacks a record an earlier push had.
TEST_P(SendRoad, ConcurrentProxiedRecordWritersEndWithEveryRecord) {
  UseFreePlan();
  const std::string site = MustCreate("records-site.com");
  constexpr int kWriters = 6, kEach = 20;
  std::mutex mu;
  std::vector<std::string> refused;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto r = AddProxied(site, fmt::format("w{}r{}", w, i), fmt::format("198.51.100.{}", 1 + i));
        if (support::Read(r).code != support::kSuccess) {
          std::lock_guard lk(mu);
          refused.push_back(support::Outcome(r));
        }
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, first: " << refused.front();
  ASSERT_EQ(StoredProxied(site).size(), static_cast<size_t>(kWriters * kEach) - refused.size());

  EXPECT_TRUE(Settle([&] { return Mismatch({site}).empty(); }, 30s)) << Mismatch({site});
  for (const auto& n : nodes_) {
    std::vector<std::string> before;
    int64_t before_version = 0;
    int older = 0, pushes = 0;
    std::string first;
    for (const auto& m : About(n, site)) {
      const auto& data = m.at("data").as_object();
      const auto* parts = data.if_contains("data");
      if (!parts || !parts->is_object() || !parts->as_object().contains("subdomain")) continue;
      ++pushes;
      auto list = ProxiedOf(parts->as_object());
      if (!std::includes(list.begin(), list.end(), before.begin(), before.end())) {
        if (older++ == 0)
          first = fmt::format("version {} holds {} records, lacking some of version {}'s {}", support::VersionOf(m),
                              list.size(), before_version, before.size());
        continue;  // compared with the longest list so far
      }
      before = std::move(list);
      before_version = support::VersionOf(m);
    }
    EXPECT_EQ(older, 0) << n.queue << ": " << older << " of " << pushes << " pushes carry an older list; " << first;
  }
  ExpectNoFaults();
}

// A plan's cache limit changed while a creation waits for the broker: the new site ends with the
// new limit at its nodes, as does a site created before.
TEST_P(SendRoad, APlanChangeDuringACreationReachesTheNewSite) {
  UseFreePlan();
  const std::string before = MustCreate("before-site.com");
  const int64_t ttl =
      Ok(admin_.Get("/api/v1/plan/get?plan_id=" + plan_)).at("limit_cache_ttl").to_number<int64_t>();
  const int64_t changed = ttl + 111;

  // The broker holds every confirmation while the creation waits and the plan changes. The journal
  // shows how far each has come: the creation's note once its message is built, then the note of
  // the change sent to the sites bound at that moment (or a moment passes).
  const auto kDnsNotice = static_cast<int32_t>(data::OutboxKind::DnsNotice);
  auto notes = [&](int64_t n) {
    for (auto end = Clock::now() + 1s; Clock::now() < end;) {
      if (db_->DB(Context::Background()).Count<data::SendOutbox>(Where("f_kind <> ?", kDnsNotice)) >= n) return;
      std::this_thread::sleep_for(20ms);
    }
  };
  proxy_->Freeze(true);
  support::Reply created;
  std::thread creation([&] { created = Create("during-site.com"); });
  notes(1);
  auto updated = admin_.Post("/api/v1/plan/update", {{"plan_id", plan_}, {"limit_cache_ttl", changed}});
  notes(2);
  proxy_->Freeze(false);
  creation.join();
  Ok(updated);
  const std::string during = Text(Ok(created), "id");

  auto everywhere = [&] {
    for (const auto& n : nodes_)
      for (const auto& id : {before, during})
        if (Refresh(n, id) != changed) return false;
    return true;
  };
  EXPECT_TRUE(Settle(everywhere, 30s)) << Sequences(during);
  for (const auto& n : nodes_) {
    EXPECT_EQ(Refresh(n, before), changed) << n.queue;
    EXPECT_EQ(Refresh(n, during), changed) << n.queue << " (the site created during the change)";
  }
  ExpectNoFaults();
}

// The kill tests run on SQLite and PostgreSQL.
class SendRoadKills : public SendRoad {
 protected:
  void SetUp() override {
    if (GetParam() == "mysql") GTEST_SKIP() << "SQLite and PostgreSQL";
    SendRoad::SetUp();
  }
};

// Killed after the broker confirmed a change's message and before its version was stored: after
// the restart's repair the nodes hold what is stored, and neither the repair nor the next change
// sends a version already sent.
TEST_P(SendRoadKills, AKillBetweenConfirmationAndVersionStoreSendsNoVersionTwice) {
  UseFreePlan();
  const std::string site = MustCreate("confirmed-site.com");
  Ok(SetPage(site, "first"));
  struct Case {
    const char* what;
    std::function<support::Reply()> change;
  };
  const std::vector<Case> cases = {
      {"settings change", [&] { return SetPage(site, "killed"); }},
      {"page rule", [&] { return AddRule(site, "confirmed-site.com/killed*"); }},
      {"proxied record", [&] { return AddProxied(site, "killed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Start("site_confirmed"));
    auto answer = c.change();
    ASSERT_EQ(app_->svc().WaitExit(15s), 128 + SIGKILL)
        << "the crash point did not fire; the change answered " << support::Outcome(answer);
    ASSERT_NO_FATAL_FAILURE(Start(""));
    EXPECT_TRUE(Settle([&] { return Mismatch({site}).empty(); }, 30s)) << Mismatch({site});
    Ok(SetPage(site, std::string("after ") + c.what));
    EXPECT_TRUE(Settle([&] { return Mismatch({site}).empty(); }, 30s)) << Mismatch({site});
  }
  ExpectNoFaults();
}

// Killed after a plan's limits changed and before the change's sends left: the change's notes
// committed with it, so the restart's repair gives the plan's sites the new limits.
TEST_P(SendRoadKills, APlanChangeKilledBeforeItsSendsReachesTheSitesAfterTheRestart) {
  UseFreePlan();
  const std::string site = MustCreate("plan-killed-site.com");
  const int64_t changed =
      Ok(admin_.Get("/api/v1/plan/get?plan_id=" + plan_)).at("limit_cache_ttl").to_number<int64_t>() + 111;
  ASSERT_NO_FATAL_FAILURE(Start("site_version"));
  auto answer = admin_.Post("/api/v1/plan/update", {{"plan_id", plan_}, {"limit_cache_ttl", changed}});
  ASSERT_EQ(app_->svc().WaitExit(15s), 128 + SIGKILL)
      << "the crash point did not fire; the change answered " << support::Outcome(answer);
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_EQ(Ok(admin_.Get("/api/v1/plan/get?plan_id=" + plan_)).at("limit_cache_ttl").to_number<int64_t>(), changed);
  auto everywhere = [&] {
    for (const auto& n : nodes_)
      if (Refresh(n, site) != changed) return false;
    return Mismatch({site}).empty();
  };
  EXPECT_TRUE(Settle(everywhere, 30s)) << Sequences(site) << Mismatch({site});
  ExpectNoFaults();
}

// kill -9 at random moments under a stream of creations, settings changes, page rules, proxied
// records added and deleted, suspensions and recoveries, and deletions: after the last restart's
// repair no version reached a node with two contents and every node holds what is stored.
TEST_P(SendRoadKills, RandomKillsUnderAMixedStreamLeaveTheNodesAsStored) {
  // Sites on a bandwidth plan with nothing to fall back to: the billing run suspends a site whose
  // plan expired, and a repayment brings it back.
  const std::string bandwidth = Text(
      Ok(admin_.PostRaw("/api/v1/plan/create",
                        fmt::format(R"({{"name":"bw","type":2,"region_id":"{}","bandwidth_detail":{{"base":)"
                                    R"({{"bandwidth":1024,"time":2592000,"price":1}}}}}})",
                                    kRegion))),
      "plan_id");
  db_->DB(Context::Background())
      .UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", alice_id_), {{"f_balance", 1'000'000'000}});

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  std::atomic<int> serial{0};
  auto pick = [&](std::mt19937& r) -> std::string {
    auto live = LiveSites();
    if (live.empty()) return "";
    return live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(r)];
  };
  auto create = [&] {
    return alice_.Post("/api/v1/site/create", {{"domain", fmt::format("mixed{}-site.com", serial++)},
                                               {"plan_type", 2},
                                               {"plan_id", bandwidth},
                                               {"bandwidth_cap", 1024},
                                               {"bandwidth_day", 2592000},
                                               {"is_renew_bandwidth", -1}});
  };
  // One operation of the stream, chosen by `r`.
  auto step = [&](std::mt19937& r) {
    const int n = serial++;
    const int what = std::uniform_int_distribution<int>(0, 99)(r);
    const std::string id = pick(r);
    if (what < 15 || id.empty()) return void(create());
    if (what < 40) return void(SetPage(id, fmt::format("s{}", n)));
    if (what < 52) {
      if (auto row = SiteRow(id)) AddRule(id, fmt::format("{}/r{}*", row->Domain, n));
      return;
    }
    if (what < 67) return void(AddProxied(id, fmt::format("p{}", n)));
    if (what < 74) {
      auto records = db_->DB(Context::Background())
                         .Find<pobj::DNSRecordOrigin>(Where("f_site_id = ? AND f_is_proxy = 1", std::stoll(id)));
      if (!records.empty()) alice_.Post("/api/v1/dns/delete", {{"ID", std::to_string(records.front().ID)}});
      return;
    }
    if (what < 82) {
      // The plan expires; the billing run suspends the site.
      db_->DB(Context::Background())
          .UpdateWhere<pobj::SitePlan>(Where("f_site_id = ? AND f_is_current = 1", std::stoll(id)),
                                       {{"f_expire_at", static_cast<int64_t>(std::time(nullptr)) - 60}});
      admin_.Post("/api/v1/bill/task/trigger/bill", json::object{});
      return;
    }
    if (what < 88)
      return void(admin_.Post("/api/v1/bill/task/trigger/repay", {{"user_id", std::to_string(alice_id_)}}));
    alice_.Post("/api/v1/site/delete", {{"id", id}});
  };

  for (int i = 0; i < 4; ++i) Ok(create());
  constexpr int kRounds = 10, kWorkers = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&, s = rng()] {
        std::mt19937 r(s);
        while (!stop) step(r);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 2000)(rng)));
    app_->svc().Signal(SIGKILL);
    stop = true;
    EXPECT_EQ(app_->svc().WaitExit(10s), 128 + SIGKILL);
    for (auto& t : workers) t.join();
    ReadQueues();
    ASSERT_NO_FATAL_FAILURE(Start(""));
  }

  EXPECT_TRUE(Settle([&] { return Mismatch(AllSites()).empty(); }, 60s)) << Mismatch(AllSites());
  ExpectNoFaults();
  // The stream did what it is for: sites were suspended, deleted and changed.
  size_t suspensions = 0, removals = 0, patches = 0;
  for (const auto& m : nodes_[0].got) {
    const auto i = support::InstructOf(m);
    suspensions += i == "Suspend";
    removals += i == "RemoveSite";
    patches += i == "PatchSite";
  }
  EXPECT_GT(suspensions, 0u);
  EXPECT_GT(removals, 0u);
  EXPECT_GT(patches, 0u);
}

QV_ENGINE_SUITE(SendRoad);
QV_ENGINE_SUITE(SendRoadKills);

}  // namespace
}  // namespace qv::broker_test
