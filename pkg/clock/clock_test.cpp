/*
 * Checks that an offset clock follows its base, takes a new offset at once, and adds nothing at
 * zero.
 */
#include "pkg/clock/clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(OffsetClock, FollowsItsBaseShiftedByTheOffset) {
  FakeClock base(1'700'000'000'000);
  OffsetClock c(base, std::chrono::hours(-2));
  EXPECT_EQ(c.NowUnixMilli(), 1'700'000'000'000 - 7'200'000);
  base.Advance(1500);
  // 1,699,992,801,500 ms divides down to 1,699,992,801 s, dropping the half second.
  EXPECT_EQ(c.NowUnix(), (1'700'000'001'500 - 7'200'000) / 1000);
  c.SetOffset(std::chrono::days(1));
  EXPECT_EQ(c.NowUnixMilli(), 1'700'000'001'500 + 86'400'000);
  EXPECT_EQ(c.Offset(), std::chrono::days(1));
}

TEST(OffsetClock, ZeroOffsetIsTheWallClock) {
  OffsetClock c(SystemClock(), std::chrono::milliseconds(0));
  // Real time moves during the test, so the reading is bracketed between two others.
  int64_t before = SystemClock().NowUnixMilli();
  int64_t now = c.NowUnixMilli();
  EXPECT_GE(now, before);
  EXPECT_LE(now, SystemClock().NowUnixMilli());
}

}  // namespace
}  // namespace qv
