// The plan-limit event as the event server delivers it: each binding of the plan gets the new
// limits, the bandwidth weighed against the binding's own limit.
#include "internal/biz/aggr/plan_limit_event.h"

#include <gtest/gtest.h>

#include "internal/clock/event_server.h"
#include "internal/clock/test_util.h"
#include "internal/constant/texts/errors.h"

namespace qv::aggr {
namespace {

using server::testing::Calls;

// Each row gives the plan's limit, the custom switch, the custom limit and the expected result.
TEST(BandwidthToSend, PlanLimitAgainstCustomLimit) {
  struct Case {
    int64_t plan;
    // Only 1 switches the custom limit on; the table uses both -1 and 0 for off.
    int32_t custom_on;
    int64_t custom;
    int64_t want;
  };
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

// Three events go through a real bus and server: one whose listing fails, one with a payload of
// the wrong type, and one that is delivered. The last two must be handled in spite of what came
// before.
TEST(PlanLimitEvent, ReachesEverySiteOfThePlan) {
  server::testing::LogCapture logs;
  eventbus::EventBus bus;
  Calls<cmd::NoticeNodePlanChangedCmd> sent;
  Calls<snowflake::SFID> queried;
  Calls<std::pair<snowflake::SFID, int64_t>> noted;  // (site, note) handed to a send
  Calls<int64_t> released;
  server::EventHandlers h;
  h.On<events::NoticeNodePlanChanged>(PlanLimitNotice{
      .bindings =
          [&](const Context&, snowflake::SFID plan) {
            queried.Add(plan);
            if (plan == 99) throw PlainError("db down");
            // Against the plan's 2048 these cover no custom limit, a lower one and a higher one,
            // so 2048, 1024 and 2048 are sent.
            return std::vector<eventbus::PlanBinding>{{11, -1, 0}, {12, 1, 1024}, {13, 1, 4096}};
          },
      .notice =
          [&](const Context&, const cmd::NoticeNodePlanChangedCmd& l, int64_t note) {
            noted.Add({l.SiteID, note});
            sent.Add(l);
            // Thrown after the call was recorded, so site 11 still counts among the three sends
            // and 12 and 13 have to follow it.
            if (l.SiteID == 11) throw PlainError("node unreachable");
          },
      .release = [&](const std::vector<int64_t>& notes) {
        for (auto n : notes) released.Add(n);
      }});
  server::EventServer srv(bus, std::move(h));
  srv.Start(Context::Background());

  // No send takes note 901, because the listing for plan 99 throws; it has to be released.
  bus.Publish({std::string(eventbus::kTopicPlanLimitChanged), eventbus::PlanLimit{99, 1, 1, 1, {{11, 901}}}});
  bus.Publish({std::string(eventbus::kTopicPlanLimitChanged), std::string("not a limit")});
  // Site 12 has a binding and a note, 14 has a note but no binding, and 11 and 13 have bindings
  // without a note.
  bus.Publish({std::string(eventbus::kTopicPlanLimitChanged), eventbus::PlanLimit{5, 2048, 3600, 1 << 20, {{12, 102}, {14, 104}}}});

  EXPECT_EQ(logs.WaitCount("db down", 1), 1) << "a failed listing drops the event";
  EXPECT_EQ(logs.WaitCount("类型断言失败", 1), 1);
  EXPECT_EQ(logs.WaitCount("node unreachable", 1), 1) << "one failed site does not stop the others";
  auto got = sent.Wait(3);
  ASSERT_EQ(got.size(), 3u);
  const cmd::NoticeNodePlanChangedCmd want[] = {
      {11, 1 << 20, 3600, 2048}, {12, 1 << 20, 3600, 1024}, {13, 1 << 20, 3600, 2048}};
  // Compared without sorting: the sends of one event follow the order of its listing.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].SiteID, want[i].SiteID);
    EXPECT_EQ(got[i].LimitFileSize, want[i].LimitFileSize);
    EXPECT_EQ(got[i].LimitCacheTTL, want[i].LimitCacheTTL);
    EXPECT_EQ(got[i].LimitBandwidth, want[i].LimitBandwidth) << got[i].SiteID;
  }
  // Each send gets its site's note; the notes no send took go to the repair pass.
  auto handed = noted.Wait(3);
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::pair<snowflake::SFID, int64_t>>{{11, 0}, {12, 102}, {13, 0}}));
  auto left = released.Wait(2);
  // Sorted because the two notes come from different events, so the check does not depend on which
  // was released first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int64_t>{104, 901}));
  // Two plans, not three: the payload of the wrong type never reached the listing.
  auto plans = queried.Wait(2);
  std::sort(plans.begin(), plans.end());
  EXPECT_EQ(plans, (std::vector<snowflake::SFID>{5, 99}));
}

}  // namespace
}  // namespace qv::aggr
