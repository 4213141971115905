// Sessions of one engine on a temporary folder, each logged in and with
// one database open, that run SQL as a client does and give a query's rows
// as text: the tests of the Information schema read it through SQL.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvuser.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace test {

// A query's rows, one line each, values joined by "|", NULL as "NULL";
// an engine error as "error <code> <message>".
inline std::string RowsOf(TORVDatabaseManager& Database, const std::string& Sql) {
  try {
    return StatementText(Database, Sql);
  } catch (const EORVException& E) {
    return "error " + std::to_string(E.ErrorCode()) + " " + StringToUtf8(E.ErrorMsg());
  }
}

// Runs Sql and fails the test on an engine error.
inline void RunSql(TORVDatabaseManager& Database, const std::string& Sql) {
  const std::string Result = RowsOf(Database, Sql);
  if (Result.rfind("error ", 0) == 0) throw std::runtime_error(Sql + ": " + Result);
}

// Work on Database's default schema inside one catalog update, written to
// the catalog file at its end (views and routines made here need no DDL).
inline void UpdateCatalog(TORVDatabaseManager& Database, const std::function<void(TORVCatalog&)>& Work) {
  auto& Local = static_cast<TORVLocalDatabaseManager&>(Database);
  Local.GetCatalogManager()->BeginUpdate();
  try {
    Work(*Local.GetCatalog());
  } catch (...) {
    Local.GetCatalogManager()->CancelUpdate();
    throw;
  }
  Local.GetCatalogManager()->EndUpdate();
}

// A view of Catalog's default schema owned by Owner, defined by Sql.
inline TORVView* AddView(TORVCatalog& Catalog, TORVUser* Owner, const TORVString& Name, const TORVString& Sql) {
  TORVViews& Views = Catalog.GetDefaultSchema()->GetViews();
  std::unique_ptr<TORVView> View(static_cast<TORVView*>(Views.GetNewObject(Owner)));
  View->SetName(Name);
  View->GetDefinition().SetExpression(Sql);
  View->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
  Views.Add(View.get());
  View->GrantDefaultPrivileges();
  return View.release();
}

// Users Names (password "secret", in the Public role) stored in the
// configuration, each with Select on the database DatabaseName.
inline void AddDatabaseUsers(TORVLocalSessionManager& Session, const TORVString& DatabaseName,
                             const std::vector<TORVString>& Names) {
  TORVConfig& Config = *Session.GetConfig();
  Session.GetConfigManager()->BeginUpdate();
  try {
    auto* Database = static_cast<TORVDatabaseContainer*>(Config.GetDatabases().FindByName(DatabaseName, true));
    for (const TORVString& Name : Names)
      Database->GrantPrivilege(Config.GetSystemUser(), AddUser(Session, Name), PrivilegeSelect);
  } catch (...) {
    Session.GetConfigManager()->CancelUpdate();
    throw;
  }
  Session.GetConfigManager()->EndUpdate();
}

class InformationSchemaTest : public TempFolderTest {
 protected:
  struct TClient {
    TORVLocalSessionManager* Session = nullptr;
    TORVDatabaseManager* Database = nullptr;
  };

  void SetUp() override {
    TempFolderTest::SetUp();
    FEngine = CreateEngineManager();
    FEngine->GetSettings().SetConfigPath(FolderName() + u"/");
    FEngine->Open();
    Admin = &Connect(u"Administrator", u"PlumeHaven", true);
  }
  void TearDown() override {
    for (auto It = FClients.rbegin(); It != FClients.rend(); ++It) {
      if (It->Database != nullptr) It->Session->CloseDatabase(It->Database);
      FreeSessionManager(It->Session);
    }
    FClients.clear();
    FEngine.reset();
    TempFolderTest::TearDown();
  }

  // A new session logged in as User with the database "d" open (made
  // first when Create).
  TORVDatabaseManager& Connect(const TORVString& User, const TORVString& Password, bool Create = false) {
    TClient Client;
    Client.Session = CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true);
    try {
      Client.Session->Open(u"Information", u"Session" + Utf8ToString(std::to_string(FClients.size() + 1)), u"");
      Client.Session->Login(User, Password);
      if (Create) CreateDatabase(*Client.Session, u"d", u"d");
      Client.Database = Client.Session->OpenDatabase(u"d", ltShared);
    } catch (...) {
      FreeSessionManager(Client.Session);
      throw;
    }
    FClients.push_back(Client);
    return *Client.Database;
  }

  TORVLocalSessionManager* AdminSession() const { return FClients.front().Session; }

  TORVDatabaseManager* Admin = nullptr;
  std::unique_ptr<TORVEngineManager> FEngine;
  std::vector<TClient> FClients;
};

}  // namespace test
}  // namespace orv
