/*
 * Drives a table file made of a header and numbered 64-byte buffers through creation, caching,
 * read ahead, grouped writes, transactions and interrupted writes. Most tests pair a manager with
 * a file in a TTableSession: one session stamps buffers with Put(Number, Generation) and writes
 * them, and a second one opens the same file and reads the stamps back with GenerationOf. The
 * header's next number, update counter and Writing flag link the sessions, since they tell a
 * reader how many buffers exist, whether its cache is stale and whether a write was cut off. The
 * crash and fault tests stop a write partway and accept either a refusal to open or the image of a
 * whole generation. A separate short test at the end covers the text form of key values.
 */
#include "storage/orvtablefile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvcontainedvalue.h"
#include "core/orvkeyvalues.h"
#include "core/orvtypefunc.h"
#include "storage/orvmemfilemgr.h"
#include "tests/storage/orvtabletestfiles.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TTestTableFile;
using test::TTestTableManager;

using TFaultBufferedOSFileManager = test::TFaultFileManager<TORVBufferedOSFileManager, TORVBufferedOSFile>;

// Compared as a whole string by the killed-writer and the fault tests, so a change to any word of
// the engine's message or to its number fails both groups.
constexpr char RepairRequired[] =
    "100 There is an error in the metadata for the table Orders (A write operation did not complete and a repair "
    "is required)";

// One session's table manager and its file.
struct TTableSession {
  // The order of these two members matters: File is built from Manager.get(), so Manager has to be
  // constructed first, and by the reverse order of destruction it also outlives File.
  std::unique_ptr<TTestTableManager> Manager;
  std::unique_ptr<TTestTableFile> File;

  // Creates or opens nothing on disk. The shared default password lets one session read an
  // encrypted file that another wrote without either test line naming it.
  TTableSession(TORVFileManager* Files, const TORVString& Folder, bool Encrypted = false,
                const TORVString& Password = u"secret")
      : Manager(std::make_unique<TTestTableManager>(Files, Folder, Encrypted, Password)),
        File(std::make_unique<TTestTableFile>(Manager.get())) {}
};

// Gives each test its own folder and one file manager that all its sessions go through, so two
// sessions in a test meet in the same Orders.ORVTbl.
class TableFile : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = test::NewSharedOSFileManager();
  }
  // The file comes back unopened, which leaves the test room to change the manager's settings or
  // MaxBuffers before it calls CreateAndOpen or Open.
  std::unique_ptr<TTableSession> NewSession(bool Encrypted = false, const TORVString& Password = u"secret") {
    return std::make_unique<TTableSession>(Files.get(), FolderName(), Encrypted, Password);
  }
  // Goes to the disk through a plain stream and not through a session, so it shows only what has
  // been written out, never what sits in a cache. A file that cannot be opened gives an empty
  // string.
  std::string ReadBytes() {
    std::ifstream In(Folder() / "Orders.ORVTbl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  // Reads a little-endian integer by starting at the highest byte: 78 56 34 12 becomes 0x12,
  // 0x1234, 0x123456 and then 0x12345678. The cast to uint8_t stops bytes of 0x80 and above from
  // being sign-extended into the higher bits. The offset is not checked, so Bytes must hold at
  // least Offset + 4 bytes.
  static int32_t IntegerAt(const std::string& Bytes, size_t Offset) {
    uint32_t Value = 0;
    for (int Byte = 3; Byte >= 0; --Byte) Value = Value << 8 | static_cast<uint8_t>(Bytes[Offset + Byte]);
    return static_cast<int32_t>(Value);
  }

  // Sessions keep only a raw pointer to this manager. They are locals of the test bodies, so they
  // are gone before the fixture and its manager are destroyed.
  std::unique_ptr<test::TFaultOSFileManager> Files;
};

// The buffers start at offset 1024, while a fresh file holds just the 64 bytes of header fields.
// The first buffer write therefore takes the size from 64 straight to 1024 plus 64 for each
// buffer.
TEST_F(TableFile, ANewFileIsItsHeaderUntilTheFirstBufferIsWritten) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  std::string Bytes = ReadBytes();
  // An ASSERT rather than an EXPECT, because the lines below index into Bytes and would run past
  // the end of a shorter file.
  ASSERT_EQ(Bytes.size(), 64u);
  EXPECT_EQ(static_cast<uint32_t>(IntegerAt(Bytes, 0)), 0x12345678u);
  EXPECT_EQ(IntegerAt(Bytes, 20), 1);  // character set
  EXPECT_EQ(IntegerAt(Bytes, 41), 1);  // update counter
  EXPECT_EQ(IntegerAt(Bytes, 45), 0);  // free chain
  EXPECT_EQ(IntegerAt(Bytes, 49), 1);  // next number
  EXPECT_EQ(Bytes[53], 0);             // Writing
  // Creating the file has to leave exactly one event in the manager's log; the entry is then
  // checked field by field.
  ASSERT_EQ(A->Manager->Events.size(), 1u);
  EXPECT_EQ(A->Manager->Events[0].Category, 1);
  EXPECT_EQ(A->Manager->Events[0].FunctionCode, 123);
  EXPECT_EQ(StringToUtf8(A->Manager->Events[0].Description),
            "The table file " + (Folder() / "Orders.ORVTbl").string() +
                " was not present on disk and was automatically created");

  // Two new buffers move the next number from 1 to 3, and writing both in one go raises the update
  // counter by one, from 1 to 2, not once per buffer.
  A->File->Put(1, 5);
  A->File->Put(2, 5);
  EXPECT_TRUE(A->File->Write(true));
  Bytes = ReadBytes();
  EXPECT_EQ(Bytes.size(), 1024u + 2 * 64u);
  EXPECT_EQ(IntegerAt(Bytes, 41), 2);
  EXPECT_EQ(IntegerAt(Bytes, 49), 3);
  EXPECT_EQ(Bytes[53], 0);
  // Nothing changed: nothing is written.
  EXPECT_FALSE(A->File->Write(true));
  // The counter is what other sessions compare to detect a change, so a write with nothing to put
  // down must leave it at 2 or they would drop their caches for no reason.
  EXPECT_EQ(IntegerAt(ReadBytes(), 41), 2);
  A->File->CheckInvariants();
}

// The parameter says whether the table is encrypted; the tests of this suite run once with each
// value.
class TableFileEncryption : public TableFile, public ::testing::WithParamInterface<bool> {};

TEST_P(TableFileEncryption, BuffersAndHeaderRoundTrip) {
  const bool Encrypted = GetParam();
  {
    auto A = NewSession(Encrypted);
    A->File->CreateAndOpen();
    // This is the file's own generation, apart from the stamps in the buffers. It has to come back
    // as 9 right after Open, before B reads a buffer.
    A->File->Generation = 9;
    // Number % 3 gives the stamps 1, 2, 0, 1 and so on, so neighbouring buffers differ and one
    // dealt under its neighbour's number would be noticed.
    for (int32_t Number = 1; Number <= 20; ++Number) A->File->Put(Number, Number % 3);
    A->File->Write(true);
    A->File->Close();
  }
  std::string Bytes = ReadBytes();
  ASSERT_EQ(Bytes.size(), 1024u + 20 * 64u);
  // Enciphered, the pattern of buffer 1 is nowhere in the file.
  std::string Plain;
  // The pattern is taken from index 4 on, as in the other byte comparisons here, which leave the
  // first four bytes of a buffer out. Buffer 1 was stamped 1 % 3 = 1, hence PatternByte(1, 1,
  // Index).
  for (int32_t Index = 4; Index < 64; ++Index) Plain += static_cast<char>(TTestTableFile::PatternByte(1, 1, Index));
  // Checks both ways at once: the plain file must contain the pattern and the encrypted one must
  // not.
  EXPECT_EQ(Bytes.find(Plain) != std::string::npos, !Encrypted);
  // The header is covered too. After 20 buffers the next number is 21, readable at offset 49 of a
  // plain file, while in an encrypted one those four bytes must read as something else.
  EXPECT_EQ(IntegerAt(Bytes, 49) == 21, !Encrypted);

  auto B = NewSession(Encrypted);
  B->File->Open();
  EXPECT_EQ(B->File->Generation, 9);
  EXPECT_EQ(B->File->GetLastNumber(), 20);
  EXPECT_EQ(B->File->GetEncrypted(), Encrypted);
  for (int32_t Number = 1; Number <= 20; ++Number) EXPECT_EQ(B->File->GenerationOf(Number), Number % 3) << Number;
  B->File->CheckInvariants();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, TableFileEncryption, ::testing::Bool());

// Each case writes a file under one set of settings and opens it under another that differs in a
// single point, so the detail in the error shows which check refused it.
TEST_F(TableFile, AHeaderThatDoesNotMatchTheEngineOrTheCatalogIsRefused) {
  const std::string Prefix = "100 There is an error in the metadata for the table Orders (";
  struct TCase {
    const char* Name;
    bool WrittenEncrypted;
    // Applied to the reader's manager after its file object exists but before Open, so the header
    // has to be compared with the settings as they stand at opening.
    std::function<void(TTestTableManager&)> Change;
    std::string Detail;
    // Does nothing by default. The signature case needs it because both sides there must carry a
    // signature of their own.
    std::function<void(TTestTableManager&)> WriterChange = [](TTestTableManager&) {};
  };
  // WrittenEncrypted sets up both sessions alike, so in the two encryption status cases the
  // mismatch comes from Change alone.
  const std::vector<TCase> Cases = {
      {"wrong password", true, [](TTestTableManager& M) { M.Settings().SetEncryptionPassword(u"other"); },
       "The encryption password does not match the default or current engine encryption password, which may be "
       "caused by the character set not matching the character set in use by the engine"},
      {"plain file of an encrypted table", false, [](TTestTableManager& M) { M.Table().SetEncrypted(true); },
       "The encryption status does not match the encryption status in the configuration or catalog"},
      {"encrypted file of a plain table", true, [](TTestTableManager& M) { M.Table().SetEncrypted(false); },
       "The encryption status does not match the encryption status in the configuration or catalog"},
      {"other character set", false, [](TTestTableManager& M) { M.Settings().SetCharacterSet(0); },
       "The character set does not match the character set in use by the engine"},
      {"other signature", false, [](TTestTableManager& M) { M.Settings().SetSignature(u"another engine"); },
       "The signature does not match the default or current engine signature",
       [](TTestTableManager& M) { M.Settings().SetSignature(u"first engine"); }},
      {"other structure", false, [](TTestTableManager& M) { M.Table().AssignCheckSum(1); },
       "The internal structure does not match the structure in the catalog"},
  };
  for (const TCase& Case : Cases) {
    // Without this the next round would meet the file of the round before, written under other
    // settings, instead of creating its own.
    std::filesystem::remove(Folder() / "Orders.ORVTbl");
    {
      auto A = NewSession(Case.WrittenEncrypted);
      // Comes before Initialize and CreateAndOpen so that the header is written with the changed
      // signature.
      Case.WriterChange(*A->Manager);
      A->File->Initialize();
      A->File->CreateAndOpen();
      A->File->Put(1, 1);
      A->File->Write(true);
      A->File->Close();
    }
    auto B = NewSession(Case.WrittenEncrypted);
    Case.Change(*B->Manager);
    EXPECT_EQ(ErrorOf([&] { B->File->Open(); }), Prefix + Case.Detail + ")") << Case.Name;
    // A refused opening must leave the file closed, not half open with a header it rejected.
    EXPECT_FALSE(B->File->GetOpened()) << Case.Name;
  }
  // A structure change in progress accepts the old checksum.
  auto C = NewSession();
  // C opens the file left by the last case, which was written plain and with the default
  // signature. A case added after it that writes its file in another way would make this check
  // fail for the wrong reason.
  C->Manager->Table().AssignCheckSum(1);
  C->Manager->Table().SetObjectState({osUpdatingCheckSum});
  EXPECT_EQ(ErrorOf([&] { C->File->Open(); }), "no error");
}

TEST_F(TableFile, AnotherSessionsWriteDropsTheCacheAndTheReadRestarts) {
  auto A = NewSession();
  auto B = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 4; ++Number) A->File->Put(Number, 1);
  A->File->Write(true);

  B->File->Open();
  // Brings buffer 1 into B's cache but leaves buffer 3 out, which the miss further down depends
  // on.
  EXPECT_EQ(B->File->GenerationOf(1), 1);
  // B holds buffer 1 while A changes the table.
  TORVTableFileBuffer* Held = B->File->Get(1);
  A->File->StartWriting();
  A->File->Put(1, 2);
  A->File->Put(3, 2);
  A->File->Write(true);

  // A cached buffer is served as it is; the next uncached read finds the
  // change, drops the cache and asks the caller to start again.
  bool FoundChanges = false;
  // Unlike Get, TryGet does not start over by itself: a null result together with FoundChanges set
  // means the caller has to repeat its read from the beginning.
  EXPECT_EQ(B->File->TryGet(3, FoundChanges), nullptr);
  EXPECT_TRUE(FoundChanges);
  // Buffer 1 is still held at this point, yet it no longer counts: dropping the cache takes held
  // buffers out of it as well.
  EXPECT_EQ(B->File->GetBufferCount(), 0);
  B->File->CheckInvariants();
  // The dropped buffer stays whole for its holder until it is put back.
  EXPECT_EQ(Held->GetNumber(), 1);
  EXPECT_EQ(Held->GetBufferStream().GetMemory()[10], TTestTableFile::PatternByte(1, 1, 10));
  // A dropped buffer still has to be released by its holder, and the invariants must hold both
  // before and after it goes back.
  B->File->Release(Held);
  B->File->CheckInvariants();
  // Buffers 1 and 3 carry A's second generation while 2 keeps the first, so B read the new state
  // and not a mixture with its old cache.
  EXPECT_EQ(B->File->GenerationOf(3), 2);
  EXPECT_EQ(B->File->GenerationOf(1), 2);
  EXPECT_EQ(B->File->GenerationOf(2), 1);
  EXPECT_EQ(B->File->GetUpdateCounter(), A->File->GetUpdateCounter());
}

TEST_F(TableFile, AChangeCheckKeepsTheSessionsUnsavedChanges) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 4; ++Number) A->File->Put(Number, 1);
  A->File->Write(true);
  // Empties the cache so that the read of buffer 2 below is a real miss and has to look at the
  // file.
  A->File->FreeBuffers(false);
  // New buffers not yet written: a cache miss checks for changes.
  A->File->Put(5, 2);
  A->File->Put(6, 2);
  EXPECT_EQ(A->File->GenerationOf(2), 1);
  EXPECT_FALSE(A->File->CheckForChanges());
  // The header on disk still says 5, since only four buffers were written. Taking that header over
  // during the check would lose the numbers 5 and 6 handed out in memory.
  EXPECT_EQ(A->File->GetNextNumber(), 7);
  A->File->Put(7, 2);
  A->File->CheckInvariants();
  A->File->Write(true);

  auto B = NewSession();
  B->File->Open();
  EXPECT_EQ(B->File->GetLastNumber(), 7);
  EXPECT_EQ(B->File->GenerationOf(6), 2);
  EXPECT_EQ(B->File->GenerationOf(7), 2);
}

TEST_F(TableFile, ReadAheadFillsTheCacheInTheDirectionOfTravel) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 4);
  A->File->Write(true);
  A->File->Close();

  for (int32_t Direction : {1, -1}) {
    auto B = NewSession();
    B->File->Open();
    // Picked so that a run of four lies inside buffers 1 to 10 either way: 3, 4, 5, 6 going up and
    // 8, 7, 6, 5 going down.
    const int32_t Start = Direction == 1 ? 3 : 8;
    // The first Get misses and fetches the whole run in one read, which gives one read, one miss
    // and four cached buffers. The checks after the loop repeat the counts to show that the three
    // follow-up buffers cost nothing more.
    B->File->Release(B->File->Get(Start, true, Direction));
    EXPECT_EQ(B->File->GetReads(), 1);
    EXPECT_EQ(B->File->GetBufferCount(), 4);
    // The next three buffers in the direction of travel are hits.
    for (int32_t Step = 1; Step <= 3; ++Step)
      EXPECT_EQ(B->File->GenerationOf(Start + Step * Direction), 4) << Direction << " " << Step;
    EXPECT_EQ(B->File->GetReads(), 1);
    EXPECT_EQ(B->File->GetMisses(), 1);
    B->File->CheckInvariants();
  }
}

TEST_F(TableFile, AFileCutShorterThanItsHeaderSaysGivesTheBuffersItHoldsAndRefusesTheRest) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 1);
  A->File->Write(true);
  A->File->Close();
  // B has to open while the file is still whole, because a header that counts more buffers than
  // the file holds is accepted only in repair.
  auto B = NewSession();
  B->File->Open();
  // The file loses its last two buffers behind the open header's back.
  std::filesystem::resize_file(Folder() / "Orders.ORVTbl", 1024 + 8 * TTestTableFile::BufferBytes);

  // A read ahead over the cut keeps the buffers before it.
  B->File->Release(B->File->Get(7, true, 1));
  // The run from 7 would cover 7 to 10, but the file now ends after buffer 8, so only two buffers
  // may enter the cache.
  EXPECT_EQ(B->File->GetBufferCount(), 2);
  EXPECT_EQ(B->File->GenerationOf(8), 1);
  EXPECT_EQ(B->File->GetReads(), 1);
  // Covers a single read and a read ahead in either direction. The downward one starts at 10: its
  // run still reaches buffers the file holds, but the one asked for is missing, so it must fail as
  // well.
  for (int32_t Direction : {0, 1, -1})
    EXPECT_NE(ErrorOf([&] { B->File->Get(Direction == -1 ? 10 : 9, Direction != 0, Direction); })
                  .find("Error reading rows into cache"),
              std::string::npos)
        << Direction;
  B->File->CheckInvariants();
}

// The read room of an earlier, longer read still holds that read's bytes:
// a short read after it must deal only what the file gave this time.
TEST_F(TableFile, AShortReadAfterAFullOneDealsNothingOfTheEarlierRead) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 3);
  A->File->Write(true);
  A->File->Close();
  auto B = NewSession();
  B->File->Open();
  // Reads the full run of 7 to 10 through the file manager that C shares, so that buffers 9 and 10
  // have been read in full once before the file is cut.
  B->File->Release(B->File->Get(7, true, 1));
  EXPECT_EQ(B->File->GetBufferCount(), 4);
  EXPECT_EQ(B->File->GenerationOf(10), 3);

  // Opened before the cut, so its header still counts ten buffers and it will ask for 9 and 10.
  auto C = NewSession();
  C->File->Open();
  std::filesystem::resize_file(Folder() / "Orders.ORVTbl", 1024 + 8 * TTestTableFile::BufferBytes);
  C->File->Release(C->File->Get(7, true, 1));
  EXPECT_EQ(C->File->GetBufferCount(), 2);
  EXPECT_EQ(C->File->GenerationOf(8), 3);
  // Leftover bytes would carry the right pattern for 9 and 10 and look like a good read, which is
  // why the test demands an error here and does not compare contents.
  for (int32_t Number : {9, 10})
    EXPECT_NE(ErrorOf([&] { C->File->Get(Number, false, 0); }).find("Error reading rows into cache"),
              std::string::npos)
        << Number;
  C->File->CheckInvariants();
}

// Buffers that go back to the file's spares, as rows and index pages do.
class TRecyclingBuffer : public TORVTableFileBuffer {
 public:
  using TORVTableFileBuffer::TORVTableFileBuffer;
  // RecycleBase resets the part the base class keeps, and the true result is what lets the file
  // hold on to the object as a spare.
  bool Recycle() override {
    RecycleBase();
    return true;
  }
};

class TRecyclingFile : public TTestTableFile {
 public:
  using TTestTableFile::TTestTableFile;
  // The only difference from TTestTableFile: buffers the file asks for through this method are of
  // the recycling kind.
  std::unique_ptr<TORVTableFileBuffer> CreateBuffer() override { return std::make_unique<TRecyclingBuffer>(this); }
};

// Spare buffers keep the bytes of the rows they held: one a read fills
// holds the file's bytes, one handed out as a new buffer holds zeros.
TEST_F(TableFile, SpareBuffersHoldTheFilesBytesWhenReadAndZerosWhenNew) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  // Even buffers get 5 and odd ones 6, so bytes left over from another buffer would not match the
  // pattern expected for this one.
  for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, Number % 2 == 0 ? 5 : 6);
  A->File->Write(true);
  A->File->Close();
  // Put together by hand because TTableSession builds a TTestTableFile. Manager comes first so
  // that it outlives B, which points to it.
  TTestTableManager Manager(Files.get(), FolderName());
  TRecyclingFile B(&Manager);
  B.Open();
  // Fills the cache with buffers 1 to 4 and then frees them, so the read from 5 works with spares
  // that still hold the bytes of 1 to 4.
  B.Release(B.Get(1, true, 1));
  B.FreeBuffers(false);
  B.Release(B.Get(5, true, 1));
  for (int32_t Number = 5; Number <= 8; ++Number)
    EXPECT_EQ(B.GenerationOf(Number), Number % 2 == 0 ? 5 : 6) << Number;
  B.FreeBuffers(false);
  // The file holds ten buffers, so 11 is the next number and Get appends a new buffer instead of
  // reading one. All 64 bytes must be zero, including the first four that the pattern checks skip.
  TORVTableFileBuffer* Fresh = B.Get(11);
  const uint8_t* Bytes = Fresh->GetBufferStream().GetMemory();
  EXPECT_TRUE(std::all_of(Bytes, Bytes + TTestTableFile::BufferBytes, [](uint8_t Byte) { return Byte == 0; }));
  B.Release(Fresh);
  B.CheckInvariants();
  B.Close();
}

// A read whose file ends inside a buffer: the room it reads into held the
// buffers of an earlier read (another generation of the same numbers), and
// only the whole buffers this read gave may come out of it.
TEST_F(TableFile, AReadEndingInsideABufferTakesOnlyTheWholeBuffersBeforeIt) {
  // With 64-byte buffers the cuts are 1, 32 and 63, so buffer 9 is present with a single byte,
  // with half its bytes and with one byte missing.
  for (const int32_t Cut : {1, TTestTableFile::BufferBytes / 2, TTestTableFile::BufferBytes - 1}) {
    SCOPED_TRACE("cut " + std::to_string(Cut));
    {
      auto A = NewSession();
      A->File->CreateAndOpen();
      for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 1);
      A->File->Write(true);
      auto B = NewSession();
      B->File->Open();
      // Reads 7 to 10 with generation 1 first. If old bytes leaked into the short read later, they
      // would show up as generation 1 where 2 is expected.
      B->File->Release(B->File->Get(7, true, 1));
      ASSERT_EQ(B->File->GetReads(), 1);
      A->File->StartWriting();
      for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 2);
      A->File->Write(true);
      // Leaves eight whole buffers and Cut bytes of the ninth. B's header was read before this and
      // A's write kept the count at ten, so the numbers 9 and 10 still look valid.
      std::filesystem::resize_file(Folder() / "Orders.ORVTbl", 1024 + 8 * TTestTableFile::BufferBytes + Cut);

      // An uncached read finds A's write and drops B's cache.
      EXPECT_EQ(B->File->GenerationOf(1), 2);
      EXPECT_EQ(B->File->GetBufferCount(), 1);
      // Only 7 and 8 are complete, so they join buffer 1 in the cache and the count goes from 1 to
      // 3.
      TORVTableFileBuffer* First = B->File->Get(7, true, 1);
      ASSERT_NE(First, nullptr);
      B->File->Release(First);
      EXPECT_EQ(B->File->GetBufferCount(), 3);
      EXPECT_EQ(B->File->GenerationOf(7), 2);
      EXPECT_EQ(B->File->GenerationOf(8), 2);
      for (const int32_t Direction : {0, 1, -1})
        EXPECT_NE(ErrorOf([&] { B->File->Get(9, Direction != 0, Direction); }).find("Error reading rows into cache"),
                  std::string::npos)
            << Direction;
      // The three failed reads must leave nothing behind: a partly filled buffer 9 in the cache
      // would be served as a hit next time.
      EXPECT_EQ(B->File->GetBufferCount(), 3);
      B->File->CheckInvariants();
    }
    // Each round creates its table afresh. The sessions ended with the block above, so none of
    // them has the file open when it is removed.
    std::filesystem::remove(Folder() / "Orders.ORVTbl");
  }
}

TEST_F(TableFile, DirtyBuffersAreWrittenInSortedRuns) {
  auto A = NewSession();
  // Large enough for all ten buffers, so none is given up early and the write count comes from the
  // explicit Write calls.
  A->File->MaxBuffers = 16;
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 10; ++Number) A->File->Put(Number, 1);
  A->File->Write(true);
  const int64_t Writes = A->File->GetWrites();
  // Changed out of order on purpose: the write has to sort 9, 2, 5, 1, 3 before neighbours can
  // join into runs.
  for (int32_t Number : {9, 2, 5, 1, 3}) A->File->Put(Number, 2);
  A->File->Write(true);
  // Runs 1-3, 5 and 9.
  EXPECT_EQ(A->File->GetWrites() - Writes, 3);
  // A high-water mark: the first write had ten changed buffers and the second only five, so it
  // stays at 10 while the current count falls to 0.
  EXPECT_EQ(A->File->GetMaxWriteBufferCount(), 10);
  EXPECT_EQ(A->File->GetWriteBufferCount(), 0);
  auto B = NewSession();
  B->File->Open();
  for (int32_t Number = 1; Number <= 10; ++Number)
    EXPECT_EQ(B->File->GenerationOf(Number), (Number <= 3 || Number == 5 || Number == 9) ? 2 : 1) << Number;
}

// Runs a few unchanged buffers apart go down in one system call with the
// bytes those buffers hold, while the statistics still count each run;
// a gap that is not cached, held, too long or past the file's end splits
// the write, and a buffer another session wrote is never put back from a
// cache that the change check before a write dropped.
TEST_F(TableFile, RunsAFewUnchangedBuffersApartShareOneWrite) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Changed;
    // Held by the writer, or written by another session, before the write.
    int32_t Held;
    int32_t OtherWrites;
    // Whether the writer reads all 90 buffers into its cache first. A gap can be bridged only with
    // bytes that are already cached.
    bool ReadAll;
    // System calls expected for the buffers alone; the two header writes are added where the count
    // is checked.
    int32_t Calls;
  };
  // High enough that the longest pair, 1 and 67, lies inside the file, and the base for the
  // numbers appended past its end.
  constexpr int32_t Total = 90;
  // Ties the gap cases to the manager's limit of 64 buffers. Between 1 and 66 lie exactly 64
  // buffers, 2 to 65, and one call is enough; between 1 and 67 lie 65 and the write splits. A
  // change to either constant stops the build here instead of making the cases wrong.
  static_assert(TTestTableFile::BufferBytes * 64 == TORVTableFileManager::MaxBridgedBytes);
  // In the first case the runs are 2, 5 to 6, 9 and 40, four in the statistics but one call.
  // Holding 7 splits that into 2 to 6 and 9. Past the end, 88 and 91 are joined over 89 and 90,
  // which the file holds, but 92 was appended and not yet written, so 93 goes down by itself.
  const TCase Cases[] = {
      {"cached gaps", {2, 5, 6, 9, 40}, 0, 0, true, 1},
      {"a held buffer in a gap", {2, 5, 6, 9}, 7, 0, true, 2},
      {"nothing cached between", {2, 5, 6, 9}, 0, 0, false, 3},
      {"a gap one buffer too long", {1, 67}, 0, 0, true, 2},
      {"a gap just short enough", {1, 66}, 0, 0, true, 1},
      {"past the end of the file", {88, Total + 1, Total + 3}, 0, 0, true, 2},
      {"another session's buffer", {3, 5}, 0, 4, true, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    test::TFaultMemoryFileManager Memory;
    TTableSession W(&Memory, u"");
    // Above the highest number used, 93, so buffers leave the cache only through the change check
    // and not for lack of room.
    W.File->MaxBuffers = 128;
    W.File->CreateAndOpen();
    for (int32_t Number = 1; Number <= Total; ++Number) W.File->Put(Number, 1);
    W.File->Write(true);
    TTableSession R(&Memory, u"");
    R.File->MaxBuffers = 128;
    R.File->Open();
    if (Case.ReadAll)
      for (int32_t Number = 1; Number <= Total; ++Number) R.File->Release(R.File->Get(Number));
    // The other session writes after R has read everything, so R's copy of buffer 4 is out of
    // date. StartWriting makes R notice and drop its cache before it changes 3 and 5, and the gap
    // at 4 is then no longer cached.
    if (Case.OtherWrites > 0) {
      W.File->Put(Case.OtherWrites, 5);
      W.File->Write(true);
      // As a table does once it holds the file for writing.
      R.File->StartWriting();
    }
    TORVTableFileBuffer* Held = Case.Held > 0 ? R.File->Get(Case.Held) : nullptr;
    // Buffers appended on the way stay unchanged in the cache, past the
    // file's end.
    int32_t Appended = Total;
    // Asking for the number just past the end appends an unchanged buffer. For 93 this creates 92
    // first, because numbers are handed out one after the other.
    for (int32_t Number : Case.Changed) {
      while (Appended + 1 < Number) R.File->Release(R.File->Get(++Appended));
      R.File->Put(Number, 2);
      Appended = std::max(Appended, Number);
    }
    // Counts are taken as differences from here, since the reads and appends above must not mix
    // with the write being measured.
    const int64_t Runs = R.File->GetWrites();
    const int64_t Bytes = R.File->GetBytesWritten();
    const int32_t Calls = Memory.Faults().GetCount(test::fkWrite);
    R.File->Write(true);
    // Released only after the write, so that the buffer is held while the write decides which gaps
    // it can bridge.
    if (Held != nullptr) R.File->Release(Held);
    // The header with Writing set and the new header besides the runs.
    EXPECT_EQ(Memory.Faults().GetCount(test::fkWrite) - Calls, Case.Calls + 2);
    int64_t Expected = 0;
    const std::set<int32_t> Written(Case.Changed.begin(), Case.Changed.end());
    // A run starts at the first changed number and wherever the number before it was not changed:
    // 2, 5, 6, 9 has starts at 2, 5 and 9, so three.
    for (auto It = Written.begin(); It != Written.end(); ++It)
      if (It == Written.begin() || *std::prev(It) != *It - 1) ++Expected;
    EXPECT_EQ(R.File->GetWrites() - Runs, Expected);
    // Bridged bytes do not count. The first case changes five buffers, so 320 bytes are reported
    // although the single call spans 2 to 40.
    EXPECT_EQ(R.File->GetBytesWritten() - Bytes, static_cast<int64_t>(Written.size()) * TTestTableFile::BufferBytes);
    TTableSession Check(&Memory, u"");
    Check.File->Open();
    const int32_t Last = std::max(Total, *Written.rbegin());
    for (int32_t Number = 1; Number <= Last; ++Number) {
      // Want is 2 for changed buffers, 5 for the one the other session wrote and 1 for the
      // untouched ones. Buffers appended but left unchanged get 0 and are skipped, as they were
      // never stamped with a generation.
      const int32_t Want = Written.count(Number) > 0 ? 2 : Number == Case.OtherWrites ? 5 : Number > Total ? 0 : 1;
      if (Want > 0) {
        EXPECT_EQ(Check.File->GenerationOf(Number), Want) << "buffer " << Number;
      }
    }
    bool FoundErrors = false;
    EXPECT_TRUE(Check.File->Verify(FoundErrors, false));
    EXPECT_FALSE(FoundErrors);
  }
}

// A cache held to two read-ahead runs serves a read in either direction,
// each step holding the buffer before it as a cursor does: every buffer
// comes back with its own bytes, the cache stays within its bound, and an
// Empty gives the file its full cache again.
TEST_F(TableFile, ALimitedCacheReadsEveryBufferInBothDirections) {
  constexpr int32_t Count = 40;
  auto A = NewSession();
  A->File->MaxBuffers = 64;
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= Count; ++Number) A->File->Put(Number, 5);
  A->File->Write(true);
  auto B = NewSession();
  B->File->MaxBuffers = 64;
  B->File->Open();
  B->File->LimitCache(0);
  // Two runs of four buffers make the bound of 8, down from the 64 set before opening.
  EXPECT_EQ(B->File->GetMaxBufferCount(), 8);
  // Compares the whole pattern and not just the stamp, so a buffer overwritten in part is caught
  // as well.
  auto Holds = [&](TORVTableFileBuffer* Buffer, int32_t Number) {
    const uint8_t* Bytes = Buffer->GetBufferStream().GetMemory();
    for (int32_t Index = 4; Index < TTestTableFile::BufferBytes; ++Index)
      if (Bytes[Index] != TTestTableFile::PatternByte(Number, 5, Index)) return false;
    return true;
  };
  for (const int32_t Direction : {1, 2}) {
    TORVTableFileBuffer* Held = nullptr;
    for (int32_t Step = 0; Step < Count; ++Step) {
      // The first pass takes 1 to 40 and the second 40 down to 1.
      const int32_t Number = Direction == 1 ? Step + 1 : Count - Step;
      TORVTableFileBuffer* Buffer = B->File->Get(Number, true, Direction);
      ASSERT_NE(Buffer, nullptr) << Number;
      EXPECT_EQ(Buffer->GetNumber(), Number);
      EXPECT_TRUE(Holds(Buffer, Number)) << Number;
      // The buffer before is let go only after the next one has arrived, and its bytes are checked
      // once more first: the read that fetched the next one must not have reused it while it was
      // held.
      if (Held != nullptr) {
        EXPECT_TRUE(Holds(Held, Held->GetNumber())) << Held->GetNumber();
        B->File->Release(Held);
      }
      Held = Buffer;
      EXPECT_LE(B->File->GetBufferCount(), 8) << Number;
    }
    // The loop leaves the last buffer held; it has to go back before the invariants are checked
    // and the next pass starts.
    B->File->Release(Held);
    B->File->CheckInvariants();
  }
  B->File->Empty();
  EXPECT_EQ(B->File->GetMaxBufferCount(), 64);
}

// Walks that read ahead into a full cache (forward ones through the
// passing ring), backward walks and jumps, over buffers this session holds
// or has changed: every buffer read, and every one still held, gives what
// the session last put there, whichever buffers the cache gave up.
TEST_P(TableFileEncryption, ReadsAheadOverHeldAndChangedBuffersMatchAModel) {
  const bool Encrypted = GetParam();
  // Far more than the 64 buffers of the cache, so the longer walks have to push others out.
  constexpr int32_t Count = 300;
  {
    auto A = NewSession(Encrypted);
    A->File->CreateAndOpen();
    for (int32_t Number = 1; Number <= Count; ++Number) A->File->Put(Number, 1);
    A->File->Write(true);
    A->File->Close();
  }
  // What the file holds carries from one seed's session to the next.
  std::vector<int32_t> Model(Count + 1, 1);
  // Fixed seeds make a failure repeatable, and the messages name the seed to rerun.
  for (const uint32_t Seed : {1u, 2u, 3u, 4u}) {
    auto B = NewSession(Encrypted);
    B->File->MaxBuffers = 64;
    B->File->Open();
    std::map<int32_t, TORVTableFileBuffer*> Held;
    std::mt19937 Random(Seed);
    // Looks up the model at the moment of the call, so a Put on a buffer that is also held changes
    // the expectation for the holder too.
    auto Matches = [&](TORVTableFileBuffer* Buffer, int32_t Number) {
      const uint8_t* Bytes = Buffer->GetBufferStream().GetMemory();
      for (int32_t Index = 4; Index < TTestTableFile::BufferBytes; ++Index)
        if (Bytes[Index] != TTestTableFile::PatternByte(Number, Model[Number], Index)) return false;
      return true;
    };
    // An ASSERT inside a lambda returns only from the lambda. The check of HasFailure at the end
    // of each step is what ends the test.
    auto Read = [&](int32_t Number, bool Ahead, int32_t Direction) {
      TORVTableFileBuffer* Buffer = B->File->Get(Number, Ahead, Direction);
      ASSERT_NE(Buffer, nullptr) << "seed " << Seed << " buffer " << Number;
      EXPECT_EQ(Buffer->GetNumber(), Number);
      EXPECT_TRUE(Matches(Buffer, Number)) << "seed " << Seed << " buffer " << Number;
      B->File->Release(Buffer);
    };
    // Each step draws a buffer from 1 to 300 and a length from 0 to 119 before choosing an action,
    // so some walks stay within the 64 cached buffers and others run well past them.
    for (int32_t Step = 0; Step < 300; ++Step) {
      const int32_t Number = 1 + static_cast<int32_t>(Random() % Count);
      const int32_t Length = static_cast<int32_t>(Random() % 120);
      switch (Random() % 7) {
        case 0:
        case 1:
          // Walking is switched on just around the forward walk, so the other actions run against
          // the cache in its ordinary mode.
          B->File->SetWalking(true);
          for (int32_t Each = Number; Each <= std::min(Count, Number + Length); ++Each) Read(Each, true, 1);
          B->File->SetWalking(false);
          break;
        case 2:
          for (int32_t Each = Number; Each >= std::max(1, Number - Length); --Each) Read(Each, true, -1);
          break;
        case 3:
          Read(Number, Random() % 2 == 0, Random() % 2 == 0 ? 1 : -1);
          break;
        case 4:
          // Gives 2 to 41, never the 1 the file was filled with, so a change that got lost cannot
          // pass for the original.
          Model[Number] = 2 + static_cast<int32_t>(Random() % 40);
          B->File->Put(Number, Model[Number]);
          break;
        case 5:
          // Toggles the hold on this number: a held buffer goes back, a free one is taken unless
          // eight are held already. The limit leaves most of the 64 places open for reads.
          if (const auto Found = Held.find(Number); Found != Held.end()) {
            B->File->Release(Found->second);
            Held.erase(Found);
          } else if (Held.size() < 8) {
            TORVTableFileBuffer* Buffer = B->File->Get(Number);
            ASSERT_NE(Buffer, nullptr);
            Held[Number] = Buffer;
          }
          break;
        default:
          // A write takes only buffers nobody holds.
          for (const auto& [HeldNumber, Buffer] : Held) B->File->Release(Buffer);
          Held.clear();
          B->File->Write(false);
          break;
      }
      // Run after each step, so a broken cache is reported at the action that broke it and not
      // many steps later.
      B->File->CheckInvariants();
      for (const auto& [HeldNumber, Buffer] : Held)
        EXPECT_TRUE(Matches(Buffer, HeldNumber)) << "seed " << Seed << " held " << HeldNumber;
      if (HasFailure()) return;
    }
    for (const auto& [HeldNumber, Buffer] : Held) B->File->Release(Buffer);
    // A last pass over all 300 buffers shows that no change was lost on the way, including those
    // to buffers the cache had since given up.
    B->File->SetWalking(true);
    for (int32_t Number = 1; Number <= Count; ++Number) Read(Number, true, 1);
    B->File->SetWalking(false);
    B->File->CheckInvariants();
    // Puts the remaining changes on disk; without it the next seed's session would read a file
    // that no longer agrees with Model.
    B->File->Write(true);
  }
}

TEST_F(TableFile, ATransactionGrowsTheCacheAndCommitShrinksIt) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  A->File->StartTransaction();
  EXPECT_EQ(A->File->GetWriteBehavior(), wbNever);
  // Twenty changed buffers are more than the cache normally keeps, and while the write behavior is
  // wbNever they can neither be written nor dropped, so the cache has to grow.
  for (int32_t Number = 1; Number <= 20; ++Number) A->File->Put(Number, 3);
  // Nothing was written and no dirty buffer was given up.
  EXPECT_EQ(A->File->GetBufferCount(), 20);
  // Still just the 64 header bytes of a new file: the transaction has written nothing at all.
  EXPECT_EQ(std::filesystem::file_size(Folder() / "Orders.ORVTbl"), 64u);
  A->File->CheckInvariants();
  A->File->Commit(true, true);
  EXPECT_EQ(A->File->GetWriteBehavior(), wbNormal);
  // Commit writes the buffers, after which the surplus can go and the count comes back down to the
  // normal maximum.
  EXPECT_EQ(A->File->GetBufferCount(), A->File->GetMaxBufferCount());
  A->File->CheckInvariants();
  EXPECT_EQ(std::filesystem::file_size(Folder() / "Orders.ORVTbl"), 1024u + 20 * 64u);

  // A rolled-back transaction leaves the file as it was, an Empty included.
  A->File->StartTransaction();
  A->File->Put(2, 7);
  A->File->Empty();
  A->File->Rollback();
  // A change after the rollback shows that the session can go on: only buffer 4 may differ in the
  // file, while 2 keeps its 3 and the last number is 20 again.
  A->File->Put(4, 8);
  A->File->Write(true);
  auto B = NewSession();
  B->File->Open();
  EXPECT_EQ(B->File->GetLastNumber(), 20);
  EXPECT_EQ(B->File->GenerationOf(2), 3);
  EXPECT_EQ(B->File->GenerationOf(4), 8);
}

TEST_F(TableFile, EmptyCutsTheFileBackToItsHeaderAtTheNextWrite) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  for (int32_t Number = 1; Number <= 5; ++Number) A->File->Put(Number, 1);
  A->File->Write(true);
  A->File->Empty();
  A->File->Write(true);
  // The size falls to 1024, the offset where buffers start, and not to the 64 bytes of a newly
  // created file.
  EXPECT_EQ(std::filesystem::file_size(Folder() / "Orders.ORVTbl"), 1024u);
  auto B = NewSession();
  B->File->Open();
  EXPECT_EQ(B->File->GetLastNumber(), 0);
}

// A manager whose files may grow as far as 64-bit offsets reach.
class TUnlimitedMemoryFileManager : public TORVMemoryFileManager {
 public:
  int64_t GetMaximumFileSize() override { return std::numeric_limits<int64_t>::max(); }
};

TEST_F(TableFile, BufferNumbersStopAtTheLargestIntegerAndFileSizeAtTheLimit) {
  TUnlimitedMemoryFileManager Memory;
  TTableSession A(&Memory, u"", false);
  A.File->CreateAndOpen();
  A.File->Close();
  // The header claims every number but the last two.
  {
    auto Stream = Memory.OpenFile(u"Sales/Orders.ORVTbl", {});
    // Offset 49 is the header's next number. The value is written straight from memory, which
    // matches the little-endian header only on a little-endian machine.
    int32_t Next = std::numeric_limits<int32_t>::max() - 1;
    Stream->SetPosition(49);
    Stream->Write(reinterpret_cast<const uint8_t*>(&Next), 4);
  }
  // A header that counts buffers beyond the file opens only for repair.
  TTableSession B(&Memory, u"", false);
  B.Manager->Table().StartRepair();
  B.File->Open();
  // The last number that can be used: taking it moves the next number to the largest 32-bit
  // integer. That one is refused, since no number could follow it.
  B.File->Release(B.File->Get(std::numeric_limits<int32_t>::max() - 1));
  EXPECT_EQ(B.File->GetNextNumber(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ErrorOf([&] { B.File->Get(std::numeric_limits<int32_t>::max()); }),
            "407 The table Orders is full (Sales/Orders.ORVTbl)");

  // The file manager's maximum size is the other limit.
  auto C = NewSession();
  C->File->CreateAndOpen();
  // How many whole 64-byte buffers fit behind the 1024 bytes in front of them. The header is set
  // to this as the next number, so one more buffer fits and the one after it must report a full
  // table.
  const int64_t Buffers = (Files->GetMaximumFileSize() - 1024) / 64;
  C->File->Close();
  {
    auto Stream = Files->OpenFile(FolderName() + u"Orders.ORVTbl", {});
    int32_t Next = static_cast<int32_t>(Buffers);
    Stream->SetPosition(49);
    Stream->Write(reinterpret_cast<const uint8_t*>(&Next), 4);
  }
  auto D = NewSession();
  D->Manager->Table().StartRepair();
  D->File->Open();
  D->File->Release(D->File->Get(static_cast<int32_t>(Buffers)));
  EXPECT_EQ(ErrorOf([&] { D->File->Get(static_cast<int32_t>(Buffers + 1)); }),
            "407 The table Orders is full (" + (Folder() / "Orders.ORVTbl").string() + ")");
}

// The next number must be at least 1, and the head of the free chain must not be negative and must
// lie below the next number.
TEST_F(TableFile, HeaderNumbersThatCannotBeRightAreRefused) {
  auto A = NewSession();
  A->File->CreateAndOpen();
  A->File->Put(1, 1);
  A->File->Write(true);
  A->File->Close();
  struct TCase {
    int32_t Free;
    int32_t Next;
    const char* Detail;
  };
  // The message prints the next number first and the free one second, the reverse of the fields in
  // TCase, so {-1, 2} appears as (2, -1). In the last case the chain starts at 2 while only buffer
  // 1 exists.
  for (const TCase& Case : {TCase{0, 0, "(0, 0)"}, TCase{-1, 2, "(2, -1)"}, TCase{2, 2, "(2, 2)"}}) {
    {
      auto Stream = Files->OpenFile(FolderName() + u"Orders.ORVTbl", {});
      // The free chain at 45 and the next number at 49 lie side by side, so one seek and two
      // writes replace both. Each round overwrites the values of the one before.
      Stream->SetPosition(45);
      Stream->Write(reinterpret_cast<const uint8_t*>(&Case.Free), 4);
      Stream->Write(reinterpret_cast<const uint8_t*>(&Case.Next), 4);
    }
    auto B = NewSession();
    EXPECT_EQ(ErrorOf([&] { B->File->Open(); }),
              std::string("601 The table Orders is corrupt (Invalid row numbers in header ") + Case.Detail + ")");
  }
}

TEST_F(TableFile, ThePathFollowsTheKindOfTableAndDatabase) {
  TORVMemoryFileManager Memory;
  struct TCase {
    const char* Name;
    TORVFileManager* Files;
    std::function<void(TTestTableManager&)> Setup;
    std::string Path;
  };
  const std::string Disk = StringToUtf8(FolderName());
  // The disk, memory and temporary kinds each have their own root, and the isolated ones add the
  // session's names. A path set without a closing slash, as /scratch, gets one. Maintenance
  // outweighs the session table setting and leads back to the database's own folder.
  const std::vector<TCase> Cases = {
      {"disk database", Files.get(), [](TTestTableManager&) {}, Disk},
      {"memory database", &Memory, [](TTestTableManager&) {}, "Sales/"},
      {"isolated memory database", &Memory, [](TTestTableManager& M) { M.SessionIsolation = true; },
       "Tests/7/Reader/Sales/"},
      {"information schema", Files.get(), [](TTestTableManager& M) { M.InInformationSchema = true; },
       "Tests/7/Reader/Sales/Information/"},
      {"temporary on disk", Files.get(),
       [](TTestTableManager& M) {
         M.Table().SetTemporary(true);
         M.Settings().SetTempTablesPath(u"/scratch");
       },
       "/scratch/"},
      {"temporary in memory", &Memory, [](TTestTableManager& M) { M.Table().SetTemporary(true); },
       "Tests/Sales/Temporary/"},
      {"session table in maintenance", Files.get(),
       [](TTestTableManager& M) {
         M.Table().SetTemporaryForSession(true);
         M.Table().SetMaintenance(true);
       },
       Disk},
  };
  for (const TCase& Case : Cases) {
    TTestTableManager Manager(Case.Files, FolderName());
    // Opened before Setup runs; the names Tests and Reader given here turn up in the expected
    // paths of the isolated cases.
    Manager.Session().Open(u"Tests", u"Reader", u"");
    Case.Setup(Manager);
    TTestTableFile File(&Manager);
    EXPECT_EQ(StringToUtf8(File.GetPath()), Case.Path) << Case.Name;
    // The backup copy lies beside the table file, so its path has to follow the same rules.
    EXPECT_EQ(StringToUtf8(File.GetFullBackupCopyFileName()), Case.Path + "Orders.ORVTbl.Old") << Case.Name;
  }
}

// The name each opening uses is kept between openings: a seeded walk
// changes one of its inputs at a time (the database's folder, to one of
// the same length too, the kind of table, the information schema, the
// file's extension), sometimes none, and after each the kept name is the
// one made afresh.
TEST_F(TableFile, TheKeptFullNameFollowsEveryChangeOfItsInputs) {
  TORVMemoryFileManager Memory;
  // SalesA and SalesB are equally long, so a kept name checked by length alone would go stale
  // unnoticed. SalesB also appears without its closing slash.
  const std::vector<TORVString> Folders = {FolderName(), u"/data/SalesA/", u"/data/SalesB/", u"/data/SalesB",
                                           u"/data/Sales/Archive/", u""};
  const std::vector<TORVString> Extensions = {u".ORVTbl", u".ORVTbx", u".Rows"};
  for (TORVFileManager* Kind : {static_cast<TORVFileManager*>(Files.get()), static_cast<TORVFileManager*>(&Memory)}) {
    for (const uint32_t Seed : {11u, 12u, 13u}) {
      TTestTableManager Manager(Kind, FolderName());
      Manager.Session().Open(u"Tests", u"Reader", u"");
      Manager.Settings().SetTempTablesPath(u"/scratch");
      TTestTableFile File(&Manager);
      std::mt19937 Random(Seed);
      for (int32_t Step = 0; Step < 200; ++Step) {
        switch (Random() % 7) {
          case 0:
          case 1:
            Manager.SetFolder(Folders[Random() % Folders.size()]);
            break;
          case 2:
            Manager.InInformationSchema = !Manager.InInformationSchema;
            break;
          case 3:
            Manager.Table().SetTemporary(!Manager.Table().GetTemporary());
            break;
          case 4:
            Manager.Table().SetTemporaryForSession(!Manager.Table().GetTemporaryForSession());
            Manager.Table().SetMaintenance(Random() % 2 == 0);
            break;
          case 5:
            File.Extension = Extensions[Random() % Extensions.size()];
            // The new extension is taken into the file name here, before either form of the full
            // name is asked for.
            File.SettleFileName();
            break;
          default:
            Manager.SessionIsolation = !Manager.SessionIsolation;
            break;
        }
        // Built anew from the current inputs and used as the measure for the kept name, so the
        // test needs no path rules of its own.
        const TORVString Fresh = File.GetFullFileName();
        ASSERT_EQ(StringToUtf8(File.GetKeptFullFileName()), StringToUtf8(Fresh))
            << "seed " << Seed << " step " << Step << (Kind == &Memory ? " in memory" : " on disk");
        // Asked again with nothing changed, it stays.
        ASSERT_EQ(StringToUtf8(File.GetKeptFullFileName()), StringToUtf8(Fresh)) << "seed " << Seed << " step " << Step;
      }
    }
  }
}

// ---------------------------------------------------------- crash detection

// Forks a writer that creates the table, writes generation 1, then starts
// writing generation 2 and is killed once the buffers of that write are
// out of its hands but before the header is cleared.
template <typename TMakeFiles>
void KillWriterBetweenHeaderSteps(const TORVString& Folder, TMakeFiles MakeFiles) {
  // The child sends a byte through this pipe at the exact point where it should die, so the parent
  // needs no waiting time or guess.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    close(Pipe[0]);
    int Status = 0;
    try {
      // The file manager is made inside the child, so the parent never shares its state and
      // nothing of the writer survives the kill except the file.
      auto Files = MakeFiles();
      TTableSession W(Files.get(), Folder);
      W.File->CreateAndOpen();
      for (int32_t Number = 1; Number <= 6; ++Number) W.File->Put(Number, 1);
      W.File->Write(true);
      for (int32_t Number = 1; Number <= 6; ++Number) W.File->Put(Number, 2);
      // Runs after the buffers are written and before the header is cleared. The callback does not
      // return: it reports and then sleeps until the kill, which leaves Writing set in the file.
      W.File->OnBuffersWritten = [&] {
        char Signal = 'w';
        if (write(Pipe[1], &Signal, 1) != 1) _exit(3);
        for (;;) pause();
      };
      W.File->Write(true);
    } catch (...) {
      Status = 2;
    }
    // Reached only if the write came back or threw. _exit skips the exit handlers and stream
    // flushing that the child inherited from the test process.
    _exit(Status == 0 ? 4 : Status);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of blocking forever.
  close(Pipe[1]);
  char Signal = 0;
  ASSERT_EQ(read(Pipe[0], &Signal, 1), 1);
  close(Pipe[0]);
  // SIGKILL cannot be caught, so no destructor or Close in the child gets the chance to tidy up
  // the header.
  ASSERT_EQ(kill(Child, SIGKILL), 0);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  // Confirms that the child was ended by the signal; a normal exit would mean that it got past the
  // point under test.
  ASSERT_TRUE(WIFSIGNALED(Status));
}

void ExpectRepairRequiredThenRepair(TORVFileManager* Files, const TORVString& Folder) {
  {
    TTableSession R(Files, Folder);
    EXPECT_EQ(ErrorOf([&] { R.File->Open(); }), RepairRequired);
  }
  // In repair the file opens; verification finds and clears the flag.
  TTableSession R(Files, Folder);
  R.Manager->Table().SetObjectState({osInRepair});
  R.File->Open();
  EXPECT_TRUE(R.File->GetWriting());
  bool FoundErrors = false;
  // The true argument asks for repairs, and Verify succeeds while FoundErrors reports what it had
  // to repair.
  EXPECT_TRUE(R.File->Verify(FoundErrors, true));
  EXPECT_TRUE(FoundErrors);
  // A single line means that the flag was the only complaint; the buffers themselves passed the
  // check.
  ASSERT_EQ(R.Manager->LogLines.size(), 1u);
  const std::string Line = StringToUtf8(R.Manager->LogLines[0]);
  EXPECT_NE(Line.find("Verification error for the Orders table file"), std::string::npos) << Line;
  EXPECT_NE(Line.find("(Write interrupted) - Fixed"), std::string::npos) << Line;
  // The cleared flag exists only in memory until this write. The session After opens in the
  // ordinary state and so proves that it reached the file.
  R.File->Write(true);
  R.File->Close();
  TTableSession After(Files, Folder);
  EXPECT_EQ(ErrorOf([&] { After.File->Open(); }), "no error");
  EXPECT_EQ(After.File->GetLastNumber(), 6);
}

TEST_F(TableFile, AWriterKilledBetweenTheHeaderStepsLeavesARepairRequired) {
  KillWriterBetweenHeaderSteps(FolderName(), [] { return test::NewSharedOSFileManager(); });
  ExpectRepairRequiredThenRepair(Files.get(), FolderName());
}

TEST_F(TableFile, ABufferedWriterKilledBetweenTheHeaderStepsLeavesARepairRequired) {
  KillWriterBetweenHeaderSteps(FolderName(), [] {
    // Bytes buffered inside the process die with it, so this expects the header with Writing set
    // to have left the process before the buffers are reported written.
    auto Buffered = std::make_unique<TFaultBufferedOSFileManager>();
    Buffered->SetExclusiveFileAccess(false);
    Buffered->Initialize();
    return Buffered;
  });
  ExpectRepairRequiredThenRepair(Files.get(), FolderName());
}

// The writes of the fault loop: which buffers each generation writes.
const std::vector<std::set<int32_t>> Generations = {
    {1, 2, 3, 4, 5, 6}, {1, 2, 3, 5, 6}, {2, 5}, {1, 2, 3, 4, 5, 6, 7}, {4}};

// Walks back from the committed generation to the latest one that wrote this buffer. With 3
// committed, buffer 5 gives 3, buffer 1 gives 2 and buffer 4, missing from both 2 and 3, gives 1.
// The result is -1 for a buffer no generation wrote.
int32_t ExpectedGeneration(int32_t Committed, int32_t Number) {
  for (int32_t Gen = Committed; Gen >= 1; --Gen)
    if (Generations[static_cast<size_t>(Gen - 1)].count(Number) != 0) return Gen;
  return -1;
}

struct TFaultCase {
  test::TFaultMode Mode;
  bool Encrypted;
  bool Buffered;
};

// Built on the plain folder fixture, since each round of the test makes its own file manager with
// its own fault plan.
class TableFileFaults : public test::TempFolderTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(TableFileFaults, AFailedWriteNeverOpensAsCleanOverTornBuffers) {
  const TFaultCase Case = GetParam();
  int32_t Failures = 0;
  // Round N lets the Nth write fail. N grows until a round gets through without an error, so the
  // test needs no fixed count of the writes in the sequence.
  for (int32_t N = 1;; ++N) {
    const std::string Name = "round" + std::to_string(N);
    std::filesystem::create_directory(Folder() / Name);
    const TORVString Folder = FolderName() + Utf8ToString(Name) + u"/";
    std::unique_ptr<TORVFileManager> Files;
    // Points into the manager. Moving the unique_ptr into Files transfers only ownership, so the
    // object keeps its address and the plan stays valid.
    test::TFaultPlan* Plan = nullptr;
    if (Case.Buffered) {
      auto Buffered = std::make_unique<TFaultBufferedOSFileManager>();
      Buffered->Initialize();
      Plan = &Buffered->Faults();
      Files = std::move(Buffered);
    } else {
      auto Memory = std::make_unique<test::TFaultMemoryFileManager>();
      Plan = &Memory->Faults();
      Files = std::move(Memory);
    }
    bool Failed = false;
    {
      TTableSession W(Files.get(), Folder, Case.Encrypted);
      W.File->CreateAndOpen();
      // Set after the file is created, so the count starts with the writes of the first
      // generation.
      Plan->FailNext(test::fkWrite, N, Case.Mode);
      for (size_t Gen = 1; Gen <= Generations.size(); ++Gen) {
        // Caught for each generation, so the writer carries on after a failure as a live session
        // would, and later writes meet whatever the failed one left.
        try {
          // Travels in the header and tells the reader which generation the file claims to hold.
          W.File->Generation = static_cast<int32_t>(Gen);
          for (int32_t Number : Generations[Gen - 1]) W.File->Put(Number, static_cast<int32_t>(Gen));
          W.File->Write(true);
        } catch (const EORVException&) {
          Failed = true;
        }
      }
      // When N exceeds the writes of the loop, the plan is still waiting; clearing it keeps the
      // fault away from Close, so the round counts as free of failures and ends the test.
      Plan->Clear();
      try {
        W.File->Close();
      } catch (const EORVException&) {
        Failed = true;
      }
    }
    if (!Failed) break;
    ++Failures;
    TTableSession R(Files.get(), Folder, Case.Encrypted);
    const std::string Error = ErrorOf([&] { R.File->Open(); });
    // Only two outcomes are allowed: a refusal with the repair message, or an opening whose
    // contents are checked in full below.
    if (Error != "no error") {
      EXPECT_EQ(Error, RepairRequired) << "failing write " << N;
      continue;
    }
    // A clean open: the image is that of one whole generation.
    const int32_t Committed = R.File->Generation;
    ASSERT_GE(Committed, 0) << N;
    int32_t Last = 0;
    // The highest number written up to the committed generation: 6 for generations 1 to 3, 7 from
    // the fourth on.
    for (int32_t Gen = 1; Gen <= Committed; ++Gen)
      for (int32_t Number : Generations[static_cast<size_t>(Gen - 1)]) Last = std::max(Last, Number);
    EXPECT_EQ(R.File->GetLastNumber(), Last) << "failing write " << N;
    for (int32_t Number = 1; Number <= R.File->GetLastNumber(); ++Number)
      EXPECT_EQ(R.File->GenerationOf(Number), ExpectedGeneration(Committed, Number))
          << "failing write " << N << ", buffer " << Number;
  }
  // Every write of the sequence failed once.
  EXPECT_GE(Failures, static_cast<int32_t>(2 * Generations.size()));
}

// Torn writes also run over the buffered manager on disk; the other four cases cover failed and
// torn writes, plain and encrypted, in memory.
INSTANTIATE_TEST_SUITE_P(Modes, TableFileFaults,
                         ::testing::Values(TFaultCase{test::fmFail, false, false},
                                           TFaultCase{test::fmTorn, false, false},
                                           TFaultCase{test::fmFail, true, false},
                                           TFaultCase{test::fmTorn, true, false},
                                           TFaultCase{test::fmTorn, false, true}),
                         [](const ::testing::TestParamInfo<TFaultCase>& Info) {
                           // Builds names such as TornPlainBuffered. They need to be unique within
                           // the suite, so a new field in TFaultCase needs its own part here.
                           return std::string(Info.param.Mode == test::fmTorn ? "Torn" : "Failed") +
                                  (Info.param.Encrypted ? "Encrypted" : "Plain") +
                                  (Info.param.Buffered ? "Buffered" : "Memory");
                         });

// A torn write keeps every buffer it had listed, so a later write puts them
// all down again and leaves the file whole; when they were thrown away
// first, what reached the disk is unknown and the file stays marked as
// interrupted.
TEST_F(TableFile, AWriteAfterAFailedOneMendsTheFileOnlyWhenItKeptTheFailedBuffers) {
  for (const bool Dropped : {false, true}) {
    SCOPED_TRACE(Dropped ? "dropped" : "kept");
    test::TFaultMemoryFileManager Memory;
    TTableSession W(&Memory, u"");
    W.File->CreateAndOpen();
    for (int32_t Number = 1; Number <= 6; ++Number) W.File->Put(Number, 1);
    W.File->Write(true);
    // The run of buffers 1 to 3 tears; the write after it succeeds.
    for (int32_t Number = 1; Number <= 3; ++Number) W.File->Put(Number, 2);
    // The first write of the sequence is the header with Writing set and the second is the run of
    // buffers 1 to 3, so the count of 2 hits the run.
    Memory.Faults().FailNext(test::fkWrite, 2, test::fmTorn);
    EXPECT_EQ(ErrorOf([&] { W.File->Write(true); }).substr(0, 4), "601 ");
    if (Dropped) {
      // The header read back says Writing.
      EXPECT_EQ(ErrorOf([&] { W.File->DropCache(); }), RepairRequired);
    } else {
      // Only buffer 5 is changed anew. That 1 to 3 still come out with generation 2 shows that
      // they stayed listed for writing after the failure.
      W.File->Put(5, 3);
      EXPECT_EQ(ErrorOf([&] { W.File->Write(true); }), "no error");
    }
    W.File->Close();
    TTableSession R(&Memory, u"");
    if (Dropped) {
      EXPECT_EQ(ErrorOf([&] { R.File->Open(); }), RepairRequired);
      continue;
    }
    ASSERT_EQ(ErrorOf([&] { R.File->Open(); }), "no error");
    for (int32_t Number = 1; Number <= 6; ++Number)
      EXPECT_EQ(R.File->GenerationOf(Number), Number <= 3 ? 2 : Number == 5 ? 3 : 1) << "buffer " << Number;
    bool FoundErrors = false;
    EXPECT_TRUE(R.File->Verify(FoundErrors, false));
    EXPECT_FALSE(FoundErrors);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A key that owns its values and has no columns to ask about.
class TPlainKey : public TORVKeyValues {
 public:
  TPlainKey() : TORVKeyValues(CharacterSetUnicode, true) {}
  // The overrides return fixed values because the test asks only for text, which needs no
  // collation, sort direction or row.
  int32_t GetColumnCollation(int32_t /*Index*/) override { return 0; }
  bool GetColumnDescending(int32_t /*Index*/) override { return false; }
  int32_t GetRowID() override { return 0; }
  void SetRowID(int32_t /*Value*/) override {}
};

TEST(KeyValuesText, ValuesAreJoinedByCommasWithoutSpaces) {
  TPlainKey Key;
  EXPECT_EQ(KeyValuesAsString(Key), u"");
  // The type and length are set before the key takes the value. The unique_ptr lets go only after
  // Key.Add has returned, so a throw from it would not leak; from then on the key owns the value
  // and the returned pointer serves just to fill it.
  auto Add = [&Key](int32_t DataType, int32_t SubType, int32_t Length) {
    auto Value = std::make_unique<TORVContainedValue>(CharacterSetUnicode);
    Value->SetDataType(DataType);
    Value->SetSubType(SubType);
    Value->SetLength(Length);
    Key.Add(Value.get());
    return Value.release();
  };
  Add(dtInteger, 0, 0)->SetAsInteger(1);
  Add(dtCharacter, stVarChar, 10)->SetAsString(u"abc");
  // 2.5 has an exact binary form, so the expected text does not depend on how many digits are
  // printed.
  Add(dtFloat, 0, 0)->SetAsDouble(2.5);
  EXPECT_EQ(KeyValuesAsString(Key), u"1,abc,2.5");
}

}  // namespace
}  // namespace orv
