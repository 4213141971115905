/*
 * Lets a temporary result table answer for its query: counter reads and refreshes asked of the
 * table go to the query manager. The registered factory makes managers with FQueryManager still
 * null. Until it is set, and while the result is being created, the table's own counter is
 * reported and no refresh runs.
 */
#include "exec/orvqueryresult.h"

#include <memory>

#include "base/orvmemocast.h"
#include "catalog/orvtable.h"
#include "eval/orvviewmgr.h"
#include "exec/orvquerymgr.h"

namespace orv {

TORVQueryResultTableManager::TORVQueryResultTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                         TORVBaseTable* TableToManage)
    : TORVTableManager(OwnerDatabaseManager, TableToManage) {}

int32_t TORVQueryResultTableManager::GetUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return TORVTableManager::GetUpdateCounter();
  return FQueryManager->GetUpdateCounter();
}

bool TORVQueryResultTableManager::CheckForChanges(bool ManualRefresh) {
  // Executing here during a build would start the query again from inside itself.
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return false;
  // Asked at every step of a cursor on the result: the cast remembers
  // the query manager's class.
  if (!ManualRefresh && MemoCast<TORVViewQueryManager>(FQueryManager) == nullptr) return false;
  TORVQueryExecuteOptions Refresh;
  Refresh.GenerateCursor = false;
  // Without a manual request only a view's query gets this far; other results stay as built.
  return FQueryManager->Execute(Refresh).FoundChanges;
}

namespace {

std::unique_ptr<TORVSchemaObjectManager> CreateQueryResultTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                                       TORVPrivilegedSchemaObject* SchemaObject) {
  // The cast is unchecked: SchemaObject must be a TORVBaseTable.
  return std::make_unique<TORVQueryResultTableManager>(OwnerDatabaseManager,
                                                       static_cast<TORVBaseTable*>(SchemaObject));
}

}  // namespace

void RegisterQueryResultTableManagers() {
  TORVTableManagers::SetQueryResultTableManagerFactory(&CreateQueryResultTableManager);
}

}  // namespace orv
