/*
 * Stacks stores, factory, use case and service for the rules; each layer dereferences the one
 * before it, so the assignments cannot be reordered, and the node factory is borrowed from Edge.
 */
#include "internal/module/catalogue.h"

#include "internal/module/edge.h"

namespace qv::module {

Catalogue::Catalogue(Builder<Catalogue>& b) {
  auto& edge = b.Need<Edge>();
  cache_rules_ = repo::NewCacheRuleRepo(b.base.data);
  compress_rules_ = repo::NewCompressRuleRepo(b.base.data, b.base.clock);
  factory_ = std::make_unique<aggr::CacheRuleFactory>(*cache_rules_, *compress_rules_, edge.node_factory());
  uc_ = std::make_unique<biz::CacheRuleUseCase>(*factory_);
  admin_rules_ = std::make_unique<service::admin::CacheRuleService>(*uc_);
  service::admin::RegisterCacheRuleAdminRoutes(b.registry.admin, *admin_rules_);
}

}  // namespace qv::module
