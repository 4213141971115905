// The component base of the data-access layer: ownership of child
// components, a name, removal notices and the loading state.
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"

namespace orv {

enum TOperation : uint8_t { opInsert, opRemove };

// csLoading lasts from construction by a loader until Loaded; nothing here
// streams components, so only code that builds a component as a loader
// would sets it.
enum TComponentStateItem : uint8_t { csLoading, csDesigning, csDestroying };
using TComponentState = TORVSet<TComponentStateItem, 8>;

// An owner frees its components, newest first, when it is freed; a
// component freed before its owner leaves the owner's list. Every
// component that asked for a free notice of another (FreeNotification), and
// the owner with its other components, hear Notification(Component,
// opRemove) before the component goes, so that none keeps a dangling
// reference. Components are used by one thread at a time.
//
// Free a component with Free(): BeforeDestruction then runs while the whole
// object still exists, so that a handler of the notice may still look at
// it. A plain delete runs the same steps from the base destructor, when the
// derived parts are already gone.
class TComponent : public TORVBaseObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  // BeforeDestruction, then delete.
  void Free();
  // Frees the owned components, tells the components that asked and the
  // owner, and leaves the owner; a second call does nothing.
  virtual void BeforeDestruction();

  TComponent* GetOwner() const { return FOwner; }
  const TORVString& GetName() const { return FName; }
  virtual void SetName(const TORVString& Value) { FName = Value; }
  int32_t GetComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // Index must lie in 0 .. ComponentCount - 1 (std::out_of_range otherwise).
  TComponent* GetComponents(int32_t Index) const;
  const TComponentState& GetComponentState() const { return FComponentState; }

  // Asks for a Notification when AComponent is freed, and tells AComponent
  // of this one's end likewise.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // The loader's bracket: BeginLoading marks the component as being read,
  // Loaded ends it once every property has been set.
  void BeginLoading() { FComponentState.Include(csLoading); }
  virtual void Loaded();
  void SetDesigning(bool Value);

 protected:
  // AComponent is being inserted or removed; overrides drop their
  // references to a removed one and call the base.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Tells the owner and its components again that this one was inserted.
  // The first notice comes from the base constructor, before the derived
  // parts exist, so a listener cannot yet see what kind of component it
  // is; a class that listeners look for calls this at the end of its own
  // constructor.
  void NotifyInserted();

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Tells the owner and its components.
  void NotifyOwner(TComponent* AComponent, TOperation Operation);

  TComponent* FOwner = nullptr;
  TORVString FName;
  TComponentState FComponentState;
  // Owned, in insertion order.
  std::vector<TComponent*> FComponents;
  // Not owned: components that hear of this one's end, and whose end this
  // one hears of.
  std::vector<TComponent*> FFreeNotifies;
};

}  // namespace orv
