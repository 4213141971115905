// What peers that never log in can hold of a live server on loopback: the
// caps on connections not logged in, the login deadline and the time a
// message may take, a flood of handshakes, and the buffers a large message
// leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverthread.h"
#include "net/orvsocket.h"
#include "storage/orvenginemgr.h"
#include "tests/net/orvservertest.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TWireBody;
using test::TWireClient;
using test::TWireEnd;
using test::TWireReply;
using test::WaitUntil;
using TLimitsClock = std::chrono::steady_clock;

int64_t MsSince(TLimitsClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TLimitsClock::now() - Start).count();
}

// Whether the server closed End's connection (the server sends these ends
// nothing else), waiting up to WaitMs.
bool ServerClosed(TWireEnd& End, int32_t WaitMs) {
  try {
    return End.Socket().WaitForData(WaitMs) && End.ReceiveRaw(1, 100).empty();
  } catch (const EORVBaseException&) {
    return true;
  }
}

// Raw connections that send a sound connect message one byte at a time,
// each byte within the idle time-out, from one background thread; bounded
// by a step count. ClosedAfterMs tells when the server closed each one.
class TTrickle {
 public:
  static constexpr int32_t StepMs = 40;

  TTrickle(uint16_t Port, int32_t Count, const TORVString& From, int32_t Steps = 400)
      : FBytes(test::WireMessage(fcConnectSession, test::WireConnectBody(test::TWireIdentity()), 0, false)) {
    for (int32_t K = 0; K < Count; ++K) {
      FEnds.push_back(std::make_unique<TWireEnd>());
      FEnds.back()->Connect(Port, From);
      FClosedAfterMs.push_back(-1);
    }
    FStart = TLimitsClock::now();
    FThread = std::thread([this, Steps] { Run(Steps); });
  }
  ~TTrickle() { Stop(); }

  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    for (auto& End : FEnds) End->Close();
  }
  // Milliseconds from the start until the server closed connection K; -1
  // while it is open. Read after Stop.
  int64_t ClosedAfterMs(size_t K) const { return FClosedAfterMs[K]; }
  size_t Count() const { return FEnds.size(); }
  // Connections the server closed so far.
  int32_t Closed() const { return FClosed; }

 private:
  void Run(int32_t Steps) {
    for (int32_t Step = 0; Step < Steps && !FStop; ++Step) {
      for (size_t K = 0; K < FEnds.size(); ++K) {
        if (FClosedAfterMs[K] >= 0) continue;
        TWireEnd& End = *FEnds[K];
        if (ServerClosed(End, 0)) {
          FClosedAfterMs[K] = MsSince(FStart);
          ++FClosed;
          continue;
        }
        // The last byte of the message is never sent: the handshake never
        // completes.
        if (static_cast<size_t>(Step) + 1 >= FBytes.size()) continue;
        try {
          End.SendRaw(TORVBytes{FBytes[static_cast<size_t>(Step)]});
        } catch (const EORVBaseException&) {
          FClosedAfterMs[K] = MsSince(FStart);
          ++FClosed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
    }
  }

  TORVBytes FBytes;
  std::vector<std::unique_ptr<TWireEnd>> FEnds;
  std::vector<int64_t> FClosedAfterMs;
  TLimitsClock::time_point FStart;
  std::atomic<bool> FStop{false};
  std::atomic<int32_t> FClosed{0};
  std::thread FThread;
};

class ServerLimitsTest : public test::ServerTest {
 protected:
  TORVServerSocketWrapper& Listener() { return *Server().Engine().GetServerSocket().GetSocketWrapper(); }

  // A client from From logs in; the milliseconds it took, or -1 when it
  // was refused or not answered within WaitMs.
  int64_t LogInFrom(const TORVString& From, int32_t WaitMs, std::unique_ptr<TWireClient>* Kept = nullptr) {
    const TLimitsClock::time_point Start = TLimitsClock::now();
    try {
      auto Client = std::make_unique<TWireClient>(Server().Port(), test::TWireIdentity(), From);
      Client->SetWaitMs(WaitMs);
      if (Client->Connect().Code != 0) return -1;
      if (Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code != 0) return -1;
      const int64_t Took = MsSince(Start);
      if (Kept != nullptr) *Kept = std::move(Client);
      return Took;
    } catch (const EORVBaseException&) {
      return -1;
    }
  }

  // Whether a new connection from From is closed without a reply.
  bool Refused(const TORVString& From) {
    try {
      TWireClient Client(Server().Port(), test::TWireIdentity(), From);
      Client.SetWaitMs(2000);
      return Client.Connect().Code == TWireReply::Closed;
    } catch (const EORVBaseException&) {
      return true;
    }
  }

  int64_t LogEventsOf(int32_t Function) {
    int64_t Count = 0;
    for (const test::TServerLogEvent& Event :
         test::ServerLogEvents(*Server().Engine().GetLogSessionManager()->GetLogManager()))
      if (Event.Function == Function) ++Count;
    return Count;
  }
};

// Connections not logged in fill a cap with bytes trickled into them: a
// connection beyond it is closed at once, logged-in clients are neither
// counted nor held up, and once the tricklers go their counts go too.
TEST_F(ServerLimitsTest, PeersThatNeverLogInHoldOnlyTheirCap) {
  constexpr int32_t Cap = 6;
  struct TCase {
    const char* Name;
    int32_t Total;
    int32_t PerAddress;
    bool OtherAddressServed;
  };
  const TCase Cases[] = {{"the cap of one address", 100, Cap, true}, {"the cap of all addresses", Cap, 100, false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Listener().SetMaxPendingConnections(Case.Total);
    Listener().SetMaxPendingPerAddress(Case.PerAddress);
    // More logged-in clients than the cap: they do not count.
    std::vector<std::unique_ptr<TWireClient>> LoggedIn(Cap + 2);
    for (auto& Client : LoggedIn) ASSERT_GE(LogInFrom(u"127.0.0.1", test::WireWaitMs, &Client), 0);
    EXPECT_EQ(Listener().GetPendingConnections(), 0);

    TTrickle Trickle(Server().Port(), Cap, u"127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return Listener().GetPendingConnections() == Cap; }));
    const int64_t RefusedBefore = Listener().GetRefusedConnections();
    EXPECT_TRUE(Refused(u"127.0.0.1"));
    if (Case.OtherAddressServed) {
      // Seconds, not the tricklers' lifetime: a loaded sanitized run may
      // take more than one to log in at all.
      const int64_t Took = LogInFrom(u"127.0.0.2", 5000);
      EXPECT_GE(Took, 0);
      EXPECT_LT(Took, 5000);
    } else {
      EXPECT_TRUE(Refused(u"127.0.0.2"));
    }
    EXPECT_EQ(Listener().GetRefusedConnections(), RefusedBefore + (Case.OtherAddressServed ? 1 : 2));
    for (size_t K = 0; K < LoggedIn.size(); ++K) {
      SCOPED_TRACE(K);
      EXPECT_EQ(LoggedIn[K]->Request(test::TestEchoCode, TWireBody().Int32(static_cast<int32_t>(K)).Bytes())
                    .Reader()
                    .Int32(),
                static_cast<int32_t>(K));
    }
    Trickle.Stop();
    for (size_t K = 0; K < Trickle.Count(); ++K) EXPECT_EQ(Trickle.ClosedAfterMs(K), -1) << K;
    EXPECT_TRUE(WaitUntil([&] { return Listener().GetPendingConnections() == 0; }));
    EXPECT_GE(LogInFrom(u"127.0.0.1", test::WireWaitMs), 0);
  }
}

// The login deadline runs from the accept whatever bytes come, and a
// message that began must end within the time-out plus its size at the
// minimum rate; bytes trickled within each idle wait once held a thread
// for as long as they came.
TEST_F(ServerLimitsTest, HandshakeLoginAndEachMessageHaveDeadlines) {
  constexpr int32_t DeadlineMs = 400;
  constexpr int32_t TimeoutMs = 600;
  Server().ThreadOptions().LoginDeadlineMilliseconds = DeadlineMs;
  Server().ThreadOptions().TimeoutMilliseconds = TimeoutMs;
  {
    SCOPED_TRACE("a handshake trickled in");
    TTrickle Trickle(Server().Port(), 2, u"127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return Trickle.Closed() == 2; }, 15000));
    Trickle.Stop();
    EXPECT_TRUE(WaitUntil([&] { return Listener().GetPendingConnections() == 0; }));
    for (size_t K = 0; K < Trickle.Count(); ++K) {
      EXPECT_GE(Trickle.ClosedAfterMs(K), DeadlineMs - 100) << K;
      EXPECT_LE(Trickle.ClosedAfterMs(K), 12000) << K;
    }
  }
  {
    SCOPED_TRACE("silence after a sound handshake");
    auto Client = Server().NewClient();
    const TLimitsClock::time_point Start = TLimitsClock::now();
    ASSERT_EQ(Client->Connect().Code, 0);
    EXPECT_TRUE(Client->WaitClosed(10000));
    EXPECT_LT(MsSince(Start), TimeoutMs + 8000);
  }
  {
    SCOPED_TRACE("a logged-in client idle past the deadline");
    auto Client = Server().LoggedInClient();
    ASSERT_NE(Client, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(DeadlineMs + 100));
    EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(5).Bytes()).Reader().Int32(), 5);
  }
  {
    SCOPED_TRACE("a logged-in client trickling one message");
    auto Client = Server().LoggedInClient();
    ASSERT_NE(Client, nullptr);
    TWireBody Body;
    Body.Int32(6);
    for (int K = 0; K < 500; ++K) Body.Int32(K);
    const TORVBytes Bytes = test::WireMessage(test::TestEchoCode, Body.Bytes(), 0, false);
    const TLimitsClock::time_point Start = TLimitsClock::now();
    bool Closed = false;
    for (size_t At = 0; At < Bytes.size() && !Closed && MsSince(Start) < 10000; ++At) {
      try {
        Client->End().SendRaw(TORVBytes{Bytes[At]});
      } catch (const EORVBaseException&) {
        Closed = true;
      }
      Closed = Closed || ServerClosed(Client->End(), TTrickle::StepMs);
    }
    EXPECT_TRUE(Closed);
    // The time-out and 2 KB at the minimum rate, with room for a loaded
    // machine; the whole trickle would take 80 s.
    EXPECT_LT(MsSince(Start), TimeoutMs + 9000);
  }
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
}

// Handshakes that close at once write nothing to the log, so none of them
// waits on its lock behind the others: the flood drains at once and a
// login that follows is served within seconds.
TEST_F(ServerLimitsTest, AFloodOfHandshakesThatCloseLeavesNoTrace) {
  test::TWatchdog Watchdog("the handshake flood", std::chrono::seconds(120));
  constexpr int32_t Threads = 8;
  constexpr int32_t PerThread = 40;
  std::atomic<int32_t> Answered{0};
  std::vector<std::thread> Flood;
  for (int32_t T = 0; T < Threads; ++T) {
    Flood.emplace_back([&, T] {
      for (int32_t K = 0; K < PerThread; ++K) {
        try {
          TWireClient Client(Server().Port());
          // Half read the reply first; the others close straight away.
          if ((T + K) % 2 == 0) {
            Client.SetWaitMs(test::WireWaitMs);
            if (Client.Connect().Code == 0) ++Answered;
          } else {
            Client.End().SendRaw(
                test::WireMessage(fcConnectSession, test::WireConnectBody(test::TWireIdentity()), 0, false));
          }
        } catch (const EORVBaseException&) {
          // A connection the server closed first.
        }
      }
    });
  }
  for (std::thread& Thread : Flood) Thread.join();
  EXPECT_GT(Answered, 0);
  std::unique_ptr<TWireClient> Client;
  const int64_t Took = LogInFrom(u"127.0.0.1", 15000, &Client);
  EXPECT_GE(Took, 0);
  EXPECT_LT(Took, 15000);
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 1; }, 10000));
  EXPECT_EQ(Listener().GetPendingConnections(), 0);
  EXPECT_EQ(Server().Engine().GetSessionCount(), 1);
  // Only the logged-in client's connect is in the log.
  EXPECT_EQ(LogEventsOf(fcConnectSession), 1);
  EXPECT_EQ(LogEventsOf(fcDisconnectSession), 0);
}

// A large message, plain or inflated from a small one, leaves no large
// buffer behind: not once it is answered, not once its connection closed
// and its thread went back to the cache.
TEST_F(ServerLimitsTest, ALargeMessageLeavesNoLargeBufferBehind) {
  // The streams of the two requests a thread pools (one for requests, one
  // for callbacks), each kept up to the small size.
  const int64_t Bound = 4 * int64_t{ORVCommsKeptBufferSize};
  struct TCase {
    const char* Name;
    TORVBytes Filler;
    int32_t Level;
  };
  TORVBytes Text(4 << 20);
  for (size_t K = 0; K < Text.size(); ++K) Text[K] = static_cast<uint8_t>('a' + K * 7919 % 26);
  const TCase Cases[] = {{"4 MiB plain", Text, 0}, {"16 MiB of zeros at level 9", TORVBytes(16 << 20, 0), 9}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Server().ThreadOptions().LargestIdleBuffer = 0;
    auto Client = Server().LoggedInClient();
    ASSERT_NE(Client, nullptr);
    TWireBody Body;
    Body.Int32(77).Raw(Case.Filler);
    Client->End().Send(test::TestEchoCode, Body.Bytes(), Case.Level);
    EXPECT_EQ(Client->ReadReply().Reader().Int32(), 77);
    EXPECT_LE(Server().ThreadOptions().LargestIdleBuffer, Bound);
    Client->Close();
    EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
    EXPECT_GE(Listener().GetIdleThreads(), 1);
    EXPECT_LE(Server().ThreadOptions().LargestIdleBuffer, Bound);
  }
}

}  // namespace
}  // namespace orv
