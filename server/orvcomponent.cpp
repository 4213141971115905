/*
 * Keeps a tree of owned components and a two-way web of free notices between components that need
 * not share an owner. Construction enters a component in its owner's list and announces it.
 * Destruction frees the children, tells the linked components, then leaves the owner, which hears
 * the removal itself and passes it to the remaining siblings. The csDestroying flag makes the
 * teardown run once and silences an owner that is itself going.
 */
#include "server/orvcomponent.h"

#include <algorithm>
#include <stdexcept>

namespace orv {

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() { BeforeDestruction(); }

void TComponent::Free() {
  BeforeDestruction();
  delete this;
}

void TComponent::BeforeDestruction() {
  // After Free the destructor arrives here a second time; the flag set below makes that call
  // return at once.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  // Children go first, newest first; each leaves FComponents itself.
  while (!FComponents.empty()) FComponents.back()->Free();
  // Copy: each notified component removes its link to this one.
  const std::vector<TComponent*> Notifies = FFreeNotifies;
  for (TComponent* Item : Notifies) Item->Notification(this, opRemove);
  // Links are held on both sides, so the partner's entry for this one must go too, or the
  // partner's own teardown would later notify a freed object.
  for (TComponent* Item : Notifies) {
    auto& List = Item->FFreeNotifies;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
  }
  FFreeNotifies.clear();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::GetComponents(int32_t Index) const {
  if (Index < 0 || Index >= GetComponentCount()) throw std::out_of_range("TComponent::GetComponents");
  return FComponents[static_cast<std::size_t>(Index)];
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  auto& Other = AComponent->FFreeNotifies;
  if (std::find(Other.begin(), Other.end(), this) == Other.end()) Other.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& Other = AComponent->FFreeNotifies;
  Other.erase(std::remove(Other.begin(), Other.end(), this), Other.end());
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
}

void TComponent::Notification(TComponent* /*AComponent*/, TOperation /*Operation*/) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  NotifyOwner(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
  // A sibling that also asked for a free notice hears opRemove twice, from BeforeDestruction and
  // from here, so overrides must bear a repeat.
  NotifyOwner(AComponent, opRemove);
}

void TComponent::NotifyInserted() {
  if (FOwner != nullptr) FOwner->NotifyOwner(this, opInsert);
}

void TComponent::NotifyOwner(TComponent* AComponent, TOperation Operation) {
  if (FComponentState.Contains(csDestroying)) return;
  Notification(AComponent, Operation);
  for (TComponent* Item : FComponents)
    if (Item != AComponent) Item->Notification(AComponent, Operation);
}

}  // namespace orv
