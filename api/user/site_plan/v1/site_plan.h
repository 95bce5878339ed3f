/*
 * Declares the customer-facing service for site plans. Only the request of the first binding is
 * defined here; the remaining messages come from the admin namespace, so editing those affects
 * this interface as well. An implementation overrides each method and is passed to the register
 * function, which binds the methods to routes.
 */
#pragma once
// user.site_plan.v1: the customers' routes of their sites' plans; besides the first binding they
// take and answer the admin namespace's messages.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/admin/site_plan/v1/site_plan.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"

namespace qv::api::user::site_plan::v1 {


// Starts with empty ids and zero numbers, so a request that was never filled in names no site or
// plan.
struct BindRequest {
  std::string site_id;
  std::string plan_id;
  int64_t num_days = 0;
  int64_t bandwidth = 0;
  // An int64_t where a bool might be expected, as is enable_custom_bandwidth_limit; the type
  // admits values besides 0 and 1.
  int64_t is_renew = 0;
  // Kept apart from custom_bandwidth_limit, so a limit of 0 can be told from a limit that is not
  // enabled.
  int64_t enable_custom_bandwidth_limit = 0;
  int64_t custom_bandwidth_limit = 0;
};
BOOST_DESCRIBE_STRUCT(BindRequest, (),
                      (site_id, plan_id, num_days, bandwidth, is_renew, enable_custom_bandwidth_limit,
                       custom_bandwidth_limit))

// No reply object: the envelope's data is null.
using BindResponse = admin::site_plan::v1::NullResponse;

// Declaration order here differs from table order, which is harmless because each route names its
// method by pointer.
class SitePlanServiceHTTPServer {
 public:
  virtual ~SitePlanServiceHTTPServer() = default;
  virtual BindResponse Bind(const Context& ctx, const BindRequest& req) = 0;
  virtual admin::site_plan::v1::AvailableInfo GetCurrentPlan(const Context& ctx, const admin::site_plan::v1::GetCurrentPlanRequest& req) = 0;
  virtual admin::site_plan::v1::CurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(
      const Context& ctx, const admin::site_plan::v1::GetCurrentPlanRequest& req) = 0;
  virtual admin::site_plan::v1::PreComputeAmountResponse PreComputeAmount(const Context& ctx,
                                                              const admin::site_plan::v1::PreComputeAmountRequest& req) = 0;
  virtual admin::site_plan::v1::QueryAvailableResponse QueryAvailable(const Context& ctx,
                                                          const admin::site_plan::v1::QueryAvailableRequest& req) = 0;
  // Shares its reply type with UpdateCustom and, through the alias, with Bind; replacing
  // NullResponse for one of them means giving that method its own type.
  virtual admin::site_plan::v1::NullResponse Update(const Context& ctx, const admin::site_plan::v1::UpdateRequest& req) = 0;
  virtual admin::site_plan::v1::NullResponse UpdateCustom(const Context& ctx, const admin::site_plan::v1::UpdateCustomRequest& req) = 0;
};

// The seven routes of the customer listener, in table order.
std::vector<common::BoundRoute> RegisterSitePlanServiceHTTPServer(SitePlanServiceHTTPServer& srv);

}  // namespace qv::api::user::site_plan::v1
