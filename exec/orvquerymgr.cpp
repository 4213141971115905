#include "exec/orvquerymgr.h"

#include "catalog/orvcursor.h"
#include "exec/orvexecvalue.h"
#include "exec/orvqueryresult.h"
#include "storage/orvindexkey.h"
#include "storage/orvrowsfile.h"

namespace orv {

TORVQueryManager::TORVQueryManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse)
    : TORVExecutionManager(EvaluatorToUse, TokensToUse) {}

TORVQueryManager::~TORVQueryManager() = default;

void TORVQueryManager::Prepare() {}

bool TORVQueryManager::HasParams() { return false; }

void TORVQueryManager::EvaluateParams() {}

void TORVQueryManager::Reset() { FTokens = nullptr; }

void TORVQueryManager::CreateResultTableIndexes(TORVBaseTable* /*ResultTable*/) {}

TORVCursor* TORVQueryManager::CreateResultCursor(const TORVString& /*ResultCursorName*/, bool /*ReadOnlyCursor*/,
                                                 bool /*IndexedCursor*/) {
  return nullptr;
}

bool TORVQueryManager::Execute(bool /*GenerateCursor*/, const TORVString& /*ResultCursorName*/,
                               bool /*ReadOnlyCursor*/, bool /*IndexedCursor*/, TORVCursor*& ResultCursor,
                               bool& FoundChanges, bool /*ShowProgress*/) {
  ResultCursor = nullptr;
  FoundChanges = false;
  return true;
}

TORVCursorValue* TORVQueryManager::GetCursorValue(int32_t /*Index*/) { return nullptr; }

bool TORVQueryManager::OpenResultTableManager(bool /*GenerateCursor*/) { return true; }

void TORVQueryManager::CloseResultTableManager() {}

void TORVQueryManager::RemoveResultTableManager() {}

void TORVQueryManager::AddResultCursorReference(TORVCursor* /*Cursor*/) {}

void TORVQueryManager::RemoveResultCursorReference(TORVCursor* /*Cursor*/) {}

void TORVQueryManager::FreeResultCursorReferences() {}

void TORVQueryManager::SetUpdateCounter() {}

int32_t TORVQueryManager::GetUpdateCounter() { return FUpdateCounter; }

bool TORVQueryManager::CheckForChanges() { return false; }

void TORVQueryManager::GetReferencedTableManagers() {}

void TORVQueryManager::GetReferencedTableManagersForToken(TORVExprToken* /*Token*/) {}

void TORVQueryManager::FoundReferencedTableManager(TORVQueryManager* /*QueryManager*/,
                                                   TORVVirtualTableManager* /*TableManager*/) {}

void TORVQueryManager::MapLiveResultColumns(TORVCursor* /*Cursor*/) {}

void TORVQueryManager::CheckScalar(TORVCursor* /*ResultCursor*/) {}

void TORVQueryManager::SetRangeValues() {}

void TORVQueryManager::AssignResultParams(TORVCursor* /*Cursor*/) {}

bool TORVQueryManager::ExecuteStatic(bool /*GenerateCursor*/) { return true; }

void TORVQueryManager::StartExecutionPlan() {}

void TORVQueryManager::FinishExecutionPlan(bool /*Completed*/) {}

void TORVQueryManager::RemoveLiveWhereTableFilter() {}

TORVCursor* TORVQueryManager::GetResultCursorReference(int32_t Index) const {
  return FResultCursorReferences.at(static_cast<size_t>(Index));
}

TORVVirtualTableManager* TORVQueryManager::GetReferencedTableManager(int32_t Index) const {
  return FReferencedTableManagers.at(static_cast<size_t>(Index));
}

}  // namespace orv
