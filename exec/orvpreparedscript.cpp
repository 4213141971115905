#include "exec/orvpreparedscript.h"

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "core/orvdbmgr.h"
#include "core/orvhandle.h"
#include "core/orvopstatus.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "exec/orvexecvalue.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvobjmgr.h"

namespace orv {

// ------------------------------------------------------------------ script

TORVExprToken* TORVDatabaseScript::Parse() {
  ResetCatalog();
  TORVExprParser& Parser = *Config()->GetParser();
  Parser.Initialize(this);
  return Parser.ParseScriptRoutine(TORVParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier,
                                                    poAllowTableQualifier, poAllowCursorReturn, poCheckEndRoutine});
}

// ------------------------------------------------------------ debug thread

namespace {

// A client sets and clears breakpoints while a debug run reads them before
// every statement.
std::atomic_ref<bool> BreakpointFlag(TORVExprToken& Token) { return std::atomic_ref<bool>(Token.FBreakpoint); }

}  // namespace

TORVScriptDebugThread::TORVScriptDebugThread(TORVLocalScriptManager* ScriptManagerToUse)
    : TORVThread(tpLower), FScriptManager(ScriptManagerToUse) {}

void TORVScriptDebugThread::Execute() {
  FRunningThread = std::this_thread::get_id();
  try {
    const bool Completed = FScriptManager->EvaluateScript();
    // A Stop that came too late to end the script still reports the run
    // as stopped.
    if (!Completed) FStopped = true;
  } catch (const std::exception& E) {
    FStopped = true;
    // With debug exceptions the evaluator already reported it with a pause.
    const auto* Engine = dynamic_cast<const EORVException*>(&E);
    if (!FScriptManager->GetWantDebugExceptions() && Engine != nullptr)
      FScriptManager->DoDebugNotification(Engine->ErrorLine(), Engine, false);
  } catch (...) {
    FStopped = true;
  }
  FScriptManager->DoDebugCompletion(FStopped);
}

void TORVScriptDebugThread::Notification(TORVExprToken* Token, const EORVException* Exception) {
  if (FStopped) {
    // A Stop that came before the run had a context to stop ends it here.
    FScriptManager->StopEvaluation();
    return;
  }
  if (!FScriptManager->GetSessionManager().GetOnDebugNotification()) return;
  if (!FPaused && !BreakpointFlag(*Token).load() &&
      (Exception == nullptr || !FScriptManager->GetWantDebugExceptions()))
    return;
  FPaused = true;
  // The script stands still from here until the wait ends, so the request
  // thread may read its values meanwhile.
  FWaiting = true;
  try {
    FScriptManager->DoDebugNotification(Token->FLine, Exception, true);
  } catch (...) {
    FWaiting = false;
    throw;
  }
  FEvent.WaitFor(ORVInfiniteWait);
  FWaiting = false;
}

void TORVScriptDebugThread::Continue() {
  FPaused = false;
  FEvent.Signal();
}

// A stopped run ends at its next notification; marking it paused too would
// make a notification that read FStopped just before pause and report.
void TORVScriptDebugThread::Stop() {
  FStopped = true;
  FEvent.Signal();
}

// ----------------------------------------------------------------- manager

TORVLocalScriptManager::TORVLocalScriptManager(TORVDatabaseManager* DatabaseManagerToUse,
                                               std::unique_ptr<TORVScriptHost> HostToUse)
    : FDatabaseManager(DatabaseManagerToUse), FHost(std::move(HostToUse)) {}

TORVLocalScriptManager* TORVLocalScriptManager::Create(TORVDatabaseManager* DatabaseManagerToUse,
                                                       std::unique_ptr<TORVScriptHost> HostToUse) {
  std::unique_ptr<TORVLocalScriptManager> Manager(
      new TORVLocalScriptManager(DatabaseManagerToUse, std::move(HostToUse)));
  Manager->Register();
  Manager->FScript = std::make_unique<TORVDatabaseScript>(nullptr);
  Manager->FScript->SetCatalog(Manager->FHost->GetCatalog());
  Manager->FScript->SetEffectiveUser(Manager->FHost->GetCurrentUser());
  Manager->FContext = Manager->FHost->CreateContext();
  Manager->AfterConstruction();
  return Manager.release();
}

TORVLocalScriptManager::~TORVLocalScriptManager() {
  Unregister();
  try {
    Reset();
  } catch (const std::exception& E) {
    FHost->HandleException(E, fcFreeScript);
  } catch (...) {
  }
  FResultStatement.reset();
  FScript.reset();
  if (FContext != nullptr) FHost->FreeContext(std::exchange(FContext, nullptr));
}

void TORVLocalScriptManager::Register() {
  FRegistration.Register(this, FHost->GetSessionManager().GetScriptManagers(), FDatabaseManager->GetScriptManagers(),
                         "script");
}

void TORVLocalScriptManager::Unregister() noexcept { FRegistration.Unregister(this); }

void TORVLocalScriptManager::Prepare(const TORVString& ScriptToPrepare) {
  // The parameter list refers to the values of the tokens a new text
  // replaces: it lets go of them before they are freed.
  Reset();
  GetParamValues()->DeleteAll();
  FScript->SetExpression(ScriptToPrepare);
  TORVConfigObjectManager* CatalogManager = FHost->GetCatalogManager();
  std::optional<TORVObjectReadScope> Read;
  if (CatalogManager != nullptr) Read.emplace(*CatalogManager);
  try {
    FScript->Compile();
    FHost->PrepareScript(*FContext, FScript->FTokens, *GetParamValues());
  } catch (...) {
    FScript->Unlock();
    throw;
  }
  FScript->Unlock();
}

TORVSessionManager& TORVLocalScriptManager::GetSessionManager() const { return FHost->GetSessionManager(); }

std::unique_ptr<TORVParamValues> TORVLocalScriptManager::CreateParamValues() {
  return std::make_unique<TORVReferencedParamValues>(FHost->GetSessionManager().GetCharacterSet());
}

TORVCursor* TORVLocalScriptManager::Execute() {
  EvaluateScript();
  return FResultCursor;
}

bool TORVLocalScriptManager::EvaluateScript() {
  TORVSessionManager& Session = FHost->GetSessionManager();
  FElapsedTime = 0;
  FResultCursor = nullptr;
  FResultStatement.reset();
  FHost->ExecuteStatus(stStarted, 0);
  Session.StartProgress();
  bool Completed = false;
  try {
    TORVScriptNotification Notification;
    // Only the debug run stops: an Execute after it runs straight through.
    if (FDebugThread != nullptr && FDebugThread->IsRunningThread()) {
      TORVScriptDebugThread* Thread = FDebugThread.get();
      Notification = [Thread](TORVExprToken* Token, const EORVException* Exception) {
        Thread->Notification(Token, Exception);
      };
    }
    TORVScriptResult Result;
    Completed = FHost->RunScript(*FContext, FScript->FTokens, Notification, Result);
    FResultStatement = std::move(Result.StatementValue);
    FResultCursor = Result.Cursor;
  } catch (const std::exception& E) {
    Session.EndProgress();
    FElapsedTime = Session.GetTotalProgressTime();
    FHost->ExecuteStatus(stNotCompleted, FElapsedTime);
    FHost->HandleException(E, fcExecuteScript);
    throw;
  }
  Session.EndProgress();
  FElapsedTime = Session.GetTotalProgressTime();
  FHost->ExecuteStatus(Completed ? stCompleted : stNotCompleted, FElapsedTime);
  return Completed;
}

void TORVLocalScriptManager::Reset() {
  if (FDebugThread != nullptr) {
    StopEvaluation();
    StopDebugThread();
    // The script is still running under the handler that asked: its
    // tokens are reset once the thread is gone.
    if (OnDebugThread()) return;
  }
  FResultStatement.reset();
  FResultCursor = nullptr;
  if (FScript != nullptr && FScript->FTokens != nullptr) FHost->ResetScript(*FContext, FScript->FTokens);
}

// ---------------------------------------------------------------- debugger

void TORVLocalScriptManager::DebuggerError(const TORVString& Msg) {
  throw EORVException(ORV_DEBUGGER_ERROR.Code, FormatString(ORV_DEBUGGER_ERROR.Format, {Msg}));
}

void TORVLocalScriptManager::CheckDebugging() {
  if (!FDebugging) DebuggerError(ORV_DEBUGGER_NOT_ACTIVE_DETAIL);
}

bool TORVLocalScriptManager::OnDebugThread() const {
  return FDebugThread != nullptr && FDebugThread->IsRunningThread();
}

void TORVLocalScriptManager::Debug() {
  StartDebugThread();
}

void TORVLocalScriptManager::StartDebugThread() {
  if (FDebugThread != nullptr) {
    StopEvaluation();
    StopDebugThread();
    if (OnDebugThread()) return;
  }
  FDebugging = true;
  FDebugThread = TORVThreadPtr<TORVScriptDebugThread>(new TORVScriptDebugThread(this));
  FDebugThread->AfterConstruction();
}

void TORVLocalScriptManager::StopEvaluation() { FHost->StopEvaluation(*FContext); }

void TORVLocalScriptManager::StopDebugThread() {
  if (FDebugThread == nullptr) return;
  FDebugThread->Stop();
  // Waiting here would wait for ourselves: the thread ends once the
  // handler that called returns, and a later Debug, Reset or the
  // destruction frees it.
  if (OnDebugThread()) return;
  FDebugThread->WaitFor();
  FDebugThread.reset();
  FDebugging = false;
}

void TORVLocalScriptManager::Pause() {
  CheckDebugging();
  if (FDebugThread != nullptr) FDebugThread->Pause();
}

void TORVLocalScriptManager::StepOver() {
  CheckDebugging();
  if (FDebugThread != nullptr) FDebugThread->StepOver();
}

void TORVLocalScriptManager::StepInto() { CheckDebugging(); }

void TORVLocalScriptManager::Resume() {
  CheckDebugging();
  if (FDebugThread != nullptr) FDebugThread->Continue();
}

void TORVLocalScriptManager::Stop() {
  CheckDebugging();
  StopEvaluation();
  StopDebugThread();
}

TORVCursor* TORVLocalScriptManager::GetDebugCursor() {
  // The cursor exists only once the run has ended, and the run is no
  // longer active from then on: the check would make it unreachable.
  return FResultCursor;
}

void TORVLocalScriptManager::ForgetResultCursor(const TORVCursor* Cursor) {
  TORVCursor* Expected = const_cast<TORVCursor*>(Cursor);
  FResultCursor.compare_exchange_strong(Expected, nullptr);
}

void TORVLocalScriptManager::DoDebugNotification(int32_t Line, const std::exception* Exception,
                                                 bool PauseOnException) {
  FHost->GetSessionManager().DebugNotification(Line, Exception, PauseOnException);
}

void TORVLocalScriptManager::DoDebugCompletion(bool Stopped) {
  FDebugging = false;
  FHost->GetSessionManager().DebugCompletion(Stopped);
}

void TORVLocalScriptManager::GetVariableNames(TORVStringsList& VariableNames) {
  CheckDebugging();
  FHost->GetVariableNames(FScript->FTokens, VariableNames);
}

TORVVariableData TORVLocalScriptManager::GetVariableData(const TORVString& VariableName) {
  // Values are read only while the script stands still on its event:
  // otherwise the debug thread may be changing them under the reader.
  if (!FDebugging || FDebugThread == nullptr || !FDebugThread->GetWaiting()) return TORVVariableData{};
  return FHost->GetVariableData(FScript->FTokens, VariableName);
}

// ------------------------------------------------------------- breakpoints

namespace {

// One walk of the script's body for a breakpoint on a line: the first
// statement on that line is set, cleared or read.
class TBreakpointWalk {
 public:
  TBreakpointWalk(int32_t LineNumber, int32_t Mode) : FLine(LineNumber), FMode(Mode) {}

  bool Block(TORVExprToken* Block) {
    if (Block == nullptr) return false;
    if (Clause(SlotOf(Block, BlockStatementsSlot))) return true;
    if (Statement(SlotOf(Block, BlockReturnSlot))) return true;
    return Clause(SlotOf(Block, BlockHandlerSlot));
  }

  bool FFlag = false;

 private:
  bool Clause(TORVExprToken* Clause) {
    if (Clause == nullptr) return false;
    for (int32_t I = 0; I < Clause->GetNumArguments(); ++I) {
      TORVExprToken* Item = Clause->GetArgument(I);
      if (Item == nullptr) continue;
      if (Item->FTokenType == ttBLOCK ? Block(Item) : Statement(Item)) return true;
    }
    return false;
  }

  bool Statement(TORVExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FTokenType == ttBLOCK) return Block(Token);
    if (Token->FTokenType != ttCONTROL) return Match(Token);
    switch (Token->FTokenOperator) {
      case toIF:
      case toCASE: {
        TORVExprToken* Conditions = SlotOf(Token, IfConditionsSlot);
        TORVExprToken* Blocks = SlotOf(Token, IfListsSlot);
        const int32_t Count = Blocks != nullptr ? Blocks->GetNumArguments() : 0;
        for (int32_t I = 0; I < Count; ++I) {
          TORVExprToken* Condition =
              Conditions != nullptr && I < Conditions->GetNumArguments() ? Conditions->GetArgument(I) : nullptr;
          if (Condition != nullptr && Match(Condition)) return true;
          if (Block(Blocks->GetArgument(I))) return true;
        }
        return false;
      }
      case toLOOP:
        return Block(SlotOf(Token, LoopListSlot));
      case toREPEAT:
        return Block(SlotOf(Token, RepeatListSlot)) || Match(SlotOf(Token, RepeatConditionSlot));
      case toWHILE:
        return Match(SlotOf(Token, WhileConditionSlot)) || Block(SlotOf(Token, WhileListSlot));
      case toFOR:
        return false;
      default:
        return Match(Token);
    }
  }

  bool Match(TORVExprToken* Token) {
    if (Token == nullptr || Token->FLine != FLine) return false;
    switch (FMode) {
      case 0:
        BreakpointFlag(*Token).store(true);
        break;
      case 1:
        BreakpointFlag(*Token).store(false);
        break;
      default:
        FFlag = BreakpointFlag(*Token).load();
        break;
    }
    return true;
  }

  int32_t FLine;
  int32_t FMode;
};

}  // namespace

bool TORVLocalScriptManager::FindBreakpoint(int32_t LineNumber, int32_t Mode) {
  if (FScript == nullptr || FScript->FTokens == nullptr) return false;
  TBreakpointWalk Walk(LineNumber, Mode);
  const bool Found = Walk.Block(SlotOf(FScript->FTokens, RoutineBodySlot));
  return Mode == 2 ? Found && Walk.FFlag : Found;
}

bool TORVLocalScriptManager::SetBreakpoint(int32_t LineNumber) { return FindBreakpoint(LineNumber, 0); }

bool TORVLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) { return FindBreakpoint(LineNumber, 1); }

bool TORVLocalScriptManager::BreakpointSet(int32_t LineNumber) { return FindBreakpoint(LineNumber, 2); }

}  // namespace orv
