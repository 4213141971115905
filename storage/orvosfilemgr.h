// Disk files: the operating-system file operations, unbuffered disk files and
// their manager, and buffered disk files whose block cache a timer flushes.
//
// A plain disk file writes through to the system. A buffered disk file puts
// the bytes into its block cache (TORVFileBufferManager), the common cache
// of every session that uses the file; modified blocks go to disk sorted
// and coalesced into runs when the file is flushed, when the cache is full,
// or when the manager's timer finds that the flush age has passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/orvthread.h"
#include "base/orvtype.h"
#include "platform/orvplatformfile.h"
#include "storage/orvblockcache.h"
#include "storage/orvfilemgr.h"

namespace orv {

// Operating-system file operations. Failures not given as a result raise
// EORVPlatformFileError with the system's text. Reads and writes are
// positioned (they never move a shared file pointer).
bool OSCreateDirectory(const TORVString& Path);
bool OSRemoveDirectory(const TORVString& Path);
bool OSDirectoryExists(const TORVString& Path);
void OSGetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames);
bool OSFileExists(const TORVString& FileName);
int64_t OSGetFileCreation(const TORVString& FileName);
int64_t OSGetFileModification(const TORVString& FileName);
int64_t OSGetFileSize(const TORVString& FileName);
int32_t OSGetFileAttr(const TORVString& FileName);
void OSFileRename(const TORVString& FileName, const TORVString& NewFileName);
void OSFileReplace(const TORVString& FileName, const TORVString& NewFileName);
void OSFileDelete(const TORVString& FileName);
int64_t OSFileTimeToTimeStamp(const TORVPlatformFileTime& FileTime);
TORVFileHandle OSFileOpen(const TORVString& FileName, const TORVFileOptions& Options);
int64_t OSFileCreated(TORVFileHandle Handle);
int64_t OSFileModified(TORVFileHandle Handle);
void OSFileClose(TORVFileHandle& Handle);
void OSFileFlush(TORVFileHandle Handle);
int32_t OSFileRead(TORVFileHandle Handle, int64_t Offset, int32_t Count, uint8_t* Buffer);
int32_t OSFileWrite(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer);
int32_t OSFileWriteThrough(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer);
int64_t OSFileSize(TORVFileHandle Handle);
void OSSetFileSize(TORVFileHandle Handle, int64_t Size);
// False when the range is held elsewhere; a failed system lock call raises
// ORV_FILE_MANAGER_ERROR. A read-only handle locks too (see PlatformFileLock for
// what it keeps other processes from).
bool OSFileLock(TORVFileHandle Handle, int64_t Offset, int64_t LockLength);
bool OSFileUnlock(TORVFileHandle Handle, int64_t Offset, int64_t LockLength);
bool OSFileUnlockBytes(TORVFileHandle Handle, const std::vector<int64_t>& Offsets);

class TORVOSFile : public TORVFile {
 public:
  TORVOSFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions);
  ~TORVOSFile() override;

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  std::unique_ptr<TORVFileStream> CreateNew() override;
  std::unique_ptr<TORVFileStream> Open() override;
  void Close(bool ForceClose) override;
  void Rename(const TORVString& NewFileName) override;
  void Delete() override;
  void Flush(bool CheckAge) override;
  using TORVFile::Read;
  using TORVFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, uint8_t* Buffer) override;
  int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) override;
  bool GetWritesThrough() override;
  int32_t WriteThrough(int64_t Offset, int32_t Count, const uint8_t* Buffer) override;
  // Through a shared view of the file's first page, which the system keeps
  // the same as what any handle of any process wrote there.
  bool HoldsBytes(int64_t Offset, int32_t Count, const uint8_t* Expected) override;
  bool GetIdentity(TORVFileIdentity& Identity) override;
  // Looked up once per handle: a commit's journal record names each file
  // it wrote by it.
  bool GetFileKey(uint64_t& Device, uint64_t& Inode) override;
  bool Lock(int64_t Offset, int64_t LockLength) override;
  TORVFileLockWait LockWaiting(int64_t Offset, int64_t LockLength,
                               std::chrono::steady_clock::time_point Until) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  bool UnlockBytes(const std::vector<int64_t>& Offsets) override;
  bool ReopenIfReplaced() override;
  // Closes an open handle and opens the file under its name again, which
  // after a replace is the new file.
  virtual void ReopenHandle();
  // Under a manager that shares files with other processes, the last close
  // leaves the handle open, its share mode and views kept but its share
  // mode given back, as long as it holds no byte-range lock: the file goes
  // idle. The next open takes the handle again only while the file's name
  // still names the handle's file with the mode it was opened for, the
  // options asked are those it was opened with and its share mode can be
  // taken again; otherwise the handle is closed and the file opened anew,
  // as if it had been closed.
  void KeepHandleWhenIdle() override;
  bool GetIdle() override;
  bool GetIdleHeld() override { return FIdle; }
  bool IdleFileUnlinked() override;
  // Held in memory, or idle with its name still naming the handle's file
  // as when last looked up: what a look-up of the name would find, learnt
  // from the handle.
  bool KnownToExist() override;
  bool NameGone() override;
  bool ConfirmIdle(const TORVFileOptions& AOptions) override;

  bool HandleOpen();
  // A temporary file made by CreateNew is held in this process's memory
  // until it grows past HeldBytesLimit: a small result never costs a
  // file's creation, writes and deletion. Then it becomes a file of the
  // system, under its name, for the rest of its life.
  static constexpr int64_t HeldBytesLimit = int64_t{256} << 10;
  bool HeldInMemory();

 protected:
  // The options an open or create uses: exclusive for a lockable file when
  // the manager owns every file exclusively.
  TORVFileOptions OpenOptions();
  // Opens the handle for CreateNew; empties a file whose handle stayed open.
  // True when the handle was already open.
  bool CreateHandle();
  // The only ways FHandle changes after construction (see FHandle).
  void SetOwnHandle(TORVFileHandle Handle);
  void CloseOwnHandle();
  void OpenHandle();
  // After the use count reached 0: closes the handle unless it is kept.
  void CloseHandleByRule(bool ForceClose);
  // Whether a handle that lost its last user goes idle instead of closing;
  // it has when True.
  virtual bool GoIdle();
  // Before an open: an idle handle taken again, or closed.
  void ResumeIdle();
  // Closes an idle handle: its file is made, renamed, deleted or replaced.
  void CloseIdle();
  // The idle handle's file is still the one its name names, with the mode
  // its open found.
  bool IdleHandleNamed();
  // Stamp shows the file as FNamedStamp did, still linked.
  bool SameAsNamed(const TORVPlatformFileIdentity& Stamp) const;

  // Changed only under both the file's section and FHandleUse held
  // exclusively; read under either. Reads, byte-range locks and unlocks
  // hold FHandleUse shared alone, so that they wait for no other work on
  // the file, yet never meet a descriptor closed or reused under them.
  TORVFileHandle FHandle = InvalidFileHandle;
  std::shared_mutex FHandleUse;

 private:
  // Flushes of the handle begun and finished, numbered in order (they run
  // one at a time, under the file's section). A flush asked while another
  // runs waits for the section and then needs none of its own when one
  // that began after it was asked has finished: sessions that sync the
  // same file at once (each logging an event) share one sync instead of
  // queueing one each. A failed flush finishes nothing, so a flush never
  // passes for done on another's failure.
  std::atomic<uint64_t> FFlushesBegun{0};
  uint64_t FFlushesDone = 0;
  // A temporary file (a query's result, an internal work table) is read
  // through a view of it instead of one system call per read: nothing but
  // this object writes it, so the size it knows from its own writes bounds
  // what the view may touch. False when the read is not served so.
  bool ReadFromView(int64_t Offset, int32_t Count, uint8_t* Buffer);
  void NoteWritten(int64_t End);
  // Creates the file of the system and writes the held bytes to it; False
  // when they were not all written (they stay held).
  bool Spill();
  // Before the handle closes or the file is emptied, renamed or deleted;
  // the named stamp goes with the views.
  void DropView();

  const uint8_t* FView = nullptr;
  int64_t FViewLength = 0;
  // The view of the first HeadViewLength bytes that HoldsBytes compares
  // with; made only once the file held the bytes asked for, at the
  // HeadViewAsksBeforeMapping-th comparison since the handle opened. A file cut to
  // nothing under it (by another program) answers no match.
  static constexpr int64_t HeadViewLength = 4096;
  static constexpr int32_t HeadViewAsksBeforeMapping = 8;
  const uint8_t* FHeadView = nullptr;
  int32_t FHeadViewAsks = 0;
  // GetFileKey's answer for the handle open now; under FFileSection, which
  // every change of the handle holds.
  bool FKeyKnown = false;
  uint64_t FKeyDevice = 0;
  uint64_t FKeyInode = 0;
  // The file's size as this object's own calls left it; -1 unknown.
  int64_t FKnownSize = -1;
  // The handle's stamp when its file was last found under FFileName: while
  // the stamp holds, ReopenIfReplaced needs no lookup of the name. Forgotten
  // with the views, whenever the handle or the name changes.
  TORVPlatformFileIdentity FNamedStamp;
  bool FNamedStampKnown = false;
  // The contents of a file held in memory, FHeldSize bytes, in chunks of
  // HeldChunkBytes of which only those written to are made: a table file
  // writes a short header at the start of a wide reserved area and its
  // buffers after it, and the untouched part of that area (most of a small
  // result's file) costs neither memory nor zeroing. A missing chunk reads
  // as zeros, as a file's hole does. A made chunk keeps its bytes below its
  // Filled mark; those at or past it read as zeros without being stored
  // (a header's chunk is never zeroed whole), and a write past the mark
  // zeroes only the gap it leaves. No chunk stores a byte at or past
  // FHeldSize. Its stamp for the file times.
  static constexpr int64_t HeldChunkBytes = 4096;
  static constexpr size_t MinHeldChunks = 16;
  // Chunks come from the thread's cache of freed chunks (NewHeldChunk), so
  // they go back to it: a query's result holds its two files in memory at
  // every run and frees them at its close. A reused chunk keeps the bytes
  // of the file it last held, which are all at or past the new Filled mark
  // and so never read.
  static uint8_t* NewHeldChunk();
  static void FreeHeldChunk(uint8_t* Chunk) noexcept;
  struct TFreeChunk {
    void operator()(uint8_t* Chunk) const noexcept { FreeHeldChunk(Chunk); }
  };
  struct THeldChunk {
    std::unique_ptr<uint8_t[], TFreeChunk> Bytes;
    int32_t Filled = 0;
  };
  // Calls Visit(Chunk, At, Offset, Count) for each chunk's share of the
  // Count bytes from Offset, At its start within the chunk (Chunk nil for
  // a chunk not made).
  template <typename TVisit>
  void VisitHeld(int64_t Offset, int64_t Count, TVisit&& Visit);
  void WriteHeld(int64_t Offset, int32_t Count, const uint8_t* Buffer);
  void ReadHeld(int64_t Offset, int64_t Count, uint8_t* Buffer);
  bool HeldEquals(int64_t Offset, int32_t Count, const uint8_t* Expected);
  void SetHeldSize(int64_t Size);
  void FreeHeld();
  std::vector<THeldChunk> FHeld;
  int64_t FHeldSize = 0;
  bool FHeldInMemory = false;
  int64_t FHeldCreated = 0;
  int64_t FHeldModified = 0;
  // Byte-range locks stay with this object once it was held: the locks
  // taken then are not on the system's file.
  bool FLocksInProcess = false;
  // Idle handles (KeepHandleWhenIdle): asked for, and kept now; the
  // options asked when the handle was opened and those its open left; the
  // read-only attribute the open found.
  std::atomic<bool> FKeepWhenIdle{false};
  // Set at the first byte-range lock asked of the system through any of
  // this file's handles: a file that never asked holds none, which spares
  // its closes the look in the process's table of locks.
  std::atomic<bool> FAskedSystemLocks{false};
  bool FIdle = false;
  TORVFileOptions FAskedOptions;
  TORVFileOptions FOpenedOptions;
  bool FOpenedAttrReadOnly = false;
  bool FOpenedFellBack = false;
  // The stamp the last taking of an idle handle found, until the handle's
  // first read, write or size change: its caller holds the table's read
  // lock from before that taking to past that read, so no writer changed
  // the file meanwhile. It answers GetIdentity, and the head view serves
  // that first read (the table's header) where the stamp's size holds it.
  TORVPlatformFileIdentity FTakenStamp;
  bool FTakenStampFresh = false;
  bool FTakenSizeFresh = false;
  // ConfirmIdle found FTakenStamp naming the file: the Open that follows in
  // the same hold of the file's section takes the handle back on it.
  bool FIdleConfirmed = false;
  void ForgetTakenStamp() {
    FTakenStampFresh = false;
    FTakenSizeFresh = false;
    FIdleConfirmed = false;
  }
};

class TORVOSFileManager : public TORVFileManager {
 public:
  TORVOSFileManager();

  bool GetVirtualOnly() override;
  bool GetCaseInsensitive() override;
  std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName, const TORVFileOptions& AOptions) override;
  void GetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames) override;
  bool FileExists(const TORVString& Value, const TORVFileOptions& AOptions) override;
  int64_t FileCreation(const TORVString& Value, const TORVFileOptions& AOptions) override;
  int64_t FileModification(const TORVString& Value, const TORVFileOptions& AOptions) override;
  int64_t FileSize(const TORVString& Value, const TORVFileOptions& AOptions) override;
  bool PathExists(const TORVString& Value) override;
  bool CreatePath(const TORVString& Value) override;
  bool DeletePath(const TORVString& Value) override;
  void ReplaceFile(const TORVString& Value, const TORVString& NewFileName) override;

 private:
  // Whether the registered file of that name is held in memory, and then
  // its size.
  bool FindHeldFile(const TORVString& Value, int64_t& Size);
};

class TORVBufferedOSFile;

// The block cache of one buffered file, reading and writing it unbuffered.
class TORVOSFileBufferManager : public TORVFileBufferManager {
 public:
  explicit TORVOSFileBufferManager(TORVBufferedOSFile* OSFile);

  void GetFileName(TORVString& Name) override;
  int64_t GetFileSize() override;
  int32_t FileRead(int64_t Offset, int32_t Count, uint8_t* Buffer) override;
  int32_t FileWrite(int64_t Offset, int32_t Count, const uint8_t* Buffer) override;
  int32_t GetBufferSize() override;
  int64_t GetMaxBufferSize() override;
  int32_t GetBufferFlushAge() override;
  bool GetBufferFlushDisk() override;

 private:
  TORVBufferedOSFile* FOSFile;
};

class TORVBufferedOSFile : public TORVOSFile {
 public:
  TORVBufferedOSFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions);
  ~TORVBufferedOSFile() override;

  int64_t GetFileSize() override;
  void SetFileSize(int64_t Value) override;
  int32_t GetFileFlushAge() override;
  bool GetFileFlushDisk() override;
  void GetIOStatistics(TORVIOStatistics& Statistics) override;
  std::unique_ptr<TORVFileStream> CreateNew() override;
  std::unique_ptr<TORVFileStream> Open() override;
  // The last close writes the cache while the handle is open; a failure of
  // that write is raised after the close is complete.
  void Close(bool ForceClose) override;
  void Flush(bool CheckAge) override;
  void Sync() override;
  void WriteBack() override;
  // The cache held the replaced file's blocks: it starts again empty.
  void ReopenHandle() override;
  using TORVFile::Read;
  using TORVFile::Write;
  int32_t Read(int64_t Offset, int32_t Count, uint8_t* Buffer) override;
  // A file opened read-only takes no writes into its cache: they could never
  // reach the disk.
  int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) override;
  // A write through the system would pass under bytes the cache still
  // holds for the same range.
  bool GetWritesThrough() override { return false; }
  // Writes may wait in this process's cache, unseen by a view of the file.
  bool HoldsBytes(int64_t /*Offset*/, int32_t /*Count*/, const uint8_t* /*Expected*/) override { return false; }
  // Its writes may wait in the process, where the system does not see them.
  bool GetIdentity(TORVFileIdentity& /*Identity*/) override { return false; }
  // Its cache would hold the blocks of a file changed while idle.
  void KeepHandleWhenIdle() override {}

  int64_t InternalGetFileSize();
  int32_t InternalRead(int64_t Offset, int32_t Count, uint8_t* Buffer);
  int32_t InternalWrite(int64_t Offset, int32_t Count, const uint8_t* Buffer);
  TORVOSFileBufferManager* GetBufferManager() const { return FBufferManager.get(); }

 protected:
  // The local time stamp a flush is measured and recorded with.
  virtual int64_t CurrentFlushTime();

 private:
  std::unique_ptr<TORVOSFileBufferManager> FBufferManager;
};

class TORVBufferedOSFileManager : public TORVOSFileManager {
 public:
  TORVBufferedOSFileManager();
  ~TORVBufferedOSFileManager() override;

  virtual int32_t GetFileBufferFlushInterval();
  std::unique_ptr<TORVFile> CreateFileObject(const TORVString& FileName, const TORVFileOptions& AOptions) override;
  void Initialize() override;
  // Stops the timer, writes every file's cache, then frees the files; a
  // failed write is raised after the files are freed.
  void Reset() override;
  int32_t GetFileBufferBlockSize(const TORVString& FileName) override;
  int64_t GetMaximumFileBufferSize(const TORVString& FileName) override;

  // Flushes every file whose flush age has passed; a file that fails is
  // reported through OnFlushError and the others are still flushed.
  void FlushTimerTimer();
  // Receives the text of a failed timed flush; empty means standard error.
  void SetOnFlushError(std::function<void(const TORVString&)> Value) { FOnFlushError = std::move(Value); }
  int32_t GetFlushInterval() const { return FFlushInterval; }

 private:
  void ReportFlushError(const TORVString& Text);

  std::unique_ptr<TORVThreadTimer> FFlushTimer;
  int32_t FFlushInterval = 60;
  std::function<void(const TORVString&)> FOnFlushError;
};

}  // namespace orv
