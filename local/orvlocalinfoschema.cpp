// The Information schema of a local database: thirty-five read-only tables
// that describe the database's catalog, private to this manager, made at
// its first open and filled on first use as System for the effective user.
// The rows each table holds are orvlocalinfoload.cpp's.
//
// The "Information" schema: read-only tables made at the manager's first open
// (none for "__Cursor__Cache") in the engine's memory files, private to the
// manager. The table manager's change check (CheckConfigLoad, which asks
// CheckInformationLoad before the session's configuration tables) loads a table
// that is not loaded or was loaded for another effective user, as System for
// that user, and keeps its manager open, a failed load included, so the rows
// live until the table is marked not loaded: by a catalog read again or written
// (CatalogChanged), by the session's temporary tables coming and going, or by
// closing the manager.
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtabledesc.h"
#include "core/orvcommon.h"
#include "core/orvstrings.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalinfoload.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"

namespace orv {

TORVFileManager* TORVLocalDatabaseManager::GetFileManagerForSchema(const TORVString& SchemaName) {
  if (SchemaName.empty() || SameString(SchemaName, u"Default")) return FFileManager;
  // The information tables live in the engine's memory, under the
  // session's own folder there.
  if (SameString(SchemaName, u"Information")) return &FSessionManager->GetEngineManager()->GetMemoryFileManager();
  return nullptr;
}

TORVBaseTable* TORVLocalDatabaseManager::CreateInformationTable(const TORVConfigObjectsClass& TableClass,
                                                                bool AlwaysLoadTable, bool NonCatalogTableLoad,
                                                                std::function<void(TORVBaseTable*)> LoadMethod) {
  TORVBaseTables& Tables = FCatalog->GetInformationSchema()->GetBaseTables();
  std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject()));
  Table->SetDynamicCreation(true);
  Table->SetSystemObject(true);
  Table->SetTemporary(true);
  Table->SetReadOnly(true);
  Table->SetName(TableClass.TableName);
  Table->SetInternalName(TableClass.TableName);
  Table->SetTableLoadMethod(std::move(LoadMethod));
  Table->SetTableLoadClass(&TableClass);
  Table->SetAlwaysLoadTable(AlwaysLoadTable);
  Table->SetNonCatalogTableLoad(NonCatalogTableLoad);
  Tables.Add(Table.get());
  return Table.release();
}

void TORVLocalDatabaseManager::CreateInformationSchema() {
  if (!FCreateSchemaInformation || FInformationSchemaCreated) return;
  for (const TORVInformationTableDef& Def : InformationTableDefs()) {
    const TORVInformationTableDef::TLoad Load = Def.Load;
    CreateInformationTable(*Def.Class, false, false, [this, Load](TORVBaseTable*) {
      TORVInformationLoader Loader(*this, *FInformationTableManager);
      (Loader.*Load)();
    });
  }
  // A catalog read again after another session's change, or written by
  // this one, leaves every table's rows stale.
  FCatalogManager->SetConfigObjectChanged([this](TORVConfigObject*) { CatalogChanged(); });
  FInformationSchemaCreated = true;
}

void TORVLocalDatabaseManager::CatalogChanged() {
  if (!FInformationSchemaCreated) return;
  TORVBaseTables& Tables = FCatalog->GetInformationSchema()->GetBaseTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) Tables.GetTable(Index)->SetTableLoaded(false);
}

void TORVLocalDatabaseManager::InformationTableChanged(const TORVString& TableName) {
  if (!FInformationSchemaCreated) return;
  auto* Table = static_cast<TORVBaseTable*>(
      FCatalog->GetInformationSchema()->GetBaseTables().FindByName(TableName, false));
  if (Table != nullptr) Table->SetTableLoaded(false);
}

bool TORVLocalDatabaseManager::InInformationSchema(const TORVBaseTable* Table) const {
  return FInformationSchemaCreated && Table->GetParent() == &FCatalog->GetInformationSchema()->GetBaseTables();
}

bool TORVLocalDatabaseManager::CheckInformationLoad(TORVTableManager& Manager, bool ManualRefresh) {
  TORVBaseTable* Table = Manager.GetTable();
  if (!InInformationSchema(Table)) return false;
  // Rows loaded for another user may show what this one may not see.
  if (Table->GetTableLoaded() && !SameString(Table->GetTableLoadUserName(), FSessionManager->GetEffectiveUserName()))
    Table->SetTableLoaded(false);
  if (Table->GetTableLoaded() && !Table->GetNonCatalogTableLoad() && (ManualRefresh || Table->GetAlwaysLoadTable())) {
    // Taking the read lock reads a catalog another session changed, which
    // marks the tables not loaded.
    TORVObjectReadScope Read(*FCatalogManager);
  }
  if (Table->GetTableLoaded() && !(ManualRefresh && Table->GetAlwaysLoadTable())) return false;
  LoadInformationTable(Manager);
  return true;
}

void TORVLocalDatabaseManager::LoadInformationTable(TORVTableManager& TableManager) {
  TORVBaseTable* Table = TableManager.GetTable();
  Table->SetTableLoadUserName(FSessionManager->GetEffectiveUserName());
  TORVCurrentUserScope Requester(*FSessionManager);
  FSessionManager->SetCurrentUser(GetSystemUser());
  FInformationTableManager = &TableManager;
  // The rows must outlive this use whatever happens: a failed load is
  // tried again at the next use, on the same open files.
  TableManager.SetKeepOpen(true);
  try {
    TableManager.BeginBatchUpdate();
    TableManager.Empty(true);
    Table->GetTableLoadMethod()(Table);
    TableManager.EndBatchUpdate();
  } catch (...) {
    FInformationTableManager = nullptr;
    Table->SetTableLoaded(false);
    WhileUnwinding([&] { TableManager.AbortBatchUpdate(); });
    throw;
  }
  FInformationTableManager = nullptr;
  Table->SetTableLoaded(true);
}

}  // namespace orv
