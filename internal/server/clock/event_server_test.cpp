/*
 * Checks the bandwidth rule as a table and runs the event server against a real bus with recording
 * handlers. Handlers run on consumer threads, so the tests publish first and then wait for log
 * lines or recorded calls before comparing. Some handlers throw on purpose to show that later
 * events and sites are still served.
 */
#include "internal/server/clock/event_server.h"

#include <chrono>
#include <condition_variable>

#include <gtest/gtest.h>

#include "api/common/errors/errors.h"
#include "internal/server/clock/test_util.h"

namespace qv::server {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

TEST(BandwidthToSend, PlanLimitAgainstCustomLimit) {
  struct Case {
    int64_t plan;
    int32_t custom_on;
    int64_t custom;
    int64_t want;
  };
  // Columns are plan, custom switch, custom limit and expected result. The switch appears as both
  // -1 and 0 because only 1 turns the custom limit on.
  const Case cases[] = {
      {0, -1, 0, 0},          {0, 0, 500, 0},         // no custom limit: the plan's, at least 0
      {2048, -1, 0, 2048},    {-5, -1, 0, 0},         //
      {0, 1, 1024, 1024},     {-1, 1, 1024, 1024},    // no plan limit: the custom one
      {2048, 1, 1024, 1024},  {2048, 1, 4096, 2048},  // both: the smaller
  };
  for (const auto& c : cases)
    EXPECT_EQ(BandwidthToSend(c.plan, eventbus::PlanBinding{1, c.custom_on, c.custom}), c.want)
        << c.plan << " " << c.custom_on << " " << c.custom;
}

// Records handler calls; Wait blocks until n of them arrived.
template <class T>
class Calls {
 public:
  void Add(T v) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // Gives up after five seconds and returns a copy of what has arrived, possibly fewer than n, so
  // a lost call shows up as a failed comparison and not as a hang.
  std::vector<T> Wait(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 5s, [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

class EventServerTest : public ::testing::Test {
 protected:
  LogCapture logs_;
  eventbus::EventBus bus_;
};

TEST_F(EventServerTest, RechargeRepaysTheUserAndDropsOtherPayloads) {
  // Declared before the server so that it is destroyed after it: the server's destructor joins the
  // consumers, which still use this recorder.
  Calls<snowflake::SFID> repaid;
  EventHandlers h;
  h.On<events::RepayOverdueBill>([&](const Context&, snowflake::SFID u) {
    // Recorded before the throw, so user 2 counts as reached although its repayment fails.
    repaid.Add(u);
    if (u == 2) throw PlainError("wallet locked");
  });
  EventServer srv(bus_, std::move(h));
  srv.Start(Context::Background());

  bus_.Publish({std::string(eventbus::kTopicRecharge), 42});  // int, not an identifier
  bus_.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{2}});
  bus_.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{7}});

  EXPECT_EQ(logs_.WaitCount("类型断言失败", 1), 1);
  EXPECT_EQ(logs_.WaitCount("wallet locked", 1), 1);
  // Two lines for three events: the int payload is rejected before this message is written.
  EXPECT_EQ(logs_.WaitCount("的充值事件", 2), 2);
  auto users = repaid.Wait(2);
  // Sorted so that the check does not depend on the order in which the bus delivers the events.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<snowflake::SFID>{2, 7}));
}

TEST_F(EventServerTest, PlanLimitChangeReachesEverySiteOfThePlan) {
  Calls<NodePlanLimits> sent;
  Calls<snowflake::SFID> queried;
  EventHandlers h;
  h.On<events::CurrentBindings>([&](const Context&, snowflake::SFID plan) {
    queried.Add(plan);
    // Plan 99 fails at the listing, so nothing is sent for it.
    if (plan == 99) throw PlainError("db down");
    return std::vector<eventbus::PlanBinding>{{11, -1, 0}, {12, 1, 1024}, {13, 1, 4096}};
  });
  h.On<events::NoticeNodePlanChanged>([&](const Context&, const NodePlanLimits& l) {
    sent.Add(l);
    // Site 11 is the first in the list, so its failure would hide sites 12 and 13 if the loop
    // stopped there.
    if (l.SiteID == 11) throw PlainError("node unreachable");
  });
  EventServer srv(bus_, std::move(h));
  srv.Start(Context::Background());

  bus_.Publish({std::string(eventbus::kTopicPlanLimitChanged), eventbus::PlanLimit{99, 1, 1, 1}});
  bus_.Publish({std::string(eventbus::kTopicPlanLimitChanged), std::string("not a limit")});
  // The only event that reaches the sending step: bandwidth 2048, cache time 3600 and file size
  // 1048576.
  bus_.Publish({std::string(eventbus::kTopicPlanLimitChanged), eventbus::PlanLimit{5, 2048, 3600, 1 << 20}});

  EXPECT_EQ(logs_.WaitCount("db down", 1), 1) << "a failed listing drops the event";
  EXPECT_EQ(logs_.WaitCount("类型断言失败", 1), 1);
  EXPECT_EQ(logs_.WaitCount("node unreachable", 1), 1) << "one failed site does not stop the others";
  auto got = sent.Wait(3);
  // Must be an ASSERT: Wait can return fewer items after its timeout, and the loop below indexes
  // three.
  ASSERT_EQ(got.size(), 3u);
  // Site 11 has no custom limit and gets the plan's 2048, site 12 gets its smaller 1024, and site
  // 13 keeps 2048 because its custom 4096 is larger.
  const NodePlanLimits want[] = {{11, 1 << 20, 3600, 2048}, {12, 1 << 20, 3600, 1024}, {13, 1 << 20, 3600, 2048}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].SiteID, want[i].SiteID);
    EXPECT_EQ(got[i].LimitFileSize, want[i].LimitFileSize);
    EXPECT_EQ(got[i].LimitCacheTTL, want[i].LimitCacheTTL);
    EXPECT_EQ(got[i].LimitBandwidth, want[i].LimitBandwidth) << got[i].SiteID;
  }
  // Two queries for three events, as the string payload never reaches the listing.
  auto plans = queried.Wait(2);
  std::sort(plans.begin(), plans.end());
  EXPECT_EQ(plans, (std::vector<snowflake::SFID>{5, 99}));
}

TEST(EventHandlers, AKindRegisteredTwiceIsRefused) {
  EventHandlers h;
  h.On<events::RepayOverdueBill>([](const Context&, snowflake::SFID) {});
  try {
    h.On<events::RepayOverdueBill>([](const Context&, snowflake::SFID) {});
    // Reached only if the second registration is accepted; without it the test would pass when
    // nothing is thrown.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "event handler registered twice: repay_overdue_bill");
  }
}

TEST_F(EventServerTest, TopicsWithoutHandlersAreNotSubscribed) {
  EventServer srv(bus_, EventHandlers{});
  srv.Start(Context::Background());
  // With a subscribed but idle consumer this would block the delivery task and Close() would hang
  // until the server closed its channel; unsubscribed topics are dropped at once.
  bus_.Publish({std::string(eventbus::kTopicRecharge), snowflake::SFID{1}});
  // Returning from this call is itself part of the check.
  bus_.Close();
  EXPECT_EQ(logs_.Count("事件总线服务启动"), 1);
}

}  // namespace
}  // namespace qv::server
