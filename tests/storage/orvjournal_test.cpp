#include "storage/orvjournal.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/orvfilemgr.h"
#include "storage/orvmemfilemgr.h"
#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// A file's bytes as a commit's writes and cuts leave them.
class TFileModel {
 public:
  explicit TFileModel(TORVBytes Bytes) : FBytes(std::move(Bytes)) {}
  void Write(int64_t Offset, const TORVBytes& Bytes) {
    const auto End = static_cast<size_t>(Offset) + Bytes.size();
    if (FBytes.size() < End) FBytes.resize(End);
    std::copy(Bytes.begin(), Bytes.end(), FBytes.begin() + Offset);
  }
  void SetSize(int64_t Size) { FBytes.resize(static_cast<size_t>(Size)); }
  TORVBytes Read(int64_t Offset, int32_t Count) const {
    const auto From = std::min(FBytes.size(), static_cast<size_t>(Offset));
    const auto To = std::min(FBytes.size(), From + static_cast<size_t>(Count));
    return TORVBytes(FBytes.begin() + From, FBytes.begin() + To);
  }
  const TORVBytes& Bytes() const { return FBytes; }

 private:
  TORVBytes FBytes;
};

TORVBytes RandomBytes(std::mt19937& Random, size_t Count) {
  TORVBytes Bytes(Count);
  for (uint8_t& Byte : Bytes) Byte = static_cast<uint8_t>(Random() % 255 + 1);
  return Bytes;
}

TORVBytes ContentsOf(TORVFile& File) {
  TORVBytes Bytes(static_cast<size_t>(File.GetFileSize()));
  if (!Bytes.empty()) File.Read(0, static_cast<int32_t>(Bytes.size()), Bytes.data());
  return Bytes;
}

// A commit's writes to one file, drawn so that they overlap often: pages
// rewritten, a header at the start written again and again (and read back
// at once, as the Writing flag's protocol does), runs in ascending order,
// and cuts below and above what was written. Each step is mirrored in the
// model, and every read through Read is held against it.
template <typename TWrite, typename TSetSize, typename TRead>
void RandomCommit(std::mt19937& Random, TFileModel& Model, int32_t Steps, TWrite&& Write, TSetSize&& SetSize,
                  TRead&& Read) {
  constexpr int64_t Page = 512;
  int64_t Run = 0;
  for (int32_t Step = 0; Step < Steps; ++Step) {
    const uint32_t Kind = Random() % 16;
    int64_t Offset = 0;
    TORVBytes Bytes;
    if (Kind < 3) {
      Bytes = RandomBytes(Random, 32);
    } else if (Kind < 8) {
      Offset = (Run++ % 24) * Page;
      Bytes = RandomBytes(Random, Page);
    } else if (Kind < 13) {
      Offset = static_cast<int64_t>(Random() % (24 * Page));
      Bytes = RandomBytes(Random, Random() % (3 * Page));
    } else if (Kind < 15) {
      const auto Size = static_cast<int64_t>(Random() % (26 * Page));
      SetSize(Size);
      Model.SetSize(Size);
      continue;
    } else {
      const auto From = static_cast<int64_t>(Random() % (26 * Page));
      const auto Count = static_cast<int32_t>(Random() % (4 * Page));
      EXPECT_EQ(Read(From, Count), Model.Read(From, Count)) << "a read at " << From << " of " << Count;
      continue;
    }
    Write(Offset, Bytes);
    Model.Write(Offset, Bytes);
    const auto Back = static_cast<int32_t>(Random() % (Bytes.size() + 1));
    EXPECT_EQ(Read(Offset, Back), Model.Read(Offset, Back)) << "a read back at " << Offset << " of " << Back;
  }
}

class WriteCaptureModel : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }
  void TearDown() override { Files.Reset(); }

  // A file of Size random bytes.
  std::unique_ptr<TORVFileStream> NewFile(std::mt19937& Random, const TORVString& Name, size_t Size) {
    auto Stream = Files.CreateFile(Name, TORVFileOptions());
    const TORVBytes Bytes = RandomBytes(Random, Size);
    if (!Bytes.empty()) Stream->GetFileObject()->Write(0, static_cast<int32_t>(Bytes.size()), Bytes.data());
    return Stream;
  }

  TORVMemoryFileManager Files;
};

// What the journal records of a capture (the cut size, the extents and the
// final size) puts down the commit's bytes over the file as it was before
// the commit, and over the file once the writes went down in place; the
// writes in their order leave the same bytes; and the extents lie in
// ascending order, apart, inside the final size.
TEST_F(WriteCaptureModel, ItsExtentsPutTheCommitDownOverTheFileBeforeAndAfter) {
  const uint32_t Seed = test::TestSeed(1571);
  std::mt19937 Random(Seed);
  for (int32_t Round = 0; Round < 60; ++Round) {
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", round " + std::to_string(Round));
    auto Stream = NewFile(Random, u"/data/C.ORVTbl", Random() % 8000);
    TORVFile& File = *Stream->GetFileObject();
    const TORVBytes Before = ContentsOf(File);
    TFileModel Model(Before);
    TORVWriteCapture Capture(&File, u"C");
    RandomCommit(
        Random, Model, static_cast<int32_t>(Random() % 120),
        [&](int64_t Offset, const TORVBytes& Bytes) {
          EXPECT_EQ(Capture.Write(Offset, static_cast<int32_t>(Bytes.size()), Bytes.data()),
                    static_cast<int32_t>(Bytes.size()));
        },
        [&](int64_t Size) { Capture.SetSize(Size); },
        [&](int64_t Offset, int32_t Count) {
          TORVBytes Bytes(static_cast<size_t>(Count));
          const int32_t Read = Capture.Read(Offset, Count, Bytes.data());
          Bytes.resize(static_cast<size_t>(std::max(Read, 0)));
          return Bytes;
        });
    ASSERT_EQ(Capture.GetSize(), static_cast<int64_t>(Model.Bytes().size()));
    // The file holds nothing of the commit yet.
    ASSERT_EQ(ContentsOf(File), Before);

    const std::vector<TORVWriteCapture::TExtent> Extents = Capture.FinalExtents();
    for (size_t Index = 0; Index < Extents.size(); ++Index) {
      const int64_t End = Extents[Index].Offset + static_cast<int64_t>(Extents[Index].Bytes.size());
      EXPECT_FALSE(Extents[Index].Bytes.empty());
      EXPECT_LE(End, Capture.GetSize());
      if (Index > 0) {
        EXPECT_LT(Extents[Index - 1].Offset + static_cast<int64_t>(Extents[Index - 1].Bytes.size()),
                  Extents[Index].Offset);
      }
    }
    const auto PutDown = [&](TORVFile& Target) {
      if (Target.GetFileSize() > Capture.GetCutSize()) Target.SetFileSize(Capture.GetCutSize());
      for (const TORVWriteCapture::TExtent& Extent : Extents)
        Target.Write(Extent.Offset, static_cast<int32_t>(Extent.Bytes.size()), Extent.Bytes.data());
      Target.SetFileSize(Capture.GetSize());
    };
    auto Copy = NewFile(Random, u"/data/Copy.ORVTbl", 0);
    Copy->GetFileObject()->Write(0, static_cast<int32_t>(Before.size()), Before.data());
    PutDown(*Copy->GetFileObject());
    EXPECT_EQ(ContentsOf(*Copy->GetFileObject()), Model.Bytes());

    Capture.Apply();
    EXPECT_EQ(ContentsOf(File), Model.Bytes());
    PutDown(File);
    EXPECT_EQ(ContentsOf(File), Model.Bytes());
    Copy->Close();
    Stream->Close();
    Files.DeleteFile(u"/data/C.ORVTbl");
    Files.DeleteFile(u"/data/Copy.ORVTbl");
  }
}

// A commit writes a table file's header again and again around its body
// (the flag raised for the hold, for the commit and for the file's own
// write, then the new header, then the flag cleared). In place, a header
// that the next write replaces exactly goes down no more, and wherever the
// writes stop the body never stands changed beside a clear flag.
TEST(WriteCaptureApply, LeavesOutAHeaderTheNextReplacesAndKeepsTheBodyInsideTheFlag) {
  constexpr int32_t HeaderSize = 32;
  constexpr int32_t BodySize = 256;
  const auto Header = [](uint8_t Flag, uint8_t Counter) {
    TORVBytes Bytes(HeaderSize, Counter);
    Bytes[0] = Flag;
    return Bytes;
  };
  const auto Joined = [](TORVBytes Head, const TORVBytes& Body) {
    Head.insert(Head.end(), Body.begin(), Body.end());
    return Head;
  };
  const TORVBytes OldBody(BodySize, 'a');
  const TORVBytes NewBody(BodySize, 'b');
  // The write in place that fails, counted from 1; 0: none fails.
  for (int32_t FailAt : {0, 1, 2, 3}) {
    SCOPED_TRACE("write " + std::to_string(FailAt) + " fails");
    test::TFaultMemoryFileManager Files;
    Files.Initialize();
    auto Stream = Files.CreateFile(u"/data/T.ORVTbl", TORVFileOptions());
    TORVFile& File = *Stream->GetFileObject();
    const TORVBytes Before = Joined(Header(0, 1), OldBody);
    File.Write(0, static_cast<int32_t>(Before.size()), Before.data());
    TORVWriteCapture Capture(&File, u"T");
    for (int32_t Raise = 0; Raise < 3; ++Raise) Capture.Write(0, HeaderSize, Header(1, 1).data());
    Capture.Write(HeaderSize, BodySize, NewBody.data());
    Capture.Write(0, HeaderSize, Header(1, 2).data());
    Capture.Write(0, HeaderSize, Header(0, 2).data());
    const int32_t WritesBefore = Files.Faults().GetCount(test::fkWrite);
    if (FailAt == 0) {
      Capture.Apply();
      EXPECT_EQ(Files.Faults().GetCount(test::fkWrite) - WritesBefore, 3);
      EXPECT_EQ(ContentsOf(File), Joined(Header(0, 2), NewBody));
    } else {
      Files.Faults().FailNext(test::fkWrite, FailAt, test::fmSticky);
      EXPECT_ANY_THROW(Capture.Apply());
      Files.Faults().Clear();
      const TORVBytes After = ContentsOf(File);
      ASSERT_EQ(After.size(), Before.size());
      const bool BodyChanged = !std::equal(OldBody.begin(), OldBody.end(), After.begin() + HeaderSize);
      EXPECT_TRUE(!BodyChanged || After[0] == 1) << "the body changed beside a clear flag";
    }
    Stream->Close();
  }
}

// Rows a statement changed lie apart in a file: in place, writes that rise
// with gaps of at most MaxBridgedGap bytes below the file's size before the
// commit go down as one write, the gaps holding the file's own bytes; a
// header at offset 0, a wider gap, a write below the one before and a gap
// past the file's old end each start a write of their own.
TEST(WriteCaptureApply, WritesRisingWithShortGapsGoDownAsOneOverTheFilesOwnBytes) {
  constexpr int64_t Gap = TORVWriteCapture::MaxBridgedGap;
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int32_t>> Writes;
    int32_t InPlace;
  };
  const std::vector<TCase> Cases = {
      {"rows apart", {{4096, 120}, {4816, 120}, {5536, 240}, {6000, 120}}, 1},
      {"touching", {{4096, 120}, {4216, 120}}, 1},
      {"a gap too wide", {{4096, 120}, {4216 + Gap, 120}, {4336 + Gap + Gap, 120}}, 2},
      {"header first", {{0, 96}, {4096, 120}, {4816, 120}, {0, 96}}, 3},
      {"falling", {{9000, 120}, {6000, 120}, {3000, 120}}, 3},
      {"past the old end", {{15000, 120}, {15500, 120}, {17000, 120}, {17500, 120}}, 3},
  };
  constexpr size_t OldSize = 16000;
  std::mt19937 Random(test::TestSeed(1573));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    test::TFaultMemoryFileManager Files;
    Files.Initialize();
    auto Stream = Files.CreateFile(u"/data/T.ORVTbl", TORVFileOptions());
    TORVFile& File = *Stream->GetFileObject();
    const TORVBytes Before = RandomBytes(Random, OldSize);
    File.Write(0, static_cast<int32_t>(Before.size()), Before.data());
    TFileModel Model(Before);
    TORVWriteCapture Capture(&File, u"T");
    for (const auto& [Offset, Count] : Case.Writes) {
      const TORVBytes Bytes = RandomBytes(Random, static_cast<size_t>(Count));
      Capture.Write(Offset, Count, Bytes.data());
      Model.Write(Offset, Bytes);
    }
    const int32_t WritesBefore = Files.Faults().GetCount(test::fkWrite);
    Capture.Apply();
    EXPECT_EQ(Files.Faults().GetCount(test::fkWrite) - WritesBefore, Case.InPlace);
    EXPECT_EQ(ContentsOf(File), Model.Bytes());
    Stream->Close();
  }
}

// One commit of many writes over overlapping ranges of several files,
// through their streams, whose writes in place all fail: the journal's
// record is what a later session puts down, and it gives each file the
// model's bytes.
TEST(CommitJournalModel, ARecordLeftBehindPutsDownEveryFilesWrites) {
  const uint32_t Seed = test::TestSeed(1572);
  std::mt19937 Random(Seed);
  for (int32_t Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", round " + std::to_string(Round));
    test::TFaultMemoryFileManager Files;
    Files.Initialize();
    const std::vector<TORVString> Names = {u"/db/A.ORVTbl", u"/db/A.ORVIdx", u"/db/B.ORVTbl"};
    std::vector<TFileModel> Models;
    std::vector<std::unique_ptr<TORVFileStream>> Streams;
    for (const TORVString& Name : Names) {
      auto Stream = Files.CreateFile(Name, TORVFileOptions());
      const TORVBytes Bytes = RandomBytes(Random, Random() % 6000);
      if (!Bytes.empty()) Stream->GetFileObject()->Write(0, static_cast<int32_t>(Bytes.size()), Bytes.data());
      Models.emplace_back(Bytes);
      Streams.push_back(std::move(Stream));
    }
    {
      std::unique_ptr<test::TLockObject> Database(test::NewDatabase());
      test::TTestLockManager Locks(Database.get(), &Files, u"/db/orv.lock");
      Locks.Open();
      TORVCommitJournal Journal(&Files, &Locks, u"/db", 1000);
      Journal.Begin();
      for (size_t File = 0; File < Names.size(); ++File) Journal.Attach(*Streams[File], Names[File].substr(4, 1));
      // The files' writes interleave, as a table's rows, index and BLOB
      // files' do within one flush.
      for (int32_t Turn = 0; Turn < 6; ++Turn) {
        const size_t File = Random() % Names.size();
        TORVFileStream& Stream = *Streams[File];
        RandomCommit(
            Random, Models[File], static_cast<int32_t>(Random() % 40),
            [&](int64_t Offset, const TORVBytes& Bytes) {
              Stream.SetPosition(Offset);
              EXPECT_EQ(Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size())),
                        static_cast<int32_t>(Bytes.size()));
            },
            [&](int64_t Size) { Stream.SetSize(Size); },
            [&](int64_t Offset, int32_t Count) {
              TORVBytes Bytes(static_cast<size_t>(Count));
              Stream.SetPosition(Offset);
              const int32_t Read = Stream.Read(Bytes.data(), Count);
              Bytes.resize(static_cast<size_t>(std::max(Read, 0)));
              return Bytes;
            });
      }
      // The record goes down; every write in place after it fails.
      Files.Faults().FailNext(test::fkWrite, 2, test::fmSticky);
      EXPECT_ANY_THROW(Journal.End(false));
      EXPECT_TRUE(Journal.GetDecided());
      Files.Faults().Clear();
    }
    for (auto& Stream : Streams) Stream->Close();
    {
      std::unique_ptr<test::TLockObject> Database(test::NewDatabase());
      test::TTestLockManager Locks(Database.get(), &Files, u"/db/orv.lock");
      Locks.Open();
      TORVCommitJournal Later(&Files, &Locks, u"/db", 1000);
      std::vector<TORVString> Recovered;
      EXPECT_TRUE(Later.Recover(Recovered));
      for (size_t File = 0; File < Names.size(); ++File) {
        auto Stream = Files.OpenFile(Names[File], TORVFileOptions());
        EXPECT_EQ(ContentsOf(*Stream->GetFileObject()), Models[File].Bytes()) << "file " << File;
        Stream->Close();
      }
    }
    Files.Reset();
  }
}

// The usual bound restarts the chain every few commits of a megabyte; while
// a statement's batch runs, whose every flush is such a commit, the chain
// runs on, and the first commit after the batch restarts it.
TEST(CommitJournalModel, ABatchsCommitsRestartTheChainOnlyAfterIt) {
  for (const bool Batch : {false, true}) {
    SCOPED_TRACE(Batch ? "in a batch" : "alone");
    test::TFaultMemoryFileManager Files;
    Files.Initialize();
    auto Stream = Files.CreateFile(u"/db/A.ORVTbl", TORVFileOptions());
    {
      std::unique_ptr<test::TLockObject> Database(test::NewDatabase());
      test::TTestLockManager Locks(Database.get(), &Files, u"/db/orv.lock");
      Locks.Open();
      TORVCommitJournal Journal(&Files, &Locks, u"/db", 1000);
      const TORVBytes Page(size_t{1} << 20, 7);
      auto Commit = [&](int32_t Number) {
        Journal.Begin();
        Journal.Attach(*Stream, u"A");
        Stream->SetPosition(static_cast<int64_t>(Number) * static_cast<int64_t>(Page.size()));
        Stream->Write(Page.data(), static_cast<int32_t>(Page.size()));
        Journal.End(false);
      };
      auto ChainLength = [&] {
        auto Kept = Files.OpenFile(u"/db/orv.journal", TORVFileOptions());
        const TORVBytes Bytes = ContentsOf(*Kept->GetFileObject());
        Kept->Close();
        return TORVCommitJournal::ChainLength(Bytes.data(), Bytes.size());
      };
      if (Batch) Journal.BeginLongChain();
      int32_t Longest = 0;
      for (int32_t Number = 0; Number < 8; ++Number) {
        Commit(Number);
        Longest = std::max(Longest, ChainLength());
      }
      if (Batch) {
        EXPECT_EQ(Longest, 8);
        Journal.EndLongChain();
        Commit(8);
        EXPECT_EQ(ChainLength(), 1);
      } else {
        EXPECT_LT(Longest, 5);
      }
    }
    Stream->Close();
    Files.Reset();
  }
}

}  // namespace
}  // namespace orv
