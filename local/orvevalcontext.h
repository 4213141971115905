// The state of one evaluation: what database it acts on, which row
// operation and rows it reads, its events and the flags that statements
// set. A caller owns its context and lends a copy of it to the session's
// evaluator for one call (TORVLocalExprEvaluator::NewContext and
// RestoreContext, bracketed by TORVContextScope), so that nested
// evaluations never see each other's changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "base/orverror.h"
#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvsessionmgr.h"
#include "eval/orvtriggereval.h"

namespace orv {

class TORVExprToken;
class TORVLocalDatabaseManager;
class TORVRowValues;
class TORVVirtualTable;

// Debugger control; esStop ends the evaluation.
enum TORVEvaluationState : uint8_t { esRun, esStepOver, esStepInto, esStop };

// SET STATUS MESSAGE reports a status the user set (UserStatus True).
using TORVEvaluatorStatusMessageEvent = std::function<void(const TORVString& StatusMessage, bool UserStatus)>;
// Before each statement with no exception, and on each exception.
using TORVNotificationEvent = std::function<void(TORVExprToken* Token, const EORVException* Exception)>;

// The handlers a context reports through. Every evaluation runs in a copy
// of its caller's context, and the handlers are the one part of a context
// that holds something of its own (their captures): copying them for each
// copy, and freeing them after, was most of what an evaluation's context
// cost. So contexts share one set, which never changes while it is shared:
// a context that changes a handler first takes a set of its own (a copy
// when others hold its set), so that neither the copies it was made from
// nor the ones made from it see the change. The set goes, with what its
// handlers captured, when the last context holding it lets go.
class TORVEvaluatorEvents {
 public:
  TORVEvaluatorEvents() = default;
  TORVEvaluatorEvents(const TORVEvaluatorEvents& Events)
      : FOnProgress(Events.FOnProgress),
        FOnStatusMessage(Events.FOnStatusMessage),
        FOnLogMessage(Events.FOnLogMessage),
        FOnNotification(Events.FOnNotification) {}
  TORVEvaluatorEvents& operator=(const TORVEvaluatorEvents&) = delete;

  TORVProgressEvent FOnProgress;
  TORVEvaluatorStatusMessageEvent FOnStatusMessage;
  TORVLogMessageEvent FOnLogMessage;
  TORVNotificationEvent FOnNotification;

 private:
  friend class TORVEvaluatorContext;
  // The contexts holding the set. Atomic because a script's context is
  // copied on its own thread from contexts its session's thread holds.
  std::atomic<int32_t> FHolders{1};
};

// Every field is a plain link: the context owns none of the managers, rows
// or tables it names. FCurException is the context's own copy, so that it
// outlives the handler that caught it; the events are shared as
// TORVEvaluatorEvents says.
class TORVEvaluatorContext : public TORVBaseObject {
 public:
  TORVEvaluatorContext() = default;
  ~TORVEvaluatorContext() override { ReleaseEvents(); }
  TORVEvaluatorContext(const TORVEvaluatorContext&) = delete;
  TORVEvaluatorContext& operator=(const TORVEvaluatorContext&) = delete;

  // Both database fields.
  void SetDatabaseManager(TORVLocalDatabaseManager* Manager);
  void SetCurrentDatabaseManager(TORVLocalDatabaseManager* Manager) { FCurrentDatabaseManager = Manager; }
  // Closes a current database that a USE opened and goes back to the
  // context's own database, even when closing raises.
  void ResetDatabaseManager();
  // Every field, the events and the exception copy included.
  void Assign(const TORVEvaluatorContext& Context);
  // Every field as a new context has it.
  void Clear();
  // Lets go of what the events captured and of the exception copy, the
  // rest staying: a context kept for reuse gets every field from Assign.
  void ReleaseHeld();

  const EORVException* GetCurException() const { return FCurException ? &*FCurException : nullptr; }
  void SetCurException(const EORVException* Value);

  // Each handler is empty when unassigned.
  const TORVProgressEvent& GetOnProgress() const { return Events().FOnProgress; }
  void SetOnProgress(TORVProgressEvent Value) { OwnEvents().FOnProgress = std::move(Value); }
  const TORVEvaluatorStatusMessageEvent& GetOnStatusMessage() const { return Events().FOnStatusMessage; }
  void SetOnStatusMessage(TORVEvaluatorStatusMessageEvent Value) { OwnEvents().FOnStatusMessage = std::move(Value); }
  const TORVLogMessageEvent& GetOnLogMessage() const { return Events().FOnLogMessage; }
  void SetOnLogMessage(TORVLogMessageEvent Value) { OwnEvents().FOnLogMessage = std::move(Value); }
  const TORVNotificationEvent& GetOnNotification() const { return Events().FOnNotification; }
  void SetOnNotification(TORVNotificationEvent Value) { OwnEvents().FOnNotification = std::move(Value); }

  TORVLocalDatabaseManager* FDatabaseManager = nullptr;
  TORVLocalDatabaseManager* FCurrentDatabaseManager = nullptr;
  bool FAborted = false;
  bool FStatementResult = false;
  // A script's debugger stops the run from the session's request thread
  // while the script's own thread reads it before every statement.
  std::atomic<TORVEvaluationState> FEvaluationState{esRun};
  bool FNotifyExceptions = false;
  std::optional<EORVException> FCurException;
  bool FRetryAfterException = false;
  bool FLoadingUpdates = false;
  bool FFoundErrors = false;
  TORVTableOperation FOperationType = toInsertRow;
  TORVVirtualTable* FCurrentTable = nullptr;
  TORVRowValues* FCurrentRowValues = nullptr;
  TORVRowValues* FResultRowValues = nullptr;

 private:
  const TORVEvaluatorEvents& Events() const { return FEvents != nullptr ? *FEvents : NoEvents; }
  // The set this context alone holds, made or copied when it has none.
  TORVEvaluatorEvents& OwnEvents();
  void ReleaseEvents();

  static const TORVEvaluatorEvents NoEvents;
  // Nil while no handler was ever assigned: most contexts have none.
  TORVEvaluatorEvents* FEvents = nullptr;
};

}  // namespace orv
