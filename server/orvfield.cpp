#include "server/orvfield.h"

#include <algorithm>

#include "base/orverror.h"
#include "core/orvcontainedvalue.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "server/orvclassstream.h"
#include "server/orvcompmsgs.h"
#include "server/orvdatasetbase.h"
#include "server/orvdberror.h"
#include "server/orvparamconv.h"
#include "server/orvvaluevariant.h"

namespace orv {

// The field's scratch value: its defined length limits text and bytes, so
// that a value too long for the column is refused when it is set.
class TFieldValue : public TORVContainedValue {
 public:
  explicit TFieldValue(int32_t CharacterSetToUse) : TORVContainedValue(CharacterSetToUse, true) {}
};

namespace {

// Bytes of the native layout of a value of this type (SaveRaw with the
// data-access layout); 0 for large objects and unknown types.
int32_t NativeDataSize(const TFieldNativeType& Type) {
  const int32_t Width = Type.CharacterSet == CharacterSetUnicode ? 2 : 1;
  switch (Type.DataType) {
    case dtCharacter:
      return (Type.Length + 1) * Width;
    case dtBytes:
      return Type.SubType == stVarByte ? Type.Length + 2 : Type.Length;
    case dtBoolean:
    case dtSmallInt:
      return 2;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return 4;
    case dtBigInt:
    case dtFloat:
    case dtTimeStamp:
    case dtDayTimeInterval:
      return 8;
    case dtDecimal:
      return 34;
    default:
      return 0;
  }
}

bool IsWideFieldType(TFieldType Type) {
  return Type == ftWideString || Type == ftFixedWideChar || Type == ftWideMemo;
}

}  // namespace

// ----------------------------------------------------------------- field

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() { BeforeDestruction(); }

void TField::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
  FDataSet = nullptr;
  TComponent::BeforeDestruction();
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // The dataset makes its default fields while it opens.
  if (FDataSet != nullptr) {
    if (FDataSet->GetState() != dsOpening) FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (Value != nullptr) {
    if (Value->GetState() != dsOpening) Value->CheckInactive();
    Value->AddField(this);
  }
  FDataSet = Value;
}

void TField::SetDataType(TFieldType Value) {
  FDataType = Value;
  FValue.reset();
}

void TField::SetSize(int32_t Value) {
  FSize = Value;
  FValue.reset();
}

void TField::SetNativeType(const TFieldNativeType& Value) {
  FNativeType = Value;
  FValue.reset();
}

TFieldValue& TField::Scratch() {
  if (FValue != nullptr) return *FValue;
  TFieldNativeType Type = FNativeType;
  if (Type.DataType == 0) {
    Type.CharacterSet = IsWideFieldType(FDataType) ? CharacterSetUnicode : CharacterSetAnsi;
    Type.DataType = FieldTypeToNativeDataType(FDataType);
    Type.SubType = FieldTypeToNativeSubType(FDataType);
    Type.Length = FDataType == ftBCD ? 0 : FSize;
    Type.Scale = FDataType == ftBCD ? FSize : 0;
  }
  // Intervals are plain counts to the application (months, milliseconds),
  // in the same native layout.
  if (Type.DataType == dtYearMonthInterval) {
    Type.DataType = dtInteger;
    Type.SubType = stNone;
  } else if (Type.DataType == dtDayTimeInterval) {
    Type.DataType = dtBigInt;
    Type.SubType = stNone;
  }
  auto Value = std::make_unique<TFieldValue>(Type.CharacterSet);
  Value->SetDataType(Type.DataType);
  Value->SetSubType(Type.SubType);
  if (Type.DataType == dtDecimal) Value->SetScale(Type.Scale);
  if (Type.DataType == dtCharacter || Type.DataType == dtBytes) Value->SetLength(Type.Length);
  Value->SetCollation(Type.Collation);
  FValue = std::move(Value);
  FDataSize = GetIsBlob() ? 0 : NativeDataSize(Type);
  FBuffer.assign(static_cast<std::size_t>(std::max(FDataSize, 1)), 0);
  return *FValue;
}

int32_t TField::GetDataSize() {
  Scratch();
  return FDataSize;
}

bool TField::GetData(uint8_t* Buffer) {
  if (FHasValidating) {
    if (FValidating == nullptr) return false;
    if (Buffer != nullptr) std::copy_n(FValidating, GetDataSize(), Buffer);
    return true;
  }
  if (FDataSet == nullptr) DatabaseError(FormatString(ORV_NO_FIELD_DATASET_MSG, {GetDisplayName()}));
  return FDataSet->GetFieldData(this, Buffer);
}

void TField::SetData(const uint8_t* Buffer) {
  if (FDataSet == nullptr) DatabaseError(FormatString(ORV_NO_FIELD_DATASET_MSG, {GetDisplayName()}));
  FDataSet->SetFieldData(this, Buffer);
}

void TField::Validate(const uint8_t* Buffer) {
  if (!FOnValidate) return;
  FValidating = Buffer;
  FHasValidating = true;
  try {
    FOnValidate(this);
  } catch (...) {
    FHasValidating = false;
    throw;
  }
  FHasValidating = false;
}

void TField::Change() {
  if (FOnChange) FOnChange(this);
}

TFieldValue* TField::ReadValue() {
  if (GetIsBlob()) return nullptr;
  TFieldValue& Value = Scratch();
  if (GetData(FBuffer.data()))
    Value.LoadRaw(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), true);
  else
    Value.SetAsNull(true);
  return &Value;
}

template <typename TSetter>
void TField::WriteValue(TSetter Setter) {
  if (GetIsBlob()) {
    // Large objects are written through the dataset's blob stream.
    TFieldValue Value(IsWideFieldType(FDataType) ? CharacterSetUnicode : CharacterSetAnsi);
    Value.SetDataType(dtLargeObject);
    Value.SetSubType(FieldTypeToNativeSubType(FDataType));
    Setter(Value);
    std::unique_ptr<TStream> Stream = FDataSet != nullptr ? FDataSet->CreateBlobStream(this, bmWrite) : nullptr;
    if (Stream == nullptr) return;
    TORVBytes Bytes = Value.GetNull() ? TORVBytes() : Value.GetAsBytes();
    Stream->SetSize(0);
    Stream->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return;
  }
  TFieldValue& Value = Scratch();
  Value.SetAsNull(true);
  Setter(Value);
  if (Value.GetNull()) {
    SetData(nullptr);
    return;
  }
  std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
  Value.SaveRaw(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), true);
  SetData(FBuffer.data());
}

bool TField::GetIsNull() {
  if (GetIsBlob()) return GetAsBytes().empty();
  return !GetData(nullptr);
}

namespace {

// The contents of a large-object field through its dataset's stream.
TORVBytes ReadBlobBytes(TField& Field) {
  TORVBytes Result;
  if (Field.GetDataSet() == nullptr) return Result;
  std::unique_ptr<TStream> Stream = Field.GetDataSet()->CreateBlobStream(&Field, bmRead);
  if (Stream == nullptr) return Result;
  Result.resize(static_cast<std::size_t>(Stream->GetSize()));
  Stream->SetPosition(0);
  const int32_t Read = Stream->Read(Result.data(), static_cast<int32_t>(Result.size()));
  Result.resize(static_cast<std::size_t>(std::max(Read, 0)));
  return Result;
}

}  // namespace

TORVString TField::GetAsString() {
  if (GetIsBlob()) {
    const TORVBytes Bytes = ReadBlobBytes(*this);
    if (FDataType == ftWideMemo) return TORVString(reinterpret_cast<const char16_t*>(Bytes.data()), Bytes.size() / 2);
    TFieldValue Value(CharacterSetAnsi);
    Value.SetDataType(dtLargeObject);
    Value.SetSubType(stClob);
    Value.SetAsBytes(Bytes);
    return Value.GetAsString();
  }
  TFieldValue* Value = ReadValue();
  return Value->GetNull() ? TORVString() : Value->GetAsString();
}

void TField::SetAsString(const TORVString& Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsString(Value); });
}

int32_t TField::GetAsInteger() {
  TFieldValue* Value = ReadValue();
  return Value == nullptr || Value->GetNull() ? 0 : Value->GetAsInteger();
}

void TField::SetAsInteger(int32_t Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsInteger(Value); });
}

int64_t TField::GetAsLargeInt() {
  TFieldValue* Value = ReadValue();
  return Value == nullptr || Value->GetNull() ? 0 : Value->GetAsLargeInt();
}

void TField::SetAsLargeInt(int64_t Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsLargeInt(Value); });
}

double TField::GetAsFloat() {
  TFieldValue* Value = ReadValue();
  return Value == nullptr || Value->GetNull() ? 0 : Value->GetAsDouble();
}

void TField::SetAsFloat(double Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsDouble(Value); });
}

bool TField::GetAsBoolean() {
  TFieldValue* Value = ReadValue();
  return Value != nullptr && !Value->GetNull() && Value->GetAsBoolean();
}

void TField::SetAsBoolean(bool Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsBoolean(Value); });
}

TORVCurrency TField::GetAsCurrency() {
  TFieldValue* Value = ReadValue();
  return Value == nullptr || Value->GetNull() ? TORVCurrency() : Value->GetAsCurrency();
}

void TField::SetAsCurrency(TORVCurrency Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsCurrency(Value); });
}

double TField::GetAsDateTime() {
  TFieldValue* Value = ReadValue();
  return Value == nullptr || Value->GetNull() ? 0 : Value->GetAsDateTime();
}

void TField::SetAsDateTime(double Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsDateTime(Value); });
}

TORVBytes TField::GetAsBytes() {
  if (GetIsBlob()) return ReadBlobBytes(*this);
  TFieldValue* Value = ReadValue();
  return Value->GetNull() ? TORVBytes() : Value->GetAsBytes();
}

void TField::SetAsBytes(const TORVBytes& Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsBytes(Value); });
}

TVariant TField::GetValue() {
  if (GetIsBlob()) {
    if (FDataType == ftBlob) return TVariant::FromBytes(GetAsBytes());
    return TVariant::FromString(GetAsString());
  }
  TVariant Result;
  GetAsVariant(*ReadValue(), Result);
  return Result;
}

void TField::SetValue(const TVariant& Value) {
  WriteValue([&](TORVValue& Target) { SetAsVariant(Target, Value); });
}

TVariant TField::GetOldValue() {
  if (FDataSet == nullptr) return TVariant::Null();
  return FDataSet->GetStateFieldValue(dsOldValue, this);
}

TVariant TField::GetNewValue() {
  if (FDataSet == nullptr) return TVariant::Null();
  return FDataSet->GetStateFieldValue(dsNewValue, this);
}

// -------------------------------------------------------------- fields

TField* TFields::FindField(const TORVString& Name) const {
  for (TField* Field : FItems)
    if (SameString(Field->GetFieldName(), Name)) return Field;
  return nullptr;
}

void TFields::Remove(TField* Field) { FItems.erase(std::remove(FItems.begin(), FItems.end(), Field), FItems.end()); }

TField* CreateFieldForType(TComponent* Owner, TFieldType DataType) {
  TField* Field = nullptr;
  switch (DataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftTypedBinary:
    case ftWideMemo:
      Field = new TBlobField(Owner);
      break;
    default:
      Field = new TField(Owner);
      break;
  }
  Field->SetDataType(DataType);
  return Field;
}

// ---------------------------------------------------------- definitions

TFieldDef& TFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TFieldDef>());
  return *FItems.back();
}

TFieldDef* TFieldDefs::Find(const TORVString& Name) const {
  for (const auto& Item : FItems)
    if (SameString(Item->GetName(), Name)) return Item.get();
  return nullptr;
}

}  // namespace orv
