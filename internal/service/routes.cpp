/*
 * Connects the use cases held in Domains to the two HTTP registries, one for administrators and
 * one for customers. Each function walks through the modules and passes the use cases to their
 * registration functions. Optional modules are tested before they are dereferenced, and their
 * routes are left out when absent; the others are dereferenced directly and must be set
 * beforehand. Callbacks and dependencies built here refer back into Domains, so it has to outlive
 * both registries.
 */
#include "internal/service/routes.h"

#include "internal/biz/dns_usecase.h"

#include "internal/service/admin/announcement_service.h"
#include "internal/service/admin/assigned_domain_service.h"
#include "internal/service/admin/bootstrap_service.h"
#include "internal/service/admin/cache_rule_service.h"
#include "internal/service/admin/bill_service.h"
#include "internal/service/admin/dns_service.h"
#include "internal/service/admin/help_service.h"
#include "internal/service/admin/init_default.h"
#include "internal/service/admin/node_default_service.h"
#include "internal/service/admin/node_service.h"
#include "internal/service/admin/region_service.h"
#include "internal/service/admin/plan_service.h"
#include "internal/service/admin/site_cert_service.h"
#include "internal/service/admin/site_rule_service.h"
#include "internal/service/admin/site_plan_service.h"
#include "internal/service/admin/site_service.h"
#include "internal/service/admin/statistic_service.h"
#include "internal/service/admin/system_service.h"
#include "internal/service/admin/user_group_service.h"
#include "internal/service/admin/user_service.h"
#include "internal/service/admin/version_service.h"
#include "internal/service/admin/wallet_service.h"
#include "internal/service/admin/wallet_api.h"
#include "internal/service/users/announcement_service.h"
#include "internal/service/users/bootstrap_service.h"
#include "internal/service/users/cert_service.h"
#include "internal/service/users/site_cert_service.h"
#include "internal/service/users/bill_service.h"
#include "internal/service/users/dns_service.h"
#include "internal/service/users/help_service.h"
#include "internal/service/users/news_service.h"
#include "internal/service/users/plan_service.h"
#include "internal/service/users/site_plan_service.h"
#include "internal/service/users/site_service.h"
#include "internal/service/users/statistic_service.h"
#include "internal/service/users/user_service.h"
#include "internal/service/users/site_rule_service.h"
#include "internal/service/users/wallet_api.h"

namespace qv::service {

namespace {

// Gathers what the site routes of both registries need, so the two get the same dependencies. The
// members filled with `*` must exist. The site plan and certificate factories are passed as
// pointers that may be null, so code using them has to test first. The clock's address points into
// `d`, not to a copy.
biz::SiteUseCaseDeps SiteUseCaseDepsOf(const Domains& d) {
  return {.siteFactory = *d.sites.factory,
          .sites = *d.sites.repo,
          .assignedDomainFactory = *d.edge.assigned_domain_factory,
          .regions = *d.edge.regions,
          .nodes = *d.edge.nodes,
          .users = *d.accounts.users,
          .sitePlanFactory = d.plans.site_plan_factory.get(),
          .siteCertFactory = d.certs ? d.certs->site_cert_factory.get() : nullptr,
          .clock = &d.clock};
}

}  // namespace

// Call once `d` is filled in: the tests for optional modules run here, during registration, so a
// module added later gets no routes.
void RegisterAdminRoutes(server::http::Handlers& admin_handlers, const Domains& d) {
  admin::RegisterUserAdminRoutes(admin_handlers, *d.accounts.user_uc);
  admin::RegisterUserGroupAdminRoutes(admin_handlers, *d.accounts.group_uc);
  admin::RegisterSystemAdmin(admin_handlers, *d.settings.uc, d.clock);
  admin::RegisterInitDefaultRoute(admin_handlers, *d.accounts.user_uc);
  admin::RegisterAssignedDomainAdminRoutes(admin_handlers, *d.edge.assigned_domain_uc);
  admin::RegisterNodeDefaultAdminRoutes(admin_handlers, *d.edge.node_default_uc);
  // Nodes and regions are tested separately, so either can be served without the other.
  if (d.edge.node_uc) admin::RegisterNodeAdminRoutes(admin_handlers, *d.edge.node_uc);
  if (d.edge.region_uc) admin::RegisterRegionAdminRoutes(admin_handlers, *d.edge.region_uc);
  admin::RegisterPlanAdminRoutes(admin_handlers, *d.plans.plan_uc);
  // Plans are registered regardless, while the routes for site plans depend on their own use case.
  if (d.plans.site_plan_uc) admin::RegisterSitePlanAdminRoutes(admin_handlers, *d.plans.site_plan_uc, d.clock);
  admin::RegisterAnnouncementAdminRoutes(admin_handlers, *d.content.announcement_uc);
  admin::RegisterHelpAdminRoutes(admin_handlers, *d.content.help_uc);
  admin::RegisterVersionAdminRoutes(admin_handlers, *d.content.version_uc,
                                    [&a = d.accounts](const Context& c, snowflake::SFID id) { return a.AccountEnabled(c, id); });
  // The verifier is handed to the registry, so it lives as long as the routes stored there. This
  // must come before the notify route, whose guard keeps a reference to it.
  auto& verifier = admin_handlers.Own(std::make_unique<server::middleware::CallbackVerifier>(d.clock));
  admin::RegisterWalletNotifyRoute(admin_handlers, *d.money.wallet_uc, verifier, [&s = d.settings] {
    // The settings are asked on each call, not at registration, so the guard does not hold on to
    // credentials copied at startup.
    auto w = s.WalletService();
    return server::middleware::WalletCredentials{w->app_id, w->secret_key};
  });
  admin::RegisterWalletAdminRoutes(admin_handlers, *d.money.wallet_uc, *d.money.rebate_uc);
  if (d.billing) admin::RegisterBillAdminRoutes(admin_handlers, *d.billing->bill_uc, *d.billing->task_uc);
  if (d.statistics) admin::RegisterStatisticAdminRoutes(admin_handlers, *d.statistics->admin_uc);
  // Registered even without the `certs` module; the certificate factory among the dependencies is
  // null then.
  admin::RegisterSiteAdminRoutes(admin_handlers, SiteUseCaseDepsOf(d), d.clock);
  if (d.certs) admin::RegisterSiteCertAdminRoutes(admin_handlers, *d.certs->site_cert_uc);
  // The `rules` module brings two use cases, and its one test covers both, so a present module
  // must have both set.
  if (d.rules) admin::RegisterSiteRuleAdminRoutes(admin_handlers, *d.rules->page_uc, *d.rules->transform_uc);
  admin::RegisterDNSAdminRoutes(admin_handlers, *d.dns.uc);
  if (d.catalogue) admin::RegisterCacheRuleAdminRoutes(admin_handlers, *d.catalogue->uc);
  admin::RegisterBootstrapAdminRoutes(admin_handlers);
}

// Mirrors the administrators' function with the same tests for optional modules, so an absent
// billing, statistics, rules or certs module is missing from both sides.
void RegisterUserRoutes(server::http::Handlers& user_handlers, const Domains& d) {
  users::RegisterUserCustomerRoutes(user_handlers, *d.accounts.user_uc);
  users::RegisterPlanCustomerRoutes(user_handlers, *d.plans.plan_uc);
  // The test looks at the use case alone, so whoever sets it must also set the site plan factory,
  // which is dereferenced in the same call.
  if (d.plans.site_plan_uc)
    users::RegisterSitePlanCustomerRoutes(user_handlers, *d.plans.site_plan_uc, *d.plans.site_plan_factory,
                                          *d.sites.repo, d.clock);
  users::RegisterHelpCustomerRoutes(user_handlers, *d.content.help_uc);
  users::RegisterAnnouncementCustomerRoutes(user_handlers, *d.content.announcement_uc, d.clock);
  users::RegisterNewsCustomerRoutes(user_handlers, *d.money.news_uc);
  users::RegisterWalletCustomerRoutes(user_handlers, *d.money.wallet_uc, *d.money.cost_flow_uc);
  if (d.billing) users::RegisterBillCustomerRoutes(user_handlers, *d.billing->bill_uc);
  if (d.statistics) users::RegisterStatisticCustomerRoutes(user_handlers, *d.statistics->user_uc);
  // Builds its own set of dependencies from the same `d`; the objects behind them are shared with
  // the administrators' site routes.
  users::RegisterSiteCustomerRoutes(user_handlers, SiteUseCaseDepsOf(d));
  if (d.rules) users::RegisterSiteRuleCustomerRoutes(user_handlers, *d.rules->page_uc, *d.rules->transform_uc);
  // One test guards two sets of routes: the certificates of sites and the customer's certificates
  // come and go together.
  if (d.certs) {
    users::RegisterSiteCertCustomerRoutes(user_handlers, *d.certs->site_cert_uc);
    users::RegisterCertCustomerRoutes(user_handlers, *d.certs->cert_uc);
  }
  users::RegisterDNSCustomerRoutes(user_handlers, *d.dns.uc);
  users::RegisterBootstrapCustomerRoutes(user_handlers);
}

}  // namespace qv::service
