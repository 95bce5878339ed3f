/*
 * Declares the customer bill service and the messages of its one query that has no admin
 * counterpart here, the flow bill looked up by ca_id. The other three queries use the aliased
 * admin types, so a change to those admin messages changes these replies too. The register
 * function binds an implementation's methods to routes.
 */
#pragma once
// user.bill.v1: the caller's own bills; month, flow and bandwidth share the admin messages.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/admin/bill/v1/bill.h"
#include "api/common/common/route.h"
#include "pkg/context/context.h"

namespace qv::api::user::bill::v1 {

using admin::bill::v1::QueryBillBandwidthRequest;
using admin::bill::v1::QueryBillBandwidthResponse;
using admin::bill::v1::QueryBillFlowRequest;
using admin::bill::v1::QueryBillFlowResponse;
using admin::bill::v1::QueryBillMonthRequest;
using admin::bill::v1::QueryBillMonthResponse;

// The lookup key is this id alone; a caller's identity is not part of the message, so an
// implementation has only ctx to take it from.
struct QueryBillFlowByCaIDRequest {
  std::string ca_id;
};
BOOST_DESCRIBE_STRUCT(QueryBillFlowByCaIDRequest, (), (ca_id))

struct BillFlowDetail {
  std::string dns_type;
  std::string dns_name;
  // Usage and amounts are integers, unlike the text amounts of the cost flow messages; the unit is
  // not recorded in the type.
  int64_t used = 0;
  int64_t payable_amount = 0;
  int64_t overdue_amount = 0;
  int64_t deducted_amount = 0;
};
BOOST_DESCRIBE_STRUCT(BillFlowDetail, (), (dns_type, dns_name, used, payable_amount, overdue_amount, deducted_amount))

struct QueryBillFlowByCaIDResponse {
  // Stored on its own, not derived from details: whoever fills the reply must keep it in step with
  // the deducted_amount of the entries.
  int64_t total_deducted_amount = 0;
  std::string site_name;
  int64_t consume_from = 0;
  int64_t consume_to = 0;
  // A plain std::vector, where the list replies of other services use jsonx::List, so the two may
  // be encoded differently when empty.
  std::vector<BillFlowDetail> details;
};
BOOST_DESCRIBE_STRUCT(QueryBillFlowByCaIDResponse, (),
                      (total_deducted_amount, site_name, consume_from, consume_to, details))

class BillServiceHTTPServer {
 public:
  virtual ~BillServiceHTTPServer() = default;
  virtual QueryBillMonthResponse QueryBillMonth(const Context& ctx, const QueryBillMonthRequest& req) = 0;
  virtual QueryBillFlowResponse QueryBillFlow(const Context& ctx, const QueryBillFlowRequest& req) = 0;
  virtual QueryBillBandwidthResponse QueryBillBandwidth(const Context& ctx, const QueryBillBandwidthRequest& req) = 0;
  virtual QueryBillFlowByCaIDResponse QueryBillFlowByCaID(const Context& ctx, const QueryBillFlowByCaIDRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterBillServiceHTTPServer(BillServiceHTTPServer& srv);

}  // namespace qv::api::user::bill::v1
