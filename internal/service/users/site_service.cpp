/*
 * Creates sites for customers and lists them. Both handlers convert the request, validate the
 * command and hand it to the use case kept by the shared base class.
 */
#include "internal/service/users/site_service.h"

namespace qv::service::users {

namespace site_msg = api::common::site::v1;
namespace site_v1 = api::user::site::v1;

site_msg::CreateSiteResponse SiteService::CreateSite(const Context& ctx, const site_msg::CreateSiteRequest& req) {
  auto c = ToInnerSiteCreateReq(req);
  // Has to run before the next line moves the command away.
  c.Validate();
  return {std::to_string(uc_.CreateSite(ctx, std::move(c)))};
}

site_msg::UserQuerySiteResponse SiteService::QuerySite(const Context& ctx, const site_msg::UserQuerySiteRequest& req) {
  // The converter also receives the context, unlike the one in CreateSite.
  auto c = ToInnerUserSiteQueryReq(ctx, req);
  c.Validate();
  return UserToPbSiteQueryRes(uc_.QuerySite(ctx, std::move(c)));
}

void RegisterSiteCustomerRoutes(server::http::Handlers& user, SiteService& svc) {
  user.Add(site_v1::RegisterSiteServiceHTTPServer(svc));
}

}  // namespace qv::service::users
