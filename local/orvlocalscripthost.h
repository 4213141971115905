// The local session and database as a script manager sees them: the
// session's evaluator runs the script, its tokens' values answer the
// debugger's variable inspection.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>

#include "core/orvopstatus.h"
#include "exec/orvpreparedscript.h"

namespace orv {

class TORVLocalDatabaseManager;
class TORVLocalExprEvaluator;
class TORVLocalSessionManager;
class TORVStatementManager;
class TORVStatementValue;

// Bound to one open database of a session. Every call but StopEvaluation
// comes from the thread that runs the script (the session's, or the debug
// thread while a debug run lasts) or from the request thread while that
// script waits.
class TORVLocalScriptHost : public TORVScriptHost {
 public:
  // Evaluator nil runs the script on the session's evaluator.
  explicit TORVLocalScriptHost(TORVLocalDatabaseManager& DatabaseManager, TORVLocalExprEvaluator* Evaluator = nullptr);

  TORVSessionManager& GetSessionManager() override;
  TORVUser* GetCurrentUser() override;
  TORVCatalog* GetCatalog() override;
  TORVConfigObjectManager* GetCatalogManager() override;
  TORVEvaluatorContext* CreateContext() override;
  void FreeContext(TORVEvaluatorContext* Context) override;
  void PrepareScript(TORVEvaluatorContext& Context, TORVExprToken* Script, TORVParamValues& Params) override;
  void ResetScript(TORVEvaluatorContext& Context, TORVExprToken* Script) override;
  bool RunScript(TORVEvaluatorContext& Context, TORVExprToken* Script, const TORVScriptNotification& Notification,
                 TORVScriptResult& Result) override;
  void StopEvaluation(TORVEvaluatorContext& Context) override;
  void GetVariableNames(TORVExprToken* Script, TORVStringsList& VariableNames) override;
  TORVVariableData GetVariableData(TORVExprToken* Script, const TORVString& VariableName) override;
  void ExecuteStatus(TORVOperationStatus Status, uint32_t ElapsedTime) override;
  void HandleException(const std::exception& Exception, int32_t FunctionCode) override;

 protected:
  // The text Manager was prepared from: a local statement's own text.
  virtual TORVString GetStatementText(TORVStatementManager& Manager);

 private:
  TORVLocalSessionManager& Session();
  void StatementData(TORVStatementValue* Value, TORVVariableData& Data);
  TORVLocalExprEvaluator& Evaluator();

  TORVLocalDatabaseManager& FDatabaseManager;
  TORVLocalExprEvaluator* FEvaluator;
  // The evaluator's copy of the context a run works in, nil between runs;
  // the lock keeps a stop from another thread off a copy being freed.
  std::mutex FRunLock;
  TORVEvaluatorContext* FRunning = nullptr;
};

}  // namespace orv
