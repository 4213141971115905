/*
 * Tests the log file that keeps published updates as records, each spread over a chain of small
 * fixed-size blocks. Records are appended through one session, written to disk, and read back
 * either there or in a second session opened on the same folder, so that what comes back was
 * really stored. Other tests damage a block's header fields on purpose and check the exact error
 * text of a read, or what a verification finds and repairs. A session must write its changes
 * before another one is opened to look at them.
 */
#include "storage/orvpublishfile.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "core/orvstream.h"
#include "tests/storage/orvtabletestfiles.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::ErrorOf;

constexpr int32_t PublishBlockBytes = 64;
// The first block of a record gives 13 of its 64 bytes to its header, which leaves 51 for data.
constexpr int32_t PublishFirstCapacity = PublishBlockBytes - 13;

using TPublishSession = test::TKindSession<TORVPublishedUpdatesManager>;

// The members' order matters: the session works through a raw pointer to the file manager, so
// Files is declared first and is destroyed last.
class PublishFile : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = test::NewSharedOSFileManager();
    A = NewOpenSession();
  }
  std::unique_ptr<TPublishSession> NewOpenSession() {
    auto Session = std::make_unique<TPublishSession>(Files.get(), FolderName(),
                                                  [](TORVBaseTable& Table) { Table.SetPublishBlockSize(PublishBlockBytes); });
    Session->Open();
    return Session;
  }
  // Bytes step by 3 and wrap at 256, so Pattern(3, 2) is 2, 5, 8. No value repeats within 256
  // bytes, so a block lost, repeated or out of order in a chain shows up in a comparison.
  static TORVBytes Pattern(int32_t Count, int32_t Seed) {
    TORVBytes Bytes(static_cast<size_t>(Count));
    for (int32_t Index = 0; Index < Count; ++Index)
      Bytes[static_cast<size_t>(Index)] = static_cast<uint8_t>(Index * 3 + Seed);
    return Bytes;
  }
  static void Append(TORVPublishedUpdatesManager& Log, const TORVBytes& Bytes) {
    TORVMemoryStream Stream(0);
    Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Log.WriteStream(Stream);
  }
  // Every record from the first block on.
  static std::vector<TORVBytes> ReadAll(TORVPublishedUpdatesManager& Log) {
    std::vector<TORVBytes> Records;
    TORVMemoryStream Stream(0);
    // The loop has no step of its own: ReadStream moves Block on to the start of the next record.
    for (int32_t Block = 1; Block <= Log.GetLastNumber();) {
      Log.ReadStream(Block, Stream);
      // The bytes are copied out because the next read reuses the stream.
      Records.emplace_back(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
    }
    return Records;
  }

  std::unique_ptr<test::TFaultOSFileManager> Files;
  std::unique_ptr<TPublishSession> A;
};

TEST_F(PublishFile, RecordsComeBackInTheOrderWritten) {
  // The lengths cover a chain of four blocks, a record within one block, an empty one, which must
  // still come back as a record, and 111 bytes, which take 51 + 55 + 5 over three blocks.
  const std::vector<TORVBytes> Written = {Pattern(200, 1), Pattern(3, 2), {}, Pattern(PublishFirstCapacity + 60, 4)};
  for (const TORVBytes& Record : Written) Append(*A->File, Record);
  A->File->Write(true);
  auto B = NewOpenSession();
  EXPECT_EQ(ReadAll(*B->File), Written);
  int32_t Block = 1;
  TORVMemoryStream Stream(0);
  B->File->ReadStream(Block, Stream);
  // 200 bytes: 51 in the first block and 55 in each of three more.
  EXPECT_EQ(Block, 5);
}

// A record of 51 bytes ends in block 1; one of 52 needs blocks 2 and 3 for its single extra byte.
TEST_F(PublishFile, ARecordFillingTheFirstBlockTakesOneBlockAndOneByteMoreTakesTwo) {
  Append(*A->File, Pattern(PublishFirstCapacity, 1));
  EXPECT_EQ(A->File->GetLastNumber(), 1);
  Append(*A->File, Pattern(PublishFirstCapacity + 1, 1));
  EXPECT_EQ(A->File->GetLastNumber(), 3);
  EXPECT_EQ(ReadAll(*A->File), (std::vector<TORVBytes>{Pattern(PublishFirstCapacity, 1), Pattern(PublishFirstCapacity + 1, 1)}));
}

// The stamp lives only in the session that set it: it survives that session's write, while a new
// opening starts from 0.
TEST_F(PublishFile, TheLastTimeStampIsNotStoredInTheFile) {
  A->File->SetLastTimeStamp(123456789);
  Append(*A->File, Pattern(10, 1));
  A->File->Write(true);
  EXPECT_EQ(A->File->GetLastTimeStamp(), 123456789);
  EXPECT_EQ(NewOpenSession()->File->GetLastTimeStamp(), 0);
}

TEST_F(PublishFile, AReadOutsideTheLogOrFromAContinuationBlockIsRefused) {
  Append(*A->File, Pattern(100, 1));
  const std::string TypeError = "601 The table Orders is corrupt (Invalid published updates log block type found)";
  TORVMemoryStream Stream(0);
  // The 100 bytes fill blocks 1 and 2, so 2 is a continuation block, 3 lies past the end and 0
  // before the first block; all three give the same error.
  for (int32_t Start : {2, 3, 0}) {
    int32_t Block = Start;
    EXPECT_EQ(ErrorOf([&] { A->File->ReadStream(Block, Stream); }), TypeError);
  }
  TORVPublishedUpdatesBlock* First = A->File->GetBlock(1);
  // A size of 64 is the whole block, more than the 51 bytes a first block can hold beside its
  // header.
  First->SetSize(PublishBlockBytes);
  A->File->PutBlock(First);
  int32_t Block = 1;
  EXPECT_EQ(ErrorOf([&] { A->File->ReadStream(Block, Stream); }),
            "601 The table Orders is corrupt (Invalid published updates log block 1 size (64) for start published "
            "updates log block 1)");
}

// A damaged first block may claim a record of 2 GB or more (read back as
// a negative total when it passes the signed range); the read refuses it
// before the stream is sized, and the record reads again once mended.
TEST_F(PublishFile, ATotalLargerThanTheFileIsRefusedBeforeAnythingIsAllocated) {
  // 100 bytes: 51 in block 1 and 49 in block 2, so the file holds at most
  // two blocks' worth.
  Append(*A->File, Pattern(100, 1));
  A->File->Write(true);
  // Both blocks are counted with the smaller continuation header, giving 2 x 55 = 110, so 111 is
  // the smallest claim refused for its size.
  const int32_t FileCapacity = 2 * (PublishBlockBytes - TORVPublishedUpdatesBlock::ContinuationHeaderBytes);
  for (const int32_t Claimed : {INT32_MAX, INT32_MIN, -1, FileCapacity + 1}) {
    SCOPED_TRACE(Claimed);
    TORVPublishedUpdatesBlock* First = A->File->GetBlock(1);
    First->SetTotalSize(Claimed);
    A->File->PutBlock(First);
    A->File->Write(true);
    auto B = NewOpenSession();
    TORVMemoryStream Stream(0);
    int32_t Block = 1;
    EXPECT_EQ(ErrorOf([&] { B->File->ReadStream(Block, Stream); }),
              "601 The table Orders is corrupt (Invalid total size (" + std::to_string(Claimed) +
                  ") for start published updates log block 1)");
    // A refused read leaves the caller's stream empty and its block number where it was.
    EXPECT_EQ(Stream.GetSize(), 0);
    EXPECT_EQ(Block, 1);
  }
  TORVPublishedUpdatesBlock* First = A->File->GetBlock(1);
  First->SetTotalSize(100);
  A->File->PutBlock(First);
  A->File->Write(true);
  EXPECT_EQ(ReadAll(*NewOpenSession()->File), std::vector<TORVBytes>{Pattern(100, 1)});
}

TEST_F(PublishFile, VerifyFindsBrokenChainsWithoutATotalSizeCheckAndRepairsThem) {
  // Record 1 in blocks 1-3, record 2 in block 4.
  Append(*A->File, Pattern(PublishFirstCapacity + 60, 1));
  Append(*A->File, Pattern(5, 2));
  A->File->Write(true);
  auto Change = [&](int32_t Number, const std::function<void(TORVPublishedUpdatesBlock&)>& Apply) {
    TORVPublishedUpdatesBlock* Block = A->File->GetBlock(Number);
    Apply(*Block);
    A->File->PutBlock(Block);
    A->File->Write(true);
  };
  auto Verify = [&](bool Repair) {
    A->Manager->LogLines.clear();
    bool FoundErrors = false;
    EXPECT_TRUE(A->File->Verify(FoundErrors, Repair));
    if (Repair) A->File->Write(true);
    std::vector<TORVString> Findings;
    for (const TORVString& Line : A->Manager->LogLines) {
      // The finding is the text from the first parenthesis after the file extension to the last
      // one in the line, so a number in parentheses inside it, such as (2), is kept.
      const size_t Open = Line.find(u"(", Line.find(u".ORVPbl"));
      Findings.push_back(Line.substr(Open + 1, Line.rfind(u")") - Open - 1));
    }
    EXPECT_EQ(FoundErrors, !Findings.empty());
    return Findings;
  };
  EXPECT_TRUE(Verify(false).empty());
  EXPECT_EQ(A->Manager->StatusLines.back(),
            u"Verifying the table Orders - Verifying published updates (structure-only)...");

  // The chain of record 1 loops back on itself; record 2 claims more than it holds.
  Change(3, [](TORVPublishedUpdatesBlock& B) { B.SetNextNumber(2); });
  // The false total goes unreported: only the loop is expected below, and a repair leaves the 500
  // in place.
  Change(4, [](TORVPublishedUpdatesBlock& B) { B.SetTotalSize(500); });
  const std::vector<TORVString> Expected = {u"Recursive next published updates log block pointer (2)"};
  EXPECT_EQ(Verify(false), Expected);
  EXPECT_EQ(Verify(true), Expected);
  EXPECT_TRUE(Verify(false).empty());
  // The total is put right by hand before reading, since 500 is more than four blocks can hold and
  // the read would refuse it. Record 1 then comes back whole, which shows that the repair cut the
  // loop without losing data.
  Change(4, [](TORVPublishedUpdatesBlock& B) { B.SetTotalSize(5); });
  EXPECT_EQ(ReadAll(*A->File), (std::vector<TORVBytes>{Pattern(PublishFirstCapacity + 60, 1), Pattern(5, 2)}));
}

}  // namespace
}  // namespace orv
