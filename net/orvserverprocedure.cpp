/*
 * Holds one procedure call's name, parameters and serving thread, and passes the handler's
 * progress, status and log calls to that thread. Initialize comes before each call, because the
 * object is used again.
 */
#include "net/orvserverprocedure.h"

#include "core/orvparam.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionthread.h"
#include "storage/orvenginesettings.h"

namespace orv {

TORVServerEngineManagerProcedure::TORVServerEngineManagerProcedure(TORVServerEngineManager* EngineManagerToUse)
    : FEngineManager(EngineManagerToUse) {}

// Defined here because the unique_ptr needs the full TORVParamValues type, which the header only
// declares.
TORVServerEngineManagerProcedure::~TORVServerEngineManagerProcedure() = default;

void TORVServerEngineManagerProcedure::Initialize(const TORVString& NameOfProcedure,
                                                  TORVServerSessionThread* Thread) {
  FName = NameOfProcedure;
  FThread = Thread;
  if (!FParamValues)
    FParamValues = std::make_unique<TORVParamValues>(FEngineManager->GetSettings().GetCharacterSet());
  // Clears the previous call's parameters, since the object made above is kept between calls.
  FParamValues->SetCapacity(0);
}

void TORVServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  if (FThread != nullptr) FThread->DoProgress(PercentDone, Continue);
}

void TORVServerEngineManagerProcedure::SendStatusMessage(const TORVString& StatusMsg) {
  if (FThread != nullptr) FThread->DoStatusMessage(StatusMsg);
}

void TORVServerEngineManagerProcedure::SendLogMessage(const TORVString& LogMsg) {
  if (FThread != nullptr) FThread->DoLogMessage(LogMsg);
}

}  // namespace orv
