// Prepared SELECTs through the query manager on a local database beside
// SQLite's prepared statements: a point select by primary key (each
// execution reads its row) and a range scan over an indexed column (1 % of
// the rows, all read). One data set of ORV_BENCH_ROWS rows (1,000,000 by
// default), t(id primary key, k indexed, v, s VarChar(40)), is loaded once
// per run into both, in one folder, with the same cache budget (the
// engine's row and index buffers summed into SQLite's cache_size) and
// unflushed writes on both sides. Each case reports EngineToSQLite, the
// engine's time over SQLite's, and is repeated for medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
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
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "core/orvtypefunc.h"
#include "eval/orvtablemgr.h"
#include "exec/orvexecvalue.h"
#include "exec/orvquerymgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvrowsfile.h"
#include "tests/support/orvparamstatement.h"

namespace orv::bench {
namespace {

constexpr int32_t PointSelects = 100000;
constexpr int32_t TextSize = 40;
// The cache budget: rows and index pages for the engine, their sum for
// SQLite's page cache.
constexpr int32_t RowCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IndexCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IdColumn = 1;
constexpr int32_t KColumn = 2;
constexpr int32_t VColumn = 3;
constexpr int32_t SColumn = 4;

std::string TextOf(int32_t Row) { return BenchText(Row % 1024).substr(0, TextSize); }

// k spreads the ids over a range of its own, so that a range of k is not
// a range of rows in their physical order.
int32_t KOf(int32_t Id, int32_t Rows) { return static_cast<int32_t>((static_cast<int64_t>(Id) * 7919) % Rows); }

// A FROM table's cursor value that opens nothing: a live result reads its
// table through its own result cursor.
class TLiveTableValue : public TORVCursorValue {
 public:
  using TORVCursorValue::TORVCursorValue;
  void Open() override {}
};

// The evaluator of the queries: the session's kind, with the FROM tables'
// values above.
class TBenchEvaluator : public TORVLocalExprEvaluator {
 public:
  TBenchEvaluator() : TORVLocalExprEvaluator(CharacterSetUnicode) {}

 protected:
  std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token) override {
    return std::make_unique<TLiveTableValue>(this, Token);
  }
};

// The session's side of query execution, its contexts bound to d as a
// statement's are.
class TBenchExecution : public TORVLocalExecutionEvaluator {
 public:
  TBenchExecution(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database)
      : TORVLocalExecutionEvaluator(Session), FDatabase(Database) {}
  TORVExprEvaluator& GetExprEvaluator() override { return FEvaluator; }
  TORVEvaluatorContext* CreateContext() override {
    auto* Context = new TORVEvaluatorContext;
    Context->SetDatabaseManager(&FDatabase);
    return Context;
  }
  // The queries read d alone.
  TORVDatabaseManager* OpenDatabase(const TORVString& /*DatabaseName*/) override {
    FDatabase.Open(ltShared);
    return &FDatabase;
  }
  void CloseDatabase(TORVDatabaseManager* DatabaseManager) override {
    static_cast<TORVLocalDatabaseManager*>(DatabaseManager)->Close(false);
  }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TBenchEvaluator FEvaluator;
};

// A session logged in on a configuration in a fresh folder, with the
// database d open and t loaded; SQLite's copy of t in the same folder.
class TBenchQueryDatabase {
 public:
  TBenchQueryDatabase()
      : FBench("orvbench-query"), FRows(BenchRowCount()) {
    FSession = &FBench.Session();
    FDatabase = &FBench.Database();
    FExecution = std::make_unique<TBenchExecution>(*FSession, *FDatabase);

    DefineTable();
    LoadEngine();
    LoadSQLite();
  }
  ~TBenchQueryDatabase() {
    FSQLite.reset();
    FExecution.reset();
  }
  TBenchQueryDatabase(const TBenchQueryDatabase&) = delete;
  TBenchQueryDatabase& operator=(const TBenchQueryDatabase&) = delete;

  TORVLocalDatabaseManager& Database() { return *FDatabase; }
  TORVExecutionEvaluator& Execution() { return *FExecution; }
  TBenchSQLite& SQLite() { return *FSQLite; }
  int32_t Rows() const { return FRows; }

 private:
  void DefineTable() {
    TORVBaseTable* Added = &AddBenchMemoryTable(*FDatabase, RowCacheBytes, IndexCacheBytes);
    TORVColumns& Columns = Added->GetColumns();
    AddBenchColumn(Columns, u"id", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"k", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"v", 4, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"s", 5, dtCharacter, stVarChar, TextSize);
    Columns.SetupColumnInformation();
    AddBenchIndex(*Added, u"ById", itPrimaryKey, IdColumn);
    AddBenchIndex(*Added, u"ByK", itIndex, KColumn);
    Added->GrantDefaultPrivileges();
  }

  void LoadEngine() {
    auto* Manager = static_cast<TORVTableManager*>(FDatabase->OpenTableManager(u"", u"t", false));
    std::unique_ptr<TORVRowsetRow> Row = Manager->CreateNewRow();
    TORVRowsetRowValues Values(Manager->RowsetManager(), FDatabase->GetSessionSettings().GetCharacterSet());
    for (int32_t Id = 0; Id < FRows; ++Id) {
      Row->Initialize();
      Values.SetRow(Row.get());
      Values.Clear();
      Values.GetItems(IdColumn)->SetAsInteger(Id);
      Values.GetItems(KColumn)->SetAsInteger(KOf(Id, FRows));
      Values.GetItems(VColumn)->SetAsInteger(Id % 1000);
      Values.GetItems(SColumn)->SetAsString(Utf8ToString(TextOf(Id)));
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      Manager->InsertRow(Values, Number, Version, Counter, false);
    }
    Manager->Close(false, true, true);
  }

  void LoadSQLite() {
    FSQLite = std::make_unique<TBenchSQLite>((FBench.Folder() / "bench.sqlite").string());
    FSQLite->Exec("PRAGMA page_size=4096");
    FSQLite->Exec(("PRAGMA cache_size=-" + std::to_string((RowCacheBytes + IndexCacheBytes) / 1024)).c_str());
    FSQLite->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, s TEXT)");
    FSQLite->Exec("CREATE INDEX ByK ON t(k)");
    TBenchStatement Insert(*FSQLite, "INSERT INTO t VALUES (?, ?, ?, ?)");
    FSQLite->Exec("BEGIN");
    for (int32_t Id = 0; Id < FRows; ++Id) {
      Insert.Bind(1, Id);
      Insert.Bind(2, KOf(Id, FRows));
      Insert.Bind(3, Id % 1000);
      Insert.Bind(4, TextOf(Id));
      Insert.Step();
      Insert.Reset();
    }
    FSQLite->Exec("COMMIT");
  }

  TBenchLocalSession FBench;
  int32_t FRows;
  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
  std::unique_ptr<TBenchExecution> FExecution;
  std::unique_ptr<TBenchSQLite> FSQLite;
};

TBenchQueryDatabase& Shared() { return BenchStores<TBenchQueryDatabase>(); }

// A SELECT prepared once through the query manager; each execution gives a
// new result cursor, read to its end and freed, as a statement's client
// does.
class TPreparedQuery {
 public:
  TPreparedQuery(TBenchQueryDatabase& Database, const char16_t* Sql) : FStatement(nullptr) {
    FStatement.SetCatalog(Database.Database().GetCatalog());
    FStatement.SetExpression(Sql);
    FStatement.Compile();
    FManager = std::make_unique<TORVQueryManager>(&Database.Execution(), FStatement.FTokens);
    FManager->Prepare();
    TORVExprToken* Params = SlotOf(FStatement.FTokens, QueryParametersSlot);
    for (int32_t I = 0; Params != nullptr && I < Params->GetNumArguments(); ++I) {
      Database.Execution().GetExprEvaluator().Evaluate(Params->GetArgument(I));
      FParams.push_back(Params->GetArgument(I)->FValue.get());
    }
  }
  ~TPreparedQuery() { FManager->Reset(); }
  TPreparedQuery(const TPreparedQuery&) = delete;
  TPreparedQuery& operator=(const TPreparedQuery&) = delete;

  void SetParam(size_t Index, int32_t Value) { FParams.at(Index)->SetAsInteger(Value); }

  // The rows read.
  int64_t Run() {
    TORVCursor* Result = nullptr;
    bool FoundChanges = false;
    FManager->Execute(true, u"", true, true, Result, FoundChanges, false);
    std::unique_ptr<TORVCursor> Cursor(Result);
    if (FRow == nullptr) FRow = Cursor->CreateRow(true);
    int64_t Read = 0;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*FRow, false);
      ++Read;
    }
    FRow.reset();
    return Read;
  }

 private:
  test::TParameterStatement FStatement;
  std::unique_ptr<TORVQueryManager> FManager;
  std::vector<TORVValue*> FParams;
  std::unique_ptr<TORVCursorRow> FRow;
};

std::vector<int32_t> RandomIds(int32_t Count, int32_t Rows, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<int32_t> Ids(static_cast<size_t>(Count));
  for (int32_t& Id : Ids) Id = static_cast<int32_t>(Random() % static_cast<uint32_t>(Rows));
  return Ids;
}

void BM_PointSelectByKey(benchmark::State& State) {
  TBenchQueryDatabase& Database = Shared();
  const std::vector<int32_t> Ids = RandomIds(PointSelects, Database.Rows(), 11);
  TPreparedQuery Query(Database, u"SELECT id, k, v, s FROM t WHERE id = ?");
  TBenchStatement Select(Database.SQLite(), "SELECT id, k, v, s FROM t WHERE id = ?");
  int64_t Read = 0;
  RunAgainstSQLite(
      State, PointSelects,
      [&] {
        for (int32_t Id : Ids) {
          Query.SetParam(0, Id);
          Read += Query.Run();
        }
      },
      [&] {
        for (int32_t Id : Ids) {
          Select.Bind(1, Id);
          while (Select.Step()) benchmark::DoNotOptimize(Select.ColumnText(3));
          Select.Reset();
        }
      });
  if (Read != static_cast<int64_t>(State.iterations()) * PointSelects) State.SkipWithError("rows missing");
}

void BM_RangeScanOnIndexedColumn(benchmark::State& State) {
  TBenchQueryDatabase& Database = Shared();
  const int32_t Width = Database.Rows() / 100;
  const int32_t Start = Database.Rows() / 3;
  TPreparedQuery Query(Database, u"SELECT id, k, v, s FROM t WHERE k BETWEEN ? AND ?");
  TBenchStatement Select(Database.SQLite(), "SELECT id, k, v, s FROM t WHERE k BETWEEN ? AND ?");
  int64_t Read = 0;
  int64_t TheirRead = 0;
  RunAgainstSQLite(
      State, Width,
      [&] {
        Query.SetParam(0, Start);
        Query.SetParam(1, Start + Width - 1);
        Read = Query.Run();
      },
      [&] {
        Select.Bind(1, Start);
        Select.Bind(2, Start + Width - 1);
        TheirRead = 0;
        while (Select.Step()) {
          benchmark::DoNotOptimize(Select.ColumnText(3));
          ++TheirRead;
        }
        Select.Reset();
      });
  if (Read != Width || TheirRead != Width) State.SkipWithError("rows missing");
}

BENCHMARK(BM_PointSelectByKey)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_RangeScanOnIndexedColumn)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
