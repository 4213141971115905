/*
 * Drives an engine manager through its session table, session locks, choice of file manager, time
 * stamps and open/close cycle. Most tests use a fixture that owns one engine and creates sessions
 * that count their own destruction. Registered sessions belong to the engine, so a test holds
 * plain pointers and ends a session through FreeSessionManager or by closing the engine. A lock
 * that cannot be had shows up as error 506, which ErrorCodeOf turns into a value to compare. The
 * threaded tests start a waiter on a busy session, then release or free that session from the main
 * thread.
 */
#include "storage/orvenginemgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "tests/support/orvfakesession.h"

namespace orv {
namespace {

// A fake session that reports its own destruction and lets a test choose whether scans see it. The
// counter is borrowed through a pointer and has to outlive the session; a null pointer turns the
// counting off.
class TTestSession : public test::TFakeSession<TORVEngineSessionManager> {
 public:
  TTestSession(TORVEngineManager* Engine, bool AcquireLock, bool InScans = true, int* Freed = nullptr)
      : TFakeSession(Engine, AcquireLock), FInScans(InScans), FFreed(Freed) {}
  ~TTestSession() override {
    if (FFreed != nullptr) ++*FFreed;
  }
  bool IncludeInScans() override { return FInScans; }

 private:
  bool FInScans;
  int* FFreed;
};

// Returns 0 when the action finishes normally, so 0 stands for success in the comparisons below.
// Message is written only when an EORVException is caught, and exceptions that are not of that
// type pass through to the test.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::string* Message = nullptr) {
  try {
    Action();
  } catch (const EORVException& E) {
    if (Message != nullptr) *Message = StringToUtf8(E.ErrorMsg());
    return E.ErrorCode();
  }
  return 0;
}

class EngineManager : public ::testing::Test {
 protected:
  // The pointer is good until the session is freed, by the test or by the engine. Sessions made
  // here share one counter, so FFreed is the total for the test.
  TTestSession* NewSession(bool AcquireLock = false, bool InScans = true) {
    return CreateSessionManager<TTestSession>(FEngine.get(), AcquireLock, InScans, &FFreed);
  }

  // Declared before FEngine and therefore destroyed after it: sessions that the engine frees in
  // its own destruction still have a live counter to increment.
  int FFreed = 0;
  std::unique_ptr<TORVEngineManager> FEngine = CreateEngineManager();
};

TEST_F(EngineManager, VersionsComeFromTheBuild) {
  EXPECT_EQ(FEngine->GetVersion().Scaled(), 23800);
  EXPECT_EQ(FEngine->GetBuildNumber(), 2);
  EXPECT_EQ(FEngine->GetCatalogVersion().Scaled(), 20500);
}

// Counts the starts and stops of the file managers; can be told to fail
// the start after the file managers were initialized.
class TCountingEngine : public TORVEngineManager {
 public:
  int Opens = 0;
  int Closes = 0;
  bool FailOpen = false;

 protected:
  void InternalOpen() override {
    // Counted before the base call and before the possible throw, so a start that fails is counted
    // as well.
    ++Opens;
    TORVEngineManager::InternalOpen();
    if (FailOpen) throw std::runtime_error("start failed");
  }
  void InternalClose() override {
    ++Closes;
    TORVEngineManager::InternalClose();
  }
};

TEST(EngineManagerOpen, OpensOnceClosesOnceAndAFailedOpenStaysClosed) {
  auto Engine = CreateEngineManager<TCountingEngine>();
  // Closing an engine that is not open must not reach InternalClose; if it did, Closes would be
  // more than 1 further down.
  Engine->Close();
  Engine->Open();
  Engine->Open();
  EXPECT_TRUE(Engine->GetOpened());
  Engine->Close();
  Engine->Close();
  EXPECT_EQ(Engine->Opens, 1);
  EXPECT_EQ(Engine->Closes, 1);
  EXPECT_FALSE(Engine->GetOpened());

  Engine->FailOpen = true;
  // The exception keeps its type on the way to the caller, but InternalClose has run by then,
  // which takes Closes from 1 to 2.
  EXPECT_THROW(Engine->Open(), std::runtime_error);
  EXPECT_FALSE(Engine->GetOpened());
  EXPECT_EQ(Engine->Closes, 2) << "a failed open undoes what it started";
}

TEST_F(EngineManager, FileManagersServeTheirFiles) {
  auto* Memory = &FEngine->GetMemoryFileManager();
  auto* MemoryDatabase = &FEngine->GetMemoryDatabaseFileManager();
  auto* OS = &FEngine->GetOSFileManager();
  auto* Buffered = &FEngine->GetBufferedOSFileManager();
  const TORVStore* NoStore = nullptr;
  for (bool BufferedIO : {false, true}) {
    // Switched while the engine is closed, because this setting refuses changes with error 408
    // once the engine is open.
    FEngine->GetSettings().SetBufferedFileIO(BufferedIO);
    TORVFileManager* Disk = BufferedIO ? static_cast<TORVFileManager*>(Buffered) : OS;
    EXPECT_EQ(FEngine->GetFileManagerForDatabase(false, u"Sales"), Disk);
    // The in-memory flag wins over the buffering setting. The two names after it lead to the
    // memory manager although their flag is false, so for them the name decides.
    EXPECT_EQ(FEngine->GetFileManagerForDatabase(true, u"Sales"), MemoryDatabase);
    EXPECT_EQ(FEngine->GetFileManagerForDatabase(false, u"configuration"), Memory);
    EXPECT_EQ(FEngine->GetFileManagerForDatabase(false, u"__CURSOR__CACHE"), Memory);
    EXPECT_EQ(FEngine->GetConfigFileManager(true), Memory);
    EXPECT_EQ(FEngine->GetConfigFileManager(false), Disk);
    // With a null store there is nothing to choose by, and the plain OS manager answers even while
    // buffering is on.
    EXPECT_EQ(FEngine->GetFileManagerForStore(NoStore), OS);
  }
}

TEST_F(EngineManager, DiskManagersAnswerFromTheSettings) {
  auto& OS = FEngine->GetOSFileManager();
  auto& Buffered = FEngine->GetBufferedOSFileManager();
  EXPECT_FALSE(OS.GetExclusiveFileAccess());
  EXPECT_EQ(OS.GetMaximumLockedFileSize(), 128000000000);
  EXPECT_EQ(OS.GetMaximumFileSize(), INT64_MAX);
  EXPECT_TRUE(Buffered.GetExclusiveFileAccess());
  EXPECT_EQ(Buffered.GetMaximumLockedFileSize(), INT64_MAX);

  auto& Overrides = FEngine->GetSettings().GetBufferedFileIOSettings();
  // Sizes go in as KB and MB and come back in bytes: 8 is read as 8 * 1024 = 8192 and 16 as 16 *
  // 1048576 = 16777216. The age of 30 comes back as entered.
  Overrides.Add(u"*.ORVTbl", 8, 16, 30, true);
  Overrides.Add(u"*.Big", 64, 4000, 30, false);
  // Add takes these sizes without an error. The fallback happens on reading, where zero and -5
  // give way to the defaults of 4096 and 8388608.
  Overrides.Add(u"*.Bad", 0, -5, 30, false);
  FEngine->GetSettings().SetBufferedFileIOFlushInterval(7);
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"/d/Customers.ORVTbl"), 8192);
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"/d/Customers.ORVTbl"), 16777216);
  EXPECT_EQ(Buffered.GetFileBufferFlushAge(u"/d/Customers.ORVTbl"), 30);
  EXPECT_TRUE(Buffered.GetFileBufferFlushDisk(u"/d/Customers.ORVTbl"));
  // No pattern fits this extension, so the defaults answer: blocks of 4096, a maximum of 8388608
  // (8 MB) and an age of 120.
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"/d/Customers.ORVIdx"), 4096);
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"/d/Customers.ORVIdx"), 8388608);
  EXPECT_EQ(Buffered.GetFileBufferFlushAge(u"/d/Customers.ORVIdx"), 120);
  // The product is 4194304000, above the 2147483647 that a signed 32-bit integer can hold, so the
  // megabytes have to be widened before they are multiplied.
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"/d/T.Big"), 4000LL * 1048576) << "no 32-bit overflow";
  EXPECT_EQ(Buffered.GetFileBufferBlockSize(u"/d/T.Bad"), 4096) << "a size that is not positive is no size";
  EXPECT_EQ(Buffered.GetMaximumFileBufferSize(u"/d/T.Bad"), 8388608);
  EXPECT_EQ(static_cast<TORVBufferedOSFileManager&>(Buffered).GetFileBufferFlushInterval(), 7);
  EXPECT_EQ(OS.GetFileBufferBlockSize(u"/d/Customers.ORVTbl"), 4096) << "unbuffered files ignore the overrides";
}

TEST_F(EngineManager, TimeStampsStrictlyIncreaseAlsoAcrossSetTimeStamp) {
  int64_t Last = FEngine->GetNextTimeStamp();
  // These calls follow each other so quickly that the clock may give the same reading twice.
  // Strict growth therefore needs the generator to step past its own last value, not just to read
  // the time.
  for (int I = 0; I < 1000; ++I) {
    const int64_t Next = FEngine->GetNextTimeStamp();
    ASSERT_GT(Next, Last);
    Last = Next;
  }
  // Well ahead of the clock, so the two values expected below come from the stamp that was set and
  // not from the current time.
  const int64_t Ahead = CurrentTimeStamp(false) + 3600000;
  FEngine->SetTimeStamp(Ahead);
  // A stamp older than the last one must not turn the generator back. If it did, the next value
  // would be Ahead - 9 instead of Ahead + 1.
  FEngine->SetTimeStamp(Ahead - 10);
  EXPECT_EQ(FEngine->GetNextTimeStamp(), Ahead + 1);
  EXPECT_EQ(FEngine->GetNextTimeStamp(), Ahead + 2);
}

TEST_F(EngineManager, FullSessionTableRefusesAndAFreedHandleIsReused) {
  std::vector<TTestSession*> Sessions;
  for (int32_t I = 1; I <= TORVEngineManager::MaximumSessions; ++I) {
    Sessions.push_back(NewSession());
    ASSERT_EQ(Sessions.back()->GetHandle(), I);
  }
  try {
    NewSession();
    FAIL() << "the 4,099th session registered";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Handle objects container capacity (4098) exceeded");
  }
  EXPECT_EQ(FFreed, 1) << "the refused session is freed, not left behind";
  // Index 1233 is handle 1234, a slot in the middle of a full table. Getting that number again
  // shows that the search for a free handle fills holes.
  TORVEngineSessionManager* Freed = Sessions[1233];
  // The pointer is passed by reference and set to null, which is why a separate base class
  // variable is needed. The entry in Sessions is not cleared and must not be used after this.
  FreeSessionManager(Freed);
  EXPECT_EQ(Freed, nullptr);
  EXPECT_FALSE(FEngine->SessionManagerExists(1234));
  EXPECT_EQ(NewSession()->GetHandle(), 1234);
}

TEST_F(EngineManager, NewSessionWhoseHandleLockIsStillHeldFailsWithoutRegistering) {
  TORVEngineSessionManager* Kept = NewSession(true);  // freed while locked, its lock kept
  // Frees the handle while its lock stays held, because the session was not told through
  // SetReleaseLockOnFree to give the lock up.
  FreeSessionManager(Kept);
  std::string Message;
  // The new session is offered handle 1 again and finds the kept lock in its way. Creation raises
  // 506 and destroys the half-made session, so FFreed counts both: the first one and this one.
  EXPECT_EQ(ErrorCodeOf([&] { NewSession(true); }, &Message), 506);
  EXPECT_EQ(Message, "Cannot lock the session manager (ID: 1)");
  EXPECT_EQ(FFreed, 2);
  EXPECT_FALSE(FEngine->SessionManagerExists(1));
}

TEST_F(EngineManager, FindChecksTheIdentityAndLeavesAMismatchUnlocked) {
  TTestSession* Session = NewSession();
  Session->Open(u"proc", u"name", u"");
  TORVEngineSessionManager* Found = Session;
  // An unknown handle is answered with false, not with an exception, and Found, which held a valid
  // pointer, is set to null so that the caller cannot go on using it.
  EXPECT_FALSE(FEngine->FindSessionManager(99, Found, true, 0, false, u"", u"", u"", 0));
  EXPECT_EQ(Found, nullptr);
  const int32_t Handle = Session->GetHandle();
  EXPECT_FALSE(FEngine->FindSessionManager(Handle, Found, true, 0, false, u"{other}", u"", u"", 0));
  // The process name fits in spite of its case, as the successful call below shows. What rules the
  // session out here is the last argument, 1 instead of 0.
  EXPECT_FALSE(FEngine->FindSessionManager(Handle, Found, true, 0, false, u"", u"PROC", u"name", 1));
  // The lock is not re-entrant, so a TryLock from the same thread tells whether the look-up left
  // it held. It has to be undone before the next look-up, which needs the lock.
  EXPECT_TRUE(Session->TryLock(0)) << "a mismatch leaves the session unlocked";
  Session->Unlock();
  ASSERT_TRUE(FEngine->FindSessionManager(Handle, Found, true, 0, false, u"", u"PROC", u"NAME", 0));
  EXPECT_EQ(Found, Session);
  EXPECT_FALSE(Session->TryLock(0)) << "found with AcquireLock: the caller holds it";
  Session->Unlock();
  // A matching unique ID settles the identity alone: the names x and y and the number 5 fit
  // nothing in this session, yet it is found.
  ASSERT_TRUE(FEngine->FindSessionManager(Handle, Found, true, 0, false, Session->GetUniqueID(), u"x", u"y", 5));
  Session->Unlock();
}

TEST_F(EngineManager, BusySessionRaises506AfterTheWaitAndCanBeCancelled) {
  TTestSession* Session = NewSession(true);  // held by its creator
  const int32_t Handle = Session->GetHandle();
  TORVEngineSessionManager* Found = nullptr;
  std::string Message;
  EXPECT_EQ(ErrorCodeOf([&] { FEngine->FindSessionManager(Handle, Found, true, 30, false, u"", u"", u"", 0); },
                        &Message),
            506);
  EXPECT_EQ(Message, "Cannot lock the session manager (ID: " + std::to_string(Handle) + ")");
  EXPECT_FALSE(Session->GetProgressAborted());
  // The same failure without a wait, but with the cancel flag set. The caller still gets no
  // session, while the operation that holds it is marked as aborted.
  EXPECT_EQ(ErrorCodeOf([&] { FEngine->FindSessionManager(Handle, Found, true, 0, true, u"", u"", u"", 0); }), 506);
  EXPECT_TRUE(Session->GetProgressAborted());
  // The creating thread holds the lock itself, and even so Lock runs into its time limit. A holder
  // that locks again waits for itself.
  EXPECT_EQ(ErrorCodeOf([&] { Session->Lock(10); }), 506);
  EXPECT_FALSE(Session->TryLock(10));
  Session->Unlock();
  // AcquireLock is false here, so the caller receives the pointer without the lock and has nothing
  // to release.
  EXPECT_TRUE(FEngine->FindSessionManager(Handle, Found, false, 0, false, u"", u"", u"", 0));
}

TEST_F(EngineManager, SessionInAProgressUpdateIsNeverKeptByALookup) {
  // A cancelling look-up marks the request that lent its lock out, when the
  // identity fits; the session itself is never kept.
  struct TCase {
    bool Cancel;
    bool SameUniqueID;
    const char16_t* UniqueID;
    bool Aborted;
  };
  // The rows separate the conditions for the abort mark. Without the cancel flag there is none;
  // with it, an empty or a matching ID sets the mark, and {other} does not, so the identity is
  // checked before the cancel takes effect.
  const TCase Cases[] = {
      {false, false, u"", false},
      {true, false, u"", true},
      {true, true, u"", true},
      {true, false, u"{other}", false},
  };
  for (const TCase& Case : Cases) {
    TTestSession* Session = NewSession(true);
    // Has to come before Unlock. It marks the lock as lent, and a look-up that then gets the free
    // lock can tell that it must hand it back and go on waiting.
    Session->BeginProgressUpdate();
    Session->Unlock();  // lent out while the progress report goes to the client
    const TORVString UniqueID = Case.SameUniqueID ? Session->GetUniqueID() : TORVString(Case.UniqueID);
    TORVEngineSessionManager* Found = nullptr;
    // The wait ends in 506 although the lock itself is free, because a lent session does not count
    // as available.
    EXPECT_EQ(ErrorCodeOf([&] {
                FEngine->FindSessionManager(Session->GetHandle(), Found, true, 20, Case.Cancel, UniqueID, u"", u"",
                                            0);
              }),
              506);
    EXPECT_EQ(Session->GetProgressAborted(), Case.Aborted)
        << "cancel " << Case.Cancel << ", id " << StringToUtf8(UniqueID);
    EXPECT_TRUE(Session->TryLock(0)) << "the lookup gave the lent lock back";
    Session->EndProgressUpdate();
    // Released before the session is freed. The next turn is offered the same handle, and a lock
    // left behind would make its creation fail with 506.
    Session->Unlock();
    TORVEngineSessionManager* Done = Session;
    FreeSessionManager(Done);
  }
}

TEST_F(EngineManager, CancelThatArrivesDuringAProgressUpdateIsNotLost) {
  TTestSession* Session = NewSession();
  Session->SetProgressInterval(0);
  Session->StartProgress();
  Session->BeginProgressUpdate();
  // Sent between the begin and the end of the update, where closing the update could wipe the mark
  // out. It has to survive until the operation asks again.
  Session->CancelProgress();
  Session->EndProgressUpdate();
  EXPECT_TRUE(Session->GetProgressAborted());
  EXPECT_FALSE(Session->CheckProgressInterval(10)) << "the operation stops at its next report";
  Session->EndProgress();
  EXPECT_FALSE(Session->GetProgressAborted()) << "the cancel belonged to the finished operation";
  Session->StartProgress();
  EXPECT_TRUE(Session->CheckProgressInterval(10));
  Session->EndProgress();
}

TEST_F(EngineManager, ScanPassesOverSessionsOutsideScans) {
  TTestSession* First = NewSession();
  NewSession(false, false);
  TTestSession* Third = NewSession(true);
  // Handle is the position of the scan as well as its result. 0 starts before the first entry, and
  // a success leaves the handle found there, so the next call continues behind it.
  int32_t Handle = 0;
  TORVEngineSessionManager* Found = nullptr;
  FEngine->BeginSessionManagerLoop();
  ASSERT_TRUE(FEngine->NextSessionManager(Handle, Found, 0, true, 0));
  EXPECT_EQ(Found, First);
  Found->Unlock();
  // The third is held by its creator: only as the caller's own session is
  // it handed out without its lock.
  EXPECT_EQ(ErrorCodeOf([&] { FEngine->NextSessionManager(Handle, Found, 0, true, 0); }), 506);
  ASSERT_TRUE(FEngine->NextSessionManager(Handle, Found, Third->GetHandle(), true, 0));
  EXPECT_EQ(Found, Third);
  EXPECT_EQ(Handle, 3);
  EXPECT_FALSE(FEngine->NextSessionManager(Handle, Found, 0, true, 0));
  EXPECT_EQ(Found, nullptr);
  FEngine->EndSessionManagerLoop();
  Third->Unlock();
}

TEST_F(EngineManager, HolderOfASessionCanRegisterWhileAnotherThreadWaitsForIt) {
  TTestSession* Held = NewSession(true);
  std::atomic<bool> Got{false};
  std::thread Waiter([&] {
    TORVEngineSessionManager* Found = nullptr;
    Got = FEngine->FindSessionManager(Held->GetHandle(), Found, true, ORVInfiniteWait, false, u"", u"", u"", 0);
    // Unlocked on the thread that took the lock, and only on success, as Found is null otherwise.
    if (Got) Found->Unlock();
  });
  // Gives the waiter time to block. If the thread starts later than this the test still passes,
  // but it has checked less.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Would wait forever if the waiter kept the engine lock while waiting.
  TTestSession* Other = NewSession();
  EXPECT_EQ(Other->GetHandle(), 2);
  Held->Unlock();
  Waiter.join();
  EXPECT_TRUE(Got);
}

// A look-up that finds its session busy sleeps until the lock is released;
// the session leaving the table, even with its lock kept, wakes it as well.
// A lost wake-up would leave the waiter asleep until its 120 s limit (and
// then answer as it should), so the test gives it 30 s.
TEST_F(EngineManager, LookUpWaitingForABusySessionWakesWhenItIsReleasedOrLeaves) {
  enum TEnd : uint8_t { Unlocked, FreedReleasingItsLock, FreedKeepingItsLock, FreedWhileLentOut };
  struct TCase {
    TEnd End;
    bool Found;
  };
  const TCase Cases[] = {
      {Unlocked, true}, {FreedReleasingItsLock, false}, {FreedKeepingItsLock, false}, {FreedWhileLentOut, false}};
  for (const TCase& Case : Cases) {
    // A fresh engine for each case. The lock kept by FreedKeepingItsLock would otherwise bar
    // handle 1 to the case after it.
    auto Engine = CreateEngineManager();
    TTestSession* Held = CreateSessionManager<TTestSession>(Engine.get(), true);
    const int32_t Handle = Held->GetHandle();
    if (Case.End == FreedWhileLentOut) {
      // Free, but not to be kept: the look-up waits for the next release.
      Held->BeginProgressUpdate();
      Held->Unlock();
    }
    // Starts at a value that differs from the expected 0, so a waiter that stored no result is not
    // taken for a success.
    std::atomic<int32_t> Code{-1};
    std::atomic<bool> Done{false};
    TORVEngineSessionManager* Found = nullptr;
    std::thread Waiter([&] {
      Code = ErrorCodeOf([&] {
        if (Engine->FindSessionManager(Handle, Found, true, 120000, false, u"", u"", u"", 0)) Found->Unlock();
      });
      Done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Case.End == Unlocked) {
      Held->Unlock();
    } else {
      Held->SetReleaseLockOnFree(Case.End != FreedKeepingItsLock);
      TORVEngineSessionManager* Freed = Held;
      FreeSessionManager(Freed);
    }
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Done && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(Done) << "case " << static_cast<int>(Case.End) << ": the waiter slept through its wake-up";
    // Found is a plain variable written by the waiter, so it may be read only after the join. Code
    // and Done are atomic, because the loop above polls while the waiter runs.
    Waiter.join();
    // A session that leaves during the wait is not a lock failure: the look-up returns false
    // without raising 506, and Found stays null.
    EXPECT_EQ(Code, 0) << "case " << static_cast<int>(Case.End);
    EXPECT_EQ(Found != nullptr, Case.Found) << "case " << static_cast<int>(Case.End);
  }
}

TEST_F(EngineManager, CancelStaysWhileTheCancellingLookUpWaits) {
  TTestSession* Held = NewSession(true);
  const int32_t Handle = Held->GetHandle();
  std::atomic<bool> Got{false};
  std::thread Waiter([&] {
    TORVEngineSessionManager* Found = nullptr;
    Got = FEngine->FindSessionManager(Handle, Found, true, 60000, true, u"", u"", u"", 0);
    if (Got) Found->Unlock();
  });
  // The abort mark proves that the look-up has reached the session, so the test polls for it
  // instead of trusting a fixed sleep.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Held->GetProgressAborted() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Held->GetProgressAborted());
  // What the holder's next request and progress bracket do at their start;
  // the look-up sleeps and cannot renew the cancel.
  Held->DropProgressCancel();
  Held->StartProgress();
  EXPECT_TRUE(Held->GetProgressAborted());
  Held->EndProgress();
  EXPECT_TRUE(Held->GetProgressAborted());
  Held->Unlock();
  Waiter.join();
  EXPECT_TRUE(Got);
  // The waiter got its lock and no longer backs the cancel, so the same call that had no effect
  // above now clears the mark.
  Held->DropProgressCancel();
  EXPECT_FALSE(Held->GetProgressAborted()) << "nobody waits any more";
}

TEST_F(EngineManager, CloseFreesTheSessionsStillRegistered) {
  FEngine->Open();
  NewSession();
  // Locked, but told to release its lock when freed. Without that, handle 2 could not be locked
  // again after the engine is reopened.
  NewSession(true)->SetReleaseLockOnFree(true);
  FEngine->Close();
  EXPECT_EQ(FFreed, 2);
  EXPECT_FALSE(FEngine->SessionManagerExists(1));
  FEngine->Open();
  EXPECT_EQ(NewSession(true)->GetHandle(), 1);
  EXPECT_EQ(NewSession(true)->GetHandle(), 2) << "the freed session's lock went with it";
  // Destroying an engine that is still open frees its sessions just as Close does: the two from
  // before and these two make 4.
  FEngine.reset();
  EXPECT_EQ(FFreed, 4);
}

TEST_F(EngineManager, PlainEngineHasNoJobs) {
  // Both calls are accepted without an error on the base engine and change nothing, so callers
  // need no check for job support.
  FEngine->EnableJob(u"Nightly");
  FEngine->EnableJobs();
  EXPECT_FALSE(FEngine->JobEnabled(u"Nightly"));
}

}  // namespace
}  // namespace orv
