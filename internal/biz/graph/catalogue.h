#pragma once
// The catalogue domain of the object graph: the cache and compress rule stores, their factory and
// use case. Its edits reach the nodes through the edge domain's node factory, so it is built once
// the node life cycle exists.
#include <memory>

#include "internal/biz/aggr/cache_rule.h"
#include "internal/biz/cache_rule_usecase.h"
#include "internal/data/db/data.h"
#include "internal/repo/cache_rule_repo.h"
#include "internal/repo/compress_rule_repo.h"
#include "pkg/clock/clock.h"

namespace qv::graph {

// Members in dependency order: later ones use earlier ones and are destroyed first.
struct Catalogue {
  std::unique_ptr<repo::CacheRuleRepo> cache_rules;
  std::unique_ptr<repo::CompressRuleRepo> compress_rules;
  std::unique_ptr<aggr::CacheRuleFactory> factory;
  std::unique_ptr<biz::CacheRuleUseCase> uc;
};

// node_factory outlives the domain.
std::unique_ptr<Catalogue> BuildCatalogue(data::Data& data, const Clock& clock, const aggr::NodeFactory& node_factory);

}  // namespace qv::graph
