/*
 * Runs the admin node operations, most of them by handing the call to a node aggregate made for
 * it. The steps that cross into other domains live here: creating or resyncing a node also pushes
 * its region's sites and certificates, listing joins region names and live telemetry, and
 * upgrading looks up the package. CompleteSyncSite is the shared second half of create and resync,
 * and it reports partial failure by throwing once it has tried everything.
 */
#include "internal/biz/node_usecase.h"

#include <unordered_map>

#include <fmt/format.h>

#include "internal/biz/aggr/site.h"
#include "internal/biz/aggr/site_cert.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/log/log.h"

namespace qv::biz {

namespace {

// An `Error` supplies its own log text, which may differ from `what()`; other exceptions have only
// `what()`.
std::string LogText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

}  // namespace

SFID NodeUseCase::CreateNode(const Context& ctx, cmd::CreateNodeCmd c) {
  // CreateDo can replace this context through the pointer, and the site push runs on whatever it
  // leaves there, not on `ctx`.
  Context rest = ctx;
  auto node = d_.nodes.NewNodeBase()->CreateDo(ctx, d_.dns, std::move(c), &rest);
  CompleteSyncSite(rest, node);
  return node.ID;
}

// Tries every site even when some fail, then throws one summary. With three sites, one failed
// configuration and two failed certificates, it throws with sent 2, failed 1 and cert_failed 2. A
// region without sites is a success.
void NodeUseCase::CompleteSyncSite(const Context& ctx, const entity::Node& node) {
  auto sites = d_.site_store.GetByRegionID(ctx, node.RegionID);
  if (sites.empty()) return;
  // Limits both pushes to this node, so the region's other nodes are not sent anything again.
  const aggr::SiteNodes only{node};
  int sent = 0, failed = 0, cert_failed = 0;
  for (const auto& s : sites) {
    try {
      d_.sites.NewSiteBase()->SyncSiteConfig(ctx, s.ID, /*new_node=*/true, only);
      ++sent;
    } catch (const std::exception& e) {
      log::Error(fmt::format("{} :同步站点信息到节点失败，错误原因：{}", s.Domain, LogText(e)));
      ++failed;
    }
  }
  // Certificates go in a second pass, after all configurations, and are tried even for a site
  // whose configuration failed.
  for (const auto& s : sites) {
    try {
      d_.site_certs.NewSiteCertBase()->SendEdgeCertToNode(ctx, s.Domain, s.ID, only);
    } catch (const std::exception& e) {
      log::Error(fmt::format("{} :同步边缘证书到节点失败，错误原因：{}", s.Domain, LogText(e)));
      ++cert_failed;
    }
  }
  if (failed > 0 || cert_failed > 0)
    throw constant::plain::Format<constant::plain::SiteSyncPartlyFailed>(sent, failed, cert_failed);
}

// The disk and memory figures here are the node's stored settings, whereas QueryNode fills the
// fields of the same name from telemetry.
res::GetNodeRes NodeUseCase::GetNode(const Context& ctx, SFID id) {
  auto n = d_.nodes.NewNodeBase()->GetDo(ctx, id);
  return {.id = n.ID,
          .name = n.Name,
          .public_ip = n.PublicIP,
          .private_ip = n.PrivateIP,
          .region_id = n.RegionID,
          .sync_method = n.IsAutoSync,
          .is_start = 0,
          .disk_usage = n.DiskRatio,
          .mem_usage = n.MemoryUsage,
          .disk_path = n.DiskPath,
          .created_at = n.CreatedAt,
          .updated_at = n.UpdatedAt};
}

void NodeUseCase::UpdateNodeConfig(const Context& ctx, const cmd::UpdateNodeCmd& c) {
  d_.nodes.NewNodeBase()->UpdateNodeDo(ctx, d_.dns, c);
}

// Judges the telemetry against the two configured time limits and the current time, so the answer
// can change without a new report.
int32_t NodeUseCase::GetNodeIsOnline(const entity::NodeTelemetry& t) const {
  return entity::OnlineState(t, d_.ats.node_info_up_time, d_.ats.node_heart_beat_up_time, d_.clock.NowUnix());
}

repo::ListResult<res::NodeListRes> NodeUseCase::QueryNode(const Context& ctx, const cmd::QueryNodeCmd& c) {
  // Region id 0 means no region filter; any other id must exist, so an unknown region is an error
  // and not an empty page.
  if (c.PageFilter.RegionId != 0 && d_.regions.Get(ctx, cmd::GetRegionCmd{c.PageFilter.RegionId}).ID == 0)
    throw constant::ErrorRegionNotFound;
  auto base = d_.nodes.NewNodeBase();
  auto page = base->QueryDo(ctx, c);
  std::vector<SFID> region_ids;
  for (const auto& n : page.list) region_ids.push_back(n.RegionID);
  std::unordered_map<SFID, std::string> region_names;
  // One read serves the whole page; ids may repeat when nodes share a region, and the map folds
  // them together.
  for (const auto& r : d_.regions.GetByIDs(ctx, region_ids)) region_names[r.ID] = r.Name;

  repo::ListResult<res::NodeListRes> out;
  out.total = page.total;
  out.list.reserve(page.list.size());
  for (const auto& n : page.list) {
    res::NodeListRes r{.id = n.ID,
                       .name = n.Name,
                       .public_ip = n.PublicIP,
                       .private_ip = n.PrivateIP,
                       .sync_method = n.IsAutoSync,
                       .created_at = n.CreatedAt,
                       .updated_at = n.UpdatedAt};
    // A node whose region is not found stays in the list with `region` left at its default.
    if (auto it = region_names.find(n.RegionID); it != region_names.end()) r.region = {n.RegionID, it->second};
    auto t = base->GetAtsInfoDo(n.ID);
    const auto& rep = t.Report;
    r.up_speed = static_cast<int64_t>(rep.UploadSpeed);
    r.down_speed = static_cast<int64_t>(rep.DownloadSpeed);
    // A figure the node did not report shows as 0 and cannot be told from a real zero.
    r.cpu_usage = rep.CpuUsage.value_or(0);
    r.mem_usage = rep.MemoryUsage.value_or(0);
    r.disk_usage = rep.DiskUsage.value_or(0);
    r.version = rep.Version;
    r.cdn_go_version = rep.CdnGoVersion;
    r.ip_resource_version = rep.IpResourceVersion;
    r.expect_report_count = rep.ExpectSendCount;
    r.report_failed_count = rep.SendFailedCount;
    r.is_online = static_cast<int16_t>(GetNodeIsOnline(t));
    out.list.push_back(std::move(r));
  }
  return out;
}

void NodeUseCase::DeleteNode(const Context& ctx, SFID id) { d_.nodes.NewNodeBase()->DeleteDo(ctx, id, d_.dns); }

void NodeUseCase::ClearNodeCache(const Context& ctx, const std::vector<SFID>& ids) {
  d_.nodes.NewNodeBase()->ClearCacheDo(ctx, ids);
}

void NodeUseCase::SyncNode(const Context& ctx, const std::vector<SFID>& ids) { d_.nodes.NewNodeBase()->SyncDo(ctx, ids); }

void NodeUseCase::ResyncNode(const Context& ctx, const std::vector<SFID>& ids) {
  auto nodes = d_.nodes.NewNodeBase();
  std::vector<entity::Node> found;
  // Every id is checked before any node is emptied, so one unknown id stops the call with nothing
  // changed.
  for (SFID id : ids) {
    found.push_back(nodes->GetDo(ctx, id));
    if (found.back().ID == 0) throw constant::ErrorNodeNotExist;
  }
  // Nodes are emptied and refilled one at a time, and the first failure ends the loop. For ids 1,
  // 2, 3 with the dump failing on 2, node 1 is already refilled and node 3 is untouched.
  for (const auto& node : found) {
    try {
      nodes->DumpSite(ctx, {node});
    } catch (const std::exception& e) {
      log::Error("清空节点站点失败", {{"node", node.ID}, {"err", LogText(e)}});
      throw constant::ErrorExecNode;
    }
    CompleteSyncSite(ctx, node);
  }
}

// Starting and stopping make the same call; the caller's `is_start` value carries the direction,
// not the method name.
void NodeUseCase::StartNode(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start) {
  d_.nodes.NewNodeBase()->ChangeStatusDo(ctx, ids, is_start);
}

void NodeUseCase::StopNode(const Context& ctx, const std::vector<SFID>& ids, int16_t is_start) {
  d_.nodes.NewNodeBase()->ChangeStatusDo(ctx, ids, is_start);
}

void NodeUseCase::ReportNode(const Context& ctx, const cmd::ReportNodeCmd& c, std::string_view caller_ip) {
  d_.nodes.NewNodeBase()->ReportDo(ctx, c, caller_ip);
}

void NodeUseCase::HeartbeatNode(const Context& ctx, const cmd::HeartbeatNodeCmd& c, std::string_view caller_ip) {
  d_.nodes.NewNodeBase()->HeartbeatDo(ctx, c, caller_ip);
}

void NodeUseCase::UpgradeNode(const Context& ctx, const std::vector<SFID>& ids, SFID version_id,
                              const std::string& upgrade_type) {
  auto v = d_.versions.Get(ctx, cmd::VersionGetCmd{.ID = version_id});
  // A version without a package path is refused like a missing one, before any node is told to
  // upgrade.
  if (!v || v->FileDir.empty()) throw constant::ErrorGetVersion;
  d_.nodes.NewNodeBase()->UpgradeDo(ctx, ids, version_id, upgrade_type, v->FileDir);
}

}  // namespace qv::biz
