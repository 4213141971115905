// The session-event bridge on real server sessions of a component engine
// of the server type, driven as the server's threads drive them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "server/orvengine.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/server/orvengineharness.h"

namespace orv {
namespace {

using test::EngineTest;
using enum TORVServerSessionEventType;

class EngineSessionTest : public EngineTest {
 protected:
  TORVServerEngineManager& StartServer() {
    TORVEngine& E = Engine();
    E.SetEngineType(etServer);
    E.SetConfigPath(FolderName());
    E.SetServerAddress(u"127.0.0.1");
    E.SetServerPort(0);
    E.SetActive(true);
    return *E.GetInstance().GetServerHandle();
  }

  // One client's whole life on its own session, as its serving thread
  // would run it.
  static void RunClientLife(TORVServerEngineManager& Server, const TORVString& Name, int32_t ThreadID,
                            int32_t* Handle = nullptr) {
    auto* Session = CreateSessionManager<TORVServerUserSessionManager>(&Server, false, true);
    if (Handle != nullptr) *Handle = Session->GetHandle();
    Session->Open(u"Client:1", Name, u"A client");
    test::TFakeServerThread Thread(u"127.0.0.1", ThreadID, true);
    Session->Connect(&Thread);
    Session->Login(test::AdminName, test::AdminPassword);
    Session->Logout();
    Session->Disconnect();
    Session->Close();
    FreeSessionManager(Session);
  }
};

struct TSeenEvent {
  TORVServerSessionEventType Type;
  TORVServerSession Session;
  void* UserObjectIn;
};

TEST_F(EngineSessionTest, OneClientsLifeReachesTheComponentWithItsUserObject) {
  std::vector<TSeenEvent> Seen;
  std::array<int, 6> Markers{};
  TORVBaseObject* Sender = nullptr;
  Engine().SetOnServerSessionEvent([&](TORVBaseObject* From, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    if (Session.Name != u"Client") return;  // the server's own sessions
    Sender = From;
    Seen.push_back({Type, Session, UserObject});
    UserObject = &Markers[Seen.size() - 1];
  });
  TORVServerEngineManager& Server = StartServer();
  int32_t Handle = 0;
  RunClientLife(Server, u"Client", 77, &Handle);
  EXPECT_EQ(&Engine(), Sender);
  ASSERT_EQ(6u, Seen.size());
  const TORVServerSessionEventType Types[] = {seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose};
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
  Engine().SetActive(false);
}

// Eight clients live at once; every event of each hands back the object its
// own previous event returned, so no record is shared between threads.
TEST_F(EngineSessionTest, ConcurrentClientsEachKeepTheirOwnUserObject) {
  constexpr int32_t Clients = 8;
  std::array<int, Clients> Markers{};
  std::atomic<int32_t> Mismatches{0};
  std::atomic<int32_t> Events{0};
  Engine().SetOnServerSessionEvent([&](TORVBaseObject*, TORVServerSessionEventType Type,
                                       const TORVServerSession& Session, void*& UserObject) {
    if (Session.Name.size() != 2 || Session.Name[0] != u'C') return;
    const auto Index = static_cast<std::size_t>(Session.Name[1] - u'0');
    ++Events;
    void* Expected = Type == seOpen ? nullptr : &Markers[Index];
    if (UserObject != Expected) ++Mismatches;
    UserObject = &Markers[Index];
  });
  TORVServerEngineManager& Server = StartServer();
  std::vector<std::thread> Threads;
  for (int32_t C = 0; C < Clients; ++C)
    Threads.emplace_back([&Server, C] {
      for (int32_t Round = 0; Round < 5; ++Round)
        RunClientLife(Server, u"C" + TORVString(1, static_cast<char16_t>(u'0' + C)), 100 + C);
    });
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(0, Mismatches.load());
  EXPECT_EQ(Clients * 5 * 6, Events.load());
  Engine().SetActive(false);
}

}  // namespace
}  // namespace orv
