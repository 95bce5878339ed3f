#pragma once
// The edge node as handed between the node operations, its configuration document and its
// online state from telemetry.
#include <cstdint>
#include <string>
#include <utility>

#include "internal/model/pobj/node.h"
#include "internal/model/cmd/node.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

// Online states of the node list.
inline constexpr int32_t kIsOnline = 1;
inline constexpr int32_t kIsException = 2;
inline constexpr int32_t kIsOffline = 3;

struct CompressOptions {
  int64_t compress_level = 0;
  int64_t max = 0;
  int64_t min = 0;
  jsonx::List<std::string> compress_type;
};
BOOST_DESCRIBE_STRUCT(CompressOptions, (), (compress_level, max, min, compress_type))

// The table record plus what only the node synchronisation fills.
struct Node : pobj::Node {
  Node() = default;
  explicit Node(pobj::Node n) : pobj::Node(std::move(n)) {}

  jsonx::List<std::string> CacheFileType;
  jsonx::List<std::string> PublicIPArray;
  jsonx::List<std::string> PrivateIPArray;
  CompressOptions Compress;
};

// The last report and heartbeat of a node; time 0 when none was received.
struct NodeTelemetry {
  cmd::ReportNodeCmd Report;
  cmd::HeartbeatNodeCmd Heartbeat;
};

// IsException when the report is older than report_limit seconds or the heartbeat older than
// heartbeat_limit seconds (strictly), else IsOnline or IsOffline by the report's running flag.
int32_t OnlineState(const NodeTelemetry& t, int64_t report_limit, int64_t heartbeat_limit, int64_t now);

}  // namespace qv::entity

namespace qv::jsonx {

// The node document of the "SetConfig" instruction.
template <>
struct Codec<entity::Node> {
  static void Write(Writer& w, const entity::Node& n);
  static void Read(const boost::json::value& j, entity::Node& n);
};

}  // namespace qv::jsonx
