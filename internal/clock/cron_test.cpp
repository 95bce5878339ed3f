/*
 * Checks parsing and the search for the next firing against fixed dates in named time zones. Each
 * test sets its zone before computing, because Next reads the process's local time. Expected times
 * are built with At, independently of the code under test.
 */
#include "internal/clock/cron.h"

#include <gtest/gtest.h>

#include "internal/clock/test_util.h"

namespace qv::server::cron {
namespace {

using testing::At;
using testing::ScopedTZ;

// The service's jobs' expressions.
constexpr std::string_view kBillingSpec = "0 5 */1 * * ?";
// Once a day, at 10:00:00.
constexpr std::string_view kBalanceWarnSpec = "0 0 10 * * ?";
// Midnight, so the search has to carry over day, month and year ends.
constexpr std::string_view kAutoRenewSpec = "0 0 0 * * ?";
// Sets minutes 0 and 30, so 10:30:00 is followed by 11:00:00.
constexpr std::string_view kNsCheckSpec = "0 */30 * * * ?";

// `want` is the first firing strictly after `after`, or nullopt when the expression has none.
struct NextCase {
  std::string_view expr;
  int64_t after;
  std::optional<int64_t> want;
};

TEST(CronSchedule, NextFiringInLocalZone) {
  ScopedTZ tz("Asia/Shanghai");
  // The less obvious rows: "10-16/3" gives the hours 10, 13 and 16, then the next day; "31" skips
  // April, which has 30 days; "29 feb" after 1 March 2024 waits for 2028, still within the five
  // years searched.
  const NextCase cases[] = {
      // the four jobs
      {kBillingSpec, At(2024, 3, 11, 10, 4, 59), At(2024, 3, 11, 10, 5, 0)},
      {kBillingSpec, At(2024, 3, 11, 10, 5, 0), At(2024, 3, 11, 11, 5, 0)},  // strictly after
      {kBillingSpec, At(2024, 3, 11, 23, 30, 0), At(2024, 3, 12, 0, 5, 0)},
      {kBalanceWarnSpec, At(2024, 3, 11, 9, 59, 59), At(2024, 3, 11, 10, 0, 0)},
      {kBalanceWarnSpec, At(2024, 3, 11, 10, 0, 0), At(2024, 3, 12, 10, 0, 0)},
      {kAutoRenewSpec, At(2024, 2, 28, 23, 59, 59), At(2024, 2, 29, 0, 0, 0)},
      {kAutoRenewSpec, At(2023, 12, 31, 12, 0, 0), At(2024, 1, 1, 0, 0, 0)},
      {kNsCheckSpec, At(2024, 3, 11, 10, 29, 50), At(2024, 3, 11, 10, 30, 0)},
      {kNsCheckSpec, At(2024, 3, 11, 10, 30, 0), At(2024, 3, 11, 11, 0, 0)},
      {kNsCheckSpec, At(2024, 12, 31, 23, 45, 0), At(2025, 1, 1, 0, 0, 0)},
      // lists, ranges, steps
      {"15,45 10-12 * * * ?", At(2024, 3, 11, 10, 12, 20), At(2024, 3, 11, 10, 12, 45)},
      {"15,45 10-12 * * * ?", At(2024, 3, 11, 10, 12, 50), At(2024, 3, 11, 11, 10, 15)},
      {"5/20 * * * * ?", At(2024, 3, 11, 10, 0, 25), At(2024, 3, 11, 10, 0, 45)},
      {"5/20 * * * * ?", At(2024, 3, 11, 10, 0, 45), At(2024, 3, 11, 10, 1, 5)},
      {"0 0 10-16/3 * * ?", At(2024, 3, 11, 13, 0, 0), At(2024, 3, 11, 16, 0, 0)},
      {"0 0 10-16/3 * * ?", At(2024, 3, 11, 16, 0, 0), At(2024, 3, 12, 10, 0, 0)},
      // days and months
      {"0 0 9 * * MON-FRI", At(2024, 3, 9, 12, 0, 0), At(2024, 3, 11, 9, 0, 0)},  // Saturday -> Monday
      {"0 0 9 ? * 0", At(2024, 3, 11, 0, 0, 0), At(2024, 3, 17, 9, 0, 0)},        // Sunday
      {"0 0 0 13 * FRI", At(2024, 3, 10, 0, 0, 0), At(2024, 3, 13, 0, 0, 0)},     // either day field
      {"0 0 0 13 * FRI", At(2024, 3, 13, 0, 0, 0), At(2024, 3, 15, 0, 0, 0)},
      {"0 0 0 31 * ?", At(2024, 4, 1, 0, 0, 0), At(2024, 5, 31, 0, 0, 0)},
      {"0 0 12 29 feb ?", At(2024, 3, 1, 0, 0, 0), At(2028, 2, 29, 12, 0, 0)},
      {"0 30 6 * *", At(2024, 3, 11, 7, 0, 0), At(2024, 3, 12, 6, 30, 0)},  // day of week left out
      {"  0  0  0  1  1  ? ", At(2024, 6, 1, 0, 0, 0), At(2025, 1, 1, 0, 0, 0)},
      // never
      {"0 0 0 30 2 ?", At(2024, 1, 1, 0, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Schedule::Parse(c.expr).Next(c.after), c.want) << c.expr << " after " << c.after;
  }
}

// The trailing 0 passed to At is the offset from UTC in hours. The same expression must give 10:00
// in this zone, not in the one used above.
TEST(CronSchedule, FollowsTheProcessZone) {
  ScopedTZ tz("UTC");
  EXPECT_EQ(Schedule::Parse(kBalanceWarnSpec).Next(At(2024, 3, 11, 9, 0, 0, 0)), At(2024, 3, 11, 10, 0, 0, 0));
}

// The offsets -5 and -4 tell standard time from daylight time, which is what separates the two
// 01:30 moments in November.
TEST(CronSchedule, DaylightSavingNeverLoopsOrGoesBack) {
  ScopedTZ tz("America/New_York");
  // 2024-03-10 02:00 EST jumps to 03:00 EDT: no 02:30 that day.
  EXPECT_EQ(Schedule::Parse("0 30 2 * * ?").Next(At(2024, 3, 10, 0, 0, 0, -5)), At(2024, 3, 11, 2, 30, 0, -4));
  // 2024-11-03 01:00-02:00 happens twice: the 01:30 job fires once.
  EXPECT_EQ(Schedule::Parse("0 30 1 * * ?").Next(At(2024, 11, 3, 1, 30, 0, -4)), At(2024, 11, 4, 1, 30, 0, -5));
  // Every second stays every second across both changes.
  Schedule every = Schedule::Parse("* * * * * ?");
  // Each run covers 7320 seconds in steps of 7, starting one minute before 02:00 in March and one
  // minute before 01:00 in November. The second therefore passes through both rounds of the
  // repeated hour.
  for (int64_t base : {At(2024, 3, 10, 1, 59, 0, -5), At(2024, 11, 3, 0, 59, 0, -4)})
    for (int64_t t = base; t < base + 2 * 3600 + 120; t += 7) ASSERT_EQ(every.Next(t), t + 1) << t;
}

// Covers wrong field counts (0, 4 and 7), values just outside the limits, and malformed items. Day
// of week 7 is refused since Sunday is 0 only, "-1" is a range with an empty start, and "MON-" is
// one with an empty end.
TEST(CronSchedule, InvalidExpressions) {
  const char* bad[] = {
      "",               "* * * *",          "0 0 0 * * * *",     "60 * * * * ?",   "* 60 * * * ?",
      "* * 24 * * ?",   "* * * 0 * ?",      "* * * 32 * ?",      "* * * * 0 ?",    "* * * * 13 ?",
      "* * * * * 7",    "*/0 * * * * ?",    "5-1 * * * * ?",     "a * * * * ?",    "? * * * * ?",
      "* ? * * * ?",    "1-2-3 * * * * ?",  "*/ * * * * ?",      "1,,2 * * * * ?", "-1 * * * * ?",
      "* * * * FOO ?",  "1/2/3 * * * * ?",  "* * * * * MON-",    "+5 * * * * ?",
  };
  for (const char* expr : bad) EXPECT_THROW(Schedule::Parse(expr), ExprError) << '"' << expr << '"';

  // The message has to quote the whole expression and name the field at fault, here hour 25.
  try {
    Schedule::Parse("0 5 25 * * ?");
    FAIL();
  } catch (const ExprError& e) {
    EXPECT_NE(std::string(e.what()).find("0 5 25 * * ?"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("hour"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qv::server::cron
