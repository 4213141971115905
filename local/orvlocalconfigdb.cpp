// The session's "Configuration" database: its tables, when they are
// loaded, the module events and the collation names.
//
// 1. The tables are made empty when the database is first used after Open
//    (MakeConfigDatabase), as dynamically created system tables: their
//    columns are built on first use from their collection class, and
//    nobody but the session's loader writes them.
// 2. A table's rows are those of its last load, for the user named in
//    FTableLoadUserName. The table manager's change check asks
//    CheckConfigLoad before it looks at the files; everything that can
//    change what a load would give (the configuration file read or
//    written, a new log event, a session setting) marks the tables not
//    loaded instead of loading them, so that only a table in use pays.
// 3. Loading runs as System with the requester kept below it on the user
//    stack (GetLastCurrentUser), never nests, and leaves the table not
//    loaded when it fails, so that the next use tries again.
// 4. A loaded module library holds a shared lock on its module in the
//    configuration lock file until its use count is back at 0, unless this
//    session holds the module exclusively. Modules call back with IDs 1 to 5; a
//    path is given only into a buffer large enough, without a terminator.
#include <cstring>
#include <exception>
#include <string_view>

#include "base/orvfunccode.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvjob.h"
#include "catalog/orvlockable.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvruntimetables.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvcommon.h"
#include "core/orvenv.h"
#include "core/orvhandle.h"
#include "core/orvstrings.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "platform/orvplatformcodepage.h"
#include "storage/orvlogmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

using TSession = TORVLocalSessionManager;

struct TConfigTableDef {
  const TORVConfigObjectsClass& (*TableClass)();
  TSession::TORVConfigTableLoadMethod LoadMethod;
  bool AlwaysLoadTable;
  bool NonCatalogTableLoad;
};

// The tables in the order they are made. A table whose rows do not come
// from the configuration file needs no configuration read to notice a
// change; one always loaded is refilled on every manual refresh.
const TConfigTableDef ConfigTables[] = {
    {DataTypesClass, &TSession::LoadDataTypesTable, false, false},
    {CollationsClass, &TSession::LoadCollationsTable, false, false},
    {ModulesClass, &TSession::LoadModulesTable, false, false},
    {TextFiltersClass, &TSession::LoadTextFiltersTable, false, false},
    {WordGeneratorsClass, &TSession::LoadWordGeneratorsTable, false, false},
    {MigratorsClass, &TSession::LoadMigratorsTable, false, false},
    {MigratorParamsClass, &TSession::LoadMigratorParamsTable, false, false},
    {MigratorTablesClass, &TSession::LoadMigratorTablesTable, false, false},
    {MigratorViewsClass, &TSession::LoadMigratorViewsTable, false, false},
    {MigratorFunctionsClass, &TSession::LoadMigratorFunctionsTable, false, false},
    {MigratorProceduresClass, &TSession::LoadMigratorProceduresTable, false, false},
    {FileIOStatisticsClass, &TSession::LoadFileIOStatisticsTable, true, true},
    {SessionStatisticsClass, &TSession::LoadSessionStatisticsTable, true, true},
    {LogEventsClass, &TSession::LoadLogEventsTable, false, false},
    {StatementsLoggedClass, &TSession::LoadLoggedStatementsTable, true, true},
    {BackupsClass, &TSession::LoadBackupsTable, true, true},
    {ServerSessionsClass, &TSession::LoadServerSessionsTable, true, true},
    {ServerSessionLocksClass, &TSession::LoadServerSessionLocksTable, true, true},
    {ServerStatisticsClass, &TSession::LoadServerStatisticsTable, true, true},
    {UpdatesClass, &TSession::LoadUpdatesTable, true, true},
    {UsersClass, &TSession::LoadUsersTable, false, false},
    {RolesClass, &TSession::LoadRolesTable, false, false},
    {UserRolesClass, &TSession::LoadUserRolesTable, false, false},
    {DatabasesClass, &TSession::LoadDatabasesTable, false, false},
    {DatabasePrivilegesClass, &TSession::LoadDatabasePrivilegesTable, false, false},
    {JobsClass, &TSession::LoadJobsTable, true, false},
    {StoresClass, &TSession::LoadStoresTable, false, false},
    {StoreFilesClass, &TSession::LoadStoreFilesTable, true, true},
    {StorePrivilegesClass, &TSession::LoadStorePrivilegesTable, false, false},
    {ODBCTypesClass, &TSession::LoadODBCTypesTable, false, false},
};

// Bits 20 to 23 of a collation ID: case, accent, kana and width
// insensitivity.
constexpr int32_t InsensitivityFlags = 0xF << 20;

// Marks every table of Catalog's Schema that Matches not loaded.
template <typename TMatch>
void MarkNotLoaded(TORVSchema* Schema, TMatch Matches) {
  if (Schema == nullptr) return;
  TORVBaseTables& Tables = Schema->GetBaseTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    if (Matches(*Table)) Table->SetTableLoaded(false);
  }
}

// A zero-terminated text a module passed, in the configuration's
// character set.
TORVString ModuleText(intptr_t Data, int32_t CharacterSet) {
  if (Data == 0) return TORVString();
  if (CharacterSet == CharacterSetAnsi) {
    const char* Text = reinterpret_cast<const char*>(Data);
    return Environment().MapStringToUnicode(std::string_view(Text), DefaultAnsiCodePage);
  }
  return TORVString(reinterpret_cast<const char16_t*>(Data));
}

}  // namespace

// ---------------------------------------------------------------- creation

void TORVLocalSessionManager::CreateConfigDatabase() {
  if (!FCreateConfigInformation || FConfigDatabaseManager == nullptr) return;
  TORVValueGuard<bool> Creating(FCreatingConfigDatabase, true);
  TORVCurrentUserScope System(*this);
  SetCurrentUser(FConfig->GetSystemUser());
  TORVDatabaseContainer* Database = FConfigDatabaseManager->GetDatabase();
  TORVCatalogManager& CatalogManager = *FConfigDatabaseManager->GetCatalogManager();
  Database->SetReadOnly(false);
  try {
    // One catalog write for all the tables: every session pays for them
    // when it opens.
    CatalogManager.BeginUpdate();
    try {
      for (const TConfigTableDef& Def : ConfigTables)
        CreateConfigTable(Def.TableClass(), Def.LoadMethod, Def.AlwaysLoadTable, Def.NonCatalogTableLoad);
      CatalogManager.EndUpdate();
    } catch (...) {
      WhileUnwinding([&] { CatalogManager.CancelUpdate(); });
      throw;
    }
  } catch (...) {
    Database->SetReadOnly(true);
    throw;
  }
  Database->SetReadOnly(true);
}

void TORVLocalSessionManager::CreateConfigTable(const TORVConfigObjectsClass& TableClass,
                                                TORVConfigTableLoadMethod LoadMethod, bool AlwaysLoadTable,
                                                bool NonCatalogTableLoad) {
  TORVCatalogManager& CatalogManager = *FConfigDatabaseManager->GetCatalogManager();
  TORVCatalog& Catalog = *FConfigDatabaseManager->GetCatalog();
  // Inside CreateConfigDatabase's update the table joins it.
  const bool OwnUpdate = !CatalogManager.GetUpdating();
  if (OwnUpdate) CatalogManager.BeginUpdate();
  try {
    TORVBaseTables& Tables = Catalog.GetDefaultSchema()->GetBaseTables();
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(GetCurrentUser())));
    Table->SetDynamicCreation(true);
    Table->SetSystemObject(true);
    Table->SetReadOnly(true);
    Table->SetName(TableClass.TableName);
    Table->SetInternalName(TableClass.TableName);
    Table->SetLockSlot(Catalog.GetNewVirtualTableLockSlot());
    Table->SetTableLoadMethod([this, LoadMethod](TORVBaseTable*) { (this->*LoadMethod)(); });
    Table->SetTableLoadClass(&TableClass);
    Table->SetAlwaysLoadTable(AlwaysLoadTable);
    Table->SetNonCatalogTableLoad(NonCatalogTableLoad);
    Tables.Add(Table.get());
    Table.release();
    if (OwnUpdate) CatalogManager.EndUpdate();
  } catch (...) {
    if (OwnUpdate) WhileUnwinding([&] { CatalogManager.CancelUpdate(); });
    throw;
  }
}

// ----------------------------------------------------------------- loading

void TORVLocalSessionManager::LoadConfigTable(TORVTableManager* TableManager) {
  if (FCreatingConfigDatabase || FPopulatingConfigDatabase) return;
  TORVValueGuard<bool> Populating(FPopulatingConfigDatabase, true);
  TORVBaseTable* Table = TableManager->GetTable();
  // Until the load completes the old rows are gone: a failure must leave
  // the table to be loaded again.
  Table->SetTableLoaded(false);
  Table->SetTableLoadUserName(GetEffectiveUserName());
  TORVCurrentUserScope System(*this);
  SetCurrentUser(FConfig->GetSystemUser());
  TORVValueGuard<TORVTableManager*> Loading(FConfigTableManager, TableManager);
  TableManager->BeginBatchUpdate();
  try {
    TableManager->Empty(true);
    if (Table->GetTableLoadMethod()) Table->GetTableLoadMethod()(Table);
    TableManager->EndBatchUpdate();
  } catch (...) {
    WhileUnwinding([TableManager] { TableManager->AbortBatchUpdate(); });
    throw;
  }
  Table->SetTableLoaded(true);
}

bool TORVLocalSessionManager::CheckConfigLoad(TORVTableManager* TableManager, bool ManualRefresh) {
  // Nothing is filled while the tables are made or dropped, or while
  // another table is being filled.
  TORVCatalog* ConfigCatalog = GetConfigCatalog();
  if (ConfigCatalog == nullptr || FCreatingConfigDatabase || FDroppingConfigDatabase || FPopulatingConfigDatabase)
    return false;
  TORVBaseTable* Table = TableManager->GetTable();
  if (Table->GetTemporary() || !Table->GetTableLoadMethod() || Table->GetCatalog() != ConfigCatalog)
    return false;
  // Each user sees other rows.
  if (Table->GetTableLoaded() && !SameString(Table->GetTableLoadUserName(), GetEffectiveUserName()))
    Table->SetTableLoaded(false);
  // Reading the source notices what other sessions changed; the changed
  // events then mark the tables not loaded.
  if (Table->GetTableLoaded() && !Table->GetNonCatalogTableLoad() && (ManualRefresh || Table->GetAlwaysLoadTable())) {
    if (Table->GetTableLoadClass() == &LogEventsClass()) {
      FLogManager->BeginRead();
      FLogManager->EndRead();
    } else {
      TORVObjectReadScope Read(*FConfigManager);
    }
  }
  if (Table->GetTableLoaded() && !(ManualRefresh && Table->GetAlwaysLoadTable())) return false;
  LoadConfigTable(TableManager);
  return true;
}

bool TORVLocalDatabaseManager::CheckConfigLoad(TORVTableManager& Manager, bool ManualRefresh) {
  return CheckInformationLoad(Manager, ManualRefresh) || FSessionManager->CheckConfigLoad(&Manager, ManualRefresh);
}

// A pending configuration database has no tables yet: they start not
// loaded when it is made.
void TORVLocalSessionManager::ConfigChanged() {
  TORVCatalog* ConfigCatalog = GetConfigCatalog();
  if (ConfigCatalog == nullptr || !GetLoggedIn()) return;
  MarkNotLoaded(ConfigCatalog->GetDefaultSchema(), [](TORVBaseTable&) { return true; });
}

void TORVLocalSessionManager::LogChanged() {
  TORVCatalog* ConfigCatalog = GetConfigCatalog();
  if (ConfigCatalog == nullptr) return;
  MarkNotLoaded(ConfigCatalog->GetDefaultSchema(),
                [](TORVBaseTable& Table) { return Table.GetTableLoadClass() == &LogEventsClass(); });
}

void TORVLocalSessionManager::ConfigTableChanged(const TORVString& TableName) {
  TORVCatalog* ConfigCatalog = GetConfigCatalog();
  if (ConfigCatalog == nullptr) return;
  MarkNotLoaded(ConfigCatalog->GetDefaultSchema(),
                [&](TORVBaseTable& Table) { return SameString(Table.GetName(), TableName); });
}

// ----------------------------------------------------------------- modules

void TORVLocalSessionManager::ModuleLoad(TORVModule* Module) {
  // An ALTER or DROP of the module in this session already holds it alone.
  if (Module->GetLockState().Contains(lsExclusiveLocked)) return;
  FLockManager->LockObject(Module, ltShared, -1);
}

void TORVLocalSessionManager::ModuleLoadError(TORVModule* Module, const std::exception& LoadException) {
  if (!Module->GetLockState().Contains(lsExclusiveLocked)) {
    try {
      FLockManager->UnlockObject(Module, ltShared);
    } catch (const std::exception& E) {
      HandleException(E, fcOpenSession);
    }
  }
  HandleException(LoadException, fcOpenSession);
}

void TORVLocalSessionManager::ModuleUnload(TORVModule* Module) {
  // A cached library that is used again takes no new lock: the unlock
  // then finds none to give back and does nothing.
  if (Module->GetLockState().Contains(lsExclusiveLocked)) return;
  FLockManager->UnlockObject(Module, ltShared);
}

void TORVLocalSessionManager::ModuleCallback(TORVModule* /*Module*/, int32_t ID, intptr_t Data, int32_t& DataSize) {
  const int32_t CharacterSet = FConfig->GetCharacterSet();
  switch (ID) {
    case 1:
    case 2: {
      const TORVString& Path = ID == 1 ? FSettings->GetConfigPath() : FSettings->GetTempTablesPath();
      TORVAnsiString Ansi;
      const uint8_t* Bytes = nullptr;
      int64_t Needed = 0;
      if (CharacterSet == CharacterSetAnsi) {
        Ansi = Environment().MapStringToAnsi(Path, DefaultAnsiCodePage);
        Bytes = reinterpret_cast<const uint8_t*>(Ansi.data());
        Needed = static_cast<int64_t>(Ansi.size());
      } else {
        Bytes = reinterpret_cast<const uint8_t*>(Path.data());
        Needed = static_cast<int64_t>(Path.size()) * static_cast<int64_t>(sizeof(char16_t));
      }
      if (Data == 0) {
        DataSize = static_cast<int32_t>(Needed);
        return;
      }
      if (DataSize < Needed) return;
      std::memcpy(reinterpret_cast<uint8_t*>(Data), Bytes, static_cast<std::size_t>(Needed));
      return;
    }
    case 3:
      DataSize = SetProgress(static_cast<int32_t>(Data)) ? 1 : 0;
      return;
    case 4:
      StatusMessage(ModuleText(Data, CharacterSet), true);
      return;
    case 5:
      LogMessage(ModuleText(Data, CharacterSet));
      return;
    default:
      return;
  }
}

// -------------------------------------------------------------- collations

TORVString TORVLocalSessionManager::GetInformationCollationName(int32_t ID) {
  if (FInformationCollation.empty()) return GetCollationName(ID);
  int32_t CharacterSet = GetCharacterSet();
  if (SameString(FInformationCollation, u"ANSI"))
    CharacterSet = CharacterSetAnsi;
  else if (SameString(FInformationCollation, u"UNI"))
    CharacterSet = CharacterSetUnicode;
  return Environment().GetCollationName(FInformationCollationID | (ID & InsensitivityFlags), CharacterSet);
}

void TORVLocalSessionManager::SetInformationCollation(const TORVString& CollationName) {
  TORVObjectReadScope Read(*FConfigManager);
  int32_t ID = 0;
  if (!CollationName.empty() && !SameString(CollationName, u"ANSI") && !SameString(CollationName, u"UNI"))
    ID = FConfig->GetCollations().FindByName(CollationName, true)->GetID();
  FInformationCollation = CollationName;
  FInformationCollationID = ID;
  DatabaseCatalogsChanged();
  SetStatus(u"information collation");
}

void TORVLocalSessionManager::DatabaseCatalogsChanged() {
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Object)) {
    auto* Manager = static_cast<TORVLocalDatabaseManager*>(Object);
    if (!Manager->GetOpened()) continue;
    MarkNotLoaded(Manager->GetCatalog()->GetInformationSchema(), [](TORVBaseTable&) { return true; });
  }
}

}  // namespace orv
