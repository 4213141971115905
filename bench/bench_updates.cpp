// Moving logged updates between copies of a database: SAVE UPDATES of a
// published table's 100,000 logged inserts into an update file of a store,
// and LOAD UPDATES of that file into the copy's empty table (one
// transaction, rows matched by primary key), beside SQLite doing the
// matched work on files: saving copies the 100,000 rows of a change-log
// table into a new database file (ATTACH, CREATE TABLE AS SELECT), and
// loading inserts them from that file into the copy's table with its
// primary key in one transaction. Writes are not flushed on either side
// (SQLite's synchronous OFF). Reported as EngineToSQLite, medians over
// repeated runs. ORV_BENCH_ROWS sets the row count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchsqlite.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvstore.h"
#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv::bench {
namespace {

int32_t RowCount() { return CountFromEnvironment("ORV_BENCH_ROWS", 100000); }

void Run(TORVLocalDatabaseManager& Database, const std::string& Sql) {
  TORVStatementManager* Manager = Database.PrepareStatement(Utf8ToString(Sql));
  std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
  Cursor.reset();
  Database.FreeStatementManager(Manager);
}

std::string ValuesFrom(int32_t First, int32_t Count) {
  std::string Values;
  for (int32_t Id = First; Id < First + Count; ++Id)
    Values += (Id > First ? ", (" : "(") + std::to_string(Id) + ", 'row " + std::to_string(Id) + "', " +
              std::to_string(Id % 1000) + ")";
  return Values;
}

constexpr const char* TableSql = "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(30), n INTEGER)";

// The session's database d with t published and Rows inserts logged, its
// copy r with t empty, and the store s; SQLite's source file with t and
// its change log of the same rows.
class TUpdatesUse {
 public:
  explicit TUpdatesUse(int32_t Rows) : FLocal("orvupdates") {
    TORVLocalSessionManager& Session = FLocal.Session();
    TORVDatabaseContainer* Copy = Session.BeginCreateDatabase(u"r");
    Copy->SetPath(u"r");
    Session.EndCreateDatabase(Copy);
    FCopy = Session.GetDatabaseManager(Copy);
    FCopy->Open(ltShared);
    TORVStore* Store = Session.BeginCreateStore(u"s");
    Store->SetStoreType(LocalStoreType);
    Store->SetPath(u"s");
    Session.EndCreateStore(Store);
    Run(FLocal.Database(), TableSql);
    Run(*FCopy, TableSql);
    Session.PublishDatabase(u"d", {u"t"}, 0);
    constexpr int32_t Batch = 1000;
    FLocal.Database().StartTransaction({}, -1);
    for (int32_t First = 1; First <= Rows; First += Batch)
      Run(FLocal.Database(), "INSERT INTO t (id, name, n) VALUES " + ValuesFrom(First, std::min(Batch, Rows - First + 1)));
    FLocal.Database().Commit(false, false);

    FSourcePath = (FLocal.Folder() / "source.db").string();
    FChangesPath = (FLocal.Folder() / "changes.db").string();
    FTargetPath = (FLocal.Folder() / "target.db").string();
    TBenchSQLite Source(FSourcePath);
    Source.Exec("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name TEXT, n INTEGER)");
    Source.Exec("CREATE TABLE changes (stamp INTEGER, op INTEGER, id INTEGER, name TEXT, n INTEGER)");
    Source.Exec(
        "CREATE TRIGGER logged AFTER INSERT ON t BEGIN INSERT INTO changes VALUES (julianday('now'), 1, new.id, "
        "new.name, new.n); END");
    Source.Exec("BEGIN");
    for (int32_t First = 1; First <= Rows; First += Batch)
      Source.Exec(("INSERT INTO t (id, name, n) VALUES " + ValuesFrom(First, std::min(Batch, Rows - First + 1)))
                      .c_str());
    Source.Exec("COMMIT");
    TBenchSQLite Target(FTargetPath);
    Target.Exec("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, name TEXT, n INTEGER)");
  }

  TORVLocalSessionManager& Session() { return FLocal.Session(); }
  TORVLocalDatabaseManager& Copy() { return *FCopy; }

  void SaveSQLite() {
    std::filesystem::remove(FChangesPath);
    TBenchSQLite Source(FSourcePath);
    Source.Exec(("ATTACH '" + FChangesPath + "' AS saved").c_str());
    Source.Exec("CREATE TABLE saved.changes AS SELECT * FROM changes");
  }
  void EmptySQLiteTarget() {
    TBenchSQLite Target(FTargetPath);
    Target.Exec("DELETE FROM t");
  }
  void LoadSQLite() {
    TBenchSQLite Target(FTargetPath);
    Target.Exec(("ATTACH '" + FChangesPath + "' AS saved").c_str());
    Target.Exec("BEGIN");
    Target.Exec("INSERT INTO t (id, name, n) SELECT id, name, n FROM saved.changes ORDER BY stamp");
    Target.Exec("COMMIT");
  }

 private:
  TBenchLocalSession FLocal;
  TORVLocalDatabaseManager* FCopy = nullptr;
  std::string FSourcePath;
  std::string FChangesPath;
  std::string FTargetPath;
};

void BM_SaveUpdates(benchmark::State& State) {
  const int32_t Rows = RowCount();
  TUpdatesUse Use(Rows);
  RunAgainstSQLite(
      State, Rows,
      [&] { Use.Session().SaveDatabaseUpdates(u"d", u"u", u"s", {}, false, u"", 0, false); },
      [&] { Use.SaveSQLite(); });
}

void BM_LoadUpdates(benchmark::State& State) {
  const int32_t Rows = RowCount();
  TUpdatesUse Use(Rows);
  Use.Session().SaveDatabaseUpdates(u"d", u"u", u"s", {}, false, u"", 0, false);
  Use.SaveSQLite();
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Run(Use.Copy(), "EMPTY TABLE t");
    Use.EmptySQLiteTarget();
    State.ResumeTiming();
    EngineNanos = TimeNanos([&] { Use.Session().LoadDatabaseUpdates(u"r", u"u", u"s", {}, TORVLoadUpdatesOptions()); });
    State.PauseTiming();
    SQLiteNanos = TimeNanos([&] { Use.LoadSQLite(); });
    State.ResumeTiming();
  }
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, Rows);
}

BENCHMARK(BM_SaveUpdates)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_LoadUpdates)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
