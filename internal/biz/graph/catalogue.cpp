/*
 * Wires the two rule stores into a factory and the factory into a use case, in that order because
 * each step dereferences pointers set before it.
 */
#include "internal/biz/graph/catalogue.h"

namespace qv::graph {

std::unique_ptr<Catalogue> BuildCatalogue(data::Data& data, const Clock& clock, const aggr::NodeFactory& node_factory) {
  auto c = std::make_unique<Catalogue>();
  c->cache_rules = repo::NewCacheRuleRepo(data);
  c->compress_rules = repo::NewCompressRuleRepo(data, clock);
  c->factory = std::make_unique<aggr::CacheRuleFactory>(*c->cache_rules, *c->compress_rules, node_factory);
  c->uc = std::make_unique<biz::CacheRuleUseCase>(*c->factory);
  return c;
}

}  // namespace qv::graph
