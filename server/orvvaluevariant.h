// An engine value as a variant and back, for the parameters of the
// data-access layer.
#pragma once

#include "core/orvvalue.h"
#include "server/orvvariant.h"

namespace orv {

// NULL gives varNull, a value without a type varEmpty; character and CLOB
// values give text, bytes and other large objects a byte array, Boolean,
// SmallInt, Integer and year-month intervals (months), BigInt and day-time
// intervals (milliseconds), Float and Decimal their own types, and Date,
// Time and Timestamp a native date-time.
void GetAsVariant(TORVValue& Value, TVariant& Result);
// Empty or NULL makes Value NULL. A byte array goes only into a bytes or
// BLOB value (elsewhere the value's conversion error, naming the array's
// hexadecimal text); text into a bytes or BLOB value becomes its bytes
// (UTF-16LE under Unicode, the code page's under ANSI); a double into a
// Date, Time or Timestamp value is a native date-time; an integer into an
// interval value is its months or milliseconds. Everything else is
// converted to Value's type by the value's own setters.
void SetAsVariant(TORVValue& Value, const TVariant& Variant);

}  // namespace orv
