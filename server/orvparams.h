// The parameters of the data-access layer: a named value with a field type,
// a size and a direction, and the owning list of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvparam.h"
#include "server/orvfieldtype.h"
#include "server/orvvariant.h"

namespace orv {

// The directions are the engine's own (ptUnknown 0, ptInput 1, ptOutput 2,
// ptInputOutput 3, ptResult 4), which both layers number alike.
using TParamType = TORVParamType;

class TParams;

class TParam {
 public:
  TParam(TParams* ACollection, TParamType AParamType) : FCollection(ACollection), FParamType(AParamType) {}

  TParams* GetCollection() const { return FCollection; }
  const TORVString& GetName() const { return FName; }
  void SetName(const TORVString& Value) { FName = Value; }
  TParamType GetParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // Characters or bytes, or the scale of a BCD parameter.
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  const TVariant& GetValue() const { return FValue; }
  // A value set by the application marks the parameter bound.
  void SetValue(const TVariant& Value) {
    FValue = Value;
    FBound = true;
  }
  // Bound parameters keep their value when a master dataset feeds the
  // others.
  bool GetBound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  bool GetIsNull() const { return FValue.IsNull(); }
  // Back to empty, type and name kept.
  void Clear() { FValue = TVariant(); }

 private:
  TParams* FCollection;
  TORVString FName;
  TParamType FParamType;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  TVariant FValue;
  bool FBound = false;
};

// Owns its parameters, in order.
class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0 .. Count - 1 (std::out_of_range otherwise).
  TParam& GetItems(int32_t Index) const;
  // Appends a parameter and returns it.
  TParam& CreateParam(TFieldType FldType, const TORVString& ParamName, TParamType ParamType);
  void Clear() { FItems.clear(); }
  // Becomes a copy of Source: names, directions, types, sizes, values and
  // bound marks. Source may be this list.
  void Assign(const TParams& Source);
  // The first parameter of that name, letter case ignored; nil when none.
  TParam* FindParam(const TORVString& Value) const;
  // As FindParam; an unknown name raises EDatabaseError.
  TParam& ParamByName(const TORVString& Value) const;

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace orv
