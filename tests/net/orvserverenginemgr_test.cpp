/*
 * Drives a server engine through the life of its client sessions and checks the sessions, their
 * locks, the events raised and the server's log after each step. Fake threads stand for the
 * connections, so most tests need no socket; a few start the real listener. Much turns on the
 * session's lock: ConnectServerSession returns the session locked, while the fixture's
 * ConnectClient gives it back unlocked, and TRunningRequest holds it as a busy request would. A
 * session that never logged in ends with its connection, but a logged-in one waits detached for a
 * reconnect, a removal or the dead-session pass. Time comes from the fixture's Now, in
 * milliseconds, so that tests set ages and up time by hand.
 */
#include "net/orvserverenginemgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "core/orvsync.h"
#include "core/orvthread.h"
#include "net/orvserverprocedure.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserversessionthread.h"
#include "net/orvsocket.h"
#include "platform/orvplatformtime.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlogmgr.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/net/orvservertest.h"
#include "tests/net/orvtestlistener.h"

namespace orv {
namespace {

using test::ConfigRows;
using test::TFakeServerThread;
using test::TServerLogEvent;
using ServerEngineTest = test::TServerEngineTest;

// Whether another thread could take Session's lock now.
bool LockIsFree(TORVServerUserSessionManager* Session) {
  // The try is made on a thread of its own, since the caller may be the one that took the lock. It
  // does not wait, and it gives back what it took, so the probe leaves the lock as it found it.
  // The join comes before Free is read, so the two threads never touch it at once.
  bool Free = false;
  std::thread Other([&] {
    Free = Session->TryLock(0);
    if (Free) Session->Unlock();
  });
  Other.join();
  return Free;
}

// The message is not compared; a test that needs it compares whole TServerLogEvent values instead.
bool HasEvent(const std::vector<TServerLogEvent>& Log, int32_t Category, int32_t Function, int32_t Error) {
  return std::any_of(Log.begin(), Log.end(), [&](const TServerLogEvent& Event) {
    return Event.Category == Category && Event.Function == Function && Event.Error == Error;
  });
}

// The cases stand on both sides of each change in the request: 20000 sends no ODBC version and
// 20100 does, 20300 sends no cache sizes and 22800 does. A connect that read a field the version
// does not send would take the bytes after it for a setting.
TEST_F(ServerEngineTest, ConnectReadsTheSessionSettingsTheClientsVersionSends) {
  struct TCase {
    int64_t Version;
    bool ODBC;
    bool CacheSizes;
  };
  const TCase Cases[] = {{20000, false, false}, {20100, true, false}, {20300, true, false}, {22800, true, true},
                         {23800, true, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    TFakeServerThread Thread(u"127.0.0.1", 9, false, TORVCurrency::FromScaled(Case.Version));
    Thread.SetClientSession(u"Proc", u"Name", u"Description");
    TORVCommsRequest* Request = ConnectRequest(Thread.GetClientVersion());
    // Whatever follows the fields a version sends is not read.
    Request->GetReadStream().SetPosition(Request->GetReadStream().GetSize());
    // Four bytes put after the last field as a marker. If the connect reads exactly the fields of
    // this version, 4 bytes stay unread; one field too many leaves fewer, one too few leaves more.
    Request->GetReadStream().WriteInteger(-1);
    Request->GetReadStream().SetPosition(0);
    TORVServerUserSessionManager* Session = Engine->ConnectServerSession(Request, &Thread);
    // Worked out before the request goes back to the transport, after which the test no longer
    // touches it.
    const int64_t Unread = Request->GetReadStream().GetSize() - Request->GetReadStream().GetPosition();
    Wire.Transport().PutRequest(Request);
    EXPECT_EQ(Unread, 4);
    const test::TConnectSettings Sent;
    EXPECT_EQ(Session->GetKeepTablesOpen(), Sent.KeepTablesOpen);
    EXPECT_EQ(Session->GetRowLockProtocol(), rpOptimistic);
    EXPECT_EQ(Session->GetRowLockRetries(), Sent.RowLockRetries);
    EXPECT_EQ(Session->GetRowLockWait(), Sent.RowLockWait);
    EXPECT_EQ(Session->GetDetectRowChanges(), Sent.DetectRowChanges);
    EXPECT_EQ(Session->GetFlushWrites(), Sent.FlushWrites);
    EXPECT_EQ(Session->GetProgressInterval(), Sent.ProgressInterval);
    // Where the version does not send the field, the session must hold something other than the
    // sent value. This works only while the values in TConnectSettings differ from the session's
    // defaults.
    EXPECT_EQ(Session->GetODBCVersion() == Sent.ODBCVersion, Case.ODBC);
    EXPECT_EQ(Session->GetStatementCacheSize() == Sent.StatementCacheSize, Case.CacheSizes);
    EXPECT_EQ(Session->GetProcedureCacheSize() == Sent.ProcedureCacheSize, Case.CacheSizes);
    // Opened under the client's names, connected, and still locked.
    EXPECT_TRUE(Session->GetOpened());
    EXPECT_EQ(Session->GetProcessName(), u"Proc");
    EXPECT_EQ(Session->GetName(), u"Name");
    EXPECT_EQ(Session->GetDescription(), u"Description");
    EXPECT_EQ(Thread.GetSessionHandle(), Session->GetHandle());
    EXPECT_FALSE(Session->GetUniqueID().empty());
    EXPECT_FALSE(LockIsFree(Session));
    // The connect left the lock with the caller, so it is given up here before the disconnect,
    // which needs it. Nobody logged in, so the disconnect also frees the session, and the count
    // after the loop is 0.
    Session->Unlock();
    EXPECT_TRUE(Engine->DisconnectServerSession(Session->GetHandle()));
  }
  EXPECT_EQ(Engine->GetSessionCount(), 0);
}

// A session freed while locked gives its lock back with it, else every
// later session on its handle would fail to lock.
TEST_F(ServerEngineTest, AFailedConnectFreesTheSessionAndItsLock) {
  // The handler reads this flag by reference, so clearing it later lets the second connect through
  // without a new handler.
  bool FailOpen = true;
  Engine->SetOnSessionManagerEvent([&](TORVServerSessionManagerEventType Type, TORVServerSessionManager*) {
    if (Type == meOpen && FailOpen) throw EORVException(9, u"open refused");
  });
  TFakeServerThread Thread(u"127.0.0.1", 1);
  TORVCommsRequest* Request = ConnectRequest(Thread.GetClientVersion());
  EXPECT_THROW(Engine->ConnectServerSession(Request, &Thread), EORVException);
  // The request stays the caller's when the connect raises, and still has to go back to the
  // transport.
  Wire.Transport().PutRequest(Request);
  EXPECT_EQ(Thread.GetSessionHandle(), 0);
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  FailOpen = false;
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  EXPECT_EQ(Engine->GetSessionCount(), 1);
  EXPECT_TRUE(LockIsFree(Session));
  EXPECT_TRUE(Engine->RemoveServerSession(Session->GetHandle()));
}

TEST_F(ServerEngineTest, AConnectionThatEndsBeforeLoginFreesItsSessionAtOnce) {
  TFakeServerThread Thread(u"127.0.0.1", 1);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  // Copied out because the disconnect frees the session. After that the pointer serves only as an
  // address to compare with those in the events and is not followed.
  const int32_t Handle = Session->GetHandle();
  EXPECT_TRUE(Engine->DisconnectServerSession(Handle));
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  const test::TServerEventList Expected = {
      {meOpen, Session}, {meConnect, Session}, {meDisconnect, Session}, {meClose, Session}};
  EXPECT_EQ(TakeEvents(), Expected);
  EXPECT_EQ(Engine->AcquireServerSession(Handle, false), nullptr);
  // A handle that is gone and the handle 0 both answer false and raise nothing, so a connection
  // may end twice without harm.
  EXPECT_FALSE(Engine->DisconnectServerSession(Handle));
  EXPECT_FALSE(Engine->DisconnectServerSession(0));
  EXPECT_FALSE(Engine->RemoveServerSession(0));
}

// Follows one session over three connections: the first ends, the second finds the session by
// handle and unique ID, and the third takes it over while the second is still attached. What the
// session had, its user and its open database, must last through the changes.
TEST_F(ServerEngineTest, ALoggedInSessionWaitsAndReconnectsOnlyWithItsUniqueID) {
  TFakeServerThread First(u"127.0.0.1", 5);
  First.SetClientSession(u"App:1", u"Main", u"");
  TORVServerUserSessionManager* Session = ConnectClient(First);
  const int32_t Handle = Session->GetHandle();
  Session->Login(test::AdminName, test::AdminPassword);
  // Left open on purpose: finding it again after the reconnect shows that the session was kept and
  // not made anew.
  TORVDatabaseManager* Database = Session->OpenDatabase(ConfigurationDatabaseName, ltShared);
  EXPECT_TRUE(Engine->DisconnectServerSession(Handle));
  EXPECT_EQ(First.CloseCount(), 1);
  EXPECT_EQ(First.GetSessionHandle(), 0);
  EXPECT_EQ(Engine->GetSessionCount(), 1);
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 0);

  // Names that any client can copy never find the session on their own.
  struct TCase {
    const char16_t* UniqueID;
    int32_t Handle;
  };
  const TORVString Right = Session->GetUniqueID();
  // The same ID with its letters raised, for the comparison without regard to case below. Lower
  // and upper case letters lie 32 apart, so 'a' (97) becomes 'A' (65); digits, braces and dashes
  // stay.
  TORVString Upper = Right;
  std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](char16_t C) {
    return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C;
  });
  // The last two cases send the right ID, once with handle 0 and once with the next handle, so the
  // ID alone does not open a session either: both have to match.
  const TCase Refused[] = {{u"", Handle}, {u"{00000000-0000-0000-0000-000000000000}", Handle}, {Right.c_str(), 0},
                           {Right.c_str(), Handle + 1}};
  for (const TCase& Case : Refused) {
    SCOPED_TRACE(StringToUtf8(Case.UniqueID));
    // Same address, thread number and names as the first connection, so that only the handle and
    // the ID are left to tell them apart.
    TFakeServerThread Other(u"127.0.0.1", 5);
    Other.SetClientSession(u"App:1", u"Main", u"");
    Other.SetClientUniqueID(Case.UniqueID);
    EXPECT_FALSE(Engine->ReconnectServerSession(&Other, Case.Handle));
    EXPECT_EQ(Other.GetSessionHandle(), 0);
  }
  EXPECT_FALSE(Session->GetConnected());

  // Comes from another address, which is no bar to the reconnect; the session takes on the new
  // one.
  TFakeServerThread Second(u"10.1.1.1", 6);
  Second.SetClientUniqueID(Upper);  // compared without regard to case
  ASSERT_TRUE(Engine->ReconnectServerSession(&Second, Handle));
  EXPECT_EQ(Second.GetSessionHandle(), Handle);
  EXPECT_EQ(Session->GetThread(), &Second);
  EXPECT_EQ(Session->GetAddress(), u"10.1.1.1");
  EXPECT_EQ(Session->GetCurrentUserName(), test::AdminName);
  EXPECT_TRUE(Session->GetDatabaseManagers().ObjectExists(Database->GetHandle()));
  // Unlike ConnectServerSession, a reconnect does not leave the lock with its caller.
  EXPECT_TRUE(LockIsFree(Session));

  // A reconnect while the older connection still looks alive takes the
  // session over and closes that connection.
  TFakeServerThread Third(u"10.1.1.2", 7);
  Third.SetClientUniqueID(Right);
  ASSERT_TRUE(Engine->ReconnectServerSession(&Third, Handle));
  EXPECT_EQ(Second.CloseCount(), 1);
  EXPECT_EQ(Second.GetSessionHandle(), 0);
  // The older connection's end no longer reaches the session.
  EXPECT_TRUE(Engine->DisconnectServerSession(Handle, &Second));
  // The call above answers true though it changed nothing, because the thread it names is no
  // longer the session's. Without that argument the late end of a replaced connection would detach
  // the client that took its place.
  EXPECT_EQ(Session->GetThread(), &Third);
  EXPECT_TRUE(Engine->RemoveServerSession(Handle));
  EXPECT_EQ(Third.CloseCount(), 1);
  EXPECT_EQ(Engine->GetSessionCount(), 0);
}

// A request that holds the session's lock, reporting progress; with
// Lend it gives the lock up around every report, as a request inside a
// progress callback does. It ends when its progress is cancelled or after
// DeadlineMs.
class TRunningRequest {
 public:
  // The lock is taken on the constructing thread and given up on the new one. It is therefore held
  // for certain when the constructor returns, and the tests count on it not belonging to the
  // thread that took it: a call from the constructing thread must wait like one from elsewhere.
  TRunningRequest(TORVServerUserSessionManager* Session, bool Lend, bool Stoppable, int32_t DeadlineMs)
      : FSession(Session) {
    FSession->Lock(ORVInfiniteWait);
    // The parameters are captured by value, as the thread runs on after the constructor has
    // returned.
    FThread = std::thread([=, this] {
      FSession->StartProgress();
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
      while (std::chrono::steady_clock::now() < Deadline) {
        if (Lend) {
          // The update marks go outside the unlock and the lock, so that the session knows a
          // request is still under way during the moment in which its lock is free.
          FSession->BeginProgressUpdate();
          FSession->Unlock();
          Sleep(1);
          FSession->Lock(ORVInfiniteWait);
          FSession->EndProgressUpdate();
        } else {
          Sleep(1);
        }
        // DoProgress answers false once the request is cancelled. Without Stoppable it is never
        // asked, so the request holds on until its deadline whatever others want of it.
        if (Stoppable && !FSession->DoProgress(50)) {
          // Set before the lock is given up, so whoever waited for the request to let go finds it
          // set.
          Cancelled = true;
          break;
        }
      }
      FSession->EndProgress();
      FSession->Unlock();
    });
  }
  // Waits for the thread, which unlocks as its last act. After the scope of a TRunningRequest the
  // lock is free again, and the tests close that scope before they go on with the session.
  ~TRunningRequest() { FThread.join(); }
  std::atomic<bool> Cancelled{false};

 private:
  TORVServerUserSessionManager* FSession;
  std::thread FThread;
};

TEST_F(ServerEngineTest, AReconnectCancelsTheRequestThatHoldsTheSession) {
  // With Lend the lock is free for a moment at each report. The reconnect must still not slip in
  // there and return while the request is running, so the check is the same for both ways.
  for (bool Lend : {false, true}) {
    SCOPED_TRACE(Lend ? "inside a progress callback" : "holding the lock");
    TFakeServerThread First(u"127.0.0.1", 1);
    TORVServerUserSessionManager* Session = ConnectClient(First);
    Session->Login(test::AdminName, test::AdminPassword);
    TFakeServerThread Second(u"127.0.0.1", 2);
    Second.SetClientUniqueID(Session->GetUniqueID());
    {
      // The request locks the session before the reconnect looks.
      TRunningRequest Request(Session, Lend, true, 20000);
      EXPECT_TRUE(Engine->ReconnectServerSession(&Second, Session->GetHandle()));
      // Tells a cancel from a mere wait: a request that ran out its 20000 ms would leave this
      // false, even though the reconnect then got the lock.
      EXPECT_TRUE(Request.Cancelled);
    }
    EXPECT_EQ(Session->GetThread(), &Second);
    EXPECT_EQ(First.CloseCount(), 1);
    EXPECT_TRUE(Engine->RemoveServerSession(Session->GetHandle()));
  }
}

TEST_F(ServerEngineTest, AReconnectFailsWith506WhenTheLockStaysTaken) {
  // Short against the 1500 ms for which the request holds the lock: the reconnect and the
  // disconnect each wait 200 in turn, and the lock is still taken after both.
  Engine->SetSessionLockWait(200);
  TFakeServerThread First(u"127.0.0.1", 1);
  TORVServerUserSessionManager* Session = ConnectClient(First);
  Session->Login(test::AdminName, test::AdminPassword);
  TFakeServerThread Second(u"127.0.0.1", 2);
  Second.SetClientUniqueID(Session->GetUniqueID());
  {
    TRunningRequest Request(Session, false, false, 1500);
    try {
      Engine->ReconnectServerSession(&Second, Session->GetHandle());
      // Reached only if the reconnect returned; the message names the missing error.
      ADD_FAILURE() << "no 506";
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), 506);
      EXPECT_EQ(E.ErrorMsg(), u"Cannot lock the session manager (ID: " + IntToString(Session->GetHandle()) + u")");
    }
    // A disconnect or removal meanwhile waits as long, then logs its 506.
    EXPECT_TRUE(Engine->DisconnectServerSession(Session->GetHandle()) == false);
  }
  // The request has ended by now. Neither failed call changed the session, which still has its
  // first thread and can be removed as usual.
  EXPECT_EQ(Session->GetThread(), &First);
  // The two calls fail differently: the reconnect raises its 506, while the disconnect answers
  // false and leaves the error only in the log.
  EXPECT_TRUE(HasEvent(ServerLog(), LogCategoryError, fcDisconnectSession, 506));
  EXPECT_TRUE(Engine->RemoveServerSession(Session->GetHandle()));
}

// Disconnected, logged-in client sessions as the dead-session pass meets
// them.
class DeadSessionTest : public ServerEngineTest {
 protected:
  // Count sessions, each disconnected at the given second.
  std::vector<TORVServerUserSessionManager*> DeadSessions(const std::vector<int64_t>& DisconnectedAt) {
    // Each session logs in first, as one without a login would be freed by its disconnect. Now is
    // set just before the disconnect, so that this is the time its age is counted from. On return
    // Now stands at the last second given, and the caller sets the time of the pass.
    std::vector<TORVServerUserSessionManager*> Result;
    for (int64_t Second : DisconnectedAt) {
      Threads.push_back(std::make_unique<TFakeServerThread>(u"127.0.0.1", static_cast<int32_t>(Result.size() + 1)));
      TORVServerUserSessionManager* Session = ConnectClient(*Threads.back());
      Session->Login(test::AdminName, test::AdminPassword);
      Now = Second * 1000;
      EXPECT_TRUE(Engine->DisconnectServerSession(Session->GetHandle()));
      Result.push_back(Session);
    }
    return Result;
  }
  // The live client sessions by rising handle. They are asked for without locking, so a busy
  // session is listed too and no lock is left behind; the log and job sessions do not show, as the
  // engine does not name them here. Handles from 64 up would be missed.
  std::vector<int32_t> Handles() {
    std::vector<int32_t> Result;
    for (int32_t Handle = 1; Handle < 64; ++Handle)
      if (Engine->AcquireServerSession(Handle, false) != nullptr) Result.push_back(Handle);
    return Result;
  }
  // Owned by the fixture so that each thread outlives the connect and disconnect of its session.
  std::vector<std::unique_ptr<TFakeServerThread>> Threads;
};

// Sessions are taken by rising handle and kept while they are young enough and the count is not
// full. With a count of 1 and an expiration of 300 at second 1000, the one detached at 900 is 100
// old and stays, the one at 600 is 400 old and goes, and the one at 950 goes because the count is
// full.
TEST_F(DeadSessionTest, ThePassKeepsTheFirstSessionsUnlessTooOldAndPassesBusyOnesOver) {
  struct TCase {
    const char* Name;
    int32_t MaxDeadSessions;
    int32_t Expiration;
    std::vector<int64_t> DisconnectedAt;  // seconds; the pass runs at second 1000
    int32_t Busy;                         // index of a session held locked, or -1
    std::vector<int32_t> Kept;            // indexes
  };
  // In the third case the ages are 400, 300 and 200 against an expiration of 300: the one exactly
  // 300 old is kept. An expiration of 0 means no limit, as sessions nearly 1000 seconds old stay.
  const TCase Cases[] = {
      {"the count removes the highest handle", 2, 0, {10, 20, 30}, -1, {0, 1}},
      {"no age limit", 64, 0, {1, 2, 3}, -1, {0, 1, 2}},
      {"older than the expiration, not as old", 64, 300, {600, 700, 800}, -1, {1, 2}},
      {"age and count together", 1, 300, {900, 600, 950}, -1, {0}},
      {"a busy session is passed over", 1, 0, {10, 20, 30}, 0, {0, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Engine->SetMaxDeadSessions(Case.MaxDeadSessions);
    Engine->SetDeadSessionExpiration(Case.Expiration);
    const std::vector<TORVServerUserSessionManager*> Sessions = DeadSessions(Case.DisconnectedAt);
    std::vector<int32_t> All, Kept;
    for (TORVServerUserSessionManager* Session : Sessions) All.push_back(Session->GetHandle());
    // The table gives indexes because the handles are known only once the sessions are made.
    for (int32_t Index : Case.Kept) Kept.push_back(All[static_cast<size_t>(Index)]);
    // Set after DeadSessions, which moves the clock to each disconnect.
    Now = 1000 * 1000;
    {
      // A holder that cannot be cancelled keeps the lock throughout the pass. Its session stays
      // but is not counted: with a count of 1, index 1 is still kept and only index 2 is freed.
      // The block ends the holder before the sessions are looked at and removed.
      std::unique_ptr<TRunningRequest> Holder;
      if (Case.Busy >= 0)
        Holder = std::make_unique<TRunningRequest>(Sessions[static_cast<size_t>(Case.Busy)], false, false, 1600);
      Engine->CheckForDeadServerUserSessionManagers();
    }
    EXPECT_EQ(Handles(), Kept);
    // The freed handles' locks came free with their sessions: new
    // sessions take the handles and lock them at once.
    std::vector<TORVServerUserSessionManager*> Next;
    std::vector<int32_t> Freed, Taken;
    for (int32_t Handle : All)
      if (std::find(Kept.begin(), Kept.end(), Handle) == Kept.end()) Freed.push_back(Handle);
    // As many new sessions as were freed must get just those handles, in the same order. A handle
    // whose lock had stayed taken would show up here.
    for (size_t K = 0; K < Freed.size(); ++K) {
      Next.push_back(CreateSessionManager<TORVServerUserSessionManager>(Engine.get(), true, true));
      Taken.push_back(Next.back()->GetHandle());
    }
    EXPECT_EQ(Taken, Freed);
    for (TORVServerUserSessionManager* Session : Next) {
      // These sessions hold their locks, so freeing them has to give the locks back; the next case
      // makes its sessions on the same handles.
      Session->SetReleaseLockOnFree(true);
      FreeSessionManager(Session);
    }
    // The engine is shared by all the cases, and a session left over would count against the next
    // case's limit.
    for (int32_t Handle : Kept) EXPECT_TRUE(Engine->RemoveServerSession(Handle));
    Threads.clear();
  }
}

// The pass visits the sessions detached now: one that came back is left
// alone until it detaches again, and a handle freed and taken by a session
// that detaches in its turn is met again.
TEST_F(DeadSessionTest, ThePassMeetsEverySessionDetachedNowAndNoAttachedOne) {
  // With a count of 0 each detached session is one too many, so whatever outlives the pass was
  // attached at the time.
  Engine->SetMaxDeadSessions(0);
  const std::vector<TORVServerUserSessionManager*> Dead = DeadSessions({10, 20});
  TORVServerUserSessionManager* Back = Dead[0];
  TFakeServerThread Again(u"127.0.0.1", 9);
  Again.SetClientUniqueID(Back->GetUniqueID());
  ASSERT_TRUE(Engine->ReconnectServerSession(&Again, Back->GetHandle()));
  // Kept as a number, since the removal on the next line frees the session that Dead[1] points to.
  const int32_t Reused = Dead[1]->GetHandle();
  ASSERT_TRUE(Engine->RemoveServerSession(Reused));
  ASSERT_EQ(DeadSessions({30})[0]->GetHandle(), Reused);
  // Never detached and never logged in: being without a user does not make a session dead while
  // its connection lasts.
  TFakeServerThread Live(u"127.0.0.1", 10);
  TORVServerUserSessionManager* Attached = ConnectClient(Live);
  Now = 1000 * 1000;
  Engine->CheckForDeadServerUserSessionManagers();
  EXPECT_EQ(Handles(), (std::vector<int32_t>{Back->GetHandle(), Attached->GetHandle()}));
  // The session had a login, so this only detaches it, and it takes the second pass to free it.
  ASSERT_TRUE(Engine->DisconnectServerSession(Back->GetHandle()));
  Engine->CheckForDeadServerUserSessionManagers();
  EXPECT_EQ(Handles(), std::vector<int32_t>{Attached->GetHandle()});
  EXPECT_TRUE(Engine->RemoveServerSession(Attached->GetHandle()));
}

// Two kinds of failure: one within a single session's close, after which the pass goes on to the
// next, and one in the walk itself, which ends it. Both are found in the log under different
// function codes.
TEST_F(DeadSessionTest, ThePassLogsItsFailuresAndRaisesNothing) {
  Engine->SetMaxDeadSessions(0);
  DeadSessions({10, 20});
  // A session whose close fails is still freed; the pass goes on.
  Engine->SetOnSessionManagerEvent([](TORVServerSessionManagerEventType Type, TORVServerSessionManager*) {
    if (Type == meClose) throw EORVException(77, u"close refused");
  });
  EXPECT_NO_THROW(Engine->CheckForDeadServerUserSessionManagers());
  EXPECT_TRUE(Handles().empty());
  std::vector<TServerLogEvent> Log = ServerLog();
  // Two sessions were detached, so the refused close must be logged twice; a count of 1 would mean
  // that the first failure had stopped the pass.
  EXPECT_EQ(std::count(Log.begin(), Log.end(), TServerLogEvent{LogCategoryError, fcCloseSession, 77, u"close refused"}),
            2);
  // Taken off again, as the handler would refuse the close of the sessions still to come as well.
  Engine->SetOnSessionManagerEvent(nullptr);

  // A failure of the walk itself.
  Engine->SetDeadSessionExpiration(300);
  Engine->SetMaxDeadSessions(64);
  DeadSessions({10});
  // Put in only after the session has been detached, so that the pass is the one to meet the
  // failing clock.
  Engine->SetClock([]() -> int64_t { throw EORVException(78, u"no clock"); });
  EXPECT_NO_THROW(Engine->CheckForDeadServerUserSessionManagers());
  Log = ServerLog();
  EXPECT_EQ(Log.back(), (TServerLogEvent{LogCategoryError, fcCheckForDeadServerSessions, 78, u"no clock"}));
  // The session it was looking at was left unlocked.
  ASSERT_EQ(Handles().size(), 1u);
  EXPECT_TRUE(LockIsFree(Engine->AcquireServerSession(Handles()[0], false)));
  // Gives the engine its working clock back before the fixture takes it down.
  Engine->SetClock([this] { return Now.load(); });
}

// The test never calls the pass itself. It shortens the timer's interval and then polls until the
// detached session is gone, as the pass runs on another thread.
TEST_F(ServerEngineTest, TheTimerRunsThePass) {
  Engine->SetMaxDeadSessions(0);
  TFakeServerThread Thread(u"127.0.0.1", 1);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  Session->Login(test::AdminName, test::AdminPassword);
  Engine->DisconnectServerSession(Session->GetHandle());
  EXPECT_EQ(Engine->GetSessionCount(), 1);
  Engine->GetDeadSessionTimer().SetInterval(20);
  EXPECT_TRUE(test::TTestListener::WaitUntil([&] { return Engine->GetSessionCount() == 0; }));
}

TEST_F(ServerEngineTest, RequestsFindTheSessionsObjectsByHandleOnly) {
  TFakeServerThread Thread(u"127.0.0.1", 1);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  Session->Login(test::AdminName, test::AdminPassword);
  // What the session opens for itself is no client's to name; each open
  // for the client is one hold, and the last close for it ends the name.
  TORVDatabaseManager* Database = Session->OpenDatabase(ConfigurationDatabaseName, ltShared);
  // The database is open, yet not by the client's request, so its handle finds nothing.
  EXPECT_EQ(Session->FindDatabaseManager(Database->GetHandle()), nullptr);
  for (int32_t Opens = 0; Opens < 2; ++Opens)
    EXPECT_EQ(Session->OpenClientDatabase(ConfigurationDatabaseName, ltShared), Database);
  // The lookup comes before each close: it succeeds with two holds and with one, and fails below
  // once there are none.
  for (int32_t Closes = 0; Closes < 2; ++Closes) {
    EXPECT_EQ(Session->FindDatabaseManager(Database->GetHandle()), Database);
    Session->CloseClientDatabase(*Database);
  }
  EXPECT_EQ(Session->FindDatabaseManager(Database->GetHandle()), nullptr);
  // The session's own open is still there.
  EXPECT_TRUE(Database->GetOpened());
  // Zero, a negative number, numbers far beyond those in use and the neighbour of a real handle
  // all answer null for each kind of object, and none of them raises.
  for (int32_t Handle : {0, -1, 4095, 1 << 30, Database->GetHandle() + 1}) {
    SCOPED_TRACE(Handle);
    EXPECT_EQ(Session->FindDatabaseManager(Handle), nullptr);
    EXPECT_EQ(Session->FindStoreManager(Handle), nullptr);
    EXPECT_EQ(Session->FindStatementManager(Handle), nullptr);
    EXPECT_EQ(Session->FindProcedureManager(Handle), nullptr);
    EXPECT_EQ(Session->FindScriptManager(Handle), nullptr);
    EXPECT_EQ(Session->FindCursor(Handle), nullptr);
  }
  // The engine names only client sessions to requests.
  EXPECT_EQ(Engine->AcquireServerSession(Engine->GetJobSessionManager()->GetHandle(), false), nullptr);
  EXPECT_EQ(Engine->AcquireServerSession(Session->GetHandle(), false), Session);
  EXPECT_EQ(Engine->AcquireServerSession(0, true), nullptr);
  // With true the session comes back locked and the caller has to unlock it; the calls before this
  // one took no lock.
  TORVServerUserSessionManager* Locked = Engine->AcquireServerSession(Session->GetHandle(), true);
  EXPECT_EQ(Locked, Session);
  EXPECT_FALSE(LockIsFree(Session));
  Locked->Unlock();
}

// Messages pass through whatever thread Initialize last gave the procedure. Those sent before the
// first Initialize are dropped, which is why the lists below hold one entry each.
TEST_F(ServerEngineTest, AServerProcedureTalksToItsClientThroughItsThread) {
  TORVServerEngineManagerProcedure Procedure(Engine.get());
  bool Continue = true;
  Procedure.SendProgress(10, Continue);  // no thread yet: nothing
  Procedure.SendStatusMessage(u"lost");
  TFakeServerThread Thread(u"127.0.0.1", 1);
  Procedure.Initialize(u"Proc1", &Thread);
  EXPECT_EQ(Procedure.GetName(), u"Proc1");
  Procedure.GetParamValues()->CreateNew();
  // The thread's answer comes back through the Continue argument, which is how a client stops a
  // running procedure.
  Thread.SetContinue(false);
  Procedure.SendProgress(40, Continue);
  EXPECT_FALSE(Continue);
  Procedure.SendStatusMessage(u"status");
  Procedure.SendLogMessage(u"log");
  EXPECT_EQ(Thread.Progress(), std::vector<int32_t>{40});
  EXPECT_EQ(Thread.StatusMessages(), std::vector<TORVString>{u"status"});
  EXPECT_EQ(Thread.LogMessages(), std::vector<TORVString>{u"log"});
  // A second Initialize makes the object ready for another call: the parameter made above is gone,
  // and the list has the engine's character set.
  Procedure.Initialize(u"Proc2", nullptr);
  EXPECT_EQ(Procedure.GetParamValues()->GetCount(), 0);
  EXPECT_EQ(Procedure.GetParamValues()->GetCharacterSet(), Engine->GetSettings().GetCharacterSet());
}

TEST_F(ServerEngineTest, SessionStatementsRefuseTheirOwnHandleAndUnknownOnes) {
  TFakeServerThread Thread(u"127.0.0.1", 1), OtherThread(u"127.0.0.1", 2);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  TORVServerUserSessionManager* Other = ConnectClient(OtherThread);
  const int32_t Own = Session->GetHandle();
  const int32_t Unknown = 999;
  struct TCase {
    bool Remove;
    int32_t Handle;
    int32_t Code;
    TORVString Message;
  };
  // The session's own handle has an error of its own. A log session's handle gets the same answer
  // as a number that was never given out, so the reply does not tell that such a session exists.
  const TCase Cases[] = {
      {false, Own, 1108, u"The current session ID " + IntToString(Own) + u" cannot be disconnected or removed"},
      {true, Own, 1108, u"The current session ID " + IntToString(Own) + u" cannot be disconnected or removed"},
      {false, Unknown, 1107, u"The session ID 999 is no longer present on the server"},
      {true, Unknown, 1107, u"The session ID 999 is no longer present on the server"},
      // The log and job sessions are no client's to remove.
      {true, Engine->GetLogSessionManager()->GetHandle(), 1107,
       u"The session ID " + IntToString(Engine->GetLogSessionManager()->GetHandle()) +
           u" is no longer present on the server"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Handle);
    try {
      if (Case.Remove)
        Session->RemoveServerSession(Case.Handle);
      else
        Session->DisconnectServerSession(Case.Handle);
      ADD_FAILURE() << "nothing raised";
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Code);
      EXPECT_EQ(E.ErrorMsg(), Case.Message);
    }
  }
  // A removal also closes the other client's connection. The count of 1 left is this session; the
  // log and job sessions are not part of it.
  Session->RemoveServerSession(Other->GetHandle());
  EXPECT_EQ(OtherThread.CloseCount(), 1);
  EXPECT_EQ(Engine->GetSessionCount(), 1);
}

TEST_F(ServerEngineTest, ServerSessionStatementsAndTableThroughSQL) {
  TFakeServerThread Thread(u"10.0.0.5", 1, true), OtherThread(u"10.0.0.6", 2);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  TORVServerUserSessionManager* Other = ConnectClient(OtherThread);
  Session->Login(test::AdminName, test::AdminPassword);
  Other->Login(test::AdminName, test::AdminPassword);
  // Detached but logged in, so it stays in the table below as a row with Connected FALSE and its
  // last address.
  EXPECT_TRUE(Engine->DisconnectServerSession(Other->GetHandle()));
  const std::string Own = std::to_string(Session->GetHandle());
  const std::string Others = std::to_string(Other->GetHandle());
  EXPECT_EQ(ConfigRows(*Session, "SELECT ID, Connected, Encrypted, IPAddress FROM ServerSessions "
                                 "WHERE Created IS NOT NULL AND LastConnected IS NOT NULL ORDER BY ID"),
            (std::vector<std::string>{Own + "|TRUE|TRUE|10.0.0.5", Others + "|FALSE|FALSE|10.0.0.6"}));

  struct TCase {
    std::string Sql;
    int32_t Code;
  };
  // The statements must end in the same codes as the methods called directly in the test before.
  const TCase Cases[] = {{"DISCONNECT SERVER SESSION " + Own, 1108},
                         {"REMOVE SERVER SESSION " + Own, 1108},
                         {"DISCONNECT SERVER SESSION 999", 1107},
                         {"REMOVE SERVER SESSION 999", 1107}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    try {
      ConfigRows(*Session, Case.Sql);
      ADD_FAILURE() << "nothing raised";
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), Case.Code);
    }
  }
  ConfigRows(*Session, "REMOVE SERVER SESSION " + Others);
  EXPECT_EQ(Engine->GetSessionCount(), 1);

  Session->Logout();
  test::AddUser(*Session, u"Bob");
  Session->Login(u"Bob", u"secret");
  // To a user who is no administrator the table is empty; the query itself does not fail, and not
  // even his own session is shown.
  EXPECT_EQ(ConfigRows(*Session, "SELECT * FROM ServerSessions"), test::TRowLines{});
}

// Handles are small numbers: a user other than an administrator ends
// only sessions of its own user, and every other attempt is the missing
// privilege error, whichever the statement.
TEST_F(ServerEngineTest, OnlyAnAdministratorOrTheSameUserEndsAServerSession) {
  // Bob and BobAgain log in under names that differ only in letter case, so for the rule they are
  // one user; Carol is a stranger to them.
  TFakeServerThread BobThread(u"10.0.0.5", 1), CarolThread(u"10.0.0.6", 2), BobAgainThread(u"10.0.0.7", 3),
      AdminThread(u"10.0.0.8", 4);
  TORVServerUserSessionManager* Bob = ConnectClient(BobThread);
  TORVServerUserSessionManager* Carol = ConnectClient(CarolThread);
  TORVServerUserSessionManager* BobAgain = ConnectClient(BobAgainThread);
  TORVServerUserSessionManager* Admin = ConnectClient(AdminThread);
  test::AddUser(*Bob, u"Bob");
  test::AddUser(*Carol, u"Carol");
  test::AddUser(*BobAgain, u"bob");
  Bob->Login(u"Bob", u"secret");
  Carol->Login(u"Carol", u"secret");
  BobAgain->Login(u"bob", u"secret");
  Admin->Login(test::AdminName, test::AdminPassword);
  const std::string CarolHandle = std::to_string(Carol->GetHandle());
  for (const char* Statement : {"DISCONNECT SERVER SESSION ", "REMOVE SERVER SESSION "}) {
    SCOPED_TRACE(Statement);
    try {
      ConfigRows(*Bob, Statement + CarolHandle);
      ADD_FAILURE() << "nothing raised";
    } catch (const EORVException& E) {
      // The session exists, yet the error is the one for the privilege, and it names the
      // statement's target. The count after it shows that Carol's session is still there.
      EXPECT_EQ(E.ErrorCode(), ORV_PRIVILEGE_ERROR.Code);
      EXPECT_NE(E.ErrorMsg().find(u"SERVER SESSION " + Utf8ToString(CarolHandle)), TORVString::npos)
          << StringToUtf8(E.ErrorMsg());
    }
    EXPECT_EQ(Engine->GetSessionCount(), 4);
  }
  // A session nobody is logged in on is nobody's own.
  TFakeServerThread AnonymousThread(u"10.0.0.9", 5);
  TORVServerUserSessionManager* Anonymous = ConnectClient(AnonymousThread);
  // Having no user does not make it open to all: Bob is refused, and the administrator on the next
  // line is not.
  EXPECT_THROW(ConfigRows(*Bob, "REMOVE SERVER SESSION " + std::to_string(Anonymous->GetHandle())), EORVException);
  ConfigRows(*Admin, "REMOVE SERVER SESSION " + std::to_string(Anonymous->GetHandle()));

  // The same user, in another letter case, ends its own other session.
  ConfigRows(*Bob, "DISCONNECT SERVER SESSION " + std::to_string(BobAgain->GetHandle()));
  // The disconnect closes the connection but keeps the logged-in session, so the removal that
  // follows still finds it.
  EXPECT_EQ(BobAgainThread.CloseCount(), 1);
  ConfigRows(*Bob, "REMOVE SERVER SESSION " + std::to_string(BobAgain->GetHandle()));
  ConfigRows(*Admin, "REMOVE SERVER SESSION " + CarolHandle);
  EXPECT_EQ(CarolThread.CloseCount(), 1);
  // Bob and the administrator are left: of five sessions, the anonymous one, BobAgain and Carol
  // have been removed.
  EXPECT_EQ(Engine->GetSessionCount(), 2);
}

// The fixture's engine is already listening, so the test begins with a stop. The up time is -1
// while the server is stopped and otherwise whole seconds, rounded down: 7002500 - 7000000 is 2500
// ms, which gives 2.
TEST_F(ServerEngineTest, StartAndStopAreLoggedAndUpTimeCountsFromTheStart) {
  Engine->StopServer();
  EXPECT_EQ(Engine->UpTime(), -1);
  Now = 7000000;
  Engine->StartServer();
  Now = 7002500;
  EXPECT_EQ(Engine->UpTime(), 2);
  Engine->StartServer();  // listening already: nothing
  EXPECT_EQ(Engine->UpTime(), 2);
  Engine->StopServer();
  Engine->StopServer();
  EXPECT_EQ(Engine->UpTime(), -1);
  // Six calls and the fixture's own start leave four events, because the second start and the
  // second stop in a row do nothing and log nothing.
  std::vector<TServerLogEvent> Expected = {{LogCategoryInformation, fcStartServer, 0, u""},
                                        {LogCategoryInformation, fcStopServer, 0, u""},
                                        {LogCategoryInformation, fcStartServer, 0, u""},
                                        {LogCategoryInformation, fcStopServer, 0, u""}};
  EXPECT_EQ(ServerLog(), Expected);
}

TEST_F(ServerEngineTest, StartingOnABusyPortRaisesAndLogs505) {
  test::TTestListener Busy(1);
  Busy.Listen();
  // Stopped before the port is changed, so that the start below has to listen on the new one.
  Engine->StopServer();
  Engine->SetPort(Busy.Port());
  try {
    Engine->StartServer();
    ADD_FAILURE() << "no 505";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 505);
    // The search from the back with position 0 can match only at the start, so this compares how
    // the message begins. The reason within the parentheses is left out of the comparison.
    EXPECT_EQ(E.ErrorMsg().rfind(u"The Orvenmark server cannot be started (", 0), 0u) << StringToUtf8(E.ErrorMsg());
    const std::vector<TServerLogEvent> Log = ServerLog();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), (TServerLogEvent{LogCategoryError, fcStartServer, 505, E.ErrorMsg()}));
  }
  EXPECT_EQ(Engine->UpTime(), -1);

  // An open that cannot listen undoes itself and stays closed.
  Engine->Close();
  EXPECT_THROW(Engine->Open(), EORVException);
  EXPECT_FALSE(Engine->GetOpened());
  EXPECT_EQ(Engine->GetLogSessionManager(), nullptr);
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  // Port 0 lets the system choose a free one, so this open does not meet the busy port again.
  Engine->SetPort(0);
  Engine->Open();
  const std::vector<TServerLogEvent> Log = ServerLog();
  // One 505 from StartServer and one from the failed Open. The second is still in the log although
  // that open undid itself.
  EXPECT_EQ(std::count_if(Log.begin(), Log.end(),
                          [](const TServerLogEvent& Event) { return Event.Function == fcStartServer && Event.Error == 505; }),
            2);
}

// Counts the threads asked of it and gives the listener echo threads in place of the server's own.
// The count is atomic because the test polls it while connections are being taken.
class TCountingFactory : public TORVServerThreadFactory {
 public:
  explicit TCountingFactory(std::atomic<int32_t>& Made) : FMade(Made) {}
  TORVServerClientThread* CreateServerThread(TORVServerEngineManager*, TORVServerSocketWrapper* Wrapper) override {
    ++FMade;
    return new test::TEchoThread(Wrapper);
  }

 private:
  std::atomic<int32_t>& FMade;
};

TEST_F(ServerEngineTest, TheListenerTakesItsThreadsFromTheOwnersFactory) {
  std::atomic<int32_t> Made{0};
  // The factory is changed while the engine is closed, so that the listener started by Open uses
  // it from its first connection.
  Engine->Close();
  Engine->SetServerThreadFactory(std::make_unique<TCountingFactory>(Made));
  Engine->Open();
  test::TWireEnd Client;
  // Asked of the listening socket, which knows the real port even where the engine was given 0.
  Client.Connect(static_cast<uint16_t>(Engine->GetServerSocket().GetSocketWrapper()->GetLocalPort()));
  EXPECT_TRUE(test::TTestListener::WaitUntil([&] { return Made.load() == 1; }));
  Client.Close();
}

// Closing stops the listener and the timer before any session goes, so
// that no thread reaches a session being freed.
TEST_F(ServerEngineTest, FreeingAnOpenEngineStopsItsListenerBeforeItsSessions) {
  TFakeServerThread Thread(u"127.0.0.1", 1);
  ConnectClient(Thread)->Login(test::AdminName, test::AdminPassword);
  // Both start with the opposite of what is expected, so the checks also fail if the logout event
  // never comes.
  int64_t UpTimeAtClose = 0;
  bool TimerAtClose = true;
  // A plain pointer, because reset() empties Engine before it destroys the object, and the handler
  // runs during that destruction.
  TORVServerEngineManager* Server = Engine.get();
  Server->SetOnSessionManagerEvent([&](TORVServerSessionManagerEventType Type, TORVServerSessionManager*) {
    // Freeing a session logs it out.
    if (Type != meLogout) return;
    UpTimeAtClose = Server->UpTime();
    TimerAtClose = Server->GetDeadSessionTimer().GetRunning();
  });
  Engine.reset();
  EXPECT_EQ(UpTimeAtClose, -1);
  EXPECT_FALSE(TimerAtClose);
}

// Raises the event directly, without a client or a password check. The handler answers through its
// AllowLogin reference, and the string it builds shows that user, address and thread number arrive
// in their places.
TEST_F(ServerEngineTest, TheOwnerMayRefuseALogin) {
  TORVString Seen;
  Engine->SetOnSessionManagerLoginEvent([&](const TORVString& UserName, const TORVString&, const TORVString& Address,
                                            const TORVString&, int32_t ThreadID, TORVCurrency, int32_t,
                                            bool& AllowLogin) {
    Seen = UserName + u"@" + Address + u"#" + IntToString(ThreadID);
    AllowLogin = false;
  });
  bool Allowed = true;
  Engine->DoSessionManagerLoginEvent(u"Bob", u"pw", u"127.0.0.7", u"App", 31, TORVCurrency::FromScaled(23800), 2,
                                     Allowed);
  EXPECT_FALSE(Allowed);
  EXPECT_EQ(Seen, u"Bob@127.0.0.7#31");
}

TEST_F(ServerEngineTest, OneClientsLifeRaisesItsEventsInOrderAndLogsItsIdentity) {
  TFakeServerThread Thread(u"127.0.0.7", 31, true, TORVCurrency::FromScaled(22000), 4);
  TORVServerUserSessionManager* Session = ConnectClient(Thread);
  Session->Login(test::AdminName, test::AdminPassword);
  const int32_t Handle = Session->GetHandle();
  // Removing a session that is still logged in and connected runs through all the steps of its
  // end: logout, disconnect, then close.
  EXPECT_TRUE(Engine->RemoveServerSession(Handle));
  const test::TServerEventList Expected = {{meOpen, Session},   {meConnect, Session},    {meLogin, Session},
                                           {meLogout, Session}, {meDisconnect, Session}, {meClose, Session}};
  EXPECT_EQ(TakeEvents(), Expected);

  TORVLogManager& Log = *Engine->GetLogSessionManager()->GetLogManager();
  TORVLogEvent Event(&Log);
  std::vector<int32_t> Functions;
  Log.BeginRead();
  for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
    // The log also holds the events of the engine's own sessions, so only those with this handle
    // and this client's process name are looked at.
    if (Event.GetSessionID() != Handle || Event.GetProcessName() != u"Client:1") continue;
    Functions.push_back(Event.GetFunctionCode());
    EXPECT_EQ(Event.GetAddress(), u"127.0.0.7");
    EXPECT_EQ(Event.GetThreadID(), 31);
    if (Event.GetFunctionCode() == fcConnectSession || Event.GetFunctionCode() == fcDisconnectSession) {
      EXPECT_EQ(Event.GetVersion(), TORVCurrency::FromScaled(22000));
      EXPECT_EQ(Event.GetBuild(), 4);
    }
  }
  Log.EndRead();
  // Six events were raised but four are logged: the open and the close of the session leave no
  // entry when they succeed.
  const std::vector<int32_t> ExpectedFunctions = {fcConnectSession, fcLoginToSession, fcLogoutFromSession,
                                                  fcDisconnectSession};
  EXPECT_EQ(Functions, ExpectedFunctions);
}

}  // namespace
}  // namespace orv
