// The framework's fields: one column of a dataset's records as an
// application reads and writes it, and the calculated fields it adds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "server/orvcomponent.h"
#include "server/orvfielddef.h"
#include "server/orvfieldtype.h"
#include "server/orvvariant.h"

namespace orv {

class TDataSet;
class TField;
class TFieldValue;

// fkData: a column of the cursor; fkInternalCalc: a column the engine
// computes; fkCalculated: computed by the application (OnCalcFields) into
// the record buffer's calculated area.
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// A field reads and writes its value through its dataset in the native
// layout of its engine type (GetData, SetData: the dataset's GetFieldData
// and SetFieldData); the As... accessors convert through a scratch engine
// value of that type, so a field converts exactly as the engine does.
//
// A field belongs to its Owner like any component; fields made by the
// dataset from its definitions (default fields) are the dataset's and go
// when it closes. A field leaves its dataset's list when freed.
class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner);
  ~TField() override;
  void BeforeDestruction() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  // Only while the dataset is inactive.
  void SetDataSet(TDataSet* Value);

  const TORVString& GetFieldName() const { return FFieldName; }
  void SetFieldName(const TORVString& Value) { FFieldName = Value; }
  // 1-based for data fields, 0 for calculated ones.
  int32_t GetFieldNo() const { return FFieldNo; }
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value);
  TFieldKind GetFieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  // fkCalculated and fkLookup.
  bool GetCalculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  const TORVString& GetDisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const TORVString& Value) { FDisplayLabel = Value; }
  // The label, else the name.
  const TORVString& GetDisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  const TORVString& GetOrigin() const { return FOrigin; }
  void SetOrigin(const TORVString& Value) { FOrigin = Value; }
  // Offset of a calculated field's slot in the dataset's calculated area.
  int32_t GetOffset() const { return FOffset; }
  // Bytes of the native layout; 0 for large objects.
  int32_t GetDataSize();
  virtual bool GetIsBlob() const { return false; }
  const TFieldNativeType& GetNativeType() const { return FNativeType; }

  // The native image into Buffer (DataSize bytes); False for NULL or
  // without a current record.
  bool GetData(uint8_t* Buffer);
  // Nil Buffer makes the field NULL.
  void SetData(const uint8_t* Buffer);

  bool GetIsNull();
  void Clear() { SetData(nullptr); }
  TORVString GetAsString();
  void SetAsString(const TORVString& Value);
  int32_t GetAsInteger();
  void SetAsInteger(int32_t Value);
  int64_t GetAsLargeInt();
  void SetAsLargeInt(int64_t Value);
  double GetAsFloat();
  void SetAsFloat(double Value);
  bool GetAsBoolean();
  void SetAsBoolean(bool Value);
  TORVCurrency GetAsCurrency();
  void SetAsCurrency(TORVCurrency Value);
  // The platform date-time: days since 1899-12-30, the time as the fraction.
  double GetAsDateTime();
  void SetAsDateTime(double Value);
  TORVBytes GetAsBytes();
  void SetAsBytes(const TORVBytes& Value);
  // NULL gives varNull.
  TVariant GetValue();
  void SetValue(const TVariant& Value);
  // The value the record had before the edit, and the edited one.
  TVariant GetOldValue();
  TVariant GetNewValue();

  void SetOnChange(TFieldNotifyEvent Value) { FOnChange = std::move(Value); }
  void SetOnValidate(TFieldNotifyEvent Value) { FOnValidate = std::move(Value); }

  // Called by the dataset: OnValidate sees the new data through the field
  // before it is stored; Change fires OnChange after.
  void Validate(const uint8_t* Buffer);
  void Change();

  // Binding by the dataset.
  void SetFieldNo(int32_t Value) { FFieldNo = Value; }
  void SetOffset(int32_t Value) { FOffset = Value; }
  void SetNativeType(const TFieldNativeType& Value);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The scratch value loaded with the field's current data (NULL when
  // there is none); nil for a large object.
  TFieldValue* ReadValue();
  // Getter's answer from the field's current data; an engine failure
  // becomes EORVError.
  template <typename TGetter>
  auto ReadAs(TGetter Getter) -> decltype(Getter(static_cast<TFieldValue*>(nullptr)));
  // Writes the scratch value (after Setter changed it) to the record. An
  // engine failure becomes EORVError, a value error naming the value given
  // (GivenText's text) rather than the one the field held.
  template <typename TSetter, typename TGivenText>
  void WriteValue(TSetter Setter, TGivenText GivenText);
  // The scratch value of the field's type, made on first use.
  TFieldValue& Scratch();
  // Data about to be stored, shown to OnValidate.
  const uint8_t* FValidating = nullptr;
  bool FHasValidating = false;

  TDataSet* FDataSet = nullptr;
  TORVString FFieldName;
  int32_t FFieldNo = 0;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  TFieldKind FFieldKind = fkData;
  bool FReadOnly = false;
  bool FRequired = false;
  TORVString FDisplayLabel;
  TORVString FOrigin;
  int32_t FOffset = 0;
  TFieldNativeType FNativeType;
  std::unique_ptr<TFieldValue> FValue;
  // Bytes of the native layout, set with FValue.
  int32_t FDataSize = 0;
  std::vector<uint8_t> FBuffer;
  TFieldNotifyEvent FOnChange;
  TFieldNotifyEvent FOnValidate;
};

// A large-object field. Its contents are reached through the dataset's
// blob stream; here it is a field without a native image.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner) : TField(AOwner) {}
  bool GetIsBlob() const override { return true; }
  // Changed through a stream in the current edit; the dataset clears it
  // when its state changes.
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }

 private:
  bool FModified = false;
};

// The fields of a dataset in order; the list does not own them.
class TFields {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0 .. Count - 1 (std::out_of_range otherwise).
  TField* GetFields(int32_t Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
  // Letter case ignored; nil when none.
  TField* FindField(const TORVString& Name) const;
  void Add(TField* Field) { FItems.push_back(Field); }
  void Remove(TField* Field);
  void Clear() { FItems.clear(); }

 private:
  std::vector<TField*> FItems;
};

// A field of the right class for the type: TBlobField for large objects.
TField* CreateFieldForType(TComponent* Owner, TFieldType DataType);

}  // namespace orv
