// The manager of one SELECT token tree: on every execution it decides
// whether the last result can be reused, must be rebuilt or can be
// continued; it answers either with a live cursor on the single source
// table (which sees later changes and can be edited) or with a temporary
// result table that it owns; it turns the WHERE clause into filters on the
// source cursors, chooses the join order, and keeps the sum of the source
// tables' update counters by which changes are found.
//
// The road of a SELECT:
// 1. The reuse policy (rebuild at every execution, once per statement, or
//    whenever a cursor is generated) follows from whether the query reads
//    an input parameter, is a sub-query or a derived table, or has no FROM
//    clause. Prepare initializes the clauses and collects every table
//    manager the query reads, with the sum of their update counters.
// 2. Execute asks OpenResultTableManager whether the last result can be
//    reused. The first time it decides the shape from the catalog's query
//    tests: a live result opens the source table's manager in the database
//    the FROM item names; a static result begins a temporary result table
//    (BuildResultTable), whose manager reports the source tables' counter
//    sum as its own.
// 3. A live cursor shows the select list: column items keep the table's
//    column with its origin and key flags, other items become Computed
//    columns "__Column-1", "__Column-2", ... (Generated when they call a
//    routine, read an outer query, hold a sub-query or read no column).
//    Each row the cursor reads is first put on the query's table value, so
//    that a generated column's correlated sub-query reads that row.
// 4. The manager lists the cursors it handed out; a cursor leaves the list
//    when it is freed, so Reset drops the live WHERE filter only through a
//    cursor that is still alive.
// The manager reaches the session through TORVExecutionEvaluator and the
// database that holds its result through TORVQueryResultDatabase.
//
// Life: made and prepared once per compiled statement, executed any
// number of times, Reset before its tokens are reset or freed, destroyed
// with its owner. The result table manager is made at the first execution
// and kept; later executions empty and refill it, reuse it or continue it.
//
// Locking: none of its own. The manager serves one statement of one
// session on that session's thread; the source and result tables are held
// off from other sessions by their table managers' object locks.
//
// Invariants (CheckInvariants, asserted in the test build at the end of
// every execution):
// - FResultDatabaseManager is set exactly while this manager holds one use
//   of it (a failed open leaves it nil), and FResultDatabase with it; a
//   result table manager exists only with it.
// - A static result with a result table manager has its result table; a
//   live result reads the source table's manager and has no result table.
// - The first FNumResultCursorReferences entries of FResultCursorReferences
//   are the cursors handed out on this result that are still alive, each
//   once; the rest of the capacity is nil. The referenced table managers
//   are listed the same way.
// - A live result is never the single-row kind; a result without a table
//   is neither grouped, distinct, ordered nor a function's.
//
// What a query keeps of its live result cursors for the next execution:
// - A live result cursor about to go leaves its query its navigators, range
//   filters, its filters' index navigators (one per index, holding no page),
//   the tree of its emptied filter bitmap (only of a new set's level, so the
//   next cursor's set differs from a new one in nothing but the spare nodes
//   its builds grow again) and, unless a caller was handed them
//   (`GetIndexes`), its index copies with their key buffers; the next
//   cursor of the same table files takes them instead of making its own
//   (`TORVLocalCursorKit`). Engine code reads a cursor's indexes through `ReadIndexes`, which hands nothing out.
//   The objects of its columns and cursor columns go too, handed out or not:
//   the next cursor copies its own columns into them at once (`Assign`
//   overwrites whatever a client changed), never reading them before.
// - A live result cursor its client frees may instead go back to its query
//   whole (`TORVQueryManager::KeepResultCursor`, through the cursor's
//   destroying `operator delete`): parked, it holds no registration, row
//   lock, active filter or use of its table, and names no query; the next
//   execution that makes a cursor restarts it as a new one (`Unpark`) when
//   the table's files, the mapped columns, its index and kind still fit, and
//   frees it otherwise. A cursor whose first layer holds only its range
//   filter and the query's condition filter keeps that layer whole, the
//   condition's filter detached in it: the restart starts the layer's range
//   filters and handle counts again, and the next run sets the filter up in
//   place (`SetupKeptQueryFilter`) instead of moving it through the query's
//   spare. A cursor still held is never parked or restarted; the query
//   frees its parked cursor with its spares (reset, close, new files). The
//   restart copies the mapped columns in again only when it last copied
//   other mapped columns (each set has its own stamp) or when any of the
//   cursor's ways to its columns (`GetColumns`, `GetCursorColumns`, a row,
//   bookmark or selected columns) was taken since: engine code that only
//   reads them uses `ReadColumns` and `ReadCursorColumns`.
// - The query filter a live cursor gives up goes to the next cursor of the
//   same table files (`AdoptQueryFilter`), set up as a new one except that
//   an equality on every column of a unique index, whose count no plan
//   reads, keeps the plan it was optimised with
//   (`TORVFilterExpr::PlanHoldsForAnyKey`): no compared value changes it,
//   and the table's indexes stay while its files do. A cursor whose close
//   is its table's last leaves the filter, holding no index navigator, with
//   its query and a stamp in the kit it gives the table
//   (`TORVLocalCursorKit::FLiveFilterStamp`); the query adopts the filter
//   again only when the table gives that same kit back, which it does only
//   while its files, index objects, key shapes, column objects and
//   definition stayed.
//
// Locks of one execution:
// Everything here runs on its session's thread; the only thread of its own
// is a script's debug thread, which runs while the request thread waits on
// its event (orvpreparedscript.h). Across sessions: the table's `ltRead`
// lock is held by a cursor only inside one operation and given up every
// 250 ms by a row scan; the catalog's read lock only inside a prepare; row
// locks by the cursor's protocol (`FRowLocks` explicit, `FEditLocks` for a
// pessimistic edit). One query execution (`TORVQueryManager::Execute`: a
// static build, a join's seeks, a live result's first steps) holds a read
// hold on its tables (eval/orvschemaobjmgr.h): a step keeps the read lock
// for the next one, so the steps between read no header, and the lock goes
// back every 256 steps or 1 ms and at the execution's end (a walk's step
// reads its row under the step's lock, `NextAndRead`, so 256 rows; a join's
// seek by a unique key reads the row it finds in the seek's own step); a lock request
// that would wait gives back every kept lock first. A client's own cursor
// moves keep the per-step protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/orvassert.h"
#include "base/orvtype.h"
#include "exec/orvexecmgr.h"
#include "sql/orvexprtoken.h"

namespace orv {

class TORVBaseTable;
class TORVCursor;
class TORVCursorValue;
class TORVDatabaseManager;
class TORVExprToken;
class TORVHandleObject;
class TORVIndexKeyValues;
class TORVLocalCursor;
class TORVLocalFilter;
struct TORVLocalCursorKit;
class TORVQueryFilter;
class TORVQueryManager;
class TORVQueryResultDatabase;
class TORVRowValues;
class TORVViewManager;
class TORVRowsetRow;
class TORVRowsetRowValues;
class TORVTableManager;
class TORVValue;
class TORVReferenceValue;
class TORVVirtualTableManager;

// When an execution builds the result again rather than reusing the last
// one: while no referenced table changed (the default), always (a query
// without FROM, a correlated sub-query with parameters), at the first
// execution of each run of the statement (a merged or derived query, an
// uncorrelated sub-query with parameters), or whenever a cursor is made
// (a top-level query with parameters).
enum TORVQueryReusePolicy : uint8_t { rpReuseUnchanged, rpAlwaysExecute, rpAlwaysExecuteOnce, rpAlwaysExecuteCursor };

// What the catalog's query tests found at the first execution: a live
// result (and one kept in its index's order), or a static result with the
// traits that choose how it is built; rsParams: SELECT ... INTO;
// rsEncrypted: a source table is encrypted, so the result table is too.
enum TORVQueryResultShape : uint8_t {
  rsLive,
  rsLiveOrdered,
  rsNoTable,
  rsParams,
  rsGrouped,
  rsOrdered,
  rsDistinct,
  rsMerged,
  rsMergedInput,
  rsSingleRow,
  rsFunction,
  rsRanged,
  rsEncrypted
};
using TORVQueryResultShapes = TORVSet<TORVQueryResultShape, 16>;

// What a caller reads of a new result cursor before the execution gives
// back its tables' read locks: the reader's first look at the rows then
// shares the execution's hold instead of locking and reading the headers
// again. It runs once, after the cursor stands on its first row; a
// failure passes through the execution as the execution's own would.
class TORVResultReadAhead {
 public:
  virtual void ReadAhead(TORVCursor& Cursor) = 0;

 protected:
  ~TORVResultReadAhead() = default;
};

// What a caller asks of one execution.
struct TORVQueryExecuteOptions {
  // Make a new result cursor; without, the result is brought up to date
  // (and ExistingCursor with it, when given).
  bool GenerateCursor = true;
  TORVString ResultCursorName;
  bool ReadOnlyCursor = false;
  bool IndexedCursor = false;
  // The session reports the execution's progress.
  bool ShowProgress = false;
  // Without GenerateCursor: a cursor an earlier execution made, which this
  // one refreshes and positions; it stays the caller's.
  TORVCursor* ExistingCursor = nullptr;
  // With GenerateCursor: read from the new cursor within the execution's
  // hold; not owned.
  TORVResultReadAhead* ReadAhead = nullptr;
};

struct TORVQueryExecuteResult {
  // False when the user cancelled through the progress callback.
  bool Completed = false;
  // The result was built (again) by this call.
  bool FoundChanges = false;
  // The cursor made, or ExistingCursor; nil when none was made or asked
  // for, and when SELECT ... INTO took the row and freed the cursor.
  TORVCursor* Cursor = nullptr;
};

// What a static build keeps in memory in front of its result table: the
// group or distinct keys it maps to their rows, the groups that wait in
// memory before they are written, and the bytes of the rows an ordered
// build sorts before it writes them. Past a bound the build goes on through
// the result table's indexes as each row is made (or writes the sorted rows
// it holds). Tests lower them to reach those paths with few rows.
struct TORVStaticBuildBounds {
  size_t MappedKeys = size_t{1} << 20;
  size_t WaitingGroups = size_t{1} << 16;
  size_t SortedBytes = size_t{64} << 20;
};

// A value a static build reads as a reference: the reference, kept beside
// the value (address and class) it was taken from, so that the cast is
// made again only when either changed.
struct TORVSeenReference {
  TORVValue* Seen = nullptr;
  const std::type_info* SeenClass = nullptr;
  TORVReferenceValue* Reference = nullptr;
};

// Receives each table manager a query (or one of its sub-queries and
// views) reads.
using TORVReferencedTableManagerEvent =
    std::function<void(TORVQueryManager* QueryManager, TORVVirtualTableManager* TableManager)>;

class TORVQueryManager : public TORVExecutionManager {
 public:
  // The growth steps of the two dynamic arrays.
  static constexpr int32_t ReferencedTableManagersBlock = 16;
  static constexpr int32_t ResultCursorReferencesBlock = 8;
  // Buffers of a temporary result table.
  static constexpr int32_t ResultRowBufferSize = 1048576;
  static constexpr int32_t ResultIndexBufferSize = 2097152;
  static constexpr int32_t ResultBlobBufferSize = 2097152;

  // Sets the reuse policy from the query's shape.
  TORVQueryManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse);
  // Reset, the result cursors freed, the result table manager removed.
  ~TORVQueryManager() override;

  // Initializes the query's clauses through the evaluator and collects
  // the referenced table managers with their counter sum.
  void Prepare() override;
  bool HasParams() override;
  void EvaluateParams() override;
  // Removes the filters the last execution left on the source cursors and
  // forgets the tokens.
  void Reset() override;
  using TORVExecutionManager::Execute;

  void SetStaticBuildBounds(const TORVStaticBuildBounds& Value) { FStaticBounds = Value; }

  // Does nothing here; views add their indexes.
  virtual void CreateResultTableIndexes(TORVBaseTable* ResultTable);
  // Nil without a result table manager. The cursor is registered with the
  // result database, which owns it; the caller frees it.
  virtual TORVCursor* CreateResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                         bool IndexedCursor);
  virtual TORVQueryExecuteResult Execute(const TORVQueryExecuteOptions& Options);

  // The cursor value of FROM item Index; nil outside the list.
  TORVCursorValue* GetCursorValue(int32_t Index);
  // True: the result is to be built or continued now; False: the last
  // result is reused.
  bool OpenResultTableManager(bool GenerateCursor);
  // Closes the result table manager, keeping it.
  void CloseResultTableManager();
  void RemoveResultTableManager();

  void AddResultCursorReference(TORVCursor* Cursor);
  // A live result cursor about to be freed gives up the filter of the
  // live condition and its kit, which the next result cursor takes over
  // instead of making its own. Raises nothing: a failure leaves them to
  // the cursor.
  void KeepResultCursorParts(TORVLocalCursor& Cursor) noexcept;
  // The kit a cursor of the result table gave the table at its last close
  // (TORVLocalCursor::GiveKitToTable), taken as this query's spare kit when
  // it has none from the files as they are.
  void TakeTableCursorParts();
  // A live result cursor its client frees, parked for the next execution
  // that makes a cursor, which restarts it instead of making one: only
  // one at a time, only a plain indexed cursor on a table whose select
  // list is plain columns, and only in a state a restart makes fresh.
  // True when kept; False leaves the cursor to be destroyed. Raises
  // nothing.
  bool KeepResultCursor(TORVLocalCursor& Cursor) noexcept;
  // The parked cursor restarted for this execution, when it still answers
  // as a new one would (same table files, mapping, index and kind); nil
  // otherwise, the parked cursor then destroyed. ColumnsKept tells whether
  // it kept its column copies as the mapped ones (TORVLocalCursor::Unpark).
  TORVLocalCursor* UnparkResultCursor(const TORVString& ResultCursorName, bool ReadOnly, bool IndexedCursor,
                                      bool& ColumnsKept);
  // The live condition's filter taken off Cursor into the spare.
  void TakeLiveFilter(TORVLocalCursor& Cursor);
  // The live condition's filter taken off Cursor, whose close is its
  // table's last, kept for the next run beside the kit the cursor gives
  // the table (FClosedLiveFilter).
  void KeepLiveFilterAcrossClose(TORVLocalCursor& Cursor, TORVLocalCursorKit& Kit);
  // Removes the first entry equal to Cursor, closing the gap.
  void RemoveResultCursorReference(TORVCursor* Cursor);
  // Frees, last first, each listed cursor (a freed cursor is no longer
  // listed); the list is empty afterwards, also after a failure.
  void FreeResultCursorReferences();

  // The sum of the referenced tables' update counters, stored or not.
  void SetUpdateCounter();
  int32_t GetUpdateCounter();
  // Whether a referenced table changed since the last execution.
  bool CheckForChanges();

  void GetReferencedTableManagers();
  void GetReferencedTableManagersForToken(TORVExprToken* Token);
  // The tables View's own query reads, reported to this manager.
  void GetReferencedTableManagersOfView(TORVViewManager* View);
  void FoundReferencedTableManager(TORVQueryManager* QueryManager, TORVVirtualTableManager* TableManager);

  // The live cursor shows the select list rather than the table's columns.
  void MapLiveResultColumns(TORVCursor* Cursor);
  // The mapped lists kept for the next live cursor (FMappedLiveColumns),
  // when they still answer for FResultTableManager as it is now; nil
  // otherwise.
  struct TMappedLiveColumns;
  TMappedLiveColumns* MappedLiveColumnsFit();
  // Keeps Cursor's lists, just mapped, when the select list is plain
  // column references of a table.
  void KeepMappedLiveColumns(TORVCursor& Cursor) noexcept;
  // 1011 for a scalar sub-query whose result has more than one row.
  void CheckScalar(TORVCursor* ResultCursor);
  // The RANGE clause's start and end.
  void SetRangeValues();
  // SELECT ... INTO: the targets take the cursor's current row.
  void AssignResultParams(TORVCursor* Cursor);

  // Static results and plans. Filled in by the static build: here the
  // static build only answers that it completed, and plans stay empty.
  virtual bool ExecuteStatic(bool GenerateCursor);
  virtual void StartExecutionPlan();
  virtual void FinishExecutionPlan(bool Completed);

  // WHERE filters and join order (orvquerywhere.cpp).
  // False when cancelled.
  bool SetupStaticExecution(bool WantProgress);
  bool ExecuteLive(TORVCursor* ResultCursor);
  void SetupWhereTableFilters();
  void RemoveWhereTableFilters();
  // A WHERE condition's row-scan filter of the last static run, waiting
  // inactive on its table's cursor for the next. Neither Filter nor
  // Cursor is read before the table's cursor is found the same and its
  // top query list is found to hold Listed.
  struct TKeptWhereFilter {
    TORVExprToken* Condition = nullptr;
    TORVExprToken* Table = nullptr;
    TORVLocalCursor* Cursor = nullptr;
    TORVQueryFilter* Filter = nullptr;
    const TORVLocalFilter* Listed = nullptr;
    int32_t Layer = 0;
    int32_t ActiveIndex = -1;
    int32_t IndexCount = 0;
  };
  // RemoveWhereTableFilters at the start of a static build, except that
  // filters whose condition no index serves wait in FKeptWhereFilters,
  // switched off.
  void KeepWhereTableFilters();
  // The kept filter of Condition on Table, standing still, made the
  // condition's filter again, to be built anew; nil when none is.
  TORVQueryFilter* WhereFilterTakenAgain(TORVExprToken* Table, TORVExprToken* Condition);
  // The kept WHERE filters not taken again, dropped from their cursors.
  void DropKeptWhereFilters();
  bool ExecuteWhereTableFilters(int32_t MinType, int32_t MaxType, bool WantProgress);
  void SetupWhereScans();
  // True without conditions (an empty WHERE clause counts as none).
  bool EvaluateWhereCondition();
  void SetupJoinTableFilters();
  // A copy of a WHERE equality that seeks a cross join's target, the
  // condition of its join's filter (owned here, freed after the filter),
  // with what the filter was made for. Neither Filter nor Cursor is read
  // before the target's cursor is found the same and its top query list
  // is found to end with Filter.
  struct TSeekFilter {
    TORVExprToken* Condition = nullptr;
    TORVExprToken* Equality = nullptr;
    TORVExprToken* Join = nullptr;
    TORVExprToken* Target = nullptr;
    TORVLocalCursor* Cursor = nullptr;
    TORVQueryFilter* Filter = nullptr;
    // Filter as its cursor's list holds it, compared with the list's.
    const TORVLocalFilter* Listed = nullptr;
    int32_t Layer = 0;
    int32_t ActiveIndex = -1;
    // Made without costs and plan: its plan reads no compared value, so
    // that it answers for the next run as a new one would.
    bool Reusable = false;
  };
  // Cross joins whose target a WHERE equality with an earlier table of its
  // path narrows get that equality as their join filter.
  void SetupSeekTableFilters();
  void RemoveJoinTableFilters();
  // RemoveJoinTableFilters at the start of a static build, except that the
  // last run's seek filters that may serve this one wait in
  // FKeptSeekFilters, still on their cursors.
  void KeepSeekTableFilters();
  // Whether a seek filter is still the inactive last query filter of its
  // target's cursor, with the layer and index it was made under.
  bool SeekFilterStands(const TSeekFilter& Seek);
  // The kept seek filters that were not taken again, dropped from their
  // cursors, their copies freed.
  void DropKeptSeekFilters();
  // A kept seek filter made for Join, Target and Equality, standing still,
  // made Join's filter for this execution; False when none is.
  bool SeekFilterTakenAgain(TORVExprToken* Join, TORVExprToken* Target, TORVExprToken* Equality, bool Reusable);
  // The copies behind this execution's seek filters, once their filters
  // are gone.
  void FreeSeekConditions();
  void CalculateJoinOptimization(TORVExprToken* Table, bool Costs);
  void CalculateAllJoinsOptimization(TORVExprToken* Driver, bool Costs);
  bool OptimizeJoins();
  void SetupLiveWhereTableFilter(TORVLocalCursor* Cursor);
  // Forgets the filter of the live result's condition, which stays with
  // the cursor it was made for.
  void RemoveLiveWhereTableFilter();
  // Drops that filter too, but only through a cursor still listed among
  // the result cursors (a freed cursor took its filters with it).
  void DropLiveWhereTableFilter();
  // The spare live filter and kit go (before the tokens and the table they
  // read do).
  void FreeSpareParts() noexcept;
  // Those that read the table's files go; mapped columns that may outlive
  // the files stay for MappedLiveColumnsFit to check.
  void FreeFileSpareParts() noexcept;
  // The spares, dropped first when the table's files were made or freed
  // since they were kept.
  bool SparePartsFit();
  bool ExecuteLiveWhereTableFilter(TORVLocalCursor* Cursor, bool WantProgress);
  // The cursor that a FROM table's cursor value holds; nil before the
  // value is open.
  virtual TORVLocalCursor* GetTableCursor(TORVExprToken* TableRef);

  // Building a static result (orvquerystatic.cpp, orvstaticgroup.cpp,
  // orvstaticorder.cpp). The work rows live from CreateResultRow to
  // FreeResultRow; FResultIndex names the result index that finds groups
  // and duplicates and, at the end, orders the result.
  void CreateResultRow();
  // Makes the compare row and its values unless this build made them.
  void NeedResultCompareRow();
  void FreeResultRow();
  void SetGroupBy();
  void SetDistinct();
  void SetOrderBy();
  void PopulateResultRow();
  // The second half of PopulateResultRow, once every select item was
  // evaluated into its node's value: those values into a fresh result row.
  void AssignSelectItems();
  // True when the result row under construction is not yet in the result;
  // with LoadRow a match is loaded into the result row (its number
  // included), so that it can be deleted.
  bool DistinctRow(bool LoadRow);
  // Into: the result row values by default. Evaluate False assigns the
  // values the items' nodes hold from an evaluation already made.
  void GetGroupedKeyValues(TORVRowValues* Into = nullptr, bool Evaluate = true);
  // SkipGroupColumns leaves out the grouping items that only read a column:
  // the group's row already holds their value.
  void PopulateGroupedResultRow(bool NoColumnsOnly, bool SkipGroupColumns = false);
  // Fills FStaticItems once per build.
  void PrepareStaticItems();
  void EvaluateResultRow();
  void EvaluateResultRows();
  // Values of another result's row into the result row; Limited copies no
  // more than the distinct index covers, unless the select list is wider.
  void AssignMergeRow(TORVRowValues& Values, bool Limited);
  void EvaluateMerge(TORVTokenOperator MergeOperator, TORVQueryManager& Other);
  // The manager of the result table that a static build writes.
  TORVTableManager& GetStaticResultTableManager() const;

  // What the caller wants of the next first execution: a live result when
  // the query allows one, a constrained live cursor, a plan.
  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  // The result cursors this manager makes are read only inside the
  // query's RANGE, never handed to a client (a sub-query's, an INSERT's):
  // an ordered result then holds only the rows up to the RANGE's end.
  void SetResultReadInRange(bool Value) { FResultReadInRange = Value; }
  bool GetWantConstrained() const { return FWantConstrained; }
  void SetWantConstrained(bool Value) { FWantConstrained = Value; }
  bool GetWantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }
  TORVQueryReusePolicy GetReusePolicy() const { return FReusePolicy; }
  TORVQueryResultShapes GetResultShape() const { return FResultShape; }
  bool Shaped(TORVQueryResultShape Shape) const { return FResultShape.Contains(Shape); }
  bool GetLiveResult() const { return Shaped(rsLive); }
  // Executions since the manager was made or the count was last reset; a
  // statement resets the count of its sub-queries at each of its own
  // executions, so that a run-once policy builds once per statement run.
  int32_t GetExecutionCount() const { return FExecutionCount; }
  void ResetExecutionCount() { FExecutionCount = 0; }
  // CREATE TABLE ... AS: Table takes the result table's place, filled with
  // the query's rows when IncludeRows; nil goes back to a temporary result.
  void SetNamedResultTable(TORVBaseTable* Table, bool IncludeRows) {
    FNamedResultTable = Table;
    FIncludeNamedResultRows = IncludeRows;
  }
  bool GetContinuingResult() const { return FContinuingResult; }
  bool GetGenerateExecutionPlan() const { return FGenerateExecutionPlan; }
  bool GetExecutionPlanCopied() const { return FExecutionPlanCopied; }
  int32_t GetResultIndex() const { return FResultIndex; }
  TORVRowValues* GetResultRowValues() const { return FResultRowValues; }
  // Raises std::logic_error (test build) when an invariant above is broken.
  void CheckInvariants() const;
  TORVQueryResultDatabase* GetResultDatabaseManager() const { return FResultDatabaseManager; }
  TORVVirtualTableManager* GetResultTableManager() const { return FResultTableManager; }
  TORVBaseTable* GetResultTable() const { return FResultTable; }
  int32_t GetNumResultCursorReferences() const { return FNumResultCursorReferences; }
  TORVCursor* GetResultCursorReference(int32_t Index) const;
  int32_t GetNumReferencedTableManagers() const { return FNumReferencedTableManagers; }
  TORVVirtualTableManager* GetReferencedTableManager(int32_t Index) const;
  bool GetCreatingResult() const { return FCreatingResult; }

  // Plan text of a query (orvqueryplan.cpp).
  // The sections of a new build are written: a plan is wanted and the
  // build is neither reused nor continued.
  bool WritingPlanSections() const { return FGenerateExecutionPlan && !FContinuingResult; }
  // The table as plans name it, with its correlation name.
  static TORVString PlanTableReference(const TORVExprToken* Table);
  void AddPlanStaticResultSet();
  void AddPlanLiveResultSet(TORVCursor& Cursor);
  // The driver table and each join that is not a cross join, with its
  // ON condition.
  void GenerateJoinsPlan();
  void AddPlanJoinOrder(bool NoJoinOptimize, bool Reordered);
  void AddPlanJoinFilter(const TORVExprToken* Join);
  // The merged query's finished plan, framed and copied as it stands.
  void AddPlanMergedQuery(const TORVString& MergedPlan);

 private:
  // The shape of a first execution, from the catalog's query tests.
  void SetResultShape();
  bool OpenLiveResult(bool GenerateCursor);
  // The live result's manager, when another session's change (a DROP
  // TABLE, a DROP VIEW) freed it since the last run, is forgotten with all
  // that was kept for it, so that the run opens the table the FROM item
  // names as a first run does. Reads nothing of the freed manager.
  void ForgetLostResultTable();
  // The names and types of the live source's columns, which the query's
  // column references were bound to by position.
  static TORVString ColumnsShapeOf(TORVVirtualTableManager& Manager);
  bool OpenStaticResult(bool GenerateCursor);
  // The result database: the one DatabaseName names, else the context's,
  // opened once more; nothing when one is open.
  void OpenResultDatabase(const TORVString& DatabaseName);
  // Closes and forgets the result database.
  void ForgetResultDatabase();
  // The cursor a table reference's value has open; nil before it opened.
  static TORVCursor* CursorOfValue(TORVCursorValue* Value);
  // The query manager that runs a sub-query's value; nil for none.
  static TORVQueryManager* QueryManagerOfValue(TORVValue* Value);
  // The temporary result table, defined and listed; nil on failure after
  // it was cancelled.
  TORVBaseTable* CreateTemporaryResultTable();
  TORVCursor* CreateLiveResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor, bool IndexedCursor);
  TORVCursor* CreateStaticResultCursor(const TORVString& ResultCursorName, bool IndexedCursor);
  // Frees a cursor handed out by this manager, through its database.
  void FreeResultCursor(TORVCursor*& Cursor);
  // Steps 6 and 7 of an execution: the counters and the new cursor's
  // range, first row, row count, scalar check and INTO targets.
  void FinishExecution(TORVCursor*& ResultCursor);
  bool IsSubQuery() const;
  // The static branches; each answers False when cancelled.
  bool ExecuteStaticNoTable(bool WantProgress);
  bool ExecuteStaticGrouped(bool WantProgress);
  void DropDuplicateGroups();
  bool ExecuteStaticDistinct(bool WantProgress);
  bool ExecuteStaticSingleRow(bool WantProgress);
  bool ExecuteStaticPlain(bool WantProgress);
  bool ExecuteStaticFunction();
  // Walks the joined source rows from the driver's first row (or from its
  // current one when FromCurrent), handing every row that passes the WHERE
  // list to Qualified, which answers whether it wrote a result row; Stop,
  // when given, ends the walk before a row. False when cancelled.
  bool WalkStaticRows(bool WantProgress, bool FromCurrent, const std::function<bool()>& Qualified,
                      const std::function<bool()>& Stop);
  void ExecuteStaticMerge(bool& Result);
  // The new row's number.
  int32_t InsertResultRow();
  void UpdateLoadedResultRow();
  void DeleteLoadedResultRow(TORVRowsetRow& Row, TORVRowValues& Values);

  void SetShaped(TORVQueryResultShape Shape, bool Value) {
    if (Value)
      FResultShape.Include(Shape);
    else
      FResultShape.Exclude(Shape);
  }

  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  int32_t FLiveIndex = -1;
  TORVQueryReusePolicy FReusePolicy = rpReuseUnchanged;
  int32_t FExecutionCount = 0;
  TORVQueryResultShapes FResultShape;
  TORVQueryResultDatabase* FResultDatabaseManager = nullptr;
  TORVVirtualTableManager* FResultTableManager = nullptr;
  // The live result's manager as its database registered it, checked at
  // each run before the manager is read: another session's change may
  // free it while this query keeps it closed between runs. The shape of
  // its columns at the first open, which a table found again under the
  // same name must still have.
  const TORVHandleObject* FLiveEntry = nullptr;
  int32_t FLiveEntryHandle = 0;
  uint64_t FLiveEntrySerial = 0;
  TORVString FLiveColumnsShape;
  TORVBaseTable* FResultTable = nullptr;
  TORVBaseTable* FNamedResultTable = nullptr;
  bool FIncludeNamedResultRows = false;
  std::vector<TORVCursor*> FResultCursorReferences;
  int32_t FResultCursorReferenceCapacity = 0;
  int32_t FNumResultCursorReferences = 0;
  bool FFreeingResultCursorReferences = false;
  int32_t FResultIndex = -1;
  std::unique_ptr<TORVRowsetRow> FResultRow;
  TORVRowValues* FResultRowValues = nullptr;
  std::unique_ptr<TORVRowsetRow> FResultCompareRow;
  TORVRowValues* FResultCompareRowValues = nullptr;
  std::unique_ptr<TORVIndexKeyValues> FResultKeyValues;
  // What a static build learns once of each select item instead of at
  // every row (cleared when a build begins, since a new compile may change
  // the items): whether it references select items, and its value seen as
  // a reference.
  struct TStaticItem : TORVSeenReference {
    bool ReferencesSelect = false;
    // A grouping item whose expression is a column reference.
    bool GroupColumn = false;
  };
  std::vector<TStaticItem> FStaticItems;
  TORVStaticBuildBounds FStaticBounds;
  // The result table manager as the build writes it, beside the one it was
  // cast from.
  mutable TORVVirtualTableManager* FStaticManagerOf = nullptr;
  mutable TORVTableManager* FStaticManager = nullptr;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FResultReadInRange = false;
  // The RANGE end up to which an ordered result holds the rows of its
  // order, when it dropped the rows past it; -1 when it holds every row.
  int32_t FResultHeldTo = -1;
  bool FContinuingResult = false;
  int32_t FUpdateCounter = 0;
  std::vector<TORVVirtualTableManager*> FReferencedTableManagers;
  int32_t FReferencedTableManagersCapacity = 0;
  int32_t FNumReferencedTableManagers = 0;
  TORVReferencedTableManagerEvent FOnReferencedTableManager;
  bool FGenerateExecutionPlan = false;
  bool FExecutionPlanCopied = false;
  // Static build: the owners of the work rows' values (FResultRowValues
  // and FResultCompareRowValues point at them; the compare row and its
  // values are nil until NeedResultCompareRow), and whether the last plain
  // build stopped on a row it did not write, where a continued build
  // starts.
  std::unique_ptr<TORVRowsetRowValues> FResultRowValuesOwner;
  std::unique_ptr<TORVRowsetRowValues> FResultCompareRowValuesOwner;
  bool FStaticDriverOnRow = false;
  // This execution's seek filters.
  std::vector<TSeekFilter> FSeekConditions;
  // The last execution's reusable seek filters, inactive on their cursors
  // and taken off their joins at the start of a static build, until
  // SetupSeekTableFilters takes each for the same join, target and
  // equality again or drops it.
  std::vector<TSeekFilter> FKeptSeekFilters;
  // The last static run's WHERE filters kept for this one, from
  // KeepWhereTableFilters until SetupWhereTableFilters takes each again
  // or DropKeptWhereFilters drops it.
  std::vector<TKeptWhereFilter> FKeptWhereFilters;
  // By position, the WHERE conditions that the seek filters above decide
  // alone: true on every row the join walk reaches, never evaluated.
  // Cleared with the seek conditions.
  std::vector<bool> FProvenWhere;
  // The live condition's filter, taken from the last result cursor the
  // client freed, for the next one: what it built is dropped, what it
  // made once (its condition's compiled form and index navigators) is
  // not made again. Only for the table it was made on, and the plan
  // setting it was made under.
  std::unique_ptr<TORVQueryFilter> FSpareLiveFilter;
  TORVVirtualTableManager* FSpareLiveFilterTable = nullptr;
  std::unique_ptr<TORVLocalCursorKit> FSpareKit;
  // The live condition's filter of the last cursor whose close was its
  // table's last, holding nothing of the files, and the stamp it left in
  // the kit the table kept: the next run adopts it, plan and all, only
  // when the table gives that same kit back (TakeTableCursorParts), which
  // the table does only while its files, indexes and columns stayed.
  std::unique_ptr<TORVQueryFilter> FClosedLiveFilter;
  uint64_t FClosedLiveFilterStamp = 0;
  // The table's files generation the spares were kept under: they read
  // its file managers, which a later generation has made anew.
  uint64_t FSpareFilesGeneration = 0;
  // The column and cursor-column lists of the last live cursor as the
  // select list's mapping left them, copied into the next live cursor
  // instead of the table's lists and the mapping. They answer for the table
  // while it stays open: an open table refuses every change of its
  // structure. Across its close (a new files generation) they stay only
  // when their source held no expression trees, and serve again only while
  // the table's column objects, definitions, key constraints and character
  // set still match what they were copied from, which another session may
  // have altered meanwhile. The names that went into the origins are
  // compared at each use.
  std::unique_ptr<TMappedLiveColumns> FMappedLiveColumns;
  // The parked result cursor (KeepResultCursor), freed with the spares; a
  // parked cursor names no query, so freeing it destroys it.
  std::unique_ptr<TORVLocalCursor> FParkedCursor;

  // FResultDatabaseManager as the session handed it out, to hand it back.
  TORVDatabaseManager* FResultDatabase = nullptr;

  friend struct TORVTestAccess;
};

}  // namespace orv
