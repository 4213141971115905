// The engine component as a server, reached by wire clients over
// loopback: its session, login and trace events.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "server/orvengine.h"
#include "server/orvparams.h"
#include "server/orvprocedurewrapper.h"
#include "server/orvvariant.h"
#include "tests/server/orvengineharness.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwirestore.h"

namespace orv {
namespace {

using enum TORVServerSessionEventType;

// One session event as the handler saw it, with the session record copied so that it can be
// checked after the handler has returned. UserObjectIn is the pointer passed in, before the
// handler replaced it.
struct TWireEvent {
  TORVServerSessionEventType Type;
  TORVServerSession Session;
  void* UserObjectIn;
};

// Runs the engine as a real server and reaches it over a socket. Handlers then run on the server's
// threads, so tests share data with them under a mutex or in atomics, and wait for events instead
// of expecting them at once.
class EngineWireTest : public test::EngineTest {
 protected:
  // Starts the process-wide engine as a server on 127.0.0.1 and a free
  // port, and returns that port.
  uint16_t StartServer() { return ListeningPort(StartServerEngine()); }
  // Stops a server the test left running before the base class frees the engine and removes the
  // test's folder.
  void TearDown() override {
    if (Engine().GetActive()) Engine().SetActive(false);
    EngineTest::TearDown();
  }

  // Waits, within the wire deadline, until Done holds under Lock.
  template <typename TDone>
  static bool WaitFor(std::mutex& Lock, TDone Done) {
    // Uses the steady clock, so a change of the system time can't shorten or lengthen the wait.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::WireWaitMs);
    while (std::chrono::steady_clock::now() < Deadline) {
      {
        // Done is called with the lock held, so it may read the shared data freely but must not
        // take Lock itself. The lock is let go before the sleep, or the handlers could never add
        // what is being waited for.
        std::lock_guard Guard(Lock);
        if (Done()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(EngineWireTest, AClientsLifeRaisesEverySessionEventInOrder) {
  std::mutex Lock;
  std::vector<TWireEvent> Seen;
  std::array<int, 6> Markers{};
  Engine().SetOnServerSessionEvent([&](TORVBaseObject*, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    std::lock_guard Guard(Lock);
    if (Session.Name != u"WireSession") return;  // the server's own sessions
    Seen.push_back({Type, Session, UserObject});
    // Wraps round so that an unexpected seventh event still gets a valid marker; the exact count
    // is checked later.
    UserObject = &Markers[(Seen.size() - 1) % Markers.size()];
  });
  const uint16_t Port = StartServer();
  test::TWireClient Client(Port);
  ASSERT_EQ(0, Client.Connect().Code);
  ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
  // Taken while the client is logged in, to compare with the session ID in each event.
  const int32_t Handle = Client.Handle();
  Client.Logout();
  // The disconnect and close events come from the server's side and may arrive after Logout has
  // returned.
  ASSERT_TRUE(WaitFor(Lock, [&] { return Seen.size() >= 6; }));
  std::lock_guard Guard(Lock);
  // The wait ends at six or more, so this is what rejects an extra event.
  ASSERT_EQ(6u, Seen.size());
  const TORVServerSessionEventType Types[] = {seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose};
  for (std::size_t I = 0; I < Seen.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Types[I], Seen[I].Type);
    EXPECT_EQ(Handle, Seen[I].Session.ID);
    EXPECT_EQ(u"WireTest:1", Seen[I].Session.ProcessName);
    EXPECT_EQ(I == 0 ? nullptr : &Markers[I - 1], Seen[I].UserObjectIn);
  }
  EXPECT_TRUE(Seen[1].Session.Connected);
  EXPECT_EQ(u"127.0.0.1", Seen[1].Session.Address);
  EXPECT_EQ(test::ServerAdminName, Seen[2].Session.UserName);
  EXPECT_TRUE(Seen[3].Session.Connected);
  EXPECT_FALSE(Seen[4].Session.Connected);
}

// Starts the server twice: first without a handler, where the login passes, then with one that
// turns the same user away. The user name and password are the same both times, so only the
// handler can make the difference.
TEST_F(EngineWireTest, TheLoginHandlerDecidesWhoLogsIn) {
  std::atomic<int32_t> Asked{0};
  const uint16_t Port = StartServer();
  {
    // Without a handler the login is allowed.
    test::TWireClient Client(Port);
    ASSERT_EQ(0, Client.Connect().Code);
    EXPECT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
    Client.Logout();
  }
  // The server is stopped before the handler is set, and StartServer below picks a new free port
  // for the second run.
  Engine().SetActive(false);
  Engine().SetOnServerSessionLogin([&](TORVBaseObject*, const TORVString& UserName, const TORVString&,
                                       const TORVString& Address, const TORVString& ProcessName, int32_t,
                                       TORVCurrency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin) {
    ++Asked;
    EXPECT_EQ(u"127.0.0.1", Address);
    EXPECT_EQ(u"WireTest:1", ProcessName);
    EXPECT_EQ(23800, ReleaseNumber.Scaled());
    EXPECT_EQ(2, BuildNumber);
    // Refuses only the administrator, the very user that logs in below.
    AllowLogin = UserName != test::ServerAdminName;
  });
  test::TWireClient Refused(StartServer());
  ASSERT_EQ(0, Refused.Connect().Code);
  const test::TWireReply Reply = Refused.Login(test::ServerAdminName, test::ServerAdminPassword);
  EXPECT_EQ(ORV_LOGIN_ERROR.Code, Reply.Code);
  // The login before the handler was set doesn't count, and the refused one is asked about once.
  EXPECT_EQ(1, Asked.load());
}

TEST_F(EngineWireTest, TracedRequestsReachTheTraceEventWithEveryField) {
  std::mutex Lock;
  std::vector<TORVServerTrace> Traces;
  Engine().SetOnServerTrace([&](TORVBaseObject*, const TORVServerTrace& Trace) {
    std::lock_guard Guard(Lock);
    Traces.push_back(Trace);
  });
  Engine().SetEngineType(etServer);
  const uint16_t Port = StartServer();
  // Tracing is switched on while the server is already running, before the client connects, so the
  // login request falls under it.
  Engine().SetServerTrace(true);
  test::TWireClient Client(Port);
  ASSERT_EQ(0, Client.Connect().Code);
  ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
  ASSERT_TRUE(WaitFor(Lock, [&] {
    // Other requests are traced as well, so the wait looks for a login that succeeded and has a
    // size, not for a number of traces.
    for (const TORVServerTrace& Trace : Traces)
      if (Trace.FunctionCode == fcLoginToSession && Trace.ResultCode == 0 && Trace.Size > 0) return true;
    return false;
  }));
  std::lock_guard Guard(Lock);
  const TORVServerTrace* Login = nullptr;
  // Keeps a pointer into Traces instead of a copy. It stays valid because the guard above keeps
  // the handler from adding to the vector, which could move its elements. With several matches the
  // last one is used.
  for (const TORVServerTrace& Trace : Traces)
    if (Trace.FunctionCode == fcLoginToSession && Trace.Size > 0) Login = &Trace;
  ASSERT_NE(nullptr, Login);
  EXPECT_EQ(23800, Login->SessionVersion.Scaled());
  EXPECT_EQ(2, Login->SessionBuild);
  EXPECT_EQ(u"ORVQUANDRIX", Login->SessionType);
  EXPECT_EQ(u"127.0.0.1", Login->SessionAddress);
  EXPECT_EQ(u"WireTest:1", Login->SessionProcessName);
  EXPECT_EQ(u"WireSession", Login->SessionName);
  EXPECT_EQ(u"A wire test session", Login->SessionDescription);
  EXPECT_EQ(1, Login->SessionThreadID);
  EXPECT_FALSE(Login->SessionEncrypted);
  EXPECT_GT(Login->DateTime, 0);
  EXPECT_FALSE(Login->FunctionName.empty());
}

// Eight clients log in and out at once, each several times; every event of
// each session hands back the object its own previous event returned.
TEST_F(EngineWireTest, ConcurrentClientsEachGetTheirOwnUserObjectBack) {
  // The client number is the last character of the process name, so this can't exceed 10.
  constexpr int32_t Clients = 8;
  constexpr int32_t Rounds = 3;
  std::array<int, Clients> Markers{};
  std::mutex Lock;
  int32_t Closed = 0;
  int32_t Mismatches = 0;
  Engine().SetOnServerSessionEvent([&](TORVBaseObject*, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    // Accepts only names such as "Wire:3", which gives index 3. Sessions with other process names
    // are ignored before the lock is taken.
    if (Session.ProcessName.size() != 6 || Session.ProcessName.substr(0, 5) != u"Wire:") return;
    const auto Index = static_cast<std::size_t>(Session.ProcessName[5] - u'0');
    std::lock_guard Guard(Lock);
    // A new session starts with null at its open event; from then on it must bring back its own
    // client's marker, never that of another client.
    if (UserObject != (Type == seOpen ? nullptr : &Markers[Index])) ++Mismatches;
    UserObject = &Markers[Index];
    if (Type == seClose) ++Closed;
  });
  const uint16_t Port = StartServer();
  std::vector<std::thread> Threads;
  std::atomic<int32_t> Failures{0};
  for (int32_t C = 0; C < Clients; ++C)
    Threads.emplace_back([&, C] {
      test::TWireIdentity Identity;
      Identity.ProcessName = u"Wire:" + TORVString(1, static_cast<char16_t>(u'0' + C));
      Identity.ThreadID = 100 + C;
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        test::TWireClient Client(Port, Identity);
        if (Client.Connect().Code != 0 ||
            Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code != 0) {
          ++Failures;
          // Ends this client's remaining rounds after a failed connect or login. Closed then falls
          // short of its target, so the wait below runs to its deadline and fails too.
          return;
        }
        Client.Logout();
        // The next round starts only once the server has closed this connection, so the rounds of
        // one client don't overlap.
        if (!Client.WaitClosed()) ++Failures;
      }
    });
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(0, Failures.load());
  // 8 clients with 3 rounds each make 24 close events. Joining the threads isn't enough, as a
  // close event can still be on its way when the client has finished.
  EXPECT_TRUE(WaitFor(Lock, [&] { return Closed == Clients * Rounds; }));
  std::lock_guard Guard(Lock);
  EXPECT_EQ(0, Mismatches);
}

// A client's server procedure reaches the host's OnServerProcedure as the
// data-access layer's parameters; the handler's outputs, and the answer
// to its progress report, travel back.
TEST_F(EngineWireTest, AServerProcedureReachesTheHostAndItsOutputsTheClient) {
  std::atomic<bool> Continued{false};
  Engine().SetOnServerProcedure([&](TORVBaseObject*, TORVServerProcedure& Call) {
    TParams& Params = Call.GetParams();
    const int32_t Sum =
        Params.ParamByName(u"A").GetValue().GetInteger() + Params.ParamByName(u"B").GetValue().GetInteger();
    Params.ParamByName(u"Total").SetValue(TVariant::FromInteger(Sum));
    // Starts as false, so a true afterwards can only be the client's answer.
    bool Continue = false;
    Call.SendProgress(60, Continue);
    Continued = Continue;
  });
  const uint16_t Port = StartServer();
  test::TWireClient Client(Port);
  ASSERT_EQ(0, Client.Connect().Code);
  ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
  std::vector<int32_t> Progress;
  // Answers the progress report that arrives while the procedure call is still open. The reported
  // number is read from the callback, and the true written to Answer becomes Continue in the
  // handler.
  Client.SetCallbackHandler([&](int32_t Code, test::TWireReader& Callback, test::TWireBody& Answer) {
    EXPECT_EQ(fcProgressCallback, Code);
    Progress.push_back(Callback.Int32());
    Answer.Boolean(true);
    return true;
  });
  TORVParamValues Params(CharacterSetUnicode);
  // Total is sent as 0, so the 42 found at the end must have come back from the server.
  for (const auto& [Name, Type, Value] : {std::tuple{u"A", ptInput, 20}, std::tuple{u"B", ptInput, 22},
                                          std::tuple{u"Total", ptOutput, 0}}) {
    TORVParamValue& Param = *Params.CreateNew();
    Param.SetName(Name);
    Param.SetParamType(Type);
    Param.SetDataType(dtInteger);
    Param.SetAsInteger(Value);
  }
  const test::TWireReply Reply = test::WireCallProcedure(Client, u"Sum", Params);
  ASSERT_EQ(0, Reply.Code) << StringToUtf8(Reply.Message());
  // The reply updates the same list that was sent: 20 + 22 = 42 at index 2, the position of Total.
  EXPECT_EQ(42, Params.GetParams(2)->GetAsInteger());
  EXPECT_EQ(std::vector<int32_t>{60}, Progress);
  EXPECT_TRUE(Continued);
}

}  // namespace
}  // namespace orv
