// Query execution's view of a local session: its evaluator and the
// evaluator's context, the databases it opens by name and the query
// cursors of their tables.
#pragma once

#include <vector>

#include "core/orvopstatus.h"
#include "exec/orvexeceval.h"
#include "sql/orvbuilder.h"

namespace orv {

class TORVLocalSessionManager;

// Belongs to one session and is used on its thread only.
class TORVLocalExecutionEvaluator : public TORVExecutionEvaluator {
 public:
  explicit TORVLocalExecutionEvaluator(TORVLocalSessionManager& Session);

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

  // Prepared statements: the database's catalog and its lock, the
  // session's user, contexts, status messages, log and logged statements.
  TORVCatalog* GetDatabaseCatalog(TORVDatabaseManager& DatabaseManager) override;
  void BeginCatalogRead(TORVDatabaseManager& DatabaseManager) override;
  void EndCatalogRead(TORVDatabaseManager& DatabaseManager) override;
  TORVUser* GetCurrentUser() override;
  TORVEvaluatorContext* CreateStatementContext(TORVDatabaseManager& DatabaseManager) override;
  TORVEvaluatorContext* NewStatementContext(TORVEvaluatorContext& Context) override;
  void RestoreStatementContext(TORVEvaluatorContext& Context, TORVEvaluatorContext* Saved) override;
  bool GetStatementResult(TORVEvaluatorContext& Context) override;
  void EvaluateStatement(TORVExprToken* Token) override;
  uint32_t GetTotalProgressTime() override;
  void ExecuteStatus(TORVOperationStatus Status, TORVConfigObject* Statement, int32_t AffectedRows, bool ShowRows,
                     uint32_t ElapsedTime, bool ShowTime) override;
  void HandleException(const std::exception& Exception, int32_t FunctionCode) override;
  void LogStatement(TORVDatabaseManager& DatabaseManager, const TORVString& StatementText, uint32_t ExecutionTime,
                    int32_t AffectedRows) override;
  void AssignInputParams(TORVExprToken* Token, TORVParamValues& Params) override;
  void AssignOutputParams(TORVExprToken* Token, TORVParamValues& Params) override;

 protected:
  TORVLocalSessionManager& GetSession() const { return FSession; }

 private:
  TORVLocalSessionManager& FSession;
  TORVExprBuilder FBuilder;
  // The contexts of the static builds under way, innermost last (a build
  // may run a sub-query's build).
  std::vector<TORVEvaluatorContext*> FResultContexts;
};

}  // namespace orv
