/*
 * Carries values between the engine's TORVValue and the data-access layer's TVariant. GetAsVariant
 * chooses the variant's type from the value's data type; SetAsVariant goes by the variant's type
 * and looks at the target's data type where one variant type can mean several things. The type
 * already set in the target is kept as the guide: the variant does not choose it.
 */
#include "server/orvvaluevariant.h"

#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "platform/orvplatformcodepage.h"

namespace orv {

namespace {

// A CLOB is text and is left out here; the other large objects count as binary.
bool IsBinaryValue(const TORVValue& Value) {
  return Value.GetDataType() == dtBytes || (Value.GetDataType() == dtLargeObject && Value.GetSubType() != stClob);
}

bool IsDateTimeValue(const TORVValue& Value) {
  const int32_t DataType = Value.GetDataType();
  return DataType == dtDate || DataType == dtTime || DataType == dtTimeStamp;
}

// Under Unicode the low byte of each unit comes first: "AB" gives 41 00 42 00 in hexadecimal.
// Otherwise the text is mapped to the value's code page, or to DefaultAnsiCodePage when that is 0.
TORVBytes TextBytes(const TORVValue& Value, const TORVString& Text) {
  if (Value.GetCharacterSet() == CharacterSetUnicode) {
    TORVBytes Result;
    Result.reserve(Text.size() * 2);
    for (char16_t Unit : Text) {
      Result.push_back(static_cast<uint8_t>(Unit & 0xFF));
      Result.push_back(static_cast<uint8_t>(Unit >> 8));
    }
    return Result;
  }
  const int32_t CodePage = Value.GetCodePage() != 0 ? Value.GetCodePage() : DefaultAnsiCodePage;
  const TORVAnsiString Ansi = Environment().MapStringToAnsi(Text, CodePage);
  return TORVBytes(Ansi.begin(), Ansi.end());
}

}  // namespace

void GetAsVariant(TORVValue& Value, TVariant& Result) {
  // Tested before NULL, so that a value without a type gives varEmpty whatever its NULL state.
  if (Value.GetDataType() == dtUnknown) {
    Result = TVariant();
    return;
  }
  if (Value.GetNull()) {
    Result = TVariant::Null();
    return;
  }
  switch (Value.GetDataType()) {
    case dtCharacter:
      Result = TVariant::FromString(Value.GetAsString());
      return;
    case dtBytes:
      Result = TVariant::FromBytes(Value.GetAsBytes());
      return;
    case dtLargeObject:
      if (Value.GetSubType() == stClob)
        Result = TVariant::FromString(Value.GetAsString());
      else
        Result = TVariant::FromBytes(Value.GetAsBytes());
      return;
    case dtBoolean:
      Result = TVariant::FromBoolean(Value.GetAsBoolean());
      return;
    case dtSmallInt:
      Result = TVariant::FromSmallInt(Value.GetAsSmallInt());
      return;
    case dtInteger:
      Result = TVariant::FromInteger(Value.GetAsInteger());
      return;
    case dtYearMonthInterval:
      Result = TVariant::FromInteger(Value.GetAsYearMonthInterval());
      return;
    case dtBigInt:
      Result = TVariant::FromInt64(Value.GetAsLargeInt());
      return;
    case dtDayTimeInterval:
      Result = TVariant::FromInt64(Value.GetAsDayTimeInterval());
      return;
    case dtFloat:
      Result = TVariant::FromDouble(Value.GetAsDouble());
      return;
    case dtDecimal:
      Result = TVariant::FromCurrency(Value.GetAsCurrency());
      return;
    // Dates, times and timestamps come here, as does a type that has no case above.
    default:
      Result = TVariant::FromDate(Value.GetAsDateTime());
      return;
  }
}

void SetAsVariant(TORVValue& Value, const TVariant& Variant) {
  switch (Variant.GetVarType()) {
    case varEmpty:
    case varNull:
      Value.SetAsNull(true);
      return;
    case varBytes:
      if (!IsBinaryValue(Value)) Value.ConversionError(BinaryToSQLStr(Variant.GetBytes()), true);
      Value.SetAsBytes(Variant.GetBytes());
      return;
    case varBoolean:
      Value.SetAsBoolean(Variant.GetBoolean());
      return;
    case varSmallint:
      Value.SetAsSmallInt(Variant.GetSmallInt());
      return;
    // GetAsVariant gives varInteger for plain integers and for year-month intervals, so the
    // target's type has to tell them apart. An interval of 14 months travels as 14 and is set as
    // months again.
    case varInteger:
      // Months, as a year-month interval gives them.
      if (Value.GetDataType() == dtYearMonthInterval)
        Value.SetAsYearMonthInterval(Variant.GetInteger());
      else
        Value.SetAsInteger(Variant.GetInteger());
      return;
    case varInt64:
      // Milliseconds, as a day-time interval gives them.
      if (Value.GetDataType() == dtDayTimeInterval)
        Value.SetAsDayTimeInterval(Variant.GetInt64());
      else
        Value.SetAsLargeInt(Variant.GetInt64());
      return;
    // For a date or time target the number is a day count from 1899-12-30: 1.5 is noon on
    // 1899-12-31.
    case varDouble:
      if (IsDateTimeValue(Value))
        Value.SetAsDateTime(Variant.GetDouble());
      else
        Value.SetAsDouble(Variant.GetDouble());
      return;
    case varCurrency:
      Value.SetAsCurrency(Variant.GetCurrency());
      return;
    // varDate keeps its value in the same double storage as varDouble, hence GetDouble.
    case varDate:
      Value.SetAsDateTime(Variant.GetDouble());
      return;
    case varString:
      // The counterpart of the varBytes case: binary targets take text as bytes, while a CLOB goes
      // on to SetAsString.
      if (IsBinaryValue(Value))
        Value.SetAsBytes(TextBytes(Value, Variant.GetString()));
      else
        Value.SetAsString(Variant.GetString());
      return;
    case varArray:
      // Several values never make one.
      Value.ConversionError(u"array", true);
      return;
  }
}

}  // namespace orv
