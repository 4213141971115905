#include "exec/orvquerymgr.h"

namespace orv {

bool TORVQueryManager::SetupStaticExecution(bool /*WantProgress*/) { return true; }

bool TORVQueryManager::ExecuteLive(TORVCursor* /*ResultCursor*/) { return true; }

void TORVQueryManager::SetupWhereTableFilters() {}

void TORVQueryManager::RemoveWhereTableFilters() {}

bool TORVQueryManager::ExecuteWhereTableFilters(int32_t /*MinType*/, int32_t /*MaxType*/, bool /*WantProgress*/) {
  return true;
}

void TORVQueryManager::SetupWhereScans() {}

bool TORVQueryManager::EvaluateWhereCondition() { return true; }

void TORVQueryManager::SetupJoinTableFilters() {}

void TORVQueryManager::RemoveJoinTableFilters() {}

void TORVQueryManager::CalculateJoinOptimization(TORVExprToken* /*Table*/, bool /*Costs*/) {}

void TORVQueryManager::CalculateAllJoinsOptimization(TORVExprToken* /*Driver*/, bool /*Costs*/) {}

bool TORVQueryManager::OptimizeJoins() { return false; }

void TORVQueryManager::SetupLiveWhereTableFilter(TORVLocalCursor* /*Cursor*/) {}

bool TORVQueryManager::ExecuteLiveWhereTableFilter(TORVLocalCursor* /*Cursor*/, bool /*WantProgress*/) {
  return true;
}

}  // namespace orv
