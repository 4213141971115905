/*
 * Lets a local session use stores that live on another server. A store of type RemoteStoreType
 * gets a manager that holds its own remote session; opening it logs in there, opens the remote
 * store and only then marks the local one open, and closing runs the other way. File operations
 * are forwarded through Remote, which first checks that the store is open.
 */
#include "net/orvmixedsessionmgr.h"

#include <exception>

#include "core/orvliteral.h"
#include "catalog/orvstore.h"
#include "core/orvlocktype.h"
#include "core/orvstoremgr.h"
#include "net/orvremotesession.h"
#include "platform/orvplatformos.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// The longest computer name a process name carries.
constexpr int32_t ComputerNameLength = 255;

}  // namespace

TORVMixedSessionManager::TORVMixedSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TORVLocalSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

TORVStoreManager* TORVMixedSessionManager::CreateStoreManager(TORVStore* Store) {
  if (Store->GetStoreType() != RemoteStoreType) return TORVLocalSessionManager::CreateStoreManager(Store);
  return new TORVMixedStoreManager(Store, this, GetEngineManager()->GetFileManagerForStore(Store));
}

TORVMixedStoreManager::TORVMixedStoreManager(TORVStore* StoreToManage, TORVLocalSessionManager* SessionManagerToUse,
                                             TORVFileManager* FileManagerToUse)
    : TORVLocalStoreManager(StoreToManage, SessionManagerToUse, FileManagerToUse) {
  // The remote session lives as long as this manager, while each open logs in on it anew and each
  // close logs out.
  FRemoteSessionManager =
      CreateSessionManager<TORVRemoteSessionManager>(SessionManagerToUse->GetEngineManager(), false);
}

TORVMixedStoreManager::~TORVMixedStoreManager() {
  // Closing comes before the session is freed because InternalClose still works through
  // FRemoteSessionManager.
  try {
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor passes nothing on.
  }
  FreeSessionManager(FRemoteSessionManager);
}

// Copies the settings on each call: row locking, flushing and progress come from the local
// session, the connection's details from the store. A value changed after this point is not passed
// on until the next login.
void TORVMixedStoreManager::LoginToRemoteStore() {
  TORVLocalSessionManager& Local = *GetSessionManager();
  TORVStore& Store = *GetStore();
  TORVRemoteSessionManager& Session = *FRemoteSessionManager;
  TORVEngineManagerSettings& LocalSettings = Local.GetEngineManager()->GetSettings();
  try {
    Session.SetKeepTablesOpen(Local.GetKeepTablesOpen());
    Session.SetRowLockProtocol(Local.GetRowLockProtocol());
    Session.SetRowLockRetries(Local.GetRowLockRetries());
    Session.SetRowLockWait(Local.GetRowLockWait());
    Session.SetDetectRowChanges(Local.GetDetectRowChanges());
    Session.SetFlushWrites(Local.GetFlushWrites());
    Session.SetProgressInterval(Local.GetProgressInterval());
    Session.GetSettings().SetCharacterSet(LocalSettings.GetCharacterSet());
    Session.SetCompression(Store.GetCompression());
    Session.SetEncrypted(Store.GetEncrypted());
    Session.SetTimeout(Store.GetTimeout());
    Session.SetPing(Store.GetPing());
    Session.SetPingInterval(Store.GetPingInterval());
    Session.SetHost(Store.GetHostName());
    Session.SetAddress(Store.GetAddress());
    Session.SetPort(Store.GetPort());
    Session.SetService(Store.GetService());
    // A signature set on the store wins; an empty one falls back to the local engine's. The
    // encryption password below follows the same rule.
    Session.GetSettings().SetSignature(!Store.GetSignature().empty() ? Store.GetSignature()
                                                                      : LocalSettings.GetSignature());
    Session.GetSettings().SetEncryptionPassword(!Store.GetEncryptionPassword().empty()
                                                    ? Store.GetEncryptionPassword()
                                                    : LocalSettings.GetEncryptionPassword());
    // The process name joins computer and process: computer PC1 with process 4120 gives PC1:4120.
    Session.Open(PlatformComputerName(ComputerNameLength) + u":" + IntToString(PlatformProcessID()), Local.GetName(),
                 Local.GetDescription());
    Session.Login(Store.GetUserName(), Store.GetPassword());
  } catch (...) {
    // A failure at any step, a refused login included, closes the session before the original
    // exception goes on to the caller.
    Session.Close();
    throw;
  }
}

// InternalOpen calls this while handling an exception, which has to survive the cleanup. Because
// of noexcept, an exception leaving either call would terminate the process.
void TORVMixedStoreManager::LogoutFromRemoteStore() noexcept {
  FRemoteSessionManager->Logout();
  FRemoteSessionManager->Close();
}

void TORVMixedStoreManager::InternalOpen() {
  LoginToRemoteStore();
  try {
    // From here the login has succeeded, so a failed open of the remote store has to log out again
    // before it is reported.
    FRemoteStoreManager = FRemoteSessionManager->OpenStore(GetStore()->GetRemoteStore(), ltShared, false);
  } catch (...) {
    LogoutFromRemoteStore();
    throw;
  }
  // Naming the base class makes this a direct call that bypasses any override. It comes last, so
  // the store does not count as open before FRemoteStoreManager is set.
  TORVStoreManager::Open(ltNone);
}

void TORVMixedStoreManager::InternalClose() {
  // The remote store is closed while its session is still logged in. The pointer is null when no
  // remote store was opened, and then only the logout remains.
  if (FRemoteStoreManager != nullptr) FRemoteSessionManager->CloseStore(FRemoteStoreManager);
  // With the pointer null, Remote refuses further calls and a repeated close does not close the
  // same remote store twice.
  FRemoteStoreManager = nullptr;
  LogoutFromRemoteStore();
  // Clears the Opened flag and the use count, and gives the store's lock back.
  TORVLocalStoreManager::InternalClose();
}

// The gate for each forwarded operation, testing both the local open state and the remote pointer.
// The dereference relies on NotOpenError not returning.
TORVStoreManager& TORVMixedStoreManager::Remote() {
  if (!GetOpened() || FRemoteStoreManager == nullptr) NotOpenError(GetStore()->GetName());
  return *FRemoteStoreManager;
}

void TORVMixedStoreManager::RefreshFiles(const TORVString& FilesToList) {
  TORVStoreManager& Store = Remote();
  Store.RefreshFiles(FilesToList);
  // The remote listing is copied into this manager's own list, so callers read the result here as
  // they would for a local store.
  GetFilesList().Assign(Store.GetFilesList());
}

// The progress of a transfer is kept by the remote manager, not here. Each step calls Remote
// again, so a store closed between two steps gives the not-open error.
int64_t TORVMixedStoreManager::BeginReadFile(const TORVString& FileToRead) {
  return Remote().BeginReadFile(FileToRead);
}

int32_t TORVMixedStoreManager::ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) {
  return Remote().ReadFile(DestStream, BytesToRead);
}

void TORVMixedStoreManager::CancelReadFile() { Remote().CancelReadFile(); }

void TORVMixedStoreManager::EndReadFile() { Remote().EndReadFile(); }

void TORVMixedStoreManager::BeginWriteFile(const TORVString& FileToWrite) { Remote().BeginWriteFile(FileToWrite); }

int32_t TORVMixedStoreManager::WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) {
  return Remote().WriteFile(SourceStream, BytesToWrite);
}

void TORVMixedStoreManager::CancelWriteFile() { Remote().CancelWriteFile(); }

void TORVMixedStoreManager::EndWriteFile() { Remote().EndWriteFile(); }

// Both names refer to files in the remote store, so the copy is made there and no contents pass
// through this manager.
void TORVMixedStoreManager::CopyFile(const TORVString& FileToCopy, const TORVString& NewFileName) {
  Remote().CopyFile(FileToCopy, NewFileName);
}

void TORVMixedStoreManager::RenameFile(const TORVString& FileToRename, const TORVString& NewFileName) {
  Remote().RenameFile(FileToRename, NewFileName);
}

void TORVMixedStoreManager::DeleteFile(const TORVString& FileToDelete) { Remote().DeleteFile(FileToDelete); }

}  // namespace orv
