// Commits through a local session on a database on disk: each is a
// transaction that updates one row by key in one table, or one in each of
// four tables, and commits, flushed or not. Reports the time per commit
// and the syncs per commit (fdatasync calls the platform layer made during
// the run, over the commits). The tables hold ORV_BENCH_COMMIT_ROWS rows
// each (1,000 by default), keyed by id.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchtable.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "platform/orvplatformfile.h"

namespace orv::bench {
namespace {

int32_t CommitTableRows() { return CountFromEnvironment("ORV_BENCH_COMMIT_ROWS", 1000); }

TORVString CommitTableName(int32_t Index) { return u"t" + Utf8ToString(std::to_string(Index + 1)); }

// Runs Statement with Values; the rows it affected.
int32_t RunCommitStatement(TORVStatementManager& Statement, std::initializer_list<int32_t> Values) {
  int32_t Index = 0;
  for (int32_t Value : Values) Statement.GetParamValues()->GetParams(Index++)->SetAsInteger(Value);
  delete Statement.Execute();
  return Statement.GetAffectedRowCount();
}

// Tables t1 .. t<Count> of a fresh database, filled, with an UPDATE by key
// prepared on each.
class TCommitTables {
 public:
  TCommitTables(int32_t Count, int32_t Rows) : FBench("orv_bench_commit"), FRows(Rows) {
    TORVLocalDatabaseManager& Database = FBench.Database();
    for (int32_t Index = 0; Index < Count; ++Index) {
      const TORVString Name = CommitTableName(Index);
      FNames.push_back(Name);
      RunOnce(u"CREATE TABLE " + Name + u" (id INTEGER NOT NULL, v INTEGER NOT NULL, filler CHAR(60), PRIMARY KEY (id))");
      Database.StartTransaction({Name}, -1);
      TORVStatementManager* Insert = Database.PrepareStatement(u"INSERT INTO " + Name + u" VALUES (?, 0, 'row')");
      for (int32_t Id = 1; Id <= Rows; ++Id) RunCommitStatement(*Insert, {Id});
      Database.FreeStatementManager(Insert);
      Database.Commit(true, false);
      FUpdates.push_back(Database.PrepareStatement(u"UPDATE " + Name + u" SET v = v + 1 WHERE id = ?"));
    }
  }
  ~TCommitTables() {
    for (TORVStatementManager*& Update : FUpdates) FBench.Database().FreeStatementManager(Update);
  }
  TCommitTables(const TCommitTables&) = delete;
  TCommitTables& operator=(const TCommitTables&) = delete;

  // One transaction: row Id of every table updated, then committed.
  void Commit(int32_t Id, bool Flush) {
    TORVLocalDatabaseManager& Database = FBench.Database();
    Database.StartTransaction(FNames, -1);
    for (TORVStatementManager* Update : FUpdates)
      if (RunCommitStatement(*Update, {1 + Id % FRows}) != 1) std::abort();
    Database.Commit(Flush, false);
  }

 private:
  void RunOnce(const TORVString& Sql) {
    TORVStatementManager* Statement = FBench.Database().PrepareStatement(Sql);
    delete Statement->Execute();
    FBench.Database().FreeStatementManager(Statement);
  }

  TBenchLocalSession FBench;
  int32_t FRows;
  TORVStringsArray FNames;
  std::vector<TORVStatementManager*> FUpdates;
};

void Commits(benchmark::State& State) {
  const int32_t Tables = static_cast<int32_t>(State.range(0));
  const bool Flush = State.range(1) != 0;
  TCommitTables Database(Tables, CommitTableRows());
  int32_t Id = 0;
  const uint64_t SyncsBefore = PlatformFileSyncCount();
  for (auto _ : State) Database.Commit(Id++, Flush);
  State.counters["SyncsPerCommit"] =
      benchmark::Counter(static_cast<double>(PlatformFileSyncCount() - SyncsBefore), benchmark::Counter::kAvgIterations);
  State.SetLabel(std::to_string(Tables) + (Tables == 1 ? " table, " : " tables, ") +
                 (Flush ? "flushed" : "unflushed"));
}

BENCHMARK(Commits)
    ->ArgNames({"tables", "flush"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::bench
