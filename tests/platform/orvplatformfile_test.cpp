#include "platform/orvplatformfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class PlatformFile : public test::TempFolderTest {
 protected:
  // Row locks of a table sit far beyond any file's end.
  static int64_t Far() { return 128000000000LL; }

  TORVFileHandle Open(const std::string& Name, bool ReadOnly = false, bool Exclusive = false,
                      bool Create = false) {
    TORVPlatformOpenMode Mode;
    Mode.ReadOnly = ReadOnly;
    Mode.Exclusive = Exclusive;
    Mode.Create = Create;
    return PlatformFileOpen(PathName(Name), Mode);
  }

  void WriteText(const std::string& Name, const std::string& Text) {
    std::ofstream(Folder() / Name, std::ios::binary) << Text;
  }

  std::string ReadText(const std::string& Name) {
    std::ifstream In(Folder() / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  int OpenErrorCode(const std::string& Name, bool ReadOnly, bool Exclusive, bool Create) {
    try {
      TORVFileHandle Handle = Open(Name, ReadOnly, Exclusive, Create);
      PlatformFileClose(Handle);
    } catch (const EORVPlatformFileError& E) {
      return E.OSErrorCode();
    }
    return 0;
  }
};

TEST_F(PlatformFile, WritesReadsAndResizesAtOffsets) {
  TORVFileHandle Handle = Open("a.dat", false, false, true);
  const std::vector<uint8_t> Data = {1, 2, 3, 4, 5};
  EXPECT_EQ(PlatformFileWrite(Handle, 10, 5, Data.data()), 5);
  EXPECT_EQ(PlatformFileSize(Handle), 15);

  std::vector<uint8_t> Buffer(20, 0xEE);
  // Reads stop at the end of the file; the gap before a write reads as zeros.
  EXPECT_EQ(PlatformFileRead(Handle, 8, 20, Buffer.data()), 7);
  EXPECT_EQ((std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + 7)),
            (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(PlatformFileRead(Handle, 15, 4, Buffer.data()), 0);

  PlatformSetFileSize(Handle, 12);
  EXPECT_EQ(PlatformFileSize(Handle), 12);
  PlatformSetFileSize(Handle, 4096);
  EXPECT_EQ(PlatformFileRead(Handle, 11, 2, Buffer.data()), 2);
  EXPECT_EQ(Buffer[0], 2);
  EXPECT_EQ(Buffer[1], 0);  // extended space is zero
  PlatformFileFlush(Handle);

  EXPECT_EQ(PlatformFileRead(Handle, -1, 2, Buffer.data()), -1);
  PlatformFileClose(Handle);
  EXPECT_EQ(Handle, InvalidFileHandle);
  PlatformFileClose(Handle);  // closing a closed handle does nothing
}

// A view answers a match only where every byte asked equals the expected
// one (a difference at the first, a middle or the last byte of each length
// fails), and reads exactly the bytes asked; both answer no, rather than
// crash, over a page wholly past the end of a file cut after it was mapped.
TEST_F(PlatformFile, ViewComparisonsAndReadsAreExactAndSurviveACutFile) {
  const int32_t Page = static_cast<int32_t>(::sysconf(_SC_PAGESIZE));
  TORVFileHandle Handle = Open("v.dat", false, false, true);
  std::vector<uint8_t> Data(static_cast<size_t>(Page) * 2);
  for (size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7 + 1);
  ASSERT_EQ(PlatformFileWrite(Handle, 0, static_cast<int32_t>(Data.size()), Data.data()),
            static_cast<int32_t>(Data.size()));
  const uint8_t* View = PlatformFileMap(Handle, static_cast<int64_t>(Data.size()));
  ASSERT_NE(View, nullptr);
  for (int32_t Offset : {0, 3, Page - 5}) {
    for (int32_t Count : {1, 2, 7, 8, 9, 31, 64, 100, 257}) {
      const uint8_t* Expected = Data.data() + Offset;
      EXPECT_TRUE(PlatformViewHolds(View + Offset, Expected, Count)) << Offset << " " << Count;
      std::vector<uint8_t> Read(static_cast<size_t>(Count) + 1, 0xEE);
      EXPECT_TRUE(PlatformViewRead(View + Offset, Read.data(), Count)) << Offset << " " << Count;
      EXPECT_TRUE(std::equal(Expected, Expected + Count, Read.begin())) << Offset << " " << Count;
      EXPECT_EQ(Read.back(), 0xEE) << "nothing past the bytes asked";
      for (int32_t At : {0, Count / 2, Count - 1}) {
        std::vector<uint8_t> Other(Expected, Expected + Count);
        Other[static_cast<size_t>(At)] ^= 0x80;
        EXPECT_FALSE(PlatformViewHolds(View + Offset, Other.data(), Count)) << Offset << " " << Count << " " << At;
      }
    }
  }
  EXPECT_FALSE(PlatformViewHolds(View, Data.data(), 0));
  PlatformSetFileSize(Handle, Page / 2);
  EXPECT_FALSE(PlatformViewHolds(View + Page, Data.data() + Page, 16)) << "a page past the end";
  EXPECT_TRUE(PlatformViewHolds(View, Data.data(), 16)) << "the page the file still reaches";
  std::vector<uint8_t> Read(16);
  EXPECT_FALSE(PlatformViewRead(View + Page, Read.data(), 16)) << "a page past the end";
  EXPECT_FALSE(PlatformViewRead(View + Page - 8, Read.data(), 16)) << "a read that runs onto it";
  EXPECT_TRUE(PlatformViewRead(View, Read.data(), 16));
  EXPECT_TRUE(std::equal(Read.begin(), Read.end(), Data.begin()));
  PlatformFileUnmap(View, static_cast<int64_t>(Data.size()));
  PlatformFileClose(Handle);
}

TEST_F(PlatformFile, CreateEmptiesAnExistingFileAndOpenRequiresOne) {
  WriteText("old.dat", "previous contents");
  TORVFileHandle Handle = Open("old.dat", false, false, true);
  EXPECT_EQ(PlatformFileSize(Handle), 0);
  PlatformFileClose(Handle);

  EXPECT_EQ(OpenErrorCode("missing.dat", false, false, false), ENOENT);
  EXPECT_EQ(OpenErrorCode("no/such/folder.dat", false, false, true), ENOENT);
  std::filesystem::create_directory(Folder() / "sub");
  EXPECT_EQ(OpenErrorCode("sub", true, false, false), EISDIR);
}

TEST_F(PlatformFile, ShareModesRefuseOpenersOfAnExclusiveFile) {
  WriteText("s.dat", "keep me");
  TORVFileHandle Shared1 = Open("s.dat");
  TORVFileHandle Shared2 = Open("s.dat", true);
  // An exclusive open or create is refused while the file is shared, and the
  // refused create leaves the contents alone.
  EXPECT_EQ(OpenErrorCode("s.dat", false, true, false), EWOULDBLOCK);
  EXPECT_EQ(OpenErrorCode("s.dat", false, true, true), EWOULDBLOCK);
  EXPECT_EQ(ReadText("s.dat"), "keep me");
  PlatformFileClose(Shared1);
  PlatformFileClose(Shared2);

  TORVFileHandle Exclusive = Open("s.dat", false, true);
  EXPECT_EQ(OpenErrorCode("s.dat", true, false, false), EWOULDBLOCK);
  EXPECT_EQ(OpenErrorCode("s.dat", false, true, false), EWOULDBLOCK);
  try {
    Open("s.dat");
    FAIL() << "open succeeded";
  } catch (const EORVPlatformFileError& E) {
    EXPECT_EQ(E.Message(), u"The file is being used by another process");
  }
  PlatformFileClose(Exclusive);
  EXPECT_EQ(OpenErrorCode("s.dat", false, false, false), 0);
}

TEST_F(PlatformFile, ReadOnlyHandleRefusesWrites) {
  WriteText("r.dat", "abc");
  TORVFileHandle Handle = Open("r.dat", true);
  uint8_t Byte = 'x';
  EXPECT_EQ(PlatformFileWrite(Handle, 0, 1, &Byte), -1);
  EXPECT_EQ(PlatformFileRead(Handle, 2, 1, &Byte), 1);
  EXPECT_EQ(Byte, 'c');
  PlatformFileClose(Handle);
}

TEST_F(PlatformFile, RenameRefusesAnExistingTarget) {
  WriteText("a.dat", "A");
  WriteText("b.dat", "B");
  try {
    PlatformFileRename(PathName("a.dat"), PathName("b.dat"));
    FAIL() << "rename replaced a file";
  } catch (const EORVPlatformFileError& E) {
    EXPECT_EQ(E.OSErrorCode(), EEXIST);
  }
  EXPECT_EQ(ReadText("a.dat"), "A");
  EXPECT_EQ(ReadText("b.dat"), "B");

  std::filesystem::create_directory(Folder() / "sub");
  PlatformFileRename(PathName("a.dat"), PathName("sub/c.dat"));
  EXPECT_FALSE(std::filesystem::exists(Folder() / "a.dat"));
  EXPECT_EQ(ReadText("sub/c.dat"), "A");
  EXPECT_THROW(PlatformFileRename(PathName("a.dat"), PathName("d.dat")), EORVPlatformFileError);

  PlatformFileDelete(PathName("b.dat"));
  EXPECT_FALSE(std::filesystem::exists(Folder() / "b.dat"));
  EXPECT_THROW(PlatformFileDelete(PathName("b.dat")), EORVPlatformFileError);
}

TEST_F(PlatformFile, FileInfoTellsKindSizeTimesAndReadOnly) {
  WriteText("i.dat", "12345");
  TORVPlatformFileInfo Info = PlatformGetFileInfo(PathName("i.dat"));
  EXPECT_TRUE(Info.Exists);
  EXPECT_FALSE(Info.IsDirectory);
  EXPECT_FALSE(Info.ReadOnly);
  EXPECT_EQ(Info.Size, 5);
  EXPECT_TRUE(Info.Modified.Valid);
  EXPECT_GT(Info.Modified.Seconds, 1500000000);

  TORVFileHandle Handle = Open("i.dat", true);
  EXPECT_EQ(PlatformFileModified(Handle).Seconds, Info.Modified.Seconds);
  TORVPlatformFileTime Created = PlatformFileCreated(Handle);
  if (Created.Valid) {
    EXPECT_EQ(Created.Seconds, Info.Created.Seconds);
  }
  PlatformFileClose(Handle);

  std::filesystem::permissions(Folder() / "i.dat", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read);
  EXPECT_TRUE(PlatformGetFileInfo(PathName("i.dat")).ReadOnly);
  EXPECT_TRUE(PlatformGetFileInfo(FolderName()).IsDirectory);
  EXPECT_FALSE(PlatformGetFileInfo(PathName("none.dat")).Exists);
  EXPECT_FALSE(PlatformGetFileInfo(u"").Exists);
}

TEST(PlatformFileTime, ConvertsToLocalTimeWithTheZoneOfTheProcess) {
  std::string Saved = getenv("TZ") != nullptr ? getenv("TZ") : "";
  setenv("TZ", "XXX-2", 1);  // two hours east of UTC, no daylight saving
  tzset();
  TORVPlatformFileTime Time;
  Time.Valid = true;
  Time.Seconds = 951782400 + 22 * 3600;  // 2000-02-29 22:00:00 UTC
  Time.Nanoseconds = 999999999;
  TORVClockFields Local;
  EXPECT_TRUE(PlatformFileTimeToLocal(Time, Local));
  EXPECT_EQ(Local.Year, 2000);
  EXPECT_EQ(Local.Month, 3);
  EXPECT_EQ(Local.Day, 1);
  EXPECT_EQ(Local.Hour, 0);
  EXPECT_EQ(Local.Minute, 0);
  EXPECT_EQ(Local.Second, 0);
  EXPECT_EQ(Local.MSecond, 999);
  EXPECT_FALSE(PlatformFileTimeToLocal(TORVPlatformFileTime(), Local));
  EXPECT_EQ(Local.Year, 0);
  if (Saved.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", Saved.c_str(), 1);
  }
  tzset();
}

TEST_F(PlatformFile, DirectoriesAreMadeTestedAndRemoved) {
  EXPECT_TRUE(PlatformCreateDirectory(PathName("d")));
  EXPECT_FALSE(PlatformCreateDirectory(PathName("d")));
  EXPECT_FALSE(PlatformCreateDirectory(PathName("x/y")));
  EXPECT_TRUE(PlatformDirectoryExists(PathName("d")));
  WriteText("d/f", "");
  EXPECT_FALSE(PlatformDirectoryExists(PathName("d/f")));
  EXPECT_FALSE(PlatformRemoveDirectory(PathName("d")));  // not empty
  std::filesystem::remove(Folder() / "d" / "f");
  EXPECT_TRUE(PlatformRemoveDirectory(PathName("d")));
  EXPECT_FALSE(PlatformDirectoryExists(PathName("d")));
}

TEST(PlatformFileMask, MatchesWildcardsWithoutRegardToCase) {
  struct Case {
    const char16_t* Name;
    const char16_t* Mask;
    bool Matches;
  };
  const Case Cases[] = {
      {u"T.ORVTbl", u"*.orvtbl", true},  {u"t.orvtbl", u"T.ORVTBL", true},
      {u"Straße.dat", u"STRASSE.dat", false}, {u"ÄB.dat", u"äb.*", true},
      {u"abc", u"a?c", true},            {u"ac", u"a?c", false},
      {u"abc", u"*", true},              {u"abc", u"*.*", true},
      {u"a.b.c", u"*.c", true},          {u"abcbc", u"a*bc", true},
      {u"abcbd", u"a*bc", false},        {u"abc", u"", false},
      {u"", u"*", true},                 {u"abc", u"ab", false},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(PlatformMatchFileMask(C.Name, C.Mask), C.Matches)
        << StringToUtf8(C.Name) << " / " << StringToUtf8(C.Mask);
}

TEST_F(PlatformFile, ListsMatchingFilesButNotFolders) {
  WriteText("b.ORVTbl", "");
  WriteText("a.orvtbl", "");
  WriteText("a.ORVIdx", "");
  std::filesystem::create_directory(Folder() / "dir.ORVTbl");
  EXPECT_EQ(PlatformListFiles(PathName("*.ORVTBL")), (std::vector<TORVString>{u"a.orvtbl", u"b.ORVTbl"}));
  EXPECT_EQ(PlatformListFiles(PathName("*")).size(), 3u);
  EXPECT_TRUE(PlatformListFiles(PathName("")).empty());
  EXPECT_TRUE(PlatformListFiles(PathName("missing/*")).empty());
}

// The lock cases a table file sees: locks of one handle never overlap, other
// handles are kept off, and an unlock needs the exact range.
TEST_F(PlatformFile, ByteRangeLocksConflictBetweenHandlesAndUnlockExactly) {
  TORVFileHandle H1 = Open("l.dat", false, false, true);
  TORVFileHandle H2 = Open("l.dat");
  struct Step {
    TORVFileHandle* Handle;
    bool Lock;
    int64_t Offset, Length;
    bool Result;
  };
  const Step Steps[] = {
      {&H1, true, 100, 10, true},   {&H1, true, 105, 1, false},  {&H2, true, 105, 1, false},
      {&H2, true, 90, 11, false},   {&H1, true, 110, 5, true},   {&H2, true, 115, 1, true},
      {&H1, false, 105, 1, false},  {&H1, false, 100, 99, false}, {&H2, false, 100, 10, false},
      {&H1, false, 100, 10, true},  {&H2, true, 105, 1, true},   {&H2, true, 112, 1, false},
      {&H1, true, Far() + 5, 1, true}, {&H2, true, Far(), 10, false}, {&H2, true, Far() + 6, 1, true},
      {&H1, false, Far() + 5, 1, true}, {&H2, true, Far(), 5, true},
  };
  int Index = 0;
  for (const Step& S : Steps) {
    bool Result = S.Lock ? PlatformFileLock(*S.Handle, S.Offset, S.Length)
                         : PlatformFileUnlock(*S.Handle, S.Offset, S.Length);
    EXPECT_EQ(Result, S.Result) << "step " << Index;
    ++Index;
  }
  // Closing a handle drops its locks (110..114 was H1's).
  PlatformFileClose(H1);
  EXPECT_TRUE(PlatformFileLock(H2, 110, 2));
  PlatformFileClose(H2);
}

// Whether some open file description other than Fd's holds a lock on any
// byte of [Offset, Offset + Length), as another process would find.
bool LockedForOthers(int Fd, int64_t Offset, int64_t Length) {
  struct flock Probe = {};
  Probe.l_type = F_WRLCK;
  Probe.l_whence = SEEK_SET;
  Probe.l_start = Offset;
  Probe.l_len = Length;
  EXPECT_EQ(fcntl(Fd, F_OFD_GETLK, &Probe), 0);
  return Probe.l_type != F_UNLCK;
}

// One-byte locks of a handle go back at once, in the process's table and
// toward other processes, wherever no other lock lies between them; a lock
// between them, even one taken through the same handle, stays, and a byte
// the handle does not hold as such is reported and left alone.
// Each handle's lock entry comes from its own open: a read-only handle
// locks (Linux would refuse it a write lock), handles of one file see each
// other's ranges, and a handle of another file sees none of them.
TEST_F(PlatformFile, HandlesOfOneFileShareLockRangesWhateverTheirAccess) {
  TORVFileHandle Writer = Open("l.dat", false, false, true);
  TORVFileHandle Reader = Open("l.dat", true);
  TORVFileHandle Other = Open("m.dat", false, false, true);
  EXPECT_TRUE(PlatformFileLock(Reader, Far(), 4));
  EXPECT_FALSE(PlatformFileLock(Writer, Far() + 3, 1));
  EXPECT_TRUE(PlatformFileLock(Other, Far() + 3, 1));
  EXPECT_TRUE(PlatformFileUnlock(Reader, Far(), 4));
  EXPECT_TRUE(PlatformFileLock(Writer, Far() + 3, 1));
  EXPECT_FALSE(PlatformFileLock(Reader, Far() + 3, 1));
  EXPECT_TRUE(PlatformFileUnlock(Writer, Far() + 3, 1));
  EXPECT_TRUE(PlatformFileUnlock(Other, Far() + 3, 1));
  PlatformFileClose(Other);
  PlatformFileClose(Reader);
  PlatformFileClose(Writer);
}

// A descriptor closed behind the file layer's back leaves its number
// registered with its old file; the next file opened under that number
// must lock its own ranges, and the old file's entry must survive for its
// other handles and go with the last of them.
TEST_F(PlatformFile, ADescriptorNumberUsedAgainLocksItsNewFile) {
  TORVFileHandle Keeper = Open("a.dat", false, false, true);
  const int Raw = ::open((Folder() / "a.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Raw, 0);
  ASSERT_TRUE(PlatformFileLock(Raw, Far(), 1));
  ASSERT_TRUE(PlatformFileUnlock(Raw, Far(), 1));
  ::close(Raw);
  TORVFileHandle B = Open("b.dat", false, false, true);
  ASSERT_EQ(B, Raw) << "the lowest free descriptor number is used again";
  TORVFileHandle OtherB = Open("b.dat");
  EXPECT_TRUE(PlatformFileLock(Keeper, Far(), 1));
  EXPECT_TRUE(PlatformFileLock(B, Far(), 1));
  EXPECT_FALSE(PlatformFileLock(OtherB, Far(), 1));
  EXPECT_TRUE(PlatformFileHoldsLocks(B));
  EXPECT_TRUE(PlatformFileUnlock(B, Far(), 1));
  EXPECT_TRUE(PlatformFileLock(OtherB, Far(), 1));
  EXPECT_FALSE(PlatformFileLock(Keeper, Far(), 1));
  PlatformFileClose(B);
  PlatformFileClose(OtherB);
  // Keeper's lock outlived every handle of the other file.
  TORVFileHandle SecondA = Open("a.dat");
  EXPECT_FALSE(PlatformFileLock(SecondA, Far(), 1));
  PlatformFileClose(Keeper);
  EXPECT_TRUE(PlatformFileLock(SecondA, Far(), 1));
  EXPECT_TRUE(PlatformFileUnlock(SecondA, Far(), 1));
  PlatformFileClose(SecondA);
}

// A handle closed right after its locks leaves its descriptor number free;
// a raw descriptor given that number and then locked locks its own file,
// not the closed handle's.
TEST_F(PlatformFile, ALockThroughANumberOfAClosedHandleLocksTheNewFile) {
  TORVFileHandle Closed = Open("a.dat", false, false, true);
  TORVFileHandle OtherB = Open("b.dat", false, false, true);
  TORVFileHandle OtherA = Open("a.dat");
  const int Number = Closed;
  ASSERT_TRUE(PlatformFileLock(Closed, Far(), 1));
  ASSERT_TRUE(PlatformFileUnlock(Closed, Far(), 1));
  PlatformFileClose(Closed);
  const int Raw = ::open((Folder() / "b.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(Raw, Number) << "the lowest free descriptor number is used again";
  EXPECT_TRUE(PlatformFileLock(Raw, Far(), 1));
  EXPECT_FALSE(PlatformFileLock(OtherB, Far(), 1));
  EXPECT_TRUE(PlatformFileLock(OtherA, Far(), 1));
  EXPECT_TRUE(PlatformFileUnlock(OtherA, Far(), 1));
  EXPECT_TRUE(PlatformFileUnlock(Raw, Far(), 1));
  EXPECT_TRUE(PlatformFileLock(OtherB, Far(), 1));
  EXPECT_TRUE(PlatformFileUnlock(OtherB, Far(), 1));
  PlatformFileClose(OtherA);
  PlatformFileClose(OtherB);
  ::close(Raw);
}

TEST_F(PlatformFile, ByteSetUnlockReleasesEveryByteOfTheHandleAndNoOther) {
  TORVFileHandle H1 = Open("l.dat", false, false, true);
  TORVFileHandle H2 = Open("l.dat");
  const int Outside = ::open((Folder() / "l.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Outside, 0);
  const int64_t Base = Far();
  const auto At = [Base](std::initializer_list<int64_t> Bytes) {
    std::vector<int64_t> Offsets;
    for (const int64_t Byte : Bytes) Offsets.push_back(Base + Byte);
    return Offsets;
  };
  for (int64_t Byte = 1; Byte <= 8; ++Byte) ASSERT_TRUE(PlatformFileLock(H1, Base + Byte, 1));
  ASSERT_TRUE(PlatformFileLock(H2, Base + 9, 1));
  EXPECT_TRUE(LockedForOthers(Outside, Base + 1, 8));
  EXPECT_TRUE(PlatformFileUnlockBytes(H1, At({1, 2, 3, 4, 5, 6, 7, 8})));
  EXPECT_FALSE(LockedForOthers(Outside, Base + 1, 8));
  EXPECT_TRUE(LockedForOthers(Outside, Base + 9, 1));
  EXPECT_TRUE(PlatformFileLock(H2, Base + 1, 8));
  EXPECT_TRUE(PlatformFileUnlock(H2, Base + 1, 8));

  // 40, 45 and 50 are given back; 47, locked through the same handle as
  // another session of the process would, stays.
  for (const int64_t Byte : {40, 45, 47, 50}) ASSERT_TRUE(PlatformFileLock(H1, Base + Byte, 1));
  EXPECT_TRUE(PlatformFileUnlockBytes(H1, At({40, 45, 50})));
  EXPECT_FALSE(LockedForOthers(Outside, Base + 40, 7));
  EXPECT_TRUE(LockedForOthers(Outside, Base + 47, 1));
  EXPECT_FALSE(LockedForOthers(Outside, Base + 48, 3));
  EXPECT_FALSE(PlatformFileLock(H2, Base + 47, 1));
  EXPECT_TRUE(PlatformFileLock(H2, Base + 45, 1));
  EXPECT_TRUE(PlatformFileUnlock(H1, Base + 47, 1));

  // 20, 21 and 23 are H1's, 22 H2's, 24 a range of two bytes of H1's.
  for (const int64_t Byte : {20, 21, 23}) ASSERT_TRUE(PlatformFileLock(H1, Base + Byte, 1));
  ASSERT_TRUE(PlatformFileLock(H2, Base + 22, 1));
  ASSERT_TRUE(PlatformFileLock(H1, Base + 24, 2));
  EXPECT_FALSE(PlatformFileUnlockBytes(H1, At({20, 21, 22, 23, 24})));
  EXPECT_FALSE(LockedForOthers(Outside, Base + 20, 2));
  EXPECT_TRUE(LockedForOthers(Outside, Base + 22, 1));
  EXPECT_FALSE(LockedForOthers(Outside, Base + 23, 1));
  EXPECT_TRUE(LockedForOthers(Outside, Base + 24, 2));
  EXPECT_FALSE(PlatformFileLock(H1, Base + 22, 1));
  EXPECT_FALSE(PlatformFileLock(H2, Base + 25, 1));
  EXPECT_TRUE(PlatformFileLock(H2, Base + 20, 2));
  EXPECT_TRUE(PlatformFileLock(H2, Base + 23, 1));
  EXPECT_FALSE(PlatformFileUnlockBytes(H1, At({30, 31, 32})));
  EXPECT_TRUE(PlatformFileUnlockBytes(H1, {}));
  EXPECT_THROW(PlatformFileUnlockBytes(H1, {-1}), EORVPlatformFileError);
  ::close(Outside);
  PlatformFileClose(H1);
  PlatformFileClose(H2);
}

// Seeded locks, unlocks and byte-set unlocks of two handles of one file
// against a model of who holds which range: every answer agrees, and so
// does what an outside open file description sees. The held ranges swell
// past hundreds and drain to none now and then, as a transaction's rows
// do, so that the lock table's storage is reused and given back.
TEST_F(PlatformFile, ByteRangeLocksAgreeWithAModelOfHeldRanges) {
  const uint32_t Seed = test::TestSeed(20261214);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVFileHandle Handles[2] = {Open("l.dat", false, false, true), Open("l.dat")};
  const int Outside = ::open((Folder() / "l.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Outside, 0);
  const int64_t Base = Far();
  constexpr int64_t Span = 5000;
  struct THeld {
    int Holder;
    int64_t Length;
  };
  std::map<int64_t, THeld> Model;  // by first byte
  const auto Holder = [&](int64_t Byte) {
    auto Next = Model.upper_bound(Byte);
    if (Next == Model.begin()) return -1;
    --Next;
    return Next->first + Next->second.Length > Byte ? Next->second.Holder : -1;
  };
  const auto Free = [&](int64_t Offset, int64_t Length) {
    for (int64_t Byte = Offset; Byte < Offset + Length; ++Byte)
      if (Holder(Byte) >= 0) return false;
    return true;
  };
  for (int Step = 0; Step < 4000; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Which = static_cast<int>(Random() % 2);
    const TORVFileHandle Handle = Handles[Which];
    const int Kind = static_cast<int>(Random() % 100);
    if (Kind >= 96 && Kind < 99) {
      // A run of rows, as one transaction inserts them.
      const int64_t First = Model.empty() ? 0 : Model.rbegin()->first + Model.rbegin()->second.Length;
      const int64_t Count = std::min<int64_t>(static_cast<int64_t>(Random() % 500), Span - First);
      for (int64_t Offset = First; Offset < First + Count; ++Offset) {
        ASSERT_TRUE(PlatformFileLock(Handle, Base + Offset, 1)) << Offset;
        Model[Offset] = THeld{Which, 1};
      }
    } else if (Kind < 50) {
      // Mostly one byte, mostly just past the last one taken.
      const int64_t Offset = Random() % 3 == 0 || Model.empty()
                                 ? static_cast<int64_t>(Random() % Span)
                                 : std::min<int64_t>(Model.rbegin()->first + 1, Span - 1);
      const int64_t Length = Random() % 5 == 0 ? 1 + static_cast<int64_t>(Random() % 4) : 1;
      const bool Expected = Free(Offset, Length);
      ASSERT_EQ(PlatformFileLock(Handle, Base + Offset, Length), Expected) << Offset << "+" << Length;
      if (Expected) Model[Offset] = THeld{Which, Length};
    } else if (Kind < 75) {
      const int64_t Offset = static_cast<int64_t>(Random() % Span);
      auto Found = Model.find(Offset);
      const int64_t Length = Found != Model.end() && Random() % 4 != 0 ? Found->second.Length : 1;
      const bool Expected = Found != Model.end() && Found->second.Holder == Which && Found->second.Length == Length;
      ASSERT_EQ(PlatformFileUnlock(Handle, Base + Offset, Length), Expected) << Offset << "+" << Length;
      if (Expected) Model.erase(Found);
    } else if (Kind < 96 && Model.size() < 1500) {
      // A sorted set of bytes in a window, most of them the handle's own.
      const int64_t From = static_cast<int64_t>(Random() % Span);
      const int64_t Width = 1 + static_cast<int64_t>(Random() % 300);
      std::vector<int64_t> Offsets;
      bool Expected = true;
      std::vector<int64_t> Released;
      for (auto It = Model.lower_bound(From); It != Model.end() && It->first < From + Width; ++It)
        if (It->second.Holder == Which && It->second.Length == 1 && Random() % 3 != 0) Offsets.push_back(It->first);
      if (Random() % 4 == 0) {
        const int64_t Stray = static_cast<int64_t>(Random() % Span);
        Offsets.insert(std::lower_bound(Offsets.begin(), Offsets.end(), Stray), Stray);
      }
      Offsets.erase(std::unique(Offsets.begin(), Offsets.end()), Offsets.end());
      std::vector<int64_t> Absolute;
      for (const int64_t Offset : Offsets) {
        auto Found = Model.find(Offset);
        if (Found != Model.end() && Found->second.Holder == Which && Found->second.Length == 1)
          Released.push_back(Offset);
        else
          Expected = false;
        Absolute.push_back(Base + Offset);
      }
      ASSERT_EQ(PlatformFileUnlockBytes(Handle, Absolute), Expected);
      for (const int64_t Offset : Released) Model.erase(Offset);
    } else {
      // Everything back, as at a commit.
      for (int Index = 0; Index < 2; ++Index) {
        std::vector<int64_t> Absolute;
        for (auto It = Model.begin(); It != Model.end();) {
          if (It->second.Holder == Index && It->second.Length == 1) {
            Absolute.push_back(Base + It->first);
            It = Model.erase(It);
          } else {
            ++It;
          }
        }
        ASSERT_TRUE(PlatformFileUnlockBytes(Handles[Index], Absolute));
      }
      for (auto It = Model.begin(); It != Model.end(); It = Model.erase(It))
        ASSERT_TRUE(PlatformFileUnlock(Handles[It->second.Holder], Base + It->first, It->second.Length));
    }
    if (Step % 50 != 0) continue;
    for (int64_t Byte = 0; Byte < Span; Byte += 37)
      ASSERT_EQ(LockedForOthers(Outside, Base + Byte, 1), Holder(Byte) >= 0) << "byte " << Byte;
  }
  ::close(Outside);
  PlatformFileClose(Handles[0]);
  PlatformFileClose(Handles[1]);
}

// Neighbouring one-byte locks of a handle, taken in every order and given
// back one at a time, by byte sets in any order (repeats included) or by a
// whole range over them, stay separate locks: each byte goes back alone,
// a range over several of them is no lock of its own, and after every step
// each byte of the window is held exactly as the model says, both toward
// another open file description and toward a third handle of the process.
TEST_F(PlatformFile, NeighbouringOneByteLocksStaySeparateLocks) {
  const uint32_t Seed = test::TestSeed(20261215);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVFileHandle Handles[2] = {Open("r.dat", false, false, true), Open("r.dat")};
  TORVFileHandle Prober = Open("r.dat");
  const int Outside = ::open((Folder() / "r.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Outside, 0);
  const int64_t Base = Far();
  constexpr int64_t Window = 48;
  // The holder of each byte's one-byte lock, -1 when free; a range of
  // several bytes is held by Ranged.
  int Held[Window];
  std::fill(std::begin(Held), std::end(Held), -1);
  int64_t RangedFirst = -1, RangedLength = 0;
  int RangedHolder = -1;
  const auto Free = [&](int64_t Offset, int64_t Length) {
    for (int64_t Byte = Offset; Byte < Offset + Length; ++Byte)
      if (Held[Byte] >= 0 || (RangedFirst >= 0 && Byte >= RangedFirst && Byte < RangedFirst + RangedLength))
        return false;
    return true;
  };
  for (int Step = 0; Step < 1500; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Which = static_cast<int>(Random() % 2);
    const TORVFileHandle Handle = Handles[Which];
    const int Kind = static_cast<int>(Random() % 10);
    if (Kind < 3) {
      // A stretch of bytes, ascending or descending, as rows are inserted.
      const int64_t From = static_cast<int64_t>(Random() % Window);
      const int64_t Count = std::min<int64_t>(1 + static_cast<int64_t>(Random() % 12), Window - From);
      const bool Descending = Random() % 2 == 0;
      for (int64_t I = 0; I < Count; ++I) {
        const int64_t Offset = Descending ? From + Count - 1 - I : From + I;
        const bool Expected = Free(Offset, 1);
        ASSERT_EQ(PlatformFileLock(Handle, Base + Offset, 1), Expected) << Offset;
        if (Expected) Held[Offset] = Which;
      }
    } else if (Kind < 5) {
      const int64_t Offset = static_cast<int64_t>(Random() % Window);
      const bool Expected = Held[Offset] == Which;
      ASSERT_EQ(PlatformFileUnlock(Handle, Base + Offset, 1), Expected) << Offset;
      if (Expected) Held[Offset] = -1;
    } else if (Kind < 6) {
      // A range over one-byte locks, or the range lock itself.
      if (RangedFirst < 0) {
        const int64_t Offset = static_cast<int64_t>(Random() % (Window - 3));
        const int64_t Length = 2 + static_cast<int64_t>(Random() % 3);
        const bool Expected = Free(Offset, Length);
        ASSERT_EQ(PlatformFileLock(Handle, Base + Offset, Length), Expected) << Offset << "+" << Length;
        if (Expected) RangedFirst = Offset, RangedLength = Length, RangedHolder = Which;
      } else {
        ASSERT_EQ(PlatformFileUnlock(Handle, Base + RangedFirst, RangedLength), RangedHolder == Which);
        if (RangedHolder == Which) RangedFirst = -1;
      }
      const int64_t Offset = static_cast<int64_t>(Random() % (Window - 3));
      if (Held[Offset] >= 0) {
        ASSERT_FALSE(PlatformFileUnlock(Handle, Base + Offset, 2)) << Offset;
      }
    } else {
      // A byte set in any order, with repeats and strays.
      std::vector<int64_t> Offsets;
      const int64_t Count = 1 + static_cast<int64_t>(Random() % 16);
      const int64_t From = static_cast<int64_t>(Random() % Window);
      for (int64_t I = 0; I < Count; ++I)
        Offsets.push_back(Random() % 4 == 0 ? static_cast<int64_t>(Random() % Window)
                                            : std::min<int64_t>(From + I, Window - 1));
      if (Random() % 3 == 0) std::shuffle(Offsets.begin(), Offsets.end(), Random);
      bool Expected = true;
      std::vector<int64_t> Absolute;
      for (const int64_t Offset : Offsets) {
        if (Held[Offset] == Which)
          Held[Offset] = -1;
        else
          Expected = false;
        Absolute.push_back(Base + Offset);
      }
      ASSERT_EQ(PlatformFileUnlockBytes(Handle, Absolute), Expected);
    }
    for (int64_t Byte = 0; Byte < Window; ++Byte) {
      const bool Taken = !Free(Byte, 1);
      ASSERT_EQ(LockedForOthers(Outside, Base + Byte, 1), Taken) << "byte " << Byte;
      ASSERT_EQ(PlatformFileLock(Prober, Base + Byte, 1), !Taken) << "byte " << Byte;
      if (!Taken) {
        ASSERT_TRUE(PlatformFileUnlock(Prober, Base + Byte, 1)) << "byte " << Byte;
      }
    }
  }
  ::close(Outside);
  PlatformFileClose(Prober);
  PlatformFileClose(Handles[0]);
  PlatformFileClose(Handles[1]);
}

TEST_F(PlatformFile, ByteRangeLockRefusesBadRanges) {
  TORVFileHandle Handle = Open("l.dat", false, false, true);
  EXPECT_THROW(PlatformFileLock(Handle, -1, 1), EORVPlatformFileError);
  EXPECT_THROW(PlatformFileLock(Handle, 0, 0), EORVPlatformFileError);
  EXPECT_THROW(PlatformFileLock(Handle, INT64_MAX, 2), EORVPlatformFileError);
  EXPECT_THROW(PlatformFileUnlock(Handle, 0, -5), EORVPlatformFileError);
  EXPECT_TRUE(PlatformFileLock(Handle, INT64_MAX, 1));
  PlatformFileClose(Handle);
}

// A child process holds an exclusive open of one file and a byte-range lock
// on another; the parent is kept off both until the child is killed.
TEST_F(PlatformFile, LocksAndShareModesHoldOtherProcessesOffUntilTheyDie) {
  WriteText("x.dat", "");
  WriteText("l.dat", "");
  int Ready[2];
  int Hold[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Hold), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    char Answer = 'F';
    try {
      Open("x.dat", false, true);
      TORVFileHandle Locked = Open("l.dat");
      if (PlatformFileLock(Locked, Far(), 10)) Answer = 'L';
    } catch (...) {
    }
    if (write(Ready[1], &Answer, 1) != 1) _exit(1);
    char Byte;
    while (read(Hold[0], &Byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);  // never reached while the parent holds the pipe open
  }
  close(Ready[1]);
  close(Hold[0]);
  char Answer = 0;
  ASSERT_EQ(read(Ready[0], &Answer, 1), 1);
  EXPECT_EQ(Answer, 'L');

  EXPECT_EQ(OpenErrorCode("x.dat", true, false, false), EWOULDBLOCK);
  TORVFileHandle Handle = Open("l.dat");
  EXPECT_FALSE(PlatformFileLock(Handle, Far(), 10));
  EXPECT_FALSE(PlatformFileLock(Handle, Far() + 9, 1));
  EXPECT_TRUE(PlatformFileLock(Handle, Far() + 10, 1));

  kill(Child, SIGKILL);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFSIGNALED(Status));
  close(Ready[0]);
  close(Hold[1]);

  EXPECT_TRUE(PlatformFileLock(Handle, Far(), 10));
  EXPECT_EQ(OpenErrorCode("x.dat", false, true, false), 0);
  PlatformFileClose(Handle);
}

// A read-only handle cannot hold an exclusive system lock; what it takes
// must still keep a writer of another process off its range, and be refused
// the range that writer holds. Each side locks only after the fork, so that
// the child's copy of the in-process table holds nothing of the parent's.
TEST_F(PlatformFile, ReadOnlyAndReadWriteHandlesOfTwoProcessesRefuseEachOther) {
  WriteText("l.dat", "");
  int Ready[2];
  int Go[2];
  ASSERT_EQ(pipe(Ready), 0);
  ASSERT_EQ(pipe(Go), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Without the parent's ends the child sees the end of Go, and leaves,
    // as soon as the parent is gone, also when a failed check cut it short.
    close(Ready[0]);
    close(Go[1]);
    // T or F per lock: the child's own range, then the parent's range and a
    // range overlapping its end once the parent holds them.
    char Answers[3] = {'?', '?', '?'};
    char Byte;
    try {
      TORVFileHandle Writer = Open("l.dat");
      Answers[0] = PlatformFileLock(Writer, Far() + 20, 5) ? 'T' : 'F';
      if (write(Ready[1], Answers, 1) != 1) _exit(1);
      while (read(Go[0], &Byte, 1) < 0 && errno == EINTR) {
      }
      Answers[1] = PlatformFileLock(Writer, Far(), 10) ? 'T' : 'F';
      Answers[2] = PlatformFileLock(Writer, Far() + 9, 5) ? 'T' : 'F';
    } catch (...) {
    }
    if (write(Ready[1], Answers + 1, 2) != 2) _exit(1);
    while (read(Go[0], &Byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);  // never reached while the parent holds the pipe open
  }
  close(Ready[1]);
  close(Go[0]);
  TORVFileHandle ReadOnly = Open("l.dat", true);
  char Answers[3] = {};
  ASSERT_EQ(read(Ready[0], Answers, 1), 1);
  ASSERT_EQ(Answers[0], 'T');
  EXPECT_FALSE(PlatformFileLock(ReadOnly, Far() + 20, 5));
  EXPECT_FALSE(PlatformFileLock(ReadOnly, Far() + 24, 1));
  EXPECT_TRUE(PlatformFileLock(ReadOnly, Far() + 25, 1));
  EXPECT_TRUE(PlatformFileLock(ReadOnly, Far(), 10));
  ASSERT_EQ(write(Go[1], "g", 1), 1);
  ASSERT_EQ(read(Ready[0], Answers + 1, 2), 2);
  EXPECT_EQ(std::string(Answers + 1, 2), "FF");

  kill(Child, SIGKILL);
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  close(Ready[0]);
  close(Go[1]);
  EXPECT_TRUE(PlatformFileLock(ReadOnly, Far() + 20, 5));
  PlatformFileClose(ReadOnly);
}

// Only a conflict answers False: a lock call the system refuses for another
// reason reaches the caller as the file layer's error, with the system's text.
TEST_F(PlatformFile, FailedLockCallRaisesTheFileManagerError) {
  TORVFileHandle Handle = Open("l.dat", false, false, true);
  ASSERT_TRUE(PlatformFileLock(Handle, 50, 5));
  // The descriptor goes away behind the file layer's back.
  ASSERT_EQ(close(Handle), 0);
  struct Case {
    bool Lock;
    int64_t Offset;
    std::string Message;
  };
  const Case Cases[] = {
      {true, 100, "File manager error (Cannot lock 5 bytes at 100 of the file descriptor " +
                      std::to_string(Handle) + " (OS Error: Bad file descriptor))"},
      {false, 50, "File manager error (Cannot unlock 5 bytes at 50 of the file descriptor " +
                      std::to_string(Handle) + " (OS Error: Bad file descriptor))"},
  };
  for (const Case& C : Cases) {
    try {
      if (C.Lock) {
        PlatformFileLock(Handle, C.Offset, 5);
      } else {
        PlatformFileUnlock(Handle, C.Offset, 5);
      }
      ADD_FAILURE() << "no error for offset " << C.Offset;
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), 600);
      EXPECT_EQ(StringToUtf8(E.ErrorMsg()), C.Message);
    }
  }
  EXPECT_THROW(PlatformFileClose(Handle), EORVPlatformFileError);
}

}  // namespace
}  // namespace orv
