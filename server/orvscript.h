// The script component: a script of the procedural language run on a
// database component, with a step debugger. A script that returns a cursor
// shows it as a dataset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "server/orvstmtdataset.h"

namespace orv {

class EORVError;
class TORVCursor;
class TORVScript;
class TORVScriptManager;

enum TORVDebugVariableType : uint8_t { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

// One variable of a paused script.
struct TORVDebugVariable {
  TORVString Name;
  TORVDebugVariableType VariableType = vtNone;
  int32_t Line = 0;
  int32_t Column = 0;
  TORVString DataType;
  int32_t Count = 0;
  TORVString Value;
};

// SourceLine is where the script stopped; Error is nil unless an exception
// stopped it.
using TORVScriptDebugNotificationEvent =
    std::function<void(TORVScript* Sender, int32_t SourceLine, const EORVError* Error)>;

// Debug state: FDebugging from StartDebugScript until the completion,
// FPaused while the script waits at a line, FStopped when the last run was
// stopped. Locally the debugger's notifications come from the script's own
// thread, so the three are atomic; the component takes no lock. The
// session's handlers are changed only outside a callback or from within
// it (a step asked for by the notification's handler).
class TORVScript : public TORVStatementDataSet {
 public:
  explicit TORVScript(TComponent* AOwner);
  ~TORVScript() override;

  // Runs the script: a returned cursor opens the dataset.
  void ExecScript();
  // Value gets the script's parameters (preparing for them when needed).
  void CopyParams(TParams& Value);
  // The ";"-separated statements of the lines become a script that runs
  // each with EXECUTE IMMEDIATE.
  void ConvertSQL(int32_t TabSize);
  TORVScriptManager* GetScriptHandle() const { return FScriptHandle; }
  bool GetPauseOnExceptions() const { return FPauseOnExceptions; }
  void SetPauseOnExceptions(bool Value) { FPauseOnExceptions = Value; }

  // Debugging.
  void StartDebugScript();
  // After the run: False when it was stopped, else the dataset opens on its
  // cursor (when it returned one) and True.
  bool EndDebugScript();
  bool SetBreakpoint(int32_t LineNumber);
  bool BreakpointSet(int32_t LineNumber);
  bool RemoveBreakpoint(int32_t LineNumber);
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(TORVStringsList& List);
  TORVDebugVariable GetDebugVariable(const TORVString& Name);
  bool GetDebugging() const { return FDebugging; }
  bool GetPaused() const { return FPaused; }
  bool GetStopped() const { return FStopped; }

  void SetOnDebugStart(TDataSetNotifyEvent Value) { FOnDebugStart = std::move(Value); }
  void SetOnDebugNotification(TORVScriptDebugNotificationEvent Value) { FOnDebugNotification = std::move(Value); }
  void SetOnDebugCompletion(TDataSetNotifyEvent Value) { FOnDebugCompletion = std::move(Value); }

  void PSExecute() override { ExecScript(); }

 protected:
  TORVCursor* CreateCursor() override;
  void SQLChanged() override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;

  virtual void DoDebugStart();
  virtual void DoDebugNotification(int32_t SourceLine, const std::exception* Exception);
  virtual void DoDebugCompletion(bool Stopped);

 private:
  // The message handlers, and with Debugging the debugger's.
  void SetupScriptExecution(bool Debugging);
  void UnbindHandlers();
  void RebindForNestedStep();
  void CheckDebugging() const;
  void CheckPrepared() const;
  // Runs Operation on the script manager; an engine abort is swallowed.
  template <typename TOperation>
  void DebugControl(TOperation Operation);
  // Runs Operation on the prepared script manager; an engine abort gives
  // False.
  template <typename TOperation>
  bool BreakpointCall(TOperation Operation);

  TORVScriptManager* FScriptHandle = nullptr;
  std::atomic<bool> FDebugging{false};
  bool FPauseOnExceptions = false;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // The thread inside a debugger callback of this component, else none.
  // Locally that is the script's thread: the session's handlers must not
  // change under a callback that is still running.
  std::atomic<std::thread::id> FCallbackThread{};
  TDataSetNotifyEvent FOnDebugStart;
  TORVScriptDebugNotificationEvent FOnDebugNotification;
  TDataSetNotifyEvent FOnDebugCompletion;
};

}  // namespace orv
