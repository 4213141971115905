/*
 * Drives a critical section, an event, a semaphore and a read/write lock, at first from one thread
 * with zero or short timeouts to pin the counting rules, then across threads to pin blocking and
 * waking. A wait answers 1 or true when it got what it asked for and 0 or false when its time ran
 * out. Each test builds its own primitives as locals that its threads capture by reference, so the
 * threads are joined before the test returns.
 */
#include "core/orvsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut off rather than rounded: 45.9 ms gives 45. The steady clock keeps a
// change of the system time out of the measured waits.
int64_t ElapsedMs(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

TEST(CriticalSection, OwnerEntersAgainAndOthersAreKeptOut) {
  TORVCriticalSection section;
  int64_t total = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      section.Enter();
      section.Enter();  // re-entry by the holder must not deadlock
      ++total;
      section.Leave();
      // Still inside the outer Enter. A section that opened at the first Leave would let the other
      // thread race on this plain counter, and counts would be lost.
      ++total;
      section.Leave();
    }
  };
  std::thread other(work);
  work();
  other.join();
  // Two threads, 2000 rounds each, two increments a round.
  EXPECT_EQ(total, 8000);
}

TEST(Event, AutoResetsAndDoesNotCountSignals) {
  TORVEvent event;
  EXPECT_EQ(event.WaitFor(0), 0) << "created not signalled";
  event.Signal();
  event.Signal();
  // The successful wait also uses the signal up, so the next one finds nothing.
  EXPECT_EQ(event.WaitFor(0), 1);
  EXPECT_EQ(event.WaitFor(0), 0) << "two signals before one wait count once";
  EXPECT_EQ(event.WaitFor(10), 0);
}

TEST(Event, SignalFromAnotherThreadWakesUnlimitedWait) {
  TORVEvent go, back;
  std::thread other([&] {
    EXPECT_EQ(go.WaitFor(ORVInfiniteWait), 1);
    back.Signal();
  });
  // This may run before the other thread has begun to wait. The signal stays set until a wait
  // takes it, so either order ends the wait.
  go.Signal();
  EXPECT_EQ(back.WaitFor(ORVInfiniteWait), 1);
  other.join();
}

TEST(Semaphore, CountsUnitsUpToItsMaximum) {
  // Starts with one unit out of at most two: one wait succeeds, then two releases fill it and a
  // third is refused.
  TORVSemaphore semaphore(1, 2);
  EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(0), 0);
  EXPECT_TRUE(semaphore.Release());
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release()) << "the count stays at its maximum";
  EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(0), 1);
  EXPECT_EQ(semaphore.WaitFor(5), 0);
}

TEST(Semaphore, UnitTakenByOneThreadIsReleasedByAnother) {
  TORVSemaphore semaphore(1, 1);
  ASSERT_EQ(semaphore.WaitFor(0), 1);
  // A unit has no owner, so a thread that did not take it may give it back and wake the waiter.
  std::thread other([&] { EXPECT_TRUE(semaphore.Release()); });
  EXPECT_EQ(semaphore.WaitFor(ORVInfiniteWait), 1);
  other.join();
}

TEST(ReadWriteLock, ReaderTimesOutWhileWriterHoldsAndLeavesNoCount) {
  TORVReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  auto start = Clock::now();
  EXPECT_FALSE(lock.EnterRead(50));
  int64_t elapsed = ElapsedMs(start);
  // The bounds are loose on both sides: a wait may end slightly early by the clock, and a busy
  // machine may wake the thread late.
  EXPECT_GE(elapsed, 45);
  EXPECT_LT(elapsed, 10000);
  // A reader that gave up must take its count back, or the lock would seem held by a reader that
  // has nothing to leave.
  EXPECT_EQ(lock.GetReaderCount(), 0);
  EXPECT_TRUE(lock.LeaveWrite());
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_EQ(lock.GetReaderCount(), 1);
  EXPECT_TRUE(lock.LeaveRead());
}

TEST(ReadWriteLock, ReadersShareAndKeepWritersOut) {
  TORVReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  ASSERT_TRUE(lock.EnterRead(0));
  EXPECT_EQ(lock.GetReaderCount(), 2);
  EXPECT_FALSE(lock.EnterWrite(0));
  lock.LeaveRead();
  EXPECT_FALSE(lock.EnterWrite(0)) << "one reader is still inside";
  lock.LeaveRead();
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterWrite(10)) << "the write side is not re-entrant";
  EXPECT_FALSE(lock.EnterRead(0));
  lock.LeaveWrite();
}

TEST(ReadWriteLock, UnmatchedLeaveReadDoesNotLockWritersOut) {
  TORVReadWriteLock lock;
  // With no reader inside, the call still answers true and the count stays at 0. Were it to fall
  // to -1, the next reader would bring it to 0 and go unnoticed.
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_EQ(lock.GetReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(0));
  lock.LeaveWrite();
}

TEST(ReadWriteLock, ReadLockReleasedByAnotherThreadLetsWriterIn) {
  TORVReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  std::atomic<bool> written{false};
  // The writer may arrive before or after the read lock is released. It sleeps in the first case
  // and enters directly in the second, and the test holds for both.
  std::thread writer([&] {
    EXPECT_TRUE(lock.EnterWrite(ORVInfiniteWait));
    written = true;
    lock.LeaveWrite();
  });
  std::thread releaser([&] { EXPECT_TRUE(lock.LeaveRead()); });
  releaser.join();
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(ReadWriteLock, WriteLockReleasedByAnotherThreadLetsReaderIn) {
  TORVReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  std::thread reader([&] {
    EXPECT_TRUE(lock.EnterRead(ORVInfiniteWait));
    lock.LeaveRead();
  });
  std::thread releaser([&] { lock.LeaveWrite(); });
  releaser.join();
  reader.join();
  // Both threads are done, so a zero timeout suffices to show that neither side is still held.
  EXPECT_TRUE(lock.EnterWrite(0));
  lock.LeaveWrite();
}

TEST(ReadWriteLock, WritersExcludeEachOtherAndReaders) {
  TORVReadWriteLock lock;
  int64_t value = 0;  // guarded by the lock only
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable t changes while the threads run, so it is copied; the rest is shared by
    // reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Shifting by t spreads the writes: thread 0 writes in rounds 0, 3, 6 and thread 1 in
        // rounds 2, 5, 8, while the others read.
        if ((i + t) % 3 == 0) {
          ASSERT_TRUE(lock.EnterWrite(ORVInfiniteWait));
          // Two steps leave the value odd in between, so a reader that sees an odd value was
          // inside together with a writer.
          value += 1;
          value += 1;
          lock.LeaveWrite();
        } else {
          ASSERT_TRUE(lock.EnterRead(ORVInfiniteWait));
          if (value % 2 != 0) torn = true;
          lock.LeaveRead();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(lock.GetReaderCount(), 0);
}

// A leave wakes the lock's waiters only when it counts some, so a waiter
// that comes in just as the holder leaves must still be let in at once,
// not when its wait runs out (the wait ends by entering all the same, so
// only its length shows a missed wake). Each case hands the lock from a
// holder of one side to a waiter of the other, a few hundred times, the
// leave coming at once or after the waiter sleeps.
TEST(ReadWriteLock, AWaiterIsLetInAsSoonAsTheHolderLeaves) {
  constexpr uint32_t Wait = 5000;
  struct TCase {
    bool HolderWrites;
    bool WaiterWrites;
  };
  // Reader to reader is left out, since readers share the lock and the second would not wait.
  for (const TCase Case : {TCase{true, false}, TCase{true, true}, TCase{false, true}}) {
    SCOPED_TRACE(std::string("holder ") + (Case.HolderWrites ? "writes" : "reads") + ", waiter " +
                 (Case.WaiterWrites ? "writes" : "reads"));
    TORVReadWriteLock lock;
    for (int round = 0; round < 300; ++round) {
      ASSERT_TRUE(Case.HolderWrites ? lock.EnterWrite(0) : lock.EnterRead(0));
      std::atomic<bool> started{false};
      // Plain variables suffice here: the waiter writes them and they are read after the join.
      bool entered = false;
      int64_t waited = 0;
      std::thread waiter([&] {
        started = true;
        const auto start = Clock::now();
        entered = Case.WaiterWrites ? lock.EnterWrite(Wait) : lock.EnterRead(Wait);
        waited = ElapsedMs(start);
      });
      while (!started) std::this_thread::yield();
      // Odd rounds give the waiter time to fall asleep; even rounds let the leave race with its
      // arrival.
      if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Case.HolderWrites ? lock.LeaveWrite() : lock.LeaveRead();
      waiter.join();
      ASSERT_TRUE(entered) << "round " << round;
      ASSERT_LT(waited, static_cast<int64_t>(Wait / 2)) << "round " << round << ": the waiter slept through the leave that freed the lock";
      // The waiter thread has ended but its lock is still held, so this thread leaves on its
      // behalf before the next round.
      EXPECT_TRUE(lock.IsEntered());
      Case.WaiterWrites ? lock.LeaveWrite() : lock.LeaveRead();
      EXPECT_FALSE(lock.IsEntered());
      EXPECT_EQ(lock.GetReaderCount(), 0);
    }
  }
}

}  // namespace
}  // namespace orv
