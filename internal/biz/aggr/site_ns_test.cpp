// The name-server check over SQLite against unbound on loopback (QV_TEST_UNBOUND,
// QV_TEST_UNBOUND_CONTROL); skipped without it unless QV_REQUIRE_SERVICES=1.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/seed/testing.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"
#include "internal/module/system.h"
#include "internal/module/testing/harness.h"
#include "pkg/cache/cache.h"
#include "pkg/lookup_soa/lookup_soa.h"

namespace qv::aggr {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return std::string(e.name());
  }
  return "";
}

TEST(SiteNs, ComparisonKeepsSortedListsOnlyWhenTheLengthsMatch) {
  struct Case {
    Names found, platform;
    int64_t status;
    Names found_after, platform_after;
  } cases[] = {
      {{"ns2.x", "ns1.x"}, {"ns1.x", "ns2.x"}, 1, {"ns1.x", "ns2.x"}, {"ns1.x", "ns2.x"}},
      {{"ns2.x"}, {"ns2.x", "ns1.x"}, -1, {"ns2.x"}, {"ns2.x", "ns1.x"}},
      {{"NS1.x", "ns2.x"}, {"ns1.x", "ns2.x"}, -1, {"NS1.x", "ns2.x"}, {"ns1.x", "ns2.x"}},
      {{"ns1.x", "ns2.x"}, {"ns1.x", " ns2.x"}, -1, {"ns1.x", "ns2.x"}, {" ns2.x", "ns1.x"}},
      {{}, {}, 1, {}, {}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(CheckNSIsSame(c.found, c.platform), c.status);
    EXPECT_EQ(c.found, c.found_after);
    EXPECT_EQ(c.platform, c.platform_after);
  }
}

class SiteNsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* addr = std::getenv("QV_TEST_UNBOUND");
    const char* ctl = std::getenv("QV_TEST_UNBOUND_CONTROL");
    if (!addr || !*addr || !ctl || !*ctl) {
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_UNBOUND not set";
      GTEST_SKIP() << "no unbound (source .test-services/env)";
    }
    ctl_ = ctl;
    resolver_ = std::make_unique<lookup_soa::Resolver>(addr);
    cache::InitCache(SystemClock());  // the settings store caches what it reads
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    module::Peers peers = module::testing::TestPeers();
    peers.ns_lookup = [this](std::string_view domain) {
      {
        std::lock_guard l(mu_);
        ++lookups_[std::string(domain)];
      }
      return resolver_->NsServer(domain);
    };
    peers.ns_retry_pause = 20ms;
    // "system" writes the settings with the sites' hooks, as the console does.
    h_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"system"},
                                                    module::testing::TestConfig(), std::move(peers));
    sites_ = &h_->Get<module::Sites>();
    base_ = sites_->factory().NewSiteBase();
  }
  void TearDown() override {
    base_.reset();
    h_.reset();
  }

  std::string Zone(std::string_view label) { return fmt::format("{}-{}.test", label, ::getpid()); }
  int64_t AddSite(const std::string& domain) {
    pobj::Site s{.ID = 0, .UserID = 1, .RegionID = 1, .AssignedDomainID = 1, .AssignedDomainCname = "x.pool.net",
                 .Domain = domain};
    data_->DB(bg_).Insert(s);
    return s.ID;
  }
  void Record(const std::string& rr) {
    ASSERT_EQ(std::system(fmt::format("{} local_data '{}' >/dev/null", ctl_, rr).c_str()), 0) << rr;
  }
  int Lookups(const std::string& domain) {
    std::lock_guard l(mu_);
    return lookups_[domain];
  }
  void SetNsSrv(const std::string& names) {
    h_->Get<module::System>().uc().Update(bg_, "ns_srv", fmt::format(R"({{"domain_names":"{}"}})", names));
  }

  Context bg_ = Context::Background();
  FakeClock clock_{1700000000000};
  std::string ctl_;
  std::unique_ptr<lookup_soa::Resolver> resolver_;
  std::mutex mu_;
  std::map<std::string, int> lookups_;
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> h_;
  module::Sites* sites_ = nullptr;
  std::unique_ptr<SiteBase> base_;
};

TEST_F(SiteNsCheck, FreshAndKeptResults) {
  const auto good = Zone("good"), half = Zone("half");
  Record(good + ". 60 IN NS ns2.cdn.test.");
  Record(good + ". 60 IN NS ns1.cdn.test.");
  Record(half + ". 60 IN NS ns2.cdn.test.");
  const int64_t good_id = AddSite(good), half_id = AddSite(half);

  // Without "ns_srv" the lookup still runs, then the platform list is missing.
  EXPECT_EQ(Thrown([&] { base_->ValidateNS(bg_, good_id); }), "ErrorGetSystem");
  EXPECT_EQ(Lookups(good), 1);
  EXPECT_EQ(Thrown([&] { base_->NsCheckTask(bg_); }), "ErrorGetSystem");
  EXPECT_EQ(Thrown([&] { base_->CheckNSDO(bg_, good_id); }), "ErrorGetSystem");

  SetNsSrv("ns2.cdn.test,ns1.cdn.test");
  sites_->factory().WaitIdle();  // the pass the setting started
  SiteNsStatusTable fresh;
  auto before = GetNsInfo(fresh, entity::Site(*data_->DB(bg_).Get<pobj::Site>(good_id)), {"a", "b"});
  EXPECT_EQ(before.NSStatus, -1);
  EXPECT_TRUE(before.NSRecord.empty());
  EXPECT_EQ(before.ReplaceNSRecord, (Names{"a", "b"}));

  auto r = base_->ValidateNS(bg_, good_id);
  EXPECT_EQ(r.SiteID, good_id);
  EXPECT_EQ(r.Item.NSStatus, 1);
  EXPECT_EQ(r.Item.NSRecord, (Names{"ns1.cdn.test", "ns2.cdn.test"}));
  EXPECT_EQ(r.Item.ReplaceNSRecord, (Names{"ns1.cdn.test", "ns2.cdn.test"}));
  auto kept = base_->CheckNSDO(bg_, good_id);
  EXPECT_EQ(kept.Item.NSStatus, 1);
  EXPECT_EQ(kept.Item.NSRecord, r.Item.NSRecord);

  auto h = base_->ValidateNS(bg_, half_id);
  EXPECT_EQ(h.Item.NSStatus, -1);
  EXPECT_EQ(h.Item.NSRecord, (Names{"ns2.cdn.test"}));
  EXPECT_EQ(h.Item.ReplaceNSRecord, (Names{"ns2.cdn.test", "ns1.cdn.test"}));  // setting order
}

TEST_F(SiteNsCheck, APassRetriesADomainWithoutAnswer) {
  const auto good = Zone("pass"), none = Zone("none");
  Record(good + ". 60 IN NS ns1.cdn.test.");
  AddSite(good);
  AddSite(none);
  SetNsSrv("ns1.cdn.test");  // starts a pass in the background, once the setting has committed
  for (int i = 0; i < 500 && Lookups(none) < 5; ++i) std::this_thread::sleep_for(10ms);
  sites_->factory().WaitIdle();
  base_->NsCheckTask(bg_);
  sites_->factory().WaitIdle();

  EXPECT_EQ(Lookups(good), 2);       // one per pass
  EXPECT_EQ(Lookups(none), 2 * 5);   // five per pass
  auto table = [&](const std::string& d) { return *sites_->factory().NsTable().Get(d); };
  EXPECT_EQ(table(good).NSStatus, 1);
  EXPECT_EQ(table(none).NSStatus, -1);
  EXPECT_TRUE(table(none).NSRecord.empty());
  EXPECT_EQ(table(none).ReplaceNSRecord, (Names{"ns1.cdn.test"}));
}

// A pass reads the sites a page at a time: every live site is checked once, across the
// pages' boundaries, and a deleted one is not.
TEST(SiteNsPass, ChecksEveryLiveSiteOnce) {
  cache::InitCache(SystemClock());
  FakeClock clock{1700000000000};
  data::testing::TempDatabase db("sqlite");
  auto d = db.OpenMigrated();
  std::mutex mu;
  std::map<std::string, int> lookups;
  module::Peers peers = module::testing::TestPeers();
  peers.ns_lookup = [&](std::string_view domain) {
    std::lock_guard l(mu);
    ++lookups[std::string(domain)];
    return Names{"ns1.cdn.test"};
  };
  module::testing::Harness h(*d, clock, {"system"}, module::testing::TestConfig(), std::move(peers));
  auto& sites = h.Get<module::Sites>();
  const auto bg = Context::Background();
  constexpr int kSites = 1300;
  std::set<std::string> live, deleted;
  d->ExecTx(bg, [&](const Context& tx) {
    for (int i = 0; i < kSites; ++i) {
      pobj::Site s{.ID = 0, .UserID = 1, .RegionID = 1, .AssignedDomainID = 1, .AssignedDomainCname = "x.pool.net",
                   .Domain = fmt::format("s{}.test", i)};
      d->DB(tx).Insert(s);
      if (i % 100 == 7) {
        d->DB(tx).Delete<pobj::Site>(data::Where("f_id = ?", s.ID));
        deleted.insert(s.Domain);
      } else {
        live.insert(s.Domain);
      }
    }
  });
  // Writing the setting starts a pass once it has committed.
  h.Get<module::System>().uc().Update(bg, "ns_srv", R"({"domain_names":"ns1.cdn.test"})");
  sites.factory().WaitIdle();

  std::lock_guard l(mu);
  EXPECT_EQ(lookups.size(), live.size());
  for (const auto& domain : live) {
    EXPECT_EQ(lookups[domain], 1) << domain;
    auto item = sites.factory().NsTable().Get(domain);
    ASSERT_TRUE(item) << domain;
    EXPECT_EQ(item->NSStatus, 1);
  }
  for (const auto& domain : deleted) EXPECT_FALSE(lookups.count(domain)) << domain;
}

// The plan limits the nodes get: the bandwidth of bandwidth and free plans, none for flow plans.
TEST(SitePlanLimits, ComeFromTheCurrentBindingsPlan) {
  cache::InitCache(SystemClock());
  FakeClock clock{1700000000000};
  data::testing::TempDatabase db("sqlite");
  auto d = db.OpenMigrated();
  module::testing::Harness h(*d, clock, {"sites"});
  auto& sites = h.Get<module::Sites>();
  auto& binder = sites.binder();
  const auto bg = Context::Background();
  struct Case {
    int32_t type;
    const char* details;
    int64_t bandwidth;
  } cases[] = {
      {1, R"([{"GreaterThan":0,"LessThan":0,"UintPrice":100}])", 0},
      {2, R"({"Base":{"Bandwidth":2048,"Time":2592000,"Price":100},"Discounts":null})", 2048},
      {3, R"({"Bandwidth":512})", 512},
  };
  int64_t site = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    pobj::Plan plan{
        .Name = "p", .Type = c.type, .DetailsJSON = c.details, .LimitFileSize = 1 << 20, .LimitCacheTTL = 60};
    d->DB(bg).Insert(plan);
    pobj::SitePlan bind{.SiteID = ++site, .PlanID = plan.ID, .PlanType = c.type};
    d->DB(bg).Insert(bind);
    auto limits = binder.GetCurrentPlan(bg, site);
    EXPECT_EQ(limits.PlanType, c.type);
    EXPECT_EQ(limits.LimitFileSize, 1 << 20);
    EXPECT_EQ(limits.LimitCacheTTL, 60);
    EXPECT_EQ(limits.PlanBandwidth, c.bandwidth);
  }
  EXPECT_ANY_THROW(binder.GetCurrentPlan(bg, 999));
  EXPECT_ANY_THROW(binder.NewBind(bg, sites.factory(), {}));
}

}  // namespace
}  // namespace qv::aggr
