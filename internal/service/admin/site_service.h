#pragma once
// The administrators' site service: the operations both listeners serve (SiteSharedService, in
// site_shared.h) and the administrators' own list and node-facing operations.
#include <memory>

#include "api/admin/site/v1/site.h"
#include "internal/biz/site_usecase.h"
#include "internal/service/site_shared.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service {

// ---- the administrators' converters (the shared ones: site_shared.h)
// Owner and group filters read leniently (0: no filter); the certificate status keeps 16 bits.
cmd::QuerySiteCmd ToInnerAdminSiteQueryReq(const api::common::site::v1::AdminQuerySiteRequest& r);
cmd::GetSiteByIDCmd ToInnerGetSiteByIdReq(const api::common::site::v1::GetSiteByIdRequest& r);
cmd::SyncSiteConfigCmd ToInnerSyncSiteConfigReq(const api::common::site::v1::SyncSiteConfigRequest& r);
api::common::site::v1::AdminQuerySiteResponse AdminToPbSiteQueryRes(const res::SiteQueryRes& r, int64_t now);
api::common::site::v1::AvailableInfo ToPbPlanAvailableInfoResponse(const res::SitePlanBindInfoWithPlan& p, int64_t now);
api::common::site::v1::GetSiteByDomainResponse ToPbGetSiteByDomainRes(const res::GetSiteByDomainRes& r);
api::common::site::v1::GetSiteByIdResponse ToPbGetSiteByIDRes(const res::GetSiteByIDRes& r);

namespace admin {

class SiteService final : public api::admin::site::v1::SiteServiceHTTPServer, public SiteSharedService {
 public:
  SiteService(biz::SiteUseCase& uc, const Clock& clock) : SiteSharedService(uc), clock_(clock) {}

  api::common::site::v1::AdminQuerySiteResponse QuerySite(
      const Context& ctx, const api::common::site::v1::AdminQuerySiteRequest& req) override;
  api::common::site::v1::GetSiteByDomainResponse GetSiteByDomain(
      const Context& ctx, const api::common::site::v1::GetSiteByDomainRequest& req) override;
  api::common::site::v1::GetSiteByIdResponse GetSiteById(const Context& ctx,
                                                         const api::common::site::v1::GetSiteByIdRequest& req) override;
  api::common::site::v1::SyncSiteConfigResponse SyncSiteConfig(
      const Context& ctx, const api::common::site::v1::SyncSiteConfigRequest& req) override;

 private:
  const Clock& clock_;
};

// Adds to the admin registry the routes of the SiteService (the caller owns it): routes.
void RegisterSiteAdminRoutes(server::http::Handlers& admin, SiteService& svc);

}  // namespace admin

}  // namespace qv::service
