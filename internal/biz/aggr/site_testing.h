#pragma once
// Tests of the site aggregate on each engine: a migrated throwaway database, the modules the
// aggregate stands on (settings, dns, edge) and what a SiteFactory takes from them.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/biz/aggr/site.h"
#include "internal/seed/testing.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/settings.h"
#include "internal/module/site_store.h"
#include "internal/module/testing/harness.h"
#include "pkg/cache/cache.h"
#include "pkg/context/caller.h"

namespace qv::aggr::testing {

// The customer who owns the tests' sites.
inline constexpr int64_t kOwner = 7001;

// The thrown value's table name ("ErrorSiteExist"), the text of anything else, "" for none.
inline std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.name().empty() ? e.message() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class SiteTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Skips an engine whose server is not set (fails under QV_REQUIRE_SERVICES=1). A fixture that
  // adds to it calls this first and returns when IsSkipped() or HasFailure().
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }

  // The modules over `db`, migrated, on clock_.
  void OpenModules(std::unique_ptr<data::testing::TempDatabase> db) {
    cache::InitCache(SystemClock());  // the settings store caches what it reads
    db_ = std::move(db);
    data_ = db_->OpenMigrated();
    h_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"settings", "dns", "edge"});
    site_repo_ = &h_->Get<module::SiteStore>().repo();
  }

  // The modules' stores, with the messenger, plans, rules and journal the test stands in for.
  SiteDeps Deps(SiteMessenger& ats, SitePlanBinder& plans, SiteRuleSource& rules, data::Outbox& outbox) {
    auto& edge = h_->Get<module::Edge>();
    auto& dns = h_->Get<module::Dns>();
    return SiteDeps{.sites = *site_repo_,
                    .data = *data_,
                    .ats = ats,
                    .nodes = edge.nodes(),
                    .regions = edge.regions(),
                    .assigned_domains = edge.assigned_domains(),
                    .system = h_->Get<module::Settings>().repo(),
                    .zone_records = dns.origin_repo(),
                    .dns = dns.factory(),
                    .plans = plans,
                    .rules = rules,
                    .outbox = outbox};
  }

  pobj::Region AddRegion(const std::string& label, const std::string& domain) {
    pobj::Region r{.Name = label, .Domain = domain, .Cname = label + "abcdef." + domain, .Timeout = 10};
    data_->DB(bg_).Insert(r);
    return r;
  }
  Context Customer() { return caller::WithCaller(bg_, std::to_string(kOwner), caller::kRoleCustomer); }
  std::optional<pobj::Site> Row(int64_t id) { return data_->DB(bg_).Unscoped().Get<pobj::Site>(id); }

  Context bg_ = Context::Background();
  FakeClock clock_{1700000000000};
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> h_;
  repo::SiteRepo* site_repo_ = nullptr;
};

}  // namespace qv::aggr::testing
