#pragma once
// Commands of the node operations, their checks and the two address-list checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"
#include "internal/model/cmd/edge_text.h"
#include "internal/model/cmd/node_default.h"

namespace qv::cmd {

using snowflake::SFID;

inline constexpr size_t kNodeNameMaxLength = 20;
inline constexpr int32_t kNodeMaxLimit = 500;

// Sync methods.
inline constexpr uint8_t kSyncMethodAuto = 1;
inline constexpr uint8_t kSyncMethodManual = 2;
// Start / stop.
inline constexpr int16_t kIsStart = 1;
inline constexpr int16_t kIsStop = 2;

// Every item an IP address (ErrorIpAddr) of global unicast scope (ErrorIpNotPublic).
void ValidatePublicIP(std::string_view list);
// Every non-empty item a private address (ErrorIpAddr, ErrorIpNotPrivate); empty items are skipped.
void ValidatePrivateIP(std::string_view list);

// An IPv4 dotted-decimal or IPv6 text address in its canonical form (IPv4-mapped as dotted
// decimal); nullopt when the text is no address.
std::optional<std::string> CanonicalIP(std::string_view text);

struct CreateNodeCmd {
  std::string Name;
  std::string PublicIP;
  std::string PrivateIP;
  SFID RegionID = 0;
  uint8_t SyncMethod = 0;
  NodeDefaultUpdateCmd NodeDefault;  // filled from the stored defaults, never from the API

  // Removes blanks from name and lists (kept in the command); first failure thrown.
  void Validate();
};

struct UpdateNodeCmd {
  SFID ID = 0;
  std::optional<int64_t> MemoryUsage;
  std::optional<int64_t> DiskUsage;
  std::string DiskPath;
  std::string Name;
  std::string PublicIP;
  std::string PrivateIP;
  SFID RegionID = 0;
  uint8_t SyncMethod = 0;

  // Removes blanks from the name (after its length check); first failure thrown.
  void Validate();
};

// The paging part of the node list.
struct NodePageFilter {
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::string Sort;
  std::string Order;
  int64_t CreatedFrom = 0;
  int64_t CreatedTo = 0;
  std::string Keyword;
  SFID RegionId = 0;
};

struct QueryNodeCmd {
  NodePageFilter PageFilter;
  std::vector<std::string> Select;
  std::vector<SFID> IDs;

  void Validate() const;
};

struct GetNodeCmd {
  SFID ID = 0;
  void Validate() const;
};

struct DeleteNodeCmd {
  SFID ID = 0;
  void Validate() const;
};

struct SyncNodeCmd {
  std::vector<SFID> IDs;
  void Validate() const;
};

struct ClearNodeCacheCmd {
  std::vector<SFID> IDs;
  void Validate() const;
};

struct ChangeNodeStatusCmd {
  std::vector<SFID> IDs;
  int16_t IsStart = 0;
  void Validate() const;
};

struct UpgradeNodeCmd {
  std::vector<SFID> IDs;
  SFID VersionID = 0;
  std::string UpgradeType;
  std::string FileDir;
  void Validate() const;
};

struct ReportNodeCmd {
  SFID Id = 0;
  uint64_t UploadSpeed = 0;
  uint64_t DownloadSpeed = 0;
  std::optional<int32_t> CpuUsage;
  std::optional<int32_t> MemoryUsage;
  std::optional<int32_t> DiskUsage;
  std::string Version;
  std::string CdnGoVersion;
  std::string IpResourceVersion;
  std::string Os;
  std::optional<bool> AtsIsRunning;
  int64_t ExpectSendCount = 0;
  int64_t SendFailedCount = 0;
  int64_t PerMinuteResponseLengthForLogFlow = 0;
  int64_t PerMinuteResponseLengthForRealLogFlow = 0;
  int64_t PerMinuteRecAtsLogCount = 0;
  int64_t UploadTime = 0;

  void Validate() const;
};

struct HeartbeatNodeCmd {
  SFID Id = 0;
  int64_t UploadTime = 0;

  void Validate() const;
};

// Required single identifier: 0 ErrorIDRequired, -1 ErrorIDIllegal.
void CheckRequiredID(SFID id);
// Identifier list: empty ErrorIDRequired, an item -1 ErrorIDIllegal.
void CheckIDList(const std::vector<SFID>& ids);

}  // namespace qv::cmd
