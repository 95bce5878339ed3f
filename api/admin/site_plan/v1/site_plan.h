/*
 * Declares the messages and handlers for finding, pricing and changing the plan bound to a site. A
 * caller can query the available plans, send a choice to PreComputeAmount to see the amounts, and
 * then send it to Update; UpdateCustom changes the settings of an existing binding. The replies
 * are nested: AvailableInfo joins a plan, its binding and a bill row, and the deduct types wrap
 * that once more with amounts. Plan and bill rows come from their own packages, so a change there
 * alters these replies too.
 */
#pragma once
// admin.site_plan.v1: the plans bound to sites. The customer routes answer with these messages too.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/admin/bill/v1/bill.h"
#include "api/admin/plan/v1/plan.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::site_plan::v1 {

struct GetCurrentPlanRequest {
  std::string site_id;
};
BOOST_DESCRIBE_STRUCT(GetCurrentPlanRequest, (), (site_id))

struct PreComputeAmountRequest {
  // Shares site, plan, region, days and bandwidth with UpdateRequest, but adds bind_id and leaves
  // out the renewal and custom limit settings.
  std::string site_id;
  std::string plan_id;
  std::string bind_id;
  std::string region_id;
  int64_t num_days = 0;
  int64_t bandwidth = 0;
};
BOOST_DESCRIBE_STRUCT(PreComputeAmountRequest, (), (site_id, plan_id, bind_id, region_id, num_days, bandwidth))

struct PreComputeAmountResponse {
  // Each amount is a separate integer and the struct does not relate them, so the handler must set
  // user_balance_after_deduct itself.
  int64_t origin_amount = 0;
  int64_t need_amount = 0;
  int64_t back_amount = 0;
  int64_t user_balance = 0;
  int64_t user_balance_after_deduct = 0;
};
BOOST_DESCRIBE_STRUCT(PreComputeAmountResponse, (),
                      (origin_amount, need_amount, back_amount, user_balance, user_balance_after_deduct))

struct UpdateRequest {
  // Has no bind_id: the binding is described by site and plan here, whereas UpdateCustomRequest
  // addresses it directly.
  std::string site_id;
  std::string plan_id;
  std::string region_id;
  int64_t num_days = 0;
  int64_t bandwidth = 0;
  int64_t is_renew = 0;
  int64_t enable_custom_bandwidth_limit = 0;
  int64_t custom_bandwidth_limit = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateRequest, (),
                      (site_id, plan_id, region_id, num_days, bandwidth, is_renew, enable_custom_bandwidth_limit,
                       custom_bandwidth_limit))

struct UpdateCustomRequest {
  // Names the binding alone, with no plan, days or bandwidth, so this request cannot ask for
  // another plan or a longer term.
  std::string bind_id;
  int64_t is_renew = 0;
  // Switch and value are separate fields, so a message can carry a limit of 100 while the switch
  // is 0.
  int64_t enable_custom_bandwidth_limit = 0;
  int64_t custom_bandwidth_limit = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateCustomRequest, (),
                      (bind_id, is_renew, enable_custom_bandwidth_limit, custom_bandwidth_limit))

struct QueryAvailableRequest {
  std::string region_id;
  std::string site_id;
};
BOOST_DESCRIBE_STRUCT(QueryAvailableRequest, (), (region_id, site_id))

struct BindInfo {
  std::string bind_id;
  std::string site_id;
  std::string plan_id;
  // The bound plan's type is carried along with its id, so a reader of the binding need not look
  // up the plan for it.
  int64_t plan_type = 0;
  int64_t is_renew = 0;
  int64_t num_days = 0;
  int64_t bandwidth = 0;
  int64_t expire_at = 0;
  int64_t enable_custom_bandwidth_limit = 0;
  int64_t custom_bandwidth_limit = 0;
  int64_t is_current = 0;
};
BOOST_DESCRIBE_STRUCT(BindInfo, (),
                      (bind_id, site_id, plan_id, plan_type, is_renew, num_days, bandwidth, expire_at,
                       enable_custom_bandwidth_limit, custom_bandwidth_limit, is_current))

// One bandwidth bill row as the bill API shows it.
using BillBandwidth = bill::v1::BillBandwidth;

struct AvailableInfo {
  // The three parts are held by value and cannot be null. Where there is no binding or bill, the
  // reader gets a part with empty strings and zeros, so an empty bind_id has to be told apart from
  // a real one.
  plan::v1::AddPlanResponse plan_info;
  BindInfo bind_info;
  BillBandwidth bill_info;
  // Despite the prefix, these two hold integers and not formatted text.
  int64_t fmt_validity_period = 0;
  int64_t fmt_less_period = 0;
};
BOOST_DESCRIBE_STRUCT(AvailableInfo, (), (plan_info, bind_info, bill_info, fmt_validity_period, fmt_less_period))

struct QueryAvailableResponse {
  // Starts as an empty list instead of the null of a default jsonx::List, which holds for a
  // handler that adds no plan.
  jsonx::List<AvailableInfo> plans = jsonx::List<AvailableInfo>::Empty();
};
BOOST_DESCRIBE_STRUCT(QueryAvailableResponse, (), (plans))

struct AvailableInfoWithDeduct {
  // This plan_info is a whole AvailableInfo with a plan_info of its own, so the plan's name is at
  // plan_info.plan_info.name and the binding at plan_info.bind_info.
  AvailableInfo plan_info;
  int64_t back_amount = 0;
};
BOOST_DESCRIBE_STRUCT(AvailableInfoWithDeduct, (), (plan_info, back_amount))

struct CurrentPlanAttachBandwidthWithDeduct {
  AvailableInfo current_plan;
  // A single entry, not a list. Its refund is at available_bandwidth_with_deduct.back_amount, one
  // level above the plan data.
  AvailableInfoWithDeduct available_bandwidth_with_deduct;
  int64_t user_balance = 0;
};
BOOST_DESCRIBE_STRUCT(CurrentPlanAttachBandwidthWithDeduct, (),
                      (current_plan, available_bandwidth_with_deduct, user_balance))

// No reply object: the envelope's data is null.
using NullResponse = jsonx::Msg<jsonx::Empty>;

class SitePlanServiceHTTPServer {
 public:
  virtual ~SitePlanServiceHTTPServer() = default;
  virtual AvailableInfo GetCurrentPlan(const Context& ctx, const GetCurrentPlanRequest& req) = 0;
  // Takes the same request as GetCurrentPlan, so a field added for one of them is also accepted by
  // the other.
  virtual CurrentPlanAttachBandwidthWithDeduct GetCurrentPlanAttachBandwidthWithDeduct(
      const Context& ctx, const GetCurrentPlanRequest& req) = 0;
  virtual PreComputeAmountResponse PreComputeAmount(const Context& ctx, const PreComputeAmountRequest& req) = 0;
  virtual QueryAvailableResponse QueryAvailable(const Context& ctx, const QueryAvailableRequest& req) = 0;
  virtual NullResponse Update(const Context& ctx, const UpdateRequest& req) = 0;
  virtual NullResponse UpdateCustom(const Context& ctx, const UpdateCustomRequest& req) = 0;
};

// The six routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterSitePlanServiceHTTPServer(SitePlanServiceHTTPServer& srv);

}  // namespace qv::api::admin::site_plan::v1
