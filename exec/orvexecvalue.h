// The values that run something when a node is evaluated: the cursor of a
// table reference, a sub-query, a declared statement and a call of a stored
// routine. The session's evaluator puts them into the nodes that name such
// things; query execution gives them their bodies.
//
// Each is a contained value as well, typed from its node, so that the node
// reads like any other (a scalar sub-query's answer, a function's result).
//
// Design notes:
// 1. A cursor value opens its table through the session and walks a whole
//    join as nested loops from the first table of the FROM clause. Each
//    joined table's ON condition is a query filter of its cursor,
//    activated for every outer row; the last join advances first. A joined
//    table that yields no combination empties its active row (and those of
//    the tables joined to it), so that a left outer join pairs the outer
//    row with an empty row rather than the last row it tried.
// 2. A TORVQueryManagerValue owns a query manager that wants a live result
//    and is prepared once; a TORVQueryValue keeps the read-only result
//    cursor of its first run, hands it back on later runs and answers the
//    first column of its current row: two rows raise 1011 unless IN, NOT IN
//    or EXISTS reads it. Its IN search maps only the visible select items.
// 3. The statement and routine values open the current database once
//    more, prepare through its PrepareStatement and PrepareProcedure, and
//    frame an error of the run with their line and column, keeping its
//    code (900 and 901 for failures not the engine's).
// 4. A value is prepared at most once per node value; Reset of the tree
//    frees it, and the next evaluation makes and prepares a fresh one. A
//    cursor value owns its cursor, its copy of the cursor's current row
//    (whose values FActiveRow points at) and one use of the database it
//    opened.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvcontainedvalue.h"
#include "core/orvvalues.h"
#include "eval/orvqueryexecvalue.h"
#include "exec/orvquerymgr.h"

namespace orv {

class TORVCursor;
class TORVDatabaseManager;
class TORVExecutionEvaluator;
class TORVExprEvaluator;
class TORVExprToken;
class TORVLocalCursor;
class TORVQueryManager;
class TORVRowValues;
class TORVProcedureManager;
class TORVStatementManager;

// The common part: the node the value belongs to and the evaluator that
// made it (neither owned).
class TORVExecValue : public TORVContainedValue {
 public:
  TORVExecValue(TORVExprEvaluator* Evaluator, TORVExprToken* Token);

  TORVExprToken* GetToken() const { return FToken; }
  TORVExprEvaluator* GetEvaluator() const { return FEvaluator; }

 protected:
  TORVExprEvaluator* FEvaluator;
  TORVExprToken* FToken;
};

// The cursor of a table reference (ttTABLEREF) and the row it stands on.
// Column references read the active row's values (FActiveRow, the values
// of the value's own copy of the cursor's current row).
//
// The first table of a FROM clause walks the rows of a whole join: moving
// it also advances, as nested loops, the cursor values of the tables
// joined to it (the ttJOIN nodes of its join list, whose FTargetToken is
// the joined table and FFilterObject the ON condition's query filter), so
// that each call yields the next combination. A left outer join pairs an
// outer row without a match once with its joined cursor at EOF. Rows whose
// status is not 0 are no rows of the walk. WantProgress checks the
// session's progress callback between outer rows; a cancel ends the walk
// with Continue False and the combination unchanged.
class TORVCursorValue : public TORVExecValue, public TORVQueryExecutionValue {
 public:
  // A value without a session to open its table: its active row is set by
  // whoever made it.
  using TORVExecValue::TORVExecValue;
  TORVCursorValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator, TORVExprToken* Token);
  ~TORVCursorValue() override;

  // Refreshes the cursor when open, else opens the database and the table
  // (physical order) and makes the active row; then the first row, unless
  // told that no one reads it. A table that cannot be opened leaves no
  // database open.
  virtual void Open();
  // An INSERT's target only takes new rows: each row it writes starts from
  // an emptied active row, so walking to the first row and reading it at
  // every execution only costs. A static query's walk likewise stands on
  // each table's rows itself before it reads any.
  void SetPositionOnOpen(bool Value) { FPositionOnOpen = Value; }
  bool GetPositionOnOpen() const { return FPositionOnOpen; }
  // For a cursor over a derived table: make the derived query run again,
  // and reset that view's query manager.
  void Initialize() override;
  void Reset() override;
  TORVQueryExecutionValue* GetQueryExecution() override { return this; }

  // The active row's value of the first cursor column; the cursor error
  // (1000) at the table reference's line and column before Open.
  TORVValue* GetValue();

  // True when a combination of rows is current.
  bool FirstRow(bool WantProgress, bool& Continue);
  bool LastRow(bool WantProgress, bool& Continue);
  bool NextRow(bool WantProgress, bool& Continue);
  bool PriorRow(bool WantProgress, bool& Continue);
  // Reads the cursor's current row again and sets the joins from it.
  bool RefreshRow(bool WantProgress, bool& Continue);

  TORVCursor* GetCursor() const { return FCursor; }
  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }

  TORVRowValues* FActiveRow = nullptr;

 private:
  // Steps on the value's own cursor that skip rows whose status is not 0.
  void ReadActiveRow();
  // Moves on (Forward) or back over rows whose status is not 0.
  void SkipDeadRows(bool Forward);
  void GetFirstRow();
  void GetLastRow();
  void GetNextRow();
  void GetPriorRow();
  int32_t JoinCount() const;
  TORVExprToken* Join(int32_t Index) const;
  TORVCursorValue& JoinedValue(int32_t Index) const;
  bool IsFirstTable() const;
  // The joined table on its first (last) row for the current outer row;
  // whether the join yields a row. True also when the user cancelled, so
  // that callers end their loops: they test Continue first.
  // Sought tells whether the joined table and every table joined to it
  // stand on rows their seeks picked.
  bool InitializeJoin(int32_t Index, bool Forward, bool WantProgress, bool& Continue, bool& Sought);
  bool InitializeJoins(bool Forward, bool WantProgress, bool& Continue);
  void InitializeAllJoins(bool Forward, bool WantProgress, bool& Continue);
  // Moves on (Forward) or back until the joins yield a combination.
  bool SeekJoinedRow(bool Forward, bool WantProgress, bool& Continue);
  bool PriorJoinNextRow(int32_t Index, bool WantProgress, bool& Continue);
  bool PriorJoinPriorRow(int32_t Index, bool WantProgress, bool& Continue);
  bool CheckProgress(bool WantProgress);
  // False, with this table's and its joined tables' active rows emptied
  // unless the walk was cancelled.
  bool NoCombination(bool Continue);
  void ClearActiveRows();
  void CloseDatabase();
  // The query manager of the temporary view a derived table's cursor
  // reads; nil for a stored table or a view of the schema.
  TORVQueryManager* DerivedQueryManager() const;

  // A joined table whose join condition picks at most one row by a
  // unique key has its cursor put on that row by a seek for each outer
  // row instead of a walk through a filter bitmap: its own steps end at
  // once. Every test of the end of its own rows goes through AtEnd.
  bool AtEnd(bool Forward);
  // FirstRow and LastRow of a joined table, which keep its seek mode.
  bool FirstJoinedRow(bool WantProgress, bool& Continue);
  bool LastJoinedRow(bool WantProgress, bool& Continue);

  TORVExecutionEvaluator* FExecution = nullptr;
  TORVDatabaseManager* FDatabaseManager = nullptr;
  TORVCursor* FCursor = nullptr;
  // FCursor as a local cursor, nil when it is none: found once at its
  // open, since a join's walk seeks through it for every outer row.
  TORVLocalCursor* FLocalCursor = nullptr;
  std::unique_ptr<TORVCursorRow> FActiveCursorRow;
  // Whether the cursor stands on the row its join filter picked by a seek
  // (or on none), and whether the walk has passed that row.
  bool FSought = false;
  bool FSeekEnd = false;
  // The seek also read its row into FActiveCursorRow: the first or last
  // row step that follows takes it instead of reading it again.
  bool FSoughtRead = false;
  // Every table joined to this one, and to those in turn, stands on the
  // one row its seek picked for the current combination, as the last
  // InitializeJoins set them: none of them can move on, so NextRow steps
  // this table's own cursor without asking each of them first. Cleared
  // wherever the joined tables are set by another road.
  bool FJoinsSought = false;
  bool FPositionOnOpen = true;
};

// A query node that is run as a whole (a query joined to another by UNION,
// EXCEPT or INTERSECT, or any sub-query): prepared once, run at each
// evaluation through its own query manager, whose reuse policy decides
// whether a run rebuilds the result. A value made without a session has
// no query manager and runs nothing.
class TORVQueryManagerValue : public TORVExecValue, public TORVQueryExecutionValue {
 public:
  using TORVExecValue::TORVExecValue;
  // A query manager over Token that wants a live result.
  TORVQueryManagerValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator, TORVExprToken* Token);
  ~TORVQueryManagerValue() override;

  // The query manager's Prepare, the first time only.
  virtual void Prepare();
  // Runs the query without a cursor (the query that merges it reads its
  // result table).
  virtual void Execute();
  // Sets the query manager's execution count to 0, so that a query built
  // once per execution is built again.
  void Initialize() override;
  void Reset() override;
  TORVQueryExecutionValue* GetQueryExecution() override { return this; }

  TORVQueryManager* GetQueryManager() const { return FQueryManager.get(); }
  // False when the last run was cancelled through the progress callback.
  bool GetCompleted() const { return FCompleted; }
  // Whether the last run built the result rather than reusing it.
  bool GetRebuilt() const { return FRebuilt; }

 protected:
  std::unique_ptr<TORVQueryManager> FQueryManager;
  bool FPrepared = false;
  bool FCompleted = true;
  bool FRebuilt = false;
};

// A sub-query whose result row a row value or a comparison reads. Its own
// value is the first column of the result's current row (NULL without a
// row), which a scalar sub-query answers.
class TORVQueryValue : public TORVQueryManagerValue, public TORVSubQueryRow {
 public:
  using TORVQueryManagerValue::TORVQueryManagerValue;
  ~TORVQueryValue() override;

  // The visible result columns, as the search of IN reads them.
  int32_t GetSubQueryColumnCount() override;
  TORVValue* GetSubQueryColumnValue(int32_t Index) override;

  // The first run makes a read-only result cursor named after the query;
  // later runs hand that cursor back to the query manager, which moves it
  // to its first row. Both read its current row.
  void Execute() override;
  void Reset() override;

  // Makes the search of x IN (this query) once the query has run: the
  // result's visible columns in FSubQueryColumns and a value for each in
  // FSubQueryValues, which the evaluator fills with x before it locates.
  virtual void CreateSubQuerySearch();
  void FreeSubQuerySearch();
  void FreeResultCursor();

  std::unique_ptr<TORVMappedCursorColumns> FSubQueryColumns;
  std::unique_ptr<TORVValues> FSubQueryValues;

  TORVCursor* FResultCursor = nullptr;
  TORVRowValues* FResultCursorRow = nullptr;

 private:
  void ReadResultRow();

  std::unique_ptr<TORVCursorRow> FResultCursorRowOwned;
  TORVCursor* FMadeCursor = nullptr;
};

// A declared statement (ttSTATEMENT) of a procedural block: PREPARE makes
// its statement manager on the database current in the evaluator's
// context, EXECUTE and OPEN run it with the arguments as its parameters,
// and the cursor statements read and move the result cursor it leaves.
// Its own value stays nil. A value made without a session (the first
// constructor) prepares nothing; tests give it its cursor.
class TORVStatementValue : public TORVExecValue {
 public:
  using TORVExecValue::TORVExecValue;
  TORVStatementValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator, TORVExprToken* Token);
  // UnPrepare; a failure there has nothing left to give back.
  ~TORVStatementValue() override;

  // UnPrepare, then opens the current database once more and prepares
  // StatementToPrepare on it (StartLine and StartColumn place the text
  // in the block, for messages).
  virtual void Prepare(const TORVString& StatementToPrepare, int32_t StartLine, int32_t StartColumn);
  // Frees the result cursor and the statement manager, and closes the
  // database Prepare opened.
  virtual void UnPrepare();
  // Runs the statement with ParamsToken's arguments as its parameters; an
  // error comes back framed by the statement error at Line and Column,
  // with its own code (900 for one that is not the engine's).
  virtual void Execute(TORVExprToken* ParamsToken, int32_t Line, int32_t Column);

  // The cursor error (1000) naming CursorName when there is no result
  // cursor, and the statement error (900) naming StatementName when
  // nothing is prepared; both at the caller's Line and Column.
  void CheckCursorOpen(const TORVString& CursorName, int32_t Line, int32_t Column) const;
  void CheckStatementPrepared(const TORVString& StatementName, int32_t Line, int32_t Column) const;
  // The cursor error when the open cursor has no current row.
  void CheckCursorRow(const TORVString& CursorName, int32_t Line, int32_t Column) const;
  // The cursor error for a FETCH or INSERT whose targets or values do not
  // match the cursor's columns (StatementWord names the statement).
  [[noreturn]] static void CursorColumnsError(const TORVString& CursorName, const TORVString& StatementWord,
                                              int32_t Line, int32_t Column);
  // Frees the result row; frees the result cursor with FreeCursor, else
  // only forgets it (a cursor handed to a routine's caller).
  virtual void FreeResultCursor(bool FreeCursor);

  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }

  // Whether Execute asks its query for a live result (a cursor declared
  // INSENSITIVE does not).
  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }

  TORVStatementManager* FStatementManager = nullptr;
  TORVCursor* FResultCursor = nullptr;
  // The row of the result cursor that FETCH and the cursor statements
  // read and write; made with the cursor, owned here.
  std::unique_ptr<TORVCursorRow> FResultCursorRow;

 protected:
  TORVExecutionEvaluator* FExecution = nullptr;
  TORVDatabaseManager* FDatabaseManager = nullptr;

 private:
  bool FWantLiveResult = true;
};

// A call of a stored procedure or function (ttPROCREF, ttFUNCREF of a
// stored function): prepared once, then run with the node's evaluated
// arguments as its parameters. Its value is the function's result (NULL
// for a procedure). A value made without a session prepares nothing.
class TORVRoutineValue : public TORVExecValue {
 public:
  using TORVExecValue::TORVExecValue;
  TORVRoutineValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator, TORVExprToken* Token);
  ~TORVRoutineValue() override;

  // UnPrepare, then opens the current database once more and prepares
  // the procedure Name on it, as a call from a routine whose returned
  // cursor the procedure manager frees when nobody takes it.
  virtual void Prepare(const TORVString& Name);
  // Frees the result cursor and the procedure manager, closes the
  // database and sets the value NULL.
  virtual void UnPrepare();
  // Runs the routine with ParamsToken's arguments; an error comes back
  // framed by the routine error at the call's line and column, with its
  // own code (901 for one that is not the engine's).
  virtual void Execute(TORVExprToken* ParamsToken);
  virtual void FreeResultCursor(bool FreeCursor);
  // The routine error (901) at the call's line and column when nothing is
  // prepared.
  void CheckRoutinePrepared() const;

  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }

  TORVProcedureManager* FProcedureManager = nullptr;
  TORVCursor* FResultCursor = nullptr;
  std::unique_ptr<TORVCursorRow> FResultCursorRow;

 protected:
  TORVExecutionEvaluator* FExecution = nullptr;
  TORVDatabaseManager* FDatabaseManager = nullptr;
};

}  // namespace orv
