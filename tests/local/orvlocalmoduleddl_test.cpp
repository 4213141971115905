/*
 * Runs configuration DDL for modules, text filters, word generators and migrators against local
 * sessions, and checks both the error text and what stays stored. The helpers at the top go
 * through the session's Begin, End and Cancel calls or through SQL on the Configuration database.
 * The tests then compare the bytes of the configuration file before and after a refused change,
 * and log in another session to see what it finds there. Status messages gather in Sent, which the
 * fixture shares across a test, so it is cleared before a step whose exact messages are compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvwordgen.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "core/orvtypefunc.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvobjmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::ReadBytes;

using ConfigDDLModules = test::ConfigDDLTest;

// Stores a module whose path is built from the test module folder: the library orvtm_routine
// becomes ORV_TEST_MODULE_DIR/orvtm_routine.so. The empty u"" literal in front turns the narrow
// macro text into a UTF-16 literal when the two are joined.
void CreateModule(TORVLocalSessionManager& Session, const TORVString& Name, const TORVString& Library) {
  test::RunCreate<TORVModule>(
      [&] { return Session.BeginCreateModule(Name); },
      [&](TORVModule& Module) { Module.SetPath(u"" ORV_TEST_MODULE_DIR "/" + Library + u".so"); },
      [&](TORVModule* Module) { Session.EndCreateModule(Module); },
      [&](TORVModule* Module) { Session.CancelCreateModule(Module); });
}

// Looks in the given session's own configuration, so two sessions give their own module objects
// for one name. Callers use the result without a check, so the module has to exist.
TORVModule* ModuleOf(TORVLocalSessionManager& Session, const TORVString& Name) {
  return static_cast<TORVModule*>(Session.GetConfig()->GetModules().FindByName(Name, true));
}

// SQL run on the Configuration database, as a client's statement runs.
void RunOnConfiguration(TORVLocalSessionManager& Session, const std::string& SQL) {
  TORVDatabaseManager* Database = Session.OpenDatabase(ConfigurationDatabaseName, ltShared);
  // Stays null until PrepareStatement returns, which tells the handler below whether there is a
  // statement to free.
  TORVStatementManager* Statement = nullptr;
  try {
    Statement = Database->PrepareStatement(Utf8ToString(SQL));
    // The cursor lives only inside the try block, so it is destroyed before the statement it came
    // from is freed, both on success and when an exception leaves the block.
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
  } catch (...) {
    if (Statement != nullptr) Database->FreeStatementManager(Statement);
    Session.CloseDatabase(Database);
    throw;
  }
  // The same order as in the handler: the statement goes back to its database manager before that
  // manager is closed.
  Database->FreeStatementManager(Statement);
  Session.CloseDatabase(Database);
}

// Creates an object that needs nothing but a name. TObject is deduced from the three member
// pointers, so Begin, End and Cancel must belong to the same kind of object.
template <typename TObject>
void CreatePlain(TObject* (TORVLocalSessionManager::*Begin)(const TORVString&),
                 void (TORVLocalSessionManager::*End)(TObject*), void (TORVLocalSessionManager::*Cancel)(TObject*),
                 TORVLocalSessionManager& Session, const TORVString& Name) {
  // The empty braces stand where CreateModule passes the step that sets the path.
  test::RunCreate<TObject>([&] { return (Session.*Begin)(Name); }, {}, [&](TObject* O) { (Session.*End)(O); },
                           [&](TObject* O) { (Session.*Cancel)(O); });
}

// Whether ALTER holds the object locked between its Begin and its End.
template <typename TObject>
bool AlterLocks(TObject* (TORVLocalSessionManager::*Begin)(const TORVString&),
                void (TORVLocalSessionManager::*Cancel)(TObject*), TORVLocalSessionManager& Session,
                const TORVString& Name) {
  TObject* Existing = (Session.*Begin)(Name);
  // Objects that are not lockable have no lock to take.
  bool Locked = false;
  // The lock is read before Cancel ends the alteration. The branch is dropped at compile time for
  // types not derived from TORVLockableConfigObject, which therefore need no GetLockState; for
  // them the answer is false without a look at any lock.
  if constexpr (std::is_base_of_v<TORVLockableConfigObject, TObject>)
    Locked = Existing->GetLockState().Contains(lsExclusiveLocked);
  (Session.*Cancel)(Existing);
  return Locked;
}

TEST_F(ConfigDDLModules, ALoadedModuleRefusesAlterDropAndRenameWhereverItIsLoaded) {
  TORVLocalSessionManager* Admin = Watched();
  CreateModule(*Admin, u"m", u"orvtm_routine");
  const std::string Refused = "300 Cannot lock the module m in the configuration ORVConfig for exclusive access";
  // Tries ALTER, DROP and RENAME from Admin, whichever session has the module loaded, and expects
  // the same lock error from the three. The file is read anew on each call, so the comparison
  // covers just these attempts.
  auto ExpectRefused = [&] {
    const std::string Before = ReadBytes(ConfigFile());
    EXPECT_EQ(ErrorOf([&] { test::RunCreate<TORVModule>([&] { return Admin->BeginAlterModule(u"m"); }, {},
                                                         [&](TORVModule* M) { Admin->EndAlterModule(M); },
                                                         [&](TORVModule* M) { Admin->CancelAlterModule(M); }); }),
              Refused);
    EXPECT_EQ(ErrorOf([&] { Admin->DropModule(u"m"); }), Refused);
    EXPECT_EQ(ErrorOf([&] { Admin->RenameModule(u"m", u"n"); }), Refused);
    EXPECT_EQ(ReadBytes(ConfigFile()), Before);
    // A refused change must also not leave the configuration manager in the middle of an update.
    EXPECT_FALSE(Admin->GetConfigManager()->GetUpdating());
  };
  // Loaded by this session.
  ModuleOf(*Admin, u"m")->LoadModule(ModuleTypeRoutines);
  ExpectRefused();
  ModuleOf(*Admin, u"m")->UnloadModule();
  // Loaded by another.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  // The load goes through Other's module object while Admin still makes the attempts, so the
  // refusal has to reach across sessions.
  ModuleOf(*Other, u"m")->LoadModule(ModuleTypeRoutines);
  ExpectRefused();
  ModuleOf(*Other, u"m")->UnloadModule();
  // Loaded nowhere: each goes through.
  EXPECT_TRUE(AlterLocks(&TORVLocalSessionManager::BeginAlterModule, &TORVLocalSessionManager::CancelAlterModule,
                         *Admin, u"m"));
  // The drop uses the new name, so it also shows that the rename took effect.
  Admin->RenameModule(u"m", u"n");
  Admin->DropModule(u"n");
  EXPECT_EQ(Admin->GetConfig()->GetModules().FindByName(u"n", false), nullptr);
}

// The path in the message is the file the session tried, so a relative
// path given in the statement shows where it was looked for.
TEST_F(ConfigDDLModules, AModulePathThatIsNoModuleIsRefusedByPathAndLeavesTheConfigurationAsItWas) {
  TORVLocalSessionManager* Admin = Watched();
  CreateModule(*Admin, u"good", u"orvtm_routine");
  const std::string GoodPath = StringToUtf8(ModuleOf(*Admin, u"good")->GetPath());
  const std::string Text = (Folder() / "notes.so").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // case uses the path.
  std::ofstream(Text) << "not a library\n";
  // Path goes into the SQL, Shown is the path expected in the error and Detail the words after it.
  // They differ for the relative case: missing.so is given, and the message names missing.so
  // inside the configuration folder. A text file gives the same words as a missing file.
  struct TCase {
    const char* What;
    std::string Path;
    std::string Shown;
    std::string Detail;
  };
  const std::string Validate = ORV_TEST_MODULE_DIR "/orvtm_novalidate.so";
  const std::string Missing = (Folder() / "missing.so").string();
  const TCase Cases[] = {
      {"a library without the validation export", Validate, Validate, "is not a valid Orvenmark module"},
      {"a text file", Text, Text, "does not exist"},
      {"a missing file", Missing, Missing, "does not exist"},
      {"a missing file named relative to the configuration", "missing.so", Missing, "does not exist"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const std::string Before = ReadBytes(ConfigFile());
    // Because the CREATE fails, the name m stays free and the next case can use it again.
    EXPECT_EQ(ErrorOf([&] { RunOnConfiguration(*Admin, "CREATE MODULE m PATH '" + Case.Path + "'"); }),
              "202 An error occurred with the module m (The module " + Case.Shown + " " + Case.Detail + ")");
    EXPECT_EQ(ErrorOf([&] { RunOnConfiguration(*Admin, "ALTER MODULE good PATH '" + Case.Path + "'"); }),
              "202 An error occurred with the module good (The module " + Case.Shown + " " + Case.Detail + ")");
    EXPECT_EQ(ReadBytes(ConfigFile()), Before);
    EXPECT_FALSE(Admin->GetConfigManager()->GetUpdating());
    // A session logged in after both refusals shows what others would find: no module m, and good
    // still at its first path.
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    EXPECT_EQ(Reader->GetConfig()->GetModules().FindByName(u"m", false), nullptr);
    EXPECT_EQ(StringToUtf8(ModuleOf(*Reader, u"good")->GetPath()), GoodPath);
    FreeSession(Reader);
  }
  // The module that was kept still loads from where it was.
  EXPECT_NO_THROW(ModuleOf(*Admin, u"good")->LoadModule(ModuleTypeRoutines));
  ModuleOf(*Admin, u"good")->UnloadModule();
}

TEST_F(ConfigDDLModules, FiltersGeneratorsAndMigratorsAlterUnlockedAndSystemOnesStayForEveryone) {
  TORVLocalSessionManager* Admin = Watched();
  using S = TORVLocalSessionManager;
  CreatePlain(&S::BeginCreateTextFilter, &S::EndCreateTextFilter, &S::CancelCreateTextFilter, *Admin, u"f");
  CreatePlain(&S::BeginCreateWordGenerator, &S::EndCreateWordGenerator, &S::CancelCreateWordGenerator, *Admin, u"w");
  CreatePlain(&S::BeginCreateMigrator, &S::EndCreateMigrator, &S::CancelCreateMigrator, *Admin, u"g");
  // The three checks accept either a type that cannot be locked or one that ALTER leaves without
  // an exclusive lock.
  EXPECT_FALSE(AlterLocks(&S::BeginAlterTextFilter, &S::CancelAlterTextFilter, *Admin, u"f"));
  EXPECT_FALSE(AlterLocks(&S::BeginAlterWordGenerator, &S::CancelAlterWordGenerator, *Admin, u"w"));
  EXPECT_FALSE(AlterLocks(&S::BeginAlterMigrator, &S::CancelAlterMigrator, *Admin, u"g"));

  const std::string Before = ReadBytes(ConfigFile());
  const std::string System =
      "200 This operation cannot be performed on the system word generator Default in the configuration ORVConfig "
      "or any privileges granted to it";
  // Both users are fetched before the first pass changes the current one. The system user comes
  // last and stays current, so the renames and drops after the loop run as that user.
  for (TORVUser* User : {Admin->GetCurrentUser(), Admin->GetConfig()->GetSystemUser()}) {
    SCOPED_TRACE(StringToUtf8(User->GetName()));
    Admin->SetCurrentUser(User);
    Sent.clear();
    EXPECT_EQ(ErrorOf([&] { Admin->DropWordGenerator(u"Default"); }), System);
    // Compared before the rename is tried, so that only the messages of the drop are in Sent.
    EXPECT_EQ(Sent, (std::vector<std::string>{"Dropping the word generator Default...",
                                              "The drop of the word generator Default did not complete"}));
    EXPECT_EQ(ErrorOf([&] { Admin->RenameWordGenerator(u"Default", u"Mine"); }), System);
  }
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);

  Admin->RenameTextFilter(u"f", u"f2");
  Admin->DropTextFilter(u"f2");
  Admin->RenameWordGenerator(u"w", u"w2");
  Admin->DropWordGenerator(u"w2");
  Admin->DropMigrator(u"g");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVConfig& Config = *Reader->GetConfig();
  EXPECT_EQ(Config.GetTextFilters().FindByName(u"f2", false), nullptr);
  EXPECT_EQ(Config.GetWordGenerators().FindByName(u"w2", false), nullptr);
  EXPECT_NE(Config.GetWordGenerators().FindByName(u"Default", false), nullptr);
  EXPECT_EQ(Config.GetMigrators().FindByName(u"g", false), nullptr);
}

// Text indexes name their generator; a name left behind would silently
// bind to a later generator of that name.
TEST_F(ConfigDDLModules, DroppingAWordGeneratorInUseClearsTheNameItsTextIndexesKeep) {
  TORVLocalSessionManager* Admin = Watched();
  using S = TORVLocalSessionManager;
  CreatePlain(&S::BeginCreateWordGenerator, &S::EndCreateWordGenerator, &S::CancelCreateWordGenerator, *Admin, u"w");
  test::CreateDatabase(*Admin, u"d", u"d");
  TORVConfig& Config = *Admin->GetConfig();
  auto* Generator = static_cast<TORVWordGenerator*>(Config.GetWordGenerators().FindByName(u"w", true));
  auto* D = static_cast<TORVDatabaseContainer*>(Config.GetDatabases().FindByName(u"d", true));
  // Table t gets a character column body and a text index x over it that points at the generator
  // w, which gives the later rename and drop a reference to update.
  test::StoreTables(*Admin->GetDatabaseManager(D), {u"t"}, [&](TORVBaseTable& Table) {
    AddTestColumn(Table.GetColumns(), u"body", dtCharacter, stVarChar, 100);
    test::AddTestIndex(&Table, u"x", itTextIndex, {u"body"})->SetWordGenerator(Generator);
  });

  // The generator index x names, and whether it is the default one, as a
  // new session reads the catalog file.
  auto GeneratorOfX = [&] {
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    TORVDatabaseManager* Opened = Reader->OpenDatabase(u"d", ltShared);
    auto* Table = static_cast<TORVBaseTable*>(
        static_cast<TORVLocalDatabaseManager*>(Opened)->GetCatalog()->GetDefaultSchema()->GetBaseTables().FindByName(
            u"t", true));
    auto* Index = static_cast<TORVIndex*>(Table->GetIndexes().FindByName(u"x", true));
    std::string Found = StringToUtf8(Index->GetWordGeneratorName());
    // The comparison is with the default generator of Reader's own configuration, since the index
    // was read through that session. An index on the default generator thus gives "Default
    // (default)", one on w just "w".
    if (Index->GetWordGenerator() == Reader->GetConfig()->GetDefaultWordGenerator()) Found += " (default)";
    // Found is already a copy of the text, so the database and then its session can go before it
    // is returned.
    Reader->CloseDatabase(Opened);
    FreeSession(Reader);
    return Found;
  };
  ASSERT_EQ(GeneratorOfX(), "w");
  // The new name has to reach the catalog of database d, not just the configuration, for a new
  // session to read v.
  Admin->RenameWordGenerator(u"w", u"v");
  EXPECT_EQ(GeneratorOfX(), "v");
  Sent.clear();
  Admin->DropWordGenerator(u"v");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Dropping the word generator v...",
                                            "The word generator v was dropped successfully"}));
  EXPECT_EQ(GeneratorOfX(), "Default (default)");
  // A new generator of the old name is not taken up by the index, which
  // now names the default one.
  CreatePlain(&S::BeginCreateWordGenerator, &S::EndCreateWordGenerator, &S::CancelCreateWordGenerator, *Admin, u"v");
  EXPECT_EQ(GeneratorOfX(), "Default (default)");
}

TEST_F(ConfigDDLModules, SetMigratorKeepsTheLastGoodNameAndAnEmptyOneClearsIt) {
  TORVLocalSessionManager* Admin = Watched();
  using S = TORVLocalSessionManager;
  CreatePlain(&S::BeginCreateMigrator, &S::EndCreateMigrator, &S::CancelCreateMigrator, *Admin, u"g");
  Sent.clear();
  Admin->SetMigrator(u"G");
  // The migrator was created as g: the name is matched without regard to case, and the setting
  // keeps the spelling it was given.
  EXPECT_EQ(Admin->GetMigrator(), u"G");
  EXPECT_EQ(Sent, std::vector<std::string>{"The migrator setting was set successfully"});
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Admin->SetMigrator(u"none"); }), "401 The migrator none does not exist in the configuration ORVConfig");
  // The failed call leaves the earlier setting in place and sends no status message.
  EXPECT_EQ(Admin->GetMigrator(), u"G");
  EXPECT_TRUE(Sent.empty());
  Admin->SetMigrator(u"");
  EXPECT_EQ(Admin->GetMigrator(), u"");
  // With the setting cleared, these tables must read as empty rather than fail or show the entries
  // of the migrator set before.
  for (const char16_t* Table :
       {u"MigratorParams", u"MigratorTables", u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"}) {
    SCOPED_TRACE(StringToUtf8(Table));
    EXPECT_EQ(test::ConfigTableColumn(*Admin, Table, u"Name"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orv
