// What query execution asks of the session that runs it: the execution
// managers and the cursor values of table references live below the
// session's evaluator and its database managers, and reach them through
// this interface, which the local session implements.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

class TORVCatalog;
class TORVCursor;
class TORVDatabaseManager;
class TORVEvaluatorContext;
class TORVExprBuilder;
class TORVExprEvaluator;
class TORVSessionManager;
class TORVRowValues;

class TORVExecutionEvaluator {
 public:
  virtual ~TORVExecutionEvaluator() = default;

  // The evaluator that initializes, evaluates and resets the trees.
  virtual TORVExprEvaluator& GetExprEvaluator() = 0;
  // Progress checks and the logging of failures.
  virtual TORVSessionManager& GetSessionManager() = 0;
  // The builder that writes trees back as SQL; a caller sets what it
  // relies on, builds, reads and clears.
  virtual TORVExprBuilder& GetBuilder() = 0;

  // A context of the caller's own, bound to the database manager current
  // in the evaluator's context at this moment; handed back with
  // FreeContext.
  virtual TORVEvaluatorContext* CreateContext() = 0;
  virtual void FreeContext(TORVEvaluatorContext* Context) = 0;
  // The catalog of the context's database manager.
  virtual TORVCatalog* GetCatalog(TORVEvaluatorContext& Context) = 0;

  // The database a table reference reads: the named one opened through
  // the session, or with an empty name the current database of the
  // evaluator's context opened once more. Every answer is handed back with
  // CloseDatabase.
  virtual TORVDatabaseManager* OpenDatabase(const TORVString& DatabaseName) = 0;
  virtual void CloseDatabase(TORVDatabaseManager* DatabaseManager) = 0;
  // A cursor over the table or view in physical order, registered in the
  // database's cursor table; freed with FreeCursor.
  virtual TORVCursor* OpenQueryTable(TORVDatabaseManager& DatabaseManager, const TORVString& SchemaName,
                                     const TORVString& TableName, bool OpenReadOnly) = 0;
  virtual void FreeCursor(TORVDatabaseManager& DatabaseManager, TORVCursor* Cursor) = 0;

  // Static results: a copy of the evaluator's context is current for the
  // life of a build, with ResultRowValues as the row that aggregates
  // accumulate in and references to select items read; RestoreResultContext
  // gives the previous context back. Base: nothing to copy, for sessions
  // that build no static results.
  virtual void NewResultContext(TORVRowValues* /*ResultRowValues*/) {}
  virtual void RestoreResultContext() {}
};

}  // namespace orv
