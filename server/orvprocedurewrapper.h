// A server procedure call as the host's handler sees it: the procedure's
// name, its parameters as the data-access layer's parameters, and the way
// back to the calling client.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "server/orvparams.h"

namespace orv {

class TORVServerEngineManagerProcedure;

// Made for one call on the thread serving it and freed when the call ends.
class TORVServerProcedure : public TORVBaseObject {
 public:
  // Name and parameters (values included) from the server's call.
  explicit TORVServerProcedure(TORVServerEngineManagerProcedure* ServerProcedure);

  // Callbacks to the client that called the procedure.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const TORVString& StatusMsg);
  void SendLogMessage(const TORVString& LogMsg);
  // The output, input/output and result parameters written back into the
  // server's call.
  void EndCall();

  TORVServerEngineManagerProcedure* GetProcedure() const { return FProcedure; }
  const TORVString& GetName() const { return FName; }
  TParams& GetParams() { return FParams; }

 private:
  TORVServerEngineManagerProcedure* FProcedure;
  TORVString FName;
  TParams FParams;
};

}  // namespace orv
