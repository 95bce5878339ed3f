/*
 * Registers the shared site rule routes on the admin side, under the operation prefix that the
 * site routes use.
 */
#include "api/admin/site/v1/site_rule.h"

#include "api/admin/site/v1/site.h"

namespace qv::api::admin::site::v1 {

std::vector<common::BoundRoute> RegisterSiteRuleServiceHTTPServer(common::site::v1::SiteRuleServiceHTTPServer& srv) {
  common::RouteTable<common::site::v1::SiteRuleServiceHTTPServer> t(kOperationPrefix, srv);
  common::site::v1::AddSharedSiteRuleRoutes(t);
  return std::move(t).Routes();
}

}  // namespace qv::api::admin::site::v1
