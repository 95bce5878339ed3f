// Who may hold a domain, on the real binary and each engine: one live site per domain however many
// creations race for it, and platform names (pool and region domains) never on a live site's domain.

#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "support/app.h"
#include "support/queues.h"

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::ExpectOutcome;
using support::Ok;

// Fixed ids let SetUp build the queue keys of both nodes, such as varnik_8211, before their rows
// exist in the database.
constexpr int64_t kRegion = 8201, kNodeA = 8211, kNodeB = 8212;

std::string Text(const json::object& o, const char* key) { return std::string(o.at(key).as_string()); }

class SiteDomains : public support::BrokerTest {
 protected:
  void SetUp() override {
    support::BrokerTest::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so it is checked here
    // before broker() is used.
    if (IsSkipped() || HasFailure()) return;
    // A random tag gives the fixture its own exchanges, so messages of another run on the same
    // broker do not land in its queues.
    const std::string tag = std::to_string(std::random_device{}());
    params_.node_exchange = "qv.test.node.domains" + tag;
    params_.dns_exchange = "qv.test.dns.domains" + tag;
    mq_ = std::make_unique<support::Queues>(broker().host, broker().port);
    // The queues are bound before the service starts, because a direct exchange drops a message
    // that no queue is bound for. Their order in node_queues_ is kNodeA, then kNodeB.
    for (int64_t node : {kNodeA, kNodeB})
      node_queues_.push_back(mq_->Listen(params_.node_exchange, "direct", fmt::format("varnik_{}", node)));
    ASSERT_NO_FATAL_FAILURE(Start());

    auto ctx = Context::Background();
    pobj::Region east{.ID = kRegion, .Name = "east", .Domain = "region.example",
                      .Cname = "eastabcd.region.example", .Timeout = 10, .IsDefault = 1};
    // The region and its nodes are written as rows, not through the API. This has to follow
    // Start(), which opens db_.
    db_->DB(ctx).Insert(east);
    for (auto [id, ip] : {std::pair{kNodeA, "198.51.100.21"}, std::pair{kNodeB, "198.51.100.22"}}) {
      pobj::Node n{.ID = id, .RegionID = kRegion, .Name = "n" + std::to_string(id), .PublicIP = ip};
      db_->DB(ctx).Insert(n);
    }
    for (auto [key, value] : {std::pair{"currency", R"({"coin":1})"},
                              std::pair{"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})"},
                              std::pair{"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":4000,"https_max":5000})"}})
      Ok(admin_.Post("/api/v1/system/update", {{"key", key}, {"value", value}}));
    Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "cdnpool.example"}}));
    free_plan_ = Text(Ok(admin_.PostRaw("/api/v1/plan/create",
                                        R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})")),
                      "plan_id");
    // The position in customers_ matters to the tests: alice is 0 and bob is 1.
    // AnOlderDatabaseWithTwoLiveSitesOfADomainStillStarts logs alice in again with the password
    // built here.
    for (const char* name : {"alice", "bob"}) {
      Ok(admin_.Post("/api/v1/user/create", {{"name", name},
                                             {"password", std::string(name) + "-pass-1"},
                                             {"role", 2},
                                             {"email", std::string(name) + "@mail.example"}}));
      customers_.push_back(app_->CustomerSession(name, std::string(name) + "-pass-1"));
    }
  }
  void TearDown() override {
    // app_ is null when SetUp ended early, and the service may already be stopped by the test.
    // Otherwise a clean exit status is part of what each test expects.
    if (app_ && app_->svc().Running()) EXPECT_EQ(app_->Stop(), 0) << app_->Output();
  }

  // Runs from SetUp, and again in the test that restarts the service. params_ and the database
  // config are the same each time, so the second service meets the rows the first one left. admin_
  // and db_ are replaced, but customers_ still holds sessions from the first start.
  void Start() {
    app_ = std::make_unique<support::App>(params_, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
  }

  // Hands back the raw reply, so a caller can expect either a success or a certain refusal.
  support::Reply Create(const support::Client& c, const std::string& domain) {
    return c.Post("/api/v1/site/create", {{"domain", domain}, {"plan_type", 3}, {"plan_id", free_plan_}});
  }
  // Deleted sites keep their rows but are left out here; counting those as well takes Unscoped().
  std::vector<pobj::Site> Live(const std::string& domain) {
    return db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", domain));
  }
  // "instruct id" of every message each node received since the last call.
  std::vector<std::vector<std::string>> NodesGot() {
    // One inner list per node, in the order of node_queues_. Reading takes the messages away, so a
    // test that calls this twice sees only the later ones the second time.
    std::vector<std::vector<std::string>> out;
    for (const auto& q : node_queues_) {
      auto& got = out.emplace_back();
      for (const auto& m : mq_->Messages(q, 500ms)) {
        // The id sits either in "data" itself or one level deeper in "data.data"; the inner object
        // is preferred when there is one. A message without an id is shown as "-".
        const json::value* d = &m.at("data");
        if (const auto* inner = d->as_object().if_contains("data")) d = inner;
        const auto* id = d->as_object().if_contains("id");
        got.push_back(std::string(m.at("instruct").as_string()) + " " + (id ? json::value_to<std::string>(*id) : "-"));
      }
    }
    return out;
  }

  support::ConfigParams params_;
  // Members are destroyed in reverse order, so the sessions and db_ go before app_, and app_ goes
  // before the queues.
  std::unique_ptr<support::Queues> mq_;
  std::vector<std::string> node_queues_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> db_;
  support::Client admin_;
  std::vector<support::Client> customers_;
  std::string free_plan_;
};

TEST_P(SiteDomains, SimultaneousCreationsOfOneDomainLeaveOneLiveSite) {
  constexpr int kRacers = 6;
  std::vector<support::Reply> replies(kRacers);
  {
    // The latch holds the racers until all six threads are running, so that the requests overlap
    // instead of following thread start-up.
    std::latch go(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
      racers.emplace_back([&, i] {
        // Racers 0, 2 and 4 are alice and 1, 3 and 5 are bob, so the race runs both within one
        // customer and between two. Each thread uses its own copy of the session.
        const support::Client c = customers_[i % 2];
        go.arrive_and_wait();
        // Each thread writes only its own slot of a vector sized beforehand, and the slots are
        // read after the joins, so no lock is needed.
        replies[i] = Create(c, "race.com");
      });
    for (auto& t : racers) t.join();
  }
  std::string winner;
  int refused = 0;
  for (const auto& r : replies) {
    if (support::Read(r).code == support::kSuccess) {
      EXPECT_TRUE(winner.empty()) << "a second creation succeeded";
      winner = Text(support::Read(r).data.as_object(), "id");
    } else {
      // A loser of the race must get the ordinary "exists" refusal, not a database error.
      EXPECT_TRUE(support::HasOutcome(r, 6400, "ErrorSiteExist"));
      ++refused;
    }
  }
  ASSERT_FALSE(winner.empty()) << support::Outcome(replies[0]);
  EXPECT_EQ(refused, kRacers - 1);
  auto live = Live("race.com");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(std::to_string(live[0].ID), winner);
  // Both nodes hear of the winner once and of nothing else, so the five refused creations sent no
  // message.
  for (const auto& got : NodesGot()) EXPECT_EQ(got, std::vector<std::string>{"AddSite " + winner});

  // Deleting frees the domain; deleted twice within a second and created again, it still does.
  std::string id = winner;
  // Round 0 deletes the winner's site and alice creates the next; round 1 deletes alice's and bob
  // creates the last.
  for (int round = 0; round < 2; ++round) {
    int deleted = 0;  // by its owner; the other customer is refused
    for (auto& c : customers_)
      deleted += support::Read(c.Post("/api/v1/site/delete", {{"id", id}})).code == support::kSuccess;
    ASSERT_EQ(deleted, 1) << "round " << round;
    auto again = Create(customers_[round], "race.com");
    ASSERT_EQ(support::Read(again).code, support::kSuccess) << support::Outcome(again);
    id = Text(support::Read(again).data.as_object(), "id");
  }
  live = Live("race.com");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(std::to_string(live[0].ID), id);
  // Three rows remain: the winner and the round 0 site, both deleted, and the live site of round
  // 1. The uniqueness rule therefore must not count deleted rows.
  EXPECT_EQ(db_->DB(Context::Background()).Unscoped().Count<pobj::Site>(Where("f_domain = ?", "race.com")), 3);
}

TEST_P(SiteDomains, PlatformNamesOnALiveSitesDomainAreRefused) {
  Ok(Create(customers_[0], "taken.com"));
  const std::string other = Text(Ok(admin_.Post("/api/v1/region/create", {{"region_name", "west"},
                                                                          {"region_domain", "west.example"},
                                                                          {"region_timeout", 30},
                                                                          {"is_default_region", -1}})),
                                 "id");
  struct Case {
    const char* path;
    json::object body;
    const char* want;
  } cases[] = {
      {"/api/v1/assigned_domain/create", {{"assigned_domain", "taken.com"}}, "ErrorIsUsedBySite"},
      {"/api/v1/region/create", {{"region_name", "r1"}, {"region_domain", "taken.com"}, {"region_timeout", 30}, {"is_default_region", -1}},
       "ErrorIsUsedBySite"},
      {"/api/v1/region/update", {{"id", other}, {"region_domain", "taken.com"}, {"is_default_region", -1}},
       "ErrorIsUsedBySite"},
  };
  for (const auto& c : cases) ExpectOutcome(admin_.Post(c.path, c.body), 6400, c.want);

  auto db = db_->DB(Context::Background());
  // The leading % also catches a name stored with something in front. The count has to come before
  // nottaken.com is created below, since that name matches the pattern too.
  EXPECT_EQ(db.Count<pobj::AssignedDomain>(Where("f_domain LIKE ?", "%taken.com")), 0);
  EXPECT_EQ(db.Count<pobj::Region>(Where("f_domain LIKE ?", "%aken.com")), 0);
  // The refused update left the region's own domain in place.
  EXPECT_EQ(db.Get<pobj::Region>(std::stoll(other))->Domain, "west.example");
  // Names beside the site's domain are still free.
  Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "nottaken.com"}}));
  Ok(admin_.Post("/api/v1/region/update", {{"id", other}, {"region_domain", "taken.net"}, {"is_default_region", -1}}));
}

TEST_P(SiteDomains, LookAlikesOfACustomersDomainNeverReachTheNodes) {
  const std::string owned = Text(Ok(Create(customers_[0], "alpha-a.com")), "id");
  // This also empties the queues, so the later check sees only what was sent after alice's site.
  for (const auto& got : NodesGot()) EXPECT_EQ(got, std::vector<std::string>{"AddSite " + owned});
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL: the first string has 12 characters, where a plain literal
  // would end after 11.
  const std::string look_alikes[] = {
      "alpha-a.com\0"s,      "alpha-a.com\u200b", "alpha\u200b-a.com",   "alpha-a\u00ad.com",
      "alpha\u200d-a.com",   "\uff41lpha-a.com",  "alph\u0430-a.com",    "\ufeffalpha-a.com",
      "alpha-a.com\x01",     "xn--alpha-a.com",   "xn--fsqu00a.com\u200c",
  };
  // The refusal is a parse error, unlike the 6400 that the exact domain gets below.
  for (const auto& name : look_alikes) ExpectOutcome(Create(customers_[1], name), 6500, "ErrorSiteDomainParse");
  // Plain and "xn--" names work as before; a domain the first customer holds stays his.
  ExpectOutcome(Create(customers_[1], "alpha-a.com"), 6400, "ErrorSiteExist");
  const std::string idn = Text(Ok(Create(customers_[1], "xn--fsqu00a.com")), "id");
  // One message per node since the last reading shows that none of the look-alikes was sent.
  for (const auto& got : NodesGot()) EXPECT_EQ(got, std::vector<std::string>{"AddSite " + idn});
  auto db = db_->DB(Context::Background());
  EXPECT_EQ(db.Count<pobj::Site>(Where("f_user_id <> ?", 0)), 2);
}

TEST_P(SiteDomains, AnOlderDatabaseWithTwoLiveSitesOfADomainStillStarts) {
  // Two live rows of one domain, as the race left them before the database kept the rule.
  EXPECT_EQ(app_->Stop(), 0);
  auto db = db_->DB(Context::Background());
  // The index must go before the two rows are inserted, as it would refuse the second. MySQL drops
  // an index through its table, the other engines by the index name alone.
  db.Exec(engine() == "mysql" ? data::Raw("ALTER TABLE t_site DROP INDEX i_site_live_domain")
                              : data::Raw("DROP INDEX i_site_live_domain"));
  for (int i = 0; i < 2; ++i) {
    pobj::Site s{.ID = support::RowId(), .UserID = 1, .RegionID = kRegion, .AssignedDomainID = 1,
                 .AssignedDomainCname = fmt::format("dup{}.cdnpool.example", i), .Domain = "dup.com"};
    db.Insert(s);
  }

  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> said;  // the error lines about the rule
  std::istringstream out(app_->Output());
  // Exactly one error line may name the index: the start reports the duplicates and carries on.
  for (std::string line; std::getline(out, line);)
    if (line.rfind("ERROR", 0) == 0 && line.find("i_site_live_domain") != std::string::npos) said.push_back(line);
  ASSERT_EQ(said.size(), 1u) << app_->Output();
  EXPECT_NE(said[0].find("duplicates=dup.com"), std::string::npos) << said[0];
  EXPECT_EQ(Live("dup.com").size(), 2u);  // nothing deleted
  // Without the rule the lookup before the transaction still answers.
  const auto alice = app_->CustomerSession("alice", "alice-pass-1");
  // With the index absent, this refusal can only come from the service's own lookup.
  ExpectOutcome(Create(alice, "dup.com"), 6400, "ErrorSiteExist");
  Ok(Create(alice, "fresh.com"));
}

// Instantiates the tests above for the engines; without it the TEST_P bodies would not run.
QV_ENGINE_SUITE(SiteDomains);

}  // namespace
}  // namespace qv
