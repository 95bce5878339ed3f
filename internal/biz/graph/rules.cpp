/*
 * Builds the rules domain around the sites: BuildRuleStores makes what the sites need to read
 * rules, and BuildRules adds the push and use cases that need the sites.
 */
#include "internal/biz/graph/rules.h"

#include "internal/biz/aggr/page_rule.h"
#include "internal/biz/aggr/rule_push.h"
#include "internal/biz/aggr/transform_rule.h"
#include "internal/biz/site_page_rule_usecase.h"
#include "internal/biz/site_transform_rule_usecase.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_transform_rule_repo.h"

namespace qv::graph {

// Defined here because rules.h only declares the members' types, and their unique_ptrs need the
// full types for deletion.
Rules::Rules() = default;
Rules::~Rules() = default;

// The Rules object keeps ownership, so it must outlive whoever holds this pointer.
aggr::SiteRuleSource* Rules::Source() { return source.get(); }

std::unique_ptr<Rules> BuildRuleStores(data::Data& data) {
  auto r = std::make_unique<Rules>();
  r->page_repo = repo::NewSitePageRuleRepo(data);
  r->transform_repo = repo::NewSiteTransFormRepo(data);
  r->source = std::make_unique<aggr::StoredSiteRules>(*r->page_repo, *r->transform_repo);
  r->page_factory = std::make_unique<aggr::SitePageRuleFactory>(*r->page_repo, data);
  r->transform_factory = std::make_unique<aggr::SiteTransformFactory>(*r->transform_repo, data);
  return r;
}

void BuildRules(Rules& r, data::Data& data, Sites& sites) {
  // Built first, as both use cases share this one push.
  r.push = std::make_unique<aggr::SiteRulePush>(*sites.repo, *sites.factory, *sites.messenger, data, *r.source);
  r.page_uc = std::make_unique<biz::SitePageRuleUseCase>(*r.push, *r.page_factory);
  r.transform_uc = std::make_unique<biz::SiteTransFormRuleUseCase>(*r.push, *r.transform_factory);
}

}  // namespace qv::graph
