/*
 * Checks the registry of files that a file manager keeps, mostly on the in-memory manager.
 * CreateFile and OpenFile return streams that share one file object per name, and the number of
 * open streams decides whether a file can be opened exclusively, renamed or dropped. The registry
 * is sorted by name without regard to case, and FindFile searches it under a lock that the caller
 * must already hold. Further tests cover the region, session and row locks kept with the file
 * object, then name masks, statistics and small numeric helpers.
 */
#include "storage/orvfilemgr.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "storage/orvmemfilemgr.h"

namespace orv {
namespace {

// The registry rules, on the in-memory manager (virtual-only, exclusive
// access) unless a test says otherwise.
class FileRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Manager.Initialize(); }
  // Runs after the streams of the test body are gone and checks the registry before Reset empties
  // it, so damage done by a test is reported in that test.
  void TearDown() override {
    Manager.CheckInvariants();
    Manager.Reset();
  }

  // Joins code and text so that one comparison checks both. Of the codes only 600 is told apart;
  // the rest read as "other".
  static TORVString ErrorOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVException& E) {
      return AsciiCode(E.ErrorCode()) + E.ErrorMsg();
    }
    return u"no error";
  }
  static TORVString AsciiCode(int32_t Code) { return Code == 600 ? u"600 " : u"other "; }

  TORVMemoryFileManager Manager;
};

// A manager that neither is virtual-only nor owns files exclusively: files
// leave the registry with their last stream.
class SharedMemoryManager : public TORVMemoryFileManager {
 public:
  // The fixture's manager keeps a closed file in its registry. These two answers together turn
  // that off.
  bool GetExclusiveFileAccess() override { return false; }
  bool GetVirtualOnly() override { return false; }
};

TEST_F(FileRegistry, SharedOpensShareOneObjectAndExclusiveOpensAreRefused) {
  auto Created = Manager.CreateFile(u"/data/T.ORVTbl", TORVFileOptions());
  // Opened in another case, the name leads to the same file object, which now counts two streams.
  auto Second = Manager.OpenFile(u"/data/t.orvtbl", TORVFileOptions());
  EXPECT_EQ(Created->GetFileObject(), Second->GetFileObject());
  EXPECT_EQ(Created->GetFileObject()->GetUseCount(), 2);
  EXPECT_EQ(Manager.GetNumFiles(), 1);

  EXPECT_EQ(ErrorOf([&] { Manager.OpenFile(u"/data/T.ORVTbl", TORVFileOptions{foExclusive}); }),
            u"600 File manager error (Access denied to the file /data/T.ORVTbl)");
  EXPECT_EQ(ErrorOf([&] { Manager.CreateFile(u"/data/T.ORVTbl", TORVFileOptions()); }),
            u"600 File manager error (Access denied to the file /data/T.ORVTbl)");
  // Both streams have to go before the exclusive open can succeed. The file itself outlives them,
  // because the in-memory manager is virtual-only.
  Second.reset();
  Created.reset();

  auto Exclusive = Manager.OpenFile(u"/data/T.ORVTbl", TORVFileOptions{foExclusive});
  EXPECT_EQ(ErrorOf([&] { Manager.OpenFile(u"/data/T.ORVTbl", TORVFileOptions()); }),
            u"600 File manager error (Access denied to the file /data/T.ORVTbl)");
  // The refused open must leave no count behind; the 1 is the exclusive stream alone.
  EXPECT_EQ(Exclusive->GetFileObject()->GetUseCount(), 1);
}

TEST_F(FileRegistry, RenameChecksTheNewNameFirstAndReinsertsInOrder) {
  // The returned stream is dropped at once, so the file stays registered with no user and can be
  // renamed later.
  Manager.CreateFile(u"/data/B", TORVFileOptions());
  Manager.CreateFile(u"/data/C", TORVFileOptions());
  auto Open = Manager.OpenFile(u"/data/C", TORVFileOptions());
  // Both names are wrong here: the old one does not exist and the new one is taken. The error
  // quotes the new one, which shows which check comes first.
  EXPECT_EQ(ErrorOf([&] { Manager.RenameFile(u"/data/unknown", u"/data/c"); }),
            u"600 File manager error (Access denied to the file /data/c)");
  // The new name is free this time, and the error quotes the old one, because a file with an open
  // stream cannot be renamed.
  EXPECT_EQ(ErrorOf([&] { Manager.RenameFile(u"/data/C", u"/data/D"); }),
            u"600 File manager error (Access denied to the file /data/C)");
  Open.reset();
  // Moves the entry behind C, and the next rename moves C to the front. An entry that kept its
  // place under its new name would break the sort order, so the order is checked after both.
  Manager.RenameFile(u"/data/B", u"/data/Z");
  Manager.CheckInvariants();
  Manager.RenameFile(u"/data/C", u"/data/A");
  Manager.CheckInvariants();
  {
    TORVReadLocked Guard(Manager.GetFilesLock());
    int32_t Index = -1;
    EXPECT_TRUE(Manager.FindFile(u"/data/a", Index));
    EXPECT_EQ(Index, 0);
    EXPECT_TRUE(Manager.FindFile(u"/data/Z", Index));
    EXPECT_EQ(Index, 1);
    // A failed search still sets Index, to the place where the name would be inserted: M belongs
    // between A and Z, hence 1.
    EXPECT_FALSE(Manager.FindFile(u"/data/M", Index));
    EXPECT_EQ(Index, 1);
  }
  Manager.DeleteFile(u"/data/Z");
  Manager.CheckInvariants();
  EXPECT_FALSE(Manager.FileExists(u"/data/Z", TORVFileOptions()));
}

// FindFile reads the registry without a lock of its own, so a caller
// without the registry lock is a broken contract; so is a registry out of
// order.
class UnsortingManager : public TORVMemoryFileManager {
 public:
  // Breaks the sort order on purpose, under the write lock, so that the check has something to
  // find. Needs at least two files.
  void SwapFirstTwo() {
    TORVWriteLocked Guard(FFilesLock);
    std::swap(FFiles[0], FFiles[1]);
  }
};

TEST(FileRegistryChecks, UnlockedLookupsAndDisorderAreCaught) {
  UnsortingManager Manager;
  Manager.Initialize();
  Manager.CreateFile(u"/data/a", TORVFileOptions());
  Manager.CreateFile(u"/data/b", TORVFileOptions());
  int32_t Index = -1;
  // A missing lock is reported as std::logic_error, not as an EORVException, since it is a mistake
  // in the calling code and not a file error.
  EXPECT_THROW(Manager.FindFile(u"/data/a", Index), std::logic_error);
  // Passes before the swap, which ties the exception below to the disorder alone.
  Manager.CheckInvariants();
  Manager.SwapFirstTwo();
  EXPECT_THROW(Manager.CheckInvariants(), std::logic_error);
  Manager.Reset();
}

// Random creates, renames and deletes move entries under the positions
// that earlier searches found; every name, in either case, must still be
// found where a search of the sorted names puts it. Several names share
// their length and last units, so that they meet at one remembered
// position.
TEST_F(FileRegistry, SearchesFollowEntriesThatMovedOrLeft) {
  // One name is listed in two spellings that differ only in case, so two picks may mean the same
  // entry. That tries creating and renaming onto a name that is present in other letters.
  const std::vector<TORVString> Names = {u"/x1/data/t.rows", u"/x2/data/t.rows", u"/x3/data/t.rows",
                                         u"/x1/data/t.idx",  u"/x2/data/u.idx",  u"/a",
                                         u"/x1/data/T.ROWS0", u"/zz/t.rows",
                                         // A long shared folder: searches compare past it.
                                         u"/tmp/orv/temp/host12345678901.rows", u"/tmp/orv/temp/host12345678902.rows",
                                         u"/tmp/orv/temp/host1234567890.idx", u"/tmp/orv/temp/host123456789011.idx",
                                         u"/tmp/orv/temp/host12345678901.ROWS"};
  auto Upper = [](TORVString Name) {
    for (char16_t& Unit : Name)
      if (Unit >= u'a' && Unit <= u'z') Unit = static_cast<char16_t>(Unit - u'a' + u'A');
    return Name;
  };
  auto Lower = [](TORVString Name) {
    for (char16_t& Unit : Name)
      if (Unit >= u'A' && Unit <= u'Z') Unit = static_cast<char16_t>(Unit - u'A' + u'a');
    return Name;
  };
  const uint32_t Seed = std::random_device()();
  // The seed changes with each run. The trace adds it to a failure message, so that the failing
  // sequence can be repeated.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](size_t Count) { return static_cast<size_t>(Random() % Count); };
  // By the name as the registry sorts it, the name as registered.
  std::map<TORVString, TORVString> Model;
  for (int32_t Step = 0; Step < 400; ++Step) {
    const TORVString Name = Names[Pick(Names.size())];
    const TORVString Other = Names[Pick(Names.size())];
    const auto Found = Model.find(Upper(Name));
    switch (Pick(3)) {
      case 0:
        if (Found == Model.end()) {
          // Closed at once: the file stays registered in this manager, while an open stream would
          // make a later rename fail.
          Manager.CreateFile(Name, TORVFileOptions())->Close();
          Model.emplace(Upper(Name), Name);
        }
        break;
      case 1:
        // Skips targets that are taken, which includes the name itself, because renaming onto a
        // registered name raises an error.
        if (Found != Model.end() && Model.count(Upper(Other)) == 0) {
          Manager.RenameFile(Lower(Name), Other);
          Model.erase(Found);
          Model.emplace(Upper(Other), Other);
        }
        break;
      default:
        if (Found != Model.end()) {
          Manager.DeleteFile(Upper(Name));
          Model.erase(Found);
        }
        break;
    }
    Manager.CheckInvariants();
    // Taken after the change, since FindFile demands the registry lock, and released at the end of
    // the step, before the next change.
    TORVReadLocked Guard(Manager.GetFilesLock());
    for (const TORVString& Asked : Names)
      for (const TORVString& Spelled : {Asked, Upper(Asked), Lower(Asked)}) {
        // lower_bound gives the place of a name that is present and the insertion point of one
        // that is not, which is what FindFile reports. With /a and /zz/t.rows registered,
        // /x1/data/t.idx is absent and expected at 1.
        const auto Expected = Model.lower_bound(Upper(Spelled));
        const bool Present = Expected != Model.end() && Expected->first == Upper(Spelled);
        int32_t Index = -1;
        ASSERT_EQ(Manager.FindFile(Spelled, Index), Present) << StringToUtf8(Spelled) << " at step " << Step;
        ASSERT_EQ(Index, std::distance(Model.begin(), Expected)) << StringToUtf8(Spelled) << " at step " << Step;
      }
  }
}

TEST_F(FileRegistry, TemporaryFilesVanishWithTheirLastStream) {
  auto First = Manager.CreateFile(u"/data/tmp1", TORVFileOptions{foTemporary});
  // Opened without foTemporary: the property was given to the file when it was created and holds
  // whichever stream closes last.
  auto Second = Manager.OpenFile(u"/data/tmp1", TORVFileOptions());
  First.reset();
  EXPECT_TRUE(Manager.FileExists(u"/data/tmp1", TORVFileOptions()));
  // Close is enough to end the use; the stream object itself still exists when the file is
  // checked.
  Second->Close();
  EXPECT_FALSE(Manager.FileExists(u"/data/tmp1", TORVFileOptions()));
  EXPECT_EQ(Manager.GetNumFiles(), 0);
}

TEST_F(FileRegistry, StreamsOfFilesFreedByResetCloseHarmlessly) {
  auto Old = Manager.CreateFile(u"/data/r", TORVFileOptions());
  // Reset frees files even while a stream is open on them, so Old now refers to a file object that
  // no longer exists.
  Manager.Reset();
  auto New = Manager.CreateFile(u"/data/r", TORVFileOptions());
  Old->Close();  // its file is gone; the new file of the same name is not touched
  EXPECT_EQ(New->GetFileObject()->GetUseCount(), 1);
  EXPECT_EQ(Manager.GetNumFiles(), 1);
}

TEST(FileRegistryShared, FilesLeaveTheRegistryWithTheirLastStream) {
  SharedMemoryManager Manager;
  Manager.Initialize();
  auto Stream = Manager.CreateFile(u"/data/s", TORVFileOptions());
  EXPECT_EQ(Manager.GetNumFiles(), 1);
  Stream.reset();
  EXPECT_EQ(Manager.GetNumFiles(), 0);
}

TEST_F(FileRegistry, ByteRangeLocksOfTheTable) {
  auto Stream = Manager.CreateFile(u"/data/L", TORVFileOptions());
  auto Other = Manager.OpenFile(u"/data/L", TORVFileOptions());
  struct Step {
    bool Lock;
    int64_t Offset, Length;
    bool Result;
  };
  // The first lock covers 100 to 109. Offset 105 overlaps it, while 110 begins right behind it and
  // 95 with length 5 ends right before it, so both are granted. 94 with length 2 reaches 95 and is
  // refused. Unlocking goes by the starting offset: 105 is no start, and 100 is released although
  // the length given is 99. Length 0 and negative offsets are refused even where nothing is
  // locked.
  const Step Steps[] = {
      {true, 100, 10, true},  {true, 105, 1, false}, {true, 110, 5, true},   {true, 95, 5, true},
      {true, 94, 2, false},   {false, 105, 1, false}, {false, 100, 99, true}, {true, 105, 1, true},
      {true, 100, 0, false},  {true, -5, 3, false},  {true, 128000000000LL, 1, true},
  };
  int Index = 0;
  for (const Step& S : Steps) {
    // Even steps use Stream and odd ones Other, so step 1 through Other collides with the lock
    // that step 0 took through Stream.
    TORVFileStream& Through = Index % 2 == 0 ? *Stream : *Other;  // sessions share the table
    bool Result = S.Lock ? Through.LockRegion(S.Offset, S.Length) : Through.UnlockRegion(S.Offset, S.Length);
    EXPECT_EQ(Result, S.Result) << "step " << Index;
    ++Index;
  }
  // The locks at 110, 95, 105 and 128000000000 remain; the one at 100 was released.
  EXPECT_EQ(Stream->GetFileObject()->GetNumLocks(), 4);
  Other.reset();
  Stream.reset();
  auto Again = Manager.OpenFile(u"/data/L", TORVFileOptions());
  EXPECT_EQ(Again->GetFileObject()->GetNumLocks(), 0);  // freed with the last stream
}

TEST_F(FileRegistry, ExclusiveAccessLockTables) {
  auto Stream = Manager.CreateFile(u"/data/X", TORVFileOptions());
  EXPECT_EQ(Stream->ExclusiveIncSessionCount(), 1);
  EXPECT_EQ(Stream->ExclusiveIncSessionCount(), 2);
  // Brings the count from 2 back to 1, so the next increment returns 2 again.
  Stream->ExclusiveDecSessionCount();
  EXPECT_EQ(Stream->ExclusiveIncSessionCount(), 2);

  // With a count of 4, index 3 is accepted and index 4 is refused although nobody holds it.
  Stream->ExclusiveSetReadWriteLockCount(4);
  EXPECT_TRUE(Stream->ExclusiveReadLock(3, 0));
  EXPECT_TRUE(Stream->ExclusiveReadLock(3, 0));
  EXPECT_FALSE(Stream->ExclusiveWriteLock(3, 0));
  EXPECT_TRUE(Stream->ExclusiveWriteLock(2, 0));
  EXPECT_FALSE(Stream->ExclusiveReadLock(2, 0));
  EXPECT_FALSE(Stream->ExclusiveReadLock(4, 0));  // beyond the count
  // Read locks are counted. Two were taken on index 3, so two releases are needed before the write
  // lock is granted.
  Stream->ExclusiveReadUnlock(3);
  Stream->ExclusiveReadUnlock(3);
  EXPECT_TRUE(Stream->ExclusiveWriteLock(3, 0));

  EXPECT_TRUE(Stream->ExclusiveLockRow(7));
  EXPECT_FALSE(Stream->ExclusiveLockRow(7));
  // Row 0 is refused although it is not locked, so it cannot serve as a row number here. Releasing
  // row 8, which nobody locked, returns false as well.
  EXPECT_FALSE(Stream->ExclusiveLockRow(0));
  EXPECT_FALSE(Stream->ExclusiveUnlockRow(8));
  EXPECT_TRUE(Stream->ExclusiveUnlockRow(7));
  EXPECT_TRUE(Stream->ExclusiveLockRow(7));
}

TEST_F(FileRegistry, NamesAndStatisticsFollowTheMask) {
  Manager.CreateFile(u"/data/A.ORVTbl", TORVFileOptions());
  Manager.CreateFile(u"/data/B.ORVIdx", TORVFileOptions());
  Manager.CreateFile(u"/data/C.orvtbl", TORVFileOptions());
  TORVStringsList Names;
  // The mask ignores case and so finds .orvtbl too. With false as the second argument the names
  // come back without folder and extension, in registry order.
  Manager.GetFileNames(u"*.ORVTBL", false, Names);
  ASSERT_EQ(Names.GetCount(), 2);
  EXPECT_EQ(Names.GetStrings(0), u"A");
  EXPECT_EQ(Names.GetStrings(1), u"C");

  TORVIOStatistics Statistics;
  // A leftover from an earlier use. A mask that fits no file must still overwrite the record, or
  // the caller would take the old 5 for a result.
  Statistics.Hits = 5;
  Manager.GetFileIOStatistics(u"*.none", Statistics);
  EXPECT_EQ(Statistics.FileName, u"*.none");
  EXPECT_EQ(Statistics.Hits, 0);
  EXPECT_EQ(Statistics.HitRatio, TORVCurrency());
  TORVIOStatisticsArray All;
  Manager.GetAllFileIOStatistics(All);
  ASSERT_EQ(All.size(), 3u);
  EXPECT_EQ(All[1].FileName, u"/data/B.ORVIdx");
}

TEST(PathHelpers, RatiosAndAveragesRoundToTwoDecimals) {
  // Amounts are scaled by 10000, so 3 / (3 + 1) = 0.75 is 7500. 2 / 3 is rounded to 0.67 before
  // scaling, which gives 6700 and not 6667. Zero hits and misses give zero instead of a division
  // by zero.
  EXPECT_EQ(CalculateHitRatio(3, 1), TORVCurrency::FromScaled(7500));
  EXPECT_EQ(CalculateHitRatio(2, 1), TORVCurrency::FromScaled(6700));
  EXPECT_EQ(CalculateHitRatio(0, 0), TORVCurrency());
  EXPECT_EQ(CalculateAverage(0, 500), TORVCurrency());
  // The count comes first and the total second: 1000 / 3 is 333.33. In the next line the half is
  // rounded up; rounding to even would give 0.12.
  EXPECT_EQ(CalculateAverage(3, 1000), TORVCurrency::FromScaled(3333300));
  EXPECT_EQ(CalculateAverage(8, 1), TORVCurrency::FromScaled(1300));  // 0.125 -> 0.13
}

TEST(FileOptions, ByteImageHasOneBitPerOption) {
  // Two options give two bits, 0x41 = 0x40 + 0x01, and in the other direction 0x12 = 0x10 + 0x02.
  // Moving an option to another bit changes the byte image and breaks these pairs.
  EXPECT_EQ(FileOptionsToByte(TORVFileOptions{foReadOnly, foLockable}), 0x41);
  EXPECT_EQ(ByteToFileOptions(0x12), (TORVFileOptions{foExclusive, foCreate}));
}

}  // namespace
}  // namespace orv
