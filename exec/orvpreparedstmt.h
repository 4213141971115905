// The prepared statement of a local database: SQL text compiled once
// against the database's catalog and run any number of times through the
// execution manager its kind of statement needs (a query, an INSERT, an
// UPDATE or a DELETE), or through the session's evaluator for everything
// else (transactions, DDL, administration).
//
// Design notes:
// 1. Prepare compiles the text under the catalog's read lock, which a
//    scope gives back on every path, and makes the execution manager its
//    root needs, with the parameter list referring to the parameter
//    nodes' values. Reset gives the managers and the tokens' values back;
//    the next Execute prepares again.
// 2. Each execution runs in a copy of the statement's own context, reports
//    start and end to the session for queries and data changes, and offers
//    itself to the engine's statement log. A new live-result wish rebuilds
//    the query manager, keeping the client's parameter values.
// 3. The database's statement table owns the manager; the session's holds
//    the same handle.
//
// The road of a prepared statement:
// `TORVLocalStatementManager::Prepare`
//    compiles under the catalog's read lock and makes the one execution
//    manager its root needs; `Execute` runs it in a copy of the statement's
//    context. A SELECT goes to `TORVQueryManager::Execute`, which reuses,
//    continues or rebuilds its result and hands out a live cursor on the
//    source table or a cursor on a temporary result table (orvquerymgr.h).
//    A static build whose result table can take appended rows (no identity,
//    generated or default values, constraints or large objects) keeps its
//    rows and writes them in chunks past the end of the rows file, an
//    ORDER BY's in key order and any other's in the order the walk made
//    them, instead of inserting each through the rows cache
//    (orvquerystatic.cpp).
//    INSERT, UPDATE and DELETE walk the target cursor in one update batch
//    (orvdmlmgr.h). Each execution first gives the tree's query values a
//    fresh start: an INSERT of listed rows or a SELECT, either without
//    sub-queries, visits only its table references, found once per prepare;
//    other trees are walked.
//    An INSERT's target cursor only takes rows: without filters, views or an
//    index order it neither checks nor stands on the rows it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "catalog/orvcatalogexpr.h"
#include "core/orvhandle.h"
#include "core/orvstmtmgr.h"
#include "exec/orvquerymgr.h"

namespace orv {

class TORVConfigObject;
class TORVCursor;
class TORVDatabaseManager;
class TORVEvaluatorContext;
class TORVExecutionEvaluator;
class TORVExecutionManager;
class TORVExprToken;

// The compiled text: one statement that may take dynamic parameters, name
// databases, schemas and tables, and hold an INTO clause.
class TORVDatabaseStatement : public TORVCatalogStatement {
 public:
  using TORVCatalogStatement::TORVCatalogStatement;

  TORVExprToken* Parse() override;
};

// One session's prepared statement over one of its open databases. It is
// registered in the session's and the database's statement tables from
// Create until it is freed; the database's table owns it, so that closing
// the database frees a statement its client forgot.
//
// One execution manager (the query's, or the DELETE's, INSERT's or
// UPDATE's) exists after a Prepare of such a statement, of the kind the
// statement needs; none for other statements and none after Reset. The
// catalog's read lock is held only inside Prepare. The manager takes no
// lock of its own: one session's thread uses it.
//
// Invariants (CheckInvariants, asserted in the test build at the end of
// Prepare, Execute and Reset): registered, it is in the session's and the
// database's statement tables under its one handle; the execution manager
// matches the compiled statement's kind and runs the statement's own
// tokens; an unprepared or reset statement has none.
class TORVLocalStatementManager : public TORVStatementManager {
 public:
  // Registered and ready to Prepare. Execution is the session's side of
  // query execution; neither is owned.
  static TORVLocalStatementManager* Create(TORVExecutionEvaluator& Execution, TORVDatabaseManager& DatabaseManager);
  TORVLocalStatementManager(TORVExecutionEvaluator& Execution, TORVDatabaseManager& DatabaseManager);
  // Unregisters, resets and frees what it made; a failure is logged
  // under fcFreeStatement and dropped, since a destructor never throws.
  ~TORVLocalStatementManager() override;
  // Makes the parameter list, then registers with the session and the
  // database.
  void AfterConstruction() override;

  // Compiles StatementToPrepare and makes the manager its kind needs. A
  // compile error leaves the manager unprepared and the catalog unlocked.
  virtual void Prepare(const TORVString& StatementToPrepare);
  TORVCursor* Execute() override;
  std::unique_ptr<TORVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override;
  bool GetLiveResult() override;
  TORVString GetExecutionPlan() override;
  int32_t GetAffectedRowCount() override;
  bool GetStmtResult() override;
  void Reset() override;

  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  TORVExecutionEvaluator* GetExecution() const { return FExecution; }
  TORVDatabaseStatement* GetStatement() const { return FStatement.get(); }
  TORVExprToken* GetTokens() const;
  int32_t GetExecutionCount() const { return FExecutionCount; }
  const TORVString& GetResultCursorName() const { return FQueryOptions.ResultCursorName; }
  void SetResultCursorName(const TORVString& Value) { FQueryOptions.ResultCursorName = Value; }
  // What reads ahead from a query's new result cursor within its run's
  // hold (TORVResultReadAhead); nil for none. Not owned.
  void SetReadAhead(TORVResultReadAhead* Value) { FQueryOptions.ReadAhead = Value; }
  // The execution manager that exists, if any.
  TORVExecutionManager* GetExecutionManager() const { return FExecutionManager.get(); }
  // The execution manager of a prepared query; nil otherwise.
  TORVQueryManager* GetQueryManager() const;
  TORVEvaluatorContext* GetContext() const { return FContext; }
  bool GetCached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }
  // Raises std::logic_error (test build) when an invariant above is broken.
  void CheckInvariants() const;

 private:
  TORVExecutionEvaluator* FExecution;
  TORVDatabaseManager* FDatabaseManager;
  std::unique_ptr<TORVDatabaseStatement> FStatement;
  int32_t FExecutionCount = 0;
  // What every execution of a query asks of it, the result cursor's name
  // included: kept here rather than made (and the name copied) at each.
  TORVQueryExecuteOptions FQueryOptions = QueryOptions();
  std::unique_ptr<TORVExecutionManager> FExecutionManager;
  // Made by the session's side of execution and handed back to it.
  TORVEvaluatorContext* FContext = nullptr;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
  bool FCached = false;
  TORVHandleRegistration FRegistration;
  // Reset gave the managers back (and the evaluator the tokens' values):
  // the next Execute prepares them again.
  bool FManagersReset = false;
  // What the session's status messages name.
  std::unique_ptr<TORVConfigObject> FStatusObject;
  // The room of the last walk over the statement's tree, lent to the next
  // one: every execution walks it.
  std::vector<TORVExprToken*> FWalkStack;
  // The nodes whose values InitializeQueryExecution gives a fresh start,
  // when the prepared tree is known to keep them (FExecutionNodesKnown):
  // an INSERT of listed rows or a query without sub-queries, whose table
  // references no execution replaces. Other statements walk their whole
  // tree at every execution.
  std::vector<TORVExprToken*> FExecutionNodes;
  bool FExecutionNodesKnown = false;

  void Register();
  void Unregister() noexcept;

  static TORVQueryExecuteOptions QueryOptions();

  bool IsQuery() const;
  // A DELETE, INSERT or UPDATE.
  bool IsDataChange() const;
  // Empties the parameter list and fills it with the values of Clause's
  // parameter nodes, evaluated (made) now.
  void PrepareParams(TORVExprToken* Clause);
  // The managers of the prepared kind, made and prepared in the
  // statement's context.
  void PrepareManagers();
  // PrepareManagers under the catalog's read lock.
  void PrepareLocked();
  // Finds FExecutionNodes for a freshly prepared tree.
  void FindExecutionNodes();
  // Rebuilds the query manager, keeping the values the client gave the
  // parameters.
  void RebuildQueryManager();
  TORVCursor* ExecuteInContext(bool& Completed);
  void InitializeQueryExecution(TORVExprToken* Token);
  // Asserts that every node of the tree whose value restarts at each
  // execution is among FExecutionNodes.
  void CheckExecutionNodes();
  void ResetQueryExecution(TORVExprToken* Token);
  void FreeManagers();
};

}  // namespace orv
