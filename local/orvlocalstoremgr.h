// The store manager of a local session: one store (a named folder of files)
// whose files this process lists, reads, writes, copies, renames and
// deletes itself, under a lock on the store object in the configuration's
// lock file.
//
// Design notes:
// 1. The listing reads the headers of backup and update files
//    (orvlocalfileheader.h, one reader per header, every size and count checked
//    against the bytes there before use); a file that fails is listed as plain.
// 2. A file name names one file of the folder: "/", "." and ".." raise 1306.
// 3. Drop deletes only the regular files at the top of the folder and removes
//    the folder only when nothing is left in it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvlocktype.h"
#include "core/orvsessionmgr.h"
#include "core/orvstoremgr.h"

namespace orv {

class TORVFileManager;
class TORVFileStream;
class TORVLocalSessionManager;
class TORVMemoryStream;
class TORVStore;
class TORVStoreFileHeader;

// Life: created closed by the session (GetStoreManager), which owns it.
// Open counts its callers and asks for the store lock each time (a lock
// the store object already holds is not taken twice); the store closes
// and gives its lock back when the count reaches 0 or on a forced close.
// FClosing makes a Close reached from inside Close do nothing.
//
// At most one file is open for reading or writing at a time; beginning
// another cancels the current one. A file being written or copied lives
// under its name + ".Tmp" and takes its own name only once complete, so
// that a reader never sees a partial file and a failed write keeps the
// earlier file of that name.
//
// One thread uses the manager at a time (its session's); other sessions
// and processes are held off by the store object's lock.
class TORVLocalStoreManager : public TORVStoreManager {
 public:
  // Suffix of a file being written or copied until it is complete.
  static constexpr const char16_t* PartialFileSuffix = u".Tmp";

  TORVLocalStoreManager(TORVStore* StoreToManage, TORVLocalSessionManager* SessionManagerToUse,
                        TORVFileManager* FileManagerToUse);
  // Close(True); a failure there was logged by Close and ends here.
  ~TORVLocalStoreManager() override;

  void Open(TORVLockType StoreLockType) override;
  void Close(bool ForceClose) override;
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

  [[noreturn]] virtual void NotOpenError(const TORVString& Detail);
  [[noreturn]] virtual void ReadOnlyError(const TORVString& Detail);
  [[noreturn]] virtual void PathError(const TORVString& Detail);

  // Deletes the store's files and folder unless KeepContents or the store
  // is remote; only regular files at the top of the folder go, and the
  // folder only when nothing else is left in it.
  virtual void Drop(bool KeepContents);
  // Renames the store object; its folder and files stay as they are.
  virtual void Rename(const TORVString& NewName);

  void LockStore(TORVLockType StoreLockType);
  void UnlockStore(TORVLockType StoreLockType);
  // The store's folder, under the engine's ConfigPath when relative.
  TORVString GetFullPath() const;
  // A root name, unique to this process and thread, for which no file
  // root + FileExt exists in the store.
  TORVString GetUniqueFileRoot(const TORVString& Prefix, const TORVString& FileExt);
  // Raises 1306 for a name that is not one file of the store's folder.
  void CheckFileName(const TORVString& FileName) const;
  // FileName in the store's folder, unchecked.
  TORVString GetFullFileName(const TORVString& FileName) const;

  TORVStore* GetStore() const { return FStore; }
  TORVLocalSessionManager* GetSessionManager() const { return FSessionManager; }
  TORVFileManager* GetFileManager() const { return FFileManager; }
  int32_t GetUseCount() const { return FUseCount; }
  bool GetReading() const { return FReading; }
  bool GetWriting() const { return FWriting; }

 protected:
  virtual void InternalOpen();
  virtual void InternalClose();

 private:
  // False when the file cannot be opened; a backup or update file whose
  // header cannot be read is a plain file.
  bool FillStoreFile(const TORVString& FileName, TORVStoreFile& Entry);
  static void FillFromHeader(const TORVStoreFileHeader& Header, bool Backup, TORVStoreFile& Entry);
  void CancelCurrentFile();
  // Puts the partial file, written whole, in place of FinalName; Stream is
  // closed and freed.
  void CompleteFile(std::unique_ptr<TORVFileStream>& Stream, const TORVString& PartialName,
                    const TORVString& FinalName);
  void DeletePartialFile(const TORVString& PartialName);

  TORVLocalSessionManager* FSessionManager;
  TORVStore* FStore;
  TORVFileManager* FFileManager;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  TORVString FWritingFileName;
  std::unique_ptr<TORVFileStream> FFileStream;
};

// A local store the session opened shared for one operation (a backup, a
// restore, saving or loading updates): closed by Close, whose failure
// passes on, or however the operation ends. Only a store of this machine
// will do.
class TORVLocalStoreScope {
 public:
  TORVLocalStoreScope(TORVSessionManager& Session, const TORVString& StoreName);

  TORVLocalStoreManager& Manager() const { return *FLocal; }
  TORVFileManager& Files() const { return *FLocal->GetFileManager(); }
  // The full name of FileName in the store, refused (1306) unless it names
  // one file of the store's folder.
  TORVString FullName(const TORVString& FileName) const;
  bool Exists(const TORVString& FullName) const;
  void Close() { FStore.Close(); }

 private:
  TORVStoreScope FStore;
  TORVLocalStoreManager* FLocal;
};

}  // namespace orv
