/*
 * Turns a statement's text into a token tree and supplies the plain behaviour of a statement
 * manager. The manager reads its tokens from the statement it stands on and builds parameter lists
 * in the session's character set. Its Execute answers null, and its other answers are fixed values
 * or fields as they stand.
 */
#include "exec/orvlocalstmtmgr.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "catalog/orvconfig.h"
#include "core/orvdbmgr.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "eval/orveval.h"
#include "eval/orvqueryexecvalue.h"
#include "exec/orvdmlmgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"

namespace orv {

TORVExprToken* TORVDatabaseStatement::Parse() {
  ResetCatalog();
  // The parser belongs to the configuration, not to the statement, so Initialize has to point it
  // at this statement before ParseStatement runs.
  TORVExprParser& Parser = *Config()->GetParser();
  Parser.Initialize(this);
  return Parser.ParseStatement({poAllowParameters, poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier,
                                poAllowTableQualifier, poAllowInto});
}

TORVLocalStatementManager* TORVLocalStatementManager::Create(TORVExecutionEvaluator& Execution,
                                                             TORVDatabaseManager& DatabaseManager) {
  // Owned here until AfterConstruction has succeeded, then handed to the caller, who must free it.
  auto Manager = std::make_unique<TORVLocalStatementManager>(Execution, DatabaseManager);
  Manager->AfterConstruction();
  return Manager.release();
}

TORVLocalStatementManager::TORVLocalStatementManager(TORVExecutionEvaluator& Execution,
                                                     TORVDatabaseManager& DatabaseManager)
    : FExecution(&Execution), FDatabaseManager(&DatabaseManager) {}

void TORVLocalStatementManager::AfterConstruction() {}

TORVLocalStatementManager::~TORVLocalStatementManager() = default;

// Null without a statement. The tree stays the statement's, so the pointer is good only as long as
// the statement keeps it.
TORVExprToken* TORVLocalStatementManager::GetTokens() const {
  return FStatement != nullptr ? FStatement->FTokens : nullptr;
}

void TORVLocalStatementManager::Prepare(const TORVString& /*StatementToPrepare*/) {}

TORVCursor* TORVLocalStatementManager::Execute() { return nullptr; }

std::unique_ptr<TORVParamValues> TORVLocalStatementManager::CreateParamValues() {
  return std::make_unique<TORVReferencedParamValues>(FExecution->GetSessionManager().GetCharacterSet());
}

// Answers the field as last stored and measures nothing itself.
uint32_t TORVLocalStatementManager::GetElapsedTime() { return FElapsedTime; }

bool TORVLocalStatementManager::GetLiveResult() { return false; }

TORVString TORVLocalStatementManager::GetExecutionPlan() { return TORVString(); }

int32_t TORVLocalStatementManager::GetAffectedRowCount() { return 0; }

bool TORVLocalStatementManager::GetStmtResult() { return FStmtResult; }

void TORVLocalStatementManager::Reset() {}

}  // namespace orv
