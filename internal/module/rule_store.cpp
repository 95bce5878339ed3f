/*
 * Opens the two rule repositories first, since the rule source and both factories are built on
 * them; each factory also receives the database handle itself.
 */
#include "internal/module/rule_store.h"

namespace qv::module {

RuleStore::RuleStore(Builder<RuleStore>& b) {
  auto& data = b.base.data;
  page_repo_ = repo::NewSitePageRuleRepo(data);
  transform_repo_ = repo::NewSiteTransFormRepo(data);
  source_ = std::make_unique<aggr::StoredSiteRules>(*page_repo_, *transform_repo_);
  page_factory_ = std::make_unique<aggr::SitePageRuleFactory>(*page_repo_, data);
  transform_factory_ = std::make_unique<aggr::SiteTransformFactory>(*transform_repo_, data);
}

}  // namespace qv::module
