/*
 * Copies, resets and releases the state of an evaluation. Assign does the main work, and Clear is
 * an Assign from a fresh context. Handlers sit in a counted set that contexts share: Assign adds a
 * holder, OwnEvents splits off a private set before a change, and ReleaseEvents frees the set with
 * its last holder.
 */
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
  // The context's own database is never closed here; after SetDatabaseManager both fields are
  // equal and nothing closes.
  if (Current != nullptr && Current != FDatabaseManager) Current->Close(false);
}

void TORVEvaluatorContext::Assign(const TORVEvaluatorContext& Context) {
  FDatabaseManager = Context.FDatabaseManager;
  FCurrentDatabaseManager = Context.FCurrentDatabaseManager;
  if (FEvents != Context.FEvents) {
    // Relaxed order is enough, as Context's own hold keeps the set alive while this one is added.
    if (Context.FEvents != nullptr) Context.FEvents->FHolders.fetch_add(1, std::memory_order_relaxed);
    ReleaseEvents();
    FEvents = Context.FEvents;
  }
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
  // Made once and never given handlers, so assigning from it also drops this context's set.
  static const TORVEvaluatorContext Fresh;
  Assign(Fresh);
}

void TORVEvaluatorContext::ReleaseHeld() {
  ReleaseEvents();
  FCurException.reset();
}

const TORVEvaluatorEvents TORVEvaluatorContext::NoEvents;

TORVEvaluatorEvents& TORVEvaluatorContext::OwnEvents() {
  if (FEvents == nullptr) {
    FEvents = new TORVEvaluatorEvents;
  } else if (FEvents->FHolders.load(std::memory_order_acquire) != 1) {
    // The copy starts with one holder instead of taking over the count: from a set held by 3, the
    // new one has 1 and the old falls to 2.
    auto* Own = new TORVEvaluatorEvents(*FEvents);
    ReleaseEvents();
    FEvents = Own;
  }
  return *FEvents;
}

void TORVEvaluatorContext::ReleaseEvents() {
  TORVEvaluatorEvents* Events = std::exchange(FEvents, nullptr);
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder; at 2
  // the set stays for the other.
  if (Events != nullptr && Events->FHolders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Events;
}

void TORVEvaluatorContext::SetCurException(const EORVException* Value) {
  if (Value == nullptr) {
    FCurException.reset();
  } else {
    // Only the EORVException part is copied; what a derived exception class adds is not kept.
    FCurException = *Value;
  }
}

}  // namespace orv
