/*
 * Does the file work of one store folder through the engine's file manager, and closes with a
 * scope for operations that need such a store on this machine. Open locks the store object, makes
 * the folder if needed and counts a use; Close undoes this at the last use or when forced. A block
 * transfer runs from a Begin call through repeated ReadFile or WriteFile calls to an End or Cancel
 * call, sharing one stream and a flag for its direction. Written and copied files grow under a
 * partial name and are then moved into place, while failures and stops delete the partial file.
 */
#include "local/orvlocalstoremgr.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvstore.h"
#include "core/orvenv.h"
#include "core/orvfilepath.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvwords.h"
#include "local/orvlocalfileheader.h"
#include "local/orvlocalsessionmgr.h"
#include "platform/orvplatformfile.h"
#include "storage/orvfilemgr.h"
#include "storage/orvlockmgr.h"

namespace orv {

namespace {

constexpr char16_t InvalidFileNameMsg[] = u"Invalid file name %s";

const TORVFileOptions ReadOptions{foReadOnly};
// Used for partial files only, never for a file under its final name.
const TORVFileOptions WriteOptions{foExclusive, foCreate};

// Gives a closing step's first failure back after every step ran.
template <typename TStep>
void RunKeepingFirst(std::exception_ptr& First, TStep Step) {
  try {
    Step();
  } catch (...) {
    // Later failures are dropped: if two steps fail, the caller sees the first one only.
    if (!First) First = std::current_exception();
  }
}

}  // namespace

// All three pointers are borrowed and must outlive the manager, because its destructor may still
// close files, release the store lock and log through them.
TORVLocalStoreManager::TORVLocalStoreManager(TORVStore* StoreToManage, TORVLocalSessionManager* SessionManagerToUse,
                                             TORVFileManager* FileManagerToUse)
    : FSessionManager(SessionManagerToUse), FStore(StoreToManage), FFileManager(FileManagerToUse) {}

TORVLocalStoreManager::~TORVLocalStoreManager() {
  try {
    // During destruction the virtual calls made by Close reach this class's own InternalClose, not
    // an override in a derived class. A manager that is not open returns at once.
    Close(true);
  } catch (...) {
    // Logged by Close; a destructor passes nothing on.
  }
}

// ---------------------------------------------------------------------------
// Life

void TORVLocalStoreManager::LockStore(TORVLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager->GetLockManager()->LockObject(FStore, StoreLockType, -1);
}

void TORVLocalStoreManager::UnlockStore(TORVLockType StoreLockType) {
  if (StoreLockType == ltNone) return;
  FSessionManager->GetLockManager()->UnlockObject(FStore, StoreLockType);
}

// The lock comes before the folder is looked at or created, and is asked for on each call, also
// when the store is already open. The use is counted only at the end, so a failed Open must not be
// matched by a Close.
void TORVLocalStoreManager::Open(TORVLockType StoreLockType) {
  LockStore(StoreLockType);
  if (!GetOpened()) {
    try {
      InternalOpen();
    } catch (...) {
      // With no earlier use the lock belongs to this failed call alone, and nobody else would give
      // it back.
      if (FUseCount == 0) WhileUnwinding([&] { UnlockStore(StoreLockType); });
      throw;
    }
  }
  ++FUseCount;
}

void TORVLocalStoreManager::InternalOpen() {
  const TORVString FullPath = GetFullPath();
  // CreatePath is tried only when the folder is missing, and the error is raised only when that
  // fails too. A file manager that is virtual only skips all of it.
  if (!FFileManager->GetVirtualOnly() && !FFileManager->PathExists(FullPath) && !FFileManager->CreatePath(FullPath))
    PathError(FullPath);
  // The base class opens last, so a path error leaves it untouched. It gets ltNone because Open
  // has already taken the lock.
  TORVStoreManager::Open(ltNone);
}

void TORVLocalStoreManager::Close(bool ForceClose) {
  if (FClosing || !GetOpened()) return;
  // After two opens the count is 2: the first Close(false) brings it to 1 and returns, the second
  // brings it to 0 and goes on to close. A forced close goes on at any count.
  if (FUseCount > 0) --FUseCount;
  if (!ForceClose && FUseCount > 0) return;
  TORVValueGuard<bool> Closing(FClosing, true);
  try {
    InternalClose();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcCloseStore);
    throw;
  }
}

// Files are dealt with while the store lock is still held, since cancelling a write deletes its
// partial file. A failed cancel does not keep the steps after it from running, and the first
// failure is rethrown last.
void TORVLocalStoreManager::InternalClose() {
  std::exception_ptr First;
  RunKeepingFirst(First, [this] {
    if (FReading) CancelReadFile();
  });
  RunKeepingFirst(First, [this] {
    if (FWriting) CancelWriteFile();
  });
  TORVStoreManager::Close(true);
  FUseCount = 0;
  RunKeepingFirst(First, [this] {
    // The lock type passed to Open is not remembered, so the store's own lock state decides:
    // exclusive if it holds that, otherwise shared. One call serves however many opens there were.
    UnlockStore(FStore->GetLockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
  });
  if (First) std::rethrow_exception(First);
}

// ---------------------------------------------------------------------------
// Errors and names

void TORVLocalStoreManager::NotOpenError(const TORVString& Detail) {
  RaiseError(ORV_NOT_OPEN_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

void TORVLocalStoreManager::ReadOnlyError(const TORVString& Detail) {
  RaiseError(ORV_READ_ONLY_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

void TORVLocalStoreManager::PathError(const TORVString& Detail) {
  RaiseError(ORV_PATH_ERROR, {FStore->GetTypeName(), FStore->GetName(), Detail});
}

TORVString TORVLocalStoreManager::GetFullPath() const {
  const TORVString& Path = FStore->GetPath();
  // An absolute path is used as it stands; only a relative one is placed under ConfigPath.
  if (!IsRelativePath(Path)) return Path;
  return IncludeTrailingBackslash(FSessionManager->GetSettings().GetConfigPath()) + Path;
}

TORVString TORVLocalStoreManager::GetFullFileName(const TORVString& FileName) const {
  // Joins without looking at the name, so it also serves patterns, such as the "*" that Drop
  // passes.
  return IncludeTrailingBackslash(GetFullPath()) + FileName;
}

// "." and ".." are refused only as the whole name: "a..b" passes, while "a/b" fails on its slash.
// An embedded null is refused because system calls that take C strings would stop there and act on
// a shorter name. Wildcards pass, which RefreshFiles relies on.
void TORVLocalStoreManager::CheckFileName(const TORVString& FileName) const {
  // A client names a file of this folder; anything that would reach
  // another folder, or the folder itself, is refused before it is used.
  if (FileName.empty() || FileName == u"." || FileName == u".." || FileName.find(u'/') != TORVString::npos ||
      FileName.find(u'\0') != TORVString::npos)
    FSessionManager->StoreError(FStore, FormatString(InvalidFileNameMsg, {FileName}));
}

TORVString TORVLocalStoreManager::GetUniqueFileRoot(const TORVString& Prefix, const TORVString& FileExt) {
  TORVEnvironment& Env = Environment();
  const TORVString Base = Env.GetComputerName() + IntToString(Env.GetProcessID()) + IntToString(Env.GetThreadID()) +
                          IntToString(static_cast<int64_t>(Env.GetTickCount()));
  // For a base B and the prefix Sort this tries BSort1, then BSort2 if a file of the first name
  // with FileExt exists. The name is made valid before the test, so the one tested is the one
  // returned. No file is created, so the name is not reserved.
  for (int64_t Number = 1;; ++Number) {
    TORVString Candidate = MakeValidIdentifier(Base + Prefix + IntToString(Number));
    if (!FFileManager->FileExists(GetFullFileName(Candidate + FileExt), TORVFileOptions())) return Candidate;
  }
}

// ---------------------------------------------------------------------------
// The listing

void TORVLocalStoreManager::RefreshFiles(const TORVString& FilesToList) {
  // The pattern is held to the same rule as a file name, so it cannot list another folder. A
  // refused pattern raises before the old listing is cleared.
  CheckFileName(FilesToList);
  TORVStoreFilesList& List = GetFilesList();
  List.Clear();
  TORVStringsList Names;
  FFileManager->GetFileNames(GetFullFileName(FilesToList), true, Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    auto Entry = std::make_unique<TORVStoreFile>();
    if (FillStoreFile(Names.GetStrings(Index), *Entry)) List.AddStoreFile(std::move(Entry));
  }
}

bool TORVLocalStoreManager::FillStoreFile(const TORVString& FileName, TORVStoreFile& Entry) {
  std::unique_ptr<TORVFileStream> Stream;
  try {
    Stream = FFileManager->OpenFile(GetFullFileName(FileName), ReadOptions);
  } catch (const EORVBaseException&) {
    // Gone since the folder was read, or held by another program: the
    // listing goes on without it.
    return false;
  }
  // The entry is first filled as a plain file. A header that turns out unusable then needs no
  // undoing, because FillFromHeader runs only for a complete one.
  Entry.SetFileType(StoreFileTypeOther);
  Entry.SetName(FileName);
  Entry.SetSize(Stream->GetSize());
  Entry.SetCreatedOn(Stream->GetCreated());
  Entry.SetModifiedOn(Stream->GetModified());
  const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
  const TORVString Extension = ExtractFileExt(FileName);
  // The test for an empty extension keeps files without one from matching a setting that is empty.
  // Backup is decided first, so if both settings were equal the file would count as a backup.
  const bool Backup = !Extension.empty() && SameString(Extension, Settings.GetBackupExtension());
  const bool Update = !Backup && !Extension.empty() && SameString(Extension, Settings.GetUpdateExtension());
  if (Backup || Update) {
    TORVBackupFileHeader BackupHeader;
    TORVUpdateFileHeader UpdateHeader;
    TORVStoreFileHeader& Header = Backup ? static_cast<TORVStoreFileHeader&>(BackupHeader) : UpdateHeader;
    // Starts as not complete, so that a Read that throws leaves the entry a plain file.
    TORVFileHeaderState State = fhShort;
    try {
      State = Header.Read(*Stream, Settings.GetCharacterSet(), Settings);
    } catch (const EORVBaseException&) {
      // A file that cannot be read as its kind is listed as a plain file.
    }
    if (State == fhComplete) FillFromHeader(Header, Backup, Entry);
  }
  Stream->Close();
  return true;
}

void TORVLocalStoreManager::FillFromHeader(const TORVStoreFileHeader& Header, bool Backup, TORVStoreFile& Entry) {
  Entry.SetFileType(Backup ? StoreFileTypeBackup : StoreFileTypeUpdate);
  Entry.SetDescription(Header.Description);
  Entry.SetDatabaseName(Header.DatabaseName);
  Entry.SetDatabasePath(Header.DatabasePath);
  // Replaces the creation time taken from the file itself; size and modification time stay those
  // of the file.
  Entry.SetCreatedOn(Header.Stamp);
  Entry.SetCreatedBy(Header.UserName);
  Entry.SetCompressionLevel(Header.Compression);
  // Only a backup can carry a catalog here; an update file gets false and an empty version
  // whatever its header holds.
  Entry.SetIncludesCatalog(Backup && Header.IncludesCatalog);
  Entry.SetCatalogVersion(Backup && Header.IncludesCatalog ? Header.CatalogVersion : TORVCurrency());
  // The count is set before the entries are filled by index. Each entry is the table's name, a tab
  // and its size: Orders with size 2048 becomes "Orders", a tab, "2048".
  Entry.SetNumTables(static_cast<int32_t>(Header.Tables.size()));
  for (size_t Index = 0; Index < Header.Tables.size(); ++Index)
    Entry.SetTables(static_cast<int32_t>(Index),
                    Header.Tables[Index].Name + u"\t" + IntToString(Header.Tables[Index].Size));
}

// ---------------------------------------------------------------------------
// Reading and writing one file

void TORVLocalStoreManager::CancelCurrentFile() {
  // Reading and writing share FFileStream, so the old transfer has to end before a new one takes
  // the stream. A cancelled write also loses its partial file.
  if (FReading) CancelReadFile();
  if (FWriting) CancelWriteFile();
}

int64_t TORVLocalStoreManager::BeginReadFile(const TORVString& FileToRead) {
  // Checked before the cancel, so a refused name leaves a transfer in progress alone.
  CheckFileName(FileToRead);
  CancelCurrentFile();
  FFileStream = FFileManager->OpenFile(GetFullFileName(FileToRead), ReadOptions);
  // Set only after the open succeeded; otherwise EndReadFile would close a stream that is not
  // there.
  FReading = true;
  return FFileStream->GetSize();
}

int32_t TORVLocalStoreManager::ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) {
  if (!FReading || BytesToRead <= 0) return 0;
  const int64_t Left = FFileStream->GetSize() - FFileStream->GetPosition();
  // Never larger than what is left: with 100 bytes to go and 4096 asked for, the buffer is 100
  // bytes. If the file shrank below the current position, the negative rest becomes 0 and the call
  // returns 0, as at the end of the file.
  TORVBytes Buffer(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(BytesToRead, Left))));
  if (Buffer.empty()) return 0;
  const int32_t Read = FFileStream->Read(Buffer.data(), static_cast<int32_t>(Buffer.size()));
  if (Read <= 0) return 0;
  return DestStream.Write(Buffer.data(), Read);
}

// Reading changes nothing on disk, so cancelling has nothing more to undo than ending has.
void TORVLocalStoreManager::CancelReadFile() { EndReadFile(); }

void TORVLocalStoreManager::EndReadFile() {
  if (!FReading) return;
  // The flag and the stream are given up before Close is called, so a failure there leaves the
  // manager idle and the stream is not closed a second time.
  FReading = false;
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  Stream->Close();
}

void TORVLocalStoreManager::BeginWriteFile(const TORVString& FileToWrite) {
  CheckFileName(FileToWrite);
  CancelCurrentFile();
  const TORVString PartialName = GetFullFileName(FileToWrite + PartialFileSuffix);
  FFileStream = FFileManager->CreateFile(PartialName, WriteOptions);
  // Cuts off anything an earlier, interrupted write left under the same partial name; otherwise a
  // shorter new file would keep the old tail.
  FFileStream->SetSize(0);
  FWritingFileName = FileToWrite;
  FWriting = true;
}

int32_t TORVLocalStoreManager::WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) {
  if (!FWriting || BytesToWrite <= 0) return 0;
  // Can write less than asked: for 4096 bytes with 1000 available it copies 1000. The caller has
  // to compare the result, as CopyStoreFile does.
  const int32_t Count = std::min(BytesToWrite, SourceStream.GetAvailable());
  if (Count <= 0) return 0;
  return SourceStream.CopyToStream(*FFileStream, Count);
}

void TORVLocalStoreManager::CancelWriteFile() {
  if (!FWriting) return;
  // Cleared first, so that a failure further down does not make a later cancel repeat the work.
  FWriting = false;
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  const TORVString PartialName = GetFullFileName(FWritingFileName + PartialFileSuffix);
  std::exception_ptr First;
  // A write whose completion failed at the rename has closed its stream
  // already; its partial file is still to go.
  if (Stream) RunKeepingFirst(First, [&] { Stream->Close(); });
  // The stream is gone before the delete, since some platforms refuse to delete a file that is
  // still open. The delete is tried even when closing failed.
  Stream.reset();
  RunKeepingFirst(First, [&] { DeletePartialFile(PartialName); });
  if (First) std::rethrow_exception(First);
}

void TORVLocalStoreManager::EndWriteFile() {
  if (!FWriting) return;
  try {
    // FWriting stays true during this call, because CancelWriteFile does nothing without it and
    // the partial file would be left behind on a failure.
    CompleteFile(FFileStream, GetFullFileName(FWritingFileName + PartialFileSuffix),
                 GetFullFileName(FWritingFileName));
  } catch (...) {
    WhileUnwinding([this] { CancelWriteFile(); });
    throw;
  }
  FWriting = false;
}

void TORVLocalStoreManager::CompleteFile(std::unique_ptr<TORVFileStream>& Stream, const TORVString& PartialName,
                                         const TORVString& FinalName) {
  // On disk before it takes the final name, so that a crash leaves the
  // earlier file or the whole new one.
  Stream->Flush();
  // Flush empties the stream's own buffers; Sync then has the system put the data on disk. Both
  // must come before the replace.
  Stream->Sync();
  Stream->Close();
  // Stream is the caller's own pointer. Once it is null, the caller's cleanup knows that only the
  // partial file is left to remove if the replace fails.
  Stream.reset();
  FFileManager->ReplaceFile(PartialName, FinalName);
}

void TORVLocalStoreManager::DeletePartialFile(const TORVString& PartialName) {
  // A missing file is no error, because the cleanup in CopyFile also runs when creating the
  // partial file failed.
  if (FFileManager->FileExists(PartialName, TORVFileOptions())) FFileManager->DeleteFile(PartialName);
}

// ---------------------------------------------------------------------------
// Whole files

void TORVLocalStoreManager::CopyFile(const TORVString& FileToCopy, const TORVString& NewFileName) {
  CheckFileName(FileToCopy);
  CheckFileName(NewFileName);
  // CopyFile uses streams of its own, so a transfer begun with BeginReadFile or BeginWriteFile is
  // not disturbed. The source is opened outside the try: if it cannot be, no status is reported
  // and no partial file is touched.
  std::unique_ptr<TORVFileStream> Source = FFileManager->OpenFile(GetFullFileName(FileToCopy), ReadOptions);
  const TORVString PartialName = GetFullFileName(NewFileName + PartialFileSuffix);
  std::unique_ptr<TORVFileStream> Target;
  bool Continue = true;
  try {
    Target = FFileManager->CreateFile(PartialName, WriteOptions);
    Target->SetSize(0);
    FSessionManager->CopyFileStatus(stStarted, FStore, NewFileName);
    {
      TORVProgressScope Progress(*FSessionManager);
      TORVBytes Buffer(static_cast<size_t>(TORVSessionManager::StoreCopyBlockSize));
      const int64_t Size = Source->GetSize();
      int64_t Copied = 0;
      while (Continue && Copied < Size) {
        // Asks for a full block or for the rest of the size taken at the start, whichever is
        // smaller, so a file that grows meanwhile is copied only up to that size.
        const int32_t Count = Source->Read(
            Buffer.data(), static_cast<int32_t>(std::min<int64_t>(TORVSessionManager::StoreCopyBlockSize, Size - Copied)));
        // Nothing read before Size is reached means the source became shorter; raising here also
        // keeps the loop from running forever.
        if (Count <= 0) FSessionManager->StoreReadError(FStore, FileToCopy);
        Copied += Count;
        Continue = FSessionManager->CheckProgressInterval(static_cast<int32_t>(Copied * 100 / Size));
        if (Target->Write(Buffer.data(), Count) != Count) FSessionManager->StoreWriteError(FStore, NewFileName);
      }
    }
    // Closed before the copy takes its final name, so the source is no longer open if both names
    // are the same and it gets replaced.
    Source->Close();
    if (Continue) {
      CompleteFile(Target, PartialName, GetFullFileName(NewFileName));
    } else {
      // Stopped by the progress check: the target is closed and freed before its partial file is
      // deleted, and a file already under the new name stays as it was.
      Target->Close();
      Target.reset();
      DeletePartialFile(PartialName);
    }
  } catch (...) {
    WhileUnwinding([&] { FSessionManager->CopyFileStatus(stNotCompleted, FStore, FileToCopy); });
    // Target is null here if it was never created or if CompleteFile had already closed it; then
    // only the partial file remains to be deleted.
    WhileUnwinding([&] {
      if (Target) Target->Close();
    });
    Target.reset();
    WhileUnwinding([&] { DeletePartialFile(PartialName); });
    throw;
  }
  FSessionManager->CopyFileStatus(Continue ? stCompleted : stNotCompleted, FStore, FileToCopy);
}

void TORVLocalStoreManager::RenameFile(const TORVString& FileToRename, const TORVString& NewFileName) {
  CheckFileName(FileToRename);
  // The new name needs the check as much as the old one, or a rename could move the file out of
  // the store's folder.
  CheckFileName(NewFileName);
  FFileManager->RenameFile(GetFullFileName(FileToRename), GetFullFileName(NewFileName));
}

void TORVLocalStoreManager::DeleteFile(const TORVString& FileToDelete) {
  CheckFileName(FileToDelete);
  const TORVString FullName = GetFullFileName(FileToDelete);
  // Deleting a file that does not exist is accepted silently.
  if (FFileManager->FileExists(FullName, TORVFileOptions())) FFileManager->DeleteFile(FullName);
}

// ---------------------------------------------------------------------------
// The store itself

void TORVLocalStoreManager::Drop(bool KeepContents) {
  // Held over the listing, the deletes and the removal of the folder. If one of them throws, the
  // files deleted before it stay deleted.
  TORVObjectLock Exclusive(*FSessionManager->GetLockManager(), FStore, ltExclusive);
  const TORVString FullPath = GetFullPath();
  // For another store type, with KeepContents or without a folder, only the lock is taken and
  // given back.
  if (FStore->GetStoreType() == LocalStoreType && !KeepContents && FFileManager->PathExists(FullPath)) {
    TORVStringsList Names;
    FFileManager->GetFileNames(GetFullFileName(u"*"), true, Names);
    for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
      const TORVString FullName = GetFullFileName(Names.GetStrings(Index));
      // Only what the store made: a link or a device someone put in its
      // folder is left alone, and so is whatever a link points at.
      if (!FFileManager->GetVirtualOnly() && !PlatformIsRegularFile(FullName)) continue;
      FFileManager->DeleteFile(FullName);
    }
    // Cleared before the folder is removed, so the listing does not show deleted files even when
    // that removal is refused.
    GetFilesList().Clear();
    // Refused while anything is left in the folder.
    FFileManager->DeletePath(FullPath);
  }
  // Released by hand on the normal path, so that a failure to unlock reaches the caller.
  Exclusive.Release();
}

void TORVLocalStoreManager::Rename(const TORVString& NewName) {
  TORVObjectLock Exclusive(*FSessionManager->GetLockManager(), FStore, ltExclusive);
  FStore->SetName(NewName);
  Exclusive.Release();
}

TORVLocalStoreScope::TORVLocalStoreScope(TORVSessionManager& Session, const TORVString& StoreName)
    : FStore(Session, Session.OpenStore(StoreName, ltShared, true)),
      FLocal(dynamic_cast<TORVLocalStoreManager*>(&*FStore)) {
  // OpenStore has already refused a remote store; this catches a manager of another class. FLocal
  // must not stay null, because Manager, Files and FullName use it without a test. It is set from
  // FStore, which the class therefore has to declare first.
  if (FLocal == nullptr) {
    FStore.Close();
    throw std::logic_error("a local store opened as another kind");
  }
}

TORVString TORVLocalStoreScope::FullName(const TORVString& FileName) const {
  // Checked here because GetFullFileName accepts any text.
  FLocal->CheckFileName(FileName);
  return FLocal->GetFullFileName(FileName);
}

bool TORVLocalStoreScope::Exists(const TORVString& FullName) const {
  // Expects a name built by FullName; a bare file name would not be looked up in the store's
  // folder.
  return Files().FileExists(FullName, TORVFileOptions());
}

}  // namespace orv
