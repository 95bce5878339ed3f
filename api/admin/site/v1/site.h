#pragma once
// admin.site.v1: the site routes of the admin listener (the rule and certificate routes of the
// same service are registered by their subsystems under the same operation prefix).
#include <vector>

#include "api/common/common/route.h"
#include "api/common/site/v1/message.h"
#include "pkg/context/context.h"

namespace qv::api::admin::site::v1 {

namespace msg = common::site::v1;

inline constexpr char kOperationPrefix[] = "/api.admin.site.v1.SiteService/";

class SiteServiceHTTPServer : public virtual msg::SiteServiceShared {
 public:
  virtual msg::AdminQuerySiteResponse QuerySite(const Context& ctx, const msg::AdminQuerySiteRequest& req) = 0;
  // Node-facing: the route's guard has compared the secret with the configured node secret.
  virtual msg::GetSiteByDomainResponse GetSiteByDomain(const Context& ctx, const msg::GetSiteByDomainRequest& req) = 0;
  virtual msg::GetSiteByIdResponse GetSiteById(const Context& ctx, const msg::GetSiteByIdRequest& req) = 0;
  virtual msg::SyncSiteConfigResponse SyncSiteConfig(const Context& ctx, const msg::SyncSiteConfigRequest& req) = 0;
};

// The admin site routes: the list, the shared routes, then the three node-facing ones.
std::vector<common::BoundRoute> RegisterSiteServiceHTTPServer(SiteServiceHTTPServer& srv);

}  // namespace qv::api::admin::site::v1
