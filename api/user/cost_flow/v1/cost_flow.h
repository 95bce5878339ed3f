/*
 * Declares the ledger list, its totals and the messages they exchange. Both methods of the service
 * take ListCostFlowRequest, so one set of filters can be sent to either route. An implementation
 * is passed to the register function, which binds the two methods.
 */
#pragma once
// api.user.cost_flow.v1: the customer's money ledger and its totals.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::cost_flow::v1 {

struct ListCostFlowRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
  // The bounds are text, so an unset bound (empty) stays distinct from "0", which the integer
  // filters cannot express. The handler has to parse them and deal with text that is not a number.
  std::string actual_amount_min;
  std::string actual_amount_max;
  int32_t source = 0;
  std::string description;
};
BOOST_DESCRIBE_STRUCT(ListCostFlowRequest, (),
                      (offset, limit, sort, order, created_from, created_to, keyword, actual_amount_min,
                       actual_amount_max, source, description))

struct CostFlowInfo {
  std::string id;
  int64_t created_at = 0;
  int32_t source = 0;
  int32_t source_channel = 0;
  std::string description;
  // Amounts and the balance travel as text and so keep the exact digits they were written with;
  // convert them before doing arithmetic, since comparing strings would put "10" before "9".
  std::string amount;
  std::string actual_amount;
  std::string month;
  std::string balance;
  bool is_details = false;
  std::string remark;
  std::string show_amount;
};
BOOST_DESCRIBE_STRUCT(CostFlowInfo, (),
                      (id, created_at, source, source_channel, description, amount, actual_amount, month, balance,
                       is_details, remark, show_amount))

struct ListCostFlowResponse {
  jsonx::List<CostFlowInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
// Describing CostFlowInfo first, as above, lets code that walks this reply also walk each list
// entry.
BOOST_DESCRIBE_STRUCT(ListCostFlowResponse, (), (list, total, count))

struct FlowTotalResponse {
  std::string balance;
  std::string recharge;
  std::string actual_deduction;
  std::string deduction;
  std::string refund;
};
BOOST_DESCRIBE_STRUCT(FlowTotalResponse, (), (balance, recharge, actual_deduction, deduction, refund))

class CostFlowServiceHTTPServer {
 public:
  virtual ~CostFlowServiceHTTPServer() = default;
  // The request carries offset, limit and sort too, because the type is shared with ListCostFlow.
  virtual FlowTotalResponse FlowTotal(const Context& ctx, const ListCostFlowRequest& req) = 0;
  virtual ListCostFlowResponse ListCostFlow(const Context& ctx, const ListCostFlowRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterCostFlowServiceHTTPServer(CostFlowServiceHTTPServer& srv);

}  // namespace qv::api::user::cost_flow::v1
