/*
 * Tests replacing one file by another through a file manager, and injecting faults into a memory
 * file manager. The parameterized cases write a scratch file, replace a target with it and read
 * the result through streams opened before or after the replace. The cross-process cases put two
 * managers on one folder: a handle of the first goes on reading its old file until
 * ReopenIfReplaced is asked. A scratch file has to be closed before it is the source of a replace,
 * so the shared writing helper closes its stream.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "storage/orvfilemgr.h"
#include "storage/orvmemfilemgr.h"
#include "storage/orvosfilemgr.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;

// The stream is closed before returning because ReplaceFile refuses a source that is still open.
void WriteText(TORVFileManager& Files, const TORVString& Name, const std::string& Text) {
  auto Stream = Files.CreateFile(Name, TORVFileOptions());
  Stream->Write(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int32_t>(Text.size()));
  Stream->Sync();
  Stream->Close();
}

// Takes the size first, reads from position 0 and cuts the text to the count really read. A
// negative count becomes an empty string through the max with 0. The stream's position is moved,
// so callers must not count on it.
std::string ReadText(TORVFileStream& Stream) {
  std::string Text(static_cast<size_t>(Stream.GetSize()), '\0');
  Stream.SetPosition(0);
  int32_t Got = Stream.Read(reinterpret_cast<uint8_t*>(Text.data()), static_cast<int32_t>(Text.size()));
  Text.resize(static_cast<size_t>(std::max(Got, 0)));
  return Text;
}

// Answering False here lets two managers work on one file at once, as Mine and Theirs do below.
class SharedOSFileManager : public TORVOSFileManager {
 public:
  bool GetExclusiveFileAccess() override { return false; }
};

class SharedBufferedFileManager : public TORVBufferedOSFileManager {
 public:
  bool GetExclusiveFileAccess() override { return false; }
};

// Every kind of file manager: an open stream on the replaced name goes on
// with the new contents, and the scratch name is gone.
class ReplaceFile : public test::TempFolderTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    // The numbers must stay in step with the list in ManagerName. Number 2 is the plain disk
    // manager without the override, so it alone keeps that class's own answer on exclusive access.
    switch (GetParam()) {
      case 0:
        FFiles = std::make_unique<TORVMemoryFileManager>();
        break;
      case 1:
        FFiles = std::make_unique<SharedOSFileManager>();
        break;
      case 2:
        FFiles = std::make_unique<TORVOSFileManager>();
        break;
      default:
        FFiles = std::make_unique<SharedBufferedFileManager>();
        break;
    }
    FFiles->Initialize();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the manager lets go of its files before the
    // base class takes down the folder.
    FFiles->Reset();
    FFiles.reset();
    test::TempFolderTest::TearDown();
  }
  std::unique_ptr<TORVFileManager> FFiles;
};

std::string ManagerName(const ::testing::TestParamInfo<int>& Info) {
  // Indexed by the parameter itself, so a further value in the instantiation needs a name here, or
  // the read runs past the array.
  const char* Names[] = {"Memory", "Disk", "DiskExclusive", "Buffered"};
  return Names[Info.param];
}

INSTANTIATE_TEST_SUITE_P(Managers, ReplaceFile, ::testing::Values(0, 1, 2, 3), ManagerName);

TEST_P(ReplaceFile, OpenStreamsSeeTheNewContents) {
  TORVString Target = PathName("a.dat");
  TORVString Scratch = PathName("a.dat.New");
  WriteText(*FFiles, Target, "old contents");
  // This stream stays open across the replace, so reading through it later shows whether the
  // manager carried it over.
  auto Open = FFiles->OpenFile(Target, TORVFileOptions{foLockable});
  EXPECT_EQ(ReadText(*Open), "old contents");
  WriteText(*FFiles, Scratch, "new");
  FFiles->ReplaceFile(Scratch, Target);
  // The new text has 3 characters against 12 before, so a stream that kept its old size would not
  // give this string.
  EXPECT_EQ(ReadText(*Open), "new");
  EXPECT_FALSE(FFiles->FileExists(Scratch, TORVFileOptions()));
  Open->Close();
  // Opening by name again checks the file under the name, not just the stream that was carried
  // over.
  auto Again = FFiles->OpenFile(Target, TORVFileOptions());
  EXPECT_EQ(ReadText(*Again), "new");
}

TEST_P(ReplaceFile, AMissingTargetIsCreated) {
  WriteText(*FFiles, PathName("b.New"), "fresh");
  FFiles->ReplaceFile(PathName("b.New"), PathName("b.dat"));
  auto Stream = FFiles->OpenFile(PathName("b.dat"), TORVFileOptions());
  EXPECT_EQ(ReadText(*Stream), "fresh");
}

TEST_P(ReplaceFile, AnOpenSourceIsRefused) {
  WriteText(*FFiles, PathName("c.dat"), "old");
  auto Source = FFiles->CreateFile(PathName("c.New"), TORVFileOptions());
  // The error text starts with its number. Comparing four characters, the space included, keeps a
  // longer number such as 6001 from passing.
  EXPECT_EQ(ErrorOf([&] { FFiles->ReplaceFile(PathName("c.New"), PathName("c.dat")); }).substr(0, 4), "600 ");
  Source->Close();
}

using ReplaceFileAcrossProcesses = test::TempFolderTest;

TEST_F(ReplaceFileAcrossProcesses, AnotherManagerReopensOnlyWhenTheNameNamesANewFile) {
  TORVString Target = PathName("x.dat");
  TORVString Scratch = PathName("x.New");
  {
    // Two managers stand for two processes: neither sees the other's files.
    SharedOSFileManager Mine;
    SharedOSFileManager Theirs;
    Mine.Initialize();
    Theirs.Initialize();
    WriteText(Mine, Target, "one");
    auto Open = Mine.OpenFile(Target, TORVFileOptions());
    // Nothing has touched the name yet, so the check answers False and the handle stays as it is.
    EXPECT_FALSE(Open->GetFileObject()->ReopenIfReplaced());
    WriteText(Theirs, Scratch, "two");
    Theirs.ReplaceFile(Scratch, Target);
    // Mine has not been told of the replace, so its handle still reads the file it opened.
    EXPECT_EQ(ReadText(*Open), "one");
    EXPECT_TRUE(Open->GetFileObject()->ReopenIfReplaced());
    EXPECT_EQ(ReadText(*Open), "two");
    // The check that answered True has already moved the handle to the new file, so asking again
    // answers False.
    EXPECT_FALSE(Open->GetFileObject()->ReopenIfReplaced());
  }
}

// Seeded runs of what another process may do to the name between checks
// asked again and again: a check answers True exactly when the name has come
// to name another file, and the handle then reads what the name holds.
TEST_F(ReplaceFileAcrossProcesses, EveryChangeOfWhatTheNameNamesIsSeenHoweverOftenItWasAsked) {
  const uint32_t Seed = test::TestSeed(7201);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVString Target = PathName("m.dat");
  TORVString Scratch = PathName("m.New");
  const std::filesystem::path TargetPath = Folder() / "m.dat";
  const std::filesystem::path AsidePath = Folder() / "m.aside";
  SharedOSFileManager Mine;
  SharedOSFileManager Theirs;
  Mine.Initialize();
  Theirs.Initialize();
  WriteText(Mine, Target, "v0");
  auto Open = Mine.OpenFile(Target, TORVFileOptions());
  // What the handle reads, and what the name holds now.
  std::string Held = "v0";
  std::string Named = "v0";
  bool NameExists = true;
  for (int32_t Step = 1; Step <= 120; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    // Each step has its own text, so Named != Held tells exactly whether the name has come to hold
    // another file.
    const std::string Text = "v" + std::to_string(Step);
    switch (Random() % 5) {
      case 0:  // a replace through the file layer
        WriteText(Theirs, Scratch, Text);
        Theirs.ReplaceFile(Scratch, Target);
        Named = Text;
        NameExists = true;
        break;
      case 1:  // the file renamed away and a new one made under the name
        // The old file lives on under the other name, and a rename over an m.aside from an earlier
        // step replaces that one. With no file under the name there is nothing to move.
        if (NameExists) std::filesystem::rename(TargetPath, AsidePath);
        {
          // The inner block closes the stream, so the text is written out before the checks below.
          std::ofstream Out(TargetPath, std::ios::binary | std::ios::trunc);
          Out << Text;
        }
        Named = Text;
        NameExists = true;
        break;
      case 2:  // the name removed: the handle keeps its file
        if (NameExists) std::filesystem::remove(TargetPath);
        // Named keeps its text, but NameExists alone makes the expected answer False until a later
        // step creates the name again.
        NameExists = false;
        break;
      case 3:  // the file the handle has written in place under its name
        // Truncating and rewriting keeps the same file, so Held and Named change together and no
        // replacement is expected. With both at "v3", step 4 makes both "v4".
        if (NameExists && Named == Held) {
          std::ofstream Out(TargetPath, std::ios::binary | std::ios::trunc);
          Out << Text;
          Named = Text;
          Held = Text;
        }
        break;
      default:
        break;
    }
    // Between 1 and 12 checks: the first may reopen, the rest must answer False.
    const int32_t Asks = 1 + static_cast<int32_t>(Random() % 12);
    const bool Replaced = NameExists && Named != Held;
    EXPECT_EQ(Open->GetFileObject()->ReopenIfReplaced(), Replaced);
    if (Replaced) Held = Named;
    for (int32_t Ask = 1; Ask < Asks; ++Ask) EXPECT_FALSE(Open->GetFileObject()->ReopenIfReplaced());
    EXPECT_EQ(ReadText(*Open), Held);
  }
  Open->Close();
}

TEST(FaultInjection, TheNthOperationFailsAndATornWriteKeepsHalf) {
  test::TFaultMemoryFileManager Files;
  Files.Initialize();
  auto Stream = Files.CreateFile(u"f", TORVFileOptions());
  const uint8_t Bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Counts from here: the first write stores all 8 bytes, the second is torn and stores 4, which
  // makes the size 12. The fault is then used up, so the third write is whole again.
  Files.Faults().FailNext(test::fkWrite, 2, test::fmTorn);
  EXPECT_EQ(Stream->Write(Bytes, 8), 8);
  EXPECT_EQ(Stream->Write(Bytes, 8), 4);
  EXPECT_EQ(Stream->GetSize(), 12);
  EXPECT_EQ(Stream->Write(Bytes, 8), 8);
  // Without a count and a mode the very next write fails and returns -1, while failing flushes and
  // renames raise an error with number 600.
  Files.Faults().FailNext(test::fkWrite);
  EXPECT_EQ(Stream->Write(Bytes, 8), -1);
  Files.Faults().FailNext(test::fkFlush);
  EXPECT_EQ(ErrorOf([&] { Stream->Flush(); }).substr(0, 4), "600 ");
  Stream->Close();
  Files.Faults().FailNext(test::fkRename);
  EXPECT_EQ(ErrorOf([&] { Files.RenameFile(u"f", u"g"); }).substr(0, 4), "600 ");
  // A failed rename must leave the file under its old name.
  EXPECT_TRUE(Files.FileExists(u"f", TORVFileOptions()));
}

}  // namespace
}  // namespace orv
