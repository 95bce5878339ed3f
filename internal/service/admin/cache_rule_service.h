/*
 * Declares the admin HTTP service for two related catalogues, cache rules and compress rules, each
 * with a get, an update and a paged query. Both go through the same use case, which the service
 * borrows by reference. There are no create or delete calls, so through this interface
 * administrators can only read and change existing rules. Build the use case first, then the
 * service, then register its routes.
 */
#pragma once
// The administrators' cache and compress rule catalogue.
#include "api/admin/cache_rule/v1/cache_rule.h"
#include "internal/biz/cache_rule_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

class CacheRuleService final : public api::admin::cache_rule::v1::CacheRuleServiceHTTPServer {
 public:
  // Stores the reference and does nothing else, so constructing the service cannot fail.
  explicit CacheRuleService(biz::CacheRuleUseCase& uc) : uc_(uc) {}

  api::admin::cache_rule::v1::UpdateCacheRuleResponse UpdateCacheRule(
      const Context& ctx, const api::admin::cache_rule::v1::UpdateCacheRuleRequest& req) override;
  api::admin::cache_rule::v1::GetCacheRuleResponse GetCacheRule(
      const Context& ctx, const api::admin::cache_rule::v1::GetCacheRuleRequest& req) override;
  api::admin::cache_rule::v1::QueryCacheRuleResponse QueryCacheRule(
      const Context& ctx, const api::admin::cache_rule::v1::QueryCacheRuleRequest& req) override;
  api::admin::cache_rule::v1::GetCompressRuleResponse GetCompressRule(
      const Context& ctx, const api::admin::cache_rule::v1::GetCompressRuleRequest& req) override;
  api::admin::cache_rule::v1::UpdateCompressRuleResponse UpdateCompressRule(
      const Context& ctx, const api::admin::cache_rule::v1::UpdateCompressRuleRequest& req) override;
  api::admin::cache_rule::v1::QueryCompressRuleResponse QueryCompressRule(
      const Context& ctx, const api::admin::cache_rule::v1::QueryCompressRuleRequest& req) override;

 private:
  // Must stay valid for as long as the service can receive requests.
  biz::CacheRuleUseCase& uc_;
};

// Adds to the admin registry the routes of the CacheRuleService (the caller owns it): six routes.
void RegisterCacheRuleAdminRoutes(server::http::Handlers& admin, CacheRuleService& svc);

}  // namespace qv::service::admin
