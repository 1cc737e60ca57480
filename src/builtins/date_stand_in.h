// The date built-ins' time zone switch and the calendar reading the current_*
// built-in variables take.
//
// stand-in: the date built-ins (date_set_timezone, date_current_datetime, ...)
// are not built yet; only the switch and the breakdown of the current time.
#pragma once

#include <cstdint>

// true: local time (the default); false: UTC. date_set_timezone sets it.
extern bool Date_LocalTimeZone;

struct CalendarTime {
  int32_t year = 0;     // e.g. 2024
  int32_t month = 0;    // 1 to 12
  int32_t day = 0;      // 1 to 31
  int32_t weekday = 0;  // 0 = Sunday
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// The current calendar time (Platform_Time), in local time or UTC by the
// switch. False when the system cannot break the time down.
bool Date_CurrentCalendarTime(CalendarTime* out);
// The same for a given number of seconds since 1970-01-01 UTC.
bool Date_BreakDown(int64_t seconds, bool local, CalendarTime* out);

void Date_ResetTimeZone();
