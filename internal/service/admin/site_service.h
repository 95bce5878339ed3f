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

namespace site_msg = api::common::site::v1;

// ---- request converters: ids that do not parse become the fixed values the checks refuse
// (-1 for deletion, the name-server reads and a created site's plan; 0 elsewhere).
req::SiteCreateReq ToInnerSiteCreateReq(const site_msg::CreateSiteRequest& r);
req::DeleteSiteReq ToInnerSiteDeleteReq(const site_msg::DeleteSiteRequest& r);
req::CheckNSReq ToInnerCheckNSReq(const site_msg::CheckNSRequest& r);
// Owner and group filters read leniently (0: no filter); the certificate status keeps 16 bits.
req::SiteQueryReq ToInnerAdminSiteQueryReq(const site_msg::AdminQuerySiteRequest& r);
// The customer list: the caller is the owner (ErrorUserIdParse when the context has none).
req::SiteQueryReq ToInnerUserSiteQueryReq(const Context& ctx, const site_msg::UserQuerySiteRequest& r);
req::ChangeSitePlanReq ToInnerUpdateSitePlanReq(const site_msg::UpdateSitePlanRequest& r);
req::ClearSiteCacheReq ToInnerClearCacheReq(const site_msg::ClearCacheRequest& r);
req::UpdateCacheConfigReq ToInnerUpdateCacheConfigReq(const site_msg::UpdateCacheConfigRequest& r);
req::UpdateSpeedOptimizeReq ToInnerSpeedOptimizeReq(const site_msg::SpeedOptimizeRequest& r);
req::UpdateErrorPageReq ToInnerUpdateErrorPageReq(const site_msg::UpdateErrorPageRequest& r);
req::UpdateNetworkConfigReq ToInnerUpdateNetworkConfigReq(const site_msg::UpdateNetworkConfigRequest& r);
req::UpdateAntiStealingLinkReq ToInnerUpdateAntiStealingLinkReq(const site_msg::UpdateAntiStealingLinkRequest& r);
req::UpdateSecuritySettingReq ToInnerUpdateSecuritySettingReq(const site_msg::UpdateSecuritySettingRequest& r);
// A rule's is_enable is never taken from a request: the site computes it.
req::UpdateProtocolPortReq ToInnerUpdateProtocolPortReq(const site_msg::UpdateProtocolPortRequest& r);
req::UpdateManagedRuleReq ToInnerUpdateManagedRuleReq(const site_msg::UpdateManagedRuleRequest& r);
req::UpdateSslConfigReq ToInnerUpdateSslConfigReq(const site_msg::UpdateSslConfigRequest& r);
req::GetSiteByIDReq ToInnerGetSiteByIdReq(const site_msg::GetSiteByIdRequest& r);
req::SyncSiteConfigReq ToInnerSyncSiteConfigReq(const site_msg::SyncSiteConfigRequest& r);
// The site id of a settings read (0 when it does not parse).
snowflake::SFID ToInnerSiteId(const std::string& id);

// ---- reply converters
site_msg::CheckNSResponse ToPbCheckNSRes(const res::CheckNSRes& r);
site_msg::AdminQuerySiteResponse AdminToPbSiteQueryRes(const res::SiteQueryRes& r, int64_t now);
site_msg::UserQuerySiteResponse UserToPbSiteQueryRes(const res::SiteQueryRes& r);
site_msg::AvailableInfo ToPbPlanAvailableInfoResponse(const res::SitePlanBindInfoWithPlan& p, int64_t now);
// A stored cache document without an id answers the empty message.
site_msg::GetCacheConfigResponse ToPbGetCacheConfigRes(const res::GetCacheConfigRes& r);
site_msg::GetSpeedOptimizeResponse ToPbGetSpeedOptimizeRes(const res::GetSpeedOptimizeRes& r);
site_msg::GetErrorPageResponse ToPbGetErrorPageRes(const res::GetErrorPageRes& r);
site_msg::GetNetworkConfigResponse ToPbGetNetworkConfigRes(const res::GetNetworkConfigRes& r);
site_msg::GetAntiStealingLinkResponse ToPbGetAntiStealingLinkRes(const res::GetAntiStealingLinkRes& r);
site_msg::GetSecuritySettingResponse ToPbGetSecuritySettingRes(const res::GetSecuritySettingRes& r);
// No rules: the list stays null.
site_msg::GetProtocolPortResponse ToPbGetProtocolPortRes(const res::GetProtocolPortRes& r);
site_msg::GetManagedRuleResponse ToPbGetManagedRuleRes(const res::GetManagedRuleRes& r);
site_msg::GetSslConfigResponse ToPbGetSslConfigRes(const res::GetSslConfigRes& r);
site_msg::GetSiteByDomainResponse ToPbGetSiteByDomainRes(const res::GetSiteByDomainRes& r);
site_msg::GetSiteByIdResponse ToPbGetSiteByIDRes(const res::GetSiteByIDRes& r);

// The operations both listeners serve step for step.
class SiteSharedService : public virtual site_msg::SiteServiceShared {
 public:
  explicit SiteSharedService(biz::SiteUseCase& uc) : uc_(uc) {}

  site_msg::CheckNSResponse CheckNS(const Context& ctx, const site_msg::CheckNSRequest& req) override;
  site_msg::CheckNSResponse ValidateNS(const Context& ctx, const site_msg::CheckNSRequest& req) override;
  site_msg::DeleteSiteResponse DeleteSite(const Context& ctx, const site_msg::DeleteSiteRequest& req) override;
  site_msg::UpdateSitePlanResponse UpdateSitePlan(const Context& ctx,
                                                  const site_msg::UpdateSitePlanRequest& req) override;
  site_msg::ClearCacheResponse ClearCache(const Context& ctx, const site_msg::ClearCacheRequest& req) override;

  site_msg::UpdateCacheConfigResponse UpdateCacheConfig(const Context& ctx,
                                                        const site_msg::UpdateCacheConfigRequest& req) override;
  site_msg::GetCacheConfigResponse GetCacheConfig(const Context& ctx,
                                                  const site_msg::GetCacheConfigRequest& req) override;
  site_msg::SpeedOptimizeResponse UpdateSpeedOptimize(const Context& ctx,
                                                      const site_msg::SpeedOptimizeRequest& req) override;
  site_msg::GetSpeedOptimizeResponse GetSpeedOptimize(const Context& ctx,
                                                      const site_msg::GetSpeedOptimizeRequest& req) override;
  site_msg::UpdateErrorPageResponse UpdateErrorPage(const Context& ctx,
                                                    const site_msg::UpdateErrorPageRequest& req) override;
  site_msg::GetErrorPageResponse GetErrorPage(const Context& ctx, const site_msg::GetErrorPageRequest& req) override;
  site_msg::UpdateNetworkConfigResponse UpdateNetworkConfig(const Context& ctx,
                                                            const site_msg::UpdateNetworkConfigRequest& req) override;
  site_msg::GetNetworkConfigResponse GetNetworkConfig(const Context& ctx,
                                                      const site_msg::GetNetworkConfigRequest& req) override;
  site_msg::UpdateAntiStealingLinkResponse UpdateAntiStealingLink(
      const Context& ctx, const site_msg::UpdateAntiStealingLinkRequest& req) override;
  site_msg::GetAntiStealingLinkResponse GetAntiStealingLink(const Context& ctx,
                                                            const site_msg::GetAntiStealingLinkRequest& req) override;
  site_msg::UpdateSecuritySettingResponse UpdateSecuritySetting(
      const Context& ctx, const site_msg::UpdateSecuritySettingRequest& req) override;
  site_msg::GetSecuritySettingResponse GetSecuritySetting(const Context& ctx,
                                                          const site_msg::GetSecuritySettingRequest& req) override;
  site_msg::UpdateProtocolPortResponse UpdateProtocolPort(const Context& ctx,
                                                          const site_msg::UpdateProtocolPortRequest& req) override;
  site_msg::GetProtocolPortResponse GetProtocolPort(const Context& ctx,
                                                    const site_msg::GetProtocolPortRequest& req) override;
  site_msg::UpdateManagedRuleResponse UpdateManagedRule(const Context& ctx,
                                                        const site_msg::UpdateManagedRuleRequest& req) override;
  site_msg::GetManagedRuleResponse GetManagedRule(const Context& ctx,
                                                  const site_msg::GetManagedRuleRequest& req) override;
  site_msg::UpdateSslConfigResponse UpdateSslConfig(const Context& ctx,
                                                    const site_msg::UpdateSslConfigRequest& req) override;
  site_msg::GetSslConfigResponse GetSslConfig(const Context& ctx, const site_msg::GetSslConfigRequest& req) override;

 protected:
  biz::SiteUseCase& uc_;
};

namespace admin {

namespace site_v1 = api::admin::site::v1;

class SiteService final : public site_v1::SiteServiceHTTPServer, public SiteSharedService {
 public:
  SiteService(biz::SiteUseCase& uc, const Clock& clock) : SiteSharedService(uc), clock_(clock) {}

  site_msg::AdminQuerySiteResponse QuerySite(const Context& ctx, const site_msg::AdminQuerySiteRequest& req) override;
  site_msg::GetSiteByDomainResponse GetSiteByDomain(const Context& ctx,
                                                    const site_msg::GetSiteByDomainRequest& req) override;
  site_msg::GetSiteByIdResponse GetSiteById(const Context& ctx, const site_msg::GetSiteByIdRequest& req) override;
  site_msg::SyncSiteConfigResponse SyncSiteConfig(const Context& ctx,
                                                  const site_msg::SyncSiteConfigRequest& req) override;

 private:
  const Clock& clock_;
};

// Puts a SiteService into the admin registry and adds its routes; the registry owns the use case.
void RegisterSiteAdminRoutes(server::http::Handlers& admin, biz::SiteUseCaseDeps deps, const Clock& clock);

}  // namespace admin

}  // namespace qv::service
