// Operating-system threads: starting one with a stack of a chosen size,
// identity and scheduling priority.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// The stack of a thread that runs statements. A statement as deep as the
// parser admits is walked recursively by the parser, the validater, the
// tree utilities, the builder, the optimizer and the evaluator: parsing a
// thousand nested parentheses alone takes between 4.5 and 5 MiB under
// AddressSanitizer, whose frames carry redzones, and several times less
// in a Release build. The platform's default is no guide: glibc gives new
// threads the process's stack limit, 8 MiB normally but 2 MiB under
// "ulimit -s unlimited" and less under a lower limit. A sanitized build
// gets three times what parsing needs, a Release build the usual 8 MiB
// whatever the limit; an untouched stack costs address space, not memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t StatementThreadStackSize = size_t{16} << 20;
#else
inline constexpr size_t StatementThreadStackSize = size_t{8} << 20;
#endif

// A thread of the operating system. Start runs Proc(Arg) on a new thread;
// the owner then joins or detaches it exactly once (a joinable thread is
// detached when its object goes, so that nothing leaks).
//
// A thread started with StatementThreadStackSize runs on a stack from a
// process-wide pool, not on one the system maps for it: a server makes and
// ends one such thread per connection, and each stack the system unmapped,
// or discarded the pages of, at a thread's end interrupted every core that
// ran the process to flush its address translations, which made a burst
// of closing connections cost several milliseconds of CPU each. A pooled
// stack goes back to the pool when its thread is joined, or, for a detached
// thread, once the pool sees that the thread ended (it keeps the thread
// joinable and joins it itself). Idle stacks keep their pages until the
// pool holds more than a few of them, or until PlatformReturnIdleStacks;
// either gives them back in runs of neighbouring stacks, one call a run.
// The pool holds at most MaxPooledStacks; a thread beyond them gets a stack
// from the system. A new thread never inherits anything from the last one
// that ran on its stack: the system lays out its thread-local storage anew.
class TORVPlatformThread {
 public:
  using TProc = void (*)(void* Arg);

  TORVPlatformThread() = default;
  ~TORVPlatformThread();
  TORVPlatformThread(const TORVPlatformThread&) = delete;
  TORVPlatformThread& operator=(const TORVPlatformThread&) = delete;

  // Starts Proc(Arg) with a stack of StackSize bytes (0: the platform's
  // default, which follows the process's stack limit); the size is rounded
  // up to what the system accepts. 0 when started, else the system's error
  // code, and nothing runs.
  int32_t Start(TProc Proc, void* Arg, size_t StackSize);
  // Waits for the thread's end; 0 or the system's error code.
  int32_t Join();
  void Detach();
  bool Joinable() const { return FJoinable; }
  // The calling thread is this one.
  bool IsCurrent() const;

 private:
  uint64_t FHandle = 0;  // the system's handle while FJoinable
  bool FJoinable = false;
  void* FPooledStack = nullptr;  // the pool's stack it runs on, or nil
};

// The pool's bounds: stacks it makes at most, and idle stacks whose pages
// it keeps for the next threads before it gives older ones back.
inline constexpr int32_t MaxPooledStacks = 4096;
inline constexpr int32_t WarmPooledStacks = 16;

// What the pool of thread stacks holds: every stack it made, those under a
// running (or not yet joined) thread, those idle with their pages, and
// those idle whose pages went back to the system.
struct TORVThreadStackPoolCounts {
  int32_t Stacks = 0;
  int32_t Busy = 0;
  int32_t Warm = 0;
  int32_t Cold = 0;
};
TORVThreadStackPoolCounts GetThreadStackPoolCounts();

// Gives back the pages of every idle pooled stack (the stacks stay mapped
// for later threads) after collecting those of detached threads that
// ended. Its cost grows with the idle stacks: call it once after many
// threads ended, not after each.
void PlatformReturnIdleStacks();

// While at least one keeper holds them (calls counted, each begun one
// ended), idle pooled stacks keep their pages whatever their number, until
// PlatformReturnIdleStacks: a keeper that gives them all back at once, in a
// few long runs of neighbours, after a burst of thread ends, spares the
// burst a call per short run, each of which interrupted every core that ran
// the process. The last keeper's end gives the pool's usual bound back.
void PlatformBeginKeepingIdleStacks();
void PlatformEndKeepingIdleStacks();

// The operating system's number for the calling thread (never 0).
uint32_t GetCurrentThreadID();

// Gives the thread ThreadID the scheduling weight Nice (-20 most favoured to
// 19 least, as the kernel counts it). Best effort: raising a thread above its
// current weight needs a privilege the server usually lacks, and a refusal is
// not an error for the engine. False when the system refused.
bool SetThreadNiceValue(uint32_t ThreadID, int32_t Nice);

// Bytes of the calling thread's stack still free below the caller's frame,
// and the whole stack's size; both -1 when the system does not tell. Work
// whose depth the user's input decides (routines calling routines, triggers
// firing triggers) checks it, so that running out of stack is an error and
// not the end of the process.
int64_t GetThreadStackSpaceLeft();
int64_t GetThreadStackSize();

}  // namespace orv
