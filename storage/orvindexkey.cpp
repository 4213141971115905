/*
 * Reads, writes and compares index entries in place, inside the buffer of an index page. The key
 * cursor turns a key index and a row index into two byte offsets, and its column values add their
 * own fixed offset to the cursor's, so one move retargets them together with nothing copied.
 * Pointers into the page come from PageData, which checks the range asked for, so a page must be
 * set and the cursor positioned before values are touched. Searches compare column by column,
 * reading numbers straight from the slot and handing other types to the general comparison. A
 * second, page-free key list carries values and a row ID to be searched for or stored.
 */
#include "storage/orvindexkey.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvcharset.h"
#include "core/orvnodecache.h"
#include "core/orvtypefunc.h"
#include "platform/orvplatformcodepage.h"
#include "storage/orvindexpage.h"
#include "storage/orvpageimage.h"

namespace orv {

// The header declares this instantiation extern, so the code of the shared base is generated here;
// without this line its users would have nothing to link against.
template class TORVImageValue<TORVValue, TORVIndexKeyValue>;

namespace {

constexpr int32_t kCountSize = 2;

TORVIndexColumn& IndexColumn(TORVIndex& Index, int32_t Position) {
  return *Index.GetIndexColumns()->GetIndexColumn(Position);
}

}  // namespace

// A text index needs the characters plus 3 bytes: one presence flag and the 2-byte count. A word
// length of 30 at two bytes a character gives 63. For other indexes the sum has to agree with the
// offsets TORVIndexKey's constructor adds up, size plus one flag byte per column, or the slots
// would not line up.
int32_t CalculateIndexKeySize(TORVIndex& Index, int32_t CharacterSet) {
  if (Index.GetIndexType() == itTextIndex) return CharSize(CharacterSet) * Index.GetTextWordLength() + 3;
  int32_t Result = 0;
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
    Result += Columns.GetIndexColumn(Position)->GetSourceColumn()->GetIndexSize();
  return Result;
}

// ---------------------------------------------------------------------------
// TORVIndexKeyValue

TORVIndexKeyValue::TORVIndexKeyValue(TORVIndexKey* Owner, int32_t BindPosition, int32_t BindOffset)
    : TORVImageValue(Owner->GetCharacterSet()), FIndexKey(Owner), FKeyPosition(BindPosition), FKeyOffset(BindOffset) {
  TORVIndex& Index = *Owner->GetOwnerIndex();
  TORVIndexColumn& Column = IndexColumn(Index, BindPosition);
  if (Index.GetIndexType() == itTextIndex) {
    // One word; its size holds the count and the characters, so that it
    // matches the key size under either character set.
    TORVValue::SetDataType(dtCharacter);
    TORVValue::SetSubType(stVarChar);
    // The length counts characters while the size counts bytes, including the count in front: 30
    // characters of two bytes make a size of 62, and the flag brings the slot's share to 63.
    FColumnLength = Index.GetTextWordLength();
    FColumnSize = CharSize(FCharacterSet) * FColumnLength + kCountSize;
  } else {
    FColumn = Column.GetSourceColumn();
    // Thrown inside TORVIndexKey's constructor loop, which then ends the values already made.
    if (FColumn == nullptr) throw std::logic_error("index key column without a source column");
    // The base setters are named explicitly, so that an override further down the class chain is
    // passed over while the value is still being built.
    TORVValue::SetDataType(FColumn->GetDataType());
    TORVValue::SetSubType(FColumn->GetSubType());
    TORVValue::SetScale(FColumn->GetScale());
    FColumnLength = FColumn->GetLength();
    FColumnSize = FColumn->GetSize();
  }
  TORVValue::SetCollation(Column.GetCollation());
  // CompareSlot passes this copy, so changing the value's own collation does not alter the order
  // in which the index is searched.
  FColumnCollation = Column.GetCollation();
  FColumnDescending = Column.GetDescending();
}

// Worked out afresh from the cursor's current slot at each call, so the pointer must not be kept
// across a move of the key. The extra byte is the presence flag in front of the value.
uint8_t* TORVIndexKeyValue::Data() { return FIndexKey->PageData(FIndexKey->GetPageOffset() + FKeyOffset, FColumnSize + 1); }

bool TORVIndexKeyValue::IsVarying() const {
  return (FDataType == dtCharacter && FSubType == stVarChar) || (FDataType == dtBytes && FSubType == stVarByte);
}

bool TORVIndexKeyValue::IsFixed() const {
  return (FDataType == dtCharacter || FDataType == dtBytes) && !IsVarying();
}

// Under a code page the unit is a byte, not a character, so there the column length limits bytes
// even where one character takes several.
int32_t TORVIndexKeyValue::UnitSize() const {
  return FDataType == dtCharacter && FCharacterSet == CharacterSetUnicode ? 2 : 1;
}

bool TORVIndexKeyValue::GetNull() { return Data()[0] == 0; }

// Changes the flag alone. The value bytes stay, so clearing NULL brings back whatever the slot
// last held.
void TORVIndexKeyValue::SetNull(bool Value) { Data()[0] = Value ? 0 : 1; }

bool TORVIndexKeyValue::SetImageNotNull(const uint8_t* Image, int32_t Size) {
  // Refused before the slot is looked up, so a value that is too wide leaves both flag and bytes
  // unchanged.
  if (FColumnSize < Size) return false;
  uint8_t* Slot = Data();
  CopyNativeImage(Slot + 1, Image, Size);
  Slot[0] = 1;
  return true;
}

// The stored count never reaches past the value's bytes, whatever the page
// holds.
const uint8_t* TORVIndexKeyValue::Run(int32_t& ByteCount, int32_t& Units) {
  // Returns a pointer into the page, not a copy, and does not look at the presence flag.
  const uint8_t* Value = Data() + 1;
  const int32_t Unit = UnitSize();
  if (IsVarying()) {
    // The count is held to the column's length and to the units that fit behind it. With length
    // 10, size 22 and two-byte units both limits are 10, so a stored count of 500 is read as 10.
    Units = std::min<int32_t>(ReadPageWord(Value), std::min(FColumnLength, (FColumnSize - kCountSize) / Unit));
    ByteCount = Units * Unit;
    return Value + kCountSize;
  }
  // Fixed values have no stored count: the run is the full length, padding included.
  if (IsFixed()) {
    Units = std::min(FColumnLength, FColumnSize / Unit);
    ByteCount = Units * Unit;
    return Value;
  }
  // Numbers have no run, so they report zero units.
  Units = 0;
  ByteCount = 0;
  return Value;
}

int32_t TORVIndexKeyValue::GetLength() {
  if (FDataType != dtCharacter && FDataType != dtBytes) return 0;
  int32_t ByteCount = 0;
  int32_t Units = 0;
  Run(ByteCount, Units);
  return Units;
}

// A value too small for the type reads as zero.
const uint8_t* TORVIndexKeyValue::NativeImage(int32_t Size) { return FColumnSize >= Size ? Data() + 1 : nullptr; }

// Writes the value bytes without touching the presence flag, unlike SetImageNotNull.
void TORVIndexKeyValue::WriteNativeImage(const uint8_t* Image, int32_t Size) {
  if (FColumnSize < Size) throw std::logic_error("index key image larger than its value");
  std::memcpy(Data() + 1, Image, static_cast<size_t>(Size));
}

// The longest prefix of Text that fits in MaxBytes once encoded; a
// multi-byte code page never has a character split.
void TORVIndexKeyValue::Encode(std::u16string_view Text, int32_t MaxBytes) {
  FImage.clear();
  if (FCharacterSet == CharacterSetUnicode) {
    // Half of MaxBytes, rounded down, so a two-byte unit is never cut in the middle.
    const auto Count = std::min<size_t>(Text.size(), static_cast<size_t>(MaxBytes / 2));
    FImage.resize(Count * 2);
    if (Count > 0) std::memcpy(FImage.data(), Text.data(), Count * 2);
    return;
  }
  TORVAnsiString Bytes = MapStringToAnsi(Text, FCodePage);
  // The text is encoded again after each unit dropped, because bytes cannot be cut without knowing
  // where a character ends. With MaxBytes 5, three two-byte characters encode to 6 bytes; dropping
  // one gives 4, and the fifth byte stays unused.
  while (static_cast<int32_t>(Bytes.size()) > MaxBytes && !Text.empty()) {
    Text.remove_suffix(1);
    Bytes = MapStringToAnsi(Text, FCodePage);
  }
  FImage.assign(Bytes.begin(), Bytes.end());
}

// Stores a run already cut to the column, without setting the presence flag. Units is what the
// count of a varying value records, and Pad matters to fixed values only.
void TORVIndexKeyValue::WriteRun(const uint8_t* Source, int32_t ByteCount, int32_t Units, uint8_t Pad) {
  uint8_t* Value = Data() + 1;
  if (IsVarying()) {
    // This branch does no limiting of its own: ByteCount must already fit behind the count, or the
    // copy would run into the next column. Bytes beyond the new run keep their old content.
    WritePageWord(Value, Units);
    if (ByteCount > 0) std::memcpy(Value + kCountSize, Source, static_cast<size_t>(ByteCount));
    return;
  }
  const int32_t Room = std::min(FColumnLength * UnitSize(), FColumnSize);
  const int32_t Used = std::min(ByteCount, Room);
  if (Used > 0) std::memcpy(Value, Source, static_cast<size_t>(Used));
  // A two-byte space is 0x20 followed by 0x00, which memset cannot write; filling with 0x20 alone
  // would store the character U+2020. For a length of 4, "ab" uses 4 of 8 bytes and the loop
  // writes spaces at offsets 4 and 6.
  if (Pad == 0x20 && FCharacterSet == CharacterSetUnicode) {
    for (int32_t Index = Used; Index + 1 < Room; Index += 2) {
      Value[Index] = 0x20;
      Value[Index + 1] = 0x00;
    }
  } else if (Room > Used) {
    std::memset(Value + Used, Pad, static_cast<size_t>(Room - Used));
  }
}

void TORVIndexKeyValue::SetString(const TORVString& Value) {
  if (FDataType != dtCharacter) return;
  // Cutting to the column's length first keeps a long text from being encoded in full. The max
  // keeps a negative length from turning into a huge unsigned one.
  const std::u16string_view Text =
      std::u16string_view(Value).substr(0, static_cast<size_t>(std::max(FColumnLength, 0)));
  const int32_t Room = IsVarying() ? FColumnSize - kCountSize : FColumnSize;
  // The second limit is in bytes, because a text of allowed length can still encode to more bytes
  // than the column has under a multi-byte code page.
  Encode(Text, std::min(Room, FColumnLength * UnitSize()));
  const auto ByteCount = static_cast<int32_t>(FImage.size());
  // The count is in units, so the encoded bytes are halved under Unicode and taken as they are
  // under a code page.
  WriteRun(FImage.data(), ByteCount, FCharacterSet == CharacterSetUnicode ? ByteCount / 2 : ByteCount, 0x20);
}

void TORVIndexKeyValue::SetBytes(const TORVBytes& Value) {
  if (FDataType == dtCharacter) {
    // Bytes of text are its stored image, cut to whole units.
    const int32_t Unit = UnitSize();
    // A trailing half unit is dropped: 7 bytes of two-byte text give 3 units, and 6 bytes are
    // stored.
    const int32_t Units = std::min(static_cast<int32_t>(Value.size()) / Unit, FColumnLength);
    WriteRun(Value.data(), Units * Unit, Units, IsVarying() ? 0 : 0x20);
    return;
  }
  if (FDataType != dtBytes) return;
  const int32_t Room = IsVarying() ? FColumnSize - kCountSize : FColumnSize;
  // For bytes a unit is one byte, so the same number serves as byte count and unit count; a
  // shorter fixed value is filled up with zeros.
  const int32_t Count = std::min({static_cast<int32_t>(Value.size()), FColumnLength, Room});
  WriteRun(Value.data(), Count, Count, 0);
}

// ---------------------------------------------------------------------------
// TORVIndexKeyValues

TORVIndexKeyValues::TORVIndexKeyValues(int32_t CharacterSetToUse, TORVIndex* Owner)
    : TORVKeyValues(CharacterSetToUse), FOwnerIndex(Owner) {}

TORVIndexKeyValues::TORVIndexKeyValues(int32_t CharacterSetToUse, TORVIndex* Owner, bool OwnsValues)
    : TORVKeyValues(CharacterSetToUse, OwnsValues), FOwnerIndex(Owner) {}

// Asks the index definition at each call, whereas TORVIndexKey answers from the copies its values
// took when they were made.
int32_t TORVIndexKeyValues::GetColumnCollation(int32_t Index) {
  return IndexColumn(*FOwnerIndex, Index).GetCollation();
}

bool TORVIndexKeyValues::GetColumnDescending(int32_t Index) {
  return IndexColumn(*FOwnerIndex, Index).GetDescending();
}

void TORVIndexKeyValues::Clear() {
  TORVKeyValues::Clear();
  // A list used again for another entry must not carry the previous entry's row ID along.
  FRowID = 0;
}

// ---------------------------------------------------------------------------
// TORVIndexKey

// Every navigator makes a key per level it descends through.
using TKeyCache = TORVThreadNodeCache<TORVIndexKey, 256>;

// The values are not part of this block when there are more than InlineValues of them; FreeValues
// returns that separate block before the key's own goes back to the cache.
void* TORVIndexKey::operator new(std::size_t Size) { return TKeyCache::New(Size); }

void TORVIndexKey::operator delete(void* Block, std::size_t Size) noexcept { TKeyCache::Delete(Block, Size); }

// Builds one value per index column and lets FKeyOffset run along as the next free offset, so that
// it ends as the size of the key values. An integer of size 4 followed by a small integer of size
// 2 get offsets 0 and 5, and FKeyOffset ends at 8.
TORVIndexKey::TORVIndexKey(int32_t CharacterSetToUse, TORVIndex* Owner)
    : TORVKeyValues(CharacterSetToUse, true), FOwnerIndex(Owner), FUniqueKeys(Owner->GetUniqueKeys()) {
  const int32_t Count = Owner->GetIndexColumns()->GetCount();
  // This stands before the try block because a failed allocation leaves nothing to give back.
  FValues = Count <= InlineValues ? reinterpret_cast<TORVIndexKeyValue*>(FInlineValues)
                                  : static_cast<TORVIndexKeyValue*>(::operator new(
                                        static_cast<size_t>(Count) * sizeof(TORVIndexKeyValue),
                                        std::align_val_t{alignof(TORVIndexKeyValue)}));
  try {
    SetCapacity(Count);
    for (int32_t Position = 0; Position < Count; ++Position) {
      auto* Value = new (FValues + Position) TORVIndexKeyValue(this, Position, FKeyOffset);
      // Counted before Add, so that a value is still destroyed if Add throws; one whose own
      // constructor throws is never counted.
      ++FValueCount;
      Add(Value);
      FKeyOffset += Value->GetSize() + 1;
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the values and their
    // block are released here.
    FreeValues();
    throw;
  }
}

TORVIndexKey::~TORVIndexKey() { FreeValues(); }

// Serves both the destructor and a failed constructor, so it relies on FValueCount, the values
// really made, and not on the number of index columns.
void TORVIndexKey::FreeValues() noexcept {
  // The list must not free them itself: none came from new.
  FCount = 0;
  for (int32_t Position = FValueCount - 1; Position >= 0; --Position) FValues[Position].~TORVIndexKeyValue();
  FValueCount = 0;
  // The address tells which storage was used. The heap block was allocated with an explicit
  // alignment and has to be released with the same one.
  if (FValues != reinterpret_cast<TORVIndexKeyValue*>(FInlineValues))
    ::operator delete(FValues, std::align_val_t{alignof(TORVIndexKeyValue)});
  FValues = nullptr;
}

TORVIndexKeyValue* TORVIndexKey::GetKeyValue(int32_t Index) const {
  // The cast relies on the list holding only the values the constructor placed in it.
  return static_cast<TORVIndexKeyValue*>(GetItems(Index));
}

namespace {

// The number that orders a search value of DataType, read once, and the
// width of its stored image; false for a type not ordered by its number.
bool ReadSearchNumber(int32_t DataType, TORVValue& Search, TORVIndexKey::TORVFixedProbe& Probe) {
  int32_t Width = 0;
  // The types listed are ordered by a signed integer of 2, 4 or 8 bytes. Floats, text and bytes
  // take the default, which returns before Probe is changed.
  switch (DataType) {
    case dtSmallInt: Width = 2; break;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval: Width = 4; break;
    case dtDecimal:
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval: Width = 8; break;
    default: return false;
  }
  Probe.Width = Width;
  Probe.Null = Search.GetNull();
  // A NULL still counts as readable: the probe orders it by its flag and never looks at Value.
  if (Probe.Null) return true;
  if (DataType == dtSmallInt)
    Probe.Value = Search.GetSmallInt();
  else if (Width == 4)
    Probe.Value = Search.GetInteger();
  else if (DataType == dtDecimal)
    Probe.Value = Search.GetCurrency().Scaled();
  else
    Probe.Value = Search.GetLargeInt();
  return true;
}

// The comparison of the value stored at Data (presence flag, then Size
// bytes of DataType's native image) with B of the same type, for the types
// whose order is their native number's; false for any other type.
bool CompareFixedImage(const uint8_t* Data, int32_t Size, int32_t DataType, TORVValue& B, int32_t& Result) {
  // Offset stays 0 because Data already points at the column's flag, and Descending stays false
  // because CompareSlot reverses the result itself; doing it in both places would cancel out.
  TORVIndexKey::TORVFixedProbe Probe;
  if (!ReadSearchNumber(DataType, B, Probe)) return false;
  Probe.Size = Size;
  Result = Probe.Compare(Data);
  return true;
}

}  // namespace

// Compares the current slot with a list of values, first column first, and stops at the first
// difference. The result is negative when the slot comes before the values. The bool says whether
// an answer was reached, which can be false only with NumbersOnly.
template <bool NumbersOnly>
bool TORVIndexKey::CompareSlot(TORVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive,
                               int32_t& Result) {
  if (FCount == 0 || ValuesToCompare.GetCount() == 0) {
    Result = -1;
    return !NumbersOnly;
  }
  // Only columns present on both sides count, so a shorter search list matches on the leading
  // columns: searching for (5) answers 0 on a slot holding (5, 9).
  const int32_t Count = std::min(FCount, ValuesToCompare.GetCount());
  // Taken from the search list, not from Count: if that list is longer than the key, no compared
  // column is treated as its last.
  const int32_t Last = ValuesToCompare.GetCount() - 1;
  // The whole key area is checked once here, and the columns are then read at their offsets from
  // it.
  const uint8_t* Slot = PageData(FPageOffset, FKeyOffset);
  for (int32_t I = 0; I < Count; ++I) {
    auto& Value = static_cast<TORVIndexKeyValue&>(*FItems[I]);
    TORVValue& Other = *ValuesToCompare.GetItems(I);
    int32_t Column = 0;
    // The types are compared first because the stored bytes are read as the column's type, and the
    // search value has to yield a number of that same type.
    if (Other.GetDataType() != Value.GetDataType() ||
        !CompareFixedImage(Slot + Value.GetKeyOffset(), Value.GetColumnSize(), Value.GetDataType(), Other, Column)) {
      if constexpr (NumbersOnly) return false;
      Column = CompareListMember(Value, Other, I == Last, PartialLength, CaseInsensitive, Value.GetColumnCollation());
    }
    if (Column != 0) {
      // Reversed so that the answer follows the order of the slots. In a descending column a
      // stored 3 against a searched 5 gives 1, and a stored NULL, which sorts below values when
      // ascending, also comes out after them.
      Result = Value.GetColumnDescending() ? -Column : Column;
      return true;
    }
  }
  Result = 0;
  return true;
}

int32_t TORVIndexKey::Compare(TORVValues& ValuesToCompare, int32_t PartialLength, bool CaseInsensitive) {
  int32_t Result = 0;
  // With NumbersOnly false there is an answer in all cases, so the returned bool is not needed.
  CompareSlot<false>(ValuesToCompare, PartialLength, CaseInsensitive, Result);
  return Result;
}

bool TORVIndexKey::CompareNumbers(TORVValues& Values, int32_t& Result) {
  // A local takes the answer because CompareSlot writes -1 for an empty list even when it returns
  // false, and the caller's Result must stay as it was.
  int32_t Answer = 0;
  if (!CompareSlot<true>(Values, 0, false, Answer)) return false;
  Result = Answer;
  return true;
}

bool TORVIndexKey::PrepareFixedProbe(TORVValues& Values, TORVFixedProbe& Probe) {
  // Exactly one column would be compared when either side has just one, so a single search value
  // against a key of three columns qualifies, while two against two does not.
  if (FCount == 0 || Values.GetCount() == 0 || std::min(FCount, Values.GetCount()) != 1) return false;
  auto& Column = static_cast<TORVIndexKeyValue&>(*FItems[0]);
  TORVValue& Search = *Values.GetItems(0);
  if (Search.GetDataType() != Column.GetDataType()) return false;
  if (!ReadSearchNumber(Column.GetDataType(), Search, Probe)) return false;
  // These are relative to the start of a slot, so one probe serves for slot after slot without
  // reading the search value again.
  Probe.Offset = Column.GetKeyOffset();
  Probe.Size = Column.GetColumnSize();
  Probe.Descending = Column.GetColumnDescending();
  return true;
}

// Decimals and intervals can be probed for searching, but are turned down here because
// AssignNumberKey does not store them either.
bool TORVIndexKey::PrepareAppendProbe(TORVValues& Values, TORVFixedProbe& Probe) {
  if (FCount != 1 || FValueCount != 1 || Values.GetCount() != 1) return false;
  switch (FValues[0].GetDataType()) {
    case dtSmallInt:
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtBigInt:
    case dtTimeStamp: break;
    default: return false;
  }
  // In a column narrower than the number, the probe would take the stored value as zero, so such a
  // column is refused.
  return PrepareFixedProbe(Values, Probe) && !Probe.Null && Probe.Size >= Probe.Width;
}

namespace {

// Apart from PageData, so that the checks it makes on every read of an
// entry's bytes stay small enough to be inlined into its callers here.
[[noreturn, gnu::cold, gnu::noinline]] void PageDataError(bool NoPage) {
  if (NoPage) throw std::logic_error("index key used without a page");
  throw std::logic_error("index key read or written outside its page");
}

}  // namespace

// Guards the page buffer, not the slot: an offset that lands in a neighbouring slot passes. Writes
// through the returned pointer change the page itself.
uint8_t* TORVIndexKey::PageData(int32_t Offset, int32_t Count) const {
  if (FIndexPage == nullptr) [[unlikely]]
    PageDataError(true);
  TORVMemoryStream& Buffer = FIndexPage->GetBufferStream();
  // The sum is formed in 64 bits, since a large Offset plus Count could overflow 32 bits and slip
  // under the size.
  if (Offset < 0 || Count < 0 || Buffer.GetSize() < static_cast<int64_t>(Offset) + Count) [[unlikely]]
    PageDataError(false);
  return Buffer.GetMemory() + Offset;
}

int32_t TORVIndexKey::GetColumnCollation(int32_t Index) {
  // A position without a value of its own is passed on to the index definition.
  if (Index < 0 || Index >= FValueCount) return IndexColumn(*FOwnerIndex, Index).GetCollation();
  return FValues[Index].GetColumnCollation();
}

bool TORVIndexKey::GetColumnDescending(int32_t Index) {
  if (Index < 0 || Index >= FValueCount) return IndexColumn(*FOwnerIndex, Index).GetDescending();
  return FValues[Index].GetColumnDescending();
}

int32_t TORVIndexKey::GetRowID() { return FUniqueKeys ? 0 : ReadPageInt(PageData(FRowIDPageOffset, 4)); }

void TORVIndexKey::SetRowID(int32_t Value) {
  // In a unique index FRowIDPageOffset is 0, so a write without this test would land at the start
  // of the page.
  if (!FUniqueKeys) WritePageInt(PageData(FRowIDPageOffset, 4), Value);
}

// The number's place depends on the index. With 8 bytes of key values in a slot at offset 100, a
// unique index has the number at 108. A non-unique one has its 2-byte row count there, and keeps
// the number in the row entry, right behind the 4-byte row ID.
int32_t TORVIndexKey::GetNumber() {
  return ReadPageInt(FUniqueKeys ? PageData(FPageOffset + FKeyOffset, 4) : PageData(FRowIDPageOffset + 4, 4));
}

void TORVIndexKey::SetNumber(int32_t Value) {
  WritePageInt(FUniqueKeys ? PageData(FPageOffset + FKeyOffset, 4) : PageData(FRowIDPageOffset + 4, 4), Value);
}

int32_t TORVIndexKey::GetRowCount() { return FUniqueKeys ? 1 : ReadPageWord(PageData(FPageOffset + FKeyOffset, 2)); }

void TORVIndexKey::SetRowCount(int32_t Value) {
  if (!FUniqueKeys) WritePageWord(PageData(FPageOffset + FKeyOffset, 2), Value);
}

// In a unique index the count reads as 1 and the write is ignored, so this and DecRowCount change
// nothing there.
void TORVIndexKey::IncRowCount(int32_t IncrementBy) { SetRowCount(GetRowCount() + IncrementBy); }

void TORVIndexKey::DecRowCount(int32_t IncrementBy) { SetRowCount(GetRowCount() - IncrementBy); }

void TORVIndexKey::Clear() {
  // Zeroed flags make the columns NULL. The number or row count behind the key values is outside
  // this range and stays.
  std::memset(PageData(FPageOffset, FKeyOffset), 0, static_cast<size_t>(FKeyOffset));
  if (!FUniqueKeys) std::memset(PageData(FRowIDPageOffset, 4), 0, 4);
}

bool TORVIndexKey::AssignNumberKey(TORVKeyValues& Values) {
  // A key is not assigned to itself, and several columns are left to the general Assign.
  if (FCount != 1 || Values.GetCount() == 0 || &Values == this) return false;
  TORVIndexKeyValue& Column = FValues[0];
  TORVValue& FromValue = *Values.GetItems(0);
  const int32_t Type = Column.GetDataType();
  if (FromValue.GetDataType() != Type) return false;
  TORVValue& From = FromValue.Forwarded();
  // NULL is turned down before anything is written, because the image writer below would mark the
  // column as present.
  if (From.GetNull()) return false;
  // The images AssignSameType stores for these types.
  uint8_t Image[8];
  int32_t Size = 0;
  auto Take = [&Image, &Size](auto Number) {
    // The size follows from the type the getter returns, so it is the width of the number, not
    // that of the column.
    Size = static_cast<int32_t>(sizeof(Number));
    std::memcpy(Image, &Number, sizeof(Number));
  };
  switch (Type) {
    case dtSmallInt: Take(From.GetSmallInt()); break;
    case dtInteger:
    case dtDate:
    case dtTime: Take(From.GetInteger()); break;
    case dtBigInt:
    case dtTimeStamp: Take(From.GetLargeInt()); break;
    case dtFloat: Take(From.GetDouble()); break;
    default: return false;
  }
  // Naming the class binds the call without virtual dispatch. It fails, leaving the slot alone,
  // when the number is wider than the column.
  if (!Column.TORVIndexKeyValue::SetImageNotNull(Image, Size)) return false;
  // As the list's Assign leaves a key given another key's values.
  if (!FUniqueKeys) SetRowID(Values.GetRowID());
  return true;
}

void TORVIndexKey::Initialize() {
  UpdatePageOffset();
  // The row index is reset before the row offset is computed, because that offset depends on it.
  FRowIndex = 0;
  UpdateRowPageOffset();
}

// The page's own header size, named so that the call is made inline: a
// cursor recomputes its offsets at every move and search.
void TORVIndexKey::UpdatePageOffset() {
  // With a header of 16 bytes and slots of 12, key 3 starts at 16 + 3 * 12 = 52.
  FPageOffset = FIndexPage->TORVIndexPage::GetHeaderSize() + FKeyIndex * FIndexPage->GetKeyStreamSize();
}

void TORVIndexKey::UpdateRowPageOffset() {
  if (FUniqueKeys || FIndexPage->GetKeyCount() == 0) {
    FRowIDPageOffset = 0;
    return;
  }
  TORVIndexPage& Page = *FIndexPage;
  // Row entries lie behind all the slots, in key order, so the entries of earlier keys are skipped
  // first. With a 16-byte header, 3 slots of 12 bytes, entries of 10 bytes and 5 entries before
  // this key, row 1 is at 16 + 36 + 60 = 112. A change in the key count shifts these offsets, so
  // they must then be recomputed.
  FRowIDPageOffset = Page.TORVIndexPage::GetHeaderSize() + Page.GetKeyCount() * Page.GetKeyStreamSize() +
                     (Page.GetKeyRowCounts(FKeyIndex) + FRowIndex) * Page.GetRowStreamSize();
}

void TORVIndexKey::First() {
  FKeyIndex = 0;
  Initialize();
}

void TORVIndexKey::Last() {
  if (FIndexPage->GetKeyCount() == 0) {
    First();
    return;
  }
  FKeyIndex = FIndexPage->GetKeyCount() - 1;
  // Must come before LastRow, which reads the row count from the slot at FPageOffset.
  UpdatePageOffset();
  LastRow();
}

// Steps through the rows of a key and then on to the next key, adjusting the offsets instead of
// recomputing them, so they must be up to date beforehand. At the end it returns false with the
// cursor unmoved.
bool TORVIndexKey::Next() {
  const int32_t KeyCount = FIndexPage->GetKeyCount();
  if (KeyCount == 0) return false;
  if (FUniqueKeys || FRowIndex >= GetRowCount() - 1) {
    if (FKeyIndex >= KeyCount - 1) return false;
    ++FKeyIndex;
    FRowIndex = 0;
    FPageOffset += FIndexPage->GetKeyStreamSize();
  } else {
    ++FRowIndex;
  }
  // The next key's first row follows this key's last one.
  if (!FUniqueKeys) FRowIDPageOffset += FIndexPage->GetRowStreamSize();
  return true;
}

bool TORVIndexKey::Prior() {
  if (FIndexPage->GetKeyCount() == 0) return false;
  if (FRowIndex == 0) {
    if (FKeyIndex == 0) return false;
    --FKeyIndex;
    // The slot offset moves back first, so that the row count read next is that of the previous
    // key; its last row then becomes the current one.
    FPageOffset -= FIndexPage->GetKeyStreamSize();
    FRowIndex = GetRowCount() - 1;
  } else {
    --FRowIndex;
  }
  if (!FUniqueKeys) FRowIDPageOffset -= FIndexPage->GetRowStreamSize();
  return true;
}

void TORVIndexKey::MoveTo(int32_t NewKeyIndex) {
  FKeyIndex = NewKeyIndex;
  Initialize();
}

// The index is not checked. One past the last row is a legal position, which FindRow uses to mark
// where a new entry goes.
void TORVIndexKey::MoveToRow(int32_t NewRowIndex) {
  FRowIndex = NewRowIndex;
  UpdateRowPageOffset();
}

void TORVIndexKey::FirstRow() { MoveToRow(0); }

void TORVIndexKey::LastRow() { MoveToRow(FUniqueKeys ? 0 : GetRowCount() - 1); }

// Leaves the cursor at the row compared last, which is what the callers work with, and returns how
// that row's ID compares with the one sought.
int32_t TORVIndexKey::FindRow(int32_t SearchRowID, bool ForInsert) {
  const int32_t Count = GetRowCount();
  if (Count == 0) {
    MoveToRow(0);
    // With no rows nothing was compared; 1 makes row 0 the insert position, since only a negative
    // result moves on by one.
    return 1;
  }
  // Row IDs mostly grow, so a new entry mostly goes after the key's last:
  // that row is tried first, ending where the search would end.
  MoveToRow(Count - 1);
  if (GetRowID() < SearchRowID) {
    if (ForInsert) MoveToRow(Count);
    return -1;
  }
  int32_t Result = 0;
  int32_t Low = 0;
  int32_t High = Count - 1;
  // With IDs 10, 20, 30 and 25 sought, row 1 gives -1 and row 2 gives 1, so the search ends on row
  // 2, where 25 belongs.
  while (Low <= High) {
    MoveToRow((Low + High) / 2);
    const int32_t RowID = GetRowID();
    Result = RowID < SearchRowID ? -1 : (RowID > SearchRowID ? 1 : 0);
    if (Result == 0) break;
    if (Result < 0)
      Low = FRowIndex + 1;
    else
      High = FRowIndex - 1;
  }
  // The row compared last is smaller, so the new entry goes behind it. With 15 sought in 10, 20,
  // 30 the search ends on row 0 with -1, and the cursor moves to row 1.
  if (ForInsert && Result < 0) MoveToRow(FRowIndex + 1);
  return Result;
}

int32_t TORVIndexKey::SearchRow(int32_t SearchRowID) {
  // The key's single entry counts as found whatever row ID is asked for, since a unique index
  // stores none.
  if (FUniqueKeys) return 0;
  const int32_t Result = FindRow(SearchRowID, false);
  if (Result < 0 && FRowIndex >= GetRowCount()) LastRow();
  return Result;
}

int32_t TORVIndexKey::SearchRowForInsert(int32_t SearchRowID) {
  if (FUniqueKeys) return 0;
  return FindRow(SearchRowID, true);
}

// Copies offsets without recomputing them, so they hold only if both keys belong to the same index
// and their pages have the same layout.
void TORVIndexKey::MoveToKey(const TORVIndexKey& KeyToUse) {
  FKeyIndex = KeyToUse.FKeyIndex;
  FRowIndex = KeyToUse.FRowIndex;
  FPageOffset = KeyToUse.FPageOffset;
  FKeyOffset = KeyToUse.FKeyOffset;
  FRowIDPageOffset = KeyToUse.FRowIDPageOffset;
}

void TORVIndexKey::SetBitmapValue(TORVSparseBitmap& Bitmap) {
  const int32_t Number = GetNumber();
  if (Number <= Bitmap.GetBitCount()) Bitmap.SetBit(Number);
}

bool TORVIndexKey::PassRowsNotKept(TORVSparseBitmapProbe& Kept, int32_t Limit, bool Forward) {
  // The range is tested before the bitmap is asked, so numbers outside 1 to Limit never reach it.
  auto IsKept = [&](int32_t Number) { return Number >= 1 && Number <= Limit && Kept.BitSet(Number); };
  if (!FUniqueKeys || FIndexPage->GetKeyCount() == 0) {
    // Next and Prior leave the cursor in place when they fail, which keeps it on the page's edge
    // entry.
    while (!IsKept(GetNumber()))
      if (!(Forward ? Next() : Prior())) return false;
    return true;
  }
  // A unique index's entry is its slot, with the row's number at a fixed
  // place: the slots left on the page lie at one stride from each other,
  // so checking the nearest and the farthest against the page covers every
  // read between.
  const int32_t Ahead = std::max(Forward ? FIndexPage->GetKeyCount() - 1 - FKeyIndex : FKeyIndex, 0);
  // The sign carries the direction. Going backward from key 7 with slots of 12 bytes, the stride
  // is -12 and key 0 lies 84 bytes back.
  const int32_t Stride = Forward ? FIndexPage->GetKeyStreamSize() : -FIndexPage->GetKeyStreamSize();
  const int32_t Offset = FPageOffset + FKeyOffset;
  const uint8_t* Number = PageData(Offset, 4);
  // Mostly the step's own entry is kept: it is asked before the loop is
  // set up.
  if (Ahead == 0) return false;
  if (IsKept(ReadPageInt(Number))) return true;
  PageData(Offset + Ahead * Stride, 4);
  const int32_t Moved = Kept.FirstHeld(Number, Ahead, Stride, Limit);
  // Moved is a plain count of slots, so the key index needs the direction applied here, while the
  // stride below already has it.
  FKeyIndex += Forward ? Moved : -Moved;
  FPageOffset += Moved * Stride;
  FRowIndex = 0;
  return Moved < Ahead;
}

// Steps the row offset directly instead of calling Next, so it never runs on into the next key.
// The cursor ends on the key's last row.
void TORVIndexKey::SetNextBitmapValue(TORVSparseBitmap& Bitmap) {
  const int32_t Last = FUniqueKeys ? 0 : GetRowCount() - 1;
  SetBitmapValue(Bitmap);
  while (FRowIndex < Last) {
    ++FRowIndex;
    FRowIDPageOffset += FIndexPage->GetRowStreamSize();
    SetBitmapValue(Bitmap);
  }
}

// The backward counterpart, ending on row 0; a cursor already there sets just one bit.
void TORVIndexKey::SetPriorBitmapValue(TORVSparseBitmap& Bitmap) {
  SetBitmapValue(Bitmap);
  while (FRowIndex > 0) {
    --FRowIndex;
    FRowIDPageOffset -= FIndexPage->GetRowStreamSize();
    SetBitmapValue(Bitmap);
  }
}

bool TORVIndexKey::AnyNull(int32_t NumKeyValues) {
  const int32_t Count = std::min(NumKeyValues, FCount);
  // Returning early means that a count of zero needs no page at all.
  if (Count <= 0) return false;
  // Each value's presence flag, read from the slot found once, as its own
  // GetNull would read it through a bounds check of its own.
  const uint8_t* Slot = PageData(FPageOffset, FKeyOffset);
  for (int32_t Index = 0; Index < Count; ++Index)
    if (Slot[static_cast<TORVIndexKeyValue&>(*FItems[Index]).GetKeyOffset()] == 0) return true;
  return false;
}

// True when there is nothing to check, so for a count of zero this answers true while AnyNull
// answers false.
bool TORVIndexKey::AllNull(int32_t NumKeyValues) {
  const int32_t Count = std::min(NumKeyValues, FCount);
  for (int32_t Index = 0; Index < Count; ++Index)
    if (!GetItems(Index)->GetNull()) return false;
  return true;
}

}  // namespace orv
