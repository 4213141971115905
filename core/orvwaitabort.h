// What ends a long wait of the calling thread before its time. A thread
// that serves a client installs a hook for as long as it serves it, so that
// a lock wait deep in the engine ends when the server stops or the client
// has gone, without the engine knowing about connections.
#pragma once

#include <chrono>

namespace orv {

class TORVWaitAbort {
 public:
  virtual ~TORVWaitAbort() = default;
  // Raises the error the waiting request fails with when its wait must
  // end; returns when it may go on waiting.
  virtual void CheckWaitAbort() = 0;
};

// How long a wait under a hook sleeps at most between two checks: a wait
// that nothing else wakes still ends this soon after its thread is asked to
// stop or its client went.
inline constexpr std::chrono::milliseconds WaitAbortCheckInterval{100};

// The calling thread's hook; nil where nothing ends its waits early.
TORVWaitAbort* CurrentWaitAbort();
// Asks the calling thread's hook, if any.
void CheckWaitAbort();
// The latest a wait that ends at Deadline may sleep before it asks the hook
// again: Deadline itself where the thread has none.
std::chrono::steady_clock::time_point WaitAbortSlice(std::chrono::steady_clock::time_point Deadline);

// Sleeps Duration, asking the calling thread's hook before each stretch of
// at most WaitAbortCheckInterval: the hook's error ends the sleep.
void SleepAbortable(std::chrono::milliseconds Duration);

// Installs a hook for the calling thread for the scope's life.
class TORVWaitAbortScope {
 public:
  explicit TORVWaitAbortScope(TORVWaitAbort* Hook);
  ~TORVWaitAbortScope();
  TORVWaitAbortScope(const TORVWaitAbortScope&) = delete;
  TORVWaitAbortScope& operator=(const TORVWaitAbortScope&) = delete;

 private:
  TORVWaitAbort* FPrevious;
};

}  // namespace orv
