// A database's commit journal. The writes of one commit to its table files
// are held in memory, file by file; at the commit's end they go down whole
// as a record appended to the journal beside the database's files, and
// only then in place. A process killed after the record was complete
// leaves it unmarked, and the next one that takes the journal's lock puts
// it down in place again; a machine that went down has every record since
// the journal's last restart put down again. Every file holds the commit
// or none does.
//
// Design notes:
// 1. The journal is a redo log of final images: for each file, the size it
//    is cut to at the start, the extents the commit wrote (their bytes as
//    the commit left them) and its size after. Putting a record down again
//    is idempotent, and so is putting down a run of them in order, so a
//    recovery cut short is simply run again.
// 2. Only the holder of the journal's byte in the database's lock file
//    writes the journal or writes a journaled commit in place. A record
//    not marked applied that the holder finds was left by a process that
//    died: it is put down before anything else, so no later commit's
//    bytes can be overwritten by an older one.
// 3. The journal is a chain of records behind a head that names the boot
//    of the machine and the sequence before the chain's first record. A
//    flushed commit syncs the journal once, its record appended, and
//    nothing else; an unflushed one syncs nothing. In place, the commit's
//    writes go down in the order they were made, so each file's Writing
//    flag still stands over its buffers for a reader that knows nothing of
//    the journal (writes that rise with gaps of a few kilobytes go down
//    as one, each gap holding the bytes the file has there, which no
//    other writer can change while the commit holds its locks: a
//    statement's rows lie apart, and each write is a system call); then
//    the record is marked applied, unsynced. The files are synced only
//    when the chain restarts (a checkpoint): at the end of the commit that
//    reaches its bound (which syncs them, flushed or not) or before a
//    record that would pass it (a bound sixteen times longer while a
//    statement's batch runs, whose flushes are commits of their own),
//    before every write that bypasses the journal (Recover) and after a
//    machine crash's replay. A
//    restart syncs every file the chain's records name, then writes a new
//    head, synced: on a disk file the head's bytes alone, so that the
//    chain's records, of no chain once it is down, are never forced to
//    the disk. Where the system gives no boot id a machine crash
//    cannot be seen, so a flushed commit syncs the files it changed as
//    well.
// 4. A record is complete when its trailer's checksum and sequence match
//    its header and its sequence is one past the record before it; the
//    chain ends at the first that is not (an older record's bytes past the
//    end hold a sequence at most the head's). A process crash leaves the
//    system's cache whole: only a record not marked applied is put down.
//    A head of another boot means the machine went down with any part of
//    the files' unsynced writes: every complete record of the chain is put
//    down in order, then the chain restarts (its stale tail cut away). A
//    flushed commit's record, and every record before it, is on disk, so
//    the commit survives whole; an unflushed commit after the last flushed
//    one may be torn.
// 5. Once every file holds a commit it stands, even when its applied mark
//    cannot be written: the record then stays unmarked, complete, and
//    would be put down again by the next holder of the lock. That is
//    harmless over the files as the commit left them, not over a later
//    write that bypassed the journal. So the next commit of this journal
//    marks it first, and every write of a table file outside a commit (a
//    restructuring, a repair, an exclusive table's cached writes, a table
//    marked for repair) restarts the chain first through Recover, each
//    refusing its write while the mark fails. A restart leaves no record
//    to put down over such a write, even after a machine crash.
// 6. A record whose write or sync fails is refused with its commit, whose
//    writes are dropped; it may still stand whole in the journal, so it
//    is marked void at once, synced (the chain ends there and the next
//    record is written over it), or, failing that, as in note 5 without
//    being put down. Only a process that dies before either leaves it to
//    be put down by the next: the commit then stands after all, in every
//    file.
// 7. A commit follows the chain from where its own journal last looked,
//    one record at a time, and each session has a journal of its own: with
//    many sessions committing, each would read the header of every other
//    session's record. The last holder of the lock in this process that
//    ended without a failure, its own record settled, leaves its view of
//    the chain (the head it follows, where it ended and the sequence
//    there) by journal file; the next holder here whose view has the same
//    head and ends earlier starts from there. Every record before that end
//    was followed under the lock: put down if its writer died, and
//    marked. Nothing before it changes without the head changing: records
//    are only appended after the chain's end, marked (which the view has
//    already done or seen), or cut away by a restart, which writes a new
//    head; a refused record ends the chain where its holder's view ends.
//    Records another process appended after that end are followed as
//    before. The view lives with the journal's file object (gone with
//    it), and carries the set of files its records name, which passes
//    from holder to holder: a restart reads the chain back only after
//    records of another process, whose headers alone were read.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvunzeroed.h"
#include "storage/orvwritehistory.h"

namespace orv {

// A record as it is composed: every byte is written before the record goes
// down, so growing it zeroes nothing.
using TORVJournalBytes = std::vector<uint8_t, TORVUnzeroedAllocator<uint8_t>>;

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
  int64_t GetSize() const {
    KnowSize();
    return FSize;
  }
  void SetSize(int64_t Value);

  bool GetChanged() const { return !FSteps.empty(); }
  TORVFile* GetFile() const { return FFile; }
  const TORVString& GetTableName() const { return FTableName; }
  // The smallest size the file had during the commit: bytes beyond it are
  // the commit's or zeros.
  int64_t GetCutSize() const {
    KnowSize();
    return FCutSize;
  }
  // A range the commit wrote, as the journal records it.
  using TSpan = TORVWriteHistory::TSpan;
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
  // A table file's write through the capture moved its header's update
  // counter From (as the file held it) to To; each write of a commit that
  // writes the file again notes its own.
  void NoteCounters(int32_t From, int32_t To);
  // Apply's runs: writes closer than MaxBridgedGap bytes, rising, go down
  // as one write of at most MaxBridgedRun bytes.
  static constexpr int64_t MaxBridgedGap = 8192;
  static constexpr int64_t MaxBridgedRun = int64_t{1} << 20;
  // Puts the writes down in place in their order, leaving out a write that
  // the next one replaces exactly; writes that rise with short gaps go
  // down as one, the gaps holding the file's own bytes (unchanged, so no
  // reader's cache of them goes stale). Then enters the writes in the
  // file's write history when they moved its counter in one chain,
  // changed no size, and nothing else changed the file meanwhile
  // (orvwritehistory.h).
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
  // Whether the next step writes exactly the range of step Index.
  bool ReplacedByNext(size_t Index) const;
  // The last step of the run that starts at First (First alone when none
  // joins it); Until receives the run's end.
  size_t RunEnd(size_t First, int64_t& Until) const;
  // Read's bytes when one write holds the whole range and nothing cut it
  // since; False otherwise.
  bool ReadFromOneWrite(int64_t Offset, int32_t Count, uint8_t* Buffer) const;
  TORVFile* FFile;
  TORVString FTableName;
  // The file's size is asked at the first read, write or cut, not at
  // attach: a transaction's start attaches every file of its tables and
  // mostly writes none. The session's locks keep the size as it was.
  void KnowSize() const;
  mutable bool FSizeKnown = false;
  mutable int64_t FCutSize = 0;
  mutable int64_t FSize = 0;
  std::vector<TStep> FSteps;
  // The counters NoteCounters was given: the first From and the last To,
  // and whether each From was the To before it.
  bool FCountersNoted = false;
  bool FCountersJoined = true;
  int32_t FCounterFrom = 0;
  int32_t FCounterTo = 0;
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
  // The outermost End appends the commit's record to the journal (synced
  // when Flush, the commit's one sync), writes the files in place (never
  // synced) and marks the record applied. A failure in place is followed
  // by one attempt to put the record down again; if that fails too, it
  // stays for the next holder of the lock. A failed mark does not raise:
  // the commit stands (note 5). A record that cannot be written or synced
  // raises, GetDecided False (note 6).
  void End(bool Flush);
  // Between the two the chain restarts only past a bound sixteen times its
  // own (nesting counts): a statement whose batch flushes many times
  // syncs the files once at its end, not after every few flushes. A
  // machine crash then replays at most that much.
  void BeginLongChain() { ++FLongChains; }
  void EndLongChain();
  // After End raised: False when the journal was never complete, so that
  // nothing of the commit reached a file and no later open finishes it.
  bool GetDecided() const { return FDecided; }
  // The outermost Cancel drops every capture: nothing reached the files.
  void Cancel() noexcept;
  // An attached stream closes before the commit's end.
  void StreamClosing(TORVFileStream& Stream) noexcept;

  // Before a write that bypasses the journal: takes the journal's lock
  // (waiting for a commit or recovery of another session or process), puts
  // down what a dead process left, marks this journal's record that it
  // could not mark, and restarts the chain (every file it names synced)
  // when it holds any record. Recovered lists the tables it put down.
  // False when nothing needed the lock: no journal, or a chain of no
  // record. Raises when a record stays or the restart fails.
  bool Recover(std::vector<TORVString>& Recovered);
  // At the database's first open: Recover without the restart, taking the
  // lock only for a record not marked applied or a chain another boot of
  // the machine left (which is put down whole, then restarted).
  bool RecoverAtOpen(std::vector<TORVString>& Recovered);
  // The lock waited for even when the journal looks settled: for a reader
  // that met a Writing flag, which a commit in place may be about to clear.
  void RecoverAfterWait(std::vector<TORVString>& Recovered);

  const TORVString& GetFileName() const { return FFileName; }
  // Whether a journal whose first Size bytes are Head holds a commit that
  // the next holder of its lock in this boot would put down (a record
  // written and not marked applied or void).
  static bool HoldsCommit(const uint8_t* Head, size_t Size);
  // The complete records of the chain a journal's bytes hold.
  static int32_t ChainLength(const uint8_t* Head, size_t Size);

 private:
  void Lock();
  void Unlock() noexcept;
  // With the lock held, from here on.
  void OpenJournal(bool Create);
  // Brings this journal's view of the chain up to date: hops over the
  // records appended since it last looked, puts down and marks applied a
  // record that a dead process left unmarked, marks this journal's own
  // record whose mark failed (raising while that still fails), and puts
  // the whole chain down when another boot of the machine wrote it.
  void FollowChain(std::vector<TORVString>* Recovered);
  void ReplayAfterCrash(std::vector<TORVString>* Recovered);
  // Syncs every file the chain's records name, then writes a head of the
  // current boot whose sequence is the chain's last, synced: the chain
  // starts again after it. Cut: the journal's bytes past the head go too.
  void Checkpoint(bool Cut);
  TORVJournalBytes ComposeRecord(uint64_t Sequence) const;
  // Enters in FChainFiles the files that the records in Chain name, up to
  // the first that is not whole.
  void NoteChainFiles(std::span<const uint8_t> Chain);
  void WriteJournalBytes(int64_t At, std::span<const uint8_t> Data);
  // A head of the current boot after FSequence.
  TORVJournalBytes ComposeHead() const;
  // This journal's view of a chain that starts after Head.
  void StartChain(const TORVJournalBytes& Head);
  // Fresh: the journal holds no chain; the record goes down behind a new
  // head, the journal's other bytes cut away.
  void WriteRecord(const TORVJournalBytes& Record, bool Flush, bool Fresh);
  void WriteMark(int64_t At, const uint8_t* Magic, bool Sync);
  // Puts a complete record (its bytes) down in place.
  void ReplayRecord(std::span<const uint8_t> Data, std::vector<TORVString>* Recovered);
  std::unique_ptr<TORVFileStream> OpenRecordedFile(const TORVString& StoredName, int64_t Device, int64_t Inode);
  // Marks void a record whose commit failed before any write in place, or
  // leaves that mark to the next holder of the lock.
  void RevokeRecord() noexcept;
  TORVFile* JournalFile() const;
  void ApplyCaptures(bool SyncFiles);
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
  int32_t FLongChains = 0;
  // The length past which End restarts the chain.
  int64_t ChainBound() const;
  bool FDecided = false;
  // The chain as this journal last followed it under the lock, checked
  // against the head at the next hold (another session or process may
  // have appended or restarted it meanwhile). FChainKnown False: the
  // journal held no head. FLegacy: a first layout's record at offset 0.
  // FEpoch: the head's sequence; the chain's records lie from FStart to
  // FEnd, the last of them of FSequence (FEpoch when none).
  bool FChainKnown = false;
  bool FLegacy = false;
  // The head of this boot that this journal last read or wrote: while the
  // file's first bytes hold it, the chain starts where it says, learnt
  // without reading it (TORVFile::HoldsBytes). Empty when unknown.
  TORVBytes FHeadBytes;
  uint64_t FEpoch = 0;
  int64_t FStart = 0;
  int64_t FEnd = 0;
  uint64_t FSequence = 0;
  // This journal's record at FOwnAt (-1: none) of FOwnSequence, whose
  // mark has not been written: its commit stands in every file
  // (FOwnStands) or was refused.
  int64_t FOwnAt = -1;
  uint64_t FOwnSequence = 0;
  bool FOwnStands = false;
  // The files the records of the chain from FStart to FEnd name, gathered
  // as this journal appends its own records, so that a restart need not
  // read the chain back (a large commit's record makes that a read and a
  // zeroed buffer of its whole size). FChainFilesKnown False once a record
  // of another process went by (only its header is read), and while the
  // set is with the followed chain (note 7): the restart then reads the
  // chain. A record refused after it was entered leaves its
  // files in the set, and a restart syncs them for nothing.
  struct TChainFile {
    TORVString Name;
    int64_t Device;
    int64_t Inode;
    bool operator<(const TChainFile& Other) const {
      return std::tie(Name, Device, Inode) < std::tie(Other.Name, Other.Device, Other.Inode);
    }
  };
  std::set<TChainFile> FChainFiles;
  bool FChainFilesKnown = false;
  // The view of the chain this process's last holder of the lock left,
  // kept with the journal's file object.
  struct TFollowedChain;
  TFollowedChain& FollowedChain() const;
  std::vector<std::unique_ptr<TORVWriteCapture>> FCaptures;
  std::vector<TORVFileStream*> FStreams;
};

}  // namespace orv
