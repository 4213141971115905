/*
 * Carries types and values between the framework's parameters and the engine's parameter values,
 * matching the two lists by index and not by name. Before a run, AssignInputParams fills the
 * engine values; after it, AssignOutputParams brings results back. LoadParams and CreateNewParams
 * instead rebuild one list from the other, and SetParam and its callers copy only type and size.
 * The type functions at the top serve all of these paths.
 */
#include "server/orvparamconv.h"

#include <algorithm>
#include <iterator>

#include "core/orvtypefunc.h"
#include "server/orvdberror.h"
#include "server/orvvaluevariant.h"

namespace orv {

namespace {

// Both tables are indexed by the engine's data type code and differ only at index 1, ftString
// against ftWideString. Codes 6 and 13 both give ftInteger, and 7 and 14 both ftLargeint, so the
// mapping cannot be reversed from the field type alone.
constexpr TFieldType AnsiFieldTypes[] = {ftUnknown, ftString,  ftVarBytes, ftBlob, ftBoolean,
                                         ftSmallint, ftInteger, ftLargeint, ftFloat, ftBCD,
                                         ftDate,    ftTime,    ftDateTime, ftInteger, ftLargeint};
constexpr TFieldType UnicodeFieldTypes[] = {ftUnknown, ftWideString, ftVarBytes, ftBlob, ftBoolean,
                                            ftSmallint, ftInteger,   ftLargeint, ftFloat, ftBCD,
                                            ftDate,    ftTime,      ftDateTime, ftInteger, ftLargeint};

bool IsOutputType(TParamType ParamType) {
  return ParamType == ptOutput || ParamType == ptInputOutput || ParamType == ptResult;
}

// The subtype overrides; CharacterSet selects the wide forms, or -1 for
// the ANSI forms whatever the value's character set.
TFieldType ValueFieldType(TORVValue& Value, int32_t CharacterSet) {
  const bool Unicode = CharacterSet == CharacterSetUnicode;
  switch (Value.GetDataType()) {
    case dtCharacter:
      if (Value.GetSubType() == stChar) return Unicode ? ftFixedWideChar : ftFixedChar;
      // A Unicode GUID text falls through to the table and becomes ftWideString.
      if (Value.GetSubType() == stGUID && !Unicode) return ftGuid;
      break;
    case dtBytes:
      if (Value.GetSubType() == stByte) return ftBytes;
      if (Value.GetSubType() == stGUID) return ftGuid;
      break;
    case dtLargeObject:
      if (Value.GetSubType() == stClob) return Unicode ? ftWideMemo : ftMemo;
      return ftBlob;
    default:
      break;
  }
  return DataTypeToFieldType(Value.GetCharacterSet(), Value.GetDataType());
}

// Data type and subtype from the parameter's field type; its size is a
// Decimal's scale, else the length.
void TypeFromParam(const TParam& Param, TORVValue& Value) {
  Value.SetDataType(FieldTypeToNativeDataType(Param.GetDataType()));
  Value.SetSubType(FieldTypeToNativeSubType(Param.GetDataType()));
  // Tests the type set just above, so that assignment must come first. An ftBCD parameter of size
  // 4 gets scale 4; an ftString of size 20 gets length 20.
  if (Value.GetDataType() == dtDecimal)
    Value.SetScale(Param.GetSize());
  else
    Value.SetLength(Param.GetSize());
}

}  // namespace

TFieldType DataTypeToFieldType(int32_t CharacterSet, int32_t DataType) {
  // Guards the table lookups below against negative codes as well as codes past the end.
  if (DataType < 0 || DataType >= static_cast<int32_t>(std::size(AnsiFieldTypes))) return ftUnknown;
  if (CharacterSet == CharacterSetAnsi) return AnsiFieldTypes[DataType];
  if (CharacterSet == CharacterSetUnicode) return UnicodeFieldTypes[DataType];
  return ftUnknown;
}

// Several field types share one engine type: ftCurrency becomes dtFloat like ftFloat, and wide
// text becomes dtCharacter like ANSI text. What sets ftGuid or ftMemo apart travels in the
// subtype, so callers need FieldTypeToNativeSubType as well.
TORVDataTypeCode FieldTypeToNativeDataType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftFixedWideChar:
      return dtCharacter;
    case ftBytes:
    case ftVarBytes:
      return dtBytes;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftTypedBinary:
    case ftWideMemo:
      return dtLargeObject;
    case ftBoolean:
      return dtBoolean;
    case ftSmallint:
      return dtSmallInt;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return dtInteger;
    case ftLargeint:
      return dtBigInt;
    case ftFloat:
    case ftCurrency:
      return dtFloat;
    case ftBCD:
      return dtDecimal;
    case ftDate:
      return dtDate;
    case ftTime:
      return dtTime;
    case ftDateTime:
      return dtTimeStamp;
    default:
      return dtUnknown;
  }
}

TORVSubTypeCode FieldTypeToNativeSubType(TFieldType FieldType) {
  switch (FieldType) {
    case ftBytes:
    case ftFixedChar:
    case ftFixedWideChar:
      return stChar;
    case ftMemo:
    case ftWideMemo:
      return stClob;
    case ftGuid:
      return stGUID;
    default:
      return stNone;
  }
}

TParamType TranslateParamType(int32_t ParamType) {
  switch (ParamType) {
    case ptInput:
    case ptOutput:
    case ptInputOutput:
    case ptResult:
      return ParamType;
    default:
      return ptUnknown;
  }
}

void SetParam(TParam& Param, TORVValue& Value) {
  const TFieldType FieldType = ValueFieldType(Value, Value.GetCharacterSet());
  // Only a Decimal's scale is kept; for text and bytes any earlier size is reset to 0.
  Param.SetSize(Value.GetDataType() == dtDecimal ? Value.GetScale() : 0);
  if (Param.GetDataType() != FieldType) Param.SetDataType(FieldType);
}

void SetParamValues(TParams& Params, TORVParamValues& Values) {
  // Parameters beyond the last value stay as they are. With one parameter and three values, index
  // 0 is updated and 1 and 2 are appended, each append raising the count to match the next index.
  for (int32_t I = 0; I < Values.GetCount(); ++I) {
    if (I < Params.GetCount())
      SetParam(Params.GetItems(I), *Values.GetParams(I));
    else
      AddParamValue(Params, *Values.GetParams(I));
  }
}

void AddParamValue(TParams& Params, TORVParamValue& Value) {
  // Starts as ftUnknown because SetParam works out the real type and size from the value.
  TParam& Param = Params.CreateParam(ftUnknown, Value.GetName(), TranslateParamType(Value.GetParamType()));
  SetParam(Param, Value);
}

void LoadParams(TParams& Params, TORVParamValues& Values) {
  Params.Clear();
  for (int32_t I = 0; I < Values.GetCount(); ++I) {
    TORVParamValue& Value = *Values.GetParams(I);
    // The fixed ANSI set makes the subtype cases choose the narrow forms, unlike SetParam, which
    // passes the value's own set. The parameter's size keeps its default of 0.
    TParam& Param = Params.CreateParam(ValueFieldType(Value, CharacterSetAnsi), Value.GetName(),
                                       TranslateParamType(Value.GetParamType()));
    TVariant Variant;
    GetAsVariant(Value, Variant);
    // SetValue also marks the parameter bound.
    Param.SetValue(Variant);
  }
}

void CreateNewParams(TParams& Params, TORVParamValues& Values) {
  Values.RemoveAll();
  for (int32_t I = 0; I < Params.GetCount(); ++I) {
    TParam& Param = Params.GetItems(I);
    TORVParamValue& Value = *Values.CreateNew();
    Value.SetName(Param.GetName());
    Value.SetParamType(Param.GetParamType());
    TypeFromParam(Param, Value);
    // Values are copied for every direction here, outputs included, whereas AssignInputParams
    // sends only inputs.
    SetAsVariant(Value, Param.GetValue());
  }
}

void SaveParams(TParams& Params, TORVParamValues& Values) {
  // The shorter list sets the limit; surplus entries on either side are ignored.
  const int32_t Count = std::min(Params.GetCount(), Values.GetCount());
  for (int32_t I = 0; I < Count; ++I) {
    TParam& Param = Params.GetItems(I);
    if (IsOutputType(Param.GetParamType())) SetAsVariant(*Values.GetParams(I), Param.GetValue());
  }
}

void AssignInputParams(TParams& Params, TORVParamValues& Values) {
  // Resets values left from an earlier execution, so an output or result parameter does not start
  // with its old content.
  Values.Clear();
  const int32_t Count = std::min(Params.GetCount(), Values.GetCount());
  for (int32_t I = 0; I < Count; ++I) {
    TParam& Param = Params.GetItems(I);
    TORVParamValue& Value = *Values.GetParams(I);
    Value.SetName(Param.GetName());
    // A type the value already has is kept, along with its length or scale; only an untyped value
    // takes them from the parameter.
    if (Value.GetDataType() == dtUnknown) TypeFromParam(Param, Value);
    // A parameter still at ptUnknown is skipped and its value stays NULL, which is why
    // UpdateParamTypes turns such parameters into inputs.
    if (Param.GetParamType() == ptInput || Param.GetParamType() == ptInputOutput)
      SetAsVariant(Value, Param.GetValue());
  }
}

void AssignOutputParams(TParams& Params, TORVParamValues& Values) {
  const int32_t Count = std::min(Params.GetCount(), Values.GetCount());
  for (int32_t I = 0; I < Count; ++I) {
    TParam& Param = Params.GetItems(I);
    // Pure input parameters keep the application's value and bound mark; the others are
    // overwritten and become bound through SetValue.
    if (!IsOutputType(Param.GetParamType())) continue;
    TVariant Variant;
    GetAsVariant(*Values.GetParams(I), Variant);
    Param.SetValue(Variant);
  }
}

void UpdateParamTypes(TParams& Params) {
  for (int32_t I = 0; I < Params.GetCount(); ++I)
    if (Params.GetItems(I).GetParamType() == ptUnknown) Params.GetItems(I).SetParamType(ptInput);
}

void SQLConvertError(const TORVString& Msg) { throw EConvertError(Msg); }

}  // namespace orv
