// The server's return of freed memory to the system after connections end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/orvthread.h"

namespace orv {

// A session and its connection's thread free their memory into the
// allocator, which keeps most of it: a burst of a thousand closes left the
// server at several times the memory it had before them. Each connection
// that ends says so here (Note, from any thread); once none has ended for
// QuietPeriod, or MaxDelay after the first of a steady stream, this thread
// gives the allocator's free pages and the idle thread stacks back to the
// system, in one pass for the whole burst rather than one per close.
//
// A pass costs a call per run of free pages in every arena (hundreds after
// a burst), and each call interrupts every core that runs the process to
// flush its address translations, so a burst must see one pass, not one
// every few seconds of it: a thousand closes take the server several
// seconds, and passes in their midst gave back pages that the closes still
// going on then took again. MaxDelay bounds only how long a stream that
// never pauses keeps its memory. For the same reason the thread keeps the
// idle stacks of ended connections warm (PlatformBeginKeepingIdleStacks)
// from its construction to its destruction: the pass gives them back in a
// few long runs instead of the pool giving back short runs at every few
// threads' ends.
//
// FMutex guards FPending, FFirstNote and FLastNote; FReturns is atomic.
class TORVMemoryReturnThread : public TORVThread {
 public:
  static constexpr std::chrono::milliseconds QuietPeriod{200};
  static constexpr std::chrono::milliseconds MaxDelay{15000};

  TORVMemoryReturnThread();
  ~TORVMemoryReturnThread() override;

  // Memory was freed that the system should get back.
  void Note();
  // Passes over the heap made so far.
  int64_t GetReturns() const { return FReturns; }

  void Terminate() override;

 protected:
  void Execute() override;

 private:
  using TClock = std::chrono::steady_clock;

  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FPending = false;
  TClock::time_point FFirstNote;
  TClock::time_point FLastNote;
  std::atomic<int64_t> FReturns{0};
};

}  // namespace orv
