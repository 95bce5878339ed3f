#pragma once
// The site and site-plan routes of both listeners: one site use case (its listing shows plans and
// certificate states, a region move re-sends the edge certificate) and the binding engine's
// use case.
#include <memory>

#include "internal/biz/site_plan_usecase.h"
#include "internal/biz/site_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/site_plan_service.h"
#include "internal/service/admin/site_service.h"
#include "internal/service/users/site_plan_service.h"
#include "internal/service/users/site_service.h"

namespace qv::module {

struct SiteApi final : Module {
  explicit SiteApi(Builder& b);

  std::unique_ptr<biz::SiteUseCase> uc;
  std::unique_ptr<biz::SitePlanUseCase> site_plan_uc;
  std::unique_ptr<service::admin::SiteService> admin_sites;
  std::unique_ptr<service::users::SiteService> customer_sites;
  std::unique_ptr<service::admin::SitePlanService> admin_site_plans;
  std::unique_ptr<service::users::SitePlanService> customer_site_plans;
};

}  // namespace qv::module
