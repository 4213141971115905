#include "platform/orvplatformthread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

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

size_t SystemPageSize() {
  const long Page = ::sysconf(_SC_PAGESIZE);
  return Page > 0 ? static_cast<size_t>(Page) : 4096;
}

// The pool of statement-thread stacks (see TORVPlatformThread). Stacks
// are made ChunkStacks at a time in one mapping, each above a guard page
// of its own, so that stacks taken one after another are neighbours and
// their pages go back in one call when they are idle together.
//
// Every stack made is in exactly one of: FWarm (idle, pages kept, newest
// last; beyond the usual bound only while FKeepers is above 0), FCold
// (idle, pages given back), FEnding (under a detached thread not yet seen
// to end), under a running or not yet joined thread, or being given back
// (FGivingBack). FMutex guards all of it; the pages go back outside it.
class TStackPool {
 public:
  static constexpr int32_t ChunkStacks = 32;
  // Warm stacks beyond WarmPooledStacks that make the pool give the older
  // ones back: one call per run of neighbours for a batch, not one per
  // thread.
  static constexpr int32_t GiveBackBatch = 32;

  TStackPool()
      : FPageSize(SystemPageSize()),
        FStackBytes((StatementThreadStackSize + FPageSize - 1) / FPageSize * FPageSize),
        FSlotBytes(FStackBytes + FPageSize) {}

  size_t GetStackBytes() const { return FStackBytes; }

  // The lowest address of an idle stack, now busy; nil when the pool is
  // full or the system refused a new chunk.
  void* Take() {
    std::lock_guard<std::mutex> Guard(FMutex);
    CollectEndedLocked();
    if (FWarm.empty() && FCold.empty() && !AddChunkLocked()) return nullptr;
    std::vector<void*>& From = FWarm.empty() ? FCold : FWarm;
    void* Stack = From.back();
    From.pop_back();
    return Stack;
  }

  // Stack's thread was joined, or never ran.
  void Release(void* Stack) {
    std::vector<void*> Older;
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      FWarm.push_back(Stack);
      TakeOlderWarmLocked(Older);
    }
    GiveBack(Older);
  }

  // Stack's thread was detached: the pool joins it once it ended.
  void Adopt(pthread_t Handle, void* Stack) {
    std::vector<void*> Older;
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      if (FExiting) {
        ::pthread_detach(Handle);
        return;
      }
      CollectEndedLocked();
      FEnding.emplace_back(Handle, Stack);
      TakeOlderWarmLocked(Older);
    }
    GiveBack(Older);
  }

  // At the process's exit nobody takes a stack again: the threads the
  // pool would have joined are let go, so that none stands as ended and
  // never joined.
  void LetGoAtExit() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FExiting = true;
    for (const auto& [Handle, Stack] : FEnding) ::pthread_detach(Handle);
    FEnding.clear();
  }

  void ReturnIdle() {
    std::vector<void*> Idle;
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      CollectEndedLocked();
      Idle.swap(FWarm);
      FGivingBack += static_cast<int32_t>(Idle.size());
    }
    GiveBack(Idle);
  }

  void BeginKeeping() {
    std::lock_guard<std::mutex> Guard(FMutex);
    ++FKeepers;
  }

  void EndKeeping() {
    std::vector<void*> Older;
    {
      std::lock_guard<std::mutex> Guard(FMutex);
      if (FKeepers > 0) --FKeepers;
      TakeOlderWarmLocked(Older);
    }
    GiveBack(Older);
  }

  TORVThreadStackPoolCounts Counts() {
    std::lock_guard<std::mutex> Guard(FMutex);
    CollectEndedLocked();
    TORVThreadStackPoolCounts Result;
    Result.Stacks = FStacks;
    Result.Warm = static_cast<int32_t>(FWarm.size());
    Result.Cold = static_cast<int32_t>(FCold.size());
    Result.Busy = FStacks - Result.Warm - Result.Cold - FGivingBack;
    return Result;
  }

 private:
  bool AddChunkLocked() {
    if (FStacks + ChunkStacks > MaxPooledStacks) return false;
    void* Chunk = ::mmap(nullptr, FSlotBytes * ChunkStacks, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (Chunk == MAP_FAILED) return false;
    auto* Base = static_cast<char*>(Chunk);
    for (int32_t Slot = 0; Slot < ChunkStacks; ++Slot) {
      if (::mprotect(Base + Slot * FSlotBytes, FPageSize, PROT_NONE) != 0) {
        // Without its guard pages a stack could run over its neighbour.
        ::munmap(Chunk, FSlotBytes * ChunkStacks);
        return false;
      }
    }
    // Taken lowest first, so that the threads of a burst sit side by side.
    for (int32_t Slot = ChunkStacks - 1; Slot >= 0; --Slot) FCold.push_back(Base + Slot * FSlotBytes + FPageSize);
    FStacks += ChunkStacks;
    return true;
  }

  // Detached threads that ended give their stacks back, warm.
  void CollectEndedLocked() {
    auto Kept = FEnding.begin();
    for (auto It = FEnding.begin(); It != FEnding.end(); ++It) {
      if (::pthread_tryjoin_np(It->first, nullptr) == 0)
        FWarm.push_back(It->second);
      else
        *Kept++ = *It;
    }
    FEnding.erase(Kept, FEnding.end());
  }

  // Once GiveBackBatch more than WarmPooledStacks are warm, all but the
  // newest WarmPooledStacks go to Older, to be given back; none while a
  // keeper holds them.
  void TakeOlderWarmLocked(std::vector<void*>& Older) {
    if (FKeepers > 0 || static_cast<int32_t>(FWarm.size()) < WarmPooledStacks + GiveBackBatch) return;
    const auto Newest = FWarm.end() - WarmPooledStacks;
    Older.assign(FWarm.begin(), Newest);
    FWarm.erase(FWarm.begin(), Newest);
    FGivingBack += static_cast<int32_t>(Older.size());
  }

  // Stacks (taken out of every list) lose their pages and turn cold.
  void GiveBack(std::vector<void*>& Stacks) {
    if (Stacks.empty()) return;
    std::sort(Stacks.begin(), Stacks.end());
    size_t First = 0;
    while (First < Stacks.size()) {
      size_t Last = First;
      while (Last + 1 < Stacks.size() && static_cast<char*>(Stacks[Last + 1]) == static_cast<char*>(Stacks[Last]) + FSlotBytes)
        ++Last;
      // The guard pages inside the run hold no pages to give.
      auto* Start = static_cast<char*>(Stacks[First]);
      const size_t Length = static_cast<size_t>(static_cast<char*>(Stacks[Last]) - Start) + FStackBytes;
      ::madvise(Start, Length, MADV_DONTNEED);
      First = Last + 1;
    }
    std::lock_guard<std::mutex> Guard(FMutex);
    // Cold stacks are taken from the back: lowest last.
    FCold.insert(FCold.end(), Stacks.rbegin(), Stacks.rend());
    FGivingBack -= static_cast<int32_t>(Stacks.size());
  }

  const size_t FPageSize;
  const size_t FStackBytes;
  const size_t FSlotBytes;
  std::mutex FMutex;
  std::vector<void*> FWarm;
  std::vector<void*> FCold;
  std::vector<std::pair<pthread_t, void*>> FEnding;
  int32_t FStacks = 0;
  int32_t FGivingBack = 0;
  int32_t FKeepers = 0;
  bool FExiting = false;
};

// Never freed: detached threads may still end into it while the process
// exits.
TStackPool& StackPool() {
  static TStackPool* const Pool = [] {
    auto* Made = new TStackPool;
    std::atexit([] { StackPool().LetGoAtExit(); });
    return Made;
  }();
  return *Pool;
}

}  // namespace

TORVPlatformThread::~TORVPlatformThread() { Detach(); }

int32_t TORVPlatformThread::Start(TProc Proc, void* Arg, size_t StackSize) {
  if (FJoinable) return EINVAL;
  pthread_attr_t Attributes;
  int32_t Result = ::pthread_attr_init(&Attributes);
  if (Result != 0) return Result;
  void* Stack = StackSize == StatementThreadStackSize ? StackPool().Take() : nullptr;
  if (Stack != nullptr) {
    Result = ::pthread_attr_setstack(&Attributes, Stack, StackPool().GetStackBytes());
  } else if (StackSize != 0) {
    // Whole pages, and never below the system's least.
    const size_t PageSize = SystemPageSize();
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
  if (Result != 0) {
    if (Stack != nullptr) StackPool().Release(Stack);
    return Result;
  }
  FHandle = static_cast<uint64_t>(Handle);
  FJoinable = true;
  FPooledStack = Stack;
  return 0;
}

int32_t TORVPlatformThread::Join() {
  if (!FJoinable) return EINVAL;
  if (IsCurrent()) return EDEADLK;
  const int32_t Result = ::pthread_join(NativeHandle(FHandle), nullptr);
  if (Result != 0) return Result;
  FJoinable = false;
  if (FPooledStack != nullptr) StackPool().Release(std::exchange(FPooledStack, nullptr));
  return 0;
}

void TORVPlatformThread::Detach() {
  if (!FJoinable) return;
  FJoinable = false;
  if (FPooledStack != nullptr)
    // Kept joinable: the pool takes its stack back once it ended.
    StackPool().Adopt(NativeHandle(FHandle), std::exchange(FPooledStack, nullptr));
  else
    ::pthread_detach(NativeHandle(FHandle));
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

TORVThreadStackPoolCounts GetThreadStackPoolCounts() { return StackPool().Counts(); }

void PlatformReturnIdleStacks() { StackPool().ReturnIdle(); }

void PlatformBeginKeepingIdleStacks() { StackPool().BeginKeeping(); }

void PlatformEndKeepingIdleStacks() { StackPool().EndKeeping(); }

}  // namespace orv
