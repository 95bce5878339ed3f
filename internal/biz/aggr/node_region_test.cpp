// The node and region aggregates over a real database: what their transactions take back when a
// step fails after the DNS records were touched.
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "internal/biz/aggr/node.h"
#include "internal/biz/aggr/region.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/node_default.h"
#include "internal/model/pobj/region.h"
#include "internal/constant/errors.h"
#include "internal/seed/testing.h"
#include "internal/repo/dns_record_repo.h"

namespace qv::aggr {
namespace {

using dns::Type;

// Both callbacks run the same hook, so a test makes any record notice throw by setting fail, and
// lets all of them pass by clearing it.
class Notifier : public repo::DNSNotifier {
 public:
  void Del(const Context&, const repo::DNSNoticeInfo&) override {
    if (fail) fail();
  }
  void Set(const Context&, const repo::DNSNoticeInfo&) override {
    if (fail) fail();
  }
  // An empty function tests false, which the callbacks check first, since calling an empty
  // std::function would itself throw and look like a broker failure.
  std::function<void()> fail;
};

// The agent and the queue answer every call; connection set-ups are counted.
class Messenger final : public repo::AtsRepo {
 public:
  // Only ConnectionConfig raises this. It is plain memory, so a rolled-back transaction does not
  // lower it, and it shows whether a failed create had reached the agent.
  int set_ups = 0;
  void CacheClearNode(const Context&, const repo::Nodes&) override {}
  void CacheClearSite(const Context&, const repo::Nodes&, const cmd::ClearSiteCacheCmd&) override {}
  void ChangeStatus(const Context&, const repo::Nodes&, int16_t) override {}
  void ConnectionConfig(const Context&, snowflake::SFID, std::string_view) override { ++set_ups; }
  void CreateSite(const Context&, const repo::Nodes&, const jsonx::Raw&) override {}
  void DeleteSite(const Context&, const repo::Nodes&, const cmd::DeleteSiteCmd&) override {}
  void DumpSite(const Context&, const repo::Nodes&) override {}
  void RecoverSite(const Context&, const repo::Nodes&, const cmd::RecoverSiteCmd&) override {}
  void SendCert(const Context&, const repo::Nodes&, const cmd::SendCertAtsCmd&) override {}
  void SuspendedSite(const Context&, const repo::Nodes&, const cmd::SuspendedSiteCmd&) override {}
  void Sync(const Context&, const repo::Nodes&) override {}
  void SyncSiteConfig(const Context&, const repo::Nodes&, const jsonx::Raw&) override {}
  void UpdateSite(const Context&, const repo::Nodes&, const jsonx::Raw&) override {}
  void Upgrade(const Context&, const repo::Nodes&, const cmd::UpgradeNodeCmd&) override {}
};

// The region store, failing the last write of a domain change (the one carrying the new CNAME).
class FailingRegions final : public repo::RegionRepo {
 public:
  // Keeps a reference only, so the wrapped store has to outlive this object.
  explicit FailingRegions(repo::RegionRepo& r) : r_(r) {}
  bool fail = false;
  entity::Region Create(const Context& c, const cmd::CreateRegionCmd& x) override { return r_.Create(c, x); }
  void Delete(const Context& c, const cmd::DeleteRegionCmd& x) override { r_.Delete(c, x); }
  entity::Region Get(const Context& c, const cmd::GetRegionCmd& x) override { return r_.Get(c, x); }
  entity::Region GetByDomain(const Context& c, std::string_view d) override { return r_.GetByDomain(c, d); }
  std::vector<entity::Region> GetByIDs(const Context& c, const std::vector<snowflake::SFID>& ids) override {
    return r_.GetByIDs(c, ids);
  }
  entity::Region GetByName(const Context& c, std::string_view n) override { return r_.GetByName(c, n); }
  std::optional<entity::Region> GetDefault(const Context& c) override { return r_.GetDefault(c); }
  std::vector<entity::Region> GetUnscopedRegionListByIDs(const Context& c,
                                                         const std::vector<snowflake::SFID>& ids) override {
    return r_.GetUnscopedRegionListByIDs(c, ids);
  }
  bool IsExisted(const Context& c, snowflake::SFID id) override { return r_.IsExisted(c, id); }
  repo::ListResult<entity::Region> Query(const Context& c, const cmd::QueryRegionCmd& x) override {
    return r_.Query(c, x);
  }
  entity::Region Update(const Context& c, const cmd::UpdateRegionCmd& x) override {
    // The throw comes before the wrapped store is called, so nothing of this write lands. Updates
    // with an empty RegionCName still pass while fail is set, which lets the earlier steps of a
    // domain change run first.
    if (fail && !x.RegionCName.empty()) throw PlainError("disk full");
    return r_.Update(c, x);
  }

 private:
  repo::RegionRepo& r_;
};

// Reduces a call to one comparable string: the name of an Error, the text of another standard
// exception, or an empty string when nothing was thrown. Error is caught first so that a named
// error is reported by its name and not by its message.
std::string Outcome(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The parameter names the database engine. Every test gets its own migrated temporary database
// with real stores on it; only the notifier, the agent and the region store's failure switch are
// test doubles.
class EdgeAggregates : public ::testing::TestWithParam<std::string> {
 protected:
  static constexpr int64_t kRegion = 1811111111111111111;

  void SetUp() override {
    // Both macros return from SetUp, and the test body does not run after either, so the null
    // members below are never used. A missing engine is a skip unless the run demands the
    // services, in which case it is a failure.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    links_ = repo::NewDNSRecordLinkRepo(*data_);
    origins_ = repo::NewDNSRecordOriginRepo(*data_);
    dns_ = std::make_unique<DNSFactory>(*origins_, *links_, notifier_, *data_);
    nodes_ = repo::NewNodeRepo(*data_, SystemClock());
    regions_ = repo::NewRegionRepo(*data_);
    failing_ = std::make_unique<FailingRegions>(*regions_);
    sites_ = repo::NewSiteRepo(*data_);
    site_holds_ = NewSiteStoreDomainHolds(*sites_);
    defaults_ = repo::NewNodeDefaultRepo(*data_);
    // The node factory gets the failing wrapper, not regions_, so nodes and regions go through the
    // same store; with fail unset it only forwards.
    node_factory_ = std::make_unique<NodeFactory>(NodeDeps{.nodes = *nodes_,
                                                           .ats = ats_,
                                                           .regions = *failing_,
                                                           .data = *data_,
                                                           .sites = *sites_,
                                                           .node_defaults = *defaults_});
    auto db = data_->DB(ctx_);
    // These values are what a new node takes when its command gives none: the create test expects
    // 50, 40 and /cache back as MemoryUsage, DiskRatio and DiskPath.
    pobj::NodeDefault d;
    d.ID = 7;
    d.MemoryUsage = 50;
    d.Ratio = 40;
    d.DiskPath = "/cache";
    db.Insert(d);
    pobj::Region r;
    r.ID = kRegion;
    r.Name = "east";
    r.Domain = "east.com";
    // The name that the A records of the region's nodes are expected under, and the content of the
    // CNAME that the domain test adds.
    r.Cname = "abcdefgh.east.com";
    r.IsDefault = 1;
    db.Insert(r);
  }

  // Type, name, domain and content of every live link record.
  std::multiset<std::string> Records() {
    // A multiset keeps duplicates, so a record written twice, or left behind beside its
    // replacement, makes a comparison fail where a set would hide it.
    std::multiset<std::string> out;
    for (const auto& r : data_->DB(ctx_).Find<pobj::DNSRecordLink>())
      out.insert(r.Type + " " + r.Name + "." + r.Domain + " " + r.Content);
    return out;
  }

  Context ctx_ = Context::Background();
  Notifier notifier_;
  Messenger ats_;
  // Members are destroyed in reverse order, so this order matters: the factories go before the
  // stores they refer to, the stores before data_, and data_ before the temporary database under
  // it.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::DNSRecordLinkRepo> links_;
  std::unique_ptr<repo::DNSRecordOriginRepo> origins_;
  std::unique_ptr<DNSFactory> dns_;
  std::unique_ptr<repo::NodeRepo> nodes_;
  std::unique_ptr<repo::RegionRepo> regions_;
  std::unique_ptr<FailingRegions> failing_;
  std::unique_ptr<repo::SiteRepo> sites_;
  std::unique_ptr<SiteDomainHolds> site_holds_;
  std::unique_ptr<repo::NodeDefaultRepo> defaults_;
  std::unique_ptr<NodeFactory> node_factory_;
};

// The notice fails after the agent was set up, and the create has to leave neither a node nor a
// record. The same command then succeeds, which shows that the failed try left nothing in its way.
TEST_P(EdgeAggregates, ACreateWhoseRecordsFailKeepsNoNode) {
  notifier_.fail = [] { throw PlainError("broker gone"); };
  cmd::CreateNodeCmd c{.Name = "n", .PublicIP = "198.51.100.7", .RegionID = kRegion, .SyncMethod = 2};
  // The notifier's PlainError does not come through as it is: CreateDo reports it as
  // ErrorRegionHandle.
  EXPECT_EQ(Outcome([&] { node_factory_->NewNodeBase()->CreateDo(ctx_, *dns_, c); }), "ErrorRegionHandle");
  // The set-up call is outside the database and stays counted although the node's row is gone.
  EXPECT_EQ(ats_.set_ups, 1);
  EXPECT_EQ(data_->DB(ctx_).Count<pobj::Node>(), 0);
  EXPECT_TRUE(Records().empty());

  notifier_.fail = nullptr;
  auto node = node_factory_->NewNodeBase()->CreateDo(ctx_, *dns_, c);
  auto stored = data_->DB(ctx_).Get<pobj::Node>(node.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->MemoryUsage, 50);
  EXPECT_EQ(stored->DiskRatio, 40);
  EXPECT_EQ(stored->DiskPath, "/cache");
  EXPECT_EQ(Records(), (std::multiset<std::string>{"A abcdefgh.east.com 198.51.100.7"}));
}

// The region's last write fails after its records were handled, so the records and the stored
// CNAME have to come back together. A second run without the failure shows the full result of the
// move.
TEST_P(EdgeAggregates, AFailedDomainChangeLeavesEveryRecordWhereItWas) {
  node_factory_->NewNodeBase()->CreateDo(
      ctx_, *dns_, {.Name = "n", .PublicIP = "198.51.100.7", .RegionID = kRegion, .SyncMethod = 2});
  // A record of another domain that points at the region's CNAME. It has to follow the region when
  // the CNAME changes, and stay as it is when the change fails.
  links_->Add(ctx_, cmd::DNSRecordLinkAddCmd{
                        {.Type = Type::CNAME, .Name = "s1", .Domain = "pool.test", .Content = "abcdefgh.east.com", .TTL = 600}});
  const auto before = Records();

  RegionBase base(*failing_, *data_, *node_factory_, *dns_, *site_holds_);
  failing_->fail = true;
  cmd::UpdateRegionCmd c{.ID = kRegion, .RegionDomain = "moved.com", .IsDefaultRegion = 1};
  // The store's "disk full" surfaces as ErrorData.
  EXPECT_EQ(Outcome([&] { base.UpdateRegion(ctx_, c); }), "ErrorData");
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(regions_->Get(ctx_, {kRegion}).Cname, "abcdefgh.east.com");

  failing_->fail = false;
  // The same object and command are used again, so the earlier failure must not have left state in
  // either.
  base.UpdateRegion(ctx_, c);
  const auto cname = regions_->Get(ctx_, {kRegion}).Cname;
  // The test does not assume what the label is: it takes the part before the first dot of the
  // stored CNAME and requires the rest to be exactly the new domain.
  const auto label = cname.substr(0, cname.find('.'));
  EXPECT_EQ(cname, label + ".moved.com");
  // Exactly two records: the node's A record under the new name and the CNAME with the new
  // content. A leftover under east.com would be a third and fail the comparison.
  EXPECT_EQ(Records(), (std::multiset<std::string>{"A " + label + ".moved.com 198.51.100.7",
                                                   "CNAME s1.pool.test " + cname}));
  // Moving the domain rewrites records, and neither adds nor drops a node.
  EXPECT_EQ(data_->DB(ctx_).Count<pobj::Node>(), 1);
}

// Runs each test once per engine, with the engine's name as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, EdgeAggregates, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
