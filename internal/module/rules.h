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

struct RuleStore;
struct Sites;

struct Rules final : Module {
  static constexpr std::string_view kName = "rules";
  using Needs = std::tuple<RuleStore, Sites>;
  explicit Rules(Builder<Rules>& b);

 private:
  std::unique_ptr<aggr::SiteRulePush> push_;
  std::unique_ptr<biz::SitePageRuleUseCase> page_uc_;
  std::unique_ptr<biz::SiteTransFormRuleUseCase> transform_uc_;
  std::unique_ptr<service::admin::SiteRuleService> svc_;  // both listeners'
};

}  // namespace qv::module
