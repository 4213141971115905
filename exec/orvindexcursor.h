// The local cursor that moves in the order of an active index: key ranges,
// sequence-number ranges, search by key and positioning by bookmark. Rows
// are still read through the rowset navigator, which follows the index
// navigator after every move.
//
// Design notes:
// 1. Without an active index (a table without primary key opened for a
//    client, or before the owner activates one) every operation here is
//    the physical-order cursor's: a bookmark or a key has nothing to stand
//    on, so SetToBookmark and Find answer False and the range operations
//    only validate the position.
// 2. A user range belongs to the index it was set on and ends with a
//    change of index; a sequence range is rebuilt in the new index's order.
// 3. Sequence numbers go through TORVCursorIndexNavigator's
//    GotoSequenceNumber, which walks from the first key while a range, a
//    restricted key or the filter bitmap hides keys.
#pragma once

#include <cstdint>

#include "exec/orvtablecursor.h"

namespace orv {

class TORVIndexedLocalCursor final : public TORVLocalCursor {
 public:

  TORVIndexedLocalCursor(TORVVirtualTableManager* TableManagerToUse, const TORVString& CursorName,
                         bool OpenReadOnly, bool OpenExclusive, TORVLocalCursorKit* Kit = nullptr);

  int32_t GetActiveIndex() override { return FActiveIndex; }
  // Nothing for the active index or a number outside the index list.
  void SetActiveIndex(int32_t Value) override;
  // SetActiveIndex for a cursor its maker positions before handing it out:
  // one that no operation reached yet takes the index without the rebuild
  // and the repositioning that a change of index on a used cursor needs,
  // as it stands on no row and no filter is active.
  void StartOnIndex(int32_t Value);
  bool GetRangeInEffect() override;
  TORVKeyValues* GetRangeStartValues() override;
  TORVKeyValues* GetRangeEndValues() override;
  uint64_t GetRangeStamp() override;
  bool GetRangeEndsEqual() override;
  bool GetBOF() override;
  bool GetEOF() override;
  void GetBOFAndEOF(bool& AtBOF, bool& AtEOF) override;
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  void InternalNext() override;
  void InternalPrior() override;
  void First() override;
  void Last() override;
  // True only when the key was found exactly.
  bool SetToBookmark(TORVKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TORVRowValues& Values) override;
  // With NearestMatch the cursor stands on the first key at or after
  // Values and answers whether it matches over the partial length of a
  // character value; without it only an exact key answers True.
  bool Find(TORVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TORVKeyValues& StartValues, TORVKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  void RepositionActiveRow() override;
  void RepositionAhead(int32_t DeletedNumber) override;
  bool CheckRangeFilter() override { return GetRangeInEffect(); }
  // By key on the active index; without one, as in physical order.
  void SynchronizeToBookmark(TORVKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF) override;

 private:
  TORVCursorIndexNavigator* ActiveNavigator() const { return GetIndexNavigator(FActiveIndex); }
  // SetActiveIndex, with the filter rebuild and repositioning only where
  // Rebuild says.
  void ChangeIndex(int32_t Value, bool Rebuild);
  // Step(FoundChanges) on the active navigator, then the rowset navigator
  // on its row in Direction; a change in either repeats both.
  template <typename TStep>
  void PositionByIndex(int32_t Direction, TStep Step);
  // First (Forward) or Last through the active navigator.
  void MoveToEnd(bool Forward);
  // Next (Forward) or Prior through the active navigator; StepBody inside
  // the operation that Step runs.
  void Step(bool Forward);
  void StepBody(bool Forward);
  // True, the step taken, when a forward step from where Navigator stands
  // can only end at EOF on the same entry.
  bool StepEndsOnSoleRow(TORVCursorIndexNavigator& Navigator);
  void StepForward() override;
  // RepositionActiveRow on the active index, by the row's key as the
  // cursor last read it: the lookup's answer, 0 on that key (or with no
  // row), above 0 on an entry after it, below 0 on one before.
  int32_t RepositionByKey();

  int32_t FActiveIndex = -1;
};

}  // namespace orv
