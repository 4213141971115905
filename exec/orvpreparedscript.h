// The prepared script of a local session and its debugger. A script is a
// block of the procedural language with parameters, run once per Execute
// on the session's evaluator; a debug run runs it on a thread of its own
// that stops before statements and waits for the client's next step.
//
// The debug thread stops before a statement whose token carries a
// breakpoint, after Pause or StepOver, tells the session and waits on its
// event. The request thread steps, resumes and stops it; it reads the
// script's values only while that thread waits, and a Stop or Reset from a
// notification handler (the debug thread itself) only sets the stop flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "base/orvtype.h"
#include "catalog/orvcatalogexpr.h"
#include "core/orvhandle.h"
#include "core/orvopstatus.h"
#include "core/orvscriptmgr.h"
#include "core/orvsync.h"
#include "core/orvthread.h"

namespace orv {

class TORVCursor;
class TORVDatabaseManager;
class TORVEvaluatorContext;
class TORVExprToken;
class TORVCatalog;
class TORVConfigObjectManager;
class TORVLocalScriptManager;
class TORVParamValues;
class TORVSessionManager;
class TORVStatementValue;
class TORVStringsList;
class TORVUser;

// What a completed run hands over: the cursor of its RETURN, with the
// statement value it needs, which has forgotten it without closing it.
struct TORVScriptResult {
  TORVCursor* Cursor = nullptr;
  std::unique_ptr<TORVStatementValue> StatementValue;
};

using TORVScriptNotification = std::function<void(TORVExprToken* Token, const EORVException* Exception)>;

// What a script manager asks of the session and database it runs in; the
// local session implements it (TORVLocalScriptHost). One host serves one
// manager. A debug run calls RunScript on its own thread while the request
// thread may call StopEvaluation; the variable inspection belongs to the
// request thread and only while the script waits.
class TORVScriptHost {
 public:
  virtual ~TORVScriptHost() = default;

  virtual TORVSessionManager& GetSessionManager() = 0;
  // The session's current user, whom the script's catalog lets see objects.
  virtual TORVUser* GetCurrentUser() = 0;
  // The database's catalog and the manager of its file, whose read lock a
  // compile holds.
  virtual TORVCatalog* GetCatalog() = 0;
  virtual TORVConfigObjectManager* GetCatalogManager() = 0;
  // The manager's own context, bound to the database; progress, status and
  // log messages go to the session. Freed with FreeContext.
  virtual TORVEvaluatorContext* CreateContext() = 0;
  virtual void FreeContext(TORVEvaluatorContext* Context) = 0;
  // In a copy of Context: the script's tokens initialized, then each
  // parameter evaluated and its value referred to by Params.
  virtual void PrepareScript(TORVEvaluatorContext& Context, TORVExprToken* Script, TORVParamValues& Params) = 0;
  // The evaluator state of the script's tokens reset in a copy of Context.
  virtual void ResetScript(TORVEvaluatorContext& Context, TORVExprToken* Script) = 0;
  // Runs the script in a copy of Context; with Notification the copy tells
  // it before each statement and for each exception. True when the run was
  // not stopped; then Result holds the cursor of its RETURN.
  virtual bool RunScript(TORVEvaluatorContext& Context, TORVExprToken* Script,
                         const TORVScriptNotification& Notification, TORVScriptResult& Result) = 0;
  // Ends the run of Context at its next statement; any thread.
  virtual void StopEvaluation(TORVEvaluatorContext& Context) = 0;
  // The parameters, then the outermost block's declared names (a cursor's
  // statement after the cursor).
  virtual void GetVariableNames(TORVExprToken* Script, TORVStringsList& VariableNames) = 0;
  // The first parameter or declaration named VariableName (case ignored),
  // or the record with VariableType -1.
  virtual TORVVariableData GetVariableData(TORVExprToken* Script, const TORVString& VariableName) = 0;
  // The session's execution status of the script (0 started, 1 not
  // completed, 2 completed, with the time) and its error log.
  virtual void ExecuteStatus(TORVOperationStatus Status, uint32_t ElapsedTime) = 0;
  virtual void HandleException(const std::exception& Exception, int32_t FunctionCode) = 0;
};

// The compiled text of a script, on the catalog of its database.
class TORVDatabaseScript : public TORVCatalogRoutine {
 public:
  using TORVCatalogRoutine::TORVCatalogRoutine;

  TORVString GetTypeName() const override { return u"script"; }
  TORVExprToken* Parse() override;
};

// Runs the script of one debug run. Two threads share it: this one, which
// runs the script and waits on FEvent before a statement it stops at, and
// the session's request thread, which steps, resumes or stops it. The
// flags are atomics; FWaiting is True only while this thread is stopped
// on FEvent, which is the only time the request thread may read the
// script's values.
class TORVScriptDebugThread : public TORVThread {
 public:
  explicit TORVScriptDebugThread(TORVLocalScriptManager* ScriptManagerToUse);

  // Before each statement (Exception nil) and for each exception.
  void Notification(TORVExprToken* Token, const EORVException* Exception);
  void Pause() { FPaused = true; }
  void StepOver() { FEvent.Signal(); }
  void Continue();
  void Stop();

  bool GetStopped() const { return FStopped; }
  bool GetWaiting() const { return FWaiting; }
  // Whether the caller is this thread (a notification handler).
  bool IsRunningThread() const { return FRunningThread.load() == std::this_thread::get_id(); }

 protected:
  void Execute() override;

 private:
  TORVLocalScriptManager* FScriptManager;
  TORVEvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FWaiting{false};
  std::atomic<std::thread::id> FRunningThread{};
};

// A prepared script of a local database. Lives from Create to its
// destruction, which the database manager's FreeScriptManager or Close
// does: the database's script table owns it. Registered in the session's
// and the database's script tables under the same handle (the session
// gives it out).
class TORVLocalScriptManager : public TORVScriptManager {
 public:
  // Made, registered and given its script, context and parameter list; a
  // failure frees it again and passes on.
  static TORVLocalScriptManager* Create(TORVDatabaseManager* DatabaseManagerToUse,
                                        std::unique_ptr<TORVScriptHost> HostToUse);
  // Unregisters, resets and frees the script and context; a failure is
  // logged (362) and ends here, since a destructor raises nothing.
  ~TORVLocalScriptManager() override;
  TORVLocalScriptManager(const TORVLocalScriptManager&) = delete;
  TORVLocalScriptManager& operator=(const TORVLocalScriptManager&) = delete;

  // Compiles ScriptToPrepare and makes its parameter list; a compile error
  // raises the engine's error with the catalog unlocked.
  void Prepare(const TORVString& ScriptToPrepare);

  std::unique_ptr<TORVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  TORVCursor* Execute() override;
  void Reset() override;

  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  void Debug() override;
  // The cursor the last run RETURNed; also once the debug run has ended.
  TORVCursor* GetDebugCursor() override;
  // The returned cursor's owner frees it: the script no longer names it.
  // Nothing when Cursor is another.
  void ForgetResultCursor(const TORVCursor* Cursor);
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TORVStringsList& VariableNames) override;
  TORVVariableData GetVariableData(const TORVString& VariableName) override;

  // True when the script ran to its end.
  bool EvaluateScript();
  // Ends the script's run at its next statement; any thread.
  void StopEvaluation();
  void DoDebugNotification(int32_t Line, const std::exception* Exception, bool PauseOnException);
  void DoDebugCompletion(bool Stopped);
  bool GetDebugging() const { return FDebugging; }
  // Whether a debug run stands still at a pause now: a Pause or StepInto
  // then leaves it there and no notification follows.
  bool GetPaused() const { return FDebugging && FDebugThread != nullptr && FDebugThread->GetWaiting(); }
  // Whether the debug run is over for good: ended, with its thread gone or
  // finished, so that no notification or completion can follow.
  bool GetRunOver() const { return !FDebugging && (FDebugThread == nullptr || FDebugThread->GetFinished()); }

  TORVDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  TORVSessionManager& GetSessionManager() const;
  TORVDatabaseScript* GetScript() const { return FScript.get(); }
  TORVScriptHost& GetHost() const { return *FHost; }

 protected:
  TORVLocalScriptManager(TORVDatabaseManager* DatabaseManagerToUse, std::unique_ptr<TORVScriptHost> HostToUse);

  [[noreturn]] virtual void DebuggerError(const TORVString& Msg);

 private:
  void Register();
  void Unregister() noexcept;
  void CheckDebugging();
  void StartDebugThread();
  void StopDebugThread();
  bool OnDebugThread() const;
  // Mode 0 sets, 1 clears, 2 reads the breakpoint of the first statement
  // on LineNumber.
  bool FindBreakpoint(int32_t LineNumber, int32_t Mode);

  TORVDatabaseManager* FDatabaseManager;
  std::unique_ptr<TORVScriptHost> FHost;
  std::unique_ptr<TORVDatabaseScript> FScript;
  TORVEvaluatorContext* FContext = nullptr;
  // Written by the run (possibly the debug thread), read once it ended.
  std::atomic<uint32_t> FElapsedTime{0};
  std::atomic<TORVCursor*> FResultCursor{nullptr};
  // The statement value the returned cursor needs while the client reads it.
  std::unique_ptr<TORVStatementValue> FResultStatement;
  TORVThreadPtr<TORVScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
  TORVHandleRegistration FRegistration;
};

}  // namespace orv
