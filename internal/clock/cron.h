#pragma once
// Cron schedules with seconds: "sec min hour day-of-month month [day-of-week]", read in the
// process's local time zone.
//
// A field is a comma list of items; an item is "*", a value, or a range "a-b", optionally
// followed by "/step" ("*/30", "10-50/20", "5/15" = from 5 to the maximum). "?" means any
// value and is accepted in the two day fields only. Months and weekdays also take their
// three-letter English names (JAN..DEC, SUN..SAT); day of week 0 is Sunday. When both day
// fields are restricted a day matches either of them; otherwise it must match both.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::server::cron {

class ExprError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Schedule {
 public:
  // Throws ExprError naming the expression and the fault.
  static Schedule Parse(std::string_view expr);

  // The first firing strictly after `after` (Unix seconds); nullopt when the expression
  // matches no date within five years (e.g. "0 0 0 30 2 ?").
  std::optional<int64_t> Next(int64_t after) const;

 private:
  uint64_t seconds_ = 0, minutes_ = 0, hours_ = 0, days_ = 0, months_ = 0, weekdays_ = 0;
  bool any_day_ = false, any_weekday_ = false;
};

}  // namespace qv::server::cron
