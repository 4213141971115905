/*
 * Runs real threads through the thread class, its message queue, its owning list and stack and its
 * timer, and checks what each leaves behind. Thread bodies are mostly lambdas that write their
 * results into locals of the test. Where order matters, an event holds the body back until the
 * test has posted or terminated, so the outcome does not hang on scheduling. Plain locals are read
 * only after WaitFor has returned, as the thread may still be writing them before that.
 */
#include "core/orvthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"

namespace orv {
namespace {

// Generous: only a broken implementation ever waits this long.
constexpr uint32_t LongWait = 30000;

// A thread whose body is given by the test.
class TFuncThread : public TORVThread {
 public:
  using TBody = std::function<void(TFuncThread&)>;

  explicit TFuncThread(TBody Body, TORVThreadPriority Priority = tpNormal)
      : TORVThread(Priority), FBody(std::move(Body)) {}

  void Return(int32_t Value) { SetReturnValue(Value); }

 protected:
  void Execute() override { FBody(*this); }

 private:
  // The body captures test locals by reference, so those must be declared before the thread
  // pointer and outlive the run.
  TBody FBody;
};

// Collects what threads report to the error log for the life of a test.
class TErrorLogCapture {
 public:
  // The handler is installed in the constructor's body, when FMutex and FMessages already exist,
  // since a thread may report as soon as it is set. It captures this, so the object must stay in
  // place until the destructor puts the previous handler back.
  TErrorLogCapture() {
    FPrevious = SetThreadErrorLog([this](const TORVString& Msg) {
      std::lock_guard<std::mutex> lock(FMutex);
      FMessages.push_back(Msg);
    });
  }
  ~TErrorLogCapture() { SetThreadErrorLog(FPrevious); }

  std::vector<TORVString> Messages() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMessages;
  }

 private:
  TORVThreadErrorLogEvent FPrevious;
  std::mutex FMutex;
  std::vector<TORVString> FMessages;
};

bool Contains(const TORVString& Text, const TORVString& Part) { return Text.find(Part) != TORVString::npos; }

// Message 0 goes in first, then each round adds i and takes out i - 1: round 1 adds 1 and returns
// 0. After 10000 rounds one message is left and the capacity is still 32, which shows that freed
// slots are used again.
TEST(ThreadMessageQueue, KeepsOrderAndBoundedArrayWhenNeverDrained) {
  TORVThreadMessageQueue queue;
  TORVThreadMessage message;
  message.ID = 0;
  queue.Enqueue(message);
  // One message always stays behind: the queue never becomes empty.
  for (int32_t i = 1; i <= 10000; ++i) {
    message.ID = i;
    // Filled in, not copied from a literal: GCC sees a false overlap in the
    // copy that the literal's assignment inlines (-Wrestrict in Release).
    message.Name.assign(1, u'm');
    queue.Enqueue(message);
    TORVThreadMessage out;
    ASSERT_TRUE(queue.Dequeue(out));
    ASSERT_EQ(out.ID, i - 1);
  }
  EXPECT_EQ(queue.GetCount(), 1);
  EXPECT_EQ(queue.GetCapacity(), 32);
  queue.Reset();
  TORVThreadMessage out;
  EXPECT_FALSE(queue.Dequeue(out));
  EXPECT_EQ(queue.GetCount(), 0);
}

// The 33rd message is the first that does not fit in 32 slots, so the array grows to 64, and the
// order must survive the move.
TEST(ThreadMessageQueue, GrowsInStepsOf32ForABacklog) {
  TORVThreadMessageQueue queue;
  for (int32_t i = 0; i < 33; ++i) {
    TORVThreadMessage message;
    message.ID = i;
    queue.Enqueue(message);
  }
  EXPECT_EQ(queue.GetCapacity(), 64);
  for (int32_t i = 0; i < 33; ++i) {
    TORVThreadMessage out;
    ASSERT_TRUE(queue.Dequeue(out));
    EXPECT_EQ(out.ID, i);
  }
}

TEST(Thread, ExceptionInExecuteStillRunsOnTerminateAndIsLogged) {
  TErrorLogCapture log;
  TORVEvent terminated;
  std::thread::id bodyThread, terminateThread;
  auto thread = std::make_unique<TFuncThread>([&](TFuncThread& self) {
    bodyThread = std::this_thread::get_id();
    // Set before the throw: the value must survive the exception and come back from WaitFor as 7.
    self.Return(7);
    throw EORVException(100, u"body failed");
  });
  // The handler has to be in place before the thread starts, so the object is built directly and
  // started by AfterConstruction instead of StartThread.
  thread->SetOnTerminate([&](TORVBaseObject* Sender) {
    EXPECT_EQ(Sender, thread.get());
    terminateThread = std::this_thread::get_id();
    terminated.Signal();
  });
  thread->AfterConstruction();
  EXPECT_EQ(thread->WaitFor(), 7u);
  EXPECT_EQ(terminated.WaitFor(0), 1);
  EXPECT_EQ(bodyThread, terminateThread) << "OnTerminate runs in the ending thread";
  EXPECT_TRUE(thread->GetFinished());
  auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(Contains(messages[0], u"body failed")) << StringToUtf8(messages[0]);
}

TEST(Thread, WaitForOnFinishedThreadReturnsExitCodeEachTime) {
  auto thread = StartThread<TFuncThread>([](TFuncThread& self) { self.Return(-2); });
  // The signed value -2 comes back as unsigned 32 bits: 4294967296 - 2 is 0xFFFFFFFE. The second
  // wait must give the same value, so reading the exit code does not use it up.
  EXPECT_EQ(thread->WaitFor(), 0xFFFFFFFEu);
  EXPECT_TRUE(thread->GetFinished());
  EXPECT_EQ(thread->WaitFor(), 0xFFFFFFFEu);
  EXPECT_NE(thread->GetThreadID(), 0u);
}

TEST(Thread, NeverStartedThreadWaitsForNothing) {
  TFuncThread thread([](TFuncThread&) { FAIL() << "never started"; });
  EXPECT_EQ(thread.WaitFor(), 0u);
  EXPECT_FALSE(thread.GetStarted());
}

TEST(Thread, TerminatedBeforeStartSkipsExecuteButRunsOnTerminate) {
  std::atomic<bool> executed{false}, terminated{false};
  auto thread = std::make_unique<TFuncThread>([&](TFuncThread&) { executed = true; });
  thread->SetOnTerminate([&](TORVBaseObject*) { terminated = true; });
  // Terminate comes before the start, so the body is skipped, yet OnTerminate still has to run.
  thread->Terminate();
  thread->AfterConstruction();
  thread->WaitFor();
  EXPECT_FALSE(executed);
  EXPECT_TRUE(terminated);
}

TEST(Thread, GetMsgHandsOutEveryQueuedMessageThenTimesOut) {
  TORVEvent go;
  std::vector<int32_t> received;
  bool last = true;
  auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
    go.WaitFor(ORVInfiniteWait);
    TORVThreadMessage message;
    // Both posts came before the first wait: the one signal stands for both.
    while (self.GetMsg(message, 0)) received.push_back(message.ID);
    last = self.GetMsg(message, 20);
  });
  for (int32_t id : {1, 2}) {
    TORVThreadMessage message;
    message.ID = id;
    thread->PostMsg(message);
  }
  go.Signal();
  thread->WaitFor();
  EXPECT_EQ(received, (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(last);
}

TEST(Thread, GetMsgCopiesMessageAndClearsFieldsWhenNothingCame) {
  TORVEvent go;
  TORVThreadMessage got, none;
  // Both flags start opposite to the expected result, so a body that skipped a call would fail the
  // test.
  bool gotResult = false, noneResult = true;
  auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
    go.WaitFor(ORVInfiniteWait);
    gotResult = self.GetMsg(got, LongWait);
    // Filled with values other than the cleared ones: Thread, ID and Data must come back as null
    // and 0, while Name keeps its old text.
    none.Thread = &self;
    none.ID = 9;
    none.Data = 9;
    none.Name = u"kept";
    noneResult = self.GetMsg(none, 0);
  });
  TORVThreadMessage message;
  message.Thread = thread.get();
  message.ID = 100;
  message.Name = u"run";
  message.Data = 42;
  thread->PostMsg(message);
  go.Signal();
  thread->WaitFor();
  EXPECT_TRUE(gotResult);
  EXPECT_EQ(got.Thread, thread.get());
  EXPECT_EQ(got.ID, 100);
  EXPECT_EQ(got.Name, u"run");
  EXPECT_EQ(got.Data, 42);
  EXPECT_FALSE(noneResult);
  EXPECT_EQ(none.Thread, nullptr);
  EXPECT_EQ(none.ID, 0);
  EXPECT_EQ(none.Data, 0);
  EXPECT_EQ(none.Name, u"kept");
}

TEST(Thread, GetMsgOnTerminatedThreadReturnsFalseAndKeepsName) {
  TORVEvent running, go;
  bool result = true;
  TORVThreadMessage message;
  auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
    running.Signal();
    go.WaitFor(ORVInfiniteWait);
    message.Name = u"kept";
    message.ID = 5;
    // Message 1 was posted before Terminate, but termination takes precedence: the call returns
    // false without handing it out, and ID goes from 5 to 0.
    result = self.GetMsg(message, LongWait);
  });
  ASSERT_EQ(running.WaitFor(LongWait), 1);  // a thread terminated before its body never runs it
  TORVThreadMessage posted;
  posted.ID = 1;
  thread->PostMsg(posted);
  thread->Terminate();
  TORVThreadMessage ignored;
  ignored.ID = 2;
  thread->PostMsg(ignored);  // ignored once terminated
  go.Signal();
  thread->WaitFor();
  EXPECT_FALSE(result);
  EXPECT_EQ(message.Name, u"kept");
  EXPECT_EQ(message.ID, 0);
}

TEST(Thread, TerminateWakesUnlimitedGetMsg) {
  TORVEvent waiting;
  auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
    TORVThreadMessage message;
    // Signalled before GetMsg, so Terminate may arrive either just before the wait or during it.
    // Both cases must end the loop, or WaitFor would hang.
    waiting.Signal();
    while (self.GetMsg(message, ORVInfiniteWait)) {
    }
  });
  ASSERT_EQ(waiting.WaitFor(LongWait), 1);
  thread->Terminate();
  thread->WaitFor();
  EXPECT_TRUE(thread->GetFinished());
}

TEST(Thread, DeleterStopsRunningThreadBeforeFreeingIt) {
  std::atomic<bool> ended{false};
  TORVEvent running;
  {
    // The body only leaves its loop once terminated, so leaving this scope must both request the
    // end and wait for it before freeing the object. The flag and the event live outside the scope
    // because the body uses them until then.
    auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
      running.Signal();
      TORVThreadMessage message;
      while (!self.GetTerminated()) self.GetMsg(message, ORVInfiniteWait);
      ended = true;
    });
    ASSERT_EQ(running.WaitFor(LongWait), 1);
  }
  EXPECT_TRUE(ended);
}

TEST(Thread, FreeOnTerminateThreadFreesItself) {
  TORVEvent freed;
  class TSelfFreeing : public TFuncThread {
   public:
    TSelfFreeing(TORVEvent& Freed) : TFuncThread([](TFuncThread&) {}), FFreed(Freed) {}
    ~TSelfFreeing() override { FFreed.Signal(); }

   private:
    TORVEvent& FFreed;
  };
  // A raw pointer, because the thread owns itself once FreeOnTerminate is set. It must not be
  // touched after AfterConstruction, as the object may be gone by then.
  auto* thread = new TSelfFreeing(freed);
  thread->SetFreeOnTerminate(true);
  thread->AfterConstruction();
  EXPECT_EQ(freed.WaitFor(LongWait), 1);
}

TEST(Thread, EveryPriorityStartsAndSettingItIsBestEffort) {
  for (TORVThreadPriority priority : {tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical}) {
    TORVEvent go;
    auto thread = StartThread<TFuncThread>(
        [&](TFuncThread& self) {
          go.WaitFor(ORVInfiniteWait);
          self.Return(1);
        },
        priority);
    EXPECT_EQ(thread->GetPriority(), priority);
    thread->SetPriority(tpLower);
    EXPECT_EQ(thread->GetPriority(), tpLower);
    go.Signal();
    EXPECT_EQ(thread->WaitFor(), 1u) << static_cast<int>(priority);
  }
}

TEST(Thread, WaitForItselfRaisesThreadError) {
  TORVString text;
  auto thread = StartThread<TFuncThread>([&](TFuncThread& self) {
    try {
      // Waiting for oneself could never end, so it raises instead. The exception is caught inside
      // the body, which keeps it out of the error log.
      self.WaitFor();
    } catch (const EORVBaseException& e) {
      text = e.Message();
    }
  });
  thread->WaitFor();
  EXPECT_EQ(text.rfind(u"Thread error: ", 0), 0u) << StringToUtf8(text);
}

// A thread that runs until terminated and says when it was freed.
class TLoopThread : public TORVThread {
 public:
  TLoopThread(std::atomic<int>& Freed) : TORVThread(tpNormal), FFreed(Freed) {}
  ~TLoopThread() override {
    // The body must have ended before the destructor starts, since it calls methods of this object
    // for as long as it runs.
    EXPECT_TRUE(GetFinished());
    ++FFreed;
  }

 protected:
  void Execute() override {
    TORVThreadMessage message;
    while (!GetTerminated()) GetMsg(message, ORVInfiniteWait);
  }

 private:
  std::atomic<int>& FFreed;
};

TEST(ThreadList, RemoveAndClearStopAndFreeTheirThreads) {
  std::atomic<int> freed{0};
  auto list = std::make_unique<TORVThreadList>();
  std::vector<TORVThread*> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(StartThread<TLoopThread>(freed).release());
    list->Add(threads.back());
  }
  threads[1]->SetFreeOnTerminate(true);  // the list overrides it
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetThread(1), threads[1]);

  EXPECT_TRUE(list->Remove(threads[0]));
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_FALSE(list->Remove(threads[0]));

  // Remove freed one thread, so Clear accounts for the other two: 1 + 2 = 3. A thread that also
  // freed itself would break this count.
  list->Clear();
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(list->GetCount(), 0);

  list->Insert(0, StartThread<TLoopThread>(freed).release());
  list.reset();
  EXPECT_EQ(freed, 4);
}

TEST(ThreadStack, PopsLastPushedAndStopsTheRestWhenFreed) {
  std::atomic<int> freed{0};
  auto stack = std::make_unique<TORVThreadStack>();
  TORVThread* first = StartThread<TLoopThread>(freed).release();
  TORVThread* second = StartThread<TLoopThread>(freed).release();
  stack->Push(first);
  stack->Push(second);
  EXPECT_EQ(stack->GetCount(), 2);
  // Pop gives ownership back to the caller, so the popped thread needs its own owner; the stack
  // later frees only the first.
  TORVThreadPtr<TORVThread> popped(stack->Pop());
  EXPECT_EQ(popped.get(), second);
  popped.reset();
  EXPECT_EQ(freed, 1);
  stack.reset();
  EXPECT_EQ(freed, 2);
  TORVThreadStack empty;
  EXPECT_EQ(empty.Pop(), nullptr);
}

TEST(ThreadTimer, RunsNoThreadWithoutIntervalHandlerOrEnabled) {
  TORVThreadTimer timer;
  EXPECT_EQ(timer.GetInterval(), 1000u);
  EXPECT_FALSE(timer.GetEnabled());
  // From here each step meets two of the three conditions and leaves out one: first Enabled, then
  // the interval, then the handler. Only with all three does a thread run.
  timer.SetOnTimer([](TORVBaseObject*) {});
  EXPECT_FALSE(timer.GetRunning()) << "not enabled";
  timer.SetInterval(0);
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.GetRunning()) << "interval 0";
  timer.SetOnTimer(nullptr);
  timer.SetInterval(5);
  EXPECT_FALSE(timer.GetRunning()) << "no handler";
  timer.SetOnTimer([](TORVBaseObject*) {});
  EXPECT_TRUE(timer.GetRunning());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.GetRunning());
}

TEST(ThreadTimer, HandlerThatRaisesIsLoggedAndTimerKeepsFiring) {
  // Declared before the timer and so destroyed after it: the timer's thread has ended before the
  // log and the locals its handler uses go away.
  TErrorLogCapture log;
  std::atomic<int> firings{0};
  TORVEvent enough;
  TORVThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TORVBaseObject* Sender) {
    EXPECT_EQ(Sender, &timer);
    int n = ++firings;
    // Firings 1 and 2 throw and the third signals without throwing, so the log holds exactly two
    // messages however often the timer fires afterwards.
    if (n == 3) enough.Signal();
    if (n <= 2) throw std::runtime_error("flush failed");
  });
  timer.SetEnabled(true);
  ASSERT_EQ(enough.WaitFor(LongWait), 1);
  timer.SetEnabled(false);
  int stopped = firings;
  EXPECT_GE(stopped, 3);
  auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(Contains(messages[0], u"flush failed")) << StringToUtf8(messages[0]);
  EXPECT_EQ(firings, stopped) << "a disabled timer fires no more";
}

TEST(ThreadTimer, FreeingTimerStopsItsThreadPromptly) {
  std::atomic<int> firings{0};
  {
    TORVThreadTimer timer;
    // The interval is far longer than the test should take, so a count of 0 shows that neither
    // enabling nor freeing the timer calls the handler.
    timer.SetInterval(LongWait);
    timer.SetOnTimer([&](TORVBaseObject*) { ++firings; });
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.GetRunning());
  }
  EXPECT_EQ(firings, 0);
}

}  // namespace
}  // namespace orv
