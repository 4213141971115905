/*
 * Keeps one hook pointer per thread, set and put back by scopes, and cuts waits into slices so
 * that the hook is asked between them.
 */
#include "core/orvwaitabort.h"

#include <algorithm>
#include <thread>

namespace orv {

namespace {

thread_local TORVWaitAbort* CurrentHook = nullptr;

}  // namespace

TORVWaitAbort* CurrentWaitAbort() { return CurrentHook; }

void CheckWaitAbort() {
  if (CurrentHook != nullptr) CurrentHook->CheckWaitAbort();
}

std::chrono::steady_clock::time_point WaitAbortSlice(std::chrono::steady_clock::time_point Deadline) {
  if (CurrentHook == nullptr) return Deadline;
  return std::min(Deadline, std::chrono::steady_clock::now() + WaitAbortCheckInterval);
}

void SleepAbortable(std::chrono::milliseconds Duration) {
  using TClock = std::chrono::steady_clock;
  if (CurrentHook == nullptr) {
    std::this_thread::sleep_for(Duration);
    return;
  }
  const TClock::time_point Until = TClock::now() + Duration;
  for (;;) {
    // Asked before the time test, so a zero duration still checks once. A sleep of 250 ms runs as
    // about 100, 100 and 50.
    CurrentHook->CheckWaitAbort();
    const TClock::time_point Now = TClock::now();
    if (Now >= Until) return;
    std::this_thread::sleep_until(std::min(Until, Now + WaitAbortCheckInterval));
  }
}

TORVWaitAbortScope::TORVWaitAbortScope(TORVWaitAbort* Hook) : FPrevious(CurrentHook) { CurrentHook = Hook; }

// Putting the former hook back lets scopes nest, provided they end in reverse order on their own
// thread.
TORVWaitAbortScope::~TORVWaitAbortScope() { CurrentHook = FPrevious; }

}  // namespace orv
