/*
 * Checks the configuration database that a session carries: system tables filled by a load method
 * when they are read and not yet loaded. Many tests replace a load method through CountLoads, read
 * the table with Read and judge by the number of runs whether an event, a login or a refresh made
 * the table load again; others leave the real methods in place and compare the rows. Further tests
 * cover the callback and the locks of loaded modules, between sessions and between processes, and
 * the collation used for information columns. Sessions are made by LoggedIn and kept in the
 * fixture's list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvstore.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvlockable.h"
#include "catalog/orvmodule.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstrings.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvfilemgr.h"
#include "storage/orvlogmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using test::AdminName;
using test::AdminPassword;
using test::ErrorOf;

// Flag bit within a collation ID. With it set the collation name gets the suffix _CI: for the
// setting ANSI, an ID of 0 gives ANSI and this bit gives ANSI_CI.
constexpr int32_t CaseInsensitive = 1 << 20;

// The engine's error as ErrorOf gives it, or the text of any other failure.
std::string FailureOf(const std::function<void()>& Call) {
  // The counting load methods raise a std::runtime_error, which is no engine error; the catch
  // turns it into text so that a test can compare it.
  try {
    return ErrorOf(Call);
  } catch (const std::exception& E) {
    return E.what();
  }
}

class ConfigTablesTest : public test::LocalSessionTest {
 protected:
  // An open session, logged in as the Administrator, of a fresh engine
  // whose sessions use CharacterSet.
  TORVLocalSessionManager* LoggedIn(const TORVString& Name = u"Session", bool CreateConfigInformation = true) {
    // The engine made last by UseCharacterSet is used if there is one, otherwise the fixture's
    // own. Sessions opened earlier stay on the engine they were made with.
    TORVEngineManager* Owner = FEngines.empty() ? Engine.get() : FEngines.back().get();
    // The session goes into the list before it is opened, so it is already recorded for TearDown
    // if Open or Login raises.
    Sessions.push_back(CreateSessionManager<TORVLocalSessionManager>(Owner, false, CreateConfigInformation));
    TORVLocalSessionManager* Session = Sessions.back();
    // Set before Open, so that the session has its character set from the start.
    Session->GetSettings().SetCharacterSet(FCharacterSet);
    Session->Open(u"Tests", Name, u"");
    Session->Login(AdminName, AdminPassword);
    return Session;
  }

  // Later sessions use CharacterSet, on an engine of their own whose
  // configuration is made in that character set.
  void UseCharacterSet(int32_t CharacterSet) {
    FCharacterSet = CharacterSet;
    // The number is the count of engines made so far, so the first call uses the folder charset0
    // and the second charset1. Separate folders keep the configurations of different character
    // sets apart.
    const std::string Name = "charset" + std::to_string(FEngines.size());
    std::filesystem::create_directories(Folder() / Name);
    FEngines.push_back(test::NewFaultEngine(PathName(Name) + u"/"));
  }

  static TORVBaseTables& ConfigTables(TORVLocalSessionManager& Session) {
    // Needs an open session: after Close the configuration database manager is null.
    return Session.GetConfigDatabaseManager()->GetCatalog()->GetDefaultSchema()->GetBaseTables();
  }

  static TORVBaseTable* ConfigTable(TORVLocalSessionManager& Session, const TORVString& Name) {
    // Names are compared exactly, so the letter case must be that of the table. A name not found
    // is recorded as a test failure and gives null.
    TORVBaseTables& Tables = ConfigTables(Session);
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
      if (Tables.GetTable(Index)->GetName() == Name) return Tables.GetTable(Index);
    ADD_FAILURE() << "no table " << StringToUtf8(Name);
    return nullptr;
  }

  // One read of the configuration table as a statement reads it: opened,
  // checked (ManualRefresh as a query's re-check passes it) and closed.
  static void Read(TORVLocalSessionManager& Session, const TORVString& Name, bool ManualRefresh = false) {
    // Opening is what loads a table that is not loaded. If that load raises, there is no manager
    // yet and nothing to close, so the call stands outside the try block.
    TORVVirtualTableManager* Manager = Session.GetConfigDatabaseManager()->OpenTableManager(u"", Name, false);
    try {
      if (ManualRefresh) {
        // This is the step that can notice changes at the table's source and load it again. The
        // read lock is given back right after it, before the table is closed.
        Manager->CheckForChanges(true);
        Manager->UnlockObject(ltRead);
      }
    } catch (...) {
      // The table is closed on this path too, so that a failed refresh does not leave it open for
      // the rest of the test; the error then goes on to the caller.
      Manager->Close(false, true, true);
      throw;
    }
    Manager->Close(false, true, true);
  }

  // The rows Session reads from its table Name now, each as the texts of
  // Columns joined by ",", NULL as "NULL".
  static std::vector<std::string> Rows(TORVLocalSessionManager& Session, const TORVString& Name,
                                       const std::vector<const char16_t*>& Columns) {
    std::unique_ptr<TORVCursor> Cursor(Session.GetConfigDatabaseManager()->OpenQueryTable(u"", Name, true));
    // Positions keep the order of Columns rather than that of the table, so each line reads in the
    // order the caller asked for.
    std::vector<int32_t> Positions;
    for (const char16_t* Column : Columns)
      Positions.push_back(
          static_cast<TORVColumn*>(Cursor->GetColumns()->FindByName(Column, true))->GetPosition());
    std::vector<std::string> Result;
    // The loop runs by this count instead of testing for the end of the cursor. An empty table
    // gives 0 and so an empty result.
    const int32_t Count = Cursor->GetRowCount();
    Cursor->First();
    for (int32_t Number = 0; Number < Count; ++Number, Cursor->Next()) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (std::size_t Index = 0; Index < Positions.size(); ++Index) {
        // Null is tested before the text is taken, which keeps a null value apart from an empty
        // string. With the columns Name and BinarySize, a line looks like "VarChar,0".
        TORVValue& Value = *Row->GetValues()->GetItems(Positions[Index]);
        if (Index > 0) Line += ",";
        Line += Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString());
      }
      Result.push_back(Line);
    }
    return Result;
  }

  // Replaces the load method of Session's table Name with one that counts
  // its runs and records, for each, the requester and the user the load
  // ran as; Fail makes the next runs raise.
  struct TLoads {
    // Counted before Fail is looked at, so a load that raises counts as a run as well.
    int32_t Count = 0;
    std::vector<std::string> Requesters;
    std::vector<std::string> RunAs;
    bool Fail = false;
  };
  static void CountLoads(TORVLocalSessionManager& Session, const TORVString& Name, TLoads& Loads) {
    // The method holds references to Session and Loads, so both must still exist whenever the
    // table is loaded. It adds no rows, so a table counted this way reads as empty.
    ConfigTable(Session, Name)->SetTableLoadMethod([&Session, &Loads](TORVBaseTable*) {
      ++Loads.Count;
      // While a load runs, the effective user is the one it runs as, so the user who asked for the
      // table is taken from GetLastCurrentUser. No such user is recorded as an empty name.
      TORVUser* Requester = Session.GetLastCurrentUser();
      Loads.Requesters.push_back(Requester != nullptr ? StringToUtf8(Requester->GetName()) : "");
      Loads.RunAs.push_back(StringToUtf8(Session.GetEffectiveUserName()));
      // The session has a table manager only while a load is under way; a test checks that it is
      // null again afterwards.
      EXPECT_NE(Session.GetConfigTableManager(), nullptr);
      if (Loads.Fail) throw std::runtime_error("load failed");
    });
  }

  // User Name added to Session's configuration file, so that every session
  // that reads the file again sees it.
  static void SaveUser(TORVLocalSessionManager& Session, const TORVString& Name) {
    TORVConfigManager& Manager = *Session.GetConfigManager();
    Manager.BeginUpdate();
    test::AddUser(Session, Name);
    // The flag is set inside the update, before EndUpdate, so that the added user is there to be
    // saved when the update ends.
    Session.GetConfig()->SetModified(true);
    Manager.EndUpdate();
  }

 private:
  // Read by LoggedIn for each session it makes, so a change affects later sessions only.
  int32_t FCharacterSet = CharacterSetUnicode;
  // Destroyed after TearDown has freed every session.
  std::vector<std::unique_ptr<test::TFaultEngine>> FEngines;
};

// ---------------------------------------------------------------- creation

TEST_F(ConfigTablesTest, ASessionWithConfigurationInformationHasTheThirtySystemTablesInOrder) {
  // AlwaysLoad marks a table that a refresh loads again even if nothing is known to have changed.
  // The position of an entry below is the expected position of the table.
  struct TExpected {
    const char16_t* Name;
    bool AlwaysLoad;
    bool NonCatalog;
  };
  // Each table with NonCatalog set also has AlwaysLoad set; Jobs is the one table with AlwaysLoad
  // alone.
  const TExpected Expected[] = {
      {u"DataTypes", false, false},         {u"Collations", false, false},
      {u"Modules", false, false},           {u"TextFilters", false, false},
      {u"WordGenerators", false, false},    {u"Migrators", false, false},
      {u"MigratorParams", false, false},    {u"MigratorTables", false, false},
      {u"MigratorViews", false, false},     {u"MigratorFunctions", false, false},
      {u"MigratorProcedures", false, false}, {u"FileIOStatistics", true, true},
      {u"SessionStatistics", true, true},   {u"LogEvents", false, false},
      {u"LoggedStatements", true, true},    {u"Backups", true, true},
      {u"ServerSessions", true, true},      {u"ServerSessionLocks", true, true},
      {u"ServerSessionStatistics", true, true}, {u"Updates", true, true},
      {u"Users", false, false},             {u"Roles", false, false},
      {u"UserRoles", false, false},         {u"Databases", false, false},
      {u"DatabasePrivileges", false, false}, {u"Jobs", true, false},
      {u"Stores", false, false},            {u"Files", true, true},
      {u"StorePrivileges", false, false},   {u"SQLTypes", false, false},
  };
  TORVLocalSessionManager* Session = LoggedIn();
  TORVBaseTables& Tables = ConfigTables(*Session);
  // Stops the test on a different count, because the loop below takes both lists by position from
  // 0 to 29.
  ASSERT_EQ(Tables.GetCount(), 30);
  for (int32_t Index = 0; Index < 30; ++Index) {
    const TExpected& E = Expected[Index];
    TORVBaseTable* Table = Tables.GetTable(Index);
    SCOPED_TRACE(StringToUtf8(E.Name));
    EXPECT_EQ(Table->GetName(), E.Name);
    EXPECT_TRUE(Table->GetSystemObject());
    EXPECT_TRUE(Table->GetReadOnly());
    EXPECT_TRUE(Table->GetDynamicCreation());
    // Opening the session creates the tables but runs no load; that waits for the first read.
    EXPECT_FALSE(Table->GetTableLoaded());
    EXPECT_TRUE(Table->GetTableLoadMethod());
    EXPECT_EQ(Table->GetAlwaysLoadTable(), E.AlwaysLoad);
    EXPECT_EQ(Table->GetNonCatalogTableLoad(), E.NonCatalog);
  }
  // The database itself stays read-only, and the table locks are its own.
  EXPECT_TRUE(Session->GetConfigDatabaseManager()->GetDatabase()->GetReadOnly());
  EXPECT_NE(Tables.GetTable(0)->GetLockSlot(), Tables.GetTable(1)->GetLockSlot());
}

TEST_F(ConfigTablesTest, ASessionWithoutConfigurationInformationHasAnEmptyConfigurationDatabase) {
  TORVLocalSessionManager* Session = LoggedIn(u"Bare", false);
  ASSERT_NE(Session->GetConfigDatabaseManager(), nullptr);
  EXPECT_EQ(ConfigTables(*Session).GetCount(), 0);
  // Only the code and the space after it are compared, so the wording of the error may change.
  EXPECT_EQ(ErrorOf([&] { Read(*Session, u"Users"); }).substr(0, 4), "401 ");
}

TEST_F(ConfigTablesTest, AConfigurationTableOpensWithItsColumnsAndNoRowsOfItsOwn) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Loads;
  CountLoads(*Session, u"Users", Loads);
  auto* Manager = static_cast<TORVTableManager*>(
      Session->GetConfigDatabaseManager()->OpenTableManager(u"", u"Users", false));
  // Opening the table was enough to run the load; no row had to be asked for.
  EXPECT_EQ(Loads.Count, 1);
  EXPECT_GT(Manager->GetColumns().GetCount(), 1);
  EXPECT_NE(Manager->GetColumns().FindByName(u"Name", false), nullptr);
  // The counting method adds no rows, and yet the columns are there, so they do not depend on what
  // the load method does.
  EXPECT_EQ(Manager->GetRowCount(), 0);
  Manager->Close(false, true, true);
  // Each session closes and drops its own copy.
  Session->Close();
  EXPECT_EQ(Session->GetConfigDatabaseManager(), nullptr);
}

// Tables read have files in the engine's memory under the session's folder,
// tables never read have none; closing the session leaves nothing there.
TEST_F(ConfigTablesTest, ClosingASessionDropsTheFilesOfTheTablesItReadAndNoOthersAreMade) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVFileManager& Memory = Engine->GetMemoryFileManager();
  // Lists the files of the tables a session has read. Names beginning with "ORVDatabase." are left
  // out, because the database has such files before any table is read.
  auto TableFiles = [&Memory](TORVLocalSessionManager& Owner) {
    TORVStringsList Names;
    Memory.GetFileNames(Owner.GetSessionFolder() + u"Configuration/*", true, Names);
    std::vector<std::string> Result;
    for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
      const std::string Name = StringToUtf8(Names.GetStrings(Index));
      // Searching backwards from position 0 can match only at the very start, so this is a test
      // for the prefix.
      if (Name.rfind("ORVDatabase.", 0) != 0) Result.push_back(Name);
    }
    return Result;
  };
  EXPECT_EQ(TableFiles(*Session), std::vector<std::string>{});
  Read(*Session, u"Users");
  Read(*Session, u"Databases");
  Read(*Other, u"Users");
  // The folder names are noted while the sessions are still open, for the searches made after each
  // has closed.
  const std::string Folder = StringToUtf8(Session->GetSessionFolder());
  const std::string OtherFolder = StringToUtf8(Other->GetSessionFolder());
  // Session has read two tables and Other only one of them, so Session must have more files.
  EXPECT_GT(TableFiles(*Session).size(), TableFiles(*Other).size());
  const std::vector<std::string> OtherFiles = TableFiles(*Other);
  EXPECT_FALSE(OtherFiles.empty());
  Session->Close();
  TORVStringsList Left;
  // The pattern covers the whole session folder, so the database's own files, which TableFiles
  // passes over, must be gone as well.
  Memory.GetFileNames(Utf8ToString(Folder) + u"*", true, Left);
  EXPECT_EQ(Left.GetCount(), 0);
  // The other session's copy stays until it closes too.
  EXPECT_EQ(TableFiles(*Other), OtherFiles);
  Other->Close();
  TORVStringsList OtherLeft;
  Memory.GetFileNames(Utf8ToString(OtherFolder) + u"*", true, OtherLeft);
  EXPECT_EQ(OtherLeft.GetCount(), 0);
}

// ----------------------------------------------------------------- loading

TEST_F(ConfigTablesTest, ALoadRunsAsSystemForTheRequesterAndOnlyWhenTheTableIsNotLoaded) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Loads;
  CountLoads(*Session, u"Users", Loads);
  Read(*Session, u"Users");
  Read(*Session, u"Users");
  EXPECT_EQ(Loads.Count, 1);
  // The two lists show the split between who asks and who runs: the load keeps the Administrator
  // as the requester but works with the rights of System.
  EXPECT_EQ(Loads.Requesters, std::vector<std::string>{"Administrator"});
  EXPECT_EQ(Loads.RunAs, std::vector<std::string>{"System"});
  TORVBaseTable* Users = ConfigTable(*Session, u"Users");
  EXPECT_TRUE(Users->GetTableLoaded());
  EXPECT_EQ(Users->GetTableLoadUserName(), u"Administrator");
  // The user stack and the guards are as before the load.
  EXPECT_EQ(Session->GetEffectiveUserName(), u"Administrator");
  EXPECT_EQ(Session->GetConfigTableManager(), nullptr);
  EXPECT_FALSE(Session->GetPopulatingConfigDatabase());
}

TEST_F(ConfigTablesTest, ATableLoadedForOneUserIsLoadedAgainForTheNextUserOfTheSession) {
  TORVLocalSessionManager* Session = LoggedIn();
  // Saved before the first read, because saving the configuration marks the tables as not loaded
  // and would otherwise add a load to the count.
  SaveUser(*Session, u"Bob");
  TLoads Loads;
  CountLoads(*Session, u"Users", Loads);
  Read(*Session, u"Users");
  Session->Logout();
  Session->Login(u"Bob", u"secret");
  Read(*Session, u"Users");
  Read(*Session, u"Users");
  // A name in another letter case is the same user.
  Session->Logout();
  Session->Login(u"BOB", u"secret");
  Read(*Session, u"Users");
  // Four reads give two loads: one for the Administrator and one for Bob. Bob's second read and
  // the read as BOB find the table already loaded for that user.
  EXPECT_EQ(Loads.Requesters, (std::vector<std::string>{"Administrator", "Bob"}));
}

TEST_F(ConfigTablesTest, AFailedLoadLeavesTheTableNotLoadedAndTheNextReadTriesAgain) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Loads;
  Loads.Fail = true;
  CountLoads(*Session, u"Roles", Loads);
  EXPECT_EQ(FailureOf([&] { Read(*Session, u"Roles"); }), "load failed");
  TORVBaseTable* Roles = ConfigTable(*Session, u"Roles");
  EXPECT_FALSE(Roles->GetTableLoaded());
  EXPECT_FALSE(Session->GetPopulatingConfigDatabase());
  // The load was running as System when it raised, so this shows that the user was put back on the
  // failing path too.
  EXPECT_EQ(Session->GetEffectiveUserName(), u"Administrator");
  // A refresh of a loaded table that fails also leaves it to be loaded.
  Loads.Fail = false;
  Read(*Session, u"Roles");
  EXPECT_TRUE(Roles->GetTableLoaded());
  // Marks the table as not loaded, so that the next read has to run the load; without it the read
  // would find the rows still good and never reach the failure.
  Session->ConfigChanged();
  Loads.Fail = true;
  EXPECT_EQ(FailureOf([&] { Read(*Session, u"Roles"); }), "load failed");
  EXPECT_FALSE(Roles->GetTableLoaded());
  Loads.Fail = false;
  Read(*Session, u"Roles");
  EXPECT_TRUE(Roles->GetTableLoaded());
  // The runs are the first failure, the successful retry, the failure after the change and the
  // last retry. Failed runs are counted as well.
  EXPECT_EQ(Loads.Count, 4);
}

TEST_F(ConfigTablesTest, ALoadMethodThatReadsAnotherTableDoesNotLoadIt) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Inner;
  CountLoads(*Session, u"Roles", Inner);
  int32_t Outer = 0;
  ConfigTable(*Session, u"Users")->SetTableLoadMethod([&](TORVBaseTable*) {
    ++Outer;
    // This read happens while the load of Users is under way, so Roles is opened as it stands and
    // its own load is left out.
    Read(*Session, u"Roles");
  });
  Read(*Session, u"Users");
  EXPECT_EQ(Outer, 1);
  EXPECT_EQ(Inner.Count, 0);
  // Had the inner read marked Roles as loaded, later statements would go on seeing it without
  // rows.
  EXPECT_FALSE(ConfigTable(*Session, u"Roles")->GetTableLoaded());
  Read(*Session, u"Roles");
  EXPECT_EQ(Inner.Count, 1);
}

// When a loaded table is loaded again, by its flags and the kind of read.
TEST_F(ConfigTablesTest, AManualRefreshReloadsOnlyTablesAlwaysLoadedOrChangedAtTheirSource) {
  struct TCase {
    const char16_t* Table;
    bool ManualRefresh;
    int32_t Loads;  // after a first plain read and three more reads
  };
  // A count of 1 is the first read alone, and 4 is that read plus one load for each of three
  // refreshes. Jobs and Backups load again on a refresh but not on a plain open, while Users and
  // LogEvents stay at 1 because nothing changed at their source.
  const TCase Cases[] = {
      {u"Users", false, 1},          {u"Users", true, 1},
      {u"Jobs", false, 1},           {u"Jobs", true, 4},
      {u"Backups", false, 1},        {u"Backups", true, 4},
      {u"SessionStatistics", true, 4}, {u"LogEvents", true, 1},
  };
  TORVLocalSessionManager* Session = LoggedIn();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Table) + (C.ManualRefresh ? " refreshed" : " opened"));
    TLoads Loads;
    CountLoads(*Session, C.Table, Loads);
    // The cases share one session, so a table may still be loaded from an earlier case, as Users
    // is in its second one. Clearing the mark makes the first read count.
    ConfigTable(*Session, C.Table)->SetTableLoaded(false);
    Read(*Session, C.Table);
    for (int32_t Round = 0; Round < 3; ++Round) Read(*Session, C.Table, C.ManualRefresh);
    EXPECT_EQ(Loads.Count, C.Loads);
  }
}

TEST_F(ConfigTablesTest, AUserAnotherSessionSavedShowsOnTheNextRefresh) {
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
  TLoads Loads;
  CountLoads(*Reader, u"Users", Loads);
  Read(*Reader, u"Users");
  // Nothing changed: a refresh reads the file's header and keeps the rows.
  Read(*Reader, u"Users", true);
  EXPECT_EQ(Loads.Count, 1);
  SaveUser(*Writer, u"Carol");
  // A plain open does not look at the configuration file; a statement's
  // refresh does, and the table is loaded from what it read.
  Read(*Reader, u"Users");
  EXPECT_EQ(Loads.Count, 1);
  Read(*Reader, u"Users", true);
  EXPECT_EQ(Loads.Count, 2);
  // The refresh brought the session's configuration up to date, not just the rows of the table.
  EXPECT_NE(Reader->GetConfig()->GetUsers().FindByName(u"Carol", false), nullptr);
}

TEST_F(ConfigTablesTest, SavingTheConfigurationMarksEveryTableNotLoadedWhileAUserIsLoggedIn) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Users;
  TLoads Databases;
  CountLoads(*Session, u"Users", Users);
  CountLoads(*Session, u"Databases", Databases);
  Read(*Session, u"Users");
  Read(*Session, u"Databases");
  SaveUser(*Session, u"Dave");
  EXPECT_FALSE(ConfigTable(*Session, u"Users")->GetTableLoaded());
  EXPECT_FALSE(ConfigTable(*Session, u"Databases")->GetTableLoaded());
  Read(*Session, u"Users");
  EXPECT_EQ(Users.Count, 2);
  // Databases was marked but not read again: marking a table does not load it, it only makes the
  // next read do so.
  EXPECT_EQ(Databases.Count, 1);
  // Logged out, a change marks nothing: the next user's login reloads by
  // name anyway.
  Session->Logout();
  Session->ConfigChanged();
  // The mark stays, although the rows were loaded for a user who has left. A login under another
  // name is caught by the name stored with the load.
  EXPECT_TRUE(ConfigTable(*Session, u"Users")->GetTableLoaded());
}

TEST_F(ConfigTablesTest, ANewLogEventMarksOnlyLogEventsNotLoaded) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Events;
  TLoads Users;
  CountLoads(*Session, u"LogEvents", Events);
  CountLoads(*Session, u"Users", Users);
  Read(*Session, u"LogEvents");
  Read(*Session, u"Users");
  // The session's own event marks the table directly, which is why the plain read below already
  // loads it again.
  Session->LogEvent(0, 1, 0, u"Something happened");
  EXPECT_FALSE(ConfigTable(*Session, u"LogEvents")->GetTableLoaded());
  EXPECT_TRUE(ConfigTable(*Session, u"Users")->GetTableLoaded());
  Read(*Session, u"LogEvents");
  EXPECT_EQ(Events.Count, 2);

  // Another session's event is noticed by a refresh, through the log; a
  // plain open does not read the log.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  Other->LogEvent(0, 1, 0, u"Elsewhere");
  Read(*Session, u"LogEvents");
  EXPECT_EQ(Events.Count, 2);
  Read(*Session, u"LogEvents", true);
  EXPECT_EQ(Events.Count, 3);
  // The first refresh took in the other session's event, so a second one finds nothing new in the
  // log and keeps the rows.
  Read(*Session, u"LogEvents", true);
  EXPECT_EQ(Events.Count, 3);
  EXPECT_EQ(Users.Count, 1);
}

TEST_F(ConfigTablesTest, ATableMarkedByNameIsLoadedAgainAndAnUnknownNameMarksNothing) {
  TORVLocalSessionManager* Session = LoggedIn();
  TLoads Loads;
  CountLoads(*Session, u"Files", Loads);
  Read(*Session, u"Files");
  // A name that fits no table is passed over without an error.
  Session->ConfigTableChanged(u"nothing");
  EXPECT_TRUE(ConfigTable(*Session, u"Files")->GetTableLoaded());
  // The table is found whatever the letter case of the name, so FILES marks Files.
  Session->ConfigTableChanged(u"FILES");
  EXPECT_FALSE(ConfigTable(*Session, u"Files")->GetTableLoaded());
  Read(*Session, u"Files");
  EXPECT_EQ(Loads.Count, 2);
}

// ----------------------------------------------------------------- modules

class ConfigModuleTest : public ConfigTablesTest {
 protected:
  // Library added to Session's configuration in memory as module "m".
  static TORVModule* AddModule(TORVLocalSessionManager& Session, const TORVString& Library) {
    // The module is added in memory and not saved, so another session does not see it. A test with
    // two sessions adds one to each, and their locks meet only if both configurations hand out the
    // same slot.
    TORVConfig& Config = *Session.GetConfig();
    auto Module = std::make_unique<TORVModule>(&Config);
    Module->SetName(u"m");
    // The empty u"" literal gives its prefix to the plain literals next to it, so that the
    // directory macro becomes part of a char16_t string.
    Module->SetPath(u"" ORV_TEST_MODULE_DIR "/" + Library + u".so");
    Module->SetLockSlot(Config.GetNewModuleLockSlot());
    Config.GetModules().Add(Module.get());
    // The pointer is given up only after Add has returned; if an earlier step raises, the module
    // is still freed here.
    return Module.release();
  }

  static int32_t Call(TORVLocalSessionManager& Session, int32_t ID, intptr_t Data, int32_t DataSize) {
    // DataSize goes in as the size of the buffer and comes back as the answer, which is what the
    // tests compare. Data is a buffer for IDs 1 and 2, a percentage for 3 and a text for 4 and 5.
    Session.ModuleCallback(nullptr, ID, Data, DataSize);
    return DataSize;
  }
};

TEST_F(ConfigModuleTest, APathIsGivenInBytesOfTheCharacterSetOnlyIntoABufferLargeEnough) {
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    SCOPED_TRACE(CharacterSet);
    UseCharacterSet(CharacterSet);
    TORVLocalSessionManager* Session = LoggedIn(CharacterSet == CharacterSetAnsi ? u"Ansi" : u"Unicode");
    for (int32_t ID : {1, 2}) {
      SCOPED_TRACE(ID);
      const TORVString Path =
          ID == 1 ? Session->GetSettings().GetConfigPath() : Session->GetSettings().GetTempTablesPath();
      ASSERT_FALSE(Path.empty());
      // Sizes are in bytes, not characters: a path of 10 characters needs 20 bytes in Unicode and
      // 10 in ANSI.
      const int32_t Unit = CharacterSet == CharacterSetAnsi ? 1 : 2;
      const int32_t Needed = static_cast<int32_t>(Path.size()) * Unit;
      // With no buffer the call only reports the size needed, whatever size was passed in.
      EXPECT_EQ(Call(*Session, ID, 0, 7), Needed);

      // Guard bytes on both sides show what was written.
      std::vector<uint8_t> Buffer(static_cast<std::size_t>(Needed) + 8, 0xAB);
      const auto Data = reinterpret_cast<intptr_t>(Buffer.data() + 4);
      // One byte short, the size comes back unchanged and nothing is written, not even the part
      // that would fit.
      EXPECT_EQ(Call(*Session, ID, Data, Needed - 1), Needed - 1);
      EXPECT_EQ(std::vector<uint8_t>(Buffer.size(), 0xAB), Buffer);

      EXPECT_EQ(Call(*Session, ID, Data, Needed), Needed);
      TORVString Got;
      if (CharacterSet == CharacterSetAnsi) {
        // The bytes are unsigned, so one above 127 widens to the same value and does not turn
        // negative.
        for (int32_t Index = 0; Index < Needed; ++Index) Got += static_cast<char16_t>(Buffer[4 + Index]);
      } else {
        Got.resize(Path.size());
        std::memcpy(Got.data(), Buffer.data() + 4, static_cast<std::size_t>(Needed));
      }
      EXPECT_EQ(Got, Path);
      // This is the first byte after the path. It stays as it was, so a module must go by the size
      // and not look for a zero.
      EXPECT_EQ(Buffer[static_cast<std::size_t>(Needed) + 4], 0xAB) << "no terminator";
      EXPECT_EQ(Buffer[3], 0xAB);
    }
  }
}

TEST_F(ConfigModuleTest, ProgressAnswersWhetherToGoOnAndUnknownIDsChangeNothing) {
  TORVLocalSessionManager* Session = LoggedIn();
  std::vector<int32_t> Percents;
  bool Cancel = false;
  // Continue is left as it came unless the test wants to stop, so the handler also shows that
  // going on is the default.
  Session->SetOnProgress([&](int32_t PercentDone, bool& Continue) {
    Percents.push_back(PercentDone);
    if (Cancel) Continue = false;
  });
  // Inside an operation the percentage reaches the user's handler.
  Session->StartProgress();
  // The answer replaces the size: 1 means go on and 0 means stop. The 9 passed in is neither, so
  // an answer that was never written would show.
  EXPECT_EQ(Call(*Session, 3, 40, 9), 1);
  Cancel = true;
  EXPECT_EQ(Call(*Session, 3, 60, 9), 0);
  // The 0 comes from StartProgress, which reports once before the module does; 40 and 60 are the
  // two calls above.
  EXPECT_EQ(Percents, (std::vector<int32_t>{0, 40, 60}));
  Cancel = false;
  Session->EndProgress();
  // Outside one, only whether to stop.
  bool Abort = false;
  // With no operation running, the answer comes from this handler, and the percentage passed along
  // does not matter.
  Session->SetOnAbortCheck([&](bool& Continue) { Continue = !Abort; });
  EXPECT_EQ(Call(*Session, 3, 10, 9), 1);
  Abort = true;
  EXPECT_EQ(Call(*Session, 3, 10, 9), 0);
  Abort = false;
  // The IDs 0 and 6 lie just outside the known range of 1 to 5. The size stays at 17, so nothing
  // was answered.
  for (int32_t ID : {0, 6, -1, 1000}) EXPECT_EQ(Call(*Session, ID, 12345, 17), 17) << ID;
}

TEST_F(ConfigModuleTest, StatusAndLogTextsReachTheSessionInItsCharacterSet) {
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    SCOPED_TRACE(CharacterSet);
    UseCharacterSet(CharacterSet);
    TORVLocalSessionManager* Session = LoggedIn(CharacterSet == CharacterSetAnsi ? u"Ansi" : u"Unicode");
    std::vector<std::string> Status;
    std::vector<std::string> Logged;
    Session->SetOnStatusMessage([&](const TORVString& Msg) { Status.push_back(StringToUtf8(Msg)); });
    Session->SetOnLogMessage([&](const TORVString& Msg) { Logged.push_back(StringToUtf8(Msg)); });
    // The same word in both forms: the last letter is the single byte E9 in ANSI and one 16-bit
    // unit in Unicode. Either way the handlers must receive text whose UTF-8 form ends in the
    // bytes C3 A9.
    const std::string Ansi = "caf\xE9";
    const std::u16string Wide = u"caf\u00E9";
    const intptr_t Text = CharacterSet == CharacterSetAnsi ? reinterpret_cast<intptr_t>(Ansi.c_str())
                                                           : reinterpret_cast<intptr_t>(Wide.c_str());
    // The size passed is 0, so the length of the text has to be found from its terminating zero,
    // which c_str provides.
    Call(*Session, 4, Text, 0);
    Call(*Session, 5, Text, 0);
    EXPECT_EQ(Status, std::vector<std::string>{"caf\xC3\xA9"});
    EXPECT_EQ(Logged, std::vector<std::string>{"caf\xC3\xA9"});
  }
}

TEST_F(ConfigModuleTest, ALoadedModuleAsksForItsPathsThroughTheSession) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVModule* Module = AddModule(*Session, u"orvtm_routine");
  std::vector<TORVString> Status;
  Session->SetOnStatusMessage([&](const TORVString& Msg) { Status.push_back(Msg); });
  Module->LoadModule(ModuleTypeRoutines);
  TORVModuleHandle Handle = Module->OpenModule();
  // The parameters use the session's character set.
  TORVParamValues Params(Session->GetCharacterSet());
  Module->CallRoutine(Handle, u"ConfigPath", Params);
  Module->CallRoutine(Handle, u"TempPath", Params);
  Module->CloseModule(Handle);
  Module->UnloadModule();
  // The module sends each path it was given as a status message, so the list follows the order of
  // the two routine calls.
  EXPECT_EQ(Status, (std::vector<TORVString>{Session->GetSettings().GetConfigPath(),
                                             Session->GetSettings().GetTempTablesPath()}));
}

TEST_F(ConfigModuleTest, ALoadedModuleIsHeldSharedUntilItsUseCountIsBackAtZero) {
  TORVLocalSessionManager* User = LoggedIn(u"User");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVModule* Used = AddModule(*User, u"orvtm_routine");
  TORVModule* Locked = AddModule(*Other, u"orvtm_routine");
  // The two modules are separate objects in separate sessions. Their locks can conflict only
  // because both have the same slot, and without that the checks below would prove nothing.
  ASSERT_EQ(Used->GetLockSlot(), Locked->GetLockSlot());
  // Takes the exclusive lock and gives it back at once, so that the probe leaves nothing behind
  // when it succeeds.
  const auto LockExclusive = [&] {
    return ErrorOf([&] {
      Other->GetLockManager()->LockObject(Locked, ltExclusive, 100);
      Other->GetLockManager()->UnlockObject(Locked, ltExclusive);
    });
  };
  // Loaded twice, the module has a use count of 2. The first unload brings it to 1 and the shared
  // lock stays; the second brings it to 0 and the lock is released.
  Used->LoadModule(ModuleTypeRoutines);
  Used->LoadModule(ModuleTypeRoutines);
  EXPECT_EQ(LockExclusive().substr(0, 4), "300 ");
  Used->UnloadModule();
  EXPECT_EQ(LockExclusive().substr(0, 4), "300 ");
  Used->UnloadModule();
  EXPECT_EQ(LockExclusive(), "no error");

  // A session that holds the module exclusively (an ALTER or DROP of it)
  // loads it under that lock and keeps it.
  Other->GetLockManager()->LockObject(Locked, ltExclusive, 100);
  Locked->LoadModule(ModuleTypeRoutines);
  Locked->UnloadModule();
  // Unloading must not give up a lock that loading did not take; it still belongs to the statement
  // that locked the module.
  EXPECT_TRUE(Locked->GetLockState().Contains(lsExclusiveLocked));
  EXPECT_EQ(ErrorOf([&] { Used->LoadModule(ModuleTypeRoutines); }).substr(0, 4), "300 ");
  Other->GetLockManager()->UnlockObject(Locked, ltExclusive);
  // The failed load above must not have raised the use count or left a lock, or this load and
  // unload would not pair up.
  Used->LoadModule(ModuleTypeRoutines);
  Used->UnloadModule();
}

// The same across processes, which only the lock file coordinates. The
// child is forked before anything is locked, so that it starts without a
// copy of this process's lock table.
TEST_F(ConfigModuleTest, AnotherProcessCannotHoldALoadedModuleExclusively) {
  const TORVString Path = FolderName();
  // The two processes take turns. The child sends 'r' when its session is ready, then tries the
  // lock once for each signal: first while the parent has the module loaded, then after it was
  // unloaded. A last signal lets it finish.
  test::ChildProcess Child([Path](test::ChildProcess& Self) {
    auto ChildEngine = test::NewFaultEngine(Path);
    auto* Other = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    Other->Open(u"Child", u"Other", u"");
    Other->Login(AdminName, AdminPassword);
    TORVModule* Locked = AddModule(*Other, u"orvtm_routine");
    Self.Tell('r');
    Self.Await();
    // Gives the outcome as one character for the parent: 'y' if the lock was granted, 'x' if it
    // was refused with error 300 and '?' for any other error.
    const auto Attempt = [&] {
      const std::string Error = ErrorOf([&] {
        Other->GetLockManager()->LockObject(Locked, ltExclusive, 100);
        Other->GetLockManager()->UnlockObject(Locked, ltExclusive);
      });
      return Error == "no error" ? 'y' : Error.substr(0, 4) == "300 " ? 'x' : '?';
    };
    Self.Tell(Attempt());
    Self.Await();
    Self.Tell(Attempt());
    Self.Await();
    // The session is freed by hand, before ChildEngine goes out of scope and takes the engine with
    // it.
    FreeSessionManager(Other);
  });
  // Waiting here lets the child finish opening its session before the parent opens one on the same
  // folder.
  ASSERT_EQ(Child.Expect(), 'r');
  TORVLocalSessionManager* User = LoggedIn(u"User");
  TORVModule* Used = AddModule(*User, u"orvtm_routine");
  Used->LoadModule(ModuleTypeRoutines);
  Child.Go();
  EXPECT_EQ(Child.Expect(), 'x');
  Used->UnloadModule();
  Child.Go();
  EXPECT_EQ(Child.Expect(), 'y');
  Child.Go();
  // Also shows that the child got through its own clean-up and ended without an error.
  EXPECT_EQ(Child.Finish(), 0);
}

TEST_F(ConfigModuleTest, ALibraryThatCannotBeSetUpIsLoggedAndReleased) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVModule* Module = AddModule(*Session, u"orvtm_routine");
  TORVModule* Locked = AddModule(*Other, u"orvtm_routine");
  // The events as the module raises them around a library whose entry
  // points cannot be set up.
  Session->ModuleLoad(Module);
  EXPECT_TRUE(Module->GetLockState().Contains(lsSharedLocked));
  // Stands in for the failure of the load begun above, and so has to release the shared lock that
  // ModuleLoad took.
  Session->ModuleLoadError(Module, EORVException(202, u"An error occurred with the module m (no entry points)"));
  EXPECT_FALSE(Module->GetLockState().Contains(lsSharedLocked));
  // The lock state above is only what the module object says of itself; this asks the lock manager
  // from a second session.
  EXPECT_EQ(ErrorOf([&] {
              Other->GetLockManager()->LockObject(Locked, ltExclusive, 100);
              Other->GetLockManager()->UnlockObject(Locked, ltExclusive);
            }),
            "no error");
  std::vector<std::string> Logged;
  // Other stored events are passed over by category and function code, so that the comparison can
  // ask for exactly one entry.
  for (const test::TStoredEvent& Event : test::StoredEvents(*Session))
    if (Event.Category == 2 && Event.FunctionCode == 1) Logged.push_back(Event.Description);
  EXPECT_EQ(Logged, std::vector<std::string>{"An error occurred with the module m (no entry points)"});
}

TEST_F(ConfigModuleTest, ModuleErrorNamesTheModuleAndTheDetail) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVModule* Module = AddModule(*Session, u"orvtm_routine");
  // The detail is set in parentheses behind the name of the module, the same form that the load
  // error above has.
  EXPECT_EQ(ErrorOf([&] { Session->ModuleError(Module, u"The module m is not a valid Orvenmark module"); }),
            "202 An error occurred with the module m (The module m is not a valid Orvenmark module)");
}

// -------------------------------------------------------------- collations

TEST_F(ConfigTablesTest, TheInformationCollationRenamesColumnCollationsAndKeepsTheirFlags) {
  TORVLocalSessionManager* Session = LoggedIn();
  std::vector<std::string> Status;
  Session->SetOnStatusMessage([&](const TORVString& Msg) { Status.push_back(StringToUtf8(Msg)); });
  TORVConfig& Config = *Session->GetConfig();
  // The first collation is the binary one of the character set, so at least one more is needed to
  // have a locale to test with.
  ASSERT_GT(Config.GetCollations().GetCount(), 1);
  auto* Locale = static_cast<TORVCollation*>(Config.GetCollations().GetObjects(1));
  const TORVString LocaleName = Locale->GetName();

  EXPECT_EQ(Session->GetInformationCollationName(CaseInsensitive), u"UNI_CI");
  struct TCase {
    TORVString Setting;
    int32_t ID;
    TORVString Expected;
  };
  // The setting decides the name and the ID only the suffix. The setting "ansi" is matched without
  // regard to letter case and gives the collation's own spelling, ANSI, while an empty setting
  // falls back to UNI. A locale's own ID carries no case flag and so adds no suffix.
  const TCase Cases[] = {
      {u"ANSI", CaseInsensitive, u"ANSI_CI"},
      {u"ansi", 0, u"ANSI"},
      {u"UNI", CaseInsensitive, u"UNI_CI"},
      {LocaleName, CaseInsensitive, LocaleName + u"_CI"},
      {LocaleName, Locale->GetID(), LocaleName},
      {u"", CaseInsensitive, u"UNI_CI"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Setting) + " " + std::to_string(C.ID));
    Status.clear();
    Session->SetInformationCollation(C.Setting);
    // The setting is kept as it was typed, so "ansi" reads back as "ansi" although the name built
    // from it is ANSI.
    EXPECT_EQ(Session->GetInformationCollation(), C.Setting);
    EXPECT_EQ(Session->GetInformationCollationName(C.ID), C.Expected);
    // The catalog builds information columns through the same name.
    EXPECT_EQ(Config.DoGetInformationCollationName(C.ID), C.Expected);
    EXPECT_EQ(Status, std::vector<std::string>{"The information collation setting was set successfully"});
  }
}

TEST_F(ConfigTablesTest, AnUnknownInformationCollationFailsAndKeepsTheSetting) {
  TORVLocalSessionManager* Session = LoggedIn();
  // A setting other than the default comes first, since a failure that reset it would otherwise
  // look the same as one that kept it.
  Session->SetInformationCollation(u"ANSI");
  EXPECT_EQ(ErrorOf([&] { Session->SetInformationCollation(u"NoSuchCollation"); }).substr(0, 4), "401 ");
  EXPECT_EQ(Session->GetInformationCollation(), u"ANSI");
  EXPECT_EQ(Session->GetInformationCollationName(CaseInsensitive), u"ANSI_CI");
}

TEST_F(ConfigTablesTest, SettingTheInformationCollationMarksEveryOpenDatabasesInformationTables) {
  TORVLocalSessionManager* Session = LoggedIn();
  // The configuration database's own information table, as if loaded.
  TORVCatalog& Catalog = *Session->GetConfigDatabaseManager()->GetCatalog();
  ASSERT_NE(Catalog.GetInformationSchema(), nullptr);
  TORVBaseTables& Information = Catalog.GetInformationSchema()->GetBaseTables();
  auto* Added = static_cast<TORVBaseTable*>(Information.FindByName(u"Tables", true));
  // Set by hand: the test needs only the mark, not any rows, to see whether the new setting clears
  // it.
  Added->SetTableLoaded(true);
  Session->SetInformationCollation(u"UNI");
  EXPECT_FALSE(Added->GetTableLoaded());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// ------------------------------------------------------ rows of the tables

TEST_F(ConfigTablesTest, DataTypesListsTheBuiltInTypesInOrderWithTheirBinarySizes) {
  const char* const Names[] = {
      "Char", "VarChar", "GUID", "Byte", "VarByte", "BLOB", "CLOB", "Boolean", "SmallInt", "Integer", "BigInt",
      "Float", "Decimal", "Date", "Time", "Timestamp", "Interval Year", "Interval Year To Month",
      "Interval Month", "Interval Day", "Interval Day To Hour", "Interval Day To Minute", "Interval Day To Second",
      "Interval Day To MSecond", "Interval Hour", "Interval Hour To Minute", "Interval Hour To Second",
      "Interval Hour To MSecond", "Interval Minute", "Interval Minute To Second", "Interval Minute To MSecond",
      "Interval Second", "Interval Second To MSecond", "Interval MSecond"};
  TORVLocalSessionManager* Session = LoggedIn();
  // The qualified name is needed because the variable being declared is also called Rows and hides
  // the function from its own initializer.
  const std::vector<std::string> Rows = ConfigTablesTest::Rows(*Session, u"DataTypes", {u"Name", u"BinarySize"});
  // Stops here on a different count, since the loop below uses the row numbers as indexes into
  // Names, which has 34 entries.
  ASSERT_EQ(Rows.size(), 34u);
  for (std::size_t Index = 0; Index < Rows.size(); ++Index)
    EXPECT_EQ(Rows[Index].substr(0, Rows[Index].find(',')), Names[Index]) << Index;
  // Positions count from 0, so 15 is the sixteenth name, Timestamp. VarChar shows a binary size of
  // 0.
  const std::pair<std::size_t, const char*> Sizes[] = {
      {1, "VarChar,0"}, {15, "Timestamp,8"}, {16, "Interval Year,4"}, {19, "Interval Day,8"}};
  for (const auto& [Index, Expected] : Sizes) EXPECT_EQ(Rows[Index], Expected);
}

TEST_F(ConfigTablesTest, CollationsBeginWithTheBinaryCollationOfTheCharacterSet) {
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    SCOPED_TRACE(CharacterSet);
    // Unicode is the default of the fixture, so only ANSI needs an engine of its own, with a
    // configuration made in that character set.
    if (CharacterSet == CharacterSetAnsi) UseCharacterSet(CharacterSet);
    TORVLocalSessionManager* Session = LoggedIn(CharacterSet == CharacterSetAnsi ? u"Ansi" : u"Unicode");
    const std::vector<std::string> Rows = ConfigTablesTest::Rows(*Session, u"Collations", {u"Name", u"Description"});
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(Rows.front(), CharacterSet == CharacterSetAnsi ? "ANSI,ANSI (Binary)" : "UNI,Unicode (Binary)");
    EXPECT_EQ(static_cast<int32_t>(Rows.size()), Session->GetConfig()->GetCollations().GetCount());
  }
}

TEST_F(ConfigTablesTest, UsersShowsWhatTheUserReadingItMaySeeAfterEachLogin) {
  TORVLocalSessionManager* Session = LoggedIn();
  SaveUser(*Session, u"Bob");
  const std::vector<std::string> Everyone{"System", "Administrator", "Bob"};
  EXPECT_EQ(Rows(*Session, u"Users", {u"Name"}), Everyone);
  Session->Logout();
  Session->Login(u"Bob", u"secret");
  // The rows depend on who reads: the Administrator sees all three users and Bob only himself.
  // This holds only because the login under another name made the table load again.
  EXPECT_EQ(Rows(*Session, u"Users", {u"Name"}), std::vector<std::string>{"Bob"});
  Session->Logout();
  Session->Login(AdminName, AdminPassword);
  EXPECT_EQ(Rows(*Session, u"Users", {u"Name"}), Everyone);
}

TEST_F(ConfigTablesTest, UsersAndLogEventsShowWhatOtherSessionsAddedOnTheNextRefresh) {
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
  EXPECT_EQ(Rows(*Reader, u"Users", {u"Name"}), (std::vector<std::string>{"System", "Administrator"}));
  // Counted beforehand, because the log may already have events from the sessions opened above.
  const std::size_t Events = Rows(*Reader, u"LogEvents", {u"Description"}).size();
  SaveUser(*Writer, u"Carol");
  Writer->LogEvent(0, 1, 0, u"Written elsewhere");
  // Rows opens the table plainly and would still find the old ones, so the refresh has to come
  // first.
  Read(*Reader, u"Users", true);
  EXPECT_EQ(Rows(*Reader, u"Users", {u"Name"}), (std::vector<std::string>{"System", "Administrator", "Carol"}));
  Read(*Reader, u"LogEvents", true);
  const std::vector<std::string> After = Rows(*Reader, u"LogEvents", {u"Description"});
  ASSERT_EQ(After.size(), Events + 1);
  EXPECT_EQ(After.back(), "Written elsewhere");
  // The reader's own event shows on the next open.
  Reader->LogEvent(0, 1, 0, u"Written here");
  // No refresh is needed this time, since a session's own event marks its LogEvents table as not
  // loaded.
  EXPECT_EQ(Rows(*Reader, u"LogEvents", {u"Description"}).back(), "Written here");
}

TEST_F(ConfigTablesTest, ABackupsStoreThatCannotBeOpenedFailsTheNextReadOfBackupsWithTheStoresError) {
  TORVLocalSessionManager* Session = LoggedIn();
  // No backups store is set yet, and the table is then empty rather than in error.
  EXPECT_TRUE(Rows(*Session, u"Backups", {u"Name"}).empty());
  TORVConfig& Config = *Session->GetConfig();
  auto Store = std::make_unique<TORVStore>(&Config, Config.GetAdminUser());
  // A local store whose folder is a plain file.
  test::WriteBytes(Folder() / "plain", "not a folder");
  Store->SetName(u"gone");
  Store->SetStoreType(1);
  Store->SetPath(PathName("plain"));
  Store->SetLockSlot(Config.GetNewStoreLockSlot());
  Config.GetStores().Add(Store.get());
  // The configuration holds the store from here on, so the smart pointer gives it up. The
  // privileges are granted once the store has been added.
  Store.release()->GrantDefaultPrivileges();
  // The expected error is taken from opening the store directly, so the test does not depend on
  // its wording.
  const std::string OpenError = ErrorOf([&] { Session->OpenStore(u"gone", ltShared, false); });
  ASSERT_NE(OpenError, "no error");
  Session->SetBackupsStore(u"gone");
  EXPECT_EQ(ErrorOf([&] { Rows(*Session, u"Backups", {u"Name"}); }), OpenError);
  // The failure must not pass for an empty list: the table stays not loaded, and the next read
  // tries the store again.
  EXPECT_FALSE(ConfigTable(*Session, u"Backups")->GetTableLoaded());
  // Cleared, the setting lists nothing again.
  Session->SetBackupsStore(u"");
  EXPECT_TRUE(Rows(*Session, u"Backups", {u"Name"}).empty());
}

}  // namespace
}  // namespace orv
