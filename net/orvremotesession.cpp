/*
 * Runs the client's end of a session over one socket: connecting, exchanging requests, answering
 * the server's callbacks and raising its error replies. A TORVRemoteRequest takes the session's
 * lock, checks the connection and frees released cursors; its Exchange then goes through
 * SendReceive, Send and Receive, where HandleCallback serves callbacks until the real reply comes,
 * and HandleException looks at the reply's code. Initialize has to build the transport before
 * Connect uses it. The ping timer's thread shares the connection under the same lock, and
 * FConnectionCount tells an exchange that its connection has been replaced meanwhile.
 */
#include "net/orvremotesession.h"

#include <exception>
#include <utility>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvcompressmgr.h"
#include "core/orvdbmgr.h"
#include "core/orvenv.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvparam.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "core/orvthread.h"
#include "local/orvlocalcacheupd.h"
#include "net/orvremotedb.h"
#include "net/orvremoteeval.h"
#include "net/orvremotestore.h"
#include "net/orvsocket.h"
#include "platform/orvplatformthread.h"
#include "sql/orvbuilder.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

// Servers from 1.09 send a line and a column after an error's message.
constexpr int64_t ErrorPositionVersion = 10900;
// Servers from 2.16 keep a unique id for each session.
constexpr int64_t UniqueIDVersion = 21600;
// Fields of the connect request that only newer servers read.
constexpr int64_t ODBCVersionVersion = 20100;
// Versions are scaled by 10000, so this stands for 2.03 just as 10900 stands for 1.09.
constexpr int64_t ReservedFlagVersion = 20300;
constexpr int64_t CacheSizesVersion = 22800;

// Requests that change nothing on the server: after a lost reply they may
// be sent again on a new connection.
bool Resendable(int32_t Code) {
  switch (Code) {
    // RowLockingChanged sends the full set of values, so a second run ends in the same state as
    // the first.
    case fcSetSessionRowLockingParameters:
    case fcRefreshCursor:
    case fcReadBlob:
    case fcSetActiveIndex:
    case fcGetServerName:
    case fcGetServerDescription:
    case fcGetServerDateTime:
    case fcGetServerUTCDateTime:
    case fcScriptBreakpoint:
    case fcGetScriptVariableNames:
    case fcGetScriptVariableData:
    case fcListStoreFiles:
      return true;
    default:
      // Relies on the numeric order of the codes: one added between these two becomes resendable
      // without being named here.
      return Code >= fcFirstRow && Code <= fcCancelRange;
  }
}

// A request of the transport's pool, given back however the scope ends.
class TPooledRequest {
 public:
  // Keeps a reference to the transport, which therefore has to outlive this object.
  explicit TPooledRequest(TORVCommsManager& Comms) : FComms(Comms), FRequest(Comms.GetNewRequest()) {}
  ~TPooledRequest() { FComms.PutRequest(FRequest); }
  TPooledRequest(const TPooledRequest&) = delete;
  TPooledRequest& operator=(const TPooledRequest&) = delete;
  TORVCommsRequest& operator*() const { return *FRequest; }
  TORVCommsRequest* operator->() const { return FRequest; }

 private:
  TORVCommsManager& FComms;
  TORVCommsRequest* FRequest;
};

constexpr char16_t SessionTypeName[] = u"session";
constexpr char16_t RemoteRequestOperation[] = u"SEND REQUEST";

// SendReceive asks this before it retries, so a lost connection has to be raised with exactly this
// code, as CommLostError does.
bool IsConnectionLost(const EORVException& E) { return E.ErrorCode() == ORV_SERVER_CONNECTION_LOST_ERROR.Code; }

}  // namespace

// ---------------------------------------------------------------------------
// Settings and transport

void TORVRemoteSessionEngineManagerSettings::CheckNotOpened(const TORVString& Operation) {
  if (FSessionManager->GetOpened()) OpenError(Operation);
}

void TORVRemoteCommsManager::DoTimeout(bool& StayConnected) {
  StayConnected = false;
  // The first exchange of a connection ends its wait without asking.
  if (GetInitializingConnection()) return;
  FSessionManager->DoTimeout(StayConnected);
}

void TORVRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoSendProgress(NumBytes, PercentDone);
}

void TORVRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoReceiveProgress(NumBytes, PercentDone);
}

void TORVRemoteCommsManager::DoError(const TORVString& ErrorMsg) {
  // ConnectError raises, so the line below is reached only by a connection that is past its
  // handshake. A failed handshake thus has the connect error's code and is not taken for a lost
  // connection.
  if (GetInitializingConnection()) FSessionManager->ConnectError(ErrorMsg);
  FSessionManager->CommLostError(ErrorMsg, false);
}

void TORVRemoteCommsManager::DoTrace(TORVCommsTrace& Trace) { FSessionManager->DoTrace(Trace); }

// ---------------------------------------------------------------------------
// Life

TORVRemoteSessionManager::TORVRemoteSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock)
    : TORVEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TORVRemoteSessionEngineManagerSettings>(EngineManagerToUse, this)),
      FAddress(u"127.0.0.1") {
  // The settings are filled before the parameter values below, which take their character set from
  // them.
  FSettings->Assign(&EngineManagerToUse->GetSettings());
  FParamValues = std::make_unique<TORVParamValues>(FSettings->GetCharacterSet());
}

TORVRemoteSessionManager::~TORVRemoteSessionManager() { CloseForFree(); }

void TORVRemoteSessionManager::BeforeDestruction() {
  CloseForFree();
  TORVEngineSessionManager::BeforeDestruction();
}

// Reached from BeforeDestruction and again from the destructor. Close leaves FInitialized false,
// so the second call has no transport left to take down.
void TORVRemoteSessionManager::CloseForFree() noexcept {
  if (GetOpened() || FInitialized) Close();
}

void TORVRemoteSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                                    const TORVString& SessionDescription) {
  if (GetOpened()) return;
  TORVEngineSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    Initialize();
    InternalOpen();
  } catch (...) {
    // The opening is undone from the inside out: cached updates and connection first, while the
    // transport objects they use still exist, then the open state, then those objects. The first
    // error is the one that reaches the caller.
    WhileUnwinding([this] { InternalClose(); });
    TORVSessionManager::Close();
    UnInitialize();
    throw;
  }
}

void TORVRemoteSessionManager::Close() {
  // Databases and stores left open go first, while the session that
  // their objects free themselves through is whole.
  GetStoreManagers().FreeObjects();
  GetDatabaseManagers().FreeObjects();
  // The ping timer's thread uses the connection under the session's lock,
  // which Close does not take: it stops before the connection goes.
  if (FPingTimer != nullptr) FPingTimer->SetEnabled(false);
  if (GetOpened()) TORVSessionManager::Close();
  // Whatever closing raises is dropped here, so that UnInitialize still runs and a later Open can
  // build everything anew.
  try {
    InternalClose();
  } catch (...) {
  }
  UnInitialize();
}

void TORVRemoteSessionManager::Initialize() {
  if (FInitialized) return;
  try {
    FThreadID = static_cast<int32_t>(GetCurrentThreadID());
    // Worked out once for each Initialize: an FTimeout of 30 gives 30500, which is how long a
    // request waits for the session's lock. A later SetTimeout does not change it.
    FLockWaitTimeout = static_cast<uint32_t>(FTimeout) * 1000 + 500;
    FSocket = std::make_unique<TORVClientSocket>();
    FCompressionManager = std::make_unique<TORVCompressionManager>();
    FCommsManager =
        std::make_unique<TORVRemoteCommsManager>(FSettings.get(), FCompressionManager.get(), this);
    // Values set while there was no transport were just stored in the session; this is where they
    // reach it.
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeout(FTimeout);
    FCommsManager->SetTimeoutMilliseconds(FTimeoutMilliseconds);
    FParser = std::make_unique<TORVExprParser>();
    FValidater = std::make_unique<TORVExprValidater>();
    FBuilder = std::make_unique<TORVExprBuilder>();
    FEvaluator = std::make_unique<TORVRemoteExprEvaluator>(FSettings->GetCharacterSet());
    FPingTimer = std::make_unique<TORVThreadTimer>();
    FCachedUpdatesManager = std::make_unique<TORVCachedUpdatesManager>(GetEngineManager(), this);
    FInitialized = true;
  } catch (...) {
    // Construction may have stopped halfway. UnInitialize resets each pointer whether or not it
    // was filled, so it also clears a partly built set.
    UnInitialize();
    throw;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// The transport objects exist together or not at all, a connection requires them, and an open
// transport has to run on this session's own socket. It is checked after Initialize, Connect and
// Reconnect, the steps that establish this state, when assertions are active.
void TORVRemoteSessionManager::CheckInvariants() const {
  ORV_ASSERT((FSocket != nullptr) == FInitialized);
  ORV_ASSERT((FCommsManager != nullptr) == FInitialized);
  ORV_ASSERT((FCompressionManager != nullptr) == FInitialized);
  ORV_ASSERT((FCachedUpdatesManager != nullptr) == FInitialized);
  ORV_ASSERT(!FConnected || FInitialized);
  if (!FInitialized) return;
  ORV_ASSERT(FCommsManager->GetOpened() == FConnected);
  ORV_ASSERT(!FConnected || FCommsManager->GetSocketWrapper() == FSocket->GetSocketWrapper());
}

// The order follows who uses whom: the cached updates manager and the timer go before the
// transport they reach through the session, and the transport goes before the compression manager
// and the socket it was given. The released cursors are dropped too, as their handles mean nothing
// without the server session.
void TORVRemoteSessionManager::UnInitialize() noexcept {
  FReleasedCursors.clear();
  FCachedUpdatesManager.reset();
  FPingTimer.reset();
  FParser.reset();
  FValidater.reset();
  FBuilder.reset();
  FEvaluator.reset();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FConnected = false;
  FInitialized = false;
}

void TORVRemoteSessionManager::InternalOpen() {
  Connect();
  FCachedUpdatesManager->Open();
}

void TORVRemoteSessionManager::InternalClose() {
  // The cached updates close while the connection is still there; Disconnect comes last. The
  // pointer is null when Initialize failed before it made the manager.
  if (FCachedUpdatesManager != nullptr) WhileUnwinding([this] { FCachedUpdatesManager->Close(); });
  Disconnect();
}

// ---------------------------------------------------------------------------
// Answers without a request

int32_t TORVRemoteSessionManager::GetCharacterSet() { return FSettings->GetCharacterSet(); }

// Login stores the name before the server has accepted it, so it is reported only while FLoggedIn
// confirms it.
TORVString TORVRemoteSessionManager::GetCurrentUserName() { return FLoggedIn ? FCurrentUserName : TORVString(); }

uint32_t TORVRemoteSessionManager::GetProgressTickCount() { return Environment().GetTickCount(); }

uint32_t TORVRemoteSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return TORVEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
}

TORVString TORVRemoteSessionManager::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, GetCharacterSet());
}

bool TORVRemoteSessionManager::IncludeInScans() { return !GetEngineManager()->IsServerEngineManager(); }

TORVString TORVRemoteSessionManager::GetServerName() const { return !FHost.empty() ? FHost : FAddress; }

// ---------------------------------------------------------------------------
// Setters

void TORVRemoteSessionManager::SetEncrypted(bool Value) {
  // A connection keeps the encryption it was made with.
  if (!FConnected) FEncrypted = Value;
}

void TORVRemoteSessionManager::SetCompression(int32_t Value) {
  FCompression = Value;
  if (FConnected && FCommsManager != nullptr) FCommsManager->SetCompression(Value);
}

void TORVRemoteSessionManager::SetTimeout(int32_t Value) {
  FTimeout = Value;
  if (FConnected && FCommsManager != nullptr) FCommsManager->SetTimeout(Value);
}

void TORVRemoteSessionManager::SetTimeoutMilliseconds(int32_t Value) {
  FTimeoutMilliseconds = Value;
  if (FCommsManager != nullptr) FCommsManager->SetTimeoutMilliseconds(Value);
}

// Setting the same value again returns early, which leaves a running timer in the middle of its
// interval instead of starting it over.
void TORVRemoteSessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (Value)
    StartPinging();
  else
    StopPinging();
}

void TORVRemoteSessionManager::SetPingInterval(int32_t Value) {
  if (Value == FPingInterval) return;
  FPingInterval = Value;
  // StartPinging does nothing unless the session is logged in with pinging on; in that case the
  // new interval waits in the field until Login or SetPing starts the timer.
  StartPinging();
}

// ---------------------------------------------------------------------------
// Events

void TORVRemoteSessionManager::DoTimeout(bool& StayConnected) {
  // Without a handler the answer stays false and the wait ends, which the exchange then reports as
  // a lost connection.
  StayConnected = false;
  if (FOnTimeout) FOnTimeout(StayConnected);
}

void TORVRemoteSessionManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // A ping runs on the timer's thread behind the application's back, so its bytes raise no
  // progress events.
  if (!FPinging && FOnSendProgress) FOnSendProgress(NumBytes, PercentDone);
}

void TORVRemoteSessionManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!FPinging && FOnReceiveProgress) FOnReceiveProgress(NumBytes, PercentDone);
}

void TORVRemoteSessionManager::DoTrace(TORVCommsTrace& Trace) {
  if (FOnTrace) FOnTrace(Trace);
}

// Without a handler this returns false and leaves Continue and StopAsking as the caller set them;
// HandleReconnect then reconnects without asking.
bool TORVRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  bool Handled = false;
  if (FOnReconnect) FOnReconnect(Handled, Continue, StopAsking);
  return Handled;
}

void TORVRemoteSessionManager::ConnectError(const TORVString& Msg) {
  RaiseError(ORV_SERVER_CONNECT_ERROR, {GetServerName(), Msg});
}

// Does not return. The silent form raises an abort and leaves the connection's state alone; the
// other form disconnects first, so that the next request finds FConnected false and reconnects,
// and raises the code that IsConnectionLost looks for.
void TORVRemoteSessionManager::CommLostError(const TORVString& Msg, bool Silent) {
  const TORVString Text = FormatString(ORV_SERVER_CONNECTION_LOST_ERROR.Format, {GetServerName(), Msg});
  if (Silent) RaiseAbortException(Text);
  Disconnect();
  throw EORVException(ORV_SERVER_CONNECTION_LOST_ERROR.Code, Text);
}

// ---------------------------------------------------------------------------
// Connections

void TORVRemoteSessionManager::WriteIdentity(TORVMemoryStream& Stream, bool WithDescription) {
  // The order of these writes is the order on the wire, shared by connect and reconnect; a field
  // added or moved here changes both messages. Only the connect message carries the description.
  Stream.WriteCurrency(TORVCurrency::FromScaled(ClientEngineVersion));
  Stream.WriteInteger(ClientEngineBuild);
  Stream.WriteString(ClientEngineType);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteString(GetProcessName());
  Stream.WriteString(GetName());
  if (WithDescription) Stream.WriteString(GetDescription());
  Stream.WriteInteger(FThreadID);
}

// Opens the transport on the socket, sends the connect or reconnect message and leaves the reply
// in Request, placed after its code, for the caller to read. FConnected is already true while this
// runs, so a caller has to Disconnect when it raises, as Connect and Reconnect do.
void TORVRemoteSessionManager::Handshake(int32_t Code, TORVCommsRequest& Request) {
  FCommsManager->Open(FSocket->GetSocketWrapper());
  FConnected = true;
  // An exchange begun on an earlier connection holds the earlier count. If it started at 3 and
  // this makes 4, its next Receive or callback answer sees the difference and reports the loss
  // instead of using the new connection.
  ++FConnectionCount;
  // While this is set, DoTimeout ends the wait without asking the application and DoError raises a
  // connect error. The small struct below clears it however the handshake ends.
  FCommsManager->SetInitializingConnection(true);
  struct TEndInitializing {
    TORVRemoteCommsManager& Comms;
    ~TEndInitializing() { Comms.SetInitializingConnection(false); }
  } EndInitializing{*FCommsManager};
  Request.StartWriting(Code);
  TORVMemoryStream& Stream = Request.GetStream();
  WriteIdentity(Stream, Code == fcConnectSession);
  if (Code == fcConnectSession) {
    Stream.WriteBoolean(GetKeepTablesOpen());
    Stream.WriteByte(static_cast<uint8_t>(GetRowLockProtocol()));
    Stream.WriteInteger(GetRowLockRetries());
    Stream.WriteInteger(GetRowLockWait());
    Stream.WriteBoolean(GetDetectRowChanges());
    Stream.WriteBoolean(GetFlushWrites());
    Stream.WriteTORVLongWord(GetProgressInterval());
    // The client's own version decides which fields follow.
    if (ClientEngineVersion >= ODBCVersionVersion) Stream.WriteInteger(GetODBCVersion());
    if (ClientEngineVersion >= ReservedFlagVersion) Stream.WriteBoolean(false);
    if (ClientEngineVersion >= CacheSizesVersion) {
      Stream.WriteInteger(GetStatementCacheSize());
      Stream.WriteInteger(GetProcedureCacheSize());
    }
  } else {
    // A reconnect names the server session it wants back by the handle from Connect. The unique id
    // is added under the same version test that Connect used to read it, so both sides agree on
    // whether it is there.
    Stream.WriteInteger(FServerHandle);
    if (ServerAtLeast(UniqueIDVersion)) Stream.WriteString(FServerUniqueID);
  }
  Request.FinishWriting();
  Send(Request, TORVString());
  bool StayConnected = true;
  TORVCommsRequest* Reply = &Request;
  FCommsManager->Receive(Reply, StayConnected);
  // A time-out and an empty reply are treated alike: without the server's answer the connection
  // cannot be used.
  if (!StayConnected || Reply == nullptr) CommLostError(ORV_RECEIVE_TIMEOUT_MSG, false);
  Request.StartReading();
  if (FTracing) FCommsManager->TraceReply(Request, 0, TORVString());
  // A code other than 0 marks an error reply, which HandleException raises; past this line the
  // stream holds the fields of a success.
  if (Request.GetStream().GetCode() != 0) HandleException(Request);
}

void TORVRemoteSessionManager::OpenSocket(bool WithTimeout) {
  // Whatever standard exception the socket raises is turned into the connect error, so the caller
  // gets the server's name along with the socket's own text.
  try {
    FSocket->SetPort(FPort);
    FSocket->SetHost(FHost);
    FSocket->SetAddress(FAddress);
    FSocket->SetService(FService);
    if (WithTimeout) FSocket->SetConnectTimeout(FConnectionTimeout * 1000);
    FSocket->Open(true);
  } catch (const std::exception&) {
    ConnectError(ExceptionText(std::current_exception()));
  }
}

// Starts a new server session, where Reconnect returns to an existing one. Everything that
// belonged to the old session is cleared before the socket opens, so a failure on the way leaves
// no stale handle, login or cursors behind.
void TORVRemoteSessionManager::Connect() {
  if (FConnected) return;
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  // A new server session has nobody logged in yet, and none of the old
  // one's cursors.
  FLoggedIn = false;
  FReleasedCursors.clear();
  OpenSocket(true);
  try {
    TPooledRequest Request(*FCommsManager);
    Handshake(fcConnectSession, *Request);
    TORVMemoryStream& Stream = Request->GetStream();
    // The version has to be read first: it decides below whether a unique id follows the handle. A
    // server at 2.15 ends with the handle, one at 2.16 adds the id.
    FServerEngineVersion = Stream.ReadCurrency();
    FServerEngineBuild = Stream.ReadInteger();
    Stream.ReadString(FServerEngineType);
    FServerHandle = Stream.ReadInteger();
    if (ServerAtLeast(UniqueIDVersion)) Stream.ReadString(FServerUniqueID);
  } catch (...) {
    // A failed handshake or a broken reply must not leave FConnected true, or the next Connect
    // would return at once as if all were well.
    Disconnect();
    throw;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Returns to the same server session over a new socket. The handle, the unique id, the login and
// the released cursors are kept, since they still belong to that session; Connect would clear
// them.
void TORVRemoteSessionManager::Reconnect() {
  if (FConnected) return;
  // The connect time-out of the first connection stays.
  OpenSocket(false);
  try {
    TPooledRequest Request(*FCommsManager);
    Handshake(fcReconnectSession, *Request);
  } catch (...) {
    Disconnect();
    throw;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVRemoteSessionManager::Disconnect() noexcept {
  if (!FConnected) return;
  // Cleared before anything is closed, so a call made again from within the closing returns at the
  // test above. The handle and unique id are left alone because Reconnect sends them.
  FConnected = false;
  if (FCommsManager != nullptr) FCommsManager->Close();
  if (FSocket != nullptr) {
    try {
      FSocket->Close();
    } catch (...) {
    }
  }
}

bool TORVRemoteSessionManager::ConnectionAlive() {
  if (!FConnected) return false;
  TORVClientSocketWrapper* Wrapper = FSocket->GetSocketWrapper();
  if (Wrapper == nullptr || !Wrapper->GetConnected()) return false;
  // Between two exchanges the server sends nothing: anything waiting is
  // the close of a dropped connection.
  try {
    // A wait of 0 just looks without blocking. Data that is ready means the connection is to be
    // dropped, and a wait that raises counts as a dead connection too.
    return !Wrapper->WaitForData(0);
  } catch (...) {
    return false;
  }
}

// Finding a dropped connection before anything is sent matters: at this point any request can
// still go out on a new connection, while after sending only a resendable one may be repeated.
void TORVRemoteSessionManager::CheckForConnection() {
  if (FConnected && !ConnectionAlive()) Disconnect();
  if (!FConnected) HandleReconnect();
}

// Decides whether a lost connection is made again. A ping reconnects without asking, and so does a
// request when no handler took the question. If a handler answers with Continue false and
// StopAsking true, this call raises the lost connection error and later calls raise the silent
// abort at once, until Connect clears the flag.
void TORVRemoteSessionManager::HandleReconnect() {
  if (FReconnectStopAsking) CommLostError(ORV_RECONNECT_CANCELLED_MSG, true);
  bool Continue = true;
  bool Handled = false;
  if (!FPinging) {
    bool StopAsking = FReconnectStopAsking;
    Handled = DoReconnect(Continue, StopAsking);
    if (Handled) FReconnectStopAsking = StopAsking;
  }
  if (FPinging || Handled) {
    if (!Continue) CommLostError(ORV_RECONNECT_CANCELLED_MSG, false);
    // Reached when the reconnect goes ahead. Going on cancels a StopAsking the handler set in the
    // same answer, so the next loss asks again.
    FReconnectStopAsking = false;
  }
  Reconnect();
}

// ---------------------------------------------------------------------------
// The request cycle

void TORVRemoteSessionManager::Send(TORVCommsRequest& Request, const TORVString& TraceInfo) {
  // A transport that is not open would send nothing and report nothing.
  if (!FConnected || !FCommsManager->GetOpened()) CommLostError(ORV_STREAM_SEND_MSG, false);
  FCommsManager->Send(Request);
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

// Reads messages until one is no callback and returns true with that reply in Request. False means
// the wait timed out; a lost or replaced connection raises instead. The caller has to hold the
// session's lock and have set Exchange.FConnection.
bool TORVRemoteSessionManager::Receive(TORVCommsRequest& Request, TORVRemoteRequest& Exchange) {
  bool StayConnected = true;
  while (StayConnected) {
    // Tested on each turn, not once: HandleCallback lends the lock out, and in that time another
    // thread may have disconnected or reconnected the session.
    if (!FConnected || !FCommsManager->GetOpened() || FConnectionCount != Exchange.FConnection)
      CommLostError(ORV_STREAM_RECEIVE_MSG, false);
    TORVCommsRequest* Reply = &Request;
    FCommsManager->Receive(Reply, StayConnected);
    if (!StayConnected || Reply == nullptr) return false;
    Request.StartReading();
    if (FTracing) FCommsManager->TraceReply(Request, 0, TORVString());
    if (!HandleCallback(Request, Exchange)) return true;
  }
  return false;
}

// Runs an application handler with the session's lock released, so that the handler, or another
// thread it waits for, can use the session meanwhile. On return the lock is held again, unless
// taking it back failed, which raises with FLocked still false.
template <typename THandler>
void TORVRemoteSessionManager::WithLockLent(TORVRemoteRequest& Exchange, THandler Handler) {
  // Cleared before the unlock, so that if the lock cannot be taken back the request's destructor
  // does not release a lock it no longer holds.
  Exchange.FLocked = false;
  Unlock();
  // The handler's exception is kept until the lock is back, because the callers above have to go
  // on under the lock to answer the server.
  std::exception_ptr Failure;
  try {
    Handler();
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    Lock(FLockWaitTimeout);
  } catch (...) {
    // The server waits for this callback's answer, which cannot be sent
    // without the lock: whatever went on the connection next would be
    // read as that answer. The connection goes, so that both ends drop
    // the exchange and the next request reconnects. Only the socket is
    // touched, as another thread may hold the lock; its own exchange on
    // this connection fails as lost.
    if (TORVClientSocketWrapper* Wrapper = FSocket->GetSocketWrapper()) Wrapper->Disconnect();
    throw;
  }
  Exchange.FLocked = true;
  if (Failure) std::rethrow_exception(Failure);
}

// Serves one callback from the server: reads its fields, runs the application's handler and sends
// the answer. Returns false, with nothing read, when the message is an ordinary reply. The server
// waits for the answer, so each path either sends one or gives up the connection.
bool TORVRemoteSessionManager::HandleCallback(TORVCommsRequest& Request, TORVRemoteRequest& Exchange) {
  const int32_t Code = Request.GetStream().GetCode();
  // The callback codes have to stay in one unbroken range between these two, with ordinary reply
  // codes outside it.
  if (Code < fcLoginCallback || Code > fcDebugCompletionCallback) return false;
  TORVMemoryStream& Stream = Request.GetStream();
  // What the application's handler raised goes to the caller once the
  // exchange is over, so that the server is answered and the connection
  // stays in step.
  std::exception_ptr Failure;
  auto Run = [&](auto Handler) {
    try {
      WithLockLent(Exchange, Handler);
    } catch (...) {
      // Without the lock nothing may be sent, so the failure goes straight out. With the lock held
      // it is kept in Failure, and the answer is sent first.
      if (!Exchange.FLocked) throw;
      Failure = std::current_exception();
    }
  };
  // The answer travels in a request of its own, which leaves the message written in Request intact
  // for SendReceive to send again if need be.
  TPooledRequest Answer(*FCommsManager);
  switch (Code) {
    case fcLoginCallback: {
      TORVString UserName;
      TORVString Password;
      Stream.ReadString(UserName);
      Stream.ReadString(Password);
      bool Continue = Stream.ReadBoolean();
      bool Handled = false;
      Run([&] { Handled = DoLogin(UserName, Password, Continue); });
      // A login handler that raised must not lead to another login attempt, so the server is told
      // not to continue.
      if (Failure) Continue = false;
      // Takes the name as the handler left it, which may differ from the one given to Login.
      FCurrentUserName = UserName;
      Answer->StartWriting(fcLoginCallbackResponse);
      TORVMemoryStream& Out = Answer->GetStream();
      Out.WriteBoolean(Handled);
      Out.WriteString(UserName);
      Out.WriteString(Password);
      Out.WriteBoolean(Continue);
      break;
    }
    case fcProgressCallback: {
      const int32_t PercentDone = Stream.ReadInteger();
      bool Continue = true;
      Run([&] { Continue = DoProgress(PercentDone); });
      // A progress handler that raised stops the operation on the server, just as one that
      // returned false.
      if (Failure) Continue = false;
      Answer->StartWriting(fcGeneralCallbackResponse);
      Answer->GetStream().WriteBoolean(Continue);
      break;
    }
    case fcStatusMessageCallback:
    case fcLogMessageCallback: {
      TORVString Msg;
      Stream.ReadString(Msg);
      if (Code == fcStatusMessageCallback)
        Run([&] { DoStatusMessage(Msg); });
      else
        Run([&] { DoLogMessage(Msg); });
      Answer->StartWriting(fcGeneralCallbackResponse);
      // Message handlers return no decision, so the answer is true even after one raised; its
      // exception still reaches the caller below.
      Answer->GetStream().WriteBoolean(true);
      break;
    }
    case fcDebugNotificationCallback: {
      const int32_t SourceLine = Stream.ReadInteger();
      const int32_t ErrorCode = Stream.ReadInteger();
      std::unique_ptr<EORVException> Error;
      // The message, line and column follow on the wire only when the error code is not 0; reading
      // them otherwise would run past the message.
      if (ErrorCode != 0) {
        TORVString Msg;
        Stream.ReadString(Msg);
        const int32_t Line = Stream.ReadInteger();
        const int32_t Column = Stream.ReadInteger();
        Error = std::make_unique<EORVException>(ErrorCode, Msg, Line, Column);
      }
      Run([&] { DebugNotification(SourceLine, Error.get(), false); });
      Answer->StartWriting(fcGeneralCallbackResponse);
      Answer->GetStream().WriteBoolean(true);
      break;
    }
    // Takes the codes of the range that no case above names, fcDebugCompletionCallback among them.
    // A callback code added to the range needs a case of its own, or it is read as a completion.
    default: {
      const bool Stopped = Stream.ReadBoolean();
      Run([&] { DebugCompletion(Stopped); });
      Answer->StartWriting(fcGeneralCallbackResponse);
      Answer->GetStream().WriteBoolean(true);
      break;
    }
  }
  Answer->FinishWriting();
  // While the lock was lent out another thread may have lost or replaced
  // the connection; the answer then has no one to go to.
  if (FConnectionCount != Exchange.FConnection) CommLostError(ORV_STREAM_SEND_MSG, false);
  Send(*Answer, TORVString());
  if (Failure) {
    // The reply is still read, so that the next exchange starts in step.
    if (!Receive(Request, Exchange)) CommLostError(ORV_RECEIVE_TIMEOUT_MSG, false);
    // The caller gets the handler's exception in place of the reply just read. Further callbacks
    // may have been served during that read, and a failure in one of them would have been raised
    // instead of this one.
    std::rethrow_exception(Failure);
  }
  return true;
}

// Sends the request and waits for its reply, with at most one retry on a new connection. If
// sending fails, any request is tried again. If the reply is lost, fcGetServerName is sent again
// but fcLoginToSession is not, and the error goes to the caller.
void TORVRemoteSessionManager::SendReceive(TORVCommsRequest& Request, const TORVString& TraceInfo,
                                           TORVRemoteRequest& Exchange) {
  bool Retried = false;
  for (;;) {
    bool Sent = false;
    try {
      // Recorded anew for each attempt: after HandleReconnect the count has moved on, and Receive
      // would refuse the new connection if the old number stayed.
      Exchange.FConnection = FConnectionCount;
      Send(Request, TraceInfo);
      Sent = true;
      if (Receive(Request, Exchange)) return;
    } catch (const EORVException& E) {
      // Without the lock another thread may be using the session, so no reconnect is tried from
      // here; the error goes on.
      if (Retried || !IsConnectionLost(E) || !Exchange.FLocked) throw;
      // The server may have run a request whose reply was lost: it is sent
      // again only when that cannot change anything.
      if (Sent && !Resendable(Request.GetWriteStream().GetCode())) throw;
      HandleReconnect();
      Retried = true;
      continue;
    }
    // A time-out ends up here, outside the try block, so it disconnects and is raised at once
    // without a retry.
    CommLostError(ORV_RECEIVE_TIMEOUT_MSG, false);
  }
}

// Raises the error a reply carries and returns when its code is 0. It reads in wire order, the
// message and then the position, and leaves line and column 0 for servers before 1.09, which do
// not send them.
void TORVRemoteSessionManager::HandleException(TORVCommsRequest& Request) {
  TORVCommsMemoryStream& Stream = Request.GetStream();
  const int32_t Code = Stream.GetCode();
  if (Code == 0) return;
  if (Code == ORV_LOGIN_ERROR.Code && FEncrypted)
    throw EORVException(Code, FormatString(ORV_LOGIN_ERROR.Format, {ORV_LOGIN_INCORRECT_MSG}), 0, 0);
  TORVString Msg;
  int32_t Line = 0;
  int32_t Column = 0;
  Stream.ReadString(Msg);
  if (ServerAtLeast(ErrorPositionVersion)) {
    Line = Stream.ReadInteger();
    Column = Stream.ReadInteger();
  }
  throw EORVException(Code, Msg, Line, Column);
}

TORVRemoteRequest::TORVRemoteRequest(TORVRemoteSessionManager& Session, int32_t Code) : FSession(Session) {
  FSession.Lock(FSession.FLockWaitTimeout);
  FLocked = true;
  // The destructor does not run for an object whose constructor raised, so the lock has to be
  // given back here.
  try {
    Begin(Code);
  } catch (...) {
    FSession.Unlock();
    throw;
  }
}

// For a caller that holds the lock already, as PingServer does. FLocked is not set, so the
// destructor leaves the lock to that caller.
TORVRemoteRequest::TORVRemoteRequest(TORVRemoteSessionManager& Session, int32_t Code, TLockHeld)
    : FSession(Session) {
  Begin(Code);
}

// Makes the request ready for writing: the session must be initialized, the connection is checked
// or made again, and the released cursors are freed before the request's own message starts. The
// caller holds the lock.
void TORVRemoteRequest::Begin(int32_t Code) {
  try {
    // A closed session has no connection to make a request on.
    if (!FSession.FInitialized)
      RaiseError(ORV_NOT_OPEN_ERROR, {SessionTypeName, FSession.GetName(), RemoteRequestOperation});
    FSession.CheckForConnection();
    FRequest = FSession.FCommsManager->GetNewRequest();
    // Only Execute Statement carries the released cursors; any other
    // request could depend on their being gone.
    if (Code != fcExecuteStatement) FSession.FreeReleasedCursors(*this);
    // Comes after FreeReleasedCursors, which writes its own messages into this same request and
    // would overwrite anything begun earlier.
    FRequest->StartWriting(Code);
    // Relaxed order is enough for a plain counter, which guards no other data.
    FSession.FRequestCount.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // Given back here for the same reason the constructor unlocks: no destructor will do it. The
    // pointer is cleared along with it.
    if (FRequest != nullptr) FSession.FCommsManager->PutRequest(std::exchange(FRequest, nullptr));
    throw;
  }
}

TORVRemoteRequest::~TORVRemoteRequest() {
  // The request returns to the pool while the lock is still held; after the unlock another thread
  // may already be using the transport.
  if (FRequest != nullptr && FSession.FCommsManager != nullptr) FSession.FCommsManager->PutRequest(FRequest);
  if (FLocked) FSession.Unlock();
}

TORVMemoryStream& TORVRemoteRequest::Writer() { return FRequest->GetWriteStream(); }

// Finishes the message, runs the exchange and returns the reply, or raises the server's error. The
// stream belongs to the pooled request, so it has to be read while this object lives. An object
// may exchange more than once if StartWriting begins each message, as FreeReleasedCursors does.
TORVMemoryStream& TORVRemoteRequest::Exchange(const TORVString& TraceInfo) {
  FRequest->FinishWriting();
  FSession.SendReceive(*FRequest, TraceInfo, *this);
  FSession.HandleException(*FRequest);
  return FRequest->GetReadStream();
}

TORVMemoryStream& TORVRemoteRequest::Reply() { return FRequest->GetReadStream(); }

// Queues a cursor so that its free request can go out with later traffic instead of at once. False
// means it was not queued: the lock could not be had, nobody is logged in, the server is too old,
// the list is full or memory ran out. The caller then still has the server's cursor to deal with.
bool TORVRemoteSessionManager::ReleaseCursor(int32_t ServerHandle, const TORVString& Name) noexcept {
  try {
    Lock(FLockWaitTimeout);
  } catch (const std::exception&) {
    return false;
  }
  bool Released = false;
  try {
    if (FInitialized && FLoggedIn && ServerAtLeast(WireProtocolVersion.Scaled()) &&
        FReleasedCursors.size() < MaxReleasedCursors) {
      FReleasedCursors.push_back({ServerHandle, Name});
      Released = true;
    }
  } catch (const std::bad_alloc&) {
  }
  Unlock();
  return Released;
}

// Empties the list into plain handles for an Execute Statement request, the one kind for which
// Begin does not free the cursors beforehand. The memory is reserved first, so running out of it
// raises while the list is still whole.
std::vector<int32_t> TORVRemoteSessionManager::TakeReleasedCursors() {
  std::vector<int32_t> Handles;
  Handles.reserve(FReleasedCursors.size());
  for (const TReleasedCursor& Cursor : FReleasedCursors) Handles.push_back(Cursor.Handle);
  FReleasedCursors.clear();
  return Handles;
}

void TORVRemoteSessionManager::FreeReleasedCursors(TORVRemoteRequest& Exchange) noexcept {
  // Works on a list of its own, because an exchange may lend the lock out for a callback, and
  // another thread could then add to FReleasedCursors during the loop.
  std::vector<TReleasedCursor> Cursors = std::exchange(FReleasedCursors, {});
  for (const TReleasedCursor& Cursor : Cursors) {
    // Tried one by one, so that a cursor the server refuses to free does not keep the others from
    // being freed.
    try {
      Exchange.FRequest->StartWriting(fcFreeCursor);
      Exchange.Writer().WriteInteger(Cursor.Handle);
      Exchange.Exchange(Cursor.Name);
    } catch (const std::exception&) {
      // The server frees a lost session's cursors itself.
    }
  }
}

// ---------------------------------------------------------------------------
// Session requests

void TORVRemoteSessionManager::Login(const TORVString& UserName, const TORVString& Password) {
  {
    // The request lives in a block of its own, so the session's lock is released before
    // StartPinging restarts the timer.
    TORVRemoteRequest Request(*this, fcLoginToSession);
    Request.Writer().WriteString(UserName);
    Request.Writer().WriteString(Password);
    // Set before the exchange, since a login callback during it may replace the name with the one
    // that was finally used.
    FCurrentUserName = UserName;
    Request.Exchange();
    FLoggedIn = true;
  }
  StartPinging();
}

void TORVRemoteSessionManager::Logout() {
  // A closed session has nothing to log out of that it could reach.
  if (!FLoggedIn || !FInitialized) return;
  // Pinging stops before the lock is taken and while FLoggedIn is still true, as StopPinging does
  // nothing once it is false.
  try {
    StopPinging();
  } catch (...) {
  }
  try {
    Lock(FLockWaitTimeout);
  } catch (...) {
    return;
  }
  struct TUnlock {
    TORVRemoteSessionManager& Session;
    ~TUnlock() { Session.Unlock(); }
  } UnlockAtEnd{*this};
  // The logout is only sent, and no reply is read. A first send that fails is tried once more on a
  // new connection; any other error is dropped, since the session disconnects below in either
  // case.
  try {
    CheckForConnection();
    TPooledRequest Request(*FCommsManager);
    Request->StartWriting(fcLogoutFromSession);
    Request->FinishWriting();
    try {
      Send(*Request, TORVString());
      FLoggedIn = false;
    } catch (const EORVException&) {
      HandleReconnect();
      Send(*Request, TORVString());
      FLoggedIn = false;
    }
  } catch (...) {
  }
  // The server session ends with its cursors.
  FReleasedCursors.clear();
  // Closing the socket also disposes of whatever the server may have answered, which a later
  // exchange could otherwise take for its own reply.
  Disconnect();
}

void TORVRemoteSessionManager::RowLockingChanged() {
  // Without a connection there is nobody to tell; Connect sends the same settings in its
  // handshake.
  if (!FConnected) return;
  TORVRemoteRequest Request(*this, fcSetSessionRowLockingParameters);
  TORVMemoryStream& Stream = Request.Writer();
  Stream.WriteByte(static_cast<uint8_t>(GetRowLockProtocol()));
  Stream.WriteInteger(GetRowLockRetries());
  Stream.WriteInteger(GetRowLockWait());
  Stream.WriteBoolean(GetDetectRowChanges());
  Request.Exchange();
}

// Opens the object on the server first and wraps the returned handle in a client object. The inner
// block ends the request, and with it the lock, before that object is built. Until release, the
// unique pointer frees the object if its Open raises.
template <typename TManager, typename TBase>
TBase* TORVRemoteSessionManager::OpenManager(int32_t Code, const TORVString& Name, TORVLockType LockType) {
  int32_t Handle = 0;
  {
    TORVRemoteRequest Request(*this, Code);
    Request.Writer().WriteString(Name);
    Request.Writer().WriteByte(static_cast<uint8_t>(LockType));
    Handle = Request.Exchange(Name).ReadInteger();
  }
  auto Manager = std::make_unique<TManager>(this, Handle);
  Manager->Open(LockType);
  return Manager.release();
}

// Clears the caller's pointer before anything else, so it does not point to a freed object even
// when a step below fails; null is accepted and does nothing.
template <typename TManager, typename TBase>
void TORVRemoteSessionManager::CloseManager(TBase*& ManagerToClose, int32_t Code) noexcept {
  std::unique_ptr<TBase> Manager(std::exchange(ManagerToClose, nullptr));
  if (Manager == nullptr) return;
  try {
    // The client object closes first, because its Close frees the statements, cursors and the like
    // on the server, which need the object still open there. Its handle is read while it still
    // exists.
    Manager->Close(false);
    const int32_t Handle = static_cast<TManager*>(Manager.get())->GetServerHandle();
    TORVRemoteRequest Request(*this, Code);
    Request.Writer().WriteInteger(Handle);
    Request.Exchange(IntToString(Handle));
  } catch (...) {
    // The manager goes all the same; a server that lost the connection
    // closed its side with the session.
  }
}

TORVDatabaseManager* TORVRemoteSessionManager::OpenDatabase(const TORVString& DatabaseName,
                                                            TORVLockType DatabaseLockType) {
  return OpenManager<TORVRemoteDatabaseManager, TORVDatabaseManager>(fcOpenDatabase, DatabaseName, DatabaseLockType);
}

void TORVRemoteSessionManager::CloseDatabase(TORVDatabaseManager*& DatabaseManagerToClose) {
  CloseManager<TORVRemoteDatabaseManager>(DatabaseManagerToClose, fcCloseDatabase);
}

TORVStoreManager* TORVRemoteSessionManager::OpenStore(const TORVString& StoreName, TORVLockType StoreLockType,
                                                      bool) {
  return OpenManager<TORVRemoteStoreManager, TORVStoreManager>(fcOpenStore, StoreName, StoreLockType);
}

void TORVRemoteSessionManager::CloseStore(TORVStoreManager*& StoreManagerToClose) {
  CloseManager<TORVRemoteStoreManager>(StoreManagerToClose, fcCloseStore);
}

void TORVRemoteSessionManager::FreeCachedStatementManagers(const TORVString& DatabaseName) {
  TORVRemoteRequest Request(*this, fcFreeCachedStatements);
  Request.Writer().WriteString(DatabaseName);
  Request.Exchange();
}

void TORVRemoteSessionManager::FreeCachedProcedureManagers(const TORVString& DatabaseName) {
  TORVRemoteRequest Request(*this, fcFreeCachedProcedures);
  Request.Writer().WriteString(DatabaseName);
  Request.Exchange();
}

TORVString TORVRemoteSessionManager::GetRemoteServerName() {
  TORVRemoteRequest Request(*this, fcGetServerName);
  TORVString Result;
  Request.Exchange().ReadString(Result);
  return Result;
}

TORVString TORVRemoteSessionManager::GetRemoteServerDescription() {
  TORVRemoteRequest Request(*this, fcGetServerDescription);
  TORVString Result;
  Request.Exchange().ReadString(Result);
  return Result;
}

double TORVRemoteSessionManager::GetRemoteDateTime() {
  TORVRemoteRequest Request(*this, fcGetServerDateTime);
  return Request.Exchange().ReadDouble();
}

double TORVRemoteSessionManager::GetRemoteUTCDateTime() {
  TORVRemoteRequest Request(*this, fcGetServerUTCDateTime);
  return Request.Exchange().ReadDouble();
}

void TORVRemoteSessionManager::CallServerProcedure(const TORVString& NameOfProcedure) {
  // The same code serves each server procedure; the name written first tells the server which one
  // is meant.
  TORVRemoteRequest Request(*this, fcFirstUserFunction);
  Request.Writer().WriteString(NameOfProcedure);
  FParamValues->Save(Request.Writer());
  // The output parameters come back into the same FParamValues the inputs were sent from,
  // replacing their values.
  FParamValues->LoadOutputParams(Request.Exchange(NameOfProcedure));
}

// ---------------------------------------------------------------------------
// Pinging

void TORVRemoteSessionManager::StartPinging() {
  // Pinging needs a login, so SetPing before Login just stores the wish, and Login calls this
  // again once the server has accepted the user.
  if (!FLoggedIn || !FPing || FPingTimer == nullptr) return;
  FPingTimer->SetOnTimer([this](TORVBaseObject*) { PingServer(); });
  // The interval is kept in seconds and the timer takes milliseconds: 60 becomes 60000.
  FPingTimer->SetInterval(static_cast<uint32_t>(FPingInterval) * 1000);
  FPingTimer->SetEnabled(true);
}

void TORVRemoteSessionManager::StopPinging() {
  if (!FLoggedIn || FPingTimer == nullptr) return;
  FPingTimer->SetEnabled(false);
}

// Runs on the timer's thread at each tick. It raises nothing, and gives up at once when the lock
// is taken.
void TORVRemoteSessionManager::PingServer() {
  try {
    // A busy session needs no ping, and a timer restart must never wait
    // for this tick.
    if (!TryLock(1)) return;
  } catch (...) {
    return;
  }
  // Set and cleared under the lock. It silences the progress events and lets HandleReconnect go
  // ahead without asking the application.
  FPinging = true;
  try {
    // The request is made for what its constructor does: Begin checks the connection and frees the
    // queued cursors. Its own fcFreeCursor message is started but not sent.
    if (FInitialized && !FReleasedCursors.empty()) {
      // The frees answer for the ping.
      TORVRemoteRequest Request(*this, fcFreeCursor, TORVRemoteRequest::TLockHeld());
    } else if (FInitialized) {
      CheckForConnection();
      TPooledRequest Request(*FCommsManager);
      Request->StartWriting(fcPingServer);
      Request->FinishWriting();
      // No reply is read for a ping, in line with ConnectionAlive, which takes data waiting
      // between exchanges as a sign of a dropped connection.
      Send(*Request, TORVString());
    }
  } catch (...) {
    // A failed send has disconnected the session; the next tick reconnects.
  }
  // Cleared before the unlock, so the next thread to get the lock has its progress events and
  // reconnect questions back.
  FPinging = false;
  Unlock();
}

}  // namespace orv
