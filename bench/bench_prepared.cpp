// Prepared statements through the statement manager of a local database
// beside SQLite's prepared statements: 100,000 executions of one INSERT
// with parameters, then 100,000 executions of one point SELECT by primary
// key (each reading its row), each run inside one transaction. t(id
// primary key, v, s VarChar(40)) starts empty in both, in one folder,
// with the cache budget of the query benchmarks (the engine's row and
// index buffers summed into SQLite's cache_size) and unflushed writes on
// both sides. Each case reports EngineToSQLite, the engine's time over
// SQLite's, and is repeated for medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "exec/orvexecvalue.h"
#include "exec/orvlocalstmtmgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalsessionmgr.h"

namespace orv::bench {
namespace {

constexpr int32_t Executions = 100000;
constexpr int32_t TextSize = 40;
// The cache budget of the query benchmarks: rows and index pages for the
// engine, their sum for SQLite's page cache.
constexpr int32_t RowCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IndexCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IdColumn = 1;

std::string TextOf(int32_t Row) { return BenchText(Row % 1024).substr(0, TextSize); }

// The session's evaluator kind, whose table references open their tables.
class TPreparedEvaluator : public TORVLocalExprEvaluator {
 public:
  TPreparedEvaluator() : TORVLocalExprEvaluator(CharacterSetUnicode) {}

 protected:
  std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token) override {
    return std::make_unique<TORVCursorValue>(GetExecution(), this, Token);
  }
};

// The session's side of execution over that evaluator.
class TPreparedExecution : public TORVLocalExecutionEvaluator {
 public:
  explicit TPreparedExecution(TORVLocalSessionManager& Session) : TORVLocalExecutionEvaluator(Session) {
    FEvaluator.SetExecution(this);
  }
  TORVExprEvaluator& GetExprEvaluator() override { return FEvaluator; }

 private:
  TPreparedEvaluator FEvaluator;
};

// A session with d open and t empty; SQLite's t in the same folder.
class TBenchPreparedDatabase {
 public:
  TBenchPreparedDatabase() : FBench("orvbench-prepared") {
    FExecution = std::make_unique<TPreparedExecution>(FBench.Session());
    DefineTable();
    FSQLite = std::make_unique<TBenchSQLite>((FBench.Folder() / "bench.sqlite").string());
    FSQLite->Exec("PRAGMA page_size=4096");
    FSQLite->Exec(("PRAGMA cache_size=-" + std::to_string((RowCacheBytes + IndexCacheBytes) / 1024)).c_str());
    FSQLite->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
  }
  ~TBenchPreparedDatabase() {
    // The statements go with the database's close, on this side of
    // execution.
    FBench.Database().Close(true);
    FSQLite.reset();
  }
  TBenchPreparedDatabase(const TBenchPreparedDatabase&) = delete;
  TBenchPreparedDatabase& operator=(const TBenchPreparedDatabase&) = delete;

  TORVLocalDatabaseManager& Database() { return FBench.Database(); }
  TBenchSQLite& SQLite() { return *FSQLite; }

  // Text prepared by the statement manager, kept by the database.
  TORVLocalStatementManager& Prepare(const TORVString& Text) {
    std::unique_ptr<TORVLocalStatementManager> Statement(TORVLocalStatementManager::Create(*FExecution, Database()));
    Statement->Prepare(Text);
    return *Statement.release();
  }

  // Ids written so far: 0 .. Count - 1 in both.
  int32_t Count = 0;

 private:
  void DefineTable() {
    TORVBaseTable* Added = &AddBenchMemoryTable(Database(), RowCacheBytes, IndexCacheBytes);
    TORVColumns& Columns = Added->GetColumns();
    AddBenchColumn(Columns, u"id", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"v", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"s", 4, dtCharacter, stVarChar, TextSize);
    Columns.SetupColumnInformation();
    AddBenchIndex(*Added, u"ById", itPrimaryKey, IdColumn);
    Added->GrantDefaultPrivileges();
  }

  TBenchLocalSession FBench;
  std::unique_ptr<TPreparedExecution> FExecution;
  std::unique_ptr<TBenchSQLite> FSQLite;
};

TBenchPreparedDatabase& Shared() { return BenchStores<TBenchPreparedDatabase>(); }

// Runs Work inside one engine transaction over every table.
template <typename TWork>
void InEngineTransaction(TORVLocalDatabaseManager& Database, TWork&& Work) {
  Database.StartTransaction({}, 0);
  Work();
  Database.Commit(false, false);
}

template <typename TWork>
void InSQLiteTransaction(TBenchSQLite& SQLite, TWork&& Work) {
  SQLite.Exec("BEGIN");
  Work();
  SQLite.Exec("COMMIT");
}

void BM_PreparedInsertWithParameters(benchmark::State& State) {
  TBenchPreparedDatabase& Database = Shared();
  TORVLocalStatementManager& Insert = Database.Prepare(u"INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
  TORVParamValues& Params = *Insert.GetParamValues();
  TBenchStatement TheirInsert(Database.SQLite(), "INSERT INTO t VALUES (?, ?, ?)");
  int64_t Inserted = 0;
  int32_t First = Database.Count;
  RunAgainstSQLite(
      State, Executions,
      [&] {
        InEngineTransaction(Database.Database(), [&] {
          for (int32_t Id = First; Id < First + Executions; ++Id) {
            Params.GetItems(0)->SetAsInteger(Id);
            Params.GetItems(1)->SetAsInteger(Id % 1000);
            Params.GetItems(2)->SetAsString(Utf8ToString(TextOf(Id)));
            Insert.Execute();
            Inserted += Insert.GetAffectedRowCount();
          }
        });
      },
      [&] {
        InSQLiteTransaction(Database.SQLite(), [&] {
          for (int32_t Id = First; Id < First + Executions; ++Id) {
            TheirInsert.Bind(1, Id);
            TheirInsert.Bind(2, Id % 1000);
            TheirInsert.Bind(3, TextOf(Id));
            TheirInsert.Step();
            TheirInsert.Reset();
          }
        });
        First += Executions;
      });
  Database.Count = First;
  if (Inserted != static_cast<int64_t>(State.iterations()) * Executions) State.SkipWithError("rows missing");
}

void BM_PreparedPointSelectByKey(benchmark::State& State) {
  TBenchPreparedDatabase& Database = Shared();
  if (Database.Count == 0) {
    State.SkipWithError("the insert case fills t first");
    return;
  }
  std::mt19937 Random(11);
  std::vector<int32_t> Ids(Executions);
  for (int32_t& Id : Ids) Id = static_cast<int32_t>(Random() % static_cast<uint32_t>(Database.Count));
  TORVLocalStatementManager& Select = Database.Prepare(u"SELECT id, v, s FROM t WHERE id = ?");
  TORVValue& Param = *Select.GetParamValues()->GetItems(0);
  TBenchStatement TheirSelect(Database.SQLite(), "SELECT id, v, s FROM t WHERE id = ?");
  std::unique_ptr<TORVCursorRow> Row;
  int64_t Read = 0;
  RunAgainstSQLite(
      State, Executions,
      [&] {
        InEngineTransaction(Database.Database(), [&] {
          for (int32_t Id : Ids) {
            Param.SetAsInteger(Id);
            std::unique_ptr<TORVCursor> Cursor(Select.Execute());
            if (Row == nullptr) Row = Cursor->CreateRow(true);
            for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
              Cursor->GetCurrentRow(*Row, false);
              ++Read;
            }
          }
          Row.reset();
        });
      },
      [&] {
        InSQLiteTransaction(Database.SQLite(), [&] {
          for (int32_t Id : Ids) {
            TheirSelect.Bind(1, Id);
            while (TheirSelect.Step()) benchmark::DoNotOptimize(TheirSelect.ColumnText(2));
            TheirSelect.Reset();
          }
        });
      });
  if (Read != static_cast<int64_t>(State.iterations()) * Executions) State.SkipWithError("rows missing");
}

BENCHMARK(BM_PreparedInsertWithParameters)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_PreparedPointSelectByKey)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
