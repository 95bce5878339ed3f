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

struct Accounts;
struct Edge;
struct Plans;
struct Sites;
struct Certs;

struct SiteApi final : Module {
  static constexpr std::string_view kName = "site_api";
  using Needs = std::tuple<Accounts, Edge, Plans, Sites, Certs>;
  explicit SiteApi(Builder<SiteApi>& b);

 private:
  std::unique_ptr<biz::SiteUseCase> uc_;
  std::unique_ptr<biz::SitePlanUseCase> site_plan_uc_;
  std::unique_ptr<service::admin::SiteService> admin_sites_;
  std::unique_ptr<service::users::SiteService> customer_sites_;
  std::unique_ptr<service::admin::SitePlanService> admin_site_plans_;
  std::unique_ptr<service::users::SitePlanService> customer_site_plans_;
};

}  // namespace qv::module
