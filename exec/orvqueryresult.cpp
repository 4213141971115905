#include "exec/orvqueryresult.h"

#include <memory>
#include <typeinfo>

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
  if (FQueryManager == nullptr || FQueryManager->GetCreatingResult()) return false;
  if (!ManualRefresh && !IsViewQuery()) return false;
  TORVQueryExecuteOptions Refresh;
  Refresh.GenerateCursor = false;
  return FQueryManager->Execute(Refresh).FoundChanges;
}

bool TORVQueryResultTableManager::IsViewQuery() {
  // Asked at every step of a cursor on the result: the cast is made again
  // only when the query manager's class changed, which alone decides it.
  if (const std::type_info& Class = typeid(*FQueryManager); FViewCastClass == nullptr || Class != *FViewCastClass) {
    FViewCastClass = &Class;
    FViewQuery = dynamic_cast<TORVViewQueryManager*>(FQueryManager) != nullptr;
  }
  return FViewQuery;
}

namespace {

std::unique_ptr<TORVSchemaObjectManager> CreateQueryResultTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                                       TORVPrivilegedSchemaObject* SchemaObject) {
  return std::make_unique<TORVQueryResultTableManager>(OwnerDatabaseManager,
                                                       static_cast<TORVBaseTable*>(SchemaObject));
}

}  // namespace

void RegisterQueryResultTableManagers() {
  TORVTableManagers::SetQueryResultTableManagerFactory(&CreateQueryResultTableManager);
}

}  // namespace orv
