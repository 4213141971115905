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
// gives the allocator's free pages back to the system, in one pass over
// the heap for the whole burst rather than one per close.
//
// FMutex guards FPending, FFirstNote and FLastNote; FReturns is atomic.
class TORVMemoryReturnThread : public TORVThread {
 public:
  static constexpr std::chrono::milliseconds QuietPeriod{200};
  static constexpr std::chrono::milliseconds MaxDelay{2000};

  TORVMemoryReturnThread();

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
