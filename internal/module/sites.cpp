#include "internal/module/sites.h"

#include "internal/data/db/outbox.h"
#include "internal/module/accounts.h"
#include "internal/module/dns.h"
#include "internal/module/edge.h"
#include "internal/module/money.h"
#include "internal/module/plans.h"
#include "internal/module/rule_store.h"
#include "internal/module/settings.h"
#include "internal/module/site_store.h"
#include "internal/model/cmd/site_plan.h"

namespace qv::module {

Sites::Sites(Builder& b) : peers_(b.base.peers) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& settings = b.Need<Settings>("settings");
  auto& accounts = b.Need<Accounts>("accounts");
  auto& money = b.Need<Money>("money");
  auto& dns = b.Need<Dns>("dns");
  auto& edge = b.Need<Edge>("edge");
  auto& plans = b.Need<Plans>("plans");
  auto& rules = b.Need<RuleStore>("rule_store");
  repo = b.Need<SiteStore>("site_store").repo.get();
  messenger = aggr::NewSiteMessenger(*edge.ats);
  resolver = std::make_unique<lookup_soa::Resolver>(bc.dns.ns_resolver);
  ns_table = std::make_unique<aggr::SiteNsStatusTable>();
  aggr::NsLookup lookup = peers_.ns_lookup;
  if (!lookup) lookup = [r = resolver.get()](std::string_view domain) { return r->NsServer(domain); };
  auto binder = [this, &plans, &accounts, &money, &edge, &clock](aggr::SiteFactory& f) {
    bind_factory = std::make_unique<aggr::SitePlanBindFactory>(
        aggr::SitePlanBindDeps{.transaction = plans.site_plan_factory->Transaction(),
                               .site_plans = *plans.site_plan_factory,
                               .plans = *plans.plan_factory,
                               .users = *accounts.users,
                               .wallet = *money.wallet,
                               .bills = *money.bill_factory,
                               .ledger = *money.ledger,
                               .news = *money.news,
                               .regions = *edge.regions,
                               .clock = clock},
        f, *repo);
    return std::make_unique<aggr::SitePlanEngineBinder>(*plans.site_plan_factory, *bind_factory);
  };
  factory = std::make_unique<aggr::SiteFactory>(
      aggr::SiteDeps{.sites = *repo,
                     .data = data,
                     .ats = *messenger,
                     .nodes = *edge.nodes,
                     .regions = *edge.regions,
                     .assigned_domains = *edge.assigned_domains,
                     .system = *settings.repo,
                     .zone_records = *dns.origin_repo,
                     .dns = *dns.factory,
                     .plans = std::move(binder),
                     .rules = rules.source.get(),
                     .outbox = peers_.outbox},
      *ns_table, std::move(lookup),
      aggr::SiteOptions{.mgr_domain = bc.ats.mgr_domain,
                        .ns_workers = 8,
                        .ns_attempts = peers_.ns_attempts,
                        .ns_retry_pause = peers_.ns_retry_pause,
                        .crash_point = bc.testing.enable ? bc.testing.crash_point : std::string()});

  // Sends the nodes did not confirm are repaired from the journal: woken when a note is released
  // and when a broker connection comes up.
  if (auto* outbox = peers_.outbox) {
    repair = std::make_unique<aggr::SendRepair>(*outbox, *factory);
    auto wake = [r = repair.get()] { r->Wake(); };
    outbox->OnRelease(wake);
    if (peers_.on_broker_up) peers_.on_broker_up(wake);
  }

  b.registry.jobs.ns_check = [this](const Context& ctx) { NsCheckTask(ctx); };
  b.registry.events.current_bindings = [&plans](const Context& ctx, snowflake::SFID plan) {
    std::vector<server::PlanBinding> out;
    cmd::SitePlanQueryCmd q{.PlanID = plan, .IsCurrent = constant::SitePlanIsCurrent};
    for (const auto& sp : plans.site_plans->Query(ctx, q).list) {
      server::PlanBinding pb{sp.SiteID, sp.EnableCustomBandwidthLimit, sp.CustomBandwidthLimit};
      // The event carries no bandwidth for bandwidth plans: the nodes keep what was bought (or
      // its lower custom limit).
      if (sp.IsBandwidthPlan()) {
        const bool custom = sp.EnableCustomBandwidthLimit == constant::SitePlanEnableBandwidthLimit;
        pb.EnableCustomBandwidthLimit = static_cast<int32_t>(constant::SitePlanEnableBandwidthLimit);
        pb.CustomBandwidthLimit = custom ? std::min(sp.CustomBandwidthLimit, sp.Bandwidth) : sp.Bandwidth;
      }
      out.push_back(pb);
    }
    return out;
  };
  b.registry.events.notice_node_plan_changed = [this](const Context& ctx, const server::NodePlanLimits& l) {
    factory->NewSiteBase()->NoticeNodePlanChanged(ctx, cmd::NoticeNodePlanChangedCmd{.SiteID = l.SiteID,
                                                                                     .LimitFileSize = l.LimitFileSize,
                                                                                     .LimitCacheTTL = l.LimitCacheTTL,
                                                                                     .LimitBandwidth = l.LimitBandwidth});
  };
}

void Sites::Stop() {
  // Nothing wakes the repair pass once it is gone.
  if (!repair) return;
  if (peers_.on_broker_up) peers_.on_broker_up(nullptr);
  peers_.outbox->OnRelease(nullptr);
  repair.reset();
}

Sites::~Sites() {
  Stop();
  factory.reset();
}

void Sites::NsCheckTask(const Context& ctx) { factory->NewSiteBase()->NsCheckTask(ctx); }

}  // namespace qv::module
