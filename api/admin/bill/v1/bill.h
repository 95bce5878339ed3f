/*
 * Defines the messages and the abstract handler interface for reading bills at several levels of
 * detail. The count query gives one flat set of totals, the summary gives rows by date, and the
 * month rows add the customer. Flow, bandwidth and subdomain rows go down to the single site.
 * Apart from the count, the answers share one layout of total, count and list, and the handler
 * fills the three separately.
 */
#pragma once
// admin.bill.v1: the bills of every customer (read only).
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::bill::v1 {

// Carries no filter, so a caller cannot ask for the totals of one customer or one period.
struct QueryBillSummaryCountRequest {};
BOOST_DESCRIBE_STRUCT(QueryBillSummaryCountRequest, (), ())

struct QueryBillSummaryCountResponse {
  int64_t num_user = 0;
  int64_t num_site = 0;
  // Amounts are 64-bit integers throughout these messages, so a fraction of the unit cannot be
  // expressed.
  int64_t amount_recharge = 0;
  int64_t amount_actual_consume = 0;
  int64_t amount_total_consume = 0;
  int64_t amount_back = 0;
};
BOOST_DESCRIBE_STRUCT(QueryBillSummaryCountResponse, (),
                      (num_user, num_site, amount_recharge, amount_actual_consume, amount_total_consume, amount_back))

struct QueryBillSummaryRequest {
  // A range of dates, as in the month query. The flow, bandwidth and subdomain queries take a
  // single date instead.
  int64_t date_from = 0;
  int64_t date_to = 0;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryBillSummaryRequest, (), (date_from, date_to, offset, limit, sort, order))

struct BillSummary {
  // The date goes out twice, as a number and as text in date_format. The handler sets both, so
  // they have to be kept in step there.
  int64_t date = 0;
  std::string date_format;
  int64_t consume_amount = 0;
  int64_t has_payed_amount = 0;
  int64_t overdue_amount = 0;
  // Exists only at this level: a month row belongs to one customer and has a status in its place.
  int64_t num_overdue = 0;
};
BOOST_DESCRIBE_STRUCT(BillSummary, (), (date, date_format, consume_amount, has_payed_amount, overdue_amount, num_overdue))

struct QueryBillSummaryResponse {
  int64_t total = 0;
  int64_t count = 0;
  // A plain vector, so a result without rows is an empty vector with no separate null state.
  std::vector<BillSummary> list;
};
BOOST_DESCRIBE_STRUCT(QueryBillSummaryResponse, (), (total, count, list))

struct QueryBillMonthRequest {
  int64_t date_from = 0;
  int64_t date_to = 0;
  std::string user_id;
  // Defaults to 0, and the struct cannot tell a status that was not sent from a status of 0. The
  // same holds for status in the flow and subdomain queries.
  int64_t status = 0;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryBillMonthRequest, (), (date_from, date_to, user_id, status, offset, limit, sort, order))

struct BillMonth {
  int64_t date = 0;
  std::string date_format;
  std::string user_id;
  std::string user_name;
  int64_t consume_amount = 0;
  int64_t has_payed_amount = 0;
  int64_t overdue_amount = 0;
  int64_t status = 0;
};
BOOST_DESCRIBE_STRUCT(BillMonth, (),
                      (date, date_format, user_id, user_name, consume_amount, has_payed_amount, overdue_amount, status))

struct QueryBillMonthResponse {
  int64_t total = 0;
  int64_t count = 0;
  std::vector<BillMonth> list;
};
BOOST_DESCRIBE_STRUCT(QueryBillMonthResponse, (), (total, count, list))

struct QueryBillFlowRequest {
  int64_t date = 0;
  // A second range beside the single date. The rows carry a pair of the same names, so the filter
  // and the result can be compared directly.
  int64_t consume_from = 0;
  int64_t consume_to = 0;
  std::string user_id;
  std::string site_id;
  int64_t status = 0;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryBillFlowRequest, (),
                      (date, consume_from, consume_to, user_id, site_id, status, offset, limit, sort, order))

struct BillFlow {
  int64_t date = 0;
  std::string date_format;
  std::string user_id;
  std::string user_name;
  // Ids and names travel side by side for customer, plan and site, so a client can show a row
  // without looking the names up.
  std::string plan_id;
  std::string plan_name;
  int64_t consume_from = 0;
  int64_t consume_to = 0;
  std::string site_id;
  std::string site_name;
  // The struct enforces no relation between the payable, deducted and overdue amounts; each is set
  // by the handler.
  int64_t payable_amount = 0;
  int64_t deducted_amount = 0;
  int64_t overdue_amount = 0;
  int64_t status = 0;
};
BOOST_DESCRIBE_STRUCT(BillFlow, (),
                      (date, date_format, user_id, user_name, plan_id, plan_name, consume_from, consume_to, site_id,
                       site_name, payable_amount, deducted_amount, overdue_amount, status))

struct QueryBillFlowResponse {
  int64_t total = 0;
  int64_t count = 0;
  std::vector<BillFlow> list;
};
BOOST_DESCRIBE_STRUCT(QueryBillFlowResponse, (), (total, count, list))

struct QueryBillBandwidthRequest {
  int64_t date = 0;
  std::string user_id;
  // A filter only: the rows of the answer have no region field, so a client has to remember which
  // region it asked for.
  std::string region_id;
  std::string site_id;
  // Named create_from and create_to here, where the flow and subdomain queries have consume_from
  // and consume_to. The names are part of the description, so they are not interchangeable for a
  // caller.
  int64_t create_from = 0;
  int64_t create_to = 0;
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryBillBandwidthRequest, (),
                      (date, user_id, region_id, site_id, create_from, create_to, offset, limit, sort, order))

struct BillBandwidth {
  int64_t date = 0;
  std::string date_format;
  std::string user_id;
  std::string user_name;
  std::string plan_id;
  std::string plan_name;
  // Present in bandwidth rows only; flow rows stop at the plan's id and name.
  std::string plan_info;
  std::string site_id;
  std::string site_name;
  // A bandwidth row has this one date where a flow row has a consume_from and consume_to pair.
  int64_t purchase_date = 0;
  int64_t origin_amount = 0;
  int64_t discount_amount = 0;
  int64_t payable_amount = 0;
};
BOOST_DESCRIBE_STRUCT(BillBandwidth, (),
                      (date, date_format, user_id, user_name, plan_id, plan_name, plan_info, site_id, site_name,
                       purchase_date, origin_amount, discount_amount, payable_amount))

struct QueryBillBandwidthResponse {
  int64_t total = 0;
  int64_t count = 0;
  std::vector<BillBandwidth> list;
};
BOOST_DESCRIBE_STRUCT(QueryBillBandwidthResponse, (), (total, count, list))

struct QueryBillSubdomainRequest {
  int64_t date = 0;
  std::string user_id;
  std::string site_id;
  int64_t consume_from = 0;
  int64_t consume_to = 0;
  int64_t status = 0;
  // Limit stands before offset, the reverse of the other paged requests here. Positional
  // initialisation copied from them would swap the two: a tail of 0, 20 means offset 0 and limit
  // 20 there, but limit 0 and offset 20 here. There is no sort or order either, so the caller
  // cannot choose the order of the rows.
  int64_t limit = 0;
  int64_t offset = 0;
};
BOOST_DESCRIBE_STRUCT(QueryBillSubdomainRequest, (),
                      (date, user_id, site_id, consume_from, consume_to, status, limit, offset))

struct BillSubdomainFlow {
  // The only bill row with an id of its own.
  std::string id;
  int64_t date = 0;
  std::string date_format;
  // The site is given by its domain alone, without the site id or the customer that flow rows
  // carry.
  std::string site_domain;
  int64_t consume_from = 0;
  int64_t consume_to = 0;
  std::string subdomain;
  int64_t used = 0;
  int64_t payable_amount = 0;
  int64_t deducted_amount = 0;
  int64_t overdue_amount = 0;
  int64_t status = 0;
};
BOOST_DESCRIBE_STRUCT(BillSubdomainFlow, (),
                      (id, date, date_format, site_domain, consume_from, consume_to, subdomain, used, payable_amount,
                       deducted_amount, overdue_amount, status))

struct QueryBillSubdomainResponse {
  int64_t total = 0;
  int64_t count = 0;
  std::vector<BillSubdomainFlow> list;
};
BOOST_DESCRIBE_STRUCT(QueryBillSubdomainResponse, (), (total, count, list))

class BillServiceHTTPServer {
 public:
  virtual ~BillServiceHTTPServer() = default;
  virtual QueryBillSummaryCountResponse QueryBillSummaryCount(const Context& ctx,
                                                              const QueryBillSummaryCountRequest& req) = 0;
  virtual QueryBillSummaryResponse QueryBillSummary(const Context& ctx, const QueryBillSummaryRequest& req) = 0;
  virtual QueryBillMonthResponse QueryBillMonth(const Context& ctx, const QueryBillMonthRequest& req) = 0;
  virtual QueryBillFlowResponse QueryBillFlow(const Context& ctx, const QueryBillFlowRequest& req) = 0;
  virtual QueryBillBandwidthResponse QueryBillBandwidth(const Context& ctx, const QueryBillBandwidthRequest& req) = 0;
  virtual QueryBillSubdomainResponse QueryBillSubdomain(const Context& ctx, const QueryBillSubdomainRequest& req) = 0;
};

// The routes are added in the order in which the interface declares its methods.
std::vector<common::BoundRoute> RegisterBillServiceHTTPServer(BillServiceHTTPServer& srv);

}  // namespace qv::api::admin::bill::v1
