/*
 * Logs a recharge event and passes the user's id to the injected repayment function, whose
 * exceptions reach the caller.
 */
#include "internal/biz/aggr/bill_repay_event.h"

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::aggr {

void RechargeRepay::operator()(const Context& ctx, snowflake::SFID user) const {
  log::Debug(fmt::format("接收到用户{}的充值事件", user));
  repay(ctx, user);
}

}  // namespace qv::aggr
