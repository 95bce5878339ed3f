#pragma once
// The customers' site service: creation, the own-site list, and the operations shared with the
// administrators' service.
#include "api/user/site/v1/site.h"
#include "internal/service/admin/site_service.h"

namespace qv::service::users {

namespace site_v1 = api::user::site::v1;

class SiteService final : public site_v1::SiteServiceHTTPServer, public SiteSharedService {
 public:
  explicit SiteService(biz::SiteUseCase& uc) : SiteSharedService(uc) {}

  site_msg::CreateSiteResponse CreateSite(const Context& ctx, const site_msg::CreateSiteRequest& req) override;
  site_msg::UserQuerySiteResponse QuerySite(const Context& ctx, const site_msg::UserQuerySiteRequest& req) override;
};

// Puts a SiteService into the customer registry and adds its routes; the registry owns the use case.
void RegisterSiteCustomerRoutes(server::http::Handlers& user, biz::SiteUseCaseDeps deps);

}  // namespace qv::service::users
