/*
 * Converts between Unix seconds and calendar fields by shifting an instant into local time,
 * working on whole days and seconds there, and shifting back. ToCivil and FromCivil are the two
 * directions, and the formatting, parsing and start-of-month functions build on them. The day and
 * hour boundaries need no calendar and use floor division alone. No state is kept, and the current
 * time comes in through the clock argument.
 */
#include "pkg/date/date.h"

#include <chrono>

#include <fmt/format.h>

namespace qv::date {

namespace {
// Rounds toward negative infinity, so times before 1970 land in the right day: -1 / 86400 is 0 in
// C++, but the floor is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

Civil ToCivil(int64_t unix_sec, int offset_sec) {
  using namespace std::chrono;
  int64_t local = unix_sec + offset_sec;
  int64_t days = FloorDiv(local, 86400);
  // Within 0 to 86399 even for negative times, because days was floored.
  int64_t secs = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

int64_t FromCivil(const Civil& c, int offset_sec) {
  using namespace std::chrono;
  // Normalise the month first, then let day, hour, minute and second overflow as plain counts.
  int64_t m0 = static_cast<int64_t>(c.month) - 1;
  // Month 13 gives m0 = 12, so the year rises by one and m is 1; month 0 gives m0 = -1, December
  // of the year before.
  int64_t y = c.year + FloorDiv(m0, 12);
  int64_t m = m0 - FloorDiv(m0, 12) * 12 + 1;
  sys_days first = year_month_day{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)}, day{1}};
  int64_t days = first.time_since_epoch().count() + (c.day - 1);
  return days * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second - offset_sec;
}

int64_t GetFirstDateOfMonth(int64_t unix_sec, int offset_sec) {
  Civil c = ToCivil(unix_sec, offset_sec);
  c.day = 1;
  c.hour = c.minute = c.second = 0;
  return FromCivil(c, offset_sec);
}

int64_t GetFirstDateOfDay(int64_t unix_sec, int offset_sec) {
  // The offset is added before the floor and taken off after it. Unix 0 at +08:00 becomes 28800,
  // floors to 0 and returns -28800, which is local midnight.
  return FloorDiv(unix_sec + offset_sec, 86400) * 86400 - offset_sec;
}

int64_t GetFirstDateOfHour(int64_t unix_sec, int offset_sec) {
  // The offset matters for zones that are not whole hours from UTC: at 19800 seconds, Unix 0 is
  // 05:30 local and the result is -1800, or 05:00.
  return FloorDiv(unix_sec + offset_sec, 3600) * 3600 - offset_sec;
}

int64_t GetLastDateOfHour(int64_t unix_sec, int offset_sec) {
  return GetFirstDateOfHour(unix_sec, offset_sec) + 3600;
}

int64_t TodayZeroPoint(const Clock& clock) { return GetFirstDateOfDay(clock.NowUnix(), kShanghaiOffset); }

std::string FormatDateTime(int64_t unix_sec, int offset_sec) {
  Civil c = ToCivil(unix_sec, offset_sec);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string FormatDate(int64_t unix_sec, int offset_sec) {
  Civil c = ToCivil(unix_sec, offset_sec);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::optional<int64_t> ParseDateTime(std::string_view text, int offset_sec) {
  // Reads len digits at pos without a bounds check, so the length test below must run before the
  // first call.
  auto num = [&](size_t pos, size_t len, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  Civil c;
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  if (!num(0, 4, c.year) || text[4] != '-' || !num(5, 2, c.month) || text[7] != '-' || !num(8, 2, c.day))
    return std::nullopt;
  if (text.size() == 19 && (text[10] != ' ' || !num(11, 2, c.hour) || text[13] != ':' || !num(14, 2, c.minute) ||
                            text[16] != ':' || !num(17, 2, c.second)))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
  // FromCivil would roll 30 February into March, so impossible dates and times are refused before
  // it is called.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
  return FromCivil(c, offset_sec);
}

}  // namespace qv::date
