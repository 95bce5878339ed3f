#pragma once
// The recharge event as billing consumes it: a credited wallet repays its owner's overdue bills.
#include <functional>
#include <string_view>

#include "common/snowflake/snowflake.h"
#include "internal/data/eventbus/eventbus.h"
#include "pkg/context/context.h"

namespace qv::aggr {

namespace events {
struct RepayOverdueBill {
  static constexpr std::string_view kName = "repay_overdue_bill";
  static constexpr std::string_view kTopic = eventbus::kTopicRecharge;
  using Payload = snowflake::SFID;  // the user
};
}  // namespace events

// The kind's handler over the repayment (BillRepayCmd::RepayOverdueBill).
struct RechargeRepay {
  std::function<void(const Context&, snowflake::SFID user)> repay;
  void operator()(const Context& ctx, snowflake::SFID user) const;
};

}  // namespace qv::aggr
