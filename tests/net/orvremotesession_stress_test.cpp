#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwatchdog.h"

namespace orv::test {

// Four threads share one session through a proxy that cuts the connection
// at random points, while pings run every second. Every request is either
// answered or raises 1101, and the server's counter shows each answered
// increment once and each lost one at most once.
TEST_F(RemoteTest, SharedSessionSurvivesRandomCutsWithoutLosingOrRepeatingWork) {
  const uint32_t Seed = TestSeed(8211);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TWatchdog Watchdog("the shared remote session stress test", std::chrono::seconds(120));
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port(), true, false);
  Session->SetPingInterval(1);
  Session->SetPing(true);
  constexpr int32_t Threads = 4;
  constexpr int32_t Rounds = 80;
  constexpr int32_t Key = 9;
  std::atomic<int32_t> Done{0};
  std::atomic<int32_t> Lost{0};
  std::atomic<int32_t> Names{0};
  std::atomic<int32_t> Running{Threads};
  std::vector<std::string> Faults(Threads);
  std::vector<std::thread> Workers;
  for (int32_t Worker = 0; Worker < Threads; ++Worker) {
    Workers.emplace_back([&, Worker] {
      std::mt19937 Random(Seed + static_cast<uint32_t>(Worker));
      for (int32_t Round = 0; Round < Rounds && Faults[Worker].empty(); ++Round) {
        const bool Name = Random() % 4 == 0;
        TORVString Message;
        const int32_t Code = RaisedCode(
            [&] {
              if (Name) {
                if (Session->GetRemoteServerName() != RemoteServerName) throw std::runtime_error("wrong name");
              } else {
                Count(*Session, Key);
              }
            },
            &Message);
        if (Code == 0) {
          ++(Name ? Names : Done);
        } else if (Code == ORV_SERVER_CONNECTION_LOST_ERROR.Code || Code == ORV_SERVER_CONNECT_ERROR.Code) {
          // A cut in the reconnect's own exchange fails its connect.
          if (!Name) ++Lost;
        } else {
          Faults[Worker] = "round " + std::to_string(Round) + ": code " + std::to_string(Code) + " " +
                           StringToUtf8(Message);
        }
      }
      --Running;
    });
  }
  std::mt19937 Random(Seed);
  int32_t Cuts = 0;
  while (Running > 0 && Cuts < 80) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 40));
    switch (Random() % 3) {
      case 0:
        Proxy().CutNow();
        break;
      case 1:
        Proxy().CutAfterRequest(0, 1 + static_cast<int32_t>(Random() % 3));
        break;
      default:
        Proxy().CutInReply(1 + static_cast<int32_t>(Random() % 40));
    }
    ++Cuts;
  }
  Proxy().Disarm();
  for (std::thread& Worker : Workers) Worker.join();
  for (int32_t Worker = 0; Worker < Threads; ++Worker) EXPECT_EQ(Faults[Worker], "") << "thread " << Worker;
  // Increments still on their way to the server when their reply was lost
  // may land a moment later.
  const int32_t Final = Counters.Get(Key);
  EXPECT_GE(Final, Done.load());
  EXPECT_LE(Final, Done + Lost);
  EXPECT_GT(Done + Names, 0);
  // The session still works.
  EXPECT_GT(Count(*Session, Key), Done.load());
}

// The same over SQL: four threads share one session and raise one row's n
// with their own prepared UPDATE; n ends between the updates reported
// done and those plus the ones whose reply was lost.
TEST_F(RemoteTest, SharedSessionUpdatesOneRowOncePerAnsweredUpdate) {
  const uint32_t Seed = TestSeed(8212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TWatchdog Watchdog("the shared remote session update test", std::chrono::seconds(120));
  CreateCounterDatabase(*NewSession(), FolderName());
  TORVRemoteSessionManager* Session = NewSession(Proxy().Port(), true, false);
  Session->SetPingInterval(1);
  Session->SetPing(true);
  TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
  constexpr int32_t Threads = 4;
  constexpr int32_t Rounds = 25;
  std::vector<TORVStatementManager*> Updates;
  for (int32_t Worker = 0; Worker < Threads; ++Worker)
    Updates.push_back(Database->PrepareStatement(u"UPDATE C SET n = n + 1"));
  std::atomic<int32_t> Done{0};
  std::atomic<int32_t> Lost{0};
  std::atomic<int32_t> Running{Threads};
  std::vector<std::string> Faults(Threads);
  std::vector<std::thread> Workers;
  for (int32_t Worker = 0; Worker < Threads; ++Worker) {
    Workers.emplace_back([&, Worker] {
      for (int32_t Round = 0; Round < Rounds && Faults[Worker].empty(); ++Round) {
        TORVString Message;
        const int32_t Code = RaisedCode([&] { Updates[static_cast<size_t>(Worker)]->Execute(); }, &Message);
        if (Code == 0)
          ++Done;
        else if (Code == ORV_SERVER_CONNECTION_LOST_ERROR.Code || Code == ORV_SERVER_CONNECT_ERROR.Code)
          ++Lost;
        else
          Faults[Worker] = "round " + std::to_string(Round) + ": code " + std::to_string(Code) + " " +
                           StringToUtf8(Message);
      }
      --Running;
    });
  }
  std::mt19937 Random(Seed);
  for (int32_t Cuts = 0; Running > 0 && Cuts < 60; ++Cuts) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 50));
    if (Random() % 2 == 0)
      Proxy().CutAfterRequest(fcExecuteStatement);
    else
      Proxy().CutInReply(1 + static_cast<int32_t>(Random() % 30));
  }
  Proxy().Disarm();
  for (std::thread& Worker : Workers) Worker.join();
  for (int32_t Worker = 0; Worker < Threads; ++Worker) EXPECT_EQ(Faults[Worker], "") << "thread " << Worker;
  const int32_t Final = CounterValue(*Database, Done, Done + Lost);
  EXPECT_GE(Final, Done.load()) << "done " << Done << " lost " << Lost;
  Session->CloseDatabase(Database);
}

}  // namespace orv::test
