/*
 * Counts the engine components and lets them share one instance, which lives from the first
 * constructor to the last destructor. One component can also be the process-wide one, built on
 * demand together with its session. The counter and both pointers change only under the lock,
 * which is recursive because the accessors call one another and the constructor while holding it.
 */
#include "server/orvengine.h"

#include <mutex>

#include "core/orvbuildversion.h"
#include "core/orvliteral.h"
#include "server/orvsessioncomponent.h"

namespace orv {

namespace {

// Made and freed with the engine components; constant-initialised, so no
// static initialiser runs.
std::recursive_mutex GEngineLock;
TORVEngineInstance* GInstance = nullptr;
int32_t GComponentCount = 0;
TORVEngine* GEngine = nullptr;

}  // namespace

TORVEngine::TORVEngine(TComponent* AOwner) : TComponent(AOwner) {
  std::lock_guard Lock(GEngineLock);
  if (GInstance == nullptr) GInstance = new TORVEngineInstance();
  ++GComponentCount;
  FInstance = GInstance;
}

TORVEngine::~TORVEngine() {
  std::lock_guard Lock(GEngineLock);
  // Covers a process-wide component that is freed without FreeEngine; the next Engine() then
  // builds a new one.
  if (GEngine == this) GEngine = nullptr;
  if (--GComponentCount == 0) {
    TORVEngineInstance* Instance = GInstance;
    GInstance = nullptr;
    delete Instance;
  }
}

void TORVEngine::Loaded() {
  TComponent::Loaded();
  const bool Active = FStreamedActive;
  // Reset before the start, so a start that raises leaves no stale request behind.
  FStreamedActive = false;
  if (Active) SetActive(true);
}

void TORVEngine::SetActive(bool Value) {
  if (GetComponentState().Contains(csLoading)) {
    FStreamedActive = Value;
    FInstance->SetActive(false);
    return;
  }
  FInstance->SetActive(Value);
}

TORVString TORVEngine::GetEngineVersion() const {
  return TORVString(BuildProductVersion) + u" Build " + IntToString(BuildEngineBuildNumber);
}

TORVEngine& Engine() {
  std::lock_guard Lock(GEngineLock);
  if (GEngine == nullptr) {
    GEngine = new TORVEngine(nullptr);
    TORVSessionComponent* Default = NewSessionComponent();
    Default->SetSessionName(u"Default");
    Default->SetSessionDescription(u"Auto-Created Default Session");
  }
  return *GEngine;
}

void FreeEngine() {
  std::lock_guard Lock(GEngineLock);
  TORVEngine* Global = GEngine;
  GEngine = nullptr;
  if (Global != nullptr) Global->Free();
}

TORVEngineInstance& ProcessEngineInstance() {
  std::lock_guard Lock(GEngineLock);
  // Without an instance there is no component either, so Engine() builds one and its constructor
  // sets GInstance.
  if (GInstance == nullptr) Engine();
  return *GInstance;
}

TORVSessionComponent* Session() { return Engine().FindSession(u""); }

TORVSessionComponent* DefaultORVSession() { return Session(); }

}  // namespace orv
