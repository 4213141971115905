// The message transport over loopback beside a plain socket echo of the
// same bytes: round trips of a 64-byte request and reply (plain, asked
// level 6, encrypted), one 16 MB message each way, and connections (connect,
// one exchange, close) to a listener whose thread cache is warm beside an
// echo server that serves each connection inline. Every case times both in
// the same run and reports TransportToEcho, the transport's time over the
// echo's; no figure is asserted.
//
// Against an in-process server (tests/support/orvtestserver.h): round trips
// of the row-locking parameters request (8, the smallest request with a
// reply) from 1 and 16 logged-in clients, plain and encrypted, beside a
// thread-per-connection socket echo of the same message sizes
// (ServerToEcho); and connect, login and logout per second beside the
// echo's connect, one exchange and close (SessionToEcho).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "bench/orvbenchserver.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvsocket.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::TWireEnd;
using test::TWireListener;
using test::TWireLoopback;

// Floating-point seconds keep the fractions, so the rates and ratios built from them are not cut
// to whole units.
double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }

// Receives every message on End and answers with the same body until the
// peer closes.
void ServeEchoes(TWireEnd& End) {
  // Set once before the first message, so one setting holds for the whole connection.
  End.Transport().SetAdaptiveCompression(true);
  for (;;) {
    TORVCommsRequest* Request = nullptr;
    // An exception from Receive ends the serving as a null message does; let out of the thread
    // function it would call std::terminate.
    try {
      Request = End.Receive();
    } catch (...) {
      return;
    }
    if (Request == nullptr) return;
    // The body is taken into its own buffer before StartWriting, because the reply is built in the
    // same request object the message came in.
    const TORVBytes Body = TWireEnd::Body(*Request);
    Request->StartWriting(0);
    if (!Body.empty()) Request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    End.Transport().Send(*Request);
    // Goes back to the transport only after Send, which still needs its contents.
    End.Transport().PutRequest(Request);
  }
}

// Writes Size bytes and reads them back over a bare socket pair.
void ServeRawEchoes(TORVSocketWrapper& Socket, int32_t Size) {
  TORVMemoryStream Stream(-1);
  Stream.SetSize(Size);
  for (;;) {
    int32_t Got = 0;
    // A read may bring only part of the message, so pieces are gathered until Size is reached.
    // With 16 MB and a first read of 65536 bytes, Got is 65536 and the next read asks for at most
    // 16711680.
    while (Got < Size) {
      if (!Socket.WaitForData(test::WireWaitMs)) return;
      // Placed explicitly before each read so that the piece lands right behind the bytes already
      // gathered.
      Stream.SetPosition(Got);
      int32_t Read = Socket.ReceiveStream(Stream, Size - Got);
      if (Read <= 0) return;
      Got += Read;
    }
    Stream.SetPosition(0);
    // The position is the only record of progress here: the loop relies on SendStream moving it by
    // what was sent, and the rest is Size less that position.
    while (Stream.GetPosition() < Size)
      if (Socket.SendStream(Stream, static_cast<int32_t>(Size - Stream.GetPosition())) <= 0) return;
  }
}

// The client's half of ServeRawEchoes; both must be given the same Size. The whole message is sent
// before any reading, which cannot leave the two ends blocked on each other's writes because the
// echo answers only once it holds all Size bytes.
void RawExchange(TORVSocketWrapper& Socket, TORVMemoryStream& Stream, int32_t Size) {
  Stream.SetPosition(0);
  while (Stream.GetPosition() < Size) Socket.SendStream(Stream, static_cast<int32_t>(Size - Stream.GetPosition()));
  int32_t Got = 0;
  while (Got < Size) {
    Socket.WaitForData(test::WireWaitMs);
    Stream.SetPosition(Got);
    int32_t Read = Socket.ReceiveStream(Stream, Size - Got);
    if (Read <= 0) break;
    Got += Read;
  }
}

// The values travel through Arg() and return from State.range(0), hence the int64_t base. They
// also form the suffix of the benchmark's name: BM_RoundTrip64/2 is the encrypted case.
enum TMode : int64_t { mPlain, mLevel6, mEncrypted };

// Sets up two loopback pairs, each with its own answering thread, then alternates a batch over the
// transport with an equal batch over the bare sockets. Alternating within each iteration lets a
// change in machine load fall on both sides.
void RoundTrips(benchmark::State& State, int32_t Size) {
  const auto Mode = static_cast<TMode>(State.range(0));
  TWireLoopback Pair;
  // Both ends are switched before the server thread starts, so no message crosses while only one
  // of them encrypts.
  if (Mode == mEncrypted) {
    Pair.Client.Transport().SetEncrypted(true);
    Pair.Server.Transport().SetEncrypted(true);
  }
  std::thread Server([&] { ServeEchoes(Pair.Server); });
  TWireLoopback Raw;
  std::thread RawServer([&] { ServeRawEchoes(Raw.Server.Socket(), Size); });
  TORVBytes Body(static_cast<size_t>(Size));
  // The body repeats abcdefg (index 7 is an a again), which gives the level 6 case text that
  // compresses very well.
  for (size_t I = 0; I < Body.size(); ++I) Body[I] = static_cast<uint8_t>('a' + I % 7);
  TORVMemoryStream RawStream(-1);
  RawStream.SetSize(Size);
  // The encrypted case stays at level 0, so each mode differs from plain in one respect only.
  const int32_t Level = Mode == mLevel6 ? 6 : 0;
  // The shift binds before the comparison, so the limit is 1048576 bytes: 64 bytes gives 200
  // exchanges an iteration, 16 MB gives 2.
  const int Exchanges = Size > 1 << 20 ? 2 : 200;
  Clock::duration Transport{}, Echo{};
  // The time the library prints for an iteration covers both halves; the separate figures come
  // from these two sums.
  for (auto _ : State) {
    Clock::time_point Start = Clock::now();
    for (int I = 0; I < Exchanges; ++I) {
      Pair.Client.Send(fcPingServer, Body, Level);
      TORVCommsRequest* Reply = Pair.Client.Receive();
      if (Reply != nullptr) Pair.Client.Transport().PutRequest(Reply);
    }
    Transport += Clock::now() - Start;
    Start = Clock::now();
    for (int I = 0; I < Exchanges; ++I) RawExchange(Raw.Client.Socket(), RawStream, Size);
    Echo += Clock::now() - Start;
  }
  // Both clients close before the joins, since the answering threads keep waiting for another
  // message until their peer goes away.
  Pair.Client.Close();
  Raw.Client.Close();
  Server.join();
  RawServer.join();
  const double Count = static_cast<double>(State.iterations()) * Exchanges;
  State.counters["TransportPerSec"] = Count / Seconds(Transport);
  State.counters["EchoPerSec"] = Count / Seconds(Echo);
  // The factor 2 counts request and reply: one 16 MB exchange moves 33554432 bytes, about 33.6 MB
  // in units of 1e6.
  State.counters["TransportMBps"] = Count * 2 * Size / Seconds(Transport) / 1e6;
  State.counters["EchoMBps"] = Count * 2 * Size / Seconds(Echo) / 1e6;
  State.counters["TransportToEcho"] = Seconds(Transport) / Seconds(Echo);
}

void BM_RoundTrip64(benchmark::State& State) { RoundTrips(State, 64); }
void BM_Message16MB(benchmark::State& State) { RoundTrips(State, 16 << 20); }

// A listener thread that serves one byte back and waits for the close.
class TByteEchoThread : public TORVServerClientThread {
 public:
  using TORVServerClientThread::TORVServerClientThread;

 protected:
  // The first pass echoes the client's byte. The second normally finds no byte but the close,
  // where ReceiveStream gives 0 or less and the method returns, so the client is the side that
  // closes first.
  void ClientExecute() override {
    TORVServerClientSocketWrapper& Socket = *GetClientSocketWrapper();
    TORVMemoryStream Stream(-1);
    Stream.SetSize(1);
    for (int Step = 0; Step < 2; ++Step) {
      if (!Socket.WaitForData(test::WireWaitMs)) return;
      Stream.SetPosition(0);
      if (Socket.ReceiveStream(Stream, 1) <= 0) return;
      Stream.SetPosition(0);
      Socket.SendStream(Stream, 1);
    }
  }
};

// Used against the listener and the plain echo alike, so the client's share of the cost is the
// same in both times.
void ConnectExchangeClose(uint16_t Port) {
  TORVClientSocketWrapper Client;
  Client.Open(u"", u"127.0.0.1", u"", Port, test::WireWaitMs, true);
  TORVMemoryStream Stream(-1);
  Stream.SetSize(1);
  RawExchange(Client, Stream, 1);
  Client.Disconnect();
}

void BM_Connections(benchmark::State& State) {
  TORVServerSocket Server;
  Server.SetAddress(u"127.0.0.1");
  TORVServerSocketWrapper& Listener = *Server.GetSocketWrapper();
  // Set before Open, so the handler is in place when the first connection needs a thread.
  Listener.SetOnGetThread(
      [&](TORVBaseObject*, TORVServerClientThread*& Thread) { Thread = new TByteEchoThread(&Listener); });
  Server.Open(true);
  // No port is chosen above, so the number is asked of the listener once it is open.
  const auto Port = static_cast<uint16_t>(Listener.GetLocalPort());
  ConnectExchangeClose(Port);  // warms the cache

  TWireListener Raw;
  std::atomic<bool> Stop{false};
  std::thread RawServer([&] {
    // Accept gives null when nobody connects within its wait, which lets the loop look at Stop
    // again. Serving inline is enough because the clients below connect strictly one after
    // another.
    while (!Stop) {
      std::unique_ptr<TORVSocketWrapper> Socket = Raw.Accept(100);
      if (Socket != nullptr) ServeRawEchoes(*Socket, 1);
    }
  });
  const int Connections = 50;
  Clock::duration Transport{}, Echo{};
  for (auto _ : State) {
    Clock::time_point Start = Clock::now();
    for (int I = 0; I < Connections; ++I) ConnectExchangeClose(Port);
    Transport += Clock::now() - Start;
    Start = Clock::now();
    for (int I = 0; I < Connections; ++I) ConnectExchangeClose(Raw.Port());
    Echo += Clock::now() - Start;
  }
  Stop = true;
  RawServer.join();
  const double Count = static_cast<double>(State.iterations()) * Connections;
  State.counters["ListenerPerSec"] = Count / Seconds(Transport);
  State.counters["EchoPerSec"] = Count / Seconds(Echo);
  State.counters["TransportToEcho"] = Seconds(Transport) / Seconds(Echo);
}

// A thread per connection reading messages of RequestSize bytes and
// answering each with ReplySize bytes, until the peer closes.
class TSizedEcho {
 public:
  // The acceptor starts in the constructor's body, when all members exist; started from the
  // initializer list it could reach FServing, declared after it, before that vector is
  // constructed.
  TSizedEcho(int32_t RequestSize, int32_t ReplySize) : FRequestSize(RequestSize), FReplySize(ReplySize) {
    FAcceptor = std::thread([this] {
      while (!FStop) {
        std::unique_ptr<TORVSocketWrapper> Socket = FListener.Accept(50);
        if (Socket == nullptr) continue;
        // The socket crosses into the thread as a raw pointer and is owned again by the thread's
        // first statement, so every return below frees it.
        TORVSocketWrapper* Raw = Socket.release();
        FServing.emplace_back([this, Raw] {
          std::unique_ptr<TORVSocketWrapper> Owned(Raw);
          TORVMemoryStream Stream(-1);
          // One buffer serves both directions and so takes the larger size. The reply is whatever
          // bytes it holds, as only the sizes matter.
          Stream.SetSize(std::max(FRequestSize, FReplySize));
          for (;;) {
            int32_t Got = 0;
            while (Got < FRequestSize) {
              if (!Owned->WaitForData(test::WireWaitMs)) return;
              Stream.SetPosition(Got);
              const int32_t Read = Owned->ReceiveStream(Stream, FRequestSize - Got);
              if (Read <= 0) return;
              Got += Read;
            }
            Stream.SetPosition(0);
            while (Stream.GetPosition() < FReplySize)
              if (Owned->SendStream(Stream, static_cast<int32_t>(FReplySize - Stream.GetPosition())) <= 0) return;
          }
        });
      }
    });
  }
  ~TSizedEcho() {
    // The order matters: once the acceptor is joined nobody else adds to FServing, so it can be
    // walked without a lock. The serving threads return when their peer closes or a wait runs out,
    // so callers should disconnect their clients first.
    FStop = true;
    FAcceptor.join();
    for (std::thread& Thread : FServing) Thread.join();
  }
  uint16_t Port() { return FListener.Port(); }

  // One exchange on a connected socket.
  void Exchange(TORVSocketWrapper& Socket, TORVMemoryStream& Stream) const {
    // Sizing here lets a caller pass a new, empty stream.
    Stream.SetSize(std::max(FRequestSize, FReplySize));
    Stream.SetPosition(0);
    while (Stream.GetPosition() < FRequestSize)
      if (Socket.SendStream(Stream, static_cast<int32_t>(FRequestSize - Stream.GetPosition())) <= 0) return;
    int32_t Got = 0;
    while (Got < FReplySize) {
      if (!Socket.WaitForData(test::WireWaitMs)) return;
      Stream.SetPosition(Got);
      const int32_t Read = Socket.ReceiveStream(Stream, FReplySize - Got);
      if (Read <= 0) return;
      Got += Read;
    }
  }

 private:
  int32_t FRequestSize;
  int32_t FReplySize;
  TWireListener FListener;
  std::atomic<bool> FStop{false};
  std::thread FAcceptor;
  // One thread per accepted connection; finished ones stay until the destructor joins them.
  std::vector<std::thread> FServing;
};


// Logs in all sessions and connects all echo clients before the timed loop, so only the exchanges
// are measured.
void BM_ServerRowLockRequest(benchmark::State& State) {
  const auto Clients = static_cast<int32_t>(State.range(0));
  const bool Encrypted = State.range(1) != 0;
  TBenchFolder Folder("orvbench_net_");
  test::TTestServer Server(Folder.Name());
  test::TWireIdentity Identity;
  Identity.Encrypted = Encrypted;
  std::vector<std::unique_ptr<test::TWireClient>> Sessions;
  for (int32_t K = 0; K < Clients; ++K) {
    Sessions.push_back(Server.LoggedInClient(Identity));
    if (Sessions.back() == nullptr) {
      State.SkipWithError("no session");
      return;
    }
  }
  const TORVBytes Body = test::TWireBody().Byte(0).Int32(15).Int32(100).Boolean(false).Bytes();
  // The request and its empty reply as they travel.
  const auto RequestSize = static_cast<int32_t>(test::WireMessage(fcSetSessionRowLockingParameters, Body, 0, false).size());
  TSizedEcho Echo(RequestSize, ORVCommsHeaderSize);
  std::vector<std::unique_ptr<TORVClientSocketWrapper>> EchoClients;
  for (int32_t K = 0; K < Clients; ++K) {
    EchoClients.push_back(std::make_unique<TORVClientSocketWrapper>());
    EchoClients.back()->Open(u"", u"127.0.0.1", u"", Echo.Port(), test::WireWaitMs, true);
  }
  const int Exchanges = 200;
  Clock::duration ServerTime{}, EchoTime{};
  for (auto _ : State) {
    // Thread K uses only session K, so no connection is shared between threads.
    ServerTime += OnThreads(Clients, [&](int32_t K) {
      for (int I = 0; I < Exchanges; ++I) Sessions[K]->Request(fcSetSessionRowLockingParameters, Body);
    });
    EchoTime += OnThreads(Clients, [&](int32_t K) {
      // Each thread needs its own stream, because Exchange moves its position and overwrites its
      // bytes.
      TORVMemoryStream Stream(-1);
      for (int I = 0; I < Exchanges; ++I) Echo.Exchange(*EchoClients[K], Stream);
    });
  }
  // Disconnecting lets the serving threads finish before Echo's destructor joins them.
  for (auto& Client : EchoClients) Client->Disconnect();
  // With 16 clients one iteration counts 16 * 200 = 3200 requests.
  const double Count = static_cast<double>(State.iterations()) * Exchanges * Clients;
  State.counters["ServerPerSec"] = Count / Seconds(ServerTime);
  State.counters["EchoPerSec"] = Count / Seconds(EchoTime);
  State.counters["ServerToEcho"] = Seconds(ServerTime) / Seconds(EchoTime);
}

// Runs whole sessions one at a time from a single client thread, so the rate is that of sequential
// logins, not of concurrent ones.
void BM_ServerSessions(benchmark::State& State) {
  TBenchFolder Folder("orvbench_net_");
  test::TTestServer Server(Folder.Name());
  TWireListener Raw;
  std::atomic<bool> Stop{false};
  std::thread RawServer([&] {
    while (!Stop) {
      std::unique_ptr<TORVSocketWrapper> Socket = Raw.Accept(50);
      if (Socket != nullptr) ServeRawEchoes(*Socket, 1);
    }
  });
  const int Sessions = 20;
  Clock::duration ServerTime{}, EchoTime{};
  for (auto _ : State) {
    Clock::time_point Start = Clock::now();
    for (int I = 0; I < Sessions; ++I) {
      std::unique_ptr<test::TWireClient> Client = Server.LoggedInClient();
      if (Client == nullptr) {
        State.SkipWithError("no session");
        break;
      }
      Client->Logout();
      // Waiting inside the timed part counts the close in the session's cost and keeps a session
      // from overlapping the next.
      Client->WaitClosed();
    }
    ServerTime += Clock::now() - Start;
    Start = Clock::now();
    for (int I = 0; I < Sessions; ++I) ConnectExchangeClose(Raw.Port());
    EchoTime += Clock::now() - Start;
  }
  Stop = true;
  RawServer.join();
  const double Count = static_cast<double>(State.iterations()) * Sessions;
  State.counters["SessionsPerSec"] = Count / Seconds(ServerTime);
  State.counters["EchoPerSec"] = Count / Seconds(EchoTime);
  State.counters["SessionToEcho"] = Seconds(ServerTime) / Seconds(EchoTime);
}

BENCHMARK(BM_RoundTrip64)->Arg(mPlain)->Arg(mLevel6)->Arg(mEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message16MB)->Arg(mPlain)->Arg(mLevel6)->Arg(mEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connections)->Unit(benchmark::kMillisecond);
// Each pair is the number of clients, then encryption: {16, 0} is sixteen plain clients.
BENCHMARK(BM_ServerRowLockRequest)->Args({1, 0})->Args({1, 1})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSessions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::bench
