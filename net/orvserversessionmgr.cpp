#include "net/orvserversessionmgr.h"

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

void TORVServerUserSessionManager::Login(const TORVString& UserName, const TORVString& Password) {
  TORVServerSessionManager::Login(UserName, Password);
  GetServerEngineManager()->DoSessionManagerEvent(meLogin, this);
}

void TORVServerUserSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                                     bool PauseOnException) {
  const bool Heard = static_cast<bool>(GetOnDebugNotification());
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

void TORVServerUserSessionManager::DetachThread(TORVServerSessionThread* Thread) {
  Thread->DetachSession(GetHandle());
}

void TORVServerUserSessionManager::Connect(TORVServerSessionThread* ConnectThread) {
  TORVServerSessionThread* Older = FThread;
  if (Older == ConnectThread) return;
  if (Older != nullptr) DetachThread(Older);
  ConnectThread->SetSessionHandle(GetHandle());
  FAddress = ConnectThread->GetClientAddress();
  FVersion = ConnectThread->GetClientVersion();
  FBuild = ConnectThread->GetClientBuild();
  FThreadID = ConnectThread->GetClientThreadID();
  FEncrypted = ConnectThread->GetClientEncrypted();
  FLastConnected = GetServerEngineManager()->GetNow();
  FThread = ConnectThread;
  if (FHandlersSaved) {
    RestoreEventHandlers();
    FHandlersSaved = false;
  }
  if (GetOpened()) LogEvent(LogCategoryInformation, fcConnectSession, 0, TORVString());
  GetServerEngineManager()->DoSessionManagerEvent(meConnect, this);
}

void TORVServerUserSessionManager::Disconnect() {
  TORVServerSessionThread* Thread = FThread;
  if (Thread == nullptr) return;
  if (GetOpened()) LogEvent(LogCategoryInformation, fcDisconnectSession, 0, TORVString());
  // No callback may reach a client that is gone.
  SaveEventHandlers();
  FHandlersSaved = true;
  DetachThread(Thread);
  FLastConnected = GetServerEngineManager()->GetNow();
  FEncrypted = false;
  FThread = nullptr;
  GetServerEngineManager()->DoSessionManagerEvent(meDisconnect, this);
}

std::unique_ptr<TORVConfigLockManager> TORVServerUserSessionManager::CreateConfigLockManager() {
  return std::make_unique<TORVServerConfigLockManager>(GetConfig(), this, GetConfigFileManager());
}

std::unique_ptr<TORVCachedUpdatesManager> TORVServerUserSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TORVServerUserSessionManager::SessionNotFoundError(int32_t SessionID) {
  RaiseError(ORV_SESSION_NOT_FOUND_ERROR, {IntToString(SessionID)});
}

void TORVServerUserSessionManager::SessionCurrentError(int32_t SessionID) {
  RaiseError(ORV_SESSION_CURRENT_ERROR, {IntToString(SessionID)});
}

void TORVServerUserSessionManager::DisconnectServerSession(int32_t SessionID) {
  if (SessionID == GetHandle()) SessionCurrentError(SessionID);
  if (!GetServerEngineManager()->DisconnectServerSession(SessionID)) SessionNotFoundError(SessionID);
}

void TORVServerUserSessionManager::RemoveServerSession(int32_t SessionID) {
  if (SessionID == GetHandle()) SessionCurrentError(SessionID);
  if (!GetServerEngineManager()->RemoveServerSession(SessionID)) SessionNotFoundError(SessionID);
}

bool TORVServerUserSessionManager::GetServerSessionState(TORVServerSessionState& State) {
  State.Created = GetCreated();
  State.LastConnected = FLastConnected;
  State.Connected = GetConnected();
  State.Encrypted = FEncrypted;
  State.IPAddress = FAddress;
  return true;
}

TORVDatabaseManager* TORVServerUserSessionManager::FindDatabaseManager(int32_t Handle) {
  // A local session keeps its databases in a table of its own.
  return TORVLocalSessionManager::FindDatabaseManagerByHandle(Handle);
}

TORVStoreManager* TORVServerUserSessionManager::FindStoreManager(int32_t Handle) {
  return dynamic_cast<TORVStoreManager*>(GetStoreManagers().FindObject(Handle));
}

TORVStatementManager* TORVServerUserSessionManager::FindStatementManager(int32_t Handle) {
  return dynamic_cast<TORVStatementManager*>(GetStatementManagers().FindObject(Handle));
}

TORVProcedureManager* TORVServerUserSessionManager::FindProcedureManager(int32_t Handle) {
  return dynamic_cast<TORVProcedureManager*>(GetProcedureManagers().FindObject(Handle));
}

TORVScriptManager* TORVServerUserSessionManager::FindScriptManager(int32_t Handle) {
  return dynamic_cast<TORVScriptManager*>(GetScriptManagers().FindObject(Handle));
}

TORVCursor* TORVServerUserSessionManager::FindCursor(int32_t Handle) {
  return dynamic_cast<TORVCursor*>(GetCursors().FindObject(Handle));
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

void TORVServerSystemSessionManager::DisconnectServerSession(int32_t SessionID) {
  if (!GetServerEngineManager()->DisconnectServerSession(SessionID)) SessionNotFoundError(SessionID);
}

void TORVServerSystemSessionManager::RemoveServerSession(int32_t SessionID) {
  if (!GetServerEngineManager()->RemoveServerSession(SessionID)) SessionNotFoundError(SessionID);
}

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
    GetLockManager()->LockObject(User, ltShared, -1);
    SetCurrentUser(User);
  }
  GetServerEngineManager()->DoSessionManagerEvent(meLogin, this);
}

void TORVServerSystemSessionManager::LogoutJobUser() {
  TORVUser* User = GetCurrentUser();
  if (User == nullptr) return;
  // Logged out even when the lock cannot be given back: the session's
  // close gives up every lock it holds.
  SetCurrentUser(nullptr);
  GetLockManager()->UnlockObject(User, ltShared);
  GetServerEngineManager()->DoSessionManagerEvent(meLogout, this);
}

}  // namespace orv
