// A private PostgreSQL cluster for benchmarks that time the engine's server
// beside PostgreSQL through libpq: the package's initdb (from
// `pg_config --bindir`) into a fresh temporary folder, started with
// `pg_ctl start -w` on 127.0.0.1, a free port and the socket folder inside
// the cluster's folder, and stopped with `pg_ctl stop -m fast` when the
// object goes, also after a failure. Both programs refuse to run as root:
// as root they run as the package's postgres user, who then owns the
// folder. Children start with posix_spawn (benchmarks run threads).
//
// Built only when libpq was found (ORV_BENCH_LIBPQ); without it, or when
// the cluster does not start, Available() is False and Reason() says why
// in one line, so that the caller skips the peer.
//
// TPostgresPeer is what a benchmark talks to: one connection to the
// cluster, the keyed table t that the server benchmarks share, prepared
// statements and their runs. Without libpq it is a peer that is never
// ready, so that benchmark programs need no conditionals of their own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/orvbenchkeyed.h"

#ifdef ORV_BENCH_LIBPQ

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

extern char** environ;

namespace orv::bench {

class TPostgresCluster {
 public:
  // Settings: the server's command-line settings beyond address, port and
  // socket folder; the default gives up durability for speed.
  explicit TPostgresCluster(std::string Settings = "-c fsync=off") : FSettings(std::move(Settings)) { Start(); }
  ~TPostgresCluster() {
    if (FStarted) Run(FBinDir + "/pg_ctl", {"stop", "-m", "fast", "-D", FData});
    std::error_code Ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, Ignored);
  }
  TPostgresCluster(const TPostgresCluster&) = delete;
  TPostgresCluster& operator=(const TPostgresCluster&) = delete;

  bool Available() const { return FStarted; }
  const std::string& Reason() const { return FReason; }
  // A libpq connection string for the cluster's database "postgres".
  std::string ConnectionString() const {
    return "host=127.0.0.1 port=" + std::to_string(FPort) + " dbname=postgres user=postgres";
  }

 private:
  void Start() {
    FBinDir = Output("pg_config --bindir");
    if (FBinDir.empty()) return Fail("pg_config not found");
    char Template[] = "/tmp/orvbenchpgXXXXXX";
    if (::mkdtemp(Template) == nullptr) return Fail("no temporary folder");
    FFolder = Template;
    FData = FFolder + "/data";
    FPort = FreePort();
    if (FPort == 0) return Fail("no free port");
    if (::geteuid() == 0) {
      const passwd* User = ::getpwnam("postgres");
      if (User == nullptr) return Fail("running as root without a postgres user");
      FRunAs = "postgres";
      if (::chown(FFolder.c_str(), User->pw_uid, User->pw_gid) != 0) return Fail("cannot hand the folder over");
    }
    if (Run(FBinDir + "/initdb", {"-D", FData, "-U", "postgres", "-A", "trust", "--no-sync", "-E", "UTF8"}) != 0)
      return Fail("initdb failed");
    const std::string Options =
        "-c listen_addresses=127.0.0.1 -p " + std::to_string(FPort) + " -k " + FFolder + " " + FSettings;
    if (Run(FBinDir + "/pg_ctl", {"start", "-w", "-D", FData, "-l", FFolder + "/log", "-o", Options}) != 0)
      return Fail("pg_ctl start failed");
    FStarted = true;
  }

  void Fail(const std::string& Why) { FReason = "PostgreSQL peer skipped: " + Why; }

  // Program's exit status (-1 when it did not run), run as FRunAs when set.
  int Run(const std::string& Program, const std::vector<std::string>& Args) const {
    std::vector<std::string> All;
    if (!FRunAs.empty()) All = {"runuser", "-u", FRunAs, "--"};
    All.push_back(Program);
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : All) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Pid = -1;
    const int Spawned = ::posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) return -1;
    int Status = 0;
    if (::waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status)) return -1;
    return WEXITSTATUS(Status);
  }

  // The first line Command prints, empty when it fails.
  static std::string Output(const std::string& Command) {
    FILE* Pipe = ::popen((Command + " 2>/dev/null").c_str(), "r");
    if (Pipe == nullptr) return {};
    char Line[4096] = {};
    const bool Read = std::fgets(Line, sizeof(Line), Pipe) != nullptr;
    ::pclose(Pipe);
    std::string Result = Read ? Line : "";
    while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
    return Result;
  }

  // A port that was free on 127.0.0.1 a moment ago.
  static int FreePort() {
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0) return 0;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    int Port = 0;
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
        ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
      Port = ntohs(Address.sin_port);
    ::close(Socket);
    return Port;
  }

  std::string FSettings;
  std::string FBinDir;
  std::string FFolder;
  std::string FData;
  std::string FRunAs;
  std::string FReason = "PostgreSQL peer skipped: not started";
  int FPort = 0;
  bool FStarted = false;
};

}  // namespace orv::bench

#endif  // ORV_BENCH_LIBPQ

namespace orv::bench {

#ifdef ORV_BENCH_LIBPQ

class TPostgresPeer {
 public:
  TPostgresPeer() {
    if (!FCluster.Available()) return;
    FConnection = PQconnectdb(FCluster.ConnectionString().c_str());
    FReady = PQstatus(FConnection) == CONNECTION_OK;
  }
  ~TPostgresPeer() {
    if (FConnection != nullptr) PQfinish(FConnection);
  }
  TPostgresPeer(const TPostgresPeer&) = delete;
  TPostgresPeer& operator=(const TPostgresPeer&) = delete;

  bool Ready() const { return FReady; }
  std::string Reason() const {
    return FCluster.Available() ? "PostgreSQL peer skipped: cannot connect" : FCluster.Reason();
  }
  // Prints once why the peer is skipped: not ready, or SetUp False (its
  // tables or statements were not made).
  void TellWhenSkipped(bool SetUp) {
    if (FTold || (FReady && SetUp)) return;
    FTold = true;
    std::fprintf(stderr, "%s\n", FReady ? "PostgreSQL peer skipped: its set-up failed" : Reason().c_str());
  }

  // False when the peer is not ready or Sql failed.
  bool Exec(const std::string& Sql) { return Succeeded(FReady ? PQexec(FConnection, Sql.c_str()) : nullptr); }
  bool Prepare(const char* Name, const std::string& Sql, int32_t ParamCount) {
    return FReady && Succeeded(PQprepare(FConnection, Name, Sql.c_str(), ParamCount, nullptr));
  }
  // The keyed table (bench/orvbenchkeyed.h) with Rows rows, analysed;
  // False when a step failed.
  bool CreateKeyedTable(int32_t Rows) {
    return Exec(std::string("CREATE TABLE t (") + KeyedTableColumns + ")") &&
           Exec("INSERT INTO t SELECT g, 'name ' || g, g % 97 FROM generate_series(1, " + std::to_string(Rows) +
                ") g") &&
           Exec("ANALYZE t");
  }
  // Runs a prepared statement with text parameters: the rows it returned
  // (0 for a command), -1 when it failed.
  int32_t ExecPrepared(const char* Name, int32_t Count, const char* const* Values) {
    PGresult* Result = PQexecPrepared(FConnection, Name, Count, Values, nullptr, nullptr, 0);
    const ExecStatusType Status = PQresultStatus(Result);
    const int32_t Rows = Status == PGRES_TUPLES_OK ? PQntuples(Result) : (Status == PGRES_COMMAND_OK ? 0 : -1);
    PQclear(Result);
    return Rows;
  }
  // Runs a prepared statement without parameters in single-row mode and
  // hands each row's first Columns values to Read; the rows read, -1 when
  // the statement failed.
  template <typename TRead>
  int64_t ReadRowByRow(const char* Name, int32_t Columns, TRead Read) {
    if (PQsendQueryPrepared(FConnection, Name, 0, nullptr, nullptr, nullptr, 0) == 0) return -1;
    PQsetSingleRowMode(FConnection);
    int64_t Rows = 0;
    bool Failed = false;
    while (PGresult* Result = PQgetResult(FConnection)) {
      const ExecStatusType Status = PQresultStatus(Result);
      if (Status == PGRES_SINGLE_TUPLE) {
        ++Rows;
        for (int32_t Column = 0; Column < Columns; ++Column) Read(Column, PQgetvalue(Result, 0, Column));
      } else if (Status != PGRES_TUPLES_OK) {
        Failed = true;
      }
      PQclear(Result);
    }
    return Failed ? -1 : Rows;
  }

 private:
  static bool Succeeded(PGresult* Result) {
    const ExecStatusType Status = PQresultStatus(Result);
    PQclear(Result);
    return Status == PGRES_COMMAND_OK || Status == PGRES_TUPLES_OK;
  }

  TPostgresCluster FCluster;
  PGconn* FConnection = nullptr;
  bool FReady = false;
  bool FTold = false;
};

#else

class TPostgresPeer {
 public:
  bool Ready() const { return false; }
  std::string Reason() const { return "PostgreSQL peer skipped: libpq was not found at build time"; }
  void TellWhenSkipped(bool) {
    if (!FTold) std::fprintf(stderr, "%s\n", Reason().c_str());
    FTold = true;
  }
  bool Exec(const std::string&) { return false; }
  bool Prepare(const char*, const std::string&, int32_t) { return false; }
  bool CreateKeyedTable(int32_t) { return false; }
  int32_t ExecPrepared(const char*, int32_t, const char* const*) { return -1; }
  template <typename TRead>
  int64_t ReadRowByRow(const char*, int32_t, TRead) {
    return -1;
  }

 private:
  bool FTold = false;
};

#endif  // ORV_BENCH_LIBPQ

// The keyed table of Rows rows in the cluster with its two prepared
// SELECTs: one row by id, and every row.
class TPostgresKeyedPeer {
 public:
  explicit TPostgresKeyedPeer(int32_t Rows) {
    FReady = FPeer.CreateKeyedTable(Rows) && FPeer.Prepare("one", "SELECT id, name, v FROM t WHERE id = $1", 1) &&
             FPeer.Prepare("all", "SELECT id, name, v FROM t", 0);
    FPeer.TellWhenSkipped(FReady);
  }
  bool Ready() const { return FReady; }
  // The rows each returned, -1 when it failed.
  int32_t SelectOne(int32_t Id) {
    const std::string Text = std::to_string(Id);
    const char* Values[] = {Text.c_str()};
    return FPeer.ExecPrepared("one", 1, Values);
  }
  int32_t SelectAll() { return FPeer.ExecPrepared("all", 0, nullptr); }
  // Every row in single-row mode, each value handed to Read.
  template <typename TRead>
  int64_t ReadAllRowByRow(TRead Read) {
    return FPeer.ReadRowByRow("all", 3, Read);
  }

 private:
  TPostgresPeer FPeer;
  bool FReady = false;
};

}  // namespace orv::bench
