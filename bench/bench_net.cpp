// The message transport over loopback beside a plain socket echo of the
// same bytes: round trips of a 64-byte request and reply (plain, asked
// level 6, encrypted), one 16 MB message each way, and connections (connect,
// one exchange, close) to a listener whose thread cache is warm beside an
// echo server that serves each connection inline. Every case times both in
// the same run and reports TransportToEcho, the transport's time over the
// echo's; no figure is asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvsocket.h"
#include "tests/support/orvwireclient.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::TWireEnd;
using test::TWireListener;
using test::TWireLoopback;

double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }

// Receives every message on End and answers with the same body until the
// peer closes.
void ServeEchoes(TWireEnd& End) {
  End.Transport().SetAdaptiveCompression(true);
  for (;;) {
    TORVCommsRequest* Request = nullptr;
    try {
      Request = End.Receive();
    } catch (...) {
      return;
    }
    if (Request == nullptr) return;
    const TORVBytes Body = TWireEnd::Body(*Request);
    Request->StartWriting(0);
    if (!Body.empty()) Request->GetStream().Write(Body.data(), static_cast<int32_t>(Body.size()));
    Request->FinishWriting();
    End.Transport().Send(*Request);
    End.Transport().PutRequest(Request);
  }
}

// Writes Size bytes and reads them back over a bare socket pair.
void ServeRawEchoes(TORVSocketWrapper& Socket, int32_t Size) {
  TORVMemoryStream Stream(-1);
  Stream.SetSize(Size);
  for (;;) {
    int32_t Got = 0;
    while (Got < Size) {
      if (!Socket.WaitForData(test::WireWaitMs)) return;
      Stream.SetPosition(Got);
      int32_t Read = Socket.ReceiveStream(Stream, Size - Got);
      if (Read <= 0) return;
      Got += Read;
    }
    Stream.SetPosition(0);
    while (Stream.GetPosition() < Size)
      if (Socket.SendStream(Stream, static_cast<int32_t>(Size - Stream.GetPosition())) <= 0) return;
  }
}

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

enum TMode : int64_t { mPlain, mLevel6, mEncrypted };

void RoundTrips(benchmark::State& State, int32_t Size) {
  const auto Mode = static_cast<TMode>(State.range(0));
  TWireLoopback Pair;
  if (Mode == mEncrypted) {
    Pair.Client.Transport().SetEncrypted(true);
    Pair.Server.Transport().SetEncrypted(true);
  }
  std::thread Server([&] { ServeEchoes(Pair.Server); });
  TWireLoopback Raw;
  std::thread RawServer([&] { ServeRawEchoes(Raw.Server.Socket(), Size); });
  TORVBytes Body(static_cast<size_t>(Size));
  for (size_t I = 0; I < Body.size(); ++I) Body[I] = static_cast<uint8_t>('a' + I % 7);
  TORVMemoryStream RawStream(-1);
  RawStream.SetSize(Size);
  const int32_t Level = Mode == mLevel6 ? 6 : 0;
  const int Exchanges = Size > 1 << 20 ? 2 : 200;
  Clock::duration Transport{}, Echo{};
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
  Pair.Client.Close();
  Raw.Client.Close();
  Server.join();
  RawServer.join();
  const double Count = static_cast<double>(State.iterations()) * Exchanges;
  State.counters["TransportPerSec"] = Count / Seconds(Transport);
  State.counters["EchoPerSec"] = Count / Seconds(Echo);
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
  Listener.SetOnGetThread(
      [&](TORVBaseObject*, TORVServerClientThread*& Thread) { Thread = new TByteEchoThread(&Listener); });
  Server.Open(true);
  const auto Port = static_cast<uint16_t>(Listener.GetLocalPort());
  ConnectExchangeClose(Port);  // warms the cache

  TWireListener Raw;
  std::atomic<bool> Stop{false};
  std::thread RawServer([&] {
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

BENCHMARK(BM_RoundTrip64)->Arg(mPlain)->Arg(mLevel6)->Arg(mEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Message16MB)->Arg(mPlain)->Arg(mLevel6)->Arg(mEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connections)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::bench
