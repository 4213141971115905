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
};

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
