/*
 * Default bodies for the statement half of the evaluator interface, each of which raises the same
 * std::logic_error through one helper. Because they are not pure virtual, a session that prepares
 * nothing can leave them out, and a missing override shows only when the call is made.
 */
#include "exec/orvexeceval.h"

#include <stdexcept>

#include "core/orvopstatus.h"

namespace orv {

namespace {

// Being noreturn lets the bodies with a result type end in this call without a return statement.
[[noreturn]] void NoStatements() { throw std::logic_error("this session prepares no statements"); }

}  // namespace

TORVCatalog* TORVExecutionEvaluator::GetDatabaseCatalog(TORVDatabaseManager& /*DatabaseManager*/) { NoStatements(); }

void TORVExecutionEvaluator::BeginCatalogRead(TORVDatabaseManager& /*DatabaseManager*/) { NoStatements(); }

// In a begin and end pair the begin has already thrown, so this body is not reached.
void TORVExecutionEvaluator::EndCatalogRead(TORVDatabaseManager& /*DatabaseManager*/) { NoStatements(); }

TORVUser* TORVExecutionEvaluator::GetCurrentUser() { NoStatements(); }

TORVEvaluatorContext* TORVExecutionEvaluator::CreateStatementContext(TORVDatabaseManager& /*DatabaseManager*/) {
  NoStatements();
}

TORVEvaluatorContext* TORVExecutionEvaluator::NewStatementContext(TORVEvaluatorContext& /*Context*/) {
  NoStatements();
}

void TORVExecutionEvaluator::RestoreStatementContext(TORVEvaluatorContext& /*Context*/,
                                                     TORVEvaluatorContext* /*Saved*/) {
  NoStatements();
}

// Throws rather than answering False, which a caller could take for a real statement result.
bool TORVExecutionEvaluator::GetStatementResult(TORVEvaluatorContext& /*Context*/) { NoStatements(); }

void TORVExecutionEvaluator::EvaluateStatement(TORVExprToken* /*Token*/) { NoStatements(); }

uint32_t TORVExecutionEvaluator::GetTotalProgressTime() { NoStatements(); }

// With FStatusListener nil, GetStatusHeard answers True, so a caller that asks it first still
// arrives here.
void TORVExecutionEvaluator::ExecuteStatus(TORVOperationStatus /*Status*/, TORVConfigObject* /*Statement*/,
                                           int32_t /*AffectedRows*/, bool /*ShowRows*/, uint32_t /*ElapsedTime*/,
                                           bool /*ShowTime*/) {
  NoStatements();
}

// The logic_error leaves in place of Exception, so the caller does not get to raise that again.
void TORVExecutionEvaluator::HandleException(const std::exception& /*Exception*/, int32_t /*FunctionCode*/) {
  NoStatements();
}

void TORVExecutionEvaluator::LogStatement(TORVDatabaseManager& /*DatabaseManager*/,
                                          const TORVString& /*StatementText*/, uint32_t /*ExecutionTime*/,
                                          int32_t /*AffectedRows*/) {
  NoStatements();
}

void TORVExecutionEvaluator::AssignInputParams(TORVExprToken* /*Token*/, TORVParamValues& /*Params*/) {
  NoStatements();
}

void TORVExecutionEvaluator::AssignOutputParams(TORVExprToken* /*Token*/, TORVParamValues& /*Params*/) {
  NoStatements();
}

}  // namespace orv
