// The cost of the request trace to a client: round trips of the
// row-locking parameters request (8) per second against an in-process
// server, with the engine's Trace setting off and on, from 1 and 4
// logged-in clients. The host's trace is hooked as the host hooks it (its
// thread and file exist in both cases); with Trace on the server threads
// queue two entries per round trip and the trace thread writes them.
// Off and on alternate within each iteration; OnToOff is the traced rate
// over the untraced one. No figure is asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "bench/orvbenchserver.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "server/orvengine.h"
#include "server/orvrequesttrace.h"
#include "tests/support/orvwireclient.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }


// The process-wide engine as a traced server on 127.0.0.1 and a free port,
// stopped and freed at the end.
class TTracedServer {
 public:
  explicit TTracedServer(const TORVString& Folder) {
    TORVEngine& E = Engine();
    E.SetEngineType(etServer);
    E.SetConfigPath(Folder);
    E.SetTempTablesPath(Folder);
    E.SetServerAddress(u"127.0.0.1");
    E.SetServerPort(0);
    E.SetBeforeStart([this](TORVBaseObject*) { FTrace.StartTracing(Engine()); });
    E.SetAfterStop([this](TORVBaseObject*) { FTrace.StopTracing(); });
    E.SetActive(true);
    FPort = static_cast<uint16_t>(
        E.GetInstance().GetServerHandle()->GetServerSocket().GetSocketWrapper()->GetLocalPort());
  }
  ~TTracedServer() { FreeEngine(); }

  uint16_t Port() const { return FPort; }

 private:
  TServerRequestTrace FTrace;
  uint16_t FPort = 0;
};


void BM_TracedRowLockRequest(benchmark::State& State) {
  const auto Clients = static_cast<int32_t>(State.range(0));
  TBenchFolder Folder("orvbench_trace_");
  TTracedServer Server(Folder.Name());
  std::vector<std::unique_ptr<test::TWireClient>> Sessions;
  for (int32_t K = 0; K < Clients; ++K) {
    auto Client = std::make_unique<test::TWireClient>(Server.Port());
    if (Client->Connect().Code != 0 ||
        Client->Login(u"Administrator", u"PlumeHaven").Code != 0) {
      State.SkipWithError("no session");
      return;
    }
    Sessions.push_back(std::move(Client));
  }
  const TORVBytes Body = test::TWireBody().Byte(0).Int32(15).Int32(100).Boolean(false).Bytes();
  const int Exchanges = 200;
  const auto Run = [&] {
    return OnThreads(Clients, [&](int32_t K) {
      for (int I = 0; I < Exchanges; ++I) Sessions[K]->Request(fcSetSessionRowLockingParameters, Body);
    });
  };
  Clock::duration OffTime{}, OnTime{};
  for (auto _ : State) {
    Engine().SetServerTrace(false);
    OffTime += Run();
    Engine().SetServerTrace(true);
    OnTime += Run();
  }
  Engine().SetServerTrace(false);
  for (auto& Client : Sessions) Client->Logout();
  const double Count = static_cast<double>(State.iterations()) * Exchanges * Clients;
  State.counters["OffPerSec"] = Count / Seconds(OffTime);
  State.counters["OnPerSec"] = Count / Seconds(OnTime);
  State.counters["OnToOff"] = Seconds(OffTime) / Seconds(OnTime);
}

BENCHMARK(BM_TracedRowLockRequest)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orv::bench
