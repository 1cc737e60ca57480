// The date_* built-ins: splitting datetimes into calendar parts and building
// them back with the runtime's 64-bit broken-down time.
#include "builtins/date_functions.h"

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <locale.h>
#include <time.h>

#include "core/platform_helpers.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"

bool Date_LocalTimeZone = true;

namespace {

constexpr double kEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
// UTC mode reaches 43200 s (12 hours) below the epoch and 32536850399 - 32536799999 = 50400 s (14
// hours) past the local limit.
constexpr int64_t kUtcFirst = -43200;
constexpr int64_t kUtcLast = 32536850399;
constexpr int64_t kLocalFirst = 0;
constexpr int64_t kLocalLast = 32536799999;
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool InRange(int64_t t, bool local) {
  return local ? (t >= kLocalFirst && t <= kLocalLast) : (t >= kUtcFirst && t <= kUtcLast);
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 and 2100 are not.
bool IsLeap(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month is checked before it indexes the table; a month outside 1-12 has 0 days, so no day
// fits in it.
int32_t MonthLength(int32_t year, int32_t month1) {
  if (month1 < 1 || month1 > 12) return 0;
  return (month1 == 2 && IsLeap(year)) ? 29 : kMonthDays[month1 - 1];
}

// The range is checked before out is touched, so an out-of-range time leaves the caller's parts as
// they were. The _r functions write into the caller's structure rather than a shared static one.
bool SplitTime(int64_t t, bool local, std::tm* out) {
  if (!InRange(t, local)) return false;
  const std::time_t value = static_cast<std::time_t>(t);
  *out = std::tm{};
  return (local ? localtime_r(&value, out) : gmtime_r(&value, out)) != nullptr;
}

// The datetime split in the current zone; false for a datetime outside the
// range (NaN and infinities included). The time value is rounded down, not
// toward zero: a datetime built before 1970 carries its half second below the
// whole second, and truncation would split it one second late.
bool Split(double datetime, std::tm* out) {
  const int64_t t = Date_ToTimeValue(datetime);
  // INT64_MIN is the conversion's failure value, not a time, and is turned away before the split.
  return t != std::numeric_limits<int64_t>::min() && SplitTime(t, Date_LocalTimeZone, out);
}

// The time value of the parts in the current zone, or -1 when the year or
// the result lies outside the range.
int64_t Build(std::tm parts) {
  const int64_t year = static_cast<int64_t>(parts.tm_year) + 1900;
  // The year is tested before the other fields are carried over, so month 13 of 2024 passes as
  // 2024 and becomes January 2025. 1969 is let through because the UTC range begins at noon on its
  // last day; the exact limit is the InRange test below.
  if (year < 1969 || year > 3002) return -1;
  // Makes mktime decide whether daylight saving applies to the new date. With the flag kept from
  // the split, a winter time moved into summer could come out an hour off.
  parts.tm_isdst = -1;
  const std::time_t t = Date_LocalTimeZone ? mktime(&parts) : timegm(&parts);
  const int64_t value = static_cast<int64_t>(t);
  // mktime and timegm report failure as -1. Local mode rejects that as out of range and UTC mode
  // passes it on, so the caller receives -1 either way.
  if (!InRange(value, Date_LocalTimeZone)) return -1;
  return value;
}

// Adds to a broken-down field; false when the sum leaves the field's range
// (the rebuild then fails as for any impossible date).
bool AddField(int* field, int64_t amount) {
  // Summed in 64 bits so that the limits can be tested without int overflow; on failure the field
  // keeps its old value.
  const int64_t sum = static_cast<int64_t>(*field) + amount;
  if (sum < std::numeric_limits<int>::min() || sum > std::numeric_limits<int>::max()) return false;
  *field = static_cast<int>(sum);
  return true;
}

// Seconds since the start of the year; `month1` is 1-12.
int32_t SecondsOfYear(int32_t year, int32_t month1, int32_t day, int32_t hour, int32_t minute,
                      int32_t second) {
  // Whole days of the earlier months come first: for 1 March 2024 that is 31 + 29 = 60 days, or
  // 5184000 seconds at midnight. The largest result, 31 December of a leap year with one extra
  // day, is about 31.7 million and fits in 32 bits.
  int32_t days = 0;
  for (int32_t m = 1; m < month1 && m <= 12; ++m) days += MonthLength(year, m);
  return (days + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

// An extraDay of 1 makes a later division by 86400 count days from 1: 1 January gives 1 instead of
// 0. Hours, minutes and seconds of the year pass 0 and count from zero.
int32_t SecondsOfYear(const std::tm& parts, int32_t extraDay) {
  return SecondsOfYear(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday + extraDay, parts.tm_hour,
                       parts.tm_min, parts.tm_sec);
}

enum class Field { kYear, kMonth, kWeek, kDay, kHour, kMinute, kSecond };

// Adds the amount to one calendar field and lets Build carry the overflow, so months and years
// follow the calendar, not a fixed length. 31 January 2023 plus one month becomes 31 February,
// which is normalised to 3 March. Negative amounts go backwards in the same way.
void Increment(RValue* result, int32_t argc, RValue* args, Field field) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double datetime = ZZGetReal(args, 0);
  const int64_t amount = ZZGetInt32Saturated(args, 1);
  std::tm parts;
  if (!Split(datetime, &parts)) {
    RValue_SetReal(result, -1.0);
    return;
  }
  bool ok = true;
  switch (field) {
    case Field::kYear: ok = AddField(&parts.tm_year, amount); break;
    case Field::kMonth: ok = AddField(&parts.tm_mon, amount); break;
    // The amount is 64 bits wide, so seven times a saturated 32-bit value cannot overflow;
    // AddField then checks the sum.
    case Field::kWeek: ok = AddField(&parts.tm_mday, amount * 7); break;
    case Field::kDay: ok = AddField(&parts.tm_mday, amount); break;
    case Field::kHour: ok = AddField(&parts.tm_hour, amount); break;
    case Field::kMinute: ok = AddField(&parts.tm_min, amount); break;
    case Field::kSecond: ok = AddField(&parts.tm_sec, amount); break;
  }
  // A failed addition or rebuild is converted like any other time value, giving the datetime of
  // second -1 (about 25568.999994), whereas an unsplittable input above gives exactly -1.0.
  RValue_SetReal(result, Date_FromTimeValue(ok ? Build(parts) : -1));
}

// One datetime argument split; sets the failure value and gives false when
// it cannot be split.
bool SplitArg(RValue* result, int32_t argc, RValue* args, double failure, std::tm* parts) {
  if (!Builtin_HasArgs(argc, args, 1)) return false;
  if (Split(ZZGetReal(args, 0), parts)) return true;
  RValue_SetReal(result, failure);
  return false;
}

// The difference is in days and scale is the number of units per day, so 1.5 days times 24 is 36
// hours. Argument order does not matter. Years count as 365.25 days and months as a twelfth of
// that: 730.5 days are 2 years or 24 months, whatever the calendar says.
void Span(RValue* result, int32_t argc, RValue* args, double scale) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double d = ZZGetReal(args, 0) - ZZGetReal(args, 1);
  RValue_SetReal(result, std::fabs(d) * scale);
}

// With a NaN on either side both tests fail and the result is -1.
double Compare(double a, double b) { return a > b ? 1.0 : (a == b ? 0.0 : -1.0); }

// Both datetimes split and compared by a key; when either cannot be split
// the two numbers themselves are compared.
void ComparePartsBy(RValue* result, int32_t argc, RValue* args, int64_t (*key)(const std::tm&)) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const double a = ZZGetReal(args, 0);
  const double b = ZZGetReal(args, 1);
  std::tm first, second;
  if (!Split(a, &first) || !Split(b, &second)) {
    RValue_SetReal(result, Compare(a, b));
    return;
  }
  // The keys are far below 2^53, so turning them into doubles loses nothing and equal keys still
  // compare equal.
  RValue_SetReal(result, Compare(static_cast<double>(key(first)), static_cast<double>(key(second))));
}

// The parts formatted in the user's default locale, without touching the
// process locale (a thread-free locale object; "C" when none is installed).
void Text(RValue* result, int32_t argc, RValue* args, const char* format) {
  std::tm parts;
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (!Split(ZZGetReal(args, 0), &parts)) {
    RValue_SetString(result, "invalid time");
    return;
  }
  char buffer[1024];
  size_t length = 0;
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user != static_cast<locale_t>(0)) {
    length = strftime_l(buffer, sizeof buffer, format, &parts, user);
    freelocale(user);
  } else {
    length = std::strftime(buffer, sizeof buffer, format, &parts);
  }
  // strftime returns 0 when the text does not fit and leaves the buffer's contents undefined;
  // ending the string at index 0 then gives an empty text.
  buffer[length < sizeof buffer ? length : 0] = '\0';
  RValue_SetString(result, buffer);
}

}  // namespace

// Shifts the C library's bases to calendar ones: tm_year 124 becomes 2024 and tm_mon 0 becomes
// month 1. On failure out is left untouched.
bool Date_BreakDown(int64_t seconds, bool local, CalendarTime* out) {
  std::tm parts;
  if (!SplitTime(seconds, local, &parts)) return false;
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

// The half second keeps the round trip exact. Near day 45000 a double resolves a little under a
// microsecond, so a whole second could land just below itself and be floored to the one before.
// Second 0 becomes about 25569.0000058, which comes back as 0.5 and floors to 0.
double Date_FromTimeValue(int64_t seconds) {
  return (static_cast<double>(seconds) + 0.5) / kSecondsPerDay + kEpochDay;
}

int64_t Date_ToTimeValue(double datetime) {
  const double seconds = (datetime - kEpochDay) * kSecondsPerDay;
  // Written as a negated test so that NaN, which fails every comparison, also takes this exit. The
  // bounds lie just inside the int64 range, outside which the cast would be undefined.
  if (!(seconds > -9.2e18 && seconds < 9.2e18)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::floor(seconds));
}

// The two instance parameters stay unnamed because the date built-ins do not use them.
#define DATE_DEFINE(name) void name(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

DATE_DEFINE(F_DateCurrentDatetime) {
  (void)argc;
  (void)args;
  RValue_SetReal(result, Date_FromTimeValue(Platform_Time()));
}

DATE_DEFINE(F_DateCreateDatetime) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  std::tm parts{};
  const int32_t year = ZZGetInt32Saturated(args, 0);
  // Earlier years are set to 1900, which Build rejects; this also avoids overflow when subtracting
  // 1900 from a saturated negative year.
  parts.tm_year = year < 1900 ? 0 : year - 1900;
  // The subtraction is done in 64 bits because a month saturated at the lowest int would overflow;
  // the clamp then brings it back into int.
  const int64_t month0 = static_cast<int64_t>(ZZGetInt32Saturated(args, 1)) - 1;
  parts.tm_mon = month0 < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                           : static_cast<int>(month0);
  // Day and time are not checked here: Build carries them over, so hour 25 is 01:00 on the next
  // day and day 0 is the last day of the previous month.
  parts.tm_mday = ZZGetInt32Saturated(args, 2);
  parts.tm_hour = ZZGetInt32Saturated(args, 3);
  parts.tm_min = ZZGetInt32Saturated(args, 4);
  parts.tm_sec = ZZGetInt32Saturated(args, 5);
  const int64_t t = Build(parts);
  // The result is stored before the error is raised, so it holds the datetime of second -1 in that
  // case.
  RValue_SetReal(result, Date_FromTimeValue(t));
  if (t == -1) Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
}

DATE_DEFINE(F_DateValidDatetime) {
  if (!Builtin_HasArgs(argc, args, 6)) return;
  const int32_t year = ZZGetInt32Saturated(args, 0);
  const int32_t month = ZZGetInt32Saturated(args, 1);
  const int32_t day = ZZGetInt32Saturated(args, 2);
  const int32_t hour = ZZGetInt32Saturated(args, 3);
  const int32_t minute = ZZGetInt32Saturated(args, 4);
  const int32_t second = ZZGetInt32Saturated(args, 5);
  // A strict check with no carrying over: 29 February 2023 or hour 24 is invalid here, although
  // F_DateCreateDatetime would normalise either.
  const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
                     day <= MonthLength(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                     minute <= 59 && second >= 0 && second <= 59;
  RValue_SetReal(result, valid ? 1.0 : 0.0);
}

DATE_DEFINE(F_DateIncYear) { Increment(result, argc, args, Field::kYear); }
DATE_DEFINE(F_DateIncMonth) { Increment(result, argc, args, Field::kMonth); }
DATE_DEFINE(F_DateIncWeek) { Increment(result, argc, args, Field::kWeek); }
DATE_DEFINE(F_DateIncDay) { Increment(result, argc, args, Field::kDay); }
DATE_DEFINE(F_DateIncHour) { Increment(result, argc, args, Field::kHour); }
DATE_DEFINE(F_DateIncMinute) { Increment(result, argc, args, Field::kMinute); }
DATE_DEFINE(F_DateIncSecond) { Increment(result, argc, args, Field::kSecond); }

// Defines a getter that splits its argument into p and returns expr, which must therefore be
// written in terms of p. The failure value is returned when the split fails, and expr is then not
// evaluated.
#define DATE_GETTER(name, failure, expr)                                  \
  DATE_DEFINE(name) {                                                     \
    std::tm p;                                                            \
    if (SplitArg(result, argc, args, failure, &p)) RValue_SetReal(result, static_cast<double>(expr)); \
  }

// The day of the year counts from 1, and the week is that day divided by 7 and rounded down: 1 to
// 6 January are week 0, 7 January is week 1. The hour of the year counts from 0, so 2 January
// 05:00 is 29. Failure values differ: most calendar parts give -1, the totals within a year 0, and
// the days in a year 365.
DATE_GETTER(F_DateGetYear, -1.0, p.tm_year + 1900)
DATE_GETTER(F_DateGetMonth, -1.0, p.tm_mon + 1)
DATE_GETTER(F_DateGetWeek, -1.0, std::floor((SecondsOfYear(p, 1) / 86400) / 7.0))
DATE_GETTER(F_DateGetDay, -1.0, p.tm_mday)
DATE_GETTER(F_DateGetHour, -1.0, p.tm_hour)
DATE_GETTER(F_DateGetMinute, -1.0, p.tm_min)
DATE_GETTER(F_DateGetSecond, -1.0, p.tm_sec)
DATE_GETTER(F_DateGetWeekday, -1.0, p.tm_wday)
DATE_GETTER(F_DateGetDayOfYear, 0.0, SecondsOfYear(p, 1) / 86400)
DATE_GETTER(F_DateGetHourOfYear, 0.0, SecondsOfYear(p, 0) / 3600)
DATE_GETTER(F_DateGetMinuteOfYear, 0.0, SecondsOfYear(p, 0) / 60)
DATE_GETTER(F_DateGetSecondOfYear, 0.0, SecondsOfYear(p, 0))
DATE_GETTER(F_DateDaysInMonth, 0.0, MonthLength(p.tm_year + 1900, p.tm_mon + 1))
DATE_GETTER(F_DateDaysInYear, 365.0, IsLeap(p.tm_year + 1900) ? 366 : 365)
DATE_GETTER(F_DateLeapYear, 0.0, IsLeap(p.tm_year + 1900) ? 1 : 0)

DATE_DEFINE(F_DateYearSpan) { Span(result, argc, args, 1.0 / 365.25); }
DATE_DEFINE(F_DateMonthSpan) { Span(result, argc, args, 12.0 / 365.25); }
DATE_DEFINE(F_DateWeekSpan) { Span(result, argc, args, 1.0 / 7.0); }
DATE_DEFINE(F_DateDaySpan) { Span(result, argc, args, 1.0); }
DATE_DEFINE(F_DateHourSpan) { Span(result, argc, args, 24.0); }
DATE_DEFINE(F_DateMinuteSpan) { Span(result, argc, args, 1440.0); }
DATE_DEFINE(F_DateSecondSpan) { Span(result, argc, args, 86400.0); }

// Compares the raw numbers without a split, so fractions of a second count and the time zone
// switch has no effect.
DATE_DEFINE(F_DateCompareDatetime) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RValue_SetReal(result, Compare(ZZGetReal(args, 0), ZZGetReal(args, 1)));
}

// Each weight exceeds what the lower parts can reach: month and day give at most 12 * 32 + 31 =
// 415, below 512. So 31 December 2024 (1036703) ranks below 1 January 2025 (1036833).
DATE_DEFINE(F_DateCompareDate) {
  ComparePartsBy(result, argc, args, [](const std::tm& p) -> int64_t {
    // year, month, day in that order of weight (a year step of 366 would rank
    // late December above the next January).
    return static_cast<int64_t>(p.tm_year + 1900) * 512 + (p.tm_mon + 1) * 32 + p.tm_mday;
  });
}

// Seconds since midnight in the current zone; the dates are ignored as long as both values can be
// split.
DATE_DEFINE(F_DateCompareTime) {
  ComparePartsBy(result, argc, args, [](const std::tm& p) -> int64_t {
    return static_cast<int64_t>(p.tm_hour) * 3600 + p.tm_min * 60 + p.tm_sec;
  });
}

// Midnight of the same day in the current zone, rebuilt rather than rounded down, because local
// midnight is generally not a whole day number.
DATE_DEFINE(F_DateDateOf) {
  std::tm p;
  if (!SplitArg(result, argc, args, -1.0, &p)) return;
  p.tm_hour = p.tm_min = p.tm_sec = 0;
  RValue_SetReal(result, Date_FromTimeValue(Build(p)));
}

DATE_DEFINE(F_DateTimeOf) {
  std::tm p;
  if (!SplitArg(result, argc, args, -1.0, &p)) return;
  p.tm_year = 70;
  p.tm_mon = 0;
  p.tm_mday = 1;
  // Weekday and day of the year are kept consistent with 1 January 1970, a Thursday; mktime and
  // timegm ignore both on input.
  p.tm_wday = 4;
  p.tm_yday = 0;
  RValue_SetReal(result, Date_FromTimeValue(Build(p)));
}

DATE_DEFINE(F_DateDatetimeString) { Text(result, argc, args, "%c"); }
DATE_DEFINE(F_DateDateString) { Text(result, argc, args, "%x"); }
DATE_DEFINE(F_DateTimeString) { Text(result, argc, args, "%X"); }

DATE_DEFINE(F_DateIsToday) {
  std::tm p;
  if (!SplitArg(result, argc, args, 0.0, &p)) return;
  std::tm now;
  // Both sides are split in the same zone, so the day changes at local midnight in local mode and
  // at UTC midnight otherwise.
  const bool same = SplitTime(Platform_Time(), Date_LocalTimeZone, &now) && now.tm_year == p.tm_year &&
                    now.tm_mon == p.tm_mon && now.tm_yday == p.tm_yday;
  RValue_SetReal(result, same ? 1.0 : 0.0);
}

DATE_DEFINE(F_DateSetTimezone) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // Only 0 selects local time; another number means UTC and is read back as 1 by
  // F_DateGetTimezone.
  Date_LocalTimeZone = ZZGetInt32(args, 0) == 0;
  RValue_SetReal(result, 0.0);
}

DATE_DEFINE(F_DateGetTimezone) {
  (void)argc;
  (void)args;
  RValue_SetReal(result, Date_LocalTimeZone ? 0.0 : 1.0);
}
