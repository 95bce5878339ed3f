// What the nodes and the DNS exchange end up holding agrees with the database: a broker that hangs
// under a stream of creations and changes, and a process killed between a send and its commit.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/model/pobj/dns_record.h"
#include "internal/data/db/send_outbox.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_page_rule.h"
#include "internal/data/db/migrate.h"
#include "support/broker_app.h"

namespace qv::broker_test {
namespace {

namespace json = boost::json;

constexpr int64_t kRegion = 8201, kNodeA = 8301, kNodeB = 8302;

// The listeners' request deadline in the tests' configuration: what a request that waits on a hung
// broker waits out.
constexpr auto kDeadline = 5s;
// A request that does not wait on the broker answers within this, a loaded machine's log-in
// (a password hash) included; one that waited would take nearly all of kDeadline.
constexpr auto kAtOnce = kDeadline * 2 / 5;

std::chrono::milliseconds Took(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
}

// One node's view: every message it received, in order.
struct NodeLog {
  std::string queue;
  std::vector<json::object> got;
};

std::string IdText(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

class EdgeSync : public support::BrokerAppTest {
 protected:
  EdgeSync() : BrokerAppTest("sync") {}

  void SetUp() override {
    support::BrokerAppTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    for (int64_t n : {kNodeA, kNodeB}) nodes_.push_back({ListenNode(n), {}});
    dns_queue_ = ListenDns();
    ASSERT_NO_FATAL_FAILURE(Start());
    support::AddRegion(*db_, kRegion, "eastsync.region.example", {kNodeA, kNodeB});
    support::SetUpSiteSales(admin_);
    plan_ = support::CreateFreePlan(admin_);
    AddCustomer();
  }

  bool Live(const std::string& id) {
    return db_->DB(Context::Background()).First<pobj::Site>(Where("f_id = ?", std::stoll(id))).has_value();
  }
  int64_t StoredVersion(const std::string& id) {
    return db_->DB(Context::Background()).First<pobj::Site>(Where("f_id = ?", std::stoll(id)))->Version;
  }
  std::string StoredPage(const std::string& id) {
    auto row = db_->DB(Context::Background()).First<pobj::Site>(Where("f_id = ?", std::stoll(id)));
    return std::string(json::parse(row->CustomPage).at("err_code_500").as_string());
  }

  // Reads the node queues until `done` holds for what arrived so far, at most `limit`.
  bool Collect(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
      bool any = false;
      for (auto& n : nodes_)
        while (auto m = mq_->Get(n.queue, 50ms)) {
          n.got.push_back(json::parse(*m).as_object());
          any = true;
        }
      if (!any && done()) return true;
      if (Clock::now() > end) return done();
    }
  }

  // The instructions a node received about one site, in order.
  static std::vector<json::object> About(const NodeLog& n, const std::string& id) {
    std::vector<json::object> out;
    for (const auto& m : n.got)
      if (SiteOf(m) == id) out.push_back(m);
    return out;
  }
  // The site an instruction is about: "data.id", or "data.data.id" for "AddSite".
  static std::string SiteOf(const json::object& m) {
    const auto* d = m.if_contains("data");
    if (!d || !d->is_object()) return "";
    if (const auto* id = d->as_object().if_contains("id")) return IdText(*id);
    const auto* inner = d->as_object().if_contains("data");
    if (inner && inner->is_object())
      if (const auto* id = inner->as_object().if_contains("id")) return IdText(*id);
    return "";
  }
  static std::string Instruct(const json::object& m) { return std::string(m.at("instruct").as_string()); }
  // What each node received, for failure messages: "instruct site version" per message.
  std::string Dump() const {
    std::string out;
    for (const auto& n : nodes_) {
      out += n.queue + ":";
      for (const auto& m : n.got) {
        const auto& d = m.at("data").as_object();
        out += " " + Instruct(m) + "/" + SiteOf(m) + (d.contains("version") ? "/v" + json::serialize(d.at("version")) : "");
      }
      out += "\n";
    }
    return out;
  }

  // No version of the site reached a node twice with different contents.
  void ExpectVersionsUnique(const std::string& id) {
    for (const auto& n : nodes_) {
      std::map<int64_t, std::string> seen;
      for (const auto& m : About(n, id)) {
        if (!m.at("data").as_object().contains("version")) continue;
        const int64_t v = m.at("data").at("version").to_number<int64_t>();
        const std::string doc = Instruct(m) + " " + json::serialize(m.at("data").at("data"));
        auto [it, fresh] = seen.emplace(v, doc);
        auto brief = [](const std::string& d) { return d.size() > 160 ? d.substr(0, 160) + "..." : d; };
        EXPECT_TRUE(fresh || it->second == doc)
            << "version " << v << " sent as " << brief(it->second) << " and " << brief(doc);
      }
    }
  }
  // The last error page a node was told, "" when none.
  static std::string LastPage(const NodeLog& n, const std::string& id) {
    std::string last;
    for (const auto& m : About(n, id)) {
      const auto* parts = m.at("data").as_object().if_contains("data");
      if (!parts || !parts->is_object()) continue;
      if (const auto* e = parts->as_object().if_contains("err_page_config"))
        last = std::string(e->at("err_code_500").as_string());
    }
    return last;
  }

  // The URLs of the last page-rule part a node was told, in order ("-" when none).
  static std::string LastRules(const NodeLog& n, const std::string& id) {
    std::string last = "-";
    for (const auto& m : About(n, id)) {
      const auto* parts = m.at("data").as_object().if_contains("data");
      if (!parts || !parts->is_object()) continue;
      const auto* rules = parts->as_object().if_contains("page_rule_config");
      if (!rules) continue;
      last.clear();
      if (const auto* list = rules->is_object() ? rules->as_object().if_contains("data") : nullptr)
        for (const auto& r : list->as_array()) last += std::string(r.at("url").as_string()) + ",";
    }
    return last;
  }
  std::string StoredRules(const std::string& id) {
    std::string out;
    for (const auto& r : db_->DB(Context::Background())
                             .Find<pobj::SitePageRule>(Where("f_site_id = ?", std::stoll(id)),
                                                       data::Paging{.sort = {"f_priority"}, .order = "asc"}))
      out += r.URL + ",";
    return out;
  }

  std::vector<NodeLog> nodes_;
  std::string dns_queue_;
};

TEST_P(EdgeSync, AHungBrokerLosesNothingAcknowledged) {
  const std::string base = MustCreate("base-site.com");
  struct Done {
    std::string what;  // domain, or page text
    int64_t code;
    std::string id;
    std::chrono::milliseconds took;
  };
  std::vector<Done> creations, changes;
  std::atomic<bool> stop{false};
  std::thread creator([&] {
    for (int i = 0; !stop; ++i) {
      const std::string domain = fmt::format("f{}-site.com", i);
      const auto t0 = Clock::now();
      auto r = Create(domain);
      auto e = support::Read(r);
      creations.push_back({domain, e.code, e.code == support::kSuccess ? IdText(e.data.at("id")) : "",
                           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)});
    }
  });
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string text = fmt::format("v{:05}", i);
      const auto t0 = Clock::now();
      auto e = support::Read(SetPage(base, text));
      changes.push_back({Page(text), e.code, base, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)});
    }
  });
  std::this_thread::sleep_for(1500ms);
  proxy_->Freeze(true);
  std::this_thread::sleep_for(10s);
  proxy_->Freeze(false);
  std::this_thread::sleep_for(2s);
  stop = true;
  creator.join();
  changer.join();

  // Nothing waits past its deadline: a request that did would wait for the thaw or the broker's
  // confirmation (10 s); the bound lies halfway between.
  for (const auto* list : {&creations, &changes})
    for (const auto& d : *list) EXPECT_LT(d.took, kDeadline + 2500ms) << d.what << " answered " << d.code;

  // The hang was felt: some requests were refused (as with a broker that is away), and the last
  // ones, after it, went through.
  auto refused = [](const std::vector<Done>& l) {
    return std::count_if(l.begin(), l.end(), [](const Done& d) { return d.code != support::kSuccess; });
  };
  EXPECT_GT(refused(creations) + refused(changes), 0);
  ASSERT_FALSE(creations.empty());
  EXPECT_EQ(creations.back().code, support::kSuccess);
  std::string last_acked;
  for (const auto& c : changes)
    if (c.code == support::kSuccess) last_acked = c.what;
  ASSERT_FALSE(last_acked.empty());
  auto consistent = [&] {
    for (const auto& n : nodes_) {
      for (const auto& c : creations) {
        if (c.code != support::kSuccess) continue;
        auto got = About(n, c.id);
        if (got.empty() || Instruct(got.front()) != "AddSite") return false;
      }
      // The latest acknowledged change, or a later one, reached the node; so did what is stored.
      const std::string page = LastPage(n, base);
      if (page < last_acked || page != StoredPage(base)) return false;
    }
    return true;
  };
  EXPECT_TRUE(Collect(consistent, 40s)) << Dump();
  for (const auto& n : nodes_) {
    for (const auto& c : creations) {
      if (c.code != support::kSuccess) continue;
      auto got = About(n, c.id);
      ASSERT_FALSE(got.empty()) << c.what << " acknowledged but never reached " << n.queue;
      EXPECT_EQ(Instruct(got.front()), "AddSite") << c.what;
    }
    EXPECT_GE(LastPage(n, base), last_acked) << n.queue;
    EXPECT_EQ(LastPage(n, base), StoredPage(base)) << n.queue;
  }
  // A creation refused while the broker hung left nothing behind: no row, and a node told of it
  // is told to remove it.
  for (const auto& c : creations) {
    if (c.code == support::kSuccess) continue;
    EXPECT_TRUE(db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", c.what)).empty()) << c.what;
  }
  ExpectVersionsUnique(base);
}

TEST_P(EdgeSync, AKillBetweenSendAndCommitIsRepairedAtStart) {
  const std::string base = MustCreate("base-site.com");
  Ok(SetPage(base, "stored-1"));
  const int64_t version = StoredVersion(base);

  // A creation whose AddSite was confirmed, killed before its commit.
  Start("site_sent");
  Create("ghost-site.com");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  Start("site_sent");
  // A change of the base site: stored, sent as `version` and confirmed, killed before its journal
  // note was finished (the version it sent is stored as used).
  SetPage(base, "sent-before-kill");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  EXPECT_EQ(StoredVersion(base), version + 1);

  Start("");
  std::string ghost;
  auto repaired = [&] {
    for (const auto& n : nodes_) {
      std::string added;
      for (const auto& m : n.got)
        if (Instruct(m) == "AddSite" && m.at("data").at("data").at("domain") == "ghost-site.com") added = SiteOf(m);
      if (added.empty()) return false;
      ghost = added;
      auto about = About(n, ghost);
      if (Instruct(about.back()) != "RemoveSite") return false;
      // The nodes end with what is stored, under a version never used before.
      if (LastPage(n, base) != Page("sent-before-kill") || StoredPage(base) != Page("sent-before-kill")) return false;
    }
    return true;
  };
  EXPECT_TRUE(Collect(repaired, 20s)) << Dump();
  EXPECT_FALSE(ghost.empty());
  EXPECT_TRUE(db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", "ghost-site.com")).empty());
  // The next change carries a version above every one sent, never the one the rollback gave back.
  Ok(SetPage(base, "stored-2"));
  EXPECT_TRUE(Collect(
      [&] { return LastPage(nodes_[0], base) == Page("stored-2") && LastPage(nodes_[1], base) == Page("stored-2"); }, 10s));
  ExpectVersionsUnique(base);
  EXPECT_GT(StoredVersion(base), version + 2);
}

TEST_P(EdgeSync, ACreationCommittedBeforeAKillIsAnnouncedToDns) {
  Start("site_committed");
  Create("late-site.com");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  auto rows = db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", "late-site.com"));
  ASSERT_EQ(rows.size(), 1u);
  mq_->Messages(dns_queue_, 300ms);  // whatever went out before the kill

  Start("");
  // The link record of the site's CNAME is announced again.
  const std::string sub = rows[0].AssignedDomainCname.substr(0, rows[0].AssignedDomainCname.find('.'));
  bool announced = false;
  for (const auto& m : mq_->Messages(dns_queue_, 3s))
    if (m.at("Cmd") == 1 && m.at("Info").at("Name") == json::value(sub) && m.at("Info").at("DataSource") == 2) announced = true;
  EXPECT_TRUE(announced) << app_->Output().substr(0, 4000);
}

// While the broker hangs, only what sends waits: logins, writes that send nothing and zone-record
// writes answer at once; a site change keeps its answer; a DNS delete is whole; every notice goes
// out once after the thaw, from the journal table; the log stays quiet.
TEST_P(EdgeSync, AFrozenBrokerHoldsUpOnlyWhatSends) {
  const std::string site = MustCreate("frozen-site.com");
  auto record = [&](const std::string& name, int proxy) {
    return json::object{{"site_id", site}, {"type", 1},    {"name", name},
                        {"content", "198.51.100.7"}, {"ttl", 600}, {"proxy", proxy}};
  };
  const std::string proxied = std::string(Ok(alice_.Post("/api/v1/dns/create", record("www", 1))).at("ID").as_string());
  mq_->Messages(dns_queue_, 500ms);  // what went out before the freeze
  const size_t log_before = app_->Output().size();

  // The same log-in before the freeze, for the failure message.
  const auto login_before = Took([&] { app_->CustomerSession("alice", "alice-pass-1"); });

  proxy_->Freeze(true);
  support::Envelope change_answer;
  std::thread change([&] { change_answer = support::Read(SetPage(site, "during-freeze")); });
  std::this_thread::sleep_for(500ms);  // the change waits on the broker now
  EXPECT_LT(Took([&] { app_->CustomerSession("alice", "alice-pass-1"); }), kAtOnce)
      << "before the freeze the log-in took " << login_before.count() << " ms";
  EXPECT_LT(Took([&] { Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "frozenpool.example"}})); }),
            kAtOnce);
  EXPECT_LT(Took([&] { Ok(alice_.Post("/api/v1/dns/create", record("mail", 2))); }), kAtOnce);
  // The delete's own push to the nodes waits and fails, but the record and its link CNAME are gone
  // together and their notices wait in the journal table.
  alice_.Post("/api/v1/dns/delete", {{"ID", proxied}});
  change.join();
  // The Part's answer of a settings change whose send failed.
  EXPECT_NE(change_answer.msg.find("274"), std::string::npos) << change_answer.code << " " << change_answer.msg;
  auto links = db_->DB(Context::Background())
                   .Find<pobj::DNSRecordLink>(Where("f_type = ? AND f_name = ? AND f_domain = ?", "CNAME", "www",
                                                    "frozen-site.com"));
  EXPECT_TRUE(links.empty()) << "link CNAME of a deleted record left live";
  // The notices wait in the journal table until the broker confirms them.
  std::map<std::string, int> journalled;
  for (const auto& n : db_->DB(Context::Background()).Find<data::SendOutbox>(Where("f_kind = ?", 3)))
    ++journalled[n.Body];
  auto notice = [](int cmd, const std::string& type, const std::string& name, int source) {
    return fmt::format(R"({{"Cmd":{},"Info":{{"Type":"{}","Name":"{}","Domain":"frozen-site.com","DataSource":{}}}}})",
                       cmd, type, name, source);
  };
  for (const auto& want : {notice(1, "A", "mail", 1), notice(2, "A", "www", 1), notice(2, "CNAME", "www", 2)})
    EXPECT_GE(journalled[want], 1) << want;
  std::this_thread::sleep_for(5s);
  proxy_->Freeze(false);

  // After the thaw each of them is published once: what arrives is what waited.
  std::map<std::string, int> seen;
  for (const auto& m : mq_->Texts(dns_queue_, 4s)) ++seen[m];
  EXPECT_EQ(seen, journalled);
  EXPECT_EQ(db_->DB(Context::Background()).Count<data::SendOutbox>(Where("f_kind = ?", 3)), 0);
  // The nodes end with what is stored, the failed change included.
  EXPECT_TRUE(Collect(
      [&] {
        return LastPage(nodes_[0], site) == StoredPage(site) && LastPage(nodes_[1], site) == StoredPage(site);
      },
      20s))
      << Dump();
  EXPECT_EQ(StoredPage(site), Page("during-freeze"));
  ExpectVersionsUnique(site);

  // One journal, in the database: no second file beside it.
  if (GetParam() == "sqlite") EXPECT_FALSE(std::filesystem::exists(db().config().DbName + ".outbox"));
  // A quiet outage: a few summary lines, not one per note and pass, and a line once drained.
  const std::string log = app_->Output().substr(log_before);
  auto lines = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(lines("publish dns notice event failed") + lines("send journal: notes wait"), 6u) << log.substr(0, 4000);
  EXPECT_EQ(lines("send journal: every waiting note finished"), lines("send journal: notes wait") > 0 ? 1u : 0u);
}

// Page-rule pushes go the road of the settings changes: sent with settings changes of the same
// site they never share a version; while the broker hangs one holds no write lock, answers as its
// route says, and its rules reach the nodes after the thaw.
TEST_P(EdgeSync, RulePushesShareTheSettingsRoad) {
  const std::string site = MustCreate("rules-site.com");
  std::vector<int64_t> rule_codes;
  std::thread rules([&] {
    for (int i = 0; i < 12; ++i) rule_codes.push_back(support::Read(AddRule(site, fmt::format("rules-site.com/r{}*", i))).code);
  });
  for (int i = 0; i < 12; ++i) Ok(SetPage(site, fmt::format("c{:02}", i)));
  rules.join();
  for (auto code : rule_codes) EXPECT_EQ(code, support::kSuccess);
  auto caught_up = [&] {
    for (const auto& n : nodes_)
      if (LastPage(n, site) != StoredPage(site) || LastRules(n, site) != StoredRules(site)) return false;
    return true;
  };
  EXPECT_TRUE(Collect(caught_up, 10s)) << Dump();
  ExpectVersionsUnique(site);

  const auto login_before = Took([&] { app_->CustomerSession("alice", "alice-pass-1"); });
  proxy_->Freeze(true);
  support::Envelope rule_answer;
  std::thread rule([&] { rule_answer = support::Read(AddRule(site, "rules-site.com/frozen*")); });
  std::this_thread::sleep_for(500ms);  // the push waits on the broker now
  EXPECT_LT(Took([&] { app_->CustomerSession("alice", "alice-pass-1"); }), kAtOnce)
      << "before the freeze the log-in took " << login_before.count() << " ms";
  EXPECT_LT(Took([&] { Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "rulespool.example"}})); }),
            kAtOnce);
  rule.join();
  EXPECT_NE(rule_answer.msg.find("273"), std::string::npos) << rule_answer.code << " " << rule_answer.msg;
  proxy_->Freeze(false);

  EXPECT_NE(StoredRules(site).find("rules-site.com/frozen*"), std::string::npos);
  EXPECT_TRUE(Collect(caught_up, 20s)) << Dump();
  ExpectVersionsUnique(site);
}

// The journal file an earlier version kept beside an SQLite database: its note is imported at
// start and repaired as it was then (the site sent in full with a new version).
TEST_P(EdgeSync, AnOldJournalFileIsImportedAtStart) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "only SQLite kept a journal file";
  const std::string site = MustCreate("old-journal-site.com");
  Ok(SetPage(site, "stored"));
  app_->Stop();
  const std::string file = db().config().DbName + ".outbox";
  {
    data::DBConfig cfg = db().config();
    cfg.DbName = file;
    auto old = data::Data::Open(cfg);
    const std::array<const data::Table*, 1> tables{&data::SendOutbox::Table()};
    data::Migrate(*old, tables);
    data::SendOutbox note{.ID = 4242, .Kind = 2, .SiteID = std::stoll(site), .RegionID = kRegion};
    old->DB(Context::Background()).Insert(note);
  }
  for (auto& n : nodes_) n.got.clear();
  Start("");
  auto resent = [&] {
    for (const auto& n : nodes_) {
      auto about = About(n, site);
      if (about.empty() || Instruct(about.back()) != "UpdateSite" || LastPage(n, site) != Page("stored")) return false;
    }
    return true;
  };
  EXPECT_TRUE(Collect(resent, 15s)) << Dump();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(file + ".imported"));
  EXPECT_EQ(db_->DB(Context::Background()).Count<data::SendOutbox>(Where("f_id = ?", 4242)), 0);
  ExpectVersionsUnique(site);
}

QV_ENGINE_SUITE(EdgeSync);

}  // namespace
}  // namespace qv::broker_test
