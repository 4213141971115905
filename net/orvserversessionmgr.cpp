/*
 * Keeps the sessions a server runs for its clients and for its own work. A user session is not
 * tied to one thread: Connect binds a session thread and copies the client's details from it, and
 * Disconnect unbinds it but leaves the session open for a later Connect. Both pass through
 * LogEvent, which may write a held connect entry ahead of the event that follows it. Objects
 * opened for a client carry a count of client holds; the Find methods yield an object only while
 * that count is above zero, and the closing and freeing methods give holds back before they let
 * the object go. The system session makes the same engine calls without a client thread.
 */
#include "net/orvserversessionmgr.h"

#include <memory>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvuser.h"
#include "core/orvdbmgr.h"
#include "core/orvhandle.h"
#include "core/orvprocmgr.h"
#include "core/orvscriptmgr.h"
#include "core/orvstmtmgr.h"
#include "core/orvstoremgr.h"
#include "core/orvliteral.h"
#include "exec/orvpreparedscript.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocalcacheupd.h"
#include "local/orvlocaldbmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionthread.h"
#include "net/orvserverthread.h"
#include "storage/orvlogmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

TORVServerSessionManager::TORVServerSessionManager(TORVServerEngineManager* EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TORVMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FServerEngineManager(EngineManagerToUse),
      FCreated(EngineManagerToUse->GetNow()) {}

TORVServerUserSessionManager::TORVServerUserSessionManager(TORVServerEngineManager* EngineManagerToUse,
                                                           bool AcquireLock, bool CreateConfigInformation)
    : TORVServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

// Opening an open session does nothing and sends no second event. The event follows the base open,
// so an open that throws is not reported.
void TORVServerSessionManager::OpenReported(const TORVString& SessionProcessName, const TORVString& SessionName,
                                            const TORVString& SessionDescription) {
  if (GetOpened()) return;
  TORVMixedSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  FServerEngineManager->DoSessionManagerEvent(meOpen, this);
}

void TORVServerSessionManager::CloseReported() {
  if (!GetOpened()) return;
  try {
    TORVMixedSessionManager::Close();
  } catch (...) {
    // Sent on the failing path too, so that whoever was told of the open also hears of the close;
    // the exception then goes on to the caller.
    FServerEngineManager->DoSessionManagerEvent(meClose, this);
    throw;
  }
  FServerEngineManager->DoSessionManagerEvent(meClose, this);
}

void TORVServerUserSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                                        const TORVString& SessionDescription) {
  OpenReported(SessionProcessName, SessionName, SessionDescription);
}

void TORVServerUserSessionManager::Close() { CloseReported(); }

// The event comes after the base login has returned, so a login that throws raises none.
void TORVServerUserSessionManager::Login(const TORVString& UserName, const TORVString& Password) {
  TORVServerSessionManager::Login(UserName, Password);
  GetServerEngineManager()->DoSessionManagerEvent(meLogin, this);
}

void TORVServerUserSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                                     bool PauseOnException) {
  // Read before the base call, so that a handler changed while the notification runs does not
  // alter whether the debug event is released.
  const bool Heard = static_cast<bool>(GetOnDebugNotification());
  // Runs on both the normal and the throwing path, but only if a handler was set and the caller
  // passed PauseOnException. A session served by another kind of thread has nothing to release,
  // hence the checked cast.
  auto Release = [&] {
    if (!Heard || !PauseOnException) return;
    if (auto* Serving = dynamic_cast<TORVServerThread*>(GetThread())) Serving->ReleaseDebugEvent();
  };
  try {
    TORVServerSessionManager::DebugNotification(LineNumber, Exception, PauseOnException);
  } catch (...) {
    Release();
    throw;
  }
  Release();
}

void TORVServerUserSessionManager::Logout() {
  if (!GetLoggedIn()) return;
  TORVServerSessionManager::Logout();
  GetServerEngineManager()->DoSessionManagerEvent(meLogout, this);
}

// Version and build go on the three connection events only; thread, address and encryption go on
// each event. All come from the copies Connect made, so they can be read with no thread attached.
void TORVServerUserSessionManager::AssignLogEvent() {
  TORVServerSessionManager::AssignLogEvent();
  TORVLogEvent& Event = GetLogEvent();
  const int32_t Function = Event.GetFunctionCode();
  if (Function == fcConnectSession || Function == fcReconnectSession || Function == fcDisconnectSession) {
    Event.SetVersion(FVersion);
    Event.SetBuild(FBuild);
  }
  Event.SetThreadID(FThreadID);
  Event.SetAddress(FAddress);
  Event.SetEncrypted(FEncrypted);
}

void TORVServerUserSessionManager::BeforeDestruction() {
  // Before the handle goes free, so that it never drops the entry of a
  // session that takes the handle next.
  if (GetHandle() != 0) GetServerEngineManager()->SessionAttachedOrGone(GetHandle());
  TORVServerSessionManager::BeforeDestruction();
}

void TORVServerUserSessionManager::DetachThread(TORVServerSessionThread* Thread) {
  Thread->DetachSession(GetHandle());
}

// Connecting the thread that is already attached changes nothing: no log entry, no event.
// Otherwise the older thread is let go first, so that two threads never serve one session.
void TORVServerUserSessionManager::Connect(TORVServerSessionThread* ConnectThread) {
  TORVServerSessionThread* Older = FThread;
  if (Older == ConnectThread) return;
  if (Older != nullptr) DetachThread(Older);
  ConnectThread->SetSessionHandle(GetHandle());
  // Copied rather than asked for later, because log events and GetServerSessionState still need
  // them once the thread is gone.
  FAddress = ConnectThread->GetClientAddress();
  FVersion = ConnectThread->GetClientVersion();
  FBuild = ConnectThread->GetClientBuild();
  FThreadID = ConnectThread->GetClientThreadID();
  FEncrypted = ConnectThread->GetClientEncrypted();
  FLastConnected = GetServerEngineManager()->GetNow();
  FThread = ConnectThread;
  GetServerEngineManager()->SessionAttachedOrGone(GetHandle());
  // True only after a Disconnect. On a first connect, or when one thread takes over straight from
  // another, the handlers were not put aside and stay as they are.
  if (FHandlersSaved) {
    RestoreEventHandlers();
    FHandlersSaved = false;
  }
  ORV_ASSERT(ConnectThread->GetSessionHandle() == GetHandle());
  if (GetOpened()) {
    // Once the session has written an event, a connect is logged at once. Before that it is only
    // prepared and held, so a client that connects and leaves without causing any other event puts
    // nothing in the log.
    if (FEventsWritten) {
      LogEvent(LogCategoryInformation, fcConnectSession, 0, TORVString());
    } else if (PrepareLogEvent(LogCategoryInformation, fcConnectSession, 0, TORVString())) {
      // A copy is needed because the session has a single log event object, which the next
      // PrepareLogEvent fills anew.
      FHeldConnectEvent = std::make_unique<TORVLogEvent>(GetLogManager());
      FHeldConnectEvent->Assign(GetLogEvent());
    }
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  GetServerEngineManager()->DoSessionManagerEvent(meConnect, this);
}

// These rules hold at the end of Connect and Disconnect, not in between: Disconnect, for one, sets
// FHandlersSaved while FThread is still set. A held connect also implies that nothing has been
// written yet, which is why LogEvent empties the one before it sets the other.
void TORVServerUserSessionManager::CheckInvariants() const {
  const bool Attached = FThread != nullptr;
  ORV_ASSERT(Attached || FHeldConnectEvent == nullptr);
  ORV_ASSERT(Attached || !FEncrypted);
  ORV_ASSERT(!Attached || !FHandlersSaved);
  ORV_ASSERT(FHeldConnectEvent == nullptr || !FEventsWritten);
}

void TORVServerUserSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                            int32_t EventErrorCode, const TORVString& EventDescription) {
  if (FHeldConnectEvent != nullptr) {
    // Written once: a failure here is this event's failure, and the
    // connect is not tried again before every later event. The connect
    // and the event that brought it out (a login, mostly) go down
    // together, in that order, behind one sync instead of two.
    std::unique_ptr<TORVLogEvent> Held = std::move(FHeldConnectEvent);
    FEventsWritten = true;
    // For a connect followed by a login, the array holds the connect first and the login second.
    // If the second event is not to be logged, the held connect is still written alone.
    if (PrepareLogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription)) {
      const TORVLogEvent* const Events[] = {Held.get(), &GetLogEvent()};
      GetLogManager()->LogEvents(Events);
    } else {
      GetLogManager()->LogEvent(*Held);
    }
    return;
  }
  // Set before the write, so even if the write fails, later connects are logged at once instead of
  // being held.
  FEventsWritten = true;
  TORVServerSessionManager::LogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription);
}

void TORVServerUserSessionManager::Disconnect() {
  TORVServerSessionThread* Thread = FThread;
  if (Thread == nullptr) return;
  // A session whose connect was never written leaves no disconnect either.
  FHeldConnectEvent.reset();
  // The held connect is gone by now, so this takes the plain path of LogEvent. It must come before
  // FEncrypted is cleared below, or the entry would show an encrypted client as unencrypted.
  if (GetOpened() && FEventsWritten) LogEvent(LogCategoryInformation, fcDisconnectSession, 0, TORVString());
  // No callback may reach a client that is gone.
  SaveEventHandlers();
  // Tells the next Connect to put the handlers back; set only after they have been saved.
  FHandlersSaved = true;
  DetachThread(Thread);
  FLastConnected = GetServerEngineManager()->GetNow();
  FEncrypted = false;
  FThread = nullptr;
  // The counterpart of SessionAttachedOrGone, which Connect and BeforeDestruction call for the
  // same handle.
  GetServerEngineManager()->SessionDetached(GetHandle());
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  GetServerEngineManager()->DoSessionManagerEvent(meDisconnect, this);
}

std::unique_ptr<TORVConfigLockManager> TORVServerUserSessionManager::CreateConfigLockManager() {
  return std::make_unique<TORVServerConfigLockManager>(GetConfig(), this, GetConfigFileManager());
}

// Yields no manager, so callers of this factory must accept an empty pointer.
std::unique_ptr<TORVCachedUpdatesManager> TORVServerUserSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TORVServerUserSessionManager::SessionNotFoundError(int32_t SessionID) {
  RaiseError(ORV_SESSION_NOT_FOUND_ERROR, {IntToString(SessionID)});
}

void TORVServerUserSessionManager::SessionCurrentError(int32_t SessionID) {
  RaiseError(ORV_SESSION_CURRENT_ERROR, {IntToString(SessionID)});
}

// A session cannot disconnect itself. The check relies on RaiseError throwing; if it returned, the
// engine would be asked all the same.
void TORVServerUserSessionManager::DisconnectServerSession(int32_t SessionID) {
  if (SessionID == GetHandle()) SessionCurrentError(SessionID);
  if (!GetServerEngineManager()->DisconnectServerSession(SessionID)) SessionNotFoundError(SessionID);
}

void TORVServerUserSessionManager::RemoveServerSession(int32_t SessionID) {
  if (SessionID == GetHandle()) SessionCurrentError(SessionID);
  if (!GetServerEngineManager()->RemoveServerSession(SessionID)) SessionNotFoundError(SessionID);
}

TORVString TORVServerUserSessionManager::GetServerSessionUserName(int32_t SessionID) {
  // This session is locked by its caller already.
  if (SessionID == GetHandle()) return GetCurrentUserName();
  return GetServerEngineManager()->GetServerSessionUserName(SessionID);
}

// After a disconnect, LastConnected is the time the client left and IPAddress is still that
// client's, while Encrypted is false.
bool TORVServerUserSessionManager::GetServerSessionState(TORVServerSessionState& State) {
  State.Created = GetCreated();
  State.LastConnected = FLastConnected;
  State.Connected = GetConnected();
  State.Encrypted = FEncrypted;
  State.IPAddress = FAddress;
  return true;
}

namespace {

// Object, when the client holds it.
template <typename T>
T* Held(TORVHandleObject* Object) {
  // Null for an unknown handle, for an object the client does not hold and for a handle of another
  // type, so a client cannot reach an object the server opened for itself by guessing its number.
  return Object != nullptr && Object->GetClientHolds() > 0 ? dynamic_cast<T*>(Object) : nullptr;
}

// Runs Free over every object of Objects that the client holds, after
// giving its hold back; Free may free other objects of the table too.
template <typename T, typename TFree>
void FreeHeld(TORVHandleObjects& Objects, TORVFirstFailure& Steps, TFree Free) {
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  // The walk goes on from Handle, not from the pointer, which may dangle once Free has run.
  while (Objects.NextObject(Handle, Object)) {
    if (Object->GetClientHolds() <= 0) continue;
    TORVServerUserSessionManager::TakeBack(*Object);
    // Run keeps a failure for the caller's Rethrow, so one object that cannot be freed does not
    // stop the rest.
    if (auto* Typed = dynamic_cast<T*>(Object)) Steps.Run([&] { Free(Typed); });
  }
}

}  // namespace

TORVDatabaseManager* TORVServerUserSessionManager::FindDatabaseManager(int32_t Handle) {
  // A local session keeps its databases in a table of its own.
  return Held<TORVDatabaseManager>(TORVLocalSessionManager::FindDatabaseManagerByHandle(Handle));
}

TORVStoreManager* TORVServerUserSessionManager::FindStoreManager(int32_t Handle) {
  return Held<TORVStoreManager>(GetStoreManagers().FindObject(Handle));
}

TORVStatementManager* TORVServerUserSessionManager::FindStatementManager(int32_t Handle) {
  return Held<TORVStatementManager>(GetStatementManagers().FindObject(Handle));
}

TORVProcedureManager* TORVServerUserSessionManager::FindProcedureManager(int32_t Handle) {
  return Held<TORVProcedureManager>(GetProcedureManagers().FindObject(Handle));
}

TORVScriptManager* TORVServerUserSessionManager::FindScriptManager(int32_t Handle) {
  return Held<TORVScriptManager>(GetScriptManagers().FindObject(Handle));
}

TORVCursor* TORVServerUserSessionManager::FindCursor(int32_t Handle) {
  return Held<TORVCursor>(GetCursors().FindObject(Handle));
}

TORVDatabaseManager* TORVServerUserSessionManager::OpenClientDatabase(const TORVString& DatabaseName,
                                                                      TORVLockType DatabaseLockType) {
  TORVDatabaseManager* Database = OpenDatabase(DatabaseName, DatabaseLockType);
  // Counted only after the open succeeded. Two opens that return the same manager make two holds
  // and need two CloseClientDatabase calls.
  Database->SetClientHolds(Database->GetClientHolds() + 1);
  return Database;
}

// With two holds, the first call leaves one and keeps the client's objects; the second reaches
// zero and frees them while the database is still open. Database.Close runs each time, even if
// freeing failed, and the failure is raised afterwards. A call without a hold does nothing.
void TORVServerUserSessionManager::CloseClientDatabase(TORVDatabaseManager& Database) {
  if (Database.GetClientHolds() <= 0) return;
  Database.SetClientHolds(Database.GetClientHolds() - 1);
  TORVFirstFailure Steps;
  if (Database.GetClientHolds() == 0) Steps.Run([&] { FreeClientObjects(Database); });
  Steps.Run([&] { Database.Close(false); });
  Steps.Rethrow();
}

TORVStoreManager* TORVServerUserSessionManager::OpenClientStore(const TORVString& StoreName,
                                                                TORVLockType StoreLockType) {
  TORVStoreManager* Store = OpenStore(StoreName, StoreLockType, false);
  Store->SetClientHolds(Store->GetClientHolds() + 1);
  return Store;
}

void TORVServerUserSessionManager::CloseClientStore(TORVStoreManager& Store) {
  if (Store.GetClientHolds() <= 0) return;
  // Given back before the close, so the client no longer holds the store even if Close throws.
  Store.SetClientHolds(Store.GetClientHolds() - 1);
  Store.Close(false);
}

// Must run before the cursor is deleted, or a script could hand out a pointer to freed memory. It
// asks every local script of the session, since the cursor does not tell which run made it.
void TORVServerUserSessionManager::ForgetClientCursor(TORVCursor& Cursor) {
  TakeBack(Cursor);
  // Get Script Cursor hands a run's cursor out again.
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (GetScriptManagers().NextObject(Handle, Object))
    if (auto* Script = dynamic_cast<TORVLocalScriptManager*>(Object)) Script->ForgetResultCursor(&Cursor);
}

// Deletes the cursor without calling Destroy, unlike FreeClientCursor. The reference is dead on
// return.
void TORVServerUserSessionManager::ReleaseClientCursor(TORVLocalCursor& Cursor) {
  ForgetClientCursor(Cursor);
  delete &Cursor;
}

void TORVServerUserSessionManager::FreeClientCursor(TORVCursor& Cursor) {
  ForgetClientCursor(Cursor);
  auto* Local = dynamic_cast<TORVLocalCursor*>(&Cursor);
  if (Local == nullptr) {
    delete &Cursor;
    return;
  }
  // Owned before Destroy is called, so the cursor is deleted even if Destroy throws.
  std::unique_ptr<TORVLocalCursor> Owned(Local);
  Owned->Destroy();
}

// Cursors go last: freeing a script, procedure or statement may take cursors with it, and the
// final walk then meets only those still in the table. Each walk runs even if an earlier one had
// failures.
void TORVServerUserSessionManager::FreeClientObjects(TORVDatabaseManager& Database) {
  TORVFirstFailure Steps;
  FreeHeld<TORVScriptManager>(Database.GetScriptManagers(), Steps,
                              [&](TORVScriptManager* Script) { Database.FreeScriptManager(Script); });
  FreeHeld<TORVProcedureManager>(Database.GetProcedureManagers(), Steps,
                                 [&](TORVProcedureManager* Procedure) { Database.FreeProcedureManager(Procedure); });
  FreeHeld<TORVStatementManager>(Database.GetStatementManagers(), Steps,
                                 [&](TORVStatementManager* Statement) { Database.FreeStatementManager(Statement); });
  FreeHeld<TORVCursor>(Database.GetCursors(), Steps, [this](TORVCursor* Cursor) { FreeClientCursor(*Cursor); });
  Steps.Rethrow();
}

std::unique_ptr<TORVConfigLockManager> TORVServerSystemSessionManager::CreateConfigLockManager() {
  return std::make_unique<TORVServerConfigLockManager>(GetConfig(), this, GetConfigFileManager());
}

std::unique_ptr<TORVCachedUpdatesManager> TORVServerSystemSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TORVServerSystemSessionManager::SessionNotFoundError(int32_t SessionID) {
  RaiseError(ORV_SESSION_NOT_FOUND_ERROR, {IntToString(SessionID)});
}

// Has no check for the session's own handle, unlike the user session; each handle goes to the
// engine.
void TORVServerSystemSessionManager::DisconnectServerSession(int32_t SessionID) {
  if (!GetServerEngineManager()->DisconnectServerSession(SessionID)) SessionNotFoundError(SessionID);
}

void TORVServerSystemSessionManager::RemoveServerSession(int32_t SessionID) {
  if (!GetServerEngineManager()->RemoveServerSession(SessionID)) SessionNotFoundError(SessionID);
}

TORVString TORVServerSystemSessionManager::GetServerSessionUserName(int32_t SessionID) {
  return GetServerEngineManager()->GetServerSessionUserName(SessionID);
}

// Takes no lock on the user and sends no event, so it pairs with LogoutSystemUser and not with
// LogoutJobUser, which gives back a lock.
void TORVServerSystemSessionManager::LoginSystemUser() {
  TORVObjectReadScope ReadScope(*GetConfigManager());
  SetCurrentUser(GetConfig()->GetSystemUser());
}

void TORVServerSystemSessionManager::LogoutSystemUser() {
  if (GetCurrentUser() != nullptr) SetCurrentUser(nullptr);
}

void TORVServerSystemSessionManager::LoginJobUser(const TORVString& UserName) {
  {
    TORVObjectReadScope ReadScope(*GetConfigManager());
    auto* User = static_cast<TORVUser*>(GetConfig()->GetUsers().FindByName(UserName, true));
    // Locked before the user becomes current, so a lock that fails leaves the session's user
    // unchanged. LogoutJobUser gives the lock back.
    GetLockManager()->LockObject(User, ltShared, -1);
    SetCurrentUser(User);
  }
  // Sent after the read scope has ended, so that listeners do not run inside it.
  GetServerEngineManager()->DoSessionManagerEvent(meLogin, this);
}

void TORVServerSystemSessionManager::LogoutJobUser() {
  // Kept in a local because the unlock needs the user after the session has dropped it. If the
  // unlock throws, the logout event is not sent.
  TORVUser* User = GetCurrentUser();
  if (User == nullptr) return;
  // Logged out even when the lock cannot be given back: the session's
  // close gives up every lock it holds.
  SetCurrentUser(nullptr);
  GetLockManager()->UnlockObject(User, ltShared);
  GetServerEngineManager()->DoSessionManagerEvent(meLogout, this);
}

}  // namespace orv
