/*
 * Declares the messages and handlers for managing regions and clearing a region's cache. Create
 * replies with just the new id, and that id is what the other single-region calls take. Reading
 * one region and listing many use separate row types, since the list rows also carry nodes, sites
 * and their counts. A field common to both has to be changed in each struct and in its describe
 * macro.
 */
#pragma once
// api.admin.region.v1: the administrators' region routes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::region::v1 {

struct CreateRegionRequest {
  std::string region_name;
  std::string region_domain;
  int64_t region_timeout = 0;
  int64_t is_default_region = 0;
};
BOOST_DESCRIBE_STRUCT(CreateRegionRequest, (), (region_name, region_domain, region_timeout, is_default_region))

struct CreateRegionResponse {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CreateRegionResponse, (), (id))

struct UpdateRegionRequest {
  // Repeats the create fields and adds the id. An omitted field arrives as an empty string or 0
  // and cannot be told from one that was sent that way.
  std::string id;
  std::string region_name;
  std::string region_domain;
  int64_t region_timeout = 0;
  int64_t is_default_region = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateRegionRequest, (), (id, region_name, region_domain, region_timeout, is_default_region))

struct IDRequest {
  // Delete, read and cache clearing are aliases of this struct, so a field added here reaches all
  // three requests.
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IDRequest, (), (id))
using DeleteRegionRequest = IDRequest;
using GetRegionRequest = IDRequest;
using CacheClearRequest = IDRequest;

struct GetRegionResponse {
  std::string id;
  std::string region_name;
  std::string region_domain;
  // Appears in the replies but in neither the create nor the update request, so callers cannot set
  // it through them.
  std::string region_cname;
  int64_t region_timeout = 0;
  int64_t is_default_region = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetRegionResponse, (),
                      (id, region_name, region_domain, region_cname, region_timeout, is_default_region, created_at,
                       updated_at))

struct ListRegionRequest {
  // Paging is 32-bit here, while the plan query uses 64-bit fields; the largest offset is
  // 2147483647.
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
};
BOOST_DESCRIBE_STRUCT(ListRegionRequest, (), (offset, limit, sort, order, created_from, created_to, keyword))

struct List {
  // One row of the region list. Within this namespace a bare List means this row, so the list
  // wrapper must be written as jsonx::List.
  std::string id;
  std::string region_name;
  std::string region_domain;
  std::string region_cname;
  int64_t region_timeout = 0;
  int64_t is_default_region = 0;
  jsonx::List<std::string> node;
  jsonx::List<std::string> site;
  // The counts are stored apart from the two lists and do not follow them; code that fills node
  // and site sets these as well.
  int64_t count_node = 0;
  int64_t count_site = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(List, (),
                      (id, region_name, region_domain, region_cname, region_timeout, is_default_region, node, site,
                       count_node, count_site, created_at, updated_at))

struct ListRegionResponse {
  jsonx::List<List> list;  // null for an empty page
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(ListRegionResponse, (), (list, total))

// Replies written as data null.
using NullReply = jsonx::Raw;

class RegionServiceHTTPServer {
 public:
  virtual ~RegionServiceHTTPServer() = default;
  virtual NullReply CacheClear(const Context& ctx, const CacheClearRequest& req) = 0;
  virtual CreateRegionResponse CreateRegion(const Context& ctx, const CreateRegionRequest& req) = 0;
  // Returns jsonx::Empty, while update and cache clearing return NullReply, so the results are not
  // interchangeable.
  virtual jsonx::Empty DeleteRegion(const Context& ctx, const DeleteRegionRequest& req) = 0;
  virtual GetRegionResponse GetRegion(const Context& ctx, const GetRegionRequest& req) = 0;
  virtual ListRegionResponse ListRegion(const Context& ctx, const ListRegionRequest& req) = 0;
  virtual NullReply UpdateRegion(const Context& ctx, const UpdateRegionRequest& req) = 0;
};

// The six routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterRegionServiceHTTPServer(RegionServiceHTTPServer& srv);

}  // namespace qv::api::admin::region::v1
