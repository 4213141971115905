#include "server/orvsessioncomponent.h"

#include "server/orvengine.h"
#include "server/orvengineinstance.h"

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

const TORVSessionComponentFactory& GetSessionComponentFactory() { return Factory(); }

}  // namespace orv
