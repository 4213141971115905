/*
 * Runs drop, rename, grant, revoke and trace on a local database whose files sit in the test's own
 * folder. A fixture helper stores a catalog with placeholder table files and hands back a closed
 * manager; a test then acts on it and compares the folder's file names or the catalog's bytes
 * before and after. Refusals are provoked by an injected delete failure, by a second session that
 * has the database open, or by a user without administrator rights. After a failed drop the table
 * list is read through a new session, so that the answer comes from the disk and not from the
 * manager that failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvviewmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::ReadBytes;
using test::WriteBytes;

namespace fs = std::filesystem;

// The names of the files in Path, sorted; empty when Path is missing.
std::set<std::string> FilesIn(const fs::path& Path) {
  // A set makes the comparison independent of the order in which directory_iterator lists entries,
  // which the standard leaves open.
  std::set<std::string> Names;
  // directory_iterator throws on a missing path, so the check has to come first. The caller
  // therefore can't tell a missing folder from an empty one by this result alone.
  if (!fs::exists(Path)) return Names;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Path)) Names.insert(Entry.path().filename());
  return Names;
}

// Separates writing a stored database from reading it back: each helper logs in a session of its
// own, and leaves the database closed so that the test decides who holds it.
class LocalDatabaseDropTest : public test::LocalDatabaseTest {
 protected:
  // Database d at "d" of a new session, whose catalog file lists tables
  // Names (files named after them, rows and index files on disk); closed.
  TORVLocalDatabaseManager* StoredTables(std::initializer_list<const char16_t*> Names,
                                         const TORVString& SessionName = u"Session") {
    // A test that calls this in a loop passes a new session name each round, as the drop cases do
    // with their case names.
    TORVLocalDatabaseManager* Database = Manager(*LoggedIn(SessionName), u"d", u"d");
    test::StoreTables(*Database, Names);
    // Two files for each name, so t gives t.ORVTbl and t.ORVIdx. Their content is a placeholder:
    // good for tests of presence and deletion, not for opening the tables.
    for (const char16_t* Name : Names)
      for (const char* Extension : {".ORVTbl", ".ORVIdx"})
        WriteBytes(Folder() / "d" / (StringToUtf8(Name) + Extension), "table bytes");
    return Database;
  }

  // The tables that a new session finds in the catalog file of d.
  std::set<std::string> TablesOnDisk() {
    // FReaders is raised before it is used, so the readers are called Reader1, Reader2 and so on,
    // and none of them has the catalog loaded from an earlier call.
    TORVLocalDatabaseManager* Database = Manager(*LoggedIn(u"Reader" + IntToString(++FReaders)), u"d", u"d");
    Database->Open(ltShared);
    std::set<std::string> Names;
    TORVBaseTables& Tables = Database->GetCatalog()->GetDefaultSchema()->GetBaseTables();
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
      Names.insert(StringToUtf8(Tables.GetTable(Index)->GetName()));
    // The shared open must end here, because a drop fails with error 300 while another session has
    // the database open, and the caller drops d again after this read.
    Database->Close(false);
    return Names;
  }

 private:
  // GoogleTest builds a new fixture for each test, so the numbering starts over every time.
  int32_t FReaders = 0;
};

// ---------------------------------------------------------------------------
// Drop

TEST_F(LocalDatabaseDropTest, DropDeletesWhatTheDatabaseMadeAndKeepsWhatItDidNot) {
  // The folder as StoredTables leaves it: the catalog, its .Old file, the lock file and two files
  // for each of t and u, seven in all. The loop asserts this set before the drop, so a file
  // missing afterwards was removed by the drop.
  const std::set<std::string> Made{"ORVDatabase.ORVCat", "ORVDatabase.ORVCat.Old", "ORVDatabase.ORVLck",
                                   "t.ORVIdx",           "t.ORVTbl",               "u.ORVIdx",
                                   "u.ORVTbl"};
  struct TCase {
    const char* Name;
    bool KeepContents;
    bool ForeignFile;
    std::set<std::string> Left;  // empty: the folder is gone too
  };
  // With kept contents all seven files stay, the lock file included. A foreign file saves itself
  // and the folder around it, but none of the database's own files.
  const std::vector<TCase> Cases{
      {"drop", false, false, {}},
      {"keep contents", true, false, Made},
      {"foreign file", false, true, {"notes.txt"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each round starts from nothing. Without this, the seven files left by "keep contents" would
    // still be there when "foreign file" begins.
    fs::remove_all(Folder() / "d");
    TORVLocalDatabaseManager* Database = StoredTables({u"t", u"u"}, Utf8ToString(Case.Name));
    if (Case.ForeignFile) WriteBytes(Folder() / "d" / "notes.txt", "mine");
    std::set<std::string> Expected = Made;
    if (Case.ForeignFile) Expected.insert("notes.txt");
    ASSERT_EQ(FilesIn(Folder() / "d"), Expected);

    Database->Drop(Case.KeepContents);
    EXPECT_EQ(FilesIn(Folder() / "d"), Case.Left);
    // FilesIn answers an empty set both for a missing folder and for an empty one, so the folder's
    // own removal needs this separate check.
    EXPECT_EQ(fs::exists(Folder() / "d"), !Case.Left.empty());
    // Holds in the "keep contents" case too, where the lock file stays on disk but must not stay
    // open.
    EXPECT_FALSE(Database->GetDatabaseLockManager()->GetOpened());
  }
}

// The manager is not opened first, since an open would create the folder. The second check makes
// sure that the drop does not create it either.
TEST_F(LocalDatabaseDropTest, DropOfAMissingFolderDoesNothing) {
  TORVLocalDatabaseManager* Database = Manager(*LoggedIn(), u"d", u"nowhere");
  EXPECT_NO_THROW(Database->Drop(false));
  EXPECT_FALSE(fs::exists(Folder() / "nowhere"));
}

// The managers of views and routines refer to their objects: a drop that
// frees the objects frees their managers first, so that the database
// manager's end never reaches a freed object.
TEST_F(LocalDatabaseDropTest, DropFreesTheManagersOfViewsAndRoutinesWithThem) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVLocalDatabaseManager* Database = Manager(*Session, u"d", u"d");
  Database->GetDatabase()->GrantDefaultPrivileges();
  Database->Open(ltShared);
  // The order matters: v reads t, and the two selects need v and f to exist. The inserted row
  // gives SELECT f() FROM t one row to call f for; on an empty table f would not run.
  for (const char* Sql : {"CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (1)", "CREATE VIEW v AS SELECT a FROM t",
                          "CREATE PROCEDURE p() BEGIN END", "CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 2; END",
                          "SELECT a FROM v", "SELECT f() FROM t"}) {
    SCOPED_TRACE(Sql);
    // ErrorOf answers the text "no error" when nothing is raised, so a failing statement prints
    // its own message. The assertion stops the test there, as the later statements depend on the
    // earlier ones.
    ASSERT_EQ(ErrorOf([&] { test::StatementText(*Database, Sql); }), "no error");
  }
  Database->Close(false);
  Database->Drop(false);
  // A handle of 0 starts the walk from the beginning, so false on the first call means that the
  // collection holds no manager at all.
  for (TORVSchemaObjectManagers* Managers : std::initializer_list<TORVSchemaObjectManagers*>{
           &Database->GetViewManagers(), &Database->GetRoutineManagers()}) {
    int32_t Handle = 0;
    TORVSchemaObjectManager* Left = nullptr;
    EXPECT_FALSE(Managers->NextManager(Handle, Left));
  }
  // Ends the database manager inside the test's body, after its views and routines are gone, which
  // is the moment a leftover reference would be followed. Database must not be used past this
  // line.
  Session->RemoveDatabaseManager(Database->GetDatabase());
  EXPECT_FALSE(fs::exists(Folder() / "d"));
}

TEST_F(LocalDatabaseDropTest, TableFilesThatCannotBeDeletedStopTheDropAndKeepTheCatalog) {
  TORVLocalDatabaseManager* Database = StoredTables({u"t", u"u"});
  // u goes first (last to first); every delete from t's rows file on
  // fails, as for a file another program holds.
  Engine->Faults().FailNext(test::fkDelete, 3, test::fmSticky);
  const std::string Error = ErrorOf([&] { Database->Drop(false); });
  // Has to come before the second drop below, which the sticky failure would otherwise stop as
  // well.
  Engine->Faults().Clear();
  // The message must name the file that could not go, and the next check looks for the underlying
  // cause in the same text.
  EXPECT_NE(Error.find("Cannot delete the file " + StringToUtf8(PathName("d/t.ORVTbl"))), std::string::npos)
      << Error;
  EXPECT_NE(Error.find("Injected failure"), std::string::npos) << Error;

  // Five of the seven files remain: u's pair went before the failure, and the catalog, its .Old
  // file and the lock file are not touched while a table's file is still there.
  EXPECT_EQ(FilesIn(Folder() / "d"), (std::set<std::string>{"ORVDatabase.ORVCat", "ORVDatabase.ORVCat.Old",
                                                             "ORVDatabase.ORVLck", "t.ORVIdx", "t.ORVTbl"}));
  EXPECT_FALSE(Database->GetDatabaseLockManager()->GetOpened());
  EXPECT_FALSE(Database->GetCatalogManager()->GetOpened());
  // The catalog file is as it was: it opens and lists both tables.
  EXPECT_EQ(TablesOnDisk(), (std::set<std::string>{"t", "u"}));
  ExpectReleased(u"d");

  // Once the file can go, the drop is done again.
  Database->Drop(false);
  // The repeated drop also has to cope with u, which the catalog still lists although its two
  // files went in the first attempt.
  EXPECT_FALSE(fs::exists(Folder() / "d"));
}

TEST_F(LocalDatabaseDropTest, DropAndRenameWaitForNoOtherSession) {
  TORVLocalDatabaseManager* Database = StoredTables({u"t"});
  TORVLocalDatabaseManager* Other = Manager(*LoggedIn(u"Other"), u"d", u"d");
  Other->Open(ltShared);
  // An error text starts with its number. Comparing four characters takes in the space after it,
  // so a longer number that begins with 300 would not match.
  EXPECT_EQ(ErrorOf([&] { Database->Rename(u"e"); }).substr(0, 4), "300 ");
  // A refused rename must leave the name in memory alone as well.
  EXPECT_EQ(Database->GetDatabase()->GetName(), u"d");
  EXPECT_EQ(ErrorOf([&] { Database->Drop(false); }).substr(0, 4), "300 ");
  EXPECT_TRUE(fs::exists(Folder() / "d" / "t.ORVTbl"));
  EXPECT_FALSE(Database->GetDatabaseLockManager()->GetOpened());
  Other->Close(false);

  // Taken after both refused attempts and before the rename, so that the comparison below shows
  // the effect of the rename alone.
  const std::set<std::string> Before = FilesIn(Folder() / "d");
  Database->Rename(u"e");
  EXPECT_EQ(Database->GetDatabase()->GetName(), u"e");
  // No file carries the database's name.
  EXPECT_EQ(FilesIn(Folder() / "d"), Before);
  EXPECT_FALSE(Database->GetDatabaseLockManager()->GetOpened());
  ExpectReleased(u"d");
}

// ---------------------------------------------------------------------------
// Grants

TEST_F(LocalDatabaseDropTest, GrantAndRevokeChangeTheCatalogFileOnly) {
  // Only the files are wanted here; the grants are made through the manager of the session opened
  // next.
  StoredTables({u"t"});
  TORVLocalSessionManager* Session = LoggedIn(u"Granter");
  // Adding a user does change the configuration, so it is saved before the bytes are read.
  // Otherwise that pending change would look like one caused by a grant.
  Session->GetConfigManager()->BeginUpdate();
  TORVUser* User = test::AddUser(*Session, u"u");
  Session->GetConfigManager()->EndUpdate();
  const std::string ConfigBytes = ReadBytes(Folder() / "ORVConfig.ORVCfg");
  ASSERT_FALSE(ConfigBytes.empty());
  const std::string CatalogBytes = ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat");

  TORVLocalDatabaseManager* Database = Manager(*Session, u"d", u"d");
  Database->Open(ltShared);
  // The same pointer is read after each grant and revoke, so the test relies on those calls
  // changing this table object in place and not replacing it.
  auto* Table = static_cast<TORVBaseTable*>(
      Database->GetCatalog()->GetDefaultSchema()->GetBaseTables().FindByName(u"t", true));
  struct TCase {
    const char* Name;
    bool Grant;
    TORVPrivilegeNumber Privilege;
    std::vector<int32_t> Held;  // by u afterwards, among Select .. Execute
  };
  // The cases build on one another and must keep their order: Select, then Select and Update, then
  // Update alone, then all seven, then none.
  const std::vector<TCase> Cases{
      {"grant one", true, PrivilegeSelect, {PrivilegeSelect}},
      {"grant one more", true, PrivilegeUpdate, {PrivilegeSelect, PrivilegeUpdate}},
      {"revoke one", false, PrivilegeSelect, {PrivilegeUpdate}},
      // Every privilege a table takes.
      {"grant all", true, PrivilegeAll,
       {PrivilegeSelect, PrivilegeInsert, PrivilegeUpdate, PrivilegeDelete, PrivilegeCreate, PrivilegeAlter,
        PrivilegeDrop}},
      {"revoke all", false, PrivilegeAll, {}},
  };
  // Moves on with every round, so each case has to change the file relative to the case before it
  // and not just to the start.
  std::string LastCatalog = CatalogBytes;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Grant)
      Database->GrantPrivilege(u"u", u"t", otTable, Case.Privilege);
    else
      Database->RevokePrivilege(u"u", u"t", otTable, Case.Privilege);
    std::vector<int32_t> Held;
    // Numbers are tried in ascending order, so the expected lists must be ascending too. Execute
    // is tried although a table does not take it: if "grant all" gave it, an extra number would
    // show up.
    for (int32_t Number = PrivilegeSelect; Number <= PrivilegeExecute; ++Number) {
      int32_t Index = 0;
      if (Table->FindPrivilege(User, Number, Index)) Held.push_back(Number);
    }
    EXPECT_EQ(Held, Case.Held);
    // A configuration marked as modified here would be written out by a later save.
    EXPECT_FALSE(Session->GetConfig()->GetModified());
    const std::string Catalog = ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat");
    // The database is still open, so the grant must have reached the file by the time the call
    // returned.
    EXPECT_NE(Catalog, LastCatalog);
    LastCatalog = Catalog;
  }
  // Saving the configuration for a change of its own writes no grant.
  Session->GetConfigManager()->BeginUpdate();
  // An update with no change in it, to bring out anything the grants left waiting to be saved.
  Session->GetConfigManager()->EndUpdate();
  Database->Close(false);
  Session->Close();
  // Read after the session has closed, so that a write made during closing would be noticed too.
  EXPECT_EQ(ReadBytes(Folder() / "ORVConfig.ORVCfg"), ConfigBytes);
}

TEST_F(LocalDatabaseDropTest, GrantChecksComeFirstAndAFailureLeavesTheCatalogFile) {
  StoredTables({u"t"});
  TORVLocalSessionManager* Admin = LoggedIn(u"Admin");
  Admin->GetConfigManager()->BeginUpdate();
  test::AddUser(*Admin, u"u");
  Admin->GetConfigManager()->EndUpdate();

  // A second session logged in as u, who holds no administrator rights. The login depends on the
  // update above having saved the user.
  TORVLocalSessionManager* Plain = NewSession();
  Plain->Open(u"Tests", u"Plain", u"");
  Plain->Login(u"u", u"secret");
  TORVLocalDatabaseManager* AsUser = Manager(*Plain, u"d", u"d");
  TORVLocalDatabaseManager* AsAdmin = Manager(*Admin, u"d", u"d");
  // Fixes the order of the checks: u is no administrator, yet the closed database is reported
  // first. The same call gets error 502 once the database is open.
  EXPECT_EQ(ErrorOf([&] { AsUser->GrantPrivilege(u"u", u"t", otTable, PrivilegeSelect); }),
            "402 The database d must be open in order to perform this operation (GRANT Select ON t TO u)");
  AsUser->Open(ltShared);
  AsAdmin->Open(ltShared);
  const std::string CatalogBytes = ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat");
  struct TCase {
    const char* Name;
    TORVLocalDatabaseManager* Database;
    const char16_t* User;
    const char16_t* Object;
    TORVPrivilegedCatalogObjectType ObjectType;
    std::string Error;
  };
  // The last case names an object that does exist, but as a table. Asked for as a view it must
  // count as missing.
  const std::vector<TCase> Cases{
      {"not an administrator", AsUser, u"u", u"t", otTable,
       "502 Administrator privileges are required to perform this operation (GRANT Select ON t TO u)"},
      {"missing user", AsAdmin, u"nobody", u"t", otTable, "401 "},
      {"missing table", AsAdmin, u"u", u"nothing", otTable, "401 "},
      {"a table is no view", AsAdmin, u"u", u"t", otView, "401 "},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Error =
        ErrorOf([&] { Case.Database->GrantPrivilege(Case.User, Case.Object, Case.ObjectType, PrivilegeSelect); });
    // Compares just as many characters as the case supplies: "401 " checks the number alone, while
    // the administrator case checks its whole message.
    EXPECT_EQ(Error.substr(0, Case.Error.size()), Case.Error) << Error;
    EXPECT_EQ(ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat"), CatalogBytes);
    // The catalog's update lock was given back: another grant goes through.
  }
  // Also shows that the equal bytes above meant something: a grant that succeeds does change this
  // file.
  AsAdmin->GrantPrivilege(u"u", u"t", otTable, PrivilegeSelect);
  EXPECT_NE(ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat"), CatalogBytes);
  AsUser->Close(false);
  AsAdmin->Close(false);
}

// ---------------------------------------------------------------------------
// Trace

TEST_F(LocalDatabaseDropTest, TraceListsTheTemporaryTables) {
  TORVLocalDatabaseManager* Database = Manager(*LoggedIn(), u"d", u"d");
  Database->Open(ltShared);
  EXPECT_EQ(Database->GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables");
  // The two calls belong together: what Begin returns is handed to End, and the trace is read
  // after both.
  Database->EndCreateTemporaryTable(Database->BeginCreateTemporaryTable(u"scratch", true));
  EXPECT_EQ(Database->GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables\r\n\r\nTable: scratch");
  Database->Close(false);
  // Closing removes the temporary table, and the trace can still be asked for on a closed
  // database.
  EXPECT_EQ(Database->GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables");
}

// Scripts, procedures and statements come before the cursors, each kind
// in the order it was prepared, each line as the trace reader shows it.
TEST_F(LocalDatabaseDropTest, TraceListsScriptsProceduresAndStatements) {
  TORVLocalDatabaseManager* Database = Manager(*LoggedIn(), u"d", u"d");
  Database->GetDatabase()->GrantDefaultPrivileges();
  Database->Open(ltShared);
  ASSERT_EQ(ErrorOf([&] { test::StatementText(*Database, "CREATE PROCEDURE p() BEGIN END"); }), "no error");
  // Clears managers left in the cache by the CREATE statement, so that the trace shows just the
  // four prepared below.
  Database->ClearCachedManagers(true);
  const TORVString ScriptText = u"SCRIPT\r\nBEGIN\r\nEND";
  TORVScriptManager* Script = Database->PrepareScript(ScriptText);
  TORVProcedureManager* Procedure = Database->PrepareProcedure(u"p");
  TORVStatementManager* First = Database->PrepareStatement(u"SELECT 1 AS one");
  TORVStatementManager* Second = Database->PrepareStatement(u"SELECT 2 AS two");
  // Entries are separated by a blank line, while the script's own line breaks appear unchanged.
  // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
  EXPECT_EQ(StringToUtf8(Database->GetTraceData()),
            StringToUtf8(u"Database Objects\r\n\r\nScript: " + ScriptText +
                         u"\r\n\r\nProcedure: p\r\n\r\nStatement: SELECT 1 AS one\r\n\r\nStatement: SELECT 2 AS "
                         u"two\r\n\r\nTemporary Views/Tables"));
  Database->FreeStatementManager(Second);
  Database->FreeStatementManager(First);
  Database->FreeProcedureManager(Procedure);
  Database->FreeScriptManager(Script);
  // Freeing a manager may merely hand it back to the cache, so the cache is emptied before the
  // trace is expected to be bare.
  Database->ClearCachedManagers(true);
  EXPECT_EQ(Database->GetTraceData(), u"Database Objects\r\n\r\nTemporary Views/Tables");
  Database->Close(false);
}

}  // namespace
}  // namespace orv
