#include "api/admin/site/v1/site.h"

namespace qv::api::admin::site::v1 {

namespace msg = common::site::v1;

std::vector<common::BoundRoute> RegisterSiteServiceHTTPServer(SiteServiceHTTPServer& srv) {
  using S = SiteServiceHTTPServer;
  using common::Token;
  common::RouteTable<S> t(kOperationPrefix, srv);
  t.Get("/api/v1/site/query", "QuerySite", &S::QuerySite, common::kReadOnly);
  msg::AddSharedSiteRoutes(t);
  // Edge nodes call these with the node secret: the two lookups without a token and outside the
  // console access list; the sync as an administrator as well. Their requests carry the secret,
  // so they are never logged.
  t.Get("/api/v1/site/ats/domain", "GetSiteByDomain", &S::GetSiteByDomain,
        {.token = Token::kNone, .access_list = false, .node_secret = true});
  t.Get("/api/v1/site/ats", "GetSiteById", &S::GetSiteById,
        {.token = Token::kNone, .access_list = false, .node_secret = true});
  t.Post("/api/v1/site/ats/sync", "SyncSiteConfig", &S::SyncSiteConfig, {.node_secret = true});
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::site::v1
