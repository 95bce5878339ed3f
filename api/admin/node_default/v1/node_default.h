/*
 * Declares the messages and the abstract handlers that read and change the node defaults. An
 * implementation is passed to the registration function, which ties its methods to the routes; a
 * request then goes in with a context and the reply comes back by value. The describe macros list
 * the members that reflection can see, so a new field has to be added in both places.
 */
#pragma once
// api.admin.node_default.v1: the administrators' routes of the node defaults.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::node_default::v1 {

struct GetNodeDefaultRequest {};
BOOST_DESCRIBE_STRUCT(GetNodeDefaultRequest, (), ())

struct GetNodeDefaultResponse {
  int64_t memory_usage = 0;
  std::string disk_path;
  int64_t disk_usage = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetNodeDefaultResponse, (), (memory_usage, disk_path, disk_usage, created_at, updated_at))

struct UpdateNodeDefaultRequest {
  // Carries no created_at or updated_at, so a caller cannot send timestamps through this message.
  int64_t memory_usage = 0;
  std::string disk_path;
  int64_t disk_usage = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateNodeDefaultRequest, (), (memory_usage, disk_path, disk_usage))

struct UpdateNodeDefaultResponse {};
BOOST_DESCRIBE_STRUCT(UpdateNodeDefaultResponse, (), ())

class NodeDefaultServiceHTTPServer {
 public:
  virtual ~NodeDefaultServiceHTTPServer() = default;
  virtual GetNodeDefaultResponse GetNodeDefault(const Context& ctx, const GetNodeDefaultRequest& req) = 0;
  virtual UpdateNodeDefaultResponse UpdateNodeDefault(const Context& ctx, const UpdateNodeDefaultRequest& req) = 0;
};

// The two routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterNodeDefaultServiceHTTPServer(NodeDefaultServiceHTTPServer& srv);

}  // namespace qv::api::admin::node_default::v1
