/*
 * Checks files kept in memory as a series of chunks, both through streams with a position and
 * through the file object's reads and writes at an offset. The chunk counts expected here fit
 * chunks of 16384 bytes. The rule tested most is that a byte never written, or cut off and exposed
 * again, reads as zero, first with fixed sizes and then in a seeded run against a byte vector. The
 * remaining tests cover missing names and how long contents last.
 */
#include "storage/orvmemfilemgr.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class MemoryFiles : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so tests can reuse a file name. Streams are
  // locals of the test bodies and are closed before Reset runs.
  void SetUp() override { Manager.Initialize(); }
  void TearDown() override { Manager.Reset(); }

  // The cast is unchecked, so it holds just for streams that came from this memory file manager.
  TORVMemoryFile* FileOf(TORVFileStream& Stream) { return static_cast<TORVMemoryFile*>(Stream.GetFileObject()); }

  TORVMemoryFileManager Manager;
};

TEST_F(MemoryFiles, WritesSpanChunksAndReadsAreCutAtTheEnd) {
  auto Stream = Manager.CreateFile(u"/data/M.ORVTbl", TORVFileOptions());
  uint8_t One = 42;
  // Offset 16384 is the first byte of the second chunk, so one byte makes the size 16385 and the
  // chunk count 2, though nothing was written to the first chunk.
  EXPECT_EQ(Stream->GetFileObject()->Write(16384, 1, &One), 1);
  EXPECT_EQ(Stream->GetSize(), 16385);
  EXPECT_EQ(FileOf(*Stream)->GetChunkCount(), 2);

  TORVBytes Buffer(10, 0xEE);
  // Ten bytes are asked for but 16385 - 16380 = 5 remain. The 0xEE filling shows that the four
  // zeros come from the read and were not in the buffer before.
  EXPECT_EQ(Stream->GetFileObject()->Read(16380, 10, Buffer.data()), 5);
  EXPECT_EQ(TORVBytes(Buffer.begin(), Buffer.begin() + 5), (TORVBytes{0, 0, 0, 0, 42}));
  EXPECT_EQ(Stream->GetFileObject()->Read(16385, 10, Buffer.data()), 0);
  EXPECT_EQ(Stream->GetFileObject()->Read(-1, 10, Buffer.data()), 0);
  EXPECT_EQ(Stream->GetFileObject()->Write(0, 0, &One), 0);
  // A negative count is handed back unchanged and writes nothing.
  EXPECT_EQ(Stream->GetFileObject()->Write(0, -3, &One), -3);
  // An end past the largest offset is refused and leaves the size alone.
  TORVBytes Four(4, 1);
  EXPECT_EQ(Stream->GetFileObject()->Write(INT64_MAX - 1, 4, Four.data()), -1);
  EXPECT_EQ(Stream->GetSize(), 16385);

  // A span across a chunk boundary, through the stream's position.
  TORVBytes Data(40000);
  // Since 251 does not divide the chunk size, the pattern starts differently in each chunk, and
  // mixed-up chunks would not compare equal.
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I % 251);
  Stream->SetPosition(100);
  EXPECT_EQ(Stream->Write(Data, 0, 40000), 40000);
  EXPECT_EQ(Stream->GetPosition(), 40100);
  TORVBytes Back(40000);
  Stream->SetPosition(100);
  EXPECT_EQ(Stream->Read(Back, 0, 40000), 40000);
  EXPECT_EQ(Back, Data);
}

TEST_F(MemoryFiles, ShrinkingKeepsChunksAndRegrowingShowsZeros) {
  auto Stream = Manager.CreateFile(u"/data/M.ORVTbl", TORVFileOptions());
  TORVBytes Data(50000, 0xAB);
  Stream->Write(Data, 0, 50000);
  EXPECT_EQ(FileOf(*Stream)->GetChunkCount(), 4);
  // Chunks are kept on this shrink, so the old 0xAB bytes beyond 100 must not reappear when the
  // file grows again.
  Stream->SetSize(100);
  EXPECT_EQ(Stream->GetSize(), 100);
  EXPECT_EQ(FileOf(*Stream)->GetChunkCount(), 4);

  Stream->SetSize(300);
  TORVBytes Back(300);
  Stream->SetPosition(0);
  EXPECT_EQ(Stream->Read(Back, 0, 300), 300);
  EXPECT_EQ(TORVBytes(Back.begin() + 100, Back.end()), TORVBytes(200, 0));
  uint8_t One = 1;
  // This grows the file from 300 to 40001 bytes. Offsets 39990 to 39999 held 0xAB before the
  // shrink and must now read as zeros.
  Stream->GetFileObject()->Write(40000, 1, &One);
  Stream->GetFileObject()->Read(39990, 10, Back.data());
  EXPECT_EQ(TORVBytes(Back.begin(), Back.begin() + 10), TORVBytes(10, 0));

  // Size 0 gives up the chunks, unlike the shrink to 100 above.
  Stream->SetSize(0);
  EXPECT_EQ(FileOf(*Stream)->GetChunkCount(), 0);
}

// Seeded writes (also past the end), size changes and reads over chunk
// bounds against a byte vector: bytes never written, and bytes cut off
// and exposed again, read as zeros.
TEST_F(MemoryFiles, RandomWritesSizesAndReadsMatchAByteModel) {
  const uint32_t Seed = test::TestSeed(73105);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Stream = Manager.CreateFile(u"/data/R.ORVTbl", TORVFileOptions());
  TORVFile& File = *Stream->GetFileObject();
  std::vector<uint8_t> Model;
  // Offsets stay below five chunks and counts reach two chunks, so operations often cross a chunk
  // bound or lie past the end.
  constexpr int64_t Span = 5 * TORVMemoryFile::ChunkSize;
  for (int Step = 0; Step < 400; ++Step) {
    const int64_t Offset = static_cast<int64_t>(Random() % Span);
    const int32_t Count = static_cast<int32_t>(Random() % (2 * TORVMemoryFile::ChunkSize)) + 1;
    switch (Random() % 3) {
      case 0: {
        std::vector<uint8_t> Bytes(static_cast<size_t>(Count));
        // Values run from 1 to 255, so a zero read back can only be a byte that was not written or
        // was cut off.
        for (uint8_t& Byte : Bytes) Byte = static_cast<uint8_t>(Random() % 255 + 1);
        ASSERT_EQ(File.Write(Offset, Count, Bytes.data()), Count);
        // The vector's resize fills the gap between the old end and Offset with zeros, which is
        // just what the file must show there.
        if (Model.size() < static_cast<size_t>(Offset + Count)) Model.resize(static_cast<size_t>(Offset + Count));
        std::copy(Bytes.begin(), Bytes.end(), Model.begin() + Offset);
        break;
      }
      case 1:
        File.SetFileSize(Offset);
        Model.resize(static_cast<size_t>(Offset));
        break;
      default: {
        std::vector<uint8_t> Read(static_cast<size_t>(Count), 0xEE);
        // Past the end the difference would be negative: with 100 bytes and offset 300 it is -200,
        // while the read returns 0.
        const int64_t Expected =
            Offset > static_cast<int64_t>(Model.size()) ? 0 : std::min<int64_t>(Count, Model.size() - Offset);
        ASSERT_EQ(File.Read(Offset, Count, Read.data()), Expected) << "step " << Step;
        ASSERT_TRUE(std::equal(Read.begin(), Read.begin() + Expected, Model.begin() + Offset)) << "step " << Step;
      }
    }
    ASSERT_EQ(File.GetFileSize(), static_cast<int64_t>(Model.size())) << "step " << Step;
  }
}

TEST_F(MemoryFiles, UnknownNamesCannotBeOpenedRenamedOrDeleted) {
  struct Case {
    const char* What;
    std::function<void()> Call;
  };
  const Case Cases[] = {
      {"open", [&] { Manager.OpenFile(u"/data/none", TORVFileOptions()); }},
      {"rename", [&] { Manager.RenameFile(u"/data/none", u"/data/other"); }},
      {"delete", [&] { Manager.DeleteFile(u"/data/none"); }},
  };
  for (const Case& C : Cases) {
    // Caught by hand so that both the error code and the message, which names the missing file,
    // can be checked.
    try {
      C.Call();
      ADD_FAILURE() << C.What << " succeeded";
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), 600) << C.What;
      EXPECT_EQ(E.ErrorMsg(), u"File manager error (File /data/none not found)") << C.What;
    }
  }
  EXPECT_NE(Manager.CreateFile(u"/data/none", TORVFileOptions()), nullptr);
}

TEST_F(MemoryFiles, ContentsOutliveTheLastStreamUnlessTemporary) {
  TORVBytes Data{1, 2, 3};
  // Each returned stream is a temporary that closes at the end of its statement, so the file
  // without foTemporary must outlive its last stream and the other must vanish with it.
  Manager.CreateFile(u"/data/keep", TORVFileOptions())->Write(Data, 0, 3);
  Manager.CreateFile(u"/data/temp", TORVFileOptions{foTemporary})->Write(Data, 0, 3);
  // The file was created as "keep", so this lookup also shows that names ignore case.
  EXPECT_TRUE(Manager.FileExists(u"/data/KEEP", TORVFileOptions()));
  EXPECT_FALSE(Manager.FileExists(u"/data/temp", TORVFileOptions()));
  EXPECT_EQ(Manager.FileSize(u"/data/keep", TORVFileOptions()), 3);

  auto Stream = Manager.OpenFile(u"/data/keep", TORVFileOptions());
  TORVBytes Back(3);
  EXPECT_EQ(Stream->Read(Back, 0, 3), 3);
  EXPECT_EQ(Back, Data);
  Stream.reset();
  // Creating the name again empties it.
  EXPECT_EQ(Manager.CreateFile(u"/data/keep", TORVFileOptions())->GetSize(), 0);
}

}  // namespace
}  // namespace orv
