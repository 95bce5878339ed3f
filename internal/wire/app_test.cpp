#include "internal/wire/app.h"

#include <gtest/gtest.h>

namespace qv::wire {
namespace {

TEST(NewClock, TheTestingOffsetMovesTheClockOnlyWhenEnabled) {
  using std::chrono::hours;
  const struct {
    bool enable;
    std::chrono::nanoseconds offset;
    std::chrono::milliseconds want;
  } cases[] = {
      {true, hours(25), hours(25)},
      {true, -hours(3), -hours(3)},
      {false, hours(25), std::chrono::milliseconds(0)},
      {true, std::chrono::nanoseconds(0), std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    conf::Testing t;
    t.enable = c.enable;
    t.clock_offset = c.offset;
    auto clock = NewClock(t);
    EXPECT_EQ(clock->Offset(), c.want) << c.enable << " " << c.offset.count();
    const int64_t wall = SystemClock().NowUnixMilli();
    EXPECT_NEAR(static_cast<double>(clock->NowUnixMilli() - wall), static_cast<double>(c.want.count()), 1000.0);
  }
}

}  // namespace
}  // namespace qv::wire
