/*
 * Checks which locks of databases, tables, users and jobs exclude each other, judging by return
 * values, error texts, lock states and session slots. Sessions with their own objects and lock
 * manager meet on one lock file, and most requests have a timeout of 0, so a conflict raises its
 * error at once. LockObject returns true when the call took the lock, false when the session's own
 * locks already cover the request, and raises when it is refused. The fixtures repeat the
 * scenarios over different file managers; the last tests move one session into a child process and
 * step both sides with one-character messages.
 */
#include "storage/orvlockmgr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::NewDatabase;
using test::NewTable;
using test::TLockObject;
using test::TTestLockManager;

using test::ErrorOf;

// The first two modes use the same memory file manager and differ only in its exclusive access
// flag.
enum TMode { InMemory, InMemoryShared, OnDiskShared };

// One session of a database: its own objects and lock manager on the
// common lock file.
struct TSession {
  std::unique_ptr<TLockObject> Database;
  std::unique_ptr<TLockObject> Table1;
  std::unique_ptr<TLockObject> Table2;
  // Declared after Database, whose raw pointer it is given, so it is built later and destroyed
  // earlier.
  std::unique_ptr<TTestLockManager> Locks;

  TSession(TORVFileManager* Files, const TORVString& FileName)
      : Database(NewDatabase()), Table1(NewTable(1)), Table2(NewTable(2, u"Items")),
        Locks(std::make_unique<TTestLockManager>(Database.get(), Files, FileName)) {
    Locks->Open();
  }
};

// Every mode: in-process locks (one process owns the files), and byte
// locks on a memory file and on a disk file.
class LockManager : public test::TempFolderTest, public ::testing::WithParamInterface<TMode> {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    if (GetParam() == OnDiskShared) {
      FFiles = test::NewSharedOSFileManager();
    } else {
      auto Files = std::make_unique<test::TFaultMemoryFileManager>();
      Files->SetExclusiveFileAccess(GetParam() == InMemory);
      FFiles = std::move(Files);
    }
    FFiles->Initialize();
  }
  void TearDown() override {
    // The lock managers hold raw pointers to the file manager, so the sessions have to go first.
    Sessions.clear();
    FFiles.reset();
    test::TempFolderTest::TearDown();
  }
  // The vector holds pointers, so the returned reference stays valid while further sessions are
  // added; it ends with Sessions.clear().
  TSession& NewSession() {
    Sessions.push_back(std::make_unique<TSession>(FFiles.get(), PathName("orv.lock")));
    return *Sessions.back();
  }

  std::unique_ptr<TORVFileManager> FFiles;
  std::vector<std::unique_ptr<TSession>> Sessions;
};

// GoogleTest appends the name to the test's name, so the names must differ and may hold only
// letters, digits and underscores.
std::string ModeName(const ::testing::TestParamInfo<TMode>& Info) {
  return Info.param == InMemory ? "Exclusive" : Info.param == InMemoryShared ? "MemoryBytes" : "DiskBytes";
}

INSTANTIATE_TEST_SUITE_P(Modes, LockManager, ::testing::Values(InMemory, InMemoryShared, OnDiskShared), ModeName);

// Slots exist only where sessions lock bytes of the file.
class LockSlots : public LockManager {};
INSTANTIATE_TEST_SUITE_P(Modes, LockSlots, ::testing::Values(InMemoryShared, OnDiskShared), ModeName);

// The memory files show the limit as the disk would, faster.
class SessionLimit : public LockManager {};
INSTANTIATE_TEST_SUITE_P(Modes, SessionLimit, ::testing::Values(InMemory, InMemoryShared), ModeName);

TEST_P(LockManager, TableWriteFailsWhileAnotherSessionReadsIt) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  TSession& C = NewSession();
  // A and C only read, which does not stop B from taking the transaction lock below; the conflict
  // comes when B asks to write.
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltRead, 0));
  EXPECT_TRUE(C.Locks->LockObject(C.Table1.get(), ltRead, 0));  // readers share
  EXPECT_TRUE(B.Locks->LockObject(B.Table1.get(), ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.Table1.get(), ltWrite, 0); }),
            "300 Cannot lock the table Orders for write access");
  // The refused write must not leave its flag in the object's state, or the object would claim a
  // lock that it does not hold.
  EXPECT_FALSE(B.Table1->GetLockState().Contains(lsWriteLocked));
  // Another table is free.
  EXPECT_TRUE(B.Locks->LockObject(B.Table2.get(), ltTransaction, 0));
  EXPECT_TRUE(B.Locks->LockObject(B.Table2.get(), ltWrite, 0));
  A.Locks->UnlockObject(A.Table1.get(), ltRead);
  C.Locks->UnlockObject(C.Table1.get(), ltRead);
  // B still has its transaction lock from before the refusal, so the retry only needed both
  // readers gone.
  EXPECT_TRUE(B.Locks->LockObject(B.Table1.get(), ltWrite, 0));
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table1.get(), ltRead, 0); }),
            "300 Cannot lock the table Orders for read access");
}

TEST_P(LockManager, TransactionLocksNestAndOnlyTheOutermostReleaseFreesThem) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltTransaction, 0));
  // False means that nothing new was taken; the call still counts, so the count is 2 and two
  // releases are due.
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltTransaction, 0));
  EXPECT_EQ(A.Table1->GetTransactionLockCount(), 2);
  // The count goes from 2 to 1, so the lock stays and B is refused below; the next release brings
  // it to 0 and frees it.
  A.Locks->UnlockObject(A.Table1.get(), ltTransaction);
  EXPECT_EQ(A.Table1->GetTransactionLockCount(), 1);
  EXPECT_TRUE(A.Table1->GetLockState().Contains(lsTransactionLocked));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.Table1.get(), ltTransaction, 0); }),
            "300 Cannot lock the table Orders for transaction access");
  // A failed transaction lock leaves no count behind.
  EXPECT_EQ(B.Table1->GetTransactionLockCount(), 0);
  A.Locks->UnlockObject(A.Table1.get(), ltTransaction);
  EXPECT_EQ(A.Table1->GetTransactionLockCount(), 0);
  EXPECT_TRUE(A.Table1->GetLockState().Empty());
  EXPECT_TRUE(B.Locks->LockObject(B.Table1.get(), ltTransaction, 0));
}

TEST_P(LockManager, WriteNeedsATransactionAndIsTakenInsideNestedOnes) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  // No other session holds anything here. The write is refused for want of a transaction lock,
  // with the same error as a real conflict.
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table1.get(), ltWrite, 0); }),
            "300 Cannot lock the table Orders for write access");
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltTransaction, 0));
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltTransaction, 0));
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltWrite, 0));
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltWrite, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.Table1.get(), ltRead, 0); }),
            "300 Cannot lock the table Orders for read access");
  // Write locks are not counted: two requests were made, and this single release lets B read. A
  // still holds both levels of its transaction lock, which do not keep readers out.
  A.Locks->UnlockObject(A.Table1.get(), ltWrite);
  EXPECT_TRUE(B.Locks->LockObject(B.Table1.get(), ltRead, 0));
}

TEST_P(LockManager, SharedAndExclusiveRulesOfOneSession) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltShared, 0));
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltShared, 0));
  EXPECT_TRUE(B.Locks->LockObject(B.Table1.get(), ltShared, 0));
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table1.get(), ltExclusive, 0); }),
            "300 Cannot lock the table Orders for exclusive access");
  // A asked twice for the shared lock but releases it once; the exclusive lock granted below shows
  // that repeated shared requests are not counted.
  A.Locks->UnlockObject(A.Table1.get(), ltShared);
  B.Locks->UnlockObject(B.Table1.get(), ltShared);
  EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), ltExclusive, 0));
  // A's own exclusive lock does not cover a shared request: the call raises instead of returning
  // false as it does for the read and transaction requests below.
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table1.get(), ltShared, 0); }),
            "300 Cannot lock the table Orders for shared access");
  // Exclusive covers reading and writing of the session's own.
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltRead, 0));
  EXPECT_FALSE(A.Locks->LockObject(A.Table1.get(), ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.Table1.get(), ltShared, 0); }),
            "300 Cannot lock the table Orders for shared access");
}

// The change check of a table asks ReadCovered instead of asking for a
// read lock: it must answer True exactly where the lock call would take
// nothing, whatever the session holds.
TEST_P(LockManager, ReadCoveredAnswersWhetherAReadLockWouldBeTaken) {
  struct TCase {
    const char* Name;
    // Taken in this order, so a case with ltWrite has to list ltTransaction before it.
    std::vector<TORVLockType> Held;
    bool ReadOnly;
  };
  const std::vector<TCase> Cases = {
      {"nothing", {}, false},
      {"shared", {ltShared}, false},
      {"exclusive", {ltExclusive}, false},
      {"read", {ltRead}, false},
      {"transaction", {ltTransaction}, false},
      {"transaction and write", {ltTransaction, ltWrite}, false},
      {"read-only object", {}, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Drops the session of the case before, so that its locks cannot bear on this one.
    Sessions.clear();
    TSession& A = NewSession();
    A.Table1->SetReadOnly(Case.ReadOnly);
    for (const TORVLockType Type : Case.Held) EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), Type, 0));
    // Asked before the lock call, because a read lock taken by that call would change the answer.
    const bool Covered = TORVLockManager::ReadCovered(*A.Table1);
    EXPECT_EQ(Covered, !A.Locks->LockObject(A.Table1.get(), ltRead, 0));
    // Once asked for, a read is covered.
    EXPECT_TRUE(TORVLockManager::ReadCovered(*A.Table1));
    // Released only if the call above took it. In the case "read" the answer is true and the call
    // takes nothing; an unlock here would drop the lock that the case itself holds.
    if (!Covered) A.Locks->UnlockObject(A.Table1.get(), ltRead);
    // Releasing the extra read lock must bring the first answer back, so the question depends on
    // what is held and not on earlier requests.
    EXPECT_EQ(TORVLockManager::ReadCovered(*A.Table1), Covered);
  }
}

TEST_P(LockManager, DatabaseLocksExcludeTheLocksOfEveryTable) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  // A reads table 2, which is not the first table.
  EXPECT_TRUE(A.Locks->LockObject(A.Table2.get(), ltRead, 0));
  // A reader of one table does not stop a transaction lock on the database; it only stops the
  // write lock asked for next.
  EXPECT_TRUE(B.Locks->LockObject(B.Database.get(), ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.Database.get(), ltWrite, 0); }),
            "300 Cannot lock the database Sales for write access");
  // The database transaction covers every table's transaction byte.
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table2.get(), ltTransaction, 0); }),
            "300 Cannot lock the table Items for transaction access");
  A.Locks->UnlockObject(A.Table2.get(), ltRead);
  // B's database transaction lock outlived the refusal, and A's failed request for a transaction
  // lock left nothing in the way, so A's read lock was the only obstacle.
  EXPECT_TRUE(B.Locks->LockObject(B.Database.get(), ltWrite, 0));
  EXPECT_EQ(ErrorOf([&] { A.Locks->LockObject(A.Table2.get(), ltRead, 0); }),
            "300 Cannot lock the table Items for read access");
}

TEST_P(LockManager, TheLastTableSlotLiesInsideTheDatabaseRanges) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  // A table object outside any session; it is locked through B's manager, which takes the object
  // with each call.
  std::unique_ptr<TLockObject> Last(NewTable(4096, u"Last"));
  // The database's transaction byte range ends with the last table's byte.
  EXPECT_TRUE(A.Locks->LockObject(A.Database.get(), ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(Last.get(), ltTransaction, 0); }),
            "300 Cannot lock the table Last for transaction access");
  // The refused request must not be counted, or the later real lock would need one release too
  // many.
  EXPECT_EQ(Last->GetTransactionLockCount(), 0);
  // And its read/write range ends with the last table's range.
  EXPECT_TRUE(A.Locks->LockObject(A.Database.get(), ltWrite, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(Last.get(), ltRead, 0); }),
            "300 Cannot lock the table Last for read access");
  EXPECT_TRUE(Last->GetLockState().Empty());
  // Write goes before transaction, the reverse of the order in which they were taken.
  A.Locks->UnlockObject(A.Database.get(), ltWrite);
  A.Locks->UnlockObject(A.Database.get(), ltTransaction);
  // Both locks are granted once the database's are gone, so the refusals above came from the
  // database's ranges and not from the slot number.
  EXPECT_TRUE(B.Locks->LockObject(Last.get(), ltTransaction, 0));
  EXPECT_TRUE(B.Locks->LockObject(Last.get(), ltWrite, 0));
  B.Locks->UnlockObject(Last.get(), ltWrite);
  // One process: a database read lock holds off every table's writer. In
  // the file a reader takes one byte, inside table slot 1's range only.
  if (GetParam() == InMemory) {
    // B has given up its write lock on the table but keeps the transaction lock, so the next
    // request is refused because of this read lock and not for want of a transaction.
    EXPECT_TRUE(A.Locks->LockObject(A.Database.get(), ltRead, 0));
    EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(Last.get(), ltWrite, 0); }),
              "300 Cannot lock the table Last for write access");
  }
}

// A user of the configuration ORVConfig in the configuration's lock file.
struct TLockConfigSession {
  std::unique_ptr<TLockObject> Config{test::NewConfiguration()};
  std::unique_ptr<TLockObject> User;
  std::unique_ptr<TTestLockManager> Locks;

  // The manager gets 13316 lock indexes in place of the default 16387 that the database sessions
  // use, since the configuration's lock file has another layout.
  TLockConfigSession(TORVFileManager* Files, const TORVString& FileName)
      : User(std::make_unique<TLockObject>(u"user", u"Administrator", lkUser, 4096)),
        Locks(std::make_unique<TTestLockManager>(Config.get(), Files, FileName, 13316)) {
    // The parent's type and name supply the part "in the configuration ORVConfig" of the error
    // text. The database and table objects leave them empty, and their messages have no such part.
    User->ParentTypeName = u"configuration";
    User->ParentName = u"ORVConfig";
    Locks->Open();
  }
};

TEST_P(LockManager, AUsersExclusiveLockFailsWhileAnotherSessionSharesItAndNamesTheConfiguration) {
  TLockConfigSession A(FFiles.get(), PathName("config.lock"));
  TLockConfigSession B(FFiles.get(), PathName("config.lock"));
  EXPECT_TRUE(A.Locks->LockObject(A.User.get(), ltShared, 0));
  EXPECT_EQ(ErrorOf([&] { B.Locks->LockObject(B.User.get(), ltExclusive, 0); }),
            "300 Cannot lock the user Administrator in the configuration ORVConfig for exclusive access");
  // Nothing may remain of the refused request, as B asks for the same lock again at the end.
  EXPECT_TRUE(B.User->GetLockState().Empty());
  // The next range, the first job's, is not the user's.
  TLockObject Job(u"job", u"Nightly", lkJob, 1);
  // Granted while A still shares the user in the last slot, 4096: a user range that reached one
  // slot too far would make this request fail.
  EXPECT_TRUE(B.Locks->LockObject(&Job, ltExclusive, 0));
  A.Locks->UnlockObject(A.User.get(), ltShared);
  EXPECT_TRUE(B.Locks->LockObject(B.User.get(), ltExclusive, 0));
}

TEST_P(LockManager, ZeroTimeoutStillTriesOnce) {
  TSession& A = NewSession();
  // The locks add up on one table and each call must return true, so neither the shared nor the
  // read lock counts as covering the type that follows it.
  for (TORVLockType LockType : {ltShared, ltRead, ltTransaction}) {
    SCOPED_TRACE(StringToUtf8(LockTypeName(LockType)));
    EXPECT_TRUE(A.Locks->LockObject(A.Table1.get(), LockType, 0));
  }
  // Table 2 holds no lock yet, so what A has on table 1 does not bear on this request.
  EXPECT_TRUE(A.Locks->LockObject(A.Table2.get(), ltExclusive, 0));
}

TEST_P(LockSlots, AreGivenInOrderAndReusedAfterAClose) {
  TSession& A = NewSession();
  TSession& B = NewSession();
  EXPECT_EQ(A.Locks->GetSessionLockSlot(), 1);
  EXPECT_EQ(B.Locks->GetSessionLockSlot(), 2);
  A.Locks->Close();
  // Slot 2 is still B's and slot 1 is free again. The new session gets the lowest free slot, 1,
  // and not the next unused number, 3.
  EXPECT_EQ(NewSession().Locks->GetSessionLockSlot(), 1);
}

TEST_P(LockSlots, ASlotTakenWhileClosedIsNotShared) {
  TSession& A = NewSession();
  A.Locks->Close();
  TSession& B = NewSession();
  EXPECT_EQ(B.Locks->GetSessionLockSlot(), 1);
  // The same manager opens a second time. Whatever slot it had before, slot 1 now belongs to B, so
  // it must settle for 2.
  A.Locks->Open();
  EXPECT_EQ(A.Locks->GetSessionLockSlot(), 2);
}

TEST_P(SessionLimit, TheSessionAfterTheMaximumIsRefused) {
  // One database object serves all the managers, as the test only opens and closes sessions and
  // locks no object. It is declared first so that it outlives them.
  auto Database = std::unique_ptr<TLockObject>(NewDatabase());
  std::vector<std::unique_ptr<TTestLockManager>> Managers;
  // Every manager stays open in the vector, so after the loop 4096 sessions are open at once and
  // the limit is reached but not passed.
  for (int32_t Index = 0; Index < 4096; ++Index) {
    Managers.push_back(std::make_unique<TTestLockManager>(Database.get(), FFiles.get(), PathName("orv.lock")));
    Managers.back()->Open();
  }
  if (GetParam() == InMemoryShared) {
    EXPECT_EQ(Managers.back()->GetSessionLockSlot(), 4096);
  }
  // Declared outside the failing call so that the same manager can try again after its refusal.
  TTestLockManager Extra(Database.get(), FFiles.get(), PathName("orv.lock"));
  EXPECT_EQ(ErrorOf([&] { Extra.Open(); }), "504 The maximum number of concurrent sessions (4096) has been reached");
  EXPECT_FALSE(Extra.GetOpened());
  // The first manager opened has slot 1, so closing it both makes room for one session and fixes
  // the slot that Extra gets.
  Managers.front()->Close();
  Extra.Open();
  if (GetParam() == InMemoryShared) {
    EXPECT_EQ(Extra.GetSessionLockSlot(), 1);
  }
}

// ------------------------------------------------------ two processes

using test::ChildProcess;

class TwoProcessLocks : public test::TempFolderTest {
 protected:
  // Parent and child each call this for a file manager of their own; the child does so after it
  // has started and does not use the parent's.
  std::unique_ptr<test::TFaultOSFileManager> NewFiles() { return test::NewSharedOSFileManager(); }
};

TEST_F(TwoProcessLocks, ALockFileThatCannotBeCreatedMakesTheObjectReadOnly) {
  auto Files = NewFiles();
  auto Database = std::unique_ptr<TLockObject>(NewDatabase());
  auto Table = std::unique_ptr<TLockObject>(NewTable(1));
  // The folder "missing" is not created here, so the lock file cannot be created in it.
  TTestLockManager Locks(Database.get(), Files.get(), PathName("missing/orv.lock"));
  // Open does not raise here; the failure shows as the read-only mark on the database object.
  Locks.Open();
  EXPECT_TRUE(Database->GetReadOnly());
  // Transaction stands before write because a write lock needs it; the releases below run in the
  // reverse order.
  for (TORVLockType LockType : {ltShared, ltTransaction, ltWrite}) {
    SCOPED_TRACE(StringToUtf8(LockTypeName(LockType)));
    EXPECT_TRUE(Locks.LockObject(Table.get(), LockType, 0));
  }
  for (TORVLockType LockType : {ltWrite, ltTransaction, ltShared}) Locks.UnlockObject(Table.get(), LockType);
  EXPECT_TRUE(Table->GetLockState().Empty());
}

// The two sides are scripts in step: each Tell in the child is met by an Expect in the parent and
// each Await by a Go. A step added on one side needs its partner on the other, or one process
// waits for a message that does not come.
TEST_F(TwoProcessLocks, SlotsAndTableLocksHoldAcrossProcesses) {
  auto Files = NewFiles();
  // Opened before the child starts, which fixes the slots: 1 for the parent and 2 for the child.
  TSession Parent(Files.get(), PathName("orv.lock"));
  EXPECT_EQ(Parent.Locks->GetSessionLockSlot(), 1);
  ChildProcess Child([&](ChildProcess& Self) {
    auto ChildFiles = NewFiles();
    TSession Mine(ChildFiles.get(), PathName("orv.lock"));
    // Sent as one digit, '0' + 2 = '2', which works for slots up to 9.
    Self.Tell(static_cast<char>('0' + Mine.Locks->GetSessionLockSlot()));
    bool Read = Mine.Locks->LockObject(Mine.Table1.get(), ltRead, 0);
    Self.Tell(Read ? 'r' : 'x');
    Self.Await();
    Mine.Locks->UnlockObject(Mine.Table1.get(), ltRead);
    // The parent's transaction lock nests; the child waits for it.
    Self.Tell('u');
    Self.Await();
    bool Taken = false;
    // The refusal is an expected answer here, so it is caught and reported as 'n' instead of
    // ending the child's script.
    try {
      Taken = Mine.Locks->LockObject(Mine.Table1.get(), ltTransaction, 0);
    } catch (const EORVException&) {
    }
    Self.Tell(Taken ? 't' : 'n');
    Self.Await();
    Taken = Mine.Locks->LockObject(Mine.Table1.get(), ltTransaction, 5000);
    Self.Tell(Taken ? 't' : 'n');
  });
  EXPECT_EQ(Child.Expect(), '2');
  EXPECT_EQ(Child.Expect(), 'r');
  // The child's read lock does not stop the parent's transaction lock, but it does stop the write
  // lock tried next.
  EXPECT_TRUE(Parent.Locks->LockObject(Parent.Table1.get(), ltTransaction, 0));
  EXPECT_EQ(ErrorOf([&] { Parent.Locks->LockObject(Parent.Table1.get(), ltWrite, 0); }),
            "300 Cannot lock the table Orders for write access");
  Child.Go();
  EXPECT_EQ(Child.Expect(), 'u');
  // The child sent 'u' only after its unlock, so the byte is free and a timeout of 0 is enough.
  EXPECT_TRUE(Parent.Locks->LockObject(Parent.Table1.get(), ltWrite, 0));
  Parent.Locks->UnlockObject(Parent.Table1.get(), ltWrite);
  // Returns false and raises the count to 2, so the lock needs both releases below.
  EXPECT_FALSE(Parent.Locks->LockObject(Parent.Table1.get(), ltTransaction, 0));
  Child.Go();
  EXPECT_EQ(Child.Expect(), 'n');
  // The inner release keeps the byte; the outer frees it while the child
  // waits for it.
  Parent.Locks->UnlockObject(Parent.Table1.get(), ltTransaction);
  // The child's request and the outer release now run side by side. Whichever comes first the
  // answer is 't', because the child waits up to 5 seconds.
  Child.Go();
  Parent.Locks->UnlockObject(Parent.Table1.get(), ltTransaction);
  EXPECT_EQ(Child.Expect(), 't');
  EXPECT_EQ(Child.Finish(), 0);
}

TEST_F(TwoProcessLocks, AUserSharedInOneProcessCannotBeLockedExclusivelyInAnother) {
  auto Files = NewFiles();
  TLockConfigSession Parent(Files.get(), PathName("config.lock"));
  ChildProcess Child([&](ChildProcess& Self) {
    auto ChildFiles = NewFiles();
    TLockConfigSession Mine(ChildFiles.get(), PathName("config.lock"));
    Self.Tell(Mine.Locks->LockObject(Mine.User.get(), ltShared, 0) ? 's' : 'x');
    // Keeps the child alive, and with it the shared lock, until the parent has tried its exclusive
    // lock.
    Self.Await();
  });
  // Without the child's lock in place the rest would prove nothing, so the test stops here if the
  // answer is not 's'.
  ASSERT_EQ(Child.Expect(), 's');
  EXPECT_EQ(ErrorOf([&] { Parent.Locks->LockObject(Parent.User.get(), ltExclusive, 0); }),
            "300 Cannot lock the user Administrator in the configuration ORVConfig for exclusive access");
  EXPECT_TRUE(Parent.User->GetLockState().Empty());
  Child.Go();
  // The child does not unlock the user itself; its lock goes when its session and process end, so
  // the parent waits for that end before it asks again.
  EXPECT_EQ(Child.Finish(), 0);
  EXPECT_TRUE(Parent.Locks->LockObject(Parent.User.get(), ltExclusive, 1000));
}

}  // namespace
}  // namespace orv
