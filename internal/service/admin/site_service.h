#pragma once
// The site services of the two listeners: request messages become checked commands for the site
// use case, its results become replies. The operations both listeners serve live in
// SiteSharedService; each listener's SiteService adds its own list and operations. Nothing here
// logs or decides permissions: the use case does.
#include <memory>

#include "api/admin/site/v1/site.h"
#include "internal/biz/site_usecase.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"

namespace qv::service {

// ---- request converters: ids that do not parse become the fixed values the checks refuse
// (-1 for deletion, the name-server reads and a created site's plan; 0 elsewhere).
req::SiteCreateReq ToInnerSiteCreateReq(const api::common::site::v1::CreateSiteRequest& r);
req::DeleteSiteReq ToInnerSiteDeleteReq(const api::common::site::v1::DeleteSiteRequest& r);
req::CheckNSReq ToInnerCheckNSReq(const api::common::site::v1::CheckNSRequest& r);
// Owner and group filters read leniently (0: no filter); the certificate status keeps 16 bits.
req::SiteQueryReq ToInnerAdminSiteQueryReq(const api::common::site::v1::AdminQuerySiteRequest& r);
// The customer list: the caller is the owner (ErrorUserIdParse when the context has none).
req::SiteQueryReq ToInnerUserSiteQueryReq(const Context& ctx, const api::common::site::v1::UserQuerySiteRequest& r);
req::ChangeSitePlanReq ToInnerUpdateSitePlanReq(const api::common::site::v1::UpdateSitePlanRequest& r);
req::ClearSiteCacheReq ToInnerClearCacheReq(const api::common::site::v1::ClearCacheRequest& r);
req::UpdateCacheConfigReq ToInnerUpdateCacheConfigReq(const api::common::site::v1::UpdateCacheConfigRequest& r);
req::UpdateSpeedOptimizeReq ToInnerSpeedOptimizeReq(const api::common::site::v1::SpeedOptimizeRequest& r);
req::UpdateErrorPageReq ToInnerUpdateErrorPageReq(const api::common::site::v1::UpdateErrorPageRequest& r);
req::UpdateNetworkConfigReq ToInnerUpdateNetworkConfigReq(const api::common::site::v1::UpdateNetworkConfigRequest& r);
req::UpdateAntiStealingLinkReq ToInnerUpdateAntiStealingLinkReq(
    const api::common::site::v1::UpdateAntiStealingLinkRequest& r);
req::UpdateSecuritySettingReq ToInnerUpdateSecuritySettingReq(
    const api::common::site::v1::UpdateSecuritySettingRequest& r);
// A rule's is_enable is never taken from a request: the site computes it.
req::UpdateProtocolPortReq ToInnerUpdateProtocolPortReq(const api::common::site::v1::UpdateProtocolPortRequest& r);
req::UpdateManagedRuleReq ToInnerUpdateManagedRuleReq(const api::common::site::v1::UpdateManagedRuleRequest& r);
req::UpdateSslConfigReq ToInnerUpdateSslConfigReq(const api::common::site::v1::UpdateSslConfigRequest& r);
req::GetSiteByIDReq ToInnerGetSiteByIdReq(const api::common::site::v1::GetSiteByIdRequest& r);
req::SyncSiteConfigReq ToInnerSyncSiteConfigReq(const api::common::site::v1::SyncSiteConfigRequest& r);
// The site id of a settings read (0 when it does not parse).
snowflake::SFID ToInnerSiteId(const std::string& id);

// ---- reply converters
api::common::site::v1::CheckNSResponse ToPbCheckNSRes(const res::CheckNSRes& r);
api::common::site::v1::AdminQuerySiteResponse AdminToPbSiteQueryRes(const res::SiteQueryRes& r, int64_t now);
api::common::site::v1::UserQuerySiteResponse UserToPbSiteQueryRes(const res::SiteQueryRes& r);
api::common::site::v1::AvailableInfo ToPbPlanAvailableInfoResponse(const res::SitePlanBindInfoWithPlan& p, int64_t now);
// A stored cache document without an id answers the empty message.
api::common::site::v1::GetCacheConfigResponse ToPbGetCacheConfigRes(const res::GetCacheConfigRes& r);
api::common::site::v1::GetSpeedOptimizeResponse ToPbGetSpeedOptimizeRes(const res::GetSpeedOptimizeRes& r);
api::common::site::v1::GetErrorPageResponse ToPbGetErrorPageRes(const res::GetErrorPageRes& r);
api::common::site::v1::GetNetworkConfigResponse ToPbGetNetworkConfigRes(const res::GetNetworkConfigRes& r);
api::common::site::v1::GetAntiStealingLinkResponse ToPbGetAntiStealingLinkRes(const res::GetAntiStealingLinkRes& r);
api::common::site::v1::GetSecuritySettingResponse ToPbGetSecuritySettingRes(const res::GetSecuritySettingRes& r);
// No rules: the list stays null.
api::common::site::v1::GetProtocolPortResponse ToPbGetProtocolPortRes(const res::GetProtocolPortRes& r);
api::common::site::v1::GetManagedRuleResponse ToPbGetManagedRuleRes(const res::GetManagedRuleRes& r);
api::common::site::v1::GetSslConfigResponse ToPbGetSslConfigRes(const res::GetSslConfigRes& r);
api::common::site::v1::GetSiteByDomainResponse ToPbGetSiteByDomainRes(const res::GetSiteByDomainRes& r);
api::common::site::v1::GetSiteByIdResponse ToPbGetSiteByIDRes(const res::GetSiteByIDRes& r);

// The operations both listeners serve step for step.
class SiteSharedService : public virtual api::common::site::v1::SiteServiceShared {
 public:
  explicit SiteSharedService(biz::SiteUseCase& uc) : uc_(uc) {}

  api::common::site::v1::CheckNSResponse CheckNS(const Context& ctx,
                                                 const api::common::site::v1::CheckNSRequest& req) override;
  api::common::site::v1::CheckNSResponse ValidateNS(const Context& ctx,
                                                    const api::common::site::v1::CheckNSRequest& req) override;
  api::common::site::v1::DeleteSiteResponse DeleteSite(const Context& ctx,
                                                       const api::common::site::v1::DeleteSiteRequest& req) override;
  api::common::site::v1::UpdateSitePlanResponse UpdateSitePlan(
      const Context& ctx, const api::common::site::v1::UpdateSitePlanRequest& req) override;
  api::common::site::v1::ClearCacheResponse ClearCache(const Context& ctx,
                                                       const api::common::site::v1::ClearCacheRequest& req) override;

  api::common::site::v1::UpdateCacheConfigResponse UpdateCacheConfig(
      const Context& ctx, const api::common::site::v1::UpdateCacheConfigRequest& req) override;
  api::common::site::v1::GetCacheConfigResponse GetCacheConfig(
      const Context& ctx, const api::common::site::v1::GetCacheConfigRequest& req) override;
  api::common::site::v1::SpeedOptimizeResponse UpdateSpeedOptimize(
      const Context& ctx, const api::common::site::v1::SpeedOptimizeRequest& req) override;
  api::common::site::v1::GetSpeedOptimizeResponse GetSpeedOptimize(
      const Context& ctx, const api::common::site::v1::GetSpeedOptimizeRequest& req) override;
  api::common::site::v1::UpdateErrorPageResponse UpdateErrorPage(
      const Context& ctx, const api::common::site::v1::UpdateErrorPageRequest& req) override;
  api::common::site::v1::GetErrorPageResponse GetErrorPage(
      const Context& ctx, const api::common::site::v1::GetErrorPageRequest& req) override;
  api::common::site::v1::UpdateNetworkConfigResponse UpdateNetworkConfig(
      const Context& ctx, const api::common::site::v1::UpdateNetworkConfigRequest& req) override;
  api::common::site::v1::GetNetworkConfigResponse GetNetworkConfig(
      const Context& ctx, const api::common::site::v1::GetNetworkConfigRequest& req) override;
  api::common::site::v1::UpdateAntiStealingLinkResponse UpdateAntiStealingLink(
      const Context& ctx, const api::common::site::v1::UpdateAntiStealingLinkRequest& req) override;
  api::common::site::v1::GetAntiStealingLinkResponse GetAntiStealingLink(
      const Context& ctx, const api::common::site::v1::GetAntiStealingLinkRequest& req) override;
  api::common::site::v1::UpdateSecuritySettingResponse UpdateSecuritySetting(
      const Context& ctx, const api::common::site::v1::UpdateSecuritySettingRequest& req) override;
  api::common::site::v1::GetSecuritySettingResponse GetSecuritySetting(
      const Context& ctx, const api::common::site::v1::GetSecuritySettingRequest& req) override;
  api::common::site::v1::UpdateProtocolPortResponse UpdateProtocolPort(
      const Context& ctx, const api::common::site::v1::UpdateProtocolPortRequest& req) override;
  api::common::site::v1::GetProtocolPortResponse GetProtocolPort(
      const Context& ctx, const api::common::site::v1::GetProtocolPortRequest& req) override;
  api::common::site::v1::UpdateManagedRuleResponse UpdateManagedRule(
      const Context& ctx, const api::common::site::v1::UpdateManagedRuleRequest& req) override;
  api::common::site::v1::GetManagedRuleResponse GetManagedRule(
      const Context& ctx, const api::common::site::v1::GetManagedRuleRequest& req) override;
  api::common::site::v1::UpdateSslConfigResponse UpdateSslConfig(
      const Context& ctx, const api::common::site::v1::UpdateSslConfigRequest& req) override;
  api::common::site::v1::GetSslConfigResponse GetSslConfig(
      const Context& ctx, const api::common::site::v1::GetSslConfigRequest& req) override;

 protected:
  biz::SiteUseCase& uc_;
};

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
