/*
 * Turns a cron expression into one bit mask per field and finds the next matching local time.
 * Parse splits the text into fields and FieldParser checks each against its Bounds, setting bit v
 * for an allowed value v; the largest value, 59, fits in 64 bits. Next then walks a broken-down
 * time forward until all masks agree.
 */
#include "internal/clock/cron.h"

#include <ctime>
#include <vector>

#include <fmt/format.h>

namespace qv::server::cron {

namespace {

// The limits are inclusive. A name table ends with nullptr, which is what stops the search in
// Value.
struct Bounds {
  int min, max;
  const char* const* names;  // optional, index 0 names `min`
  const char* what;
};

constexpr const char* kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC", nullptr};
constexpr const char* kWeekdayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", nullptr};

constexpr Bounds kSeconds{0, 59, nullptr, "second"};
constexpr Bounds kMinutes{0, 59, nullptr, "minute"};
constexpr Bounds kHours{0, 23, nullptr, "hour"};
constexpr Bounds kDays{1, 31, nullptr, "day of month"};
constexpr Bounds kMonths{1, 12, kMonthNames, "month"};
constexpr Bounds kWeekdays{0, 6, kWeekdayNames, "day of week"};

// Empty pieces are kept: "1,,2" gives "1", "" and "2", so that Value can reject the gap. Empty
// text gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == s.npos ? s.npos : next - pos));
    if (next == s.npos) return out;
    pos = next + 1;
  }
}

struct FieldParser {
  std::string_view expr;
  const Bounds& b;

  [[noreturn]] void Fail(std::string_view msg) const {
    throw ExprError(fmt::format("invalid cron expression \"{}\": {} field: {}", expr, b.what, msg));
  }

  // Accepts a name in either case or plain digits, so "feb" and "2" both give 2 in the month
  // field. A sign is not a digit and fails.
  int Value(std::string_view s) const {
    if (s.empty()) Fail("empty value");
    if (b.names) {
      for (int i = 0; b.names[i]; ++i) {
        std::string_view n = b.names[i];
        if (s.size() == n.size() &&
            std::equal(s.begin(), s.end(), n.begin(), [](char x, char y) { return std::toupper(x) == y; }))
          return b.min + i;
      }
    }
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') Fail(fmt::format("\"{}\" is not a number", s));
      v = v * 10 + (c - '0');
      // Stops before a long number can overflow; anything above 1000 fails the range check below
      // anyway.
      if (v > 1000) break;
    }
    if (v < b.min || v > b.max) Fail(fmt::format("{} is outside {}-{}", s, b.min, b.max));
    return v;
  }

  // Returns the bits; `any` is set when the field covers every value ("*" or "?").
  uint64_t Parse(std::string_view text, bool allow_question, bool& any) const {
    any = false;
    uint64_t bits = 0;
    for (std::string_view item : Split(text, ',')) {
      auto parts = Split(item, '/');
      if (parts.size() > 2) Fail(fmt::format("too many slashes in \"{}\"", item));
      std::string_view range = parts[0];
      int lo, hi;
      bool star = false;
      if (range == "*" || range == "?") {
        if (range == "?" && !allow_question) Fail("\"?\" is allowed in the day fields only");
        lo = b.min;
        hi = b.max;
        star = true;
      } else {
        auto ends = Split(range, '-');
        if (ends.size() > 2) Fail(fmt::format("bad range \"{}\"", range));
        lo = Value(ends[0]);
        // A single value is a range of one.
        hi = ends.size() == 2 ? Value(ends[1]) : lo;
        if (lo > hi) Fail(fmt::format("range \"{}\" runs backwards", range));
      }
      int step = 1;
      if (parts.size() == 2) {
        std::string_view s = parts[1];
        // At most three digits, so stoi cannot overflow.
        if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != s.npos)
          Fail(fmt::format("bad step \"{}\"", s));
        step = std::stoi(std::string(s));
        if (step == 0) Fail("step 0");
        // In the seconds field "5/20" becomes 5-59 and sets 5, 25 and 45, whereas "10-50/20" keeps
        // its end and sets 10, 30 and 50.
        if (!star && range.find('-') == range.npos) hi = b.max;  // "5/15": from 5 to the maximum
      }
      if (star && step == 1) any = true;
      for (int v = lo; v <= hi; v += step) bits |= uint64_t{1} << v;
    }
    return bits;
  }
};

bool Has(uint64_t bits, int v) { return (bits >> v) & 1; }

}  // namespace

Schedule Schedule::Parse(std::string_view expr) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < expr.size()) {
    while (i < expr.size() && std::isspace(static_cast<unsigned char>(expr[i]))) ++i;
    size_t start = i;
    while (i < expr.size() && !std::isspace(static_cast<unsigned char>(expr[i]))) ++i;
    // Trailing blanks leave an empty stretch, which is not a field.
    if (i > start) fields.push_back(expr.substr(start, i - start));
  }
  if (fields.size() != 5 && fields.size() != 6)
    throw ExprError(fmt::format("invalid cron expression \"{}\": expected 5 or 6 fields, found {}", expr,
                                fields.size()));
  if (fields.size() == 5) fields.push_back("*");

  Schedule s;
  // Only the two day fields need the flag, for choosing between "either" and "both" in Next.
  bool unused;
  s.seconds_ = FieldParser{expr, kSeconds}.Parse(fields[0], false, unused);
  s.minutes_ = FieldParser{expr, kMinutes}.Parse(fields[1], false, unused);
  s.hours_ = FieldParser{expr, kHours}.Parse(fields[2], false, unused);
  s.days_ = FieldParser{expr, kDays}.Parse(fields[3], true, s.any_day_);
  s.months_ = FieldParser{expr, kMonths}.Parse(fields[4], false, unused);
  s.weekdays_ = FieldParser{expr, kWeekdays}.Parse(fields[5], true, s.any_weekday_);
  return s;
}

std::optional<int64_t> Schedule::Next(int64_t after) const {
  // Starting one second later makes the result strictly later than `after`.
  time_t t = static_cast<time_t>(after) + 1;
  std::tm tm{};
  localtime_r(&t, &tm);
  const int last_year = tm.tm_year + 5;

  // Rebuilds t from the edited fields. Local time may jump (daylight saving): never go back.
  auto normalise = [&] {
    // Lets mktime work out whether daylight saving applies. It also carries overflowing fields, so
    // 32 March becomes 1 April and hour 24 the next day.
    tm.tm_isdst = -1;
    time_t nt = mktime(&tm);
    // In a repeated or skipped hour the edited fields can map to a moment not after t; one second
    // forward keeps every pass advancing.
    if (nt <= t) nt = t + 1;
    t = nt;
    // Reads the fields back, since the carry may have changed the month or the weekday.
    localtime_r(&t, &tm);
  };
  auto day_matches = [&] {
    bool dom = Has(days_, tm.tm_mday), dow = Has(weekdays_, tm.tm_wday);
    // An unrestricted field has all its bits set, so "and" leaves the decision to the other one.
    // With "13 * FRI" both are restricted, and the 13th or any Friday will do.
    return (any_day_ || any_weekday_) ? dom && dow : dom || dow;
  };

  // Each pass moves the earliest mismatching field forward and clears the smaller ones.
  for (int guard = 0; guard < 200000; ++guard) {
    if (tm.tm_year > last_year) return std::nullopt;
    // tm_mon counts from 0, the mask from 1.
    if (!Has(months_, tm.tm_mon + 1)) {
      tm.tm_mon++;
      tm.tm_mday = 1;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    } else if (!day_matches()) {
      tm.tm_mday++;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    } else if (!Has(hours_, tm.tm_hour)) {
      tm.tm_hour++;
      tm.tm_min = tm.tm_sec = 0;
    } else if (!Has(minutes_, tm.tm_min)) {
      tm.tm_min++;
      tm.tm_sec = 0;
    } else if (!Has(seconds_, tm.tm_sec)) {
      tm.tm_sec++;
    } else {
      return static_cast<int64_t>(t);
    }
    normalise();
  }
  return std::nullopt;
}

}  // namespace qv::server::cron
