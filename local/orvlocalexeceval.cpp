/*
 * Answers query execution's requests on behalf of one local session, passing them on to the
 * session, its evaluator, its databases and its engine manager. Work on the evaluator's context
 * goes through LocalEvaluator, so a derived class that answers another evaluator redirects all of
 * it at once. Contexts are swapped in pairs: NewResultContext keeps the saved context on a stack
 * here for RestoreResultContext, while NewStatementContext returns it for the caller to hand to
 * RestoreStatementContext. Databases and cursors are paired too, and a cursor must be freed before
 * its database is closed.
 */
#include "local/orvlocalexeceval.h"

#include <memory>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// Callers must pass a local database manager, since the methods below use members of that type.
TORVLocalDatabaseManager& LocalDatabase(TORVDatabaseManager& DatabaseManager) {
  return AssertedCast<TORVLocalDatabaseManager>(DatabaseManager);
}

// The evaluator this side of execution works with: the session's, or the
// one a derived class answers in its place, whose contexts are then the
// ones that matter.
TORVLocalExprEvaluator& LocalEvaluator(TORVExecutionEvaluator& Execution, TORVLocalSessionManager& Session) {
  // A virtual call, so an override in a derived class decides which evaluator is used.
  TORVExprEvaluator& Answered = Execution.GetExprEvaluator();
  // Mostly the session's own, known without the cast: every statement
  // execution asks twice.
  if (TORVLocalExprEvaluator* Own = Session.GetEvaluator(); Own != nullptr && &Answered == Own)
    return *Own;
  // Reached when the answer is not the session's own evaluator. A null result means it is of
  // another kind, which cannot run statements here.
  auto* Evaluator = MemoCast<TORVLocalExprEvaluator>(&Answered);
  if (Evaluator == nullptr) throw std::logic_error("statements run on a local evaluator only");
  return *Evaluator;
}

}  // namespace

// The session must have its evaluator before the first call, because the pointer is dereferenced
// as it is.
TORVExprEvaluator& TORVLocalExecutionEvaluator::GetExprEvaluator() { return *FSession.GetEvaluator(); }

TORVLocalExecutionEvaluator::TORVLocalExecutionEvaluator(TORVLocalSessionManager& Session) : FSession(Session) {
  // The address of the session's own listener is kept, not a copy, so the session must outlive
  // this object.
  FStatusListener = &Session.GetOnStatusMessage();
  // A session may have no engine manager; FStatementLogging is then left as the base class set it.
  if (TORVEngineManager* Engine = Session.GetEngineManager(); Engine != nullptr)
    FStatementLogging = &Engine->GetSettings().StatementLoggingSwitch();
}

TORVSessionManager& TORVLocalExecutionEvaluator::GetSessionManager() { return FSession; }

// The new context takes over the current database and nothing else from the evaluator's context.
// The caller owns it and gives it back through FreeContext.
TORVEvaluatorContext* TORVLocalExecutionEvaluator::CreateContext() {
  auto Context = std::make_unique<TORVEvaluatorContext>();
  if (TORVEvaluatorContext* Current = LocalEvaluator(*this, FSession).GetContext())
    Context->SetDatabaseManager(Current->FCurrentDatabaseManager);
  return Context.release();
}

void TORVLocalExecutionEvaluator::FreeContext(TORVEvaluatorContext* Context) { delete Context; }

TORVCatalog* TORVLocalExecutionEvaluator::GetCatalog(TORVEvaluatorContext& Context) {
  return Context.FDatabaseManager != nullptr ? Context.FDatabaseManager->GetCatalog() : nullptr;
}

// An empty name means the current database. Either way the database is opened with a shared lock,
// and the caller owes one CloseDatabase for each call that returns.
TORVDatabaseManager* TORVLocalExecutionEvaluator::OpenDatabase(const TORVString& DatabaseName) {
  if (!DatabaseName.empty()) return FSession.OpenDatabase(DatabaseName, ltShared);
  TORVEvaluatorContext* Current = LocalEvaluator(*this, FSession).GetContext();
  if (Current == nullptr || Current->FCurrentDatabaseManager == nullptr)
    throw std::logic_error("a table read without a current database");
  // Once more, so that the cursor's close never closes the database under
  // the statement that made it current.
  Current->FCurrentDatabaseManager->Open(ltShared);
  return Current->FCurrentDatabaseManager;
}

void TORVLocalExecutionEvaluator::CloseDatabase(TORVDatabaseManager* DatabaseManager) {
  DatabaseManager->Close(false);
}

// The caller owns the cursor and ends it with FreeCursor while the database is still open.
TORVCursor* TORVLocalExecutionEvaluator::OpenQueryTable(TORVDatabaseManager& DatabaseManager,
                                                        const TORVString& SchemaName, const TORVString& TableName,
                                                        bool OpenReadOnly) {
  return LocalDatabase(DatabaseManager).OpenQueryTable(SchemaName, TableName, OpenReadOnly);
}

void TORVLocalExecutionEvaluator::FreeCursor(TORVDatabaseManager& /*DatabaseManager*/, TORVCursor* Cursor) {
  // The cursor gives itself back to the database's cursor table and closes
  // its table's manager.
  delete Cursor;
}

void TORVLocalExecutionEvaluator::NewResultContext(TORVRowValues* ResultRowValues) {
  TORVLocalExprEvaluator& Evaluator = LocalEvaluator(*this, FSession);
  TORVEvaluatorContext Context;
  // Working on a copy leaves the enclosing context's row values as they were for when it is
  // restored.
  if (Evaluator.GetContext() != nullptr) Context.Assign(*Evaluator.GetContext());
  Context.FResultRowValues = ResultRowValues;
  // A row being inserted or checked answers for the column references of
  // its own expression; the build's columns read their own cursors, also
  // when that expression reached the query.
  Context.FCurrentRowValues = nullptr;
  // Builds nest: if an outer build pushes A and its sub-query pushes B, the restores take B first
  // and then A.
  FResultContexts.push_back(Evaluator.NewContext(Context));
}

void TORVLocalExecutionEvaluator::RestoreResultContext() {
  // Needs an earlier NewResultContext without its restore, as back() on an empty vector is
  // undefined.
  TORVEvaluatorContext* Saved = FResultContexts.back();
  FResultContexts.pop_back();
  LocalEvaluator(*this, FSession).RestoreContext(Saved);
}

}  // namespace orv

// ---------------------------------------------------------------------------
// Prepared statements

namespace orv {


TORVCatalog* TORVLocalExecutionEvaluator::GetDatabaseCatalog(TORVDatabaseManager& DatabaseManager) {
  return LocalDatabase(DatabaseManager).GetCatalog();
}

// Does nothing when the database has no catalog manager. EndCatalogRead makes the same test, so
// the two stay balanced.
void TORVLocalExecutionEvaluator::BeginCatalogRead(TORVDatabaseManager& DatabaseManager) {
  if (TORVCatalogManager* Manager = LocalDatabase(DatabaseManager).GetCatalogManager()) Manager->BeginRead();
}

void TORVLocalExecutionEvaluator::EndCatalogRead(TORVDatabaseManager& DatabaseManager) {
  if (TORVCatalogManager* Manager = LocalDatabase(DatabaseManager).GetCatalogManager()) Manager->EndRead();
}

TORVUser* TORVLocalExecutionEvaluator::GetCurrentUser() { return FSession.GetCurrentUser(); }

TORVEvaluatorContext* TORVLocalExecutionEvaluator::CreateStatementContext(TORVDatabaseManager& DatabaseManager) {
  auto Context = std::make_unique<TORVEvaluatorContext>();
  Context->SetDatabaseManager(&LocalDatabase(DatabaseManager));
  // The callbacks capture the session rather than this object, so the context may outlive this
  // evaluator but not the session.
  TORVLocalSessionManager& Session = FSession;
  Context->SetOnProgress([&Session](int32_t PercentDone, bool& Continue) {
    // The session's answer goes back through Continue, which is how the reporting code learns
    // whether to go on.
    Continue = Session.SetProgress(PercentDone);
  });
  Context->SetOnStatusMessage([&Session](const TORVString& Msg, bool UserStatus) {
    Session.StatusMessage(Msg, UserStatus);
  });
  Context->SetOnLogMessage([&Session](const TORVString& Msg) { Session.LogMessage(Msg); });
  return Context.release();
}

// Returns the saved context, which the caller must keep and pass to RestoreStatementContext.
TORVEvaluatorContext* TORVLocalExecutionEvaluator::NewStatementContext(TORVEvaluatorContext& Context) {
  // Each run reports its own statement result.
  Context.FStatementResult = false;
  return LocalEvaluator(*this, FSession).NewContext(Context);
}

void TORVLocalExecutionEvaluator::RestoreStatementContext(TORVEvaluatorContext& Context,
                                                          TORVEvaluatorContext* Saved) {
  TORVLocalExprEvaluator& Evaluator = LocalEvaluator(*this, FSession);
  // The result has to be read before RestoreContext, after which the evaluator's current context
  // is no longer the run's. A run that set true thus leaves true in Context, where
  // GetStatementResult finds it.
  if (const TORVEvaluatorContext* Current = Evaluator.GetContext())
    Context.FStatementResult = Current->FStatementResult;
  Evaluator.RestoreContext(Saved);
}

// Holds the outcome of a run once RestoreStatementContext has carried it over.
bool TORVLocalExecutionEvaluator::GetStatementResult(TORVEvaluatorContext& Context) {
  return Context.FStatementResult;
}

void TORVLocalExecutionEvaluator::EvaluateStatement(TORVExprToken* Token) {
  LocalEvaluator(*this, FSession).EvaluateStatement(Token);
}

uint32_t TORVLocalExecutionEvaluator::GetTotalProgressTime() { return FSession.GetTotalProgressTime(); }

void TORVLocalExecutionEvaluator::ExecuteStatus(TORVOperationStatus Status, TORVConfigObject* Statement,
                                                int32_t AffectedRows, bool ShowRows, uint32_t ElapsedTime,
                                                bool ShowTime) {
  FSession.ExecuteStatus(Status, Statement, AffectedRows, ShowRows, ElapsedTime, ShowTime);
}

void TORVLocalExecutionEvaluator::HandleException(const std::exception& Exception, int32_t FunctionCode) {
  FSession.HandleException(Exception, FunctionCode);
}

void TORVLocalExecutionEvaluator::LogStatement(TORVDatabaseManager& DatabaseManager,
                                               const TORVString& StatementText, uint32_t ExecutionTime,
                                               int32_t AffectedRows) {
  // Needs a session that has an engine manager.
  TORVEngineManager& Engine = *FSession.GetEngineManager();
  const TORVEngineManagerSettings& Settings = Engine.GetSettings();
  // The minimum is inclusive: with a minimum of 100, a statement that took 99 is dropped and one
  // that took 100 is logged.
  if (!Settings.GetStatementLogging() || ExecutionTime < Settings.GetMinStatementExecutionTime()) return;
  // The logged database is the one passed in, which need not be the evaluator's current one.
  Engine.GetLoggedStatements().Add(FSession.GetCurrentUserName(), FSession.GetProcessName(), FSession.GetHandle(),
                                   FSession.GetName(), FSession.GetDescription(),
                                   LocalDatabase(DatabaseManager).GetDatabaseName(), StatementText, ExecutionTime,
                                   AffectedRows);
}

// The evaluator is looked up again on each call, so parameters reach the same one that
// EvaluateStatement uses.
void TORVLocalExecutionEvaluator::AssignInputParams(TORVExprToken* Token, TORVParamValues& Params) {
  LocalEvaluator(*this, FSession).AssignInputParams(Token, Params);
}

void TORVLocalExecutionEvaluator::AssignOutputParams(TORVExprToken* Token, TORVParamValues& Params) {
  LocalEvaluator(*this, FSession).AssignOutputParams(Token, Params);
}

}  // namespace orv
