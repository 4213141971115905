#include "storage/orvrowsfile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "core/orvbitmap.h"
#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "tests/storage/orvtabletestfiles.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;


// Disk files shared with other processes whose locked-file limit a test
// can lower.
class TLimitedFiles : public test::TFaultOSFileManager {
 public:
  int64_t GetMaximumLockedFileSize() override {
    return Limit != 0 ? Limit : test::TFaultOSFileManager::GetMaximumLockedFileSize();
  }
  int64_t Limit = 0;
};

std::unique_ptr<TLimitedFiles> NewFiles() {
  auto Files = std::make_unique<TLimitedFiles>();
  Files->SetExclusiveFileAccess(false);
  Files->Initialize();
  return Files;
}

// ID, an identity column counting from 100 in steps of 10, a name and a
// large object.
void ConfigureRowsTable(TORVBaseTable& Table) {
  TORVColumns& Columns = Table.GetColumns();
  AddTestColumn(Columns, u"ID", dtInteger, 0, 0, 1);
  TORVColumn* Serial = AddTestColumn(Columns, u"Serial", dtInteger, 0, 0, 2);
  Serial->SetIdentity(true);
  Serial->SetSeedValue(100);
  Serial->SetIncrementValue(10);
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 20, 3);
  AddTestColumn(Columns, u"Notes", dtLargeObject, stBlob, 0, 4);
}

using TRowsSession = test::TKindSession<TORVRowsetManager>;

class RowsFile : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = NewFiles();
  }
  std::unique_ptr<TRowsSession> NewOpenSession() {
    auto Session = std::make_unique<TRowsSession>(Files.get(), FolderName(), ConfigureRowsTable);
    Session->Open();
    return Session;
  }

  // Count new rows, unmarked, written; the model of their marks, indexed
  // by row number from 1.
  static std::vector<uint32_t> FillRows(TORVRowsetManager& Rows, int32_t Count) {
    std::vector<uint32_t> Model(1, 0);
    for (int32_t Row = 0; Row < Count; ++Row) {
      InsertRow(Rows);
      Model.push_back(0);
    }
    Rows.Write(true);
    return Model;
  }
  // Inserts as the table manager does: a row from the free chain with a
  // new row ID and version.
  static int32_t InsertRow(TORVRowsetManager& Rows, int32_t RowID = 0) {
    TORVRowsetRow* Row = Rows.GetNextFreeRow();
    const int32_t ID = RowID != 0 ? RowID : Rows.GetLastRowID();
    Row->SetRowID(ID);
    Row->SetVersion(Rows.GetLastVersion());
    Row->IncUpdateCounter();
    Row->SetStatus(TORVRowsetRow::StatusLive);
    Rows.SetLastRowID(std::max(Rows.GetLastRowIDValue(), ID));
    Rows.IncRowCount();
    const int32_t Number = Row->GetNumber();
    Rows.PutRow(Row);
    return Number;
  }
  static void DeleteRow(TORVRowsetManager& Rows, int32_t Number) {
    TORVRowsetRow* Row = Rows.GetRow(Number);
    Row->SetStatus(TORVRowsetRow::StatusDeleted);
    Row->IncUpdateCounter();
    Rows.SetNextFreeRow(*Row);
    Rows.DecRowCount();
    Rows.PutRow(Row);
  }
  static void SetNext(TORVRowsetManager& Rows, int32_t Number, int32_t Next) {
    TORVRowsetRow* Row = Rows.GetRow(Number);
    Row->SetNextNumber(Next);
    Rows.PutRow(Row);
  }

  // The rows table with a cache of CachedRows rows.
  static std::function<void(TORVBaseTable&)> CachingRows(int32_t CachedRows) {
    return [CachedRows](TORVBaseTable& Table) {
      ConfigureRowsTable(Table);
      Table.SetMaxRowBufferSize(CachedRows * Table.GetRowsetRowSize());
    };
  }
  void OpenSessions(std::unique_ptr<TRowsSession> (&Sessions)[2], const std::function<void(TORVBaseTable&)>& Configure) {
    for (auto& Session : Sessions) {
      Session = std::make_unique<TRowsSession>(Files.get(), FolderName(), Configure);
      Session->Open();
    }
  }

  std::unique_ptr<TLimitedFiles> Files;
};

TEST_F(RowsFile, HeaderRoundTripsAndIsSizedByTheColumns) {
  auto A = NewOpenSession();
  // 54 + 21 + 4 x 4 = 91, rounded up to 96.
  EXPECT_EQ(A->File->GetActualHeaderSize(), 96);
  EXPECT_EQ(A->File->GetAvailableHeaderSize(), 16384);
  EXPECT_EQ(A->File->GetLastValueAt(1), 100);
  EXPECT_EQ(A->File->GetLastValue(1), 110);
  A->File->SetLastValue(1, 110);
  InsertRow(*A->File);
  InsertRow(*A->File);
  A->File->SetStatus(3);
  A->File->Write(true);

  auto B = NewOpenSession();
  EXPECT_EQ(B->File->GetRowCount(), 2);
  EXPECT_EQ(B->File->GetLastRowIDValue(), 2);
  EXPECT_EQ(B->File->GetLastVersionValue(), 2);
  EXPECT_EQ(B->File->GetStatus(), 3);
  EXPECT_EQ(B->File->GetLastValueAt(0), 0);
  EXPECT_EQ(B->File->GetLastValueAt(1), 110);
  EXPECT_GT(B->File->GetUpdated(), 0);
  // The opening takes the stamp the last write stored, not its own clock.
  EXPECT_EQ(B->File->GetUpdated(), A->File->GetUpdated());
  TORVRowsetRow* Row = B->File->GetRow(2);
  EXPECT_EQ(Row->GetRowID(), 2);
  EXPECT_EQ(Row->GetVersion(), 2);
  EXPECT_EQ(Row->GetUpdateCounter(), 1);
  EXPECT_EQ(Row->GetStatus(), TORVRowsetRow::StatusLive);
  B->File->PutRow(Row);
}

TEST_F(RowsFile, InsertsReuseTheLastDeletedSlotFirstThenAppend) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 4; ++Index) InsertRow(*A->File);
  DeleteRow(*A->File, 2);
  DeleteRow(*A->File, 3);
  A->File->Write(true);

  auto B = NewOpenSession();
  TORVRowsetRow* Reused = B->File->GetNextFreeRow();
  EXPECT_EQ(Reused->GetNumber(), 3);
  EXPECT_EQ(Reused->GetStatus(), TORVRowsetRow::StatusReused);
  EXPECT_EQ(Reused->GetUpdateCounter(), 0);
  Reused->SetStatus(TORVRowsetRow::StatusLive);
  B->File->PutRow(Reused);
  Reused = B->File->GetNextFreeRow();
  EXPECT_EQ(Reused->GetNumber(), 2);
  Reused->SetStatus(TORVRowsetRow::StatusLive);
  B->File->PutRow(Reused);
  TORVRowsetRow* Appended = B->File->GetNextFreeRow();
  EXPECT_EQ(Appended->GetNumber(), 5);
  EXPECT_EQ(Appended->GetStatus(), TORVRowsetRow::StatusLive);
  B->File->PutRow(Appended);
}

TEST_F(RowsFile, AFreeChainLinkToALiveRowIsRefusedNotHandedOut) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*A->File);
  DeleteRow(*A->File, 3);
  // The deleted row names the live row 1 as the next free one.
  SetNext(*A->File, 3, 1);
  TORVRowsetRow* Row = A->File->GetNextFreeRow();
  EXPECT_EQ(Row->GetNumber(), 3);
  A->File->PutRow(Row);
  EXPECT_NE(ErrorOf([&] { A->File->PutRow(A->File->GetNextFreeRow()); }).find("601 "), std::string::npos);
}

TEST_F(RowsFile, HandOutsWrapFromMaxIntToOne) {
  auto A = NewOpenSession();
  A->File->SetLastRowID(std::numeric_limits<int32_t>::max());
  A->File->SetLastVersion(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(A->File->GetLastRowID(), 1);
  EXPECT_EQ(A->File->GetLastVersion(), 1);
}

TEST_F(RowsFile, EmptyKeepsTheLastVersionAndResetsTheRest) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*A->File);
  A->File->SetLastValue(1, 500);
  A->File->Write(true);
  A->File->Empty();
  A->File->Write(true);

  auto B = NewOpenSession();
  EXPECT_EQ(B->File->GetLastNumber(), 0);
  EXPECT_EQ(B->File->GetRowCount(), 0);
  EXPECT_EQ(B->File->GetLastRowIDValue(), 0);
  EXPECT_EQ(B->File->GetLastVersionValue(), 3);
  EXPECT_EQ(B->File->GetLastValueAt(1), 100);
}

TEST_F(RowsFile, AnAppendPastTheLockedFileLimitRaises407BeforeWriting) {
  auto A = NewOpenSession();
  // Room for the header area and two rows.
  const int64_t RowSize = A->File->GetBufferSize();
  Files->Limit = 16384 + 2 * RowSize;
  InsertRow(*A->File);
  InsertRow(*A->File);
  EXPECT_EQ(ErrorOf([&] { InsertRow(*A->File); }).substr(0, 3), "407");
  EXPECT_EQ(A->File->GetLastNumber(), 2);
}

TEST_F(RowsFile, RowLocksConflictAcrossSessionsAndAreReleased) {
  auto A = NewOpenSession();
  auto B = NewOpenSession();
  EXPECT_FALSE(A->File->LockRow(0));
  EXPECT_TRUE(A->File->LockRow(5));
  EXPECT_FALSE(B->File->LockRow(5));
  EXPECT_TRUE(B->File->LockRow(6));
  EXPECT_TRUE(A->File->UnlockRow(5));
  EXPECT_TRUE(B->File->LockRow(5));
  EXPECT_TRUE(B->File->UnlockRow(5));
  EXPECT_TRUE(B->File->UnlockRow(6));
}

TEST_F(RowsFile, RowLocksConflictAcrossProcesses) {
  auto A = NewOpenSession();
  ASSERT_TRUE(A->File->LockRow(7));
  const TORVString Folder = FolderName();
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    int Status = 5;
    try {
      auto ChildFiles = NewFiles();
      TRowsSession C(ChildFiles.get(), Folder, ConfigureRowsTable);
      C.Open();
      // 0: row 7 held elsewhere while row 8 is free.
      Status = !C.File->LockRow(7) && C.File->LockRow(8) ? 0 : 1;
    } catch (...) {
      Status = 2;
    }
    _exit(Status);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_TRUE(A->File->UnlockRow(7));
}

TEST_F(RowsFile, GetRowFollowsAnotherSessionsChangeInsteadOfReturningNil) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*A->File);
  A->File->Write(true);
  auto B = NewOpenSession();
  TORVRowsetRow* Row = A->File->GetRow(2);
  Row->SetInternalCounter(9);
  A->File->PutRow(Row);
  A->File->Write(true);
  Row = B->File->GetRow(2);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->GetInternalCounter(), 9);
  B->File->PutRow(Row);
}

// The last four bytes of a row's slot and its internal counter, which the
// test writes together: a stale or mixed-up cached row shows as a mark
// that is not the model's.
uint32_t MarkOf(TORVRowsetRow& Row) {
  uint32_t Mark = 0;
  const TORVMemoryStream& Bytes = Row.GetBufferStream();
  std::memcpy(&Mark, Bytes.GetMemory() + Bytes.GetSize() - 4, 4);
  return Mark;
}

void SetMark(TORVRowsetRow& Row, uint32_t Mark) {
  TORVMemoryStream& Bytes = Row.GetBufferStream();
  std::memcpy(Bytes.GetMemory() + Bytes.GetSize() - 4, &Mark, 4);
  Row.SetInternalCounter(static_cast<int32_t>(Mark & 0x7FFFFFFF));
  Row.SetModified(true);
}

// Gives row Number a new random mark, written at once; the mark.
uint32_t RemarkRow(TORVRowsetManager& Rows, int32_t Number, std::mt19937& Random) {
  TORVRowsetRow* Row = Rows.GetRow(Number);
  const uint32_t Mark = static_cast<uint32_t>(Random()) | 1;
  SetMark(*Row, Mark);
  Rows.PutRow(Row);
  Rows.Write(true);
  return Mark;
}

// Two sessions with caches of 64 rows over a file three times that size,
// reading with and without read-ahead in both directions, writing,
// appending and closing and reopening (which hands their cached rows on to
// be used again), checked against a model of every row's mark.
TEST_F(RowsFile, ACacheThatReusesItsRowsAgreesWithAByteModel) {
  const uint32_t Seed = test::TestSeed(7212);
  std::mt19937 Random(Seed);
  auto Configure = [](TORVBaseTable& Table) {
    ConfigureRowsTable(Table);
    Table.SetMaxRowBufferSize(1);
  };
  std::unique_ptr<TRowsSession> Sessions[2];
  for (auto& Session : Sessions) {
    Session = std::make_unique<TRowsSession>(Files.get(), FolderName(), Configure);
    Session->Open();
  }
  TORVRowsetManager& First = *Sessions[0]->File;
  ASSERT_EQ(First.GetMaxBufferCount(), TORVRowsetManager::MinRowBufferCount);
  std::vector<uint32_t> Model(1, 0);
  for (int32_t Row = 0; Row < 3 * TORVRowsetManager::MinRowBufferCount; ++Row) {
    InsertRow(First);
    Model.push_back(0);
  }
  First.Write(true);
  auto Check = [&](TORVRowsetRow* Row, int32_t Number, int32_t Step) {
    ASSERT_NE(Row, nullptr) << "seed " << Seed << " step " << Step;
    const uint32_t Expected = Model[static_cast<size_t>(Number)];
    EXPECT_EQ(Row->GetNumber(), Number) << "seed " << Seed << " step " << Step;
    EXPECT_EQ(MarkOf(*Row), Expected) << "seed " << Seed << " step " << Step << " row " << Number;
    EXPECT_EQ(Row->GetInternalCounter(), static_cast<int32_t>(Expected & 0x7FFFFFFF))
        << "seed " << Seed << " step " << Step << " row " << Number;
    EXPECT_EQ(Row->GetStatus(), TORVRowsetRow::StatusLive) << "seed " << Seed << " step " << Step;
  };
  for (int32_t Step = 0; Step < 1200 && !HasFailure(); ++Step) {
    TRowsSession& Session = *Sessions[Random() % 2];
    TORVRowsetManager& Rows = *Session.File;
    const int32_t Last = static_cast<int32_t>(Model.size()) - 1;
    const int32_t Number = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Last));
    // Every step starts as a table's step does, picking up what the other
    // session wrote; a changed file drops the whole cache.
    Rows.CheckForChanges();
    switch (Random() % 8) {
      case 0:
        Model[static_cast<size_t>(Number)] = RemarkRow(Rows, Number, Random);
        break;
      case 1: {
        if (Last >= 5 * TORVRowsetManager::MinRowBufferCount) break;
        // A slot taken from a full cache keeps the bytes it held (only a
        // row's values define them): the new row gets its mark at once.
        const int32_t Added = InsertRow(Rows);
        ASSERT_EQ(Added, Last + 1) << "seed " << Seed;
        TORVRowsetRow* Row = Rows.GetRow(Added);
        const uint32_t Mark = static_cast<uint32_t>(Random()) | 1;
        SetMark(*Row, Mark);
        Model.push_back(Mark);
        Check(Row, Added, Step);
        Rows.PutRow(Row);
        Rows.Write(true);
        break;
      }
      case 2:
      case 3:
      case 4: {
        const int32_t Direction = static_cast<int32_t>(Random() % 3);
        TORVRowsetRow* Row = Rows.GetRow(Number, Direction != 0, Direction, Rows.GetMaxReadAheadBufferCount());
        Check(Row, Number, Step);
        Rows.PutRow(Row);
        break;
      }
      case 5:
        for (int32_t Each = 1; Each <= Last && !HasFailure(); ++Each) {
          TORVRowsetRow* Row = Rows.GetRow(Each, true, 1, Rows.GetMaxReadAheadBufferCount());
          Check(Row, Each, Step);
          Rows.PutRow(Row);
        }
        break;
      default:
        Rows.Close();
        Session.Open();
        break;
    }
    for (auto& Each : Sessions) ASSERT_NO_THROW(Each->File->CheckInvariants()) << "seed " << Seed << " step " << Step;
  }
}

// A walk over a sparse seeded set of rows reads each window ahead in one
// call but makes buffers only for the set's rows: afterwards no other row
// the cache did not hold is held, and every row read, changed on the way,
// or written meanwhile by another session, is as a model of marks has it,
// in the cache and, read fresh by that other session, on disk.
TEST_F(RowsFile, AReadAheadLimitedToAWalksRowsCachesOnlyThoseAndAgreesWithAModel) {
  const uint32_t Seed = test::TestSeed(40961);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr int32_t FileRows = 600;
  auto Configure = [](TORVBaseTable& Table) {
    ConfigureRowsTable(Table);
    Table.SetMaxRowBufferSize(4 * FileRows * Table.GetRowsetRowSize());
  };
  std::unique_ptr<TRowsSession> Sessions[2];
  for (auto& Session : Sessions) {
    Session = std::make_unique<TRowsSession>(Files.get(), FolderName(), Configure);
    Session->Open();
  }
  TORVRowsetManager& Rows = *Sessions[0]->File;
  TORVRowsetManager& Other = *Sessions[1]->File;
  std::vector<uint32_t> Model = FillRows(Rows, FileRows);
  const int32_t ReadAhead = Rows.GetMaxReadAheadBufferCount();
  ASSERT_GT(ReadAhead, 4);
  for (int32_t Step = 0; Step < 12 && !HasFailure(); ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    // The other session writes a few rows; the walk's first read sees it.
    for (int32_t Each = 0; Each < 5; ++Each) {
      const int32_t Number = 1 + static_cast<int32_t>(Random() % FileRows);
      Other.CheckForChanges();
      Model[static_cast<size_t>(Number)] = RemarkRow(Other, Number, Random);
    }
    Rows.CheckForChanges();
    TORVSparseBitmap Wanted;
    Wanted.SetBitCount(FileRows);
    const uint32_t Density = 2 + Random() % 12;
    for (int32_t Number = 1; Number <= FileRows; ++Number)
      if (Random() % Density == 0) Wanted.SetBit(Number);
    std::vector<bool> Held(FileRows + 1, false);
    for (int32_t Number = 1; Number <= FileRows; ++Number) Held[static_cast<size_t>(Number)] = Rows.HoldsRow(Number);
    int32_t Number = 0;
    while (Wanted.NextBitSet(Number) && Number <= FileRows) {
      // As far as the last member within the read-ahead, as a filter walk
      // reaches.
      int32_t Reach = std::min(Number + ReadAhead, FileRows + 1);
      if (!Wanted.PriorBitSet(Reach) || Reach < Number) Reach = Number;
      Rows.SetReadAheadWanted(&Wanted);
      TORVRowsetRow* Row = Rows.GetRow(Number, true, 1, Reach - Number + 1);
      Rows.SetReadAheadWanted(nullptr);
      ASSERT_NE(Row, nullptr);
      EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)]) << "row " << Number;
      if (Random() % 3 == 0) {
        const uint32_t Mark = static_cast<uint32_t>(Random()) | 1;
        SetMark(*Row, Mark);
        Model[static_cast<size_t>(Number)] = Mark;
      }
      Rows.PutRow(Row);
      Held[static_cast<size_t>(Number)] = true;
    }
    for (int32_t Each = 1; Each <= FileRows; ++Each)
      EXPECT_EQ(Rows.HoldsRow(Each), Held[static_cast<size_t>(Each)]) << "row " << Each;
    ASSERT_NO_THROW(Rows.CheckInvariants());
    Rows.Write(true);
    Other.CheckForChanges();
    for (int32_t Each = 1; Each <= FileRows && !HasFailure(); ++Each) {
      TORVRowsetRow* Row = Other.GetRow(Each, true, 1, ReadAhead);
      ASSERT_NE(Row, nullptr);
      EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Each)]) << "row " << Each << " read fresh";
      Other.PutRow(Row);
    }
  }
}

// Walks forward over a file larger than its cache pass through a ring at
// the cache's end: a second walk finds the rows the cache kept instead of
// reading the whole file again. Walks that change rows on their way, reads
// in both directions, the other session's writes and reopenings, seeded,
// give every row as a model of its mark has it, the cache whole at each
// step.
TEST_F(RowsFile, AWalkPastTheCachesSizeKeepsWhatItHoldsAndAgreesWithAModel) {
  const uint32_t Seed = test::TestSeed(78120);
  std::mt19937 Random(Seed);
  constexpr int32_t CachedRows = 1024;
  constexpr int32_t FileRows = 1700;
  std::unique_ptr<TRowsSession> Sessions[2];
  OpenSessions(Sessions, CachingRows(CachedRows));
  TORVRowsetManager& First = *Sessions[0]->File;
  ASSERT_EQ(First.GetMaxBufferCount(), CachedRows);
  std::vector<uint32_t> Model = FillRows(First, FileRows);
  const int32_t ReadAhead = First.GetMaxReadAheadBufferCount();
  // Forward over every row, as a walk in the file's order reads; each
  // Every-th gets a new mark on the way.
  auto Walk = [&](TORVRowsetManager& Rows, int32_t Step, int32_t Every) {
    for (int32_t Each = 1; Each < static_cast<int32_t>(Model.size()) && !HasFailure(); ++Each) {
      Rows.SetWalking(true);
      TORVRowsetRow* Row = Rows.GetRow(Each, true, 1, ReadAhead);
      Rows.SetWalking(false);
      ASSERT_NE(Row, nullptr) << "seed " << Seed << " step " << Step;
      EXPECT_EQ(Row->GetNumber(), Each) << "seed " << Seed << " step " << Step;
      EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Each)])
          << "seed " << Seed << " step " << Step << " row " << Each;
      if (Every > 0 && Each % Every == 0) {
        const uint32_t Mark = static_cast<uint32_t>(Random()) | 1;
        SetMark(*Row, Mark);
        Model[static_cast<size_t>(Each)] = Mark;
      }
      Rows.PutRow(Row);
    }
    if (Every > 0) Rows.Write(true);
  };
  Walk(First, -1, 0);
  const int64_t Before = First.GetMisses();
  Walk(First, -1, 0);
  // In least-recently-used order every run of the second walk is read
  // again; kept, only the rows the ring let go are.
  EXPECT_LE(First.GetMisses() - Before, (FileRows - CachedRows + 4 * ReadAhead) / ReadAhead + 2);

  ASSERT_NO_THROW(First.CheckInvariants());
  for (int32_t Step = 0; Step < 120 && !HasFailure(); ++Step) {
    TRowsSession& Session = *Sessions[Random() % 2];
    TORVRowsetManager& Rows = *Session.File;
    const int32_t Last = static_cast<int32_t>(Model.size()) - 1;
    const int32_t Number = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Last));
    Rows.CheckForChanges();
    switch (Random() % 7) {
      case 0:
        Walk(Rows, Step, 0);
        break;
      case 1:
        Walk(Rows, Step, 1 + static_cast<int32_t>(Random() % 40));
        break;
      case 2:
        Model[static_cast<size_t>(Number)] = RemarkRow(Rows, Number, Random);
        break;
      case 3:
      case 4: {
        const int32_t Direction = static_cast<int32_t>(Random() % 3);
        TORVRowsetRow* Row = Rows.GetRow(Number, Direction != 0, Direction, ReadAhead);
        ASSERT_NE(Row, nullptr) << "seed " << Seed << " step " << Step;
        EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)])
            << "seed " << Seed << " step " << Step << " row " << Number;
        Rows.PutRow(Row);
        break;
      }
      case 5: {
        if (Last >= FileRows + 200) break;
        const int32_t Added = InsertRow(Rows);
        ASSERT_EQ(Added, Last + 1) << "seed " << Seed;
        Model.push_back(RemarkRow(Rows, Added, Random));
        break;
      }
      default:
        Rows.Close();
        Session.Open();
        break;
    }
    for (auto& Each : Sessions) ASSERT_NO_THROW(Each->File->CheckInvariants()) << "seed " << Seed << " step " << Step;
  }
}

// Rows cached in any order lie in memory in their numbers' order, a block
// slot apart, and come back to their slots after a reopening; rows
// scattered over more blocks than the cache may hold rows get no more
// block slots than that, and are served all the same.
TEST_F(RowsFile, RowsCachedInAnyOrderLieInMemoryInTheirNumbersOrder) {
  constexpr int32_t PageSize = TORVRowSlabs::PageSize;
  struct TCase {
    const char* Name;
    int32_t CachedRows;
    int32_t FileRows;
    // Read every Stride-th row, in shuffled order.
    int32_t Stride;
  };
  const TCase Cases[] = {
      {"ample cache, every row", 4 * PageSize, 3 * PageSize, 1},
      {"small cache, rows far apart", TORVRowsetManager::MinRowBufferCount, 6 * PageSize, PageSize / 2 + 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove(Entry.path());
    TRowsSession Session(Files.get(), FolderName(), CachingRows(Case.CachedRows));
    Session.Open();
    TORVRowsetManager& Rows = *Session.File;
    std::vector<uint32_t> Model = FillRows(Rows, Case.FileRows);
    std::mt19937 Random(test::TestSeed(5151));
    for (int32_t Number = 1; Number <= Case.FileRows; ++Number) {
      TORVRowsetRow* Row = Rows.GetRow(Number);
      Model[static_cast<size_t>(Number)] = static_cast<uint32_t>(Random()) | 1;
      SetMark(*Row, Model[static_cast<size_t>(Number)]);
      Rows.PutRow(Row);
    }
    Rows.Write(true);
    // A fresh opening caches nothing yet.
    Rows.Close();
    Session.Open();
    std::vector<int32_t> Order;
    for (int32_t Number = 1; Number <= Case.FileRows; Number += Case.Stride) Order.push_back(Number);
    std::shuffle(Order.begin(), Order.end(), Random);
    for (int32_t Number : Order) {
      TORVRowsetRow* Row = Rows.GetRow(Number);
      EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)]) << "row " << Number;
      Rows.PutRow(Row);
    }
    const TORVRowSlabs& Slabs = Rows.GetSlabs();
    EXPECT_EQ(Slabs.GetSlotCount(), static_cast<int64_t>(Slabs.GetBlockCount()) * PageSize);
    EXPECT_LE(Slabs.GetSlotCount(), std::max(Rows.GetMaxBufferCount(), PageSize));
    EXPECT_LE(Slabs.GetLiveCount(), Rows.GetBufferCount());
    ASSERT_NO_THROW(Rows.CheckInvariants());
    if (Case.Stride != 1) continue;
    // Every row is cached and placed: neighbours in number within a block
    // are one slot apart, the same distance everywhere.
    std::vector<const uint8_t*> Address(static_cast<size_t>(Case.FileRows) + 1, nullptr);
    for (int32_t Number = 1; Number <= Case.FileRows; ++Number) {
      ASSERT_TRUE(Rows.HoldsRow(Number)) << Number;
      TORVRowsetRow* Row = Rows.GetRow(Number);
      EXPECT_TRUE(Row->GetPlaced()) << Number;
      Address[static_cast<size_t>(Number)] = Row->GetBufferStream().GetMemory();
      Rows.PutRow(Row);
    }
    const ptrdiff_t Slot = Address[2] - Address[1];
    EXPECT_GE(Slot, static_cast<ptrdiff_t>(Rows.GetBufferStreamSize()));
    for (int32_t Number = 2; Number < Case.FileRows; ++Number) {
      if ((Number + 1) % PageSize == 0) continue;
      EXPECT_EQ(Address[static_cast<size_t>(Number) + 1] - Address[static_cast<size_t>(Number)], Slot) << Number;
    }
    EXPECT_EQ(Slabs.GetLiveCount(), Case.FileRows);
    EXPECT_EQ(Slabs.GetBlockCount(), Case.FileRows / PageSize + 1);
    // Reopened, whether it kept its cache or gave its rows up as spares,
    // the file reads each row, in whatever order, into the slot it had.
    Rows.Close();
    Session.Open();
    std::shuffle(Order.begin(), Order.end(), Random);
    const auto ReadBackInPlace = [&] {
      std::shuffle(Order.begin(), Order.end(), Random);
      for (int32_t Number : Order) {
        TORVRowsetRow* Row = Rows.GetRow(Number);
        EXPECT_EQ(Row->GetBufferStream().GetMemory(), Address[static_cast<size_t>(Number)]) << Number;
        EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)]) << Number;
        Rows.PutRow(Row);
      }
      ASSERT_NO_THROW(Rows.CheckInvariants());
    };
    ReadBackInPlace();
    // Rows appended after a reopening take the spares as they lie, in
    // other numbers' slots, and hold nothing of the rows those held;
    // reopened once more, every row read goes back to its own slot all
    // the same.
    Rows.Close();
    Session.Open();
    constexpr int32_t Appended = PageSize / 2;
    for (int32_t Each = 1; Each <= Appended; ++Each) {
      ASSERT_EQ(InsertRow(Rows), Case.FileRows + Each);
      TORVRowsetRow* Row = Rows.GetRow(Case.FileRows + Each);
      EXPECT_EQ(MarkOf(*Row), 0U) << "appended row " << Each;
      EXPECT_EQ(Row->GetInternalCounter(), 0) << "appended row " << Each;
      Rows.PutRow(Row);
    }
    Rows.Write(true);
    ASSERT_NO_THROW(Rows.CheckInvariants());
    Rows.Close();
    Session.Open();
    ReadBackInPlace();
    for (int32_t Number = Case.FileRows + 1; Number <= Case.FileRows + Appended; ++Number) {
      TORVRowsetRow* Row = Rows.GetRow(Number);
      EXPECT_EQ(MarkOf(*Row), 0U) << Number;
      EXPECT_TRUE(Row->GetPlaced()) << Number;
      Rows.PutRow(Row);
    }
    EXPECT_EQ(Slabs.GetLiveCount(), Case.FileRows + Appended);
  }
}

// Two sessions over one file with a cache smaller than the file, so that
// some rows sit in blocks by number and others alone, seeded: point reads
// with and without read-ahead, walks, writes, appends, the other session's
// writes (which drop the cache), emptying, reopening, and a new opening
// that adopts the rows the last one left behind after that one is gone.
// Rows kept held across steps are dropped from the cache under their
// holder and must keep the bytes they had, whatever the cache does to
// their slots meanwhile. After each step every cached row is as the model
// has it and the blocks agree with the cache.
TEST_F(RowsFile, PlacedRowsAgreeWithAModelThroughEvictionsDropsAndHandOvers) {
  const uint32_t Seed = test::TestSeed(26127);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr int32_t CachedRows = 600;
  constexpr int32_t FileRows = 1100;
  const auto Configure = CachingRows(CachedRows);
  std::unique_ptr<TRowsSession> Sessions[2];
  OpenSessions(Sessions, Configure);
  std::vector<uint32_t> Model = FillRows(*Sessions[0]->File, FileRows);
  struct THeld {
    TORVRowsetRow* Row;
    uint32_t Mark;
  };
  std::vector<THeld> Held[2];
  const auto PutHeld = [&](size_t Index) {
    for (const THeld& Each : Held[Index]) Sessions[Index]->File->PutRow(Each.Row);
    Held[Index].clear();
  };
  const auto CheckSession = [&](size_t Index, int32_t Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step << " session " << Index);
    TORVRowsetManager& Rows = *Sessions[Index]->File;
    for (const THeld& Each : Held[Index]) EXPECT_EQ(MarkOf(*Each.Row), Each.Mark) << "held row";
    Rows.CheckForChanges();
    ASSERT_NO_THROW(Rows.CheckInvariants());
    const int32_t Last = static_cast<int32_t>(Model.size()) - 1;
    for (int32_t Number = 1; Number <= Last; ++Number) {
      if (!Rows.HoldsRow(Number)) continue;
      TORVRowsetRow* Row = Rows.GetRow(Number);
      EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)]) << "row " << Number;
      Rows.PutRow(Row);
    }
    const TORVRowSlabs& Slabs = Rows.GetSlabs();
    EXPECT_EQ(Slabs.GetSlotCount(), static_cast<int64_t>(Slabs.GetBlockCount()) * TORVRowSlabs::PageSize);
    EXPECT_LE(Slabs.GetSlotCount(), std::max(Rows.GetMaxBufferCount(), TORVRowSlabs::PageSize));
    // Beside the cached rows only spares (no more than the cache leaves
    // room for) and held rows may keep a slot.
    EXPECT_LE(Slabs.GetLiveCount(),
              std::max(Rows.GetMaxBufferCount(), Rows.GetBufferCount()) + static_cast<int64_t>(Held[Index].size()));
  };
  for (int32_t Step = 0; Step < 400 && !HasFailure(); ++Step) {
    const size_t Index = Random() % 2;
    TRowsSession& Session = *Sessions[Index];
    TORVRowsetManager& Rows = *Session.File;
    const int32_t Last = static_cast<int32_t>(Model.size()) - 1;
    const int32_t Number = Last > 0 ? 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Last)) : 0;
    Rows.CheckForChanges();
    const uint32_t Kind = Random() % 20;
    if (Number == 0 && Kind < 12) continue;
    switch (Kind) {
      case 0:
      case 1:
      case 2: {
        const int32_t Direction = static_cast<int32_t>(Random() % 3);
        TORVRowsetRow* Row = Rows.GetRow(Number, Direction != 0, Direction, Rows.GetMaxReadAheadBufferCount());
        ASSERT_NE(Row, nullptr);
        EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Number)]) << "step " << Step << " row " << Number;
        if (Held[Index].size() < 3 && Random() % 2 == 0)
          Held[Index].push_back({Row, MarkOf(*Row)});
        else
          Rows.PutRow(Row);
        break;
      }
      case 3:
      case 4:
      case 5:
        if (!Held[Index].empty()) break;
        Model[static_cast<size_t>(Number)] = RemarkRow(Rows, Number, Random);
        break;
      case 6:
      case 7:
      case 8:
        for (int32_t Each = 1; Each <= Last && !HasFailure(); ++Each) {
          Rows.SetWalking(true);
          TORVRowsetRow* Row = Rows.GetRow(Each, true, 1, Rows.GetMaxReadAheadBufferCount());
          Rows.SetWalking(false);
          ASSERT_NE(Row, nullptr);
          EXPECT_EQ(MarkOf(*Row), Model[static_cast<size_t>(Each)]) << "step " << Step << " row " << Each;
          Rows.PutRow(Row);
        }
        break;
      case 9:
      case 10:
      case 11:
        // Another session's write: the next step of this one drops its
        // cache, held rows included.
        Sessions[1 - Index]->File->CheckForChanges();
        if (!Held[1 - Index].empty()) break;
        Model[static_cast<size_t>(Number)] = RemarkRow(*Sessions[1 - Index]->File, Number, Random);
        break;
      case 12:
      case 13:
      case 14: {
        if (!Held[Index].empty() || Last >= FileRows + 300) break;
        const int32_t Added = InsertRow(Rows);
        ASSERT_EQ(Added, Last + 1);
        Model.push_back(RemarkRow(Rows, Added, Random));
        break;
      }
      case 15:
        if (Random() % 3 != 0) break;
        // Emptied under the held rows, then filled again in part.
        Rows.Empty();
        Rows.Write(true);
        Model = FillRows(Rows, static_cast<int32_t>(Random() % 400));
        break;
      case 16:
      case 17:
        PutHeld(Index);
        Rows.Close();
        Session.Open();
        break;
      default: {
        // The next opening adopts the rows this one leaves, as a table's
        // next opening does, after this opening is gone.
        PutHeld(Index);
        Rows.Close();
        std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares = Rows.TakeSpareBuffers();
        const bool FirstPlaced = !Spares.empty() && static_cast<TORVRowsetRow&>(*Spares.front()).GetPlaced();
        Sessions[Index] = std::make_unique<TRowsSession>(Files.get(), FolderName(), Configure);
        Sessions[Index]->File->AdoptSpareBuffers(std::move(Spares));
        // The blocks the spares lie in come with them, so that the rows
        // read next take the spares in their own slots.
        if (FirstPlaced) {
          EXPECT_GT(Sessions[Index]->File->GetSlabs().GetBlockCount(), 0) << "step " << Step;
        }
        Sessions[Index]->Open();
        break;
      }
    }
    for (size_t Each = 0; Each < 2; ++Each) CheckSession(Each, Step);
  }
  for (size_t Each = 0; Each < 2; ++Each) PutHeld(Each);
}

// The rows a closed file gave up are used again for the next rows it
// reads or makes: a new row made from one is as new as a created one, with
// nothing of the row it held before.
TEST_F(RowsFile, ARowMadeFromAReusedBufferHoldsNothingOfItsLastRow) {
  auto A = NewOpenSession();
  TORVRowsetManager& Rows = *A->File;
  for (int32_t Index = 0; Index < 8; ++Index) InsertRow(Rows);
  for (int32_t Number = 1; Number <= 8; ++Number) {
    TORVRowsetRow* Row = Rows.GetRow(Number);
    SetMark(*Row, 0xA5A5A5A5U);
    Row->SetStatus(Number % 2 == 0 ? TORVRowsetRow::StatusDeleted : TORVRowsetRow::StatusLive);
    Rows.PutRow(Row);
  }
  Rows.Write(true);
  Rows.Close();
  A->Open();
  ASSERT_NO_THROW(Rows.CheckInvariants());
  for (int32_t Number = 9; Number <= 12; ++Number) {
    TORVRowsetRow* Row = Rows.GetRow(Number);
    EXPECT_EQ(Row->GetNumber(), Number);
    EXPECT_EQ(MarkOf(*Row), 0U) << "row " << Number;
    EXPECT_EQ(Row->GetInternalCounter(), 0) << "row " << Number;
    EXPECT_EQ(Row->GetStatus(), TORVRowsetRow::StatusLive) << "row " << Number;
    EXPECT_EQ(Row->GetVersion(), 0) << "row " << Number;
    EXPECT_FALSE(Row->GetModified()) << "row " << Number;
    const TORVMemoryStream& Bytes = Row->GetBufferStream();
    EXPECT_TRUE(std::all_of(Bytes.GetMemory(), Bytes.GetMemory() + Bytes.GetSize(), [](uint8_t Byte) { return Byte == 0; }))
        << "row " << Number;
    Rows.PutRow(Row);
  }
  ASSERT_NO_THROW(Rows.CheckInvariants());
  // The rows read back are those on disk, whatever buffers they land in.
  for (int32_t Number = 1; Number <= 8; ++Number) {
    TORVRowsetRow* Row = Rows.GetRow(Number, true, 1, Rows.GetMaxReadAheadBufferCount());
    EXPECT_EQ(MarkOf(*Row), 0xA5A5A5A5U) << "row " << Number;
    Rows.PutRow(Row);
  }
}

// A row's header goes down as the same 17 bytes whether the stream has
// room for it where it stands (written in place) or must grow to take it,
// and reads back as it was; the bytes around it stay as they were.
TEST_F(RowsFile, ARowsHeaderSavesAlikeInPlaceAndIntoAGrowingStream) {
  auto A = NewOpenSession();
  TORVRowsetManager& Rows = *A->File;
  std::unique_ptr<TORVRowsetRow> Row = Rows.CreateNewRow();
  Row->SetNextNumber(0x01020304);
  Row->SetStatus(TORVRowsetRow::StatusDeleted);
  Row->SetVersion(-7);
  Row->SetUpdateCounter(0x7FFFFFFF);
  Row->SetInternalCounter(65536 + 5);
  const std::vector<uint8_t> Expected = {0x04, 0x03, 0x02, 0x01, 0x01, 0xF9, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0x7F, 0x05, 0x00, 0x01, 0x00};
  constexpr int32_t Header = TORVRowsetRow::RowHeaderBytes;
  struct TCase {
    const char* Name;
    int32_t Size;
    int32_t Position;
  };
  const TCase Cases[] = {
      {"ample room", 64, 0},        {"exact room after a prefix", 3 + Header, 3},
      {"an empty stream", 0, 0},    {"one byte short", Header - 1, 0},
      {"at the end", 2, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVMemoryStream Stream(0);
    Stream.SetSize(Case.Size);
    if (Case.Size > 0) std::memset(Stream.GetMemory(), 0xEE, static_cast<size_t>(Case.Size));
    Stream.SetPosition(Case.Position);
    Row->SetModified(true);
    Row->Save(Stream);
    EXPECT_FALSE(Row->GetModified());
    EXPECT_EQ(Stream.GetPosition(), Case.Position + Header);
    ASSERT_GE(Stream.GetSize(), Case.Position + Header);
    const uint8_t* Bytes = Stream.GetMemory();
    EXPECT_EQ(std::vector<uint8_t>(Bytes + Case.Position, Bytes + Case.Position + Header), Expected);
    for (int32_t At = 0; At < std::min(Case.Position, Case.Size); ++At) EXPECT_EQ(Bytes[At], 0xEE) << "byte " << At;
    for (int32_t At = Case.Position + Header; At < Case.Size; ++At) EXPECT_EQ(Bytes[At], 0xEE) << "byte " << At;
    std::unique_ptr<TORVRowsetRow> Read = Rows.CreateNewRow();
    Stream.SetPosition(Case.Position);
    Read->Load(Stream);
    EXPECT_EQ(Read->GetNextNumber(), 0x01020304);
    EXPECT_EQ(Read->GetStatus(), TORVRowsetRow::StatusDeleted);
    EXPECT_EQ(Read->GetVersion(), -7);
    EXPECT_EQ(Read->GetUpdateCounter(), 0x7FFFFFFF);
    EXPECT_EQ(Read->GetInternalCounter(), 65536 + 5);
  }
}

// A table closed and opened again gets new file managers: the spare rows
// of the one that went serve the next, as its own, even after the first is
// gone.
TEST_F(RowsFile, SpareRowsHandedToTheNextOpeningServeItAsItsOwn) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 6; ++Index) InsertRow(*A->File);
  A->File->Write(true);
  A->File->Close();
  std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares = A->File->TakeSpareBuffers();
  ASSERT_EQ(Spares.size(), 6U);
  A.reset();
  auto B = NewOpenSession();
  TORVRowsetManager& Rows = *B->File;
  Rows.AdoptSpareBuffers(std::move(Spares));
  ASSERT_NO_THROW(Rows.CheckInvariants());
  for (int32_t Number = 1; Number <= 7; ++Number) {
    TORVRowsetRow* Row = Number <= 6 ? Rows.GetRow(Number) : Rows.GetNextFreeRow();
    EXPECT_EQ(Row->GetNumber(), Number);
    EXPECT_EQ(Row->GetRowsetManager(), &Rows);
    EXPECT_EQ(Row->GetTableFileManager(), &Rows);
    if (Number <= 6) {
      EXPECT_EQ(Row->GetRowID(), Number);
    }
    Rows.PutRow(Row);
  }
  ASSERT_NO_THROW(Rows.CheckInvariants());
}

// A row's bytes share one block with the row and never grow: spare rows of
// another row size (the table made again with a wider column) must not be
// handed out, or a write of a whole row would run past their block.
TEST_F(RowsFile, SpareRowsOfAnotherRowSizeAreDroppedNotHandedOut) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 6; ++Index) InsertRow(*A->File);
  A->File->Write(true);
  const int32_t NarrowSize = A->File->GetBufferSize();
  A->File->Close();
  std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares = A->File->TakeSpareBuffers();
  ASSERT_EQ(Spares.size(), 6U);
  A.reset();
  for (const auto& Entry : std::filesystem::directory_iterator(Folder())) std::filesystem::remove(Entry.path());

  const auto Wider = [](TORVBaseTable& Table) {
    ConfigureRowsTable(Table);
    AddTestColumn(Table.GetColumns(), u"Remark", dtCharacter, stVarChar, 200, 5);
  };
  auto B = std::make_unique<TRowsSession>(Files.get(), FolderName(), Wider);
  B->Open();
  TORVRowsetManager& Rows = *B->File;
  const int32_t WideSize = Rows.GetBufferSize();
  ASSERT_GT(WideSize, NarrowSize);
  Rows.AdoptSpareBuffers(std::move(Spares));
  for (int32_t Index = 0; Index < 3; ++Index) {
    TORVRowsetRow* Row = Rows.GetNextFreeRow();
    TORVMemoryStream& Bytes = Row->GetBufferStream();
    ASSERT_EQ(Bytes.GetSize(), WideSize);
    EXPECT_TRUE(std::all_of(Bytes.GetMemory(), Bytes.GetMemory() + WideSize, [](uint8_t Byte) { return Byte == 0; }));
    std::memset(Bytes.GetMemory() + TORVRowsetRow::RowIDOffset + 4, 0x5A,
                static_cast<size_t>(WideSize - TORVRowsetRow::RowIDOffset - 4));
    Row->SetRowID(Index + 1);
    Row->SetVersion(Rows.GetLastVersion());
    Row->IncUpdateCounter();
    Row->SetStatus(TORVRowsetRow::StatusLive);
    Rows.SetLastRowID(std::max(Rows.GetLastRowIDValue(), Index + 1));
    Rows.IncRowCount();
    Rows.PutRow(Row);
  }
  Rows.Write(true);
  B->File->Close();
  B.reset();

  auto C = std::make_unique<TRowsSession>(Files.get(), FolderName(), Wider);
  C->Open();
  for (int32_t Number = 1; Number <= 3; ++Number) {
    TORVRowsetRow* Row = C->File->GetRow(Number);
    const uint8_t* Bytes = Row->GetBufferStream().GetMemory();
    EXPECT_EQ(Row->GetRowID(), Number) << Number;
    EXPECT_EQ(Bytes[WideSize - 1], 0x5A) << Number;
    C->File->PutRow(Row);
  }
  ASSERT_NO_THROW(C->File->CheckInvariants());
}

// Reads ahead as a walk that keeps only Kept's rows would: from the row
// asked for, as far as the farthest kept row within the window in the
// walk's direction.
class TKeptRowsNavigator : public TORVRowsetNavigator {
 public:
  TKeptRowsNavigator(TORVRowsetManager* Rows, std::vector<int32_t> Kept)
      : TORVRowsetNavigator(Rows), FKept(std::move(Kept)) {}
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override {
    int32_t Reach = 1;
    for (const int32_t Number : FKept) {
      const int32_t Distance = Direction == NavigateBackward ? StartingRowNumber - Number : Number - StartingRowNumber;
      if (Distance >= 0 && Distance < MaxReadAhead) Reach = std::max(Reach, Distance + 1);
    }
    return Reach;
  }

 private:
  std::vector<int32_t> FKept;
};

// Going to a row the cache lacks reads, in one call, the rows from it to
// the last one the walk keeps in its direction within the read-ahead, and
// no more: not a window counted from the file's first row, not one the
// other way round, and without a direction only the row itself.
TEST_F(RowsFile, GoingToARowReadsAheadFromItAsFarAsTheWalksLastKeptRow) {
  constexpr int32_t FileRows = 150;
  std::unique_ptr<TRowsSession> Writer = NewOpenSession();
  FillRows(*Writer->File, FileRows);
  const int32_t Window = Writer->File->GetMaxReadAheadBufferCount();
  ASSERT_LT(Window, 98);
  struct TCase {
    std::vector<int32_t> Kept;
    int32_t Goto;
    int32_t Direction;
    int32_t FirstRead;
    int32_t LastRead;
  };
  const TCase Cases[] = {
      {{3}, 3, NavigateForward, 3, 3},
      {{10, 12, 20}, 10, NavigateForward, 10, 20},
      {{2, 100}, 2, NavigateForward, 2, 2},
      {{5, 9, 30}, 9, NavigateBackward, 5, 9},
      {{40, 50}, 40, 0, 40, 40},
      {{20, 30, 140}, 140, NavigateForward, 140, 140},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "row " << Case.Goto << " direction " << Case.Direction);
    std::unique_ptr<TRowsSession> Reader = NewOpenSession();
    TORVRowsetManager& Rows = *Reader->File;
    Rows.CheckForChanges();
    for (int32_t Number = 1; Number <= FileRows; ++Number) ASSERT_FALSE(Rows.HoldsRow(Number)) << "row " << Number;
    TKeptRowsNavigator Nav(&Rows, Case.Kept);
    const int64_t Reads = Rows.GetReads();
    bool FoundChanges = false;
    ASSERT_TRUE(Nav.GotoNumber(Case.Goto, Case.Direction, FoundChanges));
    EXPECT_EQ(Nav.GetRowNumber(), Case.Goto);
    EXPECT_EQ(Rows.GetReads() - Reads, 1);
    for (int32_t Number = 1; Number <= FileRows; ++Number)
      EXPECT_EQ(Rows.HoldsRow(Number), Number >= Case.FirstRead && Number <= Case.LastRead) << "row " << Number;
  }
}

class RowsNavigator : public RowsFile {
 protected:
  void SetUp() override {
    RowsFile::SetUp();
    A = NewOpenSession();
    Nav = std::make_unique<TORVRowsetNavigator>(A->File.get());
    Values = std::make_unique<TTestRow>(A->File->GetSettings().GetCharacterSet(),
                                        A->Manager->Table().GetColumns());
  }
  int32_t Insert(const TORVBytes& Notes = {}) {
    TORVRowValues& New = *Values->Values;
    New.Clear();
    New.GetItems(0)->SetAsInteger(A->File->GetLastRowID());
    if (!Notes.empty()) New.GetItems(3)->SetAsBytes(Notes);
    int32_t Number = 0;
    int32_t Counter = 0;
    Nav->Insert(A->File->GetLastVersion(), New, Number, Counter);
    EXPECT_EQ(Counter, 1);
    return Number;
  }
  void Delete(int32_t Number) {
    int32_t Counter = 0;
    Nav->Delete(*Values->Values, Number, Counter);
  }
  std::vector<int32_t> Forward() {
    std::vector<int32_t> Seen;
    bool FoundChanges = false;
    for (bool On = Nav->First(FoundChanges); On; On = Nav->Next(FoundChanges)) Seen.push_back(Nav->GetRowNumber());
    return Seen;
  }
  std::vector<int32_t> Backward() {
    std::vector<int32_t> Seen;
    bool FoundChanges = false;
    for (bool On = Nav->Last(FoundChanges); On; On = Nav->Prior(FoundChanges)) Seen.push_back(Nav->GetRowNumber());
    return Seen;
  }

  std::unique_ptr<TRowsSession> A;
  std::unique_ptr<TORVRowsetNavigator> Nav;
  std::unique_ptr<TTestRow> Values;
};

TEST_F(RowsNavigator, EveryMovementOverAnEmptyTableFailsWithBothEdgesSet) {
  bool FoundChanges = false;
  const std::vector<std::function<bool()>> Moves = {
      [&] { return Nav->First(FoundChanges); },        [&] { return Nav->Last(FoundChanges); },
      [&] { return Nav->Next(FoundChanges); },         [&] { return Nav->Prior(FoundChanges); },
      [&] { return Nav->GotoNumber(1, 1, FoundChanges); }};
  for (const auto& Move : Moves) {
    Nav->SetBOF(false);
    Nav->SetEOF(false);
    EXPECT_FALSE(Move());
    EXPECT_TRUE(Nav->GetBoF());
    EXPECT_TRUE(Nav->GetEoF());
    EXPECT_EQ(Nav->GetRowNumber(), 0);
  }
  EXPECT_EQ(Nav->Search(*Values->Values, 0, false, FoundChanges), 1);
}

TEST_F(RowsNavigator, MovementStepsOverDeletedRowsAtBothEnds) {
  for (int32_t Index = 0; Index < 6; ++Index) Insert();
  Delete(1);
  Delete(3);
  Delete(6);
  EXPECT_EQ(Forward(), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(Backward(), (std::vector<int32_t>{5, 4, 2}));
  EXPECT_EQ(Nav->GetRowCount(), 3);
  Delete(2);
  Delete(4);
  Delete(5);
  EXPECT_TRUE(Forward().empty());
  EXPECT_TRUE(Nav->GetBoF());
  EXPECT_TRUE(Nav->GetEoF());
}

TEST_F(RowsNavigator, SearchFindsALiveRowAndSkipsDeletedOnes) {
  for (int32_t Index = 0; Index < 4; ++Index) Insert();
  Delete(2);
  TTestRow Wanted(A->File->GetSettings().GetCharacterSet(), A->Manager->Table().GetColumns());
  Wanted.Values->Clear();
  Wanted.Values->GetItems(0)->SetAsInteger(3);
  bool FoundChanges = false;
  EXPECT_EQ(Nav->Search(*Wanted.Values, 0, false, FoundChanges), 0);
  EXPECT_EQ(Nav->GetRowNumber(), 3);
  Wanted.Values->GetItems(0)->SetAsInteger(2);
  EXPECT_EQ(Nav->Search(*Wanted.Values, 0, false, FoundChanges), 1);
  EXPECT_EQ(Nav->GetRowNumber(), 4);
  EXPECT_TRUE(Nav->GetEoF());
}

TEST_F(RowsNavigator, InsertsTakeTheLastDeletedSlotFirstWithItsLargeObjectChain) {
  auto BlockOfLastInsert = [&] { return Values->Values->GetRowValue(3)->GetBlobBlockNumber(); };
  const int32_t First = Insert({1, 2, 3});
  const int32_t FirstBlock = BlockOfLastInsert();
  const int32_t Second = Insert({9});
  const int32_t SecondBlock = BlockOfLastInsert();
  ASSERT_NE(FirstBlock, 0);
  ASSERT_NE(SecondBlock, FirstBlock);
  Delete(First);
  Delete(Second);

  EXPECT_EQ(Insert({4, 5}), Second);
  EXPECT_EQ(BlockOfLastInsert(), SecondBlock);
  // The new value went into the deleted row's chain.
  EXPECT_EQ(Values->Values->BlobStore.at(SecondBlock), (TORVBytes{4, 5}));
  TORVRowsetRow* Row = A->File->GetRow(Second);
  EXPECT_EQ(Row->GetStatus(), TORVRowsetRow::StatusLive);
  EXPECT_EQ(Row->GetUpdateCounter(), 1);
  EXPECT_EQ(Row->GetVersion(), 3);
  A->File->PutRow(Row);
  EXPECT_EQ(Insert({6}), First);
  EXPECT_EQ(BlockOfLastInsert(), FirstBlock);
  // A fresh slot starts a chain of its own.
  EXPECT_EQ(Insert({7}), 3);
  EXPECT_NE(BlockOfLastInsert(), FirstBlock);
  EXPECT_NE(BlockOfLastInsert(), SecondBlock);
}

TEST_F(RowsNavigator, AnInsertRaisesTheIdentityCounterToTheRowsValue) {
  TORVRowValues& New = *Values->Values;
  New.Clear();
  New.GetItems(0)->SetAsInteger(A->File->GetLastRowID());
  New.GetItems(1)->SetAsInteger(250);
  int32_t Number = 0;
  int32_t Counter = 0;
  Nav->Insert(A->File->GetLastVersion(), New, Number, Counter);
  EXPECT_EQ(A->File->GetLastValueAt(1), 250);
  EXPECT_EQ(A->File->GetRowCount(), 1);
  EXPECT_EQ(A->File->GetLastRowIDValue(), 1);
}

TEST_F(RowsNavigator, ChangesToADeletedOrMissingSlotRaiseAndLeaveTheChainAlone) {
  for (int32_t Index = 0; Index < 3; ++Index) Insert();
  Delete(2);
  int32_t Counter = 0;
  EXPECT_EQ(ErrorOf([&] { Nav->Delete(*Values->Values, 2, Counter); }).substr(0, 5), "1007 ");
  EXPECT_EQ(ErrorOf([&] { Nav->Update(*Values->Values, 2, Counter); }).substr(0, 5), "1007 ");
  for (int32_t Number : {0, 4, -1})
    EXPECT_EQ(ErrorOf([&] { Nav->Delete(*Values->Values, Number, Counter); }).substr(0, 4), "601 ");
  EXPECT_EQ(A->File->GetRowCount(), 2);
  // The chain still holds row 2 alone.
  EXPECT_EQ(Insert(), 2);
  EXPECT_EQ(Insert(), 4);
}

TEST_F(RowsNavigator, AnUpdateKeepsTheVersionAndCountsTheChange) {
  const int32_t Number = Insert();
  Values->Values->GetItems(2)->SetAsString(u"changed");
  int32_t Counter = 0;
  Nav->Update(*Values->Values, Number, Counter);
  EXPECT_EQ(Counter, 2);
  bool FoundChanges = false;
  ASSERT_TRUE(Nav->First(FoundChanges));
  EXPECT_EQ(Nav->GetRow().GetVersion(), 1);
  EXPECT_EQ(Nav->GetRowValues().GetItems(2)->GetAsString(), u"changed");
}

// The navigator's inserts, updates and searches share its value lists,
// each binding them to one cached row after another: every row read back,
// by a walk or by a search for its values, holds what the model says,
// whatever row those lists were bound to before.
TEST_F(RowsNavigator, SeededInsertsUpdatesDeletesAndSearchesAgreeWithAModel) {
  const uint32_t Seed = test::TestSeed(20261216);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  struct TModelRow {
    int32_t RowID;
    TORVString Name;
  };
  std::map<int32_t, TModelRow> Model;
  int32_t NextName = 0;
  auto NewName = [&] { return u"n" + IntToString(NextName++); };
  auto AnyLive = [&] {
    auto At = Model.begin();
    std::advance(At, Random() % Model.size());
    return At->first;
  };
  auto Fill = [&](int32_t RowID, const TORVString& Name) {
    TORVRowValues& New = *Values->Values;
    New.Clear();
    New.GetItems(0)->SetAsInteger(RowID);
    New.GetItems(2)->SetAsString(Name);
  };
  for (int32_t Batch = 0; Batch < 12; ++Batch) {
    for (int32_t Step = 0; Step < 30; ++Step) {
      const uint32_t Choice = Random() % 10;
      int32_t Counter = 0;
      if (Model.empty() || Choice < 5) {
        const int32_t RowID = A->File->GetLastRowID();
        const TORVString Name = NewName();
        Fill(RowID, Name);
        int32_t Number = 0;
        Nav->Insert(A->File->GetLastVersion(), *Values->Values, Number, Counter);
        ASSERT_EQ(Model.count(Number), 0u) << "slot " << Number << " handed out while live";
        Model[Number] = {RowID, Name};
      } else if (Choice < 7) {
        const int32_t Number = AnyLive();
        TModelRow& Row = Model.at(Number);
        Row.Name = NewName();
        Fill(Row.RowID, Row.Name);
        Nav->Update(*Values->Values, Number, Counter);
      } else if (Choice < 9) {
        const int32_t Number = AnyLive();
        Delete(Number);
        Model.erase(Number);
      } else {
        const int32_t Number = AnyLive();
        const TModelRow& Row = Model.at(Number);
        TTestRow Wanted(A->File->GetSettings().GetCharacterSet(), A->Manager->Table().GetColumns());
        Wanted.Values->Clear();
        Wanted.Values->GetItems(0)->SetAsInteger(Row.RowID);
        Wanted.Values->GetItems(2)->SetAsString(Row.Name);
        bool FoundChanges = false;
        EXPECT_EQ(Nav->Search(*Wanted.Values, 0, false, FoundChanges), 0) << "row " << Number;
        EXPECT_EQ(Nav->GetRowNumber(), Number);
      }
    }
    SCOPED_TRACE(testing::Message() << "batch " << Batch);
    std::vector<int32_t> Seen;
    bool FoundChanges = false;
    for (bool On = Nav->First(FoundChanges); On; On = Nav->Next(FoundChanges)) {
      const int32_t Number = Nav->GetRowNumber();
      Seen.push_back(Number);
      ASSERT_EQ(Model.count(Number), 1u) << "row " << Number << " not in the model";
      EXPECT_EQ(Nav->GetRowValues().GetItems(0)->GetAsInteger(), Model.at(Number).RowID) << "row " << Number;
      EXPECT_EQ(Nav->GetRowValues().GetItems(2)->GetAsString(), Model.at(Number).Name) << "row " << Number;
    }
    EXPECT_EQ(Seen.size(), Model.size());
    EXPECT_EQ(Nav->GetRowCount(), static_cast<int32_t>(Model.size()));
    if (HasFailure()) return;
  }
}

class RowsFileVerify : public RowsFile {
 protected:
  // Runs a verification and, with Repair, writes what it mended.
  std::vector<TORVString> Verify(TRowsSession& Session, bool Repair, bool& FoundErrors) {
    Session.Manager->LogLines.clear();
    FoundErrors = false;
    EXPECT_TRUE(Session.File->Verify(FoundErrors, Repair));
    if (Repair) Session.File->Write(true);
    return Session.Manager->LogLines;
  }
  static size_t CountContaining(const std::vector<TORVString>& Lines, const TORVString& Text) {
    size_t Count = 0;
    for (const TORVString& Line : Lines) Count += Line.find(Text) != TORVString::npos ? 1 : 0;
    return Count;
  }
};

TEST_F(RowsFileVerify, ASoundFileHasNoFindings) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 5; ++Index) InsertRow(*A->File);
  DeleteRow(*A->File, 2);
  DeleteRow(*A->File, 4);
  A->File->Write(true);
  bool FoundErrors = true;
  EXPECT_TRUE(Verify(*A, false, FoundErrors).empty());
  EXPECT_FALSE(FoundErrors);
  EXPECT_FALSE(A->Manager->GetIndexRebuildRequired());
  EXPECT_EQ(A->Manager->StatusLines,
            (std::vector<TORVString>{u"Verifying the table Orders - Verifying rows (structure-only)..."}));
}

TEST_F(RowsFileVerify, ALoopingFreeChainIsFoundOnceAndRebuilt) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 6; ++Index) InsertRow(*A->File);
  DeleteRow(*A->File, 2);
  DeleteRow(*A->File, 4);
  DeleteRow(*A->File, 5);
  // 5 -> 4 -> 2 -> 5 ...
  SetNext(*A->File, 2, 5);
  A->File->Write(true);

  bool FoundErrors = false;
  auto Lines = Verify(*A, true, FoundErrors);
  EXPECT_TRUE(FoundErrors);
  EXPECT_EQ(CountContaining(Lines, u"Recursive next row pointer (5)"), 1u);
  EXPECT_EQ(Lines.size(), 1u);

  // Rebuilt in scan order: the last deleted row scanned is taken first.
  auto B = NewOpenSession();
  std::vector<int32_t> Taken;
  for (int32_t Index = 0; Index < 4; ++Index) {
    TORVRowsetRow* Row = B->File->GetNextFreeRow();
    Taken.push_back(Row->GetNumber());
    Row->SetStatus(TORVRowsetRow::StatusLive);
    B->File->PutRow(Row);
  }
  EXPECT_EQ(Taken, (std::vector<int32_t>{5, 4, 2, 7}));
}

TEST_F(RowsFileVerify, ADuplicateRowIDGetsANewIDAboveTheLastOne) {
  auto A = NewOpenSession();
  InsertRow(*A->File);
  InsertRow(*A->File, 1);
  InsertRow(*A->File);
  A->File->Write(true);

  bool FoundErrors = false;
  auto Lines = Verify(*A, true, FoundErrors);
  EXPECT_TRUE(FoundErrors);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find(u"Invalid row 2 ID (1)"), TORVString::npos);

  // The indexes still hold ID 1 for row 2.
  EXPECT_TRUE(A->Manager->GetIndexRebuildRequired());
  auto B = NewOpenSession();
  TORVRowsetRow* Row = B->File->GetRow(2);
  EXPECT_EQ(Row->GetRowID(), 3);
  B->File->PutRow(Row);
  EXPECT_EQ(B->File->GetLastRowIDValue(), 3);
  bool Again = true;
  EXPECT_TRUE(Verify(*B, false, Again).empty());
  EXPECT_FALSE(Again);
}

TEST_F(RowsFileVerify, AFileCutShortDropsTheRowsItNoLongerHoldsFromTheCache) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*A->File);
  A->File->Write(true);
  // Rows 1 to 3 stay cached while the disk loses row 3.
  const std::filesystem::path Path = StringToUtf8(A->File->GetFullFileName());
  std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - A->File->GetBufferSize());

  bool FoundErrors = false;
  auto Lines = Verify(*A, true, FoundErrors);
  EXPECT_EQ(CountContaining(Lines, u"Invalid total row count (3)"), 1u);
  EXPECT_EQ(A->File->GetLastNumber(), 2);
  // The next row is a new one at the end, not the cached row 3.
  EXPECT_EQ(InsertRow(*A->File), 3);
  A->File->CheckInvariants();
}

TEST_F(RowsFileVerify, HeaderCountersBelowTheRowsAreRaised) {
  auto A = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*A->File);
  TORVRowsetRow* Row = A->File->GetRow(3);
  uint8_t* Bytes = Row->GetBufferStream().GetMemory();
  const int32_t Offset = A->Manager->Table().GetColumns().GetColumn(1)->GetRowOffset();
  Bytes[Offset] = 1;
  const int32_t Serial = 900;
  std::memcpy(Bytes + Offset + 1, &Serial, sizeof(Serial));
  Row->SetModified(true);
  A->File->PutRow(Row);
  A->File->SetRowCount(7);
  A->File->SetLastRowID(1);
  A->File->SetLastVersion(2);
  A->File->Write(true);

  bool FoundErrors = false;
  auto Lines = Verify(*A, true, FoundErrors);
  EXPECT_EQ(Lines.size(), 4u);
  EXPECT_EQ(CountContaining(Lines, u"Invalid row count (7)"), 1u);
  EXPECT_EQ(CountContaining(Lines, u"Invalid last row ID (1)"), 1u);
  EXPECT_EQ(CountContaining(Lines, u"Invalid last row version (2)"), 1u);
  EXPECT_EQ(CountContaining(Lines, u"Invalid last row identity value (100)"), 1u);
  auto B = NewOpenSession();
  EXPECT_EQ(B->File->GetRowCount(), 3);
  EXPECT_EQ(B->File->GetLastRowIDValue(), 3);
  EXPECT_EQ(B->File->GetLastVersionValue(), 3);
  EXPECT_EQ(B->File->GetLastValueAt(1), 900);
}

TEST_F(RowsNavigator, RepairingAnInvalidVersionKeepsTheRowsLargeObjectsReachable) {
  const int32_t WithNotes = Insert({1, 2, 3});
  // The caller's values wrote the chain; the table's large-object file
  // answers for its first block.
  const int32_t Block = Values->Values->GetRowValue(3)->GetBlobBlockNumber();
  const int32_t Without = Insert();
  auto SetVersion = [&](int32_t Number, int32_t Version) {
    TORVRowsetRow* Row = A->File->GetRow(Number);
    const int32_t Old = Row->GetVersion();
    Row->SetVersion(Version);
    A->File->PutRow(Row);
    return Old;
  };
  const int32_t Version = SetVersion(WithNotes, -1);
  A->Manager->BlobStore[Block] = TORVBytes{1, 2, 3};
  A->Manager->BlobVersions[Block] = Version;
  SetVersion(Without, -1);
  const int32_t Last = A->File->GetLastVersionValue();

  bool FoundErrors = false;
  EXPECT_TRUE(A->File->Verify(FoundErrors, true));
  EXPECT_TRUE(FoundErrors);
  // The chain's first block still says which row owns it.
  EXPECT_EQ(SetVersion(WithNotes, Version), Version);
  EXPECT_EQ(SetVersion(Without, Last + 1), Last + 1);
  bool FoundChanges = false;
  ASSERT_TRUE(Nav->GotoNumber(WithNotes, 1, FoundChanges));
  EXPECT_EQ(Nav->GetRowValues().GetItems(3)->GetAsBytes(), (TORVBytes{1, 2, 3}));
  EXPECT_EQ(A->Manager->BlobReads.back().first, Version);
}

TEST_F(RowsFile, CopyHeaderCarriesTheCountersAndTheIdentityValuesThatSurviveTheAlter) {
  auto Old = NewOpenSession();
  for (int32_t Index = 0; Index < 3; ++Index) InsertRow(*Old->File);
  Old->File->SetLastValue(1, 420);
  Old->File->SetStatus(3);

  // The new definition: Serial moved to position 0 and restarts unless
  // told to keep counting, a new identity column has no old position, and
  // ID became an identity column that was none before.
  struct TCase {
    const char* Name;
    bool Restart;
    int32_t SerialExpected;
  };
  for (const TCase& Case : {TCase{"kept", false, 420}, TCase{"restarted", true, 100}}) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::create_directory(Folder() / Case.Name);
    auto New = std::make_unique<TRowsSession>(Files.get(), PathName(Case.Name) + u"/", [&](TORVBaseTable& Table) {
      TORVColumns& Columns = Table.GetColumns();
      TORVColumn* Serial = AddTestColumn(Columns, u"Serial", dtInteger, 0, 0, 1);
      Serial->SetIdentity(true);
      Serial->SetSeedValue(100);
      Serial->SetOldPosition(1);
      Serial->SetAlterRestartIdentity(Case.Restart);
      TORVColumn* Fresh = AddTestColumn(Columns, u"Fresh", dtInteger, 0, 0, 2);
      Fresh->SetIdentity(true);
      Fresh->SetSeedValue(7);
      TORVColumn* ID = AddTestColumn(Columns, u"ID", dtInteger, 0, 0, 3);
      ID->SetIdentity(true);
      ID->SetSeedValue(1);
      ID->SetOldPosition(0);
    });
    New->Open();
    New->File->CopyHeader(*Old->File);
    EXPECT_EQ(New->File->GetLastRowIDValue(), 3);
    EXPECT_EQ(New->File->GetLastVersionValue(), 3);
    EXPECT_EQ(New->File->GetStatus(), 3);
    EXPECT_EQ(New->File->GetRowCount(), 0);
    EXPECT_EQ(New->File->GetLastValueAt(0), Case.SerialExpected);
    EXPECT_EQ(New->File->GetLastValueAt(1), 7);
    EXPECT_EQ(New->File->GetLastValueAt(2), 1);
  }
}

}  // namespace
}  // namespace orv
