#include "exec/orvtablecursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvdbmgr.h"
#include "core/orvenv.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvrowlocks.h"
#include "core/orvsessionmgr.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvexecvalue.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexpage.h"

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

int32_t CharacterSetOf(TORVVirtualTableManager* Manager) {
  if (Manager == nullptr) throw std::logic_error("a local cursor without a table manager");
  return Manager->RowsetManager()->GetSettings().GetCharacterSet();
}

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

// ---------------------------------------------------------------- cursor

namespace {

// Index copies made on another cursor remember that cursor's columns as
// their key columns: they find this cursor's again at their next use. A
// text index remembers more of its table (its filter type column, its word
// generator) where no caller can make it forget, so copies with one are
// never passed on.
bool ForgetSourceColumns(TORVIndexes& Indexes) {
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
    if (Indexes.GetIndex(Number)->GetIndexType() == itTextIndex ||
        Indexes.GetIndex(Number)->GetTextFilterTypeColumnID() != 0)
      return false;
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
    TORVIndexColumns& Columns = *Indexes.GetIndex(Number)->GetIndexColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Columns.GetIndexColumn(Position)->SetSourceColumn(nullptr);
  }
  return true;
}

// The table adopted its kept navigators only while its indexes' keys
// stayed (TORVTableManager::IndexKeyShape): what else a copy holds.
bool SameIndexes(TORVIndexes* Copies, TORVIndexes& Table) {
  if (Copies == nullptr || Copies->GetCount() != Table.GetCount()) return false;
  for (int32_t Number = 0; Number < Table.GetCount(); ++Number) {
    TORVIndex* Copy = Copies->GetIndex(Number);
    TORVIndex* Source = Table.GetIndex(Number);
    if (Copy->GetID() != Source->GetID() || !Copy->HasExactName(Source->GetStoredName()) ||
        Copy->GetDescription() != Source->GetDescription() || Copy->GetReadOnly() != Source->GetReadOnly() ||
        Copy->GetHidden() != Source->GetHidden() || Copy->GetIndexType() != Source->GetIndexType() ||
        Copy->GetOwnerConstraintID() != Source->GetOwnerConstraintID() ||
        Copy->GetIndexColumns()->GetCount() != Source->GetIndexColumns()->GetCount())
      return false;
  }
  return true;
}

}  // namespace

// A member added to the kit must be freed by Empty too: its size, member
// by member, stands guard.
static_assert(sizeof(TORVLocalCursorKit) ==
                  sizeof(TORVTableCursorParts) + sizeof(void*) +
                      2 * sizeof(std::vector<std::unique_ptr<TORVCursorIndexNavigator>>) +
                      8 * sizeof(std::unique_ptr<TORVRangeFilter>) + sizeof(TORVColumns*) +
                      sizeof(std::unique_ptr<TORVCursorIndexCopies>) + 3 * sizeof(TORVSpareConfigObjects) +
                      sizeof(uint64_t) + sizeof(std::unique_ptr<TORVSparseBitmap>) +
                      sizeof(std::vector<std::unique_ptr<TORVValue>>),
              "TORVLocalCursorKit::Empty frees every member");

void TORVLocalCursorKit::Empty() noexcept {
  // In the order of the members, as the assignment of a new kit frees them.
  FTableManager = nullptr;
  if (!FIndexNavigators.empty()) FIndexNavigators.clear();
  FRowsetNavigator.reset();
  FRangeRowValues.reset();
  FBoundRangeFilter.reset();
  FExprRangeFilter.reset();
  FSeqRangeFilter.reset();
  FQueryFilters.reset();
  FUserFilters.reset();
  FRangeFilter.reset();
  FMappedColumns = nullptr;
  FIndexCopies.reset();
  if (!FFilterIndexNavigators.empty()) FFilterIndexNavigators.clear();
  if (FColumnMembers.GetCount() != 0) FColumnMembers = TORVSpareConfigObjects();
  if (FCursorColumnMembers.GetCount() != 0) FCursorColumnMembers = TORVSpareConfigObjects();
  if (FBookmarkColumnMembers.GetCount() != 0) FBookmarkColumnMembers = TORVSpareConfigObjects();
  FLiveFilterStamp = 0;
  FFilterBitmap.reset();
  if (!FExecutedParams.empty()) FExecutedParams.clear();
}

std::unique_ptr<TORVLocalCursorKit> TORVLocalCursorKit::TakeFrom(TORVTableManager& Files) {
  std::unique_ptr<TORVTableCursorParts> Parts = Files.TakeCursorParts();
  // Asked at each run of a query that closes its table in between.
  auto* Kit = MemoCast<TORVLocalCursorKit>(Parts.get());
  if (Kit == nullptr || Kit->FTableManager != &Files) return nullptr;
  // The definition's checksum covers what the files' layout needs, and the
  // table checked its keys' shape as it adopted the parts: the index
  // copies, which a client reads whole, go too unless their names as
  // written, descriptions and flags still match the table's.
  if (Kit->FIndexCopies != nullptr && !SameIndexes(Kit->FIndexCopies->FIndexes.get(), Files.GetIndexes()))
    Kit->FIndexCopies.reset();
  Parts.release();
  return std::unique_ptr<TORVLocalCursorKit>(Kit);
}

TORVLocalCursor::TORVLocalCursor(TORVVirtualTableManager* TableManagerToUse, const TORVString& CursorName,
                                 bool OpenReadOnly, bool OpenExclusive, TORVLocalCursorKit* Kit)
    : TORVCursor(CursorName, CharacterSetOf(TableManagerToUse), OpenReadOnly, OpenExclusive, false),
      FDatabaseManager(TableManagerToUse->GetDatabaseManager()),
      FTableManager(TableManagerToUse) {
  const bool KitFits = Kit != nullptr && Kit->FTableManager == FTableManager;
  // A loose kit's parts read no table: any cursor takes them.
  const bool PartsFit = KitFits || (Kit != nullptr && Kit->FTableManager == nullptr);
  TORVColumns* ColumnsSource =
      KitFits && Kit->FMappedColumns != nullptr ? Kit->FMappedColumns : &FTableManager->GetColumns();
  if (PartsFit) FColumns->TakeMembers(Kit->FColumnMembers);
  FColumns->Assign(ColumnsSource, true);
  // An earlier cursor's index copies serve while they copy the same list:
  // the kit fits only a table whose files (and so its indexes) stayed.
  TORVCursorIndexCopies* Copies = KitFits ? Kit->FIndexCopies.get() : nullptr;
  const bool KitIndexesFit = Copies != nullptr && Copies->FIndexes != nullptr &&
                             Copies->FIndexes->GetCount() == FTableManager->GetIndexes().GetCount() &&
                             Copies->FKeyValues.size() == static_cast<size_t>(Copies->FIndexes->GetCount()) &&
                             ForgetSourceColumns(*Copies->FIndexes);
  if (KitIndexesFit) {
    // Both at once: the kit never keeps buffers whose indexes left it.
    FIndexes = std::move(Copies->FIndexes);
    FKeyValues = std::move(Copies->FKeyValues);
    // Kept for the first probe of its index, which starts it again.
    FProbedRow.Keys = std::move(Copies->FProbedKeys);
    FIndexes->SetCursor(this);
    FSpareIndexCopies = std::move(Kit->FIndexCopies);
  } else {
    MakeIndexes();
    FIndexes->Assign(&FTableManager->GetIndexes(), true);
  }
  if (KitFits && Kit->FRowsetNavigator != nullptr) {
    FRowsetNavigator = std::move(Kit->FRowsetNavigator);
    FRowsetNavigator->MoveToCursor(this);
    FRangeRowValues = std::move(Kit->FRangeRowValues);
  } else {
    FRowsetNavigator = std::make_unique<TORVCursorRowsetNavigator>(this, FTableManager->RowsetManager());
  }
  if (TORVIndexManager* Indexes = FTableManager->IndexManager(); Indexes != nullptr) {
    if (KitFits && Kit->FIndexNavigators.size() == static_cast<size_t>(FIndexes->GetCount())) {
      FIndexNavigators = std::move(Kit->FIndexNavigators);
      for (auto& Navigator : FIndexNavigators) Navigator->MoveToCursor(this);
    } else {
      for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number)
        FIndexNavigators.push_back(std::make_unique<TORVCursorIndexNavigator>(this, Number, Indexes));
    }
  }
  if (KitIndexesFit) {
    for (auto& Keys : FKeyValues) Keys->Restart();
  } else {
    for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number)
      FKeyValues.push_back(
          std::make_unique<TORVContainedIndexKeyValues>(FCharacterSet, FIndexes->GetIndex(Number)));
  }
  NewFilterLayer(PartsFit ? Kit : nullptr);
  if (KitFits) FSpareFilterIndexNavigators = std::move(Kit->FFilterIndexNavigators);
  if (PartsFit) {
    FSpareExecutedParams = std::move(Kit->FExecutedParams);
    FSpareBookmarkColumns = std::move(Kit->FBookmarkColumnMembers);
  }
  if (PartsFit && Kit->FFilterBitmap != nullptr) {
    FFilterBitmap.Swap(*Kit->FFilterBitmap);
    ForgetFilterLeaf();
    // It holds the tree this cursor was made with, for the reset to hand
    // the kept tree on in.
    FSpareFilterBitmap = std::move(Kit->FFilterBitmap);
  }
  if (Kit != nullptr) Kit->Empty();
  FUpdateCounter = FTableManager->GetUpdateCounter();
  // Last, so that a constructor that fails leaves no table naming a
  // cursor that never was.
  Register();
}

TORVLocalCursor::~TORVLocalCursor() {
  // The query may keep its condition's filter and this cursor's parts for
  // its next cursor.
  if (FQueryManager != nullptr) FQueryManager->KeepResultCursorParts(*this);
  // The query forgets the cursor first, so that it never reaches the
  // cursor's filters after they are gone.
  SetQueryManager(nullptr);
  Unregister();
  // A parked cursor did Reset's work when it was parked.
  if (FReset || FParked) return;
  try {
    Reset();
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcFreeCursor);
  }
}

namespace {

// The cursor table of the database manager that owns Owner's objects; nil
// for an owner that is no database manager.
TORVHandleObjects* DatabaseCursors(TORVSchemaObjectOwner* Owner) {
  auto* Database = MemoCast<TORVDatabaseManager>(Owner);
  return Database != nullptr ? &Database->GetCursors() : nullptr;
}

}  // namespace

void TORVLocalCursor::GiveKit(TORVLocalCursorKit& Kit) {
  if (FReset || FResetting || FTableManager == nullptr) return;
  Kit.Empty();
  Kit.FTableManager = FTableManager;
  Kit.FIndexNavigators = std::move(FIndexNavigators);
  FIndexNavigators.clear();
  FGivingKit = &Kit;
}

void TORVLocalCursor::GiveLooseKit(TORVLocalCursorKit& Kit) {
  if (FReset || FResetting || FTableManager == nullptr) return;
  Kit.Empty();
  FGivingKit = &Kit;
}

TORVLocalCursorKit* TORVLocalCursor::GiveKitToTable(std::unique_ptr<TORVLocalCursorKit> Reused) {
  if (FReset || FResetting || MemoCast<TORVTableManager>(FTableManager) == nullptr) return nullptr;
  std::unique_ptr<TORVLocalCursorKit> Kit = Reused != nullptr ? std::move(Reused) : std::make_unique<TORVLocalCursorKit>();
  GiveKit(*Kit);
  FTableKit = std::move(Kit);
  return FTableKit.get();
}

void TORVLocalCursor::TakeIndexNavigatorsOf(TORVLocalFilter& Filter) {
  Filter.LeaveIndexNavigators(FSpareFilterIndexNavigators);
}

void TORVLocalCursor::Register() {
  TORVHandleObjects* Cursors = DatabaseCursors(FDatabaseManager);
  if (Cursors == nullptr) return;
  FRegistration.Register(this, FDatabaseManager->GetSessionManager().GetCursors(), *Cursors, "cursor");
}

void TORVLocalCursor::Unregister() noexcept { FRegistration.Unregister(this); }

void TORVLocalCursor::Destroy() {
  Unregister();
  try {
    Reset();
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcFreeCursor);
    throw;
  }
}

void TORVLocalCursor::operator delete(TORVLocalCursor* Cursor, std::destroying_delete_t) {
  if (TORVQueryManager* Query = Cursor->FQueryManager; Query != nullptr && Query->KeepResultCursor(*Cursor)) return;
  // The storage begins at the most derived object, which the destructor
  // below ends.
  void* Storage = dynamic_cast<void*>(Cursor);
  Cursor->~TORVLocalCursor();
  ::operator delete(Storage);
}

bool TORVLocalCursor::CanPark() const {
  return !FReset && !FResetting && !FParked && !FNoPark && FGivingKit == nullptr && FTableManager != nullptr &&
         FRowsetNavigator != nullptr && FNumViewManagers == 0 && !FStatic && !FIndexesHandedOut &&
         FCachedUpdatesCursorHandle == 0 && !FOnFilterRow && FFilterRow == nullptr && FFilterLayers.size() == 1 &&
         !FExclusive && !FInsertsOnly && FKeyValues.size() == static_cast<size_t>(FIndexes->GetCount());
}

bool TORVLocalCursor::CanKeepLayerWith(const TORVBaseObject* LiveFilter) const {
  if (LiveFilter == nullptr || FFilterLayers.size() != 1) return false;
  const TORVFilterLayer& Layer = FFilterLayers.front();
  const TORVLocalFilters& Query = *Layer.FQueryFilters;
  const TORVLocalFilters& User = *Layer.FUserFilters;
  // A restarted layer's lists hand out handles from the start again: the
  // range filter's and the adopted query filter's are both the first.
  return Query.GetCount() == 1 && Query.GetFilter(0) == LiveFilter && Query.GetFilter(0)->GetHandle() == 1 &&
         MemoCast<TORVQueryFilter>(Query.GetFilter(0)) != nullptr && User.GetCount() == 1 &&
         Layer.FRangeFilter != nullptr && User.GetFilter(0) == Layer.FRangeFilter &&
         Layer.FRangeFilter->GetHandle() == 1 && typeid(*Layer.FRangeFilter) == typeid(TORVRangeFilter);
}

void TORVLocalCursor::Park(const TORVBaseObject* KeptFilter) {
  ORV_ASSERT(KeptFilter == nullptr || CanKeepLayerWith(KeptFilter));
  Unregister();
  FreeCachedUpdatesCursor();
  UnlockAllRows();
  if (KeptFilter != nullptr) {
    // Detached as TakeQueryFilter detaches a filter for the next cursor:
    // the next run's update builds its bitmaps anew.
    TORVFilterLayer& Layer = FFilterLayers.front();
    auto* Kept = static_cast<TORVQueryFilter*>(Layer.FQueryFilters->GetFilter(0));
    Kept->Detach();
    Kept->Attach(this);
    FKeptQueryFilter = Kept;
  } else {
    // Reset's steps, keeping what a restart starts again, in the kit the
    // last restart emptied when there was one.
    if (FParkedKit == nullptr) FParkedKit = std::make_unique<TORVLocalCursorKit>();
    GiveRangeFilters(*FParkedKit);
    GiveFilterLists(*FParkedKit);
    DeleteAllFilters();
  }
  EmptyFilterBitmap();
  // The key buffers stay shaped: Unpark starts them again as a kit's are.
  FSynchronizeRow.reset();
  FValidateRow.reset();
  // Kept apart, so that no step reads them as this cursor's: the next
  // run's values go into them.
  FSpareExecutedParams = std::move(FExecutedParams);
  FExecutedParams.clear();
  FCachedRowStamps.clear();
  FCachedRowsToCheck.clear();
  FTableManager->Close(false, true, true);
  FParked = true;
}

void TORVLocalCursor::GiveRangeFilters(TORVLocalCursorKit& Kit) {
  TORVFilterLayer& First = FFilterLayers.front();
  Kit.FBoundRangeFilter = std::move(First.FBoundRangeFilter);
  Kit.FExprRangeFilter = std::move(First.FExprRangeFilter);
  Kit.FSeqRangeFilter = std::move(First.FSeqRangeFilter);
}

void TORVLocalCursor::EmptyFilterBitmap() {
  ForgetFilterLeaf();
  FFilterBitmap.ClearBits();
  FFilterBitmap.SetBitCount(0);
  FActiveFilters = false;
  FFilterRowCount = 0;
}

void TORVLocalCursor::GiveFilterBitmap() {
  // Only a tree a new cursor could have grown: emptied, with a root of a
  // new set's level (a copy from a set of another shape replaces the root).
  if (FGivingKit == nullptr || !FFilterBitmap.GetRootNode().Empty() || FFilterBitmap.GetBitCount() != 0) return;
  std::unique_ptr<TORVSparseBitmap> Kept =
      FSpareFilterBitmap != nullptr ? std::move(FSpareFilterBitmap) : std::make_unique<TORVSparseBitmap>();
  if (Kept->GetRootNode().GetLevel() != FFilterBitmap.GetRootNode().GetLevel()) return;
  Kept->Swap(FFilterBitmap);
  ForgetFilterLeaf();
  FGivingKit->FFilterBitmap = std::move(Kept);
}

bool TORVLocalCursor::Unpark(const TORVString& CursorName, bool OpenReadOnly, TORVColumns& Columns,
                             uint64_t ColumnsStamp) {
  ORV_ASSERT(FParked && FFilterLayers.size() == (FKeptQueryFilter != nullptr ? 1U : 0U) &&
             FColumns->GetCount() == Columns.GetCount());
  // The fields a constructor sets, in its order. The columns are copied
  // again in place when the last client may have changed them: the same
  // count keeps the objects that the index copies point at.
  FName = CursorName;
  FReadOnly = OpenReadOnly;
  FBOF = false;
  FEOF = false;
  FRowsToRead = 1;
  const bool ColumnsKept = ColumnsStamp != 0 && ColumnsStamp == FColumnsStamp && !FColumnsHandedOut;
  if (ColumnsKept) {
    ORV_ASSERT(SameSavedRecord(*FColumns, Columns));
  } else {
    FColumnsStamp = 0;
    FColumns->Assign(&Columns, true);
    FColumnsStamp = ColumnsStamp;
  }
  FColumnsHandedOut = false;
  FGeneratedColumns = false;
  FGeneratedColumnsCount = -1;
  FRowsetNavigator->MoveToCursor(this);
  for (auto& Navigator : FIndexNavigators) Navigator->MoveToCursor(this);
  for (auto& Keys : FKeyValues) Keys->Restart();
  FUserFilterExecutionTime = 0;
  FConstrained = false;
  FWalkAhead = false;
  FSynchronized = false;
  FOperationCount = 0;
  FFirstStamp = TFirstStamp();
  FWalkedRows.IndexNumber = -1;
  FProbedRow.IndexNumber = -1;
  if (FKeptQueryFilter != nullptr) {
    RestartKeptLayer();
  } else {
    NewFilterLayer(FParkedKit.get());
    // The layer took the kit's filters and lists; it stays, empty, for the
    // next Park.
    FParkedKit->FQueryFilters.reset();
    FParkedKit->FUserFilters.reset();
  }
  FUpdateCounter = FTableManager->GetUpdateCounter();
  // Last, as in the constructor: until it is registered the cursor does
  // not hold the use its caller opened, and freeing it leaves that use.
  Register();
  FParked = false;
  return ColumnsKept;
}

void TORVLocalCursor::LogFailure(const std::exception& Exception, TORVFunctionCode FunctionCode) {
  if (FDatabaseManager == nullptr || FunctionCode == fcNone) return;
  try {
    FDatabaseManager->HandleException(Exception, FunctionCode);
  } catch (...) {
    // The failure being logged is the one that passes on.
  }
}

void TORVLocalCursor::CheckNotReset() const {
  ++FOperationCount;
  if (FReset || FTableManager == nullptr)
    RaiseError(ORV_CURSOR_ERROR, {FName, ORV_CURSOR_CLOSED_DETAIL});
}

bool TORVLocalCursor::StandsOnFirst() {
  // This First's own entry is the one count past the stamp.
  const TFirstStamp& Stamp = FFirstStamp;
  return Stamp.Valid && !FStatic && !GetOnFilterRow() && Stamp.Operation + 1 == FOperationCount &&
         Stamp.UpdateCounter == FUpdateCounter && Stamp.ActiveIndex == GetActiveIndex() &&
         Stamp.RowNumber == FRowsetNavigator->GetRowNumber() && Stamp.FilterRowCount == FFilterRowCount;
}

void TORVLocalCursor::StampFirst() {
  FFirstStamp.Valid = !FStatic && !GetOnFilterRow();
  FFirstStamp.Operation = FOperationCount;
  FFirstStamp.UpdateCounter = FUpdateCounter;
  FFirstStamp.ActiveIndex = GetActiveIndex();
  FFirstStamp.RowNumber = FRowsetNavigator->GetRowNumber();
  FFirstStamp.FilterRowCount = FFilterRowCount;
}

void TORVLocalCursor::MissingOperationError(const TORVString& Operation) {
  RaiseError(ORV_CURSOR_ERROR, {FName, FormatString(ORV_CURSOR_OPERATION_MISSING_DETAIL, {Operation})});
}

// ------------------------------------------------------- state answers

bool TORVLocalCursor::GetBOF() { return FRowsetNavigator == nullptr || FRowsetNavigator->GetBoF(); }

bool TORVLocalCursor::GetEOF() { return FRowsetNavigator == nullptr || FRowsetNavigator->GetEoF(); }

void TORVLocalCursor::GetBOFAndEOF(bool& AtBOF, bool& AtEOF) {
  AtBOF = TORVLocalCursor::GetBOF();
  AtEOF = TORVLocalCursor::GetEOF();
}

int32_t TORVLocalCursor::GetRowNumber() {
  return FRowsetNavigator == nullptr ? 0 : FRowsetNavigator->GetRowNumber();
}

int32_t TORVLocalCursor::GetRowCount() {
  if (GetFiltersInEffect()) return FFilterRowCount;
  return FTableManager == nullptr ? 0 : FTableManager->GetRowCount();
}

int32_t TORVLocalCursor::GetTotalRowCount() { return FTableManager == nullptr ? 0 : FTableManager->GetRowCount(); }

int32_t TORVLocalCursor::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t /*Direction*/, int32_t MaxReadAhead) {
  return MaxReadAhead;
}

void TORVLocalCursor::CheckInvariants() {
  ORV_ASSERT(FFilterLayer == static_cast<int32_t>(FFilterLayers.size()));
  ORV_ASSERT(FNumViewManagers >= 0 && FNumViewManagers <= MaxViewManagers);
  for (int32_t Index = 0; Index < MaxViewManagers; ++Index)
    ORV_ASSERT((Index < FNumViewManagers) == (FViewManagers[static_cast<size_t>(Index)] != nullptr));
  if (FReset) {
    ORV_ASSERT(FTableManager == nullptr && FRowsetNavigator == nullptr);
    ORV_ASSERT(FIndexNavigators.empty() && FKeyValues.empty() && FFilterLayers.empty());
    ORV_ASSERT(!FActiveFilters && FFilterRowCount == 0);
    return;
  }
  ORV_ASSERT(FTableManager != nullptr && FRowsetNavigator != nullptr);
  ORV_ASSERT(!FTableManager->GetSchemaObject()->GetLockState().Contains(lsReadLocked) ||
             FTableManager->GetReadKept());
  ORV_ASSERT(static_cast<int32_t>(FKeyValues.size()) == FIndexes->GetCount());
  ORV_ASSERT(FIndexNavigators.empty() || static_cast<int32_t>(FIndexNavigators.size()) >= FIndexes->GetCount());
  ORV_ASSERT(FFilterLayer >= 1);
  const bool AnyActive = std::any_of(FFilterLayers.begin(), FFilterLayers.end(), [](const TORVFilterLayer& Layer) {
    return Layer.FQueryFilters->GetActive() || Layer.FUserFilters->GetActive() || Layer.FSeqRange;
  });
  ORV_ASSERT(FActiveFilters == AnyActive);
  if (GetFiltersInEffect()) ORV_ASSERT(FFilterRowCount >= 0 && FFilterRowCount <= FFilterBitmap.GetBitCount());
  ORV_ASSERT(FRowsetNavigator->GetRowNumber() >= 0);
  ORV_ASSERT(GetActiveIndex() >= -1 && GetActiveIndex() < FIndexes->GetCount());
}

TORVVirtualTable* TORVLocalCursor::GetTable() const {
  return FTableManager == nullptr ? nullptr : FTableManager->GetVirtualTable();
}

TORVVirtualTable* TORVLocalCursor::GetControllerTable() const {
  if (FNumViewManagers > 0) return FViewManagers[static_cast<size_t>(FNumViewManagers - 1)]->GetView();
  return GetTable();
}

// ------------------------------------------------------ filters (hooks)

bool TORVLocalCursor::RowValid(int32_t RowNumber) {
  if (!GetFiltersInEffect()) return true;
  if (RowNumber < 1 || RowNumber > FFilterBitmap.GetBitCount()) return false;
  const bool Set = FilterBitSet(RowNumber);
  ORV_ASSERT(Set == FFilterBitmap.BitSet(RowNumber));
  return Set;
}

TORVSparseBitmapProbe* TORVLocalCursor::GetValidRows(int32_t& Limit) {
  if (!GetFiltersInEffect()) return nullptr;
  Limit = FFilterBitmap.GetBitCount();
  return &FFilterProbe;
}

void TORVLocalCursor::SetStatic(bool Value) {
  FStatic = Value;
  if (!Value || FActiveFilters) return;
  const int32_t Count = FTableManager->GetPhysicalRowCount();
  ForgetFilterLeaf();
  FFilterBitmap.SetBitCount(Count);
  FFilterBitmap.SetBits();
  FFilterRowCount = Count;
}

void TORVLocalCursor::SetQueryManager(TORVQueryManager* Manager) {
  if (Manager == FQueryManager) return;
  if (FQueryManager != nullptr) FQueryManager->RemoveResultCursorReference(this);
  FQueryManager = Manager;
  if (FQueryManager != nullptr) FQueryManager->AddResultCursorReference(this);
}

namespace {

// The values of the statement's parameters, with their types.
TORVExprToken* ParamsOf(TORVQueryManager* Manager) {
  return Manager == nullptr ? nullptr : SlotOf(Manager->GetTokens(), QueryParametersSlot);
}

// A parameter's length is the one defined for it, not its value's: a
// short value must not narrow what the client may set next.
void CopyParamValue(TORVValue& To, TORVValue& From) {
  To.SetDataType(From.GetDataType());
  To.SetSubType(From.GetSubType());
  const auto* Contained = MemoCast<TORVContainedValue>(&From);
  To.SetLength(Contained != nullptr ? Contained->GetDefinedLength() : From.GetLength());
  To.SetScale(From.GetScale());
  To.SetCollation(From.GetCollation());
  To.Assign(From);
}

// While a cursor re-evaluates its query or a row written through it, the
// statement's parameters hold the values of the cursor's own execution;
// the client's values return after, also after a failure.
class TORVExecutedParamsScope {
 public:
  TORVExecutedParamsScope(TORVQueryManager* Manager, std::vector<std::unique_ptr<TORVValue>>& Executed,
                          int32_t CharacterSet) {
    TORVExprToken* Params = Executed.empty() ? nullptr : ParamsOf(Manager);
    if (Params == nullptr || Params->GetNumArguments() != static_cast<int32_t>(Executed.size())) return;
    for (int32_t I = 0; I < Params->GetNumArguments(); ++I)
      if (Params->GetArgument(I)->FValue == nullptr) return;
    FParams = Params;
    for (int32_t I = 0; I < Params->GetNumArguments(); ++I) {
      TORVValue& Current = *Params->GetArgument(I)->FValue;
      auto& Saved = FSaved.emplace_back(std::make_unique<TORVParamValue>(CharacterSet));
      CopyParamValue(*Saved, Current);
      CopyParamValue(Current, *Executed[static_cast<size_t>(I)]);
    }
  }
  ~TORVExecutedParamsScope() {
    for (size_t I = 0; I < FSaved.size(); ++I)
      CopyParamValue(*FParams->GetArgument(static_cast<int32_t>(I))->FValue, *FSaved[I]);
  }
  TORVExecutedParamsScope(const TORVExecutedParamsScope&) = delete;
  TORVExecutedParamsScope& operator=(const TORVExecutedParamsScope&) = delete;

 private:
  TORVExprToken* FParams = nullptr;
  std::vector<std::unique_ptr<TORVParamValue>> FSaved;
};

}  // namespace

void TORVLocalCursor::KeepExecutedParams() {
  // The values of the run before (this cursor's own, or kept while it was
  // parked) take this run's: a copy sets the whole value, type and
  // length, scale and collation included, as it sets a new one.
  if (!FSpareExecutedParams.empty()) FExecutedParams.swap(FSpareExecutedParams);
  FSpareExecutedParams.clear();
  TORVExprToken* Params = ParamsOf(FQueryManager);
  if (Params == nullptr) {
    FExecutedParams.clear();
    return;
  }
  const auto Count = static_cast<size_t>(Params->GetNumArguments());
  for (size_t I = 0; I < Count; ++I)
    if (Params->GetArgument(static_cast<int32_t>(I))->FValue == nullptr) {
      FExecutedParams.clear();
      return;
    }
  FExecutedParams.resize(Count);
  try {
    for (size_t I = 0; I < Count; ++I) {
      std::unique_ptr<TORVValue>& Copy = FExecutedParams[I];
      if (Copy == nullptr) Copy = std::make_unique<TORVParamValue>(GetCharacterSet());
      CopyParamValue(*Copy, *Params->GetArgument(static_cast<int32_t>(I))->FValue);
    }
  } catch (...) {
    // Values of two runs never pass for one run's.
    FExecutedParams.clear();
    throw;
  }
}

bool TORVLocalCursor::CheckForChanges() {
  if (FTableManager->GetUpdateCounter() != FUpdateCounter) return true;
  if (FQueryManager == nullptr || !FQueryManager->GetLiveResult()) return false;
  // The live query runs again on this cursor without making another: a
  // table that only its condition reads may have changed, which this
  // table's counter never shows.
  TORVQueryExecuteOptions Again;
  Again.GenerateCursor = false;
  Again.ExistingCursor = this;
  {
    const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
    if (FQueryManager->Execute(Again).FoundChanges) return true;
  }
  // A generated column may read any table: its values are never known
  // to be current.
  return HasGeneratedColumns();
}

bool TORVLocalCursor::InternalRefresh(bool Force) {
  if (FStatic) return false;
  // The change check re-reads the headers another session may have
  // written; it holds the read lock until the operation gives it back.
  FTableManager->CheckForChanges(false);
  if (!Force && FTableManager->GetUpdateCounter() == FUpdateCounter) return false;
  FUpdateCounter = FTableManager->GetUpdateCounter();
  const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
  RefreshFilters();
  return true;
}

// ---------------------------------------------------------- key buffers

TORVContainedIndexKeyValues* TORVLocalCursor::GetKeyValues(int32_t IndexNumber) {
  const int32_t Number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (Number < 0 || Number >= static_cast<int32_t>(FKeyValues.size())) return nullptr;
  return FKeyValues[static_cast<size_t>(Number)].get();
}

void TORVLocalCursor::SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber) {
  TORVIndexKeyValues* Keys = GetKeyValues(IndexNumber);
  if (Keys != nullptr) SetKeyValues(RowValues, *Keys);
}

void TORVLocalCursor::SetKeyValues(TORVRowValues& RowValues, TORVIndexKeyValues& Keys) {
  TORVIndex& Index = *Keys.GetOwnerIndex();
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Position = 0; Position < Columns.GetCount() && Position < Keys.GetCount(); ++Position)
    Keys.GetItems(Position)->Assign(
        *RowValues.GetItems(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition()));
  Keys.SetRowID(Index.KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

void TORVLocalCursor::AssignKeyValues(TORVKeyValues& KeyValues, int32_t IndexNumber) {
  TORVIndexKeyValues* Keys = GetKeyValues(IndexNumber);
  if (Keys != nullptr) AssignKeyValues(KeyValues, *Keys);
}

void TORVLocalCursor::AssignKeyValues(TORVKeyValues& KeyValues, TORVIndexKeyValues& Keys) {
  for (int32_t Position = 0; Position < Keys.GetCount() && Position < KeyValues.GetCount(); ++Position)
    KeyValues.GetItems(Position)->Assign(*Keys.GetItems(Position));
  KeyValues.SetRowID(Keys.GetOwnerIndex()->KeyCarriesRowID() ? Keys.GetRowID() : 0);
}

// ---------------------------------------------------------- positioning

void TORVLocalCursor::RepositionRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) InternalRefresh(false);
}

void TORVLocalCursor::RepositionKeptRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  ORV_ASSERT(RowValid(RowNumber));
  FRowsetNavigator->GotoKeptNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) InternalRefresh(false);
}

void TORVLocalCursor::RepositionOnWrittenRow(int32_t RowNumber) {
  // A static walk ahead in physical order keeps its filter bits, so the
  // row it stood on and updated stays its position: only the row's image
  // would change, and the walk's next step reads the row after it. A
  // filter-row handler reads the current row after the write, and an
  // index order may move it.
  if (FWalkAhead && FStatic && GetActiveIndex() < 0 && !GetOnFilterRow() &&
      FRowsetNavigator->GetRowNumber() == RowNumber) {
    FUnreadWrittenRow = RowNumber;
    return;
  }
  FUnreadWrittenRow = 0;
  bool FoundChanges = false;
  RepositionRow(RowNumber, 0, FoundChanges);
  // In physical order the row step just taken is the active position
  // itself: going to the same row again would read it once more for
  // nothing. An index position, or a refresh the step made, still needs
  // the active row placed.
  if (FoundChanges || GetActiveIndex() >= 0) RepositionActiveRow();
}

void TORVLocalCursor::SettleWalkAhead() {
  const int32_t Number = FUnreadWrittenRow;
  FUnreadWrittenRow = 0;
  if (Number == 0 || GetRowNumber() != Number) return;
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->RereadRow(FoundChanges); });
}

void TORVLocalCursor::RepositionActiveRow() {
  const int32_t Number = GetRowNumber();
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Number, 0, FoundChanges); });
}

void TORVLocalCursor::RepositionAhead(int32_t DeletedNumber) {
  const int32_t Number = GetRowNumber();
  // Only the first try leaves from the deleted row as it stands: a retry
  // follows a refresh, after which the row is read again.
  bool LeavingDeleted = Number == DeletedNumber;
  RetryUntilSettled([&](bool& FoundChanges) {
    FRowsetNavigator->GotoNumberAhead(Number, LeavingDeleted, FoundChanges);
    LeavingDeleted = false;
  });
}

bool TORVLocalCursor::RepositionEndsStep(TORVNavigator& Navigator, int32_t Side, bool Forward) {
  if (Side == 0 || (Side > 0) != Forward || Navigator.GetRowNumber() == 0 ||
      (Navigator.GetBoF() && Navigator.GetEoF()))
    return false;
  Navigator.SetBOF(false);
  Navigator.SetEOF(false);
  return true;
}

bool TORVLocalCursor::RepositionTakesStep(bool Forward) {
  const int32_t Stood = GetRowNumber();
  RepositionActiveRow();
  // In physical order the walk's order is the row numbers'.
  const int32_t Number = GetRowNumber();
  const int32_t Side = Stood == 0 ? 0 : (Number > Stood) - (Number < Stood);
  return RepositionEndsStep(*FRowsetNavigator, Side, Forward);
}

void TORVLocalCursor::First() {
  RunOperation(fcFirstRow, [&] {
    if (!InternalRefresh(false) && StandsOnFirst()) return;
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
  });
  ValidateFilteredPosition(NavigateForward);
  StampFirst();
}

void TORVLocalCursor::Last() {
  RunOperation(fcLastRow, [&] {
    InternalRefresh(false);
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Last(FoundChanges); });
  });
  ValidateFilteredPosition(NavigateBackward);
}

void TORVLocalCursor::StepForward() {
  if (InternalRefresh(false) && RepositionTakesStep(true)) return;
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
}

void TORVLocalCursor::InternalNext() {
  RunOperation(fcNextRow, [&] { StepForward(); });
}

void TORVLocalCursor::InternalPrior() {
  RunOperation(fcPriorRow, [&] {
    if (InternalRefresh(false) && RepositionTakesStep(false)) return;
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Prior(FoundChanges); });
  });
}

void TORVLocalCursor::Next() {
  InternalNext();
  ValidateFilteredPosition(NavigateForward);
}

void TORVLocalCursor::NextAndRead(TORVCursorRow& CurrentRow) {
  // A filter handler may move the cursor between the step and the read.
  if (GetOnFilterRow()) return TORVCursor::NextAndRead(CurrentRow);
  RunOperationKeepingRead(fcNextRow, [&] { StepForward(); });
  RunOperation(fcGetCurrentRow, [&] {
    ValidatePosition();
    InternalGetCurrentRow(CurrentRow);
  });
  // Only a generated column's expression, run by the read, can move the
  // cursor after the flags were taken above.
  if (HasGeneratedColumns()) ValidatePosition();
}

void TORVLocalCursor::Prior() {
  InternalPrior();
  ValidateFilteredPosition(NavigateBackward);
}

void TORVLocalCursor::SetRowNumber(int32_t Value) {
  RunOperation(fcSetToRowNumber, [&] {
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, NavigateForward, FoundChanges); });
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::SetToSequenceNumber(int32_t Value) {
  RunOperation(fcSetToSequenceNumber, [&] {
    InternalRefresh(false);
    // The loop ends on a settled position; repositioning on it again would
    // lose the EOF that a number beyond the count sets.
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoSequenceNumber(Value, FoundChanges); });
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::SetToRowValues(TORVRowValues& Values) {
  RunOperation(fcNone, [&] {
    InternalRefresh(false);
    int32_t Found = 0;
    RetryUntilSettled([&](bool& FoundChanges) {
      FRowsetNavigator->Search(Values, 0, false, FoundChanges);
      Found = FRowsetNavigator->GetRowNumber();
    });
    bool FoundChanges = false;
    RepositionRow(Found, 0, FoundChanges);
  });
  ValidateFilteredPosition(0);
}

bool TORVLocalCursor::Refresh() {
  const bool Result = RunOperation(fcRefreshCursor, [&] {
    const bool TableChanged = FTableManager->CheckForChanges(true);
    if (!TableChanged && !CheckForChanges()) return false;
    InternalRefresh(true);
    RepositionActiveRow();
    return true;
  });
  ValidateFilteredPosition(0);
  return Result;
}

void TORVLocalCursor::CreateSynchronizeRow() {
  CheckNotReset();
  FSynchronizeRow = CreateRow(true);
}

void TORVLocalCursor::SynchronizeToBookmark(TORVKeyValues& BookmarkValues, bool /*BookmarkBOF*/,
                                            bool /*BookmarkEOF*/) {
  if (FSynchronized) return;
  CheckNotReset();
  // A failure leaves the cursor where it stood; the next request brings
  // its own bookmark.
  struct TMark {
    bool& Synchronized;
    ~TMark() { Synchronized = true; }
  } Mark{FSynchronized};
  const int32_t RowID = BookmarkValues.GetRowID();
  // No row named (the client shows none): nothing to seek.
  if (RowID == 0) return;
  auto CurrentRowID = [this]() -> int32_t {
    if (FRowsetNavigator->GetRow().GetNumber() == 0) return 0;
    return FRowsetNavigator->GetRowValues().GetItems(0)->GetAsInteger();
  };
  if (CurrentRowID() == RowID) return;
  const int32_t Start = GetRowNumber();
  // Each walk ends when a step no longer moves the cursor.
  auto Walk = [&](bool Forward) {
    for (;;) {
      const int32_t Before = GetRowNumber();
      if (Forward)
        Next();
      else
        Prior();
      const int32_t After = GetRowNumber();
      if (After == Before || After == 0) return false;
      if (CurrentRowID() == RowID) return true;
    }
  };
  if (Walk(false)) return;
  SetRowNumber(Start);
  if (Walk(true)) return;
  SetRowNumber(Start);
}

bool TORVLocalCursor::SetToBookmark(TORVKeyValues& /*BookmarkValues*/) {
  ValidateFilteredPosition(0);
  return false;
}

bool TORVLocalCursor::Find(TORVKeyValues& /*Values*/, bool /*NearestMatch*/, bool /*CaseInsensitive*/) {
  ValidateFilteredPosition(0);
  return false;
}

void TORVLocalCursor::SetRange(TORVKeyValues& /*StartValues*/, TORVKeyValues& /*EndValues*/) {
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::CancelRange() { ValidateFilteredPosition(0); }

void TORVLocalCursor::SetSequenceRange(int32_t /*StartSeqNumber*/, int32_t /*EndSeqNumber*/) {
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::CancelSequenceRange() { ValidateFilteredPosition(0); }

void TORVLocalCursor::Copy(TORVCursor& /*DestinationCursor*/) { ValidateFilteredPosition(0); }

bool TORVLocalCursor::Locate(TORVMappedCursorColumns& ColumnsToSearch, TORVValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  int32_t MovedFrom = 0;
  const bool Found = RunOperation(fcLocateRow, [&] {
    bool Result = false;
    TORVIndex* Index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    // Under a locale collation the keys whose leading characters compare
    // equal to a prefix need not lie in one run of the index ("Ab" sorts
    // between "ab" and "abc" under a case-sensitive one), so one search
    // may land past a key before the match: a prefix is looked for row by
    // row there.
    if (Index != nullptr && PartialLength > 0) {
      int32_t Collation = Index->GetIndexColumns()->GetIndexColumn(ColumnsToSearch.GetCount() - 1)->GetCollation();
      ClearLocaleFlags(Collation);
      if (Collation != 0) Index = nullptr;
    }
    TORVCursorIndexNavigator* Navigator = Index == nullptr ? nullptr : GetIndexNavigator(Index->GetPosition());
    if (Navigator != nullptr) {
      InternalRefresh(false);
      for (bool FoundChanges = true; FoundChanges;) {
        FoundChanges = false;
        Navigator->SetRestrictedKey(ColumnValues, PartialLength, CaseInsensitive);
        int32_t Answer = 1;
        try {
          Answer = Navigator->Search(ColumnValues, PartialLength, CaseInsensitive, FoundChanges);
        } catch (...) {
          Navigator->ClearRestrictedKey();
          throw;
        }
        Navigator->ClearRestrictedKey();
        if (FoundChanges) {
          InternalRefresh(false);
          continue;
        }
        Result = Answer == 0;
        RepositionRow(Navigator->GetRowNumber(), 0, FoundChanges);
      }
    } else {
      InternalRefresh(false);
      RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
      while (GetRowNumber() != 0) {
        ValidatePosition();
        if (ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive)) {
          Result = true;
          break;
        }
        bool Moved = false;
        RetryUntilSettled([&](bool& FoundChanges) { Moved = FRowsetNavigator->Next(FoundChanges); });
        if (!Moved) break;
      }
    }
    RepositionActiveRow();
    MovedFrom = GetRowNumber();
    return Result;
  });
  if (Found) {
    ValidateFilteredPosition(0);
    return ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  }
  ValidateFilteredPosition(0);
  if (GetRowNumber() != MovedFrom) return ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  return false;
}

// -------------------------------------------------------------- reading

void TORVLocalCursor::InternalGetCurrentRow(TORVCursorRow& Row) {
  CheckNotReset();
  TORVRowsetRow& Current = FRowsetNavigator->GetRow();
  if (Current.GetNumber() == 0) {
    Row.Initialize();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  } else {
    Row.SetNumber(Current.GetNumber());
    Row.SetStatus(Current.GetStatus());
    Row.SetVersion(Current.GetVersion());
    Row.SetUpdateCounter(Current.GetUpdateCounter());
    Row.SetInternalCounter(Current.GetInternalCounter());
    Row.GetValues()->Assign(FRowsetNavigator->GetRowValues());
  }
  PrepareRow(Row);
}

void TORVLocalCursor::PrepareRow(TORVCursorRow& Row) {
  // Only a generated column's expression runs while a row is read: without
  // one nothing reads the copy below, which would cost a second row copy
  // at every read of a plain live result.
  if (!HasGeneratedColumns()) return;
  // A generated column's expression (a correlated sub-query among them)
  // reads the live query's table through its cursor value, which stands
  // on this row only once it is copied there.
  if (FQueryManager != nullptr && FQueryManager->GetLiveResult())
    if (TORVCursorValue* Source = FQueryManager->GetCursorValue(0); Source != nullptr && Source->FActiveRow != nullptr)
      Source->FActiveRow->Assign(*Row.GetValues());
  if (Row.GetNumber() != 0) SetGeneratedRowValues(*Row.GetValues());
}

bool TORVLocalCursor::HasGeneratedColumns() {
  if (FColumns->GetCount() == FGeneratedColumnsCount) return FGeneratedColumns;
  FGeneratedColumns = false;
  for (int32_t Index = 0; !FGeneratedColumns && Index < FColumns->GetCount(); ++Index)
    FGeneratedColumns = FColumns->GetColumn(Index)->GetGenerated() && FColumns->GetColumn(Index)->GetID() < 0;
  FGeneratedColumnsCount = FColumns->GetCount();
  return FGeneratedColumns;
}

void TORVLocalCursor::SetGeneratedRowValues(TORVRowValues& RowValues) {
  for (int32_t Index = 0; Index < FColumns->GetCount(); ++Index) {
    TORVColumn* Column = FColumns->GetColumn(Index);
    if (!Column->GetGenerated() || Column->GetID() >= 0) continue;
    TORVValue& Value = *RowValues.GetItems(Index);
    try {
      FDatabaseManager->EvaluateRow(RowValues, Column->GetGenerateExpr()->FTokens, Value);
    } catch (const EORVException&) {
      // A failing generation leaves the column NULL; the row still reads.
      Value.Clear();
    }
  }
}

void TORVLocalCursor::GetCurrentRow(TORVCursorRow& CurrentRow, bool LockIt) {
  RunOperation(fcGetCurrentRow, [&] {
    InternalGetCurrentRow(CurrentRow);
    if (!LockIt) return;
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalLockRow(CurrentRow, false);
    else
      RefreshRow(CurrentRow, true, false);
    if (InternalRefresh(false)) RepositionActiveRow();
    CheckRowVisibility(CurrentRow);
  });
  if (LockIt)
    ValidatePosition();
  else
    ValidateFilteredPosition(0);
}

void TORVLocalCursor::RefreshRow(TORVCursorRow& RowToRefresh, bool SkipRowModifiedCheck,
                                 bool ForceRowModifiedCheck) {
  FTableManager->Refresh(RowToRefresh.GetNumber(), RowToRefresh.GetVersion(), RowToRefresh.GetUpdateCounter(),
                         RowToRefresh.GetValues()->GetItems(0)->GetAsInteger(), SkipRowModifiedCheck,
                         ForceRowModifiedCheck);
}

void TORVLocalCursor::CheckRowVisibility(TORVCursorRow& Row) {
  const int32_t Kept = Row.GetNumber();
  InternalGetCurrentRow(Row);
  if (Kept != Row.GetNumber()) FEditLocks.Remove(Kept);
  FTableManager->CheckLockVisibility(Kept, Row.GetNumber());
}

void TORVLocalCursor::InitializeRow(TORVCursorRow& NewRow) {
  RunOperation(fcInitializeRow, [&] {
    TORVCursor::InitializeRow(NewRow);
    FTableManager->SetDefaults(*NewRow.GetValues());
  });
}

void TORVLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                     bool Decompress) {
  RunOperation(fcReadBlob, [&] { FTableManager->ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress); });
}

void TORVLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  RunOperation(fcWriteBlob, [&] {
    FTableManager->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
  });
}

void TORVLocalCursor::Evaluate(TORVExprToken* Tokens, TORVRowValues& RowValues, TORVValue& Value) {
  FDatabaseManager->EvaluateRow(RowValues, Tokens, Value);
}

TORVString TORVLocalCursor::GetCollationName(int32_t ID) {
  return FDatabaseManager->GetSessionManager().GetCollationName(ID);
}

// ------------------------------------------------------------ row locks

void TORVEditLockSet::Add(int32_t Number) {
  ORV_ASSERT(Number != NoRow);
  if (Contains(Number)) return;
  if (FFirst == NoRow) {
    FFirst = Number;
    return;
  }
  if (FMore == nullptr) FMore = std::make_unique<TORVSparseBitmap>();
  FMore->SetBit(Number);
  ++FMoreCount;
}

bool TORVEditLockSet::Remove(int32_t Number) {
  if (Number == FFirst) {
    FFirst = NoRow;
    return true;
  }
  if (FMoreCount == 0 || !FMore->BitSet(Number)) return false;
  FMore->ClearBit(Number, false);
  --FMoreCount;
  return true;
}

void TORVEditLockSet::Clear() {
  FFirst = NoRow;
  FMoreCount = 0;
  FMore.reset();
}

void TORVLocalCursor::InternalLockRow(TORVCursorRow& Row, bool Keep) {
  const int32_t Number = Row.GetNumber();
  if (FRowLocks.Find(Number)) return;
  const bool Took = FTableManager->LockAndRefresh(this, Number, Row.GetVersion(), Row.GetUpdateCounter(),
                                                  Row.GetValues()->GetItems(0)->GetAsInteger(), false, false, !Keep);
  if (Keep) {
    // An edit lock on the row becomes the explicit lock.
    FEditLocks.Remove(Number);
    FRowLocks.Add(this, Number, false);
  } else if (Took) {
    FEditLocks.Add(Number);
  }
}

void TORVLocalCursor::InternalUnlockRow(TORVCursorRow& Row, bool Explicit) {
  const int32_t Number = Row.GetNumber();
  if (Explicit) {
    if (!FRowLocks.Find(Number)) return;
    FRowLocks.Remove(Number);
    FTableManager->Unlock(Number);
    return;
  }
  // An explicit lock outlives the edit.
  if (FRowLocks.Find(Number) || !FEditLocks.Remove(Number)) return;
  FTableManager->Unlock(Number);
}

void TORVLocalCursor::LockRow(TORVCursorRow& RowToLock, int32_t /*RetryCount*/, int32_t /*WaitTime*/) {
  RunOperation(fcLockRow, [&] { InternalLockRow(RowToLock, true); });
}

void TORVLocalCursor::UnlockRow(TORVCursorRow& RowToUnlock) {
  RunOperation(fcUnlockRow, [&] { InternalUnlockRow(RowToUnlock, true); });
}

void TORVLocalCursor::UnlockAllRows() {
  RunOperation(fcUnlockAllRows, [&] {
    std::exception_ptr First;
    auto Attempt = [&](auto Step) {
      try {
        Step();
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    };
    for (int32_t Number = 0; FRowLocks.FindNext(Number);) {
      FRowLocks.Remove(Number);
      Attempt([&] { FTableManager->Unlock(Number); });
    }
    FEditLocks.Clear();
    Attempt([&] { FTableManager->UnlockAll(this); });
    if (First) std::rethrow_exception(First);
  });
}

// -------------------------------------------------------------- editing

// A written row is judged by the condition this cursor answers for: its
// own execution's parameter values, not those a later execution of its
// statement left in place.
void TORVLocalCursor::CheckConstrained(TORVRowValues& RowValues) {
  if (!FConstrained) return;
  const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
  if (!CheckRow(RowValues)) ConstrainedError();
}

void TORVLocalCursor::ValidateWrittenRow(int32_t RowNumber, uint8_t Status, TORVRowValues& RowValues) {
  // Only a re-check of the filters reads the parameters: the rows a data
  // change writes through its static cursor pay for no copies.
  std::optional<TORVExecutedParamsScope> Executed;
  if (!FStatic && FActiveFilters) Executed.emplace(FQueryManager, FExecutedParams, GetCharacterSet());
  ValidateRow(RowNumber, Status, RowValues);
}

bool TORVLocalCursor::Insert(TORVCursorRow& NewRow) {
  const bool Result = RunOperation(fcInsertRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *NewRow.GetValues();
    CheckConstrained(Values);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    if (!FTableManager->Insert(Values, Number, Version, Counter, false)) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    NewRow.SetNumber(Number);
    NewRow.SetStatus(TORVRowsetRow::StatusLive);
    NewRow.SetVersion(Version);
    NewRow.SetUpdateCounter(Counter);
    if (FInsertsOnly && !FActiveFilters && FNumViewManagers == 0 && GetActiveIndex() < 0) return true;
    ValidateWrittenRow(Number, TORVRowsetRow::StatusLive, Values);
    // The new row becomes current, and an index position follows it.
    RepositionOnWrittenRow(Number);
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

bool TORVLocalCursor::Update(TORVCursorRow& ExistingRow) {
  const bool Result = RunOperation(fcUpdateRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *ExistingRow.GetValues();
    CheckConstrained(Values);
    int32_t Counter = ExistingRow.GetUpdateCounter();
    bool Updated = false;
    try {
      Updated = FTableManager->Update(this, Values, ExistingRow.GetNumber(), ExistingRow.GetVersion(), Counter);
    } catch (...) {
      if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
        WhileUnwinding([&] { InternalUnlockRow(ExistingRow, false); });
      throw;
    }
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalUnlockRow(ExistingRow, false);
    if (!Updated) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ExistingRow.SetUpdateCounter(Counter);
    ValidateWrittenRow(ExistingRow.GetNumber(), ExistingRow.GetStatus(), Values);
    // The written row becomes current with its new values, so that an index
    // position follows its key where the update moved it.
    RepositionOnWrittenRow(ExistingRow.GetNumber());
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

bool TORVLocalCursor::Delete(TORVCursorRow& ExistingRow) {
  const bool Result = RunOperation(fcDeleteRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *ExistingRow.GetValues();
    int32_t Counter = ExistingRow.GetUpdateCounter();
    bool Deleted = false;
    // The row's locks end with the delete, also when it fails: the
    // explicit one and an edit lock this cursor took for it.
    auto ReleaseLocks = [&] {
      InternalUnlockRow(ExistingRow, true);
      InternalUnlockRow(ExistingRow, false);
    };
    try {
      Deleted = FTableManager->Delete(this, Values, ExistingRow.GetNumber(), ExistingRow.GetVersion(), Counter);
    } catch (...) {
      WhileUnwinding(ReleaseLocks);
      throw;
    }
    ReleaseLocks();
    if (!Deleted) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ExistingRow.SetStatus(TORVRowsetRow::StatusDeleted);
    ExistingRow.SetUpdateCounter(Counter);
    ValidateRow(ExistingRow.GetNumber(), TORVRowsetRow::StatusDeleted, Values);
    // A data change's walk goes on from the deleted row and stops at the
    // end: the row behind that the cursor would otherwise fall back to
    // costs a scan back over every row the walk deleted.
    if (FWalkAhead)
      RepositionAhead(ExistingRow.GetNumber());
    else
      RepositionActiveRow();
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

void TORVLocalCursor::Cancel(TORVCursorRow& ExistingRow) {
  RunOperation(fcCancelRow, [&] {
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalUnlockRow(ExistingRow, false);
    ExistingRow.GetValues()->SetModified(false);
  });
}

void TORVLocalCursor::Flush() {
  RunOperation(fcFlushCursor, [&] { FTableManager->Flush(); });
}

void TORVLocalCursor::Empty(bool IgnoreConstraints) {
  RunOperation(fcEmptyCursor, [&] {
    CheckUpdateable();
    FTableManager->Empty(IgnoreConstraints);
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ValidateRow(0, TORVRowsetRow::StatusDeleted, FRowsetNavigator->GetRowValues());
    RepositionActiveRow();
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::BeginUpdate() {
  RunOperation(fcNone, [&] {
    CheckUpdateable();
    FTableManager->BeginBatchUpdate();
    InternalRefresh(false);
  });
}

void TORVLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void TORVLocalCursor::EndUpdate() { FTableManager->EndBatchUpdate(); }

void TORVLocalCursor::AbortUpdate() {
  RunOperation(fcNone, [&] {
    FTableManager->AbortBatchUpdate();
    InternalRefresh(false);
  });
}

// ----------------------------------------------------- errors and views

void TORVLocalCursor::ViewNestingError(const TORVString& ViewName) {
  RaiseError(ORV_VIEW_ERROR,
             {ViewName, FormatString(ORV_VIEW_NESTING_DETAIL, {IntToString(MaxViewManagers)})});
}

void TORVLocalCursor::ConstrainedError() { RaiseError(ORV_CONSTRAINED_CURSOR_ERROR, {}); }

void TORVLocalCursor::LocateError(const TORVString& Message) { RaiseError(ORV_LOCATE_ERROR, {Message}); }

void TORVLocalCursor::AddViewManager(TORVViewManager* ViewManager) {
  if (ViewManager == nullptr) return;
  if (FNumViewManagers >= MaxViewManagers) ViewNestingError(ViewManager->GetView()->GetName());
  FViewManagers[static_cast<size_t>(FNumViewManagers++)] = ViewManager;
}

void TORVLocalCursor::CloseViewManagers() {
  std::exception_ptr First;
  for (int32_t Index = 0; Index < FNumViewManagers; ++Index) {
    try {
      FViewManagers[static_cast<size_t>(Index)]->Close(false, true, true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    FViewManagers[static_cast<size_t>(Index)] = nullptr;
  }
  FNumViewManagers = 0;
  if (First) std::rethrow_exception(First);
}

// ---------------------------------------------------------------- reset

namespace {

template <typename TFilter>
void DropTableReader(std::unique_ptr<TFilter>& Filter) {
  if (Filter != nullptr && !Filter->ReadsNoTable()) Filter.reset();
}

}  // namespace

void TORVLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  std::exception_ptr First;
  auto Step = [&](auto Body) {
    try {
      Body();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  Step([&] { FreeCachedUpdatesCursor(); });
  Step([&] {
    if (FTableManager != nullptr) UnlockAllRows();
  });
  // A loose kit (GiveLooseKit) takes only the parts that read no table.
  TORVLocalCursorKit* TableKit = FGivingKit != nullptr && FGivingKit->FTableManager != nullptr ? FGivingKit : nullptr;
  if (FGivingKit != nullptr && !FFilterLayers.empty()) GiveRangeFilters(*FGivingKit);
  if (TableKit != nullptr) Step([&] { GiveFilterIndexNavigators(*TableKit); });
  // After the navigators, which the lists' filters hold until then. A view
  // layer's filters go with the layers, in DeleteAllFilters' order.
  if (FGivingKit != nullptr && FFilterLayers.size() == 1) Step([&] { GiveFilterLists(*FGivingKit); });
  if (FGivingKit != nullptr && TableKit == nullptr) {
    // Freed here, while their table is open, as DeleteAllFilters would.
    DropTableReader(FGivingKit->FBoundRangeFilter);
    DropTableReader(FGivingKit->FExprRangeFilter);
    DropTableReader(FGivingKit->FSeqRangeFilter);
    DropTableReader(FGivingKit->FRangeFilter);
  }
  Step([&] { DeleteAllFilters(); });
  Step([&] { EmptyFilterBitmap(); });
  Step([&] { GiveFilterBitmap(); });
  FIndexNavigators.clear();
  // They name the index manager the close below may free.
  FSpareFilterIndexNavigators.clear();
  if (TableKit != nullptr && FIndexes != nullptr && !GetIndexesHandedOut()) {
    // The index copies leave with the key buffers that point into them;
    // the cursor, about to go, reads neither again once reset.
    std::unique_ptr<TORVCursorIndexCopies> Copies =
        FSpareIndexCopies != nullptr ? std::move(FSpareIndexCopies) : std::make_unique<TORVCursorIndexCopies>();
    Copies->FProbedKeys = std::move(FProbedRow.Keys);
    Copies->FKeyValues = std::move(FKeyValues);
    Copies->FIndexes = std::move(FIndexes);
    FGivingKit->FIndexCopies = std::move(Copies);
  }
  for (auto& Keys : FKeyValues) Keys->Clear();
  FKeyValues.clear();
  // Its keys are typed by the indexes that leave with the buffers.
  FProbedRow = TProbedRow();
  if (TableKit != nullptr) {
    TableKit->FRowsetNavigator = std::move(FRowsetNavigator);
    TableKit->FRangeRowValues = std::move(FRangeRowValues);
    FCursorColumns->GiveMembers(TableKit->FCursorColumnMembers);
  }
  if (FGivingKit != nullptr) {
    // Nothing reads the columns once the filters and navigators are gone:
    // the cursor is on its way out (GiveKit).
    FColumns->GiveMembers(FGivingKit->FColumnMembers);
    if (FBookmarkColumns->GetCount() != 0)
      FBookmarkColumns->GiveMembers(FGivingKit->FBookmarkColumnMembers);
    else
      FGivingKit->FBookmarkColumnMembers = std::move(FSpareBookmarkColumns);
    FGivingKit->FExecutedParams = std::move(FExecutedParams);
    FExecutedParams.clear();
    FGivingKit = nullptr;
  }
  FRowsetNavigator.reset();
  FRangeRowValues.reset();
  if (FTableKit != nullptr) MemoCast<TORVTableManager>(FTableManager)->KeepCursorParts(std::move(FTableKit));
  Step([&] { CloseViewManagers(); });
  Step([&] {
    if (FTableManager != nullptr) FTableManager->Close(false, true, true);
  });
  FTableManager = nullptr;
  FReset = true;
  FResetting = false;
  if (First) std::rethrow_exception(First);
}

// ----------------------------------------------------------- cached updates

TORVCursorUpdatesCache* TORVLocalCursor::CursorUpdatesCache(bool CreateIt) {
  if (FTableManager == nullptr) return nullptr;
  auto* Owner = dynamic_cast<TORVCursorUpdatesCacheOwner*>(&FTableManager->GetSessionManager());
  return Owner != nullptr ? Owner->GetCursorUpdatesCache(CreateIt) : nullptr;
}

TORVIndexedLocalCursor* TORVLocalCursor::GetCachedUpdatesCursor() {
  if (FCachedUpdatesCursorHandle == 0) return nullptr;
  TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false);
  return Cache != nullptr ? Cache->FindCachingCursor(FCachedUpdatesCursorHandle) : nullptr;
}

void TORVLocalCursor::FreeCachedUpdatesCursor() {
  const int32_t Handle = FCachedUpdatesCursorHandle;
  FCachedUpdatesCursorHandle = 0;
  FCachedRowStamps.clear();
  if (Handle == 0) return;
  if (TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false)) Cache->FreeCachingCursor(Handle);
}

TORVBytes TORVLocalCursor::CachedRowKey(TORVCursorRow& Row) {
  TORVMemoryStream Image(FCharacterSet);
  TORVIndexColumns& Columns = *FIndexes->GetIndex(FIndexes->GetIndexNumberForType(itPrimaryKey))->GetIndexColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Row.GetValues()->GetItems(Columns.GetIndexColumn(Index)->GetSourceColumn()->GetPosition())->Save(Image);
  return TORVBytes(Image.GetMemory(), Image.GetMemory() + Image.GetSize());
}

void TORVLocalCursor::TakeCachedRowStamps(TORVCursor& Caching) {
  FCachedRowStamps.clear();
  std::unique_ptr<TORVCursorRow> Row = CreateRow(false);
  for (First(); !GetEOF(); Next()) {
    GetCurrentRow(*Row, false);
    FCachedRowStamps[CachedRowKey(*Row)] = {Row->GetNumber(), Row->GetVersion(), Row->GetUpdateCounter(),
                                            Row->GetValues()->GetItems(0)->GetAsInteger(), 0, 0};
  }
  First();
  std::unique_ptr<TORVCursorRow> Copy = Caching.CreateRow(false);
  for (Caching.First(); !Caching.GetEOF(); Caching.Next()) {
    Caching.GetCurrentRow(*Copy, false);
    auto Found = FCachedRowStamps.find(CachedRowKey(*Copy));
    if (Found == FCachedRowStamps.end()) continue;
    Found->second.CacheNumber = Copy->GetNumber();
    Found->second.CacheUpdateCounter = Copy->GetUpdateCounter();
  }
  Caching.First();
}

bool TORVLocalCursor::TORVKeyImageLess::operator()(const TORVBytes& Left, const TORVBytes& Right) const {
  const size_t Common = std::min(Left.size(), Right.size());
  if (Common > 0) {
    const int Order = std::memcmp(Left.data(), Right.data(), Common);
    if (Order != 0) return Order < 0;
  }
  return Left.size() < Right.size();
}

TORVLocalCursor::TORVCachedRowStamps TORVLocalCursor::ChangedCachedRows(TORVCursor& Caching) {
  std::map<TORVBytes, std::pair<int32_t, int32_t>, TORVKeyImageLess> Copies;
  std::unique_ptr<TORVCursorRow> Copy = Caching.CreateRow(false);
  for (Caching.First(); !Caching.GetEOF(); Caching.Next()) {
    Caching.GetCurrentRow(*Copy, false);
    Copies[CachedRowKey(*Copy)] = {Copy->GetNumber(), Copy->GetUpdateCounter()};
  }
  Caching.First();
  // A copy that is gone, moved or written since the load stands for a
  // change the apply makes to its row; one deleted and inserted again
  // under its key counts as written.
  TORVCachedRowStamps Result;
  for (const auto& [Key, Stamp] : FCachedRowStamps) {
    auto Found = Copies.find(Key);
    if (Found != Copies.end() && Found->second.first == Stamp.CacheNumber &&
        Found->second.second == Stamp.CacheUpdateCounter)
      continue;
    Result.emplace(Key, Stamp);
  }
  return Result;
}

TORVCursor* TORVLocalCursor::StartCachedUpdates() {
  CheckNotReset();
  try {
    TORVCursorUpdatesCache* Cache = CursorUpdatesCache(true);
    if (Cache == nullptr) RaiseError(ORV_CACHE_UPDATES_ERROR, {FName, ORV_CACHE_NO_CACHE_DETAIL});
    TORVIndexedLocalCursor* Caching = Cache->FindCachingCursor(FCachedUpdatesCursorHandle);
    if (Caching == nullptr) {
      FCachedRowStamps.clear();
      Caching = Cache->StartCachingCursor(*this);
      FCachedUpdatesCursorHandle = Caching->GetHandle();
    }
    Cache->LoadCursor(*this, *Caching);
    TakeCachedRowStamps(*Caching);
    return Caching;
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcStartCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::ApplyCachedUpdates(TORVApplyUpdatesOptions ApplyOptions) {
  CheckNotReset();
  TORVIndexedLocalCursor* Caching = GetCachedUpdatesCursor();
  // Nothing was cached, so there is nothing to apply.
  if (Caching == nullptr) return;
  TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false);
  TORVMemoryStream Updates(FCharacterSet);
  Updates.SetBlockSize(RowBlockSize);
  try {
    Cache->GetUpdatesForCursor(*Caching, Updates, false);
    FCachedRowsToCheck = ChangedCachedRows(*Caching);
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcApplyCachedUpdates);
    throw;
  }
  Updates.SetPosition(0);
  TORVLoadUpdatesOptions LoadOptions;
  if (ApplyOptions.Contains(aoMergeDuplicateInserts)) LoadOptions.Include(loMergeDuplicateInserts);
  if (ApplyOptions.Contains(aoIgnoreMissingUpdates)) LoadOptions.Include(loIgnoreMissingUpdates);
  if (ApplyOptions.Contains(aoInsertMissingUpdates)) LoadOptions.Include(loInsertMissingUpdates);
  TORVCachedRowStamps Written = FCachedRowsToCheck;
  LoadCachedUpdates(Updates, static_cast<int32_t>(Updates.GetSize()), LoadOptions);
  try {
    Cache->DiscardUpdatesForCursor(*Caching);
    // The rows this apply wrote, and those the cache inserted, stand as
    // the table now has them; a row the cache left alone keeps its stamp
    // of the load, so that a change another session made to it since is
    // still found when the cache writes it later.
    TORVCachedRowStamps Loaded = std::move(FCachedRowStamps);
    TakeCachedRowStamps(*Caching);
    for (auto& [Key, Stamp] : FCachedRowStamps) {
      auto Old = Loaded.find(Key);
      if (Old != Loaded.end() && Written.count(Key) == 0) Stamp = Old->second;
    }
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcApplyCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::CancelCachedUpdates() {
  CheckNotReset();
  try {
    if (TORVIndexedLocalCursor* Caching = GetCachedUpdatesCursor())
      CursorUpdatesCache(false)->DiscardUpdatesForCursor(*Caching);
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcCancelCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::LoadCachedUpdates(TORVStream& SourceStream, int32_t UpdatesSize,
                                        TORVLoadUpdatesOptions LoadOptions) {
  const TORVCachedRowStamps RowsToCheck = std::move(FCachedRowsToCheck);
  FCachedRowsToCheck.clear();
  RunOperation(fcApplyCachedUpdates, [&] {
    CheckUpdateable();
    // Updates are matched by primary key, which only a stored table has.
    auto* Manager = dynamic_cast<TORVTableManager*>(FTableManager);
    if (Manager == nullptr) RaiseError(ORV_CACHE_UPDATES_ERROR, {FName, ORV_CACHE_PRIMARY_KEY_DETAIL});
    Manager->BeginBatchUpdate();
    try {
      // Whatever the session's DetectRowChanges: applying over another
      // session's change would silently lose it. A row gone from the table
      // is what the options for missing rows are there to accept.
      const bool MissingAccepted =
          LoadOptions.Contains(loIgnoreMissingUpdates) || LoadOptions.Contains(loInsertMissingUpdates);
      for (const auto& [Key, Stamp] : RowsToCheck) {
        try {
          Manager->Refresh(Stamp.Number, Stamp.Version, Stamp.UpdateCounter, Stamp.RowID, false, true);
        } catch (const EORVException& Error) {
          if (!MissingAccepted || Error.ErrorCode() != ORV_ROW_DELETED_ERROR.Code) throw;
        }
      }
      Manager->BeginLoadUpdates(false);
      try {
        Manager->LoadUpdatesFromStream(SourceStream, UpdatesSize, LoadOptions);
      } catch (...) {
        WhileUnwinding([&] { Manager->EndLoadUpdates(false); });
        throw;
      }
      Manager->EndLoadUpdates(false);
      InternalRefresh(false);
      RepositionActiveRow();
      Manager->EndBatchUpdate();
    } catch (...) {
      WhileUnwinding([&] { Manager->AbortBatchUpdate(); });
      WhileUnwinding([&] {
        InternalRefresh(false);
        RepositionActiveRow();
      });
      throw;
    }
  });
}

}  // namespace orv
