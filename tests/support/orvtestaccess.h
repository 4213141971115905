// The one friend that tests use to reach state the engine keeps private:
// to set up a state a test needs directly, and to break an invariant on
// purpose so that its CheckInvariants is seen to catch it. Each class that
// grants access names this struct once as its friend.
#pragma once

#include <atomic>
#include <cstdint>

#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvquerymgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaleval.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotecursor.h"
#include "net/orvremotesession.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "net/orvsocket.h"
#include "server/orvdatasetbase.h"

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

  // ---- The server: its engine manager, listener and client sessions.
  static TORVServerSystemSessionManager*& JobSession(TORVServerEngineManager& Engine) {
    return Engine.FJobSessionManager;
  }
  static int32_t& BusyThreadCount(TORVServerSocketWrapper& Listener) { return Listener.FNumThreads; }
  static bool& HandlersSaved(TORVServerUserSessionManager& Session) { return Session.FHandlersSaved; }

  // ---- The transport and the client's remote session and cursor.
  static bool& Opened(TORVCommsManager& Transport) { return Transport.FOpened; }
  static std::atomic<bool>& Connected(TORVRemoteSessionManager& Session) { return Session.FConnected; }
  static TORVMemoryStream& RowCache(TORVRemoteCursor& Cursor) { return *Cursor.FCachedRowsStream; }

  // ---- The dataset's record window.
  static int32_t& RecordCount(TDataSet& DataSet) { return DataSet.FRecordCount; }
};

}  // namespace orv
