// The node converters over messages shaped as the node API's.
#include "internal/biz/req/node.h"

#include <gtest/gtest.h>

namespace qv::req {
namespace {

// Carries the field names the converter reads; a missing one would stop the template from
// compiling. The test fills it by position, so the declaration order matters.
struct CreateNodeRequest {
  std::string node_name, node_public_ip, node_private_ip;
  int64_t sync_method = 0;
  std::string region_id;
};
struct UpdateNodeRequest {
  std::string id, node_name, node_public_ip, node_private_ip;
  int64_t sync_method = 0;
  std::string region_id;
  int64_t memory_usage = 0;
  std::string disk_path;
  int64_t disk_usage = 0;
};
// Also serves the stop converter below, which reads nothing but id.
struct UpgradeNodeRequest {
  std::vector<std::string> id;
  std::string version_id, upgrade_type;
};
struct ReportNodeRequest {
  std::string id;
  uint64_t upload_speed = 0, download_speed = 0;
  int32_t cpu_used = 0, memory_used = 0, disk_used = 0;
  std::string version, os;
  bool ats_is_running = false;
  int64_t expect_send_count = 0, send_failed_count = 0, per_minute_response_length_for_log_flow = 0,
          per_minute_response_length_for_real_log_flow = 0, per_minute_recv_ats_log_count = 0;
  std::string ip_resource_version, cdn_go_version;
};

TEST(NodeReq, ConvertersMarkBadIdentifiers) {
  // 257 is 0x101, so masking leaves 1, while "abc" cannot be parsed as an id.
  auto add = ToInnerNodeAddReq(CreateNodeRequest{" edge 1", "198.51.100.1", "", 257, "abc"});
  EXPECT_EQ(add.Name, " edge 1");  // blanks kept until the check
  EXPECT_EQ(add.SyncMethod, 1);    // low 8 bits
  EXPECT_EQ(add.RegionID, cmd::kBadID);
  // 256 is 0x100, whose low byte is 0.
  EXPECT_EQ(ToInnerNodeAddReq(CreateNodeRequest{.sync_method = 256, .region_id = "0"}).SyncMethod, 0);

  // The same empty text gives two results: a bad marker for the required id, 0 for the optional
  // region.
  auto upd = ToInnerNodeUpdateConfigReq(UpdateNodeRequest{.id = "", .region_id = ""});
  EXPECT_EQ(upd.ID, cmd::kBadID);
  EXPECT_EQ(upd.RegionID, 0);
  EXPECT_EQ(upd.MemoryUsage, 0);  // present, 0 = unchanged
  EXPECT_EQ(ToInnerNodeUpdateConfigReq(UpdateNodeRequest{.region_id = "x1"}).RegionID, cmd::kBadID);

  auto up = ToInnerUpgradeNodeReq(UpgradeNodeRequest{{"12", "nope"}, "", "1,2"});
  // The unparsable second entry must stay in second place, not vanish.
  EXPECT_EQ(up.IDs, (std::vector<snowflake::SFID>{12, cmd::kBadID}));
  EXPECT_EQ(up.VersionID, cmd::kBadID);
  EXPECT_TRUE(up.FileDir.empty());

  ReportNodeRequest r;
  r.id = "99";
  r.cpu_used = 7;
  r.ats_is_running = true;
  // The neighbouring counters get different values, 5 and 6, so that mixing them up in the
  // converter would fail the test.
  r.per_minute_response_length_for_real_log_flow = 5;
  r.per_minute_recv_ats_log_count = 6;
  auto rep = ToInnerNodeReportReq(r);
  EXPECT_EQ(rep.Id, 99);
  EXPECT_EQ(rep.CpuUsage, 7);
  EXPECT_EQ(rep.AtsIsRunning, true);
  EXPECT_EQ(rep.PerMinuteResponseLengthForRealLogFlow, 5);
  EXPECT_EQ(rep.PerMinuteRecAtsLogCount, 6);
  // The message has no upload time, so the converter's own 0 is expected.
  EXPECT_EQ(rep.UploadTime, 0);
  EXPECT_EQ(ToInnerStopNodeReq(UpgradeNodeRequest{{"1"}}).IsStart, cmd::kIsStop);
}

}  // namespace
}  // namespace qv::req
