#pragma once
// The plans domain of the object graph: the plan and site-plan stores, their factories and the
// plan use case, over the edge domain's regions and the process event bus.
#include <memory>

#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/graph/edge.h"
#include "internal/biz/plan_usecase.h"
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
};

std::unique_ptr<Plans> BuildPlans(data::Data& data, const Clock& clock, Edge& edge, eventbus::EventBus& bus);

}  // namespace qv::graph
