// The cursor a local session opens over one table manager (a base table, a
// view or a query's result table): rows in physical order through a filter
// bitmap, change detection against other sessions, row locks by the
// session's protocol, editing, and the failure log of every operation.
// orvtablecursor.cpp holds the cursor's life, positioning and reading;
// orvcursornav.cpp its two navigators; orvcursoredit.cpp its row locks,
// edits, batches and cached updates; orvcursorfilter.cpp its filter layers.
//
// Design notes:
// 1. The rowset navigator's current row is the cursor's row. Every
//    positioning step runs in a refresh-and-retry loop: when the storage
//    layer reports that another session changed the files while it read,
//    the cursor refreshes (InternalRefresh) and runs the step again. The
//    loop has no round limit: a refresh re-reads the headers under the
//    table's read lock, so the next round sees a settled file.
// 2. Every operation that reads rows ends by giving back the table's read
//    lock, normally or by an exception; RunOperation is the one place that
//    does so, and it also hands a failure to the session's log under the
//    operation's function code.
// 3. The filter bitmap counts only while filters are in effect (an active
//    filter or a static cursor). A static cursor marks every slot it saw
//    when it turned static, deleted slots included, so the bitmap walk
//    passes over slots that read as deleted.
// 4. Row locks: explicit locks (LockRow) are recorded in FRowLocks and live
//    until UnlockRow or UnlockAllRows; the edit lock of the pessimistic
//    protocol (GetCurrentRow with LockIt) is recorded in FEditLocks and
//    ends with Update, Delete or Cancel. An explicit lock is never released
//    by the end of an edit.
// 5. Reset runs once and runs every step even when one fails, raising the
//    first failure at the end: a cursor never leaves its table manager open,
//    its row locks held or its navigators allocated.
// 6. A cursor of a database manager is registered in two handle tables, the
//    session's and the database's, under one handle: the session's table
//    gives it out, and as every cursor of the session's databases takes its
//    handle there, the same slot of the database's table is free. The
//    database's table owns the cursor (closing the database frees it); the
//    session's only names it for remote requests. Destroy and the
//    destructor take it out of both before anything else.
//
// A cursor belongs to one session and is used by one thread at a time; it
// takes no lock of its own. The table's read lock is held only inside an
// operation (note 2), or between the operations of an engine-internal walk
// that holds it (the table manager's read hold).
//
// Invariants (CheckInvariants, asserted in the test build at the end of
// every operation; each check is a few comparisons, never a walk over the
// rows):
// - Outside an operation the table holds no read lock, unless a read hold
//   keeps it.
// - An open cursor has its table manager, its rows navigator, one key
//   buffer per index and one navigator per index of an indexed table, and
//   at least one filter layer; a reset one has none of them, no filters
//   and no filtered rows.
// - FFilterLayer is the number of layers; FActiveFilters says whether a
//   layer has an active filter; with filters in effect the filtered row
//   count lies within the bitmap.
// - The first FNumViewManagers view slots are set, the rest nil.
// - The row number is never negative (0 without a row), and the active
//   index is -1 (physical order) or one of the cursor's indexes.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "core/orvbitmap.h"
#include "core/orvvalue.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "eval/orvloadupdates.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvcursorcache.h"
#include "exec/orvfilternav.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtextformat.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"

namespace orv {

class TORVCursorColumn;
class TORVIndexedLocalCursor;
class TORVLocalCursor;
class TORVQueryFilter;
class TORVQueryManager;
class TORVTableManager;
class TORVVirtualTable;
class TORVViewManager;

// The rows under a cursor's pessimistic edit locks. An edit holds one row
// at a time as a rule (a data change's walk locks, writes and releases row
// after row), so the one row sits in a slot and only further rows go to a
// bitmap, made when first needed: a lock and its release then make and
// free no bitmap node.
// Invariants: FFirst is NoRow or a row not in FMore; FMoreCount is the
// number of bits set in FMore (0 while FMore is absent).
class TORVEditLockSet {
 public:
  bool Contains(int32_t Number) const {
    return Number == FFirst || (FMoreCount > 0 && FMore->BitSet(Number));
  }
  void Add(int32_t Number);
  // Whether Number was in the set.
  bool Remove(int32_t Number);
  void Clear();

 private:
  static constexpr int32_t NoRow = -1;
  int32_t FFirst = NoRow;
  int32_t FMoreCount = 0;
  std::unique_ptr<TORVSparseBitmap> FMore;
};

// Physical order restricted to the cursor's valid rows; with filters in
// effect the walk visits only the rows whose bits are set.
class TORVCursorRowsetNavigator final : public TORVRowsetNavigator {
 public:
  TORVCursorRowsetNavigator(TORVLocalCursor* OwnerCursor, TORVRowsetManager* RowsetManager);

  int32_t GetRowCount() override;
  // The storage check (a deleted slot is never valid), then the cursor's.
  bool RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  int32_t Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  // A number below 1 leaves no row (BOF and EOF True, False); otherwise
  // the nearest valid row from NewNumber, forward first for direction 0.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // GotoNumber for a row the cursor's filter is known to keep (an index
  // step has just found its bit set): a forward landing on it is checked
  // by storage alone.
  bool GotoKeptNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges);
  // As GotoNumber forward, for a walk that only goes on: with no valid row
  // from NewNumber on, no row (BOF and EOF True) rather than the nearest
  // valid row behind, which the walk would never use. LeavingDeleted: the
  // navigator stands on NewNumber, which its walk has just deleted.
  bool GotoNumberAhead(int32_t NewNumber, bool LeavingDeleted, bool& FoundChanges);
  // The NewSequenceNumber-th valid row in physical order; below 1 the
  // first, beyond the count the last with EOF True.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  // Exactly row Number, read alone, as the only row of a walk (BOF and
  // EOF False): True when it is live; otherwise no row (BOF and EOF True)
  // and False.
  bool StandOnRow(int32_t Number, bool& FoundChanges);
  // The current row's stored image again, read alone, the position and
  // both flags left as they are; False on FoundChanges.
  bool RereadRow(bool& FoundChanges);
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  TORVLocalCursor* GetCursor() const { return FCursor; }
  // Handed to another cursor of the table: it starts there as a new one.
  void MoveToCursor(TORVLocalCursor* Cursor);

 private:
  bool FilterWalk() const;
  // GotoNumber's body; Kept: GotoKeptNumber's promise about NewNumber.
  bool GotoNumberChecked(int32_t NewNumber, int32_t Direction, bool Kept, bool& FoundChanges);
  // No current row, BOF and EOF True; False.
  bool NoRow();
  bool Stand(bool AtBOF, bool AtEOF, bool Result);
  // The live row of set bit Number becomes current; False when the slot
  // reads as deleted or FoundChanges.
  bool ReadBitRow(int32_t Number, int32_t Direction, bool& FoundChanges);
  // The first set bit from Start upward (downward) whose row is live; 0
  // when none.
  int32_t SeekBit(int32_t Start, bool Forward, bool& FoundChanges);
  int32_t BitLimit() const;
  // A walker of the filter bitmap for its forward questions: a walk over a
  // sparse filter asks mostly of the leaf it asked last, so the walker
  // that answered last answers again while the bitmap is unchanged.
  TORVSparseBitmapWalker& FilterWalker();

  TORVLocalCursor* FCursor;
  TORVRowsetManager* FRowsets;
  // Bound to FWalkedSet as it stood at FWalkedChanges; remade when either
  // differs.
  std::optional<TORVSparseBitmapWalker> FWalker;
  const TORVSparseBitmap* FWalkedSet = nullptr;
  uint64_t FWalkedChanges = 0;
};

// Key order of one index, bounded by the cursor's range and by a
// restricted key while Locate searches.
class TORVCursorIndexNavigator final : public TORVIndexNavigator {
 public:
  TORVCursorIndexNavigator(TORVLocalCursor* OwnerCursor, int32_t Number, TORVIndexManager* IndexManager);
  ~TORVCursorIndexNavigator() override;

  int32_t GetRowCount() override;
  bool RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) override;
  bool GetRangeInEffect() override;
  TORVKeyValues* GetRangeStartKeyValues() override;
  TORVKeyValues* GetRangeEndKeyValues() override;
  int32_t CheckRange(TORVValues& KeyValues) override;
  bool GetRestrictedKey() override { return FRestrictedKey; }
  int32_t CheckRestrictedKey(TORVValues& KeyValues) override;
  bool RowExcluded(int32_t RowNumber) override;
  TORVSparseBitmapProbe* GetKeptRows(int32_t& Limit, bool& All) override;
  bool KeyIsRangeEnd(TORVIndexKey& Key) override;
  bool KeyIsRangeOfOne(TORVIndexKey& Key, TORVValues& Start) override;
  // The NewSequenceNumber-th visible key: while a range, a restricted key
  // or the filter bitmap hides keys, a walk from the first one, since
  // counting back from the last by the index's key count lands elsewhere.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;

  void SetRestrictedKey(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive);
  void ClearRestrictedKey();
  // Handed to another cursor of the table: it starts there as a new one.
  void MoveToCursor(TORVLocalCursor* Cursor);

 private:
  // The range's ends read once as numbers for a walk's steps: each step
  // compares entries with both ends, and reading a bound's value costs
  // more than comparing it. Kept while the cursor's range stamp is
  // Stamp; Fixed when every end present reads as a probe.
  struct TORVRangeBounds {
    uint64_t Stamp = 0;
    bool Fixed = false;
    bool HasStart = false;
    bool HasEnd = false;
    // End was taken from Start (the ends hold one key): a key equal to
    // Start equals End without a second compare.
    bool EndIsStart = false;
    // The end names a whole primary key of this navigator's index, none
    // null: read with the probes, from the same values under the same
    // stamp, instead of at every question a point lookup asks of its
    // entry.
    bool EndWholeKey = false;
    TORVIndexKey::TORVFixedProbe Start;
    TORVIndexKey::TORVFixedProbe End;
  };
  // The bounds for the range in effect on this index (Stamp, the cursor's
  // range stamp), made again when the stamp changed; nil without a range
  // or when they are not numbers read from the slot.
  // Asked at every step of a walk: the kept bounds answer inline.
  const TORVRangeBounds* FixedBounds(TORVIndexKey& Key, uint64_t Stamp) {
    if (Stamp != 0 && Stamp == FBounds.Stamp) return FBounds.Fixed ? &FBounds : nullptr;
    return ReadBounds(Key, Stamp);
  }
  const TORVRangeBounds* ReadBounds(TORVIndexKey& Key, uint64_t Stamp);
  // Whether the last range check, under stamp Stamp, found the entry Key
  // stands on now to be no end of the range: below the range's end, or
  // under an end that names no single entry.
  bool KnownShortOfEnd(const TORVIndexKey& Key, uint64_t Stamp) const;

  // The entry the last range check found short of the range's end: a
  // walk's step asks next whether the entry it stands on ends the range,
  // which that check already answered. A stale memo can only answer no,
  // which costs the step its shortcut at the end, never its result.
  struct TORVShortOfEnd {
    const TORVIndexKey* Key = nullptr;
    uint64_t Stamp = 0;
    int32_t Page = 0;
    int32_t KeyIndex = 0;
    int32_t RowIndex = 0;
  };

  TORVLocalCursor* FCursor;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TORVContainedIndexKeyValues> FRestrictedKeyValues;
  TORVRangeBounds FBounds;
  TORVShortOfEnd FShortOfEnd;
};

// What a query's result cursor leaves to the query's next result cursor
// on the same table: parts that read the table, never the cursor, and cost
// more to make than to start again. A kit handed to a constructor is
// emptied.
// A cursor's copy of its table's indexes, never handed out to a caller
// (so unchanged since its constructor), and its key buffers, which point
// into these copies: they pass to the next cursor together, and the
// buffers go first.
struct TORVCursorIndexCopies {
  std::unique_ptr<TORVCursorIndexes> FIndexes;
  std::vector<std::unique_ptr<TORVContainedIndexKeyValues>> FKeyValues;
  // The buffer a probe read an entry's keys into (ProbedRowKeys), of one
  // of these copies.
  std::unique_ptr<TORVContainedIndexKeyValues> FProbedKeys;
};

struct TORVLocalCursorKit : TORVTableCursorParts {
  // The table whose cursor gave the parts. Nil for a loose kit
  // (GiveLooseKit), which carries only parts that read no table and so
  // serve a cursor of any table: column and bookmark column members,
  // emptied filter lists, range filters in a new filter's state, the
  // filter bitmap's tree and parameter value objects.
  TORVVirtualTableManager* FTableManager = nullptr;
  std::vector<std::unique_ptr<TORVCursorIndexNavigator>> FIndexNavigators;
  // Given up by the cursor's reset, after its last row step.
  std::unique_ptr<TORVCursorRowsetNavigator> FRowsetNavigator;
  std::unique_ptr<TORVRowsetRowValues> FRangeRowValues;
  // The range filters of the cursor's first filter layer.
  std::unique_ptr<TORVRangeFilter> FBoundRangeFilter;
  std::unique_ptr<TORVExprRangeFilter> FExprRangeFilter;
  std::unique_ptr<TORVSeqRangeFilter> FSeqRangeFilter;
  // Given up by Park, and by the reset of a cursor with one filter layer:
  // its first layer's filter lists, emptied, and their range filter.
  std::unique_ptr<TORVLocalFilters> FQueryFilters;
  std::unique_ptr<TORVLocalFilters> FUserFilters;
  std::unique_ptr<TORVRangeFilter> FRangeFilter;
  // Copied instead of the table's columns: the query's columns of its
  // last cursor, as the select list's mapping left them. Not owned.
  TORVColumns* FMappedColumns = nullptr;
  // Given up by the cursor's reset.
  std::unique_ptr<TORVCursorIndexCopies> FIndexCopies;
  // Given up by the cursor's reset: its filters' index navigators, at
  // most one per index number, for the next cursor's filters.
  std::vector<std::unique_ptr<TORVFilterIndexNavigator>> FFilterIndexNavigators;
  // Given up by the cursor's reset: the members of its columns and cursor
  // columns, which the next cursor copies its own into instead of making
  // and freeing as many objects at each run.
  TORVSpareConfigObjects FColumnMembers;
  TORVSpareConfigObjects FCursorColumnMembers;
  TORVSpareConfigObjects FBookmarkColumnMembers;
  // Set by the query whose cursor gave the kit to its table, when it kept
  // its condition's filter across the close: the table keeps the kit only
  // while its files, index objects, key shapes, column objects and
  // definition stay as the filter's plan read them
  // (TORVTableManager::AdoptKeptNavigators), so the query adopts the filter
  // again only when it gets this same kit back. 0 for none.
  uint64_t FLiveFilterStamp = 0;
  // Given up by the cursor's reset, emptied and of a new set's shape: the
  // tree of its filter bitmap with the spare path its emptying kept, which
  // the next cursor's filter builds grow again instead of making and
  // freeing a node per level at each run.
  std::unique_ptr<TORVSparseBitmap> FFilterBitmap;
  // Given up by the cursor's reset: the value objects its run's parameters
  // were copied into, which the next cursor copies its run's into
  // (KeepExecutedParams).
  std::vector<std::unique_ptr<TORVValue>> FExecutedParams;

  // As a new kit stands: every part freed. A kit is emptied at each
  // cursor it passes through, mostly of parts the cursor already took,
  // so only what it still holds is freed.
  void Empty() noexcept;

  // The kit Files holds (TORVTableManager::TakeCursorParts), taken when a
  // cursor of Files gave it and its definition stayed, less index copies
  // that no longer match the table's; nil for none.
  static std::unique_ptr<TORVLocalCursorKit> TakeFrom(TORVTableManager& Files);
};

// A session that keeps a loose kit (TORVLocalCursorKit::FTableManager
// nil) from each static result cursor of its queries for the next one:
// those cursors read a new result table at every run, so no table kit
// ever fits them. One thread uses a session at a time.
class TORVStaticCursorKitOwner {
 public:
  virtual ~TORVStaticCursorKitOwner() = default;
  virtual TORVLocalCursorKit& GetStaticCursorKit() = 0;
};

// One filter layer: a view's own query and the filters of its user live
// in separate layers, so that neither disturbs the other. The range filter
// is the first member of the user list, which owns it.
struct TORVFilterLayer {
  std::unique_ptr<TORVLocalFilters> FQueryFilters;
  std::unique_ptr<TORVLocalFilters> FUserFilters;
  int32_t FActiveIndex = -1;
  TORVRangeFilter* FRangeFilter = nullptr;
  std::unique_ptr<TORVRangeFilter> FBoundRangeFilter;
  std::unique_ptr<TORVExprRangeFilter> FExprRangeFilter;
  bool FSeqRange = false;
  std::unique_ptr<TORVSeqRangeFilter> FSeqRangeFilter;
};

class TORVLocalCursor : public TORVCursor {
 public:
  // Views inside views: at most this many view managers per cursor.
  static constexpr int32_t MaxViewManagers = 6;


  // The cursor takes over one use of TableManagerToUse, which the caller
  // opened for it: Reset closes it.
  TORVLocalCursor(TORVVirtualTableManager* TableManagerToUse, const TORVString& CursorName, bool OpenReadOnly,
                  bool OpenExclusive, TORVLocalCursorKit* Kit = nullptr);
  // Unregisters and resets a cursor not yet reset; a failure is logged,
  // never raised.
  ~TORVLocalCursor() override;

  // How the owner frees the cursor: unregistered, then Reset, a failure
  // logged under "Free Cursor" and raised.
  void Destroy();

  // Freeing a live result cursor first offers it to its query, which may
  // park it for its next execution (TORVQueryManager::KeepResultCursor)
  // instead of having it destroyed.
  static void operator delete(TORVLocalCursor* Cursor, std::destroying_delete_t);
  // Whether the cursor can be parked: its state is one a restart makes
  // fresh again (no view, no static marks, no index copies handed out, no
  // cached updates, no row event, one filter layer, not an INSERT's
  // target).
  bool CanPark() const;
  // Whether Park can keep the first layer whole with query filter
  // LiveFilter in it: the layer holds that filter and its range filter
  // alone, each on the handle a restarted layer gives it.
  bool CanKeepLayerWith(const TORVBaseObject* LiveFilter) const;
  // What freeing does short of freeing: unregistered, its cached updates,
  // row locks and filters gone, its table's use closed; its navigators,
  // key buffers, index copies, columns, first layer's range filters and
  // its filter lists, emptied, stay. With KeptFilter (CanKeepLayerWith
  // asked first), the first layer stays whole instead, and that query
  // filter in it, detached from this run as TakeQueryFilter detaches, for
  // the next run's query to set up again (SetupKeptQueryFilter). A
  // failure leaves the rest to the destructor.
  void Park(const TORVBaseObject* KeptFilter = nullptr);
  // Undoes Park: the cursor stands as its constructor leaves a new one
  // made with Columns (as many as it has), taking over one use of its
  // table that the caller opened, and is registered again. Named and
  // read-only as asked. ColumnsStamp names the state of Columns (0: none
  // known): a cursor that took Columns in that same state at its last
  // restart, and handed its columns to nobody since, keeps its copies as
  // they stand, which the copy would only write again; answers whether it
  // did, so that the caller keeps the cursor columns too.
  bool Unpark(const TORVString& CursorName, bool OpenReadOnly, TORVColumns& Columns, uint64_t ColumnsStamp);
  bool GetParked() const { return FParked; }
  // The cursor is destroyed when freed, never parked.
  void ForbidPark() { FNoPark = true; }

  bool GetRangeInEffect() override { return false; }
  TORVKeyValues* GetRangeStartValues() override { return nullptr; }
  TORVKeyValues* GetRangeEndValues() override { return nullptr; }
  // The range filter's stamp (TORVRangeFilter::GetStamp) while a range is
  // in effect; 0 otherwise. Asked without handing out the range's keys.
  virtual uint64_t GetRangeStamp() { return 0; }
  // True when the range in effect starts and ends at one key
  // (TORVRangeFilter::GetEndsEqual).
  virtual bool GetRangeEndsEqual() { return false; }
  bool GetBOF() override;
  bool GetEOF() override;
  void GetBOFAndEOF(bool& AtBOF, bool& AtEOF) override;
  bool GetFiltersInEffect() override { return FStatic || FActiveFilters; }
  double GetFilterExecutionTime() override { return FUserFilterExecutionTime; }
  // A physical row number; 0 without a row.
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  void InternalGetCurrentRow(TORVCursorRow& Row) override;
  void InternalNext() override;
  void InternalPrior() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void Evaluate(TORVExprToken* Tokens, TORVRowValues& RowValues, TORVValue& Value) override;
  TORVString GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TORVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TORVCursorRow& RowToUnlock) override;
  // Every recorded row and then the table manager's locks of this cursor
  // are tried before the first failure is raised.
  void UnlockAllRows() override;
  void InitializeRow(TORVCursorRow& NewRow) override;
  void GetCurrentRow(TORVCursorRow& CurrentRow, bool LockIt) override;
  // The read follows the step before the step's read lock goes back, and
  // counts as the same step of a read hold.
  void NextAndRead(TORVCursorRow& CurrentRow) override;
  bool Insert(TORVCursorRow& NewRow) override;
  bool Update(TORVCursorRow& ExistingRow) override;
  bool Delete(TORVCursorRow& ExistingRow) override;
  void Cancel(TORVCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TORVKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TORVRowValues& Values) override;
  bool Locate(TORVMappedCursorColumns& ColumnsToSearch, TORVValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TORVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TORVKeyValues& StartValues, TORVKeyValues& EndValues) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  int32_t CreateFilter(const TORVString& FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  void LoadFromStream(TORVStream& SourceStream, int32_t BytesToLoad) override;
  void SaveToStream(TORVStream& DestinationStream, bool WriteSize) override;
  void Import(const TORVString& ImportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToImport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool UseHeaders,
              int32_t MaxRows) override;
  void Export(const TORVString& ExportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToExport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool IncludeHeaders,
              int32_t MaxRows) override;
  void Copy(TORVCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TORVCursor* StartCachedUpdates() override;
  void ApplyCachedUpdates(TORVApplyUpdatesOptions ApplyOptions) override;
  void CancelCachedUpdates() override;

  // With filters in effect, whether RowNumber's bit is set (False beyond
  // the bitmap); always True without. GetValidRows answers as this does.
  virtual bool RowValid(int32_t RowNumber);
  // Whether RowValues pass the filters of every layer; True without any.
  virtual bool CheckRow(TORVRowValues& RowValues);
  // Whether the cursor's rows may have changed since the filters were
  // last brought up to date: the table's counter moved, or, for a live
  // query's result, running the query again rebuilt it or the result has
  // generated columns.
  virtual bool CheckForChanges();
  // Generated columns of a read row.
  virtual void PrepareRow(TORVCursorRow& Row);
  // The rowset navigator stands again on the current row number, or on
  // the nearest valid row after it, else before it.
  virtual void RepositionActiveRow();
  // As RepositionActiveRow for a walk that only goes forward, after the
  // cursor deleted row DeletedNumber: with no valid row ahead, no row.
  virtual void RepositionAhead(int32_t DeletedNumber);
  // For a step whose refresh repositioned the cursor: Side tells where
  // that left it against the row it stood on (gone, out of the filter, or
  // moved), above 0 past it in the walk's order, below 0 before it, 0 on
  // it or nowhere. True when that already took the step, past the row
  // for a step forward, before it for one back: the step's own move would
  // pass one row more. The flags then are those the step leaves.
  bool RepositionEndsStep(TORVNavigator& Navigator, int32_t Side, bool Forward);
  // A step's reposition after its refresh found changes, in physical
  // order: RepositionEndsStep's answer.
  bool RepositionTakesStep(bool Forward);
  virtual void RepositionRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // RepositionRow for a row an index step has just found the filter to
  // keep, with the filter unchanged since.
  void RepositionKeptRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges);
  // After an insert or update: the row written becomes current, and an
  // index position follows it.
  void RepositionOnWrittenRow(int32_t RowNumber);
  virtual int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead);
  // The filter bitmap and FFilterRowCount from the active filters of every
  // layer.
  virtual void BuildFilter();
  // Every filter re-evaluated against the table, then BuildFilter.
  virtual void RefreshFilters();
  [[noreturn]] virtual void ViewNestingError(const TORVString& ViewName);
  [[noreturn]] virtual void ConstrainedError();
  [[noreturn]] virtual void LocateError(const TORVString& Message);
  // Once: later calls do nothing. Every step runs; the first failure is
  // raised at the end.
  void Reset() override;
  bool GetReadsThroughViews() override { return FNumViewManagers > 0; }
  // Ranges exist only in key order.
  virtual bool CheckRangeFilter() { return false; }
  // ---- Cached updates. The caching cursor belongs to the session's cache
  // (exec/orvcursorcache.h), which frees it when it closes, so only its
  // handle is kept here; Reset frees it while the cache still holds it.
  // The update stream is applied inside one batch update of the table: a
  // failure aborts the batch, so the table keeps none of it, and the
  // cached updates stay.
  virtual void LoadCachedUpdates(TORVStream& SourceStream, int32_t UpdatesSize, TORVLoadUpdatesOptions LoadOptions);
  // The caching cursor while the cache holds it; nil otherwise.
  TORVIndexedLocalCursor* GetCachedUpdatesCursor();
  // ---- end of cached updates

  // The cursor stream (orvcursorstream.cpp): a header block with the
  // signature digest and the format version, a block of column names, then
  // whole rows in blocks that close once past RowBlockSize bytes.
  static constexpr int32_t RowBlockSize = 65536;
  static constexpr TORVCurrency StreamFormatVersion = TORVCurrency::FromScaled(23800);
  [[noreturn]] virtual void StreamError(const TORVString& Message);

  // True when the filters were rebuilt; never for a static cursor.
  bool InternalRefresh(bool Force);
  // Keep: an explicit lock recorded in the cursor's list; otherwise the
  // edit lock of the pessimistic protocol, kept by the table manager until
  // a transaction ends.
  void InternalLockRow(TORVCursorRow& Row, bool Keep);
  void InternalUnlockRow(TORVCursorRow& Row, bool Explicit);
  void RefreshRow(TORVCursorRow& RowToRefresh, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  void CheckRowVisibility(TORVCursorRow& Row);
  void SetGeneratedRowValues(TORVRowValues& RowValues);
  // Refuses (1009) a row that fails the filters of a constrained cursor.
  void CheckConstrained(TORVRowValues& RowValues);
  // The filter bits of an edited row; nothing for a static cursor.
  void ValidateRow(int32_t RowNumber, uint8_t Status, TORVRowValues& RowValues);
  // ValidateRow for a row this cursor wrote, with its own execution's
  // parameter values in place.
  void ValidateWrittenRow(int32_t RowNumber, uint8_t Status, TORVRowValues& RowValues);
  // Pushes a layer over the current active index; its number (1 on).
  int32_t NewFilterLayer() override;
  // NewFilterLayer with the range filters a kit carries, when it carries
  // them, started again on this cursor.
  int32_t NewFilterLayer(TORVLocalCursorKit* Kit);
  // Every layer's filters, from the top layer down, and the filter bitmap.
  void DeleteAllFilters();
  // The filter bitmap of no rows and no bits, no filter active.
  void EmptyFilterBitmap();
  // Into the kit being given (GiveKit), when the emptied bitmap's tree is
  // one a new cursor could have grown.
  void GiveFilterBitmap();
  // The first layer's range filters move into Kit, for the next layer
  // made from it.
  void GiveRangeFilters(TORVLocalCursorKit& Kit);
  void GiveFilterLists(TORVLocalCursorKit& Kit);
  // Every filter's index navigators move into Kit, one per index number.
  void GiveFilterIndexNavigators(TORVLocalCursorKit& Kit);
  // A query filter of the top layer over Tokens (shared with the query),
  // inactive; column references of LinkToken's table read its current row.
  // CountsUnread: no plan, join order or AND reads the root's count.
  TORVQueryFilter* CreateQueryFilter(TORVExprToken* Tokens, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                     bool OptimizationCosts, double NoIndexThreshhold, bool Unused,
                                     TORVExprToken* LinkToken, bool OptimizationOrder, bool CountsUnread = false);
  // A query filter another cursor of this table gave up (TakeQueryFilter)
  // put on the top layer as CreateQueryFilter puts a new one: its
  // condition, thresholds and counting stay the ones it was made with.
  TORVQueryFilter* AdoptQueryFilter(std::unique_ptr<TORVQueryFilter> Filter, bool CaseInsensitiveMatch,
                                    bool NoPartialMatch, TORVExprToken* LinkToken, bool OptimizationOrder);
  // Query filter Filter taken off this cursor, detached (nil when the
  // cursor has no such query filter); the cursor's bitmap is left as it
  // was, for a cursor about to go.
  std::unique_ptr<TORVQueryFilter> TakeQueryFilter(const TORVBaseObject* Filter);
  // The query filter Park kept on Tokens, set up again in its place as
  // AdoptQueryFilter sets up one it adopts; nil when none was kept. A kept
  // filter on other tokens or counting otherwise is freed, the list left
  // as a restarted one. Asked once, right after Unpark.
  TORVQueryFilter* SetupKeptQueryFilter(TORVExprToken* Tokens, bool CountsUnread, bool CaseInsensitiveMatch,
                                        bool NoPartialMatch, TORVExprToken* LinkToken);
  // The query filter Park kept, taken off this parked cursor as
  // TakeQueryFilter takes one; nil when none was kept.
  std::unique_ptr<TORVQueryFilter> TakeKeptQueryFilter();
  // The parts a kit carries, handed over by a cursor about to go.
  void GiveKit(TORVLocalCursorKit& Kit);
  // As GiveKit, to a kit the reset hands to the table right before its
  // close (TORVTableManager::KeepCursorParts): for a cursor whose close is
  // the table's last use. The kit, nil when none is given; Reused, when
  // given, is emptied and carries the parts instead of a new kit.
  TORVLocalCursorKit* GiveKitToTable(std::unique_ptr<TORVLocalCursorKit> Reused = nullptr);
  // As GiveKit, of the parts that read no table only, for a cursor of
  // another table (the next static result of the session's queries).
  void GiveLooseKit(TORVLocalCursorKit& Kit);
  // Filter, taken off this cursor about to go, leaves its index navigators
  // with the cursor's spares, which the reset hands to the kit it gives or
  // frees while the table's files are still open.
  void TakeIndexNavigatorsOf(TORVLocalFilter& Filter);
  void DropQueryFilter(int32_t FilterHandle);
  // The query filter of that handle in the query list of layer Layer.
  void DropQueryFilter(int32_t FilterHandle, int32_t Layer);
  // False when the evaluation was aborted.
  bool ActivateQueryFilter(int32_t FilterHandle, bool WantProgress);
  bool ActivateQueryFilter(int32_t FilterHandle, bool WantProgress, int32_t LayerIndex);
  // The top layer's query filter of that handle switched off, kept in its
  // place; the filters after it that depend on it are evaluated again.
  void DeactivateQueryFilter(int32_t FilterHandle);
  // The one row that query filter Filter (inactive) would leave for the
  // values it compares with now, found without building its bitmap, when
  // its condition is an equality on every column of a unique index: 1 with
  // the cursor on that row, 0 with the cursor on no row (no key matches,
  // or the cursor's filters leave the row out). -1, the cursor untouched,
  // when the filter cannot be answered so: another condition, an active
  // filter, an index order, a row event, or several keys matching. A join's
  // walk hands ReadInto to have the row read in the same step, as
  // GetCurrentRow would read it next; it is untouched when -1 comes back.
  int32_t SeekQueryFilterRow(TORVExprFilter& Filter, TORVCursorRow* ReadInto = nullptr);
  // The layer whose query list holds Filter; 0 when none does. A view's
  // cursor keeps the view's query filters below its user's layer. Filter
  // is only compared, never read: it may be gone.
  int32_t QueryFilterLayer(const TORVBaseObject* Filter);
  // The expression range over the one row the filter bitmap keeps, read
  // straight from the table instead of through a scan of the bitmap: the
  // keys of that row in index IndexNumber, as the scan would set them.
  // Asked only of a bitmap of one row, Number. False, Range's keys
  // untouched, when that row is deleted or beyond the table: the scan
  // decides then.
  // EndsEqual tells whether both ends took the same key.
  bool SingleRowExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t Number, bool& EndsEqual);
  // The expression range over the filter bitmap's SetBits rows, read from
  // two rows instead of through a scan of them all: when every one of them
  // is among the rows the last index walk over IndexNumber took in this
  // operation, with nothing written since, the first and last of them in
  // the walk's order hold the lowest and highest keys. False, to be
  // scanned, otherwise. The walk's rows are given up either way.
  bool WalkedExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t SetBits);
  // How many expression ranges WalkedExprRange read, over the cursor's life.
  int64_t GetWalkedRanges() const { return FWalkedRanges; }
  // The expression range over the filter bitmap's SetBits rows, from the
  // first and last entries of index IndexNumber whose rows the bitmap
  // holds, found by a walk in from each end of the index that passes the
  // others in bulk: where no row of the table is deleted, every member is
  // a live row with an entry there, so those two hold the lowest and
  // highest keys a scan of the members would find. False, to be scanned,
  // otherwise.
  bool EndsWalkedExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t SetBits);
  // How many expression ranges EndsWalkedExprRange read, over the cursor's
  // life.
  int64_t GetEndsWalkedRanges() const { return FEndsWalkedRanges; }
  // How many single-row ranges took their keys from a probe's entry.
  int64_t GetProbedRanges() const { return FProbedRanges; }
  // The keys in index IndexNumber of row Number into Start and End (either
  // may be nil), as the scan of a range sets them; False, both untouched,
  // when the row is deleted.
  bool RowRangeKeys(int32_t Number, int32_t IndexNumber, TORVKeyValues* Start, TORVKeyValues* End);
  // Range's start keys from row First and its end keys from row Last, in
  // index IndexNumber; False when either row is deleted.
  bool RangeKeysFromRows(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t First, int32_t Last);
  // The same keys from the entry the last unique probe of IndexNumber found
  // for row Number in this operation, with nothing written since; False,
  // both untouched, when there is no such probe.
  bool ProbedRangeKeys(int32_t Number, int32_t IndexNumber, TORVKeyValues& Start, TORVKeyValues& End);
  // What CreateQueryFilter and AdoptQueryFilter share: the condition's
  // links, normal form, preparation and optimisation, then the list.
  TORVQueryFilter* SetupQueryFilter(std::unique_ptr<TORVQueryFilter> Filter, bool CaseInsensitiveMatch,
                                    bool NoPartialMatch, TORVExprToken* LinkToken, bool OptimizationOrder);
  // SetupQueryFilter short of the list.
  void PrepareQueryFilter(TORVQueryFilter& Filter, bool CaseInsensitiveMatch, bool NoPartialMatch,
                          TORVExprToken* LinkToken);
  // The first layer as NewFilterLayer would make it again from its own
  // lists and range filters, which Park kept in it.
  void RestartKeptLayer();
  // Sets the bitmap size, then evaluates every layer's lists from the
  // start.
  void EvaluateAllFilters(bool Force);
  void CheckForActiveFilters();
  void UpdateFilterBitmapSize();
  void DeactivateExtendedFilters();
  // The rows of sequence numbers StartSeqNumber to EndSeqNumber of the
  // index, and the keys at both ends.
  void BuildSeqRangeBitmap(TORVSparseBitmap& Bitmap, int32_t IndexNumber, int32_t StartSeqNumber,
                           int32_t EndSeqNumber, TORVKeyValues& StartKeyValues, TORVKeyValues& EndKeyValues);
  int32_t GetFilterLayerCount() const { return static_cast<int32_t>(FFilterLayers.size()); }
  TORVFilterLayer& GetLayer(int32_t Layer) { return FFilterLayers[static_cast<size_t>(Layer)]; }
  TORVFilterLayer& TopLayer() { return FFilterLayers.back(); }

  // The key buffer of index IndexNumber (-1: the active index); nil
  // without such an index. A scratch buffer: every user fills it and reads
  // it within one operation, and nothing reads what an earlier one left.
  TORVContainedIndexKeyValues* GetKeyValues(int32_t IndexNumber);
  // The buffer takes RowValues' values of the index columns, in index
  // order, and the row ID (column 0) for a plain, foreign-key or unique
  // index; 0 for a primary key or a text index.
  void SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber);
  // As above into Keys, a buffer of the same index as the cursor's own.
  static void SetKeyValues(TORVRowValues& RowValues, TORVIndexKeyValues& Keys);
  // KeyValues take the buffer's values and the row ID by the same rule.
  void AssignKeyValues(TORVKeyValues& KeyValues, int32_t IndexNumber);
  // KeyValues take Keys' values and the row ID by that rule.
  static void AssignKeyValues(TORVKeyValues& KeyValues, TORVIndexKeyValues& Keys);

  // Batches of edits; the read-only check comes first.
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  void AbortUpdate();

  // Import and export of the table as text (orvimport.cpp, orvexport.cpp).
  // ImportFrom reads Source from its position to its end inside one batch
  // update; ExportTo writes the live rows at Destination's position.
  // FileName only names the file in errors. Both answer False when the
  // client stopped the work through the session's progress; a stopped
  // import keeps the rows it wrote. Options the formats do not know are
  // refused (904, 905) before anything is read or written.
  bool ImportFrom(TORVStream& Source, const TORVString& FileName, const TORVTextFormatOptions& Options);
  bool ExportTo(TORVStream& Destination, const TORVString& FileName, const TORVTextFormatOptions& Options);
  [[noreturn]] virtual void ImportError(const TORVString& FileName, const TORVString& Msg, int32_t Line,
                                        int32_t Column);
  [[noreturn]] virtual void ExportError(const TORVString& FileName, const TORVString& Msg);
  // The cursor columns of Names in that order (401 for an unknown name),
  // or every cursor column over a column that is not hidden.
  std::vector<TORVCursorColumn*> SetupImportColumns(const std::vector<TORVString>& Names);
  std::vector<TORVCursorColumn*> SetupExportColumns(const std::vector<TORVString>& Names);

  // Nothing for none; 902 for one more than MaxViewManagers.
  void AddViewManager(TORVViewManager* ViewManager);
  void CloseViewManagers();
  // The view of the last view manager, or the cursor's own table.
  TORVVirtualTable* GetControllerTable() const;
  TORVVirtualTable* GetTable() const;
  TORVVirtualTableManager* GetTableManager() const { return FTableManager; }
  TORVSchemaObjectOwner* GetDatabaseManager() const { return FDatabaseManager; }
  int32_t GetNumViewManagers() const { return FNumViewManagers; }
  TORVViewManager* GetViewManager(int32_t Index) const { return FViewManagers.at(static_cast<size_t>(Index)); }

  bool GetStatic() const { return FStatic; }
  // A data change walks this cursor forward once: after a delete it goes
  // on ahead only, with no row when none is left ahead.
  void SetWalkAhead(bool Value) {
    FWalkAhead = Value;
    FUnreadWrittenRow = 0;
  }
  // At the end of a walk ahead: the row an update wrote last, when the
  // walk still stands on it, shows its stored image again, as it would had
  // each update read its row back.
  void SettleWalkAhead();
  // A cursor that only takes new rows (an INSERT's target), whose position
  // no one reads: without filters, views or an index order, a row it
  // inserts is neither checked against them nor made current.
  void SetInsertsOnly(bool Value) { FInsertsOnly = Value; }
  // On while no filter is active: every slot of the table is marked.
  void SetStatic(bool Value);
  bool GetConstrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  // The query whose result the cursor shows: the cursor is listed among
  // its result cursors until it is freed or shows another query's result.
  TORVQueryManager* GetQueryManager() const { return FQueryManager; }
  void SetQueryManager(TORVQueryManager* Manager);
  // Copies the statement's parameter values as this cursor's execution
  // saw them: a later execution with other values must not change what a
  // cursor still open answers for when it refreshes, nor how it judges a
  // row written through it.
  void KeepExecutedParams();
  bool GetActiveFilters() const { return FActiveFilters; }
  const TORVSparseBitmap& GetFilterBitmap() const { return FFilterBitmap; }
  // A filter's walk of index IndexNumber names the rows it takes, in its
  // order (Forward: the index's), through TakeWalkedRow; WalkedExprRange
  // reads them.
  void BeginWalkedRows(int32_t IndexNumber, bool Forward);
  void TakeWalkedRow(int32_t Number) {
    if (FWalkedRows.IndexNumber < 0) return;
    if (FWalkedRows.Rows.size() >= FWalkedRows.Limit) {
      FWalkedRows.IndexNumber = -1;
      return;
    }
    FWalkedRows.Rows.push_back(Number);
  }
  // A unique probe of index IndexNumber for a filter: the values it is to
  // read its found entry into, nil when an entry's values may differ from
  // the row's (character and byte keys are cut, padded or encoded there).
  // TakeProbedRow names the row found; SingleRowExprRange then takes that
  // row's keys from them instead of reading the row.
  TORVIndexKeyValues* ProbedRowKeys(int32_t IndexNumber);
  void TakeProbedRow(int32_t Number);
  void ForgetFilterLeaf() { FFilterProbe.Forget(); }
  // Whether FFilterBitmap holds Number, through FFilterProbe.
  bool FilterBitSet(int32_t Number) { return FFilterProbe.BitSet(Number); }
  // RowValid(N) for N = 1 ..: nil without filters in effect, so that every
  // row is valid; otherwise N is valid exactly when N <= Limit and the
  // probe holds it.
  TORVSparseBitmapProbe* GetValidRows(int32_t& Limit);
  int32_t GetFilterRowCount() const { return FFilterRowCount; }
  int32_t GetFilterLayer() const { return FFilterLayer; }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  bool GetIsReset() const { return FReset; }
  bool GetSynchronized() const { return FSynchronized; }
  void SetSynchronized(bool Value) { FSynchronized = Value; }
  // ---- Synchronisation with a client's position (a cursor served to a
  // remote client). The synchronize row is the row buffer of every row
  // request on the cursor; it is made (with computed columns) when the
  // cursor is handed to a client, and made again by a later call.
  void CreateSynchronizeRow();
  // Nil until CreateSynchronizeRow.
  TORVCursorRow* GetSynchronizeRow() const { return FSynchronizeRow.get(); }
  // Puts the cursor on the row the client shows unless it is still
  // synchronized; sets FSynchronized in every case. In physical order the
  // bookmark is the row ID alone: the row that carries it is sought from
  // the current row backwards first (the client shows a row of the last
  // batch, which ends there), then forwards; a row gone since, or a
  // bookmark without a row (row ID 0), leaves the cursor where it stood.
  // The flags play no part: the next move sets them.
  virtual void SynchronizeToBookmark(TORVKeyValues& BookmarkValues, bool BookmarkBOF, bool BookmarkEOF);
  TORVCursorRowsetNavigator* GetRowsetNavigator() const { return FRowsetNavigator.get(); }
  // nil after Reset or outside the index list. Inline: an indexed cursor
  // asks for its active navigator several times in every step.
  TORVCursorIndexNavigator* GetIndexNavigator(int32_t IndexNumber) const {
    if (IndexNumber < 0 || static_cast<size_t>(IndexNumber) >= FIndexNavigators.size()) return nullptr;
    return FIndexNavigators[static_cast<size_t>(IndexNumber)].get();
  }
  // The spare index navigator of IndexNumber, started again for Filter;
  // nil when there is none.
  std::unique_ptr<TORVFilterIndexNavigator> TakeSpareFilterIndexNavigator(TORVLocalFilter* Filter,
                                                                          int32_t IndexNumber);
  // Raises std::logic_error (test build) when an invariant above is broken.
  void CheckInvariants();

 protected:
  // Runs Body as one cursor operation: a failure goes to the session's log
  // under FunctionCode (none for fcNone) and passes on, and the table's read
  // lock is given back however Body ends.
  template <typename TBody>
  auto RunOperation(TORVFunctionCode FunctionCode, TBody Body) -> decltype(Body());
  // The same, but a read lock the body took stays held for the next
  // operation, which must follow at once and gives it back.
  template <typename TBody>
  void RunOperationKeepingRead(TORVFunctionCode FunctionCode, TBody Body);
  // What a forward step does inside its operation.
  virtual void StepForward();
  // Step(FoundChanges) until a round finds no change, refreshing between
  // rounds.
  template <typename TStep>
  void RetryUntilSettled(TStep Step);
  // Change's answer; when it fails the cursor is repositioned before the
  // failure passes on.
  template <typename TChange>
  bool RepositionedOnFailure(TChange Change);
  // Also counts the entry (FOperationCount).
  void CheckNotReset() const;
  // Inside a First, after its change check found nothing: the cursor still
  // stands where the last First left it, no operation ran since and nothing
  // it positions by moved, so walking to the first row again would end on
  // the same row with the same flags. A statement's execution positions its
  // new cursor with First and its client begins with First again.
  bool StandsOnFirst();
  // Remembers, after a First, what StandsOnFirst compares.
  void StampFirst();
  // Registration in the session's and the database's cursor tables; none
  // when the table manager's owner is no database manager.
  void Register();
  void Unregister() noexcept;
  void LogFailure(const std::exception& Exception, TORVFunctionCode FunctionCode);
  [[noreturn]] void MissingOperationError(const TORVString& Operation);
  // A user-filter operation: Body's failure is logged under FunctionCode
  // and raised again as the filter error with its full message.
  template <typename TBody>
  auto RunFilterOperation(TORVFunctionCode FunctionCode, TBody Body) -> decltype(Body());
  // The end of every activation, deactivation and drop.
  void FinishFilterChange();
  void DropFromList(TORVLocalFilters& List, int32_t FilterHandle, bool Unlink);
  // A filter of List, a list of the top layer, switched off.
  void DeactivateInList(TORVLocalFilters& List, int32_t FilterHandle);

  TORVSchemaObjectOwner* FDatabaseManager;
  TORVVirtualTableManager* FTableManager;
  int32_t FFilterLayer = 0;
  std::vector<TORVFilterLayer> FFilterLayers;
  int32_t FFilterRowCount = 0;
  TORVSparseBitmap FFilterBitmap;
  // RowValid's tests of FFilterBitmap. Every change of FFilterBitmap
  // forgets what it learnt (ForgetFilterLeaf) before the bitmap is read
  // again.
  TORVSparseBitmapProbe FFilterProbe{FFilterBitmap};
  // The set a kit's filter tree came in, holding the new tree this cursor
  // was made with: the reset gives the kept tree on in it
  // (GiveFilterBitmap). Nil when none came.
  std::unique_ptr<TORVSparseBitmap> FSpareFilterBitmap;
  bool FActiveFilters = false;
  double FUserFilterExecutionTime = 0;
  std::unique_ptr<TORVCursorRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TORVCursorIndexNavigator>> FIndexNavigators;
  // Index navigators an earlier cursor's filters left in the kit, by index
  // number: each serves the first filter here that asks for its index.
  std::vector<std::unique_ptr<TORVFilterIndexNavigator>> FSpareFilterIndexNavigators;
  // One key buffer per index, by index number.
  std::vector<std::unique_ptr<TORVContainedIndexKeyValues>> FKeyValues;
  // The holder a kit's index copies came in, emptied: the reset gives its
  // copies and buffers on in it. Nil when none came.
  std::unique_ptr<TORVCursorIndexCopies> FSpareIndexCopies;
  int32_t FUpdateCounter = 0;
  int32_t FNumViewManagers = 0;
  std::array<TORVViewManager*, MaxViewManagers> FViewManagers{};
  bool FConstrained = false;
  bool FWalkAhead = false;
  // The row a walk ahead updated and stands on without its new image
  // read back (0 for none): the walk's next step reads another row over
  // it, so the read would be for nothing.
  int32_t FUnreadWrittenRow = 0;
  bool FInsertsOnly = false;
  TORVQueryManager* FQueryManager = nullptr;
  // The parameter values of the execution that made this cursor.
  std::vector<std::unique_ptr<TORVValue>> FExecutedParams;
  // Those of the run before the cursor was parked, which no step reads:
  // KeepExecutedParams gives them the next run's values.
  std::vector<std::unique_ptr<TORVValue>> FSpareExecutedParams;
  bool FStatic = false;
  // Some column is generated at each read (generated, with no stored
  // slot), as of FGeneratedColumnsCount columns: asked at every row read,
  // and worked out again only when columns were added (a live query adds
  // its result columns to its cursor's, each made generated before it is
  // added; columns are never taken away or made generated later).
  bool HasGeneratedColumns();
  bool FGeneratedColumns = false;
  int32_t FGeneratedColumnsCount = -1;
  bool FReset = false;
  bool FResetting = false;
  bool FSynchronized = false;
  // Every entry into the cursor counts itself (CheckNotReset, which each
  // operation, read and stream call begins with): a stamp of a First holds
  // only while nothing else reached the cursor after it.
  mutable uint64_t FOperationCount = 0;
  struct TFirstStamp {
    bool Valid = false;
    uint64_t Operation = 0;
    int32_t UpdateCounter = 0;
    int32_t ActiveIndex = -1;
    int32_t RowNumber = 0;
    int32_t FilterRowCount = 0;
  };
  TFirstStamp FFirstStamp;
  TORVHandleRegistration FRegistration;
  // Rows under the pessimistic edit lock this cursor took.
  TORVEditLockSet FEditLocks;
  std::unique_ptr<TORVCursorRow> FSynchronizeRow;
  // The values SingleRowExprRange reads its row's keys through; made on
  // first use.
  std::unique_ptr<TORVRowsetRowValues> FRangeRowValues;
  // The rows of the last filter walk over the active index, in the walk's
  // order, as of operation Operation and table counter UpdateCounter.
  // IndexNumber is -1 when there are none to read: another index, a word
  // index (which takes a row once per word), more than Limit rows (a range
  // is read from them only for a filter that keeps few rows), or read
  // already, or a build of the filter bitmap ended since.
  struct TWalkedRows {
    int32_t IndexNumber = -1;
    bool Forward = true;
    uint64_t Operation = 0;
    int32_t UpdateCounter = 0;
    size_t Limit = 0;
    std::vector<int32_t> Rows;
  };
  TWalkedRows FWalkedRows;
  int64_t FWalkedRanges = 0;
  int64_t FEndsWalkedRanges = 0;
  // The deleted rows among the filter bitmap's that the last scan of an
  // expression range met, kept between builds for their storage.
  std::vector<int32_t> FDroppedRangeRows;
  // The row the last unique probe for a filter found and its entry's keys,
  // as of operation Operation and table counter UpdateCounter. IndexNumber
  // is -1 when there is none to read: no probe found a row, the index's
  // keys cannot stand for the row's, or a build of the filter bitmap
  // ended since. Keys is made for index KeysIndex, whose keys Readable
  // tells apart.
  struct TProbedRow {
    int32_t IndexNumber = -1;
    int32_t Number = 0;
    uint64_t Operation = 0;
    int32_t UpdateCounter = 0;
    int32_t KeysIndex = -1;
    bool Readable = false;
    std::unique_ptr<TORVContainedIndexKeyValues> Keys;
  };
  TProbedRow FProbedRow;
  int64_t FProbedRanges = 0;
  // The kit GiveKit filled, which the reset of a cursor about to go fills
  // further instead of freeing those parts; nil otherwise.
  TORVLocalCursorKit* FGivingKit = nullptr;
  // The kit of GiveKitToTable, which FGivingKit names.
  std::unique_ptr<TORVLocalCursorKit> FTableKit;
  // Parked: Park did Reset's work (the table's use is closed), and the
  // first layer's range filters and emptied filter lists wait in
  // FParkedKit for Unpark, or the first layer itself stays, holding the
  // kept query filter. Unparked, the kit (once made) stays, holding
  // nothing, for the next Park.
  bool FParked = false;
  // The query filter a park kept in the first layer, until
  // SetupKeptQueryFilter asks for it; nil otherwise. The layer's query
  // list holds it alone.
  TORVQueryFilter* FKeptQueryFilter = nullptr;
  bool FNoPark = false;
  std::unique_ptr<TORVLocalCursorKit> FParkedKit;
  // The stamp of the columns the last restart copied in; 0 before one.
  uint64_t FColumnsStamp = 0;

  // ---- Cached updates
  // A row the cache was loaded from, as the table's row check names it,
  // and where its copy stood in the cache after the load.
  struct TORVCachedRowStamp {
    int32_t Number;
    int32_t Version;
    int32_t UpdateCounter;
    int32_t RowID;
    int32_t CacheNumber;
    int32_t CacheUpdateCounter;
  };
  // Orders stored key images as std::less does (bytes unsigned, a prefix
  // first). Spelled out because GCC 12's Release build, inlining the
  // vectors' three-way comparison, warns that its memcmp may read beyond
  // any object (-Wstringop-overread), which it cannot.
  struct TORVKeyImageLess {
    bool operator()(const TORVBytes& Left, const TORVBytes& Right) const;
  };
  using TORVCachedRowStamps = std::map<TORVBytes, TORVCachedRowStamp, TORVKeyImageLess>;
  // The session's cache; nil when the session keeps none (or has none yet
  // and not CreateIt).
  TORVCursorUpdatesCache* CursorUpdatesCache(bool CreateIt);
  // The stored images of Row's primary-key values, the same for a row of
  // this cursor and its copy in the cache.
  TORVBytes CachedRowKey(TORVCursorRow& Row);
  // Every row the cursor shows with its copy in Caching, for the check
  // before the next apply.
  void TakeCachedRowStamps(TORVCursor& Caching);
  // The loaded rows whose copies Caching changed or deleted since.
  TORVCachedRowStamps ChangedCachedRows(TORVCursor& Caching);
  void FreeCachedUpdatesCursor();
  int32_t FCachedUpdatesCursorHandle = 0;
  TORVCachedRowStamps FCachedRowStamps;
  // What the next LoadCachedUpdates checks first: it refuses (1007, 1008)
  // when another session deleted or changed one of these rows since the
  // cache was loaded from it. Cleared by every load.
  TORVCachedRowStamps FCachedRowsToCheck;
  // ---- end of cached updates
};

template <typename TBody>
auto TORVLocalCursor::RunOperation(TORVFunctionCode FunctionCode, TBody Body) -> decltype(Body()) {
  CheckNotReset();
  try {
    if constexpr (std::is_void_v<decltype(Body())>) {
      Body();
      FTableManager->EndReadStep();
      if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
    } else {
      auto Result = Body();
      FTableManager->EndReadStep();
      if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
      return Result;
    }
  } catch (const std::exception& Exception) {
    FTableManager->UnlockAfterFailure(ltRead);
    LogFailure(Exception, FunctionCode);
    throw;
  }
}

template <typename TBody>
void TORVLocalCursor::RunOperationKeepingRead(TORVFunctionCode FunctionCode, TBody Body) {
  CheckNotReset();
  try {
    Body();
  } catch (const std::exception& Exception) {
    FTableManager->UnlockAfterFailure(ltRead);
    LogFailure(Exception, FunctionCode);
    throw;
  }
}

template <typename TBody>
auto TORVLocalCursor::RunFilterOperation(TORVFunctionCode FunctionCode, TBody Body) -> decltype(Body()) {
  return RunOperation(fcNone, [&] {
    try {
      return Body();
    } catch (const std::exception& Exception) {
      LogFailure(Exception, FunctionCode);
      const auto* Engine = dynamic_cast<const EORVBaseException*>(&Exception);
      FilterError(Engine != nullptr ? Engine->Message() : Utf8ToString(Exception.what()));
    }
    throw std::logic_error("the filter error returned");
  });
}

template <typename TStep>
void TORVLocalCursor::RetryUntilSettled(TStep Step) {
  for (bool FoundChanges = true; FoundChanges;) {
    FoundChanges = false;
    Step(FoundChanges);
    if (FoundChanges) InternalRefresh(false);
  }
}

template <typename TChange>
bool TORVLocalCursor::RepositionedOnFailure(TChange Change) {
  try {
    return Change();
  } catch (...) {
    // A failed write may leave the current slot deleted or reread: the
    // cursor stands where a fresh cursor would.
    WhileUnwinding([&] {
      InternalRefresh(false);
      RepositionActiveRow();
    });
    throw;
  }
}

}  // namespace orv
