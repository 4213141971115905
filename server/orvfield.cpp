/*
 * Converts field values between the application's types and the raw layout the dataset stores. A
 * typed read fetches raw bytes through GetData, loads them into one cached scratch value and
 * converts from there; a typed write fills the same scratch value, saves it as raw bytes and
 * passes them to the dataset. The scratch value, its size and its buffer are built on first use
 * and rebuilt after a change of type or size. Large objects use the dataset's blob streams instead
 * of the buffer. The field and definition lists and the factory that picks a field's class are
 * here too.
 */
#include "server/orvfield.h"

#include <algorithm>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvcontainedvalue.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "server/orvclassstream.h"
#include "server/orvcomperror.h"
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
  // Length counts characters, so the width turns it into bytes. A Unicode column of length 10
  // needs (10 + 1) * 2 = 22 bytes, an ANSI one 11.
  const int32_t Width = Type.CharacterSet == CharacterSetUnicode ? 2 : 1;
  switch (Type.DataType) {
    case dtCharacter:
      return (Type.Length + 1) * Width;
    case dtBytes:
      // A variable-length value takes two bytes more than its defined length: 12 for a length of
      // 10, where the fixed kind takes 10.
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

// A call made from a destructor resolves to TField's own version, even when the object was a
// derived field.
TField::~TField() { BeforeDestruction(); }

// The field leaves its dataset before the base class starts its own teardown, because RemoveField
// still needs a whole field. Once csDestroying is set, a further call does nothing.
void TField::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
  FDataSet = nullptr;
  TComponent::BeforeDestruction();
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

// Moves the field from one dataset to another. Both must be inactive, unless they are just
// opening; assigning the present dataset again is accepted in any state.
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

// Dropping the scratch value makes the next Scratch call work out the value, FDataSize and FBuffer
// afresh. Without that, values would still be converted and sized for the former type.
void TField::SetDataType(TFieldType Value) {
  FDataType = Value;
  FValue.reset();
}

void TField::SetSize(int32_t Value) {
  FSize = Value;
  FValue.reset();
}

// A native type whose DataType is not 0 takes precedence in Scratch over the one derived from
// FDataType and FSize.
void TField::SetNativeType(const TFieldNativeType& Value) {
  FNativeType = Value;
  FValue.reset();
}

// Builds the cached value on first use and sets FDataSize and FBuffer with it, so code that needs
// either of them must call this first.
TFieldValue& TField::Scratch() {
  if (FValue != nullptr) return *FValue;
  TFieldNativeType Type = FNativeType;
  if (Type.DataType == 0) {
    Type.CharacterSet = IsWideFieldType(FDataType) ? CharacterSetUnicode : CharacterSetAnsi;
    Type.DataType = FieldTypeToNativeDataType(FDataType);
    Type.SubType = FieldTypeToNativeSubType(FDataType);
    // For ftBCD the size is the number of decimals, not a length: a size of 4 gives Scale 4 and
    // Length 0. For other types it is the length.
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
  // At least one byte is kept, so that data() gives a real pointer. GetData takes a null pointer
  // as a mere test for a value, and SetData takes it as NULL.
  FBuffer.assign(static_cast<std::size_t>(std::max(FDataSize, 1)), 0);
  return *FValue;
}

int32_t TField::GetDataSize() {
  Scratch();
  return FDataSize;
}

// Returns False for NULL. A null Buffer only asks whether there is a value; otherwise Buffer must
// hold GetDataSize bytes. While OnValidate runs, the answer comes from the pending value, so a
// handler that reads the field sees what is about to be stored, not what the dataset holds.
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

// Buffer is the pending raw value, or null for NULL, and must stay valid until the handler
// returns. Since null is a legal pending value, a separate flag marks that validation is under
// way. The flag is cleared on both ways out; left set, later reads would go on using the pending
// buffer. An exception from the handler passes on to the caller.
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

// Gives null for a large object, which the numeric, Boolean and date getters turn into zero or
// False. Otherwise the result is the shared scratch value, valid only until the next read, write
// or type change.
TFieldValue* TField::ReadValue() {
  if (GetIsBlob()) return nullptr;
  TFieldValue& Value = Scratch();
  if (GetData(FBuffer.data()))
    Value.LoadRaw(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), true);
  else
    Value.SetAsNull(true);
  return &Value;
}

namespace {

// The value error's bare text with Given named as the value. The engine
// names the value it held when it quotes the refused one in the detail, and
// that held value means nothing to the caller of a setter.
TORVString NameGivenValue(const TORVString& Bare, const TORVString& Given) {
  // Only the first slot is filled here, which leaves the places of the value and the detail
  // visible as "%s". Suppose the pattern is "value %s: %s": Lead is "value ", Separator ": " and
  // Tail empty. With Bare "value 5: too long" and Given "abc", Middle is "5: too long", the detail
  // starts at 3 and the result is "value abc: too long".
  const TORVString Pattern = FormatString(ORV_OBJECT_ERROR_MSG, {u"value"});
  const std::size_t Slots = Pattern.find(u"%s");
  const std::size_t Open = Pattern.find(u"%s", Slots + 2);
  if (Slots == TORVString::npos || Open == TORVString::npos) return Bare;
  const TORVString Lead = Pattern.substr(0, Slots);
  const TORVString Separator = Pattern.substr(Slots + 2, Open - Slots - 2);
  const TORVString Tail = Pattern.substr(Open + 2);
  // The length test comes first because the sizes are unsigned: a Bare shorter than Tail would
  // make the subtraction wrap. Text that doesn't fit the pattern is returned unchanged.
  if (Bare.size() < Lead.size() + Tail.size() || Bare.compare(0, Lead.size(), Lead) != 0 ||
      Bare.compare(Bare.size() - Tail.size(), Tail.size(), Tail) != 0)
    return Bare;
  const TORVString Middle = Bare.substr(Lead.size(), Bare.size() - Lead.size() - Tail.size());
  std::size_t DetailAt = TORVString::npos;
  // Given is tried first because it may contain the separator itself, and a plain search would
  // then cut it in the middle. Failing that, the first separator is taken as the end of the held
  // value.
  if (Middle.compare(0, Given.size() + Separator.size(), Given + Separator) == 0) {
    DetailAt = Given.size() + Separator.size();
  } else {
    const std::size_t At = Middle.find(Separator);
    if (At != TORVString::npos) DetailAt = At + Separator.size();
  }
  if (DetailAt == TORVString::npos) return Bare;
  return FormatString(ORV_OBJECT_ERROR_MSG, {u"value", Given, Middle.substr(DetailAt)});
}

// A variant's value as text, for an error that names it.
TORVString VariantText(const TVariant& Value) {
  switch (Value.GetVarType()) {
    case varEmpty:
    case varNull: return u"NULL";
    case varBoolean: return Value.GetBoolean() ? u"True" : u"False";
    case varSmallint: return IntToString(static_cast<int32_t>(Value.GetSmallInt()));
    case varInteger: return IntToString(Value.GetInteger());
    case varInt64: return IntToString(Value.GetInt64());
    case varDouble:
    case varDate: return FloatToString(Value.GetDouble());
    case varCurrency: return DecimalToString(Value.GetCurrency());
    case varString: return Value.GetString();
    case varBytes: return BinaryToSQLStr(Value.GetBytes());
    case varArray: return u"array";
  }
  return TORVString();
}

}  // namespace

// Runs Getter on the current value and reports a failure as a component error. RaiseComponentError
// has to leave by an exception, as there is no result to return after it.
template <typename TGetter>
auto TField::ReadAs(TGetter Getter) -> decltype(Getter(static_cast<TFieldValue*>(nullptr))) {
  try {
    return Getter(ReadValue());
  } catch (...) {
    RaiseComponentError();
  }
}

// Setter fills a value that is then stored; GivenText is called only when the engine refuses the
// value, so successful writes don't pay for building the text.
template <typename TSetter, typename TGivenText>
void TField::WriteValue(TSetter Setter, TGivenText GivenText) {
  try {
    if (GetIsBlob()) {
      // Large objects are written through the dataset's blob stream.
      TFieldValue Value(IsWideFieldType(FDataType) ? CharacterSetUnicode : CharacterSetAnsi);
      Value.SetDataType(dtLargeObject);
      Value.SetSubType(FieldTypeToNativeSubType(FDataType));
      // The conversion runs before the stream is opened and emptied, so a value that is refused
      // leaves the stored contents as they were.
      Setter(Value);
      std::unique_ptr<TStream> Stream = FDataSet != nullptr ? FDataSet->CreateBlobStream(this, bmWrite) : nullptr;
      if (Stream == nullptr) return;
      TORVBytes Bytes = Value.GetNull() ? TORVBytes() : Value.GetAsBytes();
      // Emptying the stream first keeps the tail of a longer old value from surviving. NULL is
      // written as no bytes at all, which GetIsNull reads back as NULL.
      Stream->SetSize(0);
      Stream->Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
      return;
    }
    TFieldValue& Value = Scratch();
    // The scratch value may still hold the last value read or written. Starting from NULL means
    // that a setter which assigns nothing stores NULL, not that leftover.
    Value.SetAsNull(true);
    Setter(Value);
    if (Value.GetNull()) {
      SetData(nullptr);
      return;
    }
    // Clears what an earlier read or write left in the buffer, so that bytes SaveRaw doesn't fill
    // are zero.
    std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
    Value.SaveRaw(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), true);
    SetData(FBuffer.data());
  } catch (const EORVException& E) {
    // Only the value error quotes the held value and needs its text rebuilt; other engine errors
    // keep theirs.
    if (E.ErrorCode() != ORV_VALUE_ERROR.Code) throw EORVError::Create(E);
    throw EORVError::Create(
        EORVException(E.ErrorCode(), NameGivenValue(E.ErrorMsg(), GivenText()), E.ErrorLine(), E.ErrorColumn()));
  } catch (...) {
    RaiseComponentError();
  }
}

// A large object counts as NULL when it is empty, which takes reading its whole contents. Other
// fields only ask for the presence of a value.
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
  // Read may deliver fewer bytes than the stream's size, so the result is cut to what arrived; a
  // negative count gives an empty result.
  Result.resize(static_cast<std::size_t>(std::max(Read, 0)));
  return Result;
}

}  // namespace

TORVString TField::GetAsString() {
  if (GetIsBlob()) {
    const TORVBytes Bytes = ReadBlobBytes(*this);
    // The bytes are taken as UTF-16 units, two to a character, and an odd last byte is dropped: 5
    // bytes give 2 characters.
    if (FDataType == ftWideMemo) return TORVString(reinterpret_cast<const char16_t*>(Bytes.data()), Bytes.size() / 2);
    TFieldValue Value(CharacterSetAnsi);
    Value.SetDataType(dtLargeObject);
    Value.SetSubType(stClob);
    Value.SetAsBytes(Bytes);
    return Value.GetAsString();
  }
  return ReadAs([](TFieldValue* Value) { return Value->GetNull() ? TORVString() : Value->GetAsString(); });
}

void TField::SetAsString(const TORVString& Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsString(Value); }, [&] { return Value; });
}

int32_t TField::GetAsInteger() {
  return ReadAs([](TFieldValue* Value) { return Value == nullptr || Value->GetNull() ? 0 : Value->GetAsInteger(); });
}

void TField::SetAsInteger(int32_t Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsInteger(Value); }, [&] { return IntToString(Value); });
}

int64_t TField::GetAsLargeInt() {
  return ReadAs(
      [](TFieldValue* Value) { return Value == nullptr || Value->GetNull() ? int64_t{0} : Value->GetAsLargeInt(); });
}

void TField::SetAsLargeInt(int64_t Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsLargeInt(Value); }, [&] { return IntToString(Value); });
}

double TField::GetAsFloat() {
  return ReadAs([](TFieldValue* Value) { return Value == nullptr || Value->GetNull() ? 0.0 : Value->GetAsDouble(); });
}

void TField::SetAsFloat(double Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsDouble(Value); }, [&] { return FloatToString(Value); });
}

bool TField::GetAsBoolean() {
  return ReadAs([](TFieldValue* Value) { return Value != nullptr && !Value->GetNull() && Value->GetAsBoolean(); });
}

void TField::SetAsBoolean(bool Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsBoolean(Value); },
             [&] { return TORVString(Value ? u"True" : u"False"); });
}

TORVCurrency TField::GetAsCurrency() {
  return ReadAs([](TFieldValue* Value) {
    return Value == nullptr || Value->GetNull() ? TORVCurrency() : Value->GetAsCurrency();
  });
}

void TField::SetAsCurrency(TORVCurrency Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsCurrency(Value); }, [&] { return DecimalToString(Value); });
}

double TField::GetAsDateTime() {
  return ReadAs(
      [](TFieldValue* Value) { return Value == nullptr || Value->GetNull() ? 0.0 : Value->GetAsDateTime(); });
}

void TField::SetAsDateTime(double Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsDateTime(Value); }, [&] { return FloatToString(Value); });
}

TORVBytes TField::GetAsBytes() {
  if (GetIsBlob()) return ReadBlobBytes(*this);
  return ReadAs([](TFieldValue* Value) { return Value->GetNull() ? TORVBytes() : Value->GetAsBytes(); });
}

void TField::SetAsBytes(const TORVBytes& Value) {
  WriteValue([&](TORVValue& Target) { Target.SetAsBytes(Value); }, [&] { return BinaryToSQLStr(Value); });
}

// Among large objects only ftBlob comes back as bytes; the others come back as text. Other fields
// get the variant kind that GetAsVariant chooses for the scratch value.
TVariant TField::GetValue() {
  if (GetIsBlob()) {
    if (FDataType == ftBlob) return TVariant::FromBytes(GetAsBytes());
    return TVariant::FromString(GetAsString());
  }
  return ReadAs([](TFieldValue* Value) {
    TVariant Result;
    GetAsVariant(*Value, Result);
    return Result;
  });
}

void TField::SetValue(const TVariant& Value) {
  WriteValue([&](TORVValue& Target) { SetAsVariant(Target, Value); }, [&] { return VariantText(Value); });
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

// Takes the field off the list without freeing it; a field that isn't listed changes nothing.
void TFields::Remove(TField* Field) { FItems.erase(std::remove(FItems.begin(), FItems.end(), Field), FItems.end()); }

// Only the data type is set here. Size, native type and dataset are left to the caller, and the
// dataset has to be inactive or opening when it is assigned.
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

// Returns the first match, or null; the list keeps ownership of the definition.
TFieldDef* TFieldDefs::Find(const TORVString& Name) const {
  for (const auto& Item : FItems)
    if (SameString(Item->GetName(), Name)) return Item.get();
  return nullptr;
}

}  // namespace orv
