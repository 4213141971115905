/*
 * Checks the conversion between engine values and variants in both directions. The main test
 * builds a value from SQL text, turns it into a variant, writes that into a second value of the
 * same type and expects the two to compare equal. The others cover what a round trip cannot show:
 * an empty variant, a variant of the wrong kind, text going into binary values, and a double whose
 * meaning depends on the target.
 */
#include "server/orvvaluevariant.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvcontainedvalue.h"
#include "core/orvtypefunc.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

// One value to convert. A Length of 0 leaves the length unset, and Expected is the type the
// variant must have, varNull for a NULL whatever the data type.
struct TVariantCase {
  const char* Name;
  int32_t CharacterSet;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;
  const char16_t* Text;  // the value as SQL text; nil for NULL
  TVarType Expected;
};

// One value of every engine type under both character sets, NULL
// included: value to variant to a fresh value of the same type gives the
// same value, and the variant has the type the conversion promises.
TEST(ValueVariant, EveryEngineTypeRoundTrips) {
  // Several rows sit at a limit, such as the lowest smallint and bigint and the highest integer.
  // The timestamps test the day count around its zero, 1899-12-30: one lies a millisecond after
  // it, the other far before it, where the count is negative. Intervals travel as plain integers,
  // 32 bits for year-month and 64 for day-time.
  const TVariantCase Cases[] = {
      {"varchar", CharacterSetUnicode, dtCharacter, stVarChar, 20, u"h\u00e9llo", varString},
      {"char", CharacterSetAnsi, dtCharacter, stChar, 5, u"abcde", varString},
      {"varbyte", CharacterSetUnicode, dtBytes, stVarByte, 8, u"00FF10", varBytes},
      {"blob", CharacterSetUnicode, dtLargeObject, stBlob, 0, u"DEADBEEF", varBytes},
      {"clob", CharacterSetUnicode, dtLargeObject, stClob, 0, u"long text", varString},
      {"boolean", CharacterSetUnicode, dtBoolean, 0, 0, u"TRUE", varBoolean},
      {"smallint", CharacterSetUnicode, dtSmallInt, 0, 0, u"-32768", varSmallint},
      {"integer", CharacterSetUnicode, dtInteger, 0, 0, u"2147483647", varInteger},
      {"bigint", CharacterSetUnicode, dtBigInt, 0, 0, u"-9223372036854775808", varInt64},
      {"float", CharacterSetUnicode, dtFloat, 0, 0, u"1.25E-10", varDouble},
      {"decimal", CharacterSetUnicode, dtDecimal, 0, 0, u"-12.3456", varCurrency},
      {"date", CharacterSetUnicode, dtDate, 0, 0, u"2024-02-29", varDate},
      {"time", CharacterSetUnicode, dtTime, 0, 0, u"23:59:59.999", varDate},
      {"timestamp", CharacterSetUnicode, dtTimeStamp, 0, 0, u"1899-12-30 00:00:00.001", varDate},
      {"timestamp early", CharacterSetUnicode, dtTimeStamp, 0, 0, u"0001-01-01 12:30:00.5", varDate},
      {"year-month", CharacterSetUnicode, dtYearMonthInterval, stYearToMonth, 0, u"-3-07", varInteger},
      {"day-time", CharacterSetUnicode, dtDayTimeInterval, stDayToMSecond, 0, u"2 03:04:05.678", varInt64},
      {"null integer", CharacterSetUnicode, dtInteger, 0, 0, nullptr, varNull},
      {"null clob", CharacterSetAnsi, dtLargeObject, stClob, 0, nullptr, varNull},
  };
  for (const TVariantCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Source and target both come from here, so they agree in type, length and scale but share no
    // data. Scale 4 keeps all the decimals of -12.3456.
    auto Make = [&Case] {
      auto Value = std::make_unique<TORVContainedValue>(Case.CharacterSet);
      Value->SetDataType(Case.DataType);
      Value->SetSubType(Case.SubType);
      if (Case.Length > 0) Value->SetLength(Case.Length);
      if (Case.DataType == dtDecimal) Value->SetScale(4);
      return Value;
    };
    auto Source = Make();
    if (Case.Text != nullptr)
      Source->SetAsString(Case.Text);
    else
      Source->SetAsNull(true);
    TVariant Variant;
    GetAsVariant(*Source, Variant);
    EXPECT_EQ(Case.Expected, Variant.GetVarType());
    auto Target = Make();
    // Cleared first, so in the NULL rows the target can only end up null through SetAsVariant.
    Target->SetAsNull(false);
    SetAsVariant(*Target, Variant);
    EXPECT_EQ(Source->GetNull(), Target->GetNull());
    EXPECT_EQ(0, Source->Compare(*Target, 0, false, 0)) << StringToUtf8(Target->GetAsString());
  }
}

TEST(ValueVariant, EmptyMakesAValueNull) {
  TORVContainedValue Value(CharacterSetUnicode);
  Value.SetDataType(dtInteger);
  // Gives the value content first, so that turning null is a visible change.
  Value.SetAsInteger(5);
  SetAsVariant(Value, TVariant());
  EXPECT_TRUE(Value.GetNull());
}

TEST(ValueVariant, ByteArrayGoesOnlyIntoBinaryValues) {
  TORVContainedValue Value(CharacterSetUnicode);
  Value.SetDataType(dtInteger);
  Value.SetAsInteger(5);
  // The message must show the refused bytes in hexadecimal, 0xAB 0x01 as "AB01", and the value
  // must keep its 5.
  const std::string Error = test::ErrorOf([&] { SetAsVariant(Value, TVariant::FromBytes({0xAB, 0x01})); });
  EXPECT_NE(std::string::npos, Error.find("AB01")) << Error;
  EXPECT_EQ(5, Value.GetAsInteger());
}

TEST(ValueVariant, TextIntoABytesValueIsItsCharacterSetsBytes) {
  TORVContainedValue Unicode(CharacterSetUnicode);
  Unicode.SetDataType(dtBytes);
  Unicode.SetLength(10);
  // A Unicode value stores two bytes per character, low byte first: A is 41 00 and é is E9 00. The
  // ANSI value below takes one byte for each, 41 E9.
  SetAsVariant(Unicode, TVariant::FromString(u"A\u00e9"));
  EXPECT_EQ((TORVBytes{0x41, 0x00, 0xE9, 0x00}), Unicode.GetAsBytes());

  TORVContainedValue Ansi(CharacterSetAnsi);
  Ansi.SetDataType(dtLargeObject);
  SetAsVariant(Ansi, TVariant::FromString(u"A\u00e9"));
  EXPECT_EQ((TORVBytes{0x41, 0xE9}), Ansi.GetAsBytes());
}

TEST(ValueVariant, DoubleIsADateTimeOnlyForDateTimeValues) {
  TORVContainedValue Date(CharacterSetUnicode);
  Date.SetDataType(dtDate);
  // Days count from 1899-12-30, so 2.0 is two days later, 1900-01-01.
  SetAsVariant(Date, TVariant::FromDouble(2.0));
  EXPECT_EQ(u"1900-01-01", Date.GetAsString());

  TORVContainedValue Float(CharacterSetUnicode);
  Float.SetDataType(dtFloat);
  // The same kind of variant stays a plain number here, because the target's type decides how a
  // double is read.
  SetAsVariant(Float, TVariant::FromDouble(2.5));
  EXPECT_EQ(2.5, Float.GetAsDouble());
}

}  // namespace
}  // namespace orv
