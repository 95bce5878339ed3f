// The recharge event as the event server delivers it: the user's overdue bills are repaid.
#include "internal/biz/aggr/bill_repay_event.h"

#include <gtest/gtest.h>

#include "internal/clock/event_server.h"
#include "internal/clock/test_util.h"
#include "internal/constant/texts/errors.h"

namespace qv::aggr {
namespace {

// Sends one payload of the wrong type, one user whose repayment throws and one that succeeds, then
// checks that neither of the first two keeps the last from being handled.
TEST(RechargeEvent, RepaysTheUserAndDropsOtherPayloads) {
  server::testing::LogCapture logs;
  eventbus::EventBus bus;
  server::testing::Calls<snowflake::SFID> repaid;
  server::EventHandlers h;
  h.On<events::RepayOverdueBill>(RechargeRepay{.repay = [&](const Context&, snowflake::SFID u) {
    // Recorded before the throw, so user 2 counts as attempted.
    repaid.Add(u);
    if (u == 2) throw PlainError("wallet locked");
  }});
  server::EventServer srv(bus, std::move(h));
  srv.Start(Context::Background());

  bus.Publish({std::string(eventbus::kTopicRecharge), 42});  // int, not an identifier
  bus.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{2}});
  bus.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{7}});

  EXPECT_EQ(logs.WaitCount("类型断言失败", 1), 1);
  EXPECT_EQ(logs.WaitCount("wallet locked", 1), 1);
  // Two, not three: the int is rejected before it reaches RechargeRepay.
  EXPECT_EQ(logs.WaitCount("的充值事件", 2), 2);
  auto users = repaid.Wait(2);
  // Sorted so that the check does not depend on the order of handling.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<snowflake::SFID>{2, 7}));
}

}  // namespace
}  // namespace qv::aggr
