#include "platform/orvplatformthread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/orvplatformmemory.h"

namespace orv {
namespace {

// Thread-local state a thread on a reused stack must not find: one with an
// initial value and one zeroed, both changed by every thread.
thread_local int32_t GStartsAt42 = 42;
thread_local int64_t GStartsAtZero = 0;

struct TStackRange {
  uintptr_t Low = 0;
  size_t Size = 0;
};

TStackRange CurrentStack() {
  TStackRange Range;
  pthread_attr_t Attributes;
  if (::pthread_getattr_np(::pthread_self(), &Attributes) != 0) return Range;
  void* Address = nullptr;
  ::pthread_attr_getstack(&Attributes, &Address, &Range.Size);
  ::pthread_attr_destroy(&Attributes);
  Range.Low = reinterpret_cast<uintptr_t>(Address);
  return Range;
}

// Writes Bytes of stack below the caller, so that those pages are resident.
int32_t TouchStack(int32_t Bytes) {
  volatile char Frame[4096];
  for (size_t I = 0; I < sizeof(Frame); I += 512) Frame[I] = static_cast<char>(Bytes);
  if (Bytes <= 4096) return Frame[0];
  return TouchStack(Bytes - 4096) + Frame[512];
}

// Resident pages of [Low, Low + Size).
size_t ResidentPages(const TStackRange& Range) {
  const size_t Page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> Resident((Range.Size + Page - 1) / Page);
  if (::mincore(reinterpret_cast<void*>(Range.Low), Range.Size, Resident.data()) != 0) return SIZE_MAX;
  size_t Count = 0;
  for (unsigned char Bit : Resident) Count += Bit & 1;
  return Count;
}

// What a pooled thread saw and did.
struct TPooledRun {
  TStackRange Stack;
  bool StartedClean = false;
  int32_t TouchBytes = 0;
};

void PooledRun(void* Arg) {
  auto* Run = static_cast<TPooledRun*>(Arg);
  Run->StartedClean = GStartsAt42 == 42 && GStartsAtZero == 0;
  GStartsAt42 = 7;
  GStartsAtZero = -1;
  Run->Stack = CurrentStack();
  if (Run->TouchBytes > 0) TouchStack(Run->TouchBytes);
}

// Pooled stacks under threads that other tests of this program left
// running (a listener's idle threads).
int32_t BusyElsewhere() { return GetThreadStackPoolCounts().Busy; }

// Waits (with a deadline) until no more pooled stacks are under a thread
// than Busy.
bool WaitUntilBusyAtMost(int32_t Busy) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetThreadStackPoolCounts().Busy > Busy) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadStackPool, ThreadsOneAfterAnotherShareAStackAndStartWithFreshThreadLocals) {
  const int32_t Busy = BusyElsewhere();
  std::map<uintptr_t, int32_t> Stacks;
  int32_t MadeBefore = -1;
  for (int32_t K = 0; K < 40; ++K) {
    TPooledRun Run;
    TORVPlatformThread Thread;
    // Half joined, half detached: the pool joins those itself.
    ASSERT_EQ(Thread.Start(PooledRun, &Run, StatementThreadStackSize), 0);
    if (K % 2 == 0) {
      ASSERT_EQ(Thread.Join(), 0);
    } else {
      Thread.Detach();
      ASSERT_TRUE(WaitUntilBusyAtMost(Busy)) << "thread " << K;
    }
    EXPECT_TRUE(Run.StartedClean) << "thread " << K;
    EXPECT_GE(Run.Stack.Size, StatementThreadStackSize);
    ++Stacks[Run.Stack.Low];
    if (K == 0) MadeBefore = GetThreadStackPoolCounts().Stacks;
  }
  // The newest idle stack is taken again: no new stacks were made.
  EXPECT_EQ(GetThreadStackPoolCounts().Stacks, MadeBefore);
  EXPECT_EQ(Stacks.size(), 1u);
}

TEST(ThreadStackPool, IdleStacksKeepAFewWarmAndGiveTheRestBack) {
  const int32_t Busy = BusyElsewhere();
  PlatformReturnIdleStacks();
  // More threads at once than the pool keeps warm; each dirties 32 KiB.
  constexpr int32_t Count = WarmPooledStacks * 4;
  std::vector<TPooledRun> Runs(Count);
  std::vector<TORVPlatformThread> Threads(Count);
  for (int32_t K = 0; K < Count; ++K) {
    Runs[K].TouchBytes = 32 << 10;
    ASSERT_EQ(Threads[K].Start(PooledRun, &Runs[K], StatementThreadStackSize), 0);
  }
  for (TORVPlatformThread& Thread : Threads) ASSERT_EQ(Thread.Join(), 0);
  TORVThreadStackPoolCounts Counts = GetThreadStackPoolCounts();
  EXPECT_EQ(Counts.Busy, Busy);
  EXPECT_EQ(Counts.Stacks, Counts.Busy + Counts.Warm + Counts.Cold);
  EXPECT_LE(Counts.Warm, WarmPooledStacks * 3);
  // Each stack is warm (its pages kept) or cold (given back) as counted.
  size_t WithPages = 0;
  for (const TPooledRun& Run : Runs) {
    ASSERT_GT(Run.Stack.Size, 0u);
    if (ResidentPages(Run.Stack) >= 8) ++WithPages;
  }
  EXPECT_EQ(WithPages, static_cast<size_t>(Counts.Warm));
  EXPECT_GE(Counts.Warm, WarmPooledStacks);

  PlatformReturnFreeMemory();
  Counts = GetThreadStackPoolCounts();
  EXPECT_EQ(Counts.Warm, 0);
  EXPECT_EQ(Counts.Cold + Counts.Busy, Counts.Stacks);
  for (const TPooledRun& Run : Runs) EXPECT_EQ(ResidentPages(Run.Stack), 0u);
}

// A keeper (the server's memory return) holds every idle stack warm, so
// that one call per long run gives them back after a burst; the pool's own
// bound comes back with the last keeper's end.
TEST(ThreadStackPool, KeepersHoldEveryIdleStackWarmUntilTheLastEnds) {
  const int32_t Busy = BusyElsewhere();
  PlatformReturnIdleStacks();
  constexpr int32_t Count = WarmPooledStacks * 4;
  std::vector<TPooledRun> Runs(Count);
  auto RunAll = [&] {
    std::vector<TORVPlatformThread> Threads(Count);
    for (int32_t K = 0; K < Count; ++K) {
      Runs[K].TouchBytes = 32 << 10;
      ASSERT_EQ(Threads[K].Start(PooledRun, &Runs[K], StatementThreadStackSize), 0);
    }
    // Half joined, half detached: the pool joins those itself.
    for (int32_t K = 0; K < Count; ++K) {
      if (K % 2 == 0)
        ASSERT_EQ(Threads[K].Join(), 0);
      else
        Threads[K].Detach();
    }
    ASSERT_TRUE(WaitUntilBusyAtMost(Busy));
  };
  auto WarmRuns = [&] {
    int32_t Warm = 0;
    for (const TPooledRun& Run : Runs)
      if (ResidentPages(Run.Stack) >= 8) ++Warm;
    return Warm;
  };
  PlatformBeginKeepingIdleStacks();
  PlatformBeginKeepingIdleStacks();
  RunAll();
  EXPECT_EQ(GetThreadStackPoolCounts().Warm, Count);
  EXPECT_EQ(WarmRuns(), Count);
  // One keeper left still holds them, through more threads' ends.
  PlatformEndKeepingIdleStacks();
  RunAll();
  EXPECT_EQ(GetThreadStackPoolCounts().Warm, Count);
  EXPECT_EQ(WarmRuns(), Count);
  PlatformReturnIdleStacks();
  EXPECT_EQ(GetThreadStackPoolCounts().Warm, 0);
  EXPECT_EQ(WarmRuns(), 0);
  // Warm again, then the last keeper goes: the pool keeps its few.
  RunAll();
  EXPECT_EQ(WarmRuns(), Count);
  PlatformEndKeepingIdleStacks();
  const TORVThreadStackPoolCounts Counts = GetThreadStackPoolCounts();
  EXPECT_EQ(Counts.Warm, WarmPooledStacks);
  EXPECT_EQ(Counts.Stacks, Counts.Busy + Counts.Warm + Counts.Cold);
  EXPECT_EQ(WarmRuns(), WarmPooledStacks);
  PlatformReturnIdleStacks();
}

TEST(ThreadStackPool, ConcurrentStartsNeverShareALiveStack) {
  const int32_t Busy = BusyElsewhere();
  const uint32_t Seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mutex Mutex;
  std::map<uintptr_t, size_t> Live;  // low address to size, of running threads
  std::atomic<int32_t> Overlaps{0};
  std::atomic<int32_t> Unclean{0};
  struct TShared {
    std::mutex* Mutex;
    std::map<uintptr_t, size_t>* Live;
    std::atomic<int32_t>* Overlaps;
    std::atomic<int32_t>* Unclean;
  } Shared{&Mutex, &Live, &Overlaps, &Unclean};
  auto Body = [](void* Arg) {
    auto* S = static_cast<TShared*>(Arg);
    if (GStartsAt42 != 42 || GStartsAtZero != 0) ++*S->Unclean;
    GStartsAt42 = 0;
    GStartsAtZero = 1;
    const TStackRange Stack = CurrentStack();
    {
      std::lock_guard<std::mutex> Guard(*S->Mutex);
      auto Next = S->Live->lower_bound(Stack.Low);
      if (Next != S->Live->end() && Next->first < Stack.Low + Stack.Size) ++*S->Overlaps;
      if (Next != S->Live->begin() && std::prev(Next)->first + std::prev(Next)->second > Stack.Low) ++*S->Overlaps;
      (*S->Live)[Stack.Low] = Stack.Size;
    }
    TouchStack(16 << 10);
    std::lock_guard<std::mutex> Guard(*S->Mutex);
    S->Live->erase(Stack.Low);
  };
  constexpr int32_t Starters = 6;
  constexpr int32_t PerStarter = 40;
  std::vector<std::thread> Threads;
  for (int32_t S = 0; S < Starters; ++S) {
    Threads.emplace_back([&, S] {
      std::mt19937 Random(Seed + static_cast<uint32_t>(S));
      std::vector<TORVPlatformThread> Mine(PerStarter);
      for (int32_t K = 0; K < PerStarter; ++K) {
        if (Mine[K].Start(Body, &Shared, StatementThreadStackSize) != 0) ++Overlaps;
        // Some joined at once, some detached, the rest joined at the end.
        switch (Random() % 3) {
          case 0:
            Mine[K].Join();
            break;
          case 1:
            Mine[K].Detach();
            break;
          default:
            break;
        }
        if (Random() % 8 == 0) PlatformReturnIdleStacks();
      }
      for (TORVPlatformThread& Thread : Mine)
        if (Thread.Joinable()) Thread.Join();
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  ASSERT_TRUE(WaitUntilBusyAtMost(Busy));
  EXPECT_EQ(Overlaps, 0);
  EXPECT_EQ(Unclean, 0);
  const TORVThreadStackPoolCounts Counts = GetThreadStackPoolCounts();
  EXPECT_EQ(Counts.Stacks, Counts.Busy + Counts.Warm + Counts.Cold);
  EXPECT_LE(Counts.Stacks, MaxPooledStacks);
}

}  // namespace
}  // namespace orv
