// Lock waits of sessions of one process: a waiter sleeps until the lock it
// waits for is released, only the waiters of the released range wake, one
// at a time where only one can take it, and the calling thread's wait hook
// ends a wait early.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvwaitabort.h"
#include "platform/orvplatformrangewait.h"
#include "storage/orvlockmgr.h"
#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using TClock = std::chrono::steady_clock;
using TWaitCounts = TORVRangeWaiters::TCounts;

enum TWaitMode { WaitExclusive, WaitMemoryBytes, WaitDiskBytes };

// Long enough never to end a wait that a release should end.
constexpr int32_t LongWait = 60000;
// Shorter than LongWait, so a waiter that missed its wake-up fails the test after 20 seconds, well
// before its own 60-second timeout could end the wait and hide the loss.
constexpr auto Patience = std::chrono::seconds(20);

struct TWaitSession {
  std::unique_ptr<test::TLockObject> Database{test::NewDatabase()};
  std::unique_ptr<test::TLockObject> Table1{test::NewTable(1)};
  std::unique_ptr<test::TLockObject> Table2{test::NewTable(2, u"Items")};
  // Holds a raw pointer to Database, so it is declared after it and destroyed before it.
  std::unique_ptr<test::TTestLockManager> Locks;

  TWaitSession(TORVFileManager* Files, const TORVString& FileName)
      : Locks(std::make_unique<test::TTestLockManager>(Database.get(), Files, FileName)) {
    Locks->Open();
  }
};

// A thread that runs Body once and says when it is done, so that the test
// waits for it with a deadline instead of a join that may never return.
class TWaitThread {
 public:
  explicit TWaitThread(std::function<void()> Body)
      : FThread([this, Body = std::move(Body)] {
          Body();
          // Set after Body has returned, so whoever sees Done() also sees what Body wrote.
          FDone = true;
        }) {}
  // Joins, and so blocks until Body has ended. Whatever Body captures by reference must be
  // declared before the thread object, so that it is destroyed after this join.
  ~TWaitThread() { FThread.join(); }
  bool Done() const { return FDone; }

 private:
  // Declared before FThread: members are built in this order, and the thread may set the flag as
  // soon as it starts.
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// Tests the condition at once and then about every millisecond. It returns false only when the
// condition still fails after the deadline, so callers must check the result.
bool WaitUntil(const std::function<bool()>& Condition) {
  const TClock::time_point Deadline = TClock::now() + Patience;
  while (!Condition()) {
    if (TClock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The counters are shared by all waits of the process and run on from test to test, so tests
// compare them with a snapshot taken before the wait.
uint64_t SleepsSince(const TWaitCounts& Before) { return TORVRangeWaiters::Counts().Sleeps - Before.Sleeps; }
uint64_t WakesSince(const TWaitCounts& Before) { return TORVRangeWaiters::Counts().Wakes - Before.Wakes; }

class LockWaits : public test::TempFolderTest, public ::testing::WithParamInterface<TWaitMode> {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    if (GetParam() == WaitDiskBytes) {
      FFiles = test::NewSharedOSFileManager();
    } else {
      auto Files = std::make_unique<test::TFaultMemoryFileManager>();
      Files->SetExclusiveFileAccess(GetParam() == WaitExclusive);
      FFiles = std::move(Files);
    }
    FFiles->Initialize();
  }
  void TearDown() override {
    // The sessions go before the file manager to which their lock managers point.
    FSessions.clear();
    FFiles.reset();
    test::TempFolderTest::TearDown();
  }
  // The list holds pointers, so references and addresses of earlier sessions stay valid as it
  // grows.
  TWaitSession& NewSession() {
    FSessions.push_back(std::make_unique<TWaitSession>(FFiles.get(), PathName("orv.lock")));
    return *FSessions.back();
  }

  std::unique_ptr<TORVFileManager> FFiles;
  std::vector<std::unique_ptr<TWaitSession>> FSessions;
};

INSTANTIATE_TEST_SUITE_P(Modes, LockWaits, ::testing::Values(WaitExclusive, WaitMemoryBytes, WaitDiskBytes),
                         [](const auto& Info) {
                           return std::string(Info.param == WaitExclusive     ? "Exclusive"
                                              : Info.param == WaitMemoryBytes ? "MemoryBytes"
                                                                              : "DiskBytes");
                         });

TEST_P(LockWaits, AWaiterSleepsOnceAndTakesTheLockAtItsRelease) {
  TWaitSession& Holder = NewSession();
  TWaitSession& Waiter = NewSession();
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table1.get(), ltTransaction, 0));
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  std::atomic<bool> Got{false};
  {
    TWaitThread Thread([&] { Got = Waiter.Locks->LockObject(Waiter.Table1.get(), ltTransaction, LongWait); });
    // A counted sleep proves that the waiter is waiting; releasing earlier could let it take the
    // lock without sleeping at all.
    ASSERT_TRUE(WaitUntil([&] { return SleepsSince(Before) >= 1; }));
    // A waiter that polled would try again many times meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Thread.Done());
    Holder.Locks->UnlockObject(Holder.Table1.get(), ltTransaction);
    ASSERT_TRUE(WaitUntil([&] { return Thread.Done(); }));
  }
  // Read after the block has closed, so the thread has been joined and its result is final.
  EXPECT_TRUE(Got);
  // Exactly one sleep: a waiter that woke early and went back to sleep would have counted a second
  // one.
  EXPECT_EQ(SleepsSince(Before), 1u);
  EXPECT_EQ(WakesSince(Before), 1u);
  Waiter.Locks->UnlockObject(Waiter.Table1.get(), ltTransaction);
}

TEST_P(LockWaits, OnlyTheWaitersOfTheReleasedRangeWake) {
  TWaitSession& Holder = NewSession();
  TWaitSession& First = NewSession();
  TWaitSession& Second = NewSession();
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table1.get(), ltTransaction, 0));
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table2.get(), ltTransaction, 0));
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  TWaitThread OnTable1([&] { First.Locks->LockObject(First.Table1.get(), ltTransaction, LongWait); });
  // The first waiter must be asleep before the second starts, so that the counts of 1 and then 2
  // belong to known threads.
  ASSERT_TRUE(WaitUntil([&] { return SleepsSince(Before) >= 1; }));
  TWaitThread OnTable2([&] { Second.Locks->LockObject(Second.Table2.get(), ltTransaction, LongWait); });
  ASSERT_TRUE(WaitUntil([&] { return SleepsSince(Before) >= 2; }));

  Holder.Locks->UnlockObject(Holder.Table1.get(), ltTransaction);
  ASSERT_TRUE(WaitUntil([&] { return OnTable1.Done(); }));
  // Gives a waiter woken by mistake time to show itself: it would find table 2 still locked and
  // sleep again, which makes the count 3 instead of 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(OnTable2.Done());
  EXPECT_EQ(WakesSince(Before), 1u);
  EXPECT_EQ(SleepsSince(Before), 2u) << "the waiter of the other table woke";

  Holder.Locks->UnlockObject(Holder.Table2.get(), ltTransaction);
  ASSERT_TRUE(WaitUntil([&] { return OnTable2.Done(); }));
  EXPECT_EQ(WakesSince(Before), 2u);
  // The waiting thread has ended but its lock remains, because locks belong to the session and not
  // to the thread; the test's own thread can release it.
  First.Locks->UnlockObject(First.Table1.get(), ltTransaction);
  Second.Locks->UnlockObject(Second.Table2.get(), ltTransaction);
}

TEST_P(LockWaits, WaitersOfOneRangeTakeItOneAtATimeInArrivalOrder) {
  constexpr int32_t Waiters = 6;
  TWaitSession& Holder = NewSession();
  std::vector<TWaitSession*> Sessions;
  for (int32_t Index = 0; Index < Waiters; ++Index) Sessions.push_back(&NewSession());
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table1.get(), ltTransaction, 0));
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  std::mutex OrderLock;
  std::vector<int32_t> Order;
  std::vector<std::unique_ptr<TWaitThread>> Threads;
  for (int32_t Index = 0; Index < Waiters; ++Index) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    Threads.push_back(std::make_unique<TWaitThread>([&, Index] {
      TWaitSession& Mine = *Sessions[static_cast<size_t>(Index)];
      if (!Mine.Locks->LockObject(Mine.Table1.get(), ltTransaction, LongWait)) return;
      {
        // Recorded while the table lock is still held, so the list shows the order in which the
        // lock was granted. The mutex keeps the list whole even if the lock let two sessions in.
        std::lock_guard<std::mutex> Guard(OrderLock);
        Order.push_back(Index);
      }
      Mine.Locks->UnlockObject(Mine.Table1.get(), ltTransaction);
    }));
    // Each queues behind the one before it.
    ASSERT_TRUE(WaitUntil([&] { return SleepsSince(Before) >= static_cast<uint64_t>(Index) + 1; }));
  }
  // One release starts a chain: the holder wakes waiter 0, whose release wakes waiter 1, and so
  // on. That is 1 wake by the holder and 5 by waiters, 6 in all, and the last release finds
  // nobody.
  Holder.Locks->UnlockObject(Holder.Table1.get(), ltTransaction);
  for (auto& Thread : Threads) ASSERT_TRUE(WaitUntil([&] { return Thread->Done(); }));
  // Joins all the threads, so Order can be read below without its mutex.
  Threads.clear();
  std::vector<int32_t> Expected;
  for (int32_t Index = 0; Index < Waiters; ++Index) Expected.push_back(Index);
  EXPECT_EQ(Order, Expected);
  // Every release woke the next waiter alone.
  EXPECT_EQ(WakesSince(Before), static_cast<uint64_t>(Waiters));
  EXPECT_EQ(SleepsSince(Before), static_cast<uint64_t>(Waiters));
}

TEST_P(LockWaits, ReadersWaitingForOneWriterAllWakeAtItsRelease) {
  constexpr int32_t Readers = 4;
  TWaitSession& Writer = NewSession();
  std::vector<TWaitSession*> Sessions;
  for (int32_t Index = 0; Index < Readers; ++Index) Sessions.push_back(&NewSession());
  ASSERT_TRUE(Writer.Locks->LockObject(Writer.Table1.get(), ltTransaction, 0));
  ASSERT_TRUE(Writer.Locks->LockObject(Writer.Table1.get(), ltWrite, 0));
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  std::atomic<int32_t> Reading{0};
  std::atomic<bool> Leave{false};
  std::vector<std::unique_ptr<TWaitThread>> Threads;
  for (TWaitSession* Session : Sessions) {
    Threads.push_back(std::make_unique<TWaitThread>([&, Session] {
      if (!Session->Locks->LockObject(Session->Table1.get(), ltRead, LongWait)) return;
      ++Reading;
      // All hold their read locks together before any lets go.
      WaitUntil([&] { return Leave.load(); });
      Session->Locks->UnlockObject(Session->Table1.get(), ltRead);
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return SleepsSince(Before) >= static_cast<uint64_t>(Readers); }));
  // Only the write lock goes. The writer keeps its transaction lock, which does not hold readers
  // back.
  Writer.Locks->UnlockObject(Writer.Table1.get(), ltWrite);
  // Does not end the test on failure, so that Leave is still set and the readers inside need not
  // wait out their own deadline.
  EXPECT_TRUE(WaitUntil([&] { return Reading.load() == Readers; }));
  Leave = true;
  for (auto& Thread : Threads) ASSERT_TRUE(WaitUntil([&] { return Thread->Done(); }));
  // One release made four wakes; the readers' own releases add none, as nobody waits by then.
  EXPECT_EQ(WakesSince(Before), static_cast<uint64_t>(Readers));
  Writer.Locks->UnlockObject(Writer.Table1.get(), ltTransaction);
}

TEST_P(LockWaits, ATimeoutStillEndsAWaitThatNoReleaseEnds) {
  TWaitSession& Holder = NewSession();
  TWaitSession& Waiter = NewSession();
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table1.get(), ltTransaction, 0));
  // Taken before the call, so the measured time includes the whole wait and cannot fall below the
  // 50 ms asked for.
  const TClock::time_point Start = TClock::now();
  EXPECT_THROW(Waiter.Locks->LockObject(Waiter.Table1.get(), ltTransaction, 50), EORVException);
  EXPECT_GE(TClock::now() - Start, std::chrono::milliseconds(50));
  // The timed-out waiter left the queue: the next release wakes nobody.
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  Holder.Locks->UnlockObject(Holder.Table1.get(), ltTransaction);
  EXPECT_EQ(WakesSince(Before), 0u);
  // A timeout of 0 is enough, so the failed wait left neither a lock nor a queue entry in the way
  // of the same session.
  EXPECT_TRUE(Waiter.Locks->LockObject(Waiter.Table1.get(), ltTransaction, 0));
  Waiter.Locks->UnlockObject(Waiter.Table1.get(), ltTransaction);
}

// A hook that ends waits once told to, and counts how often it was asked.
class TTestWaitAbort : public TORVWaitAbort {
 public:
  // Runs on the waiting thread while Abort and Asked are called from the test's thread, so both
  // fields are atomic. The call is counted before it may raise, so the call that ends the wait is
  // counted too.
  void CheckWaitAbort() override {
    ++FAsked;
    if (FAbort) RaiseError(ORV_CONNECTION_LOST_ERROR, {u"stopping"});
  }
  void Abort() { FAbort = true; }
  int32_t Asked() const { return FAsked; }

 private:
  std::atomic<bool> FAbort{false};
  std::atomic<int32_t> FAsked{0};
};

// Runs Wait on a thread whose hook ends the wait once it was asked; the
// code of the error that ended it, 0 when none did, -1 when the thread did
// not end in time.
int32_t CodeOfEndedWait(const std::function<void()>& Wait) {
  // Hook and Code are declared before Thread and so outlive it: its destructor joins, on the early
  // returns as well.
  TTestWaitAbort Hook;
  std::atomic<int32_t> Code{0};
  TWaitThread Thread([&] {
    // Made inside the thread because a hook belongs to the thread that waits, not to the one that
    // starts it.
    const TORVWaitAbortScope Scope(&Hook);
    // The error must be caught on this thread, since one that left the thread's function would
    // terminate the program.
    try {
      Wait();
    } catch (const EORVException& E) {
      Code = E.ErrorCode();
    }
  });
  // Once the hook has been asked the wait is known to have begun, so the abort meets a running
  // wait and not a thread that has yet to start.
  if (!WaitUntil([&] { return Hook.Asked() > 0; })) return -1;
  Hook.Abort();
  if (!WaitUntil([&] { return Thread.Done(); })) return -1;
  // Read after Done(), so the handler has already stored its code; 0 means that Wait returned
  // without an EORVException.
  return Code;
}

TEST_P(LockWaits, TheThreadsHookEndsAWaitThatNoReleaseEnds) {
  TWaitSession& Holder = NewSession();
  TWaitSession& Waiter = NewSession();
  ASSERT_TRUE(Holder.Locks->LockObject(Holder.Table1.get(), ltTransaction, 0));
  EXPECT_EQ(CodeOfEndedWait([&] { Waiter.Locks->LockObject(Waiter.Table1.get(), ltTransaction, LongWait); }),
            ORV_CONNECTION_LOST_ERROR.Code);
  // The ended waiter holds nothing and waits no more.
  const TWaitCounts Before = TORVRangeWaiters::Counts();
  Holder.Locks->UnlockObject(Holder.Table1.get(), ltTransaction);
  // A queue entry left behind by the ended wait would have been woken by this release and counted.
  EXPECT_EQ(WakesSince(Before), 0u);
  EXPECT_TRUE(Waiter.Locks->LockObject(Waiter.Table1.get(), ltTransaction, 0));
  Waiter.Locks->UnlockObject(Waiter.Table1.get(), ltTransaction);
}

TEST(AbortableSleep, EndsAtTheHooksErrorAndRunsItsTimeWithoutOne) {
  // The sleep asks for 60 seconds but the helper gives up after 20, so a sleep that ignored the
  // hook would yield -1 here.
  EXPECT_EQ(CodeOfEndedWait([] { SleepAbortable(std::chrono::milliseconds(LongWait)); }),
            ORV_CONNECTION_LOST_ERROR.Code);
  const TClock::time_point Start = TClock::now();
  // Runs on the test's own thread, which has no hook, so nothing cuts the sleep short.
  SleepAbortable(std::chrono::milliseconds(20));
  EXPECT_GE(TClock::now() - Start, std::chrono::milliseconds(20));
  // The hook was set on the helper's thread only and must not show up on this one.
  EXPECT_EQ(CurrentWaitAbort(), nullptr);
}

}  // namespace
}  // namespace orv
