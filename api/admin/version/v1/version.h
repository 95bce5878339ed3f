#pragma once
// api.admin.version.v1: the node software packages of the admin listener (the upload itself is a
// plain route of the service).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::version::v1 {

struct CreateVersionRequest {
  jsonx::Bytes file;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(CreateVersionRequest, (), (file, version))

struct UpdateVersionRequest {
  std::string id;
  bool newest = false;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(UpdateVersionRequest, (), (id, newest, version))

struct DeleteVersionRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteVersionRequest, (), (id))

struct ListVersionRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(ListVersionRequest, (), (offset, limit, sort, order))

struct VersionInfoResponse {
  std::string version;
  std::string file_dir;
  std::string file_name;
  std::string file_size;
  bool newest = false;
  std::string id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string node_version;
};
BOOST_DESCRIBE_STRUCT(VersionInfoResponse, (),
                      (version, file_dir, file_name, file_size, newest, id, created_at, updated_at, node_version))

struct ListVersionResponse {
  jsonx::List<VersionInfoResponse> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ListVersionResponse, (), (list, total, count))

// The reply data of an upload with action "version".
struct GripsVersionResponse {
  std::string ats;
  std::string golang;
  std::string ipWarehouse;
};
BOOST_DESCRIBE_STRUCT(GripsVersionResponse, (), (ats, golang, ipWarehouse))

class VersionServiceHTTPServer {
 public:
  virtual ~VersionServiceHTTPServer() = default;
  virtual VersionInfoResponse CreateVersion(const Context& ctx, const CreateVersionRequest& req) = 0;
  virtual jsonx::Empty DeleteVersion(const Context& ctx, const DeleteVersionRequest& req) = 0;
  virtual ListVersionResponse ListVersion(const Context& ctx, const ListVersionRequest& req) = 0;
  // null when no package has the id.
  virtual jsonx::Msg<VersionInfoResponse> UpdateVersion(const Context& ctx, const UpdateVersionRequest& req) = 0;
};

// The four routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterVersionServiceHTTPServer(VersionServiceHTTPServer& srv);

}  // namespace qv::api::admin::version::v1
