#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvenv.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvmemfilemgr.h"
#include "storage/orvobjmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocaldbtest.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using LocalConfigDatabaseTest = test::LocalDatabaseTest;

TEST_F(LocalConfigDatabaseTest, EachSessionHasItsOwnConfigurationDatabaseInMemoryUntilItCloses) {
  TORVLocalSessionManager* First = LoggedIn(u"A");
  TORVLocalSessionManager* Second = LoggedIn(u"B");
  TORVFileManager& Memory = Engine->GetMemoryFileManager();
  TORVString Catalogs[2];
  int32_t Index = 0;
  for (TORVLocalSessionManager* Session : {First, Second}) {
    TORVLocalDatabaseManager* Database = Session->GetConfigDatabaseManager();
    ASSERT_NE(Database, nullptr);
    EXPECT_TRUE(Database->GetOpened());
    EXPECT_EQ(Database->GetDatabase(), Session->GetConfig()->GetConfigDatabase());
    Catalogs[Index] = Database->GetCatalogManager()->GetFullFileName();
    EXPECT_EQ(Catalogs[Index], Session->GetSessionFolder() + u"Configuration/ORVDatabase.ORVCat");
    EXPECT_TRUE(Memory.FileExists(Catalogs[Index], TORVFileOptions())) << StringToUtf8(Catalogs[Index]);
    ++Index;
  }
  EXPECT_NE(Catalogs[0], Catalogs[1]);
  // Nothing of it reaches the disk.
  EXPECT_FALSE(fs::exists(Folder() / "Configuration"));

  First->Close();
  EXPECT_EQ(First->GetConfigDatabaseManager(), nullptr);
  EXPECT_FALSE(Memory.FileExists(Catalogs[0], TORVFileOptions()));
  EXPECT_TRUE(Memory.FileExists(Catalogs[1], TORVFileOptions()));
  Second->Close();
  EXPECT_FALSE(Memory.FileExists(Catalogs[1], TORVFileOptions()));
}

// A user's dependencies are found, and dropped, in every database's
// catalog, each opened for the walk (by a session that never opened it
// before) and closed again.
TEST_F(LocalConfigDatabaseTest, UserDependenciesReachEveryDatabasesCatalog) {
  TORVLocalSessionManager* Maker = LoggedIn(u"Maker");
  Maker->GetConfigManager()->BeginUpdate();
  test::AddUser(*Maker, u"u");
  Maker->GetConfigManager()->EndUpdate();
  // Each catalog numbers its objects from the same start; e's granted
  // table comes second so that the two differ.
  const std::vector<std::pair<const char16_t*, std::vector<const char16_t*>>> Databases{
      {u"d", {u"dt"}}, {u"e", {u"ex", u"et"}}};
  for (const auto& [Name, Tables] : Databases) {
    TORVLocalDatabaseManager* Database = Manager(*Maker, Name, Name);
    test::StoreTables(*Database, Tables);
    Database->Open(ltShared);
    Database->GrantPrivilege(u"u", Tables.back(), otTable, PrivilegeSelect);
    Database->Close(false);
  }

  TORVLocalSessionManager* Session = LoggedIn(u"Walker");
  for (const auto& [Name, Tables] : Databases) AddDatabase(*Session, Name, Name);
  auto* User = static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(u"u", true));
  User->UpdateDependencies();
  std::set<std::string> Dependents;
  TORVSelectedConfigObjects& Found = *User->GetDependencies();
  for (int32_t Index = 0; Index < Found.GetCount(); ++Index) {
    auto* Table = dynamic_cast<TORVBaseTable*>(Found.GetObjects(Index));
    if (Table != nullptr) Dependents.insert(StringToUtf8(Table->GetCatalog()->GetName() + u"." + Table->GetName()));
  }
  EXPECT_EQ(Dependents, (std::set<std::string>{"d.dt", "e.et"}));

  User->DropDependencies();
  for (const auto& [Name, Tables] : Databases) {
    SCOPED_TRACE(StringToUtf8(Name));
    auto* Container =
        static_cast<TORVDatabaseContainer*>(Session->GetConfig()->GetDatabases().FindByName(Name, true));
    EXPECT_FALSE(Session->GetDatabaseManager(Container)->GetOpened());
    // Another session reads the catalog file afresh.
    TORVLocalDatabaseManager* Reader = Manager(*LoggedIn(u"Reader" + TORVString(Name)), Name, Name);
    Reader->Open(ltShared);
    TORVPrivileges& Privileges =
        static_cast<TORVBaseTable*>(
            Reader->GetCatalog()->GetDefaultSchema()->GetBaseTables().FindByName(Tables.back(), true))
            ->GetPrivileges();
    for (int32_t Index = 0; Index < Privileges.GetCount(); ++Index)
      EXPECT_NE(StringToUtf8(Privileges.GetPrivilege(Index)->GetGrantedToName()), "u");
    Reader->Close(false);
  }
  // The walk left the session's own database as it was.
  EXPECT_TRUE(Session->GetConfigDatabaseManager()->GetOpened());
  EXPECT_EQ(Session->GetConfigDatabaseManager()->GetUseCount(), 1);
}

// The session's own database is made on its first use, by whichever road
// reaches it: it then holds every table, and each open of the session
// reads what another session wrote to the configuration in between.
TEST_F(LocalConfigDatabaseTest, EachOpenMakesTheConfigurationDatabaseAfreshWithWhatOthersWroteInBetween) {
  TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
  TORVLocalSessionManager* Reader = NewSession();
  struct TStep {
    std::function<void()> Change;
    std::string Users;
    std::string Databases;
  };
  const TStep Steps[] = {
      {[] {}, "Administrator\nSystem\n", ""},
      {[&] {
         test::AddUser(*Writer, u"Late");
         AddDatabase(*Writer, u"Later", FolderName() + u"later");
       },
       "Administrator\nLate\nSystem\n",
       "Later\n"},
      {[&] {
         TORVConfig& Config = *Writer->GetConfig();
         for (TORVConfigObjects* List : {static_cast<TORVConfigObjects*>(&Config.GetUsers()),
                                         static_cast<TORVConfigObjects*>(&Config.GetDatabases())}) {
           std::unique_ptr<TORVConfigObject> Gone(List->FindByName(List == &Config.GetUsers() ? u"Late" : u"Later",
                                                                   true));
           List->Delete(Gone->GetPosition());
         }
       },
       "Administrator\nSystem\n",
       ""},
  };
  for (const bool ByName : {true, false}) {
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(std::string(ByName ? "opened by name, " : "through its manager, ") +
                   Step.Users);
      Writer->GetConfigManager()->BeginUpdate();
      Step.Change();
      Writer->GetConfigManager()->EndUpdate();

      Reader->Open(u"Tests", u"Reader", u"");
      Reader->Login(test::AdminName, test::AdminPassword);
      // Nothing else touches the database before the road under test.
      TORVDatabaseManager* Opened = ByName ? Reader->OpenDatabase(u"Configuration", ltShared) : nullptr;
      auto* Own = static_cast<TORVLocalDatabaseManager*>(ByName ? Opened : Reader->GetConfigDatabaseManager());
      EXPECT_EQ(Own->GetUseCount(), ByName ? 2 : 1);
      EXPECT_EQ(Own->GetCatalog()->GetDefaultSchema()->GetBaseTables().GetCount(), 30);
      EXPECT_EQ(test::StatementText(*Own, "SELECT Name FROM Users ORDER BY Name"), Step.Users);
      EXPECT_EQ(test::StatementText(*Own, "SELECT Name FROM Databases ORDER BY Name"), Step.Databases);
      EXPECT_EQ(Own, Reader->GetConfigDatabaseManager());
      if (Opened != nullptr) Reader->CloseDatabase(Opened);
      EXPECT_TRUE(Own->GetOpened());
      Reader->Close();
    }
  }
}

// A client holding the database's handle (a server session looks managers
// up by handle) finds it made and open like any other road does.
TEST_F(LocalConfigDatabaseTest, ALookupByHandleFindsTheConfigurationDatabaseMadeAndOpen) {
  TORVLocalSessionManager* Session = LoggedIn();
  const int32_t Handle = Session->GetConfig()->GetConfigDatabase()->GetManagerHandle();
  ASSERT_NE(Handle, 0);
  TORVLocalDatabaseManager* Found = Session->FindDatabaseManagerByHandle(Handle);
  ASSERT_NE(Found, nullptr);
  EXPECT_TRUE(Found->GetOpened());
  EXPECT_EQ(Found->GetCatalog()->GetDefaultSchema()->GetBaseTables().GetCount(), 30);
  EXPECT_EQ(Found, Session->GetConfigDatabaseManager());
  EXPECT_EQ(Found->GetUseCount(), 1);
  EXPECT_EQ(Session->FindDatabaseManagerByHandle(Handle + 1), nullptr);
}

// A session that never used its database leaves nothing of it behind, and
// the next session at the same place makes its own in full.
TEST_F(LocalConfigDatabaseTest, ASessionThatNeverUsedItsDatabaseClosesCleanAndTheNextMakesItsOwn) {
  TORVFileManager& Memory = Engine->GetMemoryFileManager();
  TORVLocalSessionManager* Session = LoggedIn(u"Unused");
  const TORVString Catalog = Session->GetSessionFolder() + u"Configuration/ORVDatabase.ORVCat";
  Session->Logout();
  Session->Close();
  EXPECT_EQ(Session->GetConfigDatabaseManager(), nullptr);
  EXPECT_FALSE(Memory.FileExists(Catalog, TORVFileOptions()));
  for (int32_t Round = 0; Round < 2; ++Round) {
    Session->Open(u"Tests", u"Unused", u"");
    Session->Login(test::AdminName, test::AdminPassword);
    if (Round == 1) {
      EXPECT_EQ(test::ConfigRows(*Session, "SELECT COUNT(*) FROM DataTypes"), (std::vector<std::string>{"34"}));
      EXPECT_TRUE(Memory.FileExists(Catalog, TORVFileOptions()));
    }
    Session->Close();
    EXPECT_FALSE(Memory.FileExists(Catalog, TORVFileOptions()));
  }
}

// The data types and collations a session lists, made on their first use,
// are those a fresh fill makes, and making them does not mark the
// configuration changed.
TEST_F(LocalConfigDatabaseTest, BuiltInListsMadeOnFirstUseMatchAFreshFillAndLeaveTheConfigurationUnchanged) {
  TORVLocalSessionManager* Session = LoggedIn();
  TORVConfig& Config = *Session->GetConfig();
  EXPECT_FALSE(Config.GetModified());
  TORVConfig Fresh;
  LoadConfigDataTypes(Fresh.GetDataTypes());
  LoadConfigCollations(Fresh.GetCollations(), Session->GetCharacterSet(), Environment());
  const std::pair<TORVConfigObjects*, TORVConfigObjects*> Lists[] = {
      {&Config.GetCollations(), &Fresh.GetCollations()}, {&Config.GetDataTypes(), &Fresh.GetDataTypes()}};
  EXPECT_FALSE(Config.GetModified());
  for (const auto& [Made, Filled] : Lists) {
    ASSERT_EQ(Made->GetCount(), Filled->GetCount());
    EXPECT_GT(Made->GetCount(), 30);
    for (int32_t Index = 0; Index < Made->GetCount(); ++Index) {
      EXPECT_EQ(Made->GetObjects(Index)->GetID(), Filled->GetObjects(Index)->GetID());
      EXPECT_EQ(Made->GetObjects(Index)->GetName(), Filled->GetObjects(Index)->GetName());
      EXPECT_EQ(Made->GetObjects(Index)->GetDescription(), Filled->GetObjects(Index)->GetDescription());
    }
  }
  EXPECT_EQ(test::ConfigRows(*Session, "SELECT COUNT(*) FROM Collations"),
            (std::vector<std::string>{std::to_string(Fresh.GetCollations().GetCount())}));
}

}  // namespace
}  // namespace orv
