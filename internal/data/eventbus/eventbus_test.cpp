/*
 * Exercises the bus with real channels and delivery threads: lost early events, subscription
 * order, publishing without a receiver, shutdown and concurrent publishers. Expected events are
 * awaited for up to kWait, while waits of 10 to 50 ms show that nothing arrives. The tests with
 * many events number them, so that a loss or a duplicate shows after sorting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "internal/data/eventbus/eventbus.h"

namespace qv::eventbus {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // only reached when delivery is broken

TEST(EventBus, EventsBeforeASubscriptionAreLost) {
  EventBus bus;
  // No channel is listed for the topic yet, so Publish returns without starting a delivery.
  bus.Publish({std::string(kTopicRecharge), snowflake::SFID{1}});
  auto ch = std::make_shared<Channel>();
  bus.Subscribe(kTopicRecharge, ch);
  bus.Publish({std::string(kTopicRecharge), snowflake::SFID{2}});
  auto e = ch->ReceiveFor(kWait);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::any_cast<snowflake::SFID>(e->Data), 2);
  EXPECT_FALSE(ch->ReceiveFor(50ms));  // the early event never arrives
}

TEST(EventBus, FirstSubscriberBeforeSecondEachOnce) {
  EventBus bus;
  auto first = std::make_shared<Channel>();
  auto second = std::make_shared<Channel>();
  auto other = std::make_shared<Channel>();
  bus.Subscribe(kTopicPlanLimitChanged, first);
  bus.Subscribe(kTopicPlanLimitChanged, second);
  bus.Subscribe(kTopicRecharge, other);

  bus.Publish({std::string(kTopicPlanLimitChanged), PlanLimit{77, 1000, 0, 0}});
  // The second subscriber gets nothing until the first has taken the event.
  EXPECT_FALSE(second->ReceiveFor(50ms));
  // Taking the event here releases the first send, and the same delivery thread then moves on to
  // the second channel.
  auto a = first->ReceiveFor(kWait);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Topic, kTopicPlanLimitChanged);
  auto limit = std::any_cast<PlanLimit>(a->Data);
  EXPECT_EQ(limit.PlanID, 77);
  EXPECT_EQ(limit.LimitBandwidth, 1000);
  auto b = second->ReceiveFor(kWait);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::any_cast<PlanLimit>(b->Data).PlanID, 77);

  EXPECT_FALSE(first->ReceiveFor(50ms));
  EXPECT_FALSE(second->ReceiveFor(10ms));
  EXPECT_FALSE(other->ReceiveFor(10ms));
}

TEST(EventBus, PublishDoesNotWaitForABusySubscriber) {
  EventBus bus;
  auto ch = std::make_shared<Channel>();
  bus.Subscribe(kTopicRecharge, ch);
  // Nobody receives: every publish must still return.
  for (int i = 0; i < 20; ++i) bus.Publish({std::string(kTopicRecharge), snowflake::SFID{i}});
  // Each publish has a thread of its own and they compete for the one slot, so the 20 numbers can
  // come in any order.
  std::vector<snowflake::SFID> got;
  for (int i = 0; i < 20; ++i) {
    auto e = ch->ReceiveFor(kWait);
    ASSERT_TRUE(e);
    got.push_back(std::any_cast<snowflake::SFID>(e->Data));
  }
  std::sort(got.begin(), got.end());  // delivery order is not promised
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], i);
}

TEST(EventBus, DestructionReleasesBlockedDeliveries) {
  auto ch = std::make_shared<Channel>();
  {
    EventBus bus;
    bus.Subscribe(kTopicRecharge, ch);
    bus.Publish({std::string(kTopicRecharge), snowflake::SFID{1}});
    // One delivery fills the slot and waits for a receiver, the other waits for a free slot;
    // closing the channel has to wake both.
    bus.Publish({std::string(kTopicRecharge), snowflake::SFID{2}});
  }  // joins the delivery tasks; a hang here fails by timeout
  EXPECT_TRUE(ch->Closed());
  // Close dropped the pending event, so Receive returns at once with nothing.
  EXPECT_FALSE(ch->Receive());
}

TEST(EventBus, ConcurrentPublishersAndASubscriber) {
  EventBus bus;
  auto ch = std::make_shared<Channel>();
  bus.Subscribe(kTopicRecharge, ch);
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> pubs;
  for (int t = 0; t < kThreads; ++t)
    pubs.emplace_back([&, t] {
      // Numbers do not overlap between threads: thread 2 sends 200 to 224.
      for (int i = 0; i < kEach; ++i) bus.Publish({std::string(kTopicRecharge), snowflake::SFID{t * 100 + i}});
    });
  std::vector<snowflake::SFID> got;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto e = ch->ReceiveFor(kWait);
    ASSERT_TRUE(e);
    got.push_back(std::any_cast<snowflake::SFID>(e->Data));
  }
  for (auto& p : pubs) p.join();
  std::sort(got.begin(), got.end());
  // With 100 different values unique has nothing to remove and returns the end.
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

}  // namespace
}  // namespace qv::eventbus
