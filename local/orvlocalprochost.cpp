/*
 * Runs a procedure's body on the evaluator of the session that has the database open, turning the
 * procedure manager's requests into calls on that session or on the database itself. Session() is
 * the gate: a call that needs the session looks it up again through the database manager, so no
 * session or evaluator is cached here. The contexts from CreateContext and the detached cursors
 * leave as raw pointers, and the caller gives them back to FreeContext and FreeCursor, which
 * delete them.
 */
#include "local/orvlocalprochost.h"

#include <memory>
#include <stdexcept>

#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvroutine.h"
#include "core/orvopstatus.h"
#include "eval/orvviewmgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

TORVLocalProcedureHost::TORVLocalProcedureHost(TORVLocalDatabaseManager& DatabaseManager)
    : FDatabaseManager(DatabaseManager) {}

TORVLocalSessionManager& TORVLocalProcedureHost::Session() {
  TORVLocalSessionManager* Session = FDatabaseManager.GetLocalSessionManager();
  // The evaluator lives only while the session is initialized, so a null one is refused like a
  // missing session. The callers below dereference GetEvaluator() without a check because of this
  // test.
  if (Session == nullptr || Session->GetEvaluator() == nullptr)
    throw std::logic_error("a procedure reached outside an open session");
  return *Session;
}

TORVSessionManager& TORVLocalProcedureHost::GetSessionManager() { return Session(); }

TORVCatalog* TORVLocalProcedureHost::GetCatalog() { return FDatabaseManager.GetCatalog(); }

TORVRoutineManager* TORVLocalProcedureHost::OpenRoutine(const TORVString& RoutineName) {
  return FDatabaseManager.OpenRoutine(u"", RoutineName);
}

void TORVLocalProcedureHost::CloseRoutine(TORVRoutineManager* RoutineManager) {
  RoutineManager->Close(false, true, true);
}

TORVEvaluatorContext* CreateRoutineContext(TORVLocalDatabaseManager& Database, TORVLocalSessionManager& Session) {
  // The unique_ptr frees the context if one of the setters throws; after release() the caller owns
  // it.
  auto Context = std::make_unique<TORVEvaluatorContext>();
  Context->SetDatabaseManager(&Database);
  // The handlers hold a plain pointer to the session, so the session has to outlive the context.
  // Continue takes the answer of SetProgress, which is how the session can ask a long run to end.
  TORVLocalSessionManager* Target = &Session;
  Context->SetOnProgress([Target](int32_t PercentDone, bool& Continue) { Continue = Target->SetProgress(PercentDone); });
  Context->SetOnStatusMessage([Target](const TORVString& Msg, bool UserStatus) {
    Target->StatusMessage(Msg, UserStatus);
  });
  Context->SetOnLogMessage([Target](const TORVString& Msg) { Target->LogMessage(Msg); });
  return Context.release();
}

TORVEvaluatorContext* TORVLocalProcedureHost::CreateContext() {
  return CreateRoutineContext(FDatabaseManager, Session());
}

void TORVLocalProcedureHost::FreeContext(TORVEvaluatorContext* Context) { delete Context; }

TORVEvaluatorContext* TORVLocalProcedureHost::NewContext(const TORVEvaluatorContext& Context) {
  return Session().GetEvaluator()->NewContext(Context);
}

void TORVLocalProcedureHost::RestoreContext(TORVEvaluatorContext* Saved) {
  Session().GetEvaluator()->RestoreContext(Saved);
}

TORVValue* TORVLocalProcedureHost::GetValue(TORVExprToken* Token) {
  Session().GetEvaluator()->GetValue(Token);
  // The token still owns the value; the pointer is good only as long as the token keeps it.
  return Token->FValue.get();
}

void TORVLocalProcedureHost::PushValue(TORVExprToken* Token) { Session().GetEvaluator()->PushValue(Token); }

void TORVLocalProcedureHost::PopValue(TORVExprToken* Token) { Session().GetEvaluator()->PopValue(Token); }

void TORVLocalProcedureHost::EvaluateRoutine(TORVExprToken* Definition) {
  Session().GetEvaluator()->EvaluateRoutine(Definition);
}

TORVDetachedCursor TORVLocalProcedureHost::DetachReturnCursor(TORVExprToken* ResultCursorToken) {
  TORVLocalExprEvaluator::TORVReturnedCursor Returned =
      Session().GetEvaluator()->EvaluateReturnCursor(ResultCursorToken, true);
  TORVDetachedCursor Answer;
  Answer.Cursor = Returned.Cursor;
  // The statement value is moved out together with the cursor, so the caller receives both from
  // one evaluation.
  Answer.StatementValue = std::move(Returned.StatementValue);
  return Answer;
}

void TORVLocalProcedureHost::FreeCursor(TORVCursor* Cursor) {
  // The cursor gives itself back to the database's cursor table.
  delete Cursor;
}

void TORVLocalProcedureHost::PushSystemUser() {
  TORVLocalSessionManager& Target = Session();
  // Pushed before the switch, so that the user in force now is the one a pop brings back. If the
  // switch throws, the pop below evens out the stack; on success the caller owes one
  // PopCurrentUser.
  Target.PushCurrentUser();
  try {
    Target.SetCurrentUser(Target.GetConfig()->GetSystemUser());
  } catch (...) {
    Target.PopCurrentUser();
    throw;
  }
}

void TORVLocalProcedureHost::PopCurrentUser() { Session().PopCurrentUser(); }

void TORVLocalProcedureHost::ExecuteStatus(TORVOperationStatus Status, TORVRoutine& Routine, uint32_t ElapsedTime) {
  Session().ExecuteStatus(Status, &Routine, 0, false, ElapsedTime, Status != 0);
}

void TORVLocalProcedureHost::HandleException(const std::exception& Exception, int32_t FunctionCode) {
  Session().HandleException(Exception, FunctionCode);
}

}  // namespace orv
