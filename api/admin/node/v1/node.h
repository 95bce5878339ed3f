/*
 * Defines the messages and the abstract handler interface for managing nodes and for what the
 * nodes send back about themselves. Administrators create, read, change and delete nodes one at a
 * time, while sync, resync, cache clear, start, stop and upgrade take a list of ids. Agents use
 * the heartbeat, which carries an id alone, and the report, which carries measurements. Apart from
 * create, get and query, the handlers return an empty message.
 */
#pragma once
// api.admin.node.v1: the administrators' node routes and the two routes the node agents post to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::node::v1 {

struct QueryNodeRequest {
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
  // Narrows the query to a region by its id, while the rows return the region's id and name
  // together.
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(QueryNodeRequest, (), (offset, limit, sort, order, created_from, created_to, keyword, region_id))

struct RegionInfo {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(RegionInfo, (), (id, name))

struct List {
  // A row of the node query. It carries load and report figures that the single-node answer lacks,
  // and it leaves out that answer's is_start, memory_usage and disk_path.
  std::string id;
  std::string node_name;
  // A list of strings here and in the get answer, but one string in the create and update
  // requests. A client cannot send back the value it read without converting it.
  std::vector<std::string> node_public_ip;
  std::vector<std::string> node_private_ip;
  int64_t sync_method = 0;
  // A nested object, where the get answer has a plain region_id.
  RegionInfo region;
  // An int64_t and not a bool, so the type allows values other than 0 and 1.
  int64_t is_online = 0;
  int64_t up_speed = 0;
  int64_t down_speed = 0;
  int64_t cpu_usage = 0;
  int64_t mem_usage = 0;
  int64_t disk_usage = 0;
  std::string version;
  int64_t expect_report_count = 0;
  int64_t report_failed_count = 0;
  std::string ip_resource_version;
  std::string cdn_go_version;
  // Spelled create_at and update_at in the node messages. Descriptions use the member name as
  // written, so renaming these changes the name that code walking the description sees.
  int64_t create_at = 0;
  int64_t update_at = 0;
};
BOOST_DESCRIBE_STRUCT(List, (),
                      (id, node_name, node_public_ip, node_private_ip, sync_method, region, is_online, up_speed,
                       down_speed, cpu_usage, mem_usage, disk_usage, version, expect_report_count,
                       report_failed_count, ip_resource_version, cdn_go_version, create_at, update_at))

struct QueryNodeResponse {
  std::vector<List> list;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(QueryNodeResponse, (), (list, total))

struct GetNodeRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetNodeRequest, (), (id))

struct GetNodeResponse {
  // Not the same type as a query row: memory_usage here and mem_usage there are different members,
  // so code that copies between the two has to map them by hand.
  std::string id;
  std::string node_name;
  std::vector<std::string> node_public_ip;
  std::vector<std::string> node_private_ip;
  int64_t sync_method = 0;
  std::string region_id;
  int64_t is_start = 0;
  int64_t memory_usage = 0;
  std::string disk_path;
  int64_t disk_usage = 0;
  int64_t create_at = 0;
  int64_t update_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetNodeResponse, (),
                      (id, node_name, node_public_ip, node_private_ip, sync_method, region_id, is_start,
                       memory_usage, disk_path, disk_usage, create_at, update_at))

struct CreateNodeRequest {
  // Memory, disk path and disk usage are not part of creation; they can be sent only with an
  // update.
  std::string node_name;
  std::string node_public_ip;
  std::string node_private_ip;
  int64_t sync_method = 0;
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(CreateNodeRequest, (), (node_name, node_public_ip, node_private_ip, sync_method, region_id))

struct CreateNodeResponse {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CreateNodeResponse, (), (id))

struct UpdateNodeRequest {
  // Has no is_start field. Starting and stopping go through their own routes.
  std::string id;
  std::string node_name;
  std::string node_public_ip;
  std::string node_private_ip;
  int64_t sync_method = 0;
  std::string region_id;
  int64_t memory_usage = 0;
  std::string disk_path;
  int64_t disk_usage = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateNodeRequest, (),
                      (id, node_name, node_public_ip, node_private_ip, sync_method, region_id, memory_usage,
                       disk_path, disk_usage))

struct IDRequest {
  // Shared by delete and heartbeat through the aliases below, so a field added here appears in
  // both requests.
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IDRequest, (), (id))
using DeleteNodeRequest = IDRequest;
using HeartbeatNodeRequest = IDRequest;

// Sync, cache clear, start and stop: the node ids in order.
struct IDsRequest {
  // The member is called id although it holds several. For two nodes it has two elements, and for
  // one node it is still a list with one element.
  std::vector<std::string> id;
};
// The five aliases below are other names for this one type, not new types. A request that needs
// more than the ids has to have its own struct, as upgrade does.
BOOST_DESCRIBE_STRUCT(IDsRequest, (), (id))
using SyncNodeRequest = IDsRequest;
using ResyncNodeRequest = IDsRequest;
using ClearCacheNodeRequest = IDsRequest;
using StartNodeRequest = IDsRequest;
using StopNodeRequest = IDsRequest;

struct UpgradeNodeRequest {
  // Same name and type as in IDsRequest, with one version_id and one upgrade_type that apply to
  // the whole list.
  std::vector<std::string> id;
  std::string version_id;
  std::string upgrade_type;
};
BOOST_DESCRIBE_STRUCT(UpgradeNodeRequest, (), (id, version_id, upgrade_type))

struct ReportNodeRequest {
  std::string id;
  // Unsigned here, while up_speed and down_speed in the query row are signed 64-bit. Values up to
  // 9223372036854775807 fit both.
  uint64_t upload_speed = 0;
  uint64_t download_speed = 0;
  // Optional, so a measurement that is missing stays distinct from a measured 0. An idle processor
  // gives an optional holding 0 and a missing value gives an empty one; test for a value before
  // reading it.
  std::optional<int32_t> cpu_used;
  std::optional<int32_t> memory_used;
  std::optional<int32_t> disk_used;
  std::string version;
  std::string os;
  // Has three states: empty for not reported, false and true. Testing the optional itself only
  // tells whether a value was sent, so false has to be read from the contained value.
  std::optional<bool> ats_is_running;
  // These counters are plain integers, so unlike the optional fields above they cannot show that a
  // value was missing; they just hold 0.
  int64_t expect_send_count = 0;
  int64_t send_failed_count = 0;
  int64_t per_minute_response_length_for_log_flow = 0;
  int64_t per_minute_response_length_for_real_log_flow = 0;
  int64_t per_minute_recv_ats_log_count = 0;
  std::string ip_resource_version;
  std::string cdn_go_version;
};
BOOST_DESCRIBE_STRUCT(ReportNodeRequest, (),
                      (id, upload_speed, download_speed, cpu_used, memory_used, disk_used, version, os,
                       ats_is_running, expect_send_count, send_failed_count, per_minute_response_length_for_log_flow,
                       per_minute_response_length_for_real_log_flow, per_minute_recv_ats_log_count,
                       ip_resource_version, cdn_go_version))

using Empty = jsonx::Empty;

// The methods stand in alphabetical order, not in route order. Routes are bound by member pointer,
// so the order here does not affect them, and a call through such a pointer reaches the override
// of the implementing class.
class NodeServiceHTTPServer {
 public:
  virtual ~NodeServiceHTTPServer() = default;
  virtual Empty ClearCache(const Context& ctx, const ClearCacheNodeRequest& req) = 0;
  virtual CreateNodeResponse Create(const Context& ctx, const CreateNodeRequest& req) = 0;
  virtual Empty Delete(const Context& ctx, const DeleteNodeRequest& req) = 0;
  virtual GetNodeResponse Get(const Context& ctx, const GetNodeRequest& req) = 0;
  // Agents call this without a token, so the id in the request is the only statement of which node
  // is calling. The same goes for Report.
  virtual Empty Heartbeat(const Context& ctx, const HeartbeatNodeRequest& req) = 0;
  virtual QueryNodeResponse Query(const Context& ctx, const QueryNodeRequest& req) = 0;
  virtual Empty Report(const Context& ctx, const ReportNodeRequest& req) = 0;
  virtual Empty Resync(const Context& ctx, const ResyncNodeRequest& req) = 0;
  virtual Empty Start(const Context& ctx, const StartNodeRequest& req) = 0;
  virtual Empty Stop(const Context& ctx, const StopNodeRequest& req) = 0;
  virtual Empty Sync(const Context& ctx, const SyncNodeRequest& req) = 0;
  virtual Empty UpdateConfig(const Context& ctx, const UpdateNodeRequest& req) = 0;
  virtual Empty Upgrade(const Context& ctx, const UpgradeNodeRequest& req) = 0;
};

// The thirteen routes of the admin listener, in table order; heartbeat and report need no token and
// skip the console IP list. "/api/v1/node/resync": each node drops its sites and gets its region's
// live sites again (after a restore from a backup).
std::vector<common::BoundRoute> RegisterNodeServiceHTTPServer(NodeServiceHTTPServer& srv);

}  // namespace qv::api::admin::node::v1
