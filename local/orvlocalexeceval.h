// Query execution's view of a local session: its evaluator and the
// evaluator's context, the databases it opens by name and the query
// cursors of their tables.
#pragma once

#include <vector>

#include "exec/orvexeceval.h"
#include "sql/orvbuilder.h"

namespace orv {

class TORVLocalSessionManager;

// Belongs to one session and is used on its thread only.
class TORVLocalExecutionEvaluator : public TORVExecutionEvaluator {
 public:
  explicit TORVLocalExecutionEvaluator(TORVLocalSessionManager& Session) : FSession(Session) {}

  TORVExprEvaluator& GetExprEvaluator() override;
  TORVSessionManager& GetSessionManager() override;
  TORVExprBuilder& GetBuilder() override { return FBuilder; }
  TORVEvaluatorContext* CreateContext() override;
  void FreeContext(TORVEvaluatorContext* Context) override;
  TORVCatalog* GetCatalog(TORVEvaluatorContext& Context) override;
  TORVDatabaseManager* OpenDatabase(const TORVString& DatabaseName) override;
  void CloseDatabase(TORVDatabaseManager* DatabaseManager) override;
  TORVCursor* OpenQueryTable(TORVDatabaseManager& DatabaseManager, const TORVString& SchemaName,
                             const TORVString& TableName, bool OpenReadOnly) override;
  void FreeCursor(TORVDatabaseManager& DatabaseManager, TORVCursor* Cursor) override;
  void NewResultContext(TORVRowValues* ResultRowValues) override;
  void RestoreResultContext() override;

 private:
  TORVLocalSessionManager& FSession;
  TORVExprBuilder FBuilder;
  // The contexts of the static builds under way, innermost last (a build
  // may run a sub-query's build).
  std::vector<TORVEvaluatorContext*> FResultContexts;
};

}  // namespace orv
