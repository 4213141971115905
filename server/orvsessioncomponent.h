// What the engine's session registry knows of a session component: its
// name, whether it is the default session, how to connect and disconnect
// it, and how to free it. The session component of the data-access layer
// derives from it.
#pragma once

#include "base/orvtype.h"
#include "server/orvcomponent.h"

namespace orv {

class TORVEngineInstance;

// Registers itself with the process-wide engine instance when made (making
// the global engine component first when there is none) and leaves it when
// freed. The instance frees every session still registered when it goes.
class TORVSessionComponent : public TComponent {
 public:
  explicit TORVSessionComponent(TComponent* AOwner);
  ~TORVSessionComponent() override;

  // Connect and disconnect.
  virtual void Open() = 0;
  virtual void Close() = 0;

  const TORVString& GetSessionName() const { return FSessionName; }
  virtual void SetSessionName(const TORVString& Value) { FSessionName = Value; }
  const TORVString& GetSessionDescription() const { return FSessionDescription; }
  virtual void SetSessionDescription(const TORVString& Value) { FSessionDescription = Value; }
  // Set by the registry for the first session registered.
  bool GetDefault() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  TORVEngineInstance* GetEngineInstance() const { return FEngineInstance; }

 private:
  TORVEngineInstance* FEngineInstance;
  TORVString FSessionName;
  TORVString FSessionDescription;
  bool FDefault = false;
};

// A new session component without owner, for the registry (the "Default"
// session and OpenSession).
TORVSessionComponent* NewSessionComponent();

}  // namespace orv
