#pragma once
// admin.site.v1: the site routes of the admin listener (the rule and certificate routes of the
// same service are registered by their subsystems under the same operation prefix).
#include <vector>

#include "api/common/common/route.h"
#include "api/common/site/v1/message.h"
#include "pkg/context/context.h"

namespace qv::api::admin::site::v1 {


inline constexpr char kOperationPrefix[] = "/api.admin.site.v1.SiteService/";

class SiteServiceHTTPServer : public virtual common::site::v1::SiteServiceShared {
 public:
  virtual common::site::v1::AdminQuerySiteResponse QuerySite(const Context& ctx, const common::site::v1::AdminQuerySiteRequest& req) = 0;
  // Node-facing: the route's guard has compared the secret with the configured node secret.
  virtual common::site::v1::GetSiteByDomainResponse GetSiteByDomain(const Context& ctx, const common::site::v1::GetSiteByDomainRequest& req) = 0;
  virtual common::site::v1::GetSiteByIdResponse GetSiteById(const Context& ctx, const common::site::v1::GetSiteByIdRequest& req) = 0;
  virtual common::site::v1::SyncSiteConfigResponse SyncSiteConfig(const Context& ctx, const common::site::v1::SyncSiteConfigRequest& req) = 0;
};

// The admin site routes: the list, the shared routes, then the three node-facing ones.
std::vector<common::BoundRoute> RegisterSiteServiceHTTPServer(SiteServiceHTTPServer& srv);

}  // namespace qv::api::admin::site::v1
