#include "storage/orvindexpage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orvmemocast.h"
#include "base/orverrors.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvkeyvalues.h"
#include "core/orvliteral.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvpageimage.h"

namespace orv {

namespace {

constexpr int32_t kInternalHeaderSize = 7;
constexpr int32_t kExternalHeaderSize = 11;
constexpr int32_t kRowEntrySize = 8;
constexpr int32_t kKeyRowCountsStep = 64;

bool IsExternalType(uint8_t PageType) { return PageType == ptExternal || PageType == ptRootExternal; }

int32_t HeaderSizeOf(uint8_t PageType) { return IsExternalType(PageType) ? kExternalHeaderSize : kInternalHeaderSize; }

}  // namespace

TORVIndexPage::TORVIndexPage(TORVTableFileManager* Owner, TORVIndex* OwnerIndex, bool ZeroBytes)
    : TORVTableFileBuffer(Owner, ZeroBytes),
      FIndexManager(dynamic_cast<TORVIndexManager*>(Owner)),
      FOwnerIndex(OwnerIndex),
      FCharacterSet(FBufferStream->GetCharacterSet()),
      FPageSize(Owner->GetBufferSize()),
      FUniqueKeys(OwnerIndex->GetUniqueKeys()),
      FKeySize(CalculateIndexKeySize(*OwnerIndex, FCharacterSet)) {
  // The buffer stream's bytes start as zeros; without ZeroBytes there are
  // none until Assign copies a page in. A navigator that only probes the
  // tree through its levels never takes a page's worth of memory.
  if (ZeroBytes) ResizePage(FPageSize);
  // Zeroed bytes are all zero past the used ones; a copy's fresh bytes are
  // not.
  FTracksWrittenBytes = ZeroBytes;
  FWrittenBytes = ZeroBytes ? 0 : INT32_MAX;
  SetSizes();
  Recalculate();
}

TORVIndexPage::~TORVIndexPage() = default;

void TORVIndexPage::CorruptError(const TORVString& Detail) {
  FTableFileManager->CorruptError(Detail);
  // The manager's error never returns; an override that did would leave the
  // page's caller on damaged data.
  throw std::logic_error("index page corruption error returned");
}

void TORVIndexPage::DuplicateKeyError() {
  TORVBaseTable* Table = FTableFileManager->GetTable();
  const TORVString Detail = FormatString(u"The index %s contains duplicate keys", {FOwnerIndex->GetName()});
  throw EORVDuplicateKeyException(
      ORV_CORRUPT_ERROR.Code, FormatString(ORV_CORRUPT_ERROR.Format, {Table->GetTypeName(), Table->GetName(), Detail}));
}

void TORVIndexPage::SetSizes() {
  FHeaderSize = HeaderSizeOf(FPageType);
  FKeyStreamSize = FKeySize + (FUniqueKeys ? 4 : 2);
  FRowStreamSize = FUniqueKeys ? 0 : kRowEntrySize;
}

void TORVIndexPage::SetPageType(uint8_t Value) {
  if (Value == FPageType) return;
  // Types 0 and 1 have a shorter header than 2 and 3; the tree changes a
  // page with entries only within its kind, so the slots never need to move.
  if (FKeyCount > 0 && HeaderSizeOf(Value) != FHeaderSize)
    throw std::logic_error("index page with entries changed between internal and external");
  FPageType = Value;
  SetSizes();
  Recalculate();
  FModified = true;
}

void TORVIndexPage::SetPriorNumber(int32_t Value) {
  if (Value == FPriorNumber) return;
  FPriorNumber = Value;
  FModified = true;
}

void TORVIndexPage::SetKeyCount(int32_t Value) {
  if (Value == FKeyCount) return;
  FKeyCount = Value;
  FModified = true;
}

void TORVIndexPage::SetKeyRowCountsLength(int32_t Count) {
  // An insert's one more count within the room already reserved: one
  // zero appended, without the general reserve and resize.
  if (Count <= FKeyRowCountsCapacity && static_cast<size_t>(Count) == FKeyRowCounts.size() + 1 &&
      static_cast<size_t>(Count) <= FKeyRowCounts.capacity()) {
    FKeyRowCounts.push_back(0);
    return;
  }
  // A delete's one count fewer: the room stays, as a resize would keep it.
  if (static_cast<size_t>(Count) + 1 == FKeyRowCounts.size()) {
    FKeyRowCounts.pop_back();
    return;
  }
  // A page that grows by inserts grows again: its room doubles, up to what
  // a full page needs, so that a page filled key by key copies its counts a
  // few times rather than once every step.
  if (Count > FKeyRowCountsCapacity) {
    const int32_t Wanted = std::max(Count, std::min(2 * FKeyRowCountsCapacity, GetMaxKeyCount() + 2));
    FKeyRowCountsCapacity = (Wanted + kKeyRowCountsStep - 1) / kKeyRowCountsStep * kKeyRowCountsStep;
  }
  FKeyRowCounts.reserve(static_cast<size_t>(FKeyRowCountsCapacity));
  FKeyRowCounts.resize(static_cast<size_t>(Count));
}

// A key slot's row-count word is trusted only within the page: Load checks
// what it reads before this runs.
void TORVIndexPage::Recalculate() {
  SetKeyRowCountsLength(FKeyCount + 1);
  FKeyRowCounts[0] = 0;
  if (FUniqueKeys) {
    FRowCount = FKeyCount;
  } else {
    for (int32_t Key = 0; Key < FKeyCount; ++Key)
      FKeyRowCounts[static_cast<size_t>(Key) + 1] =
          FKeyRowCounts[static_cast<size_t>(Key)] + ReadPageWord(Memory() + FHeaderSize + Key * FKeyStreamSize + FKeySize);
    FRowCount = FKeyRowCounts[static_cast<size_t>(FKeyCount)];
  }
  FTotalPageSize = FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
  NoteWrittenBytes(FTotalPageSize);
}

void TORVIndexPage::SetOwnerIndex(TORVIndex* Value) {
  if (Value == nullptr || Value == FOwnerIndex) return;
  FOwnerIndex = Value;
  FUniqueKeys = Value->GetUniqueKeys();
  FKeySize = CalculateIndexKeySize(*Value, FCharacterSet);
}

void TORVIndexPage::Initialize() {
  TORVTableFileBuffer::Initialize();
  if (FIndexManager != nullptr) SetOwnerIndex(FIndexManager->GetActiveIndex());
  FPageType = ptRootExternal;
  SetSizes();
  FPriorNumber = 0;
  FKeyCount = 0;
  Recalculate();
}

bool TORVIndexPage::Recycle() {
  // A page grown past the file's page size would make GetNewBuffer drop
  // every spare.
  if (FBufferStream->GetSize() != FPageSize) return false;
  RecycleBase();
  return true;
}

void TORVIndexPage::Rebind(TORVTableFileManager& Owner) {
  TORVTableFileBuffer::Rebind(Owner);
  FIndexManager = dynamic_cast<TORVIndexManager*>(&Owner);
  FOwnerIndex = nullptr;
}

void TORVIndexPage::Clear() {
  FKeyCount = 0;
  Recalculate();
  FModified = true;
}

void TORVIndexPage::AdjustExternalKeys(int32_t Delta) {
  if (FIndexManager == nullptr) return;
  if (Delta != 0) FIndexManager->SetExternalKeys(FIndexManager->GetExternalKeys() + Delta);
}

void TORVIndexPage::AdjustInternalKeys(int32_t Delta) {
  if (FIndexManager == nullptr) return;
  if (Delta != 0) FIndexManager->SetInternalKeys(FIndexManager->GetInternalKeys() + Delta);
}

void TORVIndexPage::Load(TORVMemoryStream& Stream) {
  if (&Stream != FBufferStream) throw std::logic_error("index page loaded from another stream than its buffer");
  if (FBufferStream->GetSize() < FPageSize || FPageSize < kExternalHeaderSize || Stream.GetPosition() != 0)
    CorruptError(u"The index page is shorter than its header");
  TORVTableFileBuffer::Load(Stream);
  const uint8_t* Data = Memory();
  const uint8_t PageType = Data[4];
  if (PageType > ptRootExternal)
    CorruptError(FormatString(u"The index page type %s is invalid", {IntToString(static_cast<int32_t>(PageType))}));
  FPageType = PageType;
  SetSizes();
  FPriorNumber = FPageType > ptInternal ? ReadPageInt(Data + 5) : 0;
  const int32_t KeyCount = ReadPageWord(Data + FHeaderSize - 2);
  // Every slot, and the row-count word in it, must lie inside the page.
  if (KeyCount > (FPageSize - FHeaderSize) / (FKeyStreamSize + FRowStreamSize))
    CorruptError(FormatString(u"The index page key count %s exceeds the page", {IntToString(KeyCount)}));
  if (!FUniqueKeys) {
    int64_t Rows = 0;
    for (int32_t Key = 0; Key < KeyCount; ++Key) {
      const int32_t KeyRows = ReadPageWord(Data + FHeaderSize + Key * FKeyStreamSize + FKeySize);
      if (KeyRows == 0) CorruptError(FormatString(u"The index page key %s has no rows", {IntToString(Key)}));
      Rows += KeyRows;
    }
    if (FHeaderSize + static_cast<int64_t>(KeyCount) * FKeyStreamSize + Rows * FRowStreamSize > FPageSize)
      CorruptError(FormatString(u"The index page row count %s exceeds the page", {IntToString(Rows)}));
  }
  FKeyCount = KeyCount;
  Recalculate();
  Stream.SetPosition(FHeaderSize);
}

void TORVIndexPage::Save(TORVMemoryStream& Stream) {
  TORVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FPageType);
  if (FPageType > ptInternal) Stream.WriteInteger(FPriorNumber);
  Stream.WriteWord(static_cast<uint16_t>(FKeyCount));
}

void TORVIndexPage::Assign(const TORVTableFileBuffer& FromBuffer) {
  if (&FromBuffer == this) return;
  const auto* FromPage = MemoCast<const TORVIndexPage>(&FromBuffer);
  if (FromPage == nullptr) {
    TORVTableFileBuffer::Assign(FromBuffer);
    return;
  }
  ResizePage(static_cast<int32_t>(FromPage->FBufferStream->GetSize()));
  // The entries are packed from the start of the bytes; what lies past
  // them is never read, and a tree grown by appends leaves half of most
  // pages so.
  AssignBase(FromBuffer, FromPage->FTotalPageSize);
  FOwnerIndex = FromPage->FOwnerIndex;
  FUniqueKeys = FromPage->FUniqueKeys;
  FKeySize = FromPage->FKeySize;
  FPageType = FromPage->FPageType;
  SetSizes();
  FPriorNumber = FromPage->FPriorNumber;
  FKeyCount = FromPage->FKeyCount;
  FRowCount = FromPage->FRowCount;
  FTotalPageSize = FromPage->FTotalPageSize;
  SetKeyRowCountsLength(static_cast<int32_t>(FromPage->FKeyRowCounts.size()));
  // A unique page's slots hold one row each: only the first count (0) is
  // ever read. Copying the rest would read an array as long as the keys,
  // cold in a page that a descent only probed.
  if (!FUniqueKeys)
    std::copy(FromPage->FKeyRowCounts.begin(), FromPage->FKeyRowCounts.end(), FKeyRowCounts.begin());
  else if (!FKeyRowCounts.empty())
    FKeyRowCounts[0] = 0;
}

bool TORVIndexPage::Compare(const TORVTableFileBuffer& BufferToCompare) const {
  const auto* Other = dynamic_cast<const TORVIndexPage*>(&BufferToCompare);
  return TORVTableFileBuffer::Compare(BufferToCompare) && Other != nullptr && FPageType == Other->FPageType &&
         FPriorNumber == Other->FPriorNumber && FKeyCount == Other->FKeyCount && FRowCount == Other->FRowCount;
}

int32_t TORVIndexPage::GetMaxKeyCount() const { return (FPageSize - FHeaderSize) / (FKeyStreamSize + FRowStreamSize); }

int32_t TORVIndexPage::GetRowCountForKey(const TORVIndexKey& Key) const {
  if (FUniqueKeys) return Key.GetKeyIndex();
  return FKeyRowCounts[static_cast<size_t>(Key.GetKeyIndex())] + Key.GetRowIndex();
}

void TORVIndexPage::GetPositionForRowCount(int32_t RowCount, int32_t& KeyIndex, int32_t& RowIndex) const {
  if (FUniqueKeys) {
    KeyIndex = RowCount;
    RowIndex = 0;
    return;
  }
  // The last key whose first entry is at or before RowCount.
  int32_t Low = 0;
  int32_t High = FKeyCount - 1;
  KeyIndex = 0;
  while (Low <= High) {
    const int32_t Mid = (Low + High) / 2;
    if (FKeyRowCounts[static_cast<size_t>(Mid)] <= RowCount) {
      KeyIndex = Mid;
      Low = Mid + 1;
    } else {
      High = Mid - 1;
    }
  }
  RowIndex = RowCount - FKeyRowCounts[static_cast<size_t>(KeyIndex)];
}

void TORVIndexPage::CheckNotEmpty() {
  if (FKeyCount == 0) CorruptError(FormatString(u"The %s is empty", {FTableFileManager->GetBufferName()}));
}

int32_t TORVIndexPage::GetReadAhead(TORVIndexKey& Key, int32_t Direction, int32_t MaxReadAhead) {
  CheckNotEmpty();
  if (Direction == 1 && Key.GetIndexPage() == this)
    if (const int32_t Run = ForwardRunOfNumbers(Key, MaxReadAhead); Run >= 0) return Run;
  const int32_t Step = Direction == 1 ? 1 : -1;
  const int32_t FirstNumber = Key.GetNumber();
  int32_t Result = 0;
  while (Result < MaxReadAhead) {
    if (Result > 0 && !(Step == 1 ? Key.Next() : Key.Prior())) break;
    if (Key.GetNumber() != FirstNumber + Step * Result) break;
    ++Result;
  }
  return Result;
}

int32_t TORVIndexPage::ForwardRunOfNumbers(const TORVIndexKey& Key, int32_t MaxReadAhead) const {
  // A result read back in its ordering index's order asks this for every
  // read-ahead run: walked through the key's calls, each entry cost two
  // bounded page reads and the calls' bookkeeping, several times what the
  // bytes themselves take. The walk below visits the entries the key's Next
  // would, reading the same bytes; a read that would leave the page is left
  // to the key's own walk, which raises as it always did.
  const uint8_t* Data = Memory();
  const int64_t Size = GetBufferStream().GetSize();
  const bool Unique = Key.GetUniqueKeys();
  int32_t KeyIndex = Key.GetKeyIndex();
  int32_t RowIndex = Key.GetRowIndex();
  int64_t KeyAt = static_cast<int64_t>(Key.GetPageOffset()) + Key.GetKeySize();
  int64_t NumberAt = Unique ? KeyAt : static_cast<int64_t>(Key.GetRowIDPageOffset()) + 4;
  auto Inside = [Size](int64_t At, int64_t Count) { return At >= 0 && At + Count <= Size; };
  if (MaxReadAhead <= 0) return 0;
  if (!Inside(NumberAt, 4)) return -1;
  const int32_t FirstNumber = ReadPageInt(Data + NumberAt);
  int32_t Result = 1;
  while (Result < MaxReadAhead) {
    if (!Unique && !Inside(KeyAt, 2)) return -1;
    if (Unique || RowIndex >= ReadPageWord(Data + KeyAt) - 1) {
      if (KeyIndex >= FKeyCount - 1) break;
      ++KeyIndex;
      RowIndex = 0;
      KeyAt += FKeyStreamSize;
    } else {
      ++RowIndex;
    }
    NumberAt = Unique ? KeyAt : NumberAt + FRowStreamSize;
    if (!Inside(NumberAt, 4)) return -1;
    if (ReadPageInt(Data + NumberAt) != FirstNumber + Result) break;
    ++Result;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Searches

namespace {

// Where a search over the key slots ends: on an equal key (or where the
// binary search gives up), on the first key not less than the values, or on
// the first key greater than them. The midpoint is (low + high) div 2.
enum TSearchLoop : uint8_t { slStopAtEqual, slFirstNotLess, slFirstGreater };

// Four cache lines of slots.
constexpr int64_t SlotBytesWithoutPrefetch = 256;

// The binary search's loop over one number column stored as a TNumber,
// searched for a value that is not null: each probe reads the slot's
// presence flag and number and compares them, where the general probe
// dispatches on the width and both nulls at every slot. It
// probes the slots the general loop probes, in its order, and leaves Low,
// High, Middle and the result as it would. Prefetch is off for slots that
// span a few cache lines only: the first probes bring those in anyway, and
// the two tests per probe cost more than they save there. The loop's kind
// is fixed at compile time: a descent probes a few dozen slots per point
// lookup, and the tests of the kind at every probe cost a third of it.
template <typename TNumber, bool Prefetch, TSearchLoop Loop>
int32_t SearchNumberSlotsOf(const uint8_t* Slots, int32_t SlotSize, const TORVIndexKey::TORVFixedProbe& Probe,
                            int32_t& Low, int32_t& High, int32_t& Middle) {
  const int64_t Value = Probe.Value;
  const bool Descending = Probe.Descending;
  const ptrdiff_t Offset = Probe.Offset;
  int32_t Result = 0;
  while (Low <= High) {
    Middle = (Low + High) / 2;
    if constexpr (Prefetch) {
      // A slot on each side that the next probe may read, or its
      // neighbour: both lie in Low .. High, so no test guards them.
      __builtin_prefetch(Slots + static_cast<ptrdiff_t>(static_cast<uint32_t>(Low + Middle) >> 1) * SlotSize);
      __builtin_prefetch(Slots + static_cast<ptrdiff_t>(static_cast<uint32_t>(Middle + High + 1) >> 1) * SlotSize);
    }
    const uint8_t* Data = Slots + static_cast<ptrdiff_t>(Middle) * SlotSize + Offset;
    TNumber Number;
    std::memcpy(&Number, Data + 1, sizeof(Number));
    const int64_t Stored = Number;
    // A null slot sorts below every value.
    const bool Null = Data[0] == 0;
    const bool Equal = !Null && Stored == Value;
    // The slot lies before the value in the index's order.
    const bool Before = (Null || Stored < Value) != Descending;
    if constexpr (Loop == slStopAtEqual) {
      if (Equal) {
        Result = 0;
        break;
      }
    }
    Result = Equal ? 0 : (Before ? -1 : 1);
    bool Up = false;
    if constexpr (Loop == slFirstGreater)
      Up = Equal || Before;
    else
      Up = !Equal && Before;
    Low = Up ? Middle + 1 : Low;
    High = Up ? High : Middle - 1;
  }
  return Result;
}

template <typename TNumber, bool Prefetch>
int32_t SearchNumberSlots(const uint8_t* Slots, int32_t SlotSize, const TORVIndexKey::TORVFixedProbe& Probe,
                          TSearchLoop Loop, int32_t& Low, int32_t& High, int32_t& Middle) {
  switch (Loop) {
    case slStopAtEqual:
      return SearchNumberSlotsOf<TNumber, Prefetch, slStopAtEqual>(Slots, SlotSize, Probe, Low, High, Middle);
    case slFirstNotLess:
      return SearchNumberSlotsOf<TNumber, Prefetch, slFirstNotLess>(Slots, SlotSize, Probe, Low, High, Middle);
    case slFirstGreater:
      break;
  }
  return SearchNumberSlotsOf<TNumber, Prefetch, slFirstGreater>(Slots, SlotSize, Probe, Low, High, Middle);
}

int32_t SearchSlots(int32_t KeyCount, TORVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                    TORVIndexKey& Key, TSearchLoop Loop, bool Sequential, bool LastFirst = false,
                    const TORVIndexKey::TORVFixedProbe* Prepared = nullptr) {
  int32_t Result = 0;
  if (LastFirst && !Sequential && KeyCount > 0) {
    // Values beyond the last slot: every probe of the binary search finds
    // a smaller slot, and it ends on the last one. Values equal to it, when
    // it stops at an equal slot: a page of a non-unique index holds each
    // key in one slot, so the search could only stop there.
    Key.MoveToSlot(KeyCount - 1);
    Result = Key.Compare(Values, PartialLength, CaseInsensitive);
    if (Result < 0 || (Result == 0 && Loop == slStopAtEqual && !Key.GetUniqueKeys())) {
      Key.MoveTo(KeyCount - 1);
      return Result;
    }
  }
  if (Sequential) {
    for (int32_t Slot = 0; Slot < KeyCount; ++Slot) {
      Key.MoveTo(Slot);
      Result = Key.Compare(Values, PartialLength, CaseInsensitive);
      if (Result > 0 || (Result == 0 && Loop != slFirstGreater)) break;
    }
    return Result;
  }
  int32_t Low = 0;
  int32_t High = KeyCount - 1;
  // The probes compare key values only; the row entry offset is set once,
  // on the slot where the search ends.
  // Prefetched only within the bytes of the key's page.
  TORVIndexPage* Page = Key.GetIndexPage();
  const uint8_t* Slots = nullptr;
  int32_t SlotSize = 0;
  if (Page != nullptr && KeyCount > 0 &&
      Page->GetHeaderSize() + static_cast<int64_t>(KeyCount) * Page->GetKeyStreamSize() <=
          Page->GetBufferStream().GetSize()) {
    Slots = Page->GetBufferStream().GetMemory() + Page->GetHeaderSize();
    SlotSize = Page->GetKeyStreamSize();
  }
  // One number column of a type both sides share: each probed slot's
  // image is compared with the search value, read once.
  TORVIndexKey::TORVFixedProbe Probe;
  const bool Prepare = Prepared != nullptr ? (Probe = *Prepared, true) : Key.PrepareFixedProbe(Values, Probe);
  const bool Fixed = Slots != nullptr && Prepare && Probe.Offset + 1 + Probe.Size <= SlotSize;
  int32_t Middle = 0;
  if (Fixed && !Probe.Null && Probe.Size >= Probe.Width && (Probe.Width == 4 || Probe.Width == 8)) {
    const bool Prefetch = static_cast<int64_t>(KeyCount) * SlotSize > SlotBytesWithoutPrefetch;
    if (Probe.Width == 4)
      Result = Prefetch ? SearchNumberSlots<int32_t, true>(Slots, SlotSize, Probe, Loop, Low, High, Middle)
                        : SearchNumberSlots<int32_t, false>(Slots, SlotSize, Probe, Loop, Low, High, Middle);
    else
      Result = Prefetch ? SearchNumberSlots<int64_t, true>(Slots, SlotSize, Probe, Loop, Low, High, Middle)
                        : SearchNumberSlots<int64_t, false>(Slots, SlotSize, Probe, Loop, Low, High, Middle);
    if (KeyCount > 0) Key.MoveTo(Middle);
    return Result;
  }
  while (Low <= High) {
    Middle = (Low + High) / 2;
    // A page that a descent reaches is mostly out of the processor's
    // caches: both slots the next probe may read are fetched while this
    // one is compared.
    if (Slots != nullptr) {
      if (Middle > Low) __builtin_prefetch(Slots + static_cast<ptrdiff_t>((Low + Middle - 1) / 2) * SlotSize);
      if (Middle < High) __builtin_prefetch(Slots + static_cast<ptrdiff_t>((Middle + 1 + High) / 2) * SlotSize);
    }
    if (Fixed) {
      Result = Probe.Compare(Slots + static_cast<ptrdiff_t>(Middle) * SlotSize);
    } else {
      Key.MoveToSlot(Middle);
      Result = Key.Compare(Values, PartialLength, CaseInsensitive);
    }
    if (Result == 0 && Loop == slStopAtEqual) break;
    if (Result < 0 || (Result == 0 && Loop == slFirstGreater))
      Low = Middle + 1;
    else
      High = Middle - 1;
  }
  if (KeyCount > 0) Key.MoveTo(Middle);
  return Result;
}

}  // namespace

// After a search ended below the values: the key's last row, and on a leaf
// the following entry, compared again, so that a leaf search ends on the
// first entry not less than the values.
int32_t TORVIndexPage::NextOnLeaf(TORVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                                  TORVIndexKey& Key, int32_t Result) {
  Key.LastRow();
  if (GetExternal() && Key.Next()) return Key.Compare(Values, PartialLength, CaseInsensitive);
  return Result;
}

int32_t TORVIndexPage::SearchPartial(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                     TORVIndexKey& SearchKey, bool UseSequentialSearch) {
  CheckNotEmpty();
  const int32_t Result = SearchSlots(FKeyCount, SearchValues, PartialLength, CaseInsensitive, SearchKey,
                                     slFirstNotLess, UseSequentialSearch);
  if (Result < 0) return NextOnLeaf(SearchValues, PartialLength, CaseInsensitive, SearchKey, Result);
  if (!GetExternal()) SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::Search(TORVValues& SearchValues, bool CaseInsensitive, TORVIndexKey& SearchKey,
                              const TORVIndexKey::TORVFixedProbe* Probe) {
  CheckNotEmpty();
  const int32_t Result =
      SearchSlots(FKeyCount, SearchValues, 0, CaseInsensitive, SearchKey, slStopAtEqual, false, false, Probe);
  if (Result < 0) return NextOnLeaf(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  if (Result > 0 && !GetExternal()) SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::SearchNextPartial(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                         TORVIndexKey& SearchKey, bool UseSequentialSearch) {
  CheckNotEmpty();
  const int32_t Result = SearchSlots(FKeyCount, SearchValues, PartialLength, CaseInsensitive, SearchKey,
                                     slFirstGreater, UseSequentialSearch);
  // The entry after the prefix is compared in full.
  if (Result <= 0) return NextOnLeaf(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  if (!GetExternal()) SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::SearchNext(TORVValues& SearchValues, bool CaseInsensitive, TORVIndexKey& SearchKey,
                                  const TORVIndexKey::TORVFixedProbe* Probe) {
  CheckNotEmpty();
  const int32_t Result =
      SearchSlots(FKeyCount, SearchValues, 0, CaseInsensitive, SearchKey, slStopAtEqual, false, false, Probe);
  if (Result <= 0) return NextOnLeaf(SearchValues, 0, CaseInsensitive, SearchKey, Result);
  if (!GetExternal()) SearchKey.Prior();
  return Result;
}

void TORVIndexPage::SearchLast(TORVIndexKey& SearchKey) {
  CheckNotEmpty();
  SearchKey.Last();
}

int32_t TORVIndexPage::SearchRangeStartKey(TORVKeyValues& SearchKeyValues, TORVIndexKey& SearchKey) {
  CheckNotEmpty();
  const int32_t Result = SearchSlots(FKeyCount, SearchKeyValues, 0, false, SearchKey, slFirstNotLess, false);
  if (Result < 0) return NextOnLeaf(SearchKeyValues, 0, false, SearchKey, Result);
  if (!GetExternal()) SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::SearchRangeEndKey(TORVKeyValues& SearchKeyValues, TORVIndexKey& SearchKey) {
  CheckNotEmpty();
  const int32_t Result = SearchSlots(FKeyCount, SearchKeyValues, 0, false, SearchKey, slFirstGreater, false);
  if (Result <= 0)
    SearchKey.LastRow();
  else
    SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::SearchKey(TORVKeyValues& SearchKeyValues, TORVIndexKey& SearchKey, bool Inserting,
                                 const TORVIndexKey::TORVFixedProbe* Probe) {
  CheckNotEmpty();
  int32_t Result =
      SearchSlots(FKeyCount, SearchKeyValues, 0, false, SearchKey, slStopAtEqual, false, Inserting, Probe);
  if (Result < 0) return NextOnLeaf(SearchKeyValues, 0, false, SearchKey, Result);
  if (Result == 0) {
    // Within the key the row ID decides.
    Result = SearchKey.SearchRow(SearchKeyValues.GetRowID());
    if (Result < 0 && GetExternal()) SearchKey.Next();
  }
  if (Result > 0 && !GetExternal()) SearchKey.Prior();
  return Result;
}

int32_t TORVIndexPage::SearchKeyForInsert(TORVKeyValues& SearchKeyValues, TORVIndexKey& SearchKey,
                                          const TORVIndexKey::TORVFixedProbe* Probe) {
  SearchKey.First();
  const int32_t Result =
      SearchSlots(FKeyCount, SearchKeyValues, 0, false, SearchKey, slStopAtEqual, false, true, Probe);
  if (Result < 0)
    SearchKey.MoveTo(SearchKey.GetKeyIndex() + 1);
  else if (Result == 0)
    SearchKey.SearchRowForInsert(SearchKeyValues.GetRowID());
  return Result;
}

int32_t TORVIndexPage::CompareWithBounds(TORVValues& Values, TORVIndexKey& Key, TORVIndexKey::TORVFixedProbe& Probe,
                                         bool& Fixed) {
  CheckNotEmpty();
  // One number column, as the searches probe it: two slot reads instead
  // of two general comparisons.
  const int32_t SlotSize = FKeyStreamSize;
  Fixed = Key.PrepareFixedProbe(Values, Probe);
  if (Fixed && FHeaderSize + static_cast<int64_t>(FKeyCount) * SlotSize <= FBufferStream->GetSize() &&
      Probe.Offset + 1 + Probe.Size <= SlotSize) {
    const uint8_t* Slots = FBufferStream->GetMemory() + FHeaderSize;
    if (Probe.Compare(Slots) > 0) return -1;
    return Probe.Compare(Slots + static_cast<ptrdiff_t>(FKeyCount - 1) * SlotSize) < 0 ? 1 : 0;
  }
  Key.MoveToSlot(0);
  if (Key.Compare(Values, 0, false) > 0) return -1;
  Key.MoveToSlot(FKeyCount - 1);
  return Key.Compare(Values, 0, false) < 0 ? 1 : 0;
}

bool TORVIndexPage::FindKeyFromSlot(TORVKeyValues& Values, TORVIndexKey& Key, int32_t Slot,
                                    TORVIndexKey::TORVFixedProbe& Probe, bool& Fixed) {
  const int32_t SlotSize = FKeyStreamSize;
  Fixed = Key.PrepareFixedProbe(Values, Probe);
  if (!Fixed || Slot < 0 || Slot >= FKeyCount ||
      FHeaderSize + static_cast<int64_t>(FKeyCount) * SlotSize > FBufferStream->GetSize() ||
      Probe.Offset + 1 + Probe.Size > SlotSize)
    return false;
  const uint8_t* Slots = FBufferStream->GetMemory() + FHeaderSize;
  auto CompareAt = [&](int32_t At) { return Probe.Compare(Slots + static_cast<ptrdiff_t>(At) * SlotSize); };
  // The slots of a page hold distinct keys in order, so the one slot equal
  // to the values is where a binary search would stop. From Slot the gaps
  // between probes double until one passes the values; the search then
  // halves the last gap.
  int32_t Found = -1;
  int32_t Result = CompareAt(Slot);
  if (Result > 0) return false;
  if (Result == 0) Found = Slot;
  int32_t Below = Slot;
  int32_t Above = -1;
  for (int32_t Step = 1; Found < 0 && Above < 0; Step *= 2) {
    if (Below == FKeyCount - 1) return false;
    const int32_t At = Step >= FKeyCount - Below ? FKeyCount - 1 : Below + Step;
    Result = CompareAt(At);
    if (Result == 0)
      Found = At;
    else if (Result > 0)
      Above = At;
    else
      Below = At;
  }
  while (Found < 0 && Above - Below > 1) {
    const int32_t Middle = Below + (Above - Below) / 2;
    Result = CompareAt(Middle);
    if (Result == 0)
      Found = Middle;
    else if (Result < 0)
      Below = Middle;
    else
      Above = Middle;
  }
  if (Found < 0) return false;
  Key.MoveTo(Found);
  return Key.SearchRow(Values.GetRowID()) == 0;
}

// ---------------------------------------------------------------------------
// Changes

void TORVIndexPage::ResizePage(int32_t NewSize) {
  if (FBufferStream->GetSize() < NewSize) FBufferStream->SetSize(NewSize);
}

void TORVIndexPage::OpenGap(int32_t Offset, int32_t Size) {
  ResizePage(FTotalPageSize + Size);
  if (FTotalPageSize > Offset)
    std::memmove(Memory() + Offset + Size, Memory() + Offset, static_cast<size_t>(FTotalPageSize - Offset));
  FTotalPageSize += Size;
  NoteWrittenBytes(FTotalPageSize);
}

void TORVIndexPage::CloseGap(int32_t Offset, int32_t Size) {
  if (FTotalPageSize > Offset + Size)
    std::memmove(Memory() + Offset, Memory() + Offset + Size, static_cast<size_t>(FTotalPageSize - Offset - Size));
  FTotalPageSize -= Size;
}

// Two gaps closed at once, the first before the second: the bytes between
// them move once, by the first gap, and the bytes after the second once, by
// both, where two single closes would move the tail twice.
void TORVIndexPage::CloseGaps(int32_t FirstOffset, int32_t FirstSize, int32_t SecondOffset, int32_t SecondSize) {
  ORV_ASSERT(FirstOffset + FirstSize <= SecondOffset && SecondOffset + SecondSize <= FTotalPageSize);
  uint8_t* Page = Memory();
  const int32_t Between = SecondOffset - FirstOffset - FirstSize;
  if (Between > 0) std::memmove(Page + FirstOffset, Page + FirstOffset + FirstSize, static_cast<size_t>(Between));
  const int32_t Tail = FTotalPageSize - SecondOffset - SecondSize;
  if (Tail > 0)
    std::memmove(Page + SecondOffset - FirstSize, Page + SecondOffset + SecondSize, static_cast<size_t>(Tail));
  FTotalPageSize -= FirstSize + SecondSize;
}

void TORVIndexPage::AdjustStatistics(int32_t Delta) {
  if (GetExternal())
    AdjustExternalKeys(Delta);
  else if (FPageType == ptInternal)
    AdjustInternalKeys(Delta);
}

void TORVIndexPage::InsertKey(TORVKeyValues& NewValues, int32_t NewNumber, TORVIndexKey& NewKey) {
  NewKey.SetIndexPage(this);
  int32_t Result = 1;
  if (FKeyCount == 0)
    NewKey.First();
  else
    Result = SearchKeyForInsert(NewValues, NewKey);
  InsertKeyAt(NewValues, NewNumber, NewKey, Result);
}

void TORVIndexPage::InsertKeyAt(TORVKeyValues& NewValues, int32_t NewNumber, TORVIndexKey& NewKey, int32_t Result) {
  NewKey.SetIndexPage(this);
  const int32_t KeyIndex = NewKey.GetKeyIndex();
  if (FUniqueKeys) {
    if (Result == 0)
      DuplicateKeyError();
    OpenGap(FHeaderSize + KeyIndex * FKeyStreamSize, FKeyStreamSize);
    ++FKeyCount;
    ++FRowCount;
    SetKeyRowCountsLength(FKeyCount + 1);
    NewKey.MoveTo(KeyIndex);
    // A slot opened inside the page holds its old neighbour's bytes; values
    // NewValues does not reach must not keep them.
    NewKey.Clear();
    if (!NewKey.AssignNumberKey(NewValues)) NewKey.Assign(NewValues);
    NewKey.SetNumber(NewNumber);
  } else if (Result != 0) {
    const int32_t RowPosition = FKeyRowCounts[static_cast<size_t>(KeyIndex)];
    OpenGap(FHeaderSize + FKeyCount * FKeyStreamSize + RowPosition * FRowStreamSize, FRowStreamSize);
    OpenGap(FHeaderSize + KeyIndex * FKeyStreamSize, FKeyStreamSize);
    SetKeyRowCountsLength(FKeyCount + 2);
    for (int32_t Key = FKeyCount; Key >= KeyIndex; --Key)
      FKeyRowCounts[static_cast<size_t>(Key) + 1] = FKeyRowCounts[static_cast<size_t>(Key)] + 1;
    FKeyRowCounts[static_cast<size_t>(KeyIndex)] = RowPosition;
    ++FKeyCount;
    ++FRowCount;
    NewKey.MoveTo(KeyIndex);
    NewKey.Clear();
    if (!NewKey.AssignNumberKey(NewValues)) NewKey.Assign(NewValues);
    NewKey.SetNumber(NewNumber);
    NewKey.SetRowCount(1);
  } else {
    const int32_t KeyRows = NewKey.GetRowCount();
    if (NewKey.GetRowIndex() < KeyRows && NewKey.GetNumber() == NewNumber) {
      if (FOwnerIndex->GetIndexType() == itTextIndex) return;
      DuplicateKeyError();
    }
    OpenGap(NewKey.GetRowIDPageOffset(), FRowStreamSize);
    for (int32_t Key = KeyIndex + 1; Key <= FKeyCount; ++Key) ++FKeyRowCounts[static_cast<size_t>(Key)];
    ++FRowCount;
    NewKey.SetRowID(NewValues.GetRowID());
    NewKey.SetNumber(NewNumber);
    NewKey.SetRowCount(KeyRows + 1);
  }
  AdjustStatistics(1);
  FModified = true;
}

bool TORVIndexPage::AppendNumberKey(const TORVIndexKey::TORVFixedProbe& Probe, int32_t NewNumber,
                                    TORVIndexKey& NewKey) {
  ORV_ASSERT(FUniqueKeys && NewKey.GetKeySize() + 4 == FKeyStreamSize);
  if (FTotalPageSize + FKeyStreamSize > FPageSize || !NumberKeyFollowsLast(Probe, NewKey).value_or(false)) return false;
  const int32_t Offset = FHeaderSize + FKeyCount * FKeyStreamSize;
  const int32_t KeyIndex = FKeyCount;
  OpenGap(Offset, FKeyStreamSize);
  ++FKeyCount;
  ++FRowCount;
  SetKeyRowCountsLength(FKeyCount + 1);
  // The slot as Clear and AssignNumberKey leave it: the bytes past the
  // number zero, the presence flag set, the number's native image.
  uint8_t* Slot = Memory() + Offset;
  std::memset(Slot, 0, static_cast<size_t>(NewKey.GetKeySize()));
  uint8_t* Column = Slot + Probe.Offset;
  Column[0] = 1;
  if (Probe.Width == 2) {
    const auto Number = static_cast<int16_t>(Probe.Value);
    std::memcpy(Column + 1, &Number, sizeof(Number));
  } else if (Probe.Width == 4) {
    const auto Number = static_cast<int32_t>(Probe.Value);
    std::memcpy(Column + 1, &Number, sizeof(Number));
  } else {
    std::memcpy(Column + 1, &Probe.Value, sizeof(Probe.Value));
  }
  WritePageInt(Slot + NewKey.GetKeySize(), NewNumber);
  NewKey.SetIndexPage(this);
  NewKey.MoveTo(KeyIndex);
  AdjustStatistics(1);
  FModified = true;
  return true;
}

std::optional<bool> TORVIndexPage::NumberKeyFollowsLast(const TORVIndexKey::TORVFixedProbe& Probe,
                                                         const TORVIndexKey& Key) const {
  const int32_t Offset = FHeaderSize + FKeyCount * FKeyStreamSize;
  if (!FUniqueKeys || FKeyCount == 0 || Offset > FBufferStream->GetSize() ||
      Probe.Offset + 1 + Probe.Size > Key.GetKeySize() || Key.GetKeySize() > FKeyStreamSize)
    return std::nullopt;
  return Probe.Compare(Memory() + Offset - FKeyStreamSize) < 0;
}

bool TORVIndexPage::CanAppendLastEntry(TORVKeyValues& NewValues, int32_t PriorNumber, bool SameKey) const {
  return CanAppendLastRow(SameKey ? NewValues.GetRowID() : 0, PriorNumber, SameKey);
}

bool TORVIndexPage::CanAppendLastRow(int32_t RowID, int32_t PriorNumber, bool SameKey) const {
  if (FUniqueKeys || FKeyCount == 0 || FRowCount == 0) return false;
  const uint8_t* Last = Memory() + FHeaderSize + FKeyCount * FKeyStreamSize + (FRowCount - 1) * FRowStreamSize;
  if (ReadPageInt(Last + 4) != PriorNumber) return false;
  // A row ID handed out again after wrapping would rank lower.
  if (SameKey && (RowID == 0 || ReadPageInt(Last) >= RowID)) return false;
  const int32_t Growth = SameKey ? FRowStreamSize : FKeyStreamSize + FRowStreamSize;
  return FTotalPageSize + Growth <= FPageSize;
}

void TORVIndexPage::AppendLastEntry(TORVKeyValues& NewValues, int32_t NewNumber, bool SameKey, TORVIndexKey& NewKey) {
  ORV_ASSERT(!FUniqueKeys && FKeyCount > 0);
  if (SameKey) {
    AppendRowToLastKey(NewValues.GetRowID(), NewNumber);
  } else {
    // The row entry goes to the end, then the rows move up past the new
    // key slot.
    ResizePage(FTotalPageSize + FRowStreamSize);
    FTotalPageSize += FRowStreamSize;
    OpenGap(FHeaderSize + FKeyCount * FKeyStreamSize, FKeyStreamSize);
    SetKeyRowCountsLength(FKeyCount + 2);
    FKeyRowCounts[static_cast<size_t>(FKeyCount) + 1] = FKeyRowCounts[static_cast<size_t>(FKeyCount)] + 1;
    ++FKeyCount;
    ++FRowCount;
    NewKey.SetIndexPage(this);
    NewKey.MoveTo(FKeyCount - 1);
    NewKey.Clear();
    if (!NewKey.AssignNumberKey(NewValues)) NewKey.Assign(NewValues);
    NewKey.SetNumber(NewNumber);
    NewKey.SetRowCount(1);
  }
  AdjustStatistics(1);
  FModified = true;
}

bool TORVIndexPage::AppendLastKeyRow(int32_t RowID, int32_t NewNumber, int32_t PriorNumber) {
  if (!CanAppendLastRow(RowID, PriorNumber, true)) return false;
  ORV_ASSERT(FTotalPageSize == FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize);
  AppendRowToLastKey(RowID, NewNumber);
  AdjustStatistics(1);
  FModified = true;
  return true;
}

int32_t TORVIndexPage::AppendLastKeyRows(const int32_t* RowIDs, const int32_t* Numbers, int32_t Count,
                                         int32_t PriorNumber) {
  if (Count <= 0 || !CanAppendLastRow(RowIDs[0], PriorNumber, true)) return 0;
  ORV_ASSERT(FTotalPageSize == FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize);
  // Each later row passes CanAppendLastRow exactly when its row ID rises
  // past the one before (that row's number then links it) and it still
  // fits.
  const int32_t Room = (FPageSize - FTotalPageSize) / FRowStreamSize;
  int32_t Taken = 1;
  while (Taken < std::min(Count, Room) && RowIDs[Taken] > RowIDs[Taken - 1]) ++Taken;
  ResizePage(FTotalPageSize + Taken * FRowStreamSize);
  uint8_t* Entry = Memory() + FTotalPageSize;
  for (int32_t Row = 0; Row < Taken; ++Row, Entry += FRowStreamSize) {
    WritePageInt(Entry, RowIDs[Row]);
    WritePageInt(Entry + 4, Numbers[Row]);
  }
  FTotalPageSize += Taken * FRowStreamSize;
  NoteWrittenBytes(FTotalPageSize);
  uint8_t* Rows = Memory() + FHeaderSize + (FKeyCount - 1) * FKeyStreamSize + FKeySize;
  WritePageWord(Rows, ReadPageWord(Rows) + Taken);
  FKeyRowCounts[static_cast<size_t>(FKeyCount)] += Taken;
  FRowCount += Taken;
  AdjustStatistics(Taken);
  FModified = true;
  return Taken;
}

void TORVIndexPage::AppendRowToLastKey(int32_t RowID, int32_t NewNumber) {
  ResizePage(FTotalPageSize + FRowStreamSize);
  uint8_t* Entry = Memory() + FTotalPageSize;
  WritePageInt(Entry, RowID);
  WritePageInt(Entry + 4, NewNumber);
  FTotalPageSize += FRowStreamSize;
  NoteWrittenBytes(FTotalPageSize);
  uint8_t* Rows = Memory() + FHeaderSize + (FKeyCount - 1) * FKeyStreamSize + FKeySize;
  WritePageWord(Rows, ReadPageWord(Rows) + 1);
  ++FKeyRowCounts[static_cast<size_t>(FKeyCount)];
  ++FRowCount;
}

void TORVIndexPage::Split(TORVIndexPage& NewPage) {
  int32_t KeysMoved = 0;
  int32_t FirstKey = 0;
  int32_t SplitRow = 0;
  int32_t RowsKept = 0;
  if (FUniqueKeys) {
    const int32_t Kept = FKeyCount - FKeyCount / 2;
    FirstKey = Kept;
    KeysMoved = FKeyCount - Kept;
  } else {
    // The page keeps the larger half of the row entries, moved by one entry
    // at a time until both halves fit. A page that cannot be divided so
    // (its entries too large for its size) is refused rather than searched
    // forever.
    int32_t Rows = FRowCount - FRowCount / 2;
    int32_t LastStep = 0;
    for (;;) {
      if (Rows < 1 || Rows >= FRowCount)
        CorruptError(FormatString(u"The index %s page cannot be split", {FOwnerIndex->GetName()}));
      GetPositionForRowCount(Rows, FirstKey, SplitRow);
      KeysMoved = FKeyCount - FirstKey;
      const int32_t KeysKept = SplitRow > 0 ? FirstKey + 1 : FirstKey;
      RowsKept = FKeyRowCounts[static_cast<size_t>(FirstKey)] + SplitRow;
      int32_t Step = 0;
      if (NewPage.FHeaderSize + KeysMoved * FKeyStreamSize + (FRowCount - RowsKept) * FRowStreamSize > FPageSize)
        Step = 1;
      else if (FHeaderSize + KeysKept * FKeyStreamSize + RowsKept * FRowStreamSize > FPageSize)
        Step = -1;
      if (Step == 0) break;
      if (Step == -LastStep)
        CorruptError(FormatString(u"The index %s page cannot be split", {FOwnerIndex->GetName()}));
      LastStep = Step;
      Rows += Step;
    }
  }
  // The new page receives the slots from FirstKey on, then their rows.
  const int32_t NewKeysBytes = KeysMoved * FKeyStreamSize;
  const int32_t MovedRows = FRowCount - RowsKept;
  NewPage.ResizePage(NewPage.FHeaderSize + NewKeysBytes + MovedRows * FRowStreamSize);
  std::memcpy(NewPage.Memory() + NewPage.FHeaderSize, Memory() + FHeaderSize + FirstKey * FKeyStreamSize,
              static_cast<size_t>(NewKeysBytes));
  NewPage.FKeyCount = KeysMoved;
  int32_t KeysKept = FirstKey;
  if (!FUniqueKeys) {
    const int32_t RowArea = FHeaderSize + FKeyCount * FKeyStreamSize;
    if (MovedRows > 0)
      std::memcpy(NewPage.Memory() + NewPage.FHeaderSize + NewKeysBytes, Memory() + RowArea + RowsKept * FRowStreamSize,
                  static_cast<size_t>(MovedRows * FRowStreamSize));
    const int32_t SplitKeyRows = FKeyRowCounts[static_cast<size_t>(FirstKey) + 1] - FKeyRowCounts[static_cast<size_t>(FirstKey)];
    WritePageWord(NewPage.Memory() + NewPage.FHeaderSize + FKeySize, SplitKeyRows - SplitRow);
    if (SplitRow > 0) {
      WritePageWord(Memory() + FHeaderSize + FirstKey * FKeyStreamSize + FKeySize, SplitRow);
      KeysKept = FirstKey + 1;
    }
    // The kept rows follow the kept slots.
    if (RowsKept > 0)
      std::memmove(Memory() + FHeaderSize + KeysKept * FKeyStreamSize, Memory() + RowArea,
                   static_cast<size_t>(RowsKept * FRowStreamSize));
  }
  FKeyCount = KeysKept;
  Recalculate();
  NewPage.Recalculate();
  FModified = true;
  NewPage.FModified = true;
}

bool TORVIndexPage::CanMergeAfterDelete(TORVIndexKey& ExistingKey, const TORVIndexPage& Page) const {
  // The bytes DeleteKey closes: the slot, the row entry, or both.
  int32_t Freed = FRowStreamSize;
  if (FUniqueKeys)
    Freed = FKeyStreamSize;
  else if (ExistingKey.GetRowCount() == 1)
    Freed = FKeyStreamSize + FRowStreamSize;
  return FPageSize - (FTotalPageSize - Freed) >= Page.FTotalPageSize;
}

void TORVIndexPage::DeleteKey(TORVIndexKey& ExistingKey) {
  const int32_t KeyIndex = ExistingKey.GetKeyIndex();
  if (FUniqueKeys) {
    CloseGap(FHeaderSize + KeyIndex * FKeyStreamSize, FKeyStreamSize);
    --FKeyCount;
    SetKeyRowCountsLength(FKeyCount + 1);
  } else if (ExistingKey.GetRowCount() == 1) {
    CloseGaps(FHeaderSize + KeyIndex * FKeyStreamSize, FKeyStreamSize, ExistingKey.GetRowIDPageOffset(),
              FRowStreamSize);
    // With one row under every key each count equals its slot, before the
    // delete and after it: the shift would write every count back as it
    // was. Pages of an index over mostly distinct values are so.
    if (FRowCount != FKeyCount) {
      // Locals: a store through the counts could otherwise alias the key
      // count and keep the loop from being vectorized.
      int32_t* Counts = FKeyRowCounts.data();
      const int32_t Keys = FKeyCount;
      for (int32_t Key = KeyIndex; Key < Keys; ++Key) Counts[Key] = Counts[Key + 1] - 1;
    }
    --FKeyCount;
    SetKeyRowCountsLength(FKeyCount + 1);
  } else {
    CloseGap(ExistingKey.GetRowIDPageOffset(), FRowStreamSize);
    ExistingKey.DecRowCount(1);
    int32_t* Counts = FKeyRowCounts.data();
    const int32_t Keys = FKeyCount;
    for (int32_t Key = KeyIndex + 1; Key <= Keys; ++Key) --Counts[Key];
  }
  --FRowCount;
  AdjustStatistics(-1);
  FModified = true;
}

void TORVIndexPage::Merge(TORVIndexPage& MergePage, int32_t MergeAdjustKeyCount) {
  if (MergeAdjustKeyCount < 0 || MergeAdjustKeyCount > std::min(FKeyCount, 1) ||
      (FUniqueKeys && MergeAdjustKeyCount != 0))
    throw std::logic_error("index page merge with an invalid key adjustment");
  const int32_t KeysMoved = FKeyCount - MergeAdjustKeyCount;
  const int32_t KeysBytes = KeysMoved * FKeyStreamSize;
  const int32_t RowsBytes = FRowCount * FRowStreamSize;
  const int32_t Used = MergePage.FTotalPageSize;
  MergePage.ResizePage(Used + KeysBytes + RowsBytes);
  uint8_t* Target = MergePage.Memory();
  const int32_t TargetRowArea = MergePage.FHeaderSize + MergePage.FKeyCount * FKeyStreamSize;
  // The neighbour's rows move up to make room for the slots; this page's
  // rows then follow them, which keeps the row area in key order.
  if (Used > TargetRowArea)
    std::memmove(Target + TargetRowArea + KeysBytes, Target + TargetRowArea, static_cast<size_t>(Used - TargetRowArea));
  if (KeysBytes > 0)
    std::memcpy(Target + TargetRowArea, Memory() + FHeaderSize + MergeAdjustKeyCount * FKeyStreamSize,
                static_cast<size_t>(KeysBytes));
  if (RowsBytes > 0)
    std::memcpy(Target + Used + KeysBytes, Memory() + FHeaderSize + FKeyCount * FKeyStreamSize,
                static_cast<size_t>(RowsBytes));
  MergePage.FKeyCount += KeysMoved;
  MergePage.Recalculate();
  MergePage.FModified = true;
  FKeyCount = 0;
  Recalculate();
  FModified = true;
}

void TORVIndexPage::CheckInvariants() const {
  auto Fail = [](const char* What) { throw std::logic_error(What); };
  if (FHeaderSize != HeaderSizeOf(FPageType)) Fail("index page header size does not match its type");
  if (static_cast<int32_t>(FKeyRowCounts.size()) != FKeyCount + 1 || FKeyRowCounts[0] != 0)
    Fail("index page key row counts have the wrong length");
  if (FUniqueKeys) {
    if (FRowCount != FKeyCount) Fail("unique index page row count differs from its key count");
  } else {
    for (int32_t Key = 0; Key < FKeyCount; ++Key) {
      const int32_t Rows = ReadPageWord(Memory() + FHeaderSize + Key * FKeyStreamSize + FKeySize);
      if (Rows < 1) Fail("index page key without rows");
      if (FKeyRowCounts[static_cast<size_t>(Key) + 1] - FKeyRowCounts[static_cast<size_t>(Key)] != Rows)
        Fail("index page key row counts differ from the slots");
    }
    if (FRowCount != FKeyRowCounts[static_cast<size_t>(FKeyCount)]) Fail("index page row count differs");
  }
  if (FTotalPageSize != FHeaderSize + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize)
    Fail("index page total size differs");
  if (FBufferStream->GetSize() < FTotalPageSize) Fail("index page buffer shorter than its contents");
}

}  // namespace orv
