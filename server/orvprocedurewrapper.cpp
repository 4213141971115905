/*
 * Copies a server call's name and parameters into an object for the handler, forwards its progress
 * and messages unchanged, and returns changed parameters only when EndCall runs.
 */
#include "server/orvprocedurewrapper.h"

#include "core/orvparam.h"
#include "net/orvserverprocedure.h"
#include "server/orvparamconv.h"

namespace orv {

TORVServerProcedure::TORVServerProcedure(TORVServerEngineManagerProcedure* ServerProcedure)
    : FProcedure(ServerProcedure), FName(ServerProcedure->GetName()) {
  // With a null value list FParams stays empty; EndCall makes the same test before writing.
  if (TORVParamValues* Values = FProcedure->GetParamValues()) LoadParams(FParams, *Values);
}

void TORVServerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  FProcedure->SendProgress(PercentDone, Continue);
}

void TORVServerProcedure::SendStatusMessage(const TORVString& StatusMsg) { FProcedure->SendStatusMessage(StatusMsg); }

void TORVServerProcedure::SendLogMessage(const TORVString& LogMsg) { FProcedure->SendLogMessage(LogMsg); }

void TORVServerProcedure::EndCall() {
  if (TORVParamValues* Values = FProcedure->GetParamValues()) SaveParams(FParams, *Values);
}

}  // namespace orv
