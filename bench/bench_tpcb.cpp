// TPC-B and its select-only form through remote sessions beside
// PostgreSQL through libpq, with 1, 4, 16 and 64 client threads for a
// fixed time each, and the cost of sessions with many of them open.
//
// The engine's server runs in a child of this program (--serve, so that
// perf and strace can watch it alone), PostgreSQL in a private cluster
// (bench/orvbenchpostgres.h, fsync on); both listen on 127.0.0.1 only and
// hold the same tables: 1 branch, 10 tellers, 100,000 accounts and the
// history. A client thread has a session (connection) of its own and
// prepares its statements once:
//   tpcb:   UPDATE accounts, SELECT abalance, UPDATE tellers, UPDATE
//           branches, INSERT history, COMMIT, in a transaction;
//   select: one SELECT abalance by a random key.
// The TPC-B runs come as two pairs: "durable" (the engine's commits
// flushed against synchronous_commit=on) and "unflushed" (commits not
// flushed against synchronous_commit=off). A transaction refused by a lock
// or a conflict is rolled back and counted apart, as PostgreSQL's would be.
// After every engine TPC-B run the branch, teller, account and history
// sums must agree and the history must have grown by the commits counted.
//
// Each line gives transactions a second, mean and 99th percentile latency
// in milliseconds of each side and the engine's TPS over PostgreSQL's.
// The session lines log Sessions sessions in and out again, twice, giving
// the login and close times with few and with Sessions open, the server's
// CPU per close one by one and for all of them closed at once (with how
// long the server stayed busy), and its resident memory at rest, with the
// sessions open and after each cycle closed them.
//
// Settings (arguments or the environment): --seconds S (ORV_TPCB_SECONDS,
// default 30), --clients 1,4,16,64 (ORV_TPCB_CLIENTS), --workloads
// tpcb,select (ORV_TPCB_WORKLOADS), --pairs durable,unflushed
// (ORV_TPCB_PAIRS), --sessions N (ORV_TPCB_SESSIONS, default 1000, 0
// skips), --pause S (ORV_TPCB_PAUSE: seconds to wait, naming the server's
// pid, before each burst of closes, for a profiler to attach). --seconds 2
// runs everything in about a minute. Arguments of
// other benchmark programs (scripts/bench.sh passes them to all) are
// ignored. Without libpq or a cluster the PostgreSQL side is skipped with
// one line.
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvtestserver.h"
#include "bench/orvbenchpostgres.h"
#include "bench/orvbenchserver.h"
#include "bench/orvbenchserverprocess.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t Branches = 1;
constexpr int32_t Tellers = 10;
constexpr int32_t Accounts = 100000;

// The same tables on either side.
constexpr const char* TableDefinitions[] = {
    "CREATE TABLE branches (bid INTEGER NOT NULL, bbalance INTEGER, filler CHAR(88), PRIMARY KEY (bid))",
    "CREATE TABLE tellers (tid INTEGER NOT NULL, bid INTEGER, tbalance INTEGER, filler CHAR(84), PRIMARY KEY (tid))",
    "CREATE TABLE accounts (aid INTEGER NOT NULL, bid INTEGER, abalance INTEGER, filler CHAR(84), PRIMARY KEY (aid))",
    "CREATE TABLE history (tid INTEGER, bid INTEGER, aid INTEGER, delta INTEGER, mtime TIMESTAMP, filler CHAR(22))"};

// The transaction's statements; the engine's take ? and PostgreSQL's $n.
struct TStatementText {
  const char* Engine;
  const char* Postgres;
  int32_t Params;
};
constexpr TStatementText UpdateAccount = {"UPDATE accounts SET abalance = abalance + ? WHERE aid = ?",
                                          "UPDATE accounts SET abalance = abalance + $1 WHERE aid = $2", 2};
constexpr TStatementText SelectAccount = {"SELECT abalance FROM accounts WHERE aid = ?",
                                          "SELECT abalance FROM accounts WHERE aid = $1", 1};
constexpr TStatementText UpdateTeller = {"UPDATE tellers SET tbalance = tbalance + ? WHERE tid = ?",
                                         "UPDATE tellers SET tbalance = tbalance + $1 WHERE tid = $2", 2};
constexpr TStatementText UpdateBranch = {"UPDATE branches SET bbalance = bbalance + ? WHERE bid = ?",
                                         "UPDATE branches SET bbalance = bbalance + $1 WHERE bid = $2", 2};
constexpr TStatementText InsertHistory = {
    "INSERT INTO history (tid, bid, aid, delta, mtime) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP)",
    "INSERT INTO history (tid, bid, aid, delta, mtime) VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP)", 4};
constexpr const TStatementText* TransactionStatements[] = {&UpdateAccount, &SelectAccount, &UpdateTeller,
                                                           &UpdateBranch, &InsertHistory};

TORVString Text(const std::string& Value) { return Utf8ToString(Value); }

// ---------------------------------------------------------------------------
// Settings

struct TSettings {
  double Seconds = 30;
  std::vector<int32_t> Clients = {1, 4, 16, 64};
  bool TPCB = true;
  bool Select = true;
  bool Durable = true;
  bool Unflushed = true;
  int32_t Sessions = 1000;
  double PauseSeconds = 0;
};

std::vector<std::string> Split(const std::string& List) {
  std::vector<std::string> Items;
  std::stringstream Stream(List);
  std::string Item;
  while (std::getline(Stream, Item, ','))
    if (!Item.empty()) Items.push_back(Item);
  return Items;
}

bool Has(const std::vector<std::string>& Items, const std::string& Item) {
  return std::find(Items.begin(), Items.end(), Item) != Items.end();
}

// Name's value: the argument --Name VALUE, else the variable Variable,
// else empty.
std::string Setting(int argc, char** argv, const std::string& Name, const char* Variable) {
  for (int Index = 1; Index + 1 < argc; ++Index)
    if (argv[Index] == "--" + Name) return argv[Index + 1];
  const char* Value = std::getenv(Variable);
  return Value == nullptr ? std::string() : std::string(Value);
}

TSettings ReadSettings(int argc, char** argv) {
  TSettings Result;
  if (std::string Value = Setting(argc, argv, "seconds", "ORV_TPCB_SECONDS"); !Value.empty())
    Result.Seconds = std::max(0.1, std::atof(Value.c_str()));
  if (std::string Value = Setting(argc, argv, "clients", "ORV_TPCB_CLIENTS"); !Value.empty()) {
    Result.Clients.clear();
    for (const std::string& Item : Split(Value)) Result.Clients.push_back(std::max(1, std::atoi(Item.c_str())));
  }
  if (std::string Value = Setting(argc, argv, "workloads", "ORV_TPCB_WORKLOADS"); !Value.empty()) {
    const std::vector<std::string> Items = Split(Value);
    Result.TPCB = Has(Items, "tpcb");
    Result.Select = Has(Items, "select");
  }
  if (std::string Value = Setting(argc, argv, "pairs", "ORV_TPCB_PAIRS"); !Value.empty()) {
    const std::vector<std::string> Items = Split(Value);
    Result.Durable = Has(Items, "durable");
    Result.Unflushed = Has(Items, "unflushed");
  }
  if (std::string Value = Setting(argc, argv, "sessions", "ORV_TPCB_SESSIONS"); !Value.empty())
    Result.Sessions = std::max(0, std::atoi(Value.c_str()));
  if (std::string Value = Setting(argc, argv, "pause", "ORV_TPCB_PAUSE"); !Value.empty())
    Result.PauseSeconds = std::max(0.0, std::atof(Value.c_str()));
  return Result;
}

// ---------------------------------------------------------------------------
// The server's side

void RunOnce(TORVDatabaseManager& Database, const std::string& Sql) {
  TORVStatementManager* Statement = Database.PrepareStatement(Text(Sql));
  delete Statement->Execute();
  Database.FreeStatementManager(Statement);
}

// Database "Bench" at Path with the tables filled, through a local session.
void CreateTpcbDatabase(TORVEngineManager& Engine, const TORVString& Path) {
  auto* Local = CreateSessionManager<TORVLocalSessionManager>(&Engine, false, true);
  Local->Open(u"Bench", u"Fill", u"");
  Local->Login(test::ServerAdminName, test::ServerAdminPassword);
  TORVDatabaseManager* Config = Local->OpenDatabase(u"Configuration", ltShared);
  RunOnce(*Config, "CREATE DATABASE \"Bench\" PATH '" + StringToUtf8(Path) + "'");
  Config->Close(false);
  TORVDatabaseManager* Database = Local->OpenDatabase(u"Bench", ltShared);
  for (const char* Definition : TableDefinitions) RunOnce(*Database, Definition);
  // Rows of Table numbered 1 .. Count, their second column Second(Id),
  // committed in batches.
  auto Fill = [&](const std::string& Table, int32_t Count, const std::function<int32_t(int32_t)>& Second) {
    const std::string Zero = Table == "branches" ? "" : "0, ";
    TORVStatementManager* Insert =
        Database->PrepareStatement(Text("INSERT INTO " + Table + " VALUES (?, ?, " + Zero + "'')"));
    for (int32_t Id = 1; Id <= Count; ++Id) {
      if (Id % 10000 == 1) Database->StartTransaction({}, -1);
      Insert->GetParamValues()->GetParams(0)->SetAsInteger(Id);
      Insert->GetParamValues()->GetParams(1)->SetAsInteger(Second(Id));
      delete Insert->Execute();
      if (Id % 10000 == 0 || Id == Count) Database->Commit(true, false);
    }
    Database->FreeStatementManager(Insert);
  };
  // A branch's second column is its balance.
  Fill("branches", Branches, [](int32_t) { return 0; });
  Fill("tellers", Tellers, [](int32_t Id) { return (Id - 1) / (Tellers / Branches) + 1; });
  Fill("accounts", Accounts, [](int32_t Id) { return (Id - 1) / (Accounts / Branches) + 1; });
  Database->Close(false);
  FreeSessionManager(Local);
}

int Serve(const std::string& Folder) {
  test::TTestServer Server(Utf8ToString(Folder));
  CreateTpcbDatabase(Server.Engine(), Utf8ToString(Folder + "Bench"));
  ServeUntilClosed(Server.Port());
  return 0;
}

// ---------------------------------------------------------------------------
// Measuring

struct TRunResult {
  int64_t Committed = 0;
  int64_t Refused = 0;
  double Seconds = 0;
  std::vector<double> LatencyMs;
  std::string Failure;
  // The server process's CPU time over the run (the engine's side only).
  double ServerCpuMs = -1;

  double TPS() const { return Seconds > 0 ? Committed / Seconds : 0; }
  double MeanMs() const {
    if (LatencyMs.empty()) return 0;
    double Sum = 0;
    for (double Value : LatencyMs) Sum += Value;
    return Sum / LatencyMs.size();
  }
  double P99Ms() {
    if (LatencyMs.empty()) return 0;
    const size_t At = std::min(LatencyMs.size() - 1, static_cast<size_t>(LatencyMs.size() * 0.99));
    std::nth_element(LatencyMs.begin(), LatencyMs.begin() + At, LatencyMs.end());
    return LatencyMs[At];
  }
};

// One client's work: Once runs one transaction with the client's random
// source and answers whether it committed (False: refused and rolled
// back); it throws on a failure that ends the run.
using TOnce = std::function<bool(std::mt19937&)>;

// Runs each client's Once on a thread of its own for Seconds.
TRunResult RunClients(std::vector<TOnce>& Clients, double Seconds) {
  std::atomic<bool> Stop{false};
  std::vector<TRunResult> Parts(Clients.size());
  std::vector<std::thread> Threads;
  const auto Start = Clock::now();
  for (size_t K = 0; K < Clients.size(); ++K)
    Threads.emplace_back([&, K] {
      std::mt19937 Random(static_cast<uint32_t>(K * 7919 + 17));
      TRunResult& Part = Parts[K];
      Part.LatencyMs.reserve(1 << 16);
      try {
        while (!Stop.load(std::memory_order_relaxed)) {
          const auto Begin = Clock::now();
          if (Clients[K](Random)) {
            ++Part.Committed;
            Part.LatencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - Begin).count());
          } else {
            ++Part.Refused;
          }
        }
      } catch (const std::exception& E) {
        Part.Failure = E.what();
        Stop = true;
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  Stop = true;
  for (std::thread& Thread : Threads) Thread.join();
  TRunResult Result;
  Result.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  for (TRunResult& Part : Parts) {
    Result.Committed += Part.Committed;
    Result.Refused += Part.Refused;
    Result.LatencyMs.insert(Result.LatencyMs.end(), Part.LatencyMs.begin(), Part.LatencyMs.end());
    if (Result.Failure.empty()) Result.Failure = Part.Failure;
  }
  return Result;
}

struct TDraw {
  int32_t Aid;
  int32_t Tid;
  int32_t Bid;
  int32_t Delta;
};

TDraw Draw(std::mt19937& Random) {
  return {std::uniform_int_distribution<int32_t>(1, Accounts)(Random),
          std::uniform_int_distribution<int32_t>(1, Tellers)(Random),
          std::uniform_int_distribution<int32_t>(1, Branches)(Random),
          std::uniform_int_distribution<int32_t>(-5000, 5000)(Random)};
}

// ---------------------------------------------------------------------------
// The engine's side

// A remote session on the server with database "Bench" open.
class TEngineConnection {
 public:
  TEngineConnection(TORVEngineManager& Client, uint16_t Port) {
    FSession = CreateSessionManager<TORVRemoteSessionManager>(&Client, false);
    FSession->SetPort(Port);
    FSession->SetPing(false);
    FSession->Open(u"BenchTpcb", u"Bench", u"");
    FSession->Login(test::ServerAdminName, test::ServerAdminPassword);
    FDatabase = FSession->OpenDatabase(u"Bench", ltShared);
  }
  ~TEngineConnection() {
    for (TORVStatementManager*& Statement : FStatements) FDatabase->FreeStatementManager(Statement);
    FSession->CloseDatabase(FDatabase);
    FSession->Logout();
    FreeSessionManager(FSession);
  }
  TEngineConnection(const TEngineConnection&) = delete;
  TEngineConnection& operator=(const TEngineConnection&) = delete;

  TORVDatabaseManager& Database() { return *FDatabase; }
  TORVStatementManager& Prepare(const std::string& Sql) {
    FStatements.push_back(FDatabase->PrepareStatement(Text(Sql)));
    return *FStatements.back();
  }

 private:
  TORVRemoteSessionManager* FSession = nullptr;
  TORVDatabaseManager* FDatabase = nullptr;
  std::vector<TORVStatementManager*> FStatements;
};

// A result column a client reads: its position is found by name at the
// statement's first run and kept, as a client binds its columns once.
struct TResultColumn {
  const char16_t* Name;
  int32_t Position = -1;
};

// Runs Statement with Values; Column (else "v") of its first row as a
// 64-bit integer when it answers a cursor (0 without a row).
int64_t Run(TORVStatementManager& Statement, std::initializer_list<int32_t> Values, TResultColumn* Column = nullptr) {
  int32_t Index = 0;
  for (int32_t Value : Values) Statement.GetParamValues()->GetParams(Index++)->SetAsInteger(Value);
  std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
  if (Cursor == nullptr) return 0;
  Cursor->First();
  if (Cursor->GetEOF()) return 0;
  TResultColumn Default{u"v"};
  if (Column == nullptr) Column = &Default;
  if (Column->Position < 0) Column->Position = Cursor->GetColumns()->FindByName(Column->Name, true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  return Row->GetValues()->GetItems(Column->Position)->GetAsLargeInt();
}

// A TPC-B client: the five statements prepared on a connection of its own.
class TEngineTpcb {
 public:
  TEngineTpcb(TORVEngineManager& Client, uint16_t Port, bool Flush) : FConnection(Client, Port), FFlush(Flush) {
    for (const TStatementText* Statement : TransactionStatements)
      FStatements.push_back(&FConnection.Prepare(Statement->Engine));
  }
  bool Once(std::mt19937& Random) {
    const TDraw D = Draw(Random);
    TORVDatabaseManager& Database = FConnection.Database();
    Database.StartTransaction(TableNames(), -1);
    try {
      Run(*FStatements[0], {D.Delta, D.Aid});
      Run(*FStatements[1], {D.Aid}, &FBalance);
      Run(*FStatements[2], {D.Delta, D.Tid});
      Run(*FStatements[3], {D.Delta, D.Bid});
      Run(*FStatements[4], {D.Tid, D.Bid, D.Aid, D.Delta});
      Database.Commit(FFlush, false);
      return true;
    } catch (const EORVException&) {
      Database.Rollback();
      return false;
    }
  }
  static const TORVStringsArray& TableNames() {
    static const TORVStringsArray Names = {u"accounts", u"tellers", u"branches", u"history"};
    return Names;
  }

 private:
  TEngineConnection FConnection;
  bool FFlush;
  std::vector<TORVStatementManager*> FStatements;
  TResultColumn FBalance{u"abalance"};
};

class TEngineSelect {
 public:
  TEngineSelect(TORVEngineManager& Client, uint16_t Port)
      : FConnection(Client, Port), FStatement(FConnection.Prepare(SelectAccount.Engine)) {}
  bool Once(std::mt19937& Random) {
    Run(FStatement, {std::uniform_int_distribution<int32_t>(1, Accounts)(Random)}, &FBalance);
    return true;
  }

 private:
  TEngineConnection FConnection;
  TORVStatementManager& FStatement;
  TResultColumn FBalance{u"abalance"};
};

// The client engine and the server process, with a connection of its own
// for the sums.
class TEngineSide {
 public:
  TEngineSide() : FFolder("orvbenchtpcb"), FServer(StringToUtf8(FFolder.Name())) {
    if (FServer.Port() == 0) return;
    FClient = CreateEngineManager<TORVEngineManager>();
    FClient->GetSettings().SetConfigPath(FFolder.Name());
    FClient->Open();
    FChecker = std::make_unique<TEngineConnection>(*FClient, FServer.Port());
    FHistory = Sum("SELECT COUNT(*) AS v FROM history");
  }
  ~TEngineSide() {
    FChecker.reset();
    FClient.reset();
  }

  bool Ready() const { return FChecker != nullptr; }
  TORVEngineManager& Client() { return *FClient; }
  uint16_t Port() const { return FServer.Port(); }
  pid_t ServerPid() const { return FServer.Pid(); }

  // Empty when the balances' sums agree with each other and with the
  // history, and the history grew by Committed rows since the last check.
  std::string CheckSums(int64_t Committed) {
    const int64_t Accounts = Sum("SELECT SUM(abalance) AS v FROM accounts");
    const int64_t Tellers = Sum("SELECT SUM(tbalance) AS v FROM tellers");
    const int64_t Branches = Sum("SELECT SUM(bbalance) AS v FROM branches");
    const int64_t Deltas = Sum("SELECT SUM(delta) AS v FROM history");
    const int64_t History = Sum("SELECT COUNT(*) AS v FROM history");
    std::string Failure;
    if (Accounts != Tellers || Tellers != Branches || Branches != Deltas)
      Failure = "sums differ: accounts " + std::to_string(Accounts) + ", tellers " + std::to_string(Tellers) +
                ", branches " + std::to_string(Branches) + ", history " + std::to_string(Deltas);
    else if (History != FHistory + Committed)
      Failure = "history has " + std::to_string(History - FHistory) + " new rows for " + std::to_string(Committed) +
                " commits (balance sums " + std::to_string(Accounts) + ")";
    FHistory = History;
    return Failure;
  }

 private:
  int64_t Sum(const std::string& Sql) {
    TORVStatementManager* Statement = FChecker->Database().PrepareStatement(Text(Sql));
    const int64_t Result = Run(*Statement, {});
    FChecker->Database().FreeStatementManager(Statement);
    return Result;
  }

  TBenchFolder FFolder;
  TServerProcess FServer;
  std::unique_ptr<TORVEngineManager> FClient;
  std::unique_ptr<TEngineConnection> FChecker;
  int64_t FHistory = 0;
};

// ---------------------------------------------------------------------------
// PostgreSQL's side

#ifdef ORV_BENCH_LIBPQ

// A connection with the statements prepared and synchronous_commit set.
class TPostgresConnection {
 public:
  // Prepared: the transaction's statements are prepared (their tables
  // exist).
  TPostgresConnection(const std::string& Connection, bool SynchronousCommit, bool Prepared = true) {
    FConnection = PQconnectdb(Connection.c_str());
    if (PQstatus(FConnection) != CONNECTION_OK) throw std::runtime_error("cannot connect to PostgreSQL");
    Exec(SynchronousCommit ? "SET synchronous_commit = on" : "SET synchronous_commit = off");
    if (!Prepared) return;
    int32_t Index = 0;
    for (const TStatementText* Statement : TransactionStatements) {
      // Appended, not "s" + ...: GCC 12 warns falsely (-Wrestrict) on that form.
      std::string Name = "s";
      Name += std::to_string(Index++);
      Check(PQprepare(FConnection, Name.c_str(), Statement->Postgres, Statement->Params, nullptr));
    }
  }
  ~TPostgresConnection() { PQfinish(FConnection); }
  TPostgresConnection(const TPostgresConnection&) = delete;
  TPostgresConnection& operator=(const TPostgresConnection&) = delete;

  void Exec(const char* Sql) { Check(PQexec(FConnection, Sql)); }
  // Runs statement Index; False when PostgreSQL refused it.
  bool Run(int32_t Index, std::initializer_list<int32_t> Values) {
    std::vector<std::string> Texts;
    for (int32_t Value : Values) Texts.push_back(std::to_string(Value));
    std::vector<const char*> Pointers;
    for (const std::string& Value : Texts) Pointers.push_back(Value.c_str());
    const std::string Name = "s" + std::to_string(Index);
    PGresult* Result = PQexecPrepared(FConnection, Name.c_str(), static_cast<int>(Pointers.size()), Pointers.data(),
                                      nullptr, nullptr, 0);
    const ExecStatusType Status = PQresultStatus(Result);
    PQclear(Result);
    return Status == PGRES_COMMAND_OK || Status == PGRES_TUPLES_OK;
  }
  bool Tpcb(std::mt19937& Random) {
    const TDraw D = Draw(Random);
    Exec("BEGIN");
    const bool Done = Run(0, {D.Delta, D.Aid}) && Run(1, {D.Aid}) && Run(2, {D.Delta, D.Tid}) &&
                      Run(3, {D.Delta, D.Bid}) && Run(4, {D.Tid, D.Bid, D.Aid, D.Delta});
    if (!Done) {
      Exec("ROLLBACK");
      return false;
    }
    PGresult* Result = PQexec(FConnection, "COMMIT");
    const bool Committed = PQresultStatus(Result) == PGRES_COMMAND_OK;
    PQclear(Result);
    return Committed;
  }
  bool Select(std::mt19937& Random) {
    if (!Run(1, {std::uniform_int_distribution<int32_t>(1, Accounts)(Random)}))
      throw std::runtime_error("PostgreSQL refused a select");
    return true;
  }

 private:
  void Check(PGresult* Result) {
    const ExecStatusType Status = PQresultStatus(Result);
    std::string Message = PQresultErrorMessage(Result);
    PQclear(Result);
    if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) throw std::runtime_error("PostgreSQL: " + Message);
  }

  PGconn* FConnection = nullptr;
};

class TPostgresSide {
 public:
  // fsync stays on, so that synchronous_commit=on flushes each commit.
  TPostgresSide() : FCluster("-c max_connections=200 -c shared_buffers=256MB") {
    if (!FCluster.Available()) {
      std::fprintf(stderr, "%s\n", FCluster.Reason().c_str());
      return;
    }
    try {
      TPostgresConnection Loader(FCluster.ConnectionString(), false, false);
      for (const char* Definition : TableDefinitions) Loader.Exec(Definition);
      Loader.Exec(("INSERT INTO branches SELECT g, 0, '' FROM generate_series(1, " + std::to_string(Branches) + ") g")
                      .c_str());
      Loader.Exec(("INSERT INTO tellers SELECT g, (g - 1) / " + std::to_string(Tellers / Branches) +
                   " + 1, 0, '' FROM generate_series(1, " + std::to_string(Tellers) + ") g")
                      .c_str());
      Loader.Exec(("INSERT INTO accounts SELECT g, (g - 1) / " + std::to_string(Accounts / Branches) +
                   " + 1, 0, '' FROM generate_series(1, " + std::to_string(Accounts) + ") g")
                      .c_str());
      Loader.Exec("VACUUM ANALYZE");
      FReady = true;
    } catch (const std::exception& E) {
      std::fprintf(stderr, "PostgreSQL side skipped: %s\n", E.what());
    }
  }
  bool Ready() const { return FReady; }
  std::string ConnectionString() const { return FCluster.ConnectionString(); }

 private:
  TPostgresCluster FCluster;
  bool FReady = false;
};

#else

class TPostgresConnection {
 public:
  TPostgresConnection(const std::string&, bool, bool = true) {}
  bool Tpcb(std::mt19937&) { return false; }
  bool Select(std::mt19937&) { return false; }
};

class TPostgresSide {
 public:
  TPostgresSide() { std::fprintf(stderr, "PostgreSQL side skipped: libpq was not found at build time\n"); }
  bool Ready() const { return false; }
  std::string ConnectionString() const { return {}; }
};

#endif  // ORV_BENCH_LIBPQ

// ---------------------------------------------------------------------------
// The runs

void PrintHeader() {
  std::printf("%-18s %7s | %10s %9s %9s | %10s %9s %9s | %6s  %s\n", "workload", "clients", "engine TPS", "mean ms",
              "p99 ms", "pg TPS", "mean ms", "p99 ms", "ratio", "check");
}

void PrintLine(const std::string& Workload, int32_t Clients, TRunResult& Ours, TRunResult* Theirs,
               const std::string& Check) {
  std::printf("%-18s %7d | %10.0f %9.3f %9.3f | ", Workload.c_str(), Clients, Ours.TPS(), Ours.MeanMs(), Ours.P99Ms());
  if (Theirs != nullptr && Theirs->TPS() > 0)
    std::printf("%10.0f %9.3f %9.3f | %6.2f", Theirs->TPS(), Theirs->MeanMs(), Theirs->P99Ms(),
                Ours.TPS() / Theirs->TPS());
  else
    std::printf("%10s %9s %9s | %6s", "-", "-", "-", "-");
  std::printf("  %s", Check.c_str());
  if (Ours.ServerCpuMs >= 0 && Ours.Committed > 0)
    std::printf(" (server CPU %.1f us a transaction)", Ours.ServerCpuMs * 1000.0 / static_cast<double>(Ours.Committed));
  if (Ours.Refused > 0 || (Theirs != nullptr && Theirs->Refused > 0))
    std::printf(" (refused: engine %lld, pg %lld)", static_cast<long long>(Ours.Refused),
                static_cast<long long>(Theirs != nullptr ? Theirs->Refused : 0));
  std::printf("\n");
  std::fflush(stdout);
}

enum TWorkload { wkTpcbDurable, wkTpcbUnflushed, wkSelect };

double CpuMs(pid_t Pid);

TRunResult RunEngine(TEngineSide& Engine, TWorkload Workload, int32_t Clients, double Seconds) {
  std::vector<std::unique_ptr<TEngineTpcb>> Tpcb;
  std::vector<std::unique_ptr<TEngineSelect>> Select;
  std::vector<TOnce> Work;
  for (int32_t K = 0; K < Clients; ++K) {
    if (Workload == wkSelect) {
      Select.push_back(std::make_unique<TEngineSelect>(Engine.Client(), Engine.Port()));
      Work.push_back([Client = Select.back().get()](std::mt19937& Random) { return Client->Once(Random); });
    } else {
      Tpcb.push_back(std::make_unique<TEngineTpcb>(Engine.Client(), Engine.Port(), Workload == wkTpcbDurable));
      Work.push_back([Client = Tpcb.back().get()](std::mt19937& Random) { return Client->Once(Random); });
    }
  }
  const double Cpu = CpuMs(Engine.ServerPid());
  TRunResult Result = RunClients(Work, Seconds);
  Result.ServerCpuMs = CpuMs(Engine.ServerPid()) - Cpu;
  return Result;
}

TRunResult RunPostgres(TPostgresSide& Postgres, TWorkload Workload, int32_t Clients, double Seconds) {
  std::vector<std::unique_ptr<TPostgresConnection>> Connections;
  std::vector<TOnce> Work;
  for (int32_t K = 0; K < Clients; ++K) {
    Connections.push_back(
        std::make_unique<TPostgresConnection>(Postgres.ConnectionString(), Workload != wkTpcbUnflushed));
    TPostgresConnection* Connection = Connections.back().get();
    if (Workload == wkSelect)
      Work.push_back([Connection](std::mt19937& Random) { return Connection->Select(Random); });
    else
      Work.push_back([Connection](std::mt19937& Random) { return Connection->Tpcb(Random); });
  }
  return RunClients(Work, Seconds);
}

// ---------------------------------------------------------------------------
// Sessions

constexpr auto StillStep = std::chrono::milliseconds(50);
constexpr int32_t StillSteps = 20;

// A field of /proc/PID/status: sizes in KiB, counts as they stand.
int64_t StatusValue(pid_t Pid, const std::string& Field) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind(Field + ":", 0) == 0) return std::atoll(Line.c_str() + Field.size() + 1);
  return 0;
}

// The CPU time PID used so far, in milliseconds.
double CpuMs(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  const size_t End = Text.rfind(')');
  if (End == std::string::npos) return 0;
  std::istringstream Fields(Text.substr(End + 2));
  std::string Field;
  unsigned long long User = 0;
  unsigned long long System = 0;
  // Fields from the state on: utime is the 12th, stime the 13th.
  for (int32_t Index = 1; Index <= 13 && Fields >> Field; ++Index) {
    if (Index == 12) User = std::strtoull(Field.c_str(), nullptr, 10);
    if (Index == 13) System = std::strtoull(Field.c_str(), nullptr, 10);
  }
  return static_cast<double>(User + System) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits (at most 60 s) until neither PID's CPU time nor its number of
// threads moved for a second: threads that queue behind one in a disk
// flush use no CPU meanwhile.
void WaitUntilIdle(pid_t Pid) {
  const auto Deadline = Clock::now() + std::chrono::seconds(60);
  double Last = CpuMs(Pid);
  int64_t LastThreads = StatusValue(Pid, "Threads");
  int32_t Still = 0;
  while (Clock::now() < Deadline && Still < StillSteps) {
    std::this_thread::sleep_for(StillStep);
    const double Now = CpuMs(Pid);
    const int64_t Threads = StatusValue(Pid, "Threads");
    Still = Now == Last && Threads == LastThreads ? Still + 1 : 0;
    Last = Now;
    LastThreads = Threads;
  }
}

double P99(std::vector<double> Values) {
  if (Values.empty()) return 0;
  const size_t At = std::min(Values.size() - 1, static_cast<size_t>(Values.size() * 0.99));
  std::nth_element(Values.begin(), Values.begin() + At, Values.end());
  return Values[At];
}

double Mean(const std::vector<double>& Values) {
  double Sum = 0;
  for (double Value : Values) Sum += Value;
  return Values.empty() ? 0 : Sum / Values.size();
}

double Ms(Clock::duration Duration) { return std::chrono::duration<double, std::milli>(Duration).count(); }

TORVRemoteSessionManager* LoggedIn(TORVEngineManager& Client, uint16_t Port) {
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(&Client, false);
  Session->SetPort(Port);
  Session->SetPing(false);
  Session->Open(u"BenchSessions", u"Idle", u"");
  Session->Login(test::ServerAdminName, test::ServerAdminPassword);
  return Session;
}

void Close(TORVRemoteSessionManager* Session) {
  Session->Logout();
  FreeSessionManager(Session);
}

struct TSessionProbe {
  double LoginP99 = 0;
  double CloseMeanMs = 0;
  double ServerCpuPerCloseMs = 0;
};

// With Open sessions open, logs Probes more in and out again one by one:
// the login's p99, the close's mean, and the server's CPU per close
// (taken once the server settled after all closes).
TSessionProbe Probe(TEngineSide& Engine, int32_t Probes) {
  std::vector<double> Logins;
  std::vector<double> Closes;
  std::vector<TORVRemoteSessionManager*> Sessions;
  for (int32_t K = 0; K < Probes; ++K) {
    const auto Start = Clock::now();
    Sessions.push_back(LoggedIn(Engine.Client(), Engine.Port()));
    Logins.push_back(Ms(Clock::now() - Start));
  }
  WaitUntilIdle(Engine.ServerPid());
  const double Cpu = CpuMs(Engine.ServerPid());
  for (TORVRemoteSessionManager* Session : Sessions) {
    const auto Start = Clock::now();
    Close(Session);
    Closes.push_back(Ms(Clock::now() - Start));
  }
  WaitUntilIdle(Engine.ServerPid());
  return {P99(Logins), Mean(Closes), (CpuMs(Engine.ServerPid()) - Cpu) / Probes};
}

// Waits until the server settled; the wall time it kept working, without
// the stillness that tells it settled.
double SettleMs(TEngineSide& Engine) {
  const auto Start = Clock::now();
  WaitUntilIdle(Engine.ServerPid());
  return std::max(0.0, Ms(Clock::now() - Start) - Ms(StillStep * StillSteps));
}

// One cycle of Count sessions: all logged in, then all closed at once.
struct TSessionCycle {
  double LoginP99 = 0;
  double LoginMean = 0;
  int64_t OpenKiB = 0;
  TSessionProbe Many;
  double CloseClientMs = 0;
  double CloseServerCpuMs = 0;
  double CloseServerWallMs = 0;
  int64_t AfterKiB = 0;
};

TSessionCycle Cycle(TEngineSide& Engine, int32_t Count, double PauseSeconds) {
  TSessionCycle Result;
  std::vector<double> Logins;
  std::vector<TORVRemoteSessionManager*> Sessions;
  for (int32_t K = 0; K < Count; ++K) {
    const auto Start = Clock::now();
    Sessions.push_back(LoggedIn(Engine.Client(), Engine.Port()));
    Logins.push_back(Ms(Clock::now() - Start));
  }
  WaitUntilIdle(Engine.ServerPid());
  Result.LoginP99 = P99(Logins);
  Result.LoginMean = Mean(Logins);
  Result.OpenKiB = StatusValue(Engine.ServerPid(), "VmRSS");
  Result.Many = Probe(Engine, 10);
  if (PauseSeconds > 0) {
    // Room to attach a profiler to the server for the closes alone.
    std::printf("  closing %d sessions in %.0f s (server pid %d)\n", Count, PauseSeconds,
                static_cast<int>(Engine.ServerPid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(PauseSeconds));
  }
  const double Cpu = CpuMs(Engine.ServerPid());
  const auto Start = Clock::now();
  for (TORVRemoteSessionManager* Session : Sessions) Close(Session);
  Result.CloseClientMs = Ms(Clock::now() - Start);
  Result.CloseServerWallMs = SettleMs(Engine) + Result.CloseClientMs;
  Result.CloseServerCpuMs = CpuMs(Engine.ServerPid()) - Cpu;
  Result.AfterKiB = StatusValue(Engine.ServerPid(), "VmRSS");
  if (PauseSeconds > 0) {
    std::printf("  closed %d sessions; going on in %.0f s\n", Count, PauseSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(PauseSeconds));
  }
  return Result;
}

void RunSessions(TEngineSide& Engine, int32_t Count, double PauseSeconds) {
  // A resident set at rest: the server settled first.
  WaitUntilIdle(Engine.ServerPid());
  const int64_t Before = StatusValue(Engine.ServerPid(), "VmRSS");
  const TSessionProbe Few = Probe(Engine, 10);
  std::printf("\nsessions: %d opened and closed twice; server RSS %lld MB at rest\n", Count,
              static_cast<long long>(Before / 1024));
  std::printf("  %5d open: login p99 %7.2f ms, close %6.3f ms, server CPU per close %6.3f ms\n", 10, Few.LoginP99,
              Few.CloseMeanMs, Few.ServerCpuPerCloseMs);
  auto MB = [](int64_t KiB) { return static_cast<long long>(KiB / 1024); };
  for (int32_t Round = 1; Round <= 2; ++Round) {
    const TSessionCycle Result = Cycle(Engine, Count, PauseSeconds);
    std::printf("  cycle %d: login p99 %.2f ms (mean %.2f) while opening %d\n", Round, Result.LoginP99,
                Result.LoginMean, Count);
    std::printf("  %5d open: login p99 %7.2f ms, close %6.3f ms, server CPU per close %6.3f ms\n", Count,
                Result.Many.LoginP99, Result.Many.CloseMeanMs, Result.Many.ServerCpuPerCloseMs);
    std::printf("  closing all %d: %.0f ms on the client, the server busy %.0f ms using %.0f ms of CPU (%.3f ms a "
                "session)\n",
                Count, Result.CloseClientMs, Result.CloseServerWallMs, Result.CloseServerCpuMs,
                Count > 0 ? Result.CloseServerCpuMs / Count : 0.0);
    std::printf("  server RSS: %lld MB with them open, %lld MB after they closed (%+.0f %% of the %lld MB at rest), "
                "%lld threads\n",
                MB(Result.OpenKiB), MB(Result.AfterKiB),
                Before > 0 ? (Result.AfterKiB - Before) * 100.0 / Before : 0.0, MB(Before),
                static_cast<long long>(StatusValue(Engine.ServerPid(), "Threads")));
    std::fflush(stdout);
  }
}

int RunAll(const TSettings& Settings) {
  // Sessions beyond the default descriptor limit.
  rlimit Limit{};
  if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Limit.rlim_max) {
    Limit.rlim_cur = Limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Limit);
  }
  TEngineSide Engine;
  if (!Engine.Ready()) {
    std::fprintf(stderr, "the engine's server did not start\n");
    return 1;
  }
  TPostgresSide Postgres;
  std::printf("TPC-B: %d branch, %d tellers, %d accounts; %.1f s a run; engine server pid %d\n", Branches, Tellers,
              Accounts, Settings.Seconds, static_cast<int>(Engine.ServerPid()));
  PrintHeader();
  std::fflush(stdout);
  int Status = 0;
  auto Pair = [&](TWorkload Workload, const std::string& Name, int32_t Clients) {
    TRunResult Ours = RunEngine(Engine, Workload, Clients, Settings.Seconds);
    std::string Check = Ours.Failure.empty() ? "" : "FAILED: " + Ours.Failure;
    if (Workload != wkSelect) {
      const std::string Sums = Engine.CheckSums(Ours.Committed);
      if (Check.empty()) Check = Sums.empty() ? "sums agree" : "FAILED: " + Sums;
    }
    if (!Ours.Failure.empty() || Check.rfind("FAILED", 0) == 0) Status = 1;
    TRunResult Theirs;
    if (Postgres.Ready()) {
      Theirs = RunPostgres(Postgres, Workload, Clients, Settings.Seconds);
      if (!Theirs.Failure.empty()) Check += " (PostgreSQL failed: " + Theirs.Failure + ")";
    }
    PrintLine(Name, Clients, Ours, Postgres.Ready() ? &Theirs : nullptr, Check);
  };
  for (int32_t Clients : Settings.Clients) {
    if (Settings.TPCB && Settings.Durable) Pair(wkTpcbDurable, "tpcb durable", Clients);
    if (Settings.TPCB && Settings.Unflushed) Pair(wkTpcbUnflushed, "tpcb unflushed", Clients);
    if (Settings.Select) Pair(wkSelect, "select-only", Clients);
  }
  if (Settings.Sessions > 0) RunSessions(Engine, Settings.Sessions, Settings.PauseSeconds);
  return Status;
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--serve") return orv::bench::Serve(argv[2]);
  try {
    return orv::bench::RunAll(orv::bench::ReadSettings(argc, argv));
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_tpcb: %s\n", E.what());
    return 1;
  }
}
