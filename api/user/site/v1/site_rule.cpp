/*
 * Binds the page-rule and transform-rule handlers of the shared interface to the customer's paths.
 * Each kind of rule has the same five operations; those that change something use POST, deletion
 * included, and those that read use GET.
 */
#include "api/user/site/v1/site_rule.h"

namespace qv::api::user::site::v1 {

std::vector<common::BoundRoute> RegisterSiteRuleServiceHTTPServer(common::site::v1::SiteRuleServiceHTTPServer& srv) {
  using S = common::site::v1::SiteRuleServiceHTTPServer;
  // Must stay equal to kOperationPrefix in site.h, which is a separate literal.
  common::RouteTable<S> t("/api.user.site.v1.SiteService/", srv);
  t.Post("/api/v1/site/page_rule/create", "CreatePageRule", &S::CreatePageRule);
  t.Post("/api/v1/site/page_rule/delete", "DeletePageRule", &S::DeletePageRule);
  t.Post("/api/v1/site/page_rule/update", "UpdatePageRule", &S::UpdatePageRule);
  t.Get("/api/v1/site/page_rule/query", "QueryPageRule", &S::QueryPageRule);
  t.Get("/api/v1/site/page_rule", "GetPageRule", &S::GetPageRule);
  // The operation names spell TransForm with a capital F, as the methods do, while the paths use
  // transform_rule.
  t.Post("/api/v1/site/transform_rule/create", "CreateTransFormRule", &S::CreateTransFormRule);
  t.Post("/api/v1/site/transform_rule/delete", "DeleteTransFormRule", &S::DeleteTransFormRule);
  t.Post("/api/v1/site/transform_rule/update", "UpdateTransFormRule", &S::UpdateTransFormRule);
  t.Get("/api/v1/site/transform_rule/query", "QueryTransFormRule", &S::QueryTransFormRule);
  t.Get("/api/v1/site/transform_rule", "GetTransFormRule", &S::GetTransFormRule);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::site::v1
