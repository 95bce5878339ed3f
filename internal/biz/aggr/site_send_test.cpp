// The send road of a site's messages, in process, over a real database and a stand-in broker that
// confirms, refuses, delivers a part of a batch or holds a publish until the test lets it go.
// Fixtures show the meetings that went wrong (a deletion overtaking a change, a plan change
// during a creation, a kill between the confirmation and the version's store); seeded schedules
// then drive random changes of a few sites of every kind, broker faults and simulated crashes at
// every journal step, and check after the start's repair that every node holds what the database
// holds and that no (site, version) was sent with two contents. QV_ROAD_SEED=<seed> replays one
// schedule; QV_ROAD_SCHEDULES=<n> sets how many run.
#include "internal/biz/aggr/site_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/biz/aggr/dns_origin.h"
#include "internal/biz/aggr/page_rule.h"
#include "internal/biz/aggr/plan_limit.h"
#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/aggr/send_repair.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_settings.h"
#include "internal/biz/aggr/site_testing.h"
#include "internal/biz/aggr/transform_rule.h"
#include "internal/data/db/outbox.h"
#include "internal/data/mq/producer.h"
#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/module/dns.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_plan_repo.h"
#include "internal/repo/site_transform_rule_repo.h"
#include "pkg/context/caller.h"
#include "pkg/jsonx/jsonx.h"
#include "pkg/log/capture.h"
#include "pkg/log/log.h"

namespace qv::aggr {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using testing::kOwner;
using testing::Thrown;

// A kill of the process: no layer of the road catches it.
struct SimulatedCrash {};

// ---------------------------------------------------------------------------------------------
// The stand-in broker: what it confirmed, per routing key, in order.

enum class Fate { kConfirm, kRefuse, kPartial, kHold, kCrash };

struct Delivered {
  std::string key;
  std::string body;
};

class StandInBroker final : public mq::MQProducer {
 public:
  // The fate of each publish (called in publish order; not for a held one's release).
  std::function<Fate(std::string_view instruct)> decide;
  // Told when a publish starts waiting.
  std::function<void()> on_hold;

  void Publish(std::string_view body, std::string_view key) override {
    const mq::Message m{body, key};
    PublishAll(Context::Background(), std::span<const mq::Message>(&m, 1));
  }

  void PublishAll(const Context&, std::span<const mq::Message> msgs) override {
    const std::string_view body = msgs.empty() ? std::string_view() : msgs.front().body;
    const auto at = body.find("\"instruct\":\"");
    const std::string_view instruct =
        at == std::string_view::npos ? std::string_view() : body.substr(at + 12, body.find('"', at + 12) - at - 12);
    Fate fate = decide ? decide(instruct) : Fate::kConfirm;
    std::unique_lock lk(mu_);
    if (crashed_) throw SimulatedCrash{};
    if (fate == Fate::kHold) {
      auto slot = std::make_shared<Held>();
      held_.push_back(slot);
      lk.unlock();
      if (on_hold) on_hold();
      lk.lock();
      cv_.wait(lk, [&] { return slot->released || crashed_; });
      if (!slot->released) throw SimulatedCrash{};
      fate = slot->fate;
    }
    switch (fate) {
      case Fate::kConfirm:
        for (const auto& m : msgs) delivered_.push_back({std::string(m.routing_key), std::string(m.body)});
        return;
      case Fate::kPartial:
      case Fate::kCrash:
        for (size_t i = 0; i + 1 < msgs.size(); ++i)
          delivered_.push_back({std::string(msgs[i].routing_key), std::string(msgs[i].body)});
        if (fate == Fate::kCrash) {
          crashed_ = true;
          held_.clear();
          cv_.notify_all();
          throw SimulatedCrash{};
        }
        throw PlainError(std::string(mq::kErrUnconfirmed));
      default:
        throw PlainError(std::string(mq::kErrNotConnected));
    }
  }
  void Start() override {}
  void Stop() override {}

  // Lets the oldest held publish go with `fate`; false when none is held.
  bool Release(Fate fate) {
    std::lock_guard lk(mu_);
    if (held_.empty()) return false;
    held_.front()->released = true;
    held_.front()->fate = fate;
    held_.pop_front();
    cv_.notify_all();
    return true;
  }
  size_t HeldCount() {
    std::lock_guard lk(mu_);
    return held_.size();
  }
  // Every publish from now on (held ones included) ends as the process would.
  void Crash() {
    std::lock_guard lk(mu_);
    crashed_ = true;
    held_.clear();
    cv_.notify_all();
  }
  void Restart() {
    std::lock_guard lk(mu_);
    crashed_ = false;
  }
  bool Crashed() {
    std::lock_guard lk(mu_);
    return crashed_;
  }
  std::vector<Delivered> Log() {
    std::lock_guard lk(mu_);
    return delivered_;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    delivered_.clear();
  }

 private:
  struct Held {
    bool released = false;
    Fate fate = Fate::kConfirm;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Held>> held_;
  std::vector<Delivered> delivered_;
  bool crashed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The nodes: each queue's messages replayed in order.

struct NodeSite {
  bool present = false;
  bool down = false;
  int64_t version = 0;
  json::object parts;
};

const std::set<std::string> kEnvelope = {"domain", "id", "region_id", "user_id", "version"};

std::string SiteIdOf(const json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : std::to_string(v.to_number<int64_t>());
}

// The replay of what the broker confirmed: node key -> site id -> state. Faults of the stream
// itself (a version that does not rise at a node, a (site, version) with two contents) go to
// `faults`.
std::map<std::string, std::map<std::string, NodeSite>> Replay(const std::vector<Delivered>& log,
                                                              std::vector<std::string>& faults) {
  std::map<std::string, std::map<std::string, NodeSite>> nodes;
  std::map<std::pair<std::string, int64_t>, std::string> contents;
  for (const auto& m : log) {
    const auto env = jsonx::Parse(m.body).as_object();
    const std::string instruct(env.at("instruct").as_string());
    const auto& data = env.at("data");
    auto versioned = [&](const json::object& doc, int64_t version, const std::string& id) {
      auto& s = nodes[m.key][id];
      if (s.present && version <= s.version)
        faults.push_back(fmt::format("{} {} v{} after v{} at {}", instruct, id, version, s.version, m.key));
      s.version = std::max(s.version, version);
      // The same version always carries the same message.
      const auto key = std::make_pair(id, version);
      const std::string body = json::serialize(doc);
      auto [it, fresh] = contents.emplace(key, instruct + body);
      if (!fresh && it->second != instruct + body)
        faults.push_back(fmt::format("site {} version {} sent as {} and as {}", id, version, it->second.substr(0, 300),
                                     (instruct + body).substr(0, 300)));
    };
    if (instruct == "AddSite") {
      const auto& d = data.at("data").as_object();
      const std::string id = SiteIdOf(d.at("id"));
      versioned(d, d.at("version").to_number<int64_t>(), id);
      auto& s = nodes[m.key][id];
      s.present = true;
      s.down = false;
      s.parts.clear();
      for (const auto& [k, v] : d)
        if (!kEnvelope.count(std::string(k))) s.parts[k] = v;
    } else if (instruct == "PatchSite" || instruct == "UpdateSite") {
      const auto& d = data.at("data").as_object();
      const std::string id = SiteIdOf(data.at("id"));
      versioned(data.as_object(), data.at("version").to_number<int64_t>(), id);
      auto& s = nodes[m.key][id];
      if (instruct == "PatchSite" && !s.present) continue;
      if (instruct == "UpdateSite") {
        if (!s.present) s.down = false;
        s.present = true;
        s.parts.clear();
      }
      for (const auto& [k, v] : d)
        if (!kEnvelope.count(std::string(k))) s.parts[k] = v;
    } else if (instruct == "RemoveSite") {
      auto& s = nodes[m.key][SiteIdOf(data.at("id"))];
      s.present = false;
      s.down = false;
      s.parts.clear();
    } else if (instruct == "Suspend" || instruct == "Recover") {
      auto& s = nodes[m.key][SiteIdOf(data.at("id"))];
      if (s.present) s.down = instruct == "Suspend";
    }
  }
  return nodes;
}

// A part as compared: absent, {} and an empty or null "data" list are all "none".
std::string Normal(const json::object& parts, std::string_view key) {
  auto it = parts.find(key);
  if (it == parts.end() || it->value().is_null()) return "none";
  const auto& v = it->value();
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.empty()) return "none";
    if (o.size() == 1 && o.contains("data") &&
        (o.at("data").is_null() || (o.at("data").is_array() && o.at("data").as_array().empty())))
      return "none";
    if (key == "cache_config")
      return fmt::format("{}/{}/{}", json::serialize(o.contains("max_file_size") ? o.at("max_file_size") : nullptr),
                         json::serialize(o.contains("refresh") ? o.at("refresh") : nullptr),
                         json::serialize(o.contains("bandwidth_limiting") ? o.at("bandwidth_limiting") : nullptr));
  }
  if (v.is_string() && (v.as_string() == "{}" || v.as_string().empty())) return "none";
  return json::serialize(v);
}

const char* const kCompared[] = {"security_setting", "managed_rule", "cache_config",
                                 "page_rule_config", "transform_rule_config", "subdomain"};

// ---------------------------------------------------------------------------------------------
// The plan binding as the site sees it: a binding row per site and limits the test changes.

class PlanBinder final : public SitePlanBinder {
 public:
  explicit PlanBinder(data::Data& d) : d_(d) {}
  void NewBind(const Context& ctx, SitePlanSites&, const cmd::SitePlanBindCmd& c) override {
    pobj::SitePlan row;
    row.SiteID = c.SiteID;
    row.PlanID = c.PlanID;
    row.OperatedBy = c.OperatedBy;
    d_.DB(ctx).Insert(row);
  }
  void UpdateBind(const Context&, SitePlanSites&, const cmd::SitePlanUpdateBindCmd&) override {}
  SitePlanLimits GetCurrentPlan(const Context&, SFID) override {
    std::lock_guard lk(mu_);
    return limits_;
  }
  void SetCacheTTL(int64_t ttl) {
    std::lock_guard lk(mu_);
    limits_.LimitCacheTTL = ttl;
  }

 private:
  data::Data& d_;
  std::mutex mu_;
  SitePlanLimits limits_{.PlanType = 2, .LimitFileSize = 1048576, .LimitCacheTTL = 3600, .PlanBandwidth = 2048};
};

// ---------------------------------------------------------------------------------------------
// The road over a database and the stand-in broker.

class SiteRoad : public testing::SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    OpenModules(OpenDatabase(GetParam()));
    binder_ = std::make_unique<PlanBinder>(*data_);
    site_plans_ = repo::NewSitePlanRepo(*data_, *data_, clock_);
    pages_repo_ = repo::NewSitePageRuleRepo(*data_);
    trans_repo_ = repo::NewSiteTransFormRepo(*data_);
    pages_ = std::make_unique<SitePageRuleFactory>(*pages_repo_, *data_);
    trans_ = std::make_unique<SiteTransformFactory>(*trans_repo_, *data_);
    rules_ = std::make_unique<StoredSiteRules>(*pages_repo_, *trans_repo_);
    region_[0] = AddRegion("r1", "region1.net");
    region_[1] = AddRegion("r2", "region2.net");
    for (int r = 0; r < 2; ++r)
      for (int n = 0; n < 2; ++n) {
        pobj::Node node{.ID = 100 * (r + 1) + n, .RegionID = region_[r].ID, .Name = fmt::format("n{}{}", r, n),
                        .PublicIP = "198.51.100.1"};
        data_->DB(bg_).Insert(node);
      }
    pobj::AssignedDomain pool{.Domain = "cdnpool.net"};
    data_->DB(bg_).Insert(pool);
    Boot();
  }

  void TearDown() override {
    Shut();
    h_.reset();
  }

  // A process start: the journal, the site aggregate and the repair pass over the same database.
  void Boot() {
    outbox_ = std::make_unique<data::Outbox>(*data_);
    messenger_ = NewSiteMessengerOver(bc_, broker_, *data_, [this] { return connected_.load(); });
    factory_ = std::make_unique<SiteFactory>(
        Deps(*messenger_, *binder_, *rules_, *outbox_), ns_table_,
        [](std::string_view) { return std::vector<std::string>{}; },
        SiteOptions{.mgr_domain = "console.platform.net",
                    .ns_workers = 1,
                    .on_step = [this](std::string_view step) { OnStep(step); },
                    .on_lock = [this] { Changed(); }});
    push_ = std::make_unique<SiteRulePush>(*site_repo_, *factory_, *rules_);
    repair_ = std::make_unique<SendRepair>(*outbox_, *factory_);
  }
  void Shut() {
    repair_.reset();
    push_.reset();
    if (factory_) factory_->WaitIdle();
    factory_.reset();
    messenger_.reset();
    outbox_.reset();
  }

  // Test switches of the road: a crash at a step, and a hook told of every step.
  virtual void OnStep(std::string_view step) {
    if (step_hook_) step_hook_(step);
  }
  virtual void Changed() {}

  static std::unique_ptr<data::testing::TempDatabase> OpenDatabase(const std::string& engine) {
    // Thousands of small commits: on a memory file system when there is one.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    const bool shm = engine == "sqlite" && std::filesystem::is_directory("/dev/shm");
    if (shm) ::setenv("TMPDIR", "/dev/shm", 1);
    auto db = std::make_unique<data::testing::TempDatabase>(engine);
    if (shm) old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    return db;
  }

  Context Admin() { return caller::WithCaller(bg_, "1", caller::kRoleAdmin); }
  SiteBase Base() { return SiteBase(*factory_); }
  cmd::SiteCreateCmd CreateCmd(std::string domain, int region = 0) {
    return cmd::SiteCreateCmd{.Domain = std::move(domain),
                              .PlanID = plan_,
                              .PlanType = 1,
                              .AssignedDomainCname = fmt::format("c{}.cdnpool.net", ++cnames_),
                              .AssignedDomainID = 1,
                              .UserID = kOwner,
                              .RegionID = region_[region].ID,
                              .RegionCname = region_[region].Cname};
  }

  // The instructions node `node` got about `site`, in order.
  std::vector<std::string> Told(int64_t node, int64_t site) {
    std::vector<std::string> out;
    const std::string key = fmt::format("varnik_{}", node), id = std::to_string(site);
    for (const auto& m : broker_.Log()) {
      if (m.key != key || m.body.find(id) == std::string::npos) continue;
      const auto env = jsonx::Parse(m.body).as_object();
      out.emplace_back(env.at("instruct").as_string());
    }
    return out;
  }
  // The last versioned document `node` got about `site`.
  json::object LastDocument(int64_t node, int64_t site) {
    json::object last;
    const std::string key = fmt::format("varnik_{}", node), id = std::to_string(site);
    for (const auto& m : broker_.Log())
      if (m.key == key && m.body.find(id) != std::string::npos) {
        auto env = jsonx::Parse(m.body).as_object();
        if (env.at("instruct") != "RemoveSite" && env.at("instruct") != "Suspend" && env.at("instruct") != "Recover")
          last = env;
      }
    return last;
  }

  // Runs fn on a thread of its own; returns once `ready` holds (polled), the thread still running.
  std::thread Beside(std::function<void()> fn, const std::function<bool()>& ready) {
    std::thread t(std::move(fn));
    for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ready());
    return t;
  }

  // Every difference between the nodes and the database about `sites` (empty: none), faults of
  // the message stream included.
  std::vector<std::string> Differences(const std::vector<int64_t>& sites) {
    std::vector<std::string> faults;
    const auto log = broker_.Log();
    auto nodes = Replay(log, faults);
    std::set<std::string> ids;
    for (int64_t s : sites) ids.insert(std::to_string(s));
    for (const auto& [key, held] : nodes)
      for (const auto& [id, s] : held) ids.insert(id);
    const std::vector<std::pair<int64_t, SFID>> all_nodes = {{100, region_[0].ID}, {101, region_[0].ID},
                                                             {200, region_[1].ID}, {201, region_[1].ID}};
    for (const auto& id : ids) {
      const int64_t site_id = std::stoll(id);
      const auto row = site_repo_->GetSiteByID(bg_, site_id);
      std::map<std::string, std::string> want;
      if (row.ID != 0) {
        SiteBase base(*factory_);
        const auto doc = entity::ToUpdateSiteConfigAtsCmd(
            row, rules_->Parts(bg_, site_id),
            ToSubMainAtsCmds(h_->Get<module::Dns>().origin_repo().List(
                bg_, cmd::DNSRecordOriginListCmd{.SiteID = site_id, .Proxy = dns::ProxyStatus::OPENED})),
            base.GetSitePlanInfo(bg_, site_id));
        const auto parts = jsonx::Parse(jsonx::ToJson(doc, false)).at("data").as_object();
        for (const char* k : kCompared) want[k] = Normal(parts, k);
      }
      for (const auto& [node, region] : all_nodes) {
        const std::string key = fmt::format("varnik_{}", node);
        const NodeSite s = nodes[key].count(id) ? nodes[key][id] : NodeSite{};
        const bool should = row.ID != 0 && row.RegionID == region;
        if (s.present != should) {
          faults.push_back(fmt::format("node {} {} site {}", node, should ? "lacks" : "holds", id));
          continue;
        }
        if (!should) continue;
        if (s.down != (row.IsDown == cmd::kSiteSuspended))
          faults.push_back(fmt::format("node {} site {} down {} stored {}", node, id, s.down, row.IsDown));
        for (const char* k : kCompared)
          if (Normal(s.parts, k) != want[k])
            faults.push_back(fmt::format("node {} site {} {}: {} stored {}", node, id, k, Normal(s.parts, k), want[k]));
      }
    }
    return faults;
  }

  conf::Bootstrap bc_;
  StandInBroker broker_;
  std::unique_ptr<PlanBinder> binder_;
  std::unique_ptr<repo::SitePlanRepo> site_plans_;
  std::unique_ptr<repo::SitePageRuleRepo> pages_repo_;
  std::unique_ptr<repo::SiteTransformRepo> trans_repo_;
  std::unique_ptr<SitePageRuleFactory> pages_;
  std::unique_ptr<SiteTransformFactory> trans_;
  std::unique_ptr<StoredSiteRules> rules_;
  pobj::Region region_[2];
  SiteNsStatusTable ns_table_;
  std::unique_ptr<data::Outbox> outbox_;
  std::unique_ptr<SiteMessenger> messenger_;
  std::unique_ptr<SiteFactory> factory_;
  std::unique_ptr<SiteRulePush> push_;
  std::unique_ptr<SendRepair> repair_;
  std::function<void(std::string_view)> step_hook_;
  std::atomic<bool> connected_{true};  // what the messenger says of the broker connection
  int cnames_ = 0;
  int64_t plan_ = 11;  // the plan new sites are bound to
};

// Holds the next publish of `instruct`, confirms every other.
void HoldNext(StandInBroker& b, std::string instruct) {
  auto armed = std::make_shared<std::atomic<bool>>(true);
  b.decide = [armed, instruct](std::string_view i) {
    return i == instruct && armed->exchange(false) ? Fate::kHold : Fate::kConfirm;
  };
}

TEST_P(SiteRoad, ADeletionWaitsForTheChangeItMeets) {
  const auto site = Base().CreateSiteDO(Customer(), CreateCmd("a.com")).ID;
  // The settings change is stored and its "PatchSite" hangs at the broker with the site's lock.
  HoldNext(broker_, "PatchSite");
  std::thread change([&] {
    EXPECT_EQ(Thrown([&] {
      Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = site, .captcha_fresh = 30, .level = 2});
    }), "");
  });
  for (int i = 0; i < 2000 && broker_.HeldCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(broker_.HeldCount(), 1u);
  std::thread deletion = Beside([&] { EXPECT_EQ(Thrown([&] { Base().DeleteSiteDO(bg_, site); }), ""); },
                                [&] { return factory_->BlockedSends() == 1; });
  broker_.Release(Fate::kConfirm);
  change.join();
  deletion.join();
  for (int64_t node : {100, 101})
    EXPECT_EQ(Told(node, site), (std::vector<std::string>{"AddSite", "PatchSite", "RemoveSite"}));
  EXPECT_NE(Row(site)->DeletedAt, 0);
  EXPECT_TRUE(outbox_->Abandoned().empty());
}

// A change stored while the deletion's "RemoveSite" is on its way, and a node's sync: both wait
// for the deletion, find the site gone and send nothing.
TEST_P(SiteRoad, SendsThatFindTheirSiteDeletedSendNothing) {
  const auto site = Base().CreateSiteDO(Customer(), CreateCmd("a.com")).ID;
  HoldNext(broker_, "RemoveSite");
  std::thread deletion([&] { Base().DeleteSiteDO(bg_, site); });
  for (int i = 0; i < 2000 && broker_.HeldCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  // Stored before the deletion commits, then waiting for the site's lock.
  std::string answer = "not run";
  std::thread change = Beside(
      [&] {
        answer = Thrown([&] {
          Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = site, .captcha_fresh = 9, .level = 3});
        });
      },
      [&] { return factory_->BlockedSends() == 1; });
  std::string synced = "not run";
  std::thread sync = Beside([&] { synced = Thrown([&] { Base().SyncSiteConfig(bg_, site, false, {}); }); },
                            [&] { return factory_->BlockedSends() == 2; });
  broker_.Release(Fate::kConfirm);
  deletion.join();
  change.join();
  sync.join();
  EXPECT_EQ(answer, "ErrorSiteNotExist");
  EXPECT_EQ(synced, "ErrorSiteNotExist");
  for (int64_t node : {100, 101}) EXPECT_EQ(Told(node, site), (std::vector<std::string>{"AddSite", "RemoveSite"}));
  EXPECT_TRUE(outbox_->Abandoned().empty());
}

TEST_P(SiteRoad, DifferentSitesNeverWaitForEachOther) {
  const auto a = Base().CreateSiteDO(Customer(), CreateCmd("a.com")).ID;
  const auto b = Base().CreateSiteDO(Customer(), CreateCmd("b.com")).ID;
  HoldNext(broker_, "PatchSite");
  std::thread held([&] {
    Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = a, .captcha_fresh = 1, .level = 1});
  });
  for (int i = 0; i < 2000 && broker_.HeldCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  // B's change goes through while A's waits at the broker.
  Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = b, .captcha_fresh = 2, .level = 2});
  EXPECT_EQ(Told(100, b), (std::vector<std::string>{"AddSite", "PatchSite"}));
  EXPECT_EQ(Told(100, a), (std::vector<std::string>{"AddSite"}));
  broker_.Release(Fate::kConfirm);
  held.join();
  EXPECT_EQ(Told(100, a), (std::vector<std::string>{"AddSite", "PatchSite"}));
}

TEST_P(SiteRoad, APlanChangeDuringACreationReachesTheNewSite) {
  const auto before = Base().CreateSiteDO(Customer(), CreateCmd("old.com")).ID;
  HoldNext(broker_, "AddSite");
  int64_t created = 0;
  std::thread creation([&] { created = Base().CreateSiteDO(Customer(), CreateCmd("new.com")).ID; });
  for (int i = 0; i < 2000 && broker_.HeldCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  // The plan's limit changes and its bound sites are told, as the limit event does.
  binder_->SetCacheTTL(7311);
  Base().NoticeNodePlanChanged(bg_, Base().GetSitePlanInfo(bg_, before));
  broker_.Release(Fate::kConfirm);
  creation.join();
  ASSERT_NE(created, 0);
  for (int64_t node : {100, 101}) {
    EXPECT_EQ(Told(node, created), (std::vector<std::string>{"AddSite", "PatchSite"}));
    EXPECT_EQ(LastDocument(node, created).at("data").at("data").at("cache_config").at("refresh"), 7311);
  }
  EXPECT_TRUE(Differences({before, created}).empty());
  EXPECT_EQ(Row(created)->Version, 3);
}

// A kill after the broker confirmed a change and before its version was stored: the repair pass
// at the next start sends above every version that went out, whatever was stored.
TEST_P(SiteRoad, AKillBetweenConfirmationAndVersionStoreNeverReusesTheVersion) {
  const auto site = Base().CreateSiteDO(Customer(), CreateCmd("a.com")).ID;
  // A settings change ("PatchSite") and a node's sync ("UpdateSite", whose version only the road
  // stores), killed at each step around the confirmation.
  const std::function<void(int64_t)> changes[] = {
      [&](int64_t n) {
        Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = site, .captcha_fresh = n, .level = 4});
      },
      [&](int64_t) { Base().SyncSiteConfig(bg_, site, false, {}); },
  };
  for (const char* point : {"site_confirmed", "site_sent", "site_version"}) {
    for (size_t c = 0; c < std::size(changes); ++c) {
      SCOPED_TRACE(fmt::format("{} of change {}", point, c));
      step_hook_ = [point](std::string_view step) {
        if (step == point) throw SimulatedCrash{};
      };
      const int64_t stored = Row(site)->Version;
      EXPECT_THROW(changes[c](stored), SimulatedCrash);
      step_hook_ = nullptr;
      Shut();
      Boot();
      // The next change, before the repair pass: above the noted version too.
      Base().UpdateSettingsDO(Customer(),
                              cmd::UpdateSecuritySettingCmd{.id = site, .captcha_fresh = stored + 1, .level = 5});
      EXPECT_TRUE(repair_->RunOnce(bg_));
      EXPECT_TRUE(outbox_->Abandoned().empty());
      EXPECT_EQ(Differences({site}), std::vector<std::string>{});
    }
  }
}

// While the broker is away the repair pass tries nothing; while it refuses, a pass stops at the
// first refused send. Either way it writes summary lines, not a line per site or send.
TEST_P(SiteRoad, TheRepairPassWaitsQuietly) {
  std::vector<int64_t> sites;
  for (const char* d : {"a.com", "b.com", "c.com"}) sites.push_back(Base().CreateSiteDO(Customer(), CreateCmd(d)).ID);
  std::atomic<int> tried{0};
  broker_.decide = [&](std::string_view) {
    ++tried;
    return Fate::kRefuse;
  };
  for (int64_t s : sites)
    EXPECT_EQ(Thrown([&] {
      Base().UpdateSettingsDO(Customer(), cmd::UpdateSecuritySettingCmd{.id = s, .captcha_fresh = 5, .level = 2});
    }), "ErrorExecNode");
  log::LogCapture logs;
  tried = 0;
  connected_ = false;
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(repair_->RunOnce(bg_));
  EXPECT_EQ(tried.load(), 0);
  connected_ = true;
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(repair_->RunOnce(bg_));
  EXPECT_EQ(tried.load(), 3) << "one refused send per pass";
  EXPECT_EQ(logs.Count("send journal"), 1) << logs.All();
  EXPECT_EQ(outbox_->Abandoned().size(), 3u);

  broker_.decide = nullptr;
  EXPECT_TRUE(repair_->RunOnce(bg_));
  EXPECT_EQ(logs.Count("every waiting note finished"), 1);
  EXPECT_EQ(Differences(sites), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Schedules

uint64_t SeedFromEnv(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Each operation draws its broker fates and crashes from a generator of its own, so that a
// schedule replays alike however its threads interleave after a lock is handed over.
thread_local std::mt19937_64* op_rng = nullptr;

class SiteRoadSchedules : public SiteRoad {
 protected:
  // Draws in [0, n) from the operation's generator, or the schedule's.
  uint64_t Draw(uint64_t n) {
    if (op_rng) return std::uniform_int_distribution<uint64_t>(0, n - 1)(*op_rng);
    std::lock_guard lk(rng_mu_);
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_);
  }
  void OnStep(std::string_view step) override {
    if (broker_.Crashed()) throw SimulatedCrash{};
    if (crash_rate_ != 0 && Draw(crash_rate_) == 0) {
      Trace(fmt::format("crash at {}", step));
      broker_.Crash();
      Changed();
      throw SimulatedCrash{};
    }
    SiteRoad::OnStep(step);
  }
  void Changed() override {
    { std::lock_guard lk(run_mu_); }
    run_cv_.notify_all();
  }

  // Starts an operation on a thread of its own.
  void Start(std::string what, std::function<void()> op) {
    {
      std::lock_guard lk(run_mu_);
      ++running_;
    }
    Trace(std::move(what));
    const uint64_t seed = Draw(uint64_t(1) << 62);
    threads_.emplace_back([this, seed, op = std::move(op)] {
      std::mt19937_64 rng(seed);
      op_rng = &rng;
      try {
        op();
      } catch (...) {
      }
      op_rng = nullptr;
      {
        std::lock_guard lk(run_mu_);
        --running_;
      }
      run_cv_.notify_all();
    });
  }
  // Until every operation has ended, waits at the broker, or waits for a site one of those holds.
  bool Quiet() {
    std::unique_lock lk(run_mu_);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (running_ != broker_.HeldCount() + factory_->BlockedSends()) {
      if (std::chrono::steady_clock::now() > until) return false;
      run_cv_.wait_for(lk, 2ms);
    }
    return true;
  }
  void JoinAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // One schedule; its failures name the seed.
  void RunSchedule(uint64_t seed, int number);

  std::mt19937_64 rng_;
  std::mutex rng_mu_;
  uint64_t crash_rate_ = 0;
  std::mutex run_mu_;
  std::condition_variable run_cv_;
  size_t running_ = 0;
  std::vector<std::thread> threads_;
  std::atomic<bool> limits_busy_{false};
  std::mutex trace_mu_;
  std::vector<std::string> trace_;  // what the schedule did, for its failure

  void Trace(std::string line) {
    std::lock_guard lk(trace_mu_);
    trace_.push_back(std::move(line));
  }
  // The schedule and, for the sites named in `faults`, what each node got.
  std::string Story(const std::vector<std::string>& faults) {
    std::string out = "schedule:\n";
    {
      std::lock_guard lk(trace_mu_);
      for (const auto& t : trace_) out += "  " + t + "\n";
    }
    std::set<std::string> sites;
    for (const auto& f : faults)
      for (const auto& m : broker_.Log()) {
        const auto at = m.body.find("\"id\":\"");
        if (at == std::string::npos) continue;
        const std::string id = m.body.substr(at + 6, m.body.find('"', at + 6) - at - 6);
        if (f.find(id) != std::string::npos) sites.insert(id);
      }
    out += "messages:\n";
    for (const auto& m : broker_.Log()) {
      bool about = false;
      for (const auto& id : sites) about = about || m.body.find(id) != std::string::npos;
      if (!about) continue;
      const auto env = jsonx::Parse(m.body).as_object();
      const auto& data = env.at("data").as_object();
      std::string version, refresh;
      if (const auto* v = data.if_contains("version")) version = json::serialize(*v);
      if (const auto* d = data.if_contains("data"); d && d->is_object()) {
        if (const auto* v = d->as_object().if_contains("version")) version = json::serialize(*v);
        if (const auto* c = d->as_object().if_contains("cache_config"); c && c->is_object())
          if (const auto* r = c->as_object().if_contains("refresh")) refresh = " refresh " + json::serialize(*r);
      }
      out += fmt::format("  {} {} v{}{}\n", m.key, json::serialize(env.at("instruct")), version, refresh);
    }
    return out;
  }
};

void SiteRoadSchedules::RunSchedule(uint64_t seed, int number) {
  rng_.seed(seed);
  plan_ = 1000 + number;  // a plan of its own: its sites are this schedule's
  broker_.Clear();
  trace_.clear();
  constexpr int kSlots = 3;
  std::vector<int64_t> current(kSlots, 0);  // the slot's site
  std::vector<int64_t> seen;
  std::mutex slots_mu;
  int serial = 0;
  auto site_of = [&](int slot) {
    std::lock_guard lk(slots_mu);
    return current[slot];
  };
  broker_.decide = [this](std::string_view instruct) {
    const auto d = Draw(100);
    const Fate fate = d < 72 ? Fate::kConfirm
                      : d < 86 ? Fate::kHold
                      : d < 93 ? Fate::kRefuse
                      : d < 98 ? Fate::kPartial
                               : Fate::kCrash;
    static const char* const kNames[] = {"confirmed", "refused", "half delivered", "held", "crashed during"};
    if (fate != Fate::kConfirm) Trace(fmt::format("  {} {}", instruct, kNames[static_cast<int>(fate)]));
    return fate;
  };
  broker_.on_hold = [this] { Changed(); };
  crash_rate_ = 90;

  const int events = 8 + static_cast<int>(Draw(10));
  for (int e = 0; e < events; ++e) {
    if (broker_.HeldCount() > 0 && Draw(3) == 0) {
      const auto d = Draw(10);
      const Fate fate = d < 7 ? Fate::kConfirm : d < 9 ? Fate::kRefuse : Fate::kPartial;
      Trace(fate == Fate::kConfirm ? "confirm the held publish" : "refuse the held publish");
      broker_.Release(fate);
    } else {
      const int slot = static_cast<int>(Draw(kSlots));
      const int64_t site = site_of(slot);
      const int kind = site == 0 ? 0 : static_cast<int>(Draw(13));
      const int n = ++serial;
      switch (kind) {
        case 0:  // creation (again, once the slot's site is gone)
          if (site != 0 && Row(site)->DeletedAt == 0) break;
          Start(fmt::format("create in slot {}", slot), [this, slot, n, number, &current, &seen, &slots_mu] {
            auto created = Base().CreateSiteDO(Customer(), CreateCmd(fmt::format("s{}n{}k{}.com", slot, number, n),
                                                                     static_cast<int>(n % 2)));
            std::lock_guard lk(slots_mu);
            current[slot] = created.ID;
            seen.push_back(created.ID);
          });
          break;
        case 1:
        case 2:
          Start(fmt::format("security of {}", site), [this, site, n] {
            Base().UpdateSettingsDO(Customer(),
                                    cmd::UpdateSecuritySettingCmd{.id = site, .captcha_fresh = 10 + n, .level = 1 + n % 5});
          });
          break;
        case 3:
          Start(fmt::format("page rule of {}", site), [this, site, n] {
            push_->SitePageRuleChange(bg_, site, [&](const Context& tx) {
              pages_->NewSitePageRuleBase()->CreateSitePageRuleDO(
                  tx, {.ID = site, .Status = 1, .Url = fmt::format("example.com/p{}", n)});
            });
          });
          break;
        case 4:
          Start(fmt::format("transform rule of {}", site), [this, site, n] {
            cmd::CreateTransFormRuleCmd c{.ID = site, .Name = fmt::format("t{}", n), .Priority = 1, .Status = 1,
                                          .MatchRule = "ssl", .RuleType = 1, .MatchList = "x"};
            c.HeadRewrite = {{1, "X-A", fmt::format("v{}", n)}};
            push_->SiteTransformRuleChange(
                bg_, site, [&](const Context& tx) { trans_->NewSiteTransformBase()->CreateTransFormRuleDO(tx, c); });
          });
          break;
        case 5:
          Start(fmt::format("proxied record of {}", site), [this, site, n] {
            cmd::DNSRecordOriginAddCmd c;
            c.SiteID = site;
            c.Type = dns::Type::A;
            c.Name = fmt::format("w{}", n % 4);
            c.Content = fmt::format("192.0.2.{}", n % 250 + 1);
            c.TTL = 600;
            c.Proxy = dns::ProxyStatus::OPENED;
            h_->Get<module::Dns>().factory().NewOriginBase(*factory_).Add(bg_, c);
          });
          break;
        case 6: {
          auto records = h_->Get<module::Dns>().origin_repo().List(bg_, cmd::DNSRecordOriginListCmd{.SiteID = site});
          if (records.empty()) break;
          const SFID id = records[Draw(records.size())].ID;
          Start(fmt::format("record delete of {}", site),
                [this, id] { h_->Get<module::Dns>().factory().NewOriginBase(*factory_).Delete(bg_, id); });
          break;
        }
        case 7:  // the plan's cache time changes; every site created so far is told, one after the
                 // other, one change at a time (the limit event's one consumer)
          if (limits_busy_) break;
          limits_busy_ = true;
          Start(fmt::format("cache time {}", 3600 + n), [this, n, &seen, &slots_mu] {
            struct Free {
              std::atomic<bool>& busy;
              ~Free() { busy = false; }
            } free{limits_busy_};
            // The plan's change commits with a note per bound site (NotePlanLimitChange), each
            // handed to its site's send; a note no send took goes to the repair pass.
            std::vector<std::pair<SFID, int64_t>> noted;
            data_->ExecTx(bg_, [&](const Context& tx) {
              OnStep("plan_commit");
              binder_->SetCacheTTL(3600 + n);
              noted = NotePlanLimitChange(tx, *site_plans_, *outbox_, plan_);
            });
            std::map<SFID, int64_t> notes(noted.begin(), noted.end());
            std::vector<int64_t> sites;
            {
              std::lock_guard lk(slots_mu);
              sites = seen;
            }
            for (int64_t s : sites) {
              if (s == 0) continue;
              int64_t note = 0;
              if (auto it = notes.find(s); it != notes.end()) {
                note = it->second;
                notes.erase(it);
              }
              std::optional<cmd::NoticeNodePlanChangedCmd> limits;
              try {
                limits = Base().GetSitePlanInfo(bg_, s);
              } catch (const std::exception&) {
                if (note) outbox_->Release(note);
                continue;
              }
              try {
                Base().NoticeNodePlanChanged(bg_, *limits, note);
              } catch (const std::exception&) {
              }
            }
            std::vector<int64_t> left;
            for (const auto& [s, note] : notes) left.push_back(note);
            if (!left.empty()) outbox_->Release(left);
          });
          break;
        case 8:
          Start(fmt::format("suspend {}", site), [this, site] { Base().SuspendedSiteDo(bg_, site); });
          break;
        case 9:
          Start(fmt::format("recover {}", site), [this, site] { Base().RecoverSiteDo(bg_, site); });
          break;
        case 10:
          Start(fmt::format("delete {}", site), [this, site] { Base().DeleteSiteDO(bg_, site); });
          break;
        case 11: {
          const auto row = Row(site);
          const int to = row->RegionID == region_[0].ID ? 1 : 0;
          Start(fmt::format("move {} to region {}", site, to), [this, site, to] {
            Base().UpdateSitePlanDo(Admin(), std::nullopt,
                                    cmd::ChangeSitePlanCmd{.ID = site, .PlanID = plan_, .RegionID = region_[to].ID, .PlanType = 1});
          });
          break;
        }
        default:
          if (Draw(2) == 0)
            Start(fmt::format("sync {}", site), [this, site] { Base().SyncSiteConfig(bg_, site, false, {}); });
          else
            Start("repair pass", [this] { repair_->RunOnce(bg_); });
      }
    }
    ASSERT_TRUE(Quiet()) << "schedule stuck, seed " << seed << ": " << running_ << " running, "
                         << broker_.HeldCount() << " held, " << factory_->BlockedSends() << " waiting";
    if (broker_.Crashed()) {
      // The process is gone: whatever waited ends, and the next start repairs.
      JoinAll();
      crash_rate_ = 0;
      Shut();
      broker_.Restart();
      Boot();
      crash_rate_ = 90;
    }
  }
  // The broker recovers: what waits goes through, and the start's repair pass finishes the notes.
  crash_rate_ = 0;
  broker_.decide = nullptr;
  while (broker_.Release(Fate::kConfirm)) ASSERT_TRUE(Quiet()) << "seed " << seed;
  ASSERT_TRUE(Quiet()) << "seed " << seed;
  JoinAll();
  if (broker_.Crashed()) {
    Shut();
    broker_.Restart();
    Boot();
  }
  Shut();
  Boot();
  bool clean = false;
  for (int pass = 0; pass < 3 && !clean; ++pass) clean = repair_->RunOnce(bg_);
  EXPECT_TRUE(clean) << "notes left, seed " << seed;
  const auto faults = Differences(seen);
  EXPECT_TRUE(faults.empty()) << "seed " << seed << " (QV_ROAD_SEED=" << seed << " replays it):\n"
                              << fmt::format("{}", fmt::join(faults, "\n")) << "\n" << Story(faults);
}

TEST_P(SiteRoadSchedules, EveryNodeEndsWithWhatIsStored) {
  // Thousands of schedules: their failures are what the test reports, not the service's log.
  log::SetMinLevel(log::Level::Fatal);
  struct Restore {
    ~Restore() { log::SetMinLevel(log::Level::Debug); }
  } restore;
  const uint64_t replay = SeedFromEnv("QV_ROAD_SEED", 0);
  const int count = static_cast<int>(SeedFromEnv("QV_ROAD_SCHEDULES", GetParam() == "sqlite" ? 1000 : 60));
  const uint64_t base = SeedFromEnv("QV_ROAD_BASE_SEED", 20240601);
  const auto t0 = std::chrono::steady_clock::now();
  int ran = 0;
  for (int i = 0; i < (replay ? 1 : count) && !HasFailure(); ++i, ++ran) RunSchedule(replay ? replay : base + i, i);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::printf("%d schedule(s) in %lld ms\n", ran, static_cast<long long>(took.count()));
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteRoad, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Engines, SiteRoadSchedules, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
