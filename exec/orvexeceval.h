// What query execution asks of the session that runs it: the execution
// managers and the cursor values of table references live below the
// session's evaluator and its database managers, and reach them through
// this interface, which the local session implements.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>

#include "base/orvtype.h"
#include "core/orvopstatus.h"

namespace orv {

class TORVCatalog;
class TORVConfigObject;
class TORVCursor;
class TORVDatabaseManager;
class TORVEvaluatorContext;
class TORVExprBuilder;
class TORVExprEvaluator;
class TORVExprToken;
class TORVParamValues;
class TORVSessionManager;
class TORVRowValues;
class TORVUser;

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

  // Prepared statements and the statement and routine values reach the
  // local session and its databases through what follows. The bases
  // raise std::logic_error: a session that prepares nothing never calls
  // them.
  //
  // The catalog a statement of DatabaseManager compiles against, and that
  // catalog's read lock, which a prepare holds while it compiles.
  virtual TORVCatalog* GetDatabaseCatalog(TORVDatabaseManager& DatabaseManager);
  virtual void BeginCatalogRead(TORVDatabaseManager& DatabaseManager);
  virtual void EndCatalogRead(TORVDatabaseManager& DatabaseManager);
  // The session's current user, whom a statement compiled now runs as.
  virtual TORVUser* GetCurrentUser();
  // A context of a prepared statement's own, bound to DatabaseManager,
  // whose progress, status and log events go to the session; handed back
  // with FreeContext.
  virtual TORVEvaluatorContext* CreateStatementContext(TORVDatabaseManager& DatabaseManager);
  // Makes a copy of Context the evaluator's current one until
  // RestoreStatementContext(the answer); the copy's statement result is
  // copied back into Context then.
  virtual TORVEvaluatorContext* NewStatementContext(TORVEvaluatorContext& Context);
  virtual void RestoreStatementContext(TORVEvaluatorContext& Context, TORVEvaluatorContext* Saved);
  virtual bool GetStatementResult(TORVEvaluatorContext& Context);
  // Runs a statement that no execution manager runs.
  virtual void EvaluateStatement(TORVExprToken* Token);
  // The session's progress time of the last statement it ran.
  virtual uint32_t GetTotalProgressTime();
  // The session's status message of a statement: Status 0 started, 1 did
  // not complete, 2 completed.
  virtual void ExecuteStatus(TORVOperationStatus Status, TORVConfigObject* Statement, int32_t AffectedRows,
                             bool ShowRows, uint32_t ElapsedTime, bool ShowTime);
  // Logs Exception under FunctionCode; the caller raises it again.
  virtual void HandleException(const std::exception& Exception, int32_t FunctionCode);
  // Adds the statement to the engine's logged statements when statement
  // logging is on and ExecutionTime reaches the minimum.
  virtual void LogStatement(TORVDatabaseManager& DatabaseManager, const TORVString& StatementText,
                            uint32_t ExecutionTime, int32_t AffectedRows);
  // Whether ExecuteStatus, or LogStatement, may have anything to do. Asked
  // inline before each call: every execution reports twice and offers
  // itself to the log once, and almost always nobody listens and logging
  // is off. Without what they hang on (nil), the calls are always made.
  bool GetStatusHeard() const { return FStatusListener == nullptr || static_cast<bool>(*FStatusListener); }
  bool GetStatementLogged() const { return FStatementLogging == nullptr || FStatementLogging->load(); }
  // The parameters of a call or of an EXECUTE from the node's evaluated
  // arguments, and the arguments back from the output parameters.
  virtual void AssignInputParams(TORVExprToken* Token, TORVParamValues& Params);
  virtual void AssignOutputParams(TORVExprToken* Token, TORVParamValues& Params);

 protected:
  // Set by an evaluator whose ExecuteStatus says nothing unless this
  // listener is assigned, and whose LogStatement logs nothing unless this
  // switch is on; both outlive the evaluator.
  const std::function<void(const TORVString&)>* FStatusListener = nullptr;
  const std::atomic<bool>* FStatementLogging = nullptr;
};

}  // namespace orv
