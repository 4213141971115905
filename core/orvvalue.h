// The engine's typed SQL value: its type description, NULL state, the
// conversions between SQL types, comparison, assignment and persistence.
//
// TORVValue implements everything on top of a small set of abstract storage
// primitives that read and write the native image of the value without
// conversion; subclasses decide where that image lives (their own memory
// stream, another value, a slot in a row buffer), so that every conversion
// works in place wherever the value is stored.
//
// The road of a value (a parameter set as text, stored into a column slot):
// 1. A setter (SetAsString on a TORVParamValue) converts by the strict
//    readers of orvliteral and stores the image only when the conversion
//    succeeded; a refused conversion raises the value error (1011), named
//    after the parameter, and changes nothing.
// 2. Assign copies through the native image between values of one type and
//    converts by the cross-type rules of orvvaluecompare.cpp otherwise. Text
//    travels as UTF-16; a storage under the ANSI character set keeps it as
//    bytes of the code page that the value's collation implies, converted
//    through platform/.
// 3. The write reaches the storage through the primitives of
//    TORVImageValue (orvimagevalue.h); a value that only forwards
//    (TORVReferenceValue, a computed column) is a TORVForwardValue and
//    passes every read and write on.
// 4. Compare gives -1, 0 or 1 with NULL first; text goes through
//    CompareStrings under the collation. When two kinds of value meet, the
//    side of the higher comparison rank reads the other in its own type
//    whichever side is on the left, so that a.Compare(b) = -b.Compare(a).
// 5. Save writes the stream record (a NULL flag, then the native image)
//    through TORVMemoryStream; the record has no type.
#pragma once

#include <cstdint>

#include "core/orvcommon.h"
#include "base/orvtype.h"

namespace orv {

class TORVStream;
class TORVMemoryStream;

// What the managers of statements and views see of the values that run a
// sub-query or a derived table: query execution's cursor and query values
// implement it, so that a statement or a view can make them run again or
// give their results back without knowing them.
class TORVQueryExecutionValue {
 public:
  virtual ~TORVQueryExecutionValue() = default;
  // The next evaluation runs the query (or the derived table) again.
  virtual void Initialize() = 0;
  // Gives back what the last run holds.
  virtual void Reset() = 0;
};

class TORVValue : public TORVBaseObject {
 public:
  // Stores the character set of the value's text (CharacterSetAnsi or
  // CharacterSetUnicode), nothing else; the type is set afterwards through
  // the virtual setters.
  explicit TORVValue(int32_t CharacterSetToUse);
  ~TORVValue() override = default;

  // The three errors every refused conversion ends in. Subclasses override
  // them to name themselves (a parameter, a column) instead of "value".
  [[noreturn]] virtual void TruncationError(const TORVString& Value, bool IncludeValue);
  [[noreturn]] virtual void RangeError(const TORVString& Value, bool IncludeValue);
  [[noreturn]] virtual void ConversionError(const TORVString& Value, bool IncludeValue);

  // This value as one that runs a query, or nil. A prepared statement asks
  // every value of its tree at every execution, where a cross cast costs a
  // walk of the class graph each time.
  virtual TORVQueryExecutionValue* GetQueryExecution() { return nullptr; }

  // The value every read and write of this one reaches unchanged, or nil
  // when this value answers them itself. Assign follows the chain once
  // instead of at each read and write of a row's values.
  virtual TORVValue* GetForwardTarget() { return nullptr; }
  // The end of that chain: the value that answers for this one.
  TORVValue& Forwarded() {
    TORVValue* Value = this;
    while (TORVValue* Next = Value->GetForwardTarget()) Value = Next;
    return *Value;
  }

  // The stored UTF-16 units of a Unicode text value, as GetString reads
  // them (Data need not be aligned); False when this value does not keep
  // its text as such a run. With SetTextFrom, text passes between two
  // stores without a string made and encoded again in between.
  virtual bool GetUnicodeTextRun(const uint8_t*& /*Data*/, int32_t& /*ByteCount*/) { return false; }
  // Stores the text of From, a value of text type, as SetString with that
  // text and then SetNull(False) would, where that needs no cut, padding
  // rule of another encoding or refusal; False, nothing changed, otherwise,
  // and the caller takes the string's road.
  virtual bool SetTextFrom(TORVValue& /*From*/) { return false; }

  // Type description. At this level the setters only store the number (the
  // collation also derives the code page); storage subclasses keep length,
  // size and collation consistent.
  virtual void SetDataType(int32_t Value);
  virtual void SetSubType(int32_t Value);
  virtual void SetScale(int32_t Value);
  virtual void SetCollation(int32_t Value);

  // Storage primitives. The NULL flag belongs to the storage; SetNull sets
  // the flag only.
  virtual bool GetNull() = 0;
  virtual void SetNull(bool Value) = 0;
  // What a native setter given the Size bytes of Image and then
  // SetNull(False) would leave, done in one store where the storage keeps
  // the image in place; False, nothing changed, where it does not, and the
  // caller takes the two calls' road. A row value marks itself modified
  // as the two calls would: the second leaves it modified last time too.
  virtual bool SetImageNotNull(const uint8_t* /*Image*/, int32_t /*Size*/) { return false; }
  // SetInteger(Value) and then SetNull(False).
  void SetIntegerNotNull(int32_t Value);
  // True when any part of a value made of several parts is NULL.
  virtual bool GetAnyNull();
  virtual int32_t GetSize() = 0;
  virtual void SetSize(int32_t Value) = 0;
  // Characters or bytes of a string, bytes or large-object value.
  virtual int32_t GetLength() = 0;
  virtual void SetLength(int32_t Value) = 0;
  // The contents of a large-object value.
  virtual TORVMemoryStream* GetBlob() = 0;

  // Read or write the native image without conversion. The Raw forms return
  // a pointer that stays valid until the value is next changed or read
  // through another Raw form; Length receives the count of units.
  virtual void GetString(TORVString& Value) = 0;
  virtual void GetAnsiString(TORVAnsiString& Value) = 0;
  virtual void GetUnicodeString(TORVString& Value) = 0;
  virtual const uint8_t* GetRawAnsiString(int32_t& Length) = 0;
  virtual const char16_t* GetRawUnicodeString(int32_t& Length) = 0;
  virtual void GetBytes(TORVBytes& Value) = 0;
  virtual const uint8_t* GetRawBytes(int32_t& Length) = 0;
  virtual bool GetBoolean() = 0;
  virtual int16_t GetSmallInt() = 0;
  virtual int32_t GetInteger() = 0;
  virtual int64_t GetLargeInt() = 0;
  virtual TORVCurrency GetCurrency() = 0;
  virtual double GetDouble() = 0;
  virtual void SetString(const TORVString& Value) = 0;
  virtual void SetAnsiString(const TORVAnsiString& Value) = 0;
  virtual void SetUnicodeString(const TORVString& Value) = 0;
  virtual void SetBytes(const TORVBytes& Value) = 0;
  // Count bytes from Stream's position, or the whole of Stream from its
  // beginning when Count is 0; a nil Stream only sizes the contents.
  virtual void SetBlob(TORVStream* Stream, int32_t Count) = 0;
  virtual void SetBoolean(bool Value) = 0;
  virtual void SetSmallInt(int16_t Value) = 0;
  virtual void SetInteger(int32_t Value) = 0;
  virtual void SetLargeInt(int64_t Value) = 0;
  virtual void SetCurrency(TORVCurrency Value) = 0;
  virtual void SetDouble(double Value) = 0;

  virtual int32_t GetMemorySize();

  // Writes the type's empty image (empty text, no bytes, False, 0).
  virtual void Clear();
  // Copies FromValue's NULL state and value, converting to this value's type.
  virtual void Assign(TORVValue& FromValue);
  // TORVValue's own Assign with the forwarded ends already found: From is
  // FromValue.Forwarded() and To is Forwarded(), both as they are now. A
  // caller that copies between the same two values more than once finds
  // the ends once; for a value whose class overrides Assign it is not that
  // Assign.
  void AssignEnds(TORVValue& FromValue, TORVValue& From, TORVValue& To);
  // AssignEnds for a From its caller has just found not NULL.
  void AssignNotNull(TORVValue& FromValue, TORVValue& From, TORVValue& To);
  // -1, 0 or 1. NULL sorts first; PartialLength, CaseInsensitive and
  // CompareCollation apply to text only. The order is consistent:
  // a.Compare(b) = -b.Compare(a) for every pair of values.
  virtual int32_t Compare(TORVValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation);
  // The value's stream record: a NULL flag, then the native image. The
  // record carries no type: the reader holds a value of the same type.
  virtual void Save(TORVMemoryStream& Stream);
  virtual void Load(TORVMemoryStream& Stream);
  // The value as a field slot of a data-access record buffer of BufferSize
  // bytes. SaveRaw returns whether the value is not NULL and writes only
  // then, and only when Buffer is not nil; VCLFormat selects the data-access
  // layer's own layout of Boolean, Decimal and Timestamp. LoadRaw with a nil
  // Buffer makes the value NULL.
  virtual bool SaveRaw(uint8_t* Buffer, int32_t BufferSize, bool VCLFormat);
  virtual void LoadRaw(const uint8_t* Buffer, int32_t BufferSize, bool VCLFormat);

  // As properties: getters read whatever the storage holds (callers test
  // GetNull first); a setter converts first and only then stores and makes
  // the value non-NULL, so a refused conversion changes nothing.
  TORVString GetAsString();
  void SetAsString(const TORVString& Value);
  TORVAnsiString GetAsAnsiString();
  void SetAsAnsiString(const TORVAnsiString& Value);
  TORVString GetAsUnicodeString();
  void SetAsUnicodeString(const TORVString& Value);
  TORVBytes GetAsBytes();
  void SetAsBytes(const TORVBytes& Value);
  TORVMemoryStream* GetAsBlob();
  // The whole of Stream, from its beginning, into a large-object value.
  void SetAsBlob(TORVStream* Stream);
  bool GetAsBoolean();
  void SetAsBoolean(bool Value);
  int16_t GetAsSmallInt();
  void SetAsSmallInt(int16_t Value);
  int32_t GetAsInteger();
  void SetAsInteger(int32_t Value);
  int64_t GetAsLargeInt();
  void SetAsLargeInt(int64_t Value);
  TORVCurrency GetAsCurrency();
  void SetAsCurrency(TORVCurrency Value);
  double GetAsDouble();
  void SetAsDouble(double Value);
  int32_t GetAsDate();
  void SetAsDate(int32_t Value);
  int32_t GetAsTime();
  void SetAsTime(int32_t Value);
  int64_t GetAsTimeStamp();
  void SetAsTimeStamp(int64_t Value);
  // The platform date-time: days since 1899-12-30, the time as the fraction.
  double GetAsDateTime();
  void SetAsDateTime(double Value);
  int32_t GetAsYearMonthInterval();
  void SetAsYearMonthInterval(int32_t Value);
  int64_t GetAsDayTimeInterval();
  void SetAsDayTimeInterval(int64_t Value);

  // Conversions to and from intervals of a given subtype.
  int32_t GetYearMonthInterval(int32_t YearMonthIntervalType);
  int64_t GetDayTimeInterval(int32_t DayTimeIntervalType);
  void SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType);
  void SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType);

  // Making a value NULL clears its storage first; making it non-NULL keeps
  // what the storage holds.
  void SetAsNull(bool Value);
  // True when the stored image is the type's zero; the NULL flag plays no
  // part, and type 0 is never empty.
  bool GetEmpty();

  int32_t GetDataType() const { return FDataType; }
  int32_t GetSubType() const { return FSubType; }
  int32_t GetScale() const { return FScale; }
  int32_t GetCollation() const { return FCollation; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  int32_t GetCodePage() const { return FCodePage; }

 protected:
  // Derives the code page from the collation already stored.
  void UpdateCodePage();
  // Raise through the virtual error operations, so that a subclass names
  // itself; should an override return, the value's own error is raised.
  [[noreturn]] void RaiseTruncationError(const TORVString& Value, bool IncludeValue);
  [[noreturn]] void RaiseRangeError(const TORVString& Value, bool IncludeValue);
  [[noreturn]] void RaiseConversionError(const TORVString& Value, bool IncludeValue);
  // The current value as text for error messages; empty for type 0.
  TORVString CurrentText();
  // The reading primitives of a storage that holds text as a run of bytes
  // (UTF-16LE units under the Unicode character set, bytes of the code page
  // under ANSI): Data and ByteCount are the stored run. The text forms are
  // empty unless the value is character or large-object data.
  void ImageText(const uint8_t* Data, int32_t ByteCount, TORVString& Value) const;
  void ImageAnsiText(const uint8_t* Data, int32_t ByteCount, TORVAnsiString& Value);
  const uint8_t* ImageRawAnsiText(const uint8_t* Data, int32_t ByteCount, int32_t& Length);
  const char16_t* ImageRawUnicodeText(const uint8_t* Data, int32_t ByteCount, int32_t& Length);
  // Character or large-object data: the types whose image reads as text.
  bool IsTextImage() const;
  // The details of the three errors, whichever object a subclass names.
  static TORVString TruncationDetail(const TORVString& Value, bool IncludeValue);
  TORVString RangeDetail(const TORVString& Value, bool IncludeValue) const;
  static TORVString ConversionDetail(const TORVString& Value, bool IncludeValue);

  int32_t FCharacterSet;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Scratch space that conversions and comparisons reuse; no state between
  // calls.
  TORVString FString1;
  TORVString FString2;
  TORVBytes FBytes1;
  TORVBytes FBytes2;
  // Copies behind the Raw text forms when the stored run is in the other
  // encoding.
  TORVAnsiString FRawAnsi;
  TORVString FRawUnicode;

 private:
  bool IsStringType() const;
  bool IsBytesType() const;
  bool IsBlobType() const;
  bool IsLargeObject() const;
  bool IsExactNumber() const;
  bool IsNumber() const;
  int32_t CompareKind() const;
  bool IsFixedBytes(int32_t Count);
  void ReadFixedBytes(void* Dest, int32_t Count);
  template <typename T>
  T ReadFixedImage();
  template <typename TText>
  void StoreFixedImage(const void* Source, int32_t Count, TText&& Text);
  template <typename T, typename TReader>
  T ParseText(const TORVString& Text, bool IncludeValue, TReader&& Reader);
  template <typename T, typename TReader>
  T ParseStoredText(TReader&& Reader);
  template <typename TText>
  bool StoredAsText(TText&& Text);
  template <typename TText>
  void StoreExactWhole(int64_t Value, TText&& Text);
  void FinishSet();
  [[noreturn]] void RaiseValueError(const TORVString& ObjectName, const TORVString& Detail);
  TORVString ErrorText();
  [[noreturn]] void GetterConversionError();
  [[noreturn]] void GetterRangeError();
  int16_t CheckSmallIntForGet(int64_t Value);
  int32_t CheckIntegerForGet(int64_t Value);
  int64_t FloatToLargeIntForGet(double Value);
  int64_t FloatToScaledForGet(double Value);
  int64_t YearMonthOrdinal();
  int64_t DayTimeOrdinal();
  void StoreYearMonthOrdinal(int64_t Value);
  void StoreDayTimeOrdinal(int64_t Value);
  void StoreWhole(int64_t Value, int32_t Width);
  int32_t CompareSameType(TORVValue& B, int32_t PartialLength, bool CaseInsensitive, int32_t CompareCollation);
  int32_t CompareCross(TORVValue& B, int32_t PartialLength, bool CaseInsensitive, int32_t CompareCollation);
  void NeedBytes(TORVMemoryStream& Stream, int64_t Count);
  void NeedCountedRun(TORVMemoryStream& Stream, int32_t UnitSize);
  void AssignSameType(TORVValue& FromValue, TORVValue& From, TORVValue& To);
  // The same-type copies that go through this value's own scale and subtype.
  void AssignSameTypeOwnScale(TORVValue& FromValue);
  void AssignCross(TORVValue& FromValue);
};

}  // namespace orv
