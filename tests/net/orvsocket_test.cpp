/*
 * Drives the socket wrappers, and the configurable client and server socket objects above them,
 * over real connections on 127.0.0.1. The tests check the state, messages, error codes and events
 * that are left after opening, sending, receiving, closing and failing. Port 0 asks the system for
 * a free port, which is then read back and handed to the connecting side, so most tests depend on
 * no fixed port. Waits and retry loops mostly carry a limit, so that a broken wakeup or timeout
 * shows up as a failed expectation.
 */
#include "net/orvsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvstream.h"
#include "platform/orvplatformsocket.h"
#include "platform/orvplatformtime.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;
using test::TWireListener;
using test::WireWaitMs;

// Rounds down to whole milliseconds, so 150.9 ms counts as 150. The steady clock keeps changes of
// the wall clock out of the limits checked below.
int64_t MillisecondsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

TEST(Socket, OpenWithoutHostOrAddressRaisesNoSocketAddress) {
  TORVClientSocketWrapper Socket;
  try {
    Socket.Open(u"", u"", u"", 12010, 100, false);
    // FAIL records the failure and returns from the test without throwing, so the catch below sees
    // only what Open raised.
    FAIL() << "Open without an address succeeded";
  } catch (const EORVSocketException& E) {
    EXPECT_EQ(E.Message(), ORV_SOCKET_NO_ADDRESS_MSG);
  }
  EXPECT_FALSE(Socket.GetConnected());
  EXPECT_EQ(Socket.GetSocketHandle(), ORVInvalidSocket);
}

TEST(Socket, UnknownServiceGivesPortZero) {
  EXPECT_EQ(TORVSocketWrapper::LookupService(u"no-such-service-of-this-test"), 0);
  // The top-level domain .invalid is reserved and has no hosts, so the lookup has to fail.
  EXPECT_EQ(TORVSocketWrapper::LookupName(u"no-such-host.invalid"), ORVAnyAddress);
  // A listener whose service is unknown binds port 0, a free port.
  TORVSocketWrapper Listener;
  Listener.Listen(u"", u"127.0.0.1", u"no-such-service-of-this-test", 1, false);
  // The service name takes precedence over the port argument 1: had that argument been used, the
  // local port would be 1 and this check would fail.
  EXPECT_GT(Listener.GetLocalPort(), 1);
}

TEST(Socket, SecondListenerOnABusyPortFails) {
  TORVSocketWrapper First;
  First.Listen(u"", u"127.0.0.1", u"", 0, false);
  EXPECT_EQ(First.GetLocalAddress(), u"127.0.0.1");
  // The cast is valid only while the socket is listening, since the local port reads -1 once there
  // is no socket.
  const uint16_t Port = static_cast<uint16_t>(First.GetLocalPort());
  TORVSocketWrapper Second;
  try {
    Second.Listen(u"", u"127.0.0.1", u"", Port, false);
    FAIL() << "a second listener bound a busy port";
  } catch (const EORVSocketException& E) {
    EXPECT_NE(E.Message().find(u"on API 'bind'"), TORVString::npos);
  }
  EXPECT_FALSE(Second.GetConnected());
  // Port 0 could be bound without trouble, so the refusal here comes from First being open already
  // and not from a busy port.
  try {
    First.Listen(u"", u"127.0.0.1", u"", 0, false);
    FAIL() << "a listening socket listened again";
  } catch (const EORVSocketException& E) {
    EXPECT_EQ(E.Message(), ORV_SOCKET_LISTEN_OPEN_MSG);
  }
}

// The server's listener holds its listen lock while it binds; a failed bind
// must close the socket without taking that lock again.
TEST(Socket, AServerListenerOnABusyPortFailsAndCanListenAgain) {
  // Taking the listen lock twice would hang the thread, which no expectation could report, so the
  // watchdog is set up before anything is opened.
  test::TWatchdog Watchdog("a listener on a busy port");
  TORVSocketWrapper First;
  First.Listen(u"", u"127.0.0.1", u"", 0, false);
  const uint16_t Port = static_cast<uint16_t>(First.GetLocalPort());
  TORVServerSocket Second;
  Second.SetAddress(u"127.0.0.1");
  Second.SetPort(Port);
  EXPECT_THROW(Second.Open(), EORVSocketException);
  EXPECT_FALSE(Second.GetOpened());
  // Also shows that the failed Open left nothing half open, because the port setter raises on an
  // open socket.
  Second.SetPort(0);
  Second.Open();
  EXPECT_TRUE(Second.GetOpened());
  Second.Close();
}

TEST(Socket, ConnectedPairReportsAddressesAndRefusesASecondOpen) {
  TWireListener Listener;
  TORVClientSocketWrapper Client;
  std::vector<TORVSocketEvent> Events;
  Client.SetOnSocketEvent([&](TORVBaseObject*, TORVSocketWrapper*, TORVSocketEvent E) { Events.push_back(E); });
  // Open can return before Accept is called on this same thread, because the system completes the
  // handshake from the listener's queue.
  Client.Open(u"", u"127.0.0.1", u"", Listener.Port(), WireWaitMs, true);
  std::unique_ptr<TORVSocketWrapper> Server = Listener.Accept();
  ASSERT_NE(Server, nullptr);
  EXPECT_TRUE(Server->GetConnected());
  EXPECT_EQ(Client.GetRemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(Client.GetRemotePort(), Listener.Port());
  EXPECT_EQ(Server->GetRemotePort(), Client.GetLocalPort());
  try {
    Client.Open(u"", u"127.0.0.1", u"", Listener.Port(), WireWaitMs, false);
    FAIL() << "an open socket opened again";
  } catch (const EORVSocketException& E) {
    EXPECT_EQ(E.Message(), ORV_SOCKET_ALREADY_OPEN_MSG);
  }
  Client.Disconnect();
  // The exact list also proves that the refused second Open reported no event.
  EXPECT_EQ((std::vector<TORVSocketEvent>{seConnecting, seConnect, seDisconnect}), Events);
  EXPECT_EQ(Client.GetRemoteAddress(), u"");
  // Without a socket the local port reads -1 but the remote port reads 0, so the two need
  // different checks.
  EXPECT_EQ(Client.GetLocalPort(), -1);
  EXPECT_EQ(Client.GetRemotePort(), 0);
}

TEST(Socket, ConnectRefusedRaisesTheSystemError) {
  uint16_t Port;
  {
    // Borrows a free port and gives it up at the end of the block, so the connect below meets a
    // port with no listener.
    TWireListener Closed;
    Port = Closed.Port();
  }
  TORVClientSocketWrapper Client;
  try {
    Client.Open(u"", u"127.0.0.1", u"", Port, WireWaitMs, false);
    FAIL() << "a connect to a closed port succeeded";
  } catch (const EORVSocketException& E) {
    EXPECT_NE(E.Message().find(u"on API 'connect'"), TORVString::npos) << StringToUtf8(E.Message());
    EXPECT_NE(E.ErrorCode(), 0);
  }
  EXPECT_EQ(Client.GetSocketHandle(), ORVInvalidSocket);
}

// A listener whose queue is full and that never accepts leaves the next
// connect unanswered. The listener is made here with a queue of one, as the
// server's own queue is too long to fill with a test's descriptors.
TEST(Socket, ConnectNeverAnsweredFailsAfterTheLimitWithTimeoutCode) {
  const TORVSocketHandle Listener = PlatformSocketCreate();
  ASSERT_NE(Listener, ORVInvalidSocket);
  // A failing ASSERT returns from the test at once, and the destructor still closes the raw handle
  // then.
  struct TCloser {
    TORVSocketHandle Socket;
    ~TCloser() { PlatformSocketClose(Socket); }
  } Closer{Listener};
  TORVSocketAddress Address;
  Address.Address = PlatformParseAddress(u"127.0.0.1");
  ASSERT_EQ(PlatformSocketBind(Listener, Address), 0);
  ASSERT_EQ(PlatformSocketListen(Listener, 1), 0);
  ASSERT_EQ(PlatformSocketLocalAddress(Listener, Address), 0);
  const uint16_t Port = Address.Port;
  std::vector<std::unique_ptr<TORVClientSocketWrapper>> Queued;
  bool TimedOut = false;
  // If two connects fit the queue, attempts 0 and 1 succeed, attempt 2 times out and sets
  // TimedOut, and the loop ends.
  for (int Attempt = 0; Attempt < 64 && !TimedOut; ++Attempt) {
    auto Client = std::make_unique<TORVClientSocketWrapper>();
    const Clock::time_point Start = Clock::now();
    try {
      Client->Open(u"", u"127.0.0.1", u"", Port, 200, false);
      // The client must stay open to keep its place in the queue; closing it here could let later
      // connects succeed.
      Queued.push_back(std::move(Client));
    } catch (const EORVSocketException& E) {
      ASSERT_EQ(E.ErrorCode(), ORVSocketTimeoutErrorCode) << StringToUtf8(E.Message());
      EXPECT_NE(E.Message().find(u"(10060), on API 'connect'"), TORVString::npos) << StringToUtf8(E.Message());
      // The limit given to Open is 200 ms. The lower bound of 150 leaves room for coarse timers,
      // and the upper bound of 3000 allows for a slow machine.
      EXPECT_GE(MillisecondsSince(Start), 150);
      EXPECT_LT(MillisecondsSince(Start), 3000);
      EXPECT_EQ(Client->GetLastErrorCode(), ORVSocketTimeoutErrorCode);
      EXPECT_FALSE(Client->GetConnected());
      TimedOut = true;
    }
  }
  EXPECT_TRUE(TimedOut) << "every connect was answered";
}

TEST(Socket, SendAndReceiveRefuseCountsOutsideTheStream) {
  test::TWireLoopback Pair;
  TORVMemoryStream Stream(-1);
  Stream.SetSize(16);
  Stream.SetPosition(8);
  // Position 8 of 16 leaves 8 bytes, so 9 is one too many, while the count of 8 sent below is the
  // largest allowed.
  for (int32_t Count : {-1, 9, 1 << 30}) {
    EXPECT_THROW(Pair.Client.Socket().SendStream(Stream, Count), EORVSocketException) << Count;
    EXPECT_THROW(Pair.Client.Socket().ReceiveStream(Stream, Count), EORVSocketException) << Count;
  }
  // The refusal comes before any transfer, so neither the position nor the connection has changed.
  EXPECT_EQ(Stream.GetPosition(), 8);
  EXPECT_TRUE(Pair.Client.Socket().GetConnected());
  EXPECT_EQ(Pair.Client.Socket().SendStream(Stream, 8), 8);
  EXPECT_EQ(Stream.GetPosition(), 16);
}

// Sends to a peer that closed until the send fails, within a bounded loop.
int32_t SendUntilFailure(TORVSocketWrapper& Socket, int32_t Size) {
  TORVMemoryStream Stream(-1);
  Stream.SetSize(Size);
  for (int Attempt = 0; Attempt < 200; ++Attempt) {
    // Sending advances the position, so without the rewind the next count would exceed what is
    // left in the stream and raise.
    Stream.SetPosition(0);
    int32_t Sent = Socket.SendStream(Stream, Size);
    if (Sent <= 0) return Sent;
    Sleep(5);
  }
  return Size;
}

TEST(Socket, ErrorHandlerThatClearsTheCodeMakesSendReturnMinusOneWithTheSocketClosed) {
  test::TWireLoopback Pair;
  std::vector<TORVSocketError> Errors;
  Pair.Client.Socket().SetOnErrorEvent([&](TORVBaseObject*, TORVSocketWrapper*, TORVSocketError Error, int32_t& Code) {
    Errors.push_back(Error);
    // A cleared code makes SendStream return -1 where it would otherwise raise, but the socket is
    // closed all the same.
    Code = 0;
  });
  Pair.Server.Close();
  EXPECT_EQ(SendUntilFailure(Pair.Client.Socket(), 64), -1);
  EXPECT_EQ(Errors, std::vector<TORVSocketError>{eeSend});
  EXPECT_FALSE(Pair.Client.Socket().GetConnected());
  EXPECT_EQ(Pair.Client.Socket().GetSocketHandle(), ORVInvalidSocket);
}

// MSG_NOSIGNAL: a peer that goes away in the middle of a large send makes
// the send raise; the process gets no SIGPIPE and lives on.
TEST(Socket, PeerGoneMidSendRaisesWithoutSignal) {
  test::TWireLoopback Pair;
  std::thread Peer([&] {
    Pair.Server.ReceiveRaw(1 << 16, WireWaitMs);
    Pair.Server.Close();
  });
  TORVMemoryStream Stream(-1);
  // 64 << 20 is 67108864 bytes, 1024 times the 65536 the peer asks for before it closes, so the
  // close comes while most of the data is still unsent.
  const int32_t Size = 64 << 20;
  Stream.SetSize(Size);
  bool Raised = false;
  try {
    for (int Step = 0; Step < 10000 && Stream.GetPosition() < Size; ++Step) {
      // One call may send only part of the count, so each step asks for the rest, counted from the
      // stream's position. A result of 0 or less leaves Raised false and fails the test.
      if (Pair.Client.Socket().SendStream(Stream, static_cast<int32_t>(Size - Stream.GetPosition())) <= 0) break;
    }
  } catch (const EORVSocketException& E) {
    Raised = true;
    EXPECT_NE(E.Message().find(u"on API 'send'"), TORVString::npos) << StringToUtf8(E.Message());
  }
  Peer.join();
  EXPECT_TRUE(Raised);
  EXPECT_FALSE(Pair.Client.Socket().GetConnected());
}

TEST(Socket, OrderlyCloseByThePeerReceivesZeroBytes) {
  test::TWireLoopback Pair;
  Pair.Server.Close();
  // The end of the stream makes a socket readable, so the wait succeeds although no byte arrives.
  ASSERT_TRUE(Pair.Client.Socket().WaitForData(WireWaitMs));
  TORVMemoryStream Stream(-1);
  Stream.SetSize(8);
  EXPECT_EQ(Pair.Client.Socket().ReceiveStream(Stream, 8), 0);
  // Receiving 0 bytes does not close this side; the owner still has to disconnect.
  EXPECT_TRUE(Pair.Client.Socket().GetConnected());
}

// A close from another thread wakes a thread waiting on the socket, and the
// descriptor goes only after the waiter left it.
TEST(Socket, DisconnectWakesWaitingThreads) {
  test::TWireLoopback Pair;
  TORVSocketWrapper& Socket = Pair.Client.Socket();
  std::atomic<int> Woken{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 4; ++I) {
    Waiters.emplace_back([&, I] {
      if (I % 2 == 0) {
        Socket.WaitForData(-1);
      } else {
        TORVMemoryStream Stream(-1);
        Stream.SetSize(8);
        // The disconnect may end the receive with an exception, which would terminate the process
        // if it left the thread function.
        try {
          Socket.ReceiveStream(Stream, 8);
        } catch (const EORVSocketException&) {
        }
      }
      ++Woken;
    });
  }
  // Gives the threads time to block, so that the disconnect meets real waiters.
  Sleep(50);
  const Clock::time_point Start = Clock::now();
  Socket.Disconnect();
  // Polls for at most 400 steps of 5 ms, about two seconds, so the count is checked before the
  // joins, which have no limit.
  for (int Step = 0; Step < 400 && Woken < 4; ++Step) Sleep(5);
  EXPECT_EQ(Woken.load(), 4);
  EXPECT_LT(MillisecondsSince(Start), 2000);
  for (std::thread& Waiter : Waiters) Waiter.join();
  EXPECT_FALSE(Socket.GetConnected());
}

TEST(SocketObject, SettersRaiseWhileOpenUnlessTheValueIsUnchanged) {
  TORVServerSocket Server;
  Server.SetAddress(u"127.0.0.1");
  Server.SetPort(0);
  std::vector<TORVSocketEvent> Seen;
  Server.SetOnListen([&](TORVBaseObject*, TORVSocketWrapper*) { Seen.push_back(seListen); });
  Server.Open();
  ASSERT_TRUE(Server.GetOpened());
  EXPECT_EQ(Seen, std::vector<TORVSocketEvent>{seListen});
  EXPECT_EQ(Server.GetSocketWrapper()->GetThreadCacheSize(), TORVServerSocket::DefaultThreadCacheSize);
  // Unchanged values (texts in any case) are no change.
  EXPECT_NO_THROW(Server.SetPort(0));
  EXPECT_NO_THROW(Server.SetAddress(u"127.0.0.1"));
  EXPECT_NO_THROW(Server.SetService(u""));
  struct TCase {
    const char* Name;
    std::function<void()> Set;
  };
  const TCase Cases[] = {
      {"Port", [&] { Server.SetPort(12010); }},
      {"Address", [&] { Server.SetAddress(u"127.0.0.2"); }},
      {"Service", [&] { Server.SetService(u"x"); }},
      {"ConnectTimeout", [&] { Server.SetConnectTimeout(1); }},
      {"MaxNumThreads", [&] { Server.SetMaxNumThreads(5); }},
  };
  for (const TCase& Case : Cases) {
    try {
      Case.Set();
      // ADD_FAILURE does not return, so the remaining setters are still tried after one fails.
      ADD_FAILURE() << Case.Name << " changed on an open socket";
    } catch (const EORVSocketException& E) {
      EXPECT_EQ(E.Message(), ORV_SOCKET_OPEN_MSG) << Case.Name;
    }
  }
  Server.Close();
  EXPECT_FALSE(Server.GetOpened());
  Server.SetPort(12010);
  EXPECT_EQ(Server.GetPort(), 12010);

  TORVClientSocket Client;
  Client.SetHost(u"LOCALHOST");
  EXPECT_NO_THROW(Client.SetHost(u"localhost"));
  // The comparison ignores case, so the second SetHost counts as no change and the first spelling
  // stays stored.
  EXPECT_EQ(Client.GetHost(), u"LOCALHOST");
  EXPECT_EQ(Client.GetConnectTimeout(), TORVCustomSocket::DefaultConnectTimeout);
}

TEST(SocketObject, ClientOpensAndClosesThroughItsEvents) {
  TWireListener Listener;
  TORVClientSocket Client;
  Client.SetAddress(u"127.0.0.1");
  Client.SetPort(Listener.Port());
  int Connects = 0, Disconnects = 0;
  Client.SetOnConnect([&](TORVBaseObject*, TORVSocketWrapper*) { ++Connects; });
  Client.SetOnDisconnect([&](TORVBaseObject*, TORVSocketWrapper*) { ++Disconnects; });
  Client.SetOpened(true);
  EXPECT_TRUE(Client.GetOpened());
  EXPECT_TRUE(Client.GetSocketWrapper()->GetConnected());
  // Opening an open client does nothing, which is why Connects is still 1 at the end.
  Client.SetOpened(true);
  Client.Close();
  EXPECT_FALSE(Client.GetOpened());
  EXPECT_EQ(Connects, 1);
  EXPECT_EQ(Disconnects, 1);
}

}  // namespace
}  // namespace orv
