/*
 * Declares the messages and handlers for listing customers' rebates and changing them in bulk. The
 * list request carries paging, sorting and filter fields and gets back rows with their totals; the
 * ids of such rows can then be sent in an update. The update replies with an empty message, so a
 * caller that wants the new values must list again.
 */
#pragma once
// api.admin.recharge_rebate.v1: the customers' recharge rebates.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::recharge_rebate::v1 {

using jsonx::Empty;

struct RebateMagnificationListRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string keyword;
  std::string user_group_id;
};
BOOST_DESCRIBE_STRUCT(RebateMagnificationListRequest, (), (offset, limit, sort, order, keyword, user_group_id))

struct RebateMagnificationInfo {
  std::string id;
  std::string user_name;
  std::string user_group_id;
  std::string user_group_name;
  // Text here and in the update request, so the type does not ensure that the value is a number.
  std::string rebate;
  std::string remark;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(RebateMagnificationInfo, (),
                      (id, user_name, user_group_id, user_group_name, rebate, remark, created_at, updated_at))

struct RebateMagnificationListResponse {
  jsonx::List<RebateMagnificationInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(RebateMagnificationListResponse, (), (list, total, count))

struct RebateMagnificationUpdateRequest {
  // One rebate and one remark go with the whole list: ids "a" and "b" with rebate "5" ask for "5"
  // on both. Records that need different values take separate requests.
  std::vector<std::string> ids;
  std::string rebate;
  std::string remark;
};
BOOST_DESCRIBE_STRUCT(RebateMagnificationUpdateRequest, (), (ids, rebate, remark))

class RechargeRebateServerHTTPServer {
 public:
  virtual ~RechargeRebateServerHTTPServer() = default;
  virtual RebateMagnificationListResponse RebateMagnificationList(const Context& ctx,
                                                                  const RebateMagnificationListRequest& req) = 0;
  virtual Empty RebateMagnificationUpdate(const Context& ctx, const RebateMagnificationUpdateRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterRechargeRebateServerHTTPServer(RechargeRebateServerHTTPServer& srv);

}  // namespace qv::api::admin::recharge_rebate::v1
