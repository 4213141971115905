#include "server/orvsessioncomponent.h"

#include "server/orvengine.h"
#include "server/orvengineinstance.h"
#include "server/orvsession.h"

namespace orv {

namespace {

TORVSessionComponentFactory& Factory() {
  static TORVSessionComponentFactory Value;
  return Value;
}

}  // namespace

TORVSessionComponent::TORVSessionComponent(TComponent* AOwner)
    : TComponent(AOwner), FEngineInstance(&ProcessEngineInstance()) {
  FEngineInstance->AddSession(this);
}

TORVSessionComponent::~TORVSessionComponent() { FEngineInstance->RemoveSession(this); }

void SetSessionComponentFactory(TORVSessionComponentFactory Value) { Factory() = std::move(Value); }

const TORVSessionComponentFactory& GetSessionComponentFactory() {
  static const TORVSessionComponentFactory MakeSession = [] { return new TORVSession(nullptr); };
  return Factory() ? Factory() : MakeSession;
}

}  // namespace orv
