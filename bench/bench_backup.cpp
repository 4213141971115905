// BACKUP DATABASE and RESTORE DATABASE of one table into and from a store's
// backup file, at compression 0 and 6, beside SQLite's online backup
// (sqlite3_backup) of a database file holding the same rows into another
// file and back. The engine flushes the backup file once at its end and
// leaves the restored table files unflushed, so SQLite's backup target
// commits with synchronous FULL and its restore target with synchronous
// OFF. Two table sizes (ORV_BENCH_SMALL_MB and ORV_BENCH_LARGE_MB, 20 and
// 200 by default) show whether the peak resident size follows the table:
// each case reports the process's peak before and after its runs, the peak
// being reset first where the system allows it. Throughput is the table's
// file bytes over each side's median time (EngineMBps, SQLiteMBps), beside
// EngineToSQLite, the engine's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchsqlite.h"
#include "catalog/orvcursor.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvstore.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv::bench {
namespace {

void Run(TORVLocalDatabaseManager& Database, const std::string& Sql) {
  TORVStatementManager* Manager = Database.PrepareStatement(Utf8ToString(Sql));
  std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
  Cursor.reset();
  Database.FreeStatementManager(Manager);
}

constexpr int32_t NameLength = 200;

std::string ValuesFrom(int32_t First, int32_t Count) {
  std::string Values;
  for (int32_t Id = First; Id < First + Count; ++Id) {
    std::string Name = "row " + std::to_string(Id) + " ";
    Name.resize(NameLength, static_cast<char>('a' + Id % 26));
    Values += (Id > First ? ", (" : "(") + std::to_string(Id) + ", '" + Name + "', " + std::to_string(Id % 1000) + ")";
  }
  return Values;
}

// The peak resident size in megabytes so far.
double PeakMB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

// Lowers the peak to what is resident now, where the system allows it, so
// that a case's peak is its own and not its set-up's.
void ResetPeak() {
  if (std::FILE* Refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", Refs);
    std::fclose(Refs);
  }
}

// Copies the main database of From into To's through the online backup.
void OnlineBackup(TBenchSQLite& From, TBenchSQLite& To) {
  sqlite3_backup* Backup = sqlite3_backup_init(To.Handle(), "main", From.Handle(), "main");
  if (Backup == nullptr) SQLiteFailed(To.Handle(), "backup init");
  const int Stepped = sqlite3_backup_step(Backup, -1);
  if (sqlite3_backup_finish(Backup) != SQLITE_OK || Stepped != SQLITE_DONE) SQLiteFailed(To.Handle(), "backup");
}

int64_t FolderBytes(const std::filesystem::path& Folder, const std::string& Stem) {
  int64_t Bytes = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    if (Entry.path().stem() == Stem) Bytes += static_cast<int64_t>(Entry.file_size());
  return Bytes;
}

// The session's database d with t of about Megabytes of rows, the store s,
// and SQLite's source file with the same rows.
class TBackupUse {
 public:
  explicit TBackupUse(int32_t Megabytes) : FLocal("orvbackup") {
    TORVLocalSessionManager& Session = FLocal.Session();
    TORVStore* Store = Session.BeginCreateStore(u"s");
    Store->SetStoreType(LocalStoreType);
    Store->SetPath(u"s");
    Session.EndCreateStore(Store);
    TORVLocalDatabaseManager& Database = FLocal.Database();
    Run(Database, "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(" + std::to_string(NameLength) +
                      "), n INTEGER)");
    FSourcePath = (FLocal.Folder() / "source.db").string();
    FBackupPath = (FLocal.Folder() / "backup.db").string();
    TBenchSQLite Source(FSourcePath);
    Source.Exec("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name TEXT, n INTEGER)");

    constexpr int32_t Batch = 1000;
    const int64_t Wanted = static_cast<int64_t>(Megabytes) << 20;
    Source.Exec("BEGIN");
    for (int32_t First = 1; FolderBytes(FLocal.Folder() / "d", "t") < Wanted; First += Batch) {
      const std::string Values = ValuesFrom(First, Batch);
      Database.StartTransaction({}, -1);
      Run(Database, "INSERT INTO t (id, name, n) VALUES " + Values);
      Database.Commit(false, false);
      Source.Exec(("INSERT INTO t (id, name, n) VALUES " + Values).c_str());
      FRows = First + Batch - 1;
    }
    Source.Exec("COMMIT");
    FTableBytes = FolderBytes(FLocal.Folder() / "d", "t");
  }

  int64_t TableBytes() const { return FTableBytes; }
  int32_t Rows() const { return FRows; }

  void Backup(int32_t Compression) {
    FLocal.Session().BackupDatabase(u"d", u"b" + IntToString(Compression), u"s", {}, u"", Compression, false, false,
                                    true);
  }
  // With the database closed by the session, as a restore needs it.
  void Restore(int32_t Compression) {
    FLocal.Database().Close(true);
    FLocal.Session().RestoreDatabase(u"d", u"b" + IntToString(Compression), u"s", {}, false, false, false);
    FLocal.Database().Open(ltShared);
  }
  void BackupSQLite() {
    std::filesystem::remove(FBackupPath);
    TBenchSQLite Source(FSourcePath);
    TBenchSQLite Target(FBackupPath);
    Target.Exec("PRAGMA synchronous=FULL");
    OnlineBackup(Source, Target);
  }
  void RestoreSQLite() {
    TBenchSQLite Source(FBackupPath);
    TBenchSQLite Target(FSourcePath);
    OnlineBackup(Source, Target);
  }

 private:
  TBenchLocalSession FLocal;
  std::string FSourcePath;
  std::string FBackupPath;
  int64_t FTableBytes = 0;
  int32_t FRows = 0;
};

// One set-up per size, kept over the repetitions and cases of that size,
// and freed before the program ends: the engine's own statics are gone by
// the time a static set-up would close its database.
std::map<int32_t, std::unique_ptr<TBackupUse>> Uses;

TBackupUse& UseOf(int32_t Megabytes) {
  if (Uses.count(Megabytes) == 0) {
    // The smaller size's files are gone before the larger's are made.
    Uses.clear();
    Uses[Megabytes] = std::make_unique<TBackupUse>(Megabytes);
  }
  return *Uses[Megabytes];
}

int32_t SizeOf(int64_t Which) {
  return Which == 0 ? CountFromEnvironment("ORV_BENCH_SMALL_MB", 20) : CountFromEnvironment("ORV_BENCH_LARGE_MB", 200);
}

template <typename TEngine, typename TSQLite>
void Measure(benchmark::State& State, TBackupUse& Use, TEngine&& Engine, TSQLite&& SQLite) {
  ResetPeak();
  const double Before = PeakMB();
  RunAgainstSQLite(State, 1, Engine, SQLite);
  // Over one operation, each side's nanoseconds per operation are its time.
  const double EngineNanos = State.counters["EngineNsPerOp"];
  const double SQLiteNanos = State.counters["SQLiteNsPerOp"];
  const double MB = static_cast<double>(Use.TableBytes()) / (1 << 20);
  State.counters["TableMB"] = MB;
  State.counters["EngineMBps"] = EngineNanos > 0 ? MB / (EngineNanos / 1e9) : 0.0;
  State.counters["SQLiteMBps"] = SQLiteNanos > 0 ? MB / (SQLiteNanos / 1e9) : 0.0;
  State.counters["PeakMBBefore"] = Before;
  State.counters["PeakMBAfter"] = PeakMB();
}

// Arguments: the size (0 small, 1 large), then the compression level.
void BM_Backup(benchmark::State& State) {
  TBackupUse& Use = UseOf(SizeOf(State.range(0)));
  const auto Compression = static_cast<int32_t>(State.range(1));
  Measure(State, Use, [&] { Use.Backup(Compression); }, [&] { Use.BackupSQLite(); });
}

void BM_Restore(benchmark::State& State) {
  TBackupUse& Use = UseOf(SizeOf(State.range(0)));
  const auto Compression = static_cast<int32_t>(State.range(1));
  Use.Backup(Compression);
  Use.BackupSQLite();
  Measure(State, Use, [&] { Use.Restore(Compression); }, [&] { Use.RestoreSQLite(); });
}

// Repetitions come from the command line; every case runs its work once a
// repetition.
void Sizes(benchmark::internal::Benchmark* Case) {
  Case->Iterations(1)->Unit(benchmark::kMillisecond)->ArgNames({"large", "compression"});
}

BENCHMARK(BM_Backup)->Apply(Sizes)->Args({0, 0})->Args({0, 6});
BENCHMARK(BM_Restore)->Apply(Sizes)->Args({0, 0})->Args({0, 6});
BENCHMARK(BM_Backup)->Apply(Sizes)->Args({1, 0})->Args({1, 6});
BENCHMARK(BM_Restore)->Apply(Sizes)->Args({1, 0})->Args({1, 6});

}  // namespace

void FreeBackupUses() { Uses.clear(); }

}  // namespace orv::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orv::bench::FreeBackupUses();
  return 0;
}
