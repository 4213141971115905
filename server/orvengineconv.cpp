// The engine component's SQL literal conversions and date arithmetic on
// native date-times, over the engine core's formatters, parsers and
// interval operations.
#include <cstdint>

#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "server/orvcompmsgs.h"
#include "server/orvengine.h"
#include "server/orvparamconv.h"

namespace orv {

namespace {

// Call with the interval type's subtype; Unknown for the unknown type,
// which has none.
template <typename TResult, typename TCall>
TResult WithYearMonthSubType(TORVYearMonthIntervalType Type, TResult Unknown, TCall Call) {
  // Only a starting value: Call sees SubType after the lookup has filled it, and does not run at
  // all when the lookup fails.
  TORVSubTypeCode SubType = stNone;
  if (!YearMonthIntervalSubType(Type, SubType)) return Unknown;
  return Call(SubType);
}

// The day-time twin of WithYearMonthSubType. TResult is deduced from the Unknown argument alone,
// and whatever Call returns is converted to it, so the type of the fallback a caller passes also
// fixes the width of the result.
template <typename TResult, typename TCall>
TResult WithDayTimeSubType(TORVDayTimeIntervalType Type, TResult Unknown, TCall Call) {
  TORVSubTypeCode SubType = stNone;
  if (!DayTimeIntervalSubType(Type, SubType)) return Unknown;
  return Call(SubType);
}

}  // namespace

TORVString TORVEngine::QuotedSQLStr(const TORVString& Value) const { return ConvertToLiteral(Value); }

// The orv:: prefix matters in this and the other methods that share their name with a core
// function. Inside the class the plain name finds the member first and hides the core function;
// here the converted date would turn back into a double and the method would call itself without
// end.
TORVString TORVEngine::DateToSQLStr(double Value) const { return orv::DateToSQLStr(NativeDateToDate(Value)); }

TORVString TORVEngine::TimeToSQLStr(double Value, bool MilitaryTime) const {
  return orv::TimeToSQLStr(NativeTimeToTime(Value), MilitaryTime);
}

TORVString TORVEngine::DateTimeToSQLStr(double Value, bool MilitaryTime) const {
  // Needs no prefix, because no member is called TimeStampToSQLStr.
  return TimeStampToSQLStr(NativeDateTimeToTimeStamp(Value), MilitaryTime);
}

double TORVEngine::SQLStrToDate(const TORVString& Value) const {
  int32_t Date = 0;
  // The core parser reports bad text by returning false, and SQLConvertError turns that into an
  // exception, so the conversion below only sees a date that was parsed. The other SQLStrTo
  // methods follow the same pattern, each with its own message.
  if (!orv::SQLStrToDate(Value, Date)) SQLConvertError(ORV_INVALID_SQL_DATE_MSG);
  return DateToNativeDate(Date);
}

double TORVEngine::SQLStrToTime(const TORVString& Value) const {
  int32_t Time = 0;
  if (!orv::SQLStrToTime(Value, Time)) SQLConvertError(ORV_INVALID_SQL_TIME_MSG);
  return TimeToNativeTime(Time);
}

double TORVEngine::SQLStrToDateTime(const TORVString& Value) const {
  int64_t TimeStamp = 0;
  // The core works on a 64-bit timestamp, while the caller gets a native date-time, so the parsed
  // value takes one more conversion on the way out.
  if (!SQLStrToTimeStamp(Value, TimeStamp)) SQLConvertError(ORV_INVALID_SQL_DATETIME_MSG);
  return TimeStampToNativeDateTime(TimeStamp);
}

TORVString TORVEngine::YearMonthIntervalToSQLStr(int32_t Value, TORVYearMonthIntervalType YearMonthIntervalType) const {
  TORVSubTypeCode SubType = stNone;
  // The type is checked before any formatting, so an unknown one gives the empty text whatever
  // Value holds.
  if (!YearMonthIntervalSubType(YearMonthIntervalType, SubType)) return {};
  return orv::YearMonthIntervalToSQLStr(Value, SubType);
}

int32_t TORVEngine::SQLStrToYearMonthInterval(const TORVString& Value,
                                              TORVYearMonthIntervalType YearMonthIntervalType) const {
  TORVSubTypeCode SubType = stNone;
  // This test comes before the parse, so with an unknown type even malformed text gives 0 and no
  // exception. A caller can't tell that 0 from a parsed interval of zero.
  if (!YearMonthIntervalSubType(YearMonthIntervalType, SubType)) return 0;
  int32_t Interval = 0;
  if (!orv::SQLStrToYearMonthInterval(Value, SubType, Interval)) SQLConvertError(ORV_INVALID_SQL_YEARMONTH_MSG);
  return Interval;
}

TORVString TORVEngine::DayTimeIntervalToSQLStr(int64_t Value, TORVDayTimeIntervalType DayTimeIntervalType) const {
  TORVSubTypeCode SubType = stNone;
  if (!DayTimeIntervalSubType(DayTimeIntervalType, SubType)) return {};
  return orv::DayTimeIntervalToSQLStr(Value, SubType);
}

int64_t TORVEngine::SQLStrToDayTimeInterval(const TORVString& Value,
                                            TORVDayTimeIntervalType DayTimeIntervalType) const {
  TORVSubTypeCode SubType = stNone;
  // As with year-month intervals, the unknown type wins over bad text: the result is 0 and Value
  // is never parsed.
  if (!DayTimeIntervalSubType(DayTimeIntervalType, SubType)) return 0;
  int64_t Interval = 0;
  if (!orv::SQLStrToDayTimeInterval(Value, SubType, Interval)) SQLConvertError(ORV_INVALID_SQL_DAYTIME_MSG);
  return Interval;
}

TORVString TORVEngine::BooleanToSQLStr(bool Value) const { return orv::BooleanToSQLStr(Value); }

bool TORVEngine::SQLStrToBoolean(const TORVString& Value) const {
  bool Result = false;
  if (!orv::SQLStrToBoolean(Value, Result)) SQLConvertError(ORV_INVALID_SQL_BOOLEAN_MSG);
  return Result;
}

// Without the prefix this would call itself with the very same argument.
TORVString TORVEngine::FloatToSQLStr(double Value) const { return orv::FloatToSQLStr(Value); }

double TORVEngine::SQLStrToFloat(const TORVString& Value) const {
  double Result = 0;
  if (!orv::SQLStrToFloat(Value, Result)) SQLConvertError(ORV_INVALID_SQL_FLOAT_MSG);
  return Result;
}

// Scale is needed only in this direction; SQLStrToCurr takes the text alone.
TORVString TORVEngine::CurrToSQLStr(TORVCurrency Value, int32_t Scale) const { return DecimalToSQLStr(Value, Scale); }

TORVCurrency TORVEngine::SQLStrToCurr(const TORVString& Value) const {
  TORVCurrency Result;
  if (!SQLStrToDecimal(Value, Result)) SQLConvertError(ORV_INVALID_SQL_CURRENCY_MSG);
  return Result;
}

TORVString TORVEngine::BinaryToSQLStr(const TORVBytes& Value) const { return orv::BinaryToSQLStr(Value); }

TORVBytes TORVEngine::SQLStrToBinary(const TORVString& Value) const {
  TORVBytes Result;
  if (!orv::SQLStrToBinary(Value, Result)) SQLConvertError(ORV_INVALID_SQL_BINARY_MSG);
  return Result;
}

double TORVEngine::AddYearMonthToDate(double Value, int32_t YearMonthInterval, TORVYearMonthIntervalType Type) const {
  // Value serves as the fallback too, which makes TResult a double. With an unknown type it comes
  // back exactly as passed, since it skips the conversion to a core date and back. The lambda may
  // capture by reference because the helper runs it before returning.
  return WithYearMonthSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return DateToNativeDate(AddYearMonthIntervalToDate(NativeDateToDate(Value), YearMonthInterval, SubType));
  });
}

double TORVEngine::AddYearMonthToDateTime(double Value, int32_t YearMonthInterval,
                                          TORVYearMonthIntervalType Type) const {
  // Goes through a timestamp rather than a date, the core form that stands for a native date-time
  // in this file.
  return WithYearMonthSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return TimeStampToNativeDateTime(
      AddYearMonthIntervalToTimeStamp(NativeDateTimeToTimeStamp(Value), YearMonthInterval, SubType));
  });
}

double TORVEngine::SubtractYearMonthFromDate(double Value, int32_t YearMonthInterval,
                                             TORVYearMonthIntervalType Type) const {
  // Subtraction has its own core operation; the interval is handed over with its sign unchanged,
  // so a caller must not negate it first.
  return WithYearMonthSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return DateToNativeDate(SubtractYearMonthIntervalFromDate(NativeDateToDate(Value), YearMonthInterval, SubType));
  });
}

double TORVEngine::SubtractYearMonthFromDateTime(double Value, int32_t YearMonthInterval,
                                                 TORVYearMonthIntervalType Type) const {
  return WithYearMonthSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return TimeStampToNativeDateTime(
      SubtractYearMonthIntervalFromTimeStamp(NativeDateTimeToTimeStamp(Value), YearMonthInterval, SubType));
  });
}

double TORVEngine::AddDayTimeToTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const {
  return WithDayTimeSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    // Works on a core time alone, with no date beside it that could take up a carry;
    // AddDayTimeToDateTime is the variant that has one.
    return TimeToNativeTime(AddDayTimeIntervalToTime(NativeTimeToTime(Value), DayTimeInterval, SubType));
  });
}

double TORVEngine::AddDayTimeToDateTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const {
  return WithDayTimeSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return TimeStampToNativeDateTime(
      AddDayTimeIntervalToTimeStamp(NativeDateTimeToTimeStamp(Value), DayTimeInterval, SubType));
  });
}

double TORVEngine::SubtractDayTimeFromTime(double Value, int64_t DayTimeInterval, TORVDayTimeIntervalType Type) const {
  // An unknown type returns Value itself, not 0, as in the other methods that shift a value; only
  // the differences below fall back to 0.
  return WithDayTimeSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return TimeToNativeTime(SubtractDayTimeIntervalFromTime(NativeTimeToTime(Value), DayTimeInterval, SubType));
  });
}

double TORVEngine::SubtractDayTimeFromDateTime(double Value, int64_t DayTimeInterval,
                                               TORVDayTimeIntervalType Type) const {
  return WithDayTimeSubType(Type, Value, [&](TORVSubTypeCode SubType) {
    return TimeStampToNativeDateTime(
      SubtractDayTimeIntervalFromTimeStamp(NativeDateTimeToTimeStamp(Value), DayTimeInterval, SubType));
  });
}

int32_t TORVEngine::SubtractDateFromDateAsYearMonth(double FirstValue, double SecondValue,
                                                    TORVYearMonthIntervalType Type) const {
  // Year-month intervals are 32-bit throughout, so the fallback is spelled int32_t{0} to make
  // TResult match the declared return type.
  return WithYearMonthSubType(Type, int32_t{0}, [&](TORVSubTypeCode SubType) {
    return SubtractDateFromDateAsYearMonthInterval(NativeDateToDate(FirstValue), NativeDateToDate(SecondValue), SubType);
  });
}

int64_t TORVEngine::SubtractDateFromDateAsDayTime(double FirstValue, double SecondValue,
                                                  TORVDayTimeIntervalType Type) const {
  // The fallback has to be int64_t{0}. A plain 0 would make TResult an int, and the difference
  // would be narrowed inside the helper before it reached the 64-bit return type: a result of
  // 3,000,000,000 is above the 32-bit limit of 2,147,483,647 and would be lost.
  return WithDayTimeSubType(Type, int64_t{0}, [&](TORVSubTypeCode SubType) {
    return SubtractDateFromDateAsDayTimeInterval(NativeDateToDate(FirstValue), NativeDateToDate(SecondValue), SubType);
  });
}

int64_t TORVEngine::SubtractTimeFromTimeAsDayTime(double FirstValue, double SecondValue,
                                                  TORVDayTimeIntervalType Type) const {
  return WithDayTimeSubType(Type, int64_t{0}, [&](TORVSubTypeCode SubType) {
    // The operands keep the order of the parameters, first minus second; swapping them would turn
    // the sign of the interval round.
    return SubtractTimeFromTimeAsDayTimeInterval(NativeTimeToTime(FirstValue), NativeTimeToTime(SecondValue), SubType);
  });
}

int64_t TORVEngine::SubtractDateTimeFromDateTimeAsDayTime(double FirstValue, double SecondValue,
                                                          TORVDayTimeIntervalType Type) const {
  return WithDayTimeSubType(Type, int64_t{0}, [&](TORVSubTypeCode SubType) {
    // Both operands become timestamps before the subtraction, so the difference is taken on the
    // core's integers and not on the two doubles.
    return SubtractTimeStampFromTimeStampAsDayTimeInterval(NativeDateTimeToTimeStamp(FirstValue),
                                                         NativeDateTimeToTimeStamp(SecondValue), SubType);
  });
}

}  // namespace orv
