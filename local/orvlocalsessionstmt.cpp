// The privilege, role, server-session, job, store-setting, event-log,
// transaction and session statements of the local evaluator.
#include "local/orvlocaleval.h"

namespace orv {

void TORVLocalExprEvaluator::EvaluateGRANTPRIVILEGES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateREVOKEPRIVILEGES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateGRANTROLES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateREVOKEROLES(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateDISCONNECTSESSION(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateREMOVESESSION(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateRESETSESSIONSTATS(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateRESETJOB(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSETBACKUPSSTORE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSETFILESSTORE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSETUPDATESSTORE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSETINFOCOLLATE(TORVExprToken*) {}
void TORVLocalExprEvaluator::EvaluateSETMIGRATOR(TORVExprToken*) {}
TORVExprToken* TORVLocalExprEvaluator::EvaluateLOGEVENT(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateSTARTTRANS(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateCOMMIT(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateROLLBACK(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateSETCACHE(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateSETLOGMSG(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateSETSTATUSMSG(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateSETPROGRESS(TORVExprToken*) { return nullptr; }
TORVExprToken* TORVLocalExprEvaluator::EvaluateUSEDATABASE(TORVExprToken*) { return nullptr; }

}  // namespace orv
