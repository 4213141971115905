/*
 * Checks how parameters travel between the component side's TParams and the engine side's
 * TORVParamValues. The cases build engine values with AddValue, convert them with SetParam,
 * LoadParams or SetParamValues, and go the other way with SaveParams, CreateNewParams or
 * AssignInputParams. A parameter's direction decides whether its value is copied, and the
 * character set given to TORVParamValues at construction can change which field type results. No
 * session or database is involved, so a failure here points at the conversion itself.
 */
#include "server/orvparamconv.h"

#include <gtest/gtest.h>

#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "server/orvdberror.h"

namespace orv {
namespace {

// Appends one engine value and returns a reference to it, so that a caller can chain SetAsInteger
// or SetAsNull once name and types are in place.
TORVParamValue& AddValue(TORVParamValues& Values, const TORVString& Name, TORVParamType ParamType, int32_t DataType,
                         int32_t SubType = 0, int32_t LengthOrScale = 0) {
  TORVParamValue& Value = *Values.CreateNew();
  Value.SetName(Name);
  Value.SetParamType(ParamType);
  Value.SetDataType(DataType);
  Value.SetSubType(SubType);
  // The last argument is a scale for dtDecimal and a length for other types. A decimal gets its
  // scale even when it is 0, while a length of 0 is left unset.
  if (DataType == dtDecimal)
    Value.SetScale(LengthOrScale);
  else if (LengthOrScale > 0)
    Value.SetLength(LengthOrScale);
  return Value;
}

// One engine value and what each conversion should make of it. The Size column is 0 even for the
// rows with a length of 5 or 4; the decimal row is the one that carries its number, the scale 2,
// through.
struct TFieldTypeCase {
  int32_t CharacterSet;
  int32_t DataType;
  int32_t SubType;
  int32_t LengthOrScale;
  TFieldType SetParamType;   // through SetParam
  TFieldType LoadParamsType;  // through LoadParams
  int32_t Size;               // through SetParam
};

// SetParam follows the value's character set; LoadParams takes the ANSI
// forms of the subtypes whatever the character set.
TEST(ParamConversion, FieldTypesOfEngineValues) {
  // The two routes differ on Unicode rows: stClob gives ftWideMemo through SetParam but ftMemo
  // through LoadParams, and a character stGUID gives ftWideString against ftGuid.
  const TFieldTypeCase Cases[] = {
      {CharacterSetUnicode, dtCharacter, stChar, 5, ftFixedWideChar, ftFixedChar, 0},
      {CharacterSetAnsi, dtCharacter, stChar, 5, ftFixedChar, ftFixedChar, 0},
      {CharacterSetUnicode, dtCharacter, stVarChar, 5, ftWideString, ftWideString, 0},
      {CharacterSetAnsi, dtCharacter, stVarChar, 5, ftString, ftString, 0},
      {CharacterSetAnsi, dtCharacter, stGUID, 0, ftGuid, ftGuid, 0},
      {CharacterSetUnicode, dtCharacter, stGUID, 0, ftWideString, ftGuid, 0},
      {CharacterSetUnicode, dtBytes, stByte, 4, ftBytes, ftBytes, 0},
      {CharacterSetUnicode, dtBytes, stGUID, 0, ftGuid, ftGuid, 0},
      {CharacterSetUnicode, dtBytes, stVarByte, 4, ftVarBytes, ftVarBytes, 0},
      {CharacterSetUnicode, dtLargeObject, stClob, 0, ftWideMemo, ftMemo, 0},
      {CharacterSetAnsi, dtLargeObject, stClob, 0, ftMemo, ftMemo, 0},
      {CharacterSetUnicode, dtLargeObject, stBlob, 0, ftBlob, ftBlob, 0},
      {CharacterSetUnicode, dtDecimal, 0, 2, ftBCD, ftBCD, 2},
      {CharacterSetUnicode, dtYearMonthInterval, stYear, 0, ftInteger, ftInteger, 0},
      {CharacterSetUnicode, dtDayTimeInterval, stDay, 0, ftLargeint, ftLargeint, 0},
      {CharacterSetUnicode, dtTimeStamp, 0, 0, ftDateTime, ftDateTime, 0},
  };
  for (const TFieldTypeCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "set " << Case.CharacterSet << " type " << Case.DataType << " sub "
                                    << Case.SubType);
    TORVParamValues Values(Case.CharacterSet);
    AddValue(Values, u"P", ptInput, Case.DataType, Case.SubType, Case.LengthOrScale);
    TParams Params;
    TParam& Param = Params.CreateParam(ftUnknown, u"P", ptInput);
    // No row expects 99, so a SetParam that left the size untouched would fail even where 0 is
    // expected.
    Param.SetSize(99);
    SetParam(Param, *Values.GetParams(0));
    EXPECT_EQ(Case.SetParamType, Param.GetDataType());
    EXPECT_EQ(Case.Size, Param.GetSize());
    // Params already holds P here, and the count of 1 shows that loading does not add a second
    // one.
    LoadParams(Params, Values);
    ASSERT_EQ(1, Params.GetCount());
    EXPECT_EQ(Case.LoadParamsType, Params.GetItems(0).GetDataType());
  }
}

TEST(ParamConversion, DataTypeTableEdges) {
  // Type 15, character set 2 and type -1 have no field type, and the lookup answers ftUnknown
  // instead of raising.
  EXPECT_EQ(ftUnknown, DataTypeToFieldType(CharacterSetUnicode, 15));
  EXPECT_EQ(ftUnknown, DataTypeToFieldType(2, dtInteger));
  EXPECT_EQ(ftUnknown, DataTypeToFieldType(CharacterSetAnsi, -1));
  // The reverse mapping folds several field types into one: ftAutoInc comes out as plain dtInteger
  // and ftCurrency as dtFloat, not dtDecimal, so a round trip need not restore the field type.
  EXPECT_EQ(dtInteger, FieldTypeToNativeDataType(ftAutoInc));
  EXPECT_EQ(dtFloat, FieldTypeToNativeDataType(ftCurrency));
  EXPECT_EQ(dtUnknown, FieldTypeToNativeDataType(ftUnknown));
  EXPECT_EQ(stChar, FieldTypeToNativeSubType(ftFixedWideChar));
  EXPECT_EQ(stNone, FieldTypeToNativeSubType(ftString));
}

TEST(ParamConversion, ParameterTypesOutsideOneToFourAreUnknown) {
  const std::pair<int32_t, TParamType> Cases[] = {{0, ptUnknown}, {1, ptInput},  {2, ptOutput},
                                                  {3, ptInputOutput}, {4, ptResult}, {5, ptUnknown},
                                                  {-1, ptUnknown}};
  for (const auto& [Engine, Expected] : Cases) EXPECT_EQ(Expected, TranslateParamType(Engine)) << Engine;

  TORVParamValues Values(CharacterSetUnicode);
  AddValue(Values, u"A", ptOutput, dtInteger);
  // A direction of 7 neither drops the value nor raises: B is still converted under its own name,
  // as ptUnknown.
  AddValue(Values, u"B", 7, dtInteger);
  TParams Params;
  SetParamValues(Params, Values);
  ASSERT_EQ(2, Params.GetCount());
  EXPECT_EQ(ptOutput, Params.GetItems(0).GetParamType());
  EXPECT_EQ(ptUnknown, Params.GetItems(1).GetParamType());
  EXPECT_EQ(u"B", Params.GetItems(1).GetName());
}

TEST(ParamConversion, UpdateParamTypesTouchesOnlyUnknown) {
  TParams Params;
  // A becomes an input parameter because its direction was open; B and C show that a direction
  // already chosen survives.
  Params.CreateParam(ftInteger, u"A", ptUnknown);
  Params.CreateParam(ftInteger, u"B", ptOutput);
  Params.CreateParam(ftInteger, u"C", ptResult);
  UpdateParamTypes(Params);
  EXPECT_EQ(ptInput, Params.GetItems(0).GetParamType());
  EXPECT_EQ(ptOutput, Params.GetItems(1).GetParamType());
  EXPECT_EQ(ptResult, Params.GetItems(2).GetParamType());
}

// A server procedure's path: engine values into Params, the handler sets
// outputs, SaveParams writes back only the non-input ones.
TEST(ParamConversion, LoadThenSaveWritesBackOnlyOutputs) {
  TORVParamValues Values(CharacterSetUnicode);
  AddValue(Values, u"In", ptInput, dtInteger).SetAsInteger(1);
  AddValue(Values, u"Out", ptOutput, dtCharacter, stVarChar, 10).SetAsNull(true);
  AddValue(Values, u"Both", ptInputOutput, dtDecimal, 0, 2).SetAsString(u"1.5");
  AddValue(Values, u"Res", ptResult, dtBigInt).SetAsNull(true);
  TParams Params;
  LoadParams(Params, Values);
  ASSERT_EQ(4, Params.GetCount());
  // The lookup by "in" finds the parameter named "In", so names match without regard to case.
  EXPECT_EQ(TVariant::FromInteger(1), Params.ParamByName(u"in").GetValue());
  EXPECT_TRUE(Params.ParamByName(u"Out").GetIsNull());
  // Changed on purpose, to show that SaveParams leaves an input alone: the engine's value must
  // still be 1 afterwards.
  Params.ParamByName(u"In").SetValue(TVariant::FromInteger(99));
  Params.ParamByName(u"Out").SetValue(TVariant::FromString(u"done"));
  // Scaled currency counts ten-thousandths, so 25000 stands for 2.5 and replaces the 1.5 loaded
  // before.
  Params.ParamByName(u"Both").SetValue(TVariant::FromCurrency(TORVCurrency::FromScaled(25000)));
  Params.ParamByName(u"Res").SetValue(TVariant::FromInt64(-7));
  SaveParams(Params, Values);
  EXPECT_EQ(1, Values.GetParams(0)->GetAsInteger());
  EXPECT_EQ(u"done", Values.GetParams(1)->GetAsString());
  EXPECT_EQ(25000, Values.GetParams(2)->GetAsCurrency().Scaled());
  EXPECT_EQ(-7, Values.GetParams(3)->GetAsLargeInt());
  EXPECT_THROW(Params.ParamByName(u"nope"), EDatabaseError);
}

TEST(ParamConversion, CreateNewParamsRebuildsEngineValues) {
  TParams Params;
  TParam& Amount = Params.CreateParam(ftBCD, u"Amount", ptInput);
  // For ftBCD the size is the scale. The value 12345 is 1.2345 in ten-thousandths, and at scale 2
  // the engine value reads 1.23. For the character parameter below, the size 3 becomes a length
  // instead.
  Amount.SetSize(2);
  Amount.SetValue(TVariant::FromCurrency(TORVCurrency::FromScaled(12345)));
  TParam& Code = Params.CreateParam(ftFixedWideChar, u"Code", ptOutput);
  Code.SetSize(3);
  Code.SetValue(TVariant::FromString(u"ab"));
  TORVParamValues Values(CharacterSetUnicode);
  // CreateNewParams must discard what the list held; a count of 3 would mean Stale was kept.
  AddValue(Values, u"Stale", ptInput, dtInteger);
  CreateNewParams(Params, Values);
  ASSERT_EQ(2, Values.GetCount());
  TORVParamValue& First = *Values.GetParams(0);
  EXPECT_EQ(u"Amount", First.GetName());
  EXPECT_EQ(dtDecimal, First.GetDataType());
  EXPECT_EQ(2, First.GetScale());
  EXPECT_EQ(u"1.23", First.GetAsString());
  TORVParamValue& Second = *Values.GetParams(1);
  EXPECT_EQ(ptOutput, Second.GetParamType());
  EXPECT_EQ(dtCharacter, Second.GetDataType());
  EXPECT_EQ(stChar, Second.GetSubType());
  EXPECT_EQ(3, Second.GetLength());
}

TEST(ParamConversion, AssignInputAndOutputParams) {
  TParams Params;
  Params.CreateParam(ftInteger, u"A", ptInput).SetValue(TVariant::FromInteger(5));
  Params.CreateParam(ftWideString, u"B", ptOutput).SetValue(TVariant::FromString(u"ignored"));
  // Extra has no engine value at its position, and assigning inputs must not create one: the
  // engine list stays at two.
  Params.CreateParam(ftInteger, u"Extra", ptInput);
  TORVParamValues Values(CharacterSetUnicode);
  // A blank engine value takes its name, type and content from the parameter at the same position.
  // The second one, matched with an output parameter, takes the name but is set to null, losing
  // "old" and not receiving "ignored".
  Values.CreateNew();
  AddValue(Values, u"", ptOutput, dtCharacter, stVarChar, 10).SetAsString(u"old");
  AssignInputParams(Params, Values);
  ASSERT_EQ(2, Values.GetCount());
  EXPECT_EQ(u"A", Values.GetParams(0)->GetName());
  EXPECT_EQ(dtInteger, Values.GetParams(0)->GetDataType());
  EXPECT_EQ(5, Values.GetParams(0)->GetAsInteger());
  EXPECT_EQ(u"B", Values.GetParams(1)->GetName());
  EXPECT_TRUE(Values.GetParams(1)->GetNull());

  // Both engine values change, yet only the output is copied back: A keeps 5 while B becomes
  // "out".
  Values.GetParams(0)->SetAsInteger(6);
  Values.GetParams(1)->SetAsString(u"out");
  AssignOutputParams(Params, Values);
  EXPECT_EQ(TVariant::FromInteger(5), Params.GetItems(0).GetValue());
  EXPECT_EQ(TVariant::FromString(u"out"), Params.GetItems(1).GetValue());
}

TEST(ParamConversion, SQLConvertErrorRaisesEConvertError) {
  try {
    SQLConvertError(u"bad text");
    FAIL();
  } catch (const EConvertError& E) {
    // The error carries its text twice, as a UTF-16 message and as the narrow string of what().
    EXPECT_EQ(u"bad text", E.Message());
    EXPECT_STREQ("bad text", E.what());
  }
}

}  // namespace
}  // namespace orv
