// A prepared SELECT over 127.0.0.1 against an in-process server, beside the
// same table and prepared statement in a private PostgreSQL cluster through
// libpq (PQprepare once, then PQexecPrepared): executing and fetching one
// row by its key (engine: Execute Statement, First Row with RowsToRead 1,
// Free Cursor), and executing and fetching 10,000 rows (engine: First Row
// and Next Row with RowsToRead 1,000). Each case times both in the same run
// and reports EngineToPostgres, the engine's time over PostgreSQL's, and
// the round trips per second of each side; no figure is asserted. Without
// libpq or a cluster the peer is skipped with one line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvcharset.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvstream.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwirecursor.h"
#include "bench/orvbenchkeyed.h"
#include "bench/orvbenchpostgres.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::TWireBody;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

constexpr int32_t TableRows = 10000;
constexpr int32_t BatchRows = 1000;

double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }

// The server with database "Bench" holding t (id, name, v) of TableRows
// rows, a logged-in client and the two prepared SELECTs.
class TEngineSide {
 public:
  TEngineSide() {
    FFolder = std::filesystem::temp_directory_path() / ("orvbenchstmt" + std::to_string(::getpid()));
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "Bench");
    FServer = std::make_unique<test::TTestServer>(Utf8ToString(FFolder.string() + "/"));
    CreateKeyedDatabase(FServer->Engine(), test::ServerAdminName, test::ServerAdminPassword,
                        Utf8ToString((FFolder / "Bench").string()), TableRows);
    FClient = FServer->LoggedInClient();
    const TWireReply Opened =
        FClient->Request(fcOpenDatabase, TWireBody().String(u"Bench").Byte(ltShared).Bytes());
    FDatabase = Opened.Reader().Int32();
    FOne = Prepare(u"SELECT id, name, v FROM t WHERE id = ?", FOneParams);
    FAll = Prepare(u"SELECT id, name, v FROM t", FAllParams);
  }
  ~TEngineSide() {
    FClient.reset();
    FServer.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }

  // Execute, First Row (1 row), Free Cursor: the row's id.
  int32_t FetchOne(int32_t Id) {
    FOneParams->GetParams(0)->SetAsInteger(Id);
    const int32_t Cursor = Execute(FOne, *FOneParams).Handle;
    const TWireReply First = FClient->Request(fcFirstRow, TWireBody().Int32(Cursor).Int32(1).Bytes());
    FClient->Request(fcFreeCursor, TWireBody().Int32(Cursor).Bytes());
    return First.Code == 0 ? static_cast<int32_t>(First.Body.size()) : -1;
  }

  // Execute, then every row in batches of BatchRows: the rows read and
  // the round trips taken.
  int32_t FetchAll(int32_t& RoundTrips) {
    test::TWireCursor Cursor = Execute(FAll, *FAllParams);
    RoundTrips = 1;
    int32_t Rows = 0;
    TWireReply Reply = FClient->Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(BatchRows).Bytes());
    for (int32_t Round = 0; Round < TableRows / BatchRows + 2 && Reply.Code == 0; ++Round) {
      ++RoundTrips;
      TWireReader Reader = Reply.Reader();
      test::ReadCursorState(Reader);
      const test::TWireRowBatch Batch = test::ReadRowBatch(Reader);
      const std::vector<test::TWireRecord> Records = Batch.Records(Cursor.RowImageSize());
      if (Batch.AtEOF || Records.empty()) break;
      Rows += static_cast<int32_t>(Records.size());
      TWireBody Next;
      Next.Int32(Cursor.Handle);
      Cursor.WriteSync(Next, Records.back().Image, false, false);
      Reply = FClient->Request(fcNextRow, Next.Int32(BatchRows).Bytes());
    }
    FClient->Request(fcFreeCursor, TWireBody().Int32(Cursor.Handle).Bytes());
    ++RoundTrips;
    return Rows;
  }

 private:
  int32_t Prepare(const TORVString& Sql, std::unique_ptr<TORVParamValues>& Params) {
    const TWireReply Reply = FClient->Request(fcPrepareStatement, TWireBody().Int32(FDatabase).String(Sql).Bytes());
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.Write(Reply.Body.data(), static_cast<int32_t>(Reply.Body.size()));
    Stream.SetPosition(0);
    const int32_t Handle = Stream.ReadInteger();
    Params = std::make_unique<TORVParamValues>(CharacterSetUnicode);
    Params->Load(Stream);
    return Handle;
  }

  test::TWireCursor Execute(int32_t Statement, TORVParamValues& Params) {
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.WriteInteger(Statement);
    Stream.WriteBoolean(true);
    Stream.WriteBoolean(false);
    Stream.WriteBoolean(false);
    Stream.WriteInteger(0);
    for (int I = 0; I < 3; ++I) Stream.WriteBoolean(false);
    Params.Save(Stream);
    const TWireReply Reply = FClient->Request(
        fcExecuteStatement, TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize()));
    TWireReader Reader = Reply.Reader();
    Reader.Boolean();
    Reader.String();
    Reader.Int32();
    Reader.Int32();
    Reader.Boolean();
    test::TWireCursor Cursor(FClient->Identity().Version, FServer->Engine().GetSettings().GetCharacterSet());
    Cursor.ReadResultCursor(Reader);
    return Cursor;
  }

  std::filesystem::path FFolder;
  std::unique_ptr<test::TTestServer> FServer;
  std::unique_ptr<TWireClient> FClient;
  int32_t FDatabase = 0;
  int32_t FOne = 0;
  int32_t FAll = 0;
  std::unique_ptr<TORVParamValues> FOneParams;
  std::unique_ptr<TORVParamValues> FAllParams;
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

// Runs Ours (which returns its round trips) and, when the peer is there,
// Theirs (one round trip) once per iteration, each timed apart.
template <typename TOurs, typename TTheirs>
void TimeBoth(benchmark::State& State, TOurs Ours, TTheirs Theirs) {
  // Both sides are set up before the clock runs: the engine's table is
  // filled at its first use.
  Engine();
  const bool Peer = Postgres().Ready();
  double OursSeconds = 0;
  double TheirsSeconds = 0;
  double OursTrips = 0;
  double TheirsTrips = 0;
  int32_t Iteration = 0;
  for (auto _ : State) {
    ++Iteration;
    auto Start = Clock::now();
    OursTrips += Ours(Iteration);
    OursSeconds += Seconds(Clock::now() - Start);
    if (!Peer) continue;
    Start = Clock::now();
    Theirs(Iteration);
    TheirsSeconds += Seconds(Clock::now() - Start);
    TheirsTrips += 1;
  }
  State.counters["EngineTripsPerSecond"] = OursSeconds > 0 ? OursTrips / OursSeconds : 0;
  if (TheirsSeconds <= 0) return;
  State.counters["PostgresTripsPerSecond"] = TheirsTrips / TheirsSeconds;
  State.counters["EngineToPostgres"] = OursSeconds / TheirsSeconds;
}

void BM_ExecuteAndFetchOneRow(benchmark::State& State) {
  TimeBoth(
      State,
      [](int32_t Iteration) {
        benchmark::DoNotOptimize(Engine().FetchOne(Iteration % TableRows + 1));
        return 3;
      },
      [](int32_t Iteration) { benchmark::DoNotOptimize(Postgres().SelectOne(Iteration % TableRows + 1)); });
}
BENCHMARK(BM_ExecuteAndFetchOneRow)->Unit(benchmark::kMicrosecond);

void BM_ExecuteAndFetch10000Rows(benchmark::State& State) {
  TimeBoth(
      State,
      [&State](int32_t) {
        int32_t Trips = 0;
        if (Engine().FetchAll(Trips) != TableRows) State.SkipWithError("the engine did not read every row");
        return Trips;
      },
      [](int32_t) { benchmark::DoNotOptimize(Postgres().SelectAll()); });
}
BENCHMARK(BM_ExecuteAndFetch10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::bench
