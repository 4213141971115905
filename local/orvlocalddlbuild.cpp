// The DDL object builders of the session's evaluator: they turn a CREATE or
// ALTER statement's nodes into the properties of a configuration or catalog
// object, between a manager's Begin and End.
#include "local/orvlocaleval.h"

namespace orv {

void TORVLocalExprEvaluator::EvaluateDatabase(TORVDatabaseContainer*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateUser(TORVUser*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateRole(TORVRole*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateJob(TORVJob*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateDays(TORVJob*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateMonths(TORVJob*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateStore(TORVStore*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateCollation(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateColumn(TORVColumn*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableColumnAdd(TORVBaseTable*, TORVExprToken*, bool) {}
void TORVLocalExprEvaluator::EvaluateTableColumnConstraintAdd(TORVBaseTable*, TORVColumn*, bool, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableColumnAlter(TORVBaseTable*, TORVColumn*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableColumnRename(TORVBaseTable*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableColumnDrop(TORVBaseTable*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateConstraint(TORVBaseTable*, TORVConstraint*, TORVExprToken*) {}
void TORVLocalExprEvaluator::SetConstraintIndexProperties(TORVBaseTable*, TORVConstraint*, TORVExprToken*,
                                                          TORVIndex*) {}
void TORVLocalExprEvaluator::SetConstraintTargetProperties(TORVBaseTable*, TORVConstraint*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableConstraintAdd(TORVBaseTable*, TORVExprToken*, bool) {}
void TORVLocalExprEvaluator::EvaluateTableConstraintAlter(TORVBaseTable*, TORVConstraint*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableConstraintRename(TORVBaseTable*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableConstraintDrop(TORVBaseTable*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTableLike(TORVBaseTable*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTrigger(TORVBaseTable*, TORVTrigger*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTriggerColumn(TORVBaseTable*, TORVTrigger*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateIndex(TORVBaseTable*, TORVIndex*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateIndexColumn(TORVBaseTable*, TORVIndex*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateTextIndex(TORVBaseTable*, TORVIndex*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateView(TORVView*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateFunction(TORVFunction*, TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateProcedure(TORVProcedure*, TORVExprToken*) {}

}  // namespace orv
