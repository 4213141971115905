// Threads of this process that wait for byte ranges of a lock table to come
// free: each sleeps on a condition of its own, and a release wakes only
// those that want part of what was released and could take it now.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

// The waiters of one lock table. The owner's mutex guards everything here,
// every waiter's fields included, and the holds that the owner's CanTake
// consults; a waiter lives on its own thread's stack while it is listed.
//
// Waiters that want the same range the same way form a group, in arrival
// order within it; the groups stand in the order their oldest waiter came.
// A release looks at each group once, so that a thousand sessions queued for
// one lock (a burst of them writing the event log as they close) cost it one
// step and not a thousand. Invariants: no group is empty and no two groups
// want the same; a group's woken count is the number of its waiters whose
// Woken is set; an exclusive group has at most one woken waiter.
class TORVRangeWaiters {
 public:
  struct TGroup;
  struct TWaiter {
    int64_t First = 0;
    int64_t Last = 0;
    // Shared wants may be granted together; any other excludes every want
    // that meets it.
    bool Shared = false;
    // Set by a release that found the range free for it; cleared as the
    // waiter goes back to sleep.
    bool Woken = false;
    std::condition_variable_any Wake;
    // While listed: its group and its neighbours there.
    TGroup* Group = nullptr;
    TWaiter* Prior = nullptr;
    TWaiter* Next = nullptr;
  };
  struct TGroup {
    int64_t First = 0;
    int64_t Last = 0;
    bool Shared = false;
    int32_t Woken = 0;
    TWaiter* Head = nullptr;
    TWaiter* Tail = nullptr;
  };

  TORVRangeWaiters() = default;
  TORVRangeWaiters(const TORVRangeWaiters&) = delete;
  TORVRangeWaiters& operator=(const TORVRangeWaiters&) = delete;

  // What the waiters of the process did so far: how often one went to
  // sleep, and how often a release woke one. Tests and diagnostics read them.
  struct TCounts {
    uint64_t Sleeps = 0;
    uint64_t Wakes = 0;
  };
  static TCounts Counts() { return {FSleeps.load(), FWakes.load()}; }

  bool Empty() const { return FGroups.empty(); }
  // Lists Waiter, its First, Last and Shared set, behind those that want
  // the same.
  void Add(TWaiter& Waiter);
  void Remove(TWaiter& Waiter);

  // Sleeps until a release wakes the listed Waiter or Until passes, a wake
  // it had before given up first; Guard holds the owner's mutex, once. True
  // when woken.
  template <typename TGuard>
  bool Sleep(TGuard& Guard, TWaiter& Waiter, std::chrono::steady_clock::time_point Until) {
    if (Waiter.Woken) {
      Waiter.Woken = false;
      --Waiter.Group->Woken;
    }
    FSleeps.fetch_add(1, std::memory_order_relaxed);
    return Waiter.Wake.wait_until(Guard, Until, [&] { return Waiter.Woken; });
  }

  // Wakes, group by group in order, each waiter that wants part of [First,
  // Last] and that CanTake (asked once for its group) finds free to take its
  // whole range now, passing over a group whose range meets what a waiter
  // woken before it (in this pass or an earlier one, not yet run) will take,
  // unless both are shared: where only one can take a range, only one wakes,
  // the first to come. Returns how many woke.
  template <typename TCanTake>
  int32_t WakeFor(int64_t First, int64_t Last, TCanTake&& CanTake) {
    int32_t Count = 0;
    FTaking.clear();
    for (const std::unique_ptr<TGroup>& Owned : FGroups) {
      TGroup& Group = *Owned;
      const bool Taking = Group.Woken > 0;
      if (Taking) FTaking.push_back(&Group);
      // One of an exclusive group already runs; the others meet it.
      if (Taking && !Group.Shared) continue;
      if (Group.Last < First || Group.First > Last || MeetsTaking(Group) || !CanTake(*Group.Head)) continue;
      for (TWaiter* Waiter = Group.Head; Waiter != nullptr; Waiter = Group.Shared ? Waiter->Next : nullptr) {
        if (Waiter->Woken) continue;
        Waiter->Woken = true;
        ++Group.Woken;
        Waiter->Wake.notify_one();
        FWakes.fetch_add(1, std::memory_order_relaxed);
        ++Count;
      }
      if (!Taking) FTaking.push_back(&Group);
    }
    return Count;
  }

 private:
  bool MeetsTaking(const TGroup& Group) const;

  static inline std::atomic<uint64_t> FSleeps{0};
  static inline std::atomic<uint64_t> FWakes{0};
  std::vector<std::unique_ptr<TGroup>> FGroups;
  // Emptied groups kept for the next, so that a queue that forms and drains
  // again and again allocates nothing.
  std::vector<std::unique_ptr<TGroup>> FSpare;
  // Scratch of WakeFor, kept to spare an allocation per release.
  std::vector<const TGroup*> FTaking;
};

}  // namespace orv
