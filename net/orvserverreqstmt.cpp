#include "net/orvserverreqstmt.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvparam.h"
#include "core/orvprocmgr.h"
#include "core/orvscriptmgr.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedscript.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvtablecursor.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverlayout.h"
#include "net/orvserverreqcursor.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"

namespace orv {

// Named apart: the unity build shares one unit among the folder's files.
namespace serverstmt {
namespace {

// Layouts of the scalar fields, by request; the handle comes first in
// every request and is read apart.

// Wants: WantProgress, WantStatusMessages, WantLogMessages, in this order.
// 251, after the handle.
// From the wire's version the wants are followed by the rows the first
// batch reads ahead and the count of the cursors to free before the run
// (their handles follow, then the parameter list).
constexpr TORVWireField ExecuteStatementRequest[] = {
    {wkBoolean}, {wkBoolean}, {wkBoolean}, {wkInt32}, {wkBoolean}, {wkBoolean}, {wkBoolean},
    {wkInt32, WireFrom(WireProtocolVersion)}, {wkInt32, WireFrom(WireProtocolVersion)}};
enum { esWantLiveResult, esWantConstrained, esWantExecutionPlan, esUnused, esWants, esFirstRows = 7, esFreedCursors };
// A client frees at most this many cursors with one run; it sends Free
// Cursor for the others.
constexpr int32_t MaxFreedCursors = 64;
// The reply to a client of the wire's version carries, after a result
// cursor's description, the state and rows First Row would answer.
constexpr TORVWireVersions StatementFirstBatch = WireFrom(WireProtocolVersion);
// 261, after the handle: clients before 1.02 send no wants.
constexpr TORVWireField ExecuteProcedureRequest[] = {{wkBoolean, WireFrom(WireVersion(1, 2))},
                                                     {wkBoolean, WireFrom(WireVersion(1, 2))},
                                                     {wkBoolean, WireFrom(WireVersion(1, 2))}};
// 361, after the handle.
constexpr TORVWireField ExecuteScriptRequest[] = {{wkBoolean}, {wkBoolean}, {wkBoolean}};
// 363, after the handle.
constexpr TORVWireField DebugScriptRequest[] = {
    {wkBoolean}, {wkBoolean}, {wkBoolean}, {wkBoolean}, {wkBoolean, WireFrom(WireVersion(2, 2))}};
enum { dsWants, dsWantDebug = 3, dsWantDebugExceptions };
// 251's reply after the output parameters (which clients read from 1.06)
// and before the cursor part.
constexpr TORVWireVersions StatementOutputParams = WireFrom(WireVersion(1, 6));
constexpr TORVWireField ExecuteStatementReply[] = {
    {wkBoolean}, {wkString}, {wkInt32}, {wkInt32}, {wkBoolean, WireFrom(WireVersion(2, 8))}};
enum { erLiveResult, erExecutionPlan, erAffectedRowCount, erElapsedTime, erStmtResult };
// 261's and 361's reply between the output parameters and the cursor part.
constexpr TORVWireField ExecuteRoutineReply[] = {{wkInt32, WireFrom(WireVersion(1, 6))}};
// 364's reply there.
constexpr TORVWireField ScriptCursorReply[] = {{wkInt32}};
enum { rrElapsedTime };

constexpr char16_t NameTraceInfo[] = u"Name: ";
constexpr char16_t SQLTraceInfo[] = u"SQL: ";
constexpr char16_t ScriptTraceInfo[] = u"Script: ";

// The session's callbacks go to the thread serving it when they run, which
// need not be the one that bound them: a session outlives its connections.
TORVServerThread* ServingThread(TORVServerUserSessionManager* Session) {
  return dynamic_cast<TORVServerThread*>(Session->GetThread());
}

struct TWants {
  bool Progress = false;
  bool StatusMessages = false;
  bool LogMessages = false;
};

// The wants that begin at field First of Fields.
TWants WantsOf(const TORVWireFields& Fields, size_t First) {
  return {Fields.Bool(First), Fields.Bool(First + 1), Fields.Bool(First + 2)};
}

// A debug run keeps its handlers across requests and connections: the
// script's thread reports to whichever thread serves the session when it
// reports (progress decisions, messages and debugger callbacks alike),
// since every debugger request of the client, on whatever connection,
// waits for the run while it reports.
void BindDebugRunCallbacks(TORVServerUserSessionManager& Session, const TWants& Wants) {
  TORVServerUserSessionManager* Target = &Session;
  if (Wants.Progress)
    Session.SetOnProgress([Target](int32_t PercentDone, bool& Continue) {
      if (TORVServerThread* Thread = ServingThread(Target))
        Thread->DoProgress(PercentDone, Continue);
      else
        Continue = false;
    });
  else
    Session.SetOnProgress([Target](int32_t PercentDone, bool& Continue) {
      if (TORVServerThread* Thread = ServingThread(Target))
        Thread->DoProgressStub(PercentDone, Continue);
      else
        Continue = false;
    });
  Session.SetOnAbortCheck([Target](bool& Continue) {
    if (TORVServerThread* Thread = ServingThread(Target))
      Thread->DoAbortCheck(Continue);
    else
      Continue = false;
  });
  Session.SetOnStatusMessage(nullptr);
  if (Wants.StatusMessages)
    Session.SetOnStatusMessage([Target](const TORVString& StatusMessage) {
      if (TORVServerThread* Thread = ServingThread(Target)) Thread->DoStatusMessage(StatusMessage);
    });
  Session.SetOnLogMessage(nullptr);
  if (Wants.LogMessages)
    Session.SetOnLogMessage([Target](const TORVString& LogMessage) {
      if (TORVServerThread* Thread = ServingThread(Target)) Thread->DoLogMessage(LogMessage);
    });
}

// Without WantDebug the client hears nothing of the pauses, yet the
// request waiting for the run must learn that it ended: the completion
// then only releases the debug event, or the request would wait for ever.
void BindDebugEvents(TORVServerUserSessionManager& Session, bool WantDebug) {
  TORVServerUserSessionManager* Target = &Session;
  if (WantDebug) {
    Session.SetOnDebugNotification(
        [Target](int32_t SourceLine, const std::exception* Exception, bool PauseOnException) {
          if (TORVServerThread* Thread = ServingThread(Target))
            Thread->DoDebugNotification(SourceLine, Exception, PauseOnException);
        });
    Session.SetOnDebugCompletion([Target](bool Stopped) {
      if (TORVServerThread* Thread = ServingThread(Target)) Thread->DoDebugCompletion(Stopped);
    });
    return;
  }
  Session.SetOnDebugNotification(nullptr);
  Session.SetOnDebugCompletion([Target](bool) {
    if (TORVServerThread* Thread = ServingThread(Target)) Thread->ReleaseDebugEvent();
  });
}

void ClearDebugCallbacks(TORVServerUserSessionManager& Session) {
  TORVServerThread::ClearCallbacks(Session);
  Session.SetOnDebugNotification(nullptr);
  Session.SetOnDebugCompletion(nullptr);
}

// Runs Clear however the handler is left.
class TCallbackScope {
 public:
  TCallbackScope(TORVServerUserSessionManager& Session, void (*Clear)(TORVServerUserSessionManager&))
      : FSession(Session), FClear(Clear) {}
  ~TCallbackScope() {
    if (FClear != nullptr) FClear(FSession);
  }
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;
  // The handlers stay bound (a debug run that goes on).
  void Keep() { FClear = nullptr; }

 private:
  TORVServerUserSessionManager& FSession;
  void (*FClear)(TORVServerUserSessionManager&);
};

// Lends the session's lock out during the progress decisions of the scope.
class TProgressSessionScope {
 public:
  TProgressSessionScope(TORVServerThread& Thread, TORVServerUserSessionManager& Session) : FThread(Thread) {
    FThread.SetProgressSessionManager(&Session);
  }
  ~TProgressSessionScope() { FThread.SetProgressSessionManager(nullptr); }
  TProgressSessionScope(const TProgressSessionScope&) = delete;
  TProgressSessionScope& operator=(const TProgressSessionScope&) = delete;

 private:
  TORVServerThread& FThread;
};

// Loads the client's values into the object's parameter list. A list of
// another length than the prepared object's is answered 1103 (False): the
// object would otherwise run with parameters it was not prepared for. The
// list is read into a scratch list first, so that a record cut short
// raises its loader's error before any parameter changed.
bool LoadParams(TORVServerThread& Thread, TORVCommsRequest& Request, TORVParamValues& Params) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int64_t Start = Stream.GetPosition();
  if (Stream.GetAvailable() >= 4) {
    const int32_t Count = Stream.ReadInteger();
    Stream.SetPosition(Start);
    if (Count != Params.GetCount()) {
      Thread.DoInvalidRequest(Request);
      return false;
    }
  }
  TORVParamValues Scratch(Params.GetCharacterSet());
  Scratch.Load(Stream);
  Stream.SetPosition(Start);
  Params.Load(Stream);
  return true;
}


// The database manager that made a prepared object; it frees it.
TORVDatabaseManager* OwningDatabase(TORVStatementManager* Statement) {
  auto* Local = dynamic_cast<TORVLocalStatementManager*>(Statement);
  return Local == nullptr ? nullptr : Local->GetDatabaseManager();
}
TORVDatabaseManager* OwningDatabase(TORVProcedureManager* Procedure) {
  auto* Local = dynamic_cast<TORVLocalProcedureManager*>(Procedure);
  return Local == nullptr ? nullptr : Local->GetDatabaseManager();
}
TORVDatabaseManager* OwningDatabase(TORVScriptManager* Script) {
  auto* Local = dynamic_cast<TORVLocalScriptManager*>(Script);
  return Local == nullptr ? nullptr : Local->GetDatabaseManager();
}

void WriteEmptyReply(TORVCommsRequest& Request) {
  Request.StartWriting(0);
  Request.FinishWriting();
}

// ---------------------------------------------------------------------------
// Preparing and freeing

// The reply of every prepare: the new handle and the whole parameter list.
void WritePrepareReply(TORVServerThread& Thread, TORVCommsRequest& Request, TORVHandleObject& Object,
                       TORVParamValues& Params) {
  if (Thread.GetTracing()) Thread.AddTraceReplyInfo(HandleTrace(Object.GetHandle()));
  TORVServerUserSessionManager::HandOut(Object);
  Request.StartWriting(0);
  TORVMemoryStream& Stream = Request.GetStream();
  Stream.WriteInteger(Object.GetHandle());
  Params.Save(Stream);
  Request.FinishWriting();
}

// Reads the database's handle and the text that follows it, traces the
// text after TraceInfo and finds the database; nil, with the request
// answered, when the session has none under the handle.
TORVDatabaseManager* ReadPrepareRequest(TORVServerThread& Thread, TORVCommsRequest& Request,
                                        TORVServerUserSessionManager& Session, const char16_t* TraceInfo,
                                        TORVString& Text) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  Stream.ReadString(Text);
  Thread.TraceRequest(Request, TraceInfo + Text);
  return Thread.FindDatabaseManager(Request, Session, Handle);
}

void DoPrepareStatement(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVString SQL;
  TORVDatabaseManager* Database = ReadPrepareRequest(Thread, Request, Session, SQLTraceInfo, SQL);
  if (Database == nullptr) return;
  TORVStatementManager* Statement = nullptr;
  {
    // A prepare may be aborted but reports nothing.
    Thread.BindCallbacks(Session, false, false, false);
    Session.SetOnProgress(nullptr);
    TCallbackScope Callbacks(Session, TORVServerThread::ClearCallbacks);
    TProgressSessionScope Progress(Thread, Session);
    Statement = Database->PrepareStatement(SQL);
  }
  WritePrepareReply(Thread, Request, *Statement, *Statement->GetParamValues());
}

void DoPrepareProcedure(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVString Name;
  TORVDatabaseManager* Database = ReadPrepareRequest(Thread, Request, Session, NameTraceInfo, Name);
  if (Database == nullptr) return;
  TORVProcedureManager* Procedure = Database->PrepareProcedure(Name);
  WritePrepareReply(Thread, Request, *Procedure, *Procedure->GetParamValues());
}

void DoPrepareScript(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVString Text;
  TORVDatabaseManager* Database = ReadPrepareRequest(Thread, Request, Session, ScriptTraceInfo, Text);
  if (Database == nullptr) return;
  TORVScriptManager* Script = Database->PrepareScript(Text);
  WritePrepareReply(Thread, Request, *Script, *Script->GetParamValues());
}

// Reads the handle, traces it and finds the object with Find; nil, with
// the request answered, when the session has none or nobody owns it.
template <typename T, typename TFind>
T* FindHandled(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
               TFind Find) {
  const int32_t Handle = Request.GetReadStream().ReadInteger();
  Thread.TraceRequest(Request, HandleTrace(Handle));
  return (Thread.*Find)(Request, Session, Handle);
}

template <typename T, typename TFind, typename TFree>
void FreePrepared(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                  TFind Find, TFree Free) {
  T* Object = FindHandled<T>(Thread, Request, Session, Find);
  if (Object == nullptr) return;
  TORVDatabaseManager* Database = OwningDatabase(Object);
  if (Database == nullptr) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  // A freed statement or procedure may wait in its database's cache for
  // the engine's next prepare of the same text.
  TORVServerUserSessionManager::TakeBack(*Object);
  (Database->*Free)(Object);
  WriteEmptyReply(Request);
}

void DoFreeStatement(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  FreePrepared<TORVStatementManager>(Thread, Request, Session, &TORVServerThread::FindStatementManager,
                                     &TORVDatabaseManager::FreeStatementManager);
}

void DoFreeProcedure(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  FreePrepared<TORVProcedureManager>(Thread, Request, Session, &TORVServerThread::FindProcedureManager,
                                     &TORVDatabaseManager::FreeProcedureManager);
}

void DoFreeScript(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  FreePrepared<TORVScriptManager>(Thread, Request, Session, &TORVServerThread::FindScriptManager,
                                  &TORVDatabaseManager::FreeScriptManager);
}

// Frees the session's cached statements or procedures of the database
// named in the request.
template <void (TORVSessionManager::*FreeCached)(const TORVString&)>
void DoFreeCached(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVString Name;
  Request.GetReadStream().ReadString(Name);
  Thread.TraceRequest(Request, NameTraceInfo + Name);
  (Session.*FreeCached)(Name);
  WriteEmptyReply(Request);
}

void DoFreeCachedStatements(TORVServerThread& Thread, TORVCommsRequest& Request,
                            TORVServerUserSessionManager& Session) {
  DoFreeCached<&TORVSessionManager::FreeCachedStatementManagers>(Thread, Request, Session);
}

void DoFreeCachedProcedures(TORVServerThread& Thread, TORVCommsRequest& Request,
                            TORVServerUserSessionManager& Session) {
  DoFreeCached<&TORVSessionManager::FreeCachedProcedureManagers>(Thread, Request, Session);
}

// ---------------------------------------------------------------------------
// Executing

// Binds the callbacks the client asked for, runs Object's Execute with the
// session's lock lent out at each progress decision, and clears the
// callbacks again however it ends (after Reply has written the reply).
template <typename TReply>
void Execute(TORVServerThread& Thread, TORVServerUserSessionManager& Session, TORVPreparedManager& Object,
             const TWants& Wants, TReply Reply) {
  Thread.BindCallbacks(Session, Wants.Progress, Wants.StatusMessages, Wants.LogMessages);
  TCallbackScope Callbacks(Session, TORVServerThread::ClearCallbacks);
  TORVCursor* Cursor = nullptr;
  {
    TProgressSessionScope Progress(Thread, Session);
    Cursor = Object.Execute();
  }
  Reply(Cursor);
}

// The cursors a client let go of since its last request, freed as Free
// Cursor would free them, except that a statement's result cursor may wait
// parked for the statement's next run, as a local client's freed cursor
// does. The client no longer knows them: a handle the session does not
// hold is passed over as Free Cursor would refuse it, and a failed free is
// the session's to clean up, as the client ignored Free Cursor's failures.
void FreeReleasedCursors(TORVServerUserSessionManager& Session, const std::vector<int32_t>& Handles) {
  if (!Session.GetLoggedIn()) return;
  for (const int32_t Handle : Handles) {
    auto* Cursor = dynamic_cast<TORVLocalCursor*>(Session.FindCursor(Handle));
    if (Cursor == nullptr || Cursor->GetIsReset()) continue;
    Session.ReleaseClientCursor(*Cursor);
  }
}

// What First Row answers, read ahead into the reply of the run that made
// the cursor. The batch moves the cursor, as First Row's does: a client
// that goes on from the run without taking the batch names the batch's
// first row in its synchronize state, which puts the cursor back there.
void SaveFirstBatch(TORVServerThread& Thread, TORVMemoryStream& Reply, TORVCursor& Cursor, int32_t Rows) {
  auto& Local = dynamic_cast<TORVLocalCursor&>(Cursor);
  Thread.SetRowsToRead(Rows);
  TORVReadHoldScope Hold;
  Hold.Add(Local.GetTableManager());
  Local.First();
  SaveCursorStateRows(Thread, Reply, Local);
  Hold.End();
}

// The cursor part's description and the first batch, read while the run
// still holds its tables' read locks, so that the batch's read takes no
// lock of its own and reads no header again. The reply is what a First
// Row right after the run answers: nothing reaches the client in between,
// since a run reads ahead only for a client that asked for no callbacks.
// Another session's write that could fall between the run and the batch
// now comes before the run or after the batch, as a write just before or
// after the request would; the hold is still given back (at its bound, or
// at the run's end) within this one request. A failure is kept and raised
// where the reply meets it, so that the run itself ends (and is logged)
// as it did.
class TFirstBatchReadAhead final : public TORVResultReadAhead {
 public:
  TFirstBatchReadAhead(TORVServerThread& Thread, int32_t Rows) : FThread(Thread), FRows(Rows) {
    FThread.GetReadAheadStream().Rewind();
  }
  // A large batch's room goes back, as a request's does.
  ~TFirstBatchReadAhead() {
    TORVMemoryStream& Saved = FThread.GetReadAheadStream();
    if (Saved.GetCapacity() > ORVCommsKeptBufferSize)
      Saved.SetSize(0);
    else
      Saved.Rewind();
  }
  TFirstBatchReadAhead(const TFirstBatchReadAhead&) = delete;
  TFirstBatchReadAhead& operator=(const TFirstBatchReadAhead&) = delete;

  void ReadAhead(TORVCursor& Cursor) override {
    // Any other result is refused where the reply describes it.
    auto* Local = dynamic_cast<TORVLocalCursor*>(&Cursor);
    if (Local == nullptr) return;
    FCursor = Local;
    // In SaveCursorPart's order: the synchronize row first, which the
    // batch then reads into; the hand-out waits for the reply.
    try {
      Local->CreateSynchronizeRow();
      FRowMade = true;
      TORVMemoryStream& Saved = FThread.GetReadAheadStream();
      SaveCursorDescription(FThread, Saved, *Local, ResultCursorLayout);
      SaveFirstBatch(FThread, Saved, *Local, FRows);
    } catch (...) {
      FFailure = std::current_exception();
    }
  }
  // Writes the cursor part and the first batch read ahead for Cursor into
  // Reply, handing the cursor out as SaveCursorPart does; False when
  // nothing was read ahead for it.
  bool Write(TORVMemoryStream& Reply, TORVCursor* Cursor) {
    if (Cursor == nullptr || Cursor != FCursor) return false;
    if (FRowMade) TORVServerUserSessionManager::HandOut(*FCursor);
    if (FFailure) std::rethrow_exception(FFailure);
    const TORVMemoryStream& Saved = FThread.GetReadAheadStream();
    Reply.Write(Saved.GetMemory(), static_cast<int32_t>(Saved.GetSize()));
    return true;
  }

 private:
  TORVServerThread& FThread;
  const int32_t FRows;
  TORVLocalCursor* FCursor = nullptr;
  bool FRowMade = false;
  std::exception_ptr FFailure;
};

void DoExecuteStatement(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  const TORVCurrency Version = Thread.GetClientVersion();
  TORVWireFields Fields;
  Fields.Read(Stream, ExecuteStatementRequest, Version);
  const int32_t FirstRows = Fields.Int(esFirstRows);
  const int32_t FreedCount = Fields.Int(esFreedCursors);
  if (FirstRows < 0 || FreedCount > MaxFreedCursors) RaiseError(ORV_INVALID_REQUEST_ERROR, {});
  CheckWireCount(Stream, FreedCount, 4);
  std::vector<int32_t> Freed(static_cast<size_t>(FreedCount));
  for (int32_t& Cursor : Freed) Cursor = Stream.ReadInteger();
  // The trace's text is made only for a trace: most runs have none.
  if (Thread.GetTracing()) Thread.TraceRequest(Request, HandleTrace(Handle));
  FreeReleasedCursors(Session, Freed);
  TORVStatementManager* Statement = Thread.FindStatementManager(Request, Session, Handle);
  if (Statement == nullptr) return;
  if (!LoadParams(Thread, Request, *Statement->GetParamValues())) return;
  Statement->SetWantLiveResult(Fields.Bool(esWantLiveResult));
  Statement->SetWantConstrained(Fields.Bool(esWantConstrained));
  Statement->SetWantExecutionPlan(Fields.Bool(esWantExecutionPlan));
  const TWants Wants = WantsOf(Fields, esWants);
  TFirstBatchReadAhead ReadAhead(Thread, FirstRows);
  auto* Local = dynamic_cast<TORVLocalStatementManager*>(Statement);
  if (Local != nullptr && StatementFirstBatch.Contains(Version) && !Wants.Progress && !Wants.StatusMessages &&
      !Wants.LogMessages)
    Local->SetReadAhead(&ReadAhead);
  const TORVScopeExit Unset([Local] {
    if (Local != nullptr) Local->SetReadAhead(nullptr);
  });
  Execute(Thread, Session, *Statement, Wants, [&](TORVCursor* Cursor) {
    TORVWireFields Result;
    Result.SetBool(erLiveResult, Statement->GetLiveResult())
        .SetStr(erExecutionPlan, Statement->GetExecutionPlan())
        .SetInt(erAffectedRowCount, Statement->GetAffectedRowCount())
        .SetInt(erElapsedTime, static_cast<int32_t>(Statement->GetElapsedTime()))
        .SetBool(erStmtResult, Statement->GetStmtResult());
    Request.StartWriting(0);
    TORVMemoryStream& Reply = Request.GetStream();
    if (StatementOutputParams.Contains(Version)) Statement->GetParamValues()->SaveOutputParams(Reply);
    Result.Write(Reply, ExecuteStatementReply, Version);
    if (!ReadAhead.Write(Reply, Cursor)) {
      SaveCursorPart(Thread, Reply, Cursor);
      if (Cursor != nullptr && StatementFirstBatch.Contains(Version))
        SaveFirstBatch(Thread, Reply, *Cursor, FirstRows);
    }
    Request.FinishWriting();
  });
}

// The reply of Execute Procedure, Execute Script and Get Script Cursor:
// the output parameters, Layout's elapsed time and the cursor part.
void WriteRoutineReply(TORVServerThread& Thread, TORVCommsRequest& Request, TORVPreparedManager& Object,
                       TORVCursor* Cursor, TORVWireLayout Layout) {
  TORVWireFields Result;
  Result.SetInt(rrElapsedTime, static_cast<int32_t>(Object.GetElapsedTime()));
  Request.StartWriting(0);
  TORVMemoryStream& Reply = Request.GetStream();
  Object.GetParamValues()->SaveOutputParams(Reply);
  Result.Write(Reply, Layout, Thread.GetClientVersion());
  SaveCursorPart(Thread, Reply, Cursor);
  Request.FinishWriting();
}

// Execute Procedure and Execute Script: the handle, Layout's wants, the
// parameter list.
template <typename T, typename TFind>
void ExecuteRoutine(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                    TFind Find, TORVWireLayout Layout) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVWireFields Fields;
  Fields.Read(Stream, Layout, Thread.GetClientVersion());
  Thread.TraceRequest(Request, HandleTrace(Handle));
  T* Routine = (Thread.*Find)(Request, Session, Handle);
  if (Routine == nullptr) return;
  if (!LoadParams(Thread, Request, *Routine->GetParamValues())) return;
  Execute(Thread, Session, *Routine, WantsOf(Fields, 0), [&](TORVCursor* Cursor) {
    WriteRoutineReply(Thread, Request, *Routine, Cursor, ExecuteRoutineReply);
  });
}

void DoExecuteProcedure(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  ExecuteRoutine<TORVProcedureManager>(Thread, Request, Session, &TORVServerThread::FindProcedureManager,
                                       ExecuteProcedureRequest);
}

void DoExecuteScript(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  ExecuteRoutine<TORVScriptManager>(Thread, Request, Session, &TORVServerThread::FindScriptManager,
                                    ExecuteScriptRequest);
}

// ---------------------------------------------------------------------------
// The debugger

// Whether the debug run of Script stands still at a pause.
bool ScriptPaused(TORVScriptManager& Script) {
  auto* Local = dynamic_cast<TORVLocalScriptManager*>(&Script);
  return Local != nullptr && Local->GetPaused();
}

// Whether a debug run of Script has not ended yet.
bool ScriptDebugging(TORVScriptManager& Script) {
  auto* Local = dynamic_cast<TORVLocalScriptManager*>(&Script);
  return Local != nullptr && Local->GetDebugging();
}

// Whether Script has no debug run that could still notify or complete.
bool ScriptRunOver(TORVScriptManager& Script) {
  auto* Local = dynamic_cast<TORVLocalScriptManager*>(&Script);
  return Local == nullptr || Local->GetRunOver();
}

// How often a request that waits for a debugger event looks whether one
// can still come, in ms.
constexpr uint32_t DebugWaitPoll = 50;

// Waits until the script thread has released the debug event as often as
// the target says (the client acknowledged the pause or the end each
// release follows). A step, resume or stop that the client sent meanwhile
// from inside a debugger callback resumed the script once more and raised
// the target by one. The target stands before the script is set going:
// it may pause, and its client step it from inside the notification,
// before this thread would otherwise have set it.
class TDebugWait {
 public:
  explicit TDebugWait(TORVServerThread& Thread) : FThread(Thread) {
    FThread.SetDebugTarget(FThread.GetDebugEvents() + 1);
  }
  ~TDebugWait() { FThread.SetDebugTarget(0); }
  TDebugWait(const TDebugWait&) = delete;
  TDebugWait& operator=(const TDebugWait&) = delete;

  // Ends also when Script's run is over without the releases counted (its
  // handlers were not bound, so nobody released): the request holds the
  // session lock, and a wait for a release that cannot come would keep
  // the session from every reconnect and removal. A reconnect, disconnect
  // or removal that wants the session meanwhile (it cancels the session's
  // progress while it waits) closes this connection: a debugger callback
  // that waits for a client answering elsewhere, or no more, then fails at
  // once, and its release ends the wait. The script's thread may be using
  // this connection's transport, so the wait never answers before it.
  void Wait(TORVScriptManager& Script, TORVServerUserSessionManager& Session) {
    bool Closed = false;
    while (!FThread.GetTerminated() && FThread.GetDebugEvents() < FThread.GetDebugTarget()) {
      if (ScriptRunOver(Script)) return;
      if (!Closed && Session.GetProgressAborted()) {
        FThread.CloseConnection();
        Closed = true;
      }
      FThread.WaitForDebugEvent(DebugWaitPoll);
    }
  }

 private:
  TORVServerThread& FThread;
};

void DoDebugScript(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVWireFields Fields;
  Fields.Read(Stream, DebugScriptRequest, Thread.GetClientVersion());
  const TWants Wants = WantsOf(Fields, dsWants);
  const bool WantDebug = Fields.Bool(dsWantDebug);
  Thread.TraceRequest(Request, HandleTrace(Handle));
  TORVScriptManager* Script = Thread.FindScriptManager(Request, Session, Handle);
  if (Script == nullptr) return;
  if (!LoadParams(Thread, Request, *Script->GetParamValues())) return;
  BindDebugRunCallbacks(Session, Wants);
  BindDebugEvents(Session, WantDebug);
  TCallbackScope Callbacks(Session, ClearDebugCallbacks);
  Script->SetWantDebug(WantDebug);
  Script->SetWantDebugExceptions(Fields.Bool(dsWantDebugExceptions));
  TDebugWait Run(Thread);
  Script->Debug();
  Run.Wait(*Script, Session);
  // The script goes on pausing through later requests, which need them.
  Callbacks.Keep();
  WriteEmptyReply(Request);
}

void DoGetScriptCursor(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVScriptManager* Script =
      FindHandled<TORVScriptManager>(Thread, Request, Session, &TORVServerThread::FindScriptManager);
  if (Script == nullptr) return;
  // A run fetched before its end goes on without its client's handlers,
  // yet its completion must still end a later request's wait.
  struct TUnbind {
    TORVServerUserSessionManager& Session;
    TORVScriptManager& Script;
    ~TUnbind() {
      ClearDebugCallbacks(Session);
      if (ScriptDebugging(Script)) BindDebugEvents(Session, false);
    }
  } Unbind{Session, *Script};
  WriteRoutineReply(Thread, Request, *Script, Script->GetDebugCursor(), ScriptCursorReply);
}

void DoBreakpoint(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                  bool (TORVScriptManager::*Operation)(int32_t)) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  const int32_t Line = Stream.ReadInteger();
  Thread.TraceRequest(Request, HandleTrace(Handle));
  TORVScriptManager* Script = Thread.FindScriptManager(Request, Session, Handle);
  if (Script == nullptr) return;
  const bool Result = (Script->*Operation)(Line);
  Request.StartWriting(0);
  Request.GetStream().WriteBoolean(Result);
  Request.FinishWriting();
}

// Pause and StepInto leave a paused script where it is; the others resume it.
enum TDebugControl : uint8_t { dcPause, dcStepOver, dcStepInto, dcResume, dcStop };

void DoDebugControl(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                    TDebugControl Control, bool InCallback) {
  TORVScriptManager* Script =
      FindHandled<TORVScriptManager>(Thread, Request, Session, &TORVServerThread::FindScriptManager);
  if (Script == nullptr) return;
  const bool WasPaused = ScriptPaused(*Script);
  const bool Resumes = Control != dcPause && Control != dcStepInto;
  const auto Apply = [&] {
    switch (Control) {
      case dcPause: Script->Pause(); break;
      case dcStepOver: Script->StepOver(); break;
      case dcStepInto: Script->StepInto(); break;
      case dcResume: Script->Resume(); break;
      case dcStop: Script->Stop(); break;
    }
  };
  if (InCallback) {
    // Served on the script's thread inside one of its callbacks: the
    // request that waits for the debug event answers after the next one.
    // Waiting here would wait for this very thread.
    Apply();
    if (Resumes && WasPaused) Thread.ExpectDebugEvent();
  } else {
    TDebugWait Next(Thread);
    Apply();
    // A paused script that was neither stepped nor resumed sends no new
    // notification: waiting for one would never end.
    if (Resumes || !ScriptPaused(*Script)) Next.Wait(*Script, Session);
  }
  WriteEmptyReply(Request);
}

void DoGetScriptVariableNames(TORVServerThread& Thread, TORVCommsRequest& Request,
                              TORVServerUserSessionManager& Session) {
  TORVScriptManager* Script =
      FindHandled<TORVScriptManager>(Thread, Request, Session, &TORVServerThread::FindScriptManager);
  if (Script == nullptr) return;
  TORVStringsList Names;
  Script->GetVariableNames(Names);
  Request.StartWriting(0);
  Names.Save(Request.GetStream());
  Request.FinishWriting();
}

void DoGetScriptVariableData(TORVServerThread& Thread, TORVCommsRequest& Request,
                             TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVString Name;
  Stream.ReadString(Name);
  Thread.TraceRequest(Request, HandleTrace(Handle));
  TORVScriptManager* Script = Thread.FindScriptManager(Request, Session, Handle);
  if (Script == nullptr) return;
  const TORVVariableData Data = Script->GetVariableData(Name);
  Request.StartWriting(0);
  TORVMemoryStream& Reply = Request.GetStream();
  Reply.WriteString(Data.Name);
  Reply.WriteInteger(Data.VariableType);
  Reply.WriteInteger(Data.Line);
  Reply.WriteInteger(Data.Column);
  Reply.WriteString(Data.DataType);
  Reply.WriteInteger(Data.Count);
  Reply.WriteString(Data.Value);
  Request.FinishWriting();
}

}  // namespace

void Register(TORVServerDispatch& Dispatch) {
  Dispatch.Register(dmRequest, fcPrepareStatement, DoPrepareStatement);
  Dispatch.Register(dmRequest, fcExecuteStatement, DoExecuteStatement);
  Dispatch.Register(dmRequest, fcFreeStatement, DoFreeStatement);
  Dispatch.Register(dmRequest, fcFreeCachedStatements, DoFreeCachedStatements);
  Dispatch.Register(dmRequest, fcPrepareProcedure, DoPrepareProcedure);
  Dispatch.Register(dmRequest, fcExecuteProcedure, DoExecuteProcedure);
  Dispatch.Register(dmRequest, fcFreeProcedure, DoFreeProcedure);
  Dispatch.Register(dmRequest, fcFreeCachedProcedures, DoFreeCachedProcedures);
  Dispatch.Register(dmRequest, fcPrepareScript, DoPrepareScript);
  Dispatch.Register(dmRequest, fcExecuteScript, DoExecuteScript);
  Dispatch.Register(dmRequest, fcFreeScript, DoFreeScript);
  Dispatch.Register(dmRequest, fcDebugScript, DoDebugScript);

  // The debugger's requests that a client may send at any time, also from
  // inside its handler of a debugger notification.
  const auto Control = [](TDebugControl Which, TORVServerDispatchMode Mode) {
    const bool InCallback = Mode == dmCallback;
    return [Which, InCallback](TORVServerThread& Thread, TORVCommsRequest& Request,
                               TORVServerUserSessionManager& Session) {
      DoDebugControl(Thread, Request, Session, Which, InCallback);
    };
  };
  const auto Breakpoint = [](bool (TORVScriptManager::*Operation)(int32_t)) {
    return [Operation](TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
      DoBreakpoint(Thread, Request, Session, Operation);
    };
  };
  for (const TORVServerDispatchMode Mode : {dmRequest, dmCallback}) {
    Dispatch.Register(Mode, fcGetScriptCursor, DoGetScriptCursor);
    Dispatch.Register(Mode, fcSetScriptBreakpoint, Breakpoint(&TORVScriptManager::SetBreakpoint));
    Dispatch.Register(Mode, fcScriptBreakpoint, Breakpoint(&TORVScriptManager::BreakpointSet));
    Dispatch.Register(Mode, fcRemoveScriptBreakpoint, Breakpoint(&TORVScriptManager::RemoveBreakpoint));
    Dispatch.Register(Mode, fcPauseScript, Control(dcPause, Mode));
    Dispatch.Register(Mode, fcStepOverScript, Control(dcStepOver, Mode));
    Dispatch.Register(Mode, fcStepIntoScript, Control(dcStepInto, Mode));
    Dispatch.Register(Mode, fcResumeScript, Control(dcResume, Mode));
    Dispatch.Register(Mode, fcStopScript, Control(dcStop, Mode));
    Dispatch.Register(Mode, fcGetScriptVariableNames, DoGetScriptVariableNames);
    Dispatch.Register(Mode, fcGetScriptVariableData, DoGetScriptVariableData);
  }
}

}  // namespace serverstmt

void RegisterStatementRequests(TORVServerDispatch& Dispatch) { serverstmt::Register(Dispatch); }

}  // namespace orv
