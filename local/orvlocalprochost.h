// The local session and database as a procedure manager sees them: the
// session's evaluator runs the body, the database opens the routine.
#pragma once

#include <exception>

#include "core/orvopstatus.h"
#include "exec/orvpreparedproc.h"

namespace orv {

class TORVEvaluatorContext;
class TORVLocalDatabaseManager;
class TORVLocalSessionManager;

// A context of its own for a prepared procedure or script on Database,
// whose progress, status and log messages go to Session.
TORVEvaluatorContext* CreateRoutineContext(TORVLocalDatabaseManager& Database, TORVLocalSessionManager& Session);

// Bound to one open database of a session; used on the session's thread.
class TORVLocalProcedureHost : public TORVProcedureHost {
 public:
  explicit TORVLocalProcedureHost(TORVLocalDatabaseManager& DatabaseManager);

  TORVSessionManager& GetSessionManager() override;
  TORVCatalog* GetCatalog() override;
  TORVRoutineManager* OpenRoutine(const TORVString& RoutineName) override;
  void CloseRoutine(TORVRoutineManager* RoutineManager) override;
  TORVEvaluatorContext* CreateContext() override;
  void FreeContext(TORVEvaluatorContext* Context) override;
  TORVEvaluatorContext* NewContext(const TORVEvaluatorContext& Context) override;
  void RestoreContext(TORVEvaluatorContext* Saved) override;
  TORVValue* GetValue(TORVExprToken* Token) override;
  void PushValue(TORVExprToken* Token) override;
  void PopValue(TORVExprToken* Token) override;
  void EvaluateRoutine(TORVExprToken* Definition) override;
  TORVDetachedCursor DetachReturnCursor(TORVExprToken* ResultCursorToken) override;
  void FreeCursor(TORVCursor* Cursor) override;
  void PushSystemUser() override;
  void PopCurrentUser() override;
  void ExecuteStatus(TORVOperationStatus Status, TORVRoutine& Routine, uint32_t ElapsedTime) override;
  void HandleException(const std::exception& Exception, int32_t FunctionCode) override;

 private:
  TORVLocalSessionManager& Session();

  TORVLocalDatabaseManager& FDatabaseManager;
};

}  // namespace orv
