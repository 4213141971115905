// The session that works on local files and may also reach stores on other
// servers; every session of the server derives from it.
//
// A store of the remote type is opened, locked and counted as a local
// store, but its files live on another server: its manager opens a remote
// session there with the credentials of the store's definition when the
// first user opens the store, opens the named store on it and forwards
// every file operation; the last close closes that store, logs out and
// disconnects.
//
// Remote stores:
// - `TORVMixedStoreManager` (`orvmixedsessionmgr`) is the manager of a store
//   of the remote type in a mixed session: the first open connects a remote
//   session of its own with the store's definition (an empty signature or
//   encryption password takes the local one), logs in and opens the named
//   store there; the last close closes it, logs out and disconnects. The
//   store's lock and use count stay local; a file operation on it while
//   closed raises 402.
#pragma once

#include <memory>

#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"

namespace orv {

class TORVEngineManager;
class TORVRemoteSessionManager;

class TORVMixedSessionManager : public TORVLocalSessionManager {
 public:
  TORVMixedSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);

  // A mixed store manager for a remote store, the local one otherwise; the
  // session's store list owns it.
  TORVStoreManager* CreateStoreManager(TORVStore* Store) override;
};

class TORVMixedStoreManager : public TORVLocalStoreManager {
 public:
  TORVMixedStoreManager(TORVStore* StoreToManage, TORVLocalSessionManager* SessionManagerToUse,
                        TORVFileManager* FileManagerToUse);
  // Closes first: the base destructor's close cannot reach the override.
  ~TORVMixedStoreManager() override;

  // Each forwards to the other server's store; a store that is not open
  // raises NotOpenError instead.
  void RefreshFiles(const TORVString& FilesToList) override;
  int64_t BeginReadFile(const TORVString& FileToRead) override;
  int32_t ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) override;
  void CancelReadFile() override;
  void EndReadFile() override;
  void BeginWriteFile(const TORVString& FileToWrite) override;
  int32_t WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) override;
  void CancelWriteFile() override;
  void EndWriteFile() override;
  void CopyFile(const TORVString& FileToCopy, const TORVString& NewFileName) override;
  void RenameFile(const TORVString& FileToRename, const TORVString& NewFileName) override;
  void DeleteFile(const TORVString& FileToDelete) override;

  TORVRemoteSessionManager* GetRemoteSessionManager() const { return FRemoteSessionManager; }
  TORVStoreManager* GetRemoteStoreManager() const { return FRemoteStoreManager; }

 protected:
  // Connects, logs in and opens the remote store; a failure leaves no
  // connection.
  void InternalOpen() override;
  void InternalClose() override;

 private:
  void LoginToRemoteStore();
  void LogoutFromRemoteStore() noexcept;
  TORVStoreManager& Remote();

  TORVRemoteSessionManager* FRemoteSessionManager = nullptr;
  TORVStoreManager* FRemoteStoreManager = nullptr;
};

}  // namespace orv
