#pragma once
// Plans and the site-plan store: the plan and site-plan aggregates and the plan routes. The binding
// engine, which acts on the sites it binds, is built by the sites module.
#include <memory>

#include "internal/biz/aggr/plan.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/plan_usecase.h"
#include "internal/module/module.h"
#include "internal/repo/plan_repo.h"
#include "internal/repo/site_plan_repo.h"
#include "internal/service/admin/plan_service.h"
#include "internal/service/users/plan_service.h"

namespace qv::module {

// Members in build order: later ones use earlier ones and are destroyed first.
struct Plans final : Module {
  explicit Plans(Builder& b);

  std::unique_ptr<repo::PlanRepo> plans;
  std::unique_ptr<repo::SitePlanRepo> site_plans;
  std::unique_ptr<aggr::PlanFactory> plan_factory;
  std::unique_ptr<aggr::SitePlanFactory> site_plan_factory;
  std::unique_ptr<biz::PlanUseCase> plan_uc;
  std::unique_ptr<service::admin::PlanService> admin_plans;
  std::unique_ptr<service::users::PlanService> customer_plans;
};

}  // namespace qv::module
