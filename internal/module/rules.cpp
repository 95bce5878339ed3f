/*
 * Builds one push object over the site aggregate and the stored rules, shares it between the page
 * and transform use cases, and puts a single service over both.
 */
#include "internal/module/rules.h"

#include "internal/module/rule_store.h"
#include "internal/module/sites.h"
#include "internal/service/users/site_rule_service.h"

namespace qv::module {

Rules::Rules(Builder<Rules>& b) {
  auto& store = b.Need<RuleStore>();
  auto& sites = b.Need<Sites>();
  // Built first because both use cases below dereference it.
  push_ = std::make_unique<aggr::SiteRulePush>(sites.repo(), sites.factory(), store.source());
  page_uc_ = std::make_unique<biz::SitePageRuleUseCase>(*push_, store.page_factory());
  transform_uc_ = std::make_unique<biz::SiteTransFormRuleUseCase>(*push_, store.transform_factory());
  svc_ = std::make_unique<service::admin::SiteRuleService>(*page_uc_, *transform_uc_);
  service::admin::RegisterSiteRuleAdminRoutes(b.registry.admin, *svc_);
  service::users::RegisterSiteRuleCustomerRoutes(b.registry.user, *svc_);
}

}  // namespace qv::module
