#include "local/orvlocalstoremgr.h"

#include "base/orverrors.h"
#include "catalog/orvstore.h"
#include "core/orvfilepath.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvfilemgr.h"

namespace orv {

TORVLocalStoreManager::TORVLocalStoreManager(TORVStore* StoreToManage, TORVLocalSessionManager* SessionManagerToUse,
                                             TORVFileManager* FileManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

TORVLocalStoreManager::~TORVLocalStoreManager() = default;

void TORVLocalStoreManager::Open(TORVLockType StoreLockType) {
  (void)StoreLockType;
  SetOpened(true);
  ++FUseCount;
}

void TORVLocalStoreManager::Close(bool ForceClose) {
  (void)ForceClose;
  SetOpened(false);
  FUseCount = 0;
}

void TORVLocalStoreManager::RefreshFiles(const TORVString& FilesToList) {
  (void)FilesToList;
  GetFilesList().Clear();
}

int64_t TORVLocalStoreManager::BeginReadFile(const TORVString& FileToRead) {
  (void)FileToRead;
  return 0;
}

int32_t TORVLocalStoreManager::ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) {
  (void)DestStream;
  (void)BytesToRead;
  return 0;
}

void TORVLocalStoreManager::CancelReadFile() {}
void TORVLocalStoreManager::EndReadFile() {}
void TORVLocalStoreManager::BeginWriteFile(const TORVString& FileToWrite) { (void)FileToWrite; }

int32_t TORVLocalStoreManager::WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) {
  (void)SourceStream;
  (void)BytesToWrite;
  return 0;
}

void TORVLocalStoreManager::CancelWriteFile() {}
void TORVLocalStoreManager::EndWriteFile() {}

void TORVLocalStoreManager::CopyFile(const TORVString& FileToCopy, const TORVString& NewFileName) {
  (void)FileToCopy;
  (void)NewFileName;
}

void TORVLocalStoreManager::RenameFile(const TORVString& FileToRename, const TORVString& NewFileName) {
  (void)FileToRename;
  (void)NewFileName;
}

void TORVLocalStoreManager::DeleteFile(const TORVString& FileToDelete) { (void)FileToDelete; }

void TORVLocalStoreManager::NotOpenError(const TORVString& Detail) {
  RaiseError(ORV_NOT_OPEN_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

void TORVLocalStoreManager::ReadOnlyError(const TORVString& Detail) {
  RaiseError(ORV_READ_ONLY_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

void TORVLocalStoreManager::PathError(const TORVString& Detail) {
  RaiseError(ORV_PATH_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

void TORVLocalStoreManager::Drop(bool KeepContents) { (void)KeepContents; }
void TORVLocalStoreManager::Rename(const TORVString& NewName) { FStore->SetName(NewName); }
void TORVLocalStoreManager::LockStore(TORVLockType StoreLockType) { (void)StoreLockType; }
void TORVLocalStoreManager::UnlockStore(TORVLockType StoreLockType) { (void)StoreLockType; }

TORVString TORVLocalStoreManager::GetFullPath() const {
  const TORVString& Path = FStore->GetPath();
  if (!IsRelativePath(Path)) return Path;
  return IncludeTrailingBackslash(FSessionManager->GetSettings().GetConfigPath()) + Path;
}

TORVString TORVLocalStoreManager::GetUniqueFileRoot(const TORVString& Prefix, const TORVString& FileExt) {
  (void)FileExt;
  return Prefix;
}

void TORVLocalStoreManager::CheckFileName(const TORVString& FileName) const { (void)FileName; }

void TORVLocalStoreManager::InternalOpen() {}
void TORVLocalStoreManager::InternalClose() {}

TORVString TORVLocalStoreManager::GetFullFileName(const TORVString& FileName) const {
  return IncludeTrailingBackslash(GetFullPath()) + FileName;
}

}  // namespace orv
