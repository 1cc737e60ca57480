// The date_* built-ins and the calendar they share with the current_*
// built-in variables.
//
// A datetime is a number of days since 1899-12-30 00:00 UTC (25569 is
// 1970-01-01); the fraction is the time of day. The number always measures
// absolute UTC time; the process-wide time-zone switch only decides whether
// it is split into (and built from) local or UTC calendar parts. Splits are
// limited to the range the engine has always accepted: seconds -43,200 to
// 32,536,850,399 in UTC mode, 0 to 32,536,799,999 in local mode.
//
// Main thread only (the switch is a plain flag).
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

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
// switch. False when the time cannot be split.
bool Date_CurrentCalendarTime(CalendarTime* out);
// The same for a given number of seconds since 1970-01-01 UTC; false outside
// the split range of the mode.
bool Date_BreakDown(int64_t seconds, bool local, CalendarTime* out);
// Back to local time (the state a new run starts with).
void Date_ResetTimeZone();

// Seconds since 1970 to a datetime and back (rounded down; INT64_MIN for
// NaN, infinities and magnitudes no time value holds).
double Date_FromTimeValue(int64_t seconds);
int64_t Date_ToTimeValue(double datetime);

#define DATE_HANDLER(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

DATE_HANDLER(F_DateCurrentDatetime);
DATE_HANDLER(F_DateCreateDatetime);
DATE_HANDLER(F_DateValidDatetime);
DATE_HANDLER(F_DateIncYear);
DATE_HANDLER(F_DateIncMonth);
DATE_HANDLER(F_DateIncWeek);
DATE_HANDLER(F_DateIncDay);
DATE_HANDLER(F_DateIncHour);
DATE_HANDLER(F_DateIncMinute);
DATE_HANDLER(F_DateIncSecond);
DATE_HANDLER(F_DateGetYear);
DATE_HANDLER(F_DateGetMonth);
DATE_HANDLER(F_DateGetWeek);
DATE_HANDLER(F_DateGetDay);
DATE_HANDLER(F_DateGetHour);
DATE_HANDLER(F_DateGetMinute);
DATE_HANDLER(F_DateGetSecond);
DATE_HANDLER(F_DateGetWeekday);
DATE_HANDLER(F_DateGetDayOfYear);
DATE_HANDLER(F_DateGetHourOfYear);
DATE_HANDLER(F_DateGetMinuteOfYear);
DATE_HANDLER(F_DateGetSecondOfYear);
DATE_HANDLER(F_DateYearSpan);
DATE_HANDLER(F_DateMonthSpan);
DATE_HANDLER(F_DateWeekSpan);
DATE_HANDLER(F_DateDaySpan);
DATE_HANDLER(F_DateHourSpan);
DATE_HANDLER(F_DateMinuteSpan);
DATE_HANDLER(F_DateSecondSpan);
DATE_HANDLER(F_DateCompareDatetime);
DATE_HANDLER(F_DateCompareDate);
DATE_HANDLER(F_DateCompareTime);
DATE_HANDLER(F_DateDateOf);
DATE_HANDLER(F_DateTimeOf);
DATE_HANDLER(F_DateDatetimeString);
DATE_HANDLER(F_DateDateString);
DATE_HANDLER(F_DateTimeString);
DATE_HANDLER(F_DateDaysInMonth);
DATE_HANDLER(F_DateDaysInYear);
DATE_HANDLER(F_DateLeapYear);
DATE_HANDLER(F_DateIsToday);
DATE_HANDLER(F_DateSetTimezone);
DATE_HANDLER(F_DateGetTimezone);

#undef DATE_HANDLER
