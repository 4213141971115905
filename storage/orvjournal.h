// A database's commit journal. The writes of one commit to its table files
// are held in memory, file by file; at the commit's end they go down whole
// into the journal beside the database's files, and only then in place. A
// process killed after the journal was complete leaves it behind, and the
// next one that takes the journal's lock puts it down in place again, so
// that every file holds the commit or none does.
//
// Design notes:
// 1. The journal is a redo log of final images: for each file, the size it
//    is cut to at the start, the extents the commit wrote (their bytes as
//    the commit left them) and its size after. Putting it down again is
//    idempotent, so a recovery cut short is simply run again.
// 2. Only the holder of the journal's byte in the database's lock file
//    writes the journal or writes a journaled commit in place. A journal
//    found by that holder was left by a process that died: it is put down
//    before anything else, so no later commit's bytes can be overwritten by
//    an older one.
// 3. In place, the commit's writes go down in the order they were made, so
//    each file's Writing flag still stands over its buffers for a reader
//    that knows nothing of the journal. The files are synced once each, at
//    the end, for a flushed commit; the journal once, before the first
//    write in place. An unflushed commit syncs nothing: a killed process
//    leaves the journal with the system, which keeps it.
// 4. A record is complete when its trailer's checksum, sequence and mark
//    match its header; an incomplete one was cut before anything was
//    written in place and is dropped. A finished commit marks its record
//    done in the header (no sync: a record that comes back after a machine
//    crash is the last flushed commit's, which the files already hold).
//    The file keeps its length, so that the next record's sync writes its
//    bytes alone, not the file's size.
// 5. Once every file holds a commit it stands, even when its done mark
//    cannot be written: the record then stays, complete, and would be put
//    down again by the next holder of the lock. That is harmless over the
//    files as the commit left them, not over a later write that bypassed
//    the journal. So the next commit marks it first, and so do a
//    restructuring, a repair and every write of a table file outside a
//    commit (an exclusive table's cached writes, a table marked for
//    repair) through Recover, each refusing its write while the mark
//    fails.
// 6. A record whose write or sync fails is refused with its commit, whose
//    writes are dropped; it may still stand whole in the journal, so it
//    is marked done at once, or, failing that, as in note 5 without being
//    put down. Only a process that dies before either leaves it to be put
//    down by the next: the commit then stands after all, in every file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"

namespace orv {

class TORVFile;
class TORVFileManager;
class TORVFileStream;
class TORVLockManager;

// The writes of one commit to one file, in the order they were made. Reads
// through the capture see them over the file's own bytes; nothing reaches
// the file until Apply.
class TORVWriteCapture {
 public:
  struct TExtent {
    int64_t Offset = 0;
    TORVBytes Bytes;
  };

  TORVWriteCapture(TORVFile* File, const TORVString& TableName);
  TORVWriteCapture(const TORVWriteCapture&) = delete;
  TORVWriteCapture& operator=(const TORVWriteCapture&) = delete;

  // As TORVFile's: bytes moved, or -1 for a range that cannot be.
  int32_t Read(int64_t Offset, int32_t Count, uint8_t* Buffer) const;
  int32_t Write(int64_t Offset, int32_t Count, const uint8_t* Buffer);
  int64_t GetSize() const { return FSize; }
  void SetSize(int64_t Value);

  bool GetChanged() const { return !FSteps.empty(); }
  TORVFile* GetFile() const { return FFile; }
  const TORVString& GetTableName() const { return FTableName; }
  // The smallest size the file had during the commit: bytes beyond it are
  // the commit's or zeros.
  int64_t GetCutSize() const { return FCutSize; }
  // A range the commit wrote, as the journal records it.
  struct TSpan {
    int64_t Offset = 0;
    int64_t Length = 0;
  };
  // Every range the commit wrote, cut at the final size, merged into
  // spans in ascending order (each below 1 GB, so that a length fits the
  // journal's field).
  std::vector<TSpan> FinalSpans() const;
  // Into[I] receives the bytes the commit leaves in Spans[I] (as
  // FinalSpans gave them): one pass over the writes, later ones over
  // earlier ones, with the bytes a cut took away as zeros.
  void FillSpans(const std::vector<TSpan>& Spans, uint8_t* const* Into) const;
  // The bytes the commit leaves in every range it wrote, merged into
  // extents in ascending order.
  std::vector<TExtent> FinalExtents() const;
  // Puts the writes down in place in their order.
  void Apply();

 private:
  // A write or a size change (Size >= 0).
  struct TStep {
    int64_t Offset = 0;
    TORVBytes Bytes;
    int32_t Count = 0;
    int64_t Size = -1;
  };
  static const uint8_t* BytesOf(const TStep& Step) { return Step.Bytes.data(); }
  // Read's bytes when one write holds the whole range and nothing cut it
  // since; False otherwise.
  bool ReadFromOneWrite(int64_t Offset, int32_t Count, uint8_t* Buffer) const;
  TORVFile* FFile;
  TORVString FTableName;
  int64_t FCutSize;
  int64_t FSize;
  std::vector<TStep> FSteps;
  // The union of the writes' ranges, kept merged and ascending as they
  // come (most come in ascending order, or over a range already held), so
  // that the commit's end needs no sort.
  std::vector<TSpan> FWritten;
};

// One database's journal, owned by a session's database manager. Begin and
// End nest: the outermost End puts the commit down. Streams attached in
// between hold their writes in their file's capture until then.
class TORVCommitJournal {
 public:
  // FolderPath: the database's folder, where the journal lies and against
  // which file names are kept. LockWait: milliseconds to wait for the
  // journal's lock before raising the database's lock error.
  TORVCommitJournal(TORVFileManager* FileManager, TORVLockManager* LockManager, const TORVString& FolderPath,
                    int32_t LockWait);
  ~TORVCommitJournal();
  TORVCommitJournal(const TORVCommitJournal&) = delete;
  TORVCommitJournal& operator=(const TORVCommitJournal&) = delete;

  // The journal's byte in the database's lock file, above every object's range.
  static constexpr int64_t JournalLockOffset = 0x3004001;
  static constexpr char16_t JournalFileName[] = u"orv.journal";

  bool GetActive() const { return FDepth > 0; }
  void Begin();
  // Stream's writes go to its file's capture until the outermost End or
  // Cancel. Nothing when no commit is active or the stream is attached.
  void Attach(TORVFileStream& Stream, const TORVString& TableName);
  // The outermost End writes the journal (synced when Flush), the files in
  // place (each synced once when Flush) and marks the record done. A
  // failure in place is followed by one attempt to put the journal down
  // again; if that fails too, the journal stays for the next holder of its
  // lock. A failed done mark does not raise: the commit stands (note 5).
  // A record that cannot be written or synced raises, GetDecided False
  // (note 6).
  void End(bool Flush);
  // After End raised: False when the journal was never complete, so that
  // nothing of the commit reached a file and no later open finishes it.
  bool GetDecided() const { return FDecided; }
  // The outermost Cancel drops every capture: nothing reached the files.
  void Cancel() noexcept;
  // An attached stream closes before the commit's end.
  void StreamClosing(TORVFileStream& Stream) noexcept;

  // Takes the journal's lock (waiting for a commit or recovery of another
  // session or process) and puts down a journal a dead process left, or
  // marks done the record this journal could not. Recovered lists the
  // tables it put down. False when nothing needed the lock: the journal is
  // absent or holds no record. Run at the first open and before every
  // write that bypasses the journal; raises when the record stays.
  bool Recover(std::vector<TORVString>& Recovered);
  // Recover, waiting for the lock even when the journal looks empty: for a
  // reader that met a Writing flag, which a commit in place may be about
  // to clear.
  void RecoverAfterWait(std::vector<TORVString>& Recovered);

  const TORVString& GetFileName() const { return FFileName; }
  // Whether a journal whose first Size bytes are Head holds a commit that
  // the next holder of its lock would put down (a record marked done, an
  // empty file and bytes of no journal hold none).
  static bool HoldsCommit(const uint8_t* Head, size_t Size);

 private:
  void Lock();
  void Unlock() noexcept;
  // With the lock held.
  void OpenJournal(bool Create);
  // Puts a record down and marks it done; False when there is none.
  bool PutDownLocked(std::vector<TORVString>* Recovered);
  // Puts a complete record down in place, leaving its mark to the caller;
  // False when the journal holds no record.
  bool ReplayLocked(std::vector<TORVString>* Recovered);
  void WriteJournal(bool Flush);
  void EmptyJournal();
  // Marks done a record whose commit failed before any write in place, or
  // leaves that mark to the next holder of the lock.
  void RevokeRecord() noexcept;
  TORVFile* JournalFile() const;
  void ApplyCaptures(bool Flush);
  void DetachAll() noexcept;
  TORVString StoredName(const TORVString& FullName) const;
  TORVString FullName(const TORVString& StoredName) const;

  TORVFileManager* FFileManager;
  TORVLockManager* FLockManager;
  TORVString FFolder;
  TORVString FFileName;
  int32_t FLockWait;
  // The journal file, through the database's file manager, opened at the
  // first commit or recovery that needs it and kept.
  std::unique_ptr<TORVFileStream> FStream;
  int32_t FDepth = 0;
  bool FDecided = false;
  // With the lock held: the sequence of the journal's last record, as its
  // header said or this journal wrote it, and the length of the record
  // being put down (0 once it is done).
  uint64_t FSequence = 0;
  int64_t FRecordLength = 0;
  // The record of FSequence is in the files but could not be marked done.
  bool FUnmarked = false;
  std::vector<std::unique_ptr<TORVWriteCapture>> FCaptures;
  std::vector<TORVFileStream*> FStreams;
};

}  // namespace orv
