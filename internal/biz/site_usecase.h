#pragma once
// The site use case behind the site routes of both listeners: who may act on which site, the
// order of the steps, and what the caller gets back. The work itself is the site aggregate's.
//
// Every operation that names a site checks first that the caller is an administrator or the
// site's owner (CheckSitePermission); creation, the list and the node-facing lookups do not.
// The node secret of the node-facing operations is compared by their routes' guard.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_cert.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/model/entity/site.h"
#include "internal/biz/req/site.h"
#include "internal/biz/res/site.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::biz {

using snowflake::SFID;

// Owner-or-administrator, the rule of every operation that names a site (certificates and plans
// included): a signed-in caller (else ErrorUserIdParse), the site `read` finds (ID 0:
// ErrorSiteNotExist), which the caller administers or owns (else ErrorPermissionDenied).
// Returns the site.
entity::Site CheckSitePermission(const Context& ctx, const std::function<entity::Site()>& read);
// The same over the live site of that id.
entity::Site CheckSitePermission(const Context& ctx, repo::SiteRepo& sites, SFID site_id);

struct SiteUseCaseDeps {
  aggr::SiteFactory& siteFactory;
  repo::SiteRepo& sites;
  const aggr::AssignedDomainFactory& assignedDomainFactory;
  repo::RegionRepo& regions;
  repo::NodeRepo& nodes;
  repo::UserRepo& users;
  // The plans of the admin list.
  const aggr::SitePlanFactory& sitePlanFactory;
  // The sites' certificates: shown states, the list's certificate filter, a region move's resend.
  aggr::SiteCertFactory& siteCertFactory;
  // "Now" of the shown certificate statuses.
  const Clock& clock;
};

class SiteUseCase {
 public:
  explicit SiteUseCase(SiteUseCaseDeps d) : d_(d) {}

  // ---- permission rules
  // CheckSitePermission over the live site of that id.
  entity::Site CheckOperationPermission(const Context& ctx, SFID site_id);
  // The caller's role, for an administrator or a caller asking for his own id.
  // ErrorUserIdParse, ErrorQueryPermissionDenied.
  int32_t CheckQueryPermission(const Context& ctx, SFID user_id);
  // A CNAME host no live site holds, and its pool row's id.
  std::pair<std::string, SFID> GetUniqueCname(const Context& ctx);

  // ---- life cycle
  // The caller becomes the owner; the site goes to the default region (none: ErrorRegionNotFound).
  SFID CreateSite(const Context& ctx, req::SiteCreateReq r);
  void DeleteSite(const Context& ctx, const req::DeleteSiteReq& r);
  // A customer sees his own sites only; an administrator may filter by owner, group and the
  // stored certificate status.
  res::SiteQueryRes QuerySite(const Context& ctx, req::SiteQueryReq r);
  // Only an administrator may name a region; a new region receives the site (document and edge
  // certificate) before the database records the move.
  void UpdateSitePlan(const Context& ctx, const req::ChangeSitePlanReq& r);
  res::CheckNSRes CheckNS(const Context& ctx, const req::CheckNSReq& r);
  res::CheckNSRes ValidateNS(const Context& ctx, const req::CheckNSReq& r);

  // ---- node-facing (no caller): an unknown site answers zero ids
  res::GetSiteByDomainRes GetSiteByDomain(const Context& ctx, const req::GetSiteByDomainReq& r);
  res::GetSiteByIDRes GetSiteById(const Context& ctx, const req::GetSiteByIDReq& r);
  void SyncSiteConfig(const Context& ctx, const req::SyncSiteConfigReq& r);

  // ---- settings
  void UpdateCacheConfig(const Context& ctx, const req::UpdateCacheConfigReq& r);
  void SpeedOptimize(const Context& ctx, const req::UpdateSpeedOptimizeReq& r);
  void UpdateErrorPage(const Context& ctx, const req::UpdateErrorPageReq& r);
  void UpdateNetworkConfig(const Context& ctx, const req::UpdateNetworkConfigReq& r);
  void UpdateAntiStealingLink(const Context& ctx, const req::UpdateAntiStealingLinkReq& r);
  void UpdateSecuritySetting(const Context& ctx, const req::UpdateSecuritySettingReq& r);
  // The rules are judged against the "port_protocol" ranges and the stored TLS mode.
  void UpdateProtocolPort(const Context& ctx, const req::UpdateProtocolPortReq& r);
  // A TLS mode moved into or out of 1 re-judges the stored port rules.
  void UpdateSslConfig(const Context& ctx, const req::UpdateSslConfigReq& r);
  void UpdateManagedRule(const Context& ctx, const req::UpdateManagedRuleReq& r);
  void ClearCache(const Context& ctx, const req::ClearSiteCacheReq& r);

  // The stored group documents as they are; ErrorJsonUnmarshal when one does not decode.
  res::GetCacheConfigRes GetCacheConfig(const Context& ctx, const req::GetCacheConfigReq& r);
  res::GetSpeedOptimizeRes GetSpeedOptimize(const Context& ctx, const req::GetSpeedOptimizeReq& r);
  res::GetErrorPageRes GetErrorPage(const Context& ctx, const req::GetErrorPageReq& r);
  res::GetNetworkConfigRes GetNetworkConfig(const Context& ctx, const req::GetNetworkConfigReq& r);
  res::GetAntiStealingLinkRes GetAntiStealingLink(const Context& ctx, const req::GetAntiStealingLinkReq& r);
  res::GetSecuritySettingRes GetSecuritySetting(const Context& ctx, const req::GetSecuritySettingReq& r);
  res::GetProtocolPortRes GetProtocolPort(const Context& ctx, const req::GetProtocolPortReq& r);
  res::GetManagedRuleRes GetManagedRule(const Context& ctx, const req::GetManagedRuleReq& r);
  res::GetSslConfigRes GetSslConfig(const Context& ctx, const req::GetSslConfigReq& r);

 private:
  std::unique_ptr<aggr::SiteBase> Base() { return d_.siteFactory.NewSiteBase(); }
  // The platform's name servers for a list; ErrorUserGetSystem when the setting is missing.
  std::vector<std::string> PlatformNs(const Context& ctx);
  res::SiteNameServer NameServer(const entity::Site& site, const std::vector<std::string>& platform);
  res::SiteQueryRes QueryOwn(const Context& ctx, req::SiteQueryReq r, SFID owner);
  res::SiteQueryRes QueryAll(const Context& ctx, req::SiteQueryReq r);
  void FillPortRanges(const Context& ctx, entity::Site& site);

  SiteUseCaseDeps d_;
};

}  // namespace qv::biz
