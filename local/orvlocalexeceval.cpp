#include "local/orvlocalexeceval.h"

#include <memory>
#include <stdexcept>

#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

TORVExprEvaluator& TORVLocalExecutionEvaluator::GetExprEvaluator() { return *FSession.GetEvaluator(); }

TORVSessionManager& TORVLocalExecutionEvaluator::GetSessionManager() { return FSession; }

TORVEvaluatorContext* TORVLocalExecutionEvaluator::CreateContext() {
  auto Context = std::make_unique<TORVEvaluatorContext>();
  if (TORVEvaluatorContext* Current = FSession.GetEvaluator()->GetContext())
    Context->SetDatabaseManager(Current->FCurrentDatabaseManager);
  return Context.release();
}

void TORVLocalExecutionEvaluator::FreeContext(TORVEvaluatorContext* Context) { delete Context; }

TORVCatalog* TORVLocalExecutionEvaluator::GetCatalog(TORVEvaluatorContext& Context) {
  return Context.FDatabaseManager != nullptr ? Context.FDatabaseManager->GetCatalog() : nullptr;
}

TORVDatabaseManager* TORVLocalExecutionEvaluator::OpenDatabase(const TORVString& DatabaseName) {
  if (!DatabaseName.empty()) return FSession.OpenDatabase(DatabaseName, ltShared);
  TORVEvaluatorContext* Current = FSession.GetEvaluator()->GetContext();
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

TORVCursor* TORVLocalExecutionEvaluator::OpenQueryTable(TORVDatabaseManager& DatabaseManager,
                                                        const TORVString& SchemaName, const TORVString& TableName,
                                                        bool OpenReadOnly) {
  return static_cast<TORVLocalDatabaseManager&>(DatabaseManager).OpenQueryTable(SchemaName, TableName, OpenReadOnly);
}

void TORVLocalExecutionEvaluator::FreeCursor(TORVDatabaseManager& /*DatabaseManager*/, TORVCursor* Cursor) {
  // The cursor gives itself back to the database's cursor table and closes
  // its table's manager.
  delete Cursor;
}

void TORVLocalExecutionEvaluator::NewResultContext(TORVRowValues* ResultRowValues) {
  TORVLocalExprEvaluator& Evaluator = *FSession.GetEvaluator();
  TORVEvaluatorContext Context;
  if (Evaluator.GetContext() != nullptr) Context.Assign(*Evaluator.GetContext());
  Context.FResultRowValues = ResultRowValues;
  FResultContexts.push_back(Evaluator.NewContext(Context));
}

void TORVLocalExecutionEvaluator::RestoreResultContext() {
  TORVEvaluatorContext* Saved = FResultContexts.back();
  FResultContexts.pop_back();
  FSession.GetEvaluator()->RestoreContext(Saved);
}

}  // namespace orv
