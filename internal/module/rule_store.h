#pragma once
// The page-rule and transform-rule stores and aggregates, and the rule parts of a site's full
// document. Below the sites (whose documents carry the rules); the rule routes, which push to the
// sites' nodes, live in the rules module.
#include <memory>

#include "internal/biz/aggr/page_rule.h"
#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/aggr/transform_rule.h"
#include "internal/module/module.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_transform_rule_repo.h"

namespace qv::module {

// Members in build order: later ones use earlier ones and are destroyed first.
struct RuleStore final : Module {
  explicit RuleStore(Builder& b);

  std::unique_ptr<repo::SitePageRuleRepo> page_repo;
  std::unique_ptr<repo::SiteTransformRepo> transform_repo;
  std::unique_ptr<aggr::StoredSiteRules> source;
  std::unique_ptr<aggr::SitePageRuleFactory> page_factory;
  std::unique_ptr<aggr::SiteTransformFactory> transform_factory;
};

}  // namespace qv::module
