/*
 * Builds the site aggregate together with the plan binding engine and connects both to the job and
 * event registries. Construction runs in one direction: messenger, resolver and name-server table
 * come first, then the binder, the site factory that uses the binder, and last the bind factory
 * and the repair, which use the site factory. The scheduled check and the plan-change events later
 * come back through callbacks that reach that same factory. Shutdown drops the repair before the
 * factory.
 */
#include "internal/module/sites.h"

#include "internal/biz/aggr/plan_limit.h"
#include "internal/biz/aggr/plan_limit_event.h"
#include "internal/data/db/outbox.h"
#include "internal/data/mq/producer.h"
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

Sites::Sites(Builder<Sites>& b) : repo_(b.Need<SiteStore>().repo()) {
  auto& data = b.base.data;
  const auto& peers = b.base.peers;
  const auto& clock = b.base.clock;
  const auto& bc = b.base.config;
  auto& settings = b.Need<Settings>();
  auto& accounts = b.Need<Accounts>();
  auto& money = b.Need<Money>();
  auto& dns = b.Need<Dns>();
  auto& edge = b.Need<Edge>();
  auto& plans = b.Need<Plans>();
  auto& rules = b.Need<RuleStore>();
  // The repair pass tries nothing while the node producer's connection is down.
  std::function<bool()> connected;
  // The pointer form of the cast yields null for any other kind of producer, such as a test's
  // fake, and then connected stays empty. The lambda keeps the raw pointer, so the producer must
  // outlive messenger_.
  if (auto* producer = dynamic_cast<mq::Producer*>(&peers.node_producer))
    connected = [producer] { return producer->Connected(); };
  messenger_ = aggr::NewSiteMessenger(edge.ats(), std::move(connected));
  resolver_ = std::make_unique<lookup_soa::Resolver>(bc.dns.ns_resolver);
  ns_table_ = std::make_unique<aggr::SiteNsStatusTable>();
  aggr::NsLookup lookup = peers.ns_lookup;
  // A lookup supplied by the peers wins; the configured resolver is only the fallback. The raw
  // pointer stays valid because resolver_ is declared before factory_ and so destroyed after it.
  if (!lookup) lookup = [r = resolver_.get()](std::string_view domain) { return r->NsServer(domain); };
  // The binding engine acts on the sites it binds: the site aggregate hands itself to the binder
  // on every binding, and the engines of the other subsystems are built over it.
  const aggr::SitePlanBindDeps engine{.transaction = plans.site_plan_factory().Transaction(),
                                      .site_plans = plans.site_plan_factory(),
                                      .plans = plans.plan_factory(),
                                      .users = accounts.users(),
                                      .wallet = money.wallet(),
                                      .bills = money.bill_factory(),
                                      .ledger = money.ledger(),
                                      .news = money.news(),
                                      .regions = edge.regions(),
                                      .clock = clock};
  // The binder gets no site factory here, which breaks the cycle: the factory below needs a
  // binder, and bind_factory_ further down needs the finished factory.
  binder_ = std::make_unique<aggr::SitePlanEngineBinder>(plans.site_plan_factory(), engine, repo_);
  // The crash point reaches the options only when testing is enabled in the configuration;
  // otherwise it is an empty string.
  factory_ = std::make_unique<aggr::SiteFactory>(
      aggr::SiteDeps{.sites = repo_,
                     .data = data,
                     .ats = *messenger_,
                     .nodes = edge.nodes(),
                     .regions = edge.regions(),
                     .assigned_domains = edge.assigned_domains(),
                     .system = settings.repo(),
                     .zone_records = dns.origin_repo(),
                     .dns = dns.factory(),
                     .plans = *binder_,
                     .rules = rules.source(),
                     .outbox = b.base.outbox},
      *ns_table_, std::move(lookup),
      aggr::SiteOptions{.mgr_domain = bc.ats.mgr_domain,
                        .ns_workers = 8,
                        .ns_attempts = peers.ns_attempts,
                        .ns_retry_pause = peers.ns_retry_pause,
                        .crash_point = bc.testing.enable ? bc.testing.crash_point : std::string()});

  bind_factory_ = std::make_unique<aggr::SitePlanBindFactory>(engine, *factory_, repo_);

  // Sends the nodes did not confirm are repaired from the journal: woken when a note is released
  // and when a broker connection comes up.
  repair_ = std::make_unique<aggr::SendRepair>(b.base.outbox, *factory_, b.base.repair_bell);

  // The callback captures this and dereferences factory_, so no run may begin or continue once the
  // destructor has reset it.
  b.registry.jobs.Add({.name = "nsCheckJob",
                       .spec = std::string(kNsCheckSpec),
                       .run = [this](const Context& ctx) { NsCheckTask(ctx); },
                       .started = "ns检查更新任务开始 job",
                       .failed = "ns检查更新任务失败 job :{}",
                       .finished = "ns检查更新任务结束 job",
                       .at_start = true,
                       .start_failed = "ns检查更新任务失败:{}"});
  b.registry.events.On<aggr::events::NoticeNodePlanChanged>(aggr::PlanLimitNotice{
      .bindings = [&plans](const Context& ctx, snowflake::SFID plan) {
        // Looked up when the event is handled, so the notice works on the plan's bindings of that
        // moment, not of startup.
        return aggr::CurrentPlanBindings(ctx, plans.site_plans(), plan);
      },
      .notice = [this](const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c, int64_t note) {
        factory_->NewSiteBase()->NoticeNodePlanChanged(ctx, c, note);
      },
      .release = [&outbox = b.base.outbox](const std::vector<int64_t>& notes) { outbox.Release(notes); }});
}

void Sites::Stop() { repair_.reset(); }

// Stop may already have run; resetting a null repair_ again does nothing. The factory then goes
// while the messenger, table, resolver and binder it was given still exist.
Sites::~Sites() {
  Stop();
  factory_.reset();
}

void Sites::NsCheckTask(const Context& ctx) { factory_->NewSiteBase()->NsCheckTask(ctx); }

}  // namespace qv::module
