// CREATE, ALTER, DROP, RENAME and EMPTY TABLE run from their SQL text
// through the session's evaluator on a database of a fault-injecting
// engine: what the catalog, the files and the rows look like afterwards,
// and that a failure at any write, flush or rename leaves all three as
// before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvlocktype.h"
#include "eval/orvtablemgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalddlfixture.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;

using test::TFiles;

// Runs table statements against the fixture's session and database and compares the result in
// three places: the catalog (TableNames, CatalogBytes, Table), the files by name and content
// (FilesOf), and the rows read back by query (Rows). Run returns the error text, of which a test
// compares the leading number and space, or "no error" where the statement succeeds. Statements
// inside a test build on each other, so their order counts: a table has no files until something
// opens it, and snapshots of files are taken after the rows have gone in. Tests that switch the
// current user, start a transaction or set a fault undo it before the statements that need the
// normal state.
class TableDDLTest : public test::TLocalDDLTest {};

using test::TRows;

// ---------------------------------------------------------------------------
// CREATE TABLE

TEST_F(TableDDLTest, CreatedTablesAreStoredAndGetTheirFilesWhenFirstOpened) {
  Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"t"}));
  // Creation writes the catalog alone. Insert further down is the first to open the table, and
  // only then do the rows and index files exist.
  EXPECT_TRUE(FilesOf("t").empty());
  EXPECT_EQ(Sent, (std::vector<std::string>{"Creating the table t...", "The table t was created successfully"}));
  ASSERT_NE(Table(u"t"), nullptr);
  // Both values have to come from the creation itself, since no file of the table has been opened
  // yet.
  EXPECT_NE(Table(u"t")->GetLockSlot(), 0);
  EXPECT_NE(Table(u"t")->GetCheckSum(), 0u);
  Insert(u"t", {{1, 10}});
  EXPECT_EQ(Names(FilesOf("t")), (std::vector<std::string>{"t.ORVIdx", "t.ORVTbl"}));

  // Another session reads the table from the catalog file.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  // This manager opens the same database through the second session, so its catalog is read from
  // storage and not taken from the first session's objects.
  TORVLocalDatabaseManager* Reader = Manager(*Other, u"d", u"d");
  Reader->Open(ltShared);
  std::unique_ptr<TORVCursor> Cursor(Reader->OpenQueryTable(u"", u"t", true));
  EXPECT_EQ(Cursor->GetRowCount(), 1);
  // The cursor has to go before its manager closes. Left to the unique_ptr it would live until the
  // end of the test, after Close.
  Cursor.reset();
  Reader->Close(false);

  // The refused statement names a different column on purpose: had it replaced the table, the row
  // 1,10 could not be read back below.
  EXPECT_EQ(Run("CREATE TABLE t (x INTEGER)").substr(0, 4), "400 ");
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"t"}));
  EXPECT_EQ(Sent.back(), "The creation of the table t did not complete");
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1,10"}));
}

TEST_F(TableDDLTest, CreateOverStaleFilesKeepsThemAsBackupCopiesAndStartsEmpty) {
  MakeT();
  // The snapshot maps each file name to its content, which lets the .Old copies be compared byte
  // for byte later.
  const TFiles Stale = FilesOf("t");
  ASSERT_EQ(Names(Stale), (std::vector<std::string>{"t.ORVIdx", "t.ORVTbl"}));
  // The catalog forgets the table behind its files' back.
  Database->GetCatalogManager()->BeginUpdate();
  TORVBaseTable* Forgotten = Table(u"t");
  // Remove only unlinks the table. Both lists must have let go of the pointer before the delete
  // frees it, and all of it happens inside one catalog update so that the stored catalog loses the
  // table too.
  Database->GetTableManagers().Remove(Forgotten);
  Database->GetCatalog()->GetDefaultSchema()->GetBaseTables().Remove(Forgotten);
  delete Forgotten;
  Database->GetCatalogManager()->EndUpdate();

  Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
  // The list is exact: the old files have moved aside under .Old names, and no new t.ORVIdx or
  // t.ORVTbl exists until Rows opens the table on the next line.
  EXPECT_EQ(FilesOf("t"), (TFiles{{"t.ORVIdx.Old", Stale.at("t.ORVIdx")}, {"t.ORVTbl.Old", Stale.at("t.ORVTbl")}}));
  EXPECT_TRUE(Rows(u"t").empty());
  EXPECT_EQ(Verified(u"t"), "clean");
}

TEST_F(TableDDLTest, CreateNeedsAnOpenWritableDatabaseOutsideATransaction) {
  Database->GetDatabase()->SetReadOnly(true);
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER)").substr(0, 4), "403 ");
  Database->GetDatabase()->SetReadOnly(false);
  // The table is made between the two refusals because creation fails both while the database is
  // read-only (403) and inside a transaction (404).
  MakeT();
  Database->StartTransaction({}, -1);
  EXPECT_EQ(Run("CREATE TABLE u (a INTEGER)").substr(0, 4), "404 ");
  Database->Rollback();
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"t"}));
  // A refused statement must also leave the catalog update it may have begun closed, or later
  // statements would find the catalog still updating.
  EXPECT_FALSE(Database->GetCatalogManager()->GetUpdating());
}

// ---------------------------------------------------------------------------
// ALTER TABLE

TEST_F(TableDDLTest, AddedOrAlteredChecksAreVerifiedAgainstTheStoredRows) {
  struct TCase {
    std::string Alteration, Error;
  };
  // Row 3 has b = -30. A check added or altered is verified also when
  // another is dropped in the same statement.
  const TCase Cases[] = {
      {"ADD CONSTRAINT positive CHECK b > 0", "1004 "},
      {"ADD CONSTRAINT positive CHECK b > 0, DROP CONSTRAINT small", "1004 "},
      {"ALTER CONSTRAINT small AS CHECK b > 0", "1004 "},
      {"ALTER CONSTRAINT small AS CHECK b > 0, DROP CONSTRAINT other", "1004 "},
      {"ADD CONSTRAINT wide CHECK b > -100, DROP CONSTRAINT small", "no error"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    // Both existing checks hold for the rows inserted next: b is 10, 20 and -30, all under 100,
    // and a is at most 3. Against the new checks, -30 fails b > 0, which gives 1004, but passes b
    // > -100.
    Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, CONSTRAINT small CHECK b < 100, "
       "CONSTRAINT other CHECK a < 100)");
    Insert(u"t", {{1, 10}, {2, 20}, {3, -30}});
    // The snapshots follow the insert because the table's files do not exist before it.
    const std::string Catalog = CatalogBytes();
    const TFiles Files = FilesOf("t");
    const std::string Error = Run("ALTER TABLE t " + Case.Alteration);
    // The comparison is cut to the length of the expectation, so "1004 " matches an error by its
    // number whatever text follows, and "no error" matches in full.
    EXPECT_EQ(Error.substr(0, Case.Error.size()), Case.Error) << Error;
    EXPECT_EQ(Rows(u"t"), TRows);
    // No rebuild: the rows are checked where they are.
    for (const std::string& Name : Names(FilesOf("t"))) EXPECT_EQ(Name.find(".Old"), std::string::npos) << Name;
    if (Case.Error != "no error") {
      EXPECT_EQ(CatalogBytes(), Catalog);
      EXPECT_EQ(FilesOf("t"), Files);
      EXPECT_EQ(Sent.back(), "The alteration of the table t did not complete");
    }
    EXPECT_EQ(Verified(u"t"), "clean");
    // Each case starts from a new table, as the last alteration succeeds and would otherwise leave
    // its constraints behind.
    Ok("DROP TABLE t");
  }
}

TEST_F(TableDDLTest, AlteringADescriptionChangesTheCatalogOnly) {
  MakeT();
  const TFiles Files = FilesOf("t");
  // The description is no part of the structure checksum. That is why the files, which carry the
  // checksum, can stay untouched byte for byte.
  const uint32_t CheckSum = Table(u"t")->GetCheckSum();
  Ok("ALTER TABLE t ALTER COLUMN b DESCRIPTION 'the b'");
  EXPECT_EQ(FilesOf("t"), Files);
  EXPECT_EQ(Table(u"t")->GetCheckSum(), CheckSum);
  EXPECT_EQ(StringToUtf8(Table(u"t")->GetColumns().FindByName(u"b", true)->GetDescription()), "the b");
  EXPECT_EQ(Sent.back(), "The table t was altered successfully");
}

// An alteration that rebuilds only the index file changes the table's
// structure checksum: the new one goes into the rows file it kept too, so
// that the database opened afresh reads the rows, which a stale checksum
// in the files refuses.
TEST_F(TableDDLTest, AlterationsWithoutRebuildWriteTheNewChecksumIntoTheFiles) {
  MakeT();
  // The second statement undoes the first, so the checksum has to reach the files both when a key
  // is added and when one is dropped.
  for (const char* Sql : {"ALTER TABLE t ADD CONSTRAINT ub UNIQUE (b)", "ALTER TABLE t DROP CONSTRAINT ub"}) {
    SCOPED_TRACE(Sql);
    const uint32_t Before = Table(u"t")->GetCheckSum();
    const TFiles Files = FilesOf("t");
    Ok(Sql);
    EXPECT_NE(Table(u"t")->GetCheckSum(), Before);
    EXPECT_TRUE(FilesOf("t") != Files);
    // Closing and opening again makes the next read check the checksum stored in the files against
    // the one in the catalog.
    Database->Close(true);
    Database->Open(ltShared);
    EXPECT_EQ(Rows(u"t"), TRows);
    EXPECT_EQ(Verified(u"t"), "clean");
  }
}

TEST_F(TableDDLTest, RebuildsKeepBackupCopiesOfExactlyTheRebuiltFiles) {
  struct TCase {
    std::string Alteration;
    std::vector<std::string> Files;
    std::vector<std::string> Rows;
  };
  // The .Old name tells which file was rebuilt: a change of columns rewrites the rows file, a new
  // unique key only the index file. With NO BACKUP FILES the same rebuild leaves no copy. A dash
  // in a row is the null of the added column.
  const TCase Cases[] = {
      {"ADD COLUMN c INTEGER", {"t.ORVIdx", "t.ORVTbl", "t.ORVTbl.Old"}, {"1,10,-", "2,20,-", "3,-30,-"}},
      {"ADD COLUMN c INTEGER NO BACKUP FILES", {"t.ORVIdx", "t.ORVTbl"}, {"1,10,-", "2,20,-", "3,-30,-"}},
      {"ADD CONSTRAINT ub UNIQUE (b)", {"t.ORVIdx", "t.ORVIdx.Old", "t.ORVTbl"}, TRows},
      {"DROP COLUMN b", {"t.ORVIdx", "t.ORVTbl", "t.ORVTbl.Old"}, {"1", "2", "3"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    MakeT();
    Ok("ALTER TABLE t " + Case.Alteration);
    EXPECT_EQ(Names(FilesOf("t")), Case.Files);
    EXPECT_EQ(Rows(u"t"), Case.Rows);
    // Messages of the alteration are cleared first, so that a failure prints only what the
    // verification logged.
    Logged.clear();
    EXPECT_EQ(Verified(u"t"), "clean") << ::testing::PrintToString(Logged);
    // The maintenance copy is gone with its files.
    EXPECT_TRUE(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount() == 0);
    // The drop has to take the .Old copy along. The second case expects no backup at all and would
    // fail on the t.ORVTbl.Old left by the first.
    Ok("DROP TABLE t");
  }
}

// A key dropped ahead of other indexes (the primary key, whose system key
// comes back last, or a unique key) leaves every remaining index reading
// its own keys: the files verify, a plain insert goes in, each index finds
// the rows a model holds, and each remaining unique key still refuses a
// repeated value.
TEST_F(TableDDLTest, DroppingAKeyLeavesEveryOtherIndexOnItsOwnKeys) {
  // UniqueLeft names the columns whose key survives the alteration; only these are tried with a
  // repeated value at the end.
  struct TCase {
    std::string Alteration;
    std::vector<std::string> UniqueLeft;
  };
  const TCase Cases[] = {
      {"DROP CONSTRAINT pk", {"id", "b"}},
      {"DROP CONSTRAINT ui", {"c", "b"}},
      {"DROP CONSTRAINT ub", {"c", "id"}},
      {"DROP CONSTRAINT pk, DROP CONSTRAINT ui", {"b"}},
  };
  // Row n holds a = n % 4, c = 2n, id = n, b = 10n.
  auto Values = [](int N) {
    // The values follow the column order a, c, id, b of the table: row 3 is "3, 6, 3, 30" and row
    // 13 is "1, 26, 13, 130".
    return std::to_string(N % 4) + ", " + std::to_string(N * 2) + ", " + std::to_string(N) + ", " +
           std::to_string(N * 10);
  };
  // This is the model the queries are compared with, so its formulas must match those in Values.
  // Any name other than a, c and id is taken as b.
  auto Column = [](const std::string& Name, int N) {
    return Name == "a" ? N % 4 : Name == "c" ? N * 2 : Name == "id" ? N : N * 10;
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    Ok("CREATE TABLE k (a INTEGER, c INTEGER NOT NULL, id INTEGER NOT NULL, b INTEGER, CONSTRAINT pk PRIMARY KEY "
       "(c), CONSTRAINT ui UNIQUE (id), CONSTRAINT ub UNIQUE (b))");
    // The index on a is not unique and has to hold repeated keys: over twelve rows each value of a
    // from 0 to 3 occurs three times.
    Ok("CREATE INDEX ka ON k (a)");
    for (int N = 1; N <= 12; ++N) test::StatementText(*Database, "INSERT INTO k VALUES (" + Values(N) + ")");
    Ok("ALTER TABLE k " + Case.Alteration);
    EXPECT_EQ(Verified(u"k"), "clean");
    // Row 13 repeats no value of c, id or b, so an error here means that an index is comparing
    // against the wrong keys.
    EXPECT_EQ(ErrorOf([&] { test::StatementText(*Database, "INSERT INTO k VALUES (" + Values(13) + ")"); }),
              "no error");
    for (const char* Name : {"a", "c", "id", "b"}) {
      // Row 3 was stored before the alteration and row 13 after it, so both carried-over and newly
      // added keys are looked up. For a, row 3 gives the value 3 with rows 3, 7 and 11, and row 13
      // gives 1 with rows 1, 5, 9 and 13.
      for (int Of : {3, 13}) {
        const int Value = Column(Name, Of);
        SCOPED_TRACE(std::string(Name) + " = " + std::to_string(Value));
        std::vector<std::string> Expected;
        for (int N = 1; N <= 13; ++N)
          if (Column(Name, N) == Value) Expected.push_back(std::to_string(N));
        std::vector<std::string> Read;
        std::istringstream Lines(
            test::StatementText(*Database, "SELECT id FROM k WHERE " + std::string(Name) + " = " + std::to_string(Value)));
        for (std::string Line; std::getline(Lines, Line);) Read.push_back(Line);
        // The query has no ORDER BY, so its order depends on the index used. Sorting by number
        // matches the model's ascending order, where sorting as text would put 11 before 3.
        std::sort(Read.begin(), Read.end(),
                  [](const std::string& L, const std::string& R) { return std::stoi(L) < std::stoi(R); });
        EXPECT_EQ(Read, Expected);
      }
    }
    for (const std::string& Unique : Case.UniqueLeft) {
      SCOPED_TRACE(Unique + " stays unique");
      // Row 3's value in that column alone.
      auto Of = [&](const char* Name, int Other) {
        // The other columns get values beyond any stored one (c ends at 26, id at 13, b at 130),
        // so only the key under test can refuse the row. For id the row is 0, 1000, 3, 10000.
        return std::to_string(Unique == Name ? Column(Name, 3) : Other);
      };
      const std::string Row =
          "INSERT INTO k VALUES (0, " + Of("c", 1000) + ", " + Of("id", 1000) + ", " + Of("b", 10000) + ")";
      EXPECT_NE(ErrorOf([&] { test::StatementText(*Database, Row); }), "no error") << Row;
    }
    Ok("DROP TABLE k");
  }
}

TEST_F(TableDDLTest, SessionTablesAreAlteredRenamedAndDroppedInTransactions) {
  Ok("CREATE TEMPORARY TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  Database->StartTransaction({}, -1);
  Ok("ALTER TABLE s ADD COLUMN c INTEGER");
  // The count is one more than the three declared columns a, b and c.
  EXPECT_EQ(Table(u"s")->GetColumns().GetCount(), 4);
  EXPECT_FALSE(Table(u"s")->GetMaintaining());
  // Only s itself may remain: a copy left over from the alteration would make this 2.
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 1);
  EXPECT_EQ(Verified(u"s"), "clean");
  Ok("RENAME TABLE s TO s2");
  EXPECT_EQ(Verified(u"s2"), "clean");
  Ok("DROP TABLE s2");
  Database->Rollback();
  // The rollback does not bring the dropped table back, since session tables stand outside the
  // transaction.
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  EXPECT_TRUE(TableNames().empty());
}

TEST_F(TableDDLTest, SessionTableRowsOutliveTheCursorsThatWroteThemUntilDropOrClose) {
  Ok("CREATE TEMPORARY TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  Insert(u"s", {{1, 10}, {2, 20}});
  EXPECT_EQ(Rows(u"s"), (std::vector<std::string>{"1,10", "2,20"}));
  Insert(u"s", {{3, 30}});
  EXPECT_EQ(Rows(u"s"), (std::vector<std::string>{"1,10", "2,20", "3,30"}));
  EXPECT_EQ(Verified(u"s"), "clean");
  // A transaction covers the stored tables only: its rollback leaves the
  // session table's rows as they were written.
  Database->StartTransaction({}, -1);
  Insert(u"s", {{4, 40}});
  Database->Rollback();
  EXPECT_EQ(Rows(u"s"), (std::vector<std::string>{"1,10", "2,20", "3,30", "4,40"}));
  Ok("ALTER TABLE s ADD COLUMN c INTEGER");
  EXPECT_EQ(Rows(u"s"), (std::vector<std::string>{"1,10,-", "2,20,-", "3,30,-", "4,40,-"}));
  Ok("RENAME TABLE s TO s2");
  EXPECT_EQ(Rows(u"s2"), (std::vector<std::string>{"1,10,-", "2,20,-", "3,30,-", "4,40,-"}));
  EXPECT_EQ(Verified(u"s2"), "clean");

  // A table made again after a drop starts empty.
  Ok("DROP TABLE s2");
  // The name s is free again because the table had been renamed to s2 before it was dropped.
  Ok("CREATE TEMPORARY TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  EXPECT_TRUE(Rows(u"s").empty());
  Insert(u"s", {{5, 50}});

  // Closing the database ends the session's tables with their rows.
  Database->Close(false);
  Database->Open(ltShared);
  EXPECT_EQ(Table(u"s"), nullptr);
  Ok("CREATE TEMPORARY TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  EXPECT_TRUE(Rows(u"s").empty());
}

TEST_F(TableDDLTest, DroppingAColumnACheckReadsIsADependencyError) {
  Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, CONSTRAINT small CHECK b < 100)");
  Insert(u"t", {{1, 10}});
  const std::string Catalog = CatalogBytes();
  EXPECT_EQ(Run("ALTER TABLE t DROP COLUMN b").substr(0, 4), "201 ");
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1,10"}));
  // A refused alteration must leave neither a working copy among the temporary tables nor the
  // table marked as under maintenance.
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  EXPECT_FALSE(Table(u"t")->GetMaintaining());
}

// ---------------------------------------------------------------------------
// DROP, RENAME and EMPTY TABLE

TEST_F(TableDDLTest, DropRemovesTheTableWithItsFiles) {
  MakeT();
  Ok("DROP TABLE t");
  EXPECT_TRUE(TableNames().empty());
  EXPECT_TRUE(FilesOf("t").empty());
  EXPECT_EQ(Sent.back(), "The table t was dropped successfully");
  EXPECT_EQ(Run("DROP TABLE t").substr(0, 4), "401 ");
}

TEST_F(TableDDLTest, DropOfASessionTableWorksInATransactionWithoutDropPrivilege) {
  MakeT();
  Ok("CREATE TEMPORARY TABLE s (a INTEGER)");
  TORVUser* Bob = test::AddUser(*Session, u"Bob");
  Database->StartTransaction({}, -1);
  Session->SetCurrentUser(Bob);
  // Bob has no right to drop t, yet the answer is 404: the transaction is tested before the
  // privilege. The same statement gives 503 once the transaction has ended.
  EXPECT_EQ(Run("DROP TABLE t").substr(0, 4), "404 ");
  Ok("DROP TABLE s");
  Session->SetCurrentUser(
      static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(test::AdminName, true)));
  Database->Rollback();
  EXPECT_EQ(Database->FindTemporaryTable(u"s"), nullptr);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"t"}));
  Session->SetCurrentUser(Bob);
  EXPECT_EQ(Run("DROP TABLE t").substr(0, 4), "503 ");
}

TEST_F(TableDDLTest, DropRemovesATableWhoseFirstHeaderWriteFailed) {
  Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
  // The table has no files before this insert opens it, so the failing write falls into their
  // creation and leaves them incomplete.
  Engine->Faults().FailNext(test::fkWrite, 1, test::fmSticky);
  EXPECT_NE(ErrorOf([&] { Insert(u"t", {{1, 10}}); }), "no error");
  // The fault is lifted before the drop, which has to write the catalog itself.
  Engine->Faults().Clear();
  Ok("DROP TABLE t");
  EXPECT_TRUE(TableNames().empty());
  EXPECT_TRUE(FilesOf("t").empty());
  // Making the table again under the same name shows that nothing of the failed files is left to
  // get in its way.
  MakeT();
  EXPECT_EQ(Rows(u"t"), TRows);
}

TEST_F(TableDDLTest, RenameMovesTheFilesAndRefusesATakenName) {
  MakeT();
  Ok("CREATE TABLE u (a INTEGER)");
  // Views and temporary tables share the tables' name space.
  Ok("CREATE VIEW w AS SELECT a FROM u");
  Ok("CREATE TEMPORARY TABLE x (a INTEGER)");
  // The snapshots are taken after all the objects exist, so any difference in the loop comes from
  // a refused rename.
  const TFiles Files = FilesOf("t");
  const std::string Catalog = CatalogBytes();
  const std::pair<const char*, const char*> Taken[] = {
      {"RENAME TABLE t TO u", "400 The table u already exists"},
      {"RENAME TABLE t TO w", "400 The view w already exists"},
      {"RENAME TABLE t TO x", "400 The temporary table x already exists"},
      {"RENAME TABLE x TO w", "400 The view w already exists"},
      {"RENAME TABLE x TO u", "400 The table u already exists"},
  };
  for (const auto& [Statement, Error] : Taken) {
    // All these errors share the number 400, so the comparison covers the wording too, which tells
    // whether a table, a view or a temporary table holds the name.
    EXPECT_EQ(Run(Statement).substr(0, std::string(Error).size()), Error) << Statement;
    EXPECT_EQ(FilesOf("t"), Files) << Statement;
    EXPECT_EQ(CatalogBytes(), Catalog) << Statement;
  }
  // The last statement in the loop renames x, so its message names x. This one is run again to
  // have t in the last message.
  EXPECT_EQ(Run("RENAME TABLE t TO u").substr(0, 4), "400 ");
  EXPECT_EQ(Sent.back(), "The rename of the table t did not complete");
  Ok("DROP VIEW w");
  Ok("DROP TABLE x");

  Ok("RENAME TABLE t TO v");
  EXPECT_TRUE(FilesOf("t").empty());
  EXPECT_EQ(Names(FilesOf("v")), (std::vector<std::string>{"v.ORVIdx", "v.ORVTbl"}));
  // The renamed table keeps its place in the list: v stands ahead of u, where t was.
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"v", "u"}));
  EXPECT_EQ(Sent.back(), "The table v was renamed successfully");
  EXPECT_EQ(Rows(u"v"), TRows);
  EXPECT_EQ(Verified(u"v"), "clean");
}

TEST_F(TableDDLTest, RenameRewritesTheViewsThatReadTheTableAndTheyCompileAfterwards) {
  MakeT();
  Database->GetCatalogManager()->BeginUpdate();
  TORVViews& Views = Database->GetCatalog()->GetDefaultSchema()->GetViews();
  // The unique_ptr owns the view until the list has taken it, and release comes after Add, so a
  // throw in between still frees it. View stays usable because the list holds the same object.
  std::unique_ptr<TORVView> Made(static_cast<TORVView*>(Views.GetNewObject(Session->GetCurrentUser())));
  Made->SetName(u"v");
  Made->GetDefinition().SetExpression(u"SELECT a, b FROM t WHERE b > 0");
  Views.Add(Made.get());
  TORVView* View = Made.release();
  View->Compile();
  Database->GetCatalogManager()->EndUpdate();

  // The compiled view depends on t, which blocks the drop with 201, while the rename below goes
  // through by rewriting the view's text.
  EXPECT_EQ(Run("DROP TABLE t").substr(0, 4), "201 ");
  Ok("RENAME TABLE t TO r");
  EXPECT_EQ(StringToUtf8(View->GetDefinition().GetExpression()), "SELECT a, b FROM r WHERE b > 0");
  EXPECT_EQ(ErrorOf([&] {
              View->Decompile();
              View->Compile();
            }),
            "no error");
  // The stored catalog holds the rewritten view, which another session
  // compiles against the renamed table.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* Reader = Manager(*Other, u"d", u"d");
  Reader->Open(ltShared);
  auto* Stored = static_cast<TORVView*>(Reader->GetCatalog()->GetDefaultSchema()->GetViews().FindByName(u"v", true));
  EXPECT_EQ(StringToUtf8(Stored->GetDefinition().GetExpression()), "SELECT a, b FROM r WHERE b > 0");
  EXPECT_EQ(ErrorOf([&] { Stored->Compile(); }), "no error");
  Stored->Decompile();
  Reader->Close(false);
  View->Decompile();
}

TEST_F(TableDDLTest, EmptyWithIgnoreConstraintsNeedsAnAdministratorBeforeAnyRow) {
  MakeT();
  TORVUser* Bob = test::AddUser(*Session, u"Bob");
  Session->SetCurrentUser(Bob);
  EXPECT_EQ(Run("EMPTY TABLE t IGNORE CONSTRAINTS").substr(0, 4), "502 ");
  EXPECT_EQ(Sent.back(), "The empty of the table t did not complete");
  Session->SetCurrentUser(
      static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(test::AdminName, true)));
  EXPECT_EQ(Rows(u"t"), TRows);
  // Without IGNORE CONSTRAINTS the statement runs through, and the rows were still all there just
  // before it.
  Ok("EMPTY TABLE t");
  EXPECT_TRUE(Rows(u"t").empty());
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(TableDDLTest, AFailureAtEachWriteFlushAndRenameLeavesCatalogNameRowsAndFilesAsBefore) {
  MakeT();
  // Each entry holds the statement, the one that undoes it and the name of the table whose files
  // are watched. A drop cannot be undone by a statement, so its undo is empty and MakeT builds the
  // table again.
  const TFaultStatement Statements[] = {
      {"CREATE TABLE u (a INTEGER PRIMARY KEY, b INTEGER)", "DROP TABLE u", "u"},
      {"ALTER TABLE t ADD COLUMN c INTEGER", "ALTER TABLE t DROP COLUMN c", "t"},
      {"ALTER TABLE t ADD CONSTRAINT big CHECK b > -100", "ALTER TABLE t DROP CONSTRAINT big", "t"},
      {"ALTER TABLE t ADD CONSTRAINT ub UNIQUE (b)", "ALTER TABLE t DROP CONSTRAINT ub", "t"},
      {"RENAME TABLE t TO r", "RENAME TABLE r TO t", "t"},
      {"DROP TABLE t", "", "t"},
  };
  for (const TFaultStatement& Statement : Statements) {
    for (const test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename}) {
      // The statement has gone through in the end when this returns, which is why an undo follows.
      // Six statements with three kinds of fault make eighteen rounds, each starting from the same
      // t.
      ExpectEachFaultLeavesAllAsBefore(Statement, Kind);
      if (Statement.Undo.empty()) {
        MakeT();
      } else {
        Ok(Statement.Undo);
      }
      // The undo must give back the original rows: adding column c and dropping it again, for
      // instance, ends with a and b as they were.
      EXPECT_EQ(Rows(u"t"), TRows);
    }
  }
}

// LIKE of a table of another database reads that database's catalog
// under its read lock, which takes in a table another session has added
// since this session opened the database.
TEST_F(TableDDLTest, LikeOfAnotherDatabaseSeesItsCatalogAsLastChanged) {
  TORVLocalDatabaseManager* Mine = Manager(*Session, u"e", u"e");
  Mine->GetDatabase()->GrantDefaultPrivileges();
  // This session opens e before the table src exists, so the catalog it holds in memory at this
  // point does not know src.
  Mine->Open(ltShared);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* Theirs = Manager(*Other, u"e", u"e");
  Theirs->Open(ltShared);
  Theirs->GetCatalogManager()->BeginUpdate();
  TORVBaseTable* Source = test::NewTable(*Theirs->GetCatalog(), u"src");
  AddTestColumn(Source->GetColumns(), u"v", dtInteger);
  Theirs->GetCatalogManager()->EndUpdate();
  Ok("CREATE TABLE copy (LIKE e.src)");
  ASSERT_NE(Table(u"copy"), nullptr);
  EXPECT_NE(Table(u"copy")->GetColumns().FindByName(u"v", false), nullptr);
  Theirs->Close(true);
  Mine->Close(true);
}

// INTRANSACTION(t) and LASTIDENTITY(t, c) find t as every other look-up
// of the session does: a table the current user may not see is missing.
TEST_F(TableDDLTest, TableFunctionsSeeOnlyTheTablesOfTheCurrentUser) {
  Ok("CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY, b INTEGER)");
  // Nodes owns the tokens and the expression trees hold plain pointers to them, so it has to
  // outlive the last evaluation.
  std::vector<std::unique_ptr<TORVExprToken>> Nodes;
  auto Name = [&](const char16_t* Text) {
    TORVExprToken* Token = test::MakeNode(Nodes, ttCONST, toNONE, dtCharacter, stVarChar, 20);
    Token->FTokenConstant = Text;
    return Token;
  };
  TORVExprToken* InTransaction = test::MakeNode(Nodes, ttFUNCREF, toINTRANS, dtBoolean, 0, 0);
  InTransaction->AddArgument(Name(u"t"));
  TORVExprToken* LastIdentity = test::MakeNode(Nodes, ttFUNCREF, toLASTIDENTITY, dtInteger, 0, 0);
  LastIdentity->AddArgument(Name(u"t"));
  LastIdentity->AddArgument(Name(u"a"));
  // The answer is the value as text or, on failure, the first four characters of the error, such
  // as "401 ". The scope sits inside the lambda so that it ends even when the evaluation throws.
  auto Answer = [&](TORVExprToken* Call) {
    std::string Text;
    const std::string Error = ErrorOf([&] {
      TORVContextScope Scope(Evaluator, Context);
      Evaluator.Evaluate(Call);
      Text = StringToUtf8(Call->FValue->GetAsString());
    });
    return Error == "no error" ? Text : Error.substr(0, 4);
  };
  // No transaction is running and no row has been inserted, hence FALSE and an identity of 0.
  EXPECT_EQ(Answer(InTransaction), "FALSE");
  EXPECT_EQ(Answer(LastIdentity), "0");
  TORVUser* Admin = Session->GetCurrentUser();
  Table(u"t")->RevokeAllPrivileges(Session->GetConfig()->GetPublicRole());
  // This line also creates Bob, whom the next one looks up by name. The assertion makes sure that
  // t is really hidden from him once the public role has lost its privileges.
  ASSERT_FALSE(Table(u"t")->ObjectVisible(test::AddUser(*Session, u"Bob")));
  Session->SetCurrentUser(static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(u"Bob", true)));
  // The number is the one a missing table gives, so Bob cannot tell a hidden table from one that
  // does not exist.
  EXPECT_EQ(Answer(InTransaction), "401 ");
  EXPECT_EQ(Answer(LastIdentity), "401 ");
  Session->SetCurrentUser(Admin);
}

}  // namespace
}  // namespace orv
