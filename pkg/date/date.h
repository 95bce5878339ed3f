#pragma once
// Calendar helpers on Unix seconds in a fixed zone offset; the service's zone is Asia/Shanghai,
// UTC+08:00 without daylight saving.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/clock/clock.h"

namespace qv::date {

inline constexpr int kShanghaiOffset = 8 * 3600;  // seconds east of UTC

struct Civil {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
Civil ToCivil(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// Fields out of range are normalised (day 32 is the next month's first, hour 24 the next day).
int64_t FromCivil(const Civil& c, int offset_sec = kShanghaiOffset);

// 00:00:00 on the first day of the month.
int64_t GetFirstDateOfMonth(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// 00:00:00 of the day.
int64_t GetFirstDateOfDay(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// The start of the hour.
int64_t GetFirstDateOfHour(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// The start of the next hour.
int64_t GetLastDateOfHour(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// Midnight of today in Asia/Shanghai, in Unix seconds.
int64_t TodayZeroPoint(const Clock& clock);

// "2006-01-02 15:04:05" and "2006-01-02".
std::string FormatDateTime(int64_t unix_sec, int offset_sec = kShanghaiOffset);
std::string FormatDate(int64_t unix_sec, int offset_sec = kShanghaiOffset);
// Reads "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight); nullopt when malformed.
std::optional<int64_t> ParseDateTime(std::string_view text, int offset_sec = kShanghaiOffset);

}  // namespace qv::date
