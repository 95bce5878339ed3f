/*
 * Wires site and site-plan requests from the registered routes through a service to a use case,
 * and on to the factories and repositories of five other modules. Admin and customer services are
 * separate objects over the same two use cases, so both sides run the same site logic. Routes are
 * registered last, when the services they refer to exist.
 */
#include "internal/module/site_api.h"

#include "internal/module/accounts.h"
#include "internal/module/certs.h"
#include "internal/module/edge.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"

namespace qv::module {

SiteApi::SiteApi(Builder<SiteApi>& b) {
  const auto& clock = b.base.clock;
  auto& accounts = b.Need<Accounts>();
  auto& edge = b.Need<Edge>();
  auto& plans = b.Need<Plans>();
  auto& sites = b.Need<Sites>();
  auto& certs = b.Need<Certs>();
  uc_ = std::make_unique<biz::SiteUseCase>(biz::SiteUseCaseDeps{.siteFactory = sites.factory(),
                                                               .sites = sites.repo(),
                                                               .assignedDomainFactory = edge.assigned_domain_factory(),
                                                               .regions = edge.regions(),
                                                               .nodes = edge.nodes(),
                                                               .users = accounts.users(),
                                                               .sitePlanFactory = plans.site_plan_factory(),
                                                               .siteCertFactory = certs.site_cert_factory(),
                                                               .clock = clock});
  // This use case needs only the bind factory, which the sites module has already built over its
  // binding engine and site aggregate.
  site_plan_uc_ = std::make_unique<biz::SitePlanUseCase>(sites.bind_factory());
  admin_sites_ = std::make_unique<service::admin::SiteService>(*uc_, clock);
  customer_sites_ = std::make_unique<service::users::SiteService>(*uc_);
  admin_site_plans_ = std::make_unique<service::admin::SitePlanService>(*site_plan_uc_, clock);
  // Unlike its admin counterpart, the customer service also takes the site-plan factory and the
  // site repository directly, beside the shared use case.
  customer_site_plans_ =
      std::make_unique<service::users::SitePlanService>(*site_plan_uc_, plans.site_plan_factory(), sites.repo(), clock);
  service::admin::RegisterSiteAdminRoutes(b.registry.admin, *admin_sites_);
  service::admin::RegisterSitePlanAdminRoutes(b.registry.admin, *admin_site_plans_);
  service::users::RegisterSiteCustomerRoutes(b.registry.user, *customer_sites_);
  service::users::RegisterSitePlanCustomerRoutes(b.registry.user, *customer_site_plans_);
}

}  // namespace qv::module
