/*
 * Sixty-four client threads each make 200 connection attempts against one loopback listener and
 * count each as connected or refused. Meanwhile the main thread closes the listener twice, checks
 * that no connection or thread remains, and opens it again. Once the clients are joined, a last
 * close is checked, and the totals and descriptor count are compared after the listener is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/orvsocket.h"
#include "platform/orvplatformtime.h"
#include "tests/net/orvtestlistener.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TTestListener;

// Many clients connect and close while the listener is closed and opened
// again under them: nothing deadlocks, every connection and thread ends,
// and no descriptor is left behind.
TEST(ListenerStress, ConnectAndCloseWhileTheListenerClosesAndReopens) {
  test::TWatchdog Watchdog("the listener stress test", std::chrono::seconds(240));
  const int32_t Descriptors = test::OpenDescriptorCount();
  constexpr int Clients = 64;
  constexpr int Rounds = 200;
  std::atomic<int> Connected{0};
  std::atomic<int> Refused{0};
  std::atomic<int> Finished{0};
  {
    TTestListener Listener(16);
    Listener.Listen();
    const uint16_t Port = Listener.Port();
    std::vector<std::thread> Threads;
    for (int C = 0; C < Clients; ++C) {
      Threads.emplace_back([&] {
        for (int Round = 0; Round < Rounds; ++Round) {
          TORVClientSocketWrapper Client;
          try {
            Client.Open(u"", u"127.0.0.1", u"", Port, 2000, (Round & 1) != 0);
            ++Connected;
          } catch (const EORVSocketException&) {
            ++Refused;
          }
          Client.Disconnect();
        }
        ++Finished;
      });
    }
    for (int Reopen = 0; Reopen < 2; ++Reopen) {
      // The thresholds are 3200 and then 6400 of 12800 attempts, which spreads the closes over the
      // run. The result is not checked, so a wait that times out still goes on to the close.
      TTestListener::WaitUntil([&] { return Connected > (Reopen + 1) * Clients * Rounds / 4; }, 60000);
      Listener.Socket().Disconnect();
      EXPECT_EQ(Listener.Socket().GetActiveConnections(), 0);
      EXPECT_EQ(Listener.Socket().GetActiveThreads(), 0);
      Sleep(10);
      // The clients keep dialling the port read before they started, so the listener has to come
      // back on that one.
      Listener.Listen(Port);
    }
    for (std::thread& Thread : Threads) Thread.join();
    EXPECT_EQ(Finished.load(), Clients);
    EXPECT_GT(Connected.load(), 0);
    EXPECT_TRUE(TTestListener::WaitUntil([&] { return Listener.Socket().GetActiveConnections() == 0; }, 10000))
        << Listener.Socket().GetActiveConnections();
    Listener.Socket().Disconnect();
    EXPECT_EQ(Listener.Socket().GetActiveThreads(), 0);
    EXPECT_EQ(Listener.Socket().GetIdleThreads(), 0);
    // A thread stopped before its body began reports neither start nor end.
    EXPECT_EQ(Listener.Ended.load(), Listener.Started.load());
  }
  // Each round adds to exactly one counter, so the sum is 64 * 200 = 12800 however many were
  // refused.
  EXPECT_EQ(Connected + Refused, Clients * Rounds);
  EXPECT_EQ(test::OpenDescriptorCount(), Descriptors);
}

}  // namespace
}  // namespace orv
