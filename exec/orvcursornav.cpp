// The navigators a local cursor walks its table through: the rowset
// navigator in physical order, which steps over the filter bitmap's set
// bits and reads ahead only the rows it keeps, and the index navigator,
// which answers the cursor's range, restricted key and excluded rows for
// its index's B+-tree. Both take their row counts and filters from the
// cursor they belong to, and move to the next cursor with its kit.
#include "exec/orvtablecursor.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvkeyvalues.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvindexpage.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The rows a read-ahead makes buffers for, set for one read and cleared
// when it ends, by return or by throw; null leaves every row wanted.
class TReadAheadWantedScope {
 public:
  TReadAheadWantedScope(TORVRowsetManager& Rowsets, const TORVSparseBitmap* Wanted) : FRowsets(Rowsets) {
    FRowsets.SetReadAheadWanted(Wanted);
  }
  ~TReadAheadWantedScope() { FRowsets.SetReadAheadWanted(nullptr); }
  TReadAheadWantedScope(const TReadAheadWantedScope&) = delete;
  TReadAheadWantedScope& operator=(const TReadAheadWantedScope&) = delete;

 private:
  TORVRowsetManager& FRowsets;
};

}  // namespace

// ------------------------------------------------------ rowset navigator

TORVCursorRowsetNavigator::TORVCursorRowsetNavigator(TORVLocalCursor* OwnerCursor, TORVRowsetManager* RowsetManager)
    : TORVRowsetNavigator(RowsetManager), FCursor(OwnerCursor), FRowsets(RowsetManager) {}

void TORVCursorRowsetNavigator::MoveToCursor(TORVLocalCursor* Cursor) {
  FCursor = Cursor;
  FWalker.reset();
  FWalkedSet = nullptr;
  ClearActiveRow();
  FBOF = false;
  FEOF = false;
  FValidating = false;
}

int32_t TORVCursorRowsetNavigator::GetRowCount() { return FCursor->GetRowCount(); }

bool TORVCursorRowsetNavigator::RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) {
  if (!TORVRowsetNavigator::RowValid(RowNumber, Direction, StopScan)) return false;
  return FCursor->RowValid(RowNumber);
}

bool TORVCursorRowsetNavigator::FilterWalk() const { return FCursor->GetFiltersInEffect(); }

int32_t TORVCursorRowsetNavigator::BitLimit() const {
  return std::min(FCursor->GetFilterBitmap().GetBitCount(), FRowsets->GetLastNumber());
}

int32_t TORVCursorRowsetNavigator::GetReadAhead(int32_t StartingRowNumber, int32_t Direction,
                                                int32_t MaxReadAhead) {
  if (!FilterWalk()) return FCursor->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
  // A filter that keeps one row (a point look-up) has no other row to read
  // with it: its count spares the two descents of the bitmap below.
  if (Direction == 0 || FCursor->GetFilterRowCount() <= 1) return 1;
  const TORVSparseBitmap& Bits = FCursor->GetFilterBitmap();
  const bool Forward = Direction == NavigateForward;
  const int32_t Run =
      Forward ? FilterWalker().NextBitsSet(StartingRowNumber, MaxReadAhead)
              : Bits.PriorBitsSet(StartingRowNumber, MaxReadAhead);
  if (Run >= MaxReadAhead) return Run;
  // A sparse filter (a range of an index whose rows lie scattered) has few
  // runs: the read then reaches as far as the last wanted row within the
  // read-ahead, so that one system call serves every wanted row of that
  // window instead of one call each; the rows between cost far less than a
  // call. Only what the cache holds changes.
  const int64_t Edge = Forward ? static_cast<int64_t>(StartingRowNumber) + MaxReadAhead
                               : static_cast<int64_t>(StartingRowNumber) - MaxReadAhead;
  if (Edge > std::numeric_limits<int32_t>::max()) return Run;
  int32_t Reach = static_cast<int32_t>(std::max<int64_t>(Edge, 0));
  if (Forward ? !Bits.PriorBitSet(Reach) || Reach <= StartingRowNumber
              : !Bits.NextBitSet(Reach) || Reach >= StartingRowNumber)
    return Run;
  return std::max(Run, std::abs(Reach - StartingRowNumber) + 1);
}

bool TORVCursorRowsetNavigator::ReadBitRow(int32_t Number, int32_t Direction, bool& FoundChanges) {
  // Only a read uses the read-ahead: a walk over rows the cache holds
  // counts no bitmap runs for them.
  const int32_t ReadAhead =
      FRowsets->HoldsRow(Number) ? 1 : GetReadAhead(Number, Direction, FRowsets->GetMaxReadAheadBufferCount());
  TORVRowsetRow* Row = nullptr;
  {
    const TReadAheadWantedScope Wanted(*FRowsets, ReadAhead > 1 ? &FCursor->GetFilterBitmap() : nullptr);
    Row = FRowsets->GetRow(Number, ReadAhead > 1, Direction, ReadAhead, FoundChanges);
  }
  if (Row == nullptr) return false;
  const TORVHeldRow Lent(*FRowsets, Row);
  if (Row->GetStatus() == TORVRowsetRow::StatusDeleted) return false;
  SetRow(Row);
  return true;
}

TORVSparseBitmapWalker& TORVCursorRowsetNavigator::FilterWalker() {
  const TORVSparseBitmap& Bits = FCursor->GetFilterBitmap();
  if (!FWalker || FWalkedSet != &Bits || FWalkedChanges != Bits.GetChanges()) {
    FWalker.emplace(Bits);
    FWalkedSet = &Bits;
    FWalkedChanges = Bits.GetChanges();
  }
  return *FWalker;
}

int32_t TORVCursorRowsetNavigator::SeekBit(int32_t Start, bool Forward, bool& FoundChanges) {
  const TORVSparseBitmap& Bits = FCursor->GetFilterBitmap();
  const int32_t Limit = BitLimit();
  int32_t Number = Start;
  while (Forward ? FilterWalker().NextBitSet(Number) : Bits.PriorBitSet(Number)) {
    if (Number < 1) return 0;
    if (Number > Limit) {
      if (Forward) return 0;
      continue;
    }
    if (ReadBitRow(Number, Forward ? NavigateForward : NavigateBackward, FoundChanges)) return Number;
    if (FoundChanges) return 0;
  }
  return 0;
}

bool TORVCursorRowsetNavigator::NoRow() {
  ClearActiveRow();
  FBOF = true;
  FEOF = true;
  return false;
}

bool TORVCursorRowsetNavigator::Stand(bool AtBOF, bool AtEOF, bool Result) {
  FBOF = AtBOF;
  FEOF = AtEOF;
  return Result;
}

bool TORVCursorRowsetNavigator::First(bool& FoundChanges) {
  if (!FilterWalk()) return TORVRowsetNavigator::First(FoundChanges);
  FoundChanges = false;
  if (SeekBit(0, true, FoundChanges) != 0) return Stand(true, false, true);
  return FoundChanges ? false : NoRow();
}

bool TORVCursorRowsetNavigator::Last(bool& FoundChanges) {
  if (!FilterWalk()) return TORVRowsetNavigator::Last(FoundChanges);
  FoundChanges = false;
  if (SeekBit(BitLimit() + 1, false, FoundChanges) != 0) return Stand(false, true, true);
  return FoundChanges ? false : NoRow();
}

// At the end of the bits the current row stays, with EOF (Next) or BOF
// (Prior) set; a walk that had no row finds none.
bool TORVCursorRowsetNavigator::Next(bool& FoundChanges) {
  // Without filters the cursor's RowValid adds nothing to the storage check.
  if (!FilterWalk()) return StepNext(FoundChanges, true);
  FoundChanges = false;
  const int32_t Current = GetRowNumber();
  if (SeekBit(Current, true, FoundChanges) != 0) return Stand(false, false, true);
  if (FoundChanges) return false;
  if (Current == 0) return NoRow();
  return Stand(false, true, false);
}

bool TORVCursorRowsetNavigator::Prior(bool& FoundChanges) {
  if (!FilterWalk()) return TORVRowsetNavigator::Prior(FoundChanges);
  FoundChanges = false;
  const int32_t Current = GetRowNumber();
  if (SeekBit(Current == 0 ? BitLimit() + 1 : Current, false, FoundChanges) != 0) return Stand(false, false, true);
  if (FoundChanges) return false;
  if (Current == 0) return NoRow();
  return Stand(true, false, false);
}

int32_t TORVCursorRowsetNavigator::Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                          bool& FoundChanges) {
  if (!FilterWalk()) return TORVRowsetNavigator::Search(SearchValues, PartialLength, CaseInsensitive, FoundChanges);
  FoundChanges = false;
  int32_t Number = SeekBit(0, true, FoundChanges);
  if (Number == 0) {
    if (!FoundChanges) NoRow();
    return 1;
  }
  while (Number != 0) {
    if (GetRowValues().Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
      FBOF = false;
      FEOF = false;
      return 0;
    }
    const int32_t Examined = Number;
    Number = SeekBit(Examined, true, FoundChanges);
    if (FoundChanges) return 1;
    if (Number == 0) {
      // The last row examined stays current.
      FBOF = false;
      FEOF = true;
    }
  }
  return 1;
}

bool TORVCursorRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  return GotoNumberChecked(NewNumber, Direction, false, FoundChanges);
}

bool TORVCursorRowsetNavigator::GotoKeptNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  return GotoNumberChecked(NewNumber, Direction, true, FoundChanges);
}

bool TORVCursorRowsetNavigator::GotoNumberChecked(int32_t NewNumber, int32_t Direction, bool Kept,
                                                  bool& FoundChanges) {
  FoundChanges = false;
  if (NewNumber < 1) return NoRow();
  {
    // The read-ahead of a filtered walk reaches to the last of the filter's
    // rows in its window: as for a walk of the bitmap, only those rows get
    // a buffer, where an index walk's read made one for every row between.
    const TReadAheadWantedScope Wanted(*FRowsets, FilterWalk() ? &FCursor->GetFilterBitmap() : nullptr);
    if (!TORVRowsetNavigator::GotoNumber(NewNumber, Direction, FoundChanges)) return false;
  }
  // The row asked for is mostly valid (an index walk steps only to rows its
  // index kept): the forward check would stop on it at once, moving
  // nothing, so the row alone is tested, without the scan's calls. Short
  // of EOF the row read is NewNumber itself, and a kept row's filter bit
  // is known set: its slot alone is left to test.
  bool StopScan = false;
  if (Direction != NavigateBackward && !FEOF && !FValidating && GetRowCount() > 0 &&
      (Kept ? TORVRowsetNavigator::RowValid(GetRowNumber(), NavigateForward, StopScan)
            : RowValid(GetRowNumber(), NavigateForward, StopScan)))
    return GetRowNumber() != 0;
  ValidatePosition(Direction == 0 ? NavigateForward : Direction, FoundChanges);
  return !FoundChanges && GetRowNumber() != 0;
}

bool TORVCursorRowsetNavigator::GotoNumberAhead(int32_t NewNumber, bool LeavingDeleted, bool& FoundChanges) {
  FoundChanges = false;
  if (NewNumber < 1) return NoRow();
  bool StopScan = false;
  if (LeavingDeleted && GetRowNumber() == NewNumber && NewNumber <= FRowsets->GetLastNumber()) {
    // Read again, the row would only show that it is deleted and send the
    // walk on to the next: the step goes from it at once, with the flags
    // a read of a row within the file leaves. The row's old image stands
    // here until then, and no test below reads it.
    FBOF = false;
    FEOF = false;
    // A step that lands stands on a valid row (a live row of a set bit, or
    // one the storage check passed), which the test below would only
    // confirm.
    if (Next(FoundChanges)) return true;
    if (FoundChanges) return false;
    if (FEOF) return NoRow();
  } else if (!TORVRowsetNavigator::GotoNumber(NewNumber, NavigateForward, FoundChanges)) {
    return false;
  }
  const bool OldBOF = FBOF;
  while (!FEOF) {
    if (RowValid(GetRowNumber(), NavigateForward, StopScan)) {
      FBOF = OldBOF;
      return true;
    }
    if (StopScan) break;
    Next(FoundChanges);
    if (FoundChanges) return false;
  }
  return NoRow();
}

bool TORVCursorRowsetNavigator::StandOnRow(int32_t Number, bool& FoundChanges) {
  FoundChanges = false;
  if (Number < 1 || Number > FRowsets->GetLastNumber()) return NoRow();
  TORVRowsetRow* Row = FRowsets->GetRow(Number, false, NavigateForward, 1, FoundChanges);
  if (Row == nullptr) return FoundChanges ? false : NoRow();
  const TORVHeldRow Lent(*FRowsets, Row);
  if (Row->GetStatus() == TORVRowsetRow::StatusDeleted) return NoRow();
  SetRow(Row);
  return Stand(false, false, true);
}

bool TORVCursorRowsetNavigator::RereadRow(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t Number = GetRowNumber();
  if (Number < 1 || Number > FRowsets->GetLastNumber()) return true;
  TORVRowsetRow* Row = FRowsets->GetRow(Number, false, NavigateForward, 1, FoundChanges);
  if (Row == nullptr) return !FoundChanges;
  const TORVHeldRow Lent(*FRowsets, Row);
  SetRow(Row);
  return true;
}

void TORVCursorRowsetNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  if (!First(FoundChanges)) {
    if (FoundChanges || GetRowNumber() == 0) return;
  }
  for (int32_t Sequence = 1; Sequence < NewSequenceNumber; ++Sequence) {
    if (Next(FoundChanges)) continue;
    // Past the count: the last valid row, EOF set by Next.
    return;
  }
}

// ------------------------------------------------------- index navigator

TORVCursorIndexNavigator::TORVCursorIndexNavigator(TORVLocalCursor* OwnerCursor, int32_t Number,
                                                   TORVIndexManager* IndexManager)
    : TORVIndexNavigator(IndexManager, Number), FCursor(OwnerCursor) {}

namespace {

// Bound against a range check's key values: a step asks with an entry of
// the page (Key, nil otherwise), whose number columns compare from the
// slot, without a value made for each.
int32_t BoundAgainstKey(TORVKeyValues& Bound, TORVValues& KeyValues, TORVIndexKey* Key) {
  int32_t Result = 0;
  if (Key != nullptr && Key->CompareNumbers(Bound, Result)) return -Result;
  return Bound.Compare(KeyValues, 0, false);
}

// Only a primary key's entries are unique by their key alone (the other
// indexes' entries carry the row ID and may repeat a key): Values names at
// most one entry when it gives every column of Index's primary key, none
// null.
bool WholePrimaryKey(TORVIndex& Index, const TORVKeyValues* Values) {
  const int32_t Columns = Index.GetIndexColumns()->GetCount();
  if (Index.GetIndexType() != itPrimaryKey || Values == nullptr || Values->GetCount() != Columns) return false;
  for (int32_t Position = 0; Position < Columns; ++Position)
    if (Values->GetItems(Position)->GetNull()) return false;
  return true;
}

}  // namespace

TORVCursorIndexNavigator::~TORVCursorIndexNavigator() = default;

int32_t TORVCursorIndexNavigator::GetRowCount() { return FCursor->GetRowCount(); }

bool TORVCursorIndexNavigator::RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) {
  if (!TORVIndexNavigator::RowValid(RowNumber, Direction, StopScan)) return false;
  return FCursor->RowValid(RowNumber);
}

// The cursor's row check reads the filter bitmap alone, never the key.
bool TORVCursorIndexNavigator::RowExcluded(int32_t RowNumber) { return !FCursor->RowValid(RowNumber); }

TORVSparseBitmapProbe* TORVCursorIndexNavigator::GetKeptRows(int32_t& Limit, bool& All) {
  TORVSparseBitmapProbe* Kept = FCursor->GetValidRows(Limit);
  All = Kept == nullptr;
  return Kept;
}

bool TORVCursorIndexNavigator::GetRangeInEffect() { return FCursor->GetRangeInEffect(); }

TORVKeyValues* TORVCursorIndexNavigator::GetRangeStartKeyValues() { return FCursor->GetRangeStartValues(); }

TORVKeyValues* TORVCursorIndexNavigator::GetRangeEndKeyValues() { return FCursor->GetRangeEndValues(); }

const TORVCursorIndexNavigator::TORVRangeBounds* TORVCursorIndexNavigator::ReadBounds(TORVIndexKey& Key,
                                                                                     uint64_t Stamp) {
  if (Stamp == 0) return nullptr;
  FBounds = TORVRangeBounds();
  TORVKeyValues* Start = FCursor->GetRangeStartValues();
  TORVKeyValues* End = FCursor->GetRangeEndValues();
  FBounds.HasStart = Start != nullptr;
  FBounds.HasEnd = End != nullptr;
  FBounds.Fixed = Start == nullptr || Key.PrepareFixedProbe(*Start, FBounds.Start);
  // A point lookup's range starts and ends at one key: its end's probe is
  // the start's.
  if (FBounds.Fixed && End != nullptr) {
    FBounds.EndIsStart = Start != nullptr && FCursor->GetRangeEndsEqual();
    if (FBounds.EndIsStart)
      FBounds.End = FBounds.Start;
    else
      FBounds.Fixed = Key.PrepareFixedProbe(*End, FBounds.End);
    FBounds.EndWholeKey = FBounds.Fixed && WholePrimaryKey(*GetIndex(), End);
  }
  FBounds.Stamp = Stamp;
  return FBounds.Fixed ? &FBounds : nullptr;
}

int32_t TORVCursorIndexNavigator::CheckRange(TORVValues& KeyValues) {
  // A stamp stands exactly while a range is in effect.
  const uint64_t Stamp = FCursor->GetRangeStamp();
  if (Stamp == 0 || FCursor->GetActiveIndex() != GetIndexNumber()) return 0;
  // The key class has no subclass: its type alone tells, which costs less
  // than a cast that searches the hierarchy at every step.
  auto* Key = typeid(KeyValues) == typeid(TORVIndexKey) ? static_cast<TORVIndexKey*>(&KeyValues) : nullptr;
  if (const TORVRangeBounds* Bounds = Key != nullptr ? FixedBounds(*Key, Stamp) : nullptr) {
    FShortOfEnd.Key = nullptr;
    if (Bounds->HasStart && Key->CompareFixed(Bounds->Start) < 0) return -1;
    const int32_t EndSide = Bounds->HasEnd ? Key->CompareFixed(Bounds->End) : -1;
    if (EndSide > 0) return 1;
    if (EndSide < 0 || !Bounds->EndWholeKey)
      FShortOfEnd = {Key, Stamp, Key->GetIndexPage()->GetNumber(), Key->GetKeyIndex(), Key->GetRowIndex()};
    return 0;
  }
  TORVKeyValues* Start = FCursor->GetRangeStartValues();
  TORVKeyValues* End = FCursor->GetRangeEndValues();
  if (Start != nullptr && BoundAgainstKey(*Start, KeyValues, Key) > 0) return -1;
  if (End != nullptr && BoundAgainstKey(*End, KeyValues, Key) < 0) return 1;
  return 0;
}

bool TORVCursorIndexNavigator::KnownShortOfEnd(const TORVIndexKey& Key, uint64_t Stamp) const {
  // A level's key outlives its page: the memo's key may stand on none now.
  return &Key == FShortOfEnd.Key && Stamp == FShortOfEnd.Stamp && Key.GetKeyIndex() == FShortOfEnd.KeyIndex &&
         Key.GetRowIndex() == FShortOfEnd.RowIndex && Key.GetIndexPage() != nullptr &&
         Key.GetIndexPage()->GetNumber() == FShortOfEnd.Page;
}

bool TORVCursorIndexNavigator::KeyIsRangeEnd(TORVIndexKey& Key) {
  // The end's values are laid out for the active index alone.
  if (FRestrictedKey || FCursor->GetActiveIndex() != GetIndexNumber()) return false;
  // A stamp stands exactly while a range is in effect: a walk without one
  // asks here at every step, and has no end to meet.
  const uint64_t Stamp = FCursor->GetRangeStamp();
  if (Stamp == 0 || KnownShortOfEnd(Key, Stamp)) return false;
  if (const TORVRangeBounds* Bounds = FixedBounds(Key, Stamp)) {
    // The kept bound's answer is the compare's, as a range check takes it:
    // a point lookup asks this of its entry twice, on arriving and on the
    // step past it.
    return Bounds->HasEnd && Bounds->EndWholeKey && Key.CompareFixed(Bounds->End) == 0;
  }
  TORVKeyValues* End = FCursor->GetRangeEndValues();
  if (End == nullptr) return false;
  // Most entries of a walk differ from the end: the compare comes first,
  // and only an equal key is asked whether it is a whole primary key.
  return BoundAgainstKey(*End, Key, &Key) == 0 && WholePrimaryKey(*GetIndex(), End);
}

bool TORVCursorIndexNavigator::KeyIsRangeOfOne(TORVIndexKey& Key, TORVValues& Start) {
  if (FRestrictedKey || FCursor->GetActiveIndex() != GetIndexNumber()) return false;
  const uint64_t Stamp = FCursor->GetRangeStamp();
  if (Stamp == 0) return false;
  // The kept bounds were read from the range's own start: a probe's entry
  // compares with them as with the values, without reading a value of it.
  const TORVRangeBounds* Bounds = &Start == FCursor->GetRangeStartValues() ? FixedBounds(Key, Stamp) : nullptr;
  if (Bounds == nullptr) return TORVIndexNavigator::KeyIsRangeOfOne(Key, Start);
  return Bounds->HasStart && Bounds->HasEnd && Bounds->EndWholeKey && Key.CompareFixed(Bounds->Start) == 0 &&
         (Bounds->EndIsStart || Key.CompareFixed(Bounds->End) == 0);
}

int32_t TORVCursorIndexNavigator::CheckRestrictedKey(TORVValues& KeyValues) {
  if (!FRestrictedKey) return 0;
  if (KeyValues.GetCount() == 0) return 1;
  // The partial length applies to the last restricted value.
  return KeyValues.Compare(*FRestrictedKeyValues, FRestrictedPartialLength, FRestrictedCaseInsensitive);
}

void TORVCursorIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  const bool KeysHidden = FRestrictedKey || FCursor->GetFiltersInEffect() ||
                          (FCursor->GetRangeInEffect() && FCursor->GetActiveIndex() == GetIndexNumber());
  if (!KeysHidden) return TORVIndexNavigator::GotoSequenceNumber(NewSequenceNumber, FoundChanges);
  FoundChanges = false;
  if (!First(FoundChanges) || FoundChanges) return;
  FBOF = false;
  for (int32_t Step = 1; Step < NewSequenceNumber && !FEOF && !FoundChanges; ++Step) Next(FoundChanges);
}

void TORVCursorIndexNavigator::SetRestrictedKey(TORVValues& SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive) {
  // A buffer holds as many values as its last assignment gave it: a
  // search over more columns needs a fresh one.
  if (FRestrictedKeyValues == nullptr || FRestrictedKeyValues->GetCount() < SearchValues.GetCount())
    FRestrictedKeyValues = std::make_unique<TORVContainedIndexKeyValues>(FCursor->GetCharacterSet(), GetIndex());
  FRestrictedKeyValues->Assign(SearchValues);
  FRestrictedPartialLength = PartialLength;
  FRestrictedCaseInsensitive = CaseInsensitive;
  FRestrictedKey = true;
}

void TORVCursorIndexNavigator::ClearRestrictedKey() {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

void TORVCursorIndexNavigator::MoveToCursor(TORVLocalCursor* Cursor) {
  FCursor = Cursor;
  ClearRestrictedKey();
  Restart();
}

}  // namespace orv
