// The session-event bridge on real server sessions of a component engine
// of the server type, driven as the server's threads drive them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "server/orvengine.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "core/orvparam.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverprocedure.h"
#include "server/orvprocedurewrapper.h"
#include "server/orvcomperror.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/net/orvtestlistener.h"
#include "tests/server/orvengineharness.h"

namespace orv {
namespace {

using test::EngineTest;
using enum TORVServerSessionEventType;

// Adds a client that needs no socket: a real server session is driven through its whole life on
// the calling thread, with a fake serving thread standing for the connection.
class EngineSessionTest : public EngineTest {
 protected:

  // One client's whole life on its own session, as its serving thread
  // would run it.
  static void RunClientLife(TORVServerEngineManager& Server, const TORVString& Name, int32_t ThreadID,
                            int32_t* Handle = nullptr) {
    auto* Session = CreateSessionManager<TORVServerUserSessionManager>(&Server, false, true);
    // Read now because the session is freed before this function returns, and the caller needs the
    // handle to match it with the events' session ID.
    if (Handle != nullptr) *Handle = Session->GetHandle();
    Session->Open(u"Client:1", Name, u"A client");
    // Supplies the address, thread ID and encryption flag that the session reports while
    // connected. It has to outlive Disconnect, since Connect is given its address.
    test::TFakeServerThread Thread(u"127.0.0.1", ThreadID, true);
    Session->Connect(&Thread);
    Session->Login(test::AdminName, test::AdminPassword);
    Session->Logout();
    Session->Disconnect();
    // Open, Connect, Login, Logout, Disconnect and Close each raise one event, in that order, so
    // one life is six events.
    Session->Close();
    FreeSessionManager(Session);
  }
};

// One handler call as it was seen. UserObjectIn is the pointer the handler was handed, saved
// before it put its own in place.
struct TSeenEvent {
  TORVServerSessionEventType Type;
  TORVServerSession Session;
  void* UserObjectIn;
};

TEST_F(EngineSessionTest, OneClientsLifeReachesTheComponentWithItsUserObject) {
  std::vector<TSeenEvent> Seen;
  // One marker for each expected event. Only their addresses matter: a different one is handed
  // back each time, so an object that is stale or lost shows up at the next event.
  std::array<int, 6> Markers{};
  TORVBaseObject* Sender = nullptr;
  Engine().SetOnServerSessionEvent([&](TORVBaseObject* From, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    if (Session.Name != u"Client") return;  // the server's own sessions
    Sender = From;
    Seen.push_back({Type, Session, UserObject});
    // The event was just added, so the first one returns &Markers[0], the second &Markers[1] and
    // so on.
    UserObject = &Markers[Seen.size() - 1];
  });
  TORVServerEngineManager& Server = StartServerEngine();
  int32_t Handle = 0;
  RunClientLife(Server, u"Client", 77, &Handle);
  EXPECT_EQ(&Engine(), Sender);
  // Stops the test here on a wrong count, because the checks below index Seen and the six-element
  // tables together.
  ASSERT_EQ(6u, Seen.size());
  const TORVServerSessionEventType Types[] = {seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose};
  // The flag shows the state after the step: the connect event already reports true and the
  // disconnect event already reports false. A logout alone leaves the session connected.
  const bool Connected[] = {false, true, true, true, false, false};
  for (std::size_t I = 0; I < Seen.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Types[I], Seen[I].Type);
    EXPECT_EQ(Handle, Seen[I].Session.ID);
    EXPECT_EQ(u"A client", Seen[I].Session.Description);
    EXPECT_EQ(u"Client:1", Seen[I].Session.ProcessName);
    EXPECT_EQ(Connected[I], Seen[I].Session.Connected);
    EXPECT_NE(0, Seen[I].Session.Created);
    // The object one event returned comes back at the next.
    EXPECT_EQ(I == 0 ? nullptr : &Markers[I - 1], Seen[I].UserObjectIn);
  }
  EXPECT_EQ(u"127.0.0.1", Seen[1].Session.Address);
  EXPECT_TRUE(Seen[1].Session.Encrypted);
  EXPECT_NE(0, Seen[1].Session.LastConnected);
  EXPECT_EQ(test::AdminName, Seen[2].Session.UserName);
  // The handler refers to locals of this test, so the server is stopped while they still exist.
  Engine().SetActive(false);
}

// Eight clients live at once; every event of each hands back the object its
// own previous event returned, so no record is shared between threads.
TEST_F(EngineSessionTest, ConcurrentClientsEachKeepTheirOwnUserObject) {
  // Each client is known by one digit in its name, so this can't go above 10.
  constexpr int32_t Clients = 8;
  std::array<int, Clients> Markers{};
  std::atomic<int32_t> Mismatches{0};
  std::atomic<int32_t> Events{0};
  Engine().SetOnServerSessionEvent([&](TORVBaseObject*, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    // Lets through only the names C0 to C7. The server's own sessions raise events too, and their
    // names would give no valid index.
    if (Session.Name.size() != 2 || Session.Name[0] != u'C') return;
    const auto Index = static_cast<std::size_t>(Session.Name[1] - u'0');
    ++Events;
    // Each round creates a new session, so the open event starts from null again even though the
    // same client returned a marker in the round before.
    void* Expected = Type == seOpen ? nullptr : &Markers[Index];
    if (UserObject != Expected) ++Mismatches;
    UserObject = &Markers[Index];
  });
  TORVServerEngineManager& Server = StartServerEngine();
  std::vector<std::thread> Threads;
  for (int32_t C = 0; C < Clients; ++C)
    Threads.emplace_back([&Server, C] {
      for (int32_t Round = 0; Round < 5; ++Round)
        RunClientLife(Server, u"C" + TORVString(1, static_cast<char16_t>(u'0' + C)), 100 + C);
    });
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(0, Mismatches.load());
  // 8 clients, 5 rounds and 6 events for each life make 240. The exact count also catches events
  // that never arrived, which the mismatch count can't see.
  EXPECT_EQ(Clients * 5 * 6, Events.load());
  Engine().SetActive(false);
}

// Configures the engine step by step instead of through StartServerEngine, so that the queries can
// also be tried before the start. The same query has to raise the same text again after the stop.
TEST_F(EngineSessionTest, AServerEngineListensAndAnswersItsQueries) {
  TORVEngine& E = Engine();
  E.SetEngineType(etServer);
  E.SetConfigPath(FolderName());
  E.SetServerAddress(u"127.0.0.1");
  E.SetServerPort(0);
  const std::string NotStarted = "Cannot perform this operation when the engine has not been started";
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.GetServerUpTime(); }));
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.DisconnectServerSession(1); }));
  E.SetActive(true);
  TORVServerEngineManager& Server = *E.GetInstance().GetServerHandle();
  EXPECT_GT(ListeningPort(Server), 0);
  // Zero is allowed, as the server has only just started.
  EXPECT_GE(E.GetServerUpTime(), 0);
  EXPECT_GT(E.GetServerUTCDateTime(), 0);
  EXPECT_EQ(0, E.GetServerSessionCount());
  // A session ID that doesn't exist is answered with false, not with an error.
  EXPECT_FALSE(E.DisconnectServerSession(4000));
  EXPECT_FALSE(E.RemoveServerSession(4000));

  // The server's trace event reaches the component.
  std::vector<TORVServerTrace> Traces;
  E.SetOnServerTrace([&](TORVBaseObject*, const TORVServerTrace& Trace) { Traces.push_back(Trace); });
  TORVCommsTrace Trace;
  Trace.FunctionCode = fcLoginToSession;
  Trace.Info = u"traced";
  // Enters at the server engine manager, so this covers the link from the manager to the component
  // as well as the filling of the record.
  Server.DoServerEngineManagerTrace(TORVCurrency::FromScaled(23800), 2, u"Remote", u"127.0.0.1", u"app", u"S",
                                    u"D", 9, false, Trace);
  ASSERT_EQ(1u, Traces.size());
  EXPECT_EQ(u"traced", Traces[0].Info);
  EXPECT_EQ(9, Traces[0].SessionThreadID);
  E.SetActive(false);
  EXPECT_EQ(NotStarted, DatabaseErrorOf([&] { E.GetServerUpTime(); }));
}

// The engine type is left at its default. Once started, such an engine answers server queries with
// -1 or false, whereas a stopped one raises an error.
TEST_F(EngineSessionTest, AClientEngineAnswersNoServer) {
  TORVEngine& E = Engine();
  E.SetActive(true);
  EXPECT_EQ(-1, E.GetServerUpTime());
  EXPECT_FALSE(E.DisconnectServerSession(1));
  EXPECT_FALSE(E.RemoveServerSession(1));
}

TEST_F(EngineSessionTest, AServerStartOnABusyPortRaises505AndStaysStopped) {
  // Holds the port for the whole test, so the engine's attempt to listen on it has to fail.
  test::TTestListener Busy(1);
  Busy.Listen();
  TORVEngine& E = Engine();
  std::vector<std::string> Events;
  E.SetBeforeStart([&](TORVBaseObject*) { Events.push_back("BeforeStart"); });
  E.SetAfterStart([&](TORVBaseObject*) { Events.push_back("AfterStart"); });
  E.SetBeforeStop([&](TORVBaseObject*) { Events.push_back("BeforeStop"); });
  E.SetAfterStop([&](TORVBaseObject*) { Events.push_back("AfterStop"); });
  E.SetEngineType(etServer);
  E.SetConfigPath(FolderName());
  E.SetServerAddress(u"127.0.0.1");
  E.SetServerPort(Busy.Port());
  try {
    E.SetActive(true);
    ADD_FAILURE() << "started on a busy port";
  } catch (const EORVError& Error) {
    EXPECT_EQ(505, Error.ErrorCode());
  }
  EXPECT_FALSE(E.GetActive());
  // A failed start is unwound like a stop: BeforeStart has already run, AfterStart is left out,
  // and both stop events follow.
  EXPECT_EQ((std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}), Events);
  // The settings stay as set; a free port then starts.
  E.SetServerPort(0);
  E.SetActive(true);
  EXPECT_TRUE(E.GetActive());
  E.SetActive(false);
}

// A call as the server makes it: the procedure initialized for a client's
// thread, its parameters loaded from the request.
class ServerProcedureTest : public EngineSessionTest {
 protected:
  // Builds a call to "Sum" with A = 2, B = 3 and an empty Total. The server has to be running
  // first, because the procedure is created on its engine manager.
  void SetUp() override {
    EngineSessionTest::SetUp();
    Server = &StartServerEngine();
    Procedure = std::make_unique<TORVServerEngineManagerProcedure>(Server);
    Procedure->Initialize(u"Sum", &Thread);
    TORVParamValues& Values = *Procedure->GetParamValues();
    AddParam(Values, u"A", ptInput, dtInteger).SetAsInteger(2);
    AddParam(Values, u"B", ptInput, dtInteger).SetAsInteger(3);
    // Null marks an output not yet written, so a test can tell an untouched Total from any number
    // a handler might store.
    AddParam(Values, u"Total", ptOutput, dtInteger).SetAsNull(true);
  }
  // The procedure was created with a pointer to the server, so it goes before the engine is
  // stopped and freed.
  void TearDown() override {
    Procedure.reset();
    Engine().SetActive(false);
    EngineSessionTest::TearDown();
  }
  static TORVParamValue& AddParam(TORVParamValues& Values, const TORVString& Name, TORVParamType Type,
                                  int32_t DataType) {
    TORVParamValue& Value = *Values.CreateNew();
    Value.SetName(Name);
    Value.SetParamType(Type);
    Value.SetDataType(DataType);
    return Value;
  }
  // Found by position: Total is the third parameter SetUp adds, so a new one must go after it.
  TORVParamValue& Total() { return *Procedure->GetParamValues()->GetParams(2); }

  TORVServerEngineManager* Server = nullptr;
  test::TFakeServerThread Thread{u"127.0.0.1", 5};
  std::unique_ptr<TORVServerEngineManagerProcedure> Procedure;
};

TEST_F(ServerProcedureTest, TheHandlersOutputsGoBackIntoTheCall) {
  TORVBaseObject* Sender = nullptr;
  Engine().SetOnServerProcedure([&](TORVBaseObject* From, TORVServerProcedure& Call) {
    Sender = From;
    EXPECT_EQ(u"Sum", Call.GetName());
    TParams& Params = Call.GetParams();
    const int32_t Sum = Params.ParamByName(u"A").GetValue().GetInteger() + Params.ParamByName(u"B").GetValue().GetInteger();
    Params.ParamByName(u"A").SetValue(TVariant::FromInteger(100));  // an input: not written back
    Params.ParamByName(u"Total").SetValue(TVariant::FromInteger(Sum));
    bool Continue = true;
    Call.SendProgress(50, Continue);
    Call.SendStatusMessage(u"summing");
    Call.SendLogMessage(u"summed");
  });
  // The handler has run by the time this returns, so the results can be checked at once.
  Server->DoServerEngineManagerProcedureEvent(Procedure.get());
  EXPECT_EQ(&Engine(), Sender);
  EXPECT_EQ(5, Total().GetAsInteger());
  // The handler set its own A to 100, but the call still holds 2: only outputs are copied back.
  EXPECT_EQ(2, Procedure->GetParamValues()->GetParams(0)->GetAsInteger());
  EXPECT_EQ(std::vector<int32_t>{50}, Thread.Progress());
  EXPECT_EQ(std::vector<TORVString>{u"summing"}, Thread.StatusMessages());
  EXPECT_EQ(std::vector<TORVString>{u"summed"}, Thread.LogMessages());
}

TEST_F(ServerProcedureTest, WithoutAHandlerTheCallIsLeftAsSent) {
  Server->DoServerEngineManagerProcedureEvent(Procedure.get());
  EXPECT_TRUE(Total().GetNull());
}

// Covers two kinds of error. A standard exception arrives as an EORVError with code 9999 and the
// original text, while an EORVException keeps its type and its code.
TEST_F(ServerProcedureTest, ARaisingHandlerSkipsTheWriteBackAndRaisesToTheCaller) {
  Engine().SetOnServerProcedure([](TORVBaseObject*, TORVServerProcedure& Call) {
    Call.GetParams().ParamByName(u"Total").SetValue(TVariant::FromInteger(1));
    throw std::runtime_error("handler broke");
  });
  try {
    Server->DoServerEngineManagerProcedureEvent(Procedure.get());
    ADD_FAILURE() << "no error";
  } catch (const EORVError& Error) {
    EXPECT_EQ(9999, Error.ErrorCode());
    EXPECT_EQ(u"handler broke", Error.ErrorMsg());
  }
  // The handler had set Total to 1 before it raised. The call still holds null, so the handler
  // works on its own parameters, which are copied back only after it returns normally.
  EXPECT_TRUE(Total().GetNull());

  // Replaces the first handler; the procedure and its parameters are used again as they stand.
  Engine().SetOnServerProcedure([](TORVBaseObject*, TORVServerProcedure&) {
    throw EORVException(404, u"engine said no");
  });
  try {
    Server->DoServerEngineManagerProcedureEvent(Procedure.get());
    ADD_FAILURE() << "no error";
  } catch (const EORVException& Error) {
    EXPECT_EQ(404, Error.ErrorCode());
  }
  EXPECT_TRUE(Total().GetNull());
}

}  // namespace
}  // namespace orv
