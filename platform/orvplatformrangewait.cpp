#include "platform/orvplatformrangewait.h"

#include <algorithm>

namespace orv {

void TORVRangeWaiters::Add(TWaiter& Waiter) {
  Waiter.Woken = false;
  Waiter.Next = nullptr;
  Waiter.Prior = FLast;
  if (FLast != nullptr)
    FLast->Next = &Waiter;
  else
    FFirst = &Waiter;
  FLast = &Waiter;
}

void TORVRangeWaiters::Remove(TWaiter& Waiter) {
  if (Waiter.Prior != nullptr)
    Waiter.Prior->Next = Waiter.Next;
  else
    FFirst = Waiter.Next;
  if (Waiter.Next != nullptr)
    Waiter.Next->Prior = Waiter.Prior;
  else
    FLast = Waiter.Prior;
  Waiter.Prior = nullptr;
  Waiter.Next = nullptr;
}

bool TORVRangeWaiters::MeetsTaking(const TWaiter& Waiter) const {
  return std::any_of(FTaking.begin(), FTaking.end(), [&](const TWaiter* Taking) {
    return Taking->First <= Waiter.Last && Waiter.First <= Taking->Last && !(Taking->Shared && Waiter.Shared);
  });
}

}  // namespace orv
