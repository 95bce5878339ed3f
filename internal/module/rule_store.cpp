#include "internal/module/rule_store.h"

namespace qv::module {

RuleStore::RuleStore(Builder& b) {
  auto& data = b.base.data;
  page_repo = repo::NewSitePageRuleRepo(data);
  transform_repo = repo::NewSiteTransFormRepo(data);
  source = std::make_unique<aggr::StoredSiteRules>(*page_repo, *transform_repo);
  page_factory = std::make_unique<aggr::SitePageRuleFactory>(*page_repo, data);
  transform_factory = std::make_unique<aggr::SiteTransformFactory>(*transform_repo, data);
}

}  // namespace qv::module
