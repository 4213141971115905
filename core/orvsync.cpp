#include "core/orvsync.h"

#include <chrono>

namespace orv {

namespace {

// Waits until Ready() holds or Timeout ms have passed (ORVInfiniteWait: no
// limit); the result is Ready() at the end.
template <typename TReady>
bool WaitUntilReady(std::condition_variable& Condition, std::unique_lock<std::mutex>& Lock, uint32_t Timeout,
                    TReady Ready) {
  if (Timeout == ORVInfiniteWait) {
    Condition.wait(Lock, Ready);
    return true;
  }
  return Condition.wait_for(Lock, std::chrono::milliseconds(Timeout), Ready);
}

}  // namespace

void TORVEvent::Signal() {
  // Notified under the lock: the thread it wakes may free the event (a
  // thread that frees itself when its work ends) as soon as it has the
  // lock, so the signaller must not touch the condition after releasing it.
  std::lock_guard<std::mutex> Lock(FMutex);
  FSignalled = true;
  FCondition.notify_one();
}

int32_t TORVEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  if (!WaitUntilReady(FCondition, Lock, Timeout, [this] { return FSignalled; })) return 0;
  FSignalled = false;
  return 1;
}

TORVSemaphore::TORVSemaphore(int32_t AInitialCount, int32_t AMaxCount)
    : FCount(AInitialCount), FMaxCount(AMaxCount) {}

bool TORVSemaphore::Release() {
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    if (FCount >= FMaxCount) return false;
    ++FCount;
  }
  FCondition.notify_one();
  return true;
}

int32_t TORVSemaphore::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  if (!WaitUntilReady(FCondition, Lock, Timeout, [this] { return FCount > 0; })) return 0;
  --FCount;
  return 1;
}

bool TORVReadWriteLock::WaitFor(uint32_t WaitTimeout, bool Write) {
  std::unique_lock<std::mutex> Lock(FMutex);
  FWaiters.fetch_add(1);
  const bool Entered =
      WaitUntilReady(FCondition, Lock, WaitTimeout, [this, Write] { return Write ? TryWrite() : TryRead(); });
  FWaiters.fetch_sub(1);
  return Entered;
}

bool TORVReadWriteLock::WaitForWriteRelease(uint32_t Seen, uint32_t WaitTimeout) {
  std::unique_lock<std::mutex> Lock(FMutex);
  FWaiters.fetch_add(1);
  const bool Released =
      WaitUntilReady(FCondition, Lock, WaitTimeout, [this, Seen] { return FWriteReleases.load() != Seen; });
  FWaiters.fetch_sub(1);
  return Released;
}

void TORVReadWriteLock::WakeAll() {
  { std::lock_guard<std::mutex> Lock(FMutex); }
  FCondition.notify_all();
}

}  // namespace orv
