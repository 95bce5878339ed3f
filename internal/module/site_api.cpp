#include "internal/module/site_api.h"

#include "internal/module/accounts.h"
#include "internal/module/certs.h"
#include "internal/module/edge.h"
#include "internal/module/plans.h"
#include "internal/module/sites.h"

namespace qv::module {

SiteApi::SiteApi(Builder& b) {
  const auto& clock = b.base.clock;
  auto& accounts = b.Need<Accounts>("accounts");
  auto& edge = b.Need<Edge>("edge");
  auto& plans = b.Need<Plans>("plans");
  auto& sites = b.Need<Sites>("sites");
  auto& certs = b.Need<Certs>("certs");
  uc = std::make_unique<biz::SiteUseCase>(biz::SiteUseCaseDeps{.siteFactory = *sites.factory,
                                                               .sites = *sites.repo,
                                                               .assignedDomainFactory = *edge.assigned_domain_factory,
                                                               .regions = *edge.regions,
                                                               .nodes = *edge.nodes,
                                                               .users = *accounts.users,
                                                               .sitePlanFactory = *plans.site_plan_factory,
                                                               .siteCertFactory = *certs.site_cert_factory,
                                                               .clock = clock});
  site_plan_uc = std::make_unique<biz::SitePlanUseCase>(*sites.bind_factory);
  admin_sites = std::make_unique<service::admin::SiteService>(*uc, clock);
  customer_sites = std::make_unique<service::users::SiteService>(*uc);
  admin_site_plans = std::make_unique<service::admin::SitePlanService>(*site_plan_uc, clock);
  customer_site_plans =
      std::make_unique<service::users::SitePlanService>(*site_plan_uc, *plans.site_plan_factory, *sites.repo, clock);
  service::admin::RegisterSiteAdminRoutes(b.registry.admin, *admin_sites);
  service::admin::RegisterSitePlanAdminRoutes(b.registry.admin, *admin_site_plans);
  service::users::RegisterSiteCustomerRoutes(b.registry.user, *customer_sites);
  service::users::RegisterSitePlanCustomerRoutes(b.registry.user, *customer_site_plans);
}

}  // namespace qv::module
