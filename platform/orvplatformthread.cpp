#include "platform/orvplatformthread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace orv {

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread handle fits its field");

namespace {

pthread_t NativeHandle(uint64_t Handle) { return static_cast<pthread_t>(Handle); }

// What a new thread runs, handed over through its one argument.
struct TThreadCall {
  TORVPlatformThread::TProc Proc;
  void* Arg;
};

void* RunThreadCall(void* Param) {
  const TThreadCall Call = *static_cast<TThreadCall*>(Param);
  delete static_cast<TThreadCall*>(Param);
  Call.Proc(Call.Arg);
  return nullptr;
}

}  // namespace

TORVPlatformThread::~TORVPlatformThread() { Detach(); }

int32_t TORVPlatformThread::Start(TProc Proc, void* Arg, size_t StackSize) {
  if (FJoinable) return EINVAL;
  pthread_attr_t Attributes;
  int32_t Result = ::pthread_attr_init(&Attributes);
  if (Result != 0) return Result;
  if (StackSize != 0) {
    // Whole pages, and never below the system's least.
    const long Page = ::sysconf(_SC_PAGESIZE);
    const size_t PageSize = Page > 0 ? static_cast<size_t>(Page) : 4096;
    size_t Size = std::max(StackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
    Size = (Size + PageSize - 1) / PageSize * PageSize;
    Result = ::pthread_attr_setstacksize(&Attributes, Size);
  }
  pthread_t Handle{};
  if (Result == 0) {
    auto* Call = new TThreadCall{Proc, Arg};
    Result = ::pthread_create(&Handle, &Attributes, RunThreadCall, Call);
    if (Result != 0) delete Call;
  }
  ::pthread_attr_destroy(&Attributes);
  if (Result != 0) return Result;
  FHandle = static_cast<uint64_t>(Handle);
  FJoinable = true;
  return 0;
}

int32_t TORVPlatformThread::Join() {
  if (!FJoinable) return EINVAL;
  if (IsCurrent()) return EDEADLK;
  const int32_t Result = ::pthread_join(NativeHandle(FHandle), nullptr);
  if (Result == 0) FJoinable = false;
  return Result;
}

void TORVPlatformThread::Detach() {
  if (!FJoinable) return;
  ::pthread_detach(NativeHandle(FHandle));
  FJoinable = false;
}

bool TORVPlatformThread::IsCurrent() const {
  return FJoinable && ::pthread_equal(NativeHandle(FHandle), ::pthread_self()) != 0;
}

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
