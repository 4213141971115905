// The file manager: a registry of open file objects shared through positioned
// streams, the in-process byte-range and exclusive-access lock tables, the
// file manager errors (ORV_FILE_MANAGER_ERROR), I/O statistics and the path helpers of the storage engine.
//
// Every read and write goes through a TORVFileStream, positioned, to the
// one TORVFile that the manager keeps for that name and shares between all
// sessions of the process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/orvbitmap.h"
#include "core/orvcollation.h"
#include "core/orvcommon.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "base/orvtype.h"
#include "platform/orvplatformfile.h"
#include "platform/orvplatformrangewait.h"
#include "storage/orvwritehistory.h"

namespace orv {

enum TORVFileOption : uint8_t {
  foReadOnly,
  foExclusive,
  foHidden,
  foTemporary,
  foCreate,
  foNoBuffering,
  foLockable,
  // A file made by the create is readable and writable by its owner only:
  // it may hold secrets (the event log, a request trace).
  foPrivate
};
using TORVFileOptions = TORVSet<TORVFileOption, 8>;

// The byte image of a set of options (bit n = option n).
uint8_t FileOptionsToByte(const TORVFileOptions& Options);
TORVFileOptions ByteToFileOptions(uint8_t Value);

struct TORVIOStatistics {
  TORVString FileName;
  int64_t MaxBuffers = 0;  // cache capacity in bytes
  int32_t BufferSize = 0;  // block size
  int64_t Hits = 0;
  int64_t Misses = 0;
  TORVCurrency HitRatio;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  TORVCurrency AvgRead;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
  TORVCurrency AvgWrite;
  int64_t AllocatedBuffers = 0;  // bytes held by cache blocks
  int64_t DirtyBuffers = 0;      // bytes in blocks waiting to be written
  int64_t Flushes = 0;
};
using TORVIOStatisticsArray = std::vector<TORVIOStatistics>;

// One locked byte range of a file.
struct TORVFileLock {
  int64_t FBeginOffset = 0;  // first locked byte
  int64_t FEndOffset = 0;    // last locked byte
  int64_t FByteLength = 0;
};

class TORVCommitJournal;
class TORVFileManager;
class TORVFileStream;
class TORVWriteCapture;

// One file as the system knows it, at one moment: its device and inode,
// its size, the time of its last change (nanoseconds; every write, size
// change, rename or link change sets it) and the moment it was asked.
struct TORVFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t Changed = 0;
  int64_t Taken = 0;
  // The same file, unchanged since: what a later look finds of a file
  // nothing changed after a settled look.
  bool Same(const TORVFileIdentity& Other) const {
    return Device == Other.Device && Inode == Other.Inode && Size == Other.Size && Changed == Other.Changed;
  }
  // The last change lay far enough before the look that any later change,
  // to this file or to another put in its place, shows a later change
  // time: the system stamps changes from a clock that lags by at most a
  // tick, and a file system that keeps whole seconds (a change time
  // without nanoseconds) by up to a second.
  bool Settled() const {
    constexpr int64_t FineMargin = 50'000'000;
    constexpr int64_t CoarseMargin = 3'000'000'000;
    const int64_t Margin = Changed % 1'000'000'000 == 0 ? CoarseMargin : FineMargin;
    return Taken - Changed >= Margin;
  }
};

// One registered file name. Subclasses hold the contents (a disk file, a
// cached disk file, memory chunks).
class TORVFile : public TORVBaseObject {
 public:
  TORVFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions);
  ~TORVFile() override;

  virtual void GetIOStatistics(TORVIOStatistics& Statistics);
  virtual int64_t GetFileSize() = 0;
  virtual void SetFileSize(int64_t Value) = 0;
  virtual int64_t GetFileCreated() = 0;
  virtual int64_t GetFileModified() = 0;
  virtual int64_t GetFileFlushed();
  virtual void SetFileFlushed(int64_t Value);
  virtual int32_t GetFileFlushAge();
  virtual bool GetFileFlushDisk();

  // Each counts one more user and gives it a stream on the file.
  virtual std::unique_ptr<TORVFileStream> CreateNew();
  virtual std::unique_ptr<TORVFileStream> Open();
  // One user fewer (all of them with ForceClose); the last one frees the locks.
  virtual void Close(bool ForceClose);
  virtual void Rename(const TORVString& NewFileName);
  virtual void Delete();
  virtual void Flush(bool CheckAge);
  // Writes out what the file caches and forces it to the disk, whatever
  // the manager's flush settings: for a file that must survive a crash.
  virtual void Sync();
  // Hands what the file caches in this process to the system, without
  // forcing it to the disk: what a killed process must not lose.
  virtual void WriteBack();
  // Writes Count bytes at Offset and forces them alone (with what reading
  // them back needs) to the disk, the file's other changes left unforced:
  // Count, or -1 on a failure. Only where GetWritesThrough says so; any
  // other file writes and syncs as a whole.
  virtual bool GetWritesThrough() { return false; }
  virtual int32_t WriteThrough(int64_t Offset, int32_t Count, const uint8_t* Buffer);
  // Takes Source's contents in place of its own, for a replace within one
  // registry; Source is freed right after. Streams open on this file see
  // the new contents.
  virtual void TakeContents(TORVFile& Source);
  // Another process may have put a new file in place of this one's name:
  // the file is opened again under its name. True when it was.
  virtual bool ReopenIfReplaced();

  // Bytes moved, or -1 when the system reports a failure (or the buffer
  // cannot hold the range asked for).
  virtual int32_t Read(int64_t Offset, int32_t Count, TORVBytes& Buffer, int32_t BufferOffset);
  virtual int32_t Read(int64_t Offset, int32_t Count, uint8_t* Buffer) = 0;
  virtual int32_t Write(int64_t Offset, int32_t Count, const TORVBytes& Buffer, int32_t BufferOffset);
  virtual int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) = 0;
  // True when the file's Count bytes at Offset are Expected, as a read
  // would give them now, learnt without a system call; False when they
  // differ or the file cannot tell without one (the caller then reads).
  virtual bool HoldsBytes(int64_t Offset, int32_t Count, const uint8_t* Expected);

  // A table's file asks that its handle outlive its last user while the
  // manager shares files with other processes (TORVOSFile); nothing here.
  virtual void KeepHandleWhenIdle() {}
  // Registered without a user, its handle kept for the next open.
  virtual bool GetIdle() { return false; }
  // GetIdle for a caller that holds the file's section: the registry asks
  // at every open and close of a file, inside its hold.
  virtual bool GetIdleHeld() { return false; }
  // Idle, and the file its handle holds has no name left: another process
  // deleted it or renamed another file over it.
  virtual bool IdleFileUnlinked() { return false; }
  // Known, without a look-up of its name, to be there under it: what an
  // existence check may answer from the registry.
  virtual bool KnownToExist() { return false; }
  // Closed, and no file lies under its name any more: another process
  // deleted or renamed it, and the registry alone still holds the name.
  virtual bool NameGone() { return false; }
  // Idle, its handle still naming the file with the options it was opened
  // for: the look at the handle is kept as the one the next Open would
  // take, so that Open, which must follow inside the same hold of the
  // file's section, takes the handle back without looking again. Asked
  // with the file's section held; False changes nothing a later open sees.
  virtual bool ConfirmIdle(const TORVFileOptions& /*AOptions*/) { return false; }

  // The file's identity now, from the system; False where the file cannot
  // tell one (memory files, files that cache writes in the process).
  virtual bool GetIdentity(TORVFileIdentity& /*Identity*/) { return false; }

  // The commits of this process that wrote the file through the journal,
  // for the sessions caching its buffers (orvwritehistory.h). Every change
  // of the file's bytes, size or identity through this object calls
  // NoteChange first, whatever the kind of file.
  TORVWriteHistory& GetWriteHistory() { return FWriteHistory; }
  void NoteChange() { FWriteHistory.NoteChange(); }
  // The device and inode of GetIdentity alone, which an open handle keeps
  // for its life: a file may answer from an earlier look.
  virtual bool GetFileKey(uint64_t& Device, uint64_t& Inode);

  // What one user of the file keeps with its object for every session of
  // the process, freed with the object (the commit journal's followed
  // chain): state keyed by the file outlives no file that it names.
  class TAttachment {
   public:
    virtual ~TAttachment() = default;
  };
  // The attachment, made by Make at the first call.
  template <typename TMake>
  TAttachment& GetAttachment(TMake Make) {
    const std::lock_guard<std::mutex> Guard(FAttachmentLock);
    if (!FAttachment) FAttachment = Make();
    return *FAttachment;
  }

  // The in-process byte-range lock table: a lock never waits, overlapping
  // ranges conflict, and an unlock names the first byte of a lock.
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  // Lock that sleeps while a lock of this process holds part of the range,
  // until a release of this process may let it through or until Until
  // (PlatformFileLockWait, whose answers it gives). Another process's lock
  // cannot wake a waiter: fwElsewhere, and the caller tries again later.
  virtual TORVFileLockWait LockWaiting(int64_t Offset, int64_t LockLength,
                                       std::chrono::steady_clock::time_point Until);
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Unlocks the one-byte locks at each of Offsets (row locks) at once where
  // the file can; False when any of them was not held, the others being
  // unlocked all the same.
  virtual bool UnlockBytes(const std::vector<int64_t>& Offsets);

  // Lock tables used when one process owns every file exclusively.
  int32_t ExclusiveIncSessionCount();
  void ExclusiveDecSessionCount();
  void ExclusiveSetReadWriteLockCount(int32_t Count);
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveReadUnlock(int32_t LockIndex);
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout);
  bool ExclusiveWriteUnlock(int32_t LockIndex);
  bool ExclusiveLockRow(int32_t RowNumber);
  bool ExclusiveUnlockRow(int32_t RowNumber);

  TORVFileManager* GetFileManager() const { return FFileManager; }
  // Unique among all file objects the process ever made.
  uint64_t GetSerial() const { return FSerial; }
  TORVString GetFileName();
  // The name without a copy, for the holder of the manager's registry
  // lock: a registered file is renamed only under its write side.
  const TORVString& GetRegisteredName() const { return FFileName; }
  TORVFileOptions GetFileOptions();
  void SetFileOptions(const TORVFileOptions& Value);
  int32_t GetUseCount();
  int32_t GetNumLocks();

  void CreateError(const TORVString& FileName, const TORVString& OSError);
  void OpenError(const TORVString& FileName, const TORVString& OSError);
  void AccessError(const TORVString& FileName);
  void RenameError(const TORVString& FileName, const TORVString& NewFileName,
                                const TORVString& OSError);
  void DeleteError(const TORVString& FileName, const TORVString& OSError);

 protected:
  // Counts one more user and makes its stream.
  std::unique_ptr<TORVFileStream> AddUser();
  // The first lock that starts at or after Offset; FLockSection is held.
  std::vector<TORVFileLock>::iterator FindLock(int64_t Offset);
  // Lock's table work; FLockSection is held.
  bool LockInTable(int64_t Offset, int64_t LockLength);
  // After a release of [First, Last] of FLocks; FLockSection is held.
  void WakeLockWaiters(int64_t First, int64_t Last);
  void FreeLocks();
  TORVReadWriteLock* ExclusiveLockAt(int32_t LockIndex);

  TORVFileManager* FFileManager;
  const uint64_t FSerial;
  // Its links in the manager's queue of idle files (TORVFileManager::
  // FIdleFirst), both nil and FIdleQueued False when not in it; guarded by
  // the manager's registry lock.
  friend class TORVFileManager;
  friend class TORVFileStream;
  TORVFile* FIdlePrev = nullptr;
  TORVFile* FIdleNext = nullptr;
  bool FIdleQueued = false;
  TORVCriticalSection FFileSection;
  TORVWriteHistory FWriteHistory;
  TORVFileOptions FFileOptions;
  TORVString FFileName;
  int32_t FUseCount = 0;
  int64_t FFlushed = 0;
  std::vector<TORVFileLock> FLocks;
  int32_t FSessionCount = 0;
  TORVCriticalSection FSessionSection;
  // In-process lock objects by lock index below FReadWriteLockCount, each
  // made at its first use: a lock file has thousands of indexes and a
  // session uses a few, and a table of them all cost every session's open
  // and close more than the rest of its work.
  std::unordered_map<int32_t, std::unique_ptr<TORVReadWriteLock>> FReadWriteLocks;
  int32_t FReadWriteLockCount = 0;
  TORVSparseBitmap FRowLocks;
  TORVCriticalSection FLockSection;
  // Threads waiting in LockWaiting for ranges of FLocks; under FLockSection.
  TORVRangeWaiters FLockWaiters;
  // Made once under FAttachmentLock, then fixed for the object's life.
  std::mutex FAttachmentLock;
  std::unique_ptr<TAttachment> FAttachment;
};

// A positioned stream on a registered file; the file lives at least as long
// as its streams. Close (or the destructor) gives the file back to its
// manager; only Close reports a failure of the flush that a last close does.
class TORVFileStream : public TORVStream {
 public:
  explicit TORVFileStream(TORVFile* FileToUse);
  ~TORVFileStream() override;
  // From the thread's cache of freed objects of this class
  // (core/orvnodecache.h): a table's every opening makes one per file and
  // its close frees them.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;

  int64_t GetPosition() const override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override;
  void SetSize(int64_t NewSize) override;
  int64_t Seek(int64_t Offset, TORVStreamOrigin Origin) override;
  int32_t Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(uint8_t* Buffer, int32_t Count) override;
  int32_t Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const uint8_t* Buffer, int32_t Count) override;

  void Flush();
  void Sync();
  // While a commit holds this stream's writes (storage/orvjournal.h), its
  // reads, writes and size go through Capture, and flushes wait for the
  // commit's end; nil Capture ends it.
  void SetCapture(TORVWriteCapture* Capture, TORVCommitJournal* Journal) {
    FCapture = Capture;
    FJournal = Journal;
  }
  TORVWriteCapture* GetCapture() const { return FCapture; }
  bool LockRegion(int64_t Offset, int64_t LockLength);
  TORVFileLockWait LockRegionWaiting(int64_t Offset, int64_t LockLength,
                                     std::chrono::steady_clock::time_point Until) {
    return FFileObject->LockWaiting(Offset, LockLength, Until);
  }
  bool UnlockRegion(int64_t Offset, int64_t LockLength);
  bool UnlockBytes(const std::vector<int64_t>& Offsets) { return FFileObject->UnlockBytes(Offsets); }
  bool HoldsBytes(int64_t Offset, int32_t Count, const uint8_t* Expected);
  void KeepHandleWhenIdle() { FFileObject->KeepHandleWhenIdle(); }
  // Gives the file back to its manager; a second call does nothing.
  void Close();
  // The close left the file registered idle, its handle kept.
  bool GetLeftIdle() const { return FLeftIdle; }

  int32_t ExclusiveIncSessionCount() { return FFileObject->ExclusiveIncSessionCount(); }
  void ExclusiveDecSessionCount() { FFileObject->ExclusiveDecSessionCount(); }
  void ExclusiveSetReadWriteLockCount(int32_t Count) { FFileObject->ExclusiveSetReadWriteLockCount(Count); }
  bool ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
    return FFileObject->ExclusiveReadLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveReadUnlock(int32_t LockIndex) { return FFileObject->ExclusiveReadUnlock(LockIndex); }
  bool ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
    return FFileObject->ExclusiveWriteLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveWriteUnlock(int32_t LockIndex) { return FFileObject->ExclusiveWriteUnlock(LockIndex); }
  bool ExclusiveLockRow(int32_t RowNumber) { return FFileObject->ExclusiveLockRow(RowNumber); }
  bool ExclusiveUnlockRow(int32_t RowNumber) { return FFileObject->ExclusiveUnlockRow(RowNumber); }

  TORVFile* GetFileObject() const { return FFileObject; }
  TORVString GetFileName() { return FFileObject->GetFileName(); }
  // The file's options as this stream was made: they change only while
  // the file has no user.
  TORVFileOptions GetOptions() const { return FOptions; }
  int64_t GetCreated() { return FFileObject->GetFileCreated(); }
  int64_t GetModified() { return FFileObject->GetFileModified(); }

 private:
  // Moves the position on by the bytes a read or write moved; passes the
  // result through.
  int32_t Advance(int32_t Moved);

  TORVFile* FFileObject;
  TORVFileManager* FFileManager;
  // The file's serial and the manager's reset count when this stream was
  // made: a file in use leaves the registry only by a reset, so an
  // unchanged count means the file object still stands.
  uint64_t FFileSerial;
  uint64_t FResetCount;
  TORVFileOptions FOptions;
  int64_t FPosition = 0;
  bool FClosed = false;
  bool FLeftIdle = false;
  TORVWriteCapture* FCapture = nullptr;
  TORVCommitJournal* FJournal = nullptr;
};

// The registry of open file objects.
//
// Locking: FFilesLock guards FFiles (the array and which objects it holds).
// Lookups (FileExists, FileCreation, FileModification, FileSize,
// FlushFiles, GetFileNames, the statistics) share it; create, open, close,
// rename, delete and Reset hold it exclusively. FindFile, InsertFile and
// RemoveFile take no lock: their caller holds FFilesLock (FindFile either
// side, the other two the write side). A file object's own state is guarded
// by its file section, taken after the registry lock, never before it.
//
// Invariants (CheckInvariants): every entry is a file object of this
// manager; the entries are sorted by file name, strictly, under the
// manager's comparison (CompareFileNames when case-insensitive, else
// CompareFileNamesSensitive), so no name is registered twice; no two
// entries share a serial.
//
// FFoundAt holds positions where FindFile last found a name, one slot per
// hash of the name; a slot is only a guess, taken when the entry there
// bears exactly that name, so an entry moved or freed since costs a
// search and nothing else. The slots are written under either side of
// FFilesLock, hence atomic.
class TORVFileManager : public TORVBaseObject {
 public:
  TORVFileManager();
  ~TORVFileManager() override;

  virtual bool GetExclusiveFileAccess();
  virtual bool GetVirtualOnly();
  // The running boot of the machine whose page cache holds the files'
  // unsynced writes: a journal that kept another one outlived a machine
  // crash.
  virtual TORVString GetBootID();
  virtual bool GetCaseInsensitive();
  virtual int64_t GetMaximumLockedFileSize();
  virtual int64_t GetMaximumFileSize();
  virtual int32_t GetFileBufferBlockSize(const TORVString& FileName);
  virtual int64_t GetMaximumFileBufferSize(const TORVString& FileName);
  virtual int32_t GetFileBufferFlushAge(const TORVString& FileName);
  virtual bool GetFileBufferFlushDisk(const TORVString& FileName);
  virtual std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName,
                                                      const TORVFileOptions& AOptions) = 0;
  virtual std::unique_ptr<TORVFileStream> CreateFileStream(TORVFile* FileToUse);

  virtual void FileError(const TORVString& Msg);
  virtual void CreateError(const TORVString& FileName, const TORVString& OSError);
  virtual void OpenError(const TORVString& FileName, const TORVString& OSError);
  virtual void AccessError(const TORVString& FileName);
  virtual void NotFoundError(const TORVString& FileName);
  virtual void RenameError(const TORVString& FileName, const TORVString& NewFileName,
                                        const TORVString& OSError);
  virtual void DeleteError(const TORVString& FileName, const TORVString& OSError);

  virtual void Initialize();
  // Frees every file object whatever its use count; streams still open on
  // them must not be used again.
  virtual void Reset();

  virtual void GetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames);
  virtual void GetAllFileIOStatistics(TORVIOStatisticsArray& Statistics);
  virtual void GetFileIOStatistics(const TORVString& Mask, TORVIOStatistics& Statistics);
  virtual bool FileExists(const TORVString& Value, const TORVFileOptions& AOptions);
  virtual int64_t FileCreation(const TORVString& Value, const TORVFileOptions& AOptions);
  virtual int64_t FileModification(const TORVString& Value, const TORVFileOptions& AOptions);
  virtual int64_t FileSize(const TORVString& Value, const TORVFileOptions& AOptions);
  virtual bool PathExists(const TORVString& Value);
  virtual bool CreatePath(const TORVString& Value);
  virtual bool DeletePath(const TORVString& Value);

  std::unique_ptr<TORVFileStream> CreateFile(const TORVString& Value, const TORVFileOptions& AOptions);
  std::unique_ptr<TORVFileStream> OpenFile(const TORVString& Value, const TORVFileOptions& AOptions);
  // OpenFile for a registered idle file whose handle still names it
  // (ConfirmIdle); nil, with nothing opened or closed, for any other. Its
  // caller holds the lock that keeps writers of the file off, so that the
  // one look at the handle serves both the test and the open's change test.
  std::unique_ptr<TORVFileStream> OpenIdleFile(const TORVString& Value, const TORVFileOptions& AOptions);
  // Run by a stream when it closes, with its file, that file's serial and
  // the reset count when it was opened; nothing happens when a reset has
  // freed that file since. True when the file stays registered idle.
  bool CloseFile(TORVFile* FileObject, uint64_t FileSerial, uint64_t ResetCount);
  // Grows with every Reset, which alone frees files that streams still use.
  uint64_t GetResetCount() const { return FResetCount.load(std::memory_order_relaxed); }
  void RenameFile(const TORVString& Value, const TORVString& NewFileName);
  // Puts the closed file Value in place of NewFileName in one step, whether
  // or not NewFileName exists or is open: a crash leaves the old or the new
  // contents whole under NewFileName, never a mix. Value's name is gone.
  virtual void ReplaceFile(const TORVString& Value, const TORVString& NewFileName);
  void DeleteFile(const TORVString& Value);
  void FlushFiles(bool CheckAge);

  // Binary search; when not found, IndexPos is where Value would go. Takes
  // no lock: the caller holds GetFilesLock() on either side.
  bool FindFile(const TORVString& Value, int32_t& IndexPos);
  int32_t GetNumFiles();
  TORVReadWriteLock& GetFilesLock() { return FFilesLock; }
  // Raises std::logic_error when a registry invariant above is broken;
  // takes the registry lock for reading.
  void CheckInvariants();

 protected:
  // Compares a registered file's name with Name the way this manager sorts.
  int32_t CompareWithFile(TORVFile* File, const TORVString& Name) const;
  bool MaskMatches(const TORVString& Name, const TORVString& Mask) const;
  void InsertFile(int32_t IndexPos, std::unique_ptr<TORVFile> FileObject);
  // Opens the registered File at IndexPos; FileGuard holds its section.
  std::unique_ptr<TORVFileStream> OpenFound(int32_t IndexPos, TORVFile* File,
                                            std::unique_lock<TORVCriticalSection>& FileGuard,
                                            const TORVFileOptions& AOptions);
  std::unique_ptr<TORVFile> RemoveFile(int32_t IndexPos);
  // A table's files are searched for at every open and close, under names
  // that share their folder, so that each comparison of the search walks
  // the whole folder first.
  static constexpr size_t FoundSlotCount = 64;
  static size_t FoundSlotOf(const TORVString& Value);
  // At most MaxIdleFiles idle files stay registered: the oldest to go idle
  // is freed (its handle closed) first. A file leaves the queue when it is
  // opened, created or unregistered, so each close and open costs a few
  // links whatever the queue holds.
  static constexpr size_t MaxIdleFiles = 128;
  void NoteIdle(TORVFile* File);
  void Unqueue(TORVFile* File);
  // An idle handle keeps the disk space of a file another process deleted
  // until it closes: NoteIdle frees such files, looking at most once per
  // IdleSweepMilliseconds so that a close costs no more than it did.
  static constexpr int64_t IdleSweepMilliseconds = 1000;
  void FreeUnlinkedIdleFiles();

  bool FExclusiveFileAccess = true;
  bool FVirtualOnly = true;
  bool FCaseInsensitive = true;
  int64_t FMaximumLockedFileSize = 2000000000;
  int64_t FMaximumFileSize = 2000000000;
  std::vector<std::unique_ptr<TORVFile>> FFiles;
  TORVReadWriteLock FFilesLock;
  std::array<std::atomic<int32_t>, FoundSlotCount> FFoundAt{};
  // Written under FFilesLock's write side; atomic for a stream made by a
  // caller that holds no registry lock.
  std::atomic<uint64_t> FResetCount{0};
  // The registered files that went idle and were not opened since, oldest
  // first, linked through the files; guarded by FFilesLock. Every queued
  // file is registered: RemoveFile and Reset take files out first.
  TORVFile* FIdleFirst = nullptr;
  TORVFile* FIdleLast = nullptr;
  size_t FIdleCount = 0;
  std::chrono::steady_clock::time_point FIdleSweepTime;
};

// File's registered name against Name, by the registry lock's holder.
int32_t CompareFileNames(TORVFile* File, const TORVString& Name);
int32_t CompareFileNamesSensitive(TORVFile* File, const TORVString& Name);
int32_t CompareLocks(const TORVFileLock& Lock, int64_t Offset);
TORVCurrency CalculateHitRatio(int64_t Hits, int64_t Misses);
TORVCurrency CalculateAverage(int64_t Count, int64_t Total);

// The name that a record kept beside a database's files (the commit
// journal, the change record) stores for one of them: relative to Folder,
// which ends in the separator, when the file lies in it, else as given.
// FullNameInFolder turns a stored name back into the full one.
TORVString NameInFolder(const TORVString& Folder, const TORVString& FullName);
TORVString FullNameInFolder(const TORVString& Folder, const TORVString& StoredName);
// FileName's stream: opened when the file exists, else created when Create,
// else none.
std::unique_ptr<TORVFileStream> OpenOrCreateFile(TORVFileManager& Files, const TORVString& FileName, bool Create);

}  // namespace orv
