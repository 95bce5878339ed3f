#pragma once
// user.plan.v1: the customers' list of the plans of a region (answered with the admin reply).
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/admin/plan/v1/plan.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"

namespace qv::api::user::plan::v1 {

struct QueryByRegionRequest {
  std::string region_id;
};
BOOST_DESCRIBE_STRUCT(QueryByRegionRequest, (), (region_id))

class PlanServiceHTTPServer {
 public:
  virtual ~PlanServiceHTTPServer() = default;
  virtual admin::plan::v1::QueryPlanResponse QueryByRegion(const Context& ctx, const QueryByRegionRequest& req) = 0;
};

// The one route of the customer listener.
std::vector<common::BoundRoute> RegisterPlanServiceHTTPServer(PlanServiceHTTPServer& srv);

}  // namespace qv::api::user::plan::v1
