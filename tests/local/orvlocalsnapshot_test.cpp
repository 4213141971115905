// A session's snapshots of its locks and table-file statistics, taken of
// tables made through the catalog and opened through their table
// managers, and the engine-wide switch of statement logging.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvdatabase.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalsnapshot.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvrowsfile.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvliteral.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using TSnapshotLines = std::vector<std::string>;

std::string SnapshotText(const TORVString& S) { return StringToUtf8(S); }

// "database type name lock-type number" per lock entry, in order.
TSnapshotLines LockLines(TORVLocalSessionManager& Session) {
  // Formats what an earlier GetLocks stored and takes no snapshot itself, so a caller that skips
  // GetLocks reads stale or empty entries. The lock type is printed as its number: ltShared shows
  // as 1 and ltRead as 3 in the expected lines below.
  TSnapshotLines Result;
  for (int32_t Index = 0; Index < Session.GetNumLocks(); ++Index) {
    const TORVLock& Lock = Session.GetLockItem(Index);
    Result.push_back(SnapshotText(Lock.FDatabaseName) + " " + SnapshotText(Lock.FObjectType) + " " + SnapshotText(Lock.FObjectName) + " " +
                     std::to_string(Lock.FLockType) + " " + std::to_string(Lock.FNumber));
  }
  return Result;
}

// "database table buffer-name" per statistics entry, in order.
TSnapshotLines StatisticsLines(TORVLocalSessionManager& Session) {
  // Works like LockLines, on what GetStatistics stored. The counters are left out because they
  // depend on file activity; a later test compares them with the files themselves.
  TSnapshotLines Result;
  for (int32_t Index = 0; Index < Session.GetNumStatistics(); ++Index) {
    const TORVStatistics& Entry = Session.GetStatisticsItem(Index);
    Result.push_back(SnapshotText(Entry.FDatabaseName) + " " + SnapshotText(Entry.FTableName) + " " +
                     SnapshotText(Entry.FBufferManagerName));
  }
  return Result;
}

// A logged-in session with the database d open shared, tables added to
// its catalog by hand and filled through query cursors.
class LocalSnapshot : public test::LocalDatabaseTest {
 public:
  // A test thus starts with one scene ready, and a test that needs several calls NewScene again
  // for more.
  void SetUp() override {
    test::LocalDatabaseTest::SetUp();
    NewScene();
  }

  // A fresh session and database d (each scene in its own folder), which
  // the helpers below then work on.
  void NewScene() {
    ++FScenes;
    // The counter keeps session names and database folders apart, giving "Scene1" with "d1", then
    // "Scene2" with "d2", while the database name stays "d" so that expected lines read the same
    // in any scene.
    Session = LoggedIn(u"Scene" + IntToString(FScenes));
    Database = Manager(*Session, u"d", u"d" + IntToString(FScenes));
    Database->Open(ltShared);
    // The catalog of the new scene has no tables yet, so numbering restarts and its first table
    // gets slot 1.
    FLockSlots = 0;
  }

  // Table Name with an integer key column, rows 1 .. RowCount, and,
  // when asked, a BLOB column and publishing.
  TORVBaseTable* MakeTable(const TORVString& Name, int32_t RowCount, bool Blob = false, bool Published = false) {
    // The table is built straight in the catalog, without SQL, so its internal name, lock slot and
    // primary key are set by hand here. The slot is incremented before use, which gives two tables
    // of one scene different slots.
    TORVBaseTable* Table = test::NewTable(*Database->GetCatalog(), Name);
    Table->SetInternalName(Name);
    Table->SetLockSlot(++FLockSlots);
    AddTestColumn(Table->GetColumns(), u"id", dtInteger);
    test::AddTestIndex(Table, Name + u"Key", itPrimaryKey, {u"id"});
    if (Blob) AddTestColumn(Table->GetColumns(), u"pic", dtLargeObject, stBlob);
    if (Published) Table->SetIsPublished(true);
    // The cursor and its row are freed on return, while the table stays in the catalog. The cases
    // below rely on this leaving no trace: after MakeTable alone, a snapshot must show no
    // statistics and no lock that the case did not take itself.
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", Name, false));
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      Writer->InitializeRow(*Row);
      // Item 1 is the id column, the first one added to the table. An optional pic column is not
      // given a value here.
      Row->GetValues()->GetItems(1)->SetAsInteger(Id);
      EXPECT_TRUE(Writer->Insert(*Row));
    }
    return Table;
  }

  // Opens the table and leaves it open, as nothing here closes it again. That open state is what
  // puts the shared table lock and the file entries into the snapshots. The caller gets a
  // reference and must not free it.
  TORVTableManager& OpenManager(const TORVString& Name) {
    auto* Manager = dynamic_cast<TORVTableManager*>(Database->OpenTableManager(u"", Name, false));
    EXPECT_NE(Manager, nullptr);
    return *Manager;
  }

  TORVDatabaseLockManager& Locks() { return *Database->GetDatabaseLockManager(); }

  // Table t in a transaction of the session: row 3 kept locked for the
  // transaction, row 4 locked by a statement; with TransactionLocked also
  // the table's transaction lock.
  void HoldTransactionRows(bool TransactionLocked) {
    // Five rows, so that rows 3 and 4 both exist. StartTransaction does not by itself give the
    // table its transaction lock; the optional LockObject at the end does, and the two cases that
    // call this differ in just that step.
    TORVBaseTable* Table = MakeTable(u"t", 5);
    TORVTableManager& Manager = OpenManager(u"t");
    Table->StartTransaction();
    Manager.LockRowForTransaction(3);
    // An ASSERT that fails leaves this helper but not its caller, so the test has to look at
    // HasFatalFailure after calling it.
    ASSERT_TRUE(Manager.LockRow(&RowOwner, 4, false));
    if (TransactionLocked) {
      ASSERT_TRUE(Locks().LockObject(Table, ltTransaction));
    }
  }

  // The current scene's session and database, replaced by NewScene. FreeSession takes the pointer
  // by value, so this member is not reset by it and must not be used again until the next
  // NewScene.
  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  // Whom the row locks of the tests are taken for.
  TORVBaseObject RowOwner;

 private:
  // FScenes counts up for the whole test, while FLockSlots starts again with each scene.
  int32_t FScenes = 0;
  int32_t FLockSlots = 0;
};

// The lock entries every case starts from (the database d is open
// shared), then Then.
TSnapshotLines WithDatabaseOpen(const TSnapshotLines& Then) {
  // The line reads as database d, object type Database, object name d, lock type 1 (ltShared) and
  // number 0, since a lock on a whole object carries no row number. It stands first because the
  // database's entry precedes those of its tables.
  TSnapshotLines Result = {"d Database d 1 0"};
  Result.insert(Result.end(), Then.begin(), Then.end());
  return Result;
}

// The lists are compared as vectors, so both the entries and their order must match. Arrange
// receives the fixture as a parameter, which lets the table of cases be built before any scene
// exists for them.
TEST_F(LocalSnapshot, SnapshotsListWhatTheSessionHolds) {
  struct TCase {
    const char* Name;
    std::function<void(LocalSnapshot&)> Arrange;
    TSnapshotLines ExpectedLocks;
    TSnapshotLines ExpectedStatistics;
  };
  const std::vector<TCase> Cases = {
      {"nothing but the open database", [](LocalSnapshot&) {}, WithDatabaseOpen({}), {}},
      {"an object with shared and read locks lists shared first",
       [](LocalSnapshot& F) {
         TORVBaseTable* Table = F.MakeTable(u"t", 1);
         // Read is taken first: the order is the flags', not the locking's.
         ASSERT_TRUE(F.Locks().LockObject(Table, ltRead));
         ASSERT_TRUE(F.Locks().LockObject(Table, ltShared));
       },
       WithDatabaseOpen({"d Table t 1 0", "d Table t 3 0"}),
       {}},
      {"an open table without BLOBs, unpublished",
       [](LocalSnapshot& F) {
         // Merely opening the table accounts for the shared lock and both file entries; the three
         // rows add no lines.
         F.MakeTable(u"t", 3);
         F.OpenManager(u"t");
       },
       WithDatabaseOpen({"d Table t 1 0"}),
       {"d t Row", "d t Index Page"}},
      {"an open published table with BLOBs",
       [](LocalSnapshot& F) {
         // Compared with the case before, the BLOB column adds the third statistics entry and
         // publishing the fourth, while the locks stay the same.
         F.MakeTable(u"t", 3, true, true);
         F.OpenManager(u"t");
       },
       WithDatabaseOpen({"d Table t 1 0"}),
       {"d t Row", "d t Index Page", "d t BLOB Block", "d t Published Updates Log Block"}},
      {"row locks of a table manager",
       [](LocalSnapshot& F) {
         F.MakeTable(u"t", 5);
         TORVTableManager& Manager = F.OpenManager(u"t");
         // Row 4 is locked before row 2, yet the expected lines give 2 before 4: row locks are
         // listed by row number, not in the order they were taken.
         ASSERT_TRUE(Manager.LockRow(&F.RowOwner, 4, false));
         ASSERT_TRUE(Manager.LockRow(&F.RowOwner, 2, false));
       },
       WithDatabaseOpen({"d Table t 1 0", "d Table t 6 2", "d Table t 6 4"}),
       {"d t Row", "d t Index Page"}},
      {"transaction row locks are left out while the table is not transaction-locked",
       [](LocalSnapshot& F) { F.HoldTransactionRows(false); },
       WithDatabaseOpen({"d Table t 1 0", "d Table t 6 4"}),
       {"d t Row", "d t Index Page"}},
      {"a transaction-locked table lists its transaction row locks after its row locks",
       [](LocalSnapshot& F) { F.HoldTransactionRows(true); },
       WithDatabaseOpen({"d Table t 1 0", "d Table t 5 0", "d Table t 6 4", "d Table t 6 3"}),
       {"d t Row", "d t Index Page"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new scene per case keeps one case's tables and locks out of the next one's snapshot, and
    // lets each case name its table t.
    NewScene();
    Case.Arrange(*this);
    // An ASSERT inside Arrange returns from the lambda alone; without this check the comparison
    // would run on a half-built scene.
    if (HasFatalFailure()) return;
    Session->GetLocks();
    Session->GetStatistics();
    EXPECT_EQ(LockLines(*Session), Case.ExpectedLocks);
    EXPECT_EQ(StatisticsLines(*Session), Case.ExpectedStatistics);
    // Freed before the counts are read, to show that the entries go while the database and tables
    // are still open.
    Session->FreeLocks();
    Session->FreeStatistics();
    EXPECT_EQ(Session->GetNumLocks(), 0);
    EXPECT_EQ(Session->GetNumStatistics(), 0);
    FreeSession(Session);
  }
}

// The scene made by SetUp still has d open in another session. Empty results here therefore also
// show that a snapshot covers its own session and not the whole engine.
TEST_F(LocalSnapshot, OnlyTheConfigurationDatabaseGivesEmptySnapshots) {
  TORVLocalSessionManager* Fresh = LoggedIn(u"Fresh");
  ASSERT_NE(Fresh->GetConfigDatabaseManager(), nullptr);
  Fresh->GetLocks();
  Fresh->GetStatistics();
  EXPECT_EQ(Fresh->GetNumLocks(), 0);
  EXPECT_EQ(Fresh->GetNumStatistics(), 0);
}

TEST_F(LocalSnapshot, TheSnapshotsAppendUntilFreed) {
  MakeTable(u"t", 2);
  OpenManager(u"t");
  // The second call adds the same two entries behind the first two, giving four. Code that wants a
  // current picture has to free the old snapshot first.
  Session->GetStatistics();
  Session->GetStatistics();
  EXPECT_EQ(StatisticsLines(*Session), (TSnapshotLines{"d t Row", "d t Index Page", "d t Row", "d t Index Page"}));
  Session->FreeStatistics();
}

TEST_F(LocalSnapshot, TheLockArrayGrowsInBlocksAndKeepsItsCapacity) {
  // 300 rows leave enough to lock for filling the first block of 256 entries and going one past
  // it.
  MakeTable(u"t", 300);
  TORVTableManager& Manager = OpenManager(u"t");
  Session->GetLocks();
  // The entries present before any row is locked: the shared locks of database d and table t, so
  // 2. They count towards the block and must be subtracted from the rows needed to fill it.
  const int32_t Base = Session->GetNumLocks();
  Session->FreeLocks();
  EXPECT_EQ(Session->GetLocksCapacity(), 256);
  // Row holds the last row locked. With Base at 2 the loop ends at row 254, which makes exactly
  // 256 entries.
  int32_t Row = 0;
  while (Base + Row < 256) ASSERT_TRUE(Manager.LockRow(&RowOwner, ++Row, false));
  Session->GetLocks();
  EXPECT_EQ(Session->GetNumLocks(), 256);
  // A block that is exactly full must not grow yet; growth comes with the entry that no longer
  // fits.
  EXPECT_EQ(Session->GetLocksCapacity(), 256);
  Session->FreeLocks();

  // Row 255 becomes entry 257, which takes the capacity from 256 to 512.
  ASSERT_TRUE(Manager.LockRow(&RowOwner, ++Row, false));
  Session->GetLocks();
  EXPECT_EQ(Session->GetNumLocks(), 257);
  EXPECT_EQ(Session->GetLocksCapacity(), 512);
  // Index 256 is the last of 257 entries and holds the highest row number, 255. This shows that
  // the entries written after the growth are in place.
  EXPECT_EQ(Session->GetLockItem(256).FNumber, Row);
  Session->FreeLocks();
  EXPECT_EQ(Session->GetNumLocks(), 0);
  EXPECT_EQ(Session->GetLocksCapacity(), 512);
  // The bound is the number of entries, not the capacity: with room for 512 but none stored, index
  // 0 is already out of range.
  EXPECT_THROW(Session->GetLockItem(0), std::out_of_range);
}

TEST_F(LocalSnapshot, StatisticsCopyTheFileCountersAndClearStatisticsZeroesThem) {
  MakeTable(u"t", 40);
  TORVTableManager& Manager = OpenManager(u"t");
  // Walking the rows makes hits and misses on the files.
  std::unique_ptr<TORVCursor> Cursor(Database->OpenQueryTable(u"", u"t", false));
  int32_t Rows = 0;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) ++Rows;
  EXPECT_EQ(Rows, 40);
  // The entries are copies made at this moment. Nothing may touch the table between here and the
  // comparisons, or the live counters would move on and differ from them.
  Session->GetStatistics();
  ASSERT_EQ(Session->GetNumStatistics(), 2);
  // Listed in the order of the snapshot's entries, "Row" and then "Index Page", because the loop
  // pairs them by index.
  TORVTableFileManager* Files[] = {Manager.RowsetManager(), Manager.IndexManager()};
  for (int32_t Index = 0; Index < 2; ++Index) {
    const TORVStatistics& Entry = Session->GetStatisticsItem(Index);
    TORVTableFileManager& File = *Files[Index];
    EXPECT_EQ(Entry.FHits, File.GetHits());
    EXPECT_EQ(Entry.FMisses, File.GetMisses());
    // This shows that the entry's ratio comes from its file's own hits and misses. The rounding
    // itself is checked against fixed figures in HitRatiosRoundToTwoDecimals.
    EXPECT_EQ(Entry.FHitRatio, CalculateHitRatio(File.GetHits(), File.GetMisses()));
    EXPECT_EQ(Entry.FReads, File.GetReads());
    EXPECT_EQ(Entry.FBytesRead, File.GetBytesRead());
    EXPECT_EQ(Entry.FWrites, File.GetWrites());
    EXPECT_EQ(Entry.FBytesWritten, File.GetBytesWritten());
    EXPECT_EQ(Entry.FMaxBufferSize, File.GetBufferSize() * File.GetMaxBufferCount());
    EXPECT_EQ(Entry.FCurrentBufferSize, File.GetBufferSize() * File.GetBufferCount());
  }
  Session->FreeStatistics();

  // Remembered to show that clearing resets the counters but does not drop the buffers the file
  // has cached.
  const int32_t BufferCount = Manager.RowsetManager()->GetBufferCount();
  Session->ClearStatistics();
  for (TORVTableFileManager* File : Files) {
    // One sum covers six counters; as counts do not go below zero, it is 0 only when all of them
    // are.
    EXPECT_EQ(File->GetHits() + File->GetMisses() + File->GetReads() + File->GetBytesRead() + File->GetWrites() +
                  File->GetBytesWritten(),
              0);
  }
  EXPECT_EQ(Manager.RowsetManager()->GetBufferCount(), BufferCount);
}

TEST(LocalSnapshotFigures, HitRatiosRoundToTwoDecimals) {
  struct TCase {
    int64_t Hits;
    int64_t Misses;
    int64_t Hundredths;
  };
  // 2 hits and 1 miss make 0.6667, rounded up to 0.67; 1 and 2 make 0.3333, rounded down to 0.33.
  // No accesses at all must give 0 and not a division by zero.
  for (const TCase& Case : std::vector<TCase>{{3, 1, 75}, {2, 1, 67}, {1, 2, 33}, {0, 0, 0}, {0, 5, 0}, {7, 0, 100}}) {
    SCOPED_TRACE(std::to_string(Case.Hits) + "/" + std::to_string(Case.Misses));
    // The scaled form counts ten-thousandths, hence the factor: 75 hundredths become 7500, which
    // is 0.75.
    EXPECT_EQ(CalculateHitRatio(Case.Hits, Case.Misses), TORVCurrency::FromScaled(Case.Hundredths * 100));
  }
}

TEST(LocalSnapshotFigures, BufferBytesAreComputedWideAndCapped) {
  struct TCase {
    int32_t BufferSize;
    int32_t BufferCount;
    int32_t Expected;
  };
  // The cases sit on both sides of the limit 2147483647: 65536 times 32767 is 2147418112 and still
  // fits, while one buffer more makes 2147483648, one too many, and is capped.
  const std::vector<TCase> Cases = {
      {4096, 1000, 4096000},
      {0, 1000, 0},
      {65536, 32767, 2147418112},
      // The 32-bit products of these wrap round to 0 and to a negative
      // size.
      {65536, 65536, 2147483647},
      {65536, 32768, 2147483647},
      {2147483647, 2147483647, 2147483647},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.BufferSize) + " x " + std::to_string(Case.BufferCount));
    EXPECT_EQ(SnapshotBufferBytes(Case.BufferSize, Case.BufferCount), Case.Expected);
  }
}

// ---------------------------------------------------------------------------
// Statement logging

class LocalStatementLogging : public test::LocalDatabaseTest {
 protected:
  TORVEngineManagerSettings& EngineSettings() { return Engine->GetSettings(); }
};

TEST_F(LocalStatementLogging, OnlyAnAdministratorSwitchesLogging) {
  TORVLocalSessionManager* Outsider = OpenSession(u"Outsider");
  TORVLocalSessionManager* Bob = OpenSession(u"Bob");
  // The user is added to the configuration of Bob's own session, and before the login that has to
  // find it there.
  test::AddUser(*Bob, u"bob");
  Bob->Login(u"bob", u"secret");

  struct TCase {
    const char* Name;
    TORVLocalSessionManager* Session;
    std::function<void(TORVLocalSessionManager&)> Call;
    std::string Error;
  };
  // 5 seconds and 10 statements differ from the 30000 ms and 128 expected below, so a refused call
  // that had already stored its arguments would be noticed.
  auto Enable = [](TORVLocalSessionManager& S) { S.EnableStatementLogging(5, 10); };
  auto Disable = [](TORVLocalSessionManager& S) { S.DisableStatementLogging(); };
  const std::vector<TCase> Cases = {
      {"enable, nobody logged in", Outsider, Enable,
       "500 A user must be logged in in order to perform this operation (ENABLE STATEMENT LOGGING)"},
      {"enable, not an administrator", Bob, Enable,
       "502 Administrator privileges are required to perform this operation (ENABLE STATEMENT LOGGING)"},
      {"disable, nobody logged in", Outsider, Disable,
       "500 A user must be logged in in order to perform this operation (DISABLE STATEMENT LOGGING)"},
      {"disable, not an administrator", Bob, Disable,
       "502 Administrator privileges are required to perform this operation (DISABLE STATEMENT LOGGING)"},
  };
  // Both starting states are needed: with logging already on, a refused enable that switched it
  // anyway would go unseen, and likewise a refused disable with logging off.
  for (bool LoggingOn : {false, true}) {
    EngineSettings().SetStatementLogging(LoggingOn);
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (LoggingOn ? ", logging on" : ", logging off"));
      EXPECT_EQ(test::ErrorOf([&] { Case.Call(*Case.Session); }), Case.Error);
      EXPECT_EQ(EngineSettings().GetStatementLogging(), LoggingOn);
      EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), 30000u);
      EXPECT_EQ(EngineSettings().GetMaxLoggedStatements(), 128);
    }
  }
}

TEST_F(LocalStatementLogging, EnableSetsTheEngineWideSettings) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  struct TCase {
    const char* Name;
    int32_t Minimum;
    int32_t Maximum;
    uint32_t ExpectedMinimum;
    int32_t ExpectedMaximum;
  };
  // Minimums are given in seconds and stored in milliseconds, so 2 becomes 2000. The largest
  // minimum times 1000 exceeds 32 bits and is held at 4294967295 instead of wrapping round. Values
  // of zero or below count as not given.
  const std::vector<TCase> Cases = {
      {"neither given only switches logging on", -1, -1, 30000, 128},
      {"a minimum in seconds becomes milliseconds", 2, -1, 2000, 128},
      {"a maximum alone", -1, 50, 30000, 50},
      {"both", 7, 9, 7000, 9},
      {"zero and negative values leave the settings", 0, 0, 30000, 128},
      {"a negative maximum leaves it", -1, -5, 30000, 128},
      {"a negative minimum leaves it", -5, -1, 30000, 128},
      {"a minimum beyond the setting's range is its largest", 2147483647, -1, 4294967295u, 128},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The settings belong to the engine and outlive a case, so they are put back each time;
    // otherwise "leaves the settings" would be judged against the values of the case before.
    EngineSettings().SetStatementLogging(false);
    EngineSettings().SetMinStatementExecutionTime(30000);
    EngineSettings().SetMaxLoggedStatements(128);
    Session->EnableStatementLogging(Case.Minimum, Case.Maximum);
    EXPECT_TRUE(EngineSettings().GetStatementLogging());
    EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), Case.ExpectedMinimum);
    EXPECT_EQ(EngineSettings().GetMaxLoggedStatements(), Case.ExpectedMaximum);
    // The engine is open, so the list takes the new maximum at once.
    EXPECT_EQ(Engine->GetLoggedStatements().GetMaxCount(), Case.ExpectedMaximum);
    // Every session logs by the engine's settings, not by its own copy.
    EXPECT_EQ(&Other->GetEngineManager()->GetSettings(), &EngineSettings());
    // The session has settings of its own with a flag of the same name, which must stay off:
    // enabling writes to the engine's settings alone.
    EXPECT_FALSE(Session->GetSettings().GetStatementLogging());
  }
  // Another session switches it off for both.
  Other->DisableStatementLogging();
  EXPECT_FALSE(EngineSettings().GetStatementLogging());
}

TEST_F(LocalStatementLogging, DisableKeepsTheLimitsAndTheLoggedStatements) {
  TORVLocalSessionManager* Session = LoggedIn();
  Session->EnableStatementLogging(2, 3);
  TORVLoggedStatements& Logged = Engine->GetLoggedStatements();
  // Two entries of 2500 and 4000 stay within the limits just set, 2000 ms and 3 statements, so
  // neither limit explains a missing entry after the switch-off.
  for (uint32_t Time : {2500u, 4000u}) Logged.Add(u"u", u"p", 1, u"s", u"", u"d", u"SELECT 1", Time, 0);
  Session->DisableStatementLogging();
  EXPECT_FALSE(EngineSettings().GetStatementLogging());
  EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), 2000u);
  EXPECT_EQ(EngineSettings().GetMaxLoggedStatements(), 3);
  // The count is read between BeginRead and EndRead, the pair that brackets reading the shared
  // list.
  Logged.BeginRead();
  EXPECT_EQ(Logged.GetCount(), 2);
  Logged.EndRead();
}

// What the statements give when a client sends them: "no error" or the
// error as "<code> <message>".
std::string RunStatement(TORVLocalSessionManager& Session, const TORVString& Database, const std::string& Sql) {
  // Opened outside ErrorOf, so a database that cannot be opened raises out of here and is not
  // mistaken for the statement's own result.
  TORVDatabaseManager* Manager = Session.OpenDatabase(Database, ltShared);
  std::string Result = test::ErrorOf([&] {
    TORVStatementManager* Statement = Manager->PrepareStatement(Utf8ToString(Sql));
    try {
      // The cursor is destroyed at the end of this block, before the statement it came from is
      // freed. If Execute throws, there is no cursor and the handler frees the statement before
      // passing the error on.
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    } catch (...) {
      Manager->FreeStatementManager(Statement);
      throw;
    }
    Manager->FreeStatementManager(Statement);
  });
  // Reached after a failed statement too, since ErrorOf has turned the exception into text by
  // then.
  Session.CloseDatabase(Manager);
  return Result;
}

TEST_F(LocalStatementLogging, TheStatementsSwitchTheEngineWideSettings) {
  TORVLocalSessionManager* Admin = LoggedIn();
  // A statement is prepared through a database manager, so even these engine-wide switches need
  // some database to run in.
  test::CreateDatabase(*Admin, u"d", u"d");
  TORVLocalSessionManager* Bob = OpenSession(u"Bob");
  test::AddUser(*Bob, u"bob");
  Bob->Login(u"bob", u"secret");

  // The refusal must come before anything is stored: both the switch and the minimum still have
  // their starting values afterwards.
  EXPECT_EQ(RunStatement(*Bob, u"d", "ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2"),
            "502 Administrator privileges are required to perform this operation (ENABLE STATEMENT LOGGING)");
  EXPECT_FALSE(EngineSettings().GetStatementLogging());
  EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), 30000u);

  EXPECT_EQ(RunStatement(*Admin, u"d", "ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2 MAXIMUM LOGGED 50"),
            "no error");
  EXPECT_TRUE(EngineSettings().GetStatementLogging());
  EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), 2000u);
  EXPECT_EQ(EngineSettings().GetMaxLoggedStatements(), 50);

  // As with the method, switching off by statement keeps the minimum of 2000 ms that was set
  // before.
  EXPECT_EQ(RunStatement(*Admin, u"d", "DISABLE STATEMENT LOGGING"), "no error");
  EXPECT_FALSE(EngineSettings().GetStatementLogging());
  EXPECT_EQ(EngineSettings().GetMinStatementExecutionTime(), 2000u);
}

}  // namespace
}  // namespace orv
