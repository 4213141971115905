/*
 * Checks the engine component's conversions between SQL text and native values, and its date and
 * interval arithmetic. The engine is never started, as these methods work on a stopped one. Bad
 * text must raise EConvertError, while an unknown interval type must quietly give an empty or zero
 * result or leave the date as it was. The arithmetic tests build their dates with the free parsing
 * functions and mostly compare the result as SQL text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "server/orvdberror.h"
#include "server/orvengine.h"

namespace orv {
namespace {

// Frees the process-wide engine around each test, so settings left by one test can't change the
// next one's conversions.
class EngineConversion : public ::testing::Test {
 protected:
  void SetUp() override { FreeEngine(); }
  void TearDown() override { FreeEngine(); }

  static double NativeDate(const TORVString& Text) {
    int32_t Date = 0;
    // A failed parse is recorded but doesn't stop the helper, which goes on to convert whatever
    // Date then holds.
    EXPECT_TRUE(orv::SQLStrToDate(Text, Date));
    return DateToNativeDate(Date);
  }
  static double NativeDateTime(const TORVString& Text) {
    int64_t TimeStamp = 0;
    EXPECT_TRUE(SQLStrToTimeStamp(Text, TimeStamp));
    return TimeStampToNativeDateTime(TimeStamp);
  }
};

// Every parser's failure text, raised as EConvertError.
TEST_F(EngineConversion, BadTextRaisesEConvertErrorWithItsText) {
  TORVEngine& E = Engine();
  const std::pair<const char*, std::function<void()>> Cases[] = {
      {"Invalid SQL-formatted date string", [&] { E.SQLStrToDate(u"2024-13-01"); }},
      {"Invalid SQL-formatted time string", [&] { E.SQLStrToTime(u"25:00"); }},
      {"Invalid SQL date/time values", [&] { E.SQLStrToDateTime(u"yesterday"); }},
      {"Invalid SQL-formatted year-month interval string",
       [&] { E.SQLStrToYearMonthInterval(u"x", TORVYearMonthIntervalType::ymYear); }},
      {"Invalid SQL-formatted day-time interval string",
       [&] { E.SQLStrToDayTimeInterval(u"x", TORVDayTimeIntervalType::dtDay); }},
      {"Invalid SQL-formatted boolean string", [&] { E.SQLStrToBoolean(u"yes"); }},
      {"Invalid SQL-formatted float string", [&] { E.SQLStrToFloat(u"1.2.3"); }},
      {"Invalid SQL-formatted currency string", [&] { E.SQLStrToCurr(u"12a"); }},
      {"Invalid SQL-formatted binary string", [&] { E.SQLStrToBinary(u"ABC"); }},
  };
  for (const auto& [Text, Call] : Cases) {
    SCOPED_TRACE(Text);
    try {
      Call();
      // Reached only when the call returns normally. The failure is recorded and the loop moves on
      // to the next case, so one run reports every parser that accepts bad text.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& Error) {
      EXPECT_STREQ(Text, Error.what());
    }
  }
}

TEST_F(EngineConversion, LiteralsRoundTrip) {
  TORVEngine& E = Engine();
  EXPECT_EQ(u"'it''s'", E.QuotedSQLStr(u"it's"));
  EXPECT_EQ(u"2024-02-29", E.DateToSQLStr(E.SQLStrToDate(u"2024-02-29")));
  // The fraction is read as a decimal part, so .25 is 250 milliseconds and is written back with
  // three digits.
  EXPECT_EQ(u"13:45:01.250", E.TimeToSQLStr(E.SQLStrToTime(u"13:45:01.25"), true));
  EXPECT_EQ(u"2024-02-29 13:45", E.DateTimeToSQLStr(E.SQLStrToDateTime(u"2024-02-29 13:45"), true));
  EXPECT_TRUE(E.SQLStrToBoolean(u"true"));
  EXPECT_FALSE(E.SQLStrToBoolean(u"FaLsE"));
  EXPECT_EQ(u"TRUE", E.BooleanToSQLStr(true));
  EXPECT_EQ(u"12.00", E.CurrToSQLStr(TORVCurrency::FromInt(12), 2));
  // A currency is held as an integer scaled by 10000, so -1.5 is -15000.
  EXPECT_EQ(TORVCurrency::FromScaled(-15000), E.SQLStrToCurr(u"-1.5"));
  EXPECT_EQ(1.5, E.SQLStrToFloat(E.FloatToSQLStr(1.5)));
  EXPECT_EQ((TORVBytes{0x00, 0xAB}), E.SQLStrToBinary(E.BinaryToSQLStr({0x00, 0xAB})));
  // Year-month intervals are counted in months: 1 * 12 + 2 = 14. Writing 14 back pads the month to
  // two digits.
  EXPECT_EQ(14, E.SQLStrToYearMonthInterval(u"1-2", TORVYearMonthIntervalType::ymYearMonth));
  EXPECT_EQ(u"1-02", E.YearMonthIntervalToSQLStr(14, TORVYearMonthIntervalType::ymYearMonth));
  // Day-time intervals are counted in milliseconds: 86400000 + 3600000 + 60000 + 1000 + 1 =
  // 90061001.
  EXPECT_EQ(90061001, E.SQLStrToDayTimeInterval(u"1 01:01:01.001", TORVDayTimeIntervalType::dtDayMSecond));
}

TEST_F(EngineConversion, UnknownIntervalTypesGiveNothing) {
  TORVEngine& E = Engine();
  EXPECT_EQ(u"", E.YearMonthIntervalToSQLStr(14, TORVYearMonthIntervalType::ymUnknown));
  EXPECT_EQ(u"", E.DayTimeIntervalToSQLStr(14, TORVDayTimeIntervalType::dtUnknown));
  // The text is no valid interval, yet nothing is raised: the unknown type settles the result
  // before the text matters.
  EXPECT_EQ(0, E.SQLStrToYearMonthInterval(u"not checked", TORVYearMonthIntervalType::ymUnknown));
  EXPECT_EQ(0, E.SQLStrToDayTimeInterval(u"not checked", TORVDayTimeIntervalType::dtUnknown));
  const double Date = NativeDate(u"2024-01-31");
  EXPECT_EQ(Date, E.AddYearMonthToDate(Date, 1, TORVYearMonthIntervalType::ymUnknown));
  EXPECT_EQ(Date, E.SubtractDayTimeFromDateTime(Date, 5, TORVDayTimeIntervalType::dtUnknown));
  EXPECT_EQ(0, E.SubtractDateFromDateAsYearMonth(Date, 0, TORVYearMonthIntervalType::ymUnknown));
}

TEST_F(EngineConversion, DateArithmetic) {
  TORVEngine& E = Engine();
  using YM = TORVYearMonthIntervalType;
  using DT = TORVDayTimeIntervalType;
  // February has no 31st, so the day is cut back to the last one of the month, the 29th in a leap
  // year.
  EXPECT_EQ(u"2024-02-29", E.DateToSQLStr(E.AddYearMonthToDate(NativeDate(u"2024-01-31"), 1, YM::ymMonth)));
  EXPECT_EQ(u"2023-02-28", E.DateToSQLStr(E.SubtractYearMonthFromDate(NativeDate(u"2024-02-29"), 12, YM::ymMonth)));
  // The interval is in months even when its type is a year, so 12 moves the date by one year, not
  // twelve.
  EXPECT_EQ(u"2025-03-31 10:00",
            E.DateTimeToSQLStr(E.AddYearMonthToDateTime(NativeDateTime(u"2024-03-31 10:00"), 12, YM::ymYear), true));
  EXPECT_EQ(u"2024-03-01 01:00",
            E.DateTimeToSQLStr(
                E.AddDayTimeToDateTime(NativeDateTime(u"2024-02-29 23:00"), 7200000, DT::dtHour), true));
  // A time has no date to borrow from, so taking two hours from 01:00 wraps round to 23:00.
  EXPECT_EQ(u"23:00",
            E.TimeToSQLStr(E.SubtractDayTimeFromTime(E.SQLStrToTime(u"01:00"), 7200000, DT::dtHour), true));
  EXPECT_EQ(u"02:30", E.TimeToSQLStr(E.AddDayTimeToTime(E.SQLStrToTime(u"02:00"), 1800000, DT::dtMinute), true));
  EXPECT_EQ(13, E.SubtractDateFromDateAsYearMonth(NativeDate(u"2025-02-15"), NativeDate(u"2024-01-15"), YM::ymMonth));
  // The result is the first date less the second, so an earlier first date gives a negative
  // interval, here minus one day.
  EXPECT_EQ(-86400000,
            E.SubtractDateFromDateAsDayTime(NativeDate(u"2024-01-01"), NativeDate(u"2024-01-02"), DT::dtDay));
  EXPECT_EQ(1500, E.SubtractTimeFromTimeAsDayTime(E.SQLStrToTime(u"00:00:02"), E.SQLStrToTime(u"00:00:00.5"),
                                                  DT::dtSecondMSecond));
  // Text without a time means midnight, so the difference is 25 hours, or 90000000 milliseconds.
  EXPECT_EQ(90000000, E.SubtractDateTimeFromDateTimeAsDayTime(NativeDateTime(u"2024-03-02 01:00"),
                                                             NativeDateTime(u"2024-03-01"), DT::dtDayHour));
}

}  // namespace
}  // namespace orv
