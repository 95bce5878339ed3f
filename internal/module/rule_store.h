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
  static constexpr std::string_view kName = "rule_store";
  using Needs = std::tuple<>;
  explicit RuleStore(Builder<RuleStore>& b);

  aggr::StoredSiteRules& source() const { return *source_; }
  aggr::SitePageRuleFactory& page_factory() const { return *page_factory_; }
  aggr::SiteTransformFactory& transform_factory() const { return *transform_factory_; }

 private:
  std::unique_ptr<repo::SitePageRuleRepo> page_repo_;
  std::unique_ptr<repo::SiteTransformRepo> transform_repo_;
  std::unique_ptr<aggr::StoredSiteRules> source_;
  std::unique_ptr<aggr::SitePageRuleFactory> page_factory_;
  std::unique_ptr<aggr::SiteTransformFactory> transform_factory_;
};

}  // namespace qv::module
