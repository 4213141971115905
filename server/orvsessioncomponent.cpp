/*
 * Ties a session component's lifetime to the engine's registry: construction enters it in the
 * process-wide instance, destruction takes it out of that same stored instance.
 */
#include "server/orvsessioncomponent.h"

#include "server/orvengine.h"
#include "server/orvengineinstance.h"
#include "server/orvsession.h"

namespace orv {

TORVSessionComponent::TORVSessionComponent(TComponent* AOwner)
    : TComponent(AOwner), FEngineInstance(&ProcessEngineInstance()) {
  FEngineInstance->AddSession(this);
}

TORVSessionComponent::~TORVSessionComponent() { FEngineInstance->RemoveSession(this); }

TORVSessionComponent* NewSessionComponent() { return new TORVSession(nullptr); }

}  // namespace orv
