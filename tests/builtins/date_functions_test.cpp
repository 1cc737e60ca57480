// The date_* built-ins, called directly, in UTC mode and in local mode under
// a time zone east (Asia/Tokyo) and west (America/New_York, with daylight
// saving) of UTC.
#include "builtins/date_functions.h"
#include "support/test_needs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/platform_helpers.h"
#include "value/convert_test_support.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;

// The datetime of a UTC calendar time.
double Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // tm counts years from 1900 and months from 0, so Utc(2024, 2, 29) stores tm_year 124 and tm_mon
  // 1.
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC whatever TZ holds, where mktime would apply the zone. That keeps
  // the expected values valid in the Tokyo and New York tests too.
  return Date_FromTimeValue(static_cast<int64_t>(timegm(&parts)));
}

// What a build yields when its time value is -1. It is a converted datetime just below 25569, not
// the plain number -1 that a failed split gives, and the tests below keep the two apart.
const double kFailedBuild = Date_FromTimeValue(-1);
int64_t g_fake_now = 0;
// Reads a global because the time source is installed as a plain function, which can't capture a
// test's local variable.
int64_t FakeNow() { return g_fake_now; }

// Runs each test in UTC mode unless it selects a zone; the TZ variable, the
// runtime's zone and the engine's switch are put back afterwards.
class DateFunctionsTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Unset and empty are different settings of TZ, so the flag is kept apart from the saved text.
    had_tz_ = tz != nullptr;
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    if (had_tz_) saved_tz_ = tz;
    Date_LocalTimeZone = false;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C runtime keeps the zone it last read. This has to follow the setenv or unsetenv above,
    // or later tests would still run in the old zone.
    tzset();
    Date_ResetTimeZone();
    // The source outlives the fixture object, so FakeNow must not stay installed for the next
    // test.
    Platform_SetTimeSource(nullptr);
    Error_ResetState();
    ValueTest::TearDown();
  }

  // Local mode in the zone; false when the system lacks it.
  bool UseZone(const char* zone) {
    // An unknown name in TZ raises no error and the C library quietly falls back to UTC, so the
    // zone file is looked for first. On false nothing has been changed yet.
    struct stat info;
    if (stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &info) != 0) return false;
    setenv("TZ", zone, 1);
    tzset();
    Date_LocalTimeZone = true;
    return true;
  }

  // Calls the handler itself, not through the table, so any argument count check seen here is the
  // handler's own. The arguments are plain numbers and need no release; a string result belongs to
  // the caller.
  static RValue CallRaw(BuiltinHandler handler, std::vector<double> numbers) {
    std::vector<RValue> args;
    for (double d : numbers) args.push_back(Real(d));
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
  // For handlers that return a number. A wrong kind is recorded as a failure but does not stop the
  // test, and val is returned all the same.
  static double Call(BuiltinHandler handler, std::vector<double> numbers) {
    const RValue r = CallRaw(handler, std::move(numbers));
    EXPECT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_REAL));
    return r.val;
  }
  static std::string CallText(BuiltinHandler handler, double datetime) {
    RValue r = CallRaw(handler, {datetime});
    EXPECT_EQ(r.kind & KIND_MASK, static_cast<uint32_t>(VALUE_STRING));
    // The kind is tested again because EXPECT_EQ carries on after a mismatch, and pRefString means
    // nothing in a value that is not a string.
    const char* raw = (r.kind & KIND_MASK) == VALUE_STRING ? RefString_Text(r.pRefString) : nullptr;
    std::string text = raw != nullptr ? raw : "";
    // Only after the copy into text, since raw points into the string released here.
    RValue_Free(&r);
    return text;
  }

  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(DateFunctionsTest, CreateInUtc) {
  // Datetimes count days, with 25569 at 1970-01-01, and a build adds half a second (0.5 / 86400 of
  // a day). Rounding in the fraction then can't push a time into the second before.
  EXPECT_EQ(Call(F_DateCreateDatetime, {1970, 1, 1, 0, 0, 0}), 25569.0 + 0.5 / 86400.0);
  // The added half second must not show: it splits back to second 0, not 1.
  EXPECT_EQ(Call(F_DateGetSecond, {Call(F_DateCreateDatetime, {1970, 1, 1, 0, 0, 0})}), 0);
  EXPECT_EQ(Call(F_DateCreateDatetime, {2024, 2, 29, 13, 45, 30}), Utc(2024, 2, 29, 13, 45, 30));
  // Out-of-range parts are normalised.
  EXPECT_EQ(Call(F_DateCreateDatetime, {2023, 13, 1, 0, 0, 0}), Utc(2024, 1, 1));
  // Two overflows add up: February 29 in 2023 is March 1, and hour 24 carries it on to March 2.
  EXPECT_EQ(Call(F_DateCreateDatetime, {2023, 2, 29, 24, 0, 0}), Utc(2023, 3, 2));
  // The last second that can be built, the same upper limit that splitting has below.
  EXPECT_EQ(Call(F_DateCreateDatetime, {3001, 1, 19, 21, 59, 59}), Utc(3001, 1, 19, 21, 59, 59));
}

TEST_F(DateFunctionsTest, CreateOutsideTheRangeRaises) {
  struct Case {
    // Held as doubles so that numbers past 32 bits reach the handler uncut.
    double year, month, day;
  };
  // Numbers past the 32-bit range are no year, month or day (cut to 32 bits
  // these would be 2000-01-01).
  const double high = 4294967296.0;
  // The first year 3001 row is midnight of the day after the last accepted one, so it fails by
  // about two hours.
  const Case cases[] = {{1960, 1, 1},        {1800, 6, 1},        {-5, 1, 1},         {3003, 1, 1},
                        {3001, 1, 20},       {2000 + high, 1, 1}, {2000, 1 + high, 1}, {2000, 1, 1 + high}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    double value = 0;
    const std::string raised = RaisedBy([&] { value = Call(F_DateCreateDatetime, {c.year, c.month, c.day, 0, 0, 0}); });
    EXPECT_TRUE(Contains(raised, "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect")) << raised;
  }
}

TEST_F(DateFunctionsTest, Valid) {
  struct Case {
    // The last column is the expected answer, 1 or 0.
    double y, mo, d, h, mi, s, valid;
  };
  // Unlike a build, the check normalises nothing: hour 24, month 13 and April 31 are refused. 2100
  // tests the century rule inside the supported range, while 1900 would fail on its year alone.
  const Case cases[] = {
      {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0},
      {2024, 2, 29, 0, 0, 0, 1}, {2100, 2, 29, 0, 0, 0, 0},   {1970, 1, 1, 0, 0, 0, 1},
      {1969, 12, 31, 0, 0, 0, 0}, {-1, 1, 1, 0, 0, 0, 0},     {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, 23, 59, 59, 1}, {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
      {2024, 0, 1, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},   {2024, 4, 31, 0, 0, 0, 0},
      {2024, 4, 0, 0, 0, 0, 0},  {2024, 12, 31, -1, 0, 0, 0},
      // Past the 32-bit range (cut to 32 bits, 2024-01-01 00:00:00).
      {2024, 1 + 4294967296.0, 1, 0, 0, 0, 0}, {2024, 1, 1 + 4294967296.0, 0, 0, 0, 0},
      {2024, 1, 1, 4294967296.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    EXPECT_EQ(Call(F_DateValidDatetime, {c.y, c.mo, c.d, c.h, c.mi, c.s}), c.valid);
  }
}

TEST_F(DateFunctionsTest, Increments) {
  struct Case {
    BuiltinHandler handler;
    double from, amount, expected;
  };
  // Calendar steps move one part and rebuild. January 31 plus a month is February 31: three days
  // past the end in 2023, so March 3, and two days past it in 2024, so March 2. The failures come
  // in two forms: kFailedBuild when the start could be split but the result is out of range, and
  // -1 when the start could not be split, as with 20000.
  const Case cases[] = {
      {F_DateIncMonth, Utc(2023, 1, 31), 1, Utc(2023, 3, 3)},  // February 31 normalised
      {F_DateIncMonth, Utc(2024, 1, 31), 1, Utc(2024, 3, 2)},
      {F_DateIncMonth, Utc(2023, 11, 15), 3, Utc(2024, 2, 15)},
      {F_DateIncMonth, Utc(2024, 3, 15), -3, Utc(2023, 12, 15)},
      {F_DateIncYear, Utc(2024, 2, 29), 1, Utc(2025, 3, 1)},
      {F_DateIncYear, Utc(2024, 2, 29), 4, Utc(2028, 2, 29)},
      {F_DateIncWeek, Utc(2024, 12, 28), 1, Utc(2025, 1, 4)},
      {F_DateIncDay, Utc(2024, 3, 1), -1, Utc(2024, 2, 29)},
      {F_DateIncDay, Utc(2023, 3, 1), -1, Utc(2023, 2, 28)},
      {F_DateIncHour, Utc(2024, 1, 1, 23), 25, Utc(2024, 1, 3, 0)},
      {F_DateIncMinute, Utc(2024, 1, 1, 23, 59), 1, Utc(2024, 1, 2)},
      {F_DateIncSecond, Utc(2024, 12, 31, 23, 59, 59), 1, Utc(2025, 1, 1)},
      // Rebuilds that leave the range give the converted -1.
      {F_DateIncYear, Utc(2000, 1, 1), 2000, kFailedBuild},
      {F_DateIncYear, Utc(2000, 1, 1), 2147483647, kFailedBuild},
      {F_DateIncSecond, Utc(2990, 1, 1), 2147483647, kFailedBuild},
      {F_DateIncDay, Utc(1970, 1, 1), -2, kFailedBuild},
      // Past the 32-bit range (cut to 32 bits, one day or one second).
      {F_DateIncDay, Utc(2024, 3, 1), 4294967297.0, kFailedBuild},
      {F_DateIncSecond, Utc(2024, 3, 1), -4294967295.0, kFailedBuild},
      // A datetime that cannot be split.
      {F_DateIncDay, 20000, 1, -1},
      {F_DateIncDay, NAN, 1, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Handlers have no printable name, so the row index identifies a failing case.
    SCOPED_TRACE(i);
    EXPECT_EQ(Call(cases[i].handler, {cases[i].from, cases[i].amount}), cases[i].expected);
  }
}

TEST_F(DateFunctionsTest, Getters) {
  struct Case {
    double when;
    // The bases differ: weekday runs from 0 for Sunday, day_of_year starts at 1 and week starts at
    // 0.
    double year, month, day, hour, minute, second, weekday, day_of_year, week;
  };
  // In these rows the week is the day of the year divided by 7, rounded down: day 6 gives 0, day 7
  // gives 1, day 61 gives 8 and day 365 gives 52. It is not the ISO week number.
  const Case cases[] = {
      {Utc(2024, 1, 1, 5, 6, 7), 2024, 1, 1, 5, 6, 7, 1, 1, 0},
      {Utc(2024, 1, 6, 23, 59, 59), 2024, 1, 6, 23, 59, 59, 6, 6, 0},
      {Utc(2024, 1, 7), 2024, 1, 7, 0, 0, 0, 0, 7, 1},
      {Utc(2023, 12, 31, 12), 2023, 12, 31, 12, 0, 0, 0, 365, 52},
      {Utc(2024, 12, 31, 12), 2024, 12, 31, 12, 0, 0, 2, 366, 52},
      {Utc(2024, 3, 1), 2024, 3, 1, 0, 0, 0, 5, 61, 8},
      {Utc(1970, 1, 1), 1970, 1, 1, 0, 0, 0, 4, 1, 0},
      {Utc(1969, 12, 31, 12), 1969, 12, 31, 12, 0, 0, 3, 365, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(Call(F_DateGetYear, {c.when}), c.year);
    EXPECT_EQ(Call(F_DateGetMonth, {c.when}), c.month);
    EXPECT_EQ(Call(F_DateGetDay, {c.when}), c.day);
    EXPECT_EQ(Call(F_DateGetHour, {c.when}), c.hour);
    EXPECT_EQ(Call(F_DateGetMinute, {c.when}), c.minute);
    EXPECT_EQ(Call(F_DateGetSecond, {c.when}), c.second);
    EXPECT_EQ(Call(F_DateGetWeekday, {c.when}), c.weekday);
    EXPECT_EQ(Call(F_DateGetDayOfYear, {c.when}), c.day_of_year);
    EXPECT_EQ(Call(F_DateGetWeek, {c.when}), c.week);
  }
  EXPECT_EQ(Call(F_DateGetHourOfYear, {Utc(2024, 1, 1, 5)}), 5);
  // Counts from 0 at the start of the year: one full day is 1440 minutes and 01:02 adds 62, giving
  // 1502.
  EXPECT_EQ(Call(F_DateGetMinuteOfYear, {Utc(2024, 1, 2, 1, 2)}), 24 * 60 + 62);
  // The same calendar moment in a leap and a common year differs by one day, 86400 seconds.
  EXPECT_EQ(Call(F_DateGetSecondOfYear, {Utc(2024, 3, 1, 0, 0, 10)}), (31 + 29) * 86400 + 10);
  EXPECT_EQ(Call(F_DateGetSecondOfYear, {Utc(2023, 3, 1, 0, 0, 10)}), (31 + 28) * 86400 + 10);
  // Before 1970 the half second lies below the whole second: a datetime built
  // there splits back to its own second.
  for (double second : {0.0, 1.0, 30.0, 59.0}) {
    SCOPED_TRACE(second);
    // 20:00 is 14400 seconds before the epoch, so second 0 is stored as -14400.5. Dropping the
    // fraction toward zero gives -14400 again; rounding down would give second 59 of the minute
    // before.
    EXPECT_EQ(Call(F_DateGetSecond, {Call(F_DateCreateDatetime, {1969, 12, 31, 20, 0, second})}), second);
  }
}

TEST_F(DateFunctionsTest, SplitRangeAndFailureValues) {
  // UTC mode splits from 1969-12-31 12:00:00 to 3001-01-19 21:59:59.
  EXPECT_EQ(Call(F_DateGetHour, {25568.5}), 12);
  // A bare day fraction without the added half second splits as well: 0.75 of a day is 18:00.
  EXPECT_EQ(Call(F_DateGetHour, {25568.75}), 18);
  EXPECT_NE(CallText(F_DateDatetimeString, 25568.75), "invalid time");
  EXPECT_EQ(Call(F_DateGetSecond, {Utc(3001, 1, 19, 21, 59, 59)}), 59);
  struct Failure {
    BuiltinHandler handler;
    double expected;
  };
  // The failure value depends on the getter: -1 for single parts, 0 for counts and yes-or-no
  // answers, and 365 for the days in a year. For the hour, minute and second of the year, 0 is
  // also the true answer at the start of January 1, so it does not prove a failure.
  const Failure failures[] = {
      {F_DateGetYear, -1},        {F_DateGetMonth, -1},        {F_DateGetWeek, -1},
      {F_DateGetDay, -1},         {F_DateGetHour, -1},         {F_DateGetMinute, -1},
      {F_DateGetSecond, -1},      {F_DateGetWeekday, -1},      {F_DateGetDayOfYear, 0},
      {F_DateGetHourOfYear, 0},   {F_DateGetMinuteOfYear, 0},  {F_DateGetSecondOfYear, 0},
      {F_DateDateOf, -1},         {F_DateTimeOf, -1},          {F_DateDaysInMonth, 0},
      {F_DateDaysInYear, 365},    {F_DateLeapYear, 0},         {F_DateIsToday, 0},
  };
  // The first two lie just outside the limits: 25568.49 is 864 seconds before noon, and 22:00:00
  // is one second after the last valid time. NaN compares false with everything, so a range check
  // that only looks for too low or too high would let it through.
  for (double bad : {25568.49, Utc(3001, 1, 19, 22), 1e300, -1e300, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(Call(f.handler, {bad}), f.expected);
    }
    EXPECT_EQ(CallText(F_DateDatetimeString, bad), "invalid time");
    EXPECT_EQ(CallText(F_DateDateString, bad), "invalid time");
    EXPECT_EQ(CallText(F_DateTimeString, bad), "invalid time");
  }
}

TEST_F(DateFunctionsTest, Spans) {
  const double a = Utc(2024, 1, 1);
  struct Case {
    BuiltinHandler handler;
    double first, second, expected;
  };
  // Spans use fixed lengths, not the calendar: a year is 365.25 days and a month a twelfth of
  // that. They carry no sign, so swapping the two datetimes gives the same result.
  const Case cases[] = {
      {F_DateYearSpan, a, a + 365.25, 1},   {F_DateYearSpan, a + 365.25, a, 1},
      {F_DateMonthSpan, a, a + 365.25, 12}, {F_DateWeekSpan, a, a + 14, 2},
      {F_DateDaySpan, a + 3, a, 3},         {F_DateHourSpan, a, a + 0.5, 12},
      {F_DateMinuteSpan, a, a + 1, 1440},   {F_DateSecondSpan, a, a + 1, 86400},
      {F_DateDaySpan, a, a, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(Call(cases[i].handler, {cases[i].first, cases[i].second}), cases[i].expected, 1e-9);
  }
  // Checked exactly, because the tolerance above would accept a value just under 1, which a script
  // rounding down would turn into 0.
  EXPECT_EQ(Call(F_DateYearSpan, {a, a + 365.25}), 1.0);
}

TEST_F(DateFunctionsTest, Compares) {
  const double morning = Utc(2024, 5, 1, 8);
  const double evening = Utc(2024, 5, 1, 20);
  const double next_morning = Utc(2024, 5, 2, 8);
  struct Case {
    BuiltinHandler handler;
    double first, second, expected;
  };
  // NaN on either side gives -1, so swapping the arguments does not always flip the sign. In the
  // date and time fallback, 100 is compared as a number with a datetime near 45413, hence -1 one
  // way round and 1 the other.
  const Case cases[] = {
      {F_DateCompareDatetime, morning, evening, -1},
      {F_DateCompareDatetime, evening, morning, 1},
      {F_DateCompareDatetime, morning, morning, 0},
      {F_DateCompareDatetime, NAN, morning, -1},
      {F_DateCompareDatetime, morning, NAN, -1},
      {F_DateCompareDate, morning, evening, 0},
      {F_DateCompareDate, next_morning, evening, 1},
      {F_DateCompareDate, Utc(2023, 12, 31), Utc(2024, 1, 1), -1},
      {F_DateCompareTime, morning, next_morning, 0},
      {F_DateCompareTime, evening, next_morning, 1},
      {F_DateCompareTime, morning, evening, -1},
      // A datetime that cannot be split: the numbers are compared.
      {F_DateCompareDate, 100, morning, -1},
      {F_DateCompareTime, morning, 100, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Call(cases[i].handler, {cases[i].first, cases[i].second}), cases[i].expected);
  }
}

TEST_F(DateFunctionsTest, DateOfAndTimeOf) {
  EXPECT_EQ(Call(F_DateDateOf, {Utc(2024, 5, 1, 13, 14, 15)}), Utc(2024, 5, 1));
  // The time of day is placed on 1970-01-01, so the result is itself a full datetime and not a
  // bare fraction.
  EXPECT_EQ(Call(F_DateTimeOf, {Utc(2024, 5, 1, 13, 14, 15)}), Utc(1970, 1, 1, 13, 14, 15));
}

TEST_F(DateFunctionsTest, LeapYears) {
  struct Case {
    int year, month;
    double days_in_month, days_in_year, leap;
  };
  // 2100 is divisible by 100 and stays a common year; 2000 and 2400 are divisible by 400 and are
  // leap years.
  const Case cases[] = {
      {2024, 2, 29, 366, 1}, {2023, 2, 28, 365, 0}, {2000, 2, 29, 366, 1}, {2100, 2, 28, 365, 0},
      {2400, 2, 29, 366, 1}, {2023, 4, 30, 365, 0}, {2023, 12, 31, 365, 0}, {1970, 1, 31, 365, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
    // Day 10 exists in every month, so Utc never carries over into the next one.
    const double when = Utc(c.year, c.month, 10);
    EXPECT_EQ(Call(F_DateDaysInMonth, {when}), c.days_in_month);
    EXPECT_EQ(Call(F_DateDaysInYear, {when}), c.days_in_year);
    EXPECT_EQ(Call(F_DateLeapYear, {when}), c.leap);
  }
}

TEST_F(DateFunctionsTest, CurrentTimeAndToday) {
  g_fake_now = 1714564800;  // 2024-05-01 12:00:00 UTC
  Platform_SetTimeSource(FakeNow);
  EXPECT_EQ(Call(F_DateCurrentDatetime, {}), Date_FromTimeValue(g_fake_now));
  EXPECT_EQ(Call(F_DateIsToday, {Utc(2024, 5, 1, 0, 0, 1)}), 1);
  EXPECT_EQ(Call(F_DateIsToday, {Utc(2024, 5, 1, 23, 59, 59)}), 1);
  EXPECT_EQ(Call(F_DateIsToday, {Utc(2024, 5, 2)}), 0);
  // Same day and month a year earlier: the year has to take part in the comparison.
  EXPECT_EQ(Call(F_DateIsToday, {Utc(2023, 5, 1, 12)}), 0);
  CalendarTime now;
  // An assertion that stops the test, because now is left without initial values if the call
  // fails.
  ASSERT_TRUE(Date_CurrentCalendarTime(&now));
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.hour, 12);
}

TEST_F(DateFunctionsTest, TimeZoneSwitch) {
  // SetUp has put the switch in UTC mode; the reset returns it to the start-up state, which reads
  // as 0, local time.
  Date_ResetTimeZone();
  EXPECT_EQ(Call(F_DateGetTimezone, {}), 0);
  // The setter returns 0, not the previous setting. Setting 1 selects UTC, so Date_LocalTimeZone
  // turns false.
  EXPECT_EQ(Call(F_DateSetTimezone, {1}), 0);
  EXPECT_FALSE(Date_LocalTimeZone);
  EXPECT_EQ(Call(F_DateGetTimezone, {}), 1);
  // Values other than 0 and 1 are ignored: the setting stays at 1.
  EXPECT_EQ(Call(F_DateSetTimezone, {-7}), 0);
  EXPECT_EQ(Call(F_DateGetTimezone, {}), 1);
  EXPECT_EQ(Call(F_DateSetTimezone, {0}), 0);
  EXPECT_EQ(Call(F_DateGetTimezone, {}), 0);
}

TEST_F(DateFunctionsTest, TooFewArgumentsAreReported) {
  // Uses CallRaw because Call would also record a failure if the result were not a number. With no
  // arguments the handler gets a null array, so it must check the count before reading.
  const std::string raised = RaisedBy([&] { CallRaw(F_DateGetYear, {}); });
  EXPECT_TRUE(Contains(raised, "expects 1 arguments, got 0")) << raised;
}

TEST_F(DateFunctionsTest, TokyoLocalTime) {
  if (!UseZone("Asia/Tokyo")) ENGINE_NEEDS() << "no Asia/Tokyo zone";
  // 1970-01-01 09:00 in Tokyo is the epoch.
  EXPECT_EQ(Call(F_DateCreateDatetime, {1970, 1, 1, 9, 0, 0}), 25569.0 + 0.5 / 86400.0);
  // Tokyo is nine hours ahead all year: 12:00 UTC is 21:00 there, and 20:00 UTC is already 05:00
  // the next day.
  EXPECT_EQ(Call(F_DateGetHour, {Utc(2024, 5, 1, 12)}), 21);
  EXPECT_EQ(Call(F_DateGetDay, {Utc(2024, 5, 1, 20)}), 2);
  EXPECT_EQ(Call(F_DateCreateDatetime, {2024, 5, 2, 5, 0, 0}), Utc(2024, 5, 1, 20));
  // Local mode splits nothing before the epoch.
  EXPECT_EQ(Call(F_DateGetYear, {25568.99}), -1);
  EXPECT_EQ(CallText(F_DateDatetimeString, 25568.99), "invalid time");
  // Midnight in Tokyo on 1970-01-01 is before the epoch: the build fails.
  const std::string raised = RaisedBy([&] { Call(F_DateCreateDatetime, {1970, 1, 1, 0, 0, 0}); });
  EXPECT_TRUE(Contains(raised, "invalid date conversion")) << raised;
  // An early-morning time rebuilt on 1970-01-01 lies before the epoch.
  EXPECT_EQ(Call(F_DateTimeOf, {Utc(2024, 4, 30, 18)}), kFailedBuild);  // 03:00 in Tokyo
  // Noon in Tokyo on 1970-01-01 is 03:00 UTC, after the epoch, so this rebuild succeeds where
  // 03:00 local time does not.
  EXPECT_EQ(Call(F_DateTimeOf, {Utc(2024, 5, 1, 3)}), Utc(1970, 1, 1, 3));  // 12:00 in Tokyo
  // Locally this is 05:00 on May 2. The start of that day in Tokyo is 15:00 UTC on May 1.
  EXPECT_EQ(Call(F_DateDateOf, {Utc(2024, 5, 1, 20)}), Utc(2024, 5, 1, 15));
  // Dates compare by the local calendar.
  EXPECT_EQ(Call(F_DateCompareDate, {Utc(2024, 5, 1, 14), Utc(2024, 5, 1, 16)}), -1);
  // 16:00 UTC is 01:00 on January 1 in Tokyo, so the count has already started again.
  EXPECT_EQ(Call(F_DateGetDayOfYear, {Utc(2023, 12, 31, 16)}), 1);
}

TEST_F(DateFunctionsTest, NewYorkLocalTimeWithDaylightSaving) {
  if (!UseZone("America/New_York")) ENGINE_NEEDS() << "no America/New_York zone";
  // New York is five hours behind UTC in January and four in July, so the offset has to come from
  // the date being built, not from today's.
  EXPECT_EQ(Call(F_DateCreateDatetime, {2024, 1, 15, 12, 0, 0}), Utc(2024, 1, 15, 17));
  EXPECT_EQ(Call(F_DateCreateDatetime, {2024, 7, 15, 12, 0, 0}), Utc(2024, 7, 15, 16));
  // A day across the spring change keeps the wall clock: 23 hours pass.
  const double before = Call(F_DateCreateDatetime, {2024, 3, 9, 12, 0, 0});
  // The day is added to the calendar parts and the time rebuilt: noon is 17:00 UTC before the
  // change and 16:00 UTC after it. Adding 1.0 to the number would land on 13:00.
  const double after = Call(F_DateIncDay, {before, 1});
  EXPECT_EQ(after, Utc(2024, 3, 10, 16));
  EXPECT_EQ(Call(F_DateGetHour, {after}), 12);
  EXPECT_NEAR(Call(F_DateHourSpan, {before, after}), 23, 1e-6);
  // And across the autumn change 25.
  const double autumn = Call(F_DateCreateDatetime, {2024, 11, 2, 12, 0, 0});
  EXPECT_NEAR(Call(F_DateHourSpan, {autumn, Call(F_DateIncDay, {autumn, 1})}), 25, 1e-6);
  // 03:00 and 06:00 UTC on New Year's Day fall on different local days.
  EXPECT_EQ(Call(F_DateCompareDate, {Utc(2024, 1, 1, 3), Utc(2024, 1, 1, 6)}), -1);
  // 03:00 UTC is 22:00 on December 31, 2023 in New York: day 365, which falls in week 52.
  EXPECT_EQ(Call(F_DateGetYear, {Utc(2024, 1, 1, 3)}), 2023);
  EXPECT_EQ(Call(F_DateGetWeek, {Utc(2024, 1, 1, 3)}), 52);
  // Back in UTC mode the same pair is one day.
  Date_LocalTimeZone = false;
  // TZ still names New York here; the switch alone decides which calendar is used.
  EXPECT_EQ(Call(F_DateCompareDate, {Utc(2024, 1, 1, 3), Utc(2024, 1, 1, 6)}), 0);
}

}  // namespace
