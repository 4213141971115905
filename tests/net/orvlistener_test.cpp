#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/orvstream.h"
#include "net/orvsocket.h"
#include "platform/orvplatformsocket.h"
#include "platform/orvplatformtime.h"
#include "tests/net/orvtestlistener.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TTestListener;
using test::WireWaitMs;

// Each connection is accepted before the next is made: the listener's
// queue is short, and a connection beyond it waits for the client's retry.
std::vector<std::unique_ptr<TORVClientSocketWrapper>> ConnectClients(TORVServerSocketWrapper& Listener, int Count) {
  std::vector<std::unique_ptr<TORVClientSocketWrapper>> Clients;
  const int32_t Before = Listener.GetActiveConnections();
  for (int I = 0; I < Count; ++I) {
    Clients.push_back(std::make_unique<TORVClientSocketWrapper>());
    Clients.back()->Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(Listener.GetLocalPort()), WireWaitMs, true);
    TTestListener::WaitUntil([&] { return Listener.GetActiveConnections() >= Before + I + 1; });
  }
  return Clients;
}

// Whether a thread of this process is blocked in accept: the kernel
// reserves the accepted connection's descriptor before it blocks, so a
// descriptor limit lowered after that still lets that one accept through.
bool AThreadWaitsInAccept() {
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream Syscall(Task.path() / "syscall");
    long Number = -1;
    if (Syscall >> Number && Number == SYS_accept4) return true;
  }
  return false;
}

// One byte out and its echo back: the connection is served by a thread.
void Exchange(TORVClientSocketWrapper& Client) {
  TORVMemoryStream Stream(-1);
  Stream.SetSize(1);
  Stream.GetMemory()[0] = 0x5A;
  ASSERT_EQ(Client.SendStream(Stream, 1), 1);
  ASSERT_TRUE(Client.WaitForData(WireWaitMs));
  Stream.SetPosition(0);
  Stream.GetMemory()[0] = 0;
  ASSERT_EQ(Client.ReceiveStream(Stream, 1), 1);
  EXPECT_EQ(Stream.GetMemory()[0], 0x5A);
}

TEST(Listener, ConnectionsBeyondTheThreadCacheEndTheirThreads) {
  test::TWatchdog Watchdog("the thread cache test");
  TTestListener Listener(10);
  Listener.Listen();
  auto Clients = ConnectClients(Listener.Socket(), 11);
  for (auto& Client : Clients) Exchange(*Client);
  ASSERT_TRUE(TTestListener::WaitUntil([&] { return Listener.Socket().GetActiveThreads() == 11; }));
  EXPECT_EQ(Listener.Socket().GetActiveConnections(), 11);
  EXPECT_EQ(Listener.Created.load(), 11);
  for (auto& Client : Clients) Client->Disconnect();
  ASSERT_TRUE(TTestListener::WaitUntil([&] {
    return Listener.Socket().GetActiveThreads() == 0 && Listener.Ended == 1 && Listener.Socket().GetIdleThreads() == 10;
  })) << "busy " << Listener.Socket().GetActiveThreads() << ", idle " << Listener.Socket().GetIdleThreads()
      << ", ended " << Listener.Ended;
  EXPECT_EQ(Listener.Socket().GetActiveConnections(), 0);

  // The cached threads serve the next connections: none is made.
  auto Again = ConnectClients(Listener.Socket(), 10);
  for (auto& Client : Again) Exchange(*Client);
  EXPECT_EQ(Listener.Created.load(), 11);
  EXPECT_EQ(Listener.Socket().GetIdleThreads(), 0);
}

TEST(Listener, ClosingWhileConnectionsAreServedEndsEveryConnectionAndThread) {
  test::TWatchdog Watchdog("closing a busy listener");
  const int32_t Descriptors = test::OpenDescriptorCount();
  {
    TTestListener Listener(4);
    Listener.Listen();
    // Six served connections, their threads blocked in a receive, and two
    // more that ended, leaving idle threads.
    auto Served = ConnectClients(Listener.Socket(), 8);
    for (auto& Client : Served) Exchange(*Client);
    Served[6]->Disconnect();
    Served[7]->Disconnect();
    ASSERT_TRUE(TTestListener::WaitUntil([&] {
      return Listener.Socket().GetActiveThreads() == 6 && Listener.Socket().GetIdleThreads() == 2;
    }));
    const auto Start = std::chrono::steady_clock::now();
    Listener.Socket().Disconnect();
    const auto Took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_LT(Took, 1000);
    EXPECT_EQ(Listener.Socket().GetActiveConnections(), 0);
    EXPECT_EQ(Listener.Socket().GetActiveThreads(), 0);
    EXPECT_EQ(Listener.Socket().GetIdleThreads(), 0);
    // A thread stopped before its body began reports neither start nor end.
    EXPECT_EQ(Listener.Ended.load(), Listener.Started.load());
    EXPECT_FALSE(Listener.Socket().GetConnected());
    // Every served client sees its connection end.
    for (int I = 0; I < 6; ++I) {
      ASSERT_TRUE(Served[I]->WaitForData(WireWaitMs)) << I;
      TORVMemoryStream Stream(-1);
      Stream.SetSize(1);
      int32_t Read = -2;
      try {
        Read = Served[I]->ReceiveStream(Stream, 1);
      } catch (const EORVSocketException&) {
        Read = -1;
      }
      EXPECT_LE(Read, 0) << I;
    }
    // The listener opens again.
    Listener.Listen();
    auto Later = ConnectClients(Listener.Socket(), 1);
    Exchange(*Later[0]);
  }
  EXPECT_EQ(test::OpenDescriptorCount(), Descriptors);
}

TEST(Listener, ConnectionBeyondMaxNumThreadsIsRefused) {
  test::TWatchdog Watchdog("the busy-table capacity test");
  TTestListener Listener(4);
  Listener.Socket().SetMaxNumThreads(2);
  Listener.Listen();
  auto Served = ConnectClients(Listener.Socket(), 2);
  for (auto& Client : Served) Exchange(*Client);
  TORVClientSocketWrapper Refused;
  Refused.Open(u"", u"127.0.0.1", u"", Listener.Port(), WireWaitMs, true);
  ASSERT_TRUE(Refused.WaitForData(WireWaitMs));
  TORVMemoryStream Stream(-1);
  Stream.SetSize(1);
  int32_t Read = -2;
  try {
    Read = Refused.ReceiveStream(Stream, 1);
  } catch (const EORVSocketException&) {
    Read = -1;
  }
  EXPECT_LE(Read, 0);
  EXPECT_EQ(Listener.Socket().GetActiveConnections(), 2);
  EXPECT_EQ(Listener.Socket().GetActiveThreads(), 2);
  // Once a connection ends, the next is served.
  Served[0]->Disconnect();
  ASSERT_TRUE(TTestListener::WaitUntil([&] { return Listener.Socket().GetActiveThreads() == 1; }));
  auto Next = ConnectClients(Listener.Socket(), 1);
  Exchange(*Next[0]);
}

// Out of descriptors, accept fails at once every time: the accept loop
// pauses between attempts instead of spinning a core, and accepts again
// once descriptors are free.
TEST(Listener, AcceptLoopPausesWhileOutOfDescriptors) {
  test::TWatchdog Watchdog("the accept back-off test");
  TTestListener Listener(2);
  Listener.Listen();
  const uint16_t Port = Listener.Port();
  // One connection served first, so that the sanitizers have checked every
  // type the accept path meets before descriptors run out.
  auto Warm = ConnectClients(Listener.Socket(), 1);
  Exchange(*Warm[0]);
  // A loaded machine may not have the accept loop back in accept yet.
  ASSERT_TRUE(TTestListener::WaitUntil(AThreadWaitsInAccept));
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Saved), 0);
  int Highest = 0;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
    Highest = std::max(Highest, std::stoi(Entry.path().filename().string()));
  TORVSocketHandle ClientSocket = ORVInvalidSocket;
  {
    // Every descriptor number below the limit taken but one, which a
    // client's socket takes. The accept waiting now holds a descriptor
    // reserved before the limit fell; the accepts after it find none. Only
    // plain functions run in this window: the sanitizers' checks of a
    // member call may need a descriptor.
    rlimit Tight = Saved;
    Tight.rlim_cur = static_cast<rlim_t>(Highest + 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Tight), 0);
    std::vector<int> Fillers;
    for (int Step = 0; Step <= Highest + 2; ++Step) {
      int Filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (Filler < 0) break;
      Fillers.push_back(Filler);
    }
    ::close(Fillers.back());
    Fillers.pop_back();
    const int32_t Before = Listener.Created;
    ClientSocket = PlatformSocketCreate();
    const int32_t Connected = PlatformSocketConnect(ClientSocket, {PlatformParseAddress(u"127.0.0.1"), Port});
    for (int Step = 0; Step < 1000 && Listener.Created == Before; ++Step) Sleep(2);
    const int32_t Accepted = Listener.Created - Before;
    const std::clock_t Cpu = std::clock();
    Sleep(500);
    const double CpuMs = 1000.0 * static_cast<double>(std::clock() - Cpu) / CLOCKS_PER_SEC;
    for (int Filler : Fillers) ::close(Filler);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Saved), 0);
    ASSERT_NE(ClientSocket, ORVInvalidSocket);
    ASSERT_EQ(Connected, 0);
    EXPECT_EQ(Accepted, 1);
    EXPECT_LT(CpuMs, 250.0);
  }
  TORVClientSocketWrapper Client(ClientSocket);
  Exchange(Client);
  auto Later = ConnectClients(Listener.Socket(), 1);
  Exchange(*Later[0]);
  EXPECT_EQ(Listener.Socket().GetActiveConnections(), 3);
}

TEST(Listener, ReopensOnItsPortAfterClosing) {
  TTestListener Listener(2);
  Listener.Listen();
  const uint16_t Port = Listener.Port();
  auto Clients = ConnectClients(Listener.Socket(), 2);
  for (auto& Client : Clients) Exchange(*Client);
  Listener.Socket().Disconnect();
  // Connections closed by the server side sit in TIME_WAIT on this port.
  Listener.Listen(Port);
  EXPECT_EQ(Listener.Port(), Port);
  auto Again = ConnectClients(Listener.Socket(), 1);
  Exchange(*Again[0]);
}

TEST(Listener, ServerSocketObjectRunsTheListenerAndClosesOnDestruction) {
  test::TWatchdog Watchdog("the server socket object");
  std::vector<TORVSocketEvent> Events;
  auto Server = std::make_unique<TORVServerSocket>();
  Server->SetAddress(u"127.0.0.1");
  int Accepted = 0;
  Server->SetOnAccept([&](TORVBaseObject*, TORVSocketWrapper*) { ++Accepted; });
  TORVServerSocketWrapper& Wrapper = *Server->GetSocketWrapper();
  Wrapper.SetOnGetThread(
      [&](TORVBaseObject*, TORVServerClientThread*& Thread) { Thread = new test::TEchoThread(&Wrapper); });
  Server->Open(true);
  auto Clients = ConnectClients(Wrapper, 3);
  for (auto& Client : Clients) Exchange(*Client);
  EXPECT_EQ(Accepted, 3);
  EXPECT_EQ(Wrapper.GetActiveConnections(), 3);
  Server.reset();
  for (auto& Client : Clients) EXPECT_TRUE(Client->WaitForData(WireWaitMs));
}

}  // namespace
}  // namespace orv
