// A prepared stored procedure or function of a local database: the client
// (or a routine value, for a call from inside a routine) sets the
// parameter values, executes, and reads the output parameters, the result
// of a function and a cursor the body RETURNs.
//
// The body runs on the session's evaluator, which belongs to local/; the
// manager reaches it, the session's user stack, status messages and the
// database's routines through TORVProcedureHost, which local/ implements
// (TORVLocalProcedureHost).
//
// Design notes:
// 1. Prepare opens the routine's manager and lists the definition's
//    parameter values (then a function's result). Execute runs the body as
//    the system user in the manager's own context, reports the start and
//    end of a client's call (a call from a routine reports nothing) and
//    logs a failure.
// 2. A cursor the body RETURNs reaches the caller only from a body that
//    ended and only when the manager hands cursors over; in every other
//    case it is freed, so that none is left in the database's cursor table.
// 3. PushParams and PopParams bracket a call from inside a routine: the
//    definition's tokens are shared by every level of a recursion, so each
//    parameter the call could overwrite is saved on the evaluator's value
//    stack (an input/output one, or one passed on unchanged, is not).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvhandle.h"
#include "core/orvopstatus.h"
#include "core/orvprocmgr.h"
#include "exec/orvexecvalue.h"

namespace orv {

class TORVCatalog;
class TORVCursor;
class TORVDatabaseManager;
class TORVEvaluatorContext;
class TORVExprToken;
class TORVRoutine;
class TORVRoutineManager;
class TORVSessionManager;
class TORVValue;

// The cursor of a WITH RETURN declaration once its routine ran: the open
// cursor (nil when there is none) and the statement value that made it,
// which has forgotten the cursor without closing it and may still be
// needed by it (its statement manager).
struct TORVDetachedCursor {
  TORVCursor* Cursor = nullptr;
  std::unique_ptr<TORVStatementValue> StatementValue;
};

// What a procedure manager asks of the session and database it runs in.
// One host serves one manager, on the session's thread.
class TORVProcedureHost {
 public:
  virtual ~TORVProcedureHost() = default;

  virtual TORVSessionManager& GetSessionManager() = 0;
  virtual TORVCatalog* GetCatalog() = 0;
  // The procedure's or function's manager in the database's default
  // schema, opened shared for the current user (an unknown name raises the
  // catalog's not-found error); handed back with CloseRoutine.
  virtual TORVRoutineManager* OpenRoutine(const TORVString& RoutineName) = 0;
  virtual void CloseRoutine(TORVRoutineManager* RoutineManager) = 0;

  // The manager's own context, bound to the database; progress, status
  // and log messages go to the session. Freed with FreeContext.
  virtual TORVEvaluatorContext* CreateContext() = 0;
  virtual void FreeContext(TORVEvaluatorContext* Context) = 0;
  // A copy of Context becomes the evaluator's current context until
  // RestoreContext(the answer).
  virtual TORVEvaluatorContext* NewContext(const TORVEvaluatorContext& Context) = 0;
  virtual void RestoreContext(TORVEvaluatorContext* Saved) = 0;

  // The node's value, made when it has none.
  virtual TORVValue* GetValue(TORVExprToken* Token) = 0;
  // Saves the node's value on the evaluator's value stack (the next
  // GetValue makes a fresh one) and gives it back.
  virtual void PushValue(TORVExprToken* Token) = 0;
  virtual void PopValue(TORVExprToken* Token) = 0;
  // Runs an SQL routine's body in the current context.
  virtual void EvaluateRoutine(TORVExprToken* Definition) = 0;
  // After the body: the cursor of the WITH RETURN declaration that
  // ResultCursorToken (the routine's result-cursor slot) names, detached
  // from its node; empty when there is none or it is not open.
  virtual TORVDetachedCursor DetachReturnCursor(TORVExprToken* ResultCursorToken) = 0;
  // Frees a cursor of the database's cursor table.
  virtual void FreeCursor(TORVCursor* Cursor) = 0;

  // The session's effective user is saved and System becomes it, until
  // PopCurrentUser.
  virtual void PushSystemUser() = 0;
  virtual void PopCurrentUser() = 0;
  // The session's ExecuteStatus for the routine: 0 started, 1 did not
  // complete, 2 done (with the time).
  virtual void ExecuteStatus(TORVOperationStatus Status, TORVRoutine& Routine, uint32_t ElapsedTime) = 0;
  // Logs the failure under FunctionCode; the caller raises it again.
  virtual void HandleException(const std::exception& Exception, int32_t FunctionCode) = 0;
};

// Lives from Create to its destruction, which the database manager's
// FreeProcedureManager or Close does: the database's procedure table owns
// it. Registered in the session's and the database's procedure tables
// under the same handle (the session gives it out). Used on the session's
// thread only.
class TORVLocalProcedureManager : public TORVProcedureManager {
 public:
  // Made, registered and given its parameter list; a failure frees it
  // again and passes on.
  static TORVLocalProcedureManager* Create(TORVDatabaseManager* DatabaseManagerToUse,
                                           std::unique_ptr<TORVProcedureHost> HostToUse);
  // Unregisters, Reset, frees the context; a failure is logged (262) and
  // ends here, since a destructor raises nothing.
  ~TORVLocalProcedureManager() override;

  // Opens the routine named and makes its parameter values.
  void Prepare(const TORVString& ProcedureToPrepare);
  // The returned cursor, or nil. It belongs to the database's cursor
  // table; the caller frees it.
  TORVCursor* Execute() override;
  std::unique_ptr<TORVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // Closes the routine manager and forgets it.
  void Reset() override;

  TORVCatalog* GetCatalog();
  // The value of a function's result; nil for a procedure or before
  // Prepare.
  TORVValue* GetResultValue();

  // Around a call from inside a routine, so that a routine that calls
  // itself keeps its own parameter values: ParamsToken is the call node,
  // whose arguments are the call's arguments.
  void PushParams(TORVExprToken* ParamsToken);
  void PopParams(TORVExprToken* ParamsToken);
  // The parameter list from the definition's parameter values and then
  // the result value, without evaluating.
  void AddParams();
  // The same after evaluating each parameter and the result afresh.
  void PrepareParams();

  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  TORVRoutineManager* GetRoutineManager() const { return FRoutineManager; }
  TORVProcedureHost& GetHost() const { return *FHost; }
  TORVEvaluatorContext* GetContext() const { return FContext; }
  bool GetFreeReturnCursorStatement() const { return FFreeReturnCursorStatement; }
  void SetFreeReturnCursorStatement(bool Value) { FFreeReturnCursorStatement = Value; }
  const TORVString& GetResultCursorName() const { return FResultCursorName; }
  void SetResultCursorName(const TORVString& Value) { FResultCursorName = Value; }
  bool GetInRoutine() const { return FInRoutine; }
  void SetInRoutine(bool Value) { FInRoutine = Value; }
  bool GetCached() const { return FCached; }
  void SetCached(bool Value) { FCached = Value; }

 protected:
  TORVLocalProcedureManager(TORVDatabaseManager* DatabaseManagerToUse, std::unique_ptr<TORVProcedureHost> HostToUse);

 private:
  void Register();
  void Unregister() noexcept;
  // The definition's tokens: its parameter tokens, a function's result
  // token (nil for a procedure).
  TORVExprToken* GetDefinition() const;
  TORVExprToken* GetResultToken() const;
  // Whether PushParams saves parameter Index for the call ParamsToken.
  bool SavesParam(TORVExprToken* ParamsToken, int32_t Index) const;
  // The body in the manager's context as the System user; the handed-over
  // cursor or nil.
  TORVCursor* RunBody(TORVRoutine& Routine);
  // Frees the cursor and drops its statement value.
  void FreeDetached(TORVDetachedCursor& Detached);
  // Forgets the statement values whose cursors were freed.
  void DropFreedCursors();

  TORVDatabaseManager* FDatabaseManager;
  std::unique_ptr<TORVProcedureHost> FHost;
  TORVRoutineManager* FRoutineManager = nullptr;
  bool FFreeReturnCursorStatement = false;
  TORVString FResultCursorName;
  // The statement values of the cursors executions handed over, each
  // kept while its cursor is registered with the database under the handle
  // it had then, since the cursor may need what the value prepared. The
  // client may have freed a cursor since: it is compared, never read.
  struct TReturnedCursor {
    int32_t Handle;
    TORVCursor* Cursor;
    std::unique_ptr<TORVStatementValue> StatementValue;
  };
  std::vector<TReturnedCursor> FReturnedCursors;
  TORVEvaluatorContext* FContext = nullptr;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  bool FCached = false;
  TORVHandleRegistration FRegistration;
};

}  // namespace orv
