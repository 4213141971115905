// 10,000 executions of a prepared INSERT with two parameters through the
// remote statement manager, against an in-process server on 127.0.0.1,
// beside the same through libpq (PQprepare once, then PQexecPrepared) in
// a private PostgreSQL cluster. Commits are not flushed on either side
// (the session's FlushWrites is off; synchronous_commit is off there).
// Each iteration times both and reports EngineToPostgres, the engine's
// time over PostgreSQL's, and the executions per second of each; no
// figure is asserted. Without libpq or a cluster the peer is skipped with
// one line.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvtestserver.h"
#include "bench/orvbenchpostgres.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t Executions = 10000;

double Seconds(Clock::duration Duration) { return std::chrono::duration<double>(Duration).count(); }

// The server, a client engine with a logged-in remote session, database
// "Bench" with t (id, name) and the prepared INSERT.
class TEngineSide {
 public:
  TEngineSide() {
    FFolder = std::filesystem::temp_directory_path() / ("orvbenchremote" + std::to_string(::getpid()));
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "client");
    FServer = std::make_unique<test::TTestServer>(Utf8ToString(FFolder.string() + "/"));
    FClient = CreateEngineManager<TORVEngineManager>();
    FClient->GetSettings().SetConfigPath(Utf8ToString((FFolder / "client").string() + "/"));
    FClient->Open();
    FSession = CreateSessionManager<TORVRemoteSessionManager>(FClient.get(), false);
    FSession->SetPort(FServer->Port());
    FSession->SetPing(false);
    FSession->Open(u"BenchRemote", u"Bench", u"");
    FSession->Login(test::ServerAdminName, test::ServerAdminPassword);
    TORVDatabaseManager* Configuration = FSession->OpenDatabase(u"Configuration", ltShared);
    Run(*Configuration, u"CREATE DATABASE \"Bench\" PATH '" + Utf8ToString((FFolder / "Bench").string()) + u"'");
    FSession->CloseDatabase(Configuration);
    FDatabase = FSession->OpenDatabase(u"Bench", ltShared);
    Run(*FDatabase, u"CREATE TABLE t (id INTEGER, name VARCHAR(20))");
    FInsert = FDatabase->PrepareStatement(u"INSERT INTO t VALUES (?, ?)");
  }
  ~TEngineSide() {
    FSession->CloseDatabase(FDatabase);
    FreeSessionManager(FSession);
    FClient.reset();
    FServer.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }

  // False when an execution failed.
  bool InsertRows() {
    TORVParamValues& Params = *FInsert->GetParamValues();
    for (int32_t I = 0; I < Executions; ++I) {
      Params.GetParams(0)->SetAsInteger(++FNextID);
      Params.GetParams(1)->SetAsString(u"row");
      FInsert->Execute();
      if (FInsert->GetAffectedRowCount() != 1) return false;
    }
    return true;
  }

 private:
  static void Run(TORVDatabaseManager& Database, const TORVString& Text) {
    TORVStatementManager* Statement = Database.PrepareStatement(Text);
    Statement->Execute();
    Database.FreeStatementManager(Statement);
  }

  std::filesystem::path FFolder;
  std::unique_ptr<test::TTestServer> FServer;
  std::unique_ptr<TORVEngineManager> FClient;
  TORVRemoteSessionManager* FSession = nullptr;
  TORVDatabaseManager* FDatabase = nullptr;
  TORVStatementManager* FInsert = nullptr;
  int32_t FNextID = 0;
};

// The same table and INSERT in the private cluster.
class TPostgresSide {
 public:
  TPostgresSide() {
    FReady = FPeer.Exec("SET synchronous_commit = off") && FPeer.Exec("CREATE TABLE t (id INTEGER, name VARCHAR(20))") &&
             FPeer.Prepare("insert", "INSERT INTO t VALUES ($1, $2)", 2);
    FPeer.TellWhenSkipped(FReady);
  }
  bool Ready() const { return FReady; }
  bool InsertRows() {
    for (int32_t I = 0; I < Executions; ++I) {
      const std::string ID = std::to_string(++FNextID);
      const char* Values[] = {ID.c_str(), "row"};
      if (FPeer.ExecPrepared("insert", 2, Values) != 0) return false;
    }
    return true;
  }

 private:
  TPostgresPeer FPeer;
  bool FReady = false;
  int32_t FNextID = 0;
};

void BM_PreparedInsert10000(benchmark::State& State) {
  TEngineSide Engine;
  TPostgresSide Postgres;
  double OursSeconds = 0;
  double TheirsSeconds = 0;
  int64_t Iterations = 0;
  for (auto _ : State) {
    ++Iterations;
    auto Start = Clock::now();
    if (!Engine.InsertRows()) State.SkipWithError("an engine INSERT failed");
    OursSeconds += Seconds(Clock::now() - Start);
    if (!Postgres.Ready()) continue;
    Start = Clock::now();
    if (!Postgres.InsertRows()) State.SkipWithError("a PostgreSQL INSERT failed");
    TheirsSeconds += Seconds(Clock::now() - Start);
  }
  const double Total = static_cast<double>(Iterations) * Executions;
  State.counters["EngineExecutionsPerSecond"] = OursSeconds > 0 ? Total / OursSeconds : 0;
  if (TheirsSeconds <= 0) return;
  State.counters["PostgresExecutionsPerSecond"] = Total / TheirsSeconds;
  State.counters["EngineToPostgres"] = OursSeconds / TheirsSeconds;
}
BENCHMARK(BM_PreparedInsert10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orv::bench
