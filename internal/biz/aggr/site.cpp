/*
 * Carries out a site's life cycle where two places must agree: the database and the nodes of the
 * site's region. Ordinary changes commit first, together with a journal note, and send afterwards;
 * creation, deletion and a move between regions write the note and send before their transaction
 * commits. In both orders the unfinished note lets RepairSends bring the nodes back in line with
 * whatever the database ended up holding. A SiteSend holds the site while its message is built and
 * sent, so decisions use the site as read through it, not a copy taken before the wait. Done is
 * therefore called only where nothing is left to repair.
 */
#include "internal/biz/aggr/site.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "internal/model/entity/plan_constant.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/context/caller.h"
#include "pkg/domain/domain.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Each byte is taken as unsigned char because std::tolower is undefined for the negative values
  // a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// `name` is `zone` or a name below it.
bool Within(std::string_view name, std::string_view zone) {
  // Without this an unset zone would equal an empty name and would also match a name ending in a
  // dot.
  if (name.empty() || zone.empty()) return false;
  const std::string n = Lower(name), z = Lower(zone);
  // The byte before the suffix must be a dot. With zone "example.com" (11 bytes), "a.example.com"
  // (13) has its dot at index 1 and matches, while "badexample.com" (14) has "d" at index 2 and
  // does not.
  return n == z || (n.size() > z.size() && n.compare(n.size() - z.size(), z.size(), z) == 0 &&
                    n[n.size() - z.size() - 1] == '.');
}

std::string ErrText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// The CNAME host split into its labels and its registrable domain.
cmd::DomainName SplitCname(std::string_view cname) {
  // Both parts are needed to address the CNAME record, so a host that yields only one is refused.
  // Creation and deletion wrap this error in their own; a region change lets it through as it is.
  auto trd = domain::GetTRD(cname);
  auto registrable = domain::GetDomain(cname);
  if (!trd || !registrable) throw constant::ErrorSiteDomainParse;
  return cmd::DomainName{std::move(*trd), std::move(*registrable)};
}

// A change's send inside a caller's transaction follows the commit on the committing thread.
constexpr std::chrono::seconds kAfterCommitBound{30};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SiteFactory

SiteFactory::SiteFactory(SiteDeps deps, SiteNsStatusTable& ns_table, NsLookup lookup, SiteOptions opts)
    : d_(deps),
      ns_table_(ns_table),
      lookup_(std::move(lookup)),
      opts_(std::move(opts)),
      ns_pool_(opts_.ns_workers, opts_.ns_queue_limit),
      port_pool_(1, 16),
      site_locks_(opts_.on_lock),
      creations_(opts_.on_lock) {}

// The pools are stopped in the body, before any member is destroyed: site_locks_ and creations_
// are declared after them and would otherwise go first, while a task might still use them.
SiteFactory::~SiteFactory() {
  port_pool_.Stop();
  ns_pool_.Stop();
}

// The object holds just a reference to this factory, so the factory must outlive it.
std::unique_ptr<SiteBase> SiteFactory::NewSiteBase() { return std::make_unique<SiteBase>(*this); }

void SiteFactory::RecoverSite(const Context& ctx, SFID site_id) { NewSiteBase()->RecoverSiteDo(ctx, site_id); }

// No note is passed on, so the send writes one of its own.
void SiteFactory::NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c) {
  NewSiteBase()->NoticeNodePlanChanged(ctx, c);
}

// The walk feeds checks into ns_pool_, so it is waited for first; the other order could return
// while the walk was still queueing checks.
void SiteFactory::WaitIdle() {
  port_pool_.WaitIdle();
  ns_walk_.WaitIdle();
  ns_pool_.WaitIdle();
}

// ---------------------------------------------------------------------------------------------
// Shared steps

entity::Site SiteBase::MustGetSite(const Context& ctx, SFID site_id) {
  auto site = f_.d_.sites.GetSiteByID(ctx, site_id);
  if (site.ID == 0) throw constant::ErrorSiteNotExist;
  return site;
}

void SiteBase::NowOrAfterCommit(const Context& ctx, std::string_view what,
                                const std::function<void(SiteBase&, const Context&)>& send) {
  // With no transaction open the send runs on the caller's thread and its exceptions reach the
  // caller.
  if (ctx.Find(data::contextTxKey) == nullptr) return send(*this, ctx);
  // The callback can outlive both this object and the caller's Context. It therefore keeps the
  // factory pointer, its own copies, and a detached Context without the transaction key, so that
  // the send does not try to join a transaction that has already ended.
  f_.d_.data.OnCommit(ctx, [f = &f_, what = std::string(what), send, bg = ctx.Detached({data::contextTxKey})] {
    // The change is committed by now and can no longer be refused, so a failure is logged and the
    // note is left for the repair pass.
    try {
      SiteBase base(*f);
      send(base, bg.WithTimeout(kAfterCommitBound));
    } catch (const std::exception& e) {
      log::Error(what, {{"err", ErrText(e)}});
    }
  });
}

// Stores a change and its note in one transaction, then hands the note to SendNoted. A note of 0
// means there is nothing to send.
void SiteBase::Change(const Context& ctx, SFID site_id, const SendFailure& failure,
                      const std::function<bool(const Context&)>& store, const PartBuild& build) {
  int64_t note = 0;
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    // The site's changes commit one at a time, each with its note.
    repo::LockSiteRow(f_.d_.data, tx, site_id);
    // An empty `store` counts as a change. When `store` answers false the transaction still
    // commits, but without a note.
    if (store && !store(tx)) return;
    // The region is read inside the transaction, after the row lock, so the note names the region
    // the site is in at commit. A missing site throws here and rolls back what `store` wrote.
    note = f_.d_.outbox.Add(tx, data::OutboxKind::SiteChange, site_id, MustGetSite(tx, site_id).RegionID);
  });
  if (note == 0) return;
  // Everything is captured by value because the send may run after this call has returned.
  NowOrAfterCommit(ctx, failure.what, [site_id, note, failure, build](SiteBase& base, const Context& c) {
    base.SendNoted(c, site_id, note, failure, build);
  });
}

void SiteBase::SendNoted(const Context& ctx, SFID site_id, int64_t note, const SendFailure& failure,
                         const PartBuild& build) {
  // An optional lets the road be opened inside the try, so a failed wait for the site answers
  // `failure.error`, and still be used after it.
  std::optional<SiteSend> road;
  try {
    road.emplace(*this, ctx, site_id, std::vector<int64_t>{note});
  } catch (const std::exception& e) {
    log::Error(failure.what, {{"site", site_id}, {"err", ErrText(e)}});
    throw failure.error;
  }
  road->Step("site_noted");
  // Deleted while the change waited: the nodes were told to remove the site.
  if (!road->site()) {
    // The note is finished before throwing, since a repair would have nothing to add.
    road->Done();
    throw constant::ErrorSiteNotExist;
  }
  const auto nodes = road->NodesOf(road->site()->RegionID);
  if (nodes.empty()) {
    log::Error("意外错误，该站点没有与任何节点关联", {{"site", site_id}});
    road->Done();
    throw constant::ErrorSiteNode;
  }
  // Tells a refusal by `build` from a failed send. If `build` throws, this stays false and the
  // exception passes unchanged; if the send fails afterwards, it is true and the caller gets
  // `failure.error`.
  bool built = false;
  try {
    road->Patch(nodes, [&](const Context& c, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
      build(c, s, doc);
      built = true;
    });
  } catch (const std::exception& e) {
    // Neither way out of this handler calls Done, so the note remains and the repair pass takes
    // the change over.
    if (!built) throw;
    log::Error(failure.what, {{"site", site_id}, {"err", ErrText(e)}});
    throw failure.error;
  }
  road->Done();
}

std::vector<entity::Site> SiteBase::AllSites(const Context& ctx, std::vector<std::string> columns) {
  cmd::QuerySiteCmd q;
  q.Select = std::move(columns);
  return f_.d_.sites.Query(ctx, std::move(q)).list;
}

std::vector<entity::SubMainAtsCmd> SiteBase::ProxiedRecords(const Context& ctx, SFID site_id) {
  std::vector<entity::SubMainAtsCmd> out;
  // A failed read throws instead of giving an empty list, which callers could not tell from a site
  // with no proxied records.
  try {
    auto records = f_.d_.zone_records.List(
        ctx, cmd::DNSRecordOriginListCmd{.SiteID = site_id, .Proxy = dns::ProxyStatus::OPENED});
    out.reserve(records.size());
    for (auto& r : records) out.push_back({std::move(r.Type), std::move(r.Name), std::move(r.Content)});
  } catch (const std::exception& e) {
    log::Error("获取子域名失败", {{"site", site_id}, {"err", ErrText(e)}});
    throw constant::ErrorGetSubDomain;
  }
  return out;
}

// Gathers rules, proxied records and plan limits afresh on each call. If one of them cannot be
// read the exception leaves here, so no partial document is built.
entity::UpdateSiteConfigAtsCmd SiteBase::FullDocument(const Context& ctx, const entity::Site& site) {
  const auto rules = f_.d_.rules.Parts(ctx, site.ID);
  const auto proxied = ProxiedRecords(ctx, site.ID);
  const auto limits = GetSitePlanInfo(ctx, site.ID);
  return entity::ToUpdateSiteConfigAtsCmd(site, rules, proxied, limits);
}

// Refuses a domain that equals or contains a platform name; the opposite direction passes. With
// "cdn.example.net" in the pool, "example.net" is refused here but "a.cdn.example.net" is not.
void SiteBase::CheckPlatformNames(const Context& ctx, const std::string& domain) {
  auto refuse = [&](std::string_view name, std::string_view what) {
    if (!Within(name, domain)) return;
    throw constant::ErrorIsUsedByAssignedDomain.WithDetail(fmt::format("{} {}", what, name));
  };
  // An unset mgr_domain is empty and matches nothing.
  refuse(f_.opts_.mgr_domain, "mgr_domain");
  for (const auto& a : f_.d_.assigned_domains.List(ctx, cmd::AssignedDomainListCmd{}).list) refuse(a.Domain, "pool");
  for (const auto& r : f_.d_.regions.Query(ctx, cmd::QueryRegionCmd{}).list) {
    refuse(r.Domain, "region");
    refuse(r.Cname, "region cname");
  }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

entity::Site SiteBase::CreationWrites(const Context& tx, const cmd::SiteCreateCmd& c, const cmd::DomainName& cname,
                                      SFID operator_id, SFID id) {
  // CreateSiteDO runs these writes twice, first with id 0 in a transaction that is rolled back,
  // then with the id drawn there. Whatever is added here must therefore belong to the transaction,
  // or it would happen twice.
  auto site = f_.d_.sites.Create(tx, c, id);
  try {
    cmd::DNSRecordLinkAddCmd link;
    link.Type = dns::Type::CNAME;
    link.Name = cname.Name;
    link.Domain = cname.Domain;
    link.Content = c.RegionCname;
    f_.d_.dns.NewLinkBase().Add(tx, std::move(link));
  } catch (const std::exception& e) {
    throw constant::ErrorBindAssignedDomainToRegion.WithDetail(ErrText(e));
  }
  // The factory is handed in as SitePlanSites so that the engine can call back to recover the site
  // or announce its limits. Errors from the binding pass through unwrapped, unlike those of the
  // CNAME record above.
  f_.d_.plans.NewBind(tx, f_,
                      cmd::SitePlanBindCmd{.SiteID = site.ID,
                                           .PlanID = c.PlanID,
                                           .NumDays = c.BandwidthDay,
                                           .Bandwidth = c.BandwidthCap,
                                           .IsRenew = c.IsRenewBandwidth,
                                           .EnableCustomBandwidthLimit = 0,
                                           .CustomBandwidthLimit = 0,
                                           .OperatedBy = constant::SitePlanOperatedByUser,
                                           .OperatorID = operator_id});
  return site;
}

entity::Site SiteBase::CreateSiteDO(const Context& ctx, cmd::SiteCreateCmd c) {
  // The service has checked the command; the store keeps its own guard.
  if (c.RegionID == 0) throw constant::ErrorRegionNotFound;
  auto region = f_.d_.regions.Get(ctx, cmd::GetRegionCmd{c.RegionID});
  if (region.ID == 0) throw constant::ErrorRegionNotFound;
  if (c.RegionCname.empty()) c.RegionCname = region.Cname;
  // An early refusal that saves the wait for the lock; it is repeated once the lock is held.
  if (f_.d_.sites.GetByDomain(ctx, c.Domain).ID != 0) throw constant::ErrorSiteExist;
  CheckPlatformNames(ctx, c.Domain);
  const auto who = caller::CallerFrom(ctx);
  if (!who.SignedIn()) throw constant::ErrorUserIdParse;
  cmd::DomainName cname;
  try {
    cname = SplitCname(c.AssignedDomainCname);
  } catch (const std::exception& e) {
    throw constant::ErrorBindAssignedDomainToRegion.WithDetail(ErrText(e));
  }
  // A second creation of the domain waits here and is then refused before it sends.
  auto creating = f_.creations_.Lock(ctx, Lower(c.Domain));
  // Without the lock two creations of one domain could both send "AddSite" before either commits.
  // The key is lower case, so "Example.com" and "example.com" share one lock.
  if (!creating) throw constant::ErrorExecNode;
  // The creation this one waited for may have committed in the meantime.
  if (f_.d_.sites.GetByDomain(ctx, c.Domain).ID != 0) throw constant::ErrorSiteExist;

  // Step one, the check: the writes meet every refusal and build "AddSite", then roll back.
  entity::Site site;
  SiteNodes nodes;
  cmd::NoticeNodePlanChangedCmd limits;
  // Step one, the check: the creation's writes in a transaction that is rolled back.
  f_.d_.data.CheckTx(ctx, [&](const Context& tx) {
    // The row is rolled back but this copy stays: its ID goes to the nodes and is used again by
    // the commit.
    site = CreationWrites(tx, c, cname, who.user_id, 0);
    // Must be read through `tx`, because the binding that supplies the limits exists nowhere else
    // yet.
    limits = GetSitePlanInfo(tx, site.ID);
    nodes = f_.d_.nodes.GetByRegionID(tx, site.RegionID);
    if (nodes.empty()) {
      log::Error("site create error:  没有找到节点信息", {{"region", site.RegionID}});
      throw constant::ErrorAddSite;
    }
  });
  const jsonx::Raw doc{jsonx::ToJson(entity::ToCreateSiteAtsCmd(site, limits), /*escape_html=*/false)};

  // Locks the id drawn by the check. No row is committed under it yet, so the site is first read
  // by Reread after the commit.
  SiteSend road(*this, ctx, site.ID, {});
  // Noted before anything is sent: a creation that does not commit is recalled from the nodes.
  road.Note(data::OutboxKind::SiteCreate, site.RegionID);
  try {
    // Some nodes may already hold the site when this throws. The note is not finished, so the
    // repair pass finds no live site and sends the removal.
    road.Add(nodes, doc);
  } catch (const std::exception& e) {
    log::Error("创建站点错误", {{"site", site.ID}, {"err", ErrText(e)}});
    throw constant::ErrorVarnikCreateSite;
  }
  road.Step("site_sent");
  // Step two, the commit: the same writes under the id the nodes were sent, with version 2.
  road.Step("site_commit");
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    CreationWrites(tx, c, cname, who.user_id, site.ID);
    // The stored version is the one the next message carries; "AddSite" went out as 1, so 2 comes
    // next.
    StoreSiteVersion(f_.d_.data, tx, site.ID, 2);
  });
  road.Step("site_committed");
  road.Reread();
  if (road.site()) site = *road.site();
  // A plan whose limits changed since the check told its sites before this one was bound.
  try {
    // If the check saw a cache TTL of 3600 and the plan now says 86400, the nodes hold the old
    // value, and a patch with the current limits follows.
    const auto now = GetSitePlanInfo(ctx, site.ID);
    if (now.LimitFileSize != limits.LimitFileSize || now.LimitCacheTTL != limits.LimitCacheTTL ||
        now.LimitBandwidth != limits.LimitBandwidth) {
      road.Patch(road.NodesOf(site.RegionID), [now](const Context&, const entity::Site& s,
                                                    entity::UpdateSiteConfigAtsCmd& d) {
        entity::ToCacheConfigAtsCmd(s, now, d);
      });
      // Taken from the road again so that the answer reflects the site after the patch.
      site = *road.site();
    }
    road.Done();
  } catch (const std::exception& e) {
    // The site is created; the repair pass sends it in full.
    log::Error("创建站点后同步套餐限制失败", {{"site", site.ID}, {"err", ErrText(e)}});
  }

  // The task captures the factory and the id, not this object, which may be gone when a worker
  // picks it up.
  SiteFactory* f = &f_;
  const SFID id = site.ID;
  bool queued = f_.ns_pool_.TrySubmit([f, id] {
    try {
      // A background Context is used because the request's own may have ended by then.
      SiteBase(*f).ValidateNS(Context::Background(), id);
    } catch (const std::exception& e) {
      log::Error(fmt::format("创建站点成功后检查NS错误：{}", ErrText(e)));
    }
  });
  // A full queue costs only the name-server check; the creation has succeeded and is still
  // answered.
  if (!queued) log::Error("创建站点成功后检查NS错误：后台任务队列已满", {{"site", id}});
  return site;
}

void SiteBase::DeleteSiteDO(const Context& ctx, SFID site_id) {
  SiteSend road(*this, ctx, site_id, {});
  if (!road.site()) throw constant::ErrorSiteNotExist;
  const entity::Site site = *road.site();
  const auto nodes = road.NodesOf(site.RegionID);
  // Only a warning, unlike in SendNoted: a region without nodes must not stop a site from being
  // deleted.
  if (nodes.empty()) log::Warn("DeleteSiteDO: 该站点没有与任何节点关联", {{"site", site_id}});
  cmd::DomainName cname;
  // Parsed before the note and the send, so a host that cannot be split refuses the deletion while
  // the nodes are untouched.
  try {
    cname = SplitCname(site.AssignedDomainCname);
  } catch (const std::exception& e) {
    throw constant::ErrorDeleteSiteAssignedDomain.WithDetail(ErrText(e));
  }

  // The nodes first, with no transaction open; a deletion that then does not commit gets the site
  // sent back in full by the repair pass.
  road.Note(data::OutboxKind::SiteChange, site.RegionID);
  if (!nodes.empty()) {
    try {
      road.Remove(nodes);
    } catch (const std::exception& e) {
      log::Error("删除站点错误", {{"site", site_id}, {"err", ErrText(e)}});
      throw constant::ErrorVarnikDeleteSite;
    }
  }
  road.Step("site_commit");
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    f_.d_.sites.Delete(tx, cmd::DeleteSiteCmd{site_id});
    try {
      // A failure here also rolls back the site's deletion, so the row and its platform records go
      // together or not at all.
      f_.d_.dns.NewLinkBase().DeleteSite(tx, cmd::DNSDeleteSiteCmd{.SiteDomain = site.Domain, .AssignedDomain = cname});
    } catch (const std::exception& e) {
      throw constant::ErrorDeleteSiteCallDNS.WithDetail(ErrText(e));
    }
  });
  road.Step("site_committed");
  road.Done();
}

// Without a region change this only re-binds. With one, the order is notes, new nodes, `carry`,
// database, old nodes, so the CNAME record is not pointed at a region whose nodes have not been
// sent the site.
void SiteBase::UpdateSitePlanDo(const Context& ctx, const std::optional<entity::Region>& region,
                                const cmd::ChangeSitePlanCmd& c, const std::function<void(const SiteNodes&)>& carry) {
  auto site = MustGetSite(ctx, c.ID);
  const auto who = caller::CallerFrom(ctx);
  // Shared by the three paths below so that each writes the same binding, always inside a
  // transaction.
  auto bind = [&](const Context& tx) {
    f_.d_.plans.UpdateBind(tx, f_, cmd::SitePlanUpdateBindCmd{
                               .SiteID = site.ID,
                               .RegionID = c.RegionID,
                               .PlanID = c.PlanID,
                               .NumDays = c.BandwidthDay,
                               .Bandwidth = c.BandwidthCap,
                               .IsRenew = c.IsRenewBandwidth,
                               .EnableCustomBandwidthLimit = c.EnableCustomBandwidthLimit,
                               .CustomBandwidthLimit = c.CustomBandwidthLimit,
                               .OperatedBy = who.IsAdmin() ? constant::SitePlanOperatedByAdmin
                                                           : constant::SitePlanOperatedByUser});
  };
  // A RegionID of 0 means the site stays where it is. Nothing is sent from here; the plan engine
  // can reach the nodes through the factory it is given.
  if (c.RegionID == 0 || c.RegionID == site.RegionID) {
    f_.d_.data.ExecTx(ctx, bind);
    return;
  }
  // The caller's region is used only if it is the one the command names; otherwise it is read.
  const entity::Region target =
      region && region->ID == c.RegionID ? *region : f_.d_.regions.Get(ctx, cmd::GetRegionCmd{c.RegionID});
  if (target.ID == 0) throw constant::ErrorRegionNotFound;
  const cmd::DomainName cname = SplitCname(site.AssignedDomainCname);

  SiteSend road(*this, ctx, site.ID, {});
  if (!road.site()) throw constant::ErrorSiteNotExist;
  // Opening the road may have waited for another change, so the copy read at the start can be
  // stale and the old region is taken from this one.
  site = *road.site();
  const SFID from = site.RegionID;
  // Moved there by a change this one waited for.
  if (from == target.ID) {
    f_.d_.data.ExecTx(ctx, bind);
    road.Done();
    return;
  }
  const auto new_nodes = road.NodesOf(target.ID);
  if (new_nodes.empty()) throw constant::ErrorRegionHasNoNode;
  // Both regions noted: the one the site ends in gets it in full, the other "RemoveSite".
  road.Note(data::OutboxKind::SiteChange, from);
  road.Note(data::OutboxKind::SiteChange, target.ID);
  // The new region's nodes hold the site before the database moves it.
  try {
    road.Full(new_nodes);
    // The suspension travels as a message of its own, so the full document alone would not carry
    // it to the new nodes.
    if (road.site()->IsDown == cmd::kSiteSuspended) road.State(new_nodes);
  } catch (const std::exception& e) {
    throw constant::plain::Format<constant::plain::SiteSyncToNodesFailed>(site.Domain, ErrText(e));
  }
  // If `carry` throws, nothing has moved but both notes exist. For a move from region 1 to 2, the
  // repair then finds the site still in 1, sends it there in full and removes it from 2; after the
  // commit the two roles are swapped.
  if (carry) carry(new_nodes);
  const auto old_nodes = road.NodesOf(from);
  road.Step("site_commit");
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    if (from != target.ID) f_.d_.sites.UpdateSiteRegion(tx, site.ID, target.ID);
    bind(tx);
    f_.d_.dns.NewLinkBase().UpdateAssignedDomainToRegion(
        tx, cmd::DNSUpdateAssignedDomainToRegionCmd{.AssignedDomain = cname, .RegionDomainName = target.Cname});
  });
  road.Step("site_committed");
  road.Reread();
  // Only now is the old region told, because until the commit it was still the region the site
  // belonged to.
  if (!old_nodes.empty()) {
    try {
      road.Remove(old_nodes);
    } catch (const std::exception& e) {
      // Moved all the same: the repair pass tells the old region's nodes.
      log::Error("通知原区域节点移除站点失败", {{"site", site.ID}, {"err", ErrText(e)}});
      // Returning without Done keeps both notes, which is how the repair pass learns of the old
      // region.
      return;
    }
  }
  road.Done();
}

void SiteBase::SetDown(const Context& ctx, SFID site_id, int16_t value) {
  int64_t note = 0;
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    f_.d_.sites.UpdateSiteDown(tx, site_id, value);
    // Called for its exception alone: a site without nodes throws here and the new state is rolled
    // back.
    GetNodesBySiteID(tx, site_id);
    // Inside the caller's transaction the note commits with the state (the send follows the commit).
    note = f_.d_.outbox.Add(tx, data::OutboxKind::SiteDown, site_id, MustGetSite(tx, site_id).RegionID);
  });
  // Sends the state stored when the site is held, not `value`. If a suspension is followed quickly
  // by a recovery, a late first send already carries the recovery.
  auto send = [site_id, note](SiteBase& base, const Context& c) {
    SiteSend road(base, c, site_id, {note});
    // A site deleted meanwhile: its nodes were told to remove it.
    if (road.site()) {
      const auto nodes = road.NodesOf(road.site()->RegionID);
      if (!nodes.empty()) road.State(nodes);
    }
    road.Done();
  };
  // Must return before the try below, since within a caller's transaction the state is not yet
  // committed and must not reach the nodes.
  if (ctx.Find(data::contextTxKey) != nullptr) return NowOrAfterCommit(ctx, "同步站点状态到节点失败", send);
  try {
    send(*this, ctx);
  } catch (const std::exception& e) {
    log::Error("同步站点状态到节点失败", {{"site", site_id}, {"err", ErrText(e)}});
    // The state has been committed and the note is unfinished, so the caller sees an error
    // although the repair pass will still deliver the change.
    throw constant::ErrorExecNode;
  }
}

void SiteBase::SuspendedSiteDo(const Context& ctx, SFID site_id) { SetDown(ctx, site_id, cmd::kSiteSuspended); }
void SiteBase::RecoverSiteDo(const Context& ctx, SFID site_id) { SetDown(ctx, site_id, cmd::kSiteOnline); }

void SiteBase::SyncSiteConfig(const Context& ctx, SFID site_id, bool new_node, const SiteNodes& nodes) {
  SiteSend road(*this, ctx, site_id, {});
  // A site deleted meanwhile is not sent back to its nodes.
  if (!road.site()) throw constant::ErrorSiteNotExist;
  // Nodes given by the caller replace the region's own list.
  const SiteNodes targets = nodes.empty() ? GetNodesBySiteID(ctx, site_id) : nodes;
  if (new_node) {
    const entity::Site& site = *road.site();
    auto doc = FullDocument(ctx, site);
    // The stored version belongs to the next message. With 8 stored, the last message carried 7,
    // so the new node starts at 7 and accepts 8 next, just as the older nodes do.
    doc.SetVersion(site.Version - 1);
    // Sent directly and without a note: the site itself has not changed and its stored version
    // must stay as it is.
    f_.d_.ats.UpdateSite(ctx, targets, jsonx::Raw{jsonx::ToJson(doc, /*escape_html=*/false)});
    road.Done();
    return;
  }
  road.Note(data::OutboxKind::SiteChange, road.site()->RegionID);
  road.Full(targets);
  road.Done();
}

void SiteBase::NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c, int64_t note) {
  // The road first: a note it was given is released, not lost, when anything below throws.
  SiteSend road(*this, ctx, c.SiteID, note ? std::vector<int64_t>{note} : std::vector<int64_t>{});
  c.Validate();
  if (!road.site()) throw constant::ErrorSiteNotExist;
  const auto nodes = road.NodesOf(road.site()->RegionID);
  if (nodes.empty()) {
    log::Error("意外错误，该站点没有与任何节点关联", {{"site", c.SiteID}});
    throw constant::ErrorSiteNode;
  }
  // A note handed in already covers this send; a second one would be redundant.
  if (road.notes().empty()) road.Note(data::OutboxKind::SiteChange, road.site()->RegionID);
  road.Patch(nodes, [c](const Context&, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
    entity::ToCacheConfigAtsCmd(s, c, doc);
  });
  road.Done();
}

RepairResult SiteBase::RepairSends(const Context& ctx, SFID site_id, std::string* error) {
  // Stays empty if the site could not be held, which the handler below uses to tell whether there
  // is a road to leave.
  std::optional<SiteSend> road;
  try {
    road.emplace(*this, ctx, site_id, std::vector<int64_t>{});
    // The notes as they are now that the site is held: an earlier pass may have finished some.
    std::vector<SFID> regions;
    bool changed = false, down = false;
    for (const auto& n : f_.d_.outbox.Abandoned(site_id)) {
      road->notes().push_back(n.ID);
      // Several notes may name one region, which must be contacted once; region 0 names none.
      if (n.RegionID != 0 && std::find(regions.begin(), regions.end(), n.RegionID) == regions.end())
        regions.push_back(n.RegionID);
      // A creation noted after its commit may have missed a plan limit: sent in full too.
      changed = changed || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteChange) ||
                n.Kind == static_cast<int32_t>(data::OutboxKind::SiteCreate);
      down = down || n.Kind == static_cast<int32_t>(data::OutboxKind::SiteDown);
    }
    if (road->notes().empty()) {
      // An earlier pass finished the notes while this one waited, so there is nothing to send.
      road->Leave();
      return RepairResult::kDone;
    }
    const bool live = road->site().has_value();
    // A site that is not live leaves this at 0, so every noted region is told to remove it.
    const SFID current = live ? road->site()->RegionID : 0;
    // With notes for regions 1 and 2 and the site now in 2, region 1 gets the removal here and
    // region 2 is served below.
    for (SFID region : regions) {
      if (region == current) continue;
      const auto nodes = road->NodesOf(region);
      if (!nodes.empty()) road->Remove(nodes);
    }
    if (live) {
      const auto nodes = road->NodesOf(current);
      if (!nodes.empty()) {
        // One version above the stored one: a note of an earlier build carries no version.
        if (changed) road->Full(nodes, /*skip=*/true);
        // Follows the full document, which does not itself bring the suspension.
        if (down || (changed && road->site()->IsDown == cmd::kSiteSuspended)) road->State(nodes);
      }
    }
    road->Done();
    return RepairResult::kDone;
  } catch (const std::exception& e) {
    // A caller that asks for the text gets it in place of the log entry.
    if (error)
      *error = ErrText(e);
    else
      log::Error("补发站点配置失败", {{"site", site_id}, {"err", ErrText(e)}});
    if (!road) return RepairResult::kFailed;
    // Read before the road is left. It separates a failed send, which would hit other sites too,
    // from a failure of this site alone.
    const bool broker = road->publish_failed();
    road->Leave();
    return broker ? RepairResult::kBrokerFailed : RepairResult::kFailed;
  }
}

cmd::NoticeNodePlanChangedCmd SiteBase::GetSitePlanInfo(const Context& ctx, SFID site_id) {
  SitePlanLimits plan;
  try {
    plan = f_.d_.plans.GetCurrentPlan(ctx, site_id);
  } catch (const std::exception& e) {
    log::Error("获取站点当前的套餐的 缓存时间 缓存大小 带宽失败", {{"site", site_id}, {"err", ErrText(e)}});
    throw;
  }
  // Other plan types report a bandwidth limit of 0 whatever PlanBandwidth holds: a flow plan with
  // 5000 there yields 0, a free plan yields 5000.
  const bool has_bandwidth = plan.PlanType == constant::PlanBandwidth || plan.PlanType == constant::PlanFree;
  return cmd::NoticeNodePlanChangedCmd{.SiteID = site_id,
                                       .LimitFileSize = plan.LimitFileSize,
                                       .LimitCacheTTL = plan.LimitCacheTTL,
                                       .LimitBandwidth = has_bandwidth ? plan.PlanBandwidth : 0};
}

SiteNodes SiteBase::GetNodesBySiteID(const Context& ctx, SFID site_id) {
  auto site = f_.d_.sites.GetSiteByID(ctx, site_id);
  SiteNodes nodes;
  // A missing site leaves the list empty and so ends in the same error as a region without nodes.
  if (site.ID != 0) nodes = f_.d_.nodes.GetByRegionID(ctx, site.RegionID);
  if (nodes.empty()) {
    log::Error("意外错误，该站点没有与任何节点关联", {{"site", site_id}});
    throw constant::ErrorSiteNode;
  }
  return nodes;
}

// ---------------------------------------------------------------------------------------------
// Lookups

entity::Site SiteBase::GetSiteByDomain(const Context& ctx, const std::string& domain) {
  // An unknown domain is not an error here: the answer has ID 0, which callers must test.
  return f_.d_.sites.GetByDomain(ctx, domain);
}

std::vector<entity::Site> SiteBase::GetSitesByAssignedDomainIDs(const Context& ctx, const std::vector<SFID>& ids) {
  try {
    return f_.d_.sites.GetSiteListByAssignDomain(ctx, ids);
  } catch (const Error&) {
    throw constant::ErrorData;
  }
}

std::vector<entity::Site> SiteBase::GetSitesByUserIDAndSiteID(const Context& ctx, const std::vector<SFID>& user_ids,
                                                              const std::vector<SFID>& site_ids) {
  // At least one list must narrow the query.
  if (user_ids.empty() && site_ids.empty()) throw constant::ErrorData;
  return f_.d_.sites.GetByUserIDsAndSiteIDs(ctx, user_ids, site_ids);
}

int64_t SiteBase::GetSiteCount(const Context& ctx) {
  cmd::QuerySiteCmd q;
  q.Filter.emplace();
  // Only the total is wanted, so one row with one column is enough; the count is not taken from
  // the returned list.
  q.Filter->limit = 1;
  q.Select = {"f_id"};
  return f_.d_.sites.Query(ctx, std::move(q)).total;
}

}  // namespace qv::aggr
