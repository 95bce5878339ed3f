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
#include <type_traits>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/assigned_domain.h"
#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_cert.h"
#include "internal/biz/aggr/site_plan.h"
#include "internal/biz/aggr/site_settings.h"
#include "internal/model/entity/site.h"
#include "internal/model/entity/site_settings.h"
#include "internal/biz/res/site.h"
#include "internal/repo/node_repo.h"
#include "internal/repo/region_repo.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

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
  SFID CreateSite(const Context& ctx, cmd::SiteCreateCmd r);
  void DeleteSite(const Context& ctx, const cmd::DeleteSiteCmd& r);
  // A customer sees his own sites only; an administrator may filter by owner, group and the
  // stored certificate status.
  res::SiteQueryRes QuerySite(const Context& ctx, cmd::QuerySiteCmd r);
  // Only an administrator may name a region; a new region receives the site (document and edge
  // certificate) before the database records the move.
  void UpdateSitePlan(const Context& ctx, const cmd::ChangeSitePlanCmd& r);
  res::CheckNSRes CheckNS(const Context& ctx, const cmd::CheckNSCmd& r);
  res::CheckNSRes ValidateNS(const Context& ctx, const cmd::CheckNSCmd& r);

  // ---- node-facing (no caller): an unknown site answers zero ids
  res::GetSiteByDomainRes GetSiteByDomain(const Context& ctx, const cmd::GetSiteByDomainCmd& r);
  res::GetSiteByIDRes GetSiteById(const Context& ctx, const cmd::GetSiteByIDCmd& r);
  void SyncSiteConfig(const Context& ctx, const cmd::SyncSiteConfigCmd& r);

  // ---- settings
  // Owner or administrator, then the group's road. The port rules are judged against the
  // "port_protocol" ranges and the stored TLS mode; a TLS mode moved into or out of 1 re-judges
  // the stored port rules.
  template <entity::SettingsRecord R>
  void UpdateSettings(const Context& ctx, const R& r);
  void ClearCache(const Context& ctx, const cmd::ClearSiteCacheCmd& r);

  // The stored group document as it is, read with the owner in one statement; ErrorJsonUnmarshal
  // when it does not decode.
  template <entity::SettingsRecord R>
  R GetSettings(const Context& ctx, SFID site_id);

 private:
  std::unique_ptr<aggr::SiteBase> Base() { return d_.siteFactory.NewSiteBase(); }
  // The platform's name servers for a list; ErrorUserGetSystem when the setting is missing.
  std::vector<std::string> PlatformNs(const Context& ctx);
  res::SiteNameServer NameServer(const entity::Site& site, const std::vector<std::string>& platform);
  res::SiteQueryRes QueryOwn(const Context& ctx, cmd::QuerySiteCmd r, SFID owner);
  res::SiteQueryRes QueryAll(const Context& ctx, cmd::QuerySiteCmd r);
  void FillPortRanges(const Context& ctx, entity::Site& site);
  void RejudgePorts(const Context& ctx, const entity::Site& before, const cmd::UpdateSslConfigCmd& r);
  static void DecodeSettings(const std::string& doc, const std::function<void(const std::string&)>& decode);

  SiteUseCaseDeps d_;
};

template <entity::SettingsRecord R>
void SiteUseCase::UpdateSettings(const Context& ctx, const R& r) {
  auto site = CheckOperationPermission(ctx, r.id);
  if constexpr (std::is_same_v<R, cmd::UpdateCacheConfigCmd>) {
    Base()->UpdateCacheConfigDO(ctx, r);
  } else if constexpr (std::is_same_v<R, cmd::UpdateProtocolPortCmd>) {
    FillPortRanges(ctx, site);
    Base()->UpdateProtocolPortDO(ctx, site.ID, r.list, site);
  } else {
    Base()->UpdateSettingsDO(ctx, r);
    if constexpr (std::is_same_v<R, cmd::UpdateSslConfigCmd>) RejudgePorts(ctx, site, r);
  }
}

template <entity::SettingsRecord R>
R SiteUseCase::GetSettings(const Context& ctx, SFID site_id) {
  const auto& g = entity::SettingsOf<R>();
  auto site = CheckSitePermission(ctx, [&] { return d_.sites.template GetSettings<R>(ctx, site_id); });
  R out;
  DecodeSettings(site.*g.stored.member, [&](const std::string& doc) { jsonx::FromJson(doc, out); });
  // The arrears page is the platform's, never shown.
  if constexpr (std::is_same_v<R, cmd::UpdateErrorPageCmd>) out.proxy_in_arrears.clear();
  return out;
}

}  // namespace qv::biz
