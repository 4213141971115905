// Field types and parameters of the data-access layer to and from the
// engine's data types and parameter values.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "server/orvfieldtype.h"
#include "server/orvparams.h"

namespace orv {

// The field type of an engine data type (0-14) under a character set (0
// ANSI, 1 Unicode), before subtypes; ftUnknown outside both ranges.
TFieldType DataTypeToFieldType(int32_t CharacterSet, int32_t DataType);
TORVDataTypeCode FieldTypeToNativeDataType(TFieldType FieldType);
TORVSubTypeCode FieldTypeToNativeSubType(TFieldType FieldType);
// Engine parameter types 1-4 are the framework's; anything else ptUnknown.
TParamType TranslateParamType(int32_t ParamType);

// Field type (subtypes included, by the value's character set) and size
// (a Decimal's scale, else 0) of Value; the type is set only when it
// differs.
void SetParam(TParam& Param, TORVValue& Value);
// SetParam for each value with a parameter at its index, AddParamValue for
// the rest.
void SetParamValues(TParams& Params, TORVParamValues& Values);
// A new parameter with the value's name, direction and field type.
void AddParamValue(TParams& Params, TORVParamValue& Value);
// Params rebuilt from Values: names, directions, field types (subtypes
// whatever the character set) and values.
void LoadParams(TParams& Params, TORVParamValues& Values);
// Values rebuilt from Params.
void CreateNewParams(TParams& Params, TORVParamValues& Values);
// The values of the output, input/output and result parameters into
// Values, index by index.
void SaveParams(TParams& Params, TORVParamValues& Values);
// Before an execution: Values made NULL, then names, the types of values
// that have none yet, and the input values from Params.
void AssignInputParams(TParams& Params, TORVParamValues& Values);
// After an execution: the output values back into Params.
void AssignOutputParams(TParams& Params, TORVParamValues& Values);
// Parameters without a direction become input parameters.
void UpdateParamTypes(TParams& Params);
[[noreturn]] void SQLConvertError(const TORVString& Msg);

}  // namespace orv
