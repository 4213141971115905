/*
 * Checks what a caller of a remote session sees when requests succeed, fail, time out or lose
 * their connection. The tests talk to a real server engine directly or through a proxy that cuts
 * on command, and once to a scripted fake. A TORVRemoteRequest carries one request: its writer
 * fills the body, and Exchange sends it, runs the handlers for callbacks that arrive meanwhile and
 * returns the reply. Counters on the server show how often a request really ran, which a lost
 * reply cannot tell. RaisedCode turns the outcome of a call into a number, 0 meaning that nothing
 * was raised.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvformat.h"
#include "core/orvstream.h"
#include "core/orvdbmgr.h"
#include "core/orvstmtmgr.h"
#include "net/orvremotesession.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverlayout.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtesttext.h"

namespace orv::test {

namespace {

// Builds the full text expected for a lost connection: the format takes the server's address first
// and the reason second.
TORVString LostText(const TORVString& Detail) {
  return FormatString(ORV_SERVER_CONNECTION_LOST_ERROR.Format, {u"127.0.0.1", Detail});
}

// Lets a connection cut between two requests reach the client's socket.
void LetCutArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Whether the counter reaches Value, read through a session of its own
// within a few seconds: a request whose reply was cut may still be running
// on the server, and a reconnect of its session cancels what it runs.
bool CounterReaches(TORVRemoteSessionManager& Session, int32_t Value) {
  TORVDatabaseManager* Database = Session.OpenDatabase(u"Test", ltShared);
  // The wanted value is part of the WHERE clause, so the one-row table yields a row exactly when n
  // equals Value, and the row count alone answers the question.
  TORVStatementManager* Select =
      Database->PrepareStatement(u"SELECT n FROM C WHERE n = " + Utf8ToString(std::to_string(Value)));
  bool Reached = false;
  // The statement is prepared once and executed again on each attempt. With 5 ms between attempts,
  // a value that never comes gives false after at least 5 seconds.
  for (int32_t Attempt = 0; Attempt < 1000 && !Reached; ++Attempt) {
    TORVCursor* Result = Select->Execute();
    Reached = Result != nullptr && Result->GetRowCount() == 1;
    if (!Reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The statement is freed before the database it was prepared in is closed.
  Database->FreeStatementManager(Select);
  Session.CloseDatabase(Database);
  return Reached;
}

}  // namespace

// ---------------------------------------------------------------------------
// The request cycle

TEST_F(RemoteTest, CallbacksReachTheirHandlersBeforeTheReplyReachesTheOperation) {
  // All handlers append to the one list Seen, so a single comparison checks that they ran, with
  // which arguments and in which order. They run inside Exchange, which is why the list is
  // complete once it returns.
  TORVRemoteSessionManager* Session = NewSession();
  std::vector<std::string> Seen;
  TORVString NameInsideProgress;
  Session->SetOnStatusMessage([&](const TORVString& Msg) { Seen.push_back("status:" + Text(Msg)); });
  Session->SetOnLogMessage([&](const TORVString& Msg) { Seen.push_back("log:" + Text(Msg)); });
  Session->SetOnProgress([&](int32_t PercentDone, bool& Continue) {
    Seen.push_back("progress:" + std::to_string(PercentDone));
    // The server answers this while it waits for the progress answer.
    NameInsideProgress = Session->GetRemoteServerName();
    Continue = true;
  });
  // The handler receives a plain std::exception pointer, and the cast shows that the server's
  // error was rebuilt as the library's own type. ASSERT_NE leaves only the lambda here, so a
  // failure also shows up as a missing entry in Seen.
  Session->SetOnDebugNotification([&](int32_t Line, const std::exception* Error, bool Pause) {
    const auto* E = dynamic_cast<const EORVException*>(Error);
    ASSERT_NE(E, nullptr);
    Seen.push_back("debug:" + std::to_string(Line) + ":" + std::to_string(E->ErrorCode()) + ":" +
                   Text(E->ErrorMsg()) + ":" + std::to_string(E->ErrorLine()) + ":" +
                   std::to_string(E->ErrorColumn()) + ":" + (Pause ? "pause" : "run"));
  });
  Session->SetOnDebugCompletion([&](bool Stopped) { Seen.push_back(std::string("done:") + (Stopped ? "1" : "0")); });
  TORVRemoteRequest Request(*Session, RemoteCallbacksCode);
  TORVMemoryStream& Reply = Request.Exchange();
  EXPECT_EQ(Reply.ReadInteger(), 42);
  EXPECT_TRUE(Reply.ReadBoolean());
  EXPECT_EQ(Seen, (std::vector<std::string>{"status:status", "log:log", "progress:50",
                                            "debug:7:1234:boom:3:4:run", "done:1"}));
  // The request nested in the progress handler got its own reply, and the outer exchange still got
  // 42 and true: the two replies were not mixed up.
  EXPECT_EQ(Text(NameInsideProgress), Text(RemoteServerName));
}

TEST_F(RemoteTest, ErrorReplyRaisesTheServersCodeMessageLineAndColumn) {
  TORVRemoteSessionManager* Session = NewSession();
  try {
    TORVRemoteRequest Request(*Session, RemoteFailCode);
    Request.Exchange();
    // Reached only when Exchange returns normally; without it, a missing error would pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 777);
    EXPECT_EQ(Text(E.ErrorMsg()), "bad request");
    EXPECT_EQ(E.ErrorLine(), 5);
    EXPECT_EQ(E.ErrorColumn(), 6);
  }
  // The session goes on.
  EXPECT_EQ(Count(*Session, 0), 1);
}

TEST_F(RemoteTest, ServerBefore109SendsErrorsWithoutLineAndColumn) {
  // The fake reports version 10800 and answers with code 777 and a body that holds just the
  // message. The client has to go by the version and stop reading there, since no line or column
  // follows.
  TFakeServer Fake(10800, [](TWireEnd& End, int32_t, TWireReader&) {
    End.Send(777, TWireBody().String(u"old error").Bytes());
    return true;
  });
  TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
  EXPECT_EQ(Session->GetServerEngineVersion().Scaled(), 10800);
  EXPECT_TRUE(Session->GetServerUniqueID().empty());
  try {
    Session->GetRemoteServerName();
    FAIL() << "no error";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 777);
    EXPECT_EQ(Text(E.ErrorMsg()), "old error");
    // Line and column are 0 when the server did not send them.
    EXPECT_EQ(E.ErrorLine(), 0);
    EXPECT_EQ(E.ErrorColumn(), 0);
  }
}

TEST_F(RemoteTest, FailedLoginOnAnEncryptedSessionHidesTheServersText) {
  // The session is put together by hand because encryption has to be chosen before Open: a
  // connected session ignores the change, as ConnectionSettingsChangedWhileConnected shows.
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  Sessions.push_back(Session);
  Session->SetPort(Server().Port());
  Session->SetPing(false);
  Session->SetEncrypted(true);
  Session->Open(u"RemoteTest:1", u"Encrypted", u"");
  TORVString Message;
  EXPECT_EQ(RaisedCode([&] { Session->Login(ServerAdminName, u"wrong"); }, &Message), ORV_LOGIN_ERROR.Code);
  EXPECT_EQ(Text(Message), "Login failed (The user name or password is incorrect)");
  // The refused login leaves the session open, so the right password works on it without another
  // Open.
  Session->Login(ServerAdminName, ServerAdminPassword);
  EXPECT_TRUE(Session->GetLoggedIn());
  EXPECT_EQ(Count(*Session, 0), 1);
}

TEST_F(RemoteTest, ConnectReplyAndSettingsOfTheSession) {
  TORVRemoteSessionManager* Session = NewSession();
  EXPECT_TRUE(Session->GetConnected());
  EXPECT_TRUE(Session->GetLoggedIn());
  // The server gives the wire's version, which is never below its engine's.
  EXPECT_EQ(Session->GetServerEngineVersion(), std::max(Server().Engine().GetVersion(), WireProtocolVersion));
  EXPECT_NE(Session->GetServerHandle(), 0);
  EXPECT_FALSE(Session->GetServerUniqueID().empty());
  EXPECT_EQ(Text(Session->GetCurrentUserName()), Text(ServerAdminName));
  // Seconds become milliseconds before the half second is added.
  EXPECT_EQ(Session->GetLockWaitTimeout(), 180500u);
  EXPECT_EQ(Text(Session->GetServerName()), "127.0.0.1");
  // Until a host name is set, the server is named by its address. The host takes precedence at
  // once, even on a connected session.
  Session->SetHost(u"localhost");
  EXPECT_EQ(Text(Session->GetServerName()), "localhost");
}

TEST_F(RemoteTest, RequestOnAClosedSessionRaisesTheNotOpenError) {
  TORVRemoteSessionManager* Session = NewSession();
  Session->Close();
  // Closing a closed session does nothing and raises nothing.
  Session->Close();
  EXPECT_EQ(RaisedCode([&] { Session->GetRemoteServerName(); }), ORV_NOT_OPEN_ERROR.Code);
  EXPECT_EQ(RaisedCode([&] { Session->Login(ServerAdminName, ServerAdminPassword); }), ORV_NOT_OPEN_ERROR.Code);
  // Unlike Login, Logout accepts a closed session without an error. The same object can then be
  // opened again, but needs a new login.
  Session->Logout();
  Session->Open(u"RemoteTest:1", u"Again", u"");
  Session->Login(ServerAdminName, ServerAdminPassword);
  EXPECT_EQ(Count(*Session, 8), 1);
}

TEST_F(RemoteTest, ConnectToNoServerRaises1100) {
  uint16_t Port = 0;
  {
    // The listener is there only to obtain a free port. It is gone at the end of the block, so
    // nothing listens on that port when the session connects.
    TWireListener Closed;
    Port = Closed.Port();
  }
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  Sessions.push_back(Session);
  Session->SetPort(Port);
  TORVString Message;
  EXPECT_EQ(RaisedCode([&] { Session->Open(u"RemoteTest:1", u"Nowhere", u""); }, &Message),
            ORV_SERVER_CONNECT_ERROR.Code);
  // rfind from position 0 tests for a prefix. The text inside the parentheses is left out of the
  // comparison.
  EXPECT_EQ(Text(Message).rfind("A connection to the server at '127.0.0.1' cannot be established (", 0), 0u)
      << Text(Message);
  EXPECT_FALSE(Session->GetOpened());
  EXPECT_FALSE(Session->GetConnected());
}

// ---------------------------------------------------------------------------
// Reconnecting through a proxy that cuts the connection

TEST_F(RemoteTest, ConnectionDroppedBetweenRequestsIsReconnectedAskingOnce) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  int32_t Asked = 0;
  Session->SetOnReconnect([&](bool& Handled, bool& Continue, bool&) {
    ++Asked;
    Handled = true;
    Continue = true;
  });
  const int32_t Handle = Session->GetServerHandle();
  EXPECT_EQ(Count(*Session, 1), 1);
  Proxy().CutNow();
  LetCutArrive();
  // The connection was cut while idle, so the server had not seen this increment and sending it
  // after the reconnect is harmless: the counter goes from 1 to 2.
  EXPECT_EQ(Count(*Session, 1), 2);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Proxy().Connections(), 2);
  // An unchanged handle means that the reconnect took up the same server session instead of
  // starting a new one. That is also why the session is still logged in without another Login.
  EXPECT_EQ(Session->GetServerHandle(), Handle);
  EXPECT_TRUE(Session->GetLoggedIn());
  EXPECT_EQ(Count(*Session, 1), 3);
  EXPECT_EQ(Asked, 1);
}

TEST_F(RemoteTest, RequestWithoutSideEffectIsAnsweredAfterItsReplyWasLost) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  int32_t Asked = 0;
  // The handler only counts and leaves its flags as they came in, and the reconnect goes ahead all
  // the same.
  Session->SetOnReconnect([&](bool&, bool&, bool&) { ++Asked; });
  // The cut comes after the request has passed, so the reply is what gets lost. Asking for a name
  // changes nothing on the server, so the client may send it again, and the caller notices no
  // error.
  Proxy().CutAfterRequest(fcGetServerName);
  EXPECT_EQ(Text(Session->GetRemoteServerName()), Text(RemoteServerName));
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Proxy().Connections(), 2);
}

TEST_F(RemoteTest, RequestWithSideEffectIsNeverRunTwiceAfterALostReply) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  // The reply is lost in two ways: the connection goes before it starts, or while it is under way.
  // The client cannot know in either case whether the increment ran, so it must report the loss
  // and not resend.
  for (const bool InReply : {false, true}) {
    const int32_t Before = Counters.Get(2);
    if (InReply)
      Proxy().CutInReply(10);
    else
      Proxy().CutAfterRequest(RemoteCountCode);
    TORVString Message;
    EXPECT_EQ(RaisedCode([&] { Count(*Session, 2); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
    // No reconnect happens as part of the failed call; it is left to the next request.
    EXPECT_FALSE(Session->GetConnected());
    // The server ran it once; the next request reconnects first.
    ASSERT_TRUE(WaitUntil([&] { return Counters.Get(2) == Before + 1; }));
    // One increment comes from the request whose reply was lost and one from this call. In the
    // first round the counter goes from 0 over 1 to 2, in the second from 2 over 3 to 4.
    EXPECT_EQ(Count(*Session, 2), Before + 2) << "cut in reply: " << InReply;
    EXPECT_EQ(Counters.Get(2), Before + 2);
  }
}

// Over SQL and a store: handles of the server session stay valid across a
// reconnect, and a lost reply of an UPDATE or of a file chunk leaves its
// work done once.
TEST_F(RemoteTest, ServerHandlesSurviveAReconnectAndLostWritesAreNotRepeated) {
  // The table is created through a session that goes to the server directly, so the proxy's
  // connection count covers the tested session alone.
  CreateCounterDatabase(*NewSession(), FolderName());
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
  TORVStatementManager* Update = Database->PrepareStatement(u"UPDATE C SET n = n + 1");
  Proxy().CutNow();
  LetCutArrive();
  // An UPDATE has no result set, so Execute returns null and the affected row count is the sign of
  // success. The statement was prepared before the cut and is not prepared again.
  EXPECT_EQ(Update->Execute(), nullptr);
  EXPECT_EQ(Update->GetAffectedRowCount(), 1);
  Proxy().CutAfterRequest(fcExecuteStatement);
  EXPECT_EQ(RaisedCode([&] { Update->Execute(); }), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  // The lost update has to be finished before the session is used again, because its reconnect
  // would cancel an update still running. The check therefore goes through another session.
  EXPECT_TRUE(CounterReaches(*NewSession(), 2));
  EXPECT_EQ(Update->Execute(), nullptr);
  // The updates leave n at 1, 2 (the one whose reply was lost) and 3. A repeated lost update would
  // make it 4.
  EXPECT_EQ(CounterValue(*Database, 0, 10), 3);
  Database->FreeStatementManager(Update);
  Session->CloseDatabase(Database);
  // The first connection, one after the idle cut and one after the lost reply.
  EXPECT_EQ(Proxy().Connections(), 3);
}

TEST_F(RemoteTest, SecondDropOfOneRequestRaises1101) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  int32_t Asked = 0;
  Session->SetOnReconnect([&](bool&, bool&, bool&) {
    // The resent request is cut too.
    if (++Asked == 1) Proxy().CutAfterRequest(fcGetServerName);
  });
  Proxy().CutAfterRequest(fcGetServerName);
  // A request is resent once at most. The handler arms the second cut while it is asked about the
  // first, so the resent request loses its reply too and the error reaches the caller.
  EXPECT_EQ(RaisedCode([&] { Session->GetRemoteServerName(); }), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  // The second drop raises the error without asking the handler again.
  EXPECT_EQ(Asked, 1);
  // The limit holds for one request, not for the session: the next one reconnects and is answered.
  EXPECT_EQ(Text(Session->GetRemoteServerName()), Text(RemoteServerName));
}

TEST_F(RemoteTest, DeclinedReconnectWithStopAskingAbortsSilentlyUntilOpenAgain) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  int32_t Asked = 0;
  Session->SetOnReconnect([&](bool& Handled, bool& Continue, bool& StopAsking) {
    ++Asked;
    Handled = true;
    Continue = false;
    StopAsking = true;
  });
  Proxy().CutNow();
  LetCutArrive();
  TORVString Message;
  // The request that led to the question still raises the lost-connection error itself; only the
  // ones after it abort silently.
  EXPECT_EQ(RaisedCode([&] { Count(*Session, 3); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  EXPECT_EQ(Text(Message), Text(LostText(ORV_RECONNECT_CANCELLED_MSG)));
  for (int32_t Round = 0; Round < 2; ++Round) {
    // Code -1 is the silent abort. It carries the same text as the first error, and the handler is
    // not asked again.
    EXPECT_EQ(RaisedCode([&] { Count(*Session, 3); }, &Message), -1);
    EXPECT_EQ(Text(Message), Text(LostText(ORV_RECONNECT_CANCELLED_MSG)));
  }
  EXPECT_EQ(Asked, 1);
  // None of the three refused increments reached the server.
  EXPECT_EQ(Counters.Get(3), 0);
  // Closing and opening the session lifts the refusal, so requests connect again.
  Session->Close();
  Session->Open(u"RemoteTest:1", u"Again", u"");
  Session->Login(ServerAdminName, ServerAdminPassword);
  EXPECT_EQ(Count(*Session, 3), 1);
}

TEST_F(RemoteTest, DeclinedReconnectWithoutStopAskingAsksAgainNextTime) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  int32_t Asked = 0;
  Session->SetOnReconnect([&](bool& Handled, bool& Continue, bool&) {
    Handled = true;
    // Gives false the first time, when Asked becomes 1, and true the second time, when it becomes
    // 2.
    Continue = ++Asked > 1;
  });
  Proxy().CutNow();
  LetCutArrive();
  EXPECT_EQ(RaisedCode([&] { Count(*Session, 4); }), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  // The result 1 shows that the declined request was dropped and not kept for sending later.
  EXPECT_EQ(Count(*Session, 4), 1);
  EXPECT_EQ(Asked, 2);
}

// ---------------------------------------------------------------------------
// Time-outs

TEST_F(RemoteTest, SilentServerEndsTheRequestWith1101WithoutATimeoutHandler) {
  TORVRemoteSessionManager* Session = NewSession();
  Session->SetTimeoutMilliseconds(200);
  TORVString Message;
  // The server takes 1500 ms over the request while the client waits 200 ms for data. With no
  // time-out handler set, the client gives up the connection.
  EXPECT_EQ(RaisedCode([&] { Slow(*Session, 1500); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code);
  EXPECT_EQ(Text(Message), "The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
  EXPECT_FALSE(Session->GetConnected());
}

TEST_F(RemoteTest, TimeoutHandlerKeepingTheConnectionWaitsAnotherPeriod) {
  TORVRemoteSessionManager* Session = NewSession();
  Session->SetTimeoutMilliseconds(200);
  int32_t Timeouts = 0;
  Session->SetOnTimeout([&](bool& StayConnected) {
    // The flag arrives as false, so a handler that leaves it alone lets the connection go.
    EXPECT_FALSE(StayConnected);
    ++Timeouts;
    StayConnected = true;
  });
  EXPECT_EQ(Slow(*Session, 700), 1);
  // A reply after 700 ms with periods of 200 ms should see time-outs near 200, 400 and 600 ms.
  // Asking for two leaves room for uneven timing.
  EXPECT_GE(Timeouts, 2);
  EXPECT_TRUE(Session->GetConnected());
}

// ---------------------------------------------------------------------------
// Session state

TEST_F(RemoteTest, PingsAreSkippedWhileBusyAndFireNoProgressEvents) {
  TORVRemoteSessionManager* Session = NewSession();
  std::atomic<int32_t> Pings{0};
  std::atomic<int32_t> Progress{0};
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.FunctionCode == fcPingServer) ++Pings;
  });
  Session->SetOnSendProgress([&](int32_t, int32_t) { ++Progress; });
  Session->SetOnReceiveProgress([&](int32_t, int32_t) { ++Progress; });
  Session->PingServer();
  EXPECT_EQ(Pings, 1);
  EXPECT_EQ(Progress, 0);
  std::atomic<bool> Started{false};
  std::thread Busy([&] {
    Started = true;
    Slow(*Session, 400);
  });
  ASSERT_TRUE(WaitUntil([&] { return Started.load(); }));
  // Started is set before the slow request goes out, so this pause lets it get under way. It stays
  // well below the request's 400 ms, so the ping below meets a busy session.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Session->PingServer();
  Busy.join();
  // The count is still 1 after the busy thread ended: the second ping was dropped, neither sent at
  // once nor caught up later.
  EXPECT_EQ(Pings, 1);
  // The slow request did fire progress events, which shows that the handlers work and that the 0
  // after the first ping was not due to missing ones.
  EXPECT_GT(Progress, 0);
}

TEST_F(RemoteTest, PingTickWhileACallbackHandlerRunsReachesTheServer) {
  TORVRemoteSessionManager* Session = NewSession();
  std::atomic<int32_t> Pings{0};
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.FunctionCode == fcPingServer && Trace.ResultCode == -1) ++Pings;
  });
  Session->SetPingInterval(1);
  Session->SetPing(true);
  bool PingedInside = false;
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    // The handler holds up the exchange until a ping is seen, for at most 3 seconds at one ping a
    // second. The result is stored inside the handler, so a ping sent after it returned cannot
    // pass the test.
    PingedInside = WaitUntil([&] { return Pings > 0; }, 3000);
    Continue = true;
  });
  TORVRemoteRequest Request(*Session, RemoteCallbacksCode);
  EXPECT_EQ(Request.Exchange().ReadInteger(), 42);
  EXPECT_TRUE(PingedInside);
}

// Another thread takes the session's lock while a callback handler has it
// lent out, and keeps it past the lock wait. The callback cannot be
// answered without the lock: the exchange ends with the lock error and the
// connection goes, and the session's next exchange reconnects and runs in
// step, its callbacks and reply its own. The server's request outlives the
// dropped connection by half a second, so that the reconnect finds it
// still running and cancels it; that cancel is not the next request's.
TEST_F(RemoteTest, ACallbackWhoseLockCannotBeTakenBackDropsTheConnection) {
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  Sessions.push_back(Session);
  Session->SetPort(Server().Port());
  Session->SetPing(false);
  // A lock wait of 1.5 s, fixed at the open ...
  Session->SetTimeout(1);
  Session->Open(u"RemoteTest:1", u"Lender", u"A session whose lock a handler lends");
  // ... and a receive wait that a loaded machine does not run out.
  Session->SetTimeout(60);
  Session->Login(ServerAdminName, ServerAdminPassword);
  std::atomic<bool> Taken{false};
  std::atomic<bool> Release{false};
  std::thread Holder;
  Session->SetOnStatusMessage([&](const TORVString&) {
    Holder = std::thread([&] {
      // This thread can get the lock only because the session lends it out while the handler runs.
      // It then keeps it until Release is set, or for 10 seconds at most.
      Session->Lock(5000);
      Taken = true;
      WaitUntil([&] { return Release.load(); }, 10000);
      Session->Unlock();
    });
    // The handler returns only once the other thread has the lock (or its wait runs out), so the
    // exchange finds the lock taken when it wants it back.
    WaitUntil([&] { return Taken.load(); });
  });
  const int32_t Code = RaisedCode([&] {
    TORVRemoteRequest Request(*Session, RemoteStatusThenSlowCode);
    Request.Writer().WriteInteger(500);
    Request.Exchange();
  });
  // Release comes before the join, or the join would wait until the holder's 10 seconds are over.
  // It comes after the exchange, or the lock could be free in time and no error would arise.
  Release = true;
  if (Holder.joinable()) Holder.join();
  EXPECT_TRUE(Taken);
  EXPECT_EQ(Code, ORV_SESSION_LOCK_ERROR.Code);

  std::vector<std::string> Seen;
  // The status handler has to be replaced before the next exchange, because the old one would
  // start another holder thread.
  Session->SetOnStatusMessage([&](const TORVString& Msg) { Seen.push_back("status:" + Text(Msg)); });
  Session->SetOnLogMessage([&](const TORVString& Msg) { Seen.push_back("log:" + Text(Msg)); });
  Session->SetOnProgress([&](int32_t PercentDone, bool& Continue) {
    Seen.push_back("progress:" + std::to_string(PercentDone));
    Continue = true;
  });
  Session->SetOnDebugNotification([&](int32_t Line, const std::exception*, bool) {
    Seen.push_back("debug:" + std::to_string(Line));
  });
  Session->SetOnDebugCompletion([&](bool Stopped) { Seen.push_back(std::string("done:") + (Stopped ? "1" : "0")); });
  TORVRemoteRequest Request(*Session, RemoteCallbacksCode);
  TORVMemoryStream& Reply = Request.Exchange();
  EXPECT_EQ(Reply.ReadInteger(), 42);
  EXPECT_TRUE(Reply.ReadBoolean());
  // The exact list shows that nothing of the dropped request, neither a callback nor its cancel,
  // was taken for part of this exchange.
  EXPECT_EQ(Seen, (std::vector<std::string>{"status:status", "log:log", "progress:50", "debug:7", "done:1"}));
}

TEST_F(RemoteTest, LogoutOnADeadConnectionReturnsQuietly) {
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port());
  // Destroying the proxy ends the connection and also leaves nothing to reconnect to, so Logout
  // has to cope with a failure it cannot repair.
  FProxy.reset();
  LetCutArrive();
  Session->Logout();
  EXPECT_FALSE(Session->GetConnected());
  Session->Close();
  EXPECT_FALSE(Session->GetOpened());
}

TEST_F(RemoteTest, LogoutEndsTheServerSession) {
  TORVRemoteSessionManager* Session = NewSession();
  // Counted after the login, so it includes this session and should fall by exactly one.
  const int32_t Before = Server().Engine().GetSessionCount();
  Session->Logout();
  EXPECT_FALSE(Session->GetLoggedIn());
  EXPECT_FALSE(Session->GetConnected());
  // The logout goes out without a reply: the session is gone once the
  // server served it, and a reconnect before that would still find it.
  ASSERT_TRUE(WaitUntil([&] { return Server().Engine().GetSessionCount() == Before - 1; }));
  // The next request reconnects to a session the server no longer has.
  EXPECT_EQ(RaisedCode([&] { Count(*Session, 5); }), ORV_SESSION_NOT_FOUND_ERROR.Code);
}

TEST_F(RemoteTest, ConnectionSettingsChangedWhileConnected) {
  TORVRemoteSessionManager* Session = NewSession();
  Session->SetEncrypted(true);
  // Encryption cannot be switched on over an existing connection: the setter leaves the value as
  // it was.
  EXPECT_FALSE(Session->GetEncrypted());
  std::vector<int32_t> Compression;
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    // The filter on the result code keeps one trace for an exchange, so the list gets one entry
    // for each Bulk call.
    if (Trace.ResultCode == -1) Compression.push_back(Trace.Compression);
  });
  // The body is a length of 4000 followed by 1000 integers of 4 bytes, all zero, and the server
  // answers with the length. The body is thus large and easy to compress.
  auto Bulk = [&] {
    TORVRemoteRequest Request(*Session, RemoteBulkCode);
    Request.Writer().WriteInteger(4000);
    for (int32_t I = 0; I < 1000; ++I) Request.Writer().WriteInteger(0);
    return Request.Exchange().ReadInteger();
  };
  EXPECT_EQ(Bulk(), 4000);
  Session->SetCompression(6);
  EXPECT_EQ(Bulk(), 4000);
  // The new level applies from the next request on, over the same connection: 0 for the first
  // call, 6 for the second.
  EXPECT_EQ(Compression, (std::vector<int32_t>{0, 6}));
  Session->SetTimeout(7);
  EXPECT_EQ(Session->GetCommsManager()->GetTimeout(), 7);
}

TEST_F(RemoteTest, SettingsChangeOnlyWhileTheSessionIsClosed) {
  TORVRemoteSessionManager* Session = NewSession();
  // An open session refuses the change with an error instead of ignoring it. The same call
  // succeeds after Close.
  EXPECT_EQ(RaisedCode([&] { Session->GetSettings().SetSignature(u"Another"); }), ORV_OPEN_ERROR.Code);
  Session->Close();
  Session->GetSettings().SetSignature(u"Another");
  EXPECT_EQ(Text(Session->GetSettings().GetSignature()), "Another");
}

TEST_F(RemoteTest, SecondThreadWaitsForTheFirstOnesReply) {
  TORVRemoteSessionManager* Session = NewSession();
  std::atomic<bool> Started{false};
  // A starting value other than 0, so that a thread that never stored its result cannot look like
  // a success.
  int32_t FirstCode = -3;
  std::thread First([&] {
    FirstCode = RaisedCode([&] {
      TORVRemoteRequest Request(*Session, RemoteSlowCode);
      Started = true;
      Request.Writer().WriteInteger(1200);
      Request.Exchange();
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return Started.load(); }));
  // The first request keeps the server busy for 1200 ms, far less than the default lock wait of
  // 180.5 seconds, so this call waits its turn and succeeds instead of raising a lock error.
  EXPECT_EQ(RaisedCode([&] { Count(*Session, 6); }), 0);
  First.join();
  EXPECT_EQ(FirstCode, 0);
}

}  // namespace orv::test
