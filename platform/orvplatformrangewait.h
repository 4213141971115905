// Threads of this process that wait for byte ranges of a lock table to come
// free: each sleeps on a condition of its own, and a release wakes only
// those that want part of what was released and could take it now.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <vector>

namespace orv {

// The waiters of one lock table, in arrival order. The owner's mutex guards
// the list and every waiter's fields, and the holds that the owner's CanTake
// consults; a waiter lives on its own thread's stack while it is listed.
class TORVRangeWaiters {
 public:
  struct TWaiter {
    int64_t First = 0;
    int64_t Last = 0;
    // Shared wants may be granted together; any other excludes every want
    // that meets it.
    bool Shared = false;
    // Set by a release that found the range free for it; cleared by the
    // waiter when it tries again.
    bool Woken = false;
    std::condition_variable_any Wake;
    TWaiter* Prior = nullptr;
    TWaiter* Next = nullptr;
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

  bool Empty() const { return FFirst == nullptr; }
  void Add(TWaiter& Waiter);
  void Remove(TWaiter& Waiter);

  // Sleeps until a release wakes Waiter or Until passes; Guard holds the
  // owner's mutex, once. True when woken.
  template <typename TGuard>
  static bool Sleep(TGuard& Guard, TWaiter& Waiter, std::chrono::steady_clock::time_point Until) {
    FSleeps.fetch_add(1, std::memory_order_relaxed);
    return Waiter.Wake.wait_until(Guard, Until, [&] { return Waiter.Woken; });
  }

  // Wakes, in arrival order, each waiter that wants part of [First, Last]
  // and that CanTake finds free to take its whole range now, passing over
  // one whose range meets what a waiter woken before it (in this pass or
  // an earlier one, not yet run) will take, unless both are shared: where
  // only one can take a range, only one wakes. Returns how many woke.
  template <typename TCanTake>
  int32_t WakeFor(int64_t First, int64_t Last, TCanTake&& CanTake) {
    int32_t Count = 0;
    FTaking.clear();
    for (TWaiter* Waiter = FFirst; Waiter != nullptr; Waiter = Waiter->Next) {
      if (Waiter->Woken) {
        FTaking.push_back(Waiter);
        continue;
      }
      if (Waiter->Last < First || Waiter->First > Last || MeetsTaking(*Waiter) || !CanTake(*Waiter)) continue;
      Waiter->Woken = true;
      Waiter->Wake.notify_one();
      FWakes.fetch_add(1, std::memory_order_relaxed);
      FTaking.push_back(Waiter);
      ++Count;
    }
    return Count;
  }

 private:
  bool MeetsTaking(const TWaiter& Waiter) const;

  static inline std::atomic<uint64_t> FSleeps{0};
  static inline std::atomic<uint64_t> FWakes{0};
  TWaiter* FFirst = nullptr;
  TWaiter* FLast = nullptr;
  // Scratch of WakeFor, kept to spare an allocation per release.
  std::vector<const TWaiter*> FTaking;
};

}  // namespace orv
