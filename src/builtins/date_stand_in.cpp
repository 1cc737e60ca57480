// stand-in: see date_stand_in.h.
#include "builtins/date_stand_in.h"

#include <ctime>

#include "core/platform_helpers.h"

bool Date_LocalTimeZone = true;

bool Date_BreakDown(int64_t seconds, bool local, CalendarTime* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  // Filled locally and copied only after success, so a failed call leaves out unchanged.
  std::tm parts{};
  const std::tm* ok = local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts);
  // The library's null result is the only failure: no range is checked here, so times before 1970
  // are split in either mode.
  if (ok == nullptr) return false;
  out->year = parts.tm_year + 1900;
  out->month = parts.tm_mon + 1;
  out->day = parts.tm_mday;
  out->weekday = parts.tm_wday;
  out->hour = parts.tm_hour;
  out->minute = parts.tm_min;
  out->second = parts.tm_sec;
  return true;
}

bool Date_CurrentCalendarTime(CalendarTime* out) {
  return Date_BreakDown(Platform_Time(), Date_LocalTimeZone, out);
}

void Date_ResetTimeZone() { Date_LocalTimeZone = true; }
