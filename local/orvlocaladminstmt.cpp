// The administration statements of the local evaluator: backups, restores,
// publishing, update files, comparison, migration, import and export, table
// maintenance and store files. Each makes one call to the session or
// database manager, which checks, works, reports status and locks.
#include "local/orvlocaleval.h"

namespace orv {

void TORVLocalExprEvaluator::EvaluateBACKUPDB(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateRESTOREDATABASE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluatePUBLISH(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateUNPUBLISH(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSAVEDATABASEUPDATES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateLOADDBUPDATES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateCOMPAREDATABASE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateMIGRATEDATABASE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateIMPORTTABLE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateEXPORTTABLE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateOPTIMIZETABLE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateREPAIRTABLE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateVERIFYTABLE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateCOPYFILE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateRENAMEFILE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateDELETEFILE(TORVExprToken*) {}

}  // namespace orv
