// Locks and wait objects shared by every thread of the engine.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/orvcommon.h"

namespace orv {

// A wait of this many milliseconds has no time limit.
constexpr uint32_t ORVInfiniteWait = 0xFFFFFFFF;

// A lock that the thread holding it may enter again; each Enter needs its
// Leave. lock()/unlock() let std::lock_guard hold it for a scope.
class TORVCriticalSection : public TORVBaseObject {
 public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

// An auto-reset event, created not signalled: one wait consumes one signal,
// and signals given while nobody waits do not add up.
class TORVEvent : public TORVBaseObject {
 public:
  void Signal();
  // 1 when the event was signalled within Timeout milliseconds, 0 otherwise.
  int32_t WaitFor(uint32_t Timeout);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled = false;
};

// A counting semaphore with a ceiling. Units have no owner: any thread may
// release a unit that another thread took.
class TORVSemaphore : public TORVBaseObject {
 public:
  TORVSemaphore(int32_t AInitialCount, int32_t AMaxCount);

  // Adds one unit; False (and no change) when the count is at its maximum.
  bool Release();
  // 1 when a unit was taken within Timeout milliseconds, 0 otherwise.
  int32_t WaitFor(uint32_t Timeout);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  int32_t FCount;
  int32_t FMaxCount;
};

// Many readers or one writer. Readers are preferred: while readers overlap a
// writer keeps waiting. Nothing is tied to the thread that entered, so the
// last reader to leave, or the thread leaving the write side, may be another
// thread than the one that entered. Not re-entrant: a writer that enters
// again waits for itself until its timeout. An enter that finds the lock
// free and a leave that nobody waits for are atomic operations alone: the
// registry of open files takes the write side at every open and close, and
// the mutex and condition serve only those who wait.
class TORVReadWriteLock : public TORVBaseObject {
 public:
  bool EnterRead(uint32_t WaitTimeout) { return TryRead() || WaitFor(WaitTimeout, false); }
  bool LeaveRead() {
    int32_t State = FState.load();
    // An unmatched leave must not push the count below zero and lock
    // writers out for good.
    while (State > 0)
      if (FState.compare_exchange_weak(State, State - 1)) {
        if (State == 1) WakeWaiters();
        break;
      }
    return true;
  }
  bool EnterWrite(uint32_t WaitTimeout) { return TryWrite() || WaitFor(WaitTimeout, true); }
  bool LeaveWrite() {
    int32_t Writing = WriterState;
    if (FState.compare_exchange_strong(Writing, 0)) FWriteReleases.fetch_add(1);
    WakeWaiters();
    return true;
  }

  // A thread that may not wait for the write side where it tried it (it
  // holds a lock that the holder may need) reads this count before its
  // try, lets go of what it holds and waits for the count to move: a
  // release between the try and the wait has moved it already, so none is
  // missed.
  uint32_t GetWriteReleases() const { return FWriteReleases.load(); }
  // Waits until the count differs from Seen or WaitTimeout ms pass; False on
  // time-out. Only this lock's waiters wake.
  bool WaitForWriteRelease(uint32_t Seen, uint32_t WaitTimeout);
  // Wakes the waiters for a release as a release would, the lock staying as
  // it is: what they waited for has gone another way.
  void PulseWriteRelease() {
    FWriteReleases.fetch_add(1);
    WakeWaiters();
  }

  int32_t GetReaderCount() const { return std::max(FState.load(), 0); }
  // True while some thread holds either side. The lock has no owner, so
  // this cannot tell whether the calling thread is the holder; it serves
  // checks that a routine runs under the lock at all.
  bool IsEntered() const { return FState.load() != 0; }

 private:
  static constexpr int32_t WriterState = -1;
  bool TryRead() {
    int32_t State = FState.load();
    while (State >= 0)
      if (FState.compare_exchange_weak(State, State + 1)) return true;
    return false;
  }
  bool TryWrite() {
    int32_t Free = 0;
    return FState.compare_exchange_strong(Free, WriterState);
  }
  // A leave wakes only when someone waits: a waiter counts itself in
  // FWaiters under FMutex before it looks at FState (or FWriteReleases),
  // and a leave changes FState (and FWriteReleases) before it reads
  // FWaiters (all sequentially consistent), so either the waiter sees what
  // it waits for or the leave sees the waiter and takes FMutex, which the
  // waiter gives up only inside its wait.
  void WakeWaiters() {
    if (FWaiters.load() != 0) WakeAll();
  }
  void WakeAll();
  bool WaitFor(uint32_t WaitTimeout, bool Write);

  // WriterState while written, else the number of readers inside.
  std::atomic<int32_t> FState{0};
  std::atomic<uint32_t> FWriteReleases{0};
  std::atomic<int32_t> FWaiters{0};
  std::mutex FMutex;
  std::condition_variable FCondition;
};

// Hold one side of a TORVReadWriteLock for a scope, waiting without limit.
class TORVReadLocked {
 public:
  explicit TORVReadLocked(TORVReadWriteLock& Lock) : FLock(Lock) { FLock.EnterRead(ORVInfiniteWait); }
  ~TORVReadLocked() { FLock.LeaveRead(); }
  TORVReadLocked(const TORVReadLocked&) = delete;
  TORVReadLocked& operator=(const TORVReadLocked&) = delete;

 private:
  TORVReadWriteLock& FLock;
};

class TORVWriteLocked {
 public:
  explicit TORVWriteLocked(TORVReadWriteLock& Lock) : FLock(Lock) { FLock.EnterWrite(ORVInfiniteWait); }
  ~TORVWriteLocked() { FLock.LeaveWrite(); }
  TORVWriteLocked(const TORVWriteLocked&) = delete;
  TORVWriteLocked& operator=(const TORVWriteLocked&) = delete;

 private:
  TORVReadWriteLock& FLock;
};

// A reader/writer lock over a spin counter (0 free, n > 0 readers, -1 a
// writer) for short holds: waiting yields the processor instead of sleeping
// on a system object. No time limit.
class TORVReadWriteSpinLock : public TORVBaseObject {
 public:
  void BeginRead() { ReadLock(FValue, ORVInfiniteWait); }
  void EndRead() { ReadUnlock(FValue); }
  void BeginWrite() { WriteLock(FValue, ORVInfiniteWait); }
  void EndWrite() { WriteUnlock(FValue); }

 private:
  std::atomic<int32_t> FValue{0};
};

}  // namespace orv
