/*
 * Checks calendar arithmetic on four stored forms: dates as day numbers counting from 1 for
 * 0001-01-01, times as milliseconds of the day, timestamps as day number times 86400000 plus the
 * time, and intervals as months or milliseconds. D, T and TS turn readable fields into these forms
 * through MakeDate and MakeTime, so most other tests depend on those two being right. Most tests
 * run a table of cases; results that cannot be represented are checked through ExpectRangeError.
 * The last tests compare clock stamps with a direct split of the same reading while the process's
 * time zone changes, and TZoneScope puts the zone back.
 */
#include "core/orvdatetime.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "platform/orvplatformclock.h"

namespace orv {
namespace {

// Clamping is off, so a mistyped day such as 30 February fails the test instead of quietly
// becoming another date. EXPECT is needed here because ASSERT returns without a value and would
// not compile in a function that returns one.
int32_t D(int32_t Year, int32_t Month, int32_t Day) {
  int32_t date = 0;
  EXPECT_TRUE(MakeDate({Year, Month, Day}, date, false)) << Year << "-" << Month << "-" << Day;
  return date;
}

// Accepts times within one day, up to 23:59:59.999; 24:00 makes the expectation fail.
int32_t T(int32_t Hour, int32_t Minute, int32_t Second = 0, int32_t MSecond = 0) {
  int32_t time = 0;
  EXPECT_TRUE(MakeTime({Hour, Minute, Second, MSecond}, time));
  return time;
}

int64_t TS(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute, int32_t Second = 0,
           int32_t MSecond = 0) {
  // The date part is already 64 bits wide, so adding the time cannot overflow. For example
  // 2024-05-06 is day 739012, which gives 63850636800000 before the time is added.
  return DateToTimeStamp(D(Year, Month, Day), false) + T(Hour, Minute, Second, MSecond);
}

// Runs Action and returns the range error it must raise.
template <typename F>
EORVException ExpectRangeError(F Action) {
  // Catches just EORVException; another type escapes and fails the test by itself. The error is
  // returned even when its code is wrong, so that the caller can still look at the message.
  try {
    Action();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    return e;
  }
  // Records the failure and goes on, since the function has to return some error object to its
  // caller.
  ADD_FAILURE() << "no range error raised";
  return EORVException(0, u"");
}

TEST(DateTime, ParseDateAndMakeDateAgreeOverTheWholeRange) {
  // Every valid day decodes to the calendar day after the previous one, and
  // encodes back to its own number.
  TORVParsedDate expected{1, 1, 1};
  // Row 0 of the day table is for common years, and year 1 is one. The expected date is advanced
  // by this simple count, apart from the ParseDate and MakeDate results it is compared with.
  int32_t leap = 0;
  for (int32_t date = 1; date <= MaxDate; ++date) {
    const TORVParsedDate p = ParseDate(date);
    int32_t back = 0;
    // One condition covers both directions and stops at the first bad day. The loop runs over more
    // than 36 million days, so it avoids an assertion for each of them.
    if (!(p == expected) || !MakeDate(p, back, false) || back != date) {
      FAIL() << "day " << date << " decodes to " << p.Year << "-" << p.Month << "-" << p.Day;
    }
    // The table is indexed by month minus one. The leap row changes just when the year does, right
    // after the year is advanced.
    if (++expected.Day > DayTable[leap][expected.Month - 1]) {
      expected.Day = 1;
      if (++expected.Month > 12) {
        expected.Month = 1;
        leap = IsLeapYear(++expected.Year) ? 1 : 0;
      }
    }
  }
  // After the last step the expected date is one day past MaxDate, which proves that MaxDate is
  // 100000-12-31.
  EXPECT_EQ(expected, (TORVParsedDate{100001, 1, 1}));
}

TEST(DateTime, ParseDateOfKnownDaysAndOutOfRangeNumbers) {
  EXPECT_EQ(ParseDate(1), (TORVParsedDate{1, 1, 1}));
  // 719163 is the day number of the Unix epoch; the clock test further down uses it as its base.
  EXPECT_EQ(ParseDate(719163), (TORVParsedDate{1970, 1, 1}));
  EXPECT_EQ(ParseDate(738945), (TORVParsedDate{2024, 2, 29}));
  // Zero and negative numbers hold no date and decode to all-zero fields.
  EXPECT_EQ(ParseDate(0), TORVParsedDate{});
  EXPECT_EQ(ParseDate(-5), TORVParsedDate{});
  // Day numbers whose 400-year cycle lies beyond the last year decode as
  // the last valid day; those just past it decode as their own fields.
  EXPECT_EQ(ParseDate(36670347), (TORVParsedDate{100000, 12, 31}));
  EXPECT_EQ(ParseDate(std::numeric_limits<int32_t>::max()), (TORVParsedDate{100000, 12, 31}));
  EXPECT_EQ(ParseDate(MaxDate + 1), (TORVParsedDate{100001, 1, 1}));
}

TEST(DateTime, MakeDateValidatesFieldsAndClampsOnlyWhenAsked) {
  // Clamping helps with just one mistake, a day past the end of its month: 2023-02-29 becomes the
  // 28th. A month of 0 or 13, a day of 0 and a year below 1 are refused even with it. The years
  // 1900 and 2000 cover both sides of the century rule for leap years.
  struct Case {
    TORVParsedDate Fields;
    bool Clamp;
    bool Ok;
    int32_t Date;
  } cases[] = {
      {{1, 1, 1}, false, true, 1},
      {{100000, 12, 31}, false, true, MaxDate},
      {{100001, 1, 1}, false, false, 0},
      {{2023, 2, 29}, false, false, 0},
      {{2023, 2, 29}, true, true, 738579},  // 2023-02-28
      {{2024, 2, 29}, false, true, 738945},
      {{1900, 2, 29}, false, false, 0},
      {{2000, 2, 29}, false, true, 730179},
      {{2024, 13, 1}, true, false, 0},
      {{2024, 0, 1}, true, false, 0},
      {{2024, 1, 0}, true, false, 0},
      {{0, 1, 1}, true, false, 0},
      {{-1, 1, 1}, true, false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a refused date is overwritten with 0 and not left as it was.
    int32_t date = -1;
    EXPECT_EQ(MakeDate(c.Fields, date, c.Clamp), c.Ok) << c.Fields.Year << "-" << c.Fields.Month;
    EXPECT_EQ(date, c.Date) << c.Fields.Year << "-" << c.Fields.Month << "-" << c.Fields.Day;
  }
}

TEST(DateTime, TimeFieldsSplitAndBuildWithinTheDay) {
  EXPECT_EQ(ParseTime(T(13, 45, 10, 250)), (TORVParsedTime{13, 45, 10, 250}));
  EXPECT_EQ(ParseTime(86399999), (TORVParsedTime{23, 59, 59, 999}));
  // As with dates, a refused time must write 0 over the old value. Each case below puts one field
  // just outside its range: hour 24, minute 60, millisecond 1000 and hour -1.
  int32_t time = -1;
  EXPECT_FALSE(MakeTime({24, 0, 0, 0}, time));
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(MakeTime({10, 60, 0, 0}, time));
  EXPECT_FALSE(MakeTime({10, 0, 0, 1000}, time));
  EXPECT_FALSE(MakeTime({-1, 0, 0, 0}, time));

  int64_t stamp = -1;
  // The clamp applies to the date part: 30 February 2024 becomes the 29th while the time of day is
  // kept. Without it the same fields are refused and the stamp is set to 0.
  EXPECT_TRUE(MakeTimeStamp({{2024, 2, 30}, {1, 2, 3, 4}}, stamp, true));
  EXPECT_EQ(stamp, TS(2024, 2, 29, 1, 2, 3, 4));
  EXPECT_FALSE(MakeTimeStamp({{2024, 2, 30}, {1, 2, 3, 4}}, stamp, false));
  EXPECT_EQ(stamp, 0);
  EXPECT_EQ(ParseTimeStamp(TS(2024, 5, 6, 13, 45, 10, 250)),
            (TORVParsedTimeStamp{{2024, 5, 6}, {13, 45, 10, 250}}));
}

TEST(DateTime, StoredFormConversionsWidenBeforeMultiplying) {
  const int32_t date = D(2024, 5, 6);
  EXPECT_EQ(DateToTimeStamp(date, false), int64_t{date} * 86400000);
  // The flag asks for the last millisecond of the day instead of its midnight, which is one less
  // than the next day's midnight.
  EXPECT_EQ(DateToTimeStamp(date, true), DateToTimeStamp(date + 1, false) - 1);
  // Even the end of the last valid day works, although the next day is no longer a valid date.
  EXPECT_EQ(DateToTimeStamp(MaxDate, true), int64_t{MaxDate + 1} * 86400000 - 1);
  EXPECT_EQ(DateFromTimeStamp(TS(2024, 5, 6, 23, 59, 59, 999)), date);
  EXPECT_EQ(TimeFromTimeStamp(TS(2024, 5, 6, 23, 59, 59, 999)), 86399999);
  // Months are counted as year times 12 plus the month from zero, so May adds 4 and the result is
  // 24292.
  EXPECT_EQ(DateToMonths(date), 2024 * 12 + 4);
}

TEST(DateTime, AdjustBorrowsAndCarriesBetweenFields) {
  // The month is brought into range first and the day after it. For 2024-14-31 the month gives
  // February 2025; without the clamp the day runs 3 past the 28th to 3 March, with it the day
  // stops at the 28th. Day 0 is the last day of the month before, so 2024-00-00 ends on 30
  // November 2023. Day 400 of December 2024 leaves 369 after that month and 4 after the 365 days
  // of 2025.
  struct DateCase {
    TORVParsedDate In;
    bool Clamp;
    TORVParsedDate Out;
  } dates[] = {
      {{2024, 3, 0}, false, {2024, 2, 29}},
      {{2024, 1, -30}, false, {2023, 12, 1}},
      {{2024, 14, 31}, false, {2025, 3, 3}},   // February 2025 has 28 days
      {{2024, 14, 31}, true, {2025, 2, 28}},
      {{2024, -1, 15}, true, {2023, 11, 15}},
      {{2024, 0, 0}, false, {2023, 11, 30}},
      {{2024, 12, 400}, false, {2026, 1, 4}},
  };
  for (const DateCase& c : dates) {
    TORVParsedDate d = c.In;
    AdjustParsedDate(d, c.Clamp);
    EXPECT_EQ(d, c.Out) << c.In.Year << "-" << c.In.Month << "-" << c.In.Day;
  }

  // One carry runs through all the fields: 1500 ms gives a second, which fills the minute, which
  // fills the hour.
  TORVParsedTime t{0, 59, 59, 1500};
  AdjustParsedTime(t);
  EXPECT_EQ(t, (TORVParsedTime{1, 0, 0, 500}));
  // Borrowing rounds downwards so that the lower fields end up non-negative. -1 ms becomes 999 and
  // takes a second, the seconds become 59 and take a minute, and -91 minutes become 29 with two
  // hours taken from 1.
  t = {1, -90, 0, -1};
  AdjustParsedTime(t);
  EXPECT_EQ(t, (TORVParsedTime{-1, 29, 59, 999}));  // the hour stays out of range

  // The day carried out of the time must survive the clamp: 31 December plus one day is 1 January,
  // not 31 December again. Clamping therefore concerns the day as given, before the carry is
  // added.
  TORVParsedTimeStamp s{{2024, 12, 31}, {23, 59, 59, 1000}};
  AdjustParsedTimeStamp(s, true);
  EXPECT_EQ(s, (TORVParsedTimeStamp{{2025, 1, 1}, {0, 0, 0, 0}}));
  // Hour -1 borrows a day, and day 0 of March is 29 February in a leap year.
  s = {{2024, 3, 1}, {-1, 0, 0, 0}};
  AdjustParsedTimeStamp(s, false);
  EXPECT_EQ(s, (TORVParsedTimeStamp{{2024, 2, 29}, {23, 0, 0, 0}}));
  s = {{2024, 2, 31}, {10, 0, 0, 0}};
  AdjustParsedTimeStamp(s, true);
  EXPECT_EQ(s, (TORVParsedTimeStamp{{2024, 2, 29}, {10, 0, 0, 0}}));
  // Without the clamp the surplus runs on: February 2024 has 29 days, so day 31 is 2 March.
  s = {{2024, 2, 31}, {10, 0, 0, 0}};
  AdjustParsedTimeStamp(s, false);
  EXPECT_EQ(s, (TORVParsedTimeStamp{{2024, 3, 2}, {10, 0, 0, 0}}));
}

TEST(DateTime, IntervalsSplitIntoTheirSubtypeFields) {
  // The subtype decides which fields are filled and the rest stay 0. Fourteen months are 1 year 2
  // months, but with stMonth all 14 stay in the months and with stYear the 2 are dropped. Negative
  // intervals carry the sign in each field, and subtype 5 yields no fields.
  struct YMCase {
    int32_t Interval;
    TORVSubTypeCode SubType;
    TORVParsedYearMonthInterval Fields;
  } ym[] = {
      {14, stMonth, {0, 14}},      {14, stYear, {1, 0}},        {14, stYearToMonth, {1, 2}},
      {-14, stYearToMonth, {-1, -2}}, {-14, stYear, {-1, 0}},   {14, 5, {0, 0}},
  };
  for (const YMCase& c : ym) EXPECT_EQ(ParseYearMonthInterval(c.Interval, c.SubType), c.Fields) << c.SubType;

  // 93784005 ms is 1 day, 2 hours, 3 minutes, 4 seconds and 5 ms. The leading field takes
  // everything above it, so stHourToMinute shows 26 hours, and whatever lies below the last field
  // is dropped. In the sixth case all 4005 ms stay in one field.
  struct DTCase {
    int64_t Interval;
    TORVSubTypeCode SubType;
    TORVParsedDayTimeInterval Fields;
  } dt[] = {
      {93784005, stDayToMSecond, {1, 2, 3, 4, 5}},
      {93784005, stDayToSecond, {1, 2, 3, 4, 0}},
      {93784005, stDay, {1, 0, 0, 0, 0}},
      {93784005, stHourToMinute, {0, 26, 3, 0, 0}},
      {-90000, stMinuteToSecond, {0, 0, -1, -30, 0}},
      {-1800000, stHourToMinute, {0, 0, -30, 0, 0}},
      {4005, stSecondToMSecond, {0, 0, 0, 4, 5}},
      {4005, stMSecond, {0, 0, 0, 0, 4005}},
      {180000000, stHour, {0, 50, 0, 0, 0}},
      {93784005, 40, {}},  // not a contiguous run of fields
      // A leading day count beyond 32 bits stays exact.
      {std::numeric_limits<int64_t>::max(), stDay, {106751991167, 0, 0, 0, 0}},
  };
  for (const DTCase& c : dt) {
    EXPECT_EQ(ParseDayTimeInterval(c.Interval, c.SubType), c.Fields) << c.Interval << " " << c.SubType;
  }

  int64_t interval = 0;
  EXPECT_TRUE(MakeDayTimeInterval({1, 2, 3, 4, 5}, interval));
  EXPECT_EQ(interval, 93784005);
  // That many days cannot be expressed in 64-bit milliseconds. The overflow has to be reported as
  // false with the interval set to 0, not wrapped round.
  EXPECT_FALSE(MakeDayTimeInterval({std::numeric_limits<int64_t>::max(), 0, 0, 0, 0}, interval));
  EXPECT_EQ(interval, 0);
  int32_t months = 0;
  EXPECT_TRUE(MakeYearMonthInterval({-1, -2}, months));
  EXPECT_EQ(months, -14);
  EXPECT_FALSE(MakeYearMonthInterval({std::numeric_limits<int32_t>::max(), 0}, months));
}

TEST(DateTime, YearMonthArithmeticClampsToTheMonthEnd) {
  // The target month is found first and the day is then cut to that month's last day: 31 January
  // 2024 plus a month is the 29th, a year earlier the 28th. Adding -13 months has to agree with
  // subtracting 13.
  struct Case {
    int32_t From;
    int32_t Interval;
    TORVSubTypeCode SubType;
    bool Subtract;
    int32_t To;
  } cases[] = {
      {D(2024, 1, 31), 1, stMonth, false, D(2024, 2, 29)},
      {D(2023, 1, 31), 1, stMonth, false, D(2023, 2, 28)},
      {D(2024, 2, 29), 12, stMonth, false, D(2025, 2, 28)},
      {D(2024, 2, 29), 12, stYear, false, D(2025, 2, 28)},
      {D(2024, 5, 31), 14, stYear, false, D(2025, 5, 31)},  // Year drops the 2 months
      {D(2024, 5, 31), 14, stYearToMonth, false, D(2025, 7, 31)},
      {D(2024, 3, 31), 1, stMonth, true, D(2024, 2, 29)},
      {D(2024, 1, 15), 13, stMonth, true, D(2022, 12, 15)},
      {D(2024, 1, 15), -13, stYearToMonth, false, D(2022, 12, 15)},
      {D(2024, 1, 15), 7, 99, false, D(2024, 1, 15)},  // an invalid subtype has no fields
  };
  for (const Case& c : cases) {
    const int32_t to = c.Subtract ? SubtractYearMonthIntervalFromDate(c.From, c.Interval, c.SubType)
                                  : AddYearMonthIntervalToDate(c.From, c.Interval, c.SubType);
    EXPECT_EQ(to, c.To) << c.From << " " << c.Interval << " " << c.SubType;
  }
  // The date part moves as it does for a plain date, and the time of day goes through untouched
  // down to the millisecond.
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(TS(2024, 1, 31, 13, 45, 10, 250), 1, stMonth),
            TS(2024, 2, 29, 13, 45, 10, 250));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(TS(2024, 3, 31, 0, 0, 0, 1), 1, stMonth),
            TS(2024, 2, 29, 0, 0, 0, 1));
}

TEST(DateTime, DayTimeArithmeticOnTimeStampsCarriesIntoTheDate) {
  // 93600000 ms is 26 hours, or 1 day and 2 hours. From 23:00 the two hours pass midnight into 1
  // January and the day adds one more; the subtraction must lead back to the starting stamp.
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2024, 12, 31, 23, 0), 93600000, stDayToHour),
            TS(2025, 1, 2, 1, 0));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(TS(2025, 1, 2, 1, 0), 93600000, stDayToHour),
            TS(2024, 12, 31, 23, 0));
  // Fields outside the subtype do not take part.
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2024, 2, 28, 12, 0), 93784005, stDay), TS(2024, 2, 29, 12, 0));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(TS(2024, 2, 28, 12, 0), -1, stMSecond),
            TS(2024, 2, 28, 11, 59, 59, 999));
}

TEST(DateTime, TimeArithmeticWrapsAroundMidnight) {
  // A time has no date to carry into, so results are taken modulo one day. The smallest 64-bit
  // interval is the hard case, as it cannot be negated: its remainder by 86400000 is -25975808,
  // and adding a day gives 60424192.
  struct Case {
    int32_t From;
    int64_t Interval;
    TORVSubTypeCode SubType;
    bool Subtract;
    int32_t To;
  } cases[] = {
      {T(23, 0), 7200000, stHour, false, T(1, 0)},
      {T(0, 30), 3600000, stHour, true, T(23, 30)},
      {T(10, 0), 93600000, stDayToHour, false, T(12, 0)},  // the day is ignored
      {T(10, 0), 93600000, stHour, false, T(12, 0)},       // 26 hours
      {T(10, 0), -90000, stMinuteToSecond, false, T(9, 58, 30)},
      {T(0, 0), std::numeric_limits<int64_t>::min(), stMSecond, false, 60424192},
      {T(23, 59, 59, 999), 1, stMSecond, false, 0},
  };
  for (const Case& c : cases) {
    const int32_t to = c.Subtract ? SubtractDayTimeIntervalFromTime(c.From, c.Interval, c.SubType)
                                  : AddDayTimeIntervalToTime(c.From, c.Interval, c.SubType);
    EXPECT_EQ(to, c.To) << c.From << " " << c.Interval;
  }
}

TEST(DateTime, ResultsOutsideTheValidDatesRaiseTheRangeError) {
  // The message shows the fields the result would have had, so the calculation must get as far as
  // year 100001 before it is refused. The clamped day can be seen there too.
  EORVException e = ExpectRangeError([] { AddYearMonthIntervalToDate(D(100000, 12, 31), 1, stMonth); });
  EXPECT_NE(e.ErrorMsg().find(u"100001-01-31"), TORVString::npos) << StringToUtf8(e.ErrorMsg());
  EXPECT_NE(e.ErrorMsg().find(u"Date type"), TORVString::npos);

  // Going below year 1 passes through year 0 in the message: March of year 1 less three months is
  // 0000-12.
  e = ExpectRangeError([] { SubtractYearMonthIntervalFromDate(D(1, 3, 31), 3, stMonth); });
  EXPECT_NE(e.ErrorMsg().find(u"0000-12-31"), TORVString::npos) << StringToUtf8(e.ErrorMsg());

  e = ExpectRangeError([] { SubtractDayTimeIntervalFromTimeStamp(TS(1, 1, 1, 0, 30), 3600000, stHour); });
  EXPECT_NE(e.ErrorMsg().find(u"0000-12-31 23:30"), TORVString::npos) << StringToUtf8(e.ErrorMsg());
  EXPECT_NE(e.ErrorMsg().find(u"Timestamp type"), TORVString::npos);

  e = ExpectRangeError([] { AddYearMonthIntervalToTimeStamp(TS(100000, 12, 31, 8, 0), 12, stYear); });
  EXPECT_NE(e.ErrorMsg().find(u"100001-12-31 08:00"), TORVString::npos) << StringToUtf8(e.ErrorMsg());

  // The sum does not fit in 64 bits at all, so it has to be caught before the addition can
  // overflow.
  ExpectRangeError([] {
    AddDayTimeIntervalToTimeStamp(TS(2024, 1, 1, 0, 0), std::numeric_limits<int64_t>::max(), stMSecond);
  });
  // A date of 0 holds no date; arithmetic on it is refused, not answered with 0.
  ExpectRangeError([] { AddYearMonthIntervalToDate(0, 1, stMonth); });
  // A time turned into a stamp has date 0, and it is refused although adding one millisecond would
  // not overflow.
  ExpectRangeError([] { AddDayTimeIntervalToTimeStamp(TimeToTimeStamp(T(10, 0)), 1, stMSecond); });
  // The other side of the limit: the result, 30 December 100000, is still valid and must pass.
  EXPECT_NO_THROW(AddYearMonthIntervalToDate(D(100000, 11, 30), 1, stMonth));
}

TEST(DateTime, DifferencesKeepOnlyTheSubtypeFields) {
  // Months are counted from year and month alone, so 29 February to 1 March is one month although
  // just a day lies between.
  EXPECT_EQ(SubtractDateFromDateAsYearMonthInterval(D(2024, 3, 1), D(2024, 2, 29), stMonth), 1);
  EXPECT_EQ(SubtractDateFromDateAsYearMonthInterval(D(2024, 3, 1), D(2024, 2, 29), stYear), 0);
  // The difference is -26 months; whole years are kept by cutting towards zero, which gives -24
  // and not -36.
  EXPECT_EQ(SubtractDateFromDateAsYearMonthInterval(D(2022, 1, 1), D(2024, 3, 1), stYear), -24);
  EXPECT_EQ(SubtractDateFromDateAsYearMonthInterval(D(2022, 1, 1), D(2024, 3, 1), stYearToMonth), -26);
  EXPECT_EQ(SubtractDateFromDateAsDayTimeInterval(D(2024, 3, 1), D(2024, 2, 28), stDay), 2 * MSecsPerDay);
  // The widest possible span, whose millisecond count needs 64 bits. The minuend is the first
  // argument, so the result is negative.
  EXPECT_EQ(SubtractDateFromDateAsDayTimeInterval(D(1, 1, 1), D(100000, 12, 31), stDay),
            -int64_t{MaxDate - 1} * MSecsPerDay);
  // 1 hour, 30 minutes, 15 seconds and 5 ms lose everything below the minute.
  EXPECT_EQ(SubtractTimeFromTimeAsDayTimeInterval(T(10, 30, 15, 5), T(9, 0), stHourToMinute),
            90 * MSecsPerMinute);
  // The real distance is one millisecond short of 25 hours, which leaves 24 full hours.
  EXPECT_EQ(SubtractTimeStampFromTimeStampAsDayTimeInterval(TS(2024, 1, 2, 1, 0), TS(2024, 1, 1, 0, 0, 0, 1),
                                                            stHour),
            24 * MSecsPerHour);
}

TEST(DateTime, MultiplyAndDivideScaleSingleFieldIntervalsOnly) {
  // The factor or divisor is the first argument and the interval the second. A subtype with more
  // than one field returns the interval unchanged, here 14 and not 42.
  EXPECT_EQ(MultiplyYearMonthInterval(3, 14, stYearToMonth), 14);
  EXPECT_EQ(MultiplyYearMonthInterval(3, 14, stMonth), 42);
  // The interval is reduced to its subtype before the scaling: 14 months hold one whole year, and
  // three times that is 36 months.
  EXPECT_EQ(MultiplyYearMonthInterval(3, 14, stYear), 36);
  // Quotients are cut towards zero: -14 / 4 gives -3. Two lines further on, half of -7 hours is -3
  // full hours for the same reason.
  EXPECT_EQ(DivideYearMonthInterval(4, -14, stMonth), -3);
  EXPECT_EQ(DivideYearMonthInterval(2, 36, stYear), 12);
  EXPECT_EQ(MultiplyDayTimeInterval(2, 93784005, stDayToMSecond), 93784005);
  EXPECT_EQ(MultiplyDayTimeInterval(-2, 3 * MSecsPerDay, stDay), -6 * MSecsPerDay);
  EXPECT_EQ(DivideDayTimeInterval(2, -7 * MSecsPerHour, stHour), -3 * MSecsPerHour);
  EXPECT_EQ(DivideDayTimeInterval(1000, 4005, stMSecond), 4);

  ExpectRangeError([] { MultiplyYearMonthInterval(1000, 1000000000, stMonth); });
  // 2400000000 months exceed the largest 32-bit value, 2147483647, although each operand fits.
  ExpectRangeError([] { MultiplyYearMonthInterval(2, 1200000000, stYear); });
  ExpectRangeError([] { MultiplyDayTimeInterval(int64_t{1} << 40, MSecsPerDay * 1000, stDay); });
  // The smallest 64-bit number has no positive counterpart, so this division overflows and needs
  // its own check. Zero divisors below are reported as the same range error.
  ExpectRangeError([] { DivideDayTimeInterval(-1, std::numeric_limits<int64_t>::min(), stMSecond); });
  ExpectRangeError([] { DivideYearMonthInterval(0, 5, stMonth); });
  ExpectRangeError([] { DivideDayTimeInterval(0, 5, stMSecond); });
}

TEST(DateTime, IsoWeeksAndDays) {
  // An ISO week belongs to the year that holds its Thursday. Sunday 3 January 2021 is therefore
  // still in week 53 of 2020, and week 1 starts on the Monday after it.
  EXPECT_EQ(ISOWeekNumber(D(2021, 1, 3)), 53);
  EXPECT_EQ(ISOWeekNumber(D(2021, 1, 4)), 1);
  EXPECT_EQ(ISOWeekNumber(D(2024, 12, 30)), 1);  // week 1 of 2025
  EXPECT_EQ(ISOWeekNumber(D(2020, 12, 31)), 53);
  EXPECT_EQ(ISOWeekNumber(D(2024, 5, 6)), 19);
  EXPECT_EQ(ISODayOfWeek(D(2024, 1, 1)), 1);
  EXPECT_EQ(ISODayOfWeek(1), 1);
  EXPECT_EQ(ISODayOfWeek(D(2024, 5, 5)), 7);
  // Day numbers outside the valid range still give a weekday 1..7.
  EXPECT_EQ(ISODayOfWeek(0), 7);
  // Subtracting 1 first would overflow at this value. The remainder of -2147483648 by 7 is -2,
  // which corresponds to weekday 5.
  EXPECT_EQ(ISODayOfWeek(INT32_MIN), 5);
  EXPECT_EQ(ISODayOfYear(D(2024, 12, 31)), 366);
  EXPECT_EQ(ISODayOfYear(D(2023, 1, 1)), 1);
  // The result is the Monday of week 1, which may lie in the old year: for 2025 it is 30 December
  // 2024. Day 1 is itself a Monday, so year 1 begins there.
  EXPECT_EQ(ISOBeginOfYear(2021), D(2021, 1, 4));
  EXPECT_EQ(ISOBeginOfYear(2025), D(2024, 12, 30));
  EXPECT_EQ(ISOBeginOfYear(1), 1);

  // Over two centuries the week number changes only on Mondays, by one or
  // back to week 1.
  int32_t previous = ISOWeekNumber(D(1999, 12, 31));
  // The previous week is carried along, so the first date is checked against the last day of 1999.
  // ASSERT stops the loop at the first break and avoids thousands of follow-up failures.
  for (int32_t date = D(2000, 1, 1); date <= D(2200, 12, 31); ++date) {
    const int32_t week = ISOWeekNumber(date);
    if (ISODayOfWeek(date) != 1) {
      ASSERT_EQ(week, previous) << date;
    } else {
      ASSERT_TRUE(week == previous + 1 || (week == 1 && (previous == 52 || previous == 53))) << date;
    }
    previous = week;
  }
}

TEST(DateTime, WeekdayOfMonthForSchedules) {
  // Which counts the weekday's occurrences in the month, and 5 stands for the last one even if
  // there are just four. 27 May 2024 is the fourth Monday and also the last, so it matches both 4
  // and 5, while the 20th does not match 5. A Which of 0 or 6 and a weekday of 8 give false.
  struct Case {
    int32_t Date;
    int32_t Which;
    int32_t DayOfWeek;
    bool Result;
  } cases[] = {
      {D(2024, 5, 6), 1, 1, true},   {D(2024, 5, 13), 1, 1, false}, {D(2024, 5, 13), 2, 1, true},
      {D(2024, 5, 27), 4, 1, true},  {D(2024, 5, 27), 5, 1, true},  {D(2024, 5, 20), 5, 1, false},
      {D(2024, 5, 1), 1, 3, true},   {D(2024, 5, 31), 5, 5, true},  {D(2024, 5, 6), 6, 1, false},
      {D(2024, 5, 6), 1, 8, false},  {D(2024, 5, 6), 0, 1, false},  {D(2024, 2, 29), 5, 4, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDayofMonth(c.Date, c.Which, c.DayOfWeek), c.Result) << c.Date << " " << c.Which;
  }
  EXPECT_EQ(LastDayOfMonth(D(2024, 2, 10)), D(2024, 2, 29));
  EXPECT_EQ(LastDayOfMonth(D(2024, 12, 1)), D(2024, 12, 31));
  // The last month of the range has no valid month after it, so the answer must not depend on a
  // date in year 100001.
  EXPECT_EQ(LastDayOfMonth(D(100000, 12, 5)), MaxDate);
}

TEST(DateTime, SmallCalendarHelpers) {
  const int64_t t = TS(2024, 5, 6, 10, 0);
  // Partial seconds are dropped towards zero in both directions, so 1999 ms counts as 1 or -1.
  EXPECT_EQ(GetSecondsBetween(t, t + 1999), 1);
  EXPECT_EQ(GetSecondsBetween(t + 1999, t), -1);

  int32_t time = T(10, 0, 5, 123);
  // Replaces the millisecond part and leaves the rest alone. A value outside 0 to 999 resets the
  // whole time to 0, not just that part.
  SetMilliSeconds(time, 7);
  EXPECT_EQ(time, T(10, 0, 5, 7));
  SetMilliSeconds(time, 1000);
  EXPECT_EQ(time, 0);

  // Output starts at the largest unit that is not zero and then lists the smaller ones, zeros
  // included. 3640 seconds are one hour and 40 seconds, so "0 Minutes" appears between them. The
  // trailing blank is part of the text.
  EXPECT_EQ(TextTimeInterval(3640), u"1 Hour, 0 Minutes, 40 Seconds ");
  EXPECT_EQ(TextTimeInterval(0), u"");
  EXPECT_EQ(TextTimeInterval(1), u"1 Second ");
  // A month counts as 31 days here, 2678400 seconds. The two blanks before "Weeks" are part of the
  // expected output.
  EXPECT_EQ(TextTimeInterval(2678400 + 604800 * 2 + 60),
            u"1 Month, 2  Weeks, 0 Days, 0 Hours, 1 Minute, 0 Seconds ");
}

TEST(DateTime, NativeDateTimeConversions) {
  // A native value counts days from 1899-12-30, whose day number is NativeDateDelta; the fraction
  // is the time of day.
  EXPECT_EQ(NativeDateTimeToTimeStamp(0.0), DateToTimeStamp(NativeDateDelta, false));
  EXPECT_EQ(NativeDateTimeToTimeStamp(45418.5), TS(2024, 5, 6, 12, 0));
  // Negative values count days back but keep the time of day forward.
  EXPECT_EQ(NativeDateTimeToTimeStamp(-1.25), TS(1899, 12, 29, 6, 0));
  EXPECT_EQ(NativeDateTimeToTimeStamp(-0.75), TS(1899, 12, 30, 18, 0));
  // The date is cut and not rounded, so a moment shortly before midnight stays on its own day.
  EXPECT_EQ(NativeDateToDate(45418.999), D(2024, 5, 6));
  EXPECT_EQ(NativeTimeToTime(0.25), T(6, 0));

  EXPECT_DOUBLE_EQ(TimeStampToNativeDateTime(TS(2024, 5, 6, 12, 0)), 45418.5);
  EXPECT_DOUBLE_EQ(TimeStampToNativeDateTime(TS(1899, 12, 29, 6, 0)), -1.25);
  EXPECT_DOUBLE_EQ(TimeToNativeTime(T(18, 0)), 0.75);
  EXPECT_DOUBLE_EQ(DateToNativeDate(D(1900, 1, 1)), 2.0);
  // One millisecond is not an exact binary fraction of a day, so the way back must round to the
  // nearest millisecond. The stamps lie on both sides of the native zero, where the sign handling
  // differs.
  for (int64_t stamp : {TS(1, 1, 1, 0, 0, 0, 1), TS(1899, 12, 1, 23, 59, 59, 999), TS(2024, 5, 6, 13, 45, 10, 250),
                        TS(9999, 12, 31, 23, 59, 59, 999)}) {
    EXPECT_EQ(NativeDateTimeToTimeStamp(TimeStampToNativeDateTime(stamp)), stamp);
  }

  // NaN and huge values have to be refused before the conversion to an integer, which C++ leaves
  // undefined for them. The last value is finite but falls on day -1, before the first valid date.
  ExpectRangeError([] { NativeDateTimeToTimeStamp(std::nan("")); });
  ExpectRangeError([] { NativeDateTimeToTimeStamp(1e300); });
  ExpectRangeError([] { NativeDateTimeToTimeStamp(-693595.0); });
}

TEST(DateTime, CurrentTimeStampFollowsTheSystemClock) {
  using namespace std::chrono;
  const int64_t unixMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t expected = int64_t{719163} * MSecsPerDay + unixMs;
  // The clock moves on between the two readings, so five seconds of difference are allowed.
  EXPECT_NEAR(static_cast<double>(CurrentTimeStamp(true)), static_cast<double>(expected), 5000.0);
  EXPECT_EQ(DateFromTimeStamp(CurrentTimeStamp(true)), CurrentDate(true));
  EXPECT_GE(GetCurrentYear(), 2024);
  // The local time depends on the machine's zone, so just its range within the day can be checked.
  const int32_t local = CurrentTime(false);
  EXPECT_TRUE(local >= 0 && local < MSecsPerDay);
}

// The process's zone, set for a test and put back after it.
class TZoneScope {
 public:
  // The old setting is copied into a string, because the pointer from getenv may no longer hold
  // once the variable is set again.
  TZoneScope() {
    if (const char* Old = getenv("TZ")) FOld = Old;
  }
  // An unset TZ differs from an empty one, hence the optional: a variable that was missing is
  // removed again. The tzset call makes the C library take up the restored zone.
  ~TZoneScope() {
    if (FOld.has_value())
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TZoneScope(const TZoneScope&) = delete;
  TZoneScope& operator=(const TZoneScope&) = delete;
  // Changes the environment of the whole process, so other threads see the new zone too.
  void Set(const char* Zone) {
    setenv("TZ", Zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

// The stamp of each clock reading, kept per second or not, is the one its
// full split makes: repeated seconds (the kept path), seconds around
// midnight and the year's ends, readings taken back, both kinds
// interleaved, and seconds no stamp can hold, which must not leave a
// stale second behind. Local time runs in a zone with daylight saving,
// whose switches are among the seconds, so that UTC and local stamps
// differ; a fresh thread starts with nothing kept.
TEST(DateTime, ClockTimeStampMatchesTheSplitOfEveryReading) {
  TZoneScope Zone;
  // POSIX offsets count westwards, so CET-1 is one hour ahead of UTC. Summer time runs from the
  // last Sunday of March to the last Sunday of October.
  Zone.Set("CET-1CEST,M3.5.0,M10.5.0/3");
  std::thread Reader([] {
    // Most seconds come in pairs on either side of an edge. 1711846800 is 01:00 UTC on 31 March
    // 2024, when summer time starts, and 1729990800 is the same hour on 27 October, when it ends.
    // -62135596800 is the first second of year 1 and the one after it in the list lies just before
    // that year.
    const std::vector<int64_t> Seconds = {
        0,           1,           86399,        86400,        951782399,   951782400,   1704067199,
        1704067200,  1711846799,  1711846800,  1729990799,  1729990800,  1735689599,  1735689600,
        253402300799, 253402300800, -62135596800, -62135596801, 100000000000, -100000000000};
    // The reference result, worked out from the reading each time. It is 0 when the reading cannot
    // be split, and MakeTimeStamp likewise leaves 0 for fields it refuses, so its result needs no
    // check here.
    auto Expected = [](int64_t Second, int32_t Nanoseconds, bool UTC) {
      TORVClockFields C;
      int64_t Stamp = 0;
      if (!SplitClockTime(Second, Nanoseconds, UTC, C)) return int64_t{0};
      MakeTimeStamp({{C.Year, C.Month, C.Day}, {C.Hour, C.Minute, C.Second, C.MSecond}}, Stamp, false);
      return Stamp;
    };
    // The seed differs from run to run and is printed on failure, so that a failing sequence can
    // be repeated.
    const uint32_t Seed = std::random_device{}();
    std::mt19937 Random(Seed);
    std::uniform_int_distribution<size_t> Pick(0, Seconds.size() - 1);
    std::uniform_int_distribution<int32_t> Nanos(0, 999999999);
    int64_t Second = Seconds[0];
    for (int32_t Step = 0; Step < 4000; ++Step) {
      // Most steps read the same second again, as calls within one do.
      if (Random() % 4 == 0) Second = Seconds[Pick(Random)];
      // One reading in eight is put on the very first or last nanosecond of the second, where the
      // millisecond must be 0 or 999 and must not round up into the next second.
      const int32_t Nanoseconds = Random() % 8 == 0 ? (Random() % 2 == 0 ? 0 : 999999999) : Nanos(Random);
      const bool UTC = Random() % 2 == 0;
      ASSERT_EQ(ClockTimeStamp(Second, Nanoseconds, UTC), Expected(Second, Nanoseconds, UTC))
          << "seed " << Seed << " step " << Step << " second " << Second << " ns " << Nanoseconds << " utc " << UTC;
    }
  });
  // The join has to come before the scope ends, because the restored zone would otherwise change
  // under the running thread. An ASSERT failing in the lambda leaves just that lambda, so this
  // line is still reached.
  Reader.join();
}

// A process that sets another zone while it runs gets the new zone's local
// stamp at once, within the very second a stamp was kept for, and the UTC
// stamp stays what it was.
TEST(DateTime, ALocalStampFollowsAZoneSetWithinItsSecond) {
  TZoneScope Scope;
  std::thread Reader([&Scope] {
    // This is midnight UTC on 1 January 2025, so zones west of Greenwich still have 31 December
    // 2024 and a stale stamp would be wrong in the date as well as the hour.
    const int64_t Second = 1735689600;
    const int32_t Nanoseconds = 250000000;
    // Splits the reading afresh in whatever zone is set at the time of the call. It uses EXPECT
    // because the lambda returns a value.
    auto Split = [&](bool UTC) {
      TORVClockFields C;
      int64_t Stamp = 0;
      EXPECT_TRUE(SplitClockTime(Second, Nanoseconds, UTC, C));
      MakeTimeStamp({{C.Year, C.Month, C.Day}, {C.Hour, C.Minute, C.Second, C.MSecond}}, Stamp, false);
      return Stamp;
    };
    // Taken once, before the zone is changed, so that the loop can show that no zone affects it.
    const int64_t UTCStamp = Split(true);
    // The first zone comes back at the end, so a return to an earlier zone must be noticed too.
    // XXX-2 shows that the offset in the string counts and not a known zone name.
    for (const char* Zone : {"JST-9", "UTC0", "EST5EDT,M3.2.0,M11.1.0", "XXX-2", "JST-9"}) {
      SCOPED_TRACE(Zone);
      Scope.Set(Zone);
      // The local stamp is read right after the change, while the second is the same as before, so
      // the second alone cannot tell that a kept stamp is out of date.
      EXPECT_EQ(ClockTimeStamp(Second, Nanoseconds, false), Split(false));
      EXPECT_EQ(ClockTimeStamp(Second, Nanoseconds, true), UTCStamp);
    }
  });
  Reader.join();
}

}  // namespace
}  // namespace orv
