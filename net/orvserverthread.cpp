#include "net/orvserverthread.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvcompressmgr.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverlayout.h"
#include "net/orvserverprocedure.h"
#include "net/orvserversessionmgr.h"
#include "platform/orvplatformsocket.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlogmgr.h"

namespace orv {

namespace {

// Clients from 1.09 read a line and a column after an error's message.
constexpr TORVCurrency ErrorPositionVersion = TORVCurrency::FromScaled(10900);
// Clients from 2.16 carry a unique id for their session.
constexpr TORVCurrency UniqueIDVersion = TORVCurrency::FromScaled(21600);
// The longest user name or password a login may carry.
constexpr int32_t MaxLoginLength = 80;
constexpr int32_t RowsStreamGrowth = 65536;
constexpr char16_t HandleTraceInfo[] = u"Handle: ";
constexpr char16_t MessageTraceInfo[] = u"Message: ";
// Details of the connection's error for a request whose wait ended early.
constexpr char16_t ServerStoppingDetail[] = u"The server is stopping";
constexpr char16_t ClientGoneDetail[] = u"The client closed the connection";

// Reads a login string whose count lies in 0 .. MaxLoginLength; False,
// with nothing read past the count, otherwise.
bool ReadLoginString(TORVMemoryStream& Stream, TORVString& Value) {
  const int64_t Start = Stream.GetPosition();
  const int32_t Count = Stream.ReadInteger();
  if (Count < 0 || Count > MaxLoginLength) return false;
  Stream.SetPosition(Start);
  Stream.ReadString(Value);
  return true;
}

// Raises Value to Candidate when that is larger; other threads may raise
// it meanwhile.
void RaiseToAtLeast(std::atomic<int64_t>& Value, int64_t Candidate) {
  int64_t Known = Value;
  while (Candidate > Known && !Value.compare_exchange_weak(Known, Candidate)) {
  }
}

// A row lock refused in the file is tried again Retries times, Wait ms
// apart: the whole wait may not outlast the longest wait the engine gives
// a lock of its own (a transaction's), so that no client keeps a thread
// waiting longer than its own locks would.
constexpr int64_t MaxRowLockWaitTotal = 90000;

bool RowLockWaitAllowed(int32_t Retries, int32_t Wait) {
  return Retries >= 0 && Wait >= 0 && (static_cast<int64_t>(Retries) + 1) * Wait <= MaxRowLockWaitTotal;
}

// The session's callbacks go to the thread serving it when they run.
TORVServerThread* ServingThread(TORVServerUserSessionManager* Session) {
  return dynamic_cast<TORVServerThread*>(Session->GetThread());
}

// A request's callbacks reach the thread that bound them only while it
// still serves the session; nil once the session moved to another
// connection. The run then belongs to a connection that is gone: another
// thread's transport and progress marks are not its own, so its progress
// decisions stop it and its messages go nowhere.
TORVServerThread* BindingThread(TORVServerUserSessionManager* Session, TORVServerThread* Bound) {
  TORVServerThread* Serving = ServingThread(Session);
  return Serving == Bound ? Serving : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORVServerCommsManager

void TORVServerCommsManager::DoTimeout(bool& StayConnected) {
  if (FThread != nullptr) FThread->DoTimeout(StayConnected);
}

void TORVServerCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FThread != nullptr) FThread->DoSendProgress(NumBytes, PercentDone);
}

void TORVServerCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FThread != nullptr) FThread->DoReceiveProgress(NumBytes, PercentDone);
}

void TORVServerCommsManager::DoError(const TORVString& ErrorMsg) {
  if (FThread != nullptr) FThread->DoError(ErrorMsg);
  // The transport expects every report of a failure to raise.
  RaiseError(ORV_CONNECTION_LOST_ERROR, {ErrorMsg});
}

void TORVServerCommsManager::DoTrace(TORVCommsTrace& Trace) {
  if (FThread != nullptr) FThread->DoTrace(Trace);
}

// ---------------------------------------------------------------------------
// TORVServerThread: creation and the connection loop

TORVServerThread::TORVServerThread(TORVServerEngineManager* Owner, TORVServerSocketWrapper* ASocketWrapper,
                                   TORVServerThreadOptions* Options)
    : TORVServerClientThread(ASocketWrapper),
      FEngineManager(Owner),
      FOptions(Options),
      FCompressionManager(std::make_unique<TORVCompressionManager>()),
      FCommsManager(std::make_unique<TORVServerCommsManager>(&Owner->GetSettings(), FCompressionManager.get())),
      FTraceProgress(std::make_unique<TORVServerTraceProgress>(Owner)),
      FRowsStream(std::make_unique<TORVMemoryStream>(Owner->GetSettings().GetCharacterSet())),
      FReadAheadStream(std::make_unique<TORVMemoryStream>(Owner->GetSettings().GetCharacterSet())),
      FServerProcedure(std::make_unique<TORVServerEngineManagerProcedure>(Owner)) {
  FTraceProgress->AfterConstruction();
  FCommsManager->SetAdaptiveCompression(true);
  FRowsStream->SetBlockSize(RowsStreamGrowth);
  // A batch only appends to it and sends the bytes it wrote, so nothing
  // reads a byte no row wrote: zeroing the block each batch takes in
  // would cost more than reading a cached row.
  FRowsStream->SetZeroFill(false);
}

TORVServerThread::~TORVServerThread() {
  // The thread must end before the transport and streams it uses go.
  BeforeDestruction();
}

void TORVServerThread::Terminate() {
  ReleaseDebugEvent();
  TORVServerClientThread::Terminate();
}

bool TORVServerThread::SocketConnected() const {
  TORVServerClientSocketWrapper* Socket = GetClientSocketWrapper();
  return Socket != nullptr && Socket->GetConnected();
}

void TORVServerThread::ClientExecute() {
  if (GetTerminated() || !SocketConnected()) return;
  FNextPeerCheck = 0;
  FClientGone = false;
  try {
    Setup();
    // Only the requests' waits end early: Reset's leave of the session
    // waits for the locks it needs, as it did before.
    const TORVWaitAbortScope WaitAbort(&FWaitAbort);
    while (!GetTerminated() && SocketConnected()) {
      TORVCommsRequest* Request = nullptr;
      try {
        if (Receive(Request))
          ProcessReceive(Request);
        else
          CloseOwnConnection();
      } catch (...) {
        CloseOwnConnection();
      }
    }
  } catch (...) {
    // The connection ends; the thread serves the next one.
  }
  try {
    Reset();
  } catch (...) {
  }
  FEngineManager->ConnectionEnded();
}

void TORVServerThread::Setup() {
  TORVServerCommsManager& Comms = *FCommsManager;
  Comms.AttachThread(this);
  Comms.SetInitializingConnection(true);
  Comms.SetEncrypted(false);
  Comms.SetCompression(0);
  Comms.SetTimeout(FEngineManager->GetTimeout());
  Comms.SetTimeoutMilliseconds(FOptions != nullptr ? FOptions->TimeoutMilliseconds.load() : -1);
  Comms.SetMaxMessageSize(ORVServerPreLoginMaxMessageSize);
  const int32_t Deadline = FOptions != nullptr ? FOptions->LoginDeadlineMilliseconds.load() : -1;
  Comms.SetDeadline(Deadline >= 0 ? Deadline : ORVServerLoginDeadline);
  Comms.SetMinReceiveRate(ORVServerMinReceiveRate);
  Comms.ResetLargestReceiveBuffer();
  Comms.Open(GetClientSocketWrapper());
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FLoggedIn = false;
  FProgressSessionManager = nullptr;
  FProgressUpdateDepth = 0;
  FClientAddress = GetClientSocketWrapper()->GetRemoteAddress();
  FClientVersion = TORVCurrency();
  FClientBuild = 0;
  FClientType.clear();
  FClientUniqueID.clear();
  FClientProcessName.clear();
  FClientName.clear();
  FClientDescription.clear();
  FClientThreadID = 0;
  FClientEncrypted = false;
}

void TORVServerThread::Reset() {
  TORVServerCommsManager& Comms = *FCommsManager;
  Comms.SetInitializingConnection(false);
  FCloseAfterSend = false;
  if (!FLoggedIn && FOptions != nullptr)
    RaiseToAtLeast(FOptions->LargestPreLoginBuffer, Comms.GetLargestReceiveBuffer());
  try {
    ReleaseSession();
  } catch (...) {
    // The engine logs its own failures; the thread must come free.
  }
  Comms.Close();
  Comms.DetachThread();
  Comms.ClearDeadline();
  NoteIdleBuffers();
}

void TORVServerThread::NoteIdleBuffers() {
  if (FOptions == nullptr) return;
  RaiseToAtLeast(FOptions->LargestIdleBuffer, FCommsManager->GetIdleBytes() + FRowsStream->GetCapacity() +
                                                  FReadAheadStream->GetCapacity());
}

void TORVServerThread::ReleaseSession() {
  // Cleared before anything can fail, so that the thread never goes idle
  // still naming the session. A session that another connection took over
  // meanwhile is that connection's to end.
  const int32_t Handle = FSessionHandle.exchange(0);
  if (Handle != 0) FEngineManager->DisconnectServerSession(Handle, this);
}

void TORVServerThread::CloseConnection() {
  try {
    CloseClientSocket();
  } catch (...) {
  }
}

void TORVServerThread::DetachSession(int32_t Handle) {
  // The handle is read under the hand-over's lock: while it still names
  // the session, the socket is the connection of that session, since a
  // thread clears its handle before it goes idle for the next connection.
  try {
    CloseClientSocket([this, Handle] { return FSessionHandle == Handle; });
  } catch (...) {
  }
  int32_t Served = Handle;
  FSessionHandle.compare_exchange_strong(Served, 0);
}

void TORVServerThread::CloseOwnConnection() {
  CloseConnection();
  FCommsManager->Close();
}

bool TORVServerThread::Receive(TORVCommsRequest*& Request) {
  if (!FCommsManager->GetOpened()) return false;
  bool StayConnected = true;
  FCommsManager->Receive(Request, StayConnected);
  return StayConnected && Request != nullptr;
}

void TORVServerThread::ProcessReceive(TORVCommsRequest* Request) {
  struct TPutBack {
    TORVServerThread& Thread;
    TORVCommsRequest* Request;
    ~TPutBack() {
      Thread.FCommsManager->PutRequest(Request);
      Thread.NoteIdleBuffers();
    }
  } PutBack{*this, Request};
  FTraceReplyInfo.clear();
  Request->StartReading();
  HandleReceive(*Request, false);
  // A ping leaves the request unwritten: it has no reply.
  if (GetTerminated() || !SocketConnected() || Request->GetState() != cmWriting) return;
  FCommsManager->Send(*Request);
  if (GetTracing()) FCommsManager->TraceReply(*Request, FTraceProgress->GetTotalTime(), FTraceReplyInfo);
  if (FCloseAfterSend) CloseOwnConnection();
  FCommsManager->SetInitializingConnection(false);
}

// ---------------------------------------------------------------------------
// Dispatch and error replies

void TORVServerThread::HandleReceive(TORVCommsRequest& Request, bool Callback) {
  const bool Tracing = GetTracing();
  if (Tracing) FTraceProgress->Start();
  struct TFinish {
    TORVServerTraceProgress* Progress;
    ~TFinish() {
      if (Progress != nullptr) Progress->Finish();
    }
  } Finish{Tracing ? FTraceProgress.get() : nullptr};
  try {
    const int32_t Code = Request.GetStream().GetCode();
    if (Code == fcConnectSession || Code == fcReconnectSession) {
      // A connection serves one session: a second handshake would leave
      // the first attached to this thread for good.
      if (Callback || FSessionHandle != 0) {
        DoInvalidRequest(Request);
        return;
      }
      if (!(Code == fcConnectSession ? DoConnect(Request) : DoReconnect(Request))) FCloseAfterSend = true;
      return;
    }
    if (Code == fcPingServer) {
      DoPing(Request);
      return;
    }
    TORVServerUserSessionManager* Session = FEngineManager->AcquireServerSession(FSessionHandle, !Callback);
    if (Session == nullptr) {
      DoInvalidRequest(Request);
      return;
    }
    // A reconnect, disconnect or removal that found the session held by
    // the request before this one cancelled that request; this one is not
    // the request it meant to stop.
    if (!Callback) Session->DropProgressCancel();
    const bool Outer = std::exchange(FSessionFreed, false);
    struct TUnlock {
      TORVServerThread& Thread;
      TORVServerUserSessionManager* Session;
      bool Locked;
      bool Outer;
      ~TUnlock() {
        const bool Freed = std::exchange(Thread.FSessionFreed, Outer);
        if (Locked && !Freed) Session->Unlock();
      }
    } Unlock{*this, Session, !Callback, Outer};
    const TORVServerDispatch& Dispatch =
        FOptions != nullptr && FOptions->Dispatch != nullptr ? *FOptions->Dispatch : TORVServerDispatch::Standard();
    const TORVServerRequestHandler* Handler = Dispatch.Find(Callback ? dmCallback : dmRequest, Code);
    if (Handler == nullptr)
      DoInvalidRequest(Request);
    else
      (*Handler)(*this, Request, *Session);
  } catch (...) {
    HandleException(Request);
  }
}

void TORVServerThread::WriteTextReply(TORVCommsRequest& Request, int32_t Code, const TORVString& Text) {
  Request.StartWriting(Code);
  Request.GetStream().WriteString(Text);
  Request.FinishWriting();
}

void TORVServerThread::HandleException(TORVCommsRequest& Request) {
  int32_t Code = ORV_FOREIGN_ERROR_CODE;
  TORVString Msg;
  int32_t Line = 0;
  int32_t Column = 0;
  try {
    throw;
  } catch (const EORVException& E) {
    Code = E.ErrorCode();
    Msg = E.ErrorMsg();
    Line = E.ErrorLine();
    Column = E.ErrorColumn();
  } catch (const EORVBaseException& E) {
    Msg = E.Message();
  } catch (...) {
    Msg = ExceptionText(std::current_exception());
  }
  Request.StartWriting(Code);
  TORVMemoryStream& Stream = Request.GetStream();
  Stream.WriteString(Msg);
  if (FClientVersion >= ErrorPositionVersion) {
    Stream.WriteInteger(Line);
    Stream.WriteInteger(Column);
  }
  Request.FinishWriting();
  AddTraceReplyInfo(MessageTraceInfo + Msg);
}

void TORVServerThread::DoInvalidRequest(TORVCommsRequest& Request) {
  WriteTextReply(Request, ORV_INVALID_REQUEST_ERROR.Code, ORV_INVALID_REQUEST_ERROR.Format);
}

// A session that never logged in has no handles of its own to name.
template <typename T>
T* TORVServerThread::Found(TORVCommsRequest& Request, T* Object) {
  if (Object == nullptr) DoInvalidRequest(Request);
  return Object;
}

TORVDatabaseManager* TORVServerThread::FindDatabaseManager(TORVCommsRequest& Request,
                                                           TORVServerUserSessionManager& Session, int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindDatabaseManager(Handle) : nullptr);
}

TORVStoreManager* TORVServerThread::FindStoreManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                                     int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindStoreManager(Handle) : nullptr);
}

TORVStatementManager* TORVServerThread::FindStatementManager(TORVCommsRequest& Request,
                                                             TORVServerUserSessionManager& Session, int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindStatementManager(Handle) : nullptr);
}

TORVProcedureManager* TORVServerThread::FindProcedureManager(TORVCommsRequest& Request,
                                                             TORVServerUserSessionManager& Session, int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindProcedureManager(Handle) : nullptr);
}

TORVScriptManager* TORVServerThread::FindScriptManager(TORVCommsRequest& Request,
                                                       TORVServerUserSessionManager& Session, int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindScriptManager(Handle) : nullptr);
}

TORVCursor* TORVServerThread::FindCursor(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                         int32_t Handle) {
  return Found(Request, Session.GetLoggedIn() ? Session.FindCursor(Handle) : nullptr);
}

bool TORVServerThread::GetTracing() const { return FEngineManager->GetTracing(); }

void TORVServerThread::TraceRequest(TORVCommsRequest& Request, const TORVString& Info) {
  if (GetTracing()) FCommsManager->TraceRequest(Request, Info);
}

void TORVServerThread::AddTraceReplyInfo(const TORVString& Info) {
  if (!FTraceReplyInfo.empty()) FTraceReplyInfo += u"\r\n";
  FTraceReplyInfo += Info;
}

void TORVServerThread::LoggedIn() {
  FLoggedIn = true;
  // A logged-in client is served at the pace of its requests, and no
  // longer counts against the caps of those that have not logged in.
  FCommsManager->ClearDeadline();
  AdmitConnection();
  const int32_t Limit = FOptions != nullptr ? FOptions->MaxMessageSize.load() : 0;
  FCommsManager->SetMaxMessageSize(Limit > 0 ? Limit : ORVMaxMessageSize);
}

// ---------------------------------------------------------------------------
// Transport hooks

void TORVServerThread::DoTimeout(bool& StayConnected) { StayConnected = false; }

void TORVServerThread::DoSendProgress(int32_t, int32_t) {}

void TORVServerThread::DoReceiveProgress(int32_t, int32_t) {}

void TORVServerThread::DoError(const TORVString& ErrorMsg) { RaiseError(ORV_CONNECTION_LOST_ERROR, {ErrorMsg}); }

void TORVServerThread::DoTrace(TORVCommsTrace& Trace) {
  FEngineManager->DoServerEngineManagerTrace(FClientVersion, FClientBuild, FClientType, FClientAddress,
                                             FClientProcessName, FClientName, FClientDescription, FClientThreadID,
                                             FClientEncrypted, Trace);
}

// ---------------------------------------------------------------------------
// Handshakes

void TORVServerThread::ReadClientFields(TORVMemoryStream& Stream, bool WithDescription) {
  FClientVersion = Stream.ReadCurrency();
  FClientBuild = Stream.ReadInteger();
  Stream.ReadString(FClientType);
  FClientEncrypted = Stream.ReadBoolean();
  Stream.ReadString(FClientProcessName);
  Stream.ReadString(FClientName);
  if (WithDescription)
    Stream.ReadString(FClientDescription);
  else
    FClientDescription.clear();
  FClientThreadID = Stream.ReadInteger();
}

bool TORVServerThread::AdmitClient(TORVCommsRequest& Request, int32_t FunctionCode) {
  if (FEngineManager->GetEncryptedOnly() && !FClientEncrypted) {
    const TORVString Text = ORV_ENCRYPTION_REQUIRED_ERROR.Format;
    FEngineManager->LogServerEvent(LogCategoryError, FunctionCode, ORV_ENCRYPTION_REQUIRED_ERROR.Code, Text);
    WriteTextReply(Request, ORV_ENCRYPTION_REQUIRED_ERROR.Code, Text);
    return false;
  }
  if (!FEngineManager->CheckAddress(FClientAddress)) {
    const TORVString Text = FormatString(ORV_ADDRESS_BLOCKED_ERROR.Format, {FClientAddress});
    FEngineManager->LogServerEvent(LogCategoryError, FunctionCode, ORV_ADDRESS_BLOCKED_ERROR.Code, Text);
    WriteTextReply(Request, ORV_ADDRESS_BLOCKED_ERROR.Code, Text);
    return false;
  }
  return true;
}

bool TORVServerThread::DoConnect(TORVCommsRequest& Request) {
  ReadClientFields(Request.GetStream(), true);
  FClientUniqueID.clear();
  TraceRequest(Request);
  // The first reply still goes out in clear; later ones follow the client.
  FCommsManager->SetEncrypted(FClientEncrypted);
  TORVServerUserSessionManager* Session = nullptr;
  try {
    if (!AdmitClient(Request, fcConnectSession)) return false;
    Session = FEngineManager->ConnectServerSession(&Request, this);
    if (GetTracing()) AddTraceReplyInfo(HandleTraceInfo + IntToString(Session->GetHandle()));
    FClientUniqueID = Session->GetUniqueID();
    Request.StartWriting(0);
    TORVMemoryStream& Stream = Request.GetStream();
    Stream.WriteCurrency(std::max(FEngineManager->GetVersion(), WireProtocolVersion));
    Stream.WriteInteger(FEngineManager->GetBuildNumber());
    Stream.WriteString(TORVLocalSessionManager::EngineTypeString);
    Stream.WriteInteger(Session->GetHandle());
    if (Session->GetVersion() >= UniqueIDVersion) Stream.WriteString(FClientUniqueID);
    Request.FinishWriting();
    Session->Unlock();
    return true;
  } catch (const std::exception& E) {
    if (Session != nullptr) Session->Unlock();
    FEngineManager->HandleServerException(E, fcConnectSession);
    HandleException(Request);
    return false;
  }
}

bool TORVServerThread::DoReconnect(TORVCommsRequest& Request) {
  TORVMemoryStream& Stream = Request.GetStream();
  ReadClientFields(Stream, false);
  const int32_t Handle = Stream.ReadInteger();
  if (FClientVersion >= UniqueIDVersion)
    Stream.ReadString(FClientUniqueID);
  else
    FClientUniqueID.clear();
  TraceRequest(Request);
  FCommsManager->SetEncrypted(FClientEncrypted);
  try {
    if (!AdmitClient(Request, fcReconnectSession)) return false;
    // Only the session's unique id proves the client's claim on it.
    if (!FClientProcessName.empty() && FClientThreadID != 0 && !FClientUniqueID.empty() &&
        FEngineManager->ReconnectServerSession(this, Handle)) {
      TORVServerUserSessionManager* Session = FEngineManager->AcquireServerSession(FSessionHandle, false);
      if (Session != nullptr && Session->GetLoggedIn()) LoggedIn();
      Request.StartWriting(0);
      Request.FinishWriting();
      return true;
    }
    const TORVString HandleText = IntToString(Handle);
    FEngineManager->LogServerEvent(
        LogCategoryError, fcReconnectSession, ORV_SESSION_NOT_FOUND_ERROR.Code,
        FormatString(ORV_SESSION_NOT_FOUND_DATA_MSG, {HandleText, FClientName, FClientProcessName}));
    WriteTextReply(Request, ORV_SESSION_NOT_FOUND_ERROR.Code,
                   FormatString(ORV_SESSION_NOT_FOUND_ERROR.Format, {HandleText}));
    return false;
  } catch (const std::exception& E) {
    FEngineManager->HandleServerException(E, fcReconnectSession);
    HandleException(Request);
    return false;
  }
}

void TORVServerThread::DoPing(TORVCommsRequest& Request) { TraceRequest(Request); }

// ---------------------------------------------------------------------------
// Session requests

namespace {

void DoLogin(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  Thread.TraceRequest(Request);
  TORVMemoryStream& Stream = Request.GetStream();
  TORVString UserName;
  TORVString Password;
  bool AllowLogin = ReadLoginString(Stream, UserName) && ReadLoginString(Stream, Password);
  if (AllowLogin)
    Thread.GetEngineManager()->DoSessionManagerLoginEvent(UserName, Password, Thread.GetClientAddress(),
                                                          Thread.GetClientProcessName(), Thread.GetClientThreadID(),
                                                          Thread.GetClientVersion(), Thread.GetClientBuild(),
                                                          AllowLogin);
  if (!AllowLogin) Session.LoginError(ORV_LOGIN_NOT_ALLOWED_MSG);
  Thread.BindLoginCallback(Session);
  Session.Login(UserName, Password);
  Thread.LoggedIn();
  Request.StartWriting(0);
  Request.FinishWriting();
}

void DoLogout(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  Thread.TraceRequest(Request);
  // A client closes its connection as soon as its logout is sent, without
  // waiting for the reply: a wait for the log's lock behind other sessions
  // that ended at the client's going would lose the logout's event, as the
  // thread's end waits without the hook too.
  const TORVWaitAbortScope WaitsEndOnlyAtTheirTimeout(nullptr);
  Session.Logout();
  Session.Disconnect();
  Session.Close();
  Session.SetReleaseLockOnFree(true);
  TORVServerUserSessionManager* Freed = &Session;
  Thread.SessionFreed();
  FreeSessionManager(Freed);
}

void DoRowLockParams(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  // A session that has not logged in locks nothing yet.
  if (!Thread.GetLoggedIn()) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  TORVMemoryStream& Stream = Request.GetStream();
  const uint8_t Protocol = Stream.ReadByte();
  const int32_t Retries = Stream.ReadInteger();
  const int32_t Wait = Stream.ReadInteger();
  const bool DetectRowChanges = Stream.ReadBoolean();
  Thread.TraceRequest(Request);
  if (!RowLockWaitAllowed(Retries, Wait)) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  // As at connect: a protocol the engine does not have is the pessimistic one.
  Session.SetRowLockProtocol(Protocol == rpOptimistic ? rpOptimistic : rpPessimistic);
  Session.SetRowLockRetries(Retries);
  Session.SetRowLockWait(Wait);
  Session.SetDetectRowChanges(DetectRowChanges);
  Request.StartWriting(0);
  Request.FinishWriting();
}

}  // namespace

void RegisterSessionRequests(TORVServerDispatch& Dispatch) {
  Dispatch.Register(dmRequest, fcLoginToSession, DoLogin);
  Dispatch.Register(dmRequest, fcLogoutFromSession, DoLogout);
  Dispatch.Register(dmRequest, fcSetSessionRowLockingParameters, DoRowLockParams);
}

// ---------------------------------------------------------------------------
// Callbacks

bool TORVServerThread::CallbackReceive(TORVCommsRequest& Request) {
  while (!GetTerminated() && SocketConnected()) {
    try {
      TORVCommsRequest* Received = &Request;
      if (!Receive(Received)) {
        CloseOwnConnection();
        break;
      }
      Request.StartReading();
      const int32_t Code = Request.GetStream().GetCode();
      if (Code == fcLoginCallbackResponse || Code == fcGeneralCallbackResponse) return true;
      // A request served meanwhile keeps its trace info apart from the
      // running request's.
      TORVString Outer = std::exchange(FTraceReplyInfo, TORVString());
      struct TRestore {
        TORVString& Info;
        TORVString Outer;
        ~TRestore() { Info = std::move(Outer); }
      } Restore{FTraceReplyInfo, std::move(Outer)};
      HandleReceive(Request, true);
      if (!SocketConnected()) break;
      if (Request.GetState() != cmWriting) continue;
      FCommsManager->Send(Request);
      if (GetTracing()) FCommsManager->TraceReply(Request, 0, TORVString());
    } catch (...) {
      CloseOwnConnection();
      break;
    }
  }
  return false;
}

bool TORVServerThread::SendCallback(int32_t Code, const std::function<void(TORVMemoryStream&)>& WriteBody,
                                    const std::function<void(TORVMemoryStream&)>& ReadAnswer) {
  TORVCommsRequest* Request = FCommsManager->GetNewRequest();
  struct TPutBack {
    TORVServerCommsManager& Comms;
    TORVCommsRequest* Request;
    ~TPutBack() { Comms.PutRequest(Request); }
  } PutBack{*FCommsManager, Request};
  Request->StartWriting(Code);
  WriteBody(Request->GetStream());
  Request->FinishWriting();
  FCommsManager->Send(*Request);
  if (GetTracing()) FCommsManager->TraceReply(*Request, 0, TORVString());
  if (!CallbackReceive(*Request)) return false;
  if (ReadAnswer) ReadAnswer(Request->GetStream());
  return true;
}

void TORVServerThread::BindLoginCallback(TORVServerUserSessionManager& Session) {
  TORVServerUserSessionManager* Target = &Session;
  Session.SetOnLogin([Target](bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue) {
    if (TORVServerThread* Thread = ServingThread(Target)) Thread->DoHandledLogin(Handled, UserName, Password, Continue);
  });
}

void TORVServerThread::BindCallbacks(TORVServerUserSessionManager& Session) {
  TORVServerUserSessionManager* Target = &Session;
  TORVServerThread* Bound = this;
  Session.SetOnProgress([Target, Bound](int32_t PercentDone, bool& Continue) {
    if (TORVServerThread* Thread = BindingThread(Target, Bound))
      Thread->DoProgress(PercentDone, Continue);
    else
      Continue = false;
  });
  Session.SetOnStatusMessage([Target, Bound](const TORVString& StatusMessage) {
    if (TORVServerThread* Thread = BindingThread(Target, Bound)) Thread->DoStatusMessage(StatusMessage);
  });
  Session.SetOnLogMessage([Target, Bound](const TORVString& LogMessage) {
    if (TORVServerThread* Thread = BindingThread(Target, Bound)) Thread->DoLogMessage(LogMessage);
  });
}

void TORVServerThread::BindCallbacks(TORVServerUserSessionManager& Session, bool WantProgress,
                                     bool WantStatusMessages, bool WantLogMessages) {
  TORVServerUserSessionManager* Target = &Session;
  TORVServerThread* Bound = this;
  BindCallbacks(Session);
  if (!WantProgress)
    Session.SetOnProgress([Target, Bound](int32_t PercentDone, bool& Continue) {
      if (TORVServerThread* Thread = BindingThread(Target, Bound))
        Thread->DoProgressStub(PercentDone, Continue);
      else
        Continue = false;
    });
  Session.SetOnAbortCheck([Target, Bound](bool& Continue) {
    if (TORVServerThread* Thread = BindingThread(Target, Bound))
      Thread->DoAbortCheck(Continue);
    else
      Continue = false;
  });
  if (!WantStatusMessages) Session.SetOnStatusMessage(nullptr);
  if (!WantLogMessages) Session.SetOnLogMessage(nullptr);
}

void TORVServerThread::ClearCallbacks(TORVServerUserSessionManager& Session) {
  Session.SetOnProgress(nullptr);
  Session.SetOnAbortCheck(nullptr);
  Session.SetOnStatusMessage(nullptr);
  Session.SetOnLogMessage(nullptr);
}

void TORVServerThread::DoHandledLogin(bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue) {
  try {
    const bool Answered = SendCallback(
        fcLoginCallback,
        [&](TORVMemoryStream& Stream) {
          Stream.WriteString(UserName);
          Stream.WriteString(Password);
          Stream.WriteBoolean(Continue);
        },
        [&](TORVMemoryStream& Stream) {
          Handled = Stream.ReadBoolean();
          Stream.ReadString(UserName);
          Stream.ReadString(Password);
          Continue = Stream.ReadBoolean();
        });
    if (!Answered) Handled = false;
  } catch (...) {
    Continue = false;
  }
}

bool TORVServerThread::ProgressMayContinue() {
  return !(ProgressAborted() || GetTerminated() || !SocketConnected() || !FCommsManager->GetOpened() || ClientGone());
}

bool TORVServerThread::ClientGone(bool Now) {
  if (FClientGone) return true;
  const int64_t Ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  if (!Now && Ticks < FNextPeerCheck) return false;
  FNextPeerCheck = Ticks + std::chrono::duration_cast<std::chrono::steady_clock::duration>(WaitAbortCheckInterval).count();
  TORVServerClientSocketWrapper* Socket = GetClientSocketWrapper();
  if (Socket == nullptr || !Socket->GetConnected() || PlatformSocketPeerClosed(Socket->GetSocketHandle()))
    FClientGone = true;
  return FClientGone;
}

void TORVServerThread::TConnectionWaitAbort::CheckWaitAbort() {
  if (FThread.GetTerminated()) RaiseError(ORV_CONNECTION_LOST_ERROR, {ServerStoppingDetail});
  if (FThread.ClientGone(true)) RaiseError(ORV_CONNECTION_LOST_ERROR, {ClientGoneDetail});
}

void TORVServerThread::DoProgress(int32_t PercentDone, bool& Continue) {
  BeginProgressUpdate();
  struct TEnd {
    TORVServerThread& Thread;
    ~TEnd() { Thread.EndProgressUpdate(); }
  } End{*this};
  Continue = ProgressMayContinue();
  if (!Continue) return;
  try {
    if (!SendCallback(
            fcProgressCallback, [&](TORVMemoryStream& Stream) { Stream.WriteInteger(PercentDone); },
            [&](TORVMemoryStream& Stream) { Continue = Stream.ReadBoolean(); }))
      Continue = false;
  } catch (...) {
    Continue = false;
  }
}

void TORVServerThread::DoProgressStub(int32_t, bool& Continue) {
  BeginProgressUpdate();
  Continue = ProgressMayContinue();
  EndProgressUpdate();
}

void TORVServerThread::DoAbortCheck(bool& Continue) {
  BeginProgressUpdate();
  Continue = ProgressMayContinue();
  EndProgressUpdate();
}

void TORVServerThread::DoStatusMessage(const TORVString& StatusMessage) {
  try {
    SendCallback(
        fcStatusMessageCallback, [&](TORVMemoryStream& Stream) { Stream.WriteString(StatusMessage); }, nullptr);
  } catch (...) {
  }
}

void TORVServerThread::DoLogMessage(const TORVString& LogMessage) {
  try {
    SendCallback(
        fcLogMessageCallback, [&](TORVMemoryStream& Stream) { Stream.WriteString(LogMessage); }, nullptr);
  } catch (...) {
  }
}

void TORVServerThread::DoDebugNotification(int32_t SourceLine, const std::exception* Exception,
                                           bool /*PauseOnException*/) {
  try {
    SendCallback(
        fcDebugNotificationCallback,
        [&](TORVMemoryStream& Stream) {
          Stream.WriteInteger(SourceLine);
          const auto* Engine = dynamic_cast<const EORVException*>(Exception);
          if (Engine == nullptr) {
            Stream.WriteInteger(0);
            return;
          }
          Stream.WriteInteger(Engine->ErrorCode());
          Stream.WriteString(Engine->ErrorMsg());
          Stream.WriteInteger(Engine->ErrorLine());
          Stream.WriteInteger(Engine->ErrorColumn());
        },
        nullptr);
  } catch (...) {
  }
}

void TORVServerThread::DoDebugCompletion(bool Stopped) {
  try {
    SendCallback(
        fcDebugCompletionCallback, [&](TORVMemoryStream& Stream) { Stream.WriteBoolean(Stopped); }, nullptr);
  } catch (...) {
  }
  ReleaseDebugEvent();
}

void TORVServerThread::BeginProgressUpdate() {
  if (FProgressSessionManager == nullptr) return;
  // A request served while the client answers a progress callback (a
  // server procedure) may report progress itself: only the outermost
  // update lends the lock out and takes it back, or the outer update
  // would wait for ever for the lock the inner one took.
  if (FProgressUpdateDepth++ > 0) return;
  FProgressSessionManager->BeginProgressUpdate();
  FProgressSessionManager->Unlock();
}

void TORVServerThread::EndProgressUpdate() {
  if (FProgressSessionManager == nullptr) return;
  if (--FProgressUpdateDepth > 0) return;
  FProgressSessionManager->Lock(ORVInfiniteWait);
  // A cancel that came while the lock was lent out stays for the
  // session's next progress report.
  FProgressSessionManager->EndProgressUpdate();
}

bool TORVServerThread::ProgressAborted() {
  return FProgressSessionManager != nullptr && FProgressSessionManager->GetProgressAborted();
}

// ---------------------------------------------------------------------------
// TORVServerThreadCreator

TORVServerClientThread* TORVServerThreadCreator::CreateServerThread(TORVServerEngineManager* EngineManager,
                                                                    TORVServerSocketWrapper* SocketWrapper) {
  return new TORVServerThread(EngineManager, SocketWrapper, &FOptions);
}

}  // namespace orv
