/*
 * Runs a script either in one go or under the debugger, and opens the dataset on the cursor it
 * returns. ExecScript leads to CreateCursor, which binds the message handlers just for the run. A
 * debug run is split: StartDebugScript binds the handlers and starts, callbacks update the state
 * flags, the step methods steer the script, and EndDebugScript fetches the cursor and unbinds.
 * FCallbackThread records which thread is inside a callback, so that UnbindHandlers can wait for
 * it and a step can tell that it is nested.
 */
#include "server/orvscript.h"

#include <chrono>
#include <exception>
#include <memory>

#include "base/orverror.h"
#include "catalog/orvcursor.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvscriptmgr.h"
#include "core/orvsessionmgr.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"
#include "server/orvparamconv.h"
#include "server/orvsqltext.h"

namespace orv {

TORVScript::TORVScript(TComponent* AOwner) : TORVStatementDataSet(AOwner) {}

// The prepared script goes while this object is still whole.
TORVScript::~TORVScript() { TORVStatementDataSet::BeforeDestruction(); }

void TORVScript::SQLChanged() {
  const TORVString Text = SQLText();
  if (TrimSQLText(Text) == TrimSQLText(FOldSQL)) return;
  FOldSQL = Text;
  if (GetComponentState().Contains(csLoading)) return;
  Disconnect();
  // The parameters come from the prepared script.
  FParams.Clear();
}

void TORVScript::ConvertSQL(int32_t TabSize) {
  TORVStringsList Lines;
  Lines.Assign(ConvertSQLToScript(SQLText(), TabSize));
  SetSQL(Lines);
}

// -------------------------------------------------------------- prepare

void TORVScript::InternalPrepare() {
  CheckNotOpen();
  if (TrimSQLText(SQLText()).empty()) DatabaseError(ORV_NO_SQL_SCRIPT_MSG);
  DoBeforePrepare();
  FScriptHandle = GetDBHandle()->PrepareScript(SQLText());
  SetParamValues(FParams, *FScriptHandle->GetParamValues());
  FPrepared = true;
  DoAfterPrepare();
}

void TORVScript::InternalUnPrepare() {
  FPrepared = false;
  TORVScriptManager* Script = FScriptHandle;
  // With the member already null, UnbindHandlers below still waits for a running callback and
  // clears the session's debug handlers, but skips the script's message handlers.
  FScriptHandle = nullptr;
  if (Script == nullptr || GetDBHandle() == nullptr) return;
  // No notification may reach this component once the script is gone.
  UnbindHandlers();
  GetDBHandle()->FreeScriptManager(Script);
}

void TORVScript::CopyParams(TParams& Value) {
  // Unprepared and with no parameters known, the script is prepared just to learn them, then
  // unprepared again on success and failure alike.
  if (!FPrepared && FParams.GetCount() == 0) {
    Prepare();
    try {
      Value.Assign(FParams);
    } catch (...) {
      UnPrepare();
      throw;
    }
    UnPrepare();
    return;
  }
  Value.Assign(FParams);
}

// ------------------------------------------------------------ execution

void TORVScript::SetupScriptExecution(bool Debugging) {
  BindMessageHandlers(*FScriptHandle, true);
  if (!Debugging) return;
  FScriptHandle->SetWantDebug(true);
  FScriptHandle->SetWantDebugExceptions(FPauseOnExceptions);
  // Always bound, so that the debug state follows the run whether or not
  // the application listens.
  TORVSessionManager& Manager = SessionManager();
  Manager.SetOnDebugNotification([this](int32_t SourceLine, const std::exception* Exception, bool) {
    // Marks this thread as inside the callback; Done clears the mark even when the handler throws.
    FCallbackThread = std::this_thread::get_id();
    const TORVScopeExit Done([this] { FCallbackThread = std::thread::id(); });
    DoDebugNotification(SourceLine, Exception);
  });
  Manager.SetOnDebugCompletion([this](bool Stopped) {
    FCallbackThread = std::this_thread::get_id();
    const TORVScopeExit Done([this] { FCallbackThread = std::thread::id(); });
    DoDebugCompletion(Stopped);
  });
}

void TORVScript::UnbindHandlers() {
  // A callback on the script's thread ends within moments of telling its
  // news; its handler may not go while it runs.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A caller that is itself inside the callback passes at once, since waiting for itself could
  // only run into the deadline. Another thread waits until the mark clears or ten seconds have
  // passed.
  while (FCallbackThread.load() != std::thread::id() && FCallbackThread.load() != std::this_thread::get_id() &&
         std::chrono::steady_clock::now() < Deadline)
    std::this_thread::yield();
  if (FScriptHandle != nullptr) BindMessageHandlers(*FScriptHandle, false);
  TORVSessionManager& Manager = SessionManager();
  Manager.SetOnDebugNotification({});
  Manager.SetOnDebugCompletion({});
}

TORVCursor* TORVScript::CreateCursor() {
  try {
    if (TrimSQLText(SQLText()).empty()) DatabaseError(ORV_NO_SQL_SCRIPT_MSG);
    if (!FPrepared) InternalPrepare();
    TORVScriptManager& Script = *FScriptHandle;
    // The prepared script may still carry the debug flag from an earlier StartDebugScript.
    Script.SetWantDebug(false);
    SetupScriptExecution(false);
    std::unique_ptr<TORVCursor> Cursor;
    try {
      AssignInputParams(FParams, *Script.GetParamValues());
      Cursor.reset(Script.Execute());
      AssignOutputParams(FParams, *Script.GetParamValues());
      FExecutionTime = Script.GetElapsedTime() / 1000.0;
    } catch (...) {
      BindMessageHandlers(Script, false);
      throw;
    }
    BindMessageHandlers(Script, false);
    return Cursor.release();
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVScript::ExecScript() { ExecuteAndOpen(); }

// ------------------------------------------------------------ debugging

void TORVScript::CheckDebugging() const {
  if (!FDebugging) DatabaseError(ORV_SCRIPT_NOT_DEBUGGING_MSG);
}

void TORVScript::CheckPrepared() const {
  if (!FPrepared) DatabaseError(ORV_SCRIPT_NOT_PREPARED_MSG);
}

void TORVScript::StartDebugScript() {
  CheckInactive();
  if (TrimSQLText(SQLText()).empty()) DatabaseError(ORV_NO_SQL_SCRIPT_MSG);
  Prepare();
  // The flags are set before Debug is called: notifications can come from the script's own thread,
  // and setting them later could overwrite a pause or completion already reported.
  FPaused = false;
  FStopped = false;
  FDebugging = true;
  DoDebugStart();
  try {
    SetupScriptExecution(true);
    AssignInputParams(FParams, *FScriptHandle->GetParamValues());
    FScriptHandle->Debug();
  } catch (...) {
    FDebugging = false;
    UnbindHandlers();
    RaiseComponentError();
  }
}

bool TORVScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  // A stopped run is not asked for a cursor; only the handlers are removed.
  if (FStopped) {
    UnbindHandlers();
    return false;
  }
  // Set before the cursor is fetched and cleared by the outer handler on failure; what the inner
  // handler raises passes through there too.
  SetDatabaseFlag(dbfOpened, true);
  try {
    TORVScriptManager& Script = *FScriptHandle;
    std::unique_ptr<TORVCursor> Cursor;
    try {
      Cursor.reset(Script.GetDebugCursor());
      AssignOutputParams(FParams, *Script.GetParamValues());
      FExecutionTime = Script.GetElapsedTime() / 1000.0;
    } catch (...) {
      UnbindHandlers();
      RaiseComponentError();
    }
    UnbindHandlers();
    AutoOpenCursor(Cursor.release());
  } catch (...) {
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
      // The open's failure is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the open's failure, not one from
    // clearing the flag.
    throw;
  }
  return true;
}

template <typename TOperation>
void TORVScript::DebugControl(TOperation Operation) {
  CheckDebugging();
  try {
    // The abort handler must stay ahead of the catch-all, or an abort would be raised as a
    // component error.
    Operation(*FScriptHandle);
  } catch (const EORVAbortException&) {
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVScript::Pause() {
  DebugControl([](TORVScriptManager& Script) { Script.Pause(); });
  // Reached only if DebugControl did not raise, so a request that raises leaves FPaused as it was.
  FPaused = true;
}

// A step asked for from within a notification runs while the session's
// handlers are set aside for the callback: they are bound again for it.
void TORVScript::RebindForNestedStep() {
  if (FCallbackThread.load() == std::this_thread::get_id()) SetupScriptExecution(true);
}

void TORVScript::StepOver() {
  // Checked ahead of DebugControl's own check, because rebinding uses FScriptHandle.
  CheckDebugging();
  RebindForNestedStep();
  DebugControl([](TORVScriptManager& Script) { Script.StepOver(); });
}

void TORVScript::Resume() {
  CheckDebugging();
  RebindForNestedStep();
  // Cleared first: the script may stop again before Resume returns.
  FPaused = false;
  DebugControl([](TORVScriptManager& Script) { Script.Resume(); });
}

void TORVScript::Stop() {
  // FStopped is not set here; DoDebugCompletion sets it when the end of the run is reported.
  DebugControl([](TORVScriptManager& Script) { Script.Stop(); });
}

template <typename TOperation>
bool TORVScript::BreakpointCall(TOperation Operation) {
  // A prepared script is enough, so breakpoints can be set before StartDebugScript.
  CheckPrepared();
  try {
    return Operation(*FScriptHandle);
  } catch (const EORVAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError();
  }
}

bool TORVScript::SetBreakpoint(int32_t LineNumber) {
  return BreakpointCall([LineNumber](TORVScriptManager& Script) { return Script.SetBreakpoint(LineNumber); });
}

bool TORVScript::BreakpointSet(int32_t LineNumber) {
  return BreakpointCall([LineNumber](TORVScriptManager& Script) { return Script.BreakpointSet(LineNumber); });
}

bool TORVScript::RemoveBreakpoint(int32_t LineNumber) {
  return BreakpointCall([LineNumber](TORVScriptManager& Script) { return Script.RemoveBreakpoint(LineNumber); });
}

void TORVScript::GetDebugVariableNames(TORVStringsList& List) {
  CheckDebugging();
  try {
    FScriptHandle->GetVariableNames(List);
  } catch (...) {
    RaiseComponentError();
  }
}

TORVDebugVariable TORVScript::GetDebugVariable(const TORVString& Name) {
  CheckDebugging();
  TORVDebugVariable Result;
  try {
    const TORVVariableData Data = FScriptHandle->GetVariableData(Name);
    Result.Name = Data.Name;
    // Engine codes 0 to 4 move up by one because vtNone takes 0: 0 becomes vtSimple, 4 becomes
    // vtStatement, and -1 or 5 gives vtNone.
    Result.VariableType = Data.VariableType >= 0 && Data.VariableType <= 4
                              ? static_cast<TORVDebugVariableType>(Data.VariableType + 1)
                              : vtNone;
    Result.Line = Data.Line;
    Result.Column = Data.Column;
    Result.DataType = Data.DataType;
    Result.Count = Data.Count;
    Result.Value = Data.Value;
  } catch (const EORVAbortException&) {
    // Starts afresh so that no partly copied field remains.
    Result = TORVDebugVariable();
    Result.VariableType = vtSimple;
  } catch (...) {
    RaiseComponentError();
  }
  return Result;
}

void TORVScript::DoDebugStart() {
  if (FOnDebugStart) FOnDebugStart(this);
}

void TORVScript::DoDebugNotification(int32_t SourceLine, const std::exception* Exception) {
  // Set before the handler runs, so that a Resume called from it clears the flag last. For an
  // exception with FPauseOnExceptions off the flag is false, yet the handler is still told.
  FPaused = Exception == nullptr || FPauseOnExceptions;
  if (!FOnDebugNotification) return;
  if (Exception == nullptr) {
    FOnDebugNotification(this, SourceLine, nullptr);
    return;
  }
  // Lives only for this call, so a handler must copy what it wants to keep.
  const EORVError Error = EORVError::Create(*Exception);
  FOnDebugNotification(this, SourceLine, &Error);
}

void TORVScript::DoDebugCompletion(bool Stopped) {
  // The three flags are updated before the handler runs, so it can already read the outcome
  // through GetStopped.
  FDebugging = false;
  FPaused = false;
  FStopped = Stopped;
  if (FOnDebugCompletion) FOnDebugCompletion(this);
}

}  // namespace orv
