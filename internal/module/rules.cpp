#include "internal/module/rules.h"

#include "internal/module/rule_store.h"
#include "internal/module/sites.h"
#include "internal/service/users/site_rule_service.h"

namespace qv::module {

Rules::Rules(Builder& b) {
  auto& store = b.Need<RuleStore>("rule_store");
  auto& sites = b.Need<Sites>("sites");
  push = std::make_unique<aggr::SiteRulePush>(*sites.repo, *sites.factory, *sites.messenger, b.base.data, *store.source);
  page_uc = std::make_unique<biz::SitePageRuleUseCase>(*push, *store.page_factory);
  transform_uc = std::make_unique<biz::SiteTransFormRuleUseCase>(*push, *store.transform_factory);
  svc = std::make_unique<service::admin::SiteRuleService>(*page_uc, *transform_uc);
  service::admin::RegisterSiteRuleAdminRoutes(b.registry.admin, *svc);
  service::users::RegisterSiteRuleCustomerRoutes(b.registry.user, *svc);
}

}  // namespace qv::module
