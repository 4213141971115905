// A store reached through a remote session: every operation is one request
// on the store's server handle.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "core/orvstoremgr.h"

namespace orv {

class TORVRemoteSessionManager;

class TORVRemoteStoreManager : public TORVStoreManager {
 public:
  TORVRemoteStoreManager(TORVRemoteSessionManager* SessionManagerToUse, int32_t ServerHandleToUse);
  // Closes and leaves the session's table.
  ~TORVRemoteStoreManager() override;

  // The list is empty when the request fails.
  void RefreshFiles(const TORVString& FilesToList) override;
  int64_t BeginReadFile(const TORVString& FileToRead) override;
  // A count the reply does not hold, or more than was asked for, loses the
  // connection (1101) and leaves DestStream as it was.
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

  TORVRemoteSessionManager* GetSessionManager() const { return FSessionManager; }
  int32_t GetServerHandle() const { return FServerHandle; }

 private:
  // A request with the handle alone and no reply fields.
  void Simple(int32_t Code);

  TORVRemoteSessionManager* FSessionManager;
  int32_t FServerHandle;
};

}  // namespace orv
