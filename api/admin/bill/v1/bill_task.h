/*
 * Defines the messages and the abstract interface for billing tasks that are started by hand. The
 * three handlers return an empty message, so a caller learns nothing about the outcome from the
 * body.
 */
#pragma once
// bill_task.v1: an administrator starts a billing run, a repayment, or sets the debug traffic.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::bill::v1 {

// Has no fields, so a run cannot be limited to one customer or date.
struct TriggerBillEventRequest {};
BOOST_DESCRIBE_STRUCT(TriggerBillEventRequest, (), ())

struct TriggerRepayEventRequest {
  // Names one customer; the request has no amount or bill id.
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(TriggerRepayEventRequest, (), (user_id))

struct UpdateGlobalFlowUsedRequest {
  // Signed, so the type itself does not keep out negative values.
  int64_t flow_used = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateGlobalFlowUsedRequest, (), (flow_used))

class BillTaskServiceHTTPServer {
 public:
  virtual ~BillTaskServiceHTTPServer() = default;
  virtual jsonx::Empty TriggerBillEvent(const Context& ctx, const TriggerBillEventRequest& req) = 0;
  virtual jsonx::Empty TriggerRepayEvent(const Context& ctx, const TriggerRepayEventRequest& req) = 0;
  virtual jsonx::Empty UpdateGlobalFlowUsed(const Context& ctx, const UpdateGlobalFlowUsedRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterBillTaskServiceHTTPServer(BillTaskServiceHTTPServer& srv);

}  // namespace qv::api::admin::bill::v1
