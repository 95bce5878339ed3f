#include "internal/biz/graph/plans.h"

namespace qv::graph {

std::unique_ptr<Plans> BuildPlans(data::Data& data, const Clock& clock, Edge& edge, eventbus::EventBus& bus) {
  auto p = std::make_unique<Plans>();
  p->plans = repo::NewPlanRepo(data, clock);
  p->site_plans = repo::NewSitePlanRepo(data, data, clock);
  p->plan_factory = std::make_unique<aggr::PlanFactory>(*p->plans, *p->site_plans, *edge.regions, bus);
  p->site_plan_factory = std::make_unique<aggr::SitePlanFactory>(data, *p->site_plans, *p->plans, clock);
  p->plan_uc = std::make_unique<biz::PlanUseCase>(*edge.regions, *p->plan_factory, *p->site_plan_factory);
  return p;
}

}  // namespace qv::graph
