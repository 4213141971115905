/*
 * Carries a client's database calls to the server and turns the replies into cursors, prepared
 * managers and run results. Each call builds a request, writes a server handle first and its
 * arguments after it, exchanges it, and reads the reply in the order the server wrote it. A
 * prepared manager keeps the handle its prepare returned, sends it with every run, and frees the
 * server's object when it is destroyed. Neither side marks its fields, so each version check must
 * match what that server reads or sends: one value too many or too few shifts everything behind
 * it.
 */
#include "net/orvremotedb.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvliteral.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "net/orvremotecursor.h"
#include "net/orvremotesession.h"
#include "net/orvserverlayout.h"

namespace orv {

namespace {

// Servers from 1.02 read the message flags of a procedure run.
constexpr int64_t ProcedureFlagsVersion = 10200;
// Servers from 1.06 send output parameters and the elapsed time.
constexpr int64_t OutputParamsVersion = 10600;
// Servers from 2.02 read the debugger flags of a script run.
constexpr int64_t DebugFlagsVersion = 20200;
// Servers from 2.03 read a transaction's lock timeout.
constexpr int64_t LockTimeoutVersion = 20300;
// Servers from 2.08 send a statement's result flag.
constexpr int64_t StmtResultVersion = 20800;

// The session's EndProgress however the run ends, when it was started.
class TEndProgress {
 public:
  // With Active false the guard does nothing, so a caller can declare it unconditionally and pass
  // the progress wish along.
  TEndProgress(TORVSessionManager& Session, bool Active) : FSession(Session), FActive(Active) {}
  ~TEndProgress() {
    if (FActive) FSession.EndProgress();
  }
  // A copy would end the same progress a second time.
  TEndProgress(const TEndProgress&) = delete;
  TEndProgress& operator=(const TEndProgress&) = delete;

 private:
  TORVSessionManager& FSession;
  bool FActive;
};

}  // namespace

// ---------------------------------------------------------------------------
// Database

TORVRemoteDatabaseManager::TORVRemoteDatabaseManager(TORVRemoteSessionManager* SessionManagerToUse,
                                                     int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {
  FSessionManager->GetDatabaseManagers().AddObject(this, false);
}

TORVRemoteDatabaseManager::~TORVRemoteDatabaseManager() {
  // Freeing what it holds sends requests through this object's session,
  // so it happens while the whole object still exists.
  Close(true);
  // Comes after Close, so the session still lists this database while the requests that free its
  // contents are sent.
  FSessionManager->GetDatabaseManagers().RemoveObject(this, false);
}

// The reply holds the cursor's handle, from 1.06 on a read-only flag, and then the description.
// The new cursor takes read-only from the reply and not from OpenReadOnly, while exclusive is
// taken from the caller's argument.
TORVCursor* TORVRemoteDatabaseManager::OpenTable(const TORVString& SchemaName, const TORVString& TableName,
                                                 bool OpenReadOnly, bool OpenExclusive) {
  TORVRemoteRequest Request(*FSessionManager, fcOpenTable);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  Writer.WriteString(SchemaName);
  Writer.WriteString(TableName);
  Writer.WriteBoolean(OpenReadOnly);
  Writer.WriteBoolean(OpenExclusive);
  TORVMemoryStream& Reply = Request.Exchange(TableName);
  const int32_t Handle = Reply.ReadInteger();
  // The version test must stand on the left of the &&. For a 1.05 server (10500, below 10600)
  // ReadBoolean is then not called; calling it would eat the first byte of the description.
  const bool ReadOnly = FSessionManager->ServerAtLeast(OutputParamsVersion) && Reply.ReadBoolean();
  // Held by a unique_ptr until the description is loaded, so a reply that fails to load frees the
  // cursor instead of leaking it.
  auto Cursor = std::make_unique<TORVRemoteCursor>(this, Handle, TableName, ReadOnly, OpenExclusive);
  Cursor->LoadDescription(Reply, true);
  return Cursor.release();
}

// Reads the tail of a run's reply. A handle of 0 means the run made no result: nothing more is
// read and the caller gets null. Otherwise the name, the read-only and exclusive flags and the
// description follow, in that order. The caller must have read everything before the handle.
TORVCursor* TORVRemoteDatabaseManager::ReadResultCursor(TORVMemoryStream& Reply) {
  const int32_t Handle = Reply.ReadInteger();
  if (Handle == 0) return nullptr;
  TORVString Name;
  Reply.ReadString(Name);
  const bool ReadOnly = Reply.ReadBoolean();
  const bool Exclusive = Reply.ReadBoolean();
  auto Cursor = std::make_unique<TORVRemoteCursor>(this, Handle, Name, ReadOnly, Exclusive);
  Cursor->LoadDescription(Reply, false);
  return Cursor.release();
}

// Shared by the three prepare calls: sends the database's handle and the text, then builds a
// manager of type T around the returned handle and loads its parameters from the rest of the
// reply.
template <typename T>
T* TORVRemoteDatabaseManager::Prepare(int32_t Code, const TORVString& Text) {
  // Declared before the request so that it is destroyed after it. If loading the parameters
  // throws, the request is finished first, and the manager's destructor can then send its own
  // request to free the server's object.
  std::unique_ptr<T> Manager;
  TORVRemoteRequest Request(*FSessionManager, Code);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(Text);
  TORVMemoryStream& Reply = Request.Exchange(Text);
  Manager = std::make_unique<T>(this, Reply.ReadInteger());
  // Must run on the finished object and before GetParamValues is first used on the next line.
  Manager->AfterConstruction();
  Manager->GetParamValues()->Load(Reply);
  return Manager.release();
}

TORVStatementManager* TORVRemoteDatabaseManager::PrepareStatement(const TORVString& StatementToPrepare) {
  TORVRemoteStatementManager* Manager = Prepare<TORVRemoteStatementManager>(fcPrepareStatement, StatementToPrepare);
  // The manager is listed once its prepare has fully succeeded; its destructor takes it off the
  // same list through FreeOnServer.
  GetStatementManagers().AddObject(Manager, false);
  return Manager;
}

TORVProcedureManager* TORVRemoteDatabaseManager::PrepareProcedure(const TORVString& ProcedureToPrepare) {
  TORVRemoteProcedureManager* Manager = Prepare<TORVRemoteProcedureManager>(fcPrepareProcedure, ProcedureToPrepare);
  GetProcedureManagers().AddObject(Manager, false);
  return Manager;
}

TORVScriptManager* TORVRemoteDatabaseManager::PrepareScript(const TORVString& ScriptToPrepare) {
  TORVRemoteScriptManager* Manager = Prepare<TORVRemoteScriptManager>(fcPrepareScript, ScriptToPrepare);
  GetScriptManagers().AddObject(Manager, false);
  return Manager;
}

void TORVRemoteDatabaseManager::FreeStatementManager(TORVStatementManager*& StatementManager) {
  // The caller's pointer is already null when the delete starts, so it cannot be used to reach the
  // dying manager. A second call with the same variable deletes null, which does nothing.
  delete std::exchange(StatementManager, nullptr);
}

void TORVRemoteDatabaseManager::FreeProcedureManager(TORVProcedureManager*& ProcedureManager) {
  delete std::exchange(ProcedureManager, nullptr);
}

void TORVRemoteDatabaseManager::FreeScriptManager(TORVScriptManager*& ScriptManager) {
  delete std::exchange(ScriptManager, nullptr);
}

void TORVRemoteDatabaseManager::StartTransaction(const TORVStringsArray& TableNames, int32_t LockTimeout) {
  TORVRemoteRequest Request(*FSessionManager, fcStartTransaction);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  // The count tells the server how many names to read. An empty array sends 0 and no names.
  Writer.WriteInteger(static_cast<int32_t>(TableNames.size()));
  for (const TORVString& Name : TableNames) Writer.WriteString(Name);
  // A 2.02 server (20200, below 20300) gets no timeout; LockTimeout is then dropped without an
  // error.
  if (FSessionManager->ServerAtLeast(LockTimeoutVersion)) Writer.WriteInteger(LockTimeout);
  Request.Exchange(IntToString(FServerHandle));
}

void TORVRemoteDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  TORVRemoteRequest Request(*FSessionManager, fcCommitTransaction);
  Request.Writer().WriteInteger(FServerHandle);
  // An older server commits flushed and gives the locks back whatever it
  // is asked.
  if (FSessionManager->ServerAtLeast(WireProtocolVersion.Scaled())) {
    // Both flags go out together or not at all; an older server's request ends after the handle.
    Request.Writer().WriteBoolean(Flush);
    Request.Writer().WriteBoolean(KeepLocks);
  }
  Request.Exchange(IntToString(FServerHandle));
}

void TORVRemoteDatabaseManager::Rollback() {
  TORVRemoteRequest Request(*FSessionManager, fcRollbackTransaction);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Exchange(IntToString(FServerHandle));
}

// ---------------------------------------------------------------------------
// What the prepared kinds share

template <typename TBase>
std::unique_ptr<TORVParamValues> TORVRemotePreparedManager<TBase>::CreateParamValues() {
  // Parameter values are created with the session's character set, the one the connection's
  // strings use.
  return std::make_unique<TORVParamValues>(FDatabaseManager->GetSessionManager()->GetCharacterSet());
}

// Called from the destructors of the derived managers, while the handle and the database pointer
// still exist. It must not throw there, so every failure of the request, from building it to the
// exchange, is swallowed.
template <typename TBase>
void TORVRemotePreparedManager<TBase>::FreeOnServer(TORVHandleObjects& Table, int32_t FreeCode) noexcept {
  // Stands before the request so that the manager leaves the list even when the server can't be
  // reached; the list would otherwise keep a pointer to a destroyed object.
  Table.RemoveObject(this, false);
  try {
    TORVRemoteRequest Request(*FDatabaseManager->GetSessionManager(), FreeCode);
    Request.Writer().WriteInteger(FServerHandle);
    Request.Exchange(IntToString(FServerHandle));
  } catch (...) {
    // A server that is gone has freed the object with the session.
  }
}

// The order progress, status, log is part of the request's layout and is shared by statement,
// procedure and script runs and by Debug.
template <typename TBase>
void TORVRemotePreparedManager<TBase>::WriteMessageFlags(TORVMemoryStream& Writer) {
  Writer.WriteBoolean(this->GetWantProgress());
  Writer.WriteBoolean(this->GetWantStatusMessages());
  Writer.WriteBoolean(this->GetWantLogMessages());
}

// Reads the reply of a procedure or script run. A statement's reply has more fields in another
// order and is read in its own Execute.
template <typename TBase>
TORVCursor* TORVRemotePreparedManager<TBase>::ReadRunReply(TORVMemoryStream& Reply) {
  this->GetParamValues()->LoadOutputParams(Reply);
  // For a server before 1.06 nothing is read and FElapsedTime keeps its former value.
  if (FDatabaseManager->GetSessionManager()->ServerAtLeast(OutputParamsVersion)) FElapsedTime = Reply.ReadLongWord();
  return FDatabaseManager->ReadResultCursor(Reply);
}

// The frame of every run except Debug: handle, the flags WriteFlags adds, parameter values, then
// the exchange. ReadReply gets the reply while the request still exists, and its cursor is
// returned to the caller.
template <typename TBase>
template <typename TWrite, typename TRead>
TORVCursor* TORVRemotePreparedManager<TBase>::Run(int32_t Code, bool WithProgress, TWrite WriteFlags,
                                                  TRead ReadReply) {
  TORVRemoteSessionManager& Session = *FDatabaseManager->GetSessionManager();
  TORVRemoteRequest Request(Session, Code);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  WriteFlags(Writer);
  this->GetParamValues()->Save(Writer);
  // Progress starts after the whole request is written, so a failure while saving the parameters
  // leaves no progress open.
  if (WithProgress) Session.StartProgress();
  // Created right after the start, so the progress ends when the exchange or the reading of the
  // reply throws too. Being declared after Request, it is destroyed first, and EndProgress runs
  // before the request goes.
  TEndProgress End(Session, WithProgress);
  return ReadReply(Request.Exchange(IntToString(FServerHandle)));
}

// The template's members are defined in this source file, so other sources can link to them for
// these three kinds only because of these lines; a new prepared kind needs its own. Run is a
// member template and is instantiated where the Execute methods call it.
template class TORVRemotePreparedManager<TORVStatementManager>;
template class TORVRemotePreparedManager<TORVProcedureManager>;
template class TORVRemotePreparedManager<TORVScriptManager>;

// ---------------------------------------------------------------------------
// Statement

TORVRemoteStatementManager::~TORVRemoteStatementManager() {
  FreeOnServer(FDatabaseManager->GetStatementManagers(), fcFreeStatement);
}

TORVCursor* TORVRemoteStatementManager::Execute() {
  TORVRemoteSessionManager& Session = *FDatabaseManager->GetSessionManager();
  return Run(
      fcExecuteStatement, GetWantProgress(),
      [this, &Session](TORVMemoryStream& Writer) {
        Writer.WriteBoolean(GetWantLiveResult());
        Writer.WriteBoolean(GetWantConstrained());
        Writer.WriteBoolean(GetWantExecutionPlan());
        Writer.WriteInteger(0);
        WriteMessageFlags(Writer);
        if (Session.ServerAtLeast(WireProtocolVersion.Scaled())) {
          // The same constant is handed to LoadFirstBatch when the reply is read, so that the
          // cursor knows how many rows the run read ahead. The two uses must stay equal.
          Writer.WriteInteger(TORVRemoteCursor::FirstBatchRows);
          // Fetched once into a local because the count goes out before the handles and must match
          // them. With handles 7 and 9 the request ends its flags with 2, 7, 9; with none it
          // writes a single 0.
          const std::vector<int32_t> Released = Session.TakeReleasedCursors();
          Writer.WriteInteger(static_cast<int32_t>(Released.size()));
          for (const int32_t Handle : Released) Writer.WriteInteger(Handle);
        }
      },
      [this, &Session](TORVMemoryStream& Reply) {
        // Output parameters lead a statement's reply, ahead of its flags and plan; for a server
        // before 1.06 the reply starts with the live flag.
        if (Session.ServerAtLeast(OutputParamsVersion)) GetParamValues()->LoadOutputParams(Reply);
        FLiveResult = Reply.ReadBoolean();
        Reply.ReadString(FExecutionPlan);
        FAffectedRowCount = Reply.ReadInteger();
        FElapsedTime = Reply.ReadLongWord();
        // Set to false for a server before 2.08, so the flag of an earlier run does not linger.
        FStmtResult = Session.ServerAtLeast(StmtResultVersion) ? Reply.ReadBoolean() : false;
        // Owned here until the first batch is loaded, since LoadFirstBatch can raise; the cursor
        // is then freed.
        std::unique_ptr<TORVCursor> Cursor(FDatabaseManager->ReadResultCursor(Reply));
        // The batch follows the description in the reply, and is read only when there is a cursor
        // for it. The cast holds because ReadResultCursor creates no other cursor class.
        if (Cursor != nullptr && Session.ServerAtLeast(WireProtocolVersion.Scaled()))
          static_cast<TORVRemoteCursor&>(*Cursor).LoadFirstBatch(Reply, TORVRemoteCursor::FirstBatchRows);
        return Cursor.release();
      });
}

// ---------------------------------------------------------------------------
// Procedure

TORVRemoteProcedureManager::~TORVRemoteProcedureManager() {
  FreeOnServer(FDatabaseManager->GetProcedureManagers(), fcFreeProcedure);
}

TORVCursor* TORVRemoteProcedureManager::Execute() {
  TORVRemoteSessionManager& Session = *FDatabaseManager->GetSessionManager();
  return Run(
      fcExecuteProcedure, GetWantProgress(),
      [this, &Session](TORVMemoryStream& Writer) {
        // For a server before 1.02 the parameter values follow the handle directly.
        if (Session.ServerAtLeast(ProcedureFlagsVersion)) WriteMessageFlags(Writer);
      },
      [this](TORVMemoryStream& Reply) { return ReadRunReply(Reply); });
}

// ---------------------------------------------------------------------------
// Script

TORVRemoteScriptManager::~TORVRemoteScriptManager() {
  FreeOnServer(FDatabaseManager->GetScriptManagers(), fcFreeScript);
}

TORVCursor* TORVRemoteScriptManager::Execute() {
  return Run(
      fcExecuteScript, GetWantProgress(),
      [this](TORVMemoryStream& Writer) { WriteMessageFlags(Writer); },
      [this](TORVMemoryStream& Reply) { return ReadRunReply(Reply); });
}

// Starts a run under the debugger and returns without a result: the reply's content is not read
// here. The caller fetches output parameters, elapsed time and cursor later with GetDebugCursor.
void TORVRemoteScriptManager::Debug() {
  TORVRemoteSessionManager& Session = *FDatabaseManager->GetSessionManager();
  TORVRemoteRequest Request(Session, fcDebugScript);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  WriteMessageFlags(Writer);
  // The debugger flags belong between the message flags and the parameter values; a server before
  // 2.02 would take them for the start of the parameters.
  if (Session.ServerAtLeast(DebugFlagsVersion)) {
    Writer.WriteBoolean(GetWantDebug());
    Writer.WriteBoolean(GetWantDebugExceptions());
  }
  GetParamValues()->Save(Writer);
  // The run's progress ends with GetDebugCursor.
  if (GetWantProgress()) Session.StartProgress();
  Request.Exchange();
}

TORVCursor* TORVRemoteScriptManager::GetDebugCursor() {
  TORVRemoteSessionManager& Session = *FDatabaseManager->GetSessionManager();
  // Ends the progress Debug started, even when the request or its reply fails. GetWantProgress is
  // asked again here, so it must not change between the two calls, or a start stays without its
  // end or the reverse. Unlike in Run, the guard is declared before the request and so acts after
  // the request is gone.
  TEndProgress End(Session, GetWantProgress());
  TORVRemoteRequest Request(Session, fcGetScriptCursor);
  Request.Writer().WriteInteger(FServerHandle);
  TORVMemoryStream& Reply = Request.Exchange();
  GetParamValues()->LoadOutputParams(Reply);
  FElapsedTime = Reply.ReadLongWord();
  return FDatabaseManager->ReadResultCursor(Reply);
}

// Returns the server's own answer for the line; the client keeps no list of breakpoints that could
// differ from it.
bool TORVRemoteScriptManager::LineRequest(int32_t Code, int32_t LineNumber) {
  TORVRemoteRequest Request(*FDatabaseManager->GetSessionManager(), Code);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteInteger(LineNumber);
  return Request.Exchange().ReadBoolean();
}

// For commands that need nothing but the handle. The reply is awaited so that a failure can
// surface, but no value is read from it.
void TORVRemoteScriptManager::Simple(int32_t Code) {
  TORVRemoteRequest Request(*FDatabaseManager->GetSessionManager(), Code);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Exchange();
}

bool TORVRemoteScriptManager::SetBreakpoint(int32_t LineNumber) {
  return LineRequest(fcSetScriptBreakpoint, LineNumber);
}

bool TORVRemoteScriptManager::BreakpointSet(int32_t LineNumber) { return LineRequest(fcScriptBreakpoint, LineNumber); }

bool TORVRemoteScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  return LineRequest(fcRemoveScriptBreakpoint, LineNumber);
}

// This and the four commands below change no field of the manager; the state of the run is kept by
// the server.
void TORVRemoteScriptManager::Pause() { Simple(fcPauseScript); }

void TORVRemoteScriptManager::StepOver() { Simple(fcStepOverScript); }

void TORVRemoteScriptManager::StepInto() { Simple(fcStepIntoScript); }

void TORVRemoteScriptManager::Resume() { Simple(fcResumeScript); }

void TORVRemoteScriptManager::Stop() { Simple(fcStopScript); }

void TORVRemoteScriptManager::GetVariableNames(TORVStringsList& VariableNames) {
  TORVRemoteRequest Request(*FDatabaseManager->GetSessionManager(), fcGetScriptVariableNames);
  Request.Writer().WriteInteger(FServerHandle);
  VariableNames.Load(Request.Exchange());
}

// Asks for one variable by name and fills the record from the reply, including the name, which is
// the server's and not a copy of the argument. The reads must keep this order, as the data type
// stands between the column and the count.
TORVVariableData TORVRemoteScriptManager::GetVariableData(const TORVString& VariableName) {
  TORVRemoteRequest Request(*FDatabaseManager->GetSessionManager(), fcGetScriptVariableData);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(VariableName);
  TORVMemoryStream& Reply = Request.Exchange();
  TORVVariableData Data;
  Reply.ReadString(Data.Name);
  Data.VariableType = Reply.ReadInteger();
  Data.Line = Reply.ReadInteger();
  Data.Column = Reply.ReadInteger();
  Reply.ReadString(Data.DataType);
  Data.Count = Reply.ReadInteger();
  Reply.ReadString(Data.Value);
  return Data;
}

}  // namespace orv
