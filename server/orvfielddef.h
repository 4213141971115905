// The framework's field definitions: what a dataset's cursor offers, from
// which its fields are made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "server/orvfieldtype.h"

namespace orv {

enum TFieldAttributeItem : uint8_t { faReadonly, faRequired };

// The engine type behind a field, when the dataset knows it: the field
// converts through a value of exactly this type, so that its data layout
// matches what the dataset writes. DataType 0 leaves the field to derive a
// type from its field type.
struct TFieldNativeType {
  int32_t CharacterSet = 0;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
};

class TFieldDef {
 public:
  const TORVString& GetName() const { return FName; }
  void SetName(const TORVString& Value) { FName = Value; }
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // Characters or bytes, a BCD field's scale, 0 for fixed-size types.
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // 1-based position among the dataset's data fields.
  int32_t GetFieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Computed by the engine for each row: the field is internally calculated.
  bool GetInternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }
  const TFieldNativeType& GetNativeType() const { return FNativeType; }
  void SetNativeType(const TFieldNativeType& Value) { FNativeType = Value; }

 private:
  TORVString FName;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  int32_t FFieldNo = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FInternalCalcField = false;
  TFieldNativeType FNativeType;
};

// Owns its definitions, in order.
class TFieldDefs {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0 .. Count - 1 (std::out_of_range otherwise).
  TFieldDef& GetItems(int32_t Index) const { return *FItems.at(static_cast<std::size_t>(Index)); }
  TFieldDef& AddFieldDef();
  void Clear() { FItems.clear(); }
  // Letter case ignored; nil when none.
  TFieldDef* Find(const TORVString& Name) const;

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
};

}  // namespace orv
