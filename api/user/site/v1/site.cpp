/*
 * Builds the customer's site table: two routes of its own, then those shared through
 * AddSharedSiteRoutes.
 */
#include "api/user/site/v1/site.h"

namespace qv::api::user::site::v1 {

namespace msg = common::site::v1;

std::vector<common::BoundRoute> RegisterSiteServiceHTTPServer(SiteServiceHTTPServer& srv) {
  using S = SiteServiceHTTPServer;
  common::RouteTable<S> t(kOperationPrefix, srv);
  t.Post("/api/v1/site/create", "CreateSite", &S::CreateSite);
  t.Get("/api/v1/site/query", "QuerySite", &S::QuerySite, common::kReadOnly);
  // Adds to the same t, so the shared routes get this listener's prefix too.
  msg::AddSharedSiteRoutes(t);
  return std::move(t).Routes();
}

}  // namespace qv::api::user::site::v1
