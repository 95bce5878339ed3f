#pragma once
// The site-rules domain of the object graph. Built in two steps: the stores and the rule source
// before the sites (whose full documents carry the rule parts), the aggregates and use cases after
// them (the rules reach their sites and nodes through the site aggregate).
#include <memory>

#include "internal/biz/graph/sites.h"
#include "internal/data/db/data.h"

namespace qv::repo {
class SitePageRuleRepo;
class SiteTransformRepo;
}  // namespace qv::repo
namespace qv::aggr {
class StoredSiteRules;
class SitePageRuleFactory;
class SiteTransformFactory;
class SiteRulePush;
}  // namespace qv::aggr
namespace qv::biz {
class SitePageRuleUseCase;
class SiteTransFormRuleUseCase;
}  // namespace qv::biz

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Rules {
  std::unique_ptr<repo::SitePageRuleRepo> page_repo;
  std::unique_ptr<repo::SiteTransformRepo> transform_repo;
  std::unique_ptr<aggr::StoredSiteRules> source;
  std::unique_ptr<aggr::SitePageRuleFactory> page_factory;
  std::unique_ptr<aggr::SiteTransformFactory> transform_factory;
  std::unique_ptr<aggr::SiteRulePush> push;
  std::unique_ptr<biz::SitePageRuleUseCase> page_uc;
  std::unique_ptr<biz::SiteTransFormRuleUseCase> transform_uc;

  Rules();
  ~Rules();
  // What SitesOptions.rules takes.
  aggr::SiteRuleSource* Source();
};

std::unique_ptr<Rules> BuildRuleStores(data::Data& data);
// The rest, over the sites built with Source().
void BuildRules(Rules& rules, data::Data& data, Sites& sites);

}  // namespace qv::graph
