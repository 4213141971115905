// The common base of a table's files (rows, indexes, large objects,
// published updates): the file header and its checks, numbered fixed-size
// buffers behind a reserved header area, the session's cache of those
// buffers, per-buffer encryption, the Writing flag that exposes an
// interrupted write, change detection between sessions, and the backup
// copies and backup stream of a whole file.
//
// Design notes:
// 1. The write protocol (Write, at a commit): the header as it stands with
//    the Writing flag set, then the changed buffers sorted by number and
//    gathered into runs of up to 1 MB (runs that only a few idle, unchanged
//    cached buffers keep apart go down in one system call with those
//    buffers' own bytes, and still count as runs), then the new header with
//    the update counter raised and the flag clear. Where the file caches
//    writes in the process each of these is flushed before the next, so the
//    disk never holds a clear flag over buffers that did not reach it.
// 2. The Writing flag stays set on disk whenever buffers may be torn. A
//    write that failed keeps every buffer of that write listed and
//    modified, so a later complete write puts them all down again and
//    clears the flag; once such a buffer is dropped from the cache (a
//    rollback, a cache drop) the flag stays set for good, and the next open
//    reports the file as needing repair. A write that holds the flag
//    (SetHoldWriting) ends with a header that still says Writing; only
//    ReleaseWritingFlag clears it, once the files that belong with it are
//    down.
// 3. A read: a cached buffer moves to the front of its recency chain. A
//    miss first lets the owner check for changes: the headers are read
//    again, every file whose update counter another session's write moved
//    drops the buffers that write changed (note 7), and the caller is told
//    to start again (FoundChanges; the navigators reposition). Otherwise a
//    run of buffers is read ahead in one read, through the block cache
//    when the file is buffered; buffers this session holds or changed keep
//    their own bytes.
// 4. The cache finds buffers by number in a TORVBufferMap; buffers it gives
//    up (evicted, dropped by a change, freed at close) are kept as spares,
//    zeroed as new ones, up to the cache's size, and a closing table's
//    manager keeps its rows file's spares for the file managers of its next
//    opening: a table read again after it was closed or changed reads into
//    the same buffers instead of allocating one per row.
// 5. A change check that finds a header byte for byte as last read takes
//    nothing from disk: an unbuffered disk file compares it through a
//    shared view of its first page (TORVFile::HoldsBytes), which shows what
//    any handle of any process wrote there; only a difference, or a file
//    that cannot answer so (buffered, memory), reads the header again.
//    Every write or change of the header forgets the bytes last read, so
//    the next check reads.
// 6. Sizes read from large-object and published-updates blocks are checked
//    against the block and the file, and a header's buffer count against
//    what the file holds, before use: a damaged file raises the corruption
//    error (601) instead of reading or allocating beyond it. An open
//    refuses a header with a clear Writing flag that counts buffers beyond
//    the file, or a file cut inside its header, as corrupt with "a repair
//    is required"; opened for repair, a file cut inside its header is made
//    anew. Verify logs at most MaxVerifyMessagesPerKind lines of one kind
//    of fault per file, then one line with the rest's count.
// 7. What a change check drops. A commit put down by the commit journal
//    enters in its file's write history (storage/orvwritehistory.h) the
//    counters it moved the header between and the byte ranges it wrote;
//    a check that finds the counter moved from the one this cache was read
//    under asks the history for every commit since, from where the cache
//    stands in it (its anchor: this session's own commit, or the history's
//    end as the header read found it), and drops only the buffers they
//    wrote (and any past a smaller last number), keeping the rest, which
//    are then byte for byte what the file holds. Everything
//    goes, as before, when the history cannot vouch for the change: a
//    commit of another process or file manager, any write that bypassed
//    the journal (an exclusive table's cached writes, a restructuring, a
//    repair, a record put down again at an open or after a failure), a cut,
//    a restore, a memory or temporary file, a trimmed history. A buffer
//    kept so is one a read would give now, so what callers conclude from a
//    cached buffer (an index's last leaf, a probed entry) holds as after a
//    full drop. Each writer's counter comes from the header as the write
//    protocol's first step found it, which the cache it changed was read
//    under (a writer holds the table's lock from its check to its commit).
//
// Cache invariants (CheckInvariants): every cached buffer is in the map
// under its number and in the recency chain once; a buffer is on the write
// list exactly when its write flag is set; spare buffers are held by no
// caller, numbered 0, unmodified, and with the cached ones no more than the
// cache's size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvdigest.h"
#include "core/orvstream.h"
#include "storage/orvblockcache.h"
#include "storage/orvbuffermap.h"
#include "storage/orvfilemgr.h"

namespace orv {

class TORVBaseTable;
class TORVConfigObject;
class TORVEngineManagerSettings;
class TORVKeyValues;
class TORVSparseBitmap;
class TORVTableFileManager;
class TORVTableFileOwner;

// One cached buffer. Its header starts with the NextNumber chain link; the
// file kinds add their own fields after it.
class TORVTableFileBuffer : public TORVBaseObject {
 public:
  explicit TORVTableFileBuffer(TORVTableFileManager* Owner) : TORVTableFileBuffer(Owner, true) {}
  // ZeroBytes false: no bytes yet, for a buffer never written to the file
  // whose bytes are copied in before they are read; the copy sizes it.
  TORVTableFileBuffer(TORVTableFileManager* Owner, bool ZeroBytes);

  virtual int32_t GetHeaderSize() { return 4; }
  // Copy the kind's buffer size in from, or out to, Stream at its position.
  virtual void ReadBufferStream(TORVMemoryStream& Stream);
  virtual void WriteBufferStream(TORVMemoryStream& Stream);
  // Modified, Number, NextNumber and the bytes.
  virtual void Assign(const TORVTableFileBuffer& FromBuffer);
  // Same Number and NextNumber.
  virtual bool Compare(const TORVTableFileBuffer& BufferToCompare) const;
  // Takes the next buffer of Stream, unless the session holds, changed or
  // has just written this buffer: then its own bytes are newer and the
  // slice is skipped.
  virtual void Read(TORVMemoryStream& Stream);
  // Read for the slice of Size bytes at Offset in Stream, whose position
  // stays: a read-ahead hands each of its buffers its slice this way, where
  // moving the position to each slice and copying through it cost more
  // than the copy.
  void ReadAt(TORVMemoryStream& Stream, int32_t Offset, int32_t Size);
  // Puts the header fields into the bytes and appends the buffer to Stream.
  virtual void Write(TORVMemoryStream& Stream);
  // The header fields into, or out of, Stream at its position.
  virtual void Save(TORVMemoryStream& Stream);
  virtual void Load(TORVMemoryStream& Stream);
  virtual void Initialize();
  // Makes a buffer the cache gave up as a newly created one (its bytes are
  // zeroed when its manager hands it out again as a new buffer, and
  // overwritten when a read takes it), for its manager to hand out again
  // without allocating. False for kinds that keep no spare
  // buffers (the default); a kind that says True resets every field of its
  // own to the value a new buffer has.
  virtual bool Recycle() { return false; }
  // A spare buffer handed to another manager of the same file kind (the
  // next opening of its table) belongs to that manager from now on.
  virtual void Rebind(TORVTableFileManager& Owner) { FTableFileManager = &Owner; }

  // Parses the header fields the first time after a read.
  void CheckLoad();
  int32_t GetNextNumber() const { return FNextNumber; }
  void SetNextNumber(int32_t Value);
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  int32_t GetUseCount() const { return FUseCount; }
  // Dropped from the cache while held: a holder keeping the buffer from one
  // call to the next asks this instead of looking its number up again.
  bool GetDetached() const { return FDetached; }
  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  TORVMemoryStream& GetBufferStream() const { return *FBufferStream; }
  TORVTableFileManager* GetTableFileManager() const { return FTableFileManager; }

 protected:
  TORVTableFileManager* FTableFileManager;

  // Serves Size bytes at Bytes, zeroed here unless a read is about to
  // fill them: memory the kind allocated in one block with the buffer and
  // frees with it, so that a cache of many small buffers keeps each one's
  // fields and bytes side by side. The stream can then never change its
  // size.
  TORVTableFileBuffer(TORVTableFileManager* Owner, uint8_t* Bytes, int32_t Size, bool ZeroBytes = true);

 private:
  // Held in the buffer itself: a cache fills with many small buffers (one
  // per row of the rows file), and each allocation saved is one per row.
  TORVMemoryStream FOwnStream;

 protected:
  TORVMemoryStream* const FBufferStream = &FOwnStream;
  bool FModified = false;
  int32_t FUseCount = 0;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  bool FLoadFlag = true;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  // Recycle's share of the base: the base fields. The bytes keep what they
  // held until ClearBytes zeroes them, when the buffer is handed out again.
  void RecycleBase();
  // Zeroes the bytes: all of them, or for a kind that keeps FWrittenBytes,
  // those up to it.
  void ClearBytes();
  // A kind whose own changes keep to the bytes up to a mark it raises as
  // it goes (an index page's entries are packed from the start) sets
  // FTracksWrittenBytes: then every byte from FWrittenBytes on is zero, and
  // ClearBytes zeroes only those before it. The base's own copies into
  // the bytes (a read, an assignment) move the mark to the end.
  void NoteWrittenBytes(int32_t Count) {
    if (Count > FWrittenBytes) FWrittenBytes = Count;
  }
  void NoteAllBytesWritten() { FWrittenBytes = INT32_MAX; }
  bool FTracksWrittenBytes = false;
  int32_t FWrittenBytes = INT32_MAX;
  // Assign's share of the base, copying only the first Bytes bytes (at
  // most both buffers' sizes): for a kind whose bytes past its contents
  // are unused.
  void AssignBase(const TORVTableFileBuffer& FromBuffer, int64_t Bytes);

 private:
  friend class TORVTableFileManager;

  TORVTableFileBuffer* FNextBuffer = nullptr;
  TORVTableFileBuffer* FPrevBuffer = nullptr;
  // Dropped from the cache while a caller held it: freed by the last
  // PutBuffer instead of under the caller.
  bool FDetached = false;
  // Read ahead by a forward walk over a full cache: one of the passing
  // buffers at the end of the chain (see the cache invariants).
  bool FPassing = false;
  // Its index among its manager's spare buffers when it was spared, so
  // that the one lying in a number's place is found without a search.
  size_t FSpareIndex = 0;
};

// File layout (little-endian): CheckSum (4), SignatureDigest (16),
// CharacterSet (4), Encrypted (1), PasswordDigest (16), UpdateCounter (4),
// NextFreeNumber (4), NextNumber (4), Writing (1), then the kind's header
// fields, rounded up to a multiple of 8 (GetActualHeaderSize). Buffer n
// (from 1) lies at GetAvailableHeaderSize + (n - 1) x GetBufferSize. An
// encrypted table enciphers the header as one run and each buffer as its
// own run.
//
// Write protocol: the header as it stands on disk goes back with Writing
// set and nothing else changed, then the buffers, then the new header with
// Writing clear. When the file caches writes
// in the process, each step is flushed before the next starts, so that the
// disk never holds a cleared flag over buffers that did not reach it. A
// write that failed anywhere after the first step leaves the flag set on
// disk for good: later writes of this manager keep it set, and the next
// open reports the file as needing repair.
//
// Cache invariants: every cached buffer is in FBuffers under its number and
// in the LRU chain (FFirstBuffer most recent) exactly once; FBufferCount is
// their count; a buffer is on FBuffersToWrite exactly when its WriteFlag is
// set; detached buffers are in neither and belong to FDetachedBuffers. The
// passing buffers, FPassingCount of them, are the chain's last ones, from
// FPassingFirst (the newest) to FLastBuffer (the oldest).
//
// A walk forward over a file larger than its cache would, in plain LRU
// order, push out every buffer before it is read again, so that each walk
// reads the whole file anew: the buffers such a walk's forward read-ahead
// (SetWalking) brings into a full cache pass through a ring of a few
// read-ahead runs at the chain's end instead (a hit leaves them there),
// and the rest of the cache keeps the buffers it held, which the next walk
// finds.
//
// A manager belongs to one table manager of one session and is used by one
// thread at a time; sessions coordinate through the table's locks and see
// each other's writes through the update counter.
class TORVTableFileManager : public TORVBaseObject {
 public:
  static constexpr int32_t CommonHeaderSize = 54;
  static constexpr int32_t MaxWriteRunSize = 1048576;
  // Unchanged bytes a write may carry between two runs of changed buffers
  // instead of making a system call more: about a page of the system's.
  static constexpr int32_t MaxBridgedBytes = 4096;
  static constexpr int32_t BackupChunkSize = 65536;
  explicit TORVTableFileManager(TORVTableFileOwner* Owner);
  // Closes the file (a failure there is not reported) and frees every
  // buffer, also those callers still hold.
  ~TORVTableFileManager() override;

  virtual const TORVString& GetFileExtension() = 0;
  // Raises 407 when one more buffer would pass the file manager's maximum
  // file size or the largest buffer number.
  virtual void CheckMaxBuffers();
  virtual int32_t GetAvailableHeaderSize() = 0;
  virtual int32_t GetActualHeaderSize() { return CommonHeaderSize; }
  // Reads the header; with Validate checks it against the table and the
  // session's settings.
  virtual void Read(bool Validate);
  // The write protocol; True when buffers were written.
  virtual bool Write(bool Flush);
  // The first step of the write protocol on its own, for a table that
  // writes its files one after another: every file with changes shows
  // Writing before any file's buffers go down, so that a write that stops
  // in one file leaves the flag in that file although the files before it
  // are complete. Nothing for a file without changes or a temporary one;
  // a failure here keeps the flag set for the manager's later writes.
  void RaiseWritingFlag();
  // The Writing byte of the header on disk set or cleared, nothing else
  // changed, and put down before anything that follows: a restore keeps a
  // table's files marked until every one of them is whole. Nothing for a
  // file shorter than its header.
  void PutWritingFlag(bool Value);
  // The same byte in Header, a copy of this file's header bytes as they
  // lie on disk (enciphered when the table is); answers what it held, which
  // PutWritingByte puts back as it was.
  uint8_t SetWritingByte(uint8_t* Header, uint8_t Value);
  // The header's bytes as written, or none when the file holds no header.
  TORVBytes PutWritingByte(uint8_t Value);
  // While holding, a write leaves the Writing flag set in the header it
  // ends with: the file is whole, but a write of other files that belongs
  // with it (the other tables of one commit, the other files of a table
  // whose cache flushed this one alone) has not been put down yet.
  // ReleaseWritingFlag clears the flag once they have; nothing when no
  // write held it or while holding, and a failed write keeps it for good.
  void SetHoldWriting(bool Value) { FHoldWriting = Value; }
  bool GetHoldWriting() const { return FHoldWriting; }
  bool GetWritingHeld() const { return FWritingHeld; }
  void ReleaseWritingFlag();
  // Something waits to be written: changed buffers, header fields, or an
  // emptying.
  // A repair found the header cut short and made it anew: whatever the
  // other files hold for this one's buffers is stale. Answered once.
  bool TakeHeaderRebuilt() { return std::exchange(FHeaderRebuilt, false); }
  bool HasChanges() const { return FModified || !FBuffersToWrite.empty() || FEmptied; }
  virtual void CancelWrite();
  // CancelWrite for a write the commit journal dropped: the buffers it
  // wrote stay cached as written and are no longer listed, so every cached
  // buffer goes before the header is read again.
  void DropWrite();
  // Re-reads the header and drops every cached buffer, also those waiting
  // to be written: the file was put back from a copy under the cache, and
  // writing the old buffers again would undo that.
  void DropCache();
  virtual void Initialize();
  // The file's extension, and with it its name, as Initialize settles them.
  void SettleFileName();
  // The fields from, or into, the header stream in file order; kinds append
  // theirs.
  virtual void ReadHeader();
  virtual void ValidateHeader();
  virtual void WriteHeader(bool IncUpdateCounter);
  // Takes over the kind's own header fields from another manager of the
  // same kind; nothing here.
  virtual void CopyHeader(TORVTableFileManager& Source);
  virtual void IncUpdateCounter();
  virtual void IncNextNumber();
  virtual bool WriteBuffers();
  virtual TORVString GetBufferName() = 0;
  virtual std::unique_ptr<TORVTableFileBuffer> CreateBuffer() = 0;
  // A kind that places each buffer in memory by its number: a buffer for
  // Number in its place, or nil when the kind places none or has no place
  // for it now (the cache then takes a spare or CreateBuffer's). Without
  // ZeroBytes its bytes are left as they are: a read fills them all.
  virtual std::unique_ptr<TORVTableFileBuffer> CreateBufferAt(int32_t /*Number*/, bool /*ZeroBytes*/) { return nullptr; }
  // The buffer that lies in Number's place now (a cached, spare or
  // detached one, of any number), or nil.
  virtual TORVTableFileBuffer* BufferPlacedAt(int32_t /*Number*/) { return nullptr; }
  // The spares of a closed opening became this manager's, in their order,
  // First among them; nothing here.
  virtual void AdoptedSpares(TORVTableFileBuffer& /*First*/) {}
  [[noreturn]] virtual void CorruptError(const TORVString& Msg);
  // Raise 407: the file cannot take what is being added.
  [[noreturn]] void FullError();
  virtual int32_t CalculateMaxBufferCount() = 0;
  virtual int32_t CalculateMaxReadAheadBufferCount() = 0;
  // Bytes of one buffer on disk, and in memory.
  virtual int32_t GetBufferSize() = 0;
  virtual int32_t GetBufferStreamSize() = 0;
  virtual void BackupReadError();
  virtual void BackupWriteError();
  virtual void UnknownBackupError(const TORVString& Msg);
  virtual void RestoreReadError();
  virtual void RestoreWriteError();
  virtual void UnknownRestoreError(const TORVString& Msg);
  // Lines of one kind of fault logged by one Verify before the rest are
  // only counted.
  static constexpr int64_t MaxVerifyMessagesPerKind = 100;
  virtual void LogVerifyMessage(const TORVString& Message, TORVConfigObject* Obj, bool RepairErrors);
  // Findings logged as fixed since the file manager was made.
  int64_t GetFixedFindings() const { return FFixedFindings; }
  virtual bool VerifyHeader(bool& FoundErrors, bool RepairErrors);
  virtual bool VerifyBuffers(bool& FoundErrors, bool RepairErrors);
  virtual void CreateAndOpen();
  virtual void Open();
  // Open, CreateAndOpen and GetFileExists for a caller that already made
  // the file's full name (GetFullFileName), as an opening that tests and
  // then opens or makes it.
  void OpenNamed(const TORVString& FullFileName);
  // OpenNamed for a file left idle by its last close whose handle still
  // names it (TORVFileManager::OpenIdleFile), under the table's read lock;
  // False, with nothing opened, for any other.
  bool OpenIdleNamed(const TORVString& FullFileName);
  // The last close left the file registered idle: the next opening may
  // try OpenIdleNamed.
  bool GetLeftIdle() const { return FLeftIdle; }
  void CreateAndOpenNamed(const TORVString& FullFileName);
  bool GetFileExistsNamed(const TORVString& FullFileName);
  virtual void Reopen();
  // Re-reads the header; when the update counter moved, drops every cached
  // buffer and answers True. With unsaved changes it answers False at once.
  virtual bool CheckForChanges();
  virtual void Close();
  virtual void StartWriting();
  virtual void StartTransaction();
  virtual void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  virtual void Rollback();
  virtual bool Verify(bool& FoundErrors, bool RepairErrors);
  virtual void Rename(const TORVString& NewName);
  // A copy of the whole file beside it, put back or dropped later.
  virtual void CreateBackupCopy(bool UseRename);
  virtual void RestoreBackupCopy(bool UseRename);
  virtual void DropBackupCopy();
  virtual void Drop();
  // Drops every buffer; the next Write cuts the file back to its header.
  virtual void Empty();
  // The file as chunks (a 32-bit length and at most 64 KB of the file, or
  // those bytes compressed) ending with a 0 length. False when the
  // session's progress check asked to stop; the 0 is written anyway.
  virtual bool Backup(TORVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                      int32_t BackupCompression, bool WriteEmpty);
  virtual bool Restore(TORVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                       int32_t BackupCompression);

  // Evicts clean buffers that no caller holds, oldest first, down to the
  // highest write-list length seen (WriteBuffersOnly) or the cache size.
  void AdjustBuffers(bool WriteBuffersOnly);
  void ClearStatistics();
  void SetWriteBehavior();

  TORVTableFileOwner* GetTableManager() const { return FTableManager; }
  TORVBaseTable* GetTable() const;
  TORVEngineManagerSettings& GetSettings() const;
  TORVString GetPath() { return PathAnd({}); }
  TORVString GetFullFileName() { return PathAnd(FFileName); }
  // GetFullFileName, made again only when its folder or the file's name
  // differ from those it was last made from; the reference stands until the
  // next call.
  const TORVString& GetKeptFullFileName() { return GetKeptFullFileName(DatabaseFolder()); }
  // The same with DatabaseFolder's answer, which is one for all the files of
  // a table: a caller naming each of them asks for it once.
  const TORVString& GetKeptFullFileName(const TORVString* Folder);
  // The database's folder when PathAnd joins it with the name, else null.
  const TORVString* DatabaseFolder();
  TORVString GetFullBackupCopyFileName();
  bool GetFileExists();
  const TORVString& GetFileName() const { return FFileName; }
  TORVFileStream* GetFileStream() const { return FFileStream.get(); }
  bool GetOpened() const { return FFileStream != nullptr; }
  // A damaged header read for repair may hold a NextNumber below 1: then
  // there is no last buffer.
  int32_t GetLastNumber() const { return FNextNumber < 1 ? 0 : FNextNumber - 1; }
  // The last buffer that can be read: the header's last number, but none
  // past what the file and this cache hold, so that a damaged header cannot
  // send a walk or an allocation far beyond the file's end.
  int32_t GetStoredLastNumber();
  // Whole buffers the file holds past its header, whatever the header says.
  int64_t GetBuffersOnFile();
  int32_t GetNextNumber() const { return FNextNumber; }
  // The first free buffer, else the next new one.
  // AppendBuffers may add to this file.
  bool CanAppend() const { return IsTemporary() && FNextFreeNumber == 0; }
  int32_t GetNextFreeNumber() const { return FNextFreeNumber != 0 ? FNextFreeNumber : FNextNumber; }
  void SetNextFreeNumber(int32_t Value);
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  uint32_t GetCheckSum() const { return FCheckSum; }
  bool GetEncrypted() const { return FEncrypted; }
  bool GetWriting() const { return FWriting; }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) {
    FModified = Value;
    ForgetDiskHeader();
  }
  TORVFileWriteBehavior GetWriteBehavior() const { return FWriteBehavior; }
  int32_t GetBufferCount() const { return FBufferCount; }
  // While set, a read ahead makes buffers only for the numbers Wanted
  // holds, besides the one asked for and those cached already: a walk over
  // a sparse set of rows reads a window of the file in one call but uses
  // only its members, and the others cost a buffer each. Leaving them out
  // is as evicting them, clean, at once; nil reads ahead whole.
  void SetReadAheadWanted(const TORVSparseBitmap* Wanted) { FReadAheadWanted = Wanted; }
  // Takes of cached buffers not yet put back: none between operations.
  int64_t GetHeldCount() const { return FHeldCount; }
  int32_t GetMaxBufferCount() const { return FMaxBufferCount; }
  // Holds the cache to Count buffers (at least two read-ahead runs) until
  // the next Initialize or opening: for a file read once in its order,
  // whose buffers are then taken back for the ones read next instead of a
  // new buffer made for each.
  void LimitCache(int32_t Count);
  // The spare buffers, handed over when the manager goes (its table
  // closes) to the manager of the table's next opening, which Adopts them:
  // a table opened for each execution of a statement reads into the same
  // buffers again. Adopted buffers are rebound to this manager as they are taken; the next
  // Initialize keeps as many as its cache may hold.
  std::vector<std::unique_ptr<TORVTableFileBuffer>> TakeSpareBuffers() { return std::move(FSpareBuffers); }
  void AdoptSpareBuffers(std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares);
  // The cache map's spare pages, handed over beside the spare buffers: an
  // opening that reads rows scattered over the file fills as many map
  // pages as the last one did.
  TORVBufferMap<TORVTableFileBuffer>::TSparePages TakeSpareMapPages() { return FBuffers.TakeSparePages(); }
  void AdoptSpareMapPages(TORVBufferMap<TORVTableFileBuffer>::TSparePages Pages);
  // Appends Count new buffers at the file's end, written straight to the
  // file in runs of up to MaxWriteRunSize instead of through a cached
  // buffer each: Fill(Number) makes buffer Number's bytes in Scratch, a
  // buffer of this file that the cache does not hold. Only for a temporary
  // file without free buffers, whose cache holds nothing past its end (a
  // new buffer is never cached before it is made). The buffers made before
  // a failure are written; the one that failed takes no number.
  template <typename TFill>
  void AppendBuffers(TORVTableFileBuffer& Scratch, int32_t Count, TFill&& Fill) {
    StartAppend(Count);
    try {
      for (int32_t Made = 0; Made < Count; ++Made) {
        Scratch.Initialize();
        Scratch.SetNumber(FNextNumber);
        Fill(FNextNumber);
        AppendBuffer(Scratch);
      }
    } catch (...) {
      EndAppendAfterFailure();
      throw;
    }
    EndAppend();
  }
  // A closed manager that kept its cache: Close leaves the buffers cached
  // when the file is settled (TORVFileIdentity::Settled), this opening
  // changed nothing and every buffer is clean, held by no caller and
  // agrees with the header last read. The table hands such a manager to
  // its next opening in this process, whose Open serves the buffers as
  // they stand when the file is the same one, unchanged since this opening
  // looked at it, and its header is the same bytes; otherwise, and on a
  // create, they become spares. Nothing else may use the manager between.
  bool GetKeptCache() const { return FKept; }
  // Buffers the last Open served from a kept cache.
  int32_t GetKeptServed() const { return FKeptServed; }
  int32_t GetMaxReadAheadBufferCount() const { return FMaxReadAheadBufferCount; }
  // Set while a walk in the file's order reads its next buffer: only such
  // a read passes through the ring. A read in an index's order, which a
  // later one may come back to, takes its room from the least recently
  // used buffers as before.
  void SetWalking(bool Value) { FWalking = Value; }
  int32_t GetWriteBufferCount() const { return static_cast<int32_t>(FBuffersToWrite.size()); }
  int32_t GetMaxWriteBufferCount() const { return FMaxWriteBufferCount; }
  int64_t GetHits() const { return FHits; }
  int64_t GetMisses() const { return FMisses; }
  int64_t GetReads() const { return FReads; }
  int64_t GetBytesRead() const { return FBytesRead; }
  int64_t GetWrites() const { return FWrites; }
  int64_t GetBytesWritten() const { return FBytesWritten; }

  // Checks the cache invariants; raises std::logic_error when one fails.
  void CheckInvariants() const;

 protected:
  // The file's size once the buffer numbered NextNumber is added, and the
  // check of that size against the file manager's maximum file size and of
  // NextNumber against the largest buffer number (raising 407).
  int64_t GetSizeWithNextBuffer();
  void CheckMaxFileSize(int64_t Size);
  // Buffer BufferNum, held for the caller until PutBuffer. BufferNum equal
  // to NextNumber makes a new buffer at the end. A nil result with
  // FoundChanges set: another session changed the table, the cache was
  // dropped, and the caller starts its operation again. Direction 1 reads
  // ahead forward, another non-zero value backward.
  TORVTableFileBuffer* GetBuffer(int32_t BufferNum, bool ReadAhead, bool& FoundChanges, int32_t ReadAheadCount,
                                 int32_t Direction);
  void PutBuffer(TORVTableFileBuffer* Buffer);
  // Buffer BufferNum held as GetBuffer holds it when the cache has it,
  // else nil: nothing is read.
  TORVTableFileBuffer* GetCachedBuffer(int32_t BufferNum);
  // GetBuffer for callers that cannot start their operation again: the read
  // is restarted while other sessions' changes drop the cache, and raises
  // 601 when the buffer is gone with the file's end or never settles.
  TORVTableFileBuffer* GetSettledBuffer(int32_t BufferNum, bool ReadAhead, int32_t ReadAheadCount,
                                        int32_t Direction);
  static constexpr int32_t MaxSettleAttempts = 8;
  // WriteBuffersOnly drops the buffers waiting to be written, otherwise
  // every buffer; the write list is empty afterwards.
  void FreeBuffers(bool WriteBuffersOnly);
  // After a header read found the update counter moved from Counter (and
  // the last buffer number from NextNumber), the cache read under Counter
  // and anchored at Anchor: drops the buffers that this process's commits
  // since wrote, as the file's write history names them (note 7). False,
  // nothing dropped, where the history does not cover the change: every
  // buffer must go.
  bool DropWrittenBuffers(int32_t Counter, uint64_t Anchor, int32_t NextNumber);
  void InitializeBuffers();
  TORVTableFileBuffer* FindBuffer(int32_t Number) const;
  bool IsTemporary() const;
  // Every write of a lasting file outside a commit's capture: the owner's
  // journal must first be clear of a record that could be put down again
  // over it.
  void BeforeUncapturedWrite();

  TORVTableFileOwner* FTableManager;
  TORVString FFileName;
  TORVString FFileExtension;
  // GetKeptFullFileName's last answer and, when it was made in the
  // database's folder, that folder and the file name it joined.
  TORVString FKeptFullName;
  TORVString FKeptNameFolder;
  TORVString FKeptNameFile;
  bool FKeptNameKnown = false;
  bool FLeftIdle = false;
  std::unique_ptr<TORVFileStream> FFileStream;
  // Held in place: a query's result makes two table files at every run.
  TORVMemoryStream FHeaderStream;
  uint32_t FCheckSum = 0;
  TORVDigest FSignatureDigest;
  TORVDigest FPasswordDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  bool FWriting = false;
  TORVMemoryStream FReadStream;
  TORVMemoryStream FWriteStream;
  // Buffers numbered below it are on disk, as the header read or this
  // session's writes put them there; those from it up to NextNumber were
  // appended and exist only in the cache until written.
  int32_t FDiskNextNumber = 1;
  // The header's bytes as the last complete read found them on disk or
  // the last complete write put them there (still enciphered for an
  // encrypted table), valid while FDiskHeaderKnown.
  TORVBytes FDiskHeader;
  bool FDiskHeaderKnown = false;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  TORVFileWriteBehavior FWriteBehavior = wbNormal;
  bool FModified = false;
  bool FEmptied = false;
  // Set while an opening's Initialize runs: the header read right after it
  // sets every header field again, so a kind may leave out work that only
  // a field the header holds keeps. A header cut short is made anew by a
  // second Initialize, without it.
  bool FHeaderReadFollows = false;

 private:
  // The folder of the table's files (ending in "/" unless empty) followed
  // by Name.
  TORVString PathAnd(std::u16string_view Name);
  // PathAnd with Folder as DatabaseFolder finds it.
  TORVString PathAnd(std::u16string_view Name, const TORVString* Folder);
  // The table's files lie in the temporary tables' folder.
  static bool IsTemporaryPath(TORVBaseTable* Table);
  struct TVerifyKind {
    int64_t Count = 0;
    TORVString FirstSuppressed;
    TORVConfigObject* Object = nullptr;
  };
  void WriteVerifyMessage(const TORVString& Message, TORVConfigObject* Obj, bool RepairErrors);
  // One line per kind of fault that passed the bound, with its count.
  void LogSuppressedVerifyMessages(bool RepairErrors);
  void SaveHeader(bool IncUpdateCounter);
  // AppendBuffers' steps: the checks and the run's start, one buffer into
  // the run (put down when full), and the last run put down.
  // Puts the write stream's RunSize bytes down as the buffers from
  // FirstNumber on, enciphered for an encrypted file.
  void PutRun(int32_t FirstNumber, int32_t RunSize);
  // Puts Size bytes down as the buffers from FirstNumber on, as one write.
  void PutBytes(int32_t FirstNumber, const uint8_t* Bytes, int32_t Size);
  // A run of listed buffers gathered in the write stream: its first
  // buffer, where it starts in the stream and its bytes.
  struct TRun {
    int32_t FirstNumber;
    int64_t Start;
    int32_t Size;
  };
  // Puts the write stream down as Runs, which lie in it in order, apart by
  // bridged buffers only; each run counts as a write of its own.
  void PutRuns(const std::vector<TRun>& Runs);
  // Puts one changed buffer down from its own bytes, as a run of its own.
  void PutLoneBuffer(TORVTableFileBuffer& Buffer);
  // Raises the flush failure of a run: Requested bytes at Offset, Actual
  // written (negative when the write failed outright).
  void FlushError(int64_t Offset, int32_t Requested, int64_t Actual);
  // The buffers From .. To - 1 may go down between two runs with their
  // cached bytes: no more than MaxBridgedBytes, each on disk, cached, idle,
  // unchanged and outside a read under way, so that its bytes are those on
  // disk (a change check at the start of every write dropped the cache if
  // another session had written, and the table's transaction lock keeps
  // other writers off until this write ends).
  bool BridgesGap(int32_t From, int32_t To, int32_t DiskEnd, int32_t BufferSize) const;
  // Whether buffer Number lies in the read buffer's span.
  bool InReadBuffer(int32_t Number) const {
    return FReadBufferEnd > 0 && Number >= FReadBufferStart && Number <= FReadBufferEnd;
  }
  void StartAppend(int32_t Count);
  void AppendBuffer(TORVTableFileBuffer& Buffer);
  void PutAppendRun();
  void EndAppend();
  void EndAppendAfterFailure() noexcept;
  // The number of the first buffer in the pending run.
  int32_t FAppendFirst = 0;
  int32_t FAppendRunBytes = 0;
  // The header of a file cut inside it, made anew from the catalog for a
  // repair, with the flag of an interrupted write.
  void RebuildHeader();
  // The first header write of the write protocol.
  void PutWritingHeader();
  // Puts the saved header at the start of the file.
  void PutHeader();
  // The header stream's bytes as they stand (enciphered already for an
  // encrypted table) at the start of the file.
  void PutHeaderBytes();
  // Puts what the file caches in the process onto the disk, so that one
  // step of the write protocol is down before the next begins.
  void WriteBarrier();
  // Reads FirstNum .. FirstNum + Count - 1 into the cache; Wanted, among
  // them, must be on disk and is the one returned.
  TORVTableFileBuffer* ReadBuffers(int32_t FirstNum, int32_t Count, int32_t Wanted, bool Passing = false);
  // ReadInto: the caller overwrites the whole buffer from the file at once.
  // Passing: the buffer joins the passing ring instead of the front.
  TORVTableFileBuffer* GetNewBuffer(int32_t Number, bool ReadInto = false, bool Passing = false);
  void LinkNew(TORVTableFileBuffer* Buffer, bool Passing);
  TORVTableFileBuffer* ClearLastBufferInChain();
  void LinkFirst(TORVTableFileBuffer* Buffer);
  // Links an unlinked buffer as the newest passing one.
  void LinkPassing(TORVTableFileBuffer* Buffer);
  // The passing buffers a walk keeps before it takes the oldest of them
  // back, and whether a cache of FMaxBufferCount buffers is large enough
  // to keep a ring of them apart.
  int32_t PassingRing() const { return 4 * FMaxReadAheadBufferCount; }
  bool HoldsPassingRing() const { return FMaxBufferCount >= 4 * PassingRing(); }
  void Unlink(TORVTableFileBuffer* Buffer);
  void MoveToFront(TORVTableFileBuffer* Buffer);
  // Takes Buffer out of the map, the chain and the write list; frees it,
  // or detaches it while a caller holds it.
  // Drops every cached buffer numbered Number or above.
  void DropBuffersFrom(int32_t Number);
  void DropBuffer(TORVTableFileBuffer* Buffer);
  void TruncateToHeader();
  void CloseStream();
  // The rest of an opening once FFileStream stands: the header read and
  // the caches.
  void StartOpened();
  // The options an existing file is opened with, from its idle handle or
  // by name.
  TORVFileOptions OpeningOptions();
  // After anything but a read changed the header on disk or in memory: the
  // next change check reads the header again.
  void ForgetDiskHeader() { FDiskHeaderKnown = false; }
  // After a write that left the header's flag clear: Header is what is on
  // disk now, when nothing of the session's is left unwritten.
  void KnowWrittenHeader(TORVBytes&& Header);
  // The header on disk is, byte for byte, the one the last read took its
  // fields from or the last complete write put down, and nothing changed
  // them since: a read would change nothing.
  bool DiskHeaderUnchanged();
  void CopyFileContents(TORVFileStream& Source, TORVFileStream& Target);
  // The file's identity as Open finds it, for a kept cache: only for a
  // file whose changes the system stamps (not temporary, encrypted, memory
  // or buffered files, which always read).
  void TakeIdentity();
  // At Close: whether the cache may stay (GetKeptCache).
  bool CanKeepCache() const;
  // At Open, after the header was read and checked: the kept buffers
  // served, or made spares.
  void ServeKeptCache();

  TORVTableFileBuffer* FFirstBuffer = nullptr;
  TORVTableFileBuffer* FLastBuffer = nullptr;
  TORVTableFileBuffer* FPassingFirst = nullptr;
  int32_t FPassingCount = 0;
  // While a passing read makes its buffers: their room is taken from the
  // buffers before the ring until the ring is full.
  bool FFillingRing = false;
  const TORVSparseBitmap* FReadAheadWanted = nullptr;
  bool FWalking = false;
  int32_t FBufferCount = 0;
  int32_t FMaxBufferCount = 1;
  int32_t FMaxReadAheadBufferCount = 1;
  TORVBufferMap<TORVTableFileBuffer> FBuffers;
  // Buffers the cache gave up (evicted, dropped, or freed at close),
  // already Recycled, which GetNewBuffer hands out before it allocates: a
  // walk that reopens a table reads into the same buffers again. At most
  // FMaxBufferCount less the cached count, so the manager holds no more
  // memory than its cache may; freed with the manager.
  std::vector<std::unique_ptr<TORVTableFileBuffer>> FSpareBuffers;
  // Gives Owned (out of the cache, held by no caller) to the spare
  // buffers, or frees it.
  void SpareBuffer(std::unique_ptr<TORVTableFileBuffer> Owned);
  // Owned, out of the cache: detached while a caller holds it (its last
  // PutBuffer frees it), else given to SpareBuffer.
  void ReleaseTaken(std::unique_ptr<TORVTableFileBuffer> Owned);
  // Where Buffer is among the spare buffers; their count when it is not
  // one of them.
  size_t SpareIndexOf(const TORVTableFileBuffer* Buffer) const;
  // The spare at Index, the last one moved into its place.
  std::unique_ptr<TORVTableFileBuffer> TakeSpare(size_t Index);
  std::vector<std::unique_ptr<TORVTableFileBuffer>> FDetachedBuffers;
  int32_t FMaxWriteBufferCount = 0;
  std::vector<TORVTableFileBuffer*> FBuffersToWrite;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  // The raw header read as a plain one: tells a plain file apart from one
  // enciphered with another password.
  bool FHeaderStoredPlain = false;
  bool FHeaderStoredEncrypted = false;
  // A write failed after its first step: the disk may hold torn buffers.
  // The buffers it had listed stay listed, and a later complete write
  // clears the flag, unless some of them were dropped from the cache
  // before (FWriteLost): then only a repair makes the file whole again.
  bool FWriteFailed = false;
  bool FWriteLost = false;
  bool FHoldWriting = false;
  // A header read that met a Writing flag is asking the commit journal.
  bool FAskedJournal = false;
  // Faults logged by the running Verify, by kind.
  std::map<TORVString, TVerifyKind> FVerifyKinds;
  int64_t FFixedFindings = 0;
  // The header was too short to read and a repair made it anew.
  bool FHeaderRebuilt = false;
  // The header on disk says Writing only because a write held the flag.
  bool FWritingHeld = false;
  TORVFileIdentity FIdentity;
  bool FIdentityKnown = false;
  // The size the identity found while Open reads the header, which spares
  // the header's check a second look; -1 otherwise.
  int64_t FSizeAtOpen = -1;
  // Set while closed with a kept cache, which agrees with FKeptHeader and
  // came from the file FKeptIdentity names.
  bool FKept = false;
  TORVFileIdentity FKeptIdentity;
  TORVBytes FKeptHeader;
  int32_t FKeptServed = 0;
  // Takes of cached buffers not yet put back (GetBuffer, PutBuffer).
  int64_t FHeldCount = 0;
  // The header's update counter as the write protocol's first step found
  // it on disk (or in the commit's capture), for the write history.
  int32_t FCounterOnDisk = 0;
  bool FCounterOnDiskKnown = false;
  // Where the cache's counter stands in the write history
  // (TORVWriteHistory::AnchorAt, OwnCommit).
  uint64_t FHistoryAnchor = TORVWriteHistory::NoAnchor;
  // DropWrittenBuffers' spans and buffer ranges, kept for their room.
  std::vector<TORVWriteHistory::TSpan> FChangedSpans;
  std::vector<std::pair<int32_t, int32_t>> FChangedRanges;
};

// The values as text joined by "," without spaces; empty for no values.
TORVString KeyValuesAsString(TORVKeyValues& KeyValues);

}  // namespace orv
