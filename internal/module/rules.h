#pragma once
// The page-rule and transform-rule routes of both listeners: edits stored through the rule store
// and pushed to the site's nodes through the site aggregate.
#include <memory>

#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/site_page_rule_usecase.h"
#include "internal/biz/site_transform_rule_usecase.h"
#include "internal/module/module.h"
#include "internal/service/admin/site_rule_service.h"

namespace qv::module {

struct Rules final : Module {
  explicit Rules(Builder& b);

  std::unique_ptr<aggr::SiteRulePush> push;
  std::unique_ptr<biz::SitePageRuleUseCase> page_uc;
  std::unique_ptr<biz::SiteTransFormRuleUseCase> transform_uc;
  std::unique_ptr<service::admin::SiteRuleService> svc;  // both listeners'
};

}  // namespace qv::module
