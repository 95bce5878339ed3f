#pragma once
// The site aggregate with its name-server table and resolver, the plan binding engine it binds
// through (each acts on the other, so they are built together), the repair of unconfirmed sends,
// the name-server job and the plan-change events.
#include <memory>

#include "internal/biz/aggr/send_repair.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_binding.h"
#include "internal/biz/aggr/site_messenger.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/module/module.h"
#include "pkg/lookup_soa/lookup_soa.h"

namespace qv::module {

inline constexpr std::string_view kNsCheckSpec = "0 */30 * * * ?";  // minutes 0 and 30

struct Settings;
struct Accounts;
struct Money;
struct Dns;
struct Edge;
struct Plans;
struct RuleStore;
struct SiteStore;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Sites final : Module {
  static constexpr std::string_view kName = "sites";
  using Needs = std::tuple<Settings, Accounts, Money, Dns, Edge, Plans, RuleStore, SiteStore>;
  explicit Sites(Builder<Sites>& b);
  ~Sites() override;
  void Stop() override;

  void NsCheckTask(const Context& ctx);

  repo::SiteRepo& repo() const { return repo_; }  // the site_store module's
  aggr::SiteMessenger& messenger() const { return *messenger_; }
  aggr::SitePlanBinder& binder() const { return *binder_; }
  aggr::SitePlanBindFactory& bind_factory() const { return *bind_factory_; }
  aggr::SiteFactory& factory() const { return *factory_; }

 private:
  repo::SiteRepo& repo_;
  std::unique_ptr<aggr::SiteMessenger> messenger_;
  std::unique_ptr<lookup_soa::Resolver> resolver_;
  std::unique_ptr<aggr::SiteNsStatusTable> ns_table_;
  std::unique_ptr<aggr::SitePlanEngineBinder> binder_;
  std::unique_ptr<aggr::SiteFactory> factory_;
  std::unique_ptr<aggr::SitePlanBindFactory> bind_factory_;
  std::unique_ptr<aggr::SendRepair> repair_;  // null once stopped
};

}  // namespace qv::module
