#include "internal/biz/aggr/site.h"

#include <algorithm>
#include <cctype>
#include <csignal>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/model/entity/plan_constant.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/context/blocking.h"
#include "pkg/context/caller.h"
#include "pkg/domain/domain.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// `name` is `zone` or a name below it.
bool Within(std::string_view name, std::string_view zone) {
  if (name.empty() || zone.empty()) return false;
  const std::string n = Lower(name), z = Lower(zone);
  return n == z || (n.size() > z.size() && n.compare(n.size() - z.size(), z.size(), z) == 0 &&
                    n[n.size() - z.size() - 1] == '.');
}

std::string ErrText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// The CNAME host split into its labels and its registrable domain.
cmd::DomainName SplitCname(std::string_view cname) {
  auto trd = domain::GetTRD(cname);
  auto registrable = domain::GetDomain(cname);
  if (!trd || !registrable) throw constant::ErrorSiteDomainParse;
  return cmd::DomainName{std::move(*trd), std::move(*registrable)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SiteFactory

SiteFactory::SiteFactory(SiteDeps deps, SiteNsStatusTable& ns_table, NsLookup lookup, SiteOptions opts)
    : d_(deps),
      ns_table_(ns_table),
      lookup_(std::move(lookup)),
      opts_(std::move(opts)),
      ns_pool_(opts_.ns_workers, opts_.ns_queue_limit),
      port_pool_(1, 16) {}

SiteFactory::~SiteFactory() {
  port_pool_.Stop();
  ns_pool_.Stop();
}

std::unique_ptr<SiteBase> SiteFactory::NewSiteBase() { return std::make_unique<SiteBase>(*this); }

void SiteFactory::RecoverSite(const Context& ctx, SFID site_id) { NewSiteBase()->RecoverSiteDo(ctx, site_id); }

void SiteFactory::NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c) {
  NewSiteBase()->NoticeNodePlanChanged(ctx, c);
}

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

std::unique_lock<std::recursive_timed_mutex> SiteFactory::SendLock(const Context& ctx, uint64_t key) {
  std::unique_lock lk(send_locks_[key % send_locks_.size()], std::defer_lock);
  if (lk.try_lock()) return lk;
  BlockingScope blocked;
  const auto deadline = ctx.Deadline();
  if (deadline ? lk.try_lock_until(*deadline) : (lk.lock(), true)) return lk;
  log::Error("site change: waiting for an earlier change of the site timed out", {{"key", key}});
  throw constant::ErrorExecNode;
}

void SiteBase::CrashPoint(std::string_view point) const {
  if (f_.opts_.crash_point != point) return;
  log::Warn("testing: crash point reached", {{"point", point}});
  ::kill(::getpid(), SIGKILL);
}

void SiteBase::SettleVersion(const Context& tx, entity::Site& site) {
  auto& ob = f_.d_.outbox;
  // A version sent by a change that was then rolled back is never sent again with other content.
  const int64_t floor = ob.VersionFloor(site.ID);
  for (; site.Version < floor; ++site.Version) f_.d_.sites.UpdateSiteVersion(tx, site.ID);
  ob.RaiseVersionFloor(site.ID, site.Version + 1);
}

void SiteBase::Journalled(const Context& ctx, SFID site_id, const std::function<void()>& store,
                          const std::function<void()>& send) {
  auto* ob = &f_.d_.outbox;
  const int64_t note = ob->Add(ctx, data::OutboxKind::SiteChange, site_id, 0);
  bool stored = false;
  try {
    store();
    stored = true;
    send();
  } catch (...) {
    if (stored)
      ob->Release(note);
    else
      ob->Done(note);
    throw;
  }
  f_.d_.data.OnEnd(ctx, [ob, note](bool committed) { committed ? ob->Done(note) : ob->Release(note); });
}

void SiteBase::PatchSite(const Context& ctx, SFID site_id, const SiteNodes& nodes,
                         const std::function<void(const entity::Site&, entity::UpdateSiteConfigAtsCmd&)>& build) {
  auto hold = f_.SendLock(ctx, static_cast<uint64_t>(site_id));
  auto site = MustGetSite(ctx, site_id);
  SettleVersion(ctx, site);
  entity::UpdateSiteConfigAtsCmd doc;
  build(site, doc);
  f_.d_.ats.PatchSite(ctx, nodes, jsonx::Raw{jsonx::ToJson(doc, /*escape_html=*/false)});
  CrashPoint("site_sent");
}

void SiteBase::SendChange(const Context& ctx, SFID site_id, std::string_view what,
                          const std::function<void(const entity::Site&, entity::UpdateSiteConfigAtsCmd&)>& build) {
  auto nodes = GetNodesBySiteID(ctx, site_id);
  try {
    PatchSite(ctx, site_id, nodes, build);
  } catch (const std::exception& e) {
    log::Error(what, {{"site", site_id}, {"err", ErrText(e)}});
    throw constant::ErrorExecNode;
  }
}

std::vector<entity::Site> SiteBase::AllSites(const Context& ctx, std::vector<std::string> columns) {
  cmd::QuerySiteCmd q;
  q.Select = std::move(columns);
  return f_.d_.sites.Query(ctx, std::move(q)).list;
}

std::vector<entity::SubMainAtsCmd> SiteBase::ProxiedRecords(const Context& ctx, SFID site_id) {
  std::vector<entity::SubMainAtsCmd> out;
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

void SiteBase::CheckPlatformNames(const Context& ctx, const std::string& domain) {
  auto refuse = [&](std::string_view name, std::string_view what) {
    if (!Within(name, domain)) return;
    throw constant::ErrorIsUsedByAssignedDomain.WithDetail(fmt::format("{} {}", what, name));
  };
  refuse(f_.opts_.mgr_domain, "mgr_domain");
  for (const auto& a : f_.d_.assigned_domains.List(ctx, cmd::AssignedDomainListCmd{}).list) refuse(a.Domain, "pool");
  for (const auto& r : f_.d_.regions.Query(ctx, cmd::QueryRegionCmd{}).list) {
    refuse(r.Domain, "region");
    refuse(r.Cname, "region cname");
  }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

entity::Site SiteBase::CreateSiteDO(const Context& ctx, cmd::SiteCreateCmd c) {
  // The service has checked the command; the store keeps its own guard.
  if (c.RegionID == 0) throw constant::ErrorRegionNotFound;
  auto region = f_.d_.regions.Get(ctx, cmd::GetRegionCmd{c.RegionID});
  if (region.ID == 0) throw constant::ErrorRegionNotFound;
  if (c.RegionCname.empty()) c.RegionCname = region.Cname;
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

  entity::Site site;
  SiteNodes nodes;
  jsonx::Raw doc;
  SFID sent_id = 0;
  // The creation's writes; the second run stores the site under the id the nodes were sent.
  auto writes = [&](const Context& tx) {
    site = f_.d_.sites.Create(tx, c, sent_id);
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
    f_.d_.plans.NewBind(tx, f_,
                        cmd::SitePlanBindCmd{.SiteID = site.ID,
                                             .PlanID = c.PlanID,
                                             .NumDays = c.BandwidthDay,
                                             .Bandwidth = c.BandwidthCap,
                                             .IsRenew = c.IsRenewBandwidth,
                                             .EnableCustomBandwidthLimit = 0,
                                             .CustomBandwidthLimit = 0,
                                             .OperatedBy = constant::SitePlanOperatedByUser,
                                             .OperatorID = who.user_id});
    auto limits = GetSitePlanInfo(tx, site.ID);
    nodes = f_.d_.nodes.GetByRegionID(tx, site.RegionID);
    if (nodes.empty()) {
      log::Error("site create error:  没有找到节点信息", {{"region", site.RegionID}});
      throw constant::ErrorAddSite;
    }
    // "AddSite" carries 1; the row commits with the version the first change sends.
    doc = jsonx::Raw{jsonx::ToJson(entity::ToCreateSiteAtsCmd(site, limits), /*escape_html=*/false)};
    f_.d_.sites.UpdateSiteVersion(tx, site.ID);
  };
  auto hold = f_.SendLock(ctx, std::hash<std::string>{}(Lower(c.Domain)));
  // First run, rolled back: no broker wait may hold the write transaction open.
  struct RolledBack {};
  try {
    f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
      writes(tx);
      throw RolledBack{};
    });
  } catch (const RolledBack&) {
  }
  sent_id = site.ID;

  auto& ob = f_.d_.outbox;
  // Noted before anything is sent: a creation that does not commit is recalled from the nodes.
  const int64_t note = ob.Add(ctx, data::OutboxKind::SiteCreate, site.ID, site.RegionID);
  try {
    f_.d_.ats.AddSite(ctx, nodes, doc);
  } catch (const std::exception& e) {
    log::Error("创建站点错误", {{"site", site.ID}, {"err", ErrText(e)}});
    ob.Release(note);
    throw constant::ErrorVarnikCreateSite;
  }
  CrashPoint("site_sent");
  try {
    f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
      writes(tx);
      if (f_.opts_.crash_point == "site_committed") f_.d_.data.OnCommit(tx, [this] { CrashPoint("site_committed"); });
    });
  } catch (...) {
    ob.Release(note);
    throw;
  }
  ob.Done(note);
  site.Version += 1;

  SiteFactory* f = &f_;
  const SFID id = site.ID;
  bool queued = f_.ns_pool_.TrySubmit([f, id] {
    try {
      SiteBase(*f).ValidateNS(Context::Background(), id);
    } catch (const std::exception& e) {
      log::Error(fmt::format("创建站点成功后检查NS错误：{}", ErrText(e)));
    }
  });
  if (!queued) log::Error("创建站点成功后检查NS错误：后台任务队列已满", {{"site", id}});
  return site;
}

void SiteBase::DeleteSiteDO(const Context& ctx, SFID site_id) {
  cmd::DeleteSiteCmd{site_id}.Validate();
  auto site = MustGetSite(ctx, site_id);
  auto nodes = f_.d_.nodes.GetByRegionID(ctx, site.RegionID);
  if (nodes.empty()) log::Warn("DeleteSiteDO: 该站点没有与任何节点关联", {{"site", site_id}});
  cmd::DomainName cname;
  try {
    cname = SplitCname(site.AssignedDomainCname);
  } catch (const std::exception& e) {
    throw constant::ErrorDeleteSiteAssignedDomain.WithDetail(ErrText(e));
  }

  // The nodes first, with no transaction open; a deletion that then does not commit gets the site
  // sent back in full by the repair pass.
  Journalled(ctx, site_id, [] {}, [&] {
    if (!nodes.empty()) {
      try {
        f_.d_.ats.RemoveSite(ctx, nodes, site_id);
      } catch (const std::exception& e) {
        log::Error("删除站点错误", {{"site", site_id}, {"err", ErrText(e)}});
        throw constant::ErrorVarnikDeleteSite;
      }
    }
    f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
      f_.d_.sites.Delete(tx, cmd::DeleteSiteCmd{site_id});
      try {
        f_.d_.dns.NewLinkBase().DeleteSite(tx,
                                           cmd::DNSDeleteSiteCmd{.SiteDomain = site.Domain, .AssignedDomain = cname});
      } catch (const std::exception& e) {
        throw constant::ErrorDeleteSiteCallDNS.WithDetail(ErrText(e));
      }
    });
  });
}

void SiteBase::UpdateSitePlanDo(const Context& ctx, const std::optional<entity::Region>& region,
                                const cmd::ChangeSitePlanCmd& c) {
  auto site = MustGetSite(ctx, c.ID);
  const bool moves = c.RegionID != 0 && c.RegionID != site.RegionID;
  entity::Region target;
  SiteNodes old_nodes;
  cmd::DomainName cname;
  if (moves) {
    target = region && region->ID == c.RegionID ? *region : f_.d_.regions.Get(ctx, cmd::GetRegionCmd{c.RegionID});
    if (target.ID == 0) throw constant::ErrorRegionNotFound;
    cname = SplitCname(site.AssignedDomainCname);
    old_nodes = f_.d_.nodes.GetByRegionID(ctx, site.RegionID);
  }
  const auto who = caller::CallerFrom(ctx);
  f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
    if (moves) f_.d_.sites.UpdateSiteRegion(tx, site.ID, c.RegionID);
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
    if (!moves) return;
    f_.d_.dns.NewLinkBase().UpdateAssignedDomainToRegion(
        tx, cmd::DNSUpdateAssignedDomainToRegionCmd{.AssignedDomain = cname, .RegionDomainName = target.Cname});
    if (old_nodes.empty()) return;
    // The old region's nodes forget the site once the move is committed.
    f_.d_.data.OnCommit(tx, [&ats = f_.d_.ats, old_nodes, id = site.ID] {
      try {
        ats.RemoveSite(Context::Background(), old_nodes, id);
      } catch (const std::exception& e) {
        log::Error("通知原区域节点移除站点失败", {{"site", id}, {"err", ErrText(e)}});
      }
    });
  });
}

void SiteBase::SetDown(const Context& ctx, SFID site_id, int16_t value) {
  const bool in_caller_tx = ctx.Find(data::contextTxKey) != nullptr;
  auto* ob = &f_.d_.outbox;
  // Inside the caller's transaction the note commits with the state (the sends follow the commit).
  const int64_t note = ob->Add(ctx, data::OutboxKind::SiteDown, site_id, 0);
  // Sent: the note goes; not sent after the state was stored: the repair pass sends the state.
  auto finish = [ob, note](bool sent) { sent ? ob->Done(note) : ob->Release(note); };
  auto send = [&ats = f_.d_.ats, site_id, value](const SiteNodes& nodes) {
    if (value == cmd::kSiteSuspended)
      ats.Suspend(Context::Background(), nodes, site_id);
    else
      ats.Recover(Context::Background(), nodes, site_id);
  };
  auto deliver = [send, site_id, finish](const SiteNodes& nodes) {
    try {
      send(nodes);
      finish(true);
      return true;
    } catch (const std::exception& e) {
      log::Error("同步站点状态到节点失败", {{"site", site_id}, {"err", ErrText(e)}});
      finish(false);
      return false;
    }
  };
  SiteNodes nodes;
  try {
    f_.d_.data.ExecTx(ctx, [&](const Context& tx) {
      f_.d_.sites.UpdateSiteDown(tx, site_id, value);
      nodes = GetNodesBySiteID(tx, site_id);
      if (!in_caller_tx) return;
      f_.d_.data.OnCommit(tx, [deliver, nodes] { deliver(nodes); });
      f_.d_.data.OnEnd(tx, [ob, note](bool committed) {
        if (!committed) ob->Done(note);
      });
    });
  } catch (...) {
    ob->Done(note);
    throw;
  }
  if (in_caller_tx) return;
  if (!deliver(nodes)) throw constant::ErrorExecNode;
}

void SiteBase::SuspendedSiteDo(const Context& ctx, SFID site_id) { SetDown(ctx, site_id, cmd::kSiteSuspended); }
void SiteBase::RecoverSiteDo(const Context& ctx, SFID site_id) { SetDown(ctx, site_id, cmd::kSiteOnline); }

void SiteBase::SyncSiteConfig(const Context& ctx, SFID site_id, bool new_node, const SiteNodes& nodes) {
  MustGetSite(ctx, site_id);
  const auto rules = f_.d_.rules.Parts(ctx, site_id);
  auto proxied = ProxiedRecords(ctx, site_id);
  auto limits = GetSitePlanInfo(ctx, site_id);
  const SiteNodes targets = nodes.empty() ? GetNodesBySiteID(ctx, site_id) : nodes;
  if (new_node) {
    auto site = MustGetSite(ctx, site_id);
    auto doc = entity::ToUpdateSiteConfigAtsCmd(site, rules, proxied, limits);
    doc.SetVersion(site.Version - 1);
    f_.d_.ats.UpdateSite(ctx, targets, jsonx::Raw{jsonx::ToJson(doc, false)});
    return;
  }
  auto hold = f_.SendLock(ctx, static_cast<uint64_t>(site_id));
  auto site = MustGetSite(ctx, site_id);
  SettleVersion(ctx, site);
  auto doc = entity::ToUpdateSiteConfigAtsCmd(site, rules, proxied, limits);
  f_.d_.ats.UpdateSite(ctx, targets, jsonx::Raw{jsonx::ToJson(doc, false)});
  f_.d_.sites.UpdateSiteVersion(ctx, site_id);
}

void SiteBase::NoticeNodePlanChanged(const Context& ctx, const cmd::NoticeNodePlanChangedCmd& c) {
  c.Validate();
  MustGetSite(ctx, c.SiteID);
  auto nodes = GetNodesBySiteID(ctx, c.SiteID);
  Journalled(ctx, c.SiteID, [] {}, [&] {
    PatchSite(ctx, c.SiteID, nodes, [&](const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
      entity::ToCacheConfigAtsCmd(s, c, doc);
    });
  });
}

bool SiteBase::RepairSends(const Context& ctx, SFID site_id, const std::vector<SFID>& regions, bool changed,
                           bool down, std::string* error) {
  try {
    const auto site = f_.d_.sites.GetSiteByID(ctx, site_id);
    for (SFID region : regions) {
      if (region == 0 || (site.ID != 0 && region == site.RegionID)) continue;
      auto nodes = f_.d_.nodes.GetByRegionID(ctx, region);
      if (!nodes.empty()) f_.d_.ats.RemoveSite(ctx, nodes, site_id);
    }
    if (site.ID != 0 && down) {
      auto nodes = f_.d_.nodes.GetByRegionID(ctx, site.RegionID);
      if (!nodes.empty()) {
        if (site.IsDown == cmd::kSiteSuspended)
          f_.d_.ats.Suspend(ctx, nodes, site_id);
        else
          f_.d_.ats.Recover(ctx, nodes, site_id);
      }
    }
    // A creation that committed had every "AddSite" confirmed before its commit.
    if (site.ID == 0 || !changed) return true;
    if (f_.d_.nodes.GetByRegionID(ctx, site.RegionID).empty()) return true;
    // The nodes may hold a version that was sent but not stored: skip past it.
    f_.d_.outbox.RaiseVersionFloor(site_id, site.Version + 1);
    SyncSiteConfig(ctx, site_id, /*new_node=*/false, {});
    return true;
  } catch (const std::exception& e) {
    if (error)
      *error = ErrText(e);
    else
      log::Error("补发站点配置失败", {{"site", site_id}, {"err", ErrText(e)}});
    return false;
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
  const bool has_bandwidth = plan.PlanType == constant::PlanBandwidth || plan.PlanType == constant::PlanFree;
  return cmd::NoticeNodePlanChangedCmd{.SiteID = site_id,
                                       .LimitFileSize = plan.LimitFileSize,
                                       .LimitCacheTTL = plan.LimitCacheTTL,
                                       .LimitBandwidth = has_bandwidth ? plan.PlanBandwidth : 0};
}

SiteNodes SiteBase::GetNodesBySiteID(const Context& ctx, SFID site_id) {
  auto site = f_.d_.sites.GetSiteByID(ctx, site_id);
  SiteNodes nodes;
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
  if (user_ids.empty() && site_ids.empty()) throw constant::ErrorData;
  return f_.d_.sites.GetByUserIDsAndSiteIDs(ctx, user_ids, site_ids);
}

int64_t SiteBase::GetSiteCount(const Context& ctx) {
  cmd::QuerySiteCmd q;
  q.Filter.emplace();
  q.Filter->limit = 1;
  q.Select = {"f_id"};
  return f_.d_.sites.Query(ctx, std::move(q)).total;
}

}  // namespace qv::aggr
