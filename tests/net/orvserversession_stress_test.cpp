/*
 * Runs client threads against one server engine by calling it directly, while the engine's timer
 * removes dead sessions and a scanner thread reads the counts. Session events go through a
 * callback into a mutex-guarded ledger that checks their order per session, and atomics gather
 * what the clients saw. Totals are checked after the threads are joined, the timer is disabled and
 * a last sweep has run, since until then sessions may still come and go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "core/orvthread.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/net/orvservertest.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TFakeServerThread;

// Each session's events must run open, then close, once: a session lost
// never closes, one freed twice closes twice or after a newer session at
// the same address opened.
class TSessionLedger {
 public:
  // An event other than open or close must fall between the two, so a login reported after the
  // close counts as a fault. The lock lets several threads report at once.
  void Event(TORVServerSessionManagerEventType Type, TORVServerSessionManager* Session) {
    std::lock_guard<std::mutex> Guard(FLock);
    if (Type == meOpen) {
      // A second open at an address that has not closed is a fault, as emplace then inserts
      // nothing.
      if (!FOpen.emplace(Session, true).second) ++FFaults;
      ++FOpened;
    } else if (Type == meClose) {
      if (FOpen.erase(Session) != 1) ++FFaults;
      ++FClosed;
    } else if (FOpen.count(Session) == 0) {
      ++FFaults;
    }
  }
  int32_t Faults() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFaults;
  }
  int32_t Opened() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FOpened;
  }
  int32_t StillOpen() {
    std::lock_guard<std::mutex> Guard(FLock);
    return static_cast<int32_t>(FOpen.size());
  }

 private:
  std::mutex FLock;
  // The pointers serve as keys and are not dereferenced, so the address of a freed session does no
  // harm here and may open again after its close.
  std::map<TORVServerSessionManager*, bool> FOpen;
  int32_t FFaults = 0;
  int32_t FOpened = 0;
  int32_t FClosed = 0;
};

// Sixteen clients connect, log in, lose their connection, reconnect,
// and are removed or left to the dead-session timer, which runs every 50
// ms, while a scan counts the sessions: nothing deadlocks, every session
// opens and closes exactly once, and the counts come back to 0.
using ServerSessionStress = test::TempFolderTest;

TEST_F(ServerSessionStress, ClientsComeAndGoWhileTheTimerRemovesDeadSessions) {
  test::TWatchdog Watchdog("the server session stress test", std::chrono::seconds(240));
  const uint32_t Seed = test::TestSeed(73115);
  // Declared before the engine so that it is destroyed later, as the event callback keeps a
  // reference to it.
  TSessionLedger Ledger;
  auto Engine = CreateEngineManager<TORVServerEngineManager>();
  Engine->GetSettings().SetConfigPath(FolderName());
  Engine->SetAddress(u"127.0.0.1");
  Engine->SetPort(0);
  Engine->SetMaxDeadSessions(3);
  Engine->SetDeadSessionExpiration(0);
  Engine->SetOnSessionManagerEvent(
      [&Ledger](TORVServerSessionManagerEventType Type, TORVServerSessionManager* Session) {
        Ledger.Event(Type, Session);
      });
  Engine->Open();
  Engine->GetDeadSessionTimer().SetInterval(50);

  constexpr int Clients = 16;
  constexpr int Rounds = 6;
  // Starts at the full client count, before any thread runs, so the scanner cannot see 0 and stop
  // early.
  std::atomic<int> Running{Clients};
  std::atomic<int> Reconnected{0};
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  std::thread Scanner([&] {
    while (Running > 0) {
      const int32_t All = Engine->GetSessionCount();
      const int32_t Connected = Engine->GetConnectedSessionCount();
      // Each round connects one session, so at most 16 * 6 = 96 can exist. The two counts come
      // from separate calls and may change in between, so they are not compared with each other.
      if (All < 0 || Connected < 0 || All > Clients * Rounds) ++Failures;
      std::this_thread::yield();
    }
  });
  for (int C = 0; C < Clients; ++C) {
    Threads.emplace_back([&, C] {
      std::mt19937 Random(Seed + static_cast<uint32_t>(C));
      test::TWireEnd Wire;
      for (int Round = 0; Round < Rounds; ++Round) {
        try {
          TFakeServerThread First(u"127.0.0.1", C + 1);
          TORVCommsRequest* Request = Wire.Transport().GetNewRequest();
          TORVCommsMemoryStream& Stream = Request->GetReadStream();
          Stream.SetPosition(0);
          for (int Field = 0; Field < 32; ++Field) Stream.WriteByte(0);
          Stream.SetPosition(0);
          TORVServerUserSessionManager* Session = Engine->ConnectServerSession(Request, &First);
          Wire.Transport().PutRequest(Request);
          // Only the lock's holder may read the session: once unlocked it
          // may go at any moment.
          const int32_t Handle = Session->GetHandle();
          const TORVString UniqueID = Session->GetUniqueID();
          const bool LogIn = Random() % 4 != 0;
          if (LogIn) Session->Login(test::AdminName, test::AdminPassword);
          Session->Unlock();
          // The connection ends, seen by its own thread.
          Engine->DisconnectServerSession(Handle, &First);
          if (!LogIn) continue;
          TFakeServerThread Second(u"127.0.0.1", C + 1);
          Second.SetClientUniqueID(UniqueID);
          // The timer may have removed the session since the disconnect, so a refused reconnect is
          // not counted as a failure.
          if (Engine->ReconnectServerSession(&Second, Handle)) {
            ++Reconnected;
            if (Random() % 2 == 0)
              Engine->RemoveServerSession(Handle);
            else
              Engine->DisconnectServerSession(Handle, &Second);
          }
        } catch (const std::exception& E) {
          // An exception that left the thread function would end the process; here the client
          // records it and goes on to its next round.
          ADD_FAILURE() << "client " << C << " round " << Round << ": " << E.what() << " (seed " << Seed << ")";
          ++Failures;
        }
      }
      --Running;
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  Scanner.join();

  Engine->GetDeadSessionTimer().SetEnabled(false);
  // Lowering the limit to 0 lets one direct sweep clear the dead sessions that remain, which the
  // zero counts below rely on.
  Engine->SetMaxDeadSessions(0);
  Engine->CheckForDeadServerUserSessionManagers();
  EXPECT_EQ(Failures, 0) << "seed " << Seed;
  EXPECT_EQ(Engine->GetSessionCount(), 0) << "seed " << Seed;
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 0);
  EXPECT_EQ(Ledger.Opened(), Clients * Rounds);
  EXPECT_EQ(Ledger.StillOpen(), 0) << "seed " << Seed;
  EXPECT_EQ(Ledger.Faults(), 0) << "seed " << Seed;
  // Fails a run in which the timer beat every reconnect, as the reconnect path would then have
  // gone untested.
  EXPECT_GT(Reconnected, 0);
  Engine.reset();
}

}  // namespace
}  // namespace orv
