// A database reached through a remote session, and the statements,
// procedures and scripts prepared on it: each operation is one request on
// the object's server handle, and each object the server makes in reply
// gets a client object that carries the new handle.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvdbmgr.h"
#include "core/orvprocmgr.h"
#include "core/orvscriptmgr.h"
#include "core/orvstmtmgr.h"
#include "net/orvremotecursor.h"

namespace orv {

class TORVMemoryStream;
class TORVRemoteSessionManager;

// Registered in the session's database table while it lives; Close (also
// from the destructor) frees its scripts, procedures, statements and
// cursors, each of which frees its server object.
class TORVRemoteDatabaseManager : public TORVDatabaseManager {
 public:
  TORVRemoteDatabaseManager(TORVRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse);
  ~TORVRemoteDatabaseManager() override;

  TORVCursor* OpenTable(const TORVString& SchemaName, const TORVString& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // Nothing is created when the server refuses.
  TORVStatementManager* PrepareStatement(const TORVString& StatementToPrepare) override;
  TORVProcedureManager* PrepareProcedure(const TORVString& ProcedureToPrepare) override;
  TORVScriptManager* PrepareScript(const TORVString& ScriptToPrepare) override;
  void FreeStatementManager(TORVStatementManager*& StatementManager) override;
  void FreeProcedureManager(TORVProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TORVScriptManager*& ScriptManager) override;
  void StartTransaction(const TORVStringsArray& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  // The result cursor of an Execute reply: nil for handle 0.
  TORVCursor* ReadResultCursor(TORVMemoryStream& Reply);

  TORVRemoteSessionManager* GetSessionManager() const { return FSessionManager; }
  int32_t GetServerHandle() const { return FServerHandle; }
  TORVResultDescriptionSlot& GetResultDescription() { return FResultDescription; }

 private:
  // Sends Code with the handle and Text; the reply's new handle.
  template <typename T>
  T* Prepare(int32_t Code, const TORVString& Text);

  TORVRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
  // Outlives the cursors, which Close frees.
  TORVResultDescriptionSlot FResultDescription;
};

// What the three prepared kinds share: the database, the server handle,
// the elapsed time of the last run, registration in the database's table
// of Kind and the free request (FreeCode) when they go.
template <typename TBase>
class TORVRemotePreparedManager : public TBase {
 public:
  // Registers in the database's table after the parameter list exists:
  // call AfterConstruction once (the database's Prepare does).
  TORVRemotePreparedManager(TORVRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse)
      : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {}

  std::unique_ptr<TORVParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() override { return FElapsedTime; }

  TORVRemoteDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  int32_t GetServerHandle() const { return FServerHandle; }

 protected:
  // Leaves the table, then asks the server to free its object; nothing of
  // this raises.
  void FreeOnServer(TORVHandleObjects& Table, int32_t FreeCode) noexcept;
  // Writes the parameters, runs the exchange of Code between the session's
  // StartProgress and EndProgress when progress is wanted, and reads the
  // output parameters, elapsed time and cursor through ReadReply.
  template <typename TWrite, typename TRead>
  TORVCursor* Run(int32_t Code, bool WithProgress, TWrite WriteFlags, TRead ReadReply);
  // WantProgress, WantStatusMessages, WantLogMessages.
  void WriteMessageFlags(TORVMemoryStream& Writer);
  // Output parameters, the elapsed time (servers from 1.06) and the result
  // cursor of a procedure or script run.
  TORVCursor* ReadRunReply(TORVMemoryStream& Reply);

  TORVRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};

class TORVRemoteStatementManager : public TORVRemotePreparedManager<TORVStatementManager> {
 public:
  using TORVRemotePreparedManager::TORVRemotePreparedManager;
  ~TORVRemoteStatementManager() override;

  TORVCursor* Execute() override;
  bool GetLiveResult() override { return FLiveResult; }
  TORVString GetExecutionPlan() override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
  bool GetStmtResult() override { return FStmtResult; }

 private:
  bool FLiveResult = false;
  TORVString FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  bool FStmtResult = false;
};

class TORVRemoteProcedureManager : public TORVRemotePreparedManager<TORVProcedureManager> {
 public:
  using TORVRemotePreparedManager::TORVRemotePreparedManager;
  ~TORVRemoteProcedureManager() override;

  TORVCursor* Execute() override;
};

class TORVRemoteScriptManager : public TORVRemotePreparedManager<TORVScriptManager> {
 public:
  using TORVRemotePreparedManager::TORVRemotePreparedManager;
  ~TORVRemoteScriptManager() override;

  TORVCursor* Execute() override;
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // Starts the run under the debugger; GetDebugCursor ends it.
  void Debug() override;
  TORVCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  void GetVariableNames(TORVStringsList& VariableNames) override;
  TORVVariableData GetVariableData(const TORVString& VariableName) override;

 private:
  bool LineRequest(int32_t Code, int32_t LineNumber);
  void Simple(int32_t Code);
};

}  // namespace orv
