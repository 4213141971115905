/*
 * Moves a local cursor in the order of its active index. The public moves ask for the active index
 * navigator and leave the work to TORVLocalCursor when there is none. Otherwise a move refreshes,
 * places the index navigator, and then brings the rowset navigator to the row number of the index
 * entry, so the two must end on the same row. Passes under RetryUntilSettled may run more than
 * once, as changes found midway make a pass void. The filter check, where a move has one, comes
 * after its operation and may move the cursor again, so results taken earlier can need a second
 * look.
 */
#include "exec/orvindexcursor.h"

#include <exception>
#include <memory>

#include "base/orvassert.h"
#include "base/orvfunccode.h"
#include "catalog/orvcursorcolumns.h"

namespace orv {

TORVIndexedLocalCursor::TORVIndexedLocalCursor(TORVVirtualTableManager* TableManagerToUse,
                                               const TORVString& CursorName, bool OpenReadOnly, bool OpenExclusive,
                                               TORVLocalCursorKit* Kit)
    : TORVLocalCursor(TableManagerToUse, CursorName, OpenReadOnly, OpenExclusive, Kit) {
  // SynchronizeToBookmark returns at once while this is true, so a new cursor ignores it until the
  // flag is cleared.
  FSynchronized = true;
}

// Step places the index navigator, then the rowset navigator follows to its row number. When Step
// reports changes, the second half is skipped and the pass runs again, so Step must be repeatable
// and set its results afresh. Callers make sure beforehand that there is an active navigator,
// since it is dereferenced here without a test.
template <typename TStep>
void TORVIndexedLocalCursor::PositionByIndex(int32_t Direction, TStep Step) {
  TORVCursorIndexNavigator& Navigator = *ActiveNavigator();
  RetryUntilSettled([&](bool& FoundChanges) {
    Step(Navigator, FoundChanges);
    if (!FoundChanges) RepositionRow(Navigator.GetRowNumber(), Direction, FoundChanges);
  });
}

void TORVIndexedLocalCursor::SetActiveIndex(int32_t Value) { ChangeIndex(Value, true); }

// Spares a cursor that has not been used yet the rebuild in ChangeIndex. Fresh asks for no
// operation run, no index chosen, no active filters, a single filter layer and the rowset
// navigator still at row 0; if one of these does not hold, the call does the same as
// SetActiveIndex.
void TORVIndexedLocalCursor::StartOnIndex(int32_t Value) {
  const bool Fresh = FOperationCount == 0 && FActiveIndex == -1 && !FActiveFilters && FFilterLayers.size() == 1 &&
                     FRowsetNavigator->GetRowNumber() == 0;
  ChangeIndex(Value, !Fresh);
}

// The index already active, a number outside 0 to the count less one, and an index without a
// navigator are passed over without an error. With three indexes, 3 and -1 both change nothing, so
// -1 cannot be used to go back to no index.
void TORVIndexedLocalCursor::ChangeIndex(int32_t Value, bool Rebuild) {
  if (Value == FActiveIndex || Value < 0 || Value >= FIndexes->GetCount() || GetIndexNavigator(Value) == nullptr)
    return;
  try {
    // The base call comes first, so when it throws the two assignments below are not made.
    TORVLocalCursor::SetActiveIndex(Value);
    FActiveIndex = Value;
    TORVFilterLayer& Layer = TopLayer();
    Layer.FActiveIndex = Value;
    // Their keys belong to the old index; each is prepared again for the
    // new one when next used.
    Layer.FRangeFilter->UnPrepare();
    Layer.FExprRangeFilter->UnPrepare();
    Layer.FBoundRangeFilter->UnPrepare();
    Layer.FSeqRangeFilter->UnPrepare();
    // The rebuild that ends the user's range is part of the change of index:
    // its failure is the change's too.
    if (Rebuild) DeactivateFilter(Layer.FRangeFilter->GetHandle());
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcSetActiveIndex);
    throw;
  }
}

// The bound range filter of the top layer decides, not the FRangeFilter that SetRange fills. The
// layers are tested for empty before TopLayer is called. The four getters that follow rest on this
// answer and give null, 0 or False when no range is in effect, so their callers must expect a null
// key.
bool TORVIndexedLocalCursor::GetRangeInEffect() {
  return !FFilterLayers.empty() && TopLayer().FBoundRangeFilter != nullptr && TopLayer().FBoundRangeFilter->GetActive();
}

TORVKeyValues* TORVIndexedLocalCursor::GetRangeStartValues() {
  return GetRangeInEffect() ? TopLayer().FBoundRangeFilter->GetStartKeyValues() : nullptr;
}

TORVKeyValues* TORVIndexedLocalCursor::GetRangeEndValues() {
  return GetRangeInEffect() ? TopLayer().FBoundRangeFilter->GetEndKeyValues() : nullptr;
}

uint64_t TORVIndexedLocalCursor::GetRangeStamp() {
  return GetRangeInEffect() ? TopLayer().FBoundRangeFilter->GetStamp() : 0;
}

bool TORVIndexedLocalCursor::GetRangeEndsEqual() {
  return GetRangeInEffect() && TopLayer().FBoundRangeFilter->GetEndsEqual();
}

// With an active index, the ends, the row number and the read-ahead come from the index navigator;
// the rowset navigator's own are in row order and would not match the walk.
bool TORVIndexedLocalCursor::GetBOF() {
  TORVCursorIndexNavigator* Navigator = ActiveNavigator();
  return Navigator == nullptr ? TORVLocalCursor::GetBOF() : Navigator->GetBoF();
}

bool TORVIndexedLocalCursor::GetEOF() {
  TORVCursorIndexNavigator* Navigator = ActiveNavigator();
  return Navigator == nullptr ? TORVLocalCursor::GetEOF() : Navigator->GetEoF();
}

void TORVIndexedLocalCursor::GetBOFAndEOF(bool& AtBOF, bool& AtEOF) {
  TORVCursorIndexNavigator* Navigator = ActiveNavigator();
  if (Navigator == nullptr) return TORVLocalCursor::GetBOFAndEOF(AtBOF, AtEOF);
  AtBOF = Navigator->GetBoF();
  AtEOF = Navigator->GetEoF();
}

int32_t TORVIndexedLocalCursor::GetRowNumber() {
  TORVCursorIndexNavigator* Navigator = ActiveNavigator();
  return Navigator == nullptr ? TORVLocalCursor::GetRowNumber() : Navigator->GetRowNumber();
}

int32_t TORVIndexedLocalCursor::GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) {
  TORVCursorIndexNavigator* Navigator = ActiveNavigator();
  return Navigator == nullptr ? TORVLocalCursor::GetReadAhead(StartingRowNumber, Direction, MaxReadAhead)
                              : Navigator->GetReadAhead(StartingRowNumber, Direction, MaxReadAhead);
}

void TORVIndexedLocalCursor::MoveToEnd(bool Forward) {
  const int32_t Direction = Forward ? NavigateForward : NavigateBackward;
  RunOperation(Forward ? fcFirstRow : fcLastRow, [&] {
    // Going to the first row is skipped when the refresh answers False and the cursor already
    // stands there. Going to the last row has no such shortcut.
    if (!InternalRefresh(false) && Forward && StandsOnFirst()) return;
    PositionByIndex(Direction, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
      if (Forward)
        Navigator.First(FoundChanges);
      else
        Navigator.Last(FoundChanges);
    });
  });
  ValidateFilteredPosition(Direction);
  // Stamped last, because the validation above may still move the cursor to another row.
  if (Forward) StampFirst();
}

void TORVIndexedLocalCursor::First() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::First();
  MoveToEnd(true);
}

void TORVIndexedLocalCursor::Last() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::Last();
  MoveToEnd(false);
}

// Tries to finish a forward step without walking the index. The tests change nothing, so after a
// False the caller can still do the whole step.
bool TORVIndexedLocalCursor::StepEndsOnSoleRow(TORVCursorIndexNavigator& Navigator) {
  // The filter bitmap is every valid row (a range's rows are AND-ed into
  // it as it is built, and it is built again after every change found):
  // when its one member is the row both navigators stand on, the walk
  // would pass every later entry as excluded and come back here at EOF,
  // and the rowset navigator would read the row it holds once more. A
  // point lookup's step past its answer is this.
  if (!GetFiltersInEffect() || FFilterRowCount != 1 || Navigator.GetEoF() || Navigator.GetRestrictedKey())
    return false;
  // Both navigators must stand on the same real row. With entries for rows 4, 9 and 2 of which
  // only 9 is valid, a cursor with both navigators on 9 passes; with the rowset navigator still on
  // 4 it does not, and the full step runs.
  const int32_t Number = Navigator.GetRowNumber();
  if (Number < 1 || Number != FRowsetNavigator->GetRowNumber() || FRowsetNavigator->GetBoF() ||
      FRowsetNavigator->GetEoF() || !RowValid(Number))
    return false;
  // The entry's key still within the range, as the walk's check of it.
  if (Navigator.GetRangeInEffect() && Navigator.CheckRange(Navigator.GetKey()) != 0) return false;
  // FFilterRowCount is a count kept beside the bitmap; this checks it against the bits themselves.
  ORV_ASSERT(FFilterBitmap.TotalBitsSet() == 1);
  Navigator.EndForwardStepHere();
  return true;
}

void TORVIndexedLocalCursor::StepBody(bool Forward) {
  TORVCursorIndexNavigator& Navigator = *ActiveNavigator();
  if (InternalRefresh(false)) {
    // After a refresh that answers True, the index is first placed again by the key of the row
    // held. The side that this returns lets RepositionEndsStep judge whether the placing already
    // amounts to the step; stepping once more would then pass over a row.
    if (RepositionEndsStep(Navigator, RepositionByKey(), Forward)) return;
  } else if (Forward && StepEndsOnSoleRow(Navigator)) {
    return;
  }
  // The navigator moves once; only the rowset navigator's repositioning
  // is repeated after a change.
  RetryUntilSettled([&](bool& FoundChanges) {
    if (Forward)
      Navigator.Next(FoundChanges);
    else
      Navigator.Prior(FoundChanges);
  });
  // Taken once the index move has settled and kept for the passes below, so a retry repositions to
  // this same row and does not step a second time.
  const int32_t Number = Navigator.GetRowNumber();
  // The step's own pass tested the filter's bit for its row; a retry
  // follows a refresh, which may have built the filter again.
  bool Kept = Navigator.TakeStepLandedKept();
  RetryUntilSettled([&](bool& FoundChanges) {
    const int32_t Direction = Forward ? NavigateForward : NavigateBackward;
    if (Kept)
      RepositionKeptRow(Number, Direction, FoundChanges);
    else
      RepositionRow(Number, Direction, FoundChanges);
    // Only the first pass may rely on the step's own test; a retry goes through the full
    // RepositionRow.
    Kept = false;
  });
}

void TORVIndexedLocalCursor::Step(bool Forward) {
  RunOperation(Forward ? fcNextRow : fcPriorRow, [&] { StepBody(Forward); });
}

// The same step as InternalNext, but without opening an operation here.
void TORVIndexedLocalCursor::StepForward() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::StepForward();
  StepBody(true);
}

void TORVIndexedLocalCursor::InternalNext() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::InternalNext();
  Step(true);
}

void TORVIndexedLocalCursor::InternalPrior() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::InternalPrior();
  Step(false);
}

bool TORVIndexedLocalCursor::SetToBookmark(TORVKeyValues& BookmarkValues) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SetToBookmark(BookmarkValues);
  const bool Result = RunOperation(fcSetToRowBookmark, [&] {
    InternalRefresh(false);
    // Counts as not found until a pass has set it. Each retry overwrites it, so the answer is that
    // of the last pass.
    int32_t Answer = 1;
    PositionByIndex(0, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
      Answer = Navigator.GotoKey(BookmarkValues, FoundChanges);
    });
    return Answer == 0;
  });
  ValidateFilteredPosition(0);
  // Still speaks of the bookmark's key even if the validation moved the cursor on; Find, by
  // contrast, works its answer out again.
  return Result;
}

void TORVIndexedLocalCursor::SynchronizeToBookmark(TORVKeyValues& BookmarkValues, bool BookmarkBOF,
                                                   bool BookmarkEOF) {
  if (FSynchronized) return;
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SynchronizeToBookmark(BookmarkValues, BookmarkBOF, BookmarkEOF);
  try {
    RunOperation(fcNone, [&] {
      InternalRefresh(false);
      PositionByIndex(0, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
        Navigator.GotoKey(BookmarkValues, FoundChanges);
        // The flags are set only when the key was reached without changes, as a pass that found
        // some starts over from GotoKey.
        if (!FoundChanges) Navigator.SetFlags(BookmarkBOF, BookmarkEOF, FoundChanges);
      });
    });
  } catch (...) {
    // Set on failure too, so the next call does not try the same bookmark again.
    FSynchronized = true;
    throw;
  }
  FSynchronized = true;
}

void TORVIndexedLocalCursor::SetToSequenceNumber(int32_t Value) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SetToSequenceNumber(Value);
  RunOperation(fcSetToSequenceNumber, [&] {
    InternalRefresh(false);
    PositionByIndex(0, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
      Navigator.GotoSequenceNumber(Value, FoundChanges);
    });
  });
  ValidateFilteredPosition(0);
}

void TORVIndexedLocalCursor::SetToRowValues(TORVRowValues& Values) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SetToRowValues(Values);
  RunOperation(fcSetToRowValues, [&] {
    InternalRefresh(false);
    // The key is built once, ahead of the passes, and each pass goes to that same key.
    // RepositionByKey builds its key inside the pass instead, because it depends on the row held
    // at that moment.
    SetKeyValues(Values, -1);
    PositionByIndex(0, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
      Navigator.GotoKey(*GetKeyValues(-1), FoundChanges);
    });
  });
  ValidateFilteredPosition(0);
}

bool TORVIndexedLocalCursor::Find(TORVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::Find(Values, NearestMatch, CaseInsensitive);
  const int32_t PartialLength = NearestMatch ? GetPartialLength(Values) : 0;
  int32_t FoundRow = 0;
  bool Result = RunOperation(fcFindRowByKey, [&] {
    InternalRefresh(false);
    int32_t Answer = 1;
    PositionByIndex(0, [&](TORVCursorIndexNavigator& Navigator, bool& FoundChanges) {
      // Without nearest match the search may not settle on another key.
      if (!NearestMatch) Navigator.SetRestrictedKey(Values, 0, CaseInsensitive);
      // The restricted key must not outlive the search, so both ways out clear it and a retry sets
      // it again. StepEndsOnSoleRow, for one, gives up its shortcut while such a key is set.
      try {
        Answer = Navigator.Search(Values, PartialLength, CaseInsensitive, FoundChanges);
      } catch (...) {
        Navigator.ClearRestrictedKey();
        throw;
      }
      Navigator.ClearRestrictedKey();
    });
    // The row as the search left it, kept to tell whether the validation then moved the cursor.
    FoundRow = GetRowNumber();
    return Answer == 0;
  });
  ValidateFilteredPosition(0);
  // The row filter rejected the found row: the answer is the new row's.
  if (GetRowNumber() != FoundRow) {
    // Say the search landed on row 7 and the validation moved to row 12: the result is True only
    // if row 12 matches Values under the same partial length and case rule. If the cursor ended on
    // row 0 there is no row, and the result is False whatever the search answered.
    auto Columns = GetColumnsForActiveIndex();
    Result = GetRowNumber() != 0 && ValidateRowValues(*Columns, Values, PartialLength, CaseInsensitive);
  }
  return Result;
}

void TORVIndexedLocalCursor::SetRange(TORVKeyValues& StartValues, TORVKeyValues& EndValues) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SetRange(StartValues, EndValues);
  TORVRangeFilter& Range = *TopLayer().FRangeFilter;
  try {
    // Prepared before the values are assigned, since the filter's keys belong to the index it is
    // prepared for.
    Range.Prepare(FActiveIndex);
    // Fewer values than index columns restrict only the leading columns.
    Range.GetStartKeyValues()->Assign(StartValues);
    // Cleared after Assign, so that a row ID coming with the caller's values does not become part
    // of the bound; the end bound is treated alike.
    Range.GetStartKeyValues()->SetRowID(0);
    Range.GetEndKeyValues()->Assign(EndValues);
    Range.GetEndKeyValues()->SetRowID(0);
    // Activated only when both bounds are complete.
    ActivateFilter(Range.GetHandle());
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcSetRange);
    throw;
  }
}

void TORVIndexedLocalCursor::CancelRange() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::CancelRange();
  try {
    DeactivateFilter(TopLayer().FRangeFilter->GetHandle());
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcCancelRange);
    throw;
  }
}

// Handles its filter directly instead of through ActivateFilter: the layer is marked and its
// filter filled, then the bitmap is sized and built, and only then is the cursor placed again,
// because the build decides which rows are valid.
void TORVIndexedLocalCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::SetSequenceRange(StartSeqNumber, EndSeqNumber);
  RunOperation(fcSetSequenceRange, [&] {
    InternalRefresh(false);
    TORVFilterLayer& Layer = TopLayer();
    Layer.FSeqRange = true;
    Layer.FSeqRangeFilter->Prepare(Layer.FActiveIndex);
    Layer.FSeqRangeFilter->FStartSequenceNumber = StartSeqNumber;
    Layer.FSeqRangeFilter->FEndSequenceNumber = EndSeqNumber;
    FActiveFilters = true;
    UpdateFilterBitmapSize();
    BuildFilter();
    RepositionActiveRow();
  });
  ValidateFilteredPosition(0);
}

void TORVIndexedLocalCursor::CancelSequenceRange() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::CancelSequenceRange();
  RunOperation(fcCancelSequenceRange, [&] {
    TORVFilterLayer& Layer = TopLayer();
    // Leaves only the operation's body: nothing is rebuilt, but the validation below still runs.
    if (!Layer.FSeqRange) return;
    Layer.FSeqRange = false;
    InternalRefresh(false);
    // Other filters may remain, so FActiveFilters is not simply set to False here. The layer's
    // mark is cleared beforehand so that the ended range no longer counts.
    CheckForActiveFilters();
    BuildFilter();
    RepositionActiveRow();
  });
  ValidateFilteredPosition(0);
}

void TORVIndexedLocalCursor::RepositionActiveRow() {
  if (ActiveNavigator() == nullptr) return TORVLocalCursor::RepositionActiveRow();
  RepositionByKey();
}

int32_t TORVIndexedLocalCursor::RepositionByKey() {
  // The index position follows the row, which an update may have moved in
  // index order.
  int32_t Side = 0;
  PositionByIndex(0, [&](TORVCursorIndexNavigator& Index, bool& FoundChanges) {
    // Reset in each pass, so that a retry which finds no row does not return the side of an
    // earlier pass.
    Side = 0;
    // Without a row there is no key to go to: the index navigator stays where it is, and
    // PositionByIndex brings the rowset navigator to its row.
    if (FRowsetNavigator->GetRow().GetNumber() == 0) return;
    SetKeyValues(FRowsetNavigator->GetRowValues(), -1);
    Side = Index.GotoKey(*GetKeyValues(-1), FoundChanges);
  });
  return Side;
}

// DeletedNumber matters only without an active index.
void TORVIndexedLocalCursor::RepositionAhead(int32_t DeletedNumber) {
  // In index order the position follows the key, as any reposition does.
  if (ActiveNavigator() != nullptr) return RepositionActiveRow();
  TORVLocalCursor::RepositionAhead(DeletedNumber);
}

}  // namespace orv
