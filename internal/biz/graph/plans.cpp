/*
 * Builds the plans domain in two steps and answers the lookups needed when a plan's limits change.
 * BuildPlans makes the stores, the factories and an unattached binder, so that sites can be built
 * against it. BuildPlanBinding later creates the binding engine from accounts, money and sites and
 * attaches it. CurrentBindingsOfPlan reads the affected sites, and NoticeNodePlanChanged passes
 * new limits to the site aggregate.
 */
#include "internal/biz/graph/plans.h"

#include <algorithm>

#include "internal/biz/aggr/site.h"
#include "internal/repo/site_repo.h"

namespace qv::graph {

std::unique_ptr<Plans> BuildPlans(data::Data& data, const Clock& clock, Edge& edge, eventbus::EventBus& bus) {
  auto p = std::make_unique<Plans>();
  p->plans = repo::NewPlanRepo(data, clock);
  p->site_plans = repo::NewSitePlanRepo(data, data, clock);
  p->plan_factory = std::make_unique<aggr::PlanFactory>(*p->plans, *p->site_plans, *edge.regions, bus);
  p->site_plan_factory = std::make_unique<aggr::SitePlanFactory>(data, *p->site_plans, *p->plans, clock);
  p->plan_uc = std::make_unique<biz::PlanUseCase>(*edge.regions, *p->plan_factory, *p->site_plan_factory);
  p->binder = std::make_unique<aggr::SitePlanEngineBinder>(*p->site_plan_factory);
  return p;
}

void BuildPlanBinding(Plans& p, Accounts& accounts, Edge& edge, Money& money, Sites& sites, const Clock& clock) {
  p.bind_factory = std::make_unique<aggr::SitePlanBindFactory>(aggr::SitePlanBindDeps{
      .transaction = p.site_plan_factory->Transaction(),
      .site_plans = *p.site_plan_factory,
      .plans = *p.plan_factory,
      .users = *accounts.users,
      .wallet = *money.wallet,
      .bills = *money.bill_factory,
      .ledger = *money.ledger,
      .news = *money.news,
      .regions = *edge.regions,
      .clock = clock});
  // The engine gets its sites before Attach makes it reachable through the binder, so no binding
  // can run on an engine without them.
  p.bind_factory->SetSites(sites.factory.get(), sites.repo.get());
  p.binder->Attach(p.bind_factory.get());
  p.site_plan_uc = std::make_unique<biz::SitePlanUseCase>(*p.bind_factory);
}

std::vector<PlanLimitBinding> CurrentBindingsOfPlan(Plans& p, const Context& ctx, snowflake::SFID plan_id) {
  cmd::SitePlanQueryCmd q{.PlanID = plan_id, .IsCurrent = constant::SitePlanIsCurrent};
  auto rows = p.site_plans->Query(ctx, q).list;
  std::vector<PlanLimitBinding> out;
  out.reserve(rows.size());
  for (const auto& sp : rows) {
    PlanLimitBinding b{.SiteID = sp.SiteID,
                       .EnableCustomBandwidthLimit = sp.EnableCustomBandwidthLimit,
                       .CustomBandwidthLimit = sp.CustomBandwidthLimit};
    // Other plans keep their stored flag and limit as they are.
    if (sp.IsBandwidthPlan()) {
      const bool custom = sp.EnableCustomBandwidthLimit == constant::SitePlanEnableBandwidthLimit;
      b.EnableCustomBandwidthLimit = static_cast<int32_t>(constant::SitePlanEnableBandwidthLimit);
      // The custom limit can lower the bought bandwidth but not raise it. With Bandwidth 100, an
      // enabled custom limit of 40 gives 40 and one of 150 gives 100; with the custom limit off
      // the result is 100.
      b.CustomBandwidthLimit = custom ? std::min(sp.CustomBandwidthLimit, sp.Bandwidth) : sp.Bandwidth;
    }
    out.push_back(b);
  }
  return out;
}

void NoticeNodePlanChanged(Sites& sites, const Context& ctx, snowflake::SFID site_id, int64_t limit_file_size,
                           int64_t limit_cache_ttl, int64_t limit_bandwidth) {
  sites.factory->NewSiteBase()->NoticeNodePlanChanged(ctx, cmd::NoticeNodePlanChangedCmd{.SiteID = site_id,
                                                                                         .LimitFileSize = limit_file_size,
                                                                                         .LimitCacheTTL = limit_cache_ttl,
                                                                                         .LimitBandwidth = limit_bandwidth});
}

}  // namespace qv::graph
