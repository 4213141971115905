#include "platform/orvplatformthread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv {

namespace {

// A thread's number never changes while it runs, so it is asked once; a
// fork's child runs under a new number, which the fork handler makes it ask.
thread_local uint32_t GThreadID = 0;

void ForgetThreadIDInChild() { GThreadID = 0; }

}  // namespace

uint32_t GetCurrentThreadID() {
  if (GThreadID == 0) {
    static const bool Registered = ::pthread_atfork(nullptr, nullptr, ForgetThreadIDInChild) == 0;
    (void)Registered;
    GThreadID = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return GThreadID;
}

bool SetThreadNiceValue(uint32_t ThreadID, int32_t Nice) {
  // On Linux a thread's own number names it alone for PRIO_PROCESS.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadID), Nice) == 0;
}

namespace {

struct TStackBounds {
  const char* Lowest = nullptr;  // the stack grows down towards it
  int64_t Size = -1;
};

// Asked once per thread: for the process's first thread the answer comes
// from reading the memory map, which is too slow to repeat per call.
const TStackBounds& ThreadStackBounds() {
  thread_local const TStackBounds Bounds = [] {
    TStackBounds Found;
    pthread_attr_t Attributes;
    if (::pthread_getattr_np(::pthread_self(), &Attributes) != 0) return Found;
    void* Address = nullptr;
    size_t Size = 0;
    if (::pthread_attr_getstack(&Attributes, &Address, &Size) == 0 && Address != nullptr) {
      Found.Lowest = static_cast<const char*>(Address);
      Found.Size = static_cast<int64_t>(Size);
    }
    ::pthread_attr_destroy(&Attributes);
    return Found;
  }();
  return Bounds;
}

}  // namespace

int64_t GetThreadStackSpaceLeft() {
  const TStackBounds& Bounds = ThreadStackBounds();
  if (Bounds.Lowest == nullptr) return -1;
  const char* Here = static_cast<const char*>(__builtin_frame_address(0));
  return Here > Bounds.Lowest ? static_cast<int64_t>(Here - Bounds.Lowest) : 0;
}

int64_t GetThreadStackSize() { return ThreadStackBounds().Size; }

}  // namespace orv
