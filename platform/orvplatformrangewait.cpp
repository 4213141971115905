/*
 * Each distinct combination of range and mode has one group, a linked list threaded through the
 * waiters' own fields. Add puts a waiter at its group's tail, and Remove unlinks it and retires
 * the group when its last waiter goes. MeetsTaking tells WakeFor whether a group collides with one
 * that is already due to run.
 */
#include "platform/orvplatformrangewait.h"

#include <algorithm>

namespace orv {

namespace {

// Spare groups kept at most; more are freed.
constexpr size_t MaxSpareGroups = 8;

}  // namespace

void TORVRangeWaiters::Add(TWaiter& Waiter) {
  Waiter.Woken = false;
  // Only an exact match joins a group: waiters for 0 to 9 and 5 to 9 overlap but stand in two
  // groups.
  auto Found = std::find_if(FGroups.begin(), FGroups.end(), [&](const std::unique_ptr<TGroup>& Group) {
    return Group->First == Waiter.First && Group->Last == Waiter.Last && Group->Shared == Waiter.Shared;
  });
  TGroup* Group = nullptr;
  if (Found != FGroups.end()) {
    Group = Found->get();
  } else {
    std::unique_ptr<TGroup> New;
    if (FSpare.empty()) {
      New = std::make_unique<TGroup>();
    } else {
      New = std::move(FSpare.back());
      FSpare.pop_back();
    }
    New->First = Waiter.First;
    New->Last = Waiter.Last;
    New->Shared = Waiter.Shared;
    New->Woken = 0;
    New->Head = nullptr;
    New->Tail = nullptr;
    Group = New.get();
    FGroups.push_back(std::move(New));
  }
  Waiter.Group = Group;
  Waiter.Next = nullptr;
  Waiter.Prior = Group->Tail;
  if (Group->Tail != nullptr)
    Group->Tail->Next = &Waiter;
  else
    Group->Head = &Waiter;
  Group->Tail = &Waiter;
}

void TORVRangeWaiters::Remove(TWaiter& Waiter) {
  TGroup* Group = Waiter.Group;
  if (Group == nullptr) return;
  // A count left too high would make WakeFor pass over an exclusive group for good.
  if (Waiter.Woken) --Group->Woken;
  if (Waiter.Prior != nullptr)
    Waiter.Prior->Next = Waiter.Next;
  else
    Group->Head = Waiter.Next;
  if (Waiter.Next != nullptr)
    Waiter.Next->Prior = Waiter.Prior;
  else
    Group->Tail = Waiter.Prior;
  Waiter.Group = nullptr;
  Waiter.Prior = nullptr;
  Waiter.Next = nullptr;
  if (Group->Head != nullptr) return;
  auto Found = std::find_if(FGroups.begin(), FGroups.end(),
                            [&](const std::unique_ptr<TGroup>& Item) { return Item.get() == Group; });
  std::unique_ptr<TGroup> Emptied = std::move(*Found);
  FGroups.erase(Found);
  if (FSpare.size() < MaxSpareGroups) FSpare.push_back(std::move(Emptied));
}

bool TORVRangeWaiters::MeetsTaking(const TGroup& Group) const {
  return std::any_of(FTaking.begin(), FTaking.end(), [&](const TGroup* Taking) {
    // Both ends belong to a range: 0 to 9 meets 9 to 20 but not 10 to 20.
    return Taking->First <= Group.Last && Group.First <= Taking->Last && !(Taking->Shared && Group.Shared);
  });
}

}  // namespace orv
