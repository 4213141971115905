/*
 * Opens a stored routine, binds its parameters and runs its body, handing any result cursor to the
 * caller. Prepare must come before Execute, and for a nested call PushParams and PopParams bracket
 * the run with the same argument token. The parameter list refers to values held in the routine's
 * definition, so it is rebuilt whenever those may have changed. The manager also keeps the
 * statement value behind each cursor it hands over until that cursor is gone.
 */
#include "exec/orvpreparedproc.h"

#include <stdexcept>
#include <utility>

#include "base/orvfunccode.h"
#include "catalog/orvcursor.h"
#include "catalog/orvroutine.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvopstatus.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "eval/orvviewmgr.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

TORVLocalProcedureManager::TORVLocalProcedureManager(TORVDatabaseManager* DatabaseManagerToUse,
                                                     std::unique_ptr<TORVProcedureHost> HostToUse)
    : FDatabaseManager(DatabaseManagerToUse), FHost(std::move(HostToUse)) {}

TORVLocalProcedureManager* TORVLocalProcedureManager::Create(TORVDatabaseManager* DatabaseManagerToUse,
                                                             std::unique_ptr<TORVProcedureHost> HostToUse) {
  std::unique_ptr<TORVLocalProcedureManager> Manager(
      new TORVLocalProcedureManager(DatabaseManagerToUse, std::move(HostToUse)));
  // Registration comes last, so the managers' lists receive this one only once it has its context.
  // A throw before release destroys it again.
  Manager->AfterConstruction();
  Manager->FContext = Manager->FHost->CreateContext();
  Manager->Register();
  return Manager.release();
}

TORVLocalProcedureManager::~TORVLocalProcedureManager() {
  // Comes first, so that the manager is out of the lists before its parts are taken down.
  Unregister();
  TORVFirstFailure Steps;
  // A handed-over cursor stays the caller's; only the values go.
  Steps.Run([&] { FReturnedCursors.clear(); });
  Steps.Run([&] { Reset(); });
  if (FContext != nullptr) Steps.Run([&] { FHost->FreeContext(FContext); });
  try {
    // The steps above are collected so that one failure does not skip the rest. It is rethrown
    // inside this try because an exception must not leave a destructor; the host gets it instead.
    Steps.Rethrow();
  } catch (const std::exception& Exception) {
    WhileUnwinding([&] { FHost->HandleException(Exception, fcFreeProcedure); });
  }
}

void TORVLocalProcedureManager::Register() {
  FRegistration.Register(this, FHost->GetSessionManager().GetProcedureManagers(),
                         FDatabaseManager->GetProcedureManagers(), "procedure");
}

void TORVLocalProcedureManager::Unregister() noexcept { FRegistration.Unregister(this); }

void TORVLocalProcedureManager::Prepare(const TORVString& ProcedureToPrepare) {
  // Closes the routine prepared before. If OpenRoutine then throws, no routine is set and Execute
  // refuses to run.
  Reset();
  FRoutineManager = FHost->OpenRoutine(ProcedureToPrepare);
  PrepareParams();
}

void TORVLocalProcedureManager::Reset() {
  TORVRoutineManager* Manager = FRoutineManager;
  if (Manager == nullptr) return;
  // Cleared before the calls that may throw, so a later Reset, such as the destructor's, does not
  // close the same routine twice.
  FRoutineManager = nullptr;
  // The list refers to the definition's values, which the routine's close
  // may free.
  GetParamValues()->DeleteAll();
  FHost->CloseRoutine(Manager);
}

std::unique_ptr<TORVParamValues> TORVLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TORVReferencedParamValues>(FHost->GetSessionManager().GetCharacterSet());
}

TORVCatalog* TORVLocalProcedureManager::GetCatalog() { return FHost->GetCatalog(); }

TORVExprToken* TORVLocalProcedureManager::GetDefinition() const {
  return FRoutineManager != nullptr ? FRoutineManager->GetRoutine()->GetDefinition().FTokens : nullptr;
}

// Null when nothing is prepared or the routine declares no result; callers test for it.
TORVExprToken* TORVLocalProcedureManager::GetResultToken() const {
  return SlotOf(SlotOf(GetDefinition(), RoutineReturnsSlot), FirstItemSlot);
}

TORVValue* TORVLocalProcedureManager::GetResultValue() {
  TORVExprToken* Result = GetResultToken();
  return Result != nullptr ? Result->FValue.get() : nullptr;
}

// Fills the list in declaration order with the result last: two parameters and a result give
// entries 0, 1 and 2, the result being 2. The entries are plain pointers, so call this again after
// anything that may replace a token's value.
void TORVLocalProcedureManager::AddParams() {
  TORVParamValues& Params = *GetParamValues();
  Params.DeleteAll();
  TORVExprToken* List = SlotOf(GetDefinition(), RoutineParamsSlot);
  for (int32_t Index = 0; Index < (List != nullptr ? List->GetNumArguments() : 0); ++Index)
    Params.Add(List->GetArgument(Index)->FValue.get());
  if (TORVExprToken* Result = GetResultToken()) Params.Add(Result->FValue.get());
}

// Has the host provide a value for each token first, because AddParams takes FValue as it finds
// it.
void TORVLocalProcedureManager::PrepareParams() {
  GetParamValues()->DeleteAll();
  TORVExprToken* List = SlotOf(GetDefinition(), RoutineParamsSlot);
  for (int32_t Index = 0; Index < (List != nullptr ? List->GetNumArguments() : 0); ++Index)
    FHost->GetValue(List->GetArgument(Index));
  if (TORVExprToken* Result = GetResultToken()) FHost->GetValue(Result);
  AddParams();
}

// Decides by position whether a call sets the parameter's value aside: not for an input-output
// one, nor where the call gives no argument. PushParams and PopParams both ask it, so it must
// answer the same before and after the body. Needs a prepared routine with a parameter list and
// Index within it.
bool TORVLocalProcedureManager::SavesParam(TORVExprToken* ParamsToken, int32_t Index) const {
  TORVExprToken* Param = SlotOf(GetDefinition(), RoutineParamsSlot)->GetArgument(Index);
  if (Param->FTokenOperator == toINPUTOUTPUT) return false;
  TORVExprToken* Argument = SlotOf(ParamsToken, Index);
  if (Argument == nullptr) return false;
  // The call passes this very parameter on: the callee gets the value the
  // caller holds, and the caller's value needs no saving.
  return Argument->FTokenType != ttPARAMREF || Argument->FSourceToken != Param;
}

void TORVLocalProcedureManager::PushParams(TORVExprToken* ParamsToken) {
  TORVExprToken* List = SlotOf(GetDefinition(), RoutineParamsSlot);
  for (int32_t Index = 0; Index < (List != nullptr ? List->GetNumArguments() : 0); ++Index) {
    if (!SavesParam(ParamsToken, Index)) continue;
    TORVExprToken* Param = List->GetArgument(Index);
    FHost->PushValue(Param);
    FHost->GetValue(Param);
  }
  // Without this, a body that sets no result would answer with the value of an earlier call.
  if (TORVExprToken* Result = GetResultToken()) FHost->GetValue(Result)->SetNull(true);
  AddParams();
}

// Undoes PushParams and needs the same token, or pushes and pops would not match. It runs
// backwards: values pushed for 0, 1, 2 are popped as 2, 1, 0. The result is not popped, so it is
// still there to read after the call.
void TORVLocalProcedureManager::PopParams(TORVExprToken* ParamsToken) {
  TORVExprToken* List = SlotOf(GetDefinition(), RoutineParamsSlot);
  for (int32_t Index = (List != nullptr ? List->GetNumArguments() : 0) - 1; Index >= 0; --Index)
    if (SavesParam(ParamsToken, Index)) FHost->PopValue(List->GetArgument(Index));
  AddParams();
}

// Empties the cursor field before freeing, so a repeated call cannot free it twice. The statement
// value goes after the cursor that came from it.
void TORVLocalProcedureManager::FreeDetached(TORVDetachedCursor& Detached) {
  TORVCursor* Cursor = Detached.Cursor;
  Detached.Cursor = nullptr;
  if (Cursor != nullptr) FHost->FreeCursor(Cursor);
  Detached.StatementValue.reset();
}

void TORVLocalProcedureManager::DropFreedCursors() {
  TORVHandleObjects& Cursors = FDatabaseManager->GetCursors();
  // The caller may free a cursor without telling this manager. Comparing the pointer as well as
  // looking up the handle also drops an entry whose handle now finds another cursor.
  std::erase_if(FReturnedCursors,
                [&](const TReturnedCursor& Entry) { return Cursors.FindObject(Entry.Handle) != Entry.Cursor; });
}

TORVCursor* TORVLocalProcedureManager::RunBody(TORVRoutine& Routine) {
  TORVExprToken* Definition = GetDefinition();
  TORVExprToken* ResultCursor = SlotOf(Definition, RoutineResultCursorSlot);
  // The caller's right to the routine was checked when it was opened; the
  // body works with System's.
  FHost->PushSystemUser();
  // Each guard follows directly on the step it undoes, so a throw from NewContext still restores
  // the user. On leaving, the context is restored first and the user second. Both are still in
  // force while the result cursor is detached, on success and on failure.
  TORVScopeExit User([this] { FHost->PopCurrentUser(); });
  TORVEvaluatorContext* Saved = FHost->NewContext(*FContext);
  TORVScopeExit Context([this, Saved] { FHost->RestoreContext(Saved); });
  try {
    if (Routine.GetImplementationType() == riSQL)
      FHost->EvaluateRoutine(Definition);
    else
      Routine.CallExternalRoutine(*GetParamValues());
  } catch (...) {
    // A cursor the body opened for its caller is answered to no one: it
    // is freed here, or it would stay in the database's cursor table.
    WhileUnwinding([&] {
      TORVDetachedCursor Detached = FHost->DetachReturnCursor(ResultCursor);
      FreeDetached(Detached);
    });
    throw;
  }
  TORVDetachedCursor Detached = FHost->DetachReturnCursor(ResultCursor);
  // With FFreeReturnCursorStatement set, even an opened cursor is freed and the caller gets null.
  if (Detached.Cursor == nullptr || FFreeReturnCursorStatement) {
    FreeDetached(Detached);
    return nullptr;
  }
  TORVCursor* Cursor = Detached.Cursor;
  // The handle is stored beside the pointer so that DropFreedCursors can later tell whether the
  // cursor still exists without touching it.
  FReturnedCursors.push_back({Cursor->GetHandle(), Cursor, std::move(Detached.StatementValue)});
  return Cursor;
}

TORVCursor* TORVLocalProcedureManager::Execute() {
  if (FRoutineManager == nullptr) throw std::logic_error("a procedure executed before it was prepared");
  FElapsedTime = 0;
  DropFreedCursors();
  TORVRoutine& Routine = *FRoutineManager->GetRoutine();
  TORVSessionManager& Session = FHost->GetSessionManager();
  TORVCursor* Cursor = nullptr;
  try {
    // Inside another routine, status and progress are left alone, and FElapsedTime stays 0.
    if (!FInRoutine) {
      FHost->ExecuteStatus(stStarted, Routine, 0);
      Session.StartProgress();
    }
    Cursor = RunBody(Routine);
    if (!FInRoutine) {
      Session.EndProgress();
      FElapsedTime = Session.GetTotalProgressTime();
      FHost->ExecuteStatus(stCompleted, Routine, FElapsedTime);
    }
    return Cursor;
  } catch (const std::exception& Exception) {
    WhileUnwinding([&] {
      // Null when RunBody itself failed, as it has then freed its cursor. It is set only when a
      // later step threw, such as the completed status; the entry RunBody added is then the last
      // in the list.
      if (Cursor == nullptr) return;
      // Handed over, but the execution fails after all: nobody gets it.
      TORVDetachedCursor Detached{Cursor, std::move(FReturnedCursors.back().StatementValue)};
      FReturnedCursors.pop_back();
      FreeDetached(Detached);
    });
    if (!FInRoutine) {
      WhileUnwinding([&] { Session.EndProgress(); });
      FElapsedTime = Session.GetTotalProgressTime();
      WhileUnwinding([&] { FHost->ExecuteStatus(stNotCompleted, Routine, FElapsedTime); });
    }
    // Reached after the cleanup, with the original exception. If the host returns, the rethrow
    // passes that same exception on to the caller.
    FHost->HandleException(Exception, fcExecuteProcedure);
    throw;
  }
}

}  // namespace orv
