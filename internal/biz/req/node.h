/*
 * Copies request messages into node commands without rejecting anything, so bad input travels on
 * as a marker value. Required ids go through ParseIDOrBad, lists through ToIDs, and a region that
 * may be left out through ParseOptionalID, which turns an empty text into 0. Designated
 * initialisers must follow the declaration order of the command's fields, so reordering a command
 * means reordering its converter too.
 */
#pragma once
// The converters from the node API's messages (api.admin.node.v1) to the node commands. An
// identifier text that does not parse becomes -1, which the checks refuse.
// The converters are templates over the messages, read by their field names.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/model/cmd/edge_text.h"
#include "internal/model/cmd/node.h"

namespace qv::req {

// One id per item, in order.
inline std::vector<snowflake::SFID> ToIDs(const std::vector<std::string>& texts) {
  std::vector<snowflake::SFID> out;
  out.reserve(texts.size());
  // A bad text keeps its place instead of being dropped: "12", "nope" gives 12, -1.
  for (const auto& t : texts) out.push_back(cmd::ParseIDOrBad(t));
  return out;
}

// The region is required here, so an empty region_id becomes the bad marker. SyncMethod keeps the
// low 8 bits: 257 becomes 1 and 256 becomes 0.
template <class M>
cmd::CreateNodeCmd ToInnerNodeAddReq(const M& m) {
  return {.Name = m.node_name,
          .PublicIP = m.node_public_ip,
          .PrivateIP = m.node_private_ip,
          .RegionID = cmd::ParseIDOrBad(m.region_id),
          .SyncMethod = static_cast<uint8_t>(m.sync_method & 0xFF)};
}

// Unlike on creation, an empty region_id gives 0 rather than the bad marker; a malformed one such
// as "x1" is still marked bad. The node's own id stays required.
template <class M>
cmd::UpdateNodeCmd ToInnerNodeUpdateConfigReq(const M& m) {
  return {.ID = cmd::ParseIDOrBad(m.id),
          .MemoryUsage = m.memory_usage,
          .DiskUsage = m.disk_usage,
          .DiskPath = m.disk_path,
          .Name = m.node_name,
          .PublicIP = m.node_public_ip,
          .PrivateIP = m.node_private_ip,
          .RegionID = cmd::ParseOptionalID(m.region_id),
          .SyncMethod = static_cast<uint8_t>(m.sync_method & 0xFF)};
}

template <class M>
cmd::QueryNodeCmd ToInnerNodeQueryReq(const M& m) {
  // Only PageFilter is assigned; whatever else the command holds keeps its defaults.
  cmd::QueryNodeCmd q;
  q.PageFilter = {.Offset = m.offset,
                  .Limit = m.limit,
                  .Sort = m.sort,
                  .Order = m.order,
                  .CreatedFrom = m.created_from,
                  .CreatedTo = m.created_to,
                  .Keyword = m.keyword,
                  .RegionId = cmd::ParseOptionalID(m.region_id)};
  return q;
}

template <class M>
snowflake::SFID ToInnerNodeGetReq(const M& m) {
  return cmd::ParseIDOrBad(m.id);
}
template <class M>
snowflake::SFID ToInnerNodeDeleteReq(const M& m) {
  return cmd::ParseIDOrBad(m.id);
}
template <class M>
std::vector<snowflake::SFID> ToInnerNodeSyncReq(const M& m) {
  return ToIDs(m.id);
}
template <class M>
std::vector<snowflake::SFID> ToInnerClearNodeCacheReq(const M& m) {
  return ToIDs(m.id);
}
// Start and stop build the same command and differ only in the flag. The initialiser is
// positional, so ids must come before the flag.
template <class M>
cmd::ChangeNodeStatusCmd ToInnerStartNodeReq(const M& m) {
  return {ToIDs(m.id), cmd::kIsStart};
}
template <class M>
cmd::ChangeNodeStatusCmd ToInnerStopNodeReq(const M& m) {
  return {ToIDs(m.id), cmd::kIsStop};
}

// FileDir has no source in the message and starts empty. An empty version_id is marked bad, as the
// version is required.
template <class M>
cmd::UpgradeNodeCmd ToInnerUpgradeNodeReq(const M& m) {
  return {.IDs = ToIDs(m.id), .VersionID = cmd::ParseIDOrBad(m.version_id), .UpgradeType = m.upgrade_type, .FileDir = ""};
}

// UploadTime is set to 0 rather than read from the message. Some names differ between the sides,
// such as cpu_used and CpuUsage, so match fields by meaning when adding one.
template <class M>
cmd::ReportNodeCmd ToInnerNodeReportReq(const M& m) {
  return {.Id = cmd::ParseIDOrBad(m.id),
          .UploadSpeed = m.upload_speed,
          .DownloadSpeed = m.download_speed,
          .CpuUsage = m.cpu_used,
          .MemoryUsage = m.memory_used,
          .DiskUsage = m.disk_used,
          .Version = m.version,
          .CdnGoVersion = m.cdn_go_version,
          .IpResourceVersion = m.ip_resource_version,
          .Os = m.os,
          .AtsIsRunning = m.ats_is_running,
          .ExpectSendCount = m.expect_send_count,
          .SendFailedCount = m.send_failed_count,
          .PerMinuteResponseLengthForLogFlow = m.per_minute_response_length_for_log_flow,
          .PerMinuteResponseLengthForRealLogFlow = m.per_minute_response_length_for_real_log_flow,
          .PerMinuteRecAtsLogCount = m.per_minute_recv_ats_log_count,
          .UploadTime = 0};
}

template <class M>
cmd::HeartbeatNodeCmd ToInnerNodeHeartbeatReq(const M& m) {
  return {.Id = cmd::ParseIDOrBad(m.id), .UploadTime = 0};
}

}  // namespace qv::req
