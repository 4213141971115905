// The root of a local cursor's filters: a bitmap of the physical rows that
// pass, and the navigators that build it, made on first use.
//
// The road of a filter:
// 1. CreateFilter compiles the text, normalises it, lets the optimiser pick
//    an index per condition (index, count, cost) and adds the filter,
//    inactive, to the top layer's user list. A query manager's
//    CreateQueryFilter does the same over the query's own tokens.
// 2. ActivateFilter evaluates it: a filter that is not fully optimised
//    starts from the AND of the active filters before it in its list. Each
//    token builds its bitmap bottom-up, from an index walk when optimised,
//    else from a scan over the rows its upper bitmap allows, and keeps it.
// 3. BuildFilter ANDs every active filter of every layer into the cursor's
//    filter bitmap; when under 2 % of the rows pass, the keys of those rows
//    bound index navigation (the expression range).
// 4. The cursor's own edits update each active filter's bit of the edited
//    row (ValidateRow); another session's change makes the next operation
//    rebuild every token bitmap (RefreshFilters).
//
// A token bitmap is discarded only by a forced update, a changed parameter
// or linked value below it, an aborted build, or the end of its filter; a
// filter that is freed leaves no bitmap on tokens it shares with a query.
// Filter handles are unique within a list, also after the counter wraps.
//
// A range filter's stamp:
// - A range filter draws a new stamp (`TORVRangeFilter::GetStamp`, unique in
//   the process: each thread hands out a block it took whole from one
//   process-wide count) at every method that may change its keys or its
//   active state, and a cursor's bound range takes its keys only through
//   those methods: the cursor's index navigator keeps the range's number
//   ends read once, for its steps, exactly while the stamp stays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvassert.h"
#include "base/orvtype.h"
#include "core/orvbitmap.h"
#include "core/orvcommon.h"

namespace orv {

class TORVContainedIndexKeyValues;
class TORVExprToken;
class TORVFilterExpr;
class TORVFilterIndexNavigator;
class TORVKeyValues;
class TORVFilterRowsetNavigator;
class TORVWordList;
class TORVLocalCursor;
class TORVRowValues;

// Execution types: the order in which a list keeps its filters.
inline constexpr int32_t etRange = 0;
inline constexpr int32_t etExpression = 1;
inline constexpr int32_t etExprRange = 2;
inline constexpr int32_t etSeqRange = 3;

// Optimise types: 0 scanned, 1 partly and 2 fully answered by indexes.
inline constexpr int32_t otNone = 0;
inline constexpr int32_t otPartial = 1;
inline constexpr int32_t otFull = 2;

// Whether Condition reads a column of Table (a FROM item read through
// Cursor) that the stored rows under Cursor do not hold: one a live view
// computes, placed past the base table's columns. A filter tests stored
// rows, so only a row-by-row test, which reads the cursor's computed row,
// can take such a condition.
bool ReadsComputedColumn(TORVLocalCursor& Cursor, const TORVExprToken* Table, TORVExprToken* Condition);

// FBitmap's bit count follows the table's physical row count; a row number
// beyond it is never a member. Navigators belong to the filter and live as
// long as it does; an index navigator is made for its index number once.
class TORVLocalFilter : public TORVHandleObject {
 public:
  explicit TORVLocalFilter(TORVLocalCursor* OwnerCursor);
  ~TORVLocalFilter() override;

  // Deactivation clears the bitmap.
  virtual void SetActive(bool Value);
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  virtual void SetDependencies(bool Value) { FDependencies = Value; }
  virtual void Prepare(int32_t /*Index*/) {}
  virtual void UnPrepare() {}
  virtual void Optimize() {}
  virtual void Assign(TORVLocalFilter* /*Filter*/) {}
  // The bitmap for IndexNumberToUse; False when the evaluation was aborted.
  virtual bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) = 0;
  virtual bool CheckRow(TORVRowValues& /*RowValues*/) { return true; }
  // The bit of an edited row: by CheckRow, set, or cleared.
  virtual void ValidateRow(int32_t RowNumber, TORVRowValues& RowValues);
  virtual void UpdateRow(int32_t RowNumber, TORVRowValues& RowValues);
  virtual void DeleteRow(int32_t RowNumber);
  // After a row changed under the filter, active or not: the sets built
  // for its tokens no longer stand for the table, and the next evaluation,
  // also with the same values, builds them again.
  virtual void ForgetTokenBitmaps() {}

  // Token's Boolean on RowValues (NULL is false), evaluated by the
  // cursor's database manager with RowValues as the current row.
  virtual bool EvaluateRowToken(TORVExprToken* Token, TORVRowValues& RowValues);

  // A filter a query keeps between the cursors it hands out: Detach
  // leaves it on no cursor, inactive, with no bitmap and no row navigator
  // (which reads its cursor's columns); its index navigators, which read
  // only the table's indexes, stay. Attach puts it on Cursor, a cursor of
  // the same table, as a new filter starts there.
  virtual void Detach();
  virtual void Attach(TORVLocalCursor* Cursor);

  // Each index navigator whose number has none in Spares moves there,
  // holding no page, for another filter of the table's open indexes.
  void GiveIndexNavigators(std::vector<std::unique_ptr<TORVFilterIndexNavigator>>& Spares);
  // As GiveIndexNavigators, the rest freed: a detached filter kept across
  // its table's close holds nothing of the files, which the close may free.
  void LeaveIndexNavigators(std::vector<std::unique_ptr<TORVFilterIndexNavigator>>& Spares);

  TORVFilterRowsetNavigator* GetRowsetNavigator();
  // nil for -1 or a number outside the cursor's indexes. Handing one out
  // makes its index the index manager's current one.
  TORVFilterIndexNavigator* GetIndexNavigator(int32_t IndexNumber);

  TORVLocalCursor* GetCursor() const { return FCursor; }
  bool GetActive() const { return FActive; }
  int32_t GetPosition() const { return FPosition; }
  bool GetDependencies() const { return FDependencies; }
  int32_t GetExecutionType() const { return FExecutionType; }
  int32_t GetOptimizeType() const { return FOptimizeType; }
  void SetOptimizeType(int32_t Value) { FOptimizeType = Value; }
  TORVSparseBitmap& GetBitmap() { return FBitmap; }

 protected:
  // The bitmap's bit count grows to RowNumber when smaller.
  void CoverRow(int32_t RowNumber);

  TORVLocalCursor* FCursor;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  TORVSparseBitmap FBitmap;
  int32_t FExecutionType = etExpression;
  int32_t FOptimizeType = otNone;
  std::unique_ptr<TORVFilterRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TORVFilterIndexNavigator>> FIndexNavigators;
};

class TORVRangeFilter;

// One ordered list of filters. Order: by execution type, and with the
// optimisation order the better optimised first within a type; ties keep
// the order of addition. Handles are unique within the list: the counter
// wraps from 2147483647 to 1 and passes over handles still in use.
class TORVLocalFilters : public TORVBaseObject {
 public:
  explicit TORVLocalFilters(TORVLocalCursor* OwnerCursor);
  ~TORVLocalFilters() override;

  // The list takes Filter over and gives it the next handle.
  TORVLocalFilter* Add(std::unique_ptr<TORVLocalFilter> Filter, bool OptimizationOrder);
  void Delete(TORVLocalFilter* Filter);
  // Filter taken out of the list, not freed; nil when the list has none.
  std::unique_ptr<TORVLocalFilter> Extract(const TORVBaseObject* Filter);
  void DeleteAll();
  // The filter of FilterHandle, its position and dependants flag set; the
  // cursor's filter error "Filter not found" otherwise.
  TORVLocalFilter* Validate(int32_t FilterHandle);
  bool GetActive() const;
  bool CheckRow(TORVRowValues& RowValues);
  void ValidateRow(int32_t RowNumber, TORVRowValues& RowValues);
  void DeleteRow(int32_t RowNumber);
  // ForgetTokenBitmaps of every filter, active or not.
  void ForgetTokenBitmaps();
  void Setup(TORVLocalFilter* Filter, int32_t BitCount);
  // The filter over the AND of the active filters before it (unless it is
  // fully optimised); False when aborted.
  bool Evaluate(TORVLocalFilter* Filter, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate, bool WantProgress);
  bool EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                    bool WantProgress);
  // The active filters into FilterBitmap (copied by the first found anywhere,
  // AND-ed after), range filters assigned to BoundingRangeFilter.
  void Build(TORVSparseBitmap& FilterBitmap, TORVRangeFilter* BoundingRangeFilter, bool& FoundActive,
             bool& FoundRange, bool& FoundExpr);

  TORVLocalCursor* GetCursor() const { return FCursor; }
  // Emptied and with its handles started again, the list serves a new
  // cursor of the same table as a list made for it would.
  void MoveToCursor(TORVLocalCursor* Cursor) {
    ORV_ASSERT(FFilters.empty() && FLastHandle == 0);
    FCursor = Cursor;
  }
  int32_t GetCount() const { return static_cast<int32_t>(FFilters.size()); }
  TORVLocalFilter* GetFilter(int32_t Index) const { return FFilters[static_cast<size_t>(Index)].get(); }
  int32_t GetLastHandle() const { return FLastHandle; }
  void SetLastHandle(int32_t Value) { FLastHandle = Value; }

 private:
  int32_t NextHandle();

  TORVLocalCursor* FCursor;
  int32_t FLastHandle = 0;
  std::vector<std::unique_ptr<TORVLocalFilter>> FFilters;
};

// A condition's filter. Each token keeps its bitmap between evaluations
// (FBitmap, with FBitmapValue the driving value it was built for): only a
// forced update, a changed parameter or linked value below it, a row the
// cursor wrote (ForgetTokenBitmaps) or UnPrepare discards it, so that
// activating the filter again costs no walk. A whole unique key's
// equality at the root is the exception: its set of one row at most goes
// to the filter itself, and activating again costs one probe.
class TORVExprFilter : public TORVLocalFilter {
 public:
  explicit TORVExprFilter(TORVLocalCursor* OwnerCursor);
  ~TORVExprFilter() override;

  // Made by the constructor's caller once the filter exists.
  virtual void CreateExpression();
  void Prepare(int32_t Index) override;
  void UnPrepare() override;
  void Optimize() override;
  bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
  bool CheckRow(TORVRowValues& RowValues) override;
  void UpdateRow(int32_t RowNumber, TORVRowValues& RowValues) override;
  void ForgetTokenBitmaps() override;
  void Detach() override;

  // Discards the bitmaps above every parameter or linked value that
  // changed since they were built; all of them when forced.
  void UpdateBitmapValues(bool ForceUpdate);
  // Token's bitmap, built bottom-up (see the road of a filter above). False only
  // when a navigator reported an abort.
  bool Evaluate(TORVExprToken* Token, TORVSparseBitmap* UpperBitmap, bool WantProgress, bool& Rebuilt);

  int32_t GetIndexNumberForToken(TORVExprToken* Token);
  int32_t GetTextIndexNumberForToken(TORVExprToken* Token);
  // The primary key's navigator, else the first index that is no text
  // index (which holds words, not rows); nil without such an index.
  TORVFilterIndexNavigator* GetDefaultIndexNavigator();

  // Evaluates a token that reads no row of this table.
  void EvaluateValue(TORVExprToken* Token);
  // The words of a text search's evaluated search text (argument 1) by the
  // rules of text index IndexNumber; a NULL text has none.
  std::unique_ptr<TORVWordList> SearchWordList(TORVExprToken* Token, int32_t IndexNumber);

  // Whether the condition is one equality on every column of a unique
  // index, answered by an index walk.
  bool UniqueEquality();
  // For such a condition, the row it selects for the values it compares
  // with now (see TORVFilterIndexNavigator::EqualRow: 0 for none, -1 for
  // several).
  int32_t UniqueEqualRow();

  TORVFilterExpr* GetExpr() const { return FExpr.get(); }
  // Token bitmaps built so far, for the upkeep checks of tests.
  int64_t GetBitmapBuilds() const { return FBitmapBuilds; }

 protected:
  bool EvaluateLeaf(TORVExprToken* Token, TORVSparseBitmap& Bitmap);
  // A text search answered from its column's text index; the negations
  // keep out, as the row-by-row search does, the rows whose text is NULL.
  bool EvaluateTextSearch(TORVExprToken* Token, TORVSparseBitmap& Bitmap);
  bool BuildNonDeleted(TORVSparseBitmap& Bitmap);

  std::unique_ptr<TORVFilterExpr> FExpr;
  int64_t FBitmapBuilds = 0;
  // A query filter shares its condition's tokens with the filters that
  // earlier executions made on other cursors; the bitmaps those left on
  // the tokens were built for the table as it was then, so a filter's
  // first update builds its own.
  bool FTokenBitmapsOwned = false;
  // The condition root UniqueEqualRow last judged, and its index (-1 when
  // that root is no unique-key equality).
  TORVExprToken* FUniqueEqualRoot = nullptr;
  int32_t FUniqueEqualIndex = -1;
  // The key value count of that equality, and how many seeks by the
  // cursor's own navigator were made since the root was judged.
  int32_t FUniqueEqualKeyCount = 0;
  int32_t FUniqueEqualSeeks = 0;
};

// A filter of a query's WHERE clause or join condition.
class TORVQueryFilter : public TORVExprFilter {
 public:
  using TORVExprFilter::TORVExprFilter;
  void CreateExpression() override;
};

// A key range of one index (execution type 0, fully optimised).
class TORVRangeFilter : public TORVLocalFilter {
 public:
  explicit TORVRangeFilter(TORVLocalCursor* OwnerCursor);
  ~TORVRangeFilter() override;

  // Deactivation also forgets the assigned range.
  void SetActive(bool Value) override;
  void Prepare(int32_t Index) override;
  // As Prepare, for a caller that next writes every value of both ends and
  // their row IDs: ends kept from the last preparation that show every
  // value are taken without being started again, since those writes leave
  // them as they would leave started ones (Assign keeps a value's type).
  // True when it took one so: a caller that then does not write them all
  // starts them itself (RestartKeys).
  bool PrepareToOverwrite(int32_t Index);
  // Both ends as a preparation leaves them: NULL, and no row ID.
  void RestartKeys();
  void UnPrepare() override;
  // Only from an active range filter: the first assignment copies its
  // keys and bitmap, later ones widen the keys and AND the bitmaps.
  void Assign(TORVLocalFilter* Filter) override;
  // As Assign, from a range whose keys this build wrote only to hand them
  // on: a first assignment swaps the key objects with it instead of
  // copying their values, leaving Other this range's former keys (a later
  // scan of Other that meets no live row hands those on as it finds them).
  void AssignTakingKeys(TORVRangeFilter& Other);
  bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
  bool CheckRow(TORVRowValues& RowValues) override;
  void UpdateRow(int32_t RowNumber, TORVRowValues& RowValues) override;
  // A layer's range filter kept from a cursor that went, put on Cursor of
  // the same table in the state a new one starts in (its bitmap's nodes
  // kept).
  virtual void Restart(TORVLocalCursor* Cursor);
  // Holds nothing that reads its table (keys, navigators, bits) and is
  // in a new filter's state: it may serve a cursor of another table.
  bool ReadsNoTable() const;

  bool GetPrepared() const { return FPrepared; }
  bool GetAssigned() const { return FAssigned; }
  int32_t GetIndexNumber() const { return FIndexNumber; }
  TORVContainedIndexKeyValues* GetStartKeyValues() const { return FStartKeyValues.get(); }
  TORVContainedIndexKeyValues* GetEndKeyValues() const { return FEndKeyValues.get(); }
  // Changes whenever a method of this class may change the keys or the
  // active state, and no two filters ever share one: a reader may keep
  // what it derived from the keys while the stamp stays. A cursor's bound
  // range takes its keys only through those methods (Assign); a caller
  // that writes a range's keys itself (SetRange, the walked range) writes
  // those of another filter, which the bound range then assigns.
  uint64_t GetStamp() const { return FStamp; }
  // Both ends hold the same values and row ID, as a cursor's filter build
  // that hands the bound range one row's keys last told it; any change of
  // the stamp since drops the answer.
  bool GetEndsEqual() const { return FEqualEndsStamp == FStamp; }
  void SetEndsEqual(bool Value) { FEqualEndsStamp = Value ? FStamp : 0; }

 protected:
  // A new stamp, never handed out before in the process: the next of this
  // thread's block, taken whole from one count that every thread draws on.
  void Touch();
  bool PrepareKeys(int32_t Index, bool Overwritten);
  void AssignRange(TORVRangeFilter& Other, bool TakeKeys);

  bool FPrepared = false;
  int32_t FIndexNumber = -1;
  bool FAssigned = false;
  std::unique_ptr<TORVContainedIndexKeyValues> FStartKeyValues;
  std::unique_ptr<TORVContainedIndexKeyValues> FEndKeyValues;
  // The keys of the last preparation, started again when the filter is
  // prepared for the same index: a cursor's filters are unprepared at
  // every change of index, and a kept filter at every new cursor.
  std::unique_ptr<TORVContainedIndexKeyValues> FSpareStartKeyValues;
  std::unique_ptr<TORVContainedIndexKeyValues> FSpareEndKeyValues;
  uint64_t FStamp = 0;
  // The stamp at which both ends were last known equal.
  uint64_t FEqualEndsStamp = 0;
};

// The range the cursor derives over the few rows an expression filter
// keeps: the lowest and highest key among them.
class TORVExprRangeFilter : public TORVRangeFilter {
 public:
  explicit TORVExprRangeFilter(TORVLocalCursor* OwnerCursor);
  bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
  // The live rows among its bits that the last Update met, each leaving
  // its bit set; -1 when that Update did not scan to the end.
  int32_t GetLiveRows() const { return FLiveRows; }
  // As Update, over the bits of Rows instead of its own, which it leaves
  // as they are: the numbers of the bits that Update would clear are added
  // to Dropped, for a caller that copies Rows only where they differ.
  bool UpdateOver(TORVSparseBitmap& Rows, int32_t IndexNumberToUse, bool WantProgress, std::vector<int32_t>& Dropped);

 private:
  bool Scan(TORVSparseBitmap& Rows, int32_t IndexNumberToUse, bool WantProgress, std::vector<int32_t>* Dropped);

  int32_t FLiveRows = -1;
};

// The rows from one sequence number to another in an index's order.
class TORVSeqRangeFilter : public TORVRangeFilter {
 public:
  explicit TORVSeqRangeFilter(TORVLocalCursor* OwnerCursor);
  bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) override;
  void Restart(TORVLocalCursor* Cursor) override;

  int32_t FStartSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
};

}  // namespace orv
