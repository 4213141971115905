/*
 * Translates interval types of the component layer into engine subtypes, by a switch for
 * year-month types and by a table for day-time ones. Both functions report success through the
 * result and leave SubType untouched when they return false.
 */
#include "server/orvintervaltype.h"

#include <iterator>

namespace orv {

bool YearMonthIntervalSubType(TORVYearMonthIntervalType Value, TORVSubTypeCode& SubType) {
  switch (Value) {
    case TORVYearMonthIntervalType::ymYear:
      SubType = stYear;
      return true;
    case TORVYearMonthIntervalType::ymMonth:
      SubType = stMonth;
      return true;
    case TORVYearMonthIntervalType::ymYearMonth:
      SubType = stYearToMonth;
      return true;
    default:
      return false;
  }
}

bool DayTimeIntervalSubType(TORVDayTimeIntervalType Value, TORVSubTypeCode& SubType) {
  using enum TORVDayTimeIntervalType;
  // Indexed by the enumerator's value, so the order must follow TORVDayTimeIntervalType: dtDayHour
  // is 6 and picks stDayToHour.
  static constexpr TORVSubTypeCode SubTypes[] = {
      stNone,         stDay,           stHour,        stMinute,          stSecond,
      stMSecond,      stDayToHour,     stDayToMinute, stDayToSecond,     stDayToMSecond,
      stHourToMinute, stHourToSecond,  stHourToMSecond, stMinuteToSecond, stMinuteToMSecond,
      stSecondToMSecond};
  const auto Index = static_cast<std::size_t>(Value);
  if (Value == dtUnknown || Index >= std::size(SubTypes)) return false;
  SubType = SubTypes[Index];
  return true;
}

}  // namespace orv
