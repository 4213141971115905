// Reading through remote cursors beside PostgreSQL through libpq, both
// over 127.0.0.1 to a server in another process: the engine's server runs
// in a child of this program (started with --serve), PostgreSQL in its
// private cluster (bench/orvbenchpostgres.h). Both hold the keyed table of
// 100,000 rows (bench/orvbenchkeyed.h).
//   BM_PointSelect: a prepared SELECT by primary key and its row read
//     (engine: Execute, First, the row, the cursor freed; PostgreSQL:
//     PQexecPrepared). Selects and request round trips per second of each.
//   BM_Read100000Rows/RowsToRead: a prepared SELECT of every row read to
//     the end (engine: a remote cursor reading RowsToRead rows a request;
//     PostgreSQL: single-row mode). Milliseconds of each (the engine's
//     Execute apart too) and the client's peak memory over what it held
//     before (VmHWM after a reset of the peak), which is this process's
//     alone since neither server runs here.
// Each reports EngineToPostgres, the engine's time over PostgreSQL's, and
// for the read PeakEngineToPostgres; no figure is asserted. Without libpq
// or a cluster the peer is skipped with one line.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvtestserver.h"
#include "bench/orvbenchkeyed.h"
#include "bench/orvbenchpostgres.h"
#include "bench/orvbenchserver.h"
#include "bench/orvbenchserverprocess.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t TableRows = 100000;

double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }

// The child's side: the server on Folder with the keyed table, its port on
// standard output, served until standard input closes.
int Serve(const std::string& Folder) {
  test::TTestServer Server(Utf8ToString(Folder));
  CreateKeyedDatabase(Server.Engine(), test::ServerAdminName, test::ServerAdminPassword,
                      Utf8ToString(Folder + "Bench"), TableRows);
  ServeUntilClosed(Server.Port());
  return 0;
}

// A client engine with a logged-in remote session on the server process,
// database "Bench" and the two prepared SELECTs.
class TEngineSide {
 public:
  TEngineSide() : FFolder("orvbenchcursor"), FServer(StringToUtf8(FFolder.Name())) {
    if (FServer.Port() == 0) return;
    FClient = CreateEngineManager<TORVEngineManager>();
    FClient->GetSettings().SetConfigPath(FFolder.Name());
    FClient->Open();
    FSession = CreateSessionManager<TORVRemoteSessionManager>(FClient.get(), false);
    FSession->SetPort(FServer.Port());
    FSession->SetPing(false);
    FSession->Open(u"BenchRemoteCursor", u"Bench", u"");
    FSession->Login(test::ServerAdminName, test::ServerAdminPassword);
    FDatabase = FSession->OpenDatabase(u"Bench", ltShared);
    FOne = FDatabase->PrepareStatement(u"SELECT id, name, v FROM t WHERE id = ?");
    FAll = FDatabase->PrepareStatement(u"SELECT id, name, v FROM t");
  }
  ~TEngineSide() {
    if (FSession == nullptr) return;
    FDatabase->FreeStatementManager(FOne);
    FDatabase->FreeStatementManager(FAll);
    FSession->CloseDatabase(FDatabase);
    FreeSessionManager(FSession);
    FClient.reset();
  }

  bool Ready() const { return FSession != nullptr; }

  // The id of the row read; -1 when there was none.
  int32_t PointSelect(int32_t Id) {
    FOne->GetParamValues()->GetParams(0)->SetAsInteger(Id);
    std::unique_ptr<TORVCursor> Cursor(FOne->Execute());
    Cursor->First();
    if (Cursor->GetEOF()) return -1;
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    return Row->GetValues()->GetItems(Cursor->GetColumns()->FindByName(u"id", true)->GetPosition())->GetAsInteger();
  }

  // Every row read to the end, RowsToRead a request: the rows read.
  // ExecuteSeconds gets the part the Execute took.
  int64_t ReadAll(int32_t RowsToRead, double& ExecuteSeconds) {
    const auto Start = Clock::now();
    std::unique_ptr<TORVCursor> Cursor(FAll->Execute());
    ExecuteSeconds = Seconds(Clock::now() - Start);
    Cursor->SetRowsToRead(RowsToRead);
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    TORVColumns& Columns = *Cursor->GetColumns();
    const int32_t Id = Columns.FindByName(u"id", true)->GetPosition();
    const int32_t Name = Columns.FindByName(u"name", true)->GetPosition();
    const int32_t V = Columns.FindByName(u"v", true)->GetPosition();
    int64_t Rows = 0;
    int64_t Sum = 0;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      TORVRowValues& Values = *Row->GetValues();
      Sum += Values.GetItems(Id)->GetAsInteger() + Values.GetItems(V)->GetAsInteger() +
             static_cast<int64_t>(Values.GetItems(Name)->GetAsString().size());
      ++Rows;
    }
    benchmark::DoNotOptimize(Sum);
    return Rows;
  }

  // The requests Work sends, counted through the trace.
  template <typename TWork>
  int32_t RequestsOf(TWork Work) {
    int32_t Requests = 0;
    FSession->SetTracing(true);
    FSession->SetOnTrace([&Requests](TORVCommsTrace& Trace) {
      if (Trace.ResultCode == -1) ++Requests;
    });
    Work();
    FSession->SetOnTrace(nullptr);
    FSession->SetTracing(false);
    return Requests;
  }

 private:
  TBenchFolder FFolder;
  TServerProcess FServer;
  std::unique_ptr<TORVEngineManager> FClient;
  TORVRemoteSessionManager* FSession = nullptr;
  TORVDatabaseManager* FDatabase = nullptr;
  TORVStatementManager* FOne = nullptr;
  TORVStatementManager* FAll = nullptr;
};

TEngineSide& Engine() {
  static TEngineSide Side;
  return Side;
}

// The same table and statements in the private cluster.
TPostgresKeyedPeer& Postgres() {
  static TPostgresKeyedPeer Side(TableRows);
  return Side;
}

// Every row of the cluster's table in single-row mode, each value used.
int64_t PostgresReadAll() {
  int64_t Sum = 0;
  const int64_t Rows = Postgres().ReadAllRowByRow([&Sum](int32_t Column, const char* Value) {
    Sum += Column == 1 ? static_cast<int64_t>(std::char_traits<char>::length(Value)) : std::atoi(Value);
  });
  benchmark::DoNotOptimize(Sum);
  return Rows;
}

// A field of /proc/self/status in KiB.
int64_t StatusKiB(const std::string& Field) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind(Field + ":", 0) == 0) return std::atoll(Line.c_str() + Field.size() + 1);
  return 0;
}

// Runs Work and gives the peak of the resident set above what was resident
// before, in KiB: freed heap goes back first and the peak is reset.
template <typename TWork>
int64_t PeakGrowthKiB(TWork Work) {
  ::malloc_trim(0);
  {
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";
  }
  const int64_t Before = StatusKiB("VmRSS");
  Work();
  return StatusKiB("VmHWM") - Before;
}

void BM_PointSelect(benchmark::State& State) {
  if (!Engine().Ready()) {
    State.SkipWithError("the engine's server did not start");
    return;
  }
  const bool Peer = Postgres().Ready();
  const int32_t Requests = Engine().RequestsOf([] { Engine().PointSelect(1); });
  double OursSeconds = 0;
  double TheirsSeconds = 0;
  double Selects = 0;
  int32_t Iteration = 0;
  for (auto _ : State) {
    const int32_t Id = ++Iteration % TableRows + 1;
    auto Start = Clock::now();
    if (Engine().PointSelect(Id) != Id) State.SkipWithError("the engine did not read the row");
    OursSeconds += Seconds(Clock::now() - Start);
    ++Selects;
    if (!Peer) continue;
    Start = Clock::now();
    if (Postgres().SelectOne(Id) != 1) State.SkipWithError("PostgreSQL did not read the row");
    TheirsSeconds += Seconds(Clock::now() - Start);
  }
  State.counters["EngineRequestsPerSelect"] = Requests;
  State.counters["EngineSelectsPerSecond"] = OursSeconds > 0 ? Selects / OursSeconds : 0;
  State.counters["EngineTripsPerSecond"] = OursSeconds > 0 ? Selects * Requests / OursSeconds : 0;
  if (TheirsSeconds <= 0) return;
  // One PQexecPrepared is one round trip.
  State.counters["PostgresSelectsPerSecond"] = Selects / TheirsSeconds;
  State.counters["EngineToPostgres"] = OursSeconds / TheirsSeconds;
}
BENCHMARK(BM_PointSelect)->Unit(benchmark::kMicrosecond);

void BM_Read100000Rows(benchmark::State& State) {
  if (!Engine().Ready()) {
    State.SkipWithError("the engine's server did not start");
    return;
  }
  const int32_t RowsToRead = static_cast<int32_t>(State.range(0));
  const bool Peer = Postgres().Ready();
  double OursSeconds = 0;
  double OursExecuteSeconds = 0;
  double TheirsSeconds = 0;
  int64_t OursPeak = 0;
  int64_t TheirsPeak = 0;
  int64_t Iterations = 0;
  for (auto _ : State) {
    ++Iterations;
    int64_t Rows = 0;
    double ExecuteSeconds = 0;
    auto Start = Clock::now();
    OursPeak = std::max(OursPeak, PeakGrowthKiB([&] { Rows = Engine().ReadAll(RowsToRead, ExecuteSeconds); }));
    OursSeconds += Seconds(Clock::now() - Start);
    OursExecuteSeconds += ExecuteSeconds;
    if (Rows != TableRows) State.SkipWithError("the engine did not read every row");
    if (!Peer) continue;
    Start = Clock::now();
    TheirsPeak = std::max(TheirsPeak, PeakGrowthKiB([&] { Rows = PostgresReadAll(); }));
    TheirsSeconds += Seconds(Clock::now() - Start);
    if (Rows != TableRows) State.SkipWithError("PostgreSQL did not read every row");
  }
  const double Count = static_cast<double>(Iterations);
  State.counters["EngineMs"] = Count > 0 ? OursSeconds * 1000 / Count : 0;
  State.counters["EngineExecuteMs"] = Count > 0 ? OursExecuteSeconds * 1000 / Count : 0;
  State.counters["EnginePeakKiB"] = static_cast<double>(OursPeak);
  if (TheirsSeconds <= 0) return;
  State.counters["PostgresMs"] = TheirsSeconds * 1000 / Count;
  State.counters["PostgresPeakKiB"] = static_cast<double>(TheirsPeak);
  State.counters["EngineToPostgres"] = OursSeconds / TheirsSeconds;
  if (TheirsPeak > 0) State.counters["PeakEngineToPostgres"] = static_cast<double>(OursPeak) / TheirsPeak;
}
BENCHMARK(BM_Read100000Rows)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orv::bench

// The benchmark's own main: the same program serves as the engine's server
// process when started with --serve FOLDER.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--serve") return orv::bench::Serve(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
