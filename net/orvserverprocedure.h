// One call of a server procedure: its name and parameters as the client
// sent them, and the way back to that client for progress, status and log
// messages while the owner's handler runs.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvcommon.h"

namespace orv {

class TORVParamValues;
class TORVServerEngineManager;
class TORVServerSessionThread;

// The serving thread owns one and initializes it for every call; the
// owner's handler runs on that thread, so nothing here is shared.
class TORVServerEngineManagerProcedure : public TORVBaseObject {
 public:
  explicit TORVServerEngineManagerProcedure(TORVServerEngineManager* EngineManagerToUse);
  ~TORVServerEngineManagerProcedure() override;

  // Names the call and the thread serving it and empties the parameters
  // (made at the first call in the engine's character set).
  void Initialize(const TORVString& NameOfProcedure, TORVServerSessionThread* Thread);
  // The callbacks to the client; without a thread, Continue stays as it is
  // and the messages go nowhere.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const TORVString& StatusMsg);
  void SendLogMessage(const TORVString& LogMsg);

  const TORVString& GetName() const { return FName; }
  // Nil before the first Initialize.
  TORVParamValues* GetParamValues() const { return FParamValues.get(); }
  TORVServerSessionThread* GetThread() const { return FThread; }
  // Set while a call runs, so that a call the client makes while it
  // answers that call's callbacks takes an object of its own.
  bool GetInUse() const { return FInUse; }
  void SetInUse(bool Value) { FInUse = Value; }

 private:
  TORVServerEngineManager* FEngineManager;
  TORVServerSessionThread* FThread = nullptr;
  TORVString FName;
  std::unique_ptr<TORVParamValues> FParamValues;
  bool FInUse = false;
};

}  // namespace orv
