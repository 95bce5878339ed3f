#pragma once
// user.site.v1: the site routes of the customer listener (the rule and certificate routes of the
// same service are registered by their subsystems under the same operation prefix).
#include <vector>

#include "api/common/common/route.h"
#include "api/common/site/v1/message.h"
#include "pkg/context/context.h"

namespace qv::api::user::site::v1 {


inline constexpr char kOperationPrefix[] = "/api.user.site.v1.SiteService/";

class SiteServiceHTTPServer : public virtual common::site::v1::SiteServiceShared {
 public:
  virtual common::site::v1::CreateSiteResponse CreateSite(const Context& ctx, const common::site::v1::CreateSiteRequest& req) = 0;
  virtual common::site::v1::UserQuerySiteResponse QuerySite(const Context& ctx, const common::site::v1::UserQuerySiteRequest& req) = 0;
};

// The customer site routes: creation, the list, then the shared routes.
std::vector<common::BoundRoute> RegisterSiteServiceHTTPServer(SiteServiceHTTPServer& srv);

}  // namespace qv::api::user::site::v1
