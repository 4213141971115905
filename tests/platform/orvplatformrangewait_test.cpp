// The waiters of a lock table against a model of the table's holds, driven
// by seeded random requests, releases, runs of woken waiters and time-outs
// on one thread: a release wakes only waiters that can take what they want,
// never two that exclude each other, the waiters of one exclusive want take
// it in the order they came, and no waiter is left asleep once nothing is
// held and nobody woken is still to run.
#include "platform/orvplatformrangewait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace orv {
namespace {

struct TRangeWant {
  int64_t First;
  int64_t Last;
  bool Shared;
};

bool WantsConflict(const TRangeWant& A, const TRangeWant& B) {
  return A.First <= B.Last && B.First <= A.Last && !(A.Shared && B.Shared);
}

// Few wants, so that waiters share them and form groups, and they overlap.
const TRangeWant SimulatedWants[] = {{0, 0, false}, {0, 0, true}, {0, 7, false}, {4, 4, false},
                                     {4, 4, true},  {2, 5, true}, {8, 9, false}, {9, 9, true}};

struct TSimWaiter {
  TORVRangeWaiters::TWaiter Waiter;
  TRangeWant Want{};
  int64_t Arrival = 0;
};

class TRangeWaitSimulation {
 public:
  explicit TRangeWaitSimulation(uint32_t Seed) : FSeed(Seed), FRandom(Seed), FGuard(FMutex) {}

  // Seeded random steps, then everything drained; the first broken rule.
  std::string Run(int32_t Steps) {
    for (int32_t Step = 0; Step < Steps && FFailure.empty(); ++Step) {
      // Four in ten steps ask, two release, three run a woken waiter, one
      // times a waiter out.
      const size_t Roll = Pick(10);
      if (Roll < 4)
        Request(SimulatedWants[Pick(std::size(SimulatedWants))]);
      else if (Roll < 6)
        ReleaseOne();
      else if (Roll < 9)
        RunOneWoken();
      else
        TimeOutOne();
      CheckSettled(Step);
    }
    // Nobody arrives or leaves any more: holders let go and woken waiters
    // run until every waiter had its turn.
    for (int32_t Round = 0; Round < 100000 && FFailure.empty() && (!FHolds.empty() || !FListed.empty()); ++Round) {
      if (AnyWoken())
        RunOneWoken();
      else
        ReleaseOne();
      CheckSettled(Steps + Round);
    }
    if (FFailure.empty() && !FListed.empty()) Fail("waiters are left after the drain");
    if (FFailure.empty() && !FWaiters.Empty()) Fail("the table lists waiters that left");
    return FFailure;
  }

 private:
  size_t Pick(size_t Count) { return std::uniform_int_distribution<size_t>(0, Count - 1)(FRandom); }

  void Fail(const std::string& Text) {
    if (FFailure.empty()) FFailure = "seed " + std::to_string(FSeed) + ": " + Text;
  }

  bool Free(const TRangeWant& Want) const {
    return std::none_of(FHolds.begin(), FHolds.end(),
                        [&](const TRangeWant& Hold) { return WantsConflict(Hold, Want); });
  }

  bool AnyWoken() const {
    return std::any_of(FListed.begin(), FListed.end(), [](const auto& Item) { return Item->Waiter.Woken; });
  }

  // As a lock call: taken at once where free, else listed.
  void Request(const TRangeWant& Want) {
    if (Free(Want)) {
      FHolds.push_back(Want);
      return;
    }
    auto Item = std::make_unique<TSimWaiter>();
    Item->Want = Want;
    Item->Arrival = ++FArrivals;
    Item->Waiter.First = Want.First;
    Item->Waiter.Last = Want.Last;
    Item->Waiter.Shared = Want.Shared;
    FWaiters.Add(Item->Waiter);
    FListed.push_back(std::move(Item));
  }

  void Wake(const TRangeWant& Released) {
    std::vector<bool> Before;
    for (const auto& Item : FListed) Before.push_back(Item->Waiter.Woken);
    FWaiters.WakeFor(Released.First, Released.Last, [&](const TORVRangeWaiters::TWaiter& Waiter) {
      return Free(TRangeWant{Waiter.First, Waiter.Last, Waiter.Shared});
    });
    std::vector<const TSimWaiter*> Woken;
    for (size_t Index = 0; Index < FListed.size(); ++Index)
      if (FListed[Index]->Waiter.Woken && !Before[Index]) Woken.push_back(FListed[Index].get());
    for (const TSimWaiter* Item : Woken) {
      if (Item->Want.Last < Released.First || Item->Want.First > Released.Last) Fail("a waiter of another range woke");
      if (!Free(Item->Want)) Fail("a waiter woke for a range still held");
      for (const TSimWaiter* Other : Woken)
        if (Other != Item && WantsConflict(Item->Want, Other->Want)) Fail("two waiters that exclude each other woke");
    }
  }

  void ReleaseOne() {
    if (FHolds.empty()) return;
    const size_t Index = Pick(FHolds.size());
    const TRangeWant Released = FHolds[Index];
    FHolds.erase(FHolds.begin() + static_cast<std::ptrdiff_t>(Index));
    Wake(Released);
  }

  // A woken waiter runs: it takes its range, or sleeps again.
  void RunOneWoken() {
    std::vector<size_t> Woken;
    for (size_t Index = 0; Index < FListed.size(); ++Index)
      if (FListed[Index]->Waiter.Woken) Woken.push_back(Index);
    if (Woken.empty()) return;
    const size_t Index = Woken[Pick(Woken.size())];
    TSimWaiter& Item = *FListed[Index];
    if (!Free(Item.Want)) {
      FWaiters.Sleep(FGuard, Item.Waiter, std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
      if (Item.Waiter.Woken) Fail("a waiter going back to sleep stayed woken");
      return;
    }
    if (!Item.Want.Shared) {
      const auto Key = std::make_tuple(Item.Want.First, Item.Want.Last);
      auto [Last, Added] = FLastGranted.try_emplace(Key, Item.Arrival);
      if (!Added && Last->second > Item.Arrival) Fail("an exclusive want was granted out of arrival order");
      Last->second = Item.Arrival;
    }
    FWaiters.Remove(Item.Waiter);
    FHolds.push_back(Item.Want);
    FListed.erase(FListed.begin() + static_cast<std::ptrdiff_t>(Index));
  }

  // A wait that ends unserved hands on a range it leaves free, as the lock
  // calls do.
  void TimeOutOne() {
    if (FListed.empty()) return;
    const size_t Index = Pick(FListed.size());
    const TRangeWant Want = FListed[Index]->Want;
    FWaiters.Remove(FListed[Index]->Waiter);
    FListed.erase(FListed.begin() + static_cast<std::ptrdiff_t>(Index));
    if (Free(Want)) Wake(Want);
  }

  void CheckSettled(int32_t Step) {
    if (FListed.empty() != FWaiters.Empty()) Fail("the table's emptiness differs at step " + std::to_string(Step));
    // An exclusive want has at most one waiter woken at a time.
    std::map<std::tuple<int64_t, int64_t>, int32_t> WokenByWant;
    for (const auto& Item : FListed)
      if (Item->Waiter.Woken && !Item->Want.Shared &&
          ++WokenByWant[std::make_tuple(Item->Want.First, Item->Want.Last)] > 1)
        Fail("two waiters of one exclusive want woke at step " + std::to_string(Step));
    if (FHolds.empty() && !FListed.empty() && !AnyWoken())
      Fail("waiters sleep with nothing held at step " + std::to_string(Step));
  }

  uint32_t FSeed;
  std::mt19937 FRandom;
  std::mutex FMutex;
  std::unique_lock<std::mutex> FGuard;
  TORVRangeWaiters FWaiters;
  std::vector<TRangeWant> FHolds;
  std::vector<std::unique_ptr<TSimWaiter>> FListed;
  std::map<std::tuple<int64_t, int64_t>, int64_t> FLastGranted;
  int64_t FArrivals = 0;
  std::string FFailure;
};

TEST(RangeWaiters, ReleasesWakeOnlyWhoCanTakeInTurnAndLeaveNobodyBehind) {
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    TRangeWaitSimulation Simulation(Seed);
    const std::string Failure = Simulation.Run(3000);
    ASSERT_TRUE(Failure.empty()) << Failure;
  }
}

// A thousand waiters of one lock: each release wakes the next alone, in the
// order they came, and a waiter of another range still wakes past them.
TEST(RangeWaiters, AQueueOfOneWantWakesItsHeadAloneAndPassesOverNoOtherWant) {
  std::mutex Mutex;
  std::unique_lock<std::mutex> Guard(Mutex);
  TORVRangeWaiters Waiters;
  constexpr int32_t Count = 1000;
  std::vector<std::unique_ptr<TORVRangeWaiters::TWaiter>> Queue;
  for (int32_t Index = 0; Index < Count; ++Index) {
    Queue.push_back(std::make_unique<TORVRangeWaiters::TWaiter>());
    Queue.back()->First = 100;
    Queue.back()->Last = 100;
    Waiters.Add(*Queue.back());
  }
  TORVRangeWaiters::TWaiter Other;
  Other.First = 200;
  Other.Last = 300;
  Waiters.Add(Other);
  const auto Free = [](const TORVRangeWaiters::TWaiter&) { return true; };
  for (int32_t Index = 0; Index < Count; ++Index) {
    ASSERT_EQ(Waiters.WakeFor(0, 150, Free), 1) << "at release " << Index;
    ASSERT_TRUE(Queue[static_cast<size_t>(Index)]->Woken) << "at release " << Index;
    // Woken and not yet run: a second release wakes nobody else.
    ASSERT_EQ(Waiters.WakeFor(0, 150, Free), 0) << "at release " << Index;
    Waiters.Remove(*Queue[static_cast<size_t>(Index)]);
  }
  EXPECT_FALSE(Other.Woken);
  EXPECT_EQ(Waiters.WakeFor(250, 250, Free), 1);
  EXPECT_TRUE(Other.Woken);
  Waiters.Remove(Other);
  EXPECT_TRUE(Waiters.Empty());
}

}  // namespace
}  // namespace orv
