#include "net/orvserversessionmgr.h"

#include "base/orvfunccode.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionthread.h"
#include "storage/orvlogmgr.h"

namespace orv {

TORVServerSessionManager::TORVServerSessionManager(TORVServerEngineManager* EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TORVMixedSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FServerEngineManager(EngineManagerToUse),
      FCreated(EngineManagerToUse->GetNow()) {}

TORVServerUserSessionManager::TORVServerUserSessionManager(TORVServerEngineManager* EngineManagerToUse,
                                                           bool AcquireLock, bool CreateConfigInformation)
    : TORVServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

void TORVServerUserSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                                        const TORVString& SessionDescription) {
  if (GetOpened()) return;
  TORVServerSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  GetServerEngineManager()->DoSessionManagerEvent(meOpen, this);
}

void TORVServerUserSessionManager::Close() {
  if (!GetOpened()) return;
  try {
    TORVServerSessionManager::Close();
  } catch (...) {
    GetServerEngineManager()->DoSessionManagerEvent(meClose, this);
    throw;
  }
  GetServerEngineManager()->DoSessionManagerEvent(meClose, this);
}

void TORVServerUserSessionManager::Login(const TORVString& UserName, const TORVString& Password) {
  TORVServerSessionManager::Login(UserName, Password);
  GetServerEngineManager()->DoSessionManagerEvent(meLogin, this);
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
  Thread->CloseConnection();
  if (Thread->GetSessionHandle() == GetHandle()) Thread->SetSessionHandle(0);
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
  RestoreEventHandlers();
  GetServerEngineManager()->DoSessionManagerEvent(meConnect, this);
}

void TORVServerUserSessionManager::Disconnect() {
  TORVServerSessionThread* Thread = FThread;
  if (Thread == nullptr) return;
  // No callback may reach a client that is gone.
  SaveEventHandlers();
  DetachThread(Thread);
  FLastConnected = GetServerEngineManager()->GetNow();
  FEncrypted = false;
  FThread = nullptr;
  GetServerEngineManager()->DoSessionManagerEvent(meDisconnect, this);
}

}  // namespace orv
