/*
 * Runs one background pass over freed memory per burst of notes. Note stamps the times under
 * FMutex, and Execute sleeps until the burst has settled, then calls the platform with the mutex
 * released.
 */
#include "net/orvmemoryreturn.h"

#include <algorithm>

#include "platform/orvplatformmemory.h"
#include "platform/orvplatformthread.h"

namespace orv {

TORVMemoryReturnThread::TORVMemoryReturnThread() : TORVThread(tpLower) { PlatformBeginKeepingIdleStacks(); }

TORVMemoryReturnThread::~TORVMemoryReturnThread() {
  // The thread ends before the pool's usual bound comes back.
  BeforeDestruction();
  PlatformEndKeepingIdleStacks();
}

void TORVMemoryReturnThread::Note() {
  const TClock::time_point Now = TClock::now();
  std::lock_guard<std::mutex> Guard(FMutex);
  FLastNote = Now;
  // Later notes only move FLastNote; Execute reads it again when its timed wait ends, so no
  // wake-up is needed.
  if (FPending) return;
  FPending = true;
  FFirstNote = Now;
  FChanged.notify_one();
}

void TORVMemoryReturnThread::Terminate() {
  TORVThread::Terminate();
  // Held so that the notification cannot fall between Execute's test of GetTerminated and its
  // wait.
  std::lock_guard<std::mutex> Guard(FMutex);
  FChanged.notify_one();
}

void TORVMemoryReturnThread::Execute() {
  std::unique_lock<std::mutex> Guard(FMutex);
  for (;;) {
    FChanged.wait(Guard, [this] { return FPending || GetTerminated(); });
    // Until the connections stop ending, or have gone on ending too long.
    for (;;) {
      if (GetTerminated()) return;
      // Notes at 0 and 150 ms make the pass due at 350 ms; steady notes postpone it to 15000 ms at
      // most.
      const TClock::time_point Until = std::min(FLastNote + QuietPeriod, FFirstNote + MaxDelay);
      if (TClock::now() >= Until) break;
      FChanged.wait_until(Guard, Until);
    }
    // Cleared before unlocking, so that a Note during the pass starts a new burst.
    FPending = false;
    Guard.unlock();
    PlatformReturnFreeMemory();
    ++FReturns;
    Guard.lock();
  }
}

}  // namespace orv
