/*
 * Tests how a local database manager opens tables, routines and cursors by name, with table files
 * in a test folder. A test opens the database d in a session, puts tables straight into that
 * session's catalog, then opens them and checks managers, use counts, locks and handles. A second
 * engine on the same folder plays another process and has a catalog of its own, so a table both
 * sides open is added to both with the same name and lock slot. The later tests go on from opening
 * to resets, cursors, row inserts and check constraints, and use small logging fakes to see the
 * order of resets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvuser.h"
#include "core/orvfilepath.h"
#include "core/orvhandle.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvpreparedmgr.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvrowsfile.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::AdminName;
using test::AdminPassword;
using test::ErrorOf;

namespace fs = std::filesystem;

// Sessions of this process and of another one (a second engine on the same
// folder) on the database d, each with the same tables in its catalog.
class LocalOpenTest : public test::LocalSessionTest {
 protected:
  // The sessions go before OtherEngine, because some of them were opened on that engine and must
  // not outlive it. The list is cleared so that the freed pointers are not reached again, and the
  // fixture's own TearDown runs last.
  void TearDown() override {
    for (TORVLocalSessionManager* Session : Sessions) FreeSessionManager(Session);
    Sessions.clear();
    OtherEngine.reset();
    test::LocalSessionTest::TearDown();
  }

  // d opened shared by a new session of Owner's engine (the fixture's when
  // nil), logged in as the Administrator.
  TORVLocalDatabaseManager* OpenD(const TORVString& SessionName, TORVEngineManager* Owner = nullptr) {
    TORVLocalSessionManager* Session = NewSession(Owner);
    Session->Open(u"Tests", SessionName, u"");
    // The login has to come before OpenDatabase, which passes the session's current user on when
    // it makes the database container.
    Session->Login(AdminName, AdminPassword);
    return OpenDatabase(*Session, u"d");
  }
  // The database Name (in the folder of that name) opened shared by
  // Session.
  static TORVLocalDatabaseManager* OpenDatabase(TORVLocalSessionManager& Session, const TORVString& Name) {
    TORVConfig& Config = *Session.GetConfig();
    // The unique_ptr frees the container if a step before the release throws. Once the container
    // is in the session's list, release passes the pointer on without deleting what the list now
    // refers to.
    std::unique_ptr<TORVDatabaseContainer> Container(
        static_cast<TORVDatabaseContainer*>(Config.GetDatabases().GetNewObject(Session.GetCurrentUser())));
    Container->SetName(Name);
    // A relative path is taken from the engine's configuration path, so the database d lies in the
    // folder d below it. Engines on the same folder thus reach the same files.
    Container->SetPath(Name);
    Config.GetDatabases().Add(Container.get());
    TORVLocalDatabaseManager* Database = Session.GetDatabaseManager(Container.release());
    // Opened shared so that another session or engine can have the same database open at the same
    // time.
    Database->Open(ltShared);
    return Database;
  }
  // The engine is made on the first call and kept, so later calls add sessions to it and not
  // further engines. Tables a test added through its first session are not in this session's
  // catalog until the test adds them here too.
  TORVLocalDatabaseManager* OpenDInOtherProcess(const TORVString& SessionName) {
    if (!OtherEngine) OtherEngine = test::NewFaultEngine(FolderName());
    return OpenD(SessionName, OtherEngine.get());
  }

  // A stored table of d's catalog, its files named after it.
  static TORVBaseTable* AddTable(TORVLocalDatabaseManager& Database, const TORVString& Name, int32_t LockSlot,
                                 bool PrimaryKey = true) {
    // The table is put in the catalog only; its files come with the first open. Tests that open
    // one table from both engines pass the same Name and LockSlot to each, and give different
    // tables of a database different slots, so that the two sides contend for that table and not
    // for its neighbour.
    TORVBaseTable* Table = test::NewTable(*Database.GetCatalog(), Name);
    Table->SetInternalName(Name);
    Table->SetLockSlot(LockSlot);
    AddTestColumn(Table->GetColumns(), u"id", dtInteger);
    if (PrimaryKey) test::AddTestIndex(Table, u"ById", itPrimaryKey, {u"id"});
    return Table;
  }

  // The routine is returned so that a test can change its privileges before it is opened by name.
  static TORVRoutine* AddProcedure(TORVLocalDatabaseManager& Database, const TORVString& Name) {
    TORVCatalog& Catalog = *Database.GetCatalog();
    return test::AddRoutine(Catalog, Catalog.GetDefaultSchema()->GetProcedures(), Name,
                            u"PROCEDURE " + Name + u" () BEGIN END", {});
  }

  // Bob, who holds only what Public holds.
  static TORVUser* Bob(TORVLocalSessionManager& Session) {
    // Looked up first, so that a second call on the same configuration returns the same user and
    // does not add the name twice.
    auto* Found = static_cast<TORVUser*>(Session.GetConfig()->GetUsers().FindByName(u"Bob", false));
    return Found != nullptr ? Found : test::NewUser(*Session.GetConfig(), u"Bob");
  }

  // The errors Database's session logged under the open-table code (the
  // table files' warnings share it).
  static std::vector<std::string> OpenTableErrors(TORVLocalDatabaseManager& Database) {
    // Events of earlier steps stay in the session's log, so a caller that checks one step among
    // several compares the size before and after it.
    std::vector<std::string> Result;
    for (const test::TStoredEvent& Event : test::StoredEvents(*Database.GetLocalSessionManager()))
      if (Event.Category == 2 && Event.FunctionCode == fcOpenTable)
        Result.push_back(Event.Description);
    return Result;
  }

  // Walks the manager list, with Handle carrying the position from one NextManager call to the
  // next. Null means that no manager is registered for Object. One that is found may well be
  // closed, so callers check its state and use count too.
  static TORVSchemaObjectManager* RegisteredManager(TORVSchemaObjectManagers& Managers,
                                                    TORVPrivilegedSchemaObject* Object) {
    int32_t Handle = 0;
    TORVSchemaObjectManager* Manager = nullptr;
    while (Managers.NextManager(Handle, Manager))
      if (Manager->GetSchemaObject() == Object) return Manager;
    return nullptr;
  }

  // Null until a test first asks for the other process; tests with one engine never make it.
  std::unique_ptr<test::TFaultEngine> OtherEngine;
};

// ---------------------------------------------------------------------------
// Finding the object

// The full path a table open reads is kept between opens: each move of
// the database's path, relative or absolute, gives the path as it now
// stands.
TEST_F(LocalOpenTest, TheDatabasesFullPathFollowsItsPath) {
  TORVLocalDatabaseManager& Database = *OpenD(u"Reader");
  TORVDatabaseContainer& Container = *Database.GetDatabase();
  const TORVString Config = Database.GetLocalSessionManager()->GetSettings().GetConfigPath();
  struct TCase {
    const char16_t* Path;
    TORVString Expected;
  };
  // The cases run in turn on one container, so a full path kept from the case before would show up
  // as a mismatch. The path e is reached once from d and once from an absolute path, and the last
  // case puts d's own path back.
  const TCase Cases[] = {
      {u"d", JoinFileName(Config, u"d")},          {u"e", JoinFileName(Config, u"e")},
      {u"/elsewhere/d", u"/elsewhere/d"},          {u"e", JoinFileName(Config, u"e")},
      {u"e/f", JoinFileName(Config, u"e/f")},      {u"d", JoinFileName(Config, u"d")},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Path));
    Container.SetPath(Case.Path);
    EXPECT_EQ(StringToUtf8(Database.GetDatabaseFullPath()), StringToUtf8(Case.Expected));
    EXPECT_EQ(StringToUtf8(Database.GetDatabaseFullPath()), StringToUtf8(Database.GetFullPath()));
  }
}

// An object the user has no privilege on must raise the same error as one that does not exist: the
// hidden t and the missing nope both give 401 with the same wording, so the message does not tell
// the two apart.
TEST_F(LocalOpenTest, ObjectsTheUserMayNotSeeAreNotFound) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalSessionManager& Session = *Database->GetLocalSessionManager();
  TORVConfig& Config = *Session.GetConfig();
  // Taking the privilege from the Public role is enough to hide the table from Bob, who has no
  // grants of his own. The table seen is left as it is, to show that he can still open others.
  AddTable(*Database, u"t", 1)->RevokePrivilege(Config.GetPublicRole(), PrivilegeSelect);
  AddProcedure(*Database, u"p")->RevokePrivilege(Config.GetPublicRole(), PrivilegeExecute);
  AddTable(*Database, u"seen", 2);

  struct TCase {
    const char* Name;
    std::function<void()> Open;
    std::string Expected;
  };
  const std::vector<TCase> Cases = {
      {"OpenTable", [&] { Database->OpenTable(u"", u"t", false, false); }, "401 The table t does not exist in the schema Default"},
      {"OpenQueryTable", [&] { Database->OpenQueryTable(u"", u"t", true); }, "401 The table t does not exist in the schema Default"},
      {"OpenTableManager", [&] { Database->OpenTableManager(u"", u"t", false); }, "401 The table t does not exist in the schema Default"},
      {"OpenRoutine", [&] { Database->OpenRoutine(u"", u"p"); }, "401 The routine p does not exist in the schema Default"},
      {"missing table", [&] { Database->OpenTableManager(u"", u"nope", false); },
       "401 The table nope does not exist in the schema Default"},
      {"missing schema", [&] { Database->OpenTableManager(u"Elsewhere", u"seen", false); },
       "401 The schema Elsewhere does not exist in the catalog d"},
  };
  // The cases above only store their calls. They run from here on, after Bob has become the
  // current user, and it is his privileges that decide.
  Session.SetCurrentUser(Bob(Session));
  for (const TCase& Case : Cases) EXPECT_EQ(ErrorOf(Case.Open), Case.Expected) << Case.Name;
  // Nothing was opened on the way, and both opens of a table were logged
  // as failed table opens.
  EXPECT_EQ(Database->GetTableManagers().GetCount(), 0);
  EXPECT_EQ(Database->GetRoutineManagers().GetCount(), 0);
  // Six calls failed but only two events are expected: the three OpenTableManager calls and the
  // OpenRoutine call raise without logging an open-table event.
  EXPECT_EQ(OpenTableErrors(*Database).size(), 2u);
  // What Bob may see opens for him; the Administrator sees both.
  Database->OpenTableManager(Database->GetCatalog()->GetDefaultSchema()->GetName(), u"seen", false)
      ->Close(false, true, true);
  // The objects hidden from Bob are opened again in the same session, which shows that the earlier
  // refusals went by the current user and were not remembered for the table or routine.
  Session.SetCurrentUser(static_cast<TORVUser*>(Config.GetUsers().FindByName(AdminName, true)));
  Database->OpenTableManager(u"", u"t", false)->Close(false, true, true);
  TORVRoutineManager* Routine = Database->OpenRoutine(u"", u"p");
  EXPECT_TRUE(Routine->GetOpened());
  EXPECT_EQ(Routine->GetRoutine()->GetName(), u"p");
  Routine->Close(false, true, true);
}

TEST_F(LocalOpenTest, ATableOfAClosedDatabaseIsNotOpened) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  AddTable(*Database, u"t", 1);
  // The table is in the catalog and the user may see it, so the closed database is the one reason
  // left to fail. That is why 402 is expected here and not the 401 of a missing table.
  Database->Close(false);
  const std::vector<std::function<void()>> Opens = {
      [&] { Database->OpenTable(u"", u"t", false, false); },
      [&] { Database->OpenQueryTable(u"", u"t", false); },
      [&] { Database->OpenTableManager(u"", u"t", false); },
  };
  for (const std::function<void()>& Open : Opens)
    EXPECT_EQ(ErrorOf(Open), "402 The database d must be open in order to perform this operation (OPEN TABLE t)");
  EXPECT_EQ(Database->GetTableManagers().GetCount(), 0);
}

TEST_F(LocalOpenTest, ATemporaryTableHidesAStoredTableOfTheSameName) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVSchema& Schema = *Database->GetCatalog()->GetDefaultSchema();
  // Starts out as x and gets the name t only after the temporary t is in place. The rename leaves
  // the internal name at x.
  TORVBaseTable* Stored = AddTable(*Database, u"x", 1);
  // The unique_ptr guards the table while it is being filled in. After it has been added and
  // released, the test itself owns it through Temporary and deletes it further down.
  std::unique_ptr<TORVBaseTable> Made(
      static_cast<TORVBaseTable*>(Schema.GetTemporaryTables().GetNewObject(Database->GetLocalSessionManager()->GetCurrentUser())));
  Made->SetName(u"t");
  Made->SetInternalName(u"tmp_t");
  Made->SetLockSlot(2);
  AddTestColumn(Made->GetColumns(), u"__RowID", dtInteger)->SetHidden(true);
  Schema.GetTemporaryTables().Add(Made.get());
  TORVBaseTable* Temporary = Made.release();
  Temporary->GrantDefaultPrivileges();
  // Another session stores a table t after this one made its temporary t.
  Stored->SetName(u"t");

  TORVVirtualTableManager* Manager = Database->OpenTableManager(u"", u"t", false);
  EXPECT_EQ(Manager->GetSchemaObject(), Temporary);
  // The lookup must stop at the temporary table: no manager may have been made for the stored one
  // on the way.
  EXPECT_EQ(RegisteredManager(Database->GetTableManagers(), Stored), nullptr);
  Manager->Close(false, true, true);
  // Once it is gone the stored table is found again.
  Database->GetTableManagers().Remove(Temporary);
  // The order matters here. The table's manager has already been taken off the manager list, now
  // the schema lets go of the table, and only then is it deleted. Deleting it sooner would leave
  // one of the lists with a pointer to freed memory.
  Schema.GetTemporaryTables().Remove(Temporary);
  delete Temporary;
  Manager = Database->OpenTableManager(u"", u"t", false);
  EXPECT_EQ(Manager->GetSchemaObject(), Stored);
  Manager->Close(false, true, true);
}

// ---------------------------------------------------------------------------
// Locks and failures

TEST_F(LocalOpenTest, AnExclusiveOpenHoldsTheTableFromAnotherProcessUntilClosed) {
  // Both catalogs get the same two tables, t in slot 1 and u in slot 2, so that the test can tell
  // a lock on one table from a lock on the whole database.
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalDatabaseManager* Other = OpenDInOtherProcess(u"B");
  AddTable(*Database, u"t", 1);
  TORVBaseTable* OthersT = AddTable(*Other, u"t", 1);
  AddTable(*Database, u"u", 2);
  AddTable(*Other, u"u", 2);

  TORVVirtualTableManager* Held = Database->OpenTableManager(u"", u"t", true);
  // An exclusive hold refuses shared and exclusive opens alike. The first four characters are the
  // code and the space after it, so "300 " matches 300 but not a longer code such as 3001, and the
  // rest of the text is left open.
  for (bool Exclusive : {false, true})
    EXPECT_EQ(ErrorOf([&] { Other->OpenTableManager(u"", u"t", Exclusive); }).substr(0, 4), "300 ") << Exclusive;
  // A first open that fails on the lock must also take its new manager off the list again, not
  // merely close it.
  EXPECT_EQ(RegisteredManager(Other->GetTableManagers(), OthersT), nullptr);
  // Other tables are free.
  Other->OpenTableManager(u"", u"u", true)->Close(false, true, true);

  Held->Close(false, true, true);
  // This open is not wrapped in ErrorOf: that it does not raise is the check that closing Held
  // gave the exclusive lock back.
  TORVVirtualTableManager* Shared = Other->OpenTableManager(u"", u"t", false);
  // A shared open holds off an exclusive one, not another shared one.
  EXPECT_EQ(ErrorOf([&] { Database->OpenTableManager(u"", u"t", true); }).substr(0, 4), "300 ");
  Database->OpenTableManager(u"", u"t", false)->Close(false, true, true);
  Shared->Close(false, true, true);
}

// A cursor that cannot be made or registered: whatever the reason, the
// table's manager is closed again, its lock given back and nothing stays
// in the cursor tables. Here the session's cursor table, which gives the
// handles out, is full.
TEST_F(LocalOpenTest, ACursorThatCannotBeMadeLeavesTheTableClosedAndFree) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalDatabaseManager* Other = OpenDInOtherProcess(u"B");
  TORVBaseTable* Table = AddTable(*Database, u"t", 1);
  AddTable(*Other, u"t", 1);
  TORVHandleObjects& Cursors = Database->GetLocalSessionManager()->GetCursors();
  // A full table raises an engine exception without a code.
  auto Fails = [](const std::function<void()>& Call) {
    // Only the engine's own exception counts as the expected failure. Any other exception passes
    // through and fails the test.
    try {
      Call();
    } catch (const EORVBaseException&) {
      return true;
    }
    return false;
  };
  // Adds objects until the table refuses one. An accepted filler is released, because the table
  // now refers to it; the refused one stays with the unique_ptr and is deleted. Filled below is
  // therefore the number of accepted objects.
  for (bool Full = false; !Full;) {
    auto Filler = std::make_unique<TORVHandleObject>();
    Full = Fails([&] { Cursors.AddObject(Filler.get(), false); });
    if (!Full) Filler.release();
  }
  const int32_t Filled = Cursors.GetNumObjects();

  struct TCase {
    const char* Name;
    std::function<TORVCursor*()> Open;
  };
  const std::vector<TCase> Cases = {
      {"OpenTable", [&] { return Database->OpenTable(u"", u"t", false, false); }},
      {"OpenTable exclusive", [&] { return Database->OpenTable(u"", u"t", true, true); }},
      {"OpenQueryTable", [&] { return Database->OpenQueryTable(u"", u"t", false); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The log grows over all cases, so each case compares with the size it started from and
    // expects exactly one event more.
    const size_t Logged = OpenTableErrors(*Database).size();
    EXPECT_TRUE(Fails([&] { Case.Open(); }));
    TORVSchemaObjectManager* Manager = RegisteredManager(Database->GetTableManagers(), Table);
    // The manager may stay registered after the failed open or be gone. If it is still there, it
    // must be closed and have no uses left.
    if (Manager != nullptr) {
      EXPECT_FALSE(Manager->GetOpened());
      EXPECT_EQ(Manager->GetUseCount(), 0);
    }
    EXPECT_EQ(Cursors.GetNumObjects(), Filled);
    // A walk that starts from handle 0 covers the whole table, so a first call that returns false
    // means that the database holds no cursor.
    int32_t Handle = 0;
    TORVHandleObject* Left = nullptr;
    EXPECT_FALSE(Database->GetCursors().NextObject(Handle, Left));
    EXPECT_EQ(OpenTableErrors(*Database).size(), Logged + 1);
    // An exclusive open is refused by a lock of either kind, so its success shows that the failed
    // open left neither a shared nor an exclusive lock on t.
    Other->OpenTableManager(u"", u"t", true)->Close(false, true, true);
  }
}

TEST_F(LocalOpenTest, ARowsFileCutShortRaisesAndLeavesItsManagerClosed) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalDatabaseManager* Other = OpenDInOtherProcess(u"B");
  TORVBaseTable* Table = AddTable(*Database, u"t", 1);
  AddTable(*Other, u"t", 1);
  // The first open makes the table's files; the manager stays in use.
  TORVVirtualTableManager* InUse = Database->OpenTableManager(u"", u"t", false);
  // The folder is the database's path and the file is named after the table's internal name, which
  // AddTable sets to the table's name.
  const fs::path RowsFile = Folder() / "d" / "t.ORVTbl";
  const std::string Whole = test::ReadBytes(RowsFile);
  // Makes sure that keeping the first 16 bytes really shortens the file; otherwise the opens below
  // would meet a whole file and prove nothing.
  ASSERT_GT(Whole.size(), 16u);
  test::WriteBytes(RowsFile, Whole.substr(0, 16));

  // Opened again while in use, only the change check reads the file.
  EXPECT_NE(ErrorOf([&] { Database->OpenTableManager(u"", u"t", false); }), "no error");
  // The failed open gives back its own use and no more. The first open still counts, so the result
  // is 1, not 2 for a leaked use or 0 for one given back too many.
  EXPECT_EQ(InUse->GetUseCount(), 1);
  InUse->Close(false, true, true);
  // Opened afresh, the open itself reads it.
  EXPECT_NE(ErrorOf([&] { Database->OpenTableManager(u"", u"t", false); }), "no error");
  if (TORVSchemaObjectManager* Manager = RegisteredManager(Database->GetTableManagers(), Table)) {
    EXPECT_FALSE(Manager->GetOpened());
    EXPECT_EQ(Manager->GetUseCount(), 0);
  }
  // No lock was left behind either time.
  test::WriteBytes(RowsFile, Whole);
  // The whole file was written back first, so that these two opens test for locks left behind and
  // do not fail on the cut file. The exclusive open needs the table free of both kinds of lock.
  Other->OpenTableManager(u"", u"t", true)->Close(false, true, true);
  Database->OpenTableManager(u"", u"t", false)->Close(false, true, true);
}

// ---------------------------------------------------------------------------
// Committing what the table managers wrote

TEST_F(LocalOpenTest, ACommitAskedToFlushFlushesTheTablesFilesWhateverTheSessionSays) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalSessionManager& Session = *Database->GetLocalSessionManager();
  AddTable(*Database, u"t", 1);
  auto* Manager = static_cast<TORVTableManager*>(Database->OpenTableManager(u"", u"t", false));
  // One row and one set of values serve all the transactions below. Each transaction initializes
  // the row, hands it to Values and clears it before it sets the id.
  std::unique_ptr<TORVRowsetRow> Row = Manager->CreateNewRow();
  TORVRowsetRowValues Values(Manager->RowsetManager(), Database->GetSessionSettings().GetCharacterSet());
  // Counts on over all calls, because id is the primary key and a repeated value would be refused
  // as a duplicate.
  int32_t NextId = 0;
  // The flushes one one-row transaction takes.
  auto Flushes = [&](bool Flush) {
    Database->StartTransaction({u"t"}, -1);
    Row->Initialize();
    Values.SetRow(Row.get());
    Values.Clear();
    // Items are counted from 1 in the order of the columns, so item 1 is id.
    Values.GetItems(1)->SetAsInteger(++NextId);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    Manager->InsertRow(Values, Number, Version, Counter, false);
    // Read after the insert, so that the difference holds only the flushes made by the commit
    // itself.
    const int32_t Before = Engine->Faults().GetCount(test::fkFlush);
    Database->Commit(Flush, false);
    return Engine->Faults().GetCount(test::fkFlush) - Before;
  };
  for (bool SessionFlushes : {false, true}) {
    SCOPED_TRACE(SessionFlushes);
    Session.SetFlushWrites(SessionFlushes);
    // With the session's setting off, the commit that was not asked must make 0 flushes and the
    // one that was asked at least 1. With the setting on, both must flush, so asking can add
    // flushes but never take them away.
    const int32_t Unasked = Flushes(false);
    const int32_t Asked = Flushes(true);
    EXPECT_GT(Asked, 0);
    EXPECT_EQ(Unasked > 0, SessionFlushes);
    // The session's own choice is left as it was.
    EXPECT_EQ(Session.GetFlushWrites(), SessionFlushes);
  }
  Manager->Close(false, true, true);
}

// ---------------------------------------------------------------------------
// The manager lists and resets

TEST_F(LocalOpenTest, ClosingTheDatabaseClosesItsTableAndRoutineManagers) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalDatabaseManager* Other = OpenDInOtherProcess(u"B");
  AddTable(*Database, u"t", 1);
  AddTable(*Other, u"t", 1);
  AddProcedure(*Database, u"p");
  TORVVirtualTableManager* Table = Database->OpenTableManager(u"", u"t", true);
  TORVRoutineManager* Routine = Database->OpenRoutine(u"", u"p");
  // The routine is told to stay open, so that the test shows the close of the database closing it
  // all the same.
  Routine->SetKeepOpen(true);
  ASSERT_TRUE(Table->GetOpened());
  ASSERT_TRUE(Routine->GetOpened());

  Database->Close(false);
  EXPECT_FALSE(Database->GetOpened());
  // Table and Routine are still read after the close, so closing the database may close its
  // managers but must not delete them.
  EXPECT_FALSE(Table->GetOpened());
  EXPECT_FALSE(Routine->GetOpened());
  Other->OpenTableManager(u"", u"t", true)->Close(false, true, true);
}

// Records the order in which resets reach the database's prepared managers
// and cursors.
struct TResetLog {
  // The names of the objects that were reset, in the order in which the resets reached them.
  std::vector<std::string> Calls;
  // Called, when set, by the Reset of each logged prepared manager, so that a test can act in the
  // middle of a database reset. The logged cursor does not call it.
  std::function<void()> During;
};

// Registers Object as the engine registers what a database hands out: the
// session's table gives out the handle and the database's keeps the same
// one; the object leaves the session's table when the database frees it.
template <typename TObject>
void RegisterInBoth(TORVHandleObjects& SessionTable, TORVHandleObjects& DatabaseTable, TObject* Object) {
  // AddObject has to come first: it gives the object its handle, and SetObject then files the
  // object under the handle it already has.
  SessionTable.AddObject(Object, false);
  DatabaseTable.SetObject(Object);
  // Set only after both tables have the object, so an object that was never registered keeps null
  // here and its destructor removes nothing.
  Object->FSessionTable = &SessionTable;
}

// A prepared manager with no statement behind it. Reset writes its name to the log, and the other
// overrides return empty results, since these tests drive it through Reset alone.
class TLoggedPreparedManager : public TORVPreparedManager {
 public:
  TLoggedPreparedManager(TResetLog& Log, std::string Name) : FLog(Log), FName(std::move(Name)) {}
  ~TLoggedPreparedManager() override {
    // Without this the session's table would go on pointing to a destroyed object, and a later
    // walk or lookup there would reach it.
    if (FSessionTable != nullptr) FSessionTable->RemoveObject(this, false);
  }
  std::unique_ptr<TORVParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() override { return 0; }
  TORVCursor* Execute() override { return nullptr; }
  void Reset() override {
    // The name is logged before During runs, so the log shows that this manager was reached even
    // when During closes the database.
    FLog.Calls.push_back(FName);
    if (FLog.During) FLog.During();
  }

  TORVHandleObjects* FSessionTable = nullptr;

 private:
  TResetLog& FLog;
  std::string FName;
};

// Answers GetReadsThroughViews with a fixed value, so that a test can see which cursors a reset
// picks without setting up real views.
class TLoggedCursor : public TFakeCursor {
 public:
  TLoggedCursor(TResetLog& Log, std::string Name, bool ThroughViews)
      : TFakeCursor(0), FLog(Log), FName(std::move(Name)), FThroughViews(ThroughViews) {}
  ~TLoggedCursor() override {
    if (FSessionTable != nullptr) FSessionTable->RemoveObject(this, false);
  }
  bool GetReadsThroughViews() override { return FThroughViews; }
  void Reset() override { FLog.Calls.push_back(FName); }

  TORVHandleObjects* FSessionTable = nullptr;

 private:
  TResetLog& FLog;
  std::string FName;
  bool FThroughViews;
};

TEST_F(LocalOpenTest, ResetsReachPreparedManagersInOrderAndOnlyCursorsThroughViews) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TResetLog Log;
  TORVLocalSessionManager& Session = *Database->GetLocalSessionManager();
  // The managers are registered as statement, script, procedure but expected below as script,
  // procedure, statement. The order must therefore come from the reset itself and not from the
  // order of registration.
  RegisterInBoth(Session.GetStatementManagers(), Database->GetStatementManagers(),
                 new TLoggedPreparedManager(Log, "statement"));
  RegisterInBoth(Session.GetScriptManagers(), Database->GetScriptManagers(),
                 new TLoggedPreparedManager(Log, "script"));
  RegisterInBoth(Session.GetProcedureManagers(), Database->GetProcedureManagers(),
                 new TLoggedPreparedManager(Log, "procedure"));
  RegisterInBoth(Session.GetCursors(), Database->GetCursors(), new TLoggedCursor(Log, "plain", false));
  RegisterInBoth(Session.GetCursors(), Database->GetCursors(), new TLoggedCursor(Log, "through views", true));

  Database->Reset();
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"script", "procedure", "statement"}));
  Log.Calls.clear();
  Database->ResetCursors();
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"through views"}));

  // The session resets every database: prepared managers first, cursors
  // after.
  Log.Calls.clear();
  Database->GetLocalSessionManager()->ResetDatabaseManagers();
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"script", "procedure", "statement", "through views"}));

  // A close reached from a reset only counts: the database stays open for
  // the reset to finish, and the close that follows is the last.
  Database->Open(ltShared);
  Log.Calls.clear();
  // Runs once for each of the three prepared managers, so a single Reset asks for three closes,
  // against two opens: the one in OpenD and the one just above. The use count ends at 0, not below
  // it, and the database is closed for good only by the Close after the reset.
  Log.During = [Database] { Database->Close(false); };
  Database->Reset();
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"script", "procedure", "statement"}));
  EXPECT_TRUE(Database->GetOpened());
  EXPECT_EQ(Database->GetUseCount(), 0);
  // Cleared so that a reset reached from the last close would not call Close once more.
  Log.During = nullptr;
  Database->Close(false);
  EXPECT_FALSE(Database->GetOpened());
}

// ---------------------------------------------------------------------------
// Cursors

// Where Cursor is found by its handle: in the session's table and in
// Owner's, in no other database's.
void ExpectRegistered(TORVCursor* Cursor, TORVLocalDatabaseManager& Owner, TORVLocalDatabaseManager& Elsewhere) {
  const int32_t Handle = Cursor->GetHandle();
  // Walks through these tables start from 0, so a registered object must have some other handle.
  EXPECT_NE(Handle, 0);
  EXPECT_EQ(Owner.GetLocalSessionManager()->GetCursors().FindObject(Handle), Cursor);
  EXPECT_EQ(Owner.GetCursors().FindObject(Handle), Cursor);
  // The handles come from the session's one table, so a handle in use in Owner cannot at the same
  // time stand for another cursor in a second database of that session.
  EXPECT_EQ(Elsewhere.GetCursors().FindObject(Handle), nullptr);
}

// Takes the handle and not the cursor, because it is called after the cursor has been freed.
bool Registered(TORVHandleObjects& Cursors, int32_t Handle) { return Cursors.FindObject(Handle) != nullptr; }

TEST_F(LocalOpenTest, CursorsOfASessionsDatabasesShareTheSessionsHandles) {
  TORVLocalDatabaseManager* D = OpenD(u"A");
  TORVLocalSessionManager& Session = *D->GetLocalSessionManager();
  // Opened in the same session as d, so that the two databases draw their handles from one table.
  TORVLocalDatabaseManager* E = OpenDatabase(Session, u"e");
  AddTable(*D, u"t", 1);
  AddTable(*E, u"t", 1);

  TORVCursor* InD = D->OpenQueryTable(u"", u"t", false);
  TORVCursor* InE = E->OpenQueryTable(u"", u"t", false);
  TORVCursor* AlsoInD = D->OpenQueryTable(u"", u"t", true);
  ExpectRegistered(InD, *D, *E);
  ExpectRegistered(InE, *E, *D);
  ExpectRegistered(AlsoInD, *D, *E);
  // If each database numbered its own cursors, the first ones in d and in e could get the same
  // handle. All three must differ, within a database and across the two.
  EXPECT_NE(InD->GetHandle(), InE->GetHandle());
  EXPECT_NE(InD->GetHandle(), AlsoInD->GetHandle());
  EXPECT_NE(InE->GetHandle(), AlsoInD->GetHandle());

  // A handle freed in d is free in e too: the session gives it out again.
  const int32_t Freed = InD->GetHandle();
  // The handle was saved beforehand, since the cursor cannot be asked for it once it is deleted.
  static_cast<TORVLocalCursor*>(InD)->Destroy();
  delete InD;
  EXPECT_FALSE(Registered(Session.GetCursors(), Freed));
  EXPECT_FALSE(Registered(D->GetCursors(), Freed));
  TORVCursor* Reused = E->OpenQueryTable(u"", u"t", false);
  EXPECT_EQ(Reused->GetHandle(), Freed);
  ExpectRegistered(Reused, *E, *D);

  // Closing d frees its cursor and leaves e's.
  const int32_t Closed = AlsoInD->GetHandle();
  // This frees AlsoInD, so the test must not touch or delete that pointer again. InE and Reused
  // belong to e, stay valid and are deleted by the test itself.
  D->Close(false);
  EXPECT_FALSE(Registered(Session.GetCursors(), Closed));
  ExpectRegistered(InE, *E, *D);
  ExpectRegistered(Reused, *E, *D);
  delete Reused;
  delete InE;
  int32_t Handle = 0;
  TORVHandleObject* Left = nullptr;
  EXPECT_FALSE(Session.GetCursors().NextObject(Handle, Left));
}

// A cursor holds its table's manager, shared or exclusive, until it is
// freed, however that happens; another process's open waits for it.
TEST_F(LocalOpenTest, ACursorHoldsItsTableFromAnotherProcessUntilFreed) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVLocalDatabaseManager* Other = OpenDInOtherProcess(u"B");
  TORVBaseTable* Table = AddTable(*Database, u"t", 1);
  AddTable(*Other, u"t", 1);
  TORVLocalSessionManager& Session = *Database->GetLocalSessionManager();

  struct TOpen {
    const char* Name;
    bool Exclusive;
    std::function<TORVCursor*()> Open;
  };
  const std::vector<TOpen> Opens = {
      {"query table", false, [&] { return Database->OpenQueryTable(u"", u"t", false); }},
      // What OpenTable does with an exclusive table, short of the index.
      {"exclusive", true,
       [&] {
         TORVVirtualTableManager* Manager = Database->OpenTableManager(u"", u"t", true);
         // Released to a raw pointer, so that both ways to open give a cursor which the chosen way
         // to free then has to dispose of.
         return Manager->CreateCursor(u"t", false, true, false).release();
       }},
  };
  struct TFree {
    const char* Name;
    std::function<void(TORVCursor*)> Free;
  };
  const std::vector<TFree> Frees = {
      {"Destroy", [](TORVCursor* Cursor) {
         static_cast<TORVLocalCursor*>(Cursor)->Destroy();
         delete Cursor;
       }},
      {"delete", [](TORVCursor* Cursor) { delete Cursor; }},
      {"database closed",
       [&](TORVCursor*) {
         // Closing the database frees the cursor, so this way ignores its argument and must not
         // delete it. The database is opened again for the rounds that follow.
         Database->Close(false);
         Database->Open(ltShared);
       }},
  };
  // Two ways to open and three ways to free give six rounds on the same table, so a lock or use
  // left by one round also gets in the way of the next.
  for (const TOpen& Open : Opens) {
    for (const TFree& Free : Frees) {
      SCOPED_TRACE(std::string(Open.Name) + ", " + Free.Name);
      TORVCursor* Cursor = Open.Open();
      // Saved now because Cursor points to freed memory once Free has run.
      const int32_t Handle = Cursor->GetHandle();
      EXPECT_EQ(Cursor->GetExclusive(), Open.Exclusive);
      EXPECT_EQ(ErrorOf([&] { Other->OpenTableManager(u"", u"t", true); }).substr(0, 4), "300 ");
      // A shared cursor keeps out exclusive opens only; an exclusive cursor keeps out shared ones
      // as well.
      if (Open.Exclusive) {
        EXPECT_EQ(ErrorOf([&] { Other->OpenTableManager(u"", u"t", false); }).substr(0, 4), "300 ");
      }
      Free.Free(Cursor);
      EXPECT_FALSE(Registered(Session.GetCursors(), Handle));
      EXPECT_FALSE(Registered(Database->GetCursors(), Handle));
      TORVSchemaObjectManager* Manager = RegisteredManager(Database->GetTableManagers(), Table);
      // The manager stays on the list after its cursor is gone, with no uses left. This is an
      // assertion because the next line would otherwise go through a null pointer.
      ASSERT_NE(Manager, nullptr);
      EXPECT_EQ(Manager->GetUseCount(), 0);
      Other->OpenTableManager(u"", u"t", true)->Close(false, true, true);
    }
  }
}

TEST_F(LocalOpenTest, ACursorIsReadOnlyWhenAskedOrWhenTheDatabaseIs) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  struct TCase {
    bool AskReadOnly;
    bool DatabaseReadOnly;
  };
  // All four combinations: only the first, where neither side asks for read-only, gives a cursor
  // that takes the insert.
  const std::vector<TCase> Cases = {{false, false}, {true, false}, {false, true}, {true, true}};
  int32_t Slot = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.AskReadOnly) + " " + std::to_string(Case.DatabaseReadOnly));
    // A table of its own each time: the database's read-only flag passes
    // on to the tables it opens.
    const TORVString Name = u"t" + IntToString(++Slot);
    AddTable(*Database, Name, Slot);
    Database->GetDatabase()->SetReadOnly(Case.DatabaseReadOnly);
    std::unique_ptr<TORVCursor> Cursor(Database->OpenQueryTable(u"", Name, Case.AskReadOnly));
    const bool ReadOnly = Case.AskReadOnly || Case.DatabaseReadOnly;
    EXPECT_EQ(Cursor->GetReadOnly(), ReadOnly);
    EXPECT_EQ(Database->GetCursors().FindObject(Cursor->GetHandle()), Cursor.get());
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->GetValues()->GetItems(1)->SetAsInteger(Slot);
    EXPECT_EQ(ErrorOf([&] { Cursor->Insert(*Row); }),
              ReadOnly ? "1000 An error occurred with the cursor " + StringToUtf8(Name) +
                             " (An attempt was made to update a read-only cursor)"
                       : "no error");
    // The table is new in each round, so the count shows this round's insert alone: 1 when it was
    // accepted, 0 when it was refused.
    EXPECT_EQ(Cursor->GetRowCount(), ReadOnly ? 0 : 1);
  }
  // The last case leaves the flag on, so it is cleared again before the database is torn down.
  Database->GetDatabase()->SetReadOnly(false);
}

// The database resets the cursors that read through views only: they give
// back their table and stay registered until freed.
TEST_F(LocalOpenTest, ResettingCursorsReachesOnlyLocalCursorsThroughViews) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVBaseTable* Table = AddTable(*Database, u"t", 1);
  std::unique_ptr<TORVCursor> Plain(Database->OpenQueryTable(u"", u"t", false));
  std::unique_ptr<TORVCursor> Viewed(Database->OpenQueryTable(u"", u"t", false));
  TORVView View;
  View.SetName(u"v");
  TORVViewManager ViewManager(Database, &View);
  // Attaching a view manager is enough to make a cursor count as reading through views. Plain is
  // opened in the same way without one and serves as the comparison.
  static_cast<TORVLocalCursor*>(Viewed.get())->AddViewManager(&ViewManager);
  EXPECT_FALSE(Plain->GetReadsThroughViews());
  EXPECT_TRUE(Viewed->GetReadsThroughViews());
  TORVSchemaObjectManager* Manager = RegisteredManager(Database->GetTableManagers(), Table);
  // One use for each of the two cursors. The reset takes the count to 1, because Viewed gives its
  // table back, and freeing both cursors takes it to 0.
  ASSERT_EQ(Manager->GetUseCount(), 2);

  Database->GetLocalSessionManager()->ResetDatabaseManagers();
  EXPECT_TRUE(static_cast<TORVLocalCursor*>(Viewed.get())->GetIsReset());
  EXPECT_FALSE(static_cast<TORVLocalCursor*>(Plain.get())->GetIsReset());
  // The reset cursor no longer reads through views, so a further reset of the database's cursors
  // would pass it by.
  EXPECT_FALSE(Viewed->GetReadsThroughViews());
  EXPECT_EQ(Manager->GetUseCount(), 1);
  EXPECT_EQ(Database->GetCursors().FindObject(Viewed->GetHandle()), Viewed.get());
  // Shows that the cursor the reset passed over still works: on the empty table, First lands at
  // the end at once.
  Plain->First();
  EXPECT_TRUE(Plain->GetEOF());
  // ViewManager and View are declared after the cursors and would be destroyed before them at the
  // end of the scope. Freeing the cursors here makes sure that they go first.
  Viewed.reset();
  Plain.reset();
  EXPECT_EQ(Manager->GetUseCount(), 0);
  int32_t Handle = 0;
  TORVHandleObject* Left = nullptr;
  EXPECT_FALSE(Database->GetCursors().NextObject(Handle, Left));
}

// A table made in the catalog alone gets its files on first open; rows
// written through one cursor read back, in the order written, through
// another of this session and one of another process.
TEST_F(LocalOpenTest, RowsWrittenThroughACursorReadBackThroughOthers) {
  for (const bool PrimaryKey : {true, false}) {
    SCOPED_TRACE(PrimaryKey);
    // Each pass has a table name and a lock slot of its own, so the second pass does not meet the
    // files of the first.
    const TORVString Name = PrimaryKey ? u"keyed" : u"heap";
    const int32_t Slot = PrimaryKey ? 1 : 2;
    TORVLocalDatabaseManager* Database = OpenD(Name);
    TORVLocalDatabaseManager* Other = OpenDInOtherProcess(Name + u"B");
    for (TORVLocalDatabaseManager* Owner : {Database, Other})
      AddTestColumn(AddTable(*Owner, Name, Slot, PrimaryKey)->GetColumns(), u"name", dtCharacter, stVarChar, 20);
    EXPECT_FALSE(fs::exists(Folder() / "d" / (StringToUtf8(Name) + ".ORVTbl")));

    const uint32_t Seed = test::TestSeed(73112);
    // The seed goes into the trace, so that a failing run shows which random texts it used and can
    // be repeated.
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    // What every reader must return, in insertion order. A row is added only after its insert has
    // succeeded.
    std::vector<std::pair<int32_t, TORVString>> Model;
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", Name, false));
    // No index is active (-1), even for the table with a primary key, so the reads below follow
    // the stored order and not an index.
    EXPECT_EQ(Writer->GetActiveIndex(), -1);
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (int32_t Id = 1; Id <= 50; ++Id) {
      Writer->InitializeRow(*Row);
      // The remainder is 0 to 999, so the text runs from r0 to r999, at most 4 characters in a
      // column made for 20. The same text may come up twice, which does no harm because only id is
      // a key.
      const TORVString Text = u"r" + IntToString(static_cast<int32_t>(Random() % 1000));
      Row->GetValues()->GetItems(1)->SetAsInteger(Id);
      Row->GetValues()->GetItems(2)->SetAsString(Text);
      ASSERT_TRUE(Writer->Insert(*Row));
      Model.emplace_back(Id, Text);
    }

    for (TORVLocalDatabaseManager* Reader : {Database, Other}) {
      // Writer is still open, so both readers share the table with it and must see its rows
      // without waiting for it to be closed.
      std::unique_ptr<TORVCursor> Cursor(Reader->OpenQueryTable(u"", Name, true));
      EXPECT_EQ(Cursor->GetActiveIndex(), -1);
      EXPECT_EQ(Cursor->GetRowCount(), static_cast<int32_t>(Model.size()));
      std::vector<std::pair<int32_t, TORVString>> Read;
      std::unique_ptr<TORVCursorRow> Current = Cursor->CreateRow(true);
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        // The same row object is filled again at each step, so its values are copied into Read
        // before the cursor moves on.
        Cursor->GetCurrentRow(*Current, false);
        Read.emplace_back(Current->GetValues()->GetItems(1)->GetAsInteger(),
                          Current->GetValues()->GetItems(2)->GetAsString());
      }
      EXPECT_EQ(Read, Model) << (Reader == Database ? "this session" : "another process");
    }
  }
}


// ---------------------------------------------------------------------------
// Expressions a table evaluates on its rows

// Checks, defaults and generated columns run in the session's evaluator
// with the row as the current row: a check that reads the row decides
// each insert, and the caller's context comes back on both paths.
TEST_F(LocalOpenTest, ATablesCheckReadsTheRowItIsInsertedWith) {
  TORVLocalDatabaseManager* Database = OpenD(u"A");
  TORVBaseTable* Table = AddTable(*Database, u"t", 1);
  AddTestColumn(Table->GetColumns(), u"n", dtInteger);
  // The check compares two columns of the same row, so it can be decided only with the inserted
  // row as the current one. It is set before the table is opened.
  test::AddConstraint(Table, u"positive", ctCheck, {}, nullptr)->GetCheckExpr()->SetExpression(u"n > id");
  auto* Manager = static_cast<TORVTableManager*>(Database->OpenTableManager(u"", u"t", false));
  TORVLocalExprEvaluator& Evaluator = *Database->GetLocalSessionManager()->GetEvaluator();
  // Kept to be compared by address at the end, after inserts that passed the check and one that
  // failed it.
  const TORVEvaluatorContext* Before = Evaluator.GetContext();
  std::unique_ptr<TORVRowsetRow> Row = Manager->CreateNewRow();
  TORVRowsetRowValues Values(Manager->RowsetManager(), Database->GetSessionSettings().GetCharacterSet());
  // Gives the error text of a single insert, or "no error". The row is initialized and cleared
  // each time, so nothing of a refused insert carries over into the next.
  auto Insert = [&](int32_t Id, int32_t N) {
    return ErrorOf([&] {
      Row->Initialize();
      Values.SetRow(Row.get());
      Values.Clear();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(N);
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      Manager->InsertRow(Values, Number, Version, Counter, false);
    });
  };
  // With n > id, the row (1, 5) passes as 5 > 1, (7, 2) is refused as 2 is not above 7, and (3, 4)
  // passes as 4 > 3. The good row after the refused one shows that the table can still be written
  // to.
  EXPECT_EQ(Insert(1, 5), "no error");
  EXPECT_EQ(Insert(7, 2),
            "1004 The check constraint positive for the table t has been violated (Check expression evaluated to False)");
  EXPECT_EQ(Insert(3, 4), "no error");
  EXPECT_EQ(Evaluator.GetContext(), Before);
  // Three inserts less the refused one: the row that broke the check must not be counted.
  EXPECT_EQ(Manager->GetRowCount(), 2);
  Manager->Close(false, true, true);
}

}  // namespace
}  // namespace orv
