// The configuration tables read while other sessions of the engine change
// the configuration and write the log, and are visited for their
// statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvconfigrowstest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvwatchdog.h"

namespace orv::test {
namespace {

using ConfigRowsThreads = LocalSessionTest;

TEST_F(ConfigRowsThreads, ReadsSucceedWhileOtherSessionsChangeUsersAndWriteEventsAndNoneStaysLocked) {
  constexpr int32_t Writers = 4;
  constexpr int32_t Reads = 200;
  constexpr int32_t MaxRounds = 40;
  std::vector<TORVLocalSessionManager*> Changers;
  for (int32_t I = 0; I < Writers; ++I) {
    Changers.push_back(OpenSession(Utf8ToString("W" + std::to_string(I))));
    Changers.back()->Login(AdminName, AdminPassword);
  }
  TORVLocalSessionManager* Reader = OpenSession(u"Reader");
  Reader->Login(AdminName, AdminPassword);

  TWatchdog Watchdog("Reading the configuration tables beside four writers", std::chrono::seconds(300));
  std::atomic<bool> Done{false};
  std::vector<std::string> Failures(Writers + 1);
  std::vector<int32_t> Rounds(Writers, 0);
  std::vector<std::thread> Threads;
  for (int32_t I = 0; I < Writers; ++I)
    Threads.emplace_back([&, I] {
      TORVLocalSessionManager& Session = *Changers[static_cast<size_t>(I)];
      try {
        // At least a few rounds each, however quickly the reader ends, and
        // spaced out while it reads, so that the log it reads again and
        // again stays small.
        for (int32_t Round = 0; Round < 3 || (!Done && Round < MaxRounds); ++Round) {
          const TORVString Name = Utf8ToString("U" + std::to_string(I) + "_" + std::to_string(Round));
          // A session works while it holds its own lock, as its requests
          // do, so that a scan of the sessions waits for the round.
          Engine->LockSessionManager(&Session, 30000);
          try {
            CommitConfig(Session, [&](TORVConfig&) { AddUser(Session, Name); });
            Session.LogEvent(0, 1, 0, u"Made " + Name);
            CommitConfig(Session, [&](TORVConfig& Config) { RemoveUser(Config, Name); });
          } catch (...) {
            Engine->UnlockSessionManager(&Session);
            throw;
          }
          Engine->UnlockSessionManager(&Session);
          ++Rounds[static_cast<size_t>(I)];
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      } catch (const std::exception& E) {
        Failures[static_cast<size_t>(I)] = E.what();
      }
    });
  Threads.emplace_back([&] {
    try {
      for (int32_t Read = 0; Read < Reads; ++Read) {
        EXPECT_FALSE(ConfigQuery(*Reader, "SELECT * FROM Users").empty());
        EXPECT_FALSE(ConfigQuery(*Reader, "SELECT * FROM LogEvents").empty());
        ConfigQuery(*Reader, "SELECT * FROM SessionStatistics");
      }
    } catch (const std::exception& E) {
      Failures[Writers] = E.what();
    }
    Done = true;
  });
  for (std::thread& Thread : Threads) Thread.join();
  for (size_t I = 0; I < Failures.size(); ++I) EXPECT_EQ(Failures[I], "") << "thread " << I;
  for (int32_t Count : Rounds) EXPECT_GE(Count, 3);
  // No scan of the sessions left one locked.
  for (TORVLocalSessionManager* Session : Sessions) {
    const bool Locked = Engine->TryLockSessionManager(Session, 0);
    EXPECT_TRUE(Locked) << StringToUtf8(Session->GetName());
    if (Locked) Engine->UnlockSessionManager(Session);
  }

  // Every user made was dropped again, as the reader reads it now.
  for (const std::string& Name : ColumnOf(ConfigQuery(*Reader, "SELECT * FROM Users"), "Name"))
    EXPECT_NE(Name.substr(0, 1), "U") << Name;
}

}  // namespace
}  // namespace orv::test
