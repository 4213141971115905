/*
 * Drives the session manager's configuration statements (databases, stores, users, roles, jobs and
 * the rest) through its methods rather than SQL. A statement is either one call, such as a drop or
 * rename, or a Begin that hands out a definition which End stores and Cancel gives up. Outcomes
 * are read from the error text, the status messages gathered in Sent, the update state of the
 * configuration manager and the configuration file itself. Stored results are often read back
 * through a second session, and child processes with an engine of their own supply competition for
 * the locks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvmodule.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvliteral.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvstubdbmgr.h"

namespace orv {
namespace {

using test::AlterDatabase;
using test::CreateDatabase;
using test::ErrorOf;
using test::ReadBytes;

namespace fs = std::filesystem;

using ConfigDDLDatabases = test::ConfigDDLTest;
using ConfigDDLGuards = test::ConfigDDLTest;

// ---------------------------------------------------------------------------
// Guards

TEST_F(ConfigDDLGuards, EveryKindRefusesInOrderWithTheStatementTextAndLeavesTheFile) {
  // This test creates just d and s. Statements that name u, r or j still expect the guard's
  // message and not a "does not exist" error, so the guards must run before any name is looked up.
  CreateDatabase(*Watched(), u"d", u"d");
  test::CreateStore(*Watched(u"Stores"), u"s", u"s");
  // Text is expected output, not SQL that gets run: the refusal must quote it in brackets, letter
  // for letter. Run is the call that has to produce it.
  struct TStatement {
    std::string Text;
    std::function<void(TORVLocalSessionManager&)> Run;
  };
  // A new statement kind is covered by adding a row. The 29 rows run once for each of the three
  // logins below, 87 refusals in all.
  const std::vector<TStatement> Statements = {
      {"CREATE DATABASE n", [](auto& S) { CreateDatabase(S, u"n", u"n"); }},
      {"ALTER DATABASE d", [](auto& S) { AlterDatabase(S, u"d", [](auto& D) { D.SetPath(u"x"); }); }},
      {"DROP DATABASE d", [](auto& S) { S.DropDatabase(u"d", false); }},
      {"RENAME DATABASE d TO e", [](auto& S) { S.RenameDatabase(u"d", u"e"); }},
      {"CREATE STORE n", [](auto& S) { test::CreateStore(S, u"n", u"n"); }},
      {"ALTER STORE s", [](auto& S) { test::AlterStore(S, u"s", [](auto& T) { T.SetPath(u"x"); }); }},
      {"DROP STORE s", [](auto& S) { S.DropStore(u"s", false); }},
      {"RENAME STORE s TO t", [](auto& S) { S.RenameStore(u"s", u"t"); }},
      {"CREATE USER n", [](auto& S) { test::CreateUser(S, u"n"); }},
      {"ALTER USER u", [](auto& S) { test::AlterUser(S, u"u", {}); }},
      {"DROP USER u", [](auto& S) { S.DropUser(u"u"); }},
      {"RENAME USER u TO v", [](auto& S) { S.RenameUser(u"u", u"v"); }},
      {"CREATE ROLE n", [](auto& S) { test::CreateRole(S, u"n"); }},
      {"ALTER ROLE r", [](auto& S) { test::AlterRole(S, u"r", {}); }},
      {"DROP ROLE r", [](auto& S) { S.DropRole(u"r"); }},
      {"RENAME ROLE r TO q", [](auto& S) { S.RenameRole(u"r", u"q"); }},
      {"GRANT r TO u", [](auto& S) { S.GrantRole(u"u", u"r"); }},
      {"REVOKE r FROM u", [](auto& S) { S.RevokeRole(u"u", u"r"); }},
      {"GRANT Select ON d TO u", [](auto& S) { S.GrantPrivilege(u"u", u"d", otDatabase, PrivilegeSelect); }},
      {"REVOKE All ON s FROM u", [](auto& S) { S.RevokePrivilege(u"u", u"s", otStore, PrivilegeAll); }},
      {"CREATE JOB n", [](auto& S) { test::CreateJob(S, u"n"); }},
      {"ALTER JOB j", [](auto& S) { test::AlterJob(S, u"j", {}); }},
      {"DROP JOB j", [](auto& S) { S.DropJob(u"j"); }},
      {"RENAME JOB j TO k", [](auto& S) { S.RenameJob(u"j", u"k"); }},
      {"RESET JOB j", [](auto& S) { S.ResetJob(u"j"); }},
      {"CREATE MODULE n", [](auto& S) { test::RunCreate<TORVModule>(
                                            [&] { return S.BeginCreateModule(u"n"); }, {},
                                            [&](TORVModule* M) { S.EndCreateModule(M); },
                                            [&](TORVModule* M) { S.CancelCreateModule(M); }); }},
      {"ALTER TEXT FILTER f", [](auto& S) { test::RunCreate<TORVTextFilter>(
                                                [&] { return S.BeginAlterTextFilter(u"f"); }, {},
                                                [&](TORVTextFilter* F) { S.EndAlterTextFilter(F); },
                                                [&](TORVTextFilter* F) { S.CancelAlterTextFilter(F); }); }},
      {"DROP WORD GENERATOR w", [](auto& S) { S.DropWordGenerator(u"w"); }},
      {"RENAME MIGRATOR g TO h", [](auto& S) { S.RenameMigrator(u"g", u"h"); }},
  };
  // Every session's configuration is read-only as well, so that each
  // guard is seen to come before the ones after it.
  struct TWho {
    std::string Name;
    // Receives a session that is open but has nobody logged in, and brings it to the state under
    // test.
    std::function<void(TORVLocalSessionManager&)> LogIn;
    std::string Expected;  // before "(<statement>)"
  };
  // Each row expects the first guard it fails. Bob fails two, the administrator check and the
  // read-only check, and must be told 502; the administrator passes both user checks and gets as
  // far as 403.
  const std::vector<TWho> Whos = {
      {"nobody", [](auto&) {}, "500 A user must be logged in in order to perform this operation "},
      {"a plain user",
       [](auto& S) {
         // No update is opened around this, so bob lives in this session's memory alone; had he
         // reached the file, the byte comparison at the end of the loop would fail.
         test::AddUser(S, u"bob");
         S.Login(u"bob", u"secret");
       },
       "502 Administrator privileges are required to perform this operation "},
      {"an administrator", [](auto& S) { S.Login(test::AdminName, test::AdminPassword); },
       "403 The configuration ORVConfig is read-only and this operation cannot be performed "},
  };
  // Taken once, after the two creations, so that all the runs are held to the same bytes and a
  // change by one of them cannot become the baseline of the next.
  const std::string Before = ReadBytes(ConfigFile());
  for (const TWho& Who : Whos) {
    for (const TStatement& Statement : Statements) {
      SCOPED_TRACE(Who.Name + ": " + Statement.Text);
      // A new session for each run keeps the login, the read-only flag and bob from carrying over;
      // adding bob a second time to one session would clash with the first.
      TORVLocalSessionManager* Session = OpenSession(u"Guarded");
      Who.LogIn(*Session);
      // Comes after the login step, which may still have to add a user to this configuration.
      Session->GetConfig()->SetReadOnly(true);
      // Sent is emptied and the handler installed after the login, so whatever arrives comes from
      // the statement. A guard's refusal must send nothing, not even a failure message.
      Sent.clear();
      Session->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
      EXPECT_EQ(ErrorOf([&] { Statement.Run(*Session); }), Who.Expected + "(" + Statement.Text + ")");
      EXPECT_TRUE(Sent.empty());
      // A refused statement must not leave an update open, which would hold up later statements.
      EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
      FreeSession(Session);
      // Compared after the session is freed, so that a write made while closing would show as
      // well.
      EXPECT_EQ(ReadBytes(ConfigFile()), Before);
    }
  }
}

// ---------------------------------------------------------------------------
// Databases

TEST_F(ConfigDDLDatabases, CreateWritesTheDatabaseOwnedByItsCreator) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"Sales", u"sales");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Creating the database Sales...",
                                            "The database Sales was created successfully"}));
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"Sales"}));

  // The second session is opened after the creation and has its own configuration objects, so the
  // checks below see what was stored and not the creator's memory.
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  auto* Sales = static_cast<TORVDatabaseContainer*>(Reader->GetConfig()->GetDatabases().FindByName(u"Sales", true));
  EXPECT_EQ(Sales->GetPath(), u"sales");
  // A comparison of pointers: the stored owner must resolve to the user object inside Reader's own
  // configuration. It holds because both sessions are logged in as the same user.
  EXPECT_EQ(Sales->GetOwner(), Reader->GetCurrentUser());
  // Nothing is made on disk until the database opens.
  EXPECT_FALSE(fs::exists(Folder() / "sales"));
}

// Begin accepts the taken name and announces the creation; the clash surfaces at End, and the
// helper then cancels. That is why both a start message and a failure message are expected, unlike
// a refusal by a guard.
TEST_F(ConfigDDLDatabases, CreateOfATakenNameFailsAtEndAndTheCancelLeavesTheFile) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  // Counts the list in memory, which could keep the refused definition even though the file is
  // unchanged.
  const int32_t Count = Session->GetConfig()->GetDatabases().GetCount();
  // The message names the database that holds the name.
  EXPECT_EQ(ErrorOf([&] { CreateDatabase(*Session, u"D", u"other"); }), "400 The database d already exists");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Creating the database D...",
                                            "The creation of the database D did not complete"}));
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  EXPECT_EQ(Session->GetConfig()->GetDatabases().GetCount(), Count);
  // The update is over: the next statement runs.
  CreateDatabase(*Session, u"e", u"e");
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"d", "e"}));
}

TEST_F(ConfigDDLDatabases, RenameChecksOtherNamesOnlyAndRenamesNoFile) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  CreateDatabase(*Session, u"e", u"e");
  // A database gets its folder and files at its first open, so without this there would be no
  // files for a rename to disturb.
  TORVDatabaseManager* Opened = Session->OpenDatabase(u"d", ltShared);
  Session->CloseDatabase(Opened);
  const std::set<std::string> Files = {"ORVDatabase.ORVCat", "ORVDatabase.ORVLck"};

  // The cases run in order on one session, so each starts from the After of the one before: d
  // becomes D in the third row and D becomes f in the fourth.
  struct TCase {
    TORVString From, To;
    std::string Error;  // "no error" when it succeeds
    std::set<std::string> After;
  };
  // Names clash without regard to case, so E is taken by e. Renaming d to D meets no one but
  // itself and must pass.
  const std::vector<TCase> Cases = {
      {u"d", u"E", "400 The database e already exists", {"d", "e"}},
      {u"zz", u"y", "401 The database zz does not exist", {"d", "e"}},
      {u"d", u"D", "no error", {"D", "e"}},
      {u"D", u"f", "no error", {"e", "f"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.From + u" -> " + Case.To));
    const std::string Before = ReadBytes(ConfigFile());
    Sent.clear();
    EXPECT_EQ(ErrorOf([&] { Session->RenameDatabase(Case.From, Case.To); }), Case.Error);
    EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
    // Held to the exact spelling: after d is renamed to D the file must say D, although the two
    // count as the same name.
    EXPECT_EQ(DatabasesOnDisk(), Case.After);
    if (Case.Error != "no error") {
      EXPECT_EQ(ReadBytes(ConfigFile()), Before);
      // The failure message is required for a clash over the new name. For zz, whose lookup fails,
      // Sent may be empty, and back() on an empty vector is undefined.
      if (Case.Error.substr(0, 4) == "400 ") {
        EXPECT_EQ(Sent.back(), "The rename of the database " + StringToUtf8(Case.From) + " did not complete");
      }
      continue;
    }
    EXPECT_EQ(Sent.back(), "The database " + StringToUtf8(Case.To) + " was renamed successfully");
    auto* Renamed = Session->GetConfig()->GetDatabases().FindByName(Case.To, true);
    EXPECT_EQ(Renamed->GetName(), Case.To);
    EXPECT_EQ(Renamed->GetInternalName(), Case.To);
  }
  // The files stay where they were, and the renamed database opens there.
  EXPECT_EQ(test::FilesIn(Folder() / "d"), Files);
  TORVDatabaseManager* Renamed = Session->OpenDatabase(u"f", ltShared);
  // The folder comes from the stored path, which the rename leaves alone, so the database now
  // called f still resolves to the folder d.
  EXPECT_EQ(static_cast<TORVLocalDatabaseManager*>(Renamed)->GetFullPath(), FolderName() + u"d");
  Session->CloseDatabase(Renamed);
}

TEST_F(ConfigDDLDatabases, DropOfTheConfigurationDatabaseIsRefusedAndLeavesTheFile) {
  TORVLocalSessionManager* Session = Watched();
  const std::string Before = ReadBytes(ConfigFile());
  // The second spelling shows that the refusal does not depend on case; the messages still give
  // the name as the configuration spells it.
  for (const char16_t* Name : {u"Configuration", u"CONFIGURATION"}) {
    Sent.clear();
    EXPECT_EQ(ErrorOf([&] { Session->DropDatabase(Name, true); }),
              "200 This operation cannot be performed on the system database Configuration or any privileges "
              "granted to it");
    // This refusal comes after the drop has been announced, so it sends two messages, whereas the
    // login and privilege guards send none.
    EXPECT_EQ(Sent, (std::vector<std::string>{"Dropping the database Configuration...",
                                              "The drop of the database Configuration did not complete"}));
    EXPECT_EQ(ErrorOf([&] { Session->RenameDatabase(Name, u"c"); }).substr(0, 4), "200 ");
    EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  }
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  // It is still the session's own database.
  EXPECT_EQ(Session->GetConfig()->GetDatabases().FindByName(u"Configuration", false),
            Session->GetConfig()->GetConfigDatabase());
  EXPECT_TRUE(Session->GetConfigDatabaseManager()->GetOpened());
}

TEST_F(ConfigDDLDatabases, DropDeletesTheFilesUnlessKeptAndFreesTheManager) {
  // One round per value of KeepContents; FolderStays is what the disk must show afterwards.
  struct TCase {
    bool KeepContents;
    bool FolderStays;
  };
  for (const TCase Case : {TCase{false, false}, TCase{true, true}}) {
    SCOPED_TRACE(Case.KeepContents ? "kept" : "deleted");
    TORVLocalSessionManager* Session = Watched();
    CreateDatabase(*Session, u"d", u"d");
    // Opening once puts the catalog and lock files on disk, so that there is something to delete
    // or keep.
    TORVDatabaseManager* Opened = Session->OpenDatabase(u"d", ltShared);
    Session->CloseDatabase(Opened);
    // Counted after the open and close, when the session already has a manager for d, so the drop
    // must bring the number down by exactly one.
    const int32_t Managers = Session->GetDatabaseManagerCount();
    Sent.clear();
    Session->DropDatabase(u"d", Case.KeepContents);
    EXPECT_EQ(Sent, (std::vector<std::string>{"Dropping the database d...",
                                              "The database d was dropped successfully"}));
    EXPECT_EQ(Session->GetDatabaseManagerCount(), Managers - 1);
    EXPECT_EQ(fs::exists(Folder() / "d" / "ORVDatabase.ORVCat"), Case.FolderStays);
    // Checked apart from the catalog: a drop that deletes the contents must remove the emptied
    // folder too.
    EXPECT_EQ(fs::exists(Folder() / "d"), Case.FolderStays);
    EXPECT_EQ(DatabasesOnDisk(), std::set<std::string>());
    EXPECT_EQ(Session->GetConfig()->GetDatabases().FindByName(u"d", false), nullptr);
    // The session and any kept folder go before the next round, which creates d again from
    // nothing.
    FreeSession(Session);
    fs::remove_all(Folder() / "d");
  }
}

TEST_F(ConfigDDLDatabases, DropOfADatabaseInUseFailsWithTheLockErrorAndKeepsEverything) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVDatabaseManager* Held = Other->OpenDatabase(u"d", ltShared);
  const std::string Before = ReadBytes(ConfigFile());
  // Listed while the other session has the database open, so the files belonging to that open are
  // part of what must survive.
  const std::set<std::string> Files = test::FilesIn(Folder() / "d");
  Sent.clear();
  // A shared open elsewhere is enough to block the drop. The code alone is compared, since the
  // rest of the text describes the lock.
  EXPECT_EQ(ErrorOf([&] { Session->DropDatabase(u"d", false); }).substr(0, 4), "300 ");
  EXPECT_EQ(Sent.back(), "The drop of the database d did not complete");
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  EXPECT_EQ(test::FilesIn(Folder() / "d"), Files);
  // The definition must still be in the session's list as well as in the file; the second drop
  // below finds the database through it.
  EXPECT_NE(Session->GetConfig()->GetDatabases().FindByName(u"d", false), nullptr);
  Other->CloseDatabase(Held);
  // Once let go, the drop goes through.
  Session->DropDatabase(u"d", false);
  EXPECT_FALSE(fs::exists(Folder() / "d"));
}

// ---------------------------------------------------------------------------
// ALTER DATABASE

TEST_F(ConfigDDLDatabases, AlterWithoutTheFolderChangesOnlyTheConfiguration) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  Sent.clear();
  AlterDatabase(*Session, u"d", [](TORVDatabaseContainer& New) {
    New.SetPath(u"elsewhere");
    New.SetEncryptedCatalog(true);
    New.SetMaxSessionCount(7);
  });
  EXPECT_EQ(Sent, (std::vector<std::string>{"Altering the database d...",
                                            "The database d was altered successfully"}));
  // The database was never opened, so it has no catalog to rewrite. The new path and the
  // encryption flag must be stored without either folder coming into being.
  EXPECT_FALSE(fs::exists(Folder() / "d"));
  EXPECT_FALSE(fs::exists(Folder() / "elsewhere"));
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  auto* Altered = static_cast<TORVDatabaseContainer*>(Reader->GetConfig()->GetDatabases().FindByName(u"d", true));
  EXPECT_EQ(Altered->GetPath(), u"elsewhere");
  EXPECT_TRUE(Altered->GetEncryptedCatalog());
  EXPECT_EQ(Altered->GetMaxSessionCount(), 7);
}

TEST_F(ConfigDDLDatabases, AlterOfAMissingDatabaseCancelsWithNothingToFree) {
  TORVLocalSessionManager* Session = Watched();
  EXPECT_EQ(ErrorOf([&] { Session->BeginAlterDatabase(u"zz"); }), "401 The database zz does not exist");
  // The lookup fails before the alteration is announced, so there is no start message and no
  // update to close.
  EXPECT_TRUE(Sent.empty());
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  // With both arguments null, Cancel must neither raise nor report the failure of an alteration
  // that never began.
  TORVDatabaseContainer* NoDefinition = nullptr;
  // The evaluator's cancel after a failed Begin.
  Session->CancelAlterDatabase(nullptr, NoDefinition);
  EXPECT_TRUE(Sent.empty());
}

TEST_F(ConfigDDLDatabases, AlterSwitchingCatalogEncryptionRewritesTheCatalogWhichThenOpens) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  // Stores a table in the catalog, so that reading it back after each rewrite proves its contents
  // and not merely that the file opens.
  test::StoreTables(*Session->GetDatabaseManager(static_cast<TORVDatabaseContainer*>(
                        Session->GetConfig()->GetDatabases().FindByName(u"d", true))),
                    {u"Customers"});
  const fs::path Catalog = Folder() / "d" / "ORVDatabase.ORVCat";
  const std::string Plain = ReadBytes(Catalog);
  for (const bool Encrypted : {true, false}) {
    SCOPED_TRACE(Encrypted ? "encrypting" : "decrypting");
    // Taken anew in each round: the second round must change the encrypted bytes that the first
    // one left.
    const std::string Before = ReadBytes(Catalog);
    AlterDatabase(*Session, u"d", [&](TORVDatabaseContainer& New) { New.SetEncryptedCatalog(Encrypted); });
    EXPECT_NE(ReadBytes(Catalog), Before);
    // Another session reads the new form and finds the table.
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    auto* Opened = static_cast<TORVLocalDatabaseManager*>(Reader->OpenDatabase(u"d", ltShared));
    // The definition and the catalog manager are asked separately, because the setting in the
    // configuration and the form in which the file is read have to agree.
    EXPECT_EQ(Opened->GetDatabase()->GetEncryptedCatalog(), Encrypted);
    EXPECT_EQ(Opened->GetCatalogManager()->GetEncrypted(), Encrypted);
    EXPECT_NE(Opened->GetCatalog()->GetDefaultSchema()->GetBaseTables().FindByName(u"Customers", false), nullptr);
    // CloseDatabase takes its pointer by reference to set it to null, and a pointer to the derived
    // manager cannot bind to that, hence the variable of the base type.
    TORVDatabaseManager* Closing = Opened;
    Reader->CloseDatabase(Closing);
    FreeSession(Reader);
  }
  // After encrypting and decrypting, the length must be back to what it was; whether the bytes are
  // identical is left open.
  EXPECT_EQ(ReadBytes(Catalog).size(), Plain.size());
}

TEST_F(ConfigDDLDatabases, AlterToAnotherPlaceWritesTheCatalogThereAndMovesNoTable) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  TORVDatabaseManager* Opened = Session->OpenDatabase(u"d", ltShared);
  Session->CloseDatabase(Opened);
  // Arbitrary bytes are enough, because the file is never opened as a table. It just has to sit in
  // the old folder to show whether the alteration moves or copies such files.
  test::WriteBytes(Folder() / "d" / "t.ORVTbl", "table bytes");
  AlterDatabase(*Session, u"d", [](TORVDatabaseContainer& New) { New.SetPath(u"moved"); });
  EXPECT_TRUE(fs::exists(Folder() / "moved" / "ORVDatabase.ORVCat"));
  EXPECT_TRUE(fs::exists(Folder() / "d" / "t.ORVTbl"));
  EXPECT_FALSE(fs::exists(Folder() / "moved" / "t.ORVTbl"));
  // The session that made the change must follow it to the new folder without being closed and
  // opened again.
  Opened = Session->OpenDatabase(u"d", ltExclusive);
  EXPECT_EQ(static_cast<TORVLocalDatabaseManager*>(Opened)->GetFullPath(), FolderName() + u"moved");
  Session->CloseDatabase(Opened);
}

TEST_F(ConfigDDLDatabases, AlterWhileAnotherProcessHasTheDatabaseOpenKeepsTheOldDefinition) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  const TORVString Path = FolderName();
  // The child and the test take turns: the child opens the database, tells 'o' and waits; the
  // alteration is tried meanwhile; Go lets the child close and exit. The path is captured by
  // value, so the child works from its own copy.
  test::ChildProcess Child([Path](test::ChildProcess& Self) {
    // A separate engine on the same folder shares no memory with the test's engine, so the
    // conflict has to be noticed through the files.
    auto ChildEngine = test::NewFaultEngine(Path);
    auto* Holder = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    Holder->Open(u"Child", u"Holder", u"");
    Holder->Login(test::AdminName, test::AdminPassword);
    TORVDatabaseManager* Held = Holder->OpenDatabase(u"d", ltShared);
    Self.Tell('o');
    Self.Await();
    Holder->CloseDatabase(Held);
    FreeSessionManager(Holder);
  });
  ASSERT_EQ(Child.Expect(), 'o');
  const std::string Before = ReadBytes(ConfigFile());
  const std::string Catalog = ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat");
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] {
              AlterDatabase(*Session, u"d", [](TORVDatabaseContainer& New) { New.SetEncryptedCatalog(true); });
            }).substr(0, 4),
            "300 ");
  EXPECT_EQ(Sent.back(), "The alteration of the database d did not complete");
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  EXPECT_EQ(ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat"), Catalog);
  // The new definition must not linger in the session's memory either, or later opens would expect
  // an encrypted catalog where the file is plain.
  EXPECT_FALSE(static_cast<TORVDatabaseContainer*>(Session->GetConfig()->GetDatabases().FindByName(u"d", true))
                   ->GetEncryptedCatalog());
  Child.Go();
  // Waits for the child to end, so its shared open is certainly gone before the statement is tried
  // again.
  EXPECT_EQ(Child.Finish(), 0);
  // Once the other process let go, the same statement completes.
  AlterDatabase(*Session, u"d", [](TORVDatabaseContainer& New) { New.SetEncryptedCatalog(true); });
  EXPECT_NE(ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat"), Catalog);
}

// ---------------------------------------------------------------------------
// Updates that nest, and a session that closes in the middle of one

TEST_F(ConfigDDLDatabases, DDLBegunInsideAnOpenUpdateJoinsItAndTheFirstEndEndsBoth) {
  // Outer's Begin opens the update and inner's Begin joins it. Inner's End then writes and closes
  // that one update, so outer, which has not ended, must be missing from the file.
  TORVLocalSessionManager* Session = Watched();
  TORVDatabaseContainer* Outer = Session->BeginCreateDatabase(u"outer");
  Outer->SetPath(u"outer");
  CreateDatabase(*Session, u"inner", u"inner");
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"inner"}));
  // Outer's definition still has to be handed back, though its update is over; this must not undo
  // the stored inner.
  Session->CancelCreateDatabase(Outer);
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"inner"}));

  // The first Cancel ends it as well, for the statement that began it.
  Outer = Session->BeginCreateDatabase(u"outer");
  TORVDatabaseContainer* Inner = Session->BeginCreateDatabase(u"inner2");
  Session->CancelCreateDatabase(Inner);
  EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
  // By now no update is open, and the second Cancel must get by without one.
  Session->CancelCreateDatabase(Outer);
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"inner"}));
}

TEST_F(ConfigDDLDatabases, ASessionClosedInTheMiddleOfACreateCancelsItsUpdate) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  const std::string Before = ReadBytes(ConfigFile());
  // Begin leaves the definition with the caller. Neither End nor Cancel will take it back here, so
  // the unique_ptr frees it, after the session has closed.
  std::unique_ptr<TORVDatabaseContainer> Abandoned(Session->BeginCreateDatabase(u"abandoned"));
  Abandoned->SetPath(u"abandoned");
  Session->Close();
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  // Another process creates at once: no transaction lock was left behind.
  const TORVString Path = FolderName();
  test::ChildProcess Child([Path](test::ChildProcess&) {
    auto ChildEngine = test::NewFaultEngine(Path);
    auto* Other = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    Other->Open(u"Child", u"Other", u"");
    Other->Login(test::AdminName, test::AdminPassword);
    try {
      // The session is freed on the error path too, before the exception goes on to the child
      // process wrapper.
      CreateDatabase(*Other, u"e", u"e");
    } catch (...) {
      FreeSessionManager(Other);
      throw;
    }
    FreeSessionManager(Other);
  });
  EXPECT_EQ(Child.Finish(), 0);
  // And so does another session of this process, which shares its
  // in-process lock table.
  EXPECT_EQ(ErrorOf([&] { CreateDatabase(*LoggedIn(u"Neighbour"), u"f", u"f"); }), "no error");
  // The name abandoned must be missing: closing in the middle of a creation discards it instead of
  // storing it.
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"d", "e", "f"}));
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(ConfigDDLDatabases, AFailureAtEachWriteFlushAndRenameOfTheFileLeavesItAsBefore) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  // The names that should be on disk, kept in step with each statement that completes; after a
  // failed try the file must still match it.
  std::set<std::string> Expected = {"d"};
  // Numbers the names across all tries, so that no try fails because an earlier one already used
  // its name.
  int32_t Made = 0;
  using TStatement = std::function<void(const TORVString& Name)>;
  // Rename and drop both start from d, so the loop has to bring d back each time one of them
  // completes.
  const std::vector<std::pair<std::string, TStatement>> Statements = {
      {"create", [&](const TORVString& Name) { CreateDatabase(*Session, Name, Name); }},
      {"rename", [&](const TORVString& Name) { Session->RenameDatabase(u"d", Name); }},
      {"drop", [&](const TORVString&) { Session->DropDatabase(u"d", true); }},
  };
  for (const auto& [What, Statement] : Statements) {
    for (const test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename}) {
      // Fails the first operation of this kind, then the second, and so on until the statement
      // gets through untouched. If a creation made two writes, N of 1 and 2 would fail and N of 3
      // would complete and end the loop.
      for (int32_t N = 1;; ++N) {
        SCOPED_TRACE(What + " fault kind " + std::to_string(Kind) + " at " + std::to_string(N));
        const std::string Before = ReadBytes(ConfigFile());
        const TORVString Name = u"n" + IntToString(++Made);
        const int32_t Seen = Engine->Faults().GetCount(Kind);
        Engine->Faults().FailNext(Kind, N);
        const std::string Error = ErrorOf([&] { Statement(Name); });
        // True when the statement got as far as the operation due to fail. With 10 counted before
        // and N of 2, the count must have reached 12.
        const bool Fired = Engine->Faults().GetCount(Kind) - Seen >= N;
        // Disarms a fault that was not reached, which would otherwise strike a later, unrelated
        // operation.
        Engine->Faults().Clear();
        // Ends the loop should the statement fail at every N, as it would if an earlier failure
        // had left the session unable to work.
        ASSERT_LT(N, 50) << "the statement never completed";
        EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
        // Success is acceptable only when the fault was not reached; otherwise the statement
        // swallowed a failed write.
        if (Error == "no error") {
          ASSERT_FALSE(Fired) << "a failed write was reported as success";
          break;
        }
        // An error without a fault would come from something else, and the checks below would then
        // prove nothing.
        ASSERT_TRUE(Fired) << Error;
        EXPECT_EQ(ReadBytes(ConfigFile()), Before);
        EXPECT_EQ(DatabasesOnDisk(), Expected);
      }
      // The statement that completed, and the next one without a fault.
      if (What == "create") Expected.insert("n" + std::to_string(Made));
      // Made still holds the number of the try that completed, so n followed by it is the name d
      // now has; renaming it back restores the start for the next fault kind.
      if (What == "rename") {
        Session->RenameDatabase(u"n" + IntToString(Made), u"d");
      }
      if (What == "drop") CreateDatabase(*Session, u"d", u"d");
      EXPECT_EQ(DatabasesOnDisk(), Expected);
      // A full create and drop without faults shows that the failures left no lock or
      // half-finished update behind.
      const TORVString Next = u"next" + IntToString(++Made);
      CreateDatabase(*Session, Next, Next);
      Session->DropDatabase(Next, true);
    }
  }
}

// ---------------------------------------------------------------------------
// Concurrency

using test::InChildSession;

// CREATE DATABASE Name, tried again while the configuration's update lock
// is busy; the engine error that ended it, "no error" when it completed.
std::string CreateWhenFree(TORVLocalSessionManager& Session, const TORVString& Name) {
  std::string Error;
  // Only a lock error is worth another try. If all 30 tries meet one, the last is returned and the
  // caller treats it as a failure.
  for (int32_t Try = 0; Try < 30; ++Try) {
    Error = ErrorOf([&] { CreateDatabase(Session, Name, Name); });
    if (Error.substr(0, 4) != "300 ") break;
  }
  return Error;
}

TEST_F(ConfigDDLDatabases, TwoProcessesCreatingDatabasesEndWithEveryOneInTheFile) {
  // Lets the first open of the folder happen here, so that the children do not also compete over
  // that.
  OpenSession(u"Maker")->Close();
  const TORVString Path = FolderName();
  // Two processes at 50 names each must leave exactly 100, a0 to a49 and b0 to b49. A process that
  // wrote from a stale copy of the configuration would erase names the other had just added.
  constexpr int32_t Each = 50;
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  for (const char* Prefix : {"a", "b"})
    Children.push_back(std::make_unique<test::ChildProcess>([Path, Prefix](test::ChildProcess&) {
      InChildSession(Path, Utf8ToString(Prefix), [Prefix](TORVLocalSessionManager& Session) {
        for (int32_t I = 0; I < Each; ++I) {
          const std::string Error = CreateWhenFree(Session, Utf8ToString(Prefix + std::to_string(I)));
          // The exception keeps the child from finishing with 0, which is how the test learns that
          // a creation failed.
          if (Error != "no error") throw std::runtime_error(Error);
        }
      });
    }));
  // Both children are running since they were constructed, so waiting for them in turn does not
  // put their work in sequence.
  for (auto& Child : Children) EXPECT_EQ(Child->Finish(), 0);
  std::set<std::string> Expected;
  for (const char* Prefix : {"a", "b"})
    for (int32_t I = 0; I < Each; ++I) Expected.insert(Prefix + std::to_string(I));
  EXPECT_EQ(DatabasesOnDisk(), Expected);
}

TEST_F(ConfigDDLDatabases, TwoProcessesCreatingOneNameEndWithOneDatabaseAndOneRefusal) {
  OpenSession(u"Maker")->Close();
  const TORVString Path = FolderName();
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  for (int32_t P = 0; P < 2; ++P)
    Children.push_back(std::make_unique<test::ChildProcess>([Path, P](test::ChildProcess& Self) {
      InChildSession(Path, u"P" + IntToString(P), [&Self](TORVLocalSessionManager& Session) {
        // Both hold a session before either begins.
        Self.Tell('r');
        Self.Await();
        const std::string Error = CreateWhenFree(Session, u"same");
        // The exit code carries the outcome to the test: 10 for the creator, 11 for the one
        // refused. _exit ends the process on the spot, without unwinding the session.
        if (Error == "no error") ::_exit(10);
        if (Error == "400 The database same already exists") ::_exit(11);
        throw std::runtime_error(Error);
      });
    }));
  // Two loops on purpose: both children must report ready before either is released, or the first
  // could finish before the second has a session.
  for (auto& Child : Children) ASSERT_EQ(Child->Expect(), 'r');
  for (auto& Child : Children) Child->Go();
  // Which process wins is not fixed. A multiset ignores the order, yet still tells one creation
  // and one refusal from two creations, which a set would reduce to a single 10.
  std::multiset<int> Results;
  for (auto& Child : Children) Results.insert(Child->Finish());
  EXPECT_EQ(Results, (std::multiset<int>{10, 11}));
  EXPECT_EQ(DatabasesOnDisk(), (std::set<std::string>{"same"}));
}

// ---------------------------------------------------------------------------
// OPEN DATABASE and CloseDatabase

TEST_F(ConfigDDLDatabases, OpenOfAnUnknownOrInvisibleDatabaseIsNotFoundAndLogged) {
  TORVLocalSessionManager* Admin = Watched();
  CreateDatabase(*Admin, u"hidden", u"hidden");
  CreateDatabase(*Admin, u"shown", u"shown");
  // Opened without a login, so that bob and the revoked privileges are in this session's
  // configuration before he logs in.
  TORVLocalSessionManager* Session = OpenSession(u"Bob");
  TORVConfig& Config = *Session->GetConfig();
  test::AddUser(*Session, u"bob");
  // Public sees every database by default; not this one.
  static_cast<TORVPrivilegedConfigObject*>(Config.GetDatabases().FindByName(u"hidden", true))
      ->RevokeAllPrivileges(Config.GetPublicRole());
  Session->Login(u"bob", u"secret");
  // A database bob may not see must give the same answer as one that does not exist, so the error
  // does not tell him it is there.
  for (const char16_t* Name : {u"nowhere", u"hidden"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    EXPECT_EQ(ErrorOf([&] { Session->OpenDatabase(Name, ltShared); }),
              "401 The database " + StringToUtf8(Name) + " does not exist");
    const std::vector<test::TStoredEvent> Events = test::StoredEvents(*Session);
    // The refused open must also be the latest stored event, recorded under bob's name with the
    // same 401 that the caller received.
    ASSERT_FALSE(Events.empty());
    EXPECT_EQ(Events.back().FunctionCode, 33);
    EXPECT_EQ(Events.back().ErrorCode, 401);
    EXPECT_EQ(Events.back().Category, 2);
    EXPECT_EQ(Events.back().UserName, "bob");
  }
  // The counterpart: a database whose privileges were left alone still opens for bob, so the
  // refusal above comes from the revocation and not from who he is.
  TORVDatabaseManager* Shown = Session->OpenDatabase(u"shown", ltShared);
  EXPECT_TRUE(Shown->GetOpened());
  Session->CloseDatabase(Shown);
}

TEST_F(ConfigDDLDatabases, OpensOfOneDatabaseShareOneCountedManager) {
  TORVLocalSessionManager* Session = Watched();
  CreateDatabase(*Session, u"d", u"d");
  TORVDatabaseManager* First = Session->OpenDatabase(u"d", ltShared);
  // The name differs in case but finds the same database, so it must yield the same manager, now
  // open twice.
  TORVDatabaseManager* Second = Session->OpenDatabase(u"D", ltShared);
  EXPECT_EQ(First, Second);
  // CloseDatabase sets the variable it is given to null, so a copy is needed to look at the
  // manager afterwards.
  TORVDatabaseManager* Kept = First;
  Session->CloseDatabase(First);
  EXPECT_EQ(First, nullptr);
  // Two opens less one close leave one user, so the manager must stay open; the second close
  // brings it to none.
  EXPECT_TRUE(Kept->GetOpened());
  Session->CloseDatabase(Second);
  EXPECT_FALSE(Kept->GetOpened());
  // The manager stays for the next open.
  TORVDatabaseManager* Again = Session->OpenDatabase(u"d", ltShared);
  EXPECT_EQ(Again, Kept);
  Session->CloseDatabase(Again);
}

TEST_F(ConfigDDLDatabases, CloseDatabaseClearsTheVariableEvenWhenTheCloseRaises) {
  // Stands in for a manager whose close fails, which a real database would not do on demand.
  class TFailingClose : public TStubDatabaseManager<> {
   public:
    void Close(bool /*ForceClose*/) override { throw EORVException(ORV_LOCK_ERROR.Code, u"no close"); }
  };
  TORVLocalSessionManager* Session = Watched();
  // Lives on the stack, so this relies on CloseDatabase closing the manager without freeing it.
  TFailingClose Failing;
  TORVDatabaseManager* Variable = &Failing;
  EXPECT_NE(ErrorOf([&] { Session->CloseDatabase(Variable); }), "no error");
  // The variable must be cleared on the way out of the exception too, or the caller could go on to
  // use or close the manager again.
  EXPECT_EQ(Variable, nullptr);
}

}  // namespace
}  // namespace orv
