/*
 * Assembles the site store, resolver, name-server table and factory, then links the factory to the
 * settings through two hooks. A port-protocol write or a name-server check in the settings reaches
 * the site factory through a shared gate. The destructor closes that gate before the factory goes,
 * so the settings may outlive the sites. Whatever the factory is given from `Sites` itself is
 * created before it.
 */
#include "internal/biz/graph/sites.h"

#include <mutex>

#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_binding.h"
#include "internal/repo/assigned_domain_repo.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "pkg/log/log.h"
#include "pkg/lookup_soa/lookup_soa.h"

namespace qv::graph {

// Shared by `Sites` and the hook closures, whose copies keep it alive after `Sites` is gone. A
// hook holds `mu` for its whole call, so closing the gate waits for a running hook; later ones
// find `factory` null and do nothing. The mutex is not recursive: a hook must not trigger another
// hook on the same thread.
struct SiteHookGate {
  std::mutex mu;
  aggr::SiteFactory* factory = nullptr;
};

// Defined here, not in the header, because the `unique_ptr` members need their complete types.
Sites::Sites() = default;

Sites::~Sites() {
  // `hooks` is still null when BuildSites throws before making the gate.
  if (hooks) {
    std::lock_guard l(hooks->mu);
    hooks->factory = nullptr;
  }
  factory.reset();
}

void Sites::NsCheckTask(const Context& ctx) { factory->NewSiteBase()->NsCheckTask(ctx); }

std::unique_ptr<Sites> BuildSites(data::Data& data, const conf::Bootstrap& bc, Settings& settings, Dns& dns,
                                  std::unique_ptr<aggr::SiteMessenger> messenger, repo::NodeRepo& nodes,
                                  repo::RegionRepo& regions, repo::AssignedDomainRepo& assigned_domains,
                                  SitesOptions opts) {
  auto s = std::make_unique<Sites>();
  s->repo = repo::NewSiteRepo(data);
  s->messenger = std::move(messenger);
  s->resolver = std::make_unique<lookup_soa::Resolver>(bc.dns.ns_resolver);
  s->ns_table = std::make_unique<aggr::SiteNsStatusTable>();
  // An explicit `plans` wins over `site_plans`; with neither, the factory gets a null plan binder.
  if (!opts.plans && opts.site_plans) {
    s->plan_binder = aggr::NewSitePlanBaseBinder(*opts.site_plans);
    opts.plans = s->plan_binder.get();
  }
  aggr::NsLookup lookup = opts.ns_lookup;
  // The closure holds a bare resolver pointer, which stays valid because `resolver` is declared
  // before `factory` and so is destroyed after it.
  if (!lookup) lookup = [r = s->resolver.get()](std::string_view domain) { return r->NsServer(domain); };
  s->factory = std::make_unique<aggr::SiteFactory>(
      aggr::SiteDeps{.sites = *s->repo,
                     .data = data,
                     .ats = *s->messenger,
                     .nodes = nodes,
                     .regions = regions,
                     .assigned_domains = assigned_domains,
                     .system = *settings.repo,
                     .zone_records = *dns.origin_repo,
                     .dns = *dns.factory,
                     .plans = opts.plans,
                     .rules = opts.rules,
                     .outbox = opts.outbox},
      *s->ns_table, std::move(lookup),
      aggr::SiteOptions{.mgr_domain = bc.ats.mgr_domain,
                        .ns_workers = opts.ns_workers,
                        .ns_attempts = opts.ns_attempts,
                        .ns_retry_pause = opts.ns_retry_pause,
                        .crash_point = opts.crash_point});

  s->hooks = std::make_shared<SiteHookGate>();
  s->hooks->factory = s->factory.get();
  settings.factory->SetHooks(aggr::SystemHooks{
      .user_port_change =
          [gate = s->hooks](const Context& tx) {
            std::lock_guard l(gate->mu);
            if (gate->factory) gate->factory->OnPortProtocolWritten(tx);
          },
      .ns_check =
          [gate = s->hooks](const Context& ctx) {
            std::lock_guard l(gate->mu);
            if (gate->factory) gate->factory->NewSiteBase()->NsCheckTask(ctx);
          },
  });
  return s;
}

}  // namespace qv::graph
