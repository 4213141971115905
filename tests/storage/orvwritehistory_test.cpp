#include "storage/orvwritehistory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/orvfilemgr.h"
#include "storage/orvjournal.h"
#include "storage/orvmemfilemgr.h"

namespace orv {
namespace {

using TSpans = std::vector<TORVWriteHistory::TSpan>;

// A history fed as a file's commits feed it: each commit's writes raise
// the generation once each, then the commit is published.
class WriteHistoryChain : public ::testing::Test {
 public:
  // A commit from counter From to To that wrote one span at Offset.
  void Commit(int32_t From, int32_t To, int64_t Offset) {
    const uint64_t Before = History().GetGeneration();
    History().NoteChange();
    History().Publish(From, To, Before, History().GetGeneration(), {{Offset, 100}});
  }
  // The offsets Collect gives, or {-1} when it refuses.
  std::vector<int64_t> Offsets(int32_t From, uint64_t Anchor, int32_t To) {
    TSpans Spans;
    if (!History().Collect(From, Anchor, To, Spans)) return {-1};
    std::vector<int64_t> Result;
    for (const auto& Span : Spans) Result.push_back(Span.Offset);
    return Result;
  }

  TORVWriteHistory& History() { return *FHistory; }
  void Reset() { FHistory = std::make_unique<TORVWriteHistory>(); }

 private:
  std::unique_ptr<TORVWriteHistory> FHistory = std::make_unique<TORVWriteHistory>();
};

TEST_F(WriteHistoryChain, AReaderAnchoredAtACommitGetsEveryLaterCommitsSpans) {
  Commit(1, 2, 1000);
  const uint64_t Anchor = History().AnchorAt(2);
  ASSERT_NE(Anchor, TORVWriteHistory::NoAnchor);
  Commit(2, 3, 2000);
  Commit(3, 5, 3000);
  EXPECT_EQ(Offsets(2, Anchor, 5), (std::vector<int64_t>{2000, 3000}));
  EXPECT_EQ(Offsets(3, History().AnchorAt(3), 5), (std::vector<int64_t>{-1})) << "counter 3 is no longer the end";
}

// Each case breaks the chain between a reader anchored at counter 2 and
// the disk at counter 4 in one way; the reader must then drop everything.
TEST_F(WriteHistoryChain, AnythingTheChainCannotVouchForRefusesTheReader) {
  struct TCase {
    const char* Name;
    void (*Break)(WriteHistoryChain&);
    int32_t DiskCounter;
  };
  const TCase Cases[] = {
      {"a change between two commits", [](WriteHistoryChain& T) {
         T.Commit(2, 3, 2000);
         T.History().NoteChange();
         T.Commit(3, 4, 3000);
       }, 4},
      {"a change after the last commit", [](WriteHistoryChain& T) {
         T.Commit(2, 3, 2000);
         T.Commit(3, 4, 3000);
         T.History().NoteChange();
       }, 4},
      {"another process's commit before one of this process", [](WriteHistoryChain& T) {
         // 2 -> 3 happened elsewhere: this process's next commit starts at 3.
         T.Commit(3, 4, 3000);
       }, 4},
      {"another process's commit after this process's", [](WriteHistoryChain& T) { T.Commit(2, 3, 2000); }, 4},
      {"a commit too large to enter", [](WriteHistoryChain& T) {
         const uint64_t Before = T.History().GetGeneration();
         T.History().NoteChange();
         TSpans Many(TORVWriteHistory::MaxEntrySpans + 1, {4096, 10});
         T.History().Publish(2, 3, Before, T.History().GetGeneration(), Many);
         T.Commit(3, 4, 3000);
       }, 4},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Reset();
    Commit(1, 2, 1000);
    const uint64_t Anchor = History().AnchorAt(2);
    ASSERT_NE(Anchor, TORVWriteHistory::NoAnchor);
    Case.Break(*this);
    EXPECT_EQ(Offsets(2, Anchor, Case.DiskCounter), (std::vector<int64_t>{-1}));
  }
}

TEST_F(WriteHistoryChain, AReaderIsAnchoredOnlyWhereItsHeaderIsTheChainsEnd) {
  EXPECT_EQ(History().AnchorAt(1), TORVWriteHistory::NoAnchor) << "an empty history";
  Commit(1, 2, 1000);
  EXPECT_EQ(History().AnchorAt(1), TORVWriteHistory::NoAnchor) << "a counter the chain moved past";
  History().NoteChange();
  EXPECT_EQ(History().AnchorAt(2), TORVWriteHistory::NoAnchor) << "a change after the chain's end";
  // A restore elsewhere put counter 1 back and a commit there made it 2
  // again: a reader that read the restored header has no anchor, so the
  // entry 1 -> 2 of this process is never taken for that commit.
  TORVWriteHistory Fresh;
  const uint64_t Before = Fresh.GetGeneration();
  Fresh.NoteChange();
  Fresh.Publish(1, 2, Before, Fresh.GetGeneration(), {{1000, 100}});
  Fresh.NoteChange();
  Fresh.Publish(2, 3, Before + 1, Fresh.GetGeneration(), {{2000, 100}});
  TSpans Spans;
  EXPECT_FALSE(Fresh.Collect(1, Fresh.AnchorAt(1), 3, Spans));
  EXPECT_FALSE(Fresh.Collect(1, TORVWriteHistory::NoAnchor, 3, Spans));
}

TEST_F(WriteHistoryChain, AWriterIsAnchoredAtItsOwnCommitWhileTheChainHoldsIt) {
  Commit(1, 2, 1000);  // the writer's own
  Commit(2, 3, 2000);
  EXPECT_EQ(Offsets(2, TORVWriteHistory::OwnCommit, 3), (std::vector<int64_t>{2000}));
  // Its own commit not entered (another change joined it): the chain that
  // starts after it cannot vouch for the writer's cache.
  History().NoteChange();
  Commit(3, 4, 3000);
  Commit(4, 5, 4000);
  EXPECT_EQ(Offsets(3, TORVWriteHistory::OwnCommit, 5), (std::vector<int64_t>{-1}));
  EXPECT_EQ(Offsets(4, TORVWriteHistory::OwnCommit, 5), (std::vector<int64_t>{4000}));
}

TEST_F(WriteHistoryChain, TheOldestCommitsGoPastTheBound) {
  const int32_t Commits = static_cast<int32_t>(TORVWriteHistory::MaxEntries) + 10;
  Commit(0, 1, 0);
  const uint64_t FirstAnchor = History().AnchorAt(1);
  uint64_t RecentAnchor = TORVWriteHistory::NoAnchor;
  for (int32_t Counter = 1; Counter < Commits; ++Counter) {
    if (Counter == Commits - 5) RecentAnchor = History().AnchorAt(Counter);
    Commit(Counter, Counter + 1, 100 * Counter);
  }
  EXPECT_EQ(History().GetEntryCount(), TORVWriteHistory::MaxEntries);
  EXPECT_EQ(Offsets(1, FirstAnchor, Commits), (std::vector<int64_t>{-1}));
  EXPECT_EQ(Offsets(Commits - 5, RecentAnchor, Commits).size(), 5u);
  // The spans' bound trims as well.
  TORVWriteHistory Spanned;
  const size_t PerCommit = TORVWriteHistory::MaxEntrySpans;
  for (int32_t Counter = 0; Counter < 40; ++Counter) {
    const uint64_t Before = Spanned.GetGeneration();
    Spanned.NoteChange();
    Spanned.Publish(Counter, Counter + 1, Before, Spanned.GetGeneration(), TSpans(PerCommit, {4096, 10}));
  }
  EXPECT_LE(Spanned.GetEntryCount() * PerCommit, TORVWriteHistory::MaxSpans);
  EXPECT_GT(Spanned.GetEntryCount(), 0u);
}

// A capture enters its commit when it is put down whole, alone, in one
// chain of counters and without a cut; the file's other changes move the
// generation as writes do.
TEST(WriteCaptureHistory, AppliedCommitsEnterTheirFilesHistoryOnlyWhenTheyCanBeVouchedFor) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int32_t, int32_t>> Counters;
    bool Cut;
    bool Entered;
  };
  const TCase Cases[] = {
      {"one write", {{7, 8}}, false, true},
      {"two writes in one chain", {{7, 8}, {8, 10}}, false, true},
      {"two writes apart", {{7, 8}, {9, 10}}, false, false},
      {"no counter noted", {}, false, false},
      {"a cut", {{7, 8}}, true, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVMemoryFileManager Files;
    Files.Initialize();
    auto Stream = Files.CreateFile(u"/data/T.ORVTbl", TORVFileOptions());
    TORVFile& File = *Stream->GetFileObject();
    const TORVBytes Old(4096, 1);
    File.Write(0, static_cast<int32_t>(Old.size()), Old.data());
    TORVWriteCapture Capture(&File, u"T");
    const TORVBytes Page(512, 2);
    Capture.Write(1024, static_cast<int32_t>(Page.size()), Page.data());
    Capture.Write(3072, static_cast<int32_t>(Page.size()), Page.data());
    if (Case.Cut) Capture.SetSize(3584);
    for (const auto& [From, To] : Case.Counters) Capture.NoteCounters(From, To);
    Capture.Apply();
    const int32_t To = Case.Counters.empty() ? 8 : Case.Counters.back().second;
    TSpans Spans;
    EXPECT_EQ(File.GetWriteHistory().GetEntryCount(), Case.Entered ? 1u : 0u);
    EXPECT_EQ(File.GetWriteHistory().AnchorAt(To) != TORVWriteHistory::NoAnchor, Case.Entered);
    if (!Case.Entered) continue;
    // What a reader anchored before the commit is told: both pages.
    TORVWriteHistory& History = File.GetWriteHistory();
    const uint64_t Anchor = History.AnchorAt(To);
    TORVWriteCapture Next(&File, u"T");
    Next.Write(2048, static_cast<int32_t>(Page.size()), Page.data());
    Next.NoteCounters(To, To + 1);
    Next.Apply();
    ASSERT_TRUE(History.Collect(To, Anchor, To + 1, Spans));
    ASSERT_EQ(Spans.size(), 1u);
    EXPECT_EQ(Spans[0].Offset, 2048);
    EXPECT_EQ(Spans[0].Length, 512);
    // Any write around the journal ends what the history can vouch for.
    File.Write(0, 1, Page.data());
    Spans.clear();
    EXPECT_FALSE(History.Collect(To, Anchor, To + 1, Spans));
  }
}

}  // namespace
}  // namespace orv
