// The interval types of the component layer and the engine subtypes they
// stand for.
//
// Scoped: core already names the data type code dtUnknown, which the
// day-time type's own dtUnknown would collide with.
#pragma once

#include <cstdint>

#include "core/orvtypefunc.h"

namespace orv {

enum class TORVYearMonthIntervalType : uint8_t { ymUnknown, ymYear, ymMonth, ymYearMonth };

enum class TORVDayTimeIntervalType : uint8_t {
  dtUnknown,
  dtDay,
  dtHour,
  dtMinute,
  dtSecond,
  dtMSecond,
  dtDayHour,
  dtDayMinute,
  dtDaySecond,
  dtDayMSecond,
  dtHourMinute,
  dtHourSecond,
  dtHourMSecond,
  dtMinuteSecond,
  dtMinuteMSecond,
  dtSecondMSecond
};

// The engine subtype; False for the unknown type, which has none.
bool YearMonthIntervalSubType(TORVYearMonthIntervalType Value, TORVSubTypeCode& SubType);
bool DayTimeIntervalSubType(TORVDayTimeIntervalType Value, TORVSubTypeCode& SubType);

}  // namespace orv
