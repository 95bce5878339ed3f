#pragma once
// The sites domain of the object graph: the site store, the site aggregate's factory with its
// name-server table and resolver, and its hooks into the settings. The aggregate's types are only
// declared here, so that the service's wiring can include this beside the edge graph.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/biz/aggr/site_messenger.h"
#include "internal/biz/graph/dns.h"
#include "internal/biz/graph/settings.h"
#include "internal/conf/conf.h"
#include "internal/data/db/data.h"
#include "pkg/context/context.h"

namespace qv::aggr {
class SiteFactory;
class SiteNsStatusTable;
class SitePlanBinder;
class SitePlanFactory;
class SiteRuleSource;
}  // namespace qv::aggr
namespace qv::repo {
class SiteRepo;
class NodeRepo;
class RegionRepo;
class AssignedDomainRepo;
}  // namespace qv::repo
namespace qv::lookup_soa {
class Resolver;
}

namespace qv::graph {

struct SitesOptions {
  // The plan binding engine and the site rules; null while their subsystems are absent. Without
  // `plans`, the site-plan aggregate (when given) answers the current plans and binding fails.
  aggr::SitePlanBinder* plans = nullptr;
  const aggr::SitePlanFactory* site_plans = nullptr;
  aggr::SiteRuleSource* rules = nullptr;
  // The send journal (null: changes are not journalled).
  data::Outbox* outbox = nullptr;
  std::string crash_point;  // testing only
  // NS lookups; empty: c-ares against dns.ns_resolver (first nameserver of /etc/resolv.conf).
  std::function<std::vector<std::string>(std::string_view domain)> ns_lookup;
  std::size_t ns_workers = 8;
  int ns_attempts = 5;
  std::chrono::milliseconds ns_retry_pause{3000};
};

struct SiteHookGate;

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Sites {
  std::unique_ptr<repo::SiteRepo> repo;
  std::unique_ptr<aggr::SiteMessenger> messenger;
  std::unique_ptr<lookup_soa::Resolver> resolver;
  std::unique_ptr<aggr::SitePlanBinder> plan_binder;  // over the site-plan aggregate
  std::unique_ptr<aggr::SiteNsStatusTable> ns_table;
  std::unique_ptr<aggr::SiteFactory> factory;
  // Closed first on destruction: the settings' hooks then do nothing.
  std::shared_ptr<SiteHookGate> hooks;

  Sites();
  ~Sites();
  // One name-server pass (the clock server's job): queues the checks and returns.
  void NsCheckTask(const Context& ctx);
};

// Sets the "port_protocol" and "ns_srv" hooks of `settings`; `messenger` is the site view of the
// edge graph's node messenger (aggr::NewSiteMessenger).
std::unique_ptr<Sites> BuildSites(data::Data& data, const conf::Bootstrap& bc, Settings& settings, Dns& dns,
                                  std::unique_ptr<aggr::SiteMessenger> messenger, repo::NodeRepo& nodes,
                                  repo::RegionRepo& regions, repo::AssignedDomainRepo& assigned_domains,
                                  SitesOptions opts = {});

}  // namespace qv::graph
