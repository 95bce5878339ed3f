#include "internal/clock/event_server.h"

#include <gtest/gtest.h>

#include "common/snowflake/snowflake.h"
#include "internal/clock/test_util.h"
#include "internal/constant/texts/errors.h"

namespace qv::server {
namespace {

using testing::Calls;
using testing::LogCapture;

// Two kinds with the same payload: they are told apart by name, each on its own topic.
struct Credited {
  static constexpr std::string_view kName = "credited";
  static constexpr std::string_view kTopic = "recharge";
  using Payload = snowflake::SFID;
};
struct PulseSeen {
  static constexpr std::string_view kName = "pulse_seen";
  static constexpr std::string_view kTopic = "pulse";
  using Payload = snowflake::SFID;
};

class EventServerTest : public ::testing::Test {
 protected:
  LogCapture logs_;
  eventbus::EventBus bus_;
};

TEST_F(EventServerTest, EachKindHandlesItsTopicAndDropsOtherPayloads) {
  Calls<snowflake::SFID> credited;
  Calls<snowflake::SFID> pulses;
  EventHandlers h;
  h.On<Credited>([&](const Context&, const snowflake::SFID& u) {
    credited.Add(u);
    if (u == 2) throw PlainError("wallet locked");
  });
  h.On<PulseSeen>([&](const Context&, const snowflake::SFID& n) { pulses.Add(n); });
  EventServer srv(bus_, std::move(h));
  srv.Start(Context::Background());

  bus_.Publish({"recharge", 42});  // int, not an identifier
  bus_.Publish({"recharge", snowflake::SFID{2}});
  bus_.Publish({"recharge", snowflake::SFID{7}});
  bus_.Publish({"pulse", snowflake::SFID{5}});

  EXPECT_EQ(logs_.WaitCount("类型断言失败", 1), 1);
  EXPECT_EQ(logs_.WaitCount("wallet locked", 1), 1) << "a failure is logged and the consumer goes on";
  auto users = credited.Wait(2);
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<snowflake::SFID>{2, 7}));
  EXPECT_EQ(pulses.Wait(1), std::vector<snowflake::SFID>{5});
}

TEST(EventHandlers, AKindRegisteredTwiceIsRefused) {
  EventHandlers h;
  h.On<PulseSeen>([](const Context&, const snowflake::SFID&) {});
  try {
    h.On<PulseSeen>([](const Context&, const snowflake::SFID&) {});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "event handler registered twice: pulse_seen");
  }
  ASSERT_EQ(h.list().size(), 1u);
  EXPECT_EQ(h.list()[0].topic, "pulse");
}

TEST_F(EventServerTest, TopicsWithoutHandlersAreNotSubscribed) {
  EventServer srv(bus_, EventHandlers{});
  srv.Start(Context::Background());
  // With a subscribed but idle consumer this would block the delivery task and Close() would hang
  // until the server closed its channel; unsubscribed topics are dropped at once.
  bus_.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{1}});
  bus_.Close();
  EXPECT_EQ(logs_.Count("事件总线服务启动"), 1);
}

}  // namespace
}  // namespace qv::server
