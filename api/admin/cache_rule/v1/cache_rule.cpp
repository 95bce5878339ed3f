/*
 * Binds the cache rule and compress rule handlers to their paths. Both kinds get read, query and
 * update routes, and the table has none for creating or deleting a rule.
 */
#include "api/admin/cache_rule/v1/cache_rule.h"

namespace qv::api::admin::cache_rule::v1 {

std::vector<common::BoundRoute> RegisterCacheRuleServiceHTTPServer(CacheRuleServiceHTTPServer& srv) {
  using S = CacheRuleServiceHTTPServer;
  // One service prefix covers both kinds of rule, although their paths begin differently, with
  // /cache_rule and /compress_rule.
  common::RouteTable<S> t("/api.admin.cache_rule.v1.CacheRuleService/", srv);
  t.Post("/api/v1/cache_rule/update", "UpdateCacheRule", &S::UpdateCacheRule);
  t.Get("/api/v1/cache_rule", "GetCacheRule", &S::GetCacheRule);
  t.Get("/api/v1/cache_rule/query", "QueryCacheRule", &S::QueryCacheRule);
  t.Get("/api/v1/compress_rule", "GetCompressRule", &S::GetCompressRule);
  t.Post("/api/v1/compress_rule/update", "UpdateCompressRule", &S::UpdateCompressRule);
  t.Get("/api/v1/compress_rule/query", "QueryCompressRule", &S::QueryCompressRule);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::cache_rule::v1
