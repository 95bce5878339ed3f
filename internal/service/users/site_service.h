#pragma once
// The customers' site service: creation, the own-site list, and the operations shared with the
// administrators' service.
#include "api/user/site/v1/site.h"
#include "internal/service/site_shared.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

class SiteService final : public api::user::site::v1::SiteServiceHTTPServer, public SiteSharedService {
 public:
  explicit SiteService(biz::SiteUseCase& uc) : SiteSharedService(uc) {}

  api::common::site::v1::CreateSiteResponse CreateSite(const Context& ctx,
                                                       const api::common::site::v1::CreateSiteRequest& req) override;
  api::common::site::v1::UserQuerySiteResponse QuerySite(
      const Context& ctx, const api::common::site::v1::UserQuerySiteRequest& req) override;
};

// Adds to the customer registry the routes of the SiteService (the caller owns it): routes.
void RegisterSiteCustomerRoutes(server::http::Handlers& user, SiteService& svc);

}  // namespace qv::service::users
