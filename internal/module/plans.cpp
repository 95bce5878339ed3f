/*
 * Builds the plan repositories, the two factories over them and a single use case that serves both
 * the admin and the customer routes. Edge must be built first, as its regions are used by the plan
 * factory and the use case.
 */
#include "internal/module/plans.h"

#include "internal/module/edge.h"

namespace qv::module {

Plans::Plans(Builder<Plans>& b) {
  auto& data = b.base.data;
  const auto& clock = b.base.clock;
  auto& edge = b.Need<Edge>();
  plans_ = repo::NewPlanRepo(data, clock);
  site_plans_ = repo::NewSitePlanRepo(data, data, clock);
  // Both factories dereference both repositories, so these must exist by now.
  plan_factory_ = std::make_unique<aggr::PlanFactory>(data, b.base.outbox, *plans_, *site_plans_, edge.regions(), b.base.bus);
  site_plan_factory_ = std::make_unique<aggr::SitePlanFactory>(data, *site_plans_, *plans_, clock);
  plan_uc_ = std::make_unique<biz::PlanUseCase>(edge.regions(), *plan_factory_, *site_plan_factory_);
  admin_plans_ = std::make_unique<service::admin::PlanService>(*plan_uc_);
  customer_plans_ = std::make_unique<service::users::PlanService>(*plan_uc_);
  service::admin::RegisterPlanAdminRoutes(b.registry.admin, *admin_plans_);
  service::users::RegisterPlanCustomerRoutes(b.registry.user, *customer_plans_);
}

}  // namespace qv::module
