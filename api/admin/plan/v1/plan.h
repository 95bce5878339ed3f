/*
 * Declares the messages and handlers for creating, changing, reading, listing and deleting plans.
 * The price details travel as a one-of group, so a plan holds one of the flow, bandwidth or free
 * layouts. Create, update and read share one reply type, which is also the row type of the two
 * list replies; a field added to it therefore shows up in all of them. Reflection sees a member
 * only if the describe macro under its struct names it.
 */
#pragma once
// admin.plan.v1: the administrators' routes of the plan catalogue.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::plan::v1 {

struct PlanFlowBaseDetail {
  int64_t greater_than = 0;
  int64_t less_than = 0;
  // The describe macro exposes this spelling, so renaming the member also changes the name that
  // reflection-based code reads.
  int64_t uint_price = 0;
};
BOOST_DESCRIBE_STRUCT(PlanFlowBaseDetail, (), (greater_than, less_than, uint_price))

struct PlanFlowDetails {
  // A flow plan holds any number of price entries, where a bandwidth plan has a single base and a
  // list of discounts.
  jsonx::List<PlanFlowBaseDetail> bases;
};
BOOST_DESCRIBE_STRUCT(PlanFlowDetails, (), (bases))

struct BaseBandwidth {
  int64_t bandwidth = 0;
  int64_t time = 0;
  int64_t price = 0;
};
BOOST_DESCRIBE_STRUCT(BaseBandwidth, (), (bandwidth, time, price))

struct Discount {
  int64_t validity_period = 0;
  int64_t rate = 0;
};
BOOST_DESCRIBE_STRUCT(Discount, (), (validity_period, rate))

struct PlanBandwidthDetails {
  // Wrapped in jsonx::Msg, which can be null, so a reader must allow for a missing base before
  // using its fields.
  jsonx::Msg<BaseBandwidth> base;
  jsonx::List<Discount> discounts;
};
BOOST_DESCRIBE_STRUCT(PlanBandwidthDetails, (), (base, discounts))

struct PlanFreeDetails {
  int64_t bandwidth = 0;
};
BOOST_DESCRIBE_STRUCT(PlanFreeDetails, (), (bandwidth))

// The one-of group "details"; replies write it as {"Details": {"FlowDetail": {...}}}.
using Details = jsonx::OneOfUpperCamel<jsonx::Alt<"flow_detail", PlanFlowDetails>,
                                       jsonx::Alt<"bandwidth_detail", PlanBandwidthDetails>,
                                       jsonx::Alt<"free_detail", PlanFreeDetails>>;

struct AddPlanRequest {
  std::string name;
  // A plain number that the message does not tie to the alternative held in details; code that
  // fills or checks one must look at the other too.
  int64_t type = 0;
  std::string region_id;
  Details details;
  int64_t limit_file_size = 0;
  int64_t limit_cache_ttl = 0;
};
BOOST_DESCRIBE_STRUCT(AddPlanRequest, (), (name, type, region_id, details, limit_file_size, limit_cache_ttl))

struct UpdatePlanRequest {
  // Has neither the type nor the region_id of the create request, so this message cannot ask to
  // change them.
  std::string plan_id;
  std::string name;
  Details details;
  int64_t limit_file_size = 0;
  int64_t limit_cache_ttl = 0;
};
BOOST_DESCRIBE_STRUCT(UpdatePlanRequest, (), (plan_id, name, details, limit_file_size, limit_cache_ttl))

struct GetPlanRequest {
  // A selector that was left out looks the same as one sent as an empty string or 0, since none of
  // the three records whether it was present.
  std::string plan_id;
  int64_t type = 0;
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(GetPlanRequest, (), (plan_id, type, region_id))

struct QueryPlanRequest {
  std::string keyword;
  std::string region_id;
  int64_t type = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryPlanRequest, (), (keyword, region_id, type, limit, offset, sort, order))

struct DeletePlanRequest {
  std::string plan_id;
};
BOOST_DESCRIBE_STRUCT(DeletePlanRequest, (), (plan_id))

struct QueryByRegionRequest {
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(QueryByRegionRequest, (), (region_id))

// The reply of create, update and read.
struct GetPlanResponse {
  std::string plan_id;
  std::string name;
  int64_t type = 0;
  std::string region_id;
  // The requests carry just the region's id, so the handler has to supply the name for the reply.
  std::string region_name;
  Details details;
  int64_t limit_file_size = 0;
  int64_t limit_cache_ttl = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetPlanResponse, (),
                      (plan_id, name, type, region_id, region_name, details, limit_file_size, limit_cache_ttl,
                       created_at, updated_at))
using AddPlanResponse = GetPlanResponse;
using UpdatePlanResponse = GetPlanResponse;

struct QueryPlanResponse {
  int64_t total = 0;
  int64_t count = 0;
  // Set to Empty() because a default jsonx::List stands for null; a handler that finds no plan can
  // leave it alone and still return an empty list.
  jsonx::List<GetPlanResponse> list = jsonx::List<GetPlanResponse>::Empty();
};
BOOST_DESCRIBE_STRUCT(QueryPlanResponse, (), (total, count, list))

// Declared by the API; no route returns it.
struct PlanBaseInfo {
  // Matches GetPlanResponse without the details and the two limits.
  std::string plan_id;
  std::string name;
  int64_t type = 0;
  std::string region_id;
  std::string region_name;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(PlanBaseInfo, (), (plan_id, name, type, region_id, region_name, created_at, updated_at))

using NullResponse = jsonx::Empty;

class PlanServiceHTTPServer {
 public:
  virtual ~PlanServiceHTTPServer() = default;
  virtual AddPlanResponse AddPlan(const Context& ctx, const AddPlanRequest& req) = 0;
  // NullResponse is jsonx::Empty here, a different type from the jsonx::Msg<jsonx::Empty> that
  // site_plan.v1 gives the same name.
  virtual NullResponse DeletePlan(const Context& ctx, const DeletePlanRequest& req) = 0;
  virtual GetPlanResponse GetPlan(const Context& ctx, const GetPlanRequest& req) = 0;
  // Replies with the same type as QueryPlan, but its request has no limit or offset, so the caller
  // cannot ask for a page.
  virtual QueryPlanResponse QueryByRegion(const Context& ctx, const QueryByRegionRequest& req) = 0;
  virtual QueryPlanResponse QueryPlan(const Context& ctx, const QueryPlanRequest& req) = 0;
  virtual UpdatePlanResponse UpdatePlan(const Context& ctx, const UpdatePlanRequest& req) = 0;
};

// The six routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterPlanServiceHTTPServer(PlanServiceHTTPServer& srv);

}  // namespace qv::api::admin::plan::v1
