/*
 * Tests the date helpers by writing instants as Shanghai wall times and comparing most results as
 * formatted text. SH parses such a text with the default offset, so the parser is exercised by
 * nearly all the cases. Explicit offsets of 0 check that the zone argument changes the outcome.
 */
#include <gtest/gtest.h>

#include "pkg/clock/clock.h"
#include "pkg/date/date.h"

namespace qv::date {
namespace {

// Unix seconds of a Shanghai wall time.
int64_t SH(const char* text) {
  auto t = ParseDateTime(text);
  EXPECT_TRUE(t.has_value()) << text;
  // A text that fails to parse is recorded as a failure, and 0 lets the test go on without reading
  // an empty optional.
  return t.value_or(0);
}

TEST(Date, ShanghaiIsUtcPlusEight) {
  EXPECT_EQ(SH("1970-01-01 08:00:00"), 0);
  EXPECT_EQ(FormatDateTime(0), "1970-01-01 08:00:00");
  // This instant is 22:13:20 on 14 November in UTC, so the eight hours also move the date.
  EXPECT_EQ(FormatDateTime(1700000000), "2023-11-15 06:13:20");
  EXPECT_EQ(FormatDate(1700000000), "2023-11-15");
  EXPECT_EQ(FormatDateTime(0, 0), "1970-01-01 00:00:00");
}

TEST(Date, Boundaries) {
  struct Case {
    const char* at;
    const char* day;
    const char* hour;
    const char* next_hour;
    const char* month;
  };
  // The 1969 row has a negative local time, -43200 seconds, where division truncating toward zero
  // would give the wrong day.
  const Case cases[] = {
      {"2024-03-15 10:20:30", "2024-03-15 00:00:00", "2024-03-15 10:00:00", "2024-03-15 11:00:00", "2024-03-01 00:00:00"},
      // 23:30 on 31 December: the next hour is in the next year.
      {"2023-12-31 23:30:00", "2023-12-31 00:00:00", "2023-12-31 23:00:00", "2024-01-01 00:00:00", "2023-12-01 00:00:00"},
      // Shanghai 07:59 is still the previous UTC day; the Shanghai day has begun.
      {"2024-03-01 07:59:59", "2024-03-01 00:00:00", "2024-03-01 07:00:00", "2024-03-01 08:00:00", "2024-03-01 00:00:00"},
      {"2024-02-29 00:00:00", "2024-02-29 00:00:00", "2024-02-29 00:00:00", "2024-02-29 01:00:00", "2024-02-01 00:00:00"},
      {"1969-12-31 12:00:00", "1969-12-31 00:00:00", "1969-12-31 12:00:00", "1969-12-31 13:00:00", "1969-12-01 00:00:00"},
  };
  for (const auto& c : cases) {
    int64_t t = SH(c.at);
    EXPECT_EQ(FormatDateTime(GetFirstDateOfDay(t)), c.day) << c.at;
    EXPECT_EQ(FormatDateTime(GetFirstDateOfHour(t)), c.hour) << c.at;
    EXPECT_EQ(FormatDateTime(GetLastDateOfHour(t)), c.next_hour) << c.at;
    EXPECT_EQ(FormatDateTime(GetFirstDateOfMonth(t)), c.month) << c.at;
  }
  // In UTC the same instant may fall on another day.
  int64_t t = SH("2024-03-01 07:59:59");
  // 07:59:59 in Shanghai is 23:59:59 UTC on 29 February, a leap day.
  EXPECT_EQ(FormatDateTime(GetFirstDateOfDay(t, 0), 0), "2024-02-29 00:00:00");
}

TEST(Date, TodayZeroPoint) {
  FakeClock clock;
  // The clock is set in milliseconds. Half past midnight in Shanghai is still 5 May in UTC, so a
  // UTC midnight would fail here.
  clock.Set(SH("2024-05-06 00:30:00") * 1000);
  EXPECT_EQ(TodayZeroPoint(clock), SH("2024-05-06 00:00:00"));
  clock.Set(SH("2024-05-06 23:59:59") * 1000 + 999);
  EXPECT_EQ(TodayZeroPoint(clock), SH("2024-05-06 00:00:00"));
}

TEST(Date, ParseAndCivil) {
  EXPECT_EQ(ParseDateTime("2024-05-06"), SH("2024-05-06 00:00:00"));
  // In order: two wrong lengths, a day missing from the calendar, hour 24, a separator other than
  // a space, and letters for digits.
  for (const char* bad : {"", "2024-5-6", "2024-02-30", "2024-05-06 24:00:00", "2024-05-06T01:00:00", "abcd-ef-gh"})
    EXPECT_FALSE(ParseDateTime(bad).has_value()) << bad;
  Civil c = ToCivil(SH("2024-12-31 23:59:58"));
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.second, 58);
  c.month = 13;  // normalised into the next year
  c.day = 1;
  EXPECT_EQ(FormatDateTime(FromCivil(c)), "2025-01-01 23:59:58");
}

}  // namespace
}  // namespace qv::date
