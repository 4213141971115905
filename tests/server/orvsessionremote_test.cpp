/*
 * Runs the session component against a real test server and checks that remote sessions behave
 * like local ones where they should, and what happens when the connection is cut or the server
 * stays silent. The fixture starts the server in SetUp and can place a proxy in front of it, while
 * the sessions live in the client engine. Requests go from a session through its remote session
 * manager to the server, whose procedure event calls the Handler that a test has assigned.
 * Handlers capture test locals by reference, so the tests free or close their sessions before
 * those locals go away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <atomic>
#include <chrono>

#include "base/orvfunccode.h"
#include "core/orvsessionmgr.h"
#include "core/orvparam.h"
#include "net/orvremotesession.h"
#include "net/orvserverprocedure.h"
#include "server/orvcomperror.h"
#include "server/orvdberror.h"
#include "server/orvdatabase.h"
#include "server/orvsession.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/server/orvsessiontest.h"
#include "tests/support/orvtestproxy.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwatchdog.h"

namespace orv {
namespace {

// The component layer's client engine talks to a server of its own folder.
class RemoteSessionComponent : public test::SessionComponentTest {
 protected:
  void SetUp() override {
    SessionComponentTest::SetUp();
    const TORVString ServerFolder = FolderName() + u"server/";
    std::filesystem::create_directories(StringToUtf8(ServerFolder));
    Server = std::make_unique<test::TTestServer>(ServerFolder, [this](TORVServerEngineManager& Engine,
                                                                       TORVServerDispatch&) {
      // The event looks at Handler at the time of the call, so a test can assign it after SetUp
      // has started the server. With no Handler assigned, a procedure call does nothing.
      Engine.SetOnServerEngineManagerProcedureEvent([this](TORVServerEngineManagerProcedure* Procedure) {
        if (Handler) Handler(*Procedure);
      });
    });
  }
  // Takes things down from the client towards the server: the engine goes first, so that its
  // sessions can still log out through a living proxy and server. The proxy goes next, because it
  // forwards to the server's port.
  void TearDown() override {
    FreeEngine();
    Proxy.reset();
    Server.reset();
    SessionComponentTest::TearDown();
  }

  // Type and port are set while the session is still closed, since an open session refuses a new
  // port.
  TORVSession* NewRemoteSession(const TORVString& Name) {
    TORVSession* Session = NewSession(Name);
    Session->SetSessionType(stRemote);
    Session->SetRemotePort(Server->Port());
    return Session;
  }

  // A remote session that reaches the server through a proxy that cuts
  // connections when told.
  TORVSession* NewProxiedSession(const TORVString& Name) {
    // There is room for one proxy, and a new one destroys the old. A session that still uses the
    // previous proxy has to be freed before this is called again.
    Proxy = std::make_unique<test::TTestProxy>(Server->Port());
    TORVSession* Session = NewRemoteSession(Name);
    // Replaces the server's own port that NewRemoteSession has just set, so all traffic passes the
    // proxy.
    Session->SetRemotePort(Proxy->Port());
    return Session;
  }

  // Creates the database "Sales" on the server with a table t holding one
  // row n = 0, and opens it as the component "db" of Session.
  TORVDatabase* OpenSales(TORVSession& Session) {
    OnConfiguration(Session, "CREATE DATABASE \"Sales\" PATH '" + NewFolder("server/sales") + "'");
    // The database is created under the session, and callers release it by freeing the session,
    // not by a Free of its own.
    auto* Database = new TORVDatabase(&Session);
    Database->SetDatabaseName(u"db");
    Database->SetDatabase(u"Sales");
    Database->Open();
    test::StatementText(*Database->GetHandle(), "CREATE TABLE t (n INTEGER)");
    test::StatementText(*Database->GetHandle(), "INSERT INTO t (n) VALUES (0)");
    return Database;
  }

  // Lets a connection cut between two requests reach the client's socket.
  static void LetCutArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  // TearDown resets the proxy and the server explicitly. Plain member destruction runs in reverse
  // order and would destroy Handler first, while the server that calls it still existed.
  std::unique_ptr<test::TTestServer> Server;
  std::unique_ptr<test::TTestProxy> Proxy;
  // The server's procedure handler, on the serving thread.
  std::function<void(TORVServerEngineManagerProcedure&)> Handler;
};

TEST_F(RemoteSessionComponent, LogsInAndAppliesLiveSettings) {
  TORVSession* Session = NewRemoteSession(u"Far");
  // A set, because a message type may be traced more than once and the test asks only whether it
  // appeared. Sized works as a latch: one trace without a positive size turns it false for good.
  std::set<std::pair<int32_t, std::string>> Traced;
  bool Sized = true;
  Session->SetOnRemoteTrace([&](TORVBaseObject* Sender, const TORVRemoteTrace& Trace) {
    EXPECT_EQ(Sender, Session);
    Traced.insert({Trace.FunctionCode, StringToUtf8(Trace.FunctionName)});
    if (Trace.Size <= 0) Sized = false;
  });
  // Tracing is switched on before Open, as the connect and login messages looked for below are
  // sent while the session opens.
  Session->SetRemoteTrace(true);
  Session->Open();
  ASSERT_TRUE(Session->GetConnected());
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  // The version the connect reply gives: the wire's.
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"2.39 Build 2");
  EXPECT_NE(Session->GetCurrentRemoteID(), 0);
  EXPECT_TRUE(Traced.count({fcConnectSession, "Connect Session"})) << Traced.size();
  EXPECT_TRUE(Traced.count({fcLoginToSession, "Login to Session"})) << Traced.size();
  EXPECT_TRUE(Sized);

  // The setters act on the component. The cast gives access to the manager underneath, where the
  // live change must have arrived.
  auto* Manager = dynamic_cast<TORVRemoteSessionManager*>(Session->GetHandle());
  ASSERT_NE(Manager, nullptr);
  Session->SetRemoteTimeout(300);
  EXPECT_EQ(Manager->GetTimeout(), 300);
  Session->SetRecordLockRetryCount(4);
  EXPECT_EQ(Manager->GetRowLockRetries(), 4);
  EXPECT_EQ(ErrorOf([&] { Session->SetRemoteAddress(u"127.0.0.2"); }),
            "Cannot perform this operation on an open session");
  Session->Close();
  EXPECT_FALSE(Session->GetConnected());
}

TEST_F(RemoteSessionComponent, TransactionsRunThroughTheServer) {
  TORVSession* Session = NewRemoteSession(u"Far");
  OnConfiguration(*Session, "CREATE DATABASE \"Sales\" PATH '" + NewFolder("server/sales") + "'");
  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"db");
  Database->SetDatabase(u"Sales");
  Database->Open();
  test::StatementText(*Database->GetHandle(), "CREATE TABLE t (n INTEGER)");
  // The transaction is limited to the listed table t, which TableInTransaction then confirms.
  Database->StartTransaction(TORVStringsArray{u"t"}, 1000);
  EXPECT_TRUE(Database->TableInTransaction(u"t"));
  test::StatementText(*Database->GetHandle(), "INSERT INTO t (n) VALUES (1)");
  Database->Commit(false);
  EXPECT_FALSE(Database->GetInTransaction());
  // Read after the commit, so the value 1 comes from the committed row.
  EXPECT_EQ(test::StatementText(*Database->GetHandle(), "SELECT n FROM t"), "1\n");
  // The counterpart of the local test, where this call on a closed session raises an error.
  // ErrorOf answers "no error" when nothing was raised.
  EXPECT_EQ(ErrorOf([&] { Session->FreeCachedSQLStmts(u"Sales"); }), "no error");
}

// What the session component does alike for a local and a remote session,
// in one body run for each kind against the same test server.
class EitherSession : public RemoteSessionComponent, public testing::WithParamInterface<TORVSessionType> {
 protected:
  // The test parameter selects the kind, so the bodies below stay free of branches except where
  // the two kinds must differ.
  TORVSession* NewKindSession(const TORVString& Name) {
    return GetParam() == stRemote ? NewRemoteSession(Name) : NewSession(Name);
  }
  // Session managers the component layer's engine holds now (a remote one
  // comes with a local helper of its own).
  static int32_t SessionManagerCount() {
    TORVEngineManager& Manager = Engine().GetHandle();
    int32_t Count = 0;
    int32_t Handle = 0;
    TORVEngineSessionManager* Session = nullptr;
    // The walk over the managers is bracketed by a Begin and an End call, and the loop between
    // them does nothing but count.
    Manager.BeginSessionManagerLoop();
    while (Manager.NextSessionManager(Handle, Session, 0, false, 0)) ++Count;
    Manager.EndSessionManagerLoop();
    return Count;
  }
};

TEST_P(EitherSession, AFailedLoginLeavesNoSessionManagerAndAGoodOneReportsTheUser) {
  TORVSession* Session = NewKindSession(u"Kind");
  Session->SetLoginPassword(u"wrong");
  std::vector<std::string> Log;
  Session->SetAfterConnect([&](TORVBaseObject*) { Log.push_back("after connect"); });
  Session->SetAfterDisconnect([&](TORVBaseObject*) { Log.push_back("after disconnect"); });
  // The engine is started before the first count, so that Before is a baseline of a running engine
  // and the later counts differ from it just by what the login adds.
  Engine().SetActive(true);
  const int32_t Before = SessionManagerCount();
  // A try block is used here instead of ErrorOf because the test needs the error code, not the
  // text. ADD_FAILURE catches the case that Open returns although the password is wrong.
  try {
    Session->Open();
    ADD_FAILURE() << "login succeeded";
  } catch (const EORVError& E) {
    EXPECT_EQ(E.ErrorCode(), 501);
  }
  EXPECT_FALSE(Session->GetConnected());
  EXPECT_EQ(Session->GetCurrentUser(), u"");
  EXPECT_EQ(SessionManagerCount(), Before);
  // The failed login reports a disconnect but no connect, so code that reacts to AfterConnect does
  // not run for it.
  EXPECT_EQ(Log, std::vector<std::string>{"after disconnect"});

  // The same component is used again, which shows that a failed login leaves nothing behind that
  // blocks the next one.
  Session->SetLoginPassword(u"PlumeHaven");
  Session->Open();
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  // Tested as "more than before" and not as an exact number, because a remote login adds a helper
  // manager as well.
  EXPECT_GT(SessionManagerCount(), Before);
  // The remote ID is nonzero exactly for the remote kind and stays 0 for a local session.
  EXPECT_EQ(Session->GetCurrentRemoteID() != 0, GetParam() == stRemote);
  Session->SetRecordLockRetryCount(4);
  Session->SetRecordLockWaitTime(9);
  EXPECT_EQ(Session->GetHandle()->GetRowLockRetries(), 4);
  EXPECT_EQ(Session->GetHandle()->GetRowLockWait(), 9);
  Session->Close();
  EXPECT_EQ(SessionManagerCount(), Before);
}

TEST_P(EitherSession, NameListsAreSortedAndSwallowErrors) {
  TORVSession* Session = NewKindSession(u"Lists");
  TORVStringsList Names;
  // The stale entry proves that the list is emptied even when the database does not exist. The
  // caller gets an empty list and no exception.
  Names.Add(u"stale");
  Session->GetTableNames(u"missing", Names);
  EXPECT_EQ(Names.GetCount(), 0);
  Names.Add(u"stale");
  Session->GetStoredProcNames(u"missing", Names);
  EXPECT_EQ(Names.GetCount(), 0);

  OnConfiguration(*Session, "CREATE DATABASE \"Sales\" PATH '" + NewFolder("sales") + "'");
  OnConfiguration(*Session, "CREATE DATABASE \"Archive\" PATH '" + NewFolder("archive") + "'");
  Session->GetDatabases(Names);
  EXPECT_EQ(NamesText(Names), "Archive|Sales");

  TORVDatabase* Sales = Session->OpenDatabase(u"Sales");
  // The objects are created out of alphabetical order, so a list that comes back sorted was really
  // sorted. The view "middle" must appear among the tables, and procedures and functions share one
  // list.
  for (const char* Sql : {"CREATE TABLE zeta (n INTEGER)", "CREATE TABLE alpha (n INTEGER)",
                          "CREATE VIEW middle AS SELECT n FROM alpha",
                          "CREATE PROCEDURE proc (INOUT x INTEGER) BEGIN SET x = x + 1; END",
                          "CREATE FUNCTION func (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x + 1; END"})
    test::StatementText(*Sales->GetHandle(), Sql);
  Session->CloseDatabase(Sales);
  Session->GetTableNames(u"Sales", Names);
  EXPECT_EQ(NamesText(Names), "alpha|middle|zeta");
  Session->GetStoredProcNames(u"Sales", Names);
  EXPECT_EQ(NamesText(Names), "func|proc");
  // The lists' own temporary databases are gone again (KeepConnections
  // keeps them until dropped).
  Session->DropConnections();
  EXPECT_EQ(Session->GetDatabaseCount(), 0);
}

TEST_P(EitherSession, StreamsRoundTripThroughAStoreFile) {
  TORVSession* Session = NewKindSession(u"Store");
  OnConfiguration(*Session, "CREATE STORE \"s\" AS LOCAL PATH '" + NewFolder("store") + "'");

  TMemoryStream Source;
  // 200000 bytes with the pattern I * 7, cut to a byte: index 40 gives 280, stored as 24.
  std::vector<uint8_t> Data(200000);
  for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 7);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  // Writing leaves the position at the end, so the stream is rewound for the copy that follows.
  Source.SetPosition(0);
  // -1 is no valid percentage. It is set again before the second copy, so a final 100 must come
  // from that copy and not from the one before.
  int32_t Last = -1;
  Session->SetOnProgress([&](TORVBaseObject*, int32_t Percent, bool& Continue) {
    Last = Percent;
    Continue = true;
  });
  Session->SaveStreamToStoreFile(u"s", u"f.bin", Source);
  EXPECT_EQ(Last, 100);
  Last = -1;
  TMemoryStream Back;
  Session->SaveStoreFileToStream(u"s", u"f.bin", Back);
  EXPECT_EQ(Last, 100);
  ASSERT_EQ(Back.GetSize(), static_cast<int64_t>(Data.size()));
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Back.GetMemory()));
  EXPECT_EQ(Session->CalculateCRC32ForStream(Back), Session->CalculateCRC32ForStream(Source));

  TMemoryStream Check;
  // With no bytes the result is the start value of all ones, so the checksum is returned without
  // the usual final inversion.
  EXPECT_EQ(Session->CalculateCRC32ForStream(Check), 0xFFFFFFFFu);
  Check.Write(reinterpret_cast<const uint8_t*>("123456789"), 9);
  Check.SetPosition(3);
  // The usual CRC-32 of "123456789" is CBF43926, and its bitwise complement is the 340BC6D9
  // expected here. The position was 3, yet all nine bytes are counted and the position is put back
  // afterwards.
  EXPECT_EQ(Session->CalculateCRC32ForStream(Check), 0x340BC6D9u);
  EXPECT_EQ(Check.GetPosition(), 3);

  // A store that does not exist raises the engine's error and leaves the
  // session usable.
  TMemoryStream None;
  EXPECT_THROW(Session->SaveStoreFileToStream(u"missing", u"f.bin", None), EORVError);
  EXPECT_TRUE(Session->GetConnected());
  Session->SaveStoreFileToStream(u"s", u"f.bin", None);
  // The same stream was handed to the failed copy. The exact size shows that nothing from that
  // attempt was added to the result.
  EXPECT_EQ(None.GetSize(), static_cast<int64_t>(Data.size()));
}

// Runs each body once per kind. The name function makes the cases end in "Local" and "Remote"
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, EitherSession, testing::Values(stLocal, stRemote),
                         [](const testing::TestParamInfo<TORVSessionType>& Info) {
                           return Info.param == stRemote ? "Remote" : "Local";
                         });

TEST_F(RemoteSessionComponent, CallRemoteProcedureReturnsTheHandlersOutputs) {
  // Runs in the server and reaches the parameters by name: a arrives as 21, and b goes back as 42.
  Handler = [](TORVServerEngineManagerProcedure& Procedure) {
    TORVParamValues& Values = *Procedure.GetParamValues();
    Values.FindByName(u"b")->SetAsInteger(Values.FindByName(u"a")->GetAsInteger() * 2);
  };
  TORVSession* Session = NewRemoteSession(u"Far");
  Session->GetRemoteParams().CreateParam(ftInteger, u"a", ptInput).SetValue(TVariant::FromInteger(21));
  Session->GetRemoteParams().CreateParam(ftInteger, u"b", ptOutput);
  // The call is refused before Open, and the parameters prepared above remain in place for the
  // real call.
  EXPECT_EQ(ErrorOf([&] { Session->CallRemoteProcedure(u"Double"); }),
            "Cannot perform this operation on a closed session");
  Session->Open();
  Session->CallRemoteProcedure(u"Double");
  EXPECT_EQ(Session->GetRemoteParams().ParamByName(u"b").GetValue().GetInteger(), 42);
}

// A local and a remote session on the same files add 1 to one row under
// transactions.
TEST_F(RemoteSessionComponent, TransactionsOfALocalAndARemoteSessionLoseNoIncrement) {
  // One statement with one path is run in both sessions, so the server's configuration and the
  // local engine's each get an entry that points at the same files.
  const std::string Create = "CREATE DATABASE \"Sales\" PATH '" + NewFolder("server/sales") + "'";
  TORVSession* Remote = NewRemoteSession(u"Far");
  TORVSession* Local = NewSession(u"Near");
  for (TORVSession* Session : {Remote, Local}) OnConfiguration(*Session, Create);
  TORVDatabase* Sales = Remote->OpenDatabase(u"Sales");
  test::StatementText(*Sales->GetHandle(), "CREATE TABLE t (n INTEGER)");
  test::StatementText(*Sales->GetHandle(), "INSERT INTO t (n) VALUES (0)");
  Remote->CloseDatabase(Sales);
  // Releases the database that was used for the setup before the two threads start on the table.
  Remote->DropConnections();

  // Each session adds 1 in 500 transactions, so the row must end at 1000. A smaller number would
  // mean that one session overwrote an increment of the other.
  constexpr int Rounds = 500;
  std::atomic<int> Failures{0};
  // Three minutes lie below the watchdog's 240 seconds, which leaves the workers time to stop and
  // report before the watchdog steps in.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // Exceptions are caught inside the thread function, because one that left a std::thread would
  // terminate the whole test program.
  auto Work = [&](TORVSession* Session) {
    try {
      if (!IncrementInTransactions(*Session, Rounds, Deadline)) ++Failures;
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
      ++Failures;
    }
  };
  test::TWatchdog Watchdog("a local and a remote session incrementing in transactions", std::chrono::seconds(240));
  std::thread A(Work, Remote);
  std::thread B(Work, Local);
  A.join();
  B.join();
  EXPECT_EQ(Failures, 0);
  Sales = Remote->OpenDatabase(u"Sales");
  EXPECT_EQ(test::StatementText(*Sales->GetHandle(), "SELECT n FROM t"), "1000\n");
}

// A cut connection is made again on the next request, asking
// OnRemoteReconnect when it is assigned; the server session, its open
// database and the session's number on the server stay.
TEST_F(RemoteSessionComponent, ACutConnectionIsMadeAgainAskingOnRemoteReconnect) {
  for (const bool WithHandler : {false, true}) {
    SCOPED_TRACE(WithHandler ? "OnRemoteReconnect continuing" : "no OnRemoteReconnect");
    TORVSession* Session = NewProxiedSession(WithHandler ? u"Asking" : u"Silent");
    int Asked = 0;
    if (WithHandler) {
      // The handler is entered with Continue true and StopAsking false, so one that changes
      // nothing lets the session reconnect.
      Session->SetOnRemoteReconnect([&](TORVBaseObject* Sender, bool& Continue, bool& StopAsking) {
        EXPECT_EQ(Sender, Session);
        EXPECT_TRUE(Continue);
        EXPECT_FALSE(StopAsking);
        ++Asked;
      });
    }
    TORVDatabase* Config = Session->OpenDatabase(u"Configuration");
    // Taken before the cut, to show afterwards that the session resumed its old place on the
    // server and did not log in as a new one.
    const int32_t RemoteID = Session->GetCurrentRemoteID();
    Proxy->CutNow();
    LetCutArrive();
    EXPECT_EQ(test::StatementText(*Config->GetHandle(), "SELECT COUNT(*) FROM Databases"), "0\n");
    EXPECT_EQ(Asked, WithHandler ? 1 : 0);
    // The original connection and the one made again. Each round gets a new proxy, so the count
    // starts afresh.
    EXPECT_EQ(Proxy->Connections(), 2);
    EXPECT_EQ(Session->GetCurrentRemoteID(), RemoteID);
    EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
    // Freed inside the round, because the handler refers to this round's Asked and the next round
    // replaces the proxy.
    Session->Free();
  }
}

// A commit that never reached the server must not look committed. The
// declined reconnection ends the first request with the lost connection;
// every later one, the commit too, with the engine's abort, which the
// component raises as the silent abort, keeping the transaction. A
// rollback swallows the abort and ends the transaction, and the session
// still disconnects.
TEST_F(RemoteSessionComponent, ACommitAfterADeclinedReconnectAbortsSilentlyAndKeepsTheTransaction) {
  TORVSession* Session = NewProxiedSession(u"Far");
  int Asked = 0;
  // StopAsking makes the refusal final. That is why Asked is still 1 at the end, although several
  // requests fail after the cut.
  Session->SetOnRemoteReconnect([&](TORVBaseObject*, bool& Continue, bool& StopAsking) {
    ++Asked;
    Continue = false;
    StopAsking = true;
  });
  TORVDatabase* Database = OpenSales(*Session);
  // The number is kept because the client session is closed by the time the server is told to
  // remove its side.
  const int32_t RemoteID = Session->GetCurrentRemoteID();
  Database->StartTransaction(TORVStringsArray{u"t"}, 1000);
  test::StatementText(*Database->GetHandle(), "UPDATE t SET n = n + 1");
  Proxy->CutNow();
  LetCutArrive();
  try {
    Database->Commit(false);
    ADD_FAILURE() << "the first commit after the cut returned";
  } catch (const EORVError& E) {
    // Only this first request reports the lost connection by its code. The second commit raises
    // EAbort, so the two are checked in different ways.
    EXPECT_EQ(E.ErrorCode(), 1101);
  }
  // The transaction stays open on the client after both failed commits, so the caller still has to
  // end it with a rollback.
  EXPECT_TRUE(Database->GetInTransaction());
  EXPECT_THROW(Database->Commit(false), EAbort);
  EXPECT_TRUE(Database->GetInTransaction());
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Proxy->Connections(), 1);

  Database->Rollback();
  EXPECT_FALSE(Database->GetInTransaction());
  // A new start aborts as well and must not leave the database marked as being in a transaction.
  EXPECT_THROW(Database->StartTransaction(TORVStringsArray{u"t"}, 1000), EAbort);
  EXPECT_FALSE(Database->GetInTransaction());
  Database->Close();
  Session->Close();
  EXPECT_FALSE(Session->GetConnected());

  // Once the server lets the abandoned session go, its update is gone.
  ASSERT_TRUE(Server->Engine().RemoveServerSession(RemoteID));
  // Opens again through the proxy after the old server session is gone. The value 0 shows that the
  // update made before the cut was not kept.
  Database->Open();
  EXPECT_EQ(test::StatementText(*Database->GetHandle(), "SELECT n FROM t"), "0\n");
  Session->Free();
}

// The component's time-out is a minute at least; the test shortens the
// wait below a second on the session manager itself.
TEST_F(RemoteSessionComponent, OnRemoteTimeoutDecidesWhetherASilentServerIsAwaited) {
  // The handler sleeps 700 ms against a time-out of 200 ms, so the wait expires about three times,
  // near 200, 400 and 600 ms, before the reply arrives.
  Handler = [](TORVServerEngineManagerProcedure&) { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
  // Assigned tells whether an event handler is set, Stay is its answer, and Completes is whether
  // the call should then succeed. With no handler the outcome is the same as giving up.
  struct TCase {
    const char* Name;
    bool Assigned;
    bool Stay;
    bool Completes;
  };
  for (const TCase& Case : {TCase{"no OnRemoteTimeout", false, false, false},
                            TCase{"OnRemoteTimeout giving up", true, false, false},
                            TCase{"OnRemoteTimeout waiting on", true, true, true}}) {
    SCOPED_TRACE(Case.Name);
    TORVSession* Session = NewRemoteSession(u"Far");
    int Timeouts = 0;
    if (Case.Assigned) {
      Session->SetOnRemoteTimeout([&](TORVBaseObject* Sender, bool& StayConnected) {
        EXPECT_EQ(Sender, Session);
        // StayConnected comes in as false, so a handler has to set it to keep waiting.
        EXPECT_FALSE(StayConnected);
        ++Timeouts;
        StayConnected = Case.Stay;
      });
    }
    Session->Open();
    auto* Manager = dynamic_cast<TORVRemoteSessionManager*>(Session->GetHandle());
    ASSERT_NE(Manager, nullptr);
    // The manager exists once the session is open, so the shorter time-out can be set at this
    // point and not before.
    Manager->SetTimeoutMilliseconds(200);
    if (Case.Completes) {
      EXPECT_EQ(ErrorOf([&] { Session->CallRemoteProcedure(u"Slow"); }), "no error");
      // Two is a cautious lower bound for the roughly three expected time-outs and leaves room for
      // a slow machine.
      EXPECT_GE(Timeouts, 2);
    } else {
      try {
        Session->CallRemoteProcedure(u"Slow");
        ADD_FAILURE() << "the call outwaited its time-out";
      } catch (const EORVError& E) {
        EXPECT_EQ(E.ErrorCode(), 1101);
      }
      EXPECT_EQ(Timeouts, Case.Assigned ? 1 : 0);
    }
    // The next case uses the name "Far" again, and session names must be unique, so this session
    // has to go first.
    Session->Free();
  }
}

// Every message of a store-file copy reports its bytes to the remote
// progress events, on the thread that runs the copy, from 0 to 100 %.
TEST_F(RemoteSessionComponent, RemoteProgressEventsCountTheBytesOfEachMessage) {
  TORVSession* Session = NewRemoteSession(u"Far");
  OnConfiguration(*Session, "CREATE STORE \"s\" AS LOCAL PATH '" + NewFolder("server/store") + "'");

  struct TDirection {
    int64_t Finished = 0;  // bytes of the messages that reached 100 %
    int32_t Events = 0;
    // Starts at 100 as if a message had just finished. The first real event must then be 0 or 100,
    // and a first event of 40 would clear Ordered.
    int32_t LastPercent = 100;
    bool Ordered = true;
  };
  TDirection Sent;
  TDirection Received;
  const std::thread::id Caller = std::this_thread::get_id();
  // Shared by both directions, each with its own TDirection. It also checks that the events arrive
  // on the calling thread, which is why the counters need no lock.
  auto Record = [&](TDirection& Direction, TORVBaseObject* Sender, int32_t NumBytes, int32_t Percent) {
    EXPECT_EQ(Sender, Session);
    EXPECT_EQ(std::this_thread::get_id(), Caller);
    // A message starts at 0 % after the last one finished, and never goes back.
    if (Percent < 0 || Percent > 100 || (Percent < Direction.LastPercent && Percent != 0) ||
        (Percent == 0 && Direction.LastPercent != 100 && Direction.LastPercent != 0))
      Direction.Ordered = false;
    Direction.LastPercent = Percent;
    ++Direction.Events;
    // Bytes are added once per message, at 100 %, so the intermediate events of the same message
    // are not counted twice.
    if (Percent == 100) Direction.Finished += NumBytes;
  };
  // The events are assigned after the store has been created, so the traffic of that statement is
  // not part of the counts.
  Session->SetOnRemoteSendProgress([&](TORVBaseObject* Sender, int32_t NumBytes, int32_t Percent) {
    Record(Sent, Sender, NumBytes, Percent);
  });
  Session->SetOnRemoteReceiveProgress([&](TORVBaseObject* Sender, int32_t NumBytes, int32_t Percent) {
    Record(Received, Sender, NumBytes, Percent);
  });

  constexpr int64_t Size = 300000;
  TMemoryStream Source;
  std::vector<uint8_t> Data(Size);
  // The I / 256 term shifts the pattern by one with every 256 bytes: byte 0 is 0 and byte 256 is
  // 1. Two neighbouring blocks in the wrong order would therefore be noticed.
  for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 31 + I / 256);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Source.SetPosition(0);
  Session->SaveStreamToStoreFile(u"s", u"f.bin", Source);
  EXPECT_GE(Sent.Finished, Size);
  // While saving, the data travels in the sent messages and the replies are small. The two limits
  // would fail if the directions were mixed up.
  EXPECT_LT(Received.Finished, Size);
  // Saving has already received some replies. Subtracting them leaves the bytes that belong to the
  // copy back.
  const int64_t ReceivedBefore = Received.Finished;
  TMemoryStream Back;
  Session->SaveStoreFileToStream(u"s", u"f.bin", Back);
  EXPECT_GE(Received.Finished - ReceivedBefore, Size);
  for (const TDirection* Direction : {&Sent, &Received}) {
    EXPECT_TRUE(Direction->Ordered);
    EXPECT_EQ(Direction->LastPercent, 100);
    EXPECT_GE(Direction->Events, 2);
  }
  ASSERT_EQ(Back.GetSize(), Size);
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Back.GetMemory()));
  // The handlers see this test's locals: the logout must not reach them.
  Session->Free();
}

}  // namespace
}  // namespace orv
