#pragma once
// The plans domain of the object graph: the plan and site-plan stores, their factories and the
// plan use case, over the edge domain's regions and the process event bus; then, once accounts,
// money and sites exist, the binding engine and the site-plan use case.
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site_binding.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_plan_bind.h"
#include "internal/biz/graph/accounts.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/graph/money.h"
#include "internal/biz/graph/sites.h"
#include "internal/biz/plan_usecase.h"
#include "internal/biz/site_plan_usecase.h"
#include "internal/data/db/data.h"
#include "internal/data/eventbus/eventbus.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/site_plan_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Plans {
  std::unique_ptr<repo::PlanRepo> plans;
  std::unique_ptr<repo::SitePlanRepo> site_plans;
  std::unique_ptr<aggr::PlanFactory> plan_factory;
  std::unique_ptr<aggr::SitePlanFactory> site_plan_factory;
  std::unique_ptr<biz::PlanUseCase> plan_uc;
  // The sites' binder (SitesOptions.plans): binding fails until BuildPlanBinding attaches it.
  std::unique_ptr<aggr::SitePlanEngineBinder> binder;
  // Set by BuildPlanBinding.
  std::unique_ptr<aggr::SitePlanBindFactory> bind_factory;
  std::unique_ptr<biz::SitePlanUseCase> site_plan_uc;
};

std::unique_ptr<Plans> BuildPlans(data::Data& data, const Clock& clock, Edge& edge, eventbus::EventBus& bus);

// The binding engine over the other domains, attached to the sites' binder. All outlive `p`'s use.
void BuildPlanBinding(Plans& p, Accounts& accounts, Edge& edge, Money& money, Sites& sites, const Clock& clock);

// What the "planLimitChanged" consumer needs of one current binding. A bandwidth binding reports
// its bought bandwidth (or its lower custom limit) as an enabled custom limit, since the event
// carries no bandwidth for bandwidth plans and the nodes must keep what was bought.
struct PlanLimitBinding {
  snowflake::SFID SiteID = 0;
  int32_t EnableCustomBandwidthLimit = 0;
  int64_t CustomBandwidthLimit = 0;
};
std::vector<PlanLimitBinding> CurrentBindingsOfPlan(Plans& p, const Context& ctx, snowflake::SFID plan_id);
// The site aggregate's limit push.
void NoticeNodePlanChanged(Sites& sites, const Context& ctx, snowflake::SFID site_id, int64_t limit_file_size,
                           int64_t limit_cache_ttl, int64_t limit_bandwidth);

}  // namespace qv::graph
