/*
 * Runs several sessions of one process against a single lock file and shows through counters
 * whether the locks kept them apart. The main thread builds the sessions, hands each worker thread
 * one of them, joins the workers and only then reads the results. A session has its own lockable
 * objects and lock manager, so threads share no such object and meet only in the file manager and
 * the lock file. The test parameter chooses that file manager, so the same scenarios run once over
 * memory files and once over a disk file.
 */
#include "storage/orvlockmgr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::NewDatabase;
using test::NewTable;
using test::TLockObject;
using test::TTestLockManager;

struct TThreadSession {
  std::unique_ptr<TLockObject> Database{NewDatabase()};
  std::unique_ptr<TLockObject> Table{NewTable(3)};
  // Declared last so that it is destroyed first: it was built with a raw pointer to Database.
  std::unique_ptr<TTestLockManager> Locks;

  TThreadSession(TORVFileManager* Files, const TORVString& FileName)
      : Locks(std::make_unique<TTestLockManager>(Database.get(), Files, FileName)) {
    Locks->Open();
  }
};

// Sessions of one process on threads of their own, with in-memory range
// locks (exclusive file access) and with byte locks on a disk file.
class LockManagerThreads : public test::TempFolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    if (GetParam()) {
      FFiles = std::make_unique<test::TFaultMemoryFileManager>();
    } else {
      FFiles = test::NewSharedOSFileManager();
    }
    FFiles->Initialize();
  }
  void TearDown() override {
    // The sessions are locals of the test bodies and are gone by now, so nothing still points at
    // the file manager when it goes.
    FFiles.reset();
    test::TempFolderTest::TearDown();
  }
  std::unique_ptr<TThreadSession> NewSession() {
    return std::make_unique<TThreadSession>(FFiles.get(), PathName("orv.lock"));
  }

  std::unique_ptr<TORVFileManager> FFiles;
};

INSTANTIATE_TEST_SUITE_P(Modes, LockManagerThreads, ::testing::Bool(),
                         [](const auto& Info) { return std::string(Info.param ? "InMemory" : "OnDisk"); });

TEST_P(LockManagerThreads, WaitingReadersGetTheLockWhenTheWriterLetsGo) {
  auto Writer = NewSession();
  ASSERT_TRUE(Writer->Locks->LockObject(Writer->Table.get(), ltTransaction, 0));
  // The write lock needs the transaction lock taken just before it.
  ASSERT_TRUE(Writer->Locks->LockObject(Writer->Table.get(), ltWrite, 0));
  std::vector<std::unique_ptr<TThreadSession>> Readers;
  for (int32_t Index = 0; Index < 4; ++Index) Readers.push_back(NewSession());
  std::atomic<int32_t> Waiting{0};
  std::atomic<int32_t> Granted{0};
  std::vector<std::thread> Threads;
  for (auto& Reader : Readers) {
    // The session pointer is copied into the lambda because the loop variable ends with its
    // iteration, perhaps before the thread has started.
    Threads.emplace_back([&, Session = Reader.get()] {
      // Counted before the lock call, so a count of 4 shows only that the threads are about to
      // ask; the sleep below gives them time to start waiting.
      ++Waiting;
      if (Session->Locks->LockObject(Session->Table.get(), ltRead, 20000)) ++Granted;
      Session->Locks->UnlockObject(Session->Table.get(), ltRead);
    });
  }
  while (Waiting.load() < 4) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // An early return here would destroy joinable threads and terminate the program, so this check
  // must not end the test.
  EXPECT_EQ(Granted.load(), 0);
  Writer->Locks->UnlockObject(Writer->Table.get(), ltWrite);
  for (auto& Thread : Threads) Thread.join();
  EXPECT_EQ(Granted.load(), 4);
}

TEST_P(LockManagerThreads, TransactionLocksSerialiseUpdaters) {
  constexpr int32_t Threads = 4;
  constexpr int32_t Rounds = 50;
  // Changed only under the table's transaction lock: the sanitizer sees a
  // race here if the lock lets two sessions in.
  int64_t Shared = 0;
  std::vector<std::unique_ptr<TThreadSession>> Sessions;
  for (int32_t Index = 0; Index < Threads; ++Index) Sessions.push_back(NewSession());
  std::vector<std::thread> Workers;
  for (auto& Session : Sessions) {
    Workers.emplace_back([&, Mine = Session.get()] {
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        Mine->Locks->LockObject(Mine->Table.get(), ltTransaction, 20000);
        // Reading, yielding and writing back widens the window for a collision: two sessions
        // inside together could both read 7 and both store 8, and the total would fall short of 4
        // * 50 = 200.
        int64_t Seen = Shared;
        std::this_thread::yield();
        Shared = Seen + 1;
        Mine->Locks->UnlockObject(Mine->Table.get(), ltTransaction);
      }
    });
  }
  for (auto& Worker : Workers) Worker.join();
  EXPECT_EQ(Shared, Threads * Rounds);
}

TEST_P(LockManagerThreads, ManyWaitersOnFewTablesLoseNoWakeUp) {
  constexpr int32_t Threads = 12;
  constexpr int32_t Tables = 3;
  constexpr int32_t Rounds = 60;
  const uint32_t Seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(Seed));
  // A lost wake-up leaves a waiter asleep until this wait ends, and the
  // lock error fails the test; each count changes only under its table's
  // lock, so the sanitizer sees a race if two sessions get one together.
  constexpr int32_t Wait = 30000;
  // Sized once before the threads start. Different elements are separate memory, so workers on
  // different tables do not race.
  std::vector<int64_t> Counts(Tables, 0);
  std::atomic<int32_t> Failures{0};
  struct TSessionTables {
    std::unique_ptr<TThreadSession> Session;
    std::vector<std::unique_ptr<TLockObject>> Tables;
  };
  std::vector<TSessionTables> Sessions;
  for (int32_t Index = 0; Index < Threads; ++Index) {
    TSessionTables Entry{NewSession(), {}};
    // The tables get slots 1 to 3 and share the default name; the slot is what tells their locks
    // apart.
    for (int32_t Table = 0; Table < Tables; ++Table) Entry.Tables.emplace_back(NewTable(Table + 1));
    Sessions.push_back(std::move(Entry));
  }
  std::vector<std::thread> Workers;
  // Workers start only when Sessions is complete, since they keep references into it and a growing
  // vector would move its entries.
  for (int32_t Index = 0; Index < Threads; ++Index) {
    Workers.emplace_back([&, Index] {
      TSessionTables& Mine = Sessions[static_cast<size_t>(Index)];
      // An engine for each worker, because sharing one between threads would be a race; the index
      // makes their sequences differ.
      std::mt19937 Random(Seed + static_cast<uint32_t>(Index));
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        const size_t Table = Random() % Tables;
        TLockObject* Object = Mine.Tables[Table].get();
        // A reader now and then shares the table with other readers.
        const TORVLockType Type = Random() % 4 == 0 ? ltRead : ltTransaction;
        // An error must not leave the thread's function, which would terminate the program. The
        // failed call took no lock, so the worker returns without unlocking.
        try {
          Mine.Session->Locks->LockObject(Object, Type, Wait);
        } catch (...) {
          ++Failures;
          return;
        }
        // Readers leave the count alone: a read lock admits other readers and does not keep a
        // transaction lock out.
        if (Type == ltTransaction) {
          int64_t Seen = Counts[Table];
          std::this_thread::yield();
          Counts[Table] = Seen + 1;
        }
        Mine.Session->Locks->UnlockObject(Object, Type);
      }
    });
  }
  for (auto& Worker : Workers) Worker.join();
  EXPECT_EQ(Failures.load(), 0);
}

}  // namespace
}  // namespace orv
