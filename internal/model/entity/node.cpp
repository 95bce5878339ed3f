/*
 * Derives a node's online state from its telemetry and converts a node to and from its JSON
 * document. Both directions pass through NodeDoc, so a new document field has to be added to that
 * struct, to its description and to both conversions.
 */
#include "internal/model/entity/node.h"

namespace qv::entity {

int32_t OnlineState(const NodeTelemetry& t, int64_t report_limit, int64_t heartbeat_limit, int64_t now) {
  // With a limit of 60 and now at 1000, an upload at 940 still passes and one at 939 is an
  // exception.
  if (now - t.Report.UploadTime > report_limit) return kIsException;
  if (now - t.Heartbeat.UploadTime > heartbeat_limit) return kIsException;
  // An unset running flag counts as offline.
  return t.Report.AtsIsRunning.value_or(false) ? kIsOnline : kIsOffline;
}

}  // namespace qv::entity

namespace qv::jsonx {

namespace {

// The document's members in order; the id columns are quoted decimals.
struct NodeDoc {
  Id id;
  Id region_id;
  std::string name;
  std::string public_ip;
  std::string private_ip;
  int16_t is_auto_sync = 0;
  int16_t memory_usage = 0;
  std::string disk_path;
  int16_t disk_ratio = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t deleted_at = 0;
  List<std::string> cache_file_type;
  List<std::string> public_ip_array;
  List<std::string> private_ip_array;
  entity::CompressOptions compress_options;
};
// Boost.Describe exposes just the members listed here, under these names.
BOOST_DESCRIBE_STRUCT(NodeDoc, (),
                      (id, region_id, name, public_ip, private_ip, is_auto_sync, memory_usage, disk_path, disk_ratio,
                       created_at, updated_at, deleted_at, cache_file_type, public_ip_array, private_ip_array,
                       compress_options))

}  // namespace

void Codec<entity::Node>::Write(Writer& w, const entity::Node& n) {
  // Filled by position: the values must follow the member order of NodeDoc, and two swapped values
  // of one type would still compile.
  NodeDoc d{n.ID,         n.RegionID,  n.Name,      n.PublicIP,  n.PrivateIP,     n.IsAutoSync,
            n.MemoryUsage, n.DiskPath, n.DiskRatio, n.CreatedAt, n.UpdatedAt,     n.DeletedAt,
            n.CacheFileType, n.PublicIPArray, n.PrivateIPArray, n.Compress};
  // The qualifier is needed, because the unqualified name would find this member function first.
  jsonx::Write(w, d);
}

void Codec<entity::Node>::Read(const boost::json::value& j, entity::Node& n) {
  // Reading into a local document leaves n untouched when the read throws.
  NodeDoc d;
  jsonx::Read(j, d);
  n.ID = d.id;
  n.RegionID = d.region_id;
  n.Name = std::move(d.name);
  n.PublicIP = std::move(d.public_ip);
  n.PrivateIP = std::move(d.private_ip);
  n.IsAutoSync = d.is_auto_sync;
  n.MemoryUsage = d.memory_usage;
  n.DiskPath = std::move(d.disk_path);
  n.DiskRatio = d.disk_ratio;
  n.CreatedAt = d.created_at;
  n.UpdatedAt = d.updated_at;
  n.DeletedAt = d.deleted_at;
  n.CacheFileType = std::move(d.cache_file_type);
  n.PublicIPArray = std::move(d.public_ip_array);
  n.PrivateIPArray = std::move(d.private_ip_array);
  n.Compress = std::move(d.compress_options);
}

}  // namespace qv::jsonx
