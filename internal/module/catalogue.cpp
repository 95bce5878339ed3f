#include "internal/module/catalogue.h"

#include "internal/module/edge.h"

namespace qv::module {

Catalogue::Catalogue(Builder& b) {
  auto& edge = b.Need<Edge>("edge");
  cache_rules = repo::NewCacheRuleRepo(b.base.data);
  compress_rules = repo::NewCompressRuleRepo(b.base.data, b.base.clock);
  factory = std::make_unique<aggr::CacheRuleFactory>(*cache_rules, *compress_rules, *edge.node_factory);
  uc = std::make_unique<biz::CacheRuleUseCase>(*factory);
  admin_rules = std::make_unique<service::admin::CacheRuleService>(*uc);
  service::admin::RegisterCacheRuleAdminRoutes(b.registry.admin, *admin_rules);
}

}  // namespace qv::module
