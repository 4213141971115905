// The one friend that tests use to reach state the engine keeps private:
// to set up a state a test needs directly, and to break an invariant on
// purpose so that its CheckInvariants is seen to catch it. Each class that
// grants access names this struct once as its friend.
#pragma once

#include <cstdint>

#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvquerymgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaleval.h"

namespace orv {

struct TORVTestAccess {
  // ---- The schema object managers.
  static bool& Opened(TORVSchemaObjectManager& Manager) { return Manager.FOpened; }

  // ---- The table managers: a cursor's parts held across the close.
  static bool KeepsCursorParts(const TORVTableManager& Manager) { return Manager.FKeptCursorParts != nullptr; }
  // Whether the kept parts carry a cursor's emptied filter bitmap tree.
  static bool KeptPartsHoldFilterBitmap(const TORVTableManager& Manager) {
    const auto* Kit = dynamic_cast<const TORVLocalCursorKit*>(Manager.FKeptCursorParts.get());
    return Kit != nullptr && Kit->FFilterBitmap != nullptr;
  }

  // ---- The evaluator's context stack.
  static TORVEvaluatorContext*& CurrentContext(TORVLocalExprEvaluator& Evaluator) { return Evaluator.FContext; }

  // ---- The query manager.
  static bool& CreatingResult(TORVQueryManager& Manager) { return Manager.FCreatingResult; }
  static bool& ContinuingResult(TORVQueryManager& Manager) { return Manager.FContinuingResult; }
  static bool& GenerateExecutionPlan(TORVQueryManager& Manager) { return Manager.FGenerateExecutionPlan; }
  static bool& ExecutionPlanCopied(TORVQueryManager& Manager) { return Manager.FExecutionPlanCopied; }
  static TORVQueryReusePolicy& ReusePolicy(TORVQueryManager& Manager) { return Manager.FReusePolicy; }
  static TORVQueryResultShapes& ResultShape(TORVQueryManager& Manager) { return Manager.FResultShape; }
  // Which copy of the mapped live columns the manager holds, if any.
  static const void* MappedLiveColumns(TORVQueryManager& Manager) { return Manager.FMappedLiveColumns.get(); }
  // The live condition's filter the manager keeps across its table's close.
  static const void* ClosedLiveFilter(TORVQueryManager& Manager) { return Manager.FClosedLiveFilter.get(); }
};

}  // namespace orv
