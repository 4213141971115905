/*
 * Exercises backup and restore of one table file, both as a stream of length-prefixed chunks and
 * as a sibling copy with the suffix .Old. The fixture fills the open table with a known pattern,
 * runs Backup or Restore inside a progress bracket, and reads the results back as raw bytes. The
 * stream tests check the chunk layout, the reported percentages, cancelling, streams cut part-way
 * and damaged lengths. The progress callback and the tests share Percents and StopAfter, so a test
 * that checks the reports clears Percents before each run.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "storage/orvtablefile.h"
#include "tests/storage/orvtabletestfiles.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TTestTableFile;
using test::TTestTableManager;

// Three full 65536-byte chunks hold 196608 bytes, so 200000 leaves a short fourth chunk of 3392.
constexpr int32_t FileSize = 200000;

class TableBackup : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = test::NewSharedOSFileManager();
    Manager = std::make_unique<TTestTableManager>(Files.get(), FolderName());
    File = std::make_unique<TTestTableFile>(Manager.get());
    Manager->Session().SetOnProgress([this](int32_t PercentDone, bool& Continue) {
      Percents.push_back(PercentDone);
      // The current report is already counted here, and the count covers everything since Percents
      // was last cleared, not just the current run.
      Continue = Percents.size() < StopAfter;
    });
  }
  void TearDown() override {
    // File was built on Manager's pointer and Manager on Files', so they go in reverse order,
    // before the base fixture's own teardown.
    File.reset();
    Manager.reset();
    Files.reset();
    test::TempFolderTest::TearDown();
  }

  // The table file, opened, holding Size bytes of a pattern.
  std::string MakeTableFile(int32_t Size) {
    File->CreateAndOpen();
    std::string Bytes(static_cast<size_t>(Size), '\0');
    // Each value fills seven bytes and the pattern repeats every 1757, which does not divide
    // 65536. Chunks therefore start differently, the first with 0 and the second with 9362 % 251 =
    // 75, so swapped or repeated chunks would show up in a comparison.
    for (int32_t Index = 0; Index < Size; ++Index)
      Bytes[static_cast<size_t>(Index)] = static_cast<char>((Index / 7) % 251);
    TORVFileStream& Stream = *File->GetFileStream();
    Stream.SetPosition(0);
    Stream.Write(reinterpret_cast<const uint8_t*>(Bytes.data()), Size);
    // Cuts off whatever the file held beyond Size, so that the returned string is its whole
    // content.
    Stream.SetSize(Size);
    return Bytes;
  }
  // CurrentSize goes in and out by reference and comes back as the table bytes handled so far.
  // FileSize is passed as the total for the percentages even when the table in the test is
  // smaller.
  bool RunBackup(const std::string& Name, int32_t Compression, bool WriteEmpty, int64_t& CurrentSize) {
    auto Target = Files->CreateFile(FolderName() + Utf8ToString(Name), {});
    Manager->Session().StartProgress();
    bool Result = File->Backup(*Target, FileSize, CurrentSize, Compression, WriteEmpty);
    Manager->Session().EndProgress();
    Target->Close();
    return Result;
  }
  bool RunRestore(const std::string& Name, int32_t Compression, int64_t& CurrentSize) {
    auto Source = Files->OpenFile(FolderName() + Utf8ToString(Name), {});
    Manager->Session().StartProgress();
    bool Result = File->Restore(*Source, FileSize, CurrentSize, Compression);
    Manager->Session().EndProgress();
    Source->Close();
    return Result;
  }
  std::string ReadFile(const std::string& Name) {
    std::ifstream In(Folder() / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  void WriteFile(const std::string& Name, const std::string& Bytes) {
    std::ofstream Out(Folder() / Name, std::ios::binary);
    Out << Bytes;
  }
  std::string TableBytes() {
    TORVFileStream& Stream = *File->GetFileStream();
    std::string Bytes(static_cast<size_t>(Stream.GetSize()), '\0');
    Stream.SetPosition(0);
    Stream.Read(reinterpret_cast<uint8_t*>(Bytes.data()), static_cast<int32_t>(Bytes.size()));
    return Bytes;
  }
  static int32_t IntegerAt(const std::string& Bytes, size_t Offset) {
    uint32_t Value = 0;
    // Reads four bytes, lowest first, starting from the highest: 40 0D 00 00 gives 0x0D40, or
    // 3392. The cast to uint8_t keeps a byte above 0x7F from sign-extending over the others.
    for (int Byte = 3; Byte >= 0; --Byte) Value = Value << 8 | static_cast<uint8_t>(Bytes[Offset + Byte]);
    return static_cast<int32_t>(Value);
  }
  // The chunk lengths of a backup stream, the final 0 included.
  static std::vector<int32_t> ChunkLengths(const std::string& Stream) {
    std::vector<int32_t> Lengths;
    size_t Offset = 0;
    while (Offset + 4 <= Stream.size()) {
      int32_t Length = IntegerAt(Stream, Offset);
      Lengths.push_back(Length);
      // A negative length counts as no data, so Offset still moves on by 4 and the loop ends.
      Offset += 4 + static_cast<size_t>(std::max(Length, 0));
    }
    // Fails if a length runs past the end or stray bytes follow the last chunk. An uncompressed
    // full backup takes 200000 + 5 * 4 = 200020 bytes.
    EXPECT_EQ(Offset, Stream.size());
    return Lengths;
  }

  std::unique_ptr<test::TFaultOSFileManager> Files;
  std::unique_ptr<TTestTableManager> Manager;
  std::unique_ptr<TTestTableFile> File;
  std::vector<int32_t> Percents;
  // Far more reports than a test here produces, so nothing is cancelled unless a test lowers it.
  size_t StopAfter = 1000;
};

TEST_F(TableBackup, ChunksOf64KBRestoreTheFileByteForByte) {
  const std::string Original = MakeTableFile(FileSize);
  for (int32_t Compression : {0, 6}) {
    const std::string Name = "backup" + std::to_string(Compression);
    int64_t CurrentSize = 0;
    Percents.clear();
    EXPECT_TRUE(RunBackup(Name, Compression, false, CurrentSize));
    // Counts table bytes, not stream bytes, so the figure is the same with and without
    // compression.
    EXPECT_EQ(CurrentSize, FileSize);
    // Between the 0 and 100 of the progress bracket, one report per chunk.
    EXPECT_EQ(Percents, (std::vector<int32_t>{0, 32, 65, 98, 100, 100})) << Compression;
    const std::string Stream = ReadFile(Name);
    const std::vector<int32_t> Lengths = ChunkLengths(Stream);
    if (Compression == 0) {
      EXPECT_EQ(Lengths, (std::vector<int32_t>{65536, 65536, 65536, 3392, 0}));
      // Each chunk is the file's bytes as they are.
      EXPECT_EQ(Stream.substr(4, 65536), Original.substr(0, 65536));
      // Three whole chunks take 65540 bytes each with their lengths, and the last 4 skips the
      // fourth chunk's own length.
      EXPECT_EQ(Stream.substr(3 * 65540 + 4, 3392), Original.substr(3 * 65536));
    } else {
      // Stops the test on a wrong count, because the lines below index up to Lengths[4].
      ASSERT_EQ(Lengths.size(), 5u);
      for (size_t Index = 0; Index < 4; ++Index) {
        EXPECT_GT(Lengths[Index], 0);
        EXPECT_LT(Lengths[Index], 65536);
      }
      EXPECT_EQ(Lengths[4], 0);
    }

    // Restore puts back exactly the file, whatever it held before.
    File->GetFileStream()->SetSize(10);
    CurrentSize = 0;
    Percents.clear();
    EXPECT_TRUE(RunRestore(Name, Compression, CurrentSize));
    EXPECT_EQ(CurrentSize, FileSize);
    // One more for the closing 0.
    EXPECT_EQ(Percents, (std::vector<int32_t>{0, 32, 65, 98, 100, 100, 100}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 200000-byte strings.
    EXPECT_TRUE(TableBytes() == Original) << Compression;
  }
}

TEST_F(TableBackup, AnEmptyPartOrACancelledBackupStillEndsWithZero) {
  const std::string Original = MakeTableFile(FileSize);
  int64_t CurrentSize = 0;
  EXPECT_TRUE(RunBackup("empty", 0, true, CurrentSize));
  EXPECT_EQ(ReadFile("empty"), std::string(4, '\0'));
  EXPECT_EQ(CurrentSize, 0);
  EXPECT_TRUE(RunRestore("empty", 0, CurrentSize));
  EXPECT_EQ(File->GetFileStream()->GetSize(), 0);

  // The empty restore has just cut the table to nothing, so it is filled again.
  MakeTableFile(FileSize);
  // The bracket's first report, then the first chunk's asks to stop.
  StopAfter = 2;
  EXPECT_FALSE(RunBackup("cancelled", 0, false, CurrentSize));
  EXPECT_EQ(ChunkLengths(ReadFile("cancelled")), (std::vector<int32_t>{65536, 0}));
  // A cancelled restore keeps the chunks restored so far.
  StopAfter = 1000;
  CurrentSize = 0;
  // The cancelled stream ends with its 0 like a full one, so restoring it succeeds and leaves a
  // table of 65536 bytes.
  EXPECT_TRUE(RunRestore("cancelled", 0, CurrentSize));
  EXPECT_TRUE(TableBytes() == Original.substr(0, 65536));
}

// A restore that stops part-way, at any chunk, leaves the file whole in
// length with a header that says Writing, so that its next open reports
// the interrupted write instead of reading a cut file as good; a whole
// restore gives back the header's byte as it was backed up.
TEST_F(TableBackup, ARestoreStoppedPartWayLeavesTheHeaderSayingWriting) {
  // The last byte of the common header, which reads 1 while a write is unfinished.
  constexpr size_t WritingByte = TORVTableFileManager::CommonHeaderSize - 1;
  std::string Original = MakeTableFile(FileSize);
  // The pattern may put any value here, so it is cleared to make the backup carry a header at
  // rest.
  Original[WritingByte] = '\0';
  File->GetFileStream()->SetPosition(0);
  // Rewriting 64 bytes reaches the flag only while CommonHeaderSize is at most 64.
  File->GetFileStream()->Write(reinterpret_cast<const uint8_t*>(Original.data()), 64);
  int64_t CurrentSize = 0;
  ASSERT_TRUE(RunBackup("good", 0, false, CurrentSize));
  const std::string Good = ReadFile("good");
  for (size_t Chunk : {size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(Chunk);
    // The stream cut inside the chunk after the first Chunk whole ones.
    WriteFile("cut", Good.substr(0, Chunk * 65540 + 100));
    CurrentSize = 0;
    EXPECT_NE(ErrorOf([&] { RunRestore("cut", 0, CurrentSize); }), "no error");
    const std::string Left = TableBytes();
    ASSERT_GE(Left.size(), Chunk * 65536);
    EXPECT_EQ(Left[WritingByte], '\1');
    // The comparison starts just past the flag, which differs from the original at this point, and
    // covers only the chunks that arrived whole.
    EXPECT_TRUE(Left.substr(WritingByte + 1, Chunk * 65536 - WritingByte - 1) ==
                Original.substr(WritingByte + 1, Chunk * 65536 - WritingByte - 1));
  }
  CurrentSize = 0;
  EXPECT_TRUE(RunRestore("good", 0, CurrentSize));
  EXPECT_TRUE(TableBytes() == Original);
}

TEST_F(TableBackup, ACorruptChunkLengthIsARestoreError) {
  MakeTableFile(1000);
  int64_t CurrentSize = 0;
  EXPECT_TRUE(RunBackup("good", 0, false, CurrentSize));
  const std::string Good = ReadFile("good");
  const std::string Expected = "1301 Error restoring the database Sales (Error reading the file " +
                               (Folder() / "Orders.ORVTbl").string() + " from the backup)";
  auto WithLength = [&](int32_t Length) {
    std::string Bytes = Good;
    // Writes the length lowest byte first over the first chunk's own, so 65537 becomes 01 00 01
    // 00.
    for (int Byte = 0; Byte < 4; ++Byte) Bytes[static_cast<size_t>(Byte)] = static_cast<char>(Length >> (8 * Byte));
    return Bytes;
  };
  struct TCase {
    const char* Name;
    std::string Stream;
    int32_t Compression;
  };
  // The good stream is 1008 bytes: a length of 1000, the data and the closing 0. So 5000 is within
  // the chunk limit but exceeds what follows, 65537 is one over the limit, and the cut stream has
  // 496 of its 1000 data bytes. All must give the same error text.
  const std::vector<TCase> Cases = {
      {"huge", WithLength(0x7FFFFFFF), 0},
      {"negative", WithLength(-5), 0},
      {"past the end", WithLength(5000), 0},
      {"longer than a chunk", WithLength(65537), 0},
      {"cut short", Good.substr(0, 500), 0},
  };
  for (const TCase& Case : Cases) {
    WriteFile("bad", Case.Stream);
    CurrentSize = 0;
    EXPECT_EQ(ErrorOf([&] { RunRestore("bad", Case.Compression, CurrentSize); }), Expected) << Case.Name;
  }
  // Bytes that do not decompress: the compression error, named as a restore
  // error of the file.
  WriteFile("bad", Good);
  // The stream was written uncompressed, so reading it with compression 6 feeds plain pattern
  // bytes to the decompressor.
  const std::string Failure = ErrorOf([&] { RunRestore("bad", 6, CurrentSize); });
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(Failure.rfind("1301 Error restoring the database Sales (Unknown error occurred with the file ", 0), 0u)
      << Failure;
}

TEST_F(TableBackup, BackupCopiesPutTheFileBack) {
  const std::string Original = MakeTableFile(5000);
  // Beside the open file: an identical copy, the file untouched.
  File->CreateBackupCopy(false);
  EXPECT_EQ(ReadFile("Orders.ORVTbl.Old"), Original);
  EXPECT_TRUE(TableBytes() == Original);
  // Shortens the table so that the restore has to bring back both length and content.
  File->GetFileStream()->SetSize(100);
  File->RestoreBackupCopy(false);
  EXPECT_TRUE(TableBytes() == Original);
  File->DropBackupCopy();
  EXPECT_FALSE(std::filesystem::exists(Folder() / "Orders.ORVTbl.Old"));

  // By renaming, with the file closed.
  File->Close();
  File->CreateBackupCopy(true);
  EXPECT_FALSE(std::filesystem::exists(Folder() / "Orders.ORVTbl"));
  EXPECT_EQ(ReadFile("Orders.ORVTbl.Old"), Original);
  // Puts another file under the table's name, so the restore must replace it rather than rename
  // into a free place.
  WriteFile("Orders.ORVTbl", "replaced");
  File->RestoreBackupCopy(true);
  EXPECT_EQ(ReadFile("Orders.ORVTbl"), Original);
  // Restoring by rename uses up the copy, so no DropBackupCopy is needed.
  EXPECT_FALSE(std::filesystem::exists(Folder() / "Orders.ORVTbl.Old"));
}

}  // namespace
}  // namespace orv
