// Many clients over one table: reader threads (and, where the wire client
// program is built, reader processes) prepare and execute a SELECT of the
// whole table and fetch its rows in batches while writers insert and rename rows through the row requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/orvservertabletest.h"
#include "tests/support/orvspawn.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwiretablerounds.h"

namespace orv::test {
namespace {

// Every reply answers its own request, every batch is consistent, every
// row committed before a round began is read in it, and nothing hangs.
TEST_F(ServerTableTest, ManyReadersAndTwoWritersShareATable) {
  constexpr int32_t Readers = 16;
  constexpr int32_t Rounds = 3;
  constexpr int32_t Writers = 2;
  constexpr int32_t Inserts = 15;
  TWatchdog Watchdog("the many-clients table test", std::chrono::seconds(300));
  std::mutex CommittedLock;
  std::vector<int32_t> Committed;
  auto CommittedSoFar = [&] {
    std::lock_guard<std::mutex> Guard(CommittedLock);
    return Committed;
  };
  auto Commit = [&](int32_t Id) {
    std::lock_guard<std::mutex> Guard(CommittedLock);
    Committed.push_back(Id);
  };
  const uint16_t Port = Server().Port();
  const int32_t Set = CharacterSet();
#ifdef ORV_WIRE_CLIENT_PROGRAM
  std::vector<std::unique_ptr<TSpawnedProcess>> Processes;
  for (int32_t K = 0; K < 4; ++K)
    Processes.push_back(std::make_unique<TSpawnedProcess>(
        ORV_WIRE_CLIENT_PROGRAM,
        std::vector<std::string>{"tablerounds", std::to_string(Port), std::to_string(Set), std::to_string(100 + K),
                                 std::to_string(Rounds)}));
#endif
  std::vector<std::string> Failures(Readers + Writers);
  std::vector<std::thread> Threads;
  for (int32_t K = 0; K < Writers; ++K)
    Threads.emplace_back([&, K] {
      RunTableWriter(Port, Set, 1000 + K * 1000, Inserts, Commit, Failures[static_cast<size_t>(Readers + K)]);
    });
  for (int32_t K = 0; K < Readers; ++K)
    Threads.emplace_back([&, K] {
      RunTableRounds(Port, Set, K, Rounds, 1 + K % 7, Rows, CommittedSoFar, Failures[static_cast<size_t>(K)]);
    });
  for (std::thread& Thread : Threads) Thread.join();
  for (const std::string& Failure : Failures) EXPECT_EQ(Failure, "");
#ifdef ORV_WIRE_CLIENT_PROGRAM
  for (auto& Process : Processes) {
    ASSERT_TRUE(Process->Started());
    EXPECT_EQ(Process->ReadLine(240000), "ok");
    EXPECT_EQ(Process->Wait(), 0);
  }
#endif
  // Every writer's rows are there, renamed.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE id >= 1000 AND name = 'u' + CAST(id AS VARCHAR(10))"),
            std::to_string(Writers * Inserts) + "\n");
}

}  // namespace
}  // namespace orv::test
