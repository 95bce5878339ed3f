#include "internal/module/plans.h"

#include "internal/module/edge.h"

namespace qv::module {

Plans::Plans(Builder& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  auto& edge = b.Need<Edge>("edge");
  plans = repo::NewPlanRepo(data, clock);
  site_plans = repo::NewSitePlanRepo(data, data, clock);
  plan_factory = std::make_unique<aggr::PlanFactory>(*plans, *site_plans, *edge.regions, b.base.bus);
  site_plan_factory = std::make_unique<aggr::SitePlanFactory>(data, *site_plans, *plans, clock);
  plan_uc = std::make_unique<biz::PlanUseCase>(*edge.regions, *plan_factory, *site_plan_factory);
  admin_plans = std::make_unique<service::admin::PlanService>(*plan_uc);
  customer_plans = std::make_unique<service::users::PlanService>(*plan_uc);
  service::admin::RegisterPlanAdminRoutes(b.registry.admin, *admin_plans);
  service::users::RegisterPlanCustomerRoutes(b.registry.user, *customer_plans);
}

}  // namespace qv::module
