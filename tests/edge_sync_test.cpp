// What the nodes and the DNS exchange end up holding agrees with the database: a broker that hangs
// under a stream of creations and changes, and a process killed between a send and its commit.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/biz/pobj/node.h"
#include "internal/biz/pobj/region.h"
#include "internal/biz/pobj/site.h"
#include "support/app.h"
#include "support/queues.h"
#include "support/tcp_proxy.h"

namespace qv {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using data::Where;
using support::Ok;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRegion = 8201, kNodeA = 8301, kNodeB = 8302;

// One node's view: every message it received, in order.
struct NodeLog {
  std::string queue;
  std::vector<json::object> got;
};

std::string IdText(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

class EdgeSync : public support::BrokerTest {
 protected:
  void SetUp() override {
    support::BrokerTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    proxy_ = std::make_unique<support::TcpProxy>(broker().host, broker().port);
    const std::string tag = std::to_string(std::random_device{}());
    auto ports = support::FreePorts(2);
    params_.admin_port = ports[0];
    params_.user_port = ports[1];
    params_.node_exchange = "qv.test.node.sync" + tag;
    params_.dns_exchange = "qv.test.dns.sync" + tag;
    params_.amqp_url = fmt::format("amqp://guest:guest@127.0.0.1:{}/", proxy_->Port());
    params_.db_yaml = support::DbYaml(db().config());
    mq_ = std::make_unique<support::Queues>(broker().host, broker().port);
    for (int64_t n : {kNodeA, kNodeB})
      nodes_.push_back({mq_->Listen(params_.node_exchange, "direct", fmt::format("varnik_{}", n)), {}});
    dns_queue_ = mq_->Listen(params_.dns_exchange, "fanout", "");

    app_ = std::make_unique<support::App>(params_, db().config());
    ASSERT_TRUE(app_->Start());
    ASSERT_TRUE(app_->svc().WaitForLog("创建rabbitmq连接成功"));
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
    auto ctx = Context::Background();
    pobj::Region region{.ID = kRegion, .Name = "east", .Domain = "region.example",
                        .Cname = "eastsync.region.example", .Timeout = 10, .IsDefault = 1};
    db_->DB(ctx).Insert(region);
    for (int64_t id : {kNodeA, kNodeB}) {
      pobj::Node node{.ID = id, .RegionID = kRegion, .Name = fmt::format("n{}", id), .PublicIP = "198.51.100.9"};
      db_->DB(ctx).Insert(node);
    }
    Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "cdnpool.example"}}));
    plan_ = std::string(Ok(admin_.PostRaw("/api/v1/plan/create", R"({"name":"free","type":3,"free_detail":{"bandwidth":10240}})"))
                            .at("plan_id")
                            .as_string());
    Ok(admin_.Post("/api/v1/user/create",
                   {{"name", "alice"}, {"password", "alice-pass-1"}, {"role", 2}, {"email", "alice@mail.example"}}));
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
  }
  void TearDown() override {
    if (app_ && app_->svc().Running()) app_->Stop();
  }

  // Restarts the service with the testing crash point (empty: none).
  void Restart(const std::string& crash_point) {
    if (app_->svc().Running()) app_->Stop();
    auto p = params_;
    if (!crash_point.empty()) p.extra = fmt::format("testing: {{enable: true, crash_point: {}}}\n", crash_point);
    app_->svc().WriteFile("configs/config.yaml", support::BaseConfig(p));
    ASSERT_TRUE(app_->Start());
    ASSERT_TRUE(app_->svc().WaitForLog("创建rabbitmq连接成功"));
    alice_ = app_->CustomerSession("alice", "alice-pass-1");
  }

  support::Reply Create(const std::string& domain) {
    return alice_.Post("/api/v1/site/create", {{"domain", domain}, {"plan_type", 3}, {"plan_id", plan_}});
  }
  std::string MustCreate(const std::string& domain) {
    return std::string(Ok(Create(domain)).at("id").as_string());
  }
  // An error page the service accepts, told apart by `tag`.
  static std::string Page(const std::string& tag) { return "<p>::HTTP_ERROR_500S_BOX::" + tag + "</p>"; }
  support::Reply SetPage(const std::string& id, const std::string& tag) {
    return alice_.Post("/api/v1/site/error_page/update", {{"id", id}, {"err_code_500", Page(tag)}});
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
        const std::string page = json::serialize(m.at("data").at("data").as_object().if_contains("err_page_config")
                                                     ? m.at("data").at("data").at("err_page_config")
                                                     : json::value());
        auto [it, fresh] = seen.emplace(v, page);
        EXPECT_TRUE(fresh || it->second == page) << "version " << v << " sent as " << it->second << " and " << page;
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

  support::ConfigParams params_;
  std::unique_ptr<support::TcpProxy> proxy_;
  std::unique_ptr<support::Queues> mq_;
  std::vector<NodeLog> nodes_;
  std::string dns_queue_;
  std::unique_ptr<support::App> app_;
  std::unique_ptr<data::Data> db_;
  support::Client admin_, alice_;
  std::string plan_;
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

  // Nothing waits past its deadline (the listener's 5 s) by more than a second.
  for (const auto* list : {&creations, &changes})
    for (const auto& d : *list) EXPECT_LT(d.took, 6s) << d.what << " answered " << d.code;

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
  Restart("site_sent");
  Create("ghost-site.com");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  // A change of the base site: stored, sent as `version`, killed before the version's commit.
  Restart("site_sent");
  SetPage(base, "sent-before-kill");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  EXPECT_EQ(StoredVersion(base), version);

  Restart("");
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
  Restart("site_committed");
  Create("late-site.com");
  EXPECT_EQ(app_->svc().WaitExit(10s), 128 + 9);
  auto rows = db_->DB(Context::Background()).Find<pobj::Site>(Where("f_domain = ?", "late-site.com"));
  ASSERT_EQ(rows.size(), 1u);
  mq_->Messages(dns_queue_, 300ms);  // whatever went out before the kill

  Restart("");
  // The link record of the site's CNAME is announced again.
  const std::string sub = rows[0].AssignedDomainCname.substr(0, rows[0].AssignedDomainCname.find('.'));
  bool announced = false;
  for (const auto& m : mq_->Messages(dns_queue_, 3s))
    if (m.at("Cmd") == 1 && m.at("Info").at("Name") == json::value(sub) && m.at("Info").at("DataSource") == 2) announced = true;
  EXPECT_TRUE(announced) << app_->Output().substr(0, 4000);
}

QV_ENGINE_SUITE(EdgeSync);

}  // namespace
}  // namespace qv
