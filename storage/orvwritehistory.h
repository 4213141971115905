// What the commits of this process wrote to one shared file, so that a
// session that finds another session's commit on a table file drops only
// the buffers those commits wrote instead of its whole cache.
//
// Design notes:
// 1. An entry says: the commit journal put a commit down in place, and it
//    moved the file's header from update counter From to To writing only
//    Spans (byte ranges). Entries are published by TORVWriteCapture::Apply
//    after every write of the commit is in the file, never before, so an
//    entry never describes bytes that a reader could not yet see, and a
//    commit that was refused or that failed in place publishes nothing.
// 2. The file counts every change made through its object (every write
//    and size change, a rename, a replacement of its contents: see
//    NoteChange) as its generation. An entry also holds the generations
//    just before and just after its own writes, and is published only when
//    nothing else changed the file between them. Entries form one chain:
//    each one's From is the one before's To and its Before the one
//    before's After; a publish that does not continue the chain starts a
//    new one. So a write of this process that bypassed the journal (an
//    exclusive table's cached writes, a restructuring, a repair, a
//    journal record put down again after a crash or a failed commit, a
//    cut, a restore) breaks the chain, and so does a trimmed entry.
// 3. Collect answers for a reader that last saw counter From and now sees
//    To: only when the chain's last entry ends at To, no change followed
//    it (the file's generation is still its After) and the chain reaches
//    back to an entry starting at From that continues the very state the
//    reader's cache was read under: its anchor. A reader that read the
//    header while the chain's last entry ended at its counter, nothing
//    changed since, is anchored at that entry's After (AnchorAt); a writer
//    whose own commit made its counter is anchored at that commit
//    (OwnCommit), which must still be in the chain, before the entry from
//    its counter; any other reader has no anchor and drops all. Another
//    process's commit (or that of another file manager of this process
//    over the same file) moves the counter to a value no entry starts
//    from, and so does every later commit here, which starts a new chain
//    from what it found. The counter rises with every commit; only a
//    restore puts an older header back, under the table's exclusive lock,
//    which no session holding the table open lets it take: a session that
//    opens the table afterwards reads a header that no entry ends at, and
//    is not anchored.
// 4. Bounded: at most MaxEntries entries and MaxSpans spans in all, the
//    oldest trimmed first; a commit of more than MaxEntrySpans spans is not
//    entered (it ends the chain), as its readers gain little over a drop.
//
// Thread safety: the entries are guarded by FLock; the generation is an
// atomic, raised by any thread that changes the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace orv {

class TORVWriteHistory {
 public:
  struct TSpan {
    int64_t Offset = 0;
    int64_t Length = 0;
  };
  static constexpr size_t MaxEntries = 256;
  static constexpr size_t MaxSpans = 8192;
  static constexpr size_t MaxEntrySpans = 512;

  // A reader's anchor (note 3): none, or its own commit, or a generation.
  static constexpr uint64_t NoAnchor = 0;
  static constexpr uint64_t OwnCommit = UINT64_MAX;

  // Every change of the file's bytes, size or identity, before it is made.
  void NoteChange() { FGeneration.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t GetGeneration() const { return FGeneration.load(std::memory_order_acquire); }

  // A commit moved the counter From to To writing Spans, its own writes
  // being every change of the file from generation Before to After.
  void Publish(int32_t From, int32_t To, uint64_t Before, uint64_t After, const std::vector<TSpan>& Spans);
  // The anchor of a reader that has just read the header with Counter.
  uint64_t AnchorAt(int32_t Counter) const;
  // Appends to Spans every range the commits since counter From wrote, up
  // to the one that left counter To, for a reader anchored at Anchor;
  // False when the chain does not cover that (note 3).
  bool Collect(int32_t From, uint64_t Anchor, int32_t To, std::vector<TSpan>& Spans) const;
  size_t GetEntryCount() const;

 private:
  struct TEntry {
    int32_t From = 0;
    int32_t To = 0;
    uint64_t Before = 0;
    uint64_t After = 0;
    std::vector<TSpan> Spans;
  };
  // From 1: no entry's generations are NoAnchor.
  std::atomic<uint64_t> FGeneration{1};
  mutable std::mutex FLock;
  std::deque<TEntry> FEntries;
  size_t FSpanCount = 0;
};

}  // namespace orv
