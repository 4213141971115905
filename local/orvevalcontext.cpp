#include "local/orvevalcontext.h"

#include "local/orvlocaldbmgr.h"

namespace orv {

void TORVEvaluatorContext::SetDatabaseManager(TORVLocalDatabaseManager* Manager) {
  FDatabaseManager = Manager;
  FCurrentDatabaseManager = Manager;
}

void TORVEvaluatorContext::ResetDatabaseManager() {
  TORVLocalDatabaseManager* Current = FCurrentDatabaseManager;
  // Switch back first: a failing close must not leave statements acting on
  // the other database.
  FCurrentDatabaseManager = FDatabaseManager;
  if (Current != nullptr && Current != FDatabaseManager) Current->Close(false);
}

namespace {

// Copied only when either side holds a handler: a statement saves and
// restores its context several times per execution, and most handlers
// are unassigned on both sides.
template <typename TEvent>
void AssignEvent(TEvent& Target, const TEvent& Source) {
  if (Target || Source) Target = Source;
}

}  // namespace

void TORVEvaluatorContext::Assign(const TORVEvaluatorContext& Context) {
  FDatabaseManager = Context.FDatabaseManager;
  FCurrentDatabaseManager = Context.FCurrentDatabaseManager;
  AssignEvent(FOnProgress, Context.FOnProgress);
  AssignEvent(FOnStatusMessage, Context.FOnStatusMessage);
  AssignEvent(FOnLogMessage, Context.FOnLogMessage);
  AssignEvent(FOnNotification, Context.FOnNotification);
  FAborted = Context.FAborted;
  FStatementResult = Context.FStatementResult;
  // A stop another thread asks for between the load and the store would be
  // lost all the same; the store is left out only when it changes nothing.
  const TORVEvaluationState State = Context.FEvaluationState.load();
  if (FEvaluationState.load(std::memory_order_relaxed) != State) FEvaluationState = State;
  FNotifyExceptions = Context.FNotifyExceptions;
  if (FCurException.has_value() || Context.FCurException.has_value()) FCurException = Context.FCurException;
  FRetryAfterException = Context.FRetryAfterException;
  FLoadingUpdates = Context.FLoadingUpdates;
  FFoundErrors = Context.FFoundErrors;
  FOperationType = Context.FOperationType;
  FCurrentTable = Context.FCurrentTable;
  FCurrentRowValues = Context.FCurrentRowValues;
  FResultRowValues = Context.FResultRowValues;
}

void TORVEvaluatorContext::Clear() {
  static const TORVEvaluatorContext Fresh;
  Assign(Fresh);
}

void TORVEvaluatorContext::ReleaseHeld() {
  if (FOnProgress) FOnProgress = nullptr;
  if (FOnStatusMessage) FOnStatusMessage = nullptr;
  if (FOnLogMessage) FOnLogMessage = nullptr;
  if (FOnNotification) FOnNotification = nullptr;
  FCurException.reset();
}

void TORVEvaluatorContext::SetCurException(const EORVException* Value) {
  if (Value == nullptr) {
    FCurException.reset();
  } else {
    FCurException = *Value;
  }
}

}  // namespace orv
