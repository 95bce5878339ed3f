/*
 * Carries out the site operations: settle who the caller is, load what the step needs, then let
 * the site aggregate or a repository do the work and shape the answer. The free
 * CheckSitePermission functions are the shared gate; CheckOperationPermission applies it to a site
 * id, while CheckQueryPermission judges a user id. QuerySite splits by role into QueryOwn, bound
 * to one owner, and QueryAll, which joins users, regions, certificates and plans onto a page of
 * sites. The port helpers serve the settings template in the header, and FillPortRanges has to run
 * before the aggregate judges port rules.
 */
#include "internal/biz/site_usecase.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/context/caller.h"
#include "pkg/jsonx/jsonx.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

// Callers catch std::exception, so the cast finds out whether an Error with its own log text is
// behind it; anything else falls back to what().
std::string ErrText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// A role of 0 is refused like a missing sign-in, even when SignedIn() holds.
caller::Caller SignedInCaller(const Context& ctx) {
  auto who = caller::CallerFrom(ctx);
  if (!who.SignedIn() || who.role == 0) {
    log::Error("解析登录用户失败");
    throw constant::ErrorUserIdParse;
  }
  return who;
}

// Sorting comes first because std::unique drops only equal neighbours: {3, 1, 3} becomes {1, 3}.
// The input order is lost, so use this only where order does not matter.
template <class T>
std::vector<T> Unique(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

constexpr int16_t kEdgeCertificate = 1;  // f_cert_type of a site's edge certificate

// The columns a list shows.
const std::vector<std::string> kListColumns = {"f_id",        "f_domain",     "f_user_id",   "f_region_id",
                                               "f_is_down",   "f_created_at", "f_updated_at"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Permission rules

entity::Site CheckSitePermission(const Context& ctx, const std::function<entity::Site()>& read) {
  // The caller is settled before read() runs, so a request without one costs no lookup. Existence
  // is tested before ownership, since an empty site has no owner to compare with.
  const auto who = SignedInCaller(ctx);
  auto site = read();
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  if (!who.MayAct(site.UserID)) throw constant::ErrorPermissionDenied;
  return site;
}

entity::Site CheckSitePermission(const Context& ctx, repo::SiteRepo& sites, SFID site_id) {
  return CheckSitePermission(ctx, [&] { return sites.GetSiteByID(ctx, site_id); });
}

entity::Site SiteUseCase::CheckOperationPermission(const Context& ctx, SFID site_id) {
  return CheckSitePermission(ctx, d_.sites, site_id);
}

int32_t SiteUseCase::CheckQueryPermission(const Context& ctx, SFID user_id) {
  const auto who = SignedInCaller(ctx);
  // An administrator passes with any id, 0 included, which is how QuerySite reaches the list
  // without an owner filter.
  if (who.IsAdmin() || who.user_id == user_id) return who.role;
  throw constant::ErrorQueryPermissionDenied;
}

std::pair<std::string, SFID> SiteUseCase::GetUniqueCname(const Context& ctx) {
  auto pool = d_.assignedDomainFactory.NewAssignedDomainBase();
  // Draws until a free host turns up; the request's deadline bounds the loop.
  for (;;) {
    auto drawn = pool->GenerateCname(ctx);
    // ID 0 means that no site was found under the drawn host; otherwise the loop draws again.
    if (d_.sites.GetByAssignedCname(ctx, drawn.first).ID == 0) return drawn;
  }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

SFID SiteUseCase::CreateSite(const Context& ctx, cmd::SiteCreateCmd r) {
  auto [cname, assigned_id] = GetUniqueCname(ctx);
  const auto who = SignedInCaller(ctx);
  auto region = d_.regions.GetDefault(ctx);
  // A missing default region can show as an empty optional or as a region with ID 0; both end the
  // creation.
  if (!region || region->ID == 0) {
    log::Error("创建站点失败: 没有默认区域");
    throw constant::ErrorRegionNotFound;
  }
  // These fields are overwritten whatever the request held, so the CNAME host, owner and region
  // are decided here and not by the client.
  r.AssignedDomainCname = std::move(cname);
  r.AssignedDomainID = assigned_id;
  r.UserID = who.user_id;
  r.RegionID = region->ID;
  r.RegionCname = region->Cname;
  return Base()->CreateSiteDO(ctx, std::move(r)).ID;
}

void SiteUseCase::DeleteSite(const Context& ctx, const cmd::DeleteSiteCmd& r) {
  CheckOperationPermission(ctx, r.id);
  Base()->DeleteSiteDO(ctx, r.id);
}

void SiteUseCase::UpdateSitePlan(const Context& ctx, const cmd::ChangeSitePlanCmd& r) {
  auto site = CheckOperationPermission(ctx, r.ID);
  const auto who = SignedInCaller(ctx);
  // Any region id other than 0 needs an administrator, even that of the region the site is already
  // in.
  if (!who.IsAdmin() && r.RegionID != 0) throw constant::ErrorPermissionDenied;
  std::optional<entity::Region> target;
  // target is set only for a real move. For a site in region 5, a RegionID of 0 or 5 leaves it
  // empty, while 7 loads region 7 and demands at least one node there, as the site will be sent to
  // those nodes.
  if (r.RegionID != 0 && r.RegionID != site.RegionID) {
    auto region = d_.regions.Get(ctx, cmd::GetRegionCmd{r.RegionID});
    if (region.ID == 0) throw constant::ErrorRegionNotFound;
    if (d_.nodes.GetByRegionID(ctx, region.ID).empty()) throw constant::ErrorRegionHasNoNode;
    target = std::move(region);
  }
  // A move sends the site in full to the new region's nodes under the site's send lock; its edge
  // certificate follows to them before the database moves it.
  Base()->UpdateSitePlanDo(ctx, target, r, [&](const aggr::SiteNodes& nodes) {
    // The failure is rethrown with the domain and the cause in its text, not swallowed, so that
    // UpdateSitePlanDo learns that the certificate was not sent.
    try {
      d_.siteCertFactory.NewSiteCertBase()->SendEdgeCertToNode(ctx, site.Domain, site.ID, nodes);
    } catch (const std::exception& e) {
      throw constant::plain::Format<constant::plain::EdgeCertSyncToNodesFailed>(site.Domain, ErrText(e));
    }
  });
}

res::CheckNSRes SiteUseCase::CheckNS(const Context& ctx, const cmd::CheckNSCmd& r) {
  CheckOperationPermission(ctx, r.ID);
  auto got = Base()->CheckNSDO(ctx, r.ID);
  return {got.SiteID, {got.Item.NSStatus, std::move(got.Item.NSRecord), std::move(got.Item.ReplaceNSRecord)}};
}

res::CheckNSRes SiteUseCase::ValidateNS(const Context& ctx, const cmd::CheckNSCmd& r) {
  CheckOperationPermission(ctx, r.ID);
  auto got = Base()->ValidateNS(ctx, r.ID);
  return {got.SiteID, {got.Item.NSStatus, std::move(got.Item.NSRecord), std::move(got.Item.ReplaceNSRecord)}};
}

// ---------------------------------------------------------------------------------------------
// Lists

std::vector<std::string> SiteUseCase::PlatformNs(const Context& ctx) {
  // Only an Error is translated; other exceptions pass as they are. The lists call this once and
  // reuse the result for each row.
  try {
    return Base()->getSystemNsSet(ctx);
  } catch (const Error& e) {
    log::Error("ns_srv 值为空", {{"err", e.LogText()}});
    throw constant::ErrorUserGetSystem;
  }
}

res::SiteNameServer SiteUseCase::NameServer(const entity::Site& site, const std::vector<std::string>& platform) {
  auto item = aggr::GetNsInfo(d_.siteFactory.NsTable(), site, platform);
  return {item.NSStatus, std::move(item.NSRecord), std::move(item.ReplaceNSRecord)};
}

res::SiteQueryRes SiteUseCase::QuerySite(const Context& ctx, cmd::QuerySiteCmd r) {
  const int32_t role = CheckQueryPermission(ctx, r.UserID);
  // The role picks the path. A customer's owner id is read from the context and not from the
  // request, which ties the list to the signed-in account.
  if (role != caller::kRoleAdmin) {
    const SFID owner = caller::UserIDFrom(ctx);
    if (owner == 0) throw constant::ErrorUserIdParse;
    return QueryOwn(ctx, std::move(r), owner);
  }
  return QueryAll(ctx, std::move(r));
}

res::SiteQueryRes SiteUseCase::QueryOwn(const Context& ctx, cmd::QuerySiteCmd r, SFID owner) {
  // A new command is built so that only Filter survives from the request; an owner, group or
  // certificate status sent by a customer has no effect.
  cmd::QuerySiteCmd q;
  q.Filter = std::move(r.Filter);
  q.UserID = owner;
  // Rows are read with these columns only, so a new list field needs its column added to
  // kListColumns before it is used here.
  q.Select = kListColumns;
  auto page = d_.sites.Query(ctx, std::move(q));
  res::SiteQueryRes out;
  // An empty page leaves Total at its default even when page.total is not 0, and saves the
  // name-server lookup.
  if (page.total == 0 || page.list.empty()) return out;
  const auto platform = PlatformNs(ctx);
  out.Total = page.total;
  out.List.reserve(page.list.size());
  for (const auto& s : page.list) {
    res::SiteList item;
    item.ID = s.ID;
    item.Domain = s.Domain;
    item.RegionID = s.RegionID;
    item.IsDown = static_cast<int8_t>(s.IsDown);
    item.CreatedAt = s.CreatedAt;
    item.UpdatedAt = s.UpdatedAt;
    item.NameServer = NameServer(s, platform);
    out.List.push_back(std::move(item));
  }
  return out;
}

res::SiteQueryRes SiteUseCase::QueryAll(const Context& ctx, cmd::QuerySiteCmd r) {
  res::SiteQueryRes out;
  cmd::QuerySiteCmd q;
  q.Filter = std::move(r.Filter);
  q.Select = kListColumns;

  auto certs = d_.siteCertFactory.NewSiteCertBase();
  // The certificate filter is turned into site ids, each kept once. No match has to return here,
  // because an empty q.IDs is also what an unfiltered list sends to the query.
  if (r.CertificateStatus != 0) {
    for (const auto& c : certs->QueryEdgeCertificate(ctx, cmd::QueryEdgeCertificateCmd{.Status = r.CertificateStatus}))
      q.IDs.push_back(c.SiteID);
    q.IDs = Unique(std::move(q.IDs));
    if (q.IDs.empty()) return out;
  }

  // Owners by filter: the sites of the accounts that match it.
  std::unordered_map<SFID, entity::User> users;
  const bool owner_filter = r.UserID != 0 || r.UserGroupID != 0;
  if (owner_filter) {
    cmd::UserQueryCmd uq;
    if (r.UserID != 0) uq.IDs = {r.UserID};
    uq.UserGroupID = r.UserGroupID;
    uq.Select = {"id", "name", "user_group_id", "user_group_name"};
    auto accounts = d_.users.Query(ctx, std::move(uq));
    // Same rule as for the site ids: an empty q.UserIDs is what a list without an owner filter
    // sends, so no matching account must end the call.
    if (accounts.total == 0 || accounts.list.empty()) return out;
    for (auto& u : accounts.list) {
      q.UserIDs.push_back(u.ID);
      users.emplace(u.ID, std::move(u));
    }
  }

  auto page = d_.sites.Query(ctx, std::move(q));
  if (page.list.empty()) return out;

  std::vector<SFID> site_ids, region_ids, owner_ids;
  for (const auto& s : page.list) {
    site_ids.push_back(s.ID);
    region_ids.push_back(s.RegionID);
    // Owners loaded by the owner filter are not fetched again. Without that filter the map is
    // still empty, so each row's owner is queued, and Unique removes the repeats before the
    // lookup.
    if (!users.count(s.UserID)) owner_ids.push_back(s.UserID);
  }
  if (!owner_ids.empty()) {
    cmd::UserQueryCmd uq;
    uq.IDs = Unique(std::move(owner_ids));
    uq.Select = {"id", "name", "user_group_id", "user_group_name"};
    for (auto& u : d_.users.Query(ctx, std::move(uq)).list) users.emplace(u.ID, std::move(u));
  }
  std::unordered_map<SFID, entity::Region> regions;
  for (auto& g : d_.regions.GetByIDs(ctx, Unique(std::move(region_ids)))) regions.emplace(g.ID, std::move(g));
  // When none of the regions is found the answer is empty. When only some are missing, their rows
  // stay listed with Region at its default.
  if (regions.empty()) return out;
  // The shown status of each listed site's edge certificate (its first row).
  std::unordered_map<SFID, int64_t> shown;
  const int32_t window = certs->GetCertExpireDay(ctx);
  // Milliseconds become whole seconds, with the fraction dropped: 5999 gives 5. One window and one
  // time serve the whole page, so its rows are judged alike.
  const int64_t now = d_.clock.NowUnixMilli() / 1000;
  for (auto& c : certs->GetCertsBySiteIDsDO(ctx, site_ids))
    if (c.CertType == kEdgeCertificate && !shown.count(c.SiteID))
      shown.emplace(c.SiteID, c.GetEdgeCertificateStatus(window, now));
  const auto platform = PlatformNs(ctx);
  auto plans = d_.sitePlanFactory.NewSitePlanBase();

  out.Total = page.total;
  out.List.reserve(page.list.size());
  for (const auto& s : page.list) {
    res::SiteList item;
    item.ID = s.ID;
    item.Domain = s.Domain;
    item.RegionID = s.RegionID;
    item.IsDown = static_cast<int8_t>(s.IsDown);
    item.CreatedAt = s.CreatedAt;
    item.UpdatedAt = s.UpdatedAt;
    if (auto u = users.find(s.UserID); u != users.end())
      item.User = {u->second.ID, u->second.Name, u->second.UserGroupName};
    if (auto g = regions.find(s.RegionID); g != regions.end()) item.Region = {g->second.ID, g->second.Name};
    if (auto c = shown.find(s.ID); c != shown.end()) item.CertStatus = c->second;
    item.NameServer = NameServer(s, platform);
    // The optional needs a value before it is dereferenced below. A plan lookup that throws fails
    // the whole list, and the log line tells which site caused it.
    item.Plan.emplace();
    try {
      plans->GetCurrentFillPlanInfo(ctx, s.ID, *item.Plan);
    } catch (const std::exception& e) {
      log::Error("站点列表: 获取站点套餐失败", {{"site", s.ID}, {"err", ErrText(e)}});
      throw constant::ErrorData;
    }
    out.List.push_back(std::move(item));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Node-facing

res::GetSiteByDomainRes SiteUseCase::GetSiteByDomain(const Context& ctx, const cmd::GetSiteByDomainCmd& r) {
  auto site = Base()->GetSiteByDomain(ctx, r.Domain);
  return {site.ID, site.UserID, site.RegionID};
}

res::GetSiteByIDRes SiteUseCase::GetSiteById(const Context& ctx, const cmd::GetSiteByIDCmd& r) {
  auto site = d_.sites.GetSiteByID(ctx, r.ID);
  return {site.ID, site.UserID, site.RegionID, site.Domain};
}

void SiteUseCase::SyncSiteConfig(const Context& ctx, const cmd::SyncSiteConfigCmd& r) {
  Base()->SyncSiteConfig(ctx, r.ID, /*new_node=*/false, {});
}

// ---------------------------------------------------------------------------------------------
// Settings

void SiteUseCase::FillPortRanges(const Context& ctx, entity::Site& site) {
  const auto ranges = Base()->GetSystemPortSet(ctx);
  site.HttpMin = ranges.http_min;
  site.HttpMax = ranges.http_max;
  site.HttpsMin = ranges.https_min;
  site.HttpsMax = ranges.https_max;
}

// Runs after the new TLS settings are stored; before is the site as read ahead of that write. Only
// crossing mode 1 matters: 1 to 2 or 2 to 1 goes on, while 2 to 3 returns at once.
void SiteUseCase::RejudgePorts(const Context& ctx, const entity::Site& before, const cmd::UpdateSslConfigCmd& r) {
  const bool was_closed = before.GetSslConfig().ssl_mode == 1;
  const bool now_closed = r.ssl_mode == 1;
  if (was_closed == now_closed) return;
  // The port rules follow the mode as stored now: HTTPS rules are off while it is 1.
  auto site = d_.sites.GetSiteByID(ctx, r.id);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  // The aggregate judges port rules against the ranges carried in site, so the freshly read site
  // needs them before its stored list is submitted again.
  FillPortRanges(ctx, site);
  Base()->UpdateProtocolPortDO(ctx, site.ID, site.GetProtocolPort().list, site);
}

void SiteUseCase::ClearCache(const Context& ctx, const cmd::ClearSiteCacheCmd& r) {
  CheckOperationPermission(ctx, r.id);
  Base()->ClearCacheDO(ctx, r);
}

// Turns any standard exception of the decoder into ErrorJsonUnmarshal with the cause as detail.
// Taking a callback keeps this function free of the settings type, which GetSettings supplies.
void SiteUseCase::DecodeSettings(const std::string& doc, const std::function<void(const std::string&)>& decode) {
  try {
    decode(doc);
  } catch (const std::exception& e) {
    throw constant::ErrorJsonUnmarshal.WithDetail(e.what());
  }
}

}  // namespace qv::biz
