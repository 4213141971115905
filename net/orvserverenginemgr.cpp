/*
 * Runs the engine as a server. Opening adds two system sessions, the job monitor, a memory-return
 * thread, the listening socket and a timer to the base engine; closing takes them down again and
 * goes on past a failing step. Client sessions are created for a connecting thread and later found
 * by handle, locked, and then unlocked or freed. A logged-in session outlives its connection: its
 * handle waits in a detached set until a client reconnects or the timer's sweep finds it expired.
 * Separate critical sections guard the log session, the detached handles and the address rules.
 */
#include "net/orvserverenginemgr.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvthread.h"
#include "net/orvcommsmgr.h"
#include "net/orvmemoryreturn.h"
#include "net/orvserveraddress.h"
#include "net/orvserverjobs.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserversessionthread.h"
#include "net/orvserverthread.h"
#include "net/orvsocket.h"
#include "platform/orvplatformmemory.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// The product the start and stop errors name.
constexpr char16_t ServerProductName[] = u"Orvenmark";
constexpr char16_t ServerWord[] = u"server";

// The text of a failure as the server logs and reports it: an engine
// exception's message without its prefix.
TORVString FailureText(const std::exception& E) {
  // The engine's own type is tried first, since it alone offers the message without a prefix. The
  // text of a foreign exception is read as UTF-8.
  if (const auto* Engine = dynamic_cast<const EORVException*>(&E)) return Engine->ErrorMsg();
  if (const auto* Base = dynamic_cast<const EORVBaseException*>(&E)) return Base->Message();
  return Utf8ToString(E.what());
}

// Runs Work; a failure is kept in Failure unless an earlier one is there,
// so that a sequence of steps all run and the first failure passes on.
template <typename TWork>
void RunKeepingFirstFailure(std::exception_ptr& Failure, TWork Work) {
  try {
    Work();
  } catch (...) {
    // A later failure is dropped here without being logged; the caller has to rethrow Failure once
    // its steps are done.
    if (!Failure) Failure = std::current_exception();
  }
}

// Client versions from which a connect request carries each later field.
const TORVCurrency ODBCVersionFrom = TORVCurrency::FromScaled(20100);
const TORVCurrency ReservedFieldFrom = TORVCurrency::FromScaled(20300);
const TORVCurrency CacheSizesFrom = TORVCurrency::FromScaled(22800);

}  // namespace

// The socket and the timer exist from construction on, though neither is started, so closing an
// engine that never opened can use them without a null test.
TORVServerEngineManager::TORVServerEngineManager()
    : FServerThreadFactory(std::make_unique<TORVServerThreadCreator>()),
      FServerSocket(std::make_unique<TORVServerSocket>()),
      FDeadSessionTimer(std::make_unique<TORVThreadTimer>()) {}

// A raise leaving a destructor would end the process, so a failing Close is only logged and the
// clean-up goes on.
TORVServerEngineManager::~TORVServerEngineManager() {
  try {
    Close();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  // Client sessions report to this class while they go, so none may be
  // left for the base destructor (an engine that was never opened).
  FreeSessionManagers();
  // Dropped while the other members still exist, because the callbacks of the timer and the socket
  // point into this object.
  FDeadSessionTimer.reset();
  FServerSocket.reset();
}

void TORVServerEngineManager::InternalOpen() {
  TORVEngineManager::InternalOpen();
  // Comes before the other parts, since LogServerEvent drops events while there is no log session.
  FLogSessionManager = OpenSystemSession(u"LogManager", u"Log Manager Session");
  FJobSessionManager = OpenSystemSession(u"JobManager", u"Job Manager Session");
  StartJobMonitor();
  // hardware_concurrency may return 0 when the number is unknown. The limit is then 2; with 8
  // processors it is 8.
  PlatformLimitAllocatorArenas(static_cast<int32_t>(std::max(2u, std::thread::hardware_concurrency())));
  // Must exist before the socket listens: a connection that ends reports to this thread, and
  // CheckInvariants demands it for an open socket.
  FMemoryReturnThread = StartThread<TORVMemoryReturnThread>();
  StartServer();
  FDeadSessionTimer->SetOnTimer([this](TORVBaseObject*) { CheckForDeadServerUserSessionManagers(); });
  // The setting is multiplied by 1000 for the timer: 30 becomes 30000.
  FDeadSessionTimer->SetInterval(static_cast<uint32_t>(FDeadSessionInterval) * 1000);
  FDeadSessionTimer->SetEnabled(true);
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVServerEngineManager::InternalClose() {
  // Also the undoing of a failed open: every step copes with what was
  // never made.
  std::exception_ptr Failure;
  // Steps wrapped in this run even after an earlier one has failed, and the first failure is
  // raised at the end.
  auto Step = [&Failure](auto Work) { RunKeepingFirstFailure(Failure, Work); };
  // The timer goes first, so that no new sweep is started while the sessions are taken down.
  Step([this] { FDeadSessionTimer->SetEnabled(false); });
  Step([this] { StopServer(); });
  // Follows the socket's closing, because an open socket requires this thread.
  FMemoryReturnThread.reset();
  StopJobMonitor();
  FreeSystemSession(FJobSessionManager);
  {
    // LogServerEvent uses the session under the same section, so a thread that is just writing an
    // event finishes before the session is freed.
    std::lock_guard<TORVCriticalSection> Guard(FLogSection);
    FreeSystemSession(FLogSessionManager);
  }
  Step([this] { TORVEngineManager::InternalClose(); });
  {
    std::lock_guard<TORVCriticalSection> Guard(FDetachedSection);
    // Handles left from this run must not be looked up by the sweep after a later open.
    FDetachedHandles.clear();
  }
  // Raised only now that every step has run. The invariants are therefore checked only after a
  // close without failure.
  if (Failure) std::rethrow_exception(Failure);
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVServerEngineManager::CheckInvariants() {
  std::lock_guard<TORVCriticalSection> Guard(FLogSection);
  // The log session stands for the open state: the job session and job threads must exist exactly
  // when it does, while an open socket or an enabled timer requires it. Each "!A || B" reads "A
  // needs B", so an open socket without sessions fails its assertion.
  const bool Sessions = FLogSessionManager != nullptr;
  ORV_ASSERT((FJobSessionManager != nullptr) == Sessions);
  ORV_ASSERT((FJobThreads != nullptr) == Sessions);
  ORV_ASSERT(!Sessions || FLogSessionManager != static_cast<TORVServerSessionManager*>(FJobSessionManager));
  ORV_ASSERT(Sessions || !FServerSocket->GetOpened());
  ORV_ASSERT(Sessions || !FDeadSessionTimer->GetEnabled());
  ORV_ASSERT(FMemoryReturnThread != nullptr || !FServerSocket->GetOpened());
}

// Does nothing while the engine is closed, when there is no thread to tell.
void TORVServerEngineManager::ConnectionEnded() {
  if (FMemoryReturnThread != nullptr) FMemoryReturnThread->Note();
}

int64_t TORVServerEngineManager::GetMemoryReturns() const {
  return FMemoryReturnThread != nullptr ? FMemoryReturnThread->GetReturns() : 0;
}

TORVServerSystemSessionManager* TORVServerEngineManager::OpenSystemSession(const TORVString& SessionName,
                                                                          const TORVString& SessionDescription) {
  auto* Session = CreateSessionManager<TORVServerSystemSessionManager>(this, false, false);
  try {
    Session->Open(ServerProcessName(), SessionName, SessionDescription);
    Session->LoginSystemUser();
  } catch (...) {
    // The caller's member is not assigned when this raises, so InternalClose could not find the
    // session; it has to be freed here.
    FreeSessionManager(Session);
    throw;
  }
  return Session;
}

TORVString TORVServerEngineManager::ServerProcessName() {
  // Computer HOST and process 4120 give HOST:4120.
  return Environment().GetComputerName() + u":" + IntToString(Environment().GetProcessID());
}

// Being noexcept, this ends the process if logging out or freeing raises. InternalClose relies on
// that and calls it outside its guarded steps. A null session is accepted, as after an open that
// failed early.
void TORVServerEngineManager::FreeSystemSession(TORVServerSystemSessionManager*& Session) noexcept {
  if (Session == nullptr) return;
  Session->LogoutSystemUser();
  FreeSessionManager(Session);
}

void TORVServerEngineManager::SetServerThreadFactory(std::unique_ptr<TORVServerThreadFactory> Value) {
  FServerThreadFactory = std::move(Value);
}

void TORVServerEngineManager::DoServerEngineManagerProcedureEvent(TORVServerEngineManagerProcedure* ServerProcedure) {
  if (FOnServerEngineManagerProcedureEvent) FOnServerEngineManagerProcedureEvent(ServerProcedure);
}

void TORVServerEngineManager::DoServerEngineManagerTrace(
    TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType, const TORVString& ClientAddress,
    const TORVString& ClientProcessName, const TORVString& ClientName, const TORVString& ClientDescription,
    int32_t ClientThreadID, bool ClientEncrypted, TORVCommsTrace& Trace) {
  if (FOnServerEngineManagerTraceEvent)
    FOnServerEngineManagerTraceEvent(ClientVersion, ClientBuild, ClientType, ClientAddress, ClientProcessName,
                                     ClientName, ClientDescription, ClientThreadID, ClientEncrypted, Trace);
}

// ---------------------------------------------------------------------------
// Listening

void TORVServerEngineManager::StartServer() {
  // A second start changes nothing and logs no second event.
  if (FServerSocket->GetOpened()) return;
  try {
    // The address, limits and thread callback are set before Open, since a connection may arrive
    // as soon as the socket listens.
    FServerSocket->SetAddress(FAddress);
    FServerSocket->SetPort(FPort);
    FServerSocket->SetThreadCacheSize(FThreadCacheSize);
    TORVServerSocketWrapper* Wrapper = FServerSocket->GetSocketWrapper();
    // The integer division gives 0 when there are fewer threads than the share's divisor; at least
    // one connection must be able to wait for its login.
    Wrapper->SetMaxPendingConnections(std::max(1, Wrapper->GetMaxNumThreads() / ORVServerPreLoginThreadShare));
    Wrapper->SetMaxPendingPerAddress(ORVServerMaxPreLoginPerAddress);
    Wrapper->SetOnGetThread([this, Wrapper](TORVBaseObject*, TORVServerClientThread*& Thread) {
      ServerSocketGetThread(Wrapper, Thread);
    });
    FServerSocket->Open(false);
    FStartTime = GetNow();
    // Inside the try block, so an event that cannot be logged also counts as a failed start.
    LogServerEvent(LogCategoryInformation, fcStartServer, 0, TORVString());
  } catch (const std::exception& E) {
    ServerStartError(FailureText(E));
  }
}

void TORVServerEngineManager::StopServer() {
  // Lets InternalClose call this after an open that never reached the socket.
  if (!FServerSocket->GetOpened()) return;
  try {
    FServerSocket->Close();
    LogServerEvent(LogCategoryInformation, fcStopServer, 0, TORVString());
  } catch (const std::exception& E) {
    ServerStopError(FailureText(E));
  }
}

void TORVServerEngineManager::ServerStartError(const TORVString& Msg) {
  const EORVException Error = MakeError(ORV_SERVER_START_ERROR, {ServerProductName, ServerWord, Msg});
  // Logged before it is raised. HandleServerException is noexcept, so trouble with the log cannot
  // replace the start error the caller gets.
  HandleServerException(Error, fcStartServer);
  throw Error;
}

void TORVServerEngineManager::ServerStopError(const TORVString& Msg) {
  const EORVException Error = MakeError(ORV_SERVER_STOP_ERROR, {ServerProductName, ServerWord, Msg});
  HandleServerException(Error, fcStopServer);
  throw Error;
}

int64_t TORVServerEngineManager::UpTime() {
  // -1 tells a server that is not listening from one that has just started, which gives 0.
  if (!FServerSocket->GetOpened()) return -1;
  // The division truncates: a difference of 90500 gives 90.
  return (GetNow() - FStartTime) / 1000;
}

void TORVServerEngineManager::ServerSocketGetThread(TORVServerSocketWrapper* ASocketWrapper,
                                                    TORVServerClientThread*& Thread) {
  // Without a factory, Thread keeps the value the socket passed in.
  if (FServerThreadFactory) Thread = FServerThreadFactory->CreateServerThread(this, ASocketWrapper);
}

// ---------------------------------------------------------------------------
// The server's log

void TORVServerEngineManager::LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                                             const TORVString& EventDescription) {
  // Held across LogEvent and not just the null test, so that InternalClose cannot free the session
  // in between.
  std::lock_guard<TORVCriticalSection> Guard(FLogSection);
  if (FLogSessionManager != nullptr)
    FLogSessionManager->LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
}

// Meant for catch blocks: it never raises, and a failure to log goes to the thread error log
// instead. Exceptions that are not the engine's own have no code and are logged under
// ORV_FOREIGN_ERROR_CODE.
void TORVServerEngineManager::HandleServerException(const std::exception& E, int32_t FunctionCode) noexcept {
  try {
    const auto* Engine = dynamic_cast<const EORVException*>(&E);
    LogServerEvent(LogCategoryError, FunctionCode, Engine != nullptr ? Engine->ErrorCode() : ORV_FOREIGN_ERROR_CODE, FailureText(E));
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
}

// ---------------------------------------------------------------------------
// Client sessions

TORVServerUserSessionManager* TORVServerEngineManager::ConnectServerSession(TORVCommsRequest* Request,
                                                                            TORVServerSessionThread* SessionThread) {
  // From here until the return, a raise ends in the catch block, which frees the half-made
  // session; the caller gets either a connected session or the exception.
  auto* Session = CreateSessionManager<TORVServerUserSessionManager>(this, true, true);
  try {
    TORVCommsMemoryStream& Stream = Request->GetReadStream();
    const TORVCurrency ClientVersion = SessionThread->GetClientVersion();
    // The fields carry no tags, so they must be read in exactly the order the client writes them.
    Session->SetKeepTablesOpen(Stream.ReadBoolean());
    // A byte other than rpOptimistic becomes rpPessimistic, so no value outside the enumeration is
    // stored.
    Session->SetRowLockProtocol(Stream.ReadByte() == rpOptimistic ? rpOptimistic : rpPessimistic);
    Session->SetRowLockRetries(Stream.ReadInteger());
    Session->SetRowLockWait(Stream.ReadInteger());
    Session->SetDetectRowChanges(Stream.ReadBoolean());
    Session->SetFlushWrites(Stream.ReadBoolean());
    Session->SetProgressInterval(Stream.ReadLongWord());
    // A field is read only if the client's version sends it; a wrong choice would shift all that
    // follow. A client at scaled version 20300 sends the ODBC version and the reserved field but
    // no cache sizes.
    if (ClientVersion >= ODBCVersionFrom) Session->SetODBCVersion(Stream.ReadInteger());
    // Read and discarded, to bring the stream to the cache sizes behind it.
    if (ClientVersion >= ReservedFieldFrom) Stream.ReadBoolean();
    if (ClientVersion >= CacheSizesFrom) {
      Session->SetStatementCacheSize(Stream.ReadInteger());
      Session->SetProcedureCacheSize(Stream.ReadInteger());
    }
    Session->Open(SessionThread->GetClientProcessName(), SessionThread->GetClientName(),
                  SessionThread->GetClientDescription());
    // Remembered for ReconnectServerSession, which refuses to continue an encrypted session over a
    // plain connection.
    Session->SetOpenedEncrypted(SessionThread->GetClientEncrypted());
    // Last, so that the thread is attached to a session that is fully set up and open.
    Session->Connect(SessionThread);
  } catch (...) {
    // The thread must not keep a handle that the next session may take.
    if (SessionThread->GetSessionHandle() == Session->GetHandle()) SessionThread->SetSessionHandle(0);
    Session->SetReleaseLockOnFree(true);
    FreeSessionManager(Session);
    throw;
  }
  return Session;
}

TORVServerUserSessionManager* TORVServerEngineManager::LockClientSession(int32_t Handle, uint32_t WaitTimeout,
                                                                         bool CancelProgress) {
  TORVEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, true, WaitTimeout, CancelProgress, TORVString(), TORVString(), TORVString(),
                          0))
    return nullptr;
  auto* Client = dynamic_cast<TORVServerUserSessionManager*>(Found);
  // The handle may belong to a system session. It was locked by the look-up and must be released,
  // since the caller sees only null. A non-null result is locked, and the caller has to unlock or
  // free it.
  if (Client == nullptr) UnlockSessionManager(Found);
  return Client;
}

// Null for handle 0, an unknown handle or a session that is not a client's. With AcquireLock the
// caller must unlock the result; without it nothing here holds the session, so the caller must
// know that it stays alive.
TORVServerUserSessionManager* TORVServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  if (Handle == 0) return nullptr;
  if (AcquireLock) return LockClientSession(Handle, FSessionLockWait, false);
  TORVEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, false, 0, false, TORVString(), TORVString(), TORVString(), 0))
    return nullptr;
  return dynamic_cast<TORVServerUserSessionManager*>(Found);
}

bool TORVServerEngineManager::ReconnectServerSession(TORVServerSessionThread* SessionThread, int32_t Handle) {
  if (Handle == 0) return false;
  const TORVString UniqueID = SessionThread->GetClientUniqueID();
  // Turned away before the look-up, because the other look-ups here pass an empty string in that
  // place when they ask by handle alone.
  if (UniqueID.empty()) return false;
  TORVEngineSessionManager* Found = nullptr;
  if (!FindSessionManager(Handle, Found, true, FSessionLockWait, true, UniqueID, TORVString(), TORVString(), 0))
    return false;
  auto* Client = dynamic_cast<TORVServerUserSessionManager*>(Found);
  if (Client == nullptr) {
    UnlockSessionManager(Found);
    return false;
  }
  // Made after the cast, whose failing branch unlocks for itself. From here on the session is
  // unlocked on return and on a raise alike.
  const TORVScopeExit Unlock([this, Client] { UnlockSessionManager(Client); });
  // Refused before the connection it would take the session from is
  // closed.
  if (Client->GetOpenedEncrypted() && !SessionThread->GetClientEncrypted())
    RaiseError(ORV_ENCRYPTION_REQUIRED_ERROR, {});
  Client->Connect(SessionThread);
  return true;
}

// For a session the caller holds locked. The pointer is dead afterwards and must not be unlocked
// or used again.
void TORVServerEngineManager::FreeLockedSession(TORVServerUserSessionManager* Session) {
  Session->SetReleaseLockOnFree(true);
  FreeSessionManager(Session);
}

// Tells whether the session was found, not whether disconnecting went well: failures are logged
// and not raised. A lock that could not be had is logged too and gives false.
bool TORVServerEngineManager::DisconnectServerSession(int32_t Handle, TORVServerSessionThread* OnlyThread) {
  if (Handle == 0) return false;
  bool Found = false;
  try {
    TORVServerUserSessionManager* Session = LockClientSession(Handle, FSessionLockWait, true);
    if (Session == nullptr) return false;
    Found = true;
    // A client may have reconnected through another thread meanwhile; the old thread must then
    // leave the session to its new one.
    if (OnlyThread != nullptr && Session->GetThread() != OnlyThread) {
      UnlockSessionManager(Session);
      return true;
    }
    std::exception_ptr Failure;
    RunKeepingFirstFailure(Failure, [Session] { Session->Disconnect(); });
    // A session nobody logged into has nothing to come back to.
    if (!Session->GetLoggedIn()) {
      RunKeepingFirstFailure(Failure, [Session] { Session->Close(); });
      FreeLockedSession(Session);
    } else {
      // A logged-in session stays in the engine, where a reconnect or the sweep for dead sessions
      // can find it.
      UnlockSessionManager(Session);
    }
    // Delayed until the session is unlocked or freed; it lands in the catch below, which logs it.
    if (Failure) std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    HandleServerException(E, fcDisconnectSession);
  }
  return Found;
}

bool TORVServerEngineManager::RemoveServerSession(int32_t Handle) {
  if (Handle == 0) return false;
  bool Found = false;
  try {
    TORVServerUserSessionManager* Session = LockClientSession(Handle, FSessionLockWait, true);
    if (Session == nullptr) return false;
    Found = true;
    std::exception_ptr Failure;
    // Logging out, disconnecting and closing are each tried whatever the others did, so the
    // session is freed in every case. Unlike DisconnectServerSession, this does not spare a
    // logged-in one.
    auto Step = [&Failure](auto Work) { RunKeepingFirstFailure(Failure, Work); };
    Step([Session] { Session->Logout(); });
    Step([Session] { Session->Disconnect(); });
    Step([Session] { Session->Close(); });
    FreeLockedSession(Session);
    if (Failure) std::rethrow_exception(Failure);
  } catch (const std::exception& E) {
    HandleServerException(E, fcCloseSession);
  }
  return Found;
}

bool TORVServerEngineManager::DeadSessionExpired(TORVServerUserSessionManager* Session, int32_t Count) {
  // Count is the session's place among the disconnected ones met in this sweep. With a maximum of
  // 2 the third is expired whatever its age.
  if (Count > FMaxDeadSessions) return true;
  // An expiration of 0 turns the age test off. With 300, a quotient of 300 still stays and 301
  // goes.
  return FDeadSessionExpiration > 0 && (GetNow() - Session->GetLastConnected()) / 1000 > FDeadSessionExpiration;
}

void TORVServerEngineManager::CheckForDeadServerUserSessionManagers() {
  try {
    // Counts sessions found disconnected, starting anew with each sweep; busy ones are not
    // counted.
    int32_t Disconnected = 0;
    int32_t Handle = 0;
    // The walk only learns the next handle; the session is locked through
    // a look-up, which passes a busy one over with 506 instead of waiting
    // for it under the engine's lock, and the session is freed outside
    // every loop. Attached sessions would only be passed over.
    while (NextDetachedHandle(Handle)) {
      TORVServerUserSessionManager* Session = nullptr;
      try {
        Session = LockClientSession(Handle, DeadSessionLockTimeout, false);
      } catch (const EORVException& E) {
        if (E.ErrorCode() != ORV_SESSION_LOCK_ERROR.Code) throw;
        // Handle has already moved on, so the walk continues behind the busy session, which a
        // later sweep can try again.
        continue;
      }
      if (Session == nullptr) continue;
      bool Expired = false;
      try {
        // The client may have reconnected between the walk and the lock, so the connection is
        // tested again. The && keeps such a session out of the count.
        Expired = !Session->GetConnected() && DeadSessionExpired(Session, ++Disconnected);
      } catch (...) {
        UnlockSessionManager(Session);
        throw;
      }
      if (!Expired) {
        UnlockSessionManager(Session);
        continue;
      }
      try {
        Session->Logout();
        Session->Close();
      } catch (const std::exception& E) {
        // Caught for each session, so one that fails to log out or close is still freed and the
        // sweep goes on.
        HandleServerException(E, fcCloseSession);
      }
      FreeLockedSession(Session);
    }
  } catch (const std::exception& E) {
    // Nothing derived from std::exception leaves through the timer's callback.
    HandleServerException(E, fcCheckForDeadServerSessions);
  }
}

void TORVServerEngineManager::SessionDetached(int32_t Handle) {
  std::lock_guard<TORVCriticalSection> Guard(FDetachedSection);
  FDetachedHandles.insert(Handle);
}

void TORVServerEngineManager::SessionAttachedOrGone(int32_t Handle) {
  std::lock_guard<TORVCriticalSection> Guard(FDetachedSection);
  // Erasing a handle that is not in the set does nothing, so a session that was never detached may
  // report here too.
  FDetachedHandles.erase(Handle);
}

bool TORVServerEngineManager::NextDetachedHandle(int32_t& Handle) {
  std::lock_guard<TORVCriticalSection> Guard(FDetachedSection);
  // Takes the first handle greater than the last one instead of keeping an iterator, because the
  // set may change between calls. From {3, 7, 9}, starting at 0, come 3, 7 and 9; if 7 is erased
  // after 3, the next is 9.
  const auto Next = FDetachedHandles.upper_bound(Handle);
  if (Next == FDetachedHandles.end()) return false;
  Handle = *Next;
  return true;
}

void TORVServerEngineManager::DoSessionManagerEvent(TORVServerSessionManagerEventType EventType,
                                                    TORVServerSessionManager* SessionManager) {
  if (FOnSessionManagerEvent) FOnSessionManagerEvent(EventType, SessionManager);
}

void TORVServerEngineManager::DoSessionManagerLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                                         const TORVString& Address, const TORVString& ProcessName,
                                                         int32_t ThreadID, TORVCurrency ReleaseNumber,
                                                         int32_t BuildNumber, bool& AllowLogin) {
  // Without a handler AllowLogin keeps the value the caller gave it.
  if (FOnSessionManagerLoginEvent)
    FOnSessionManagerLoginEvent(UserName, UserPassword, Address, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                                AllowLogin);
}

bool TORVServerEngineManager::CheckAddress(const TORVString& RemoteAddress) {
  TORVServerAddressGate Gate;
  {
    std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
    if (!CheckAddressPatterns(RemoteAddress, FAuthorizedAddresses, FBlockedAddresses)) return false;
    // Copied under the section, so a gate replaced meanwhile does not disturb the call below. Only
    // addresses that pass the patterns reach the gate, and without a gate the patterns alone
    // decide.
    Gate = FAddressGate;
  }
  // Outside the section: the gate may take its time, and other threads
  // check their own clients meanwhile.
  return !Gate || Gate(RemoteAddress);
}

void TORVServerEngineManager::SetAddressGate(TORVServerAddressGate Value) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  FAddressGate = std::move(Value);
}

TORVString TORVServerEngineManager::GetServerSessionUserName(int32_t Handle) {
  if (Handle == 0) return TORVString();
  TORVServerUserSessionManager* Session = LockClientSession(Handle, FSessionLockWait, false);
  if (Session == nullptr) return TORVString();
  TORVString Name;
  try {
    // The name is copied while the session is locked, since it may change or the session may go
    // once it is unlocked.
    Name = Session->GetCurrentUserName();
  } catch (...) {
    UnlockSessionManager(Session);
    throw;
  }
  UnlockSessionManager(Session);
  return Name;
}

// Start time, up time and the age of dead sessions all use this clock, so an FClock that is set
// governs them together.
int64_t TORVServerEngineManager::GetNow() const { return FClock ? FClock() : CurrentTimeStamp(false); }

void TORVServerEngineManager::GetAuthorizedAddresses(TORVStringsList& Result) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  // Filled under the section, so the caller gets a complete list even while another thread sets a
  // new one.
  Result.Assign(FAuthorizedAddresses);
}

void TORVServerEngineManager::SetAuthorizedAddresses(const TORVStringsList& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  FAuthorizedAddresses.Assign(Value);
}

void TORVServerEngineManager::GetBlockedAddresses(TORVStringsList& Result) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  Result.Assign(FBlockedAddresses);
}

void TORVServerEngineManager::SetBlockedAddresses(const TORVStringsList& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FAddressSection);
  FBlockedAddresses.Assign(Value);
}

int32_t TORVServerEngineManager::GetSessionCount() { return CountSessions(false); }

int32_t TORVServerEngineManager::GetConnectedSessionCount() { return CountSessions(true); }

int32_t TORVServerEngineManager::CountSessions(bool ConnectedOnly) {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVEngineSessionManager* Session = nullptr;
  // Each begin needs its end, so the catch block ends the loop too before it passes a raise on.
  BeginSessionManagerLoop();
  try {
    while (NextSessionManager(Handle, Session, 0, false, 0)) {
      auto* Client = dynamic_cast<TORVServerUserSessionManager*>(Session);
      // System sessions fail the cast and are left out of both counts.
      if (Client != nullptr && (!ConnectedOnly || Client->GetConnected())) ++Count;
    }
  } catch (...) {
    EndSessionManagerLoop();
    throw;
  }
  EndSessionManagerLoop();
  return Count;
}

}  // namespace orv
