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

struct Edge;

// Members in build order: later ones use earlier ones and are destroyed first.
struct Plans final : Module {
  static constexpr std::string_view kName = "plans";
  using Needs = std::tuple<Edge>;
  explicit Plans(Builder<Plans>& b);

  repo::PlanRepo& plans() const { return *plans_; }
  repo::SitePlanRepo& site_plans() const { return *site_plans_; }
  aggr::PlanFactory& plan_factory() const { return *plan_factory_; }
  aggr::SitePlanFactory& site_plan_factory() const { return *site_plan_factory_; }

 private:
  std::unique_ptr<repo::PlanRepo> plans_;
  std::unique_ptr<repo::SitePlanRepo> site_plans_;
  std::unique_ptr<aggr::PlanFactory> plan_factory_;
  std::unique_ptr<aggr::SitePlanFactory> site_plan_factory_;
  std::unique_ptr<biz::PlanUseCase> plan_uc_;
  std::unique_ptr<service::admin::PlanService> admin_plans_;
  std::unique_ptr<service::users::PlanService> customer_plans_;
};

}  // namespace qv::module
