// Prepared SELECTs, UPDATEs and DELETEs through the query and data-change
// managers of a local database beside SQLite's prepared statements. One
// data set of ORV_BENCH_ROWS rows (1,000,000 by default), t(id primary
// key, k indexed, v = id mod 1000, s VarChar(40)), and u(id primary key,
// w) of 1,000 rows, is loaded once per run into both, in one folder, with
// the same cache budget per table (the engine's row and index buffers
// summed into SQLite's cache_size) and unflushed writes on both sides.
// The cases: a point select by primary key (each execution reads its
// row), a range scan over k (1 % of the rows), a join of a range of k
// (10 % of the rows) to u on its key, GROUP BY v with COUNT and SUM,
// ORDER BY v over every row, SELECT DISTINCT s, and UPDATE and DELETE of
// a range of k (10 % of the rows) on a fresh copy of t made for each
// repetition outside the clock. Seven tables j1 to j7 (id primary key, v)
// of 10 rows each take the joins of 4 and 7 tables on key equalities,
// written as FROM lists with the equalities in WHERE and as inner joins,
// each timed over freshly prepared statements, one execution each, and
// through one prepared statement run again with a new parameter value;
// the best 100 rows of ORDER BY v by RANGE. Each result is read to its end on both
// sides and held against SQLite's by its row count and the sum of its
// integer values. Each case reports EngineToSQLite, the engine's time
// over SQLite's, and is repeated for medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "core/orvtypefunc.h"
#include "eval/orvtablemgr.h"
#include "exec/orvdmlmgr.h"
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
// The cache budget of each table: rows and index pages for the engine,
// their sum for SQLite's page cache.
constexpr int32_t RowCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IndexCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IdColumn = 1;
constexpr int32_t KColumn = 2;
constexpr int32_t VColumn = 3;
constexpr int32_t SColumn = 4;
// u, the table a join matches each row of t in.
constexpr int32_t JoinedRows = 1000;
constexpr int32_t WColumn = 2;
// j1 to j7, the small tables of the many-table joins.
constexpr int32_t SmallTables = 7;
constexpr int32_t SmallTableRows = 10;
constexpr int32_t SmallJoinRuns = 50;

// The name of small table Table. Appended rather than summed: GCC sees a
// false overlap in the copy that "j" + a temporary inlines (-Wrestrict).
std::string SmallTableName(int32_t Table) {
  std::string Name = "j";
  Name += std::to_string(Table);
  return Name;
}

std::string TextOf(int32_t Row) { return BenchText(Row % 1024).substr(0, TextSize); }

// k spreads the ids over a range of its own, so that a range of k is not
// a range of rows in their physical order.
int32_t KOf(int32_t Id, int32_t Rows) { return static_cast<int32_t>((static_cast<int64_t>(Id) * 7919) % Rows); }

// Rows / Divisor values of k from a third of the way up: as many rows.
struct TKRange {
  int32_t Low;
  int32_t High;
  int32_t Width() const { return High - Low + 1; }
};
TKRange KRange(int32_t Rows, int32_t Divisor) {
  const int32_t Low = Rows / 3;
  return {Low, Low + Rows / Divisor - 1};
}

// A FROM table's cursor value that opens nothing: a live result reads its
// table through its own result cursor.
class TLiveTableValue : public TORVCursorValue {
 public:
  using TORVCursorValue::TORVCursorValue;
  void Open() override {}
};

// The evaluator of the statements: the session's kind. A static build and
// a data change walk their tables through values that open them.
class TBenchEvaluator : public TORVLocalExprEvaluator {
 public:
  TBenchEvaluator(TORVExecutionEvaluator& Execution, bool OpenTables)
      : TORVLocalExprEvaluator(CharacterSetUnicode), FExecution(Execution), FOpenTables(OpenTables) {}

 protected:
  std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token) override {
    if (FOpenTables) return std::make_unique<TORVCursorValue>(&FExecution, this, Token);
    return std::make_unique<TLiveTableValue>(this, Token);
  }

 private:
  TORVExecutionEvaluator& FExecution;
  bool FOpenTables;
};

// The session's side of execution, its contexts bound to d as a
// statement's are.
class TBenchExecution : public TORVLocalExecutionEvaluator {
 public:
  TBenchExecution(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database, bool OpenTables)
      : TORVLocalExecutionEvaluator(Session), FDatabase(Database), FEvaluator(*this, OpenTables) {}
  TORVLocalExprEvaluator& GetExprEvaluator() override { return FEvaluator; }
  TORVEvaluatorContext* CreateContext() override {
    auto* Context = new TORVEvaluatorContext;
    Context->SetDatabaseManager(&FDatabase);
    return Context;
  }
  // The statements read d alone.
  TORVDatabaseManager* OpenDatabase(const TORVString& /*DatabaseName*/) override {
    FDatabase.Open(ltShared);
    return &FDatabase;
  }
  void CloseDatabase(TORVDatabaseManager* DatabaseManager) override {
    static_cast<TORVLocalDatabaseManager*>(DatabaseManager)->Close(false);
  }
  // A static build's result row is read through the evaluator above, not
  // the session's.
  void NewResultContext(TORVRowValues* ResultRowValues) override {
    TORVEvaluatorContext Context;
    if (FEvaluator.GetContext() != nullptr) Context.Assign(*FEvaluator.GetContext());
    Context.FResultRowValues = ResultRowValues;
    FResultScopes.push_back(std::make_unique<TORVContextScope>(FEvaluator, Context));
  }
  void RestoreResultContext() override { FResultScopes.pop_back(); }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TBenchEvaluator FEvaluator;
  // The builds under way, innermost last.
  std::vector<std::unique_ptr<TORVContextScope>> FResultScopes;
};

// A session logged in on a configuration in a fresh folder, with the
// database d open and t and u loaded; SQLite's copies in the same folder.
class TBenchQueryDatabase {
 public:
  TBenchQueryDatabase() : FBench("orvbench-query"), FRows(BenchRowCount()) {
    FSession = &FBench.Session();
    FDatabase = &FBench.Database();
    FLive = std::make_unique<TBenchExecution>(*FSession, *FDatabase, false);
    FStatic = std::make_unique<TBenchExecution>(*FSession, *FDatabase, true);

    DefineRowsTable(u"t");
    LoadRows(u"t");
    TORVColumns& Joined = DefineTable(u"u");
    AddBenchColumn(Joined, u"id", 2, dtInteger, 0, 0);
    AddBenchColumn(Joined, u"w", 3, dtInteger, 0, 0);
    Joined.SetupColumnInformation();
    AddBenchIndex(*FAdded, u"ById", itPrimaryKey, IdColumn);
    FAdded->GrantDefaultPrivileges();
    Load(u"u", JoinedRows, [](TORVRowsetRowValues& Values, int32_t Id) {
      Values.GetItems(IdColumn)->SetAsInteger(Id);
      Values.GetItems(WColumn)->SetAsInteger(Id * 3);
    });
    for (int32_t Table = 1; Table <= SmallTables; ++Table) {
      TORVColumns& Small = DefineTable(u"j" + Utf8ToString(std::to_string(Table)));
      AddBenchColumn(Small, u"id", 2, dtInteger, 0, 0);
      AddBenchColumn(Small, u"v", 3, dtInteger, 0, 0);
      Small.SetupColumnInformation();
      AddBenchIndex(*FAdded, u"ById", itPrimaryKey, IdColumn);
      FAdded->GrantDefaultPrivileges();
      Load(u"j" + Utf8ToString(std::to_string(Table)), SmallTableRows, [Table](TORVRowsetRowValues& Values, int32_t Id) {
        Values.GetItems(IdColumn)->SetAsInteger(Id);
        Values.GetItems(WColumn)->SetAsInteger(Id * Table);
      });
    }
    LoadSQLite();
  }
  ~TBenchQueryDatabase() {
    FSQLite.reset();
    FStatic.reset();
    FLive.reset();
  }
  TBenchQueryDatabase(const TBenchQueryDatabase&) = delete;
  TBenchQueryDatabase& operator=(const TBenchQueryDatabase&) = delete;

  TORVLocalDatabaseManager& Database() { return *FDatabase; }
  // The session's side for live results, or for static builds and data
  // changes.
  TBenchExecution& Execution(bool Live) { return Live ? *FLive : *FStatic; }
  TBenchSQLite& SQLite() { return *FSQLite; }
  int32_t Rows() const { return FRows; }

  // A new engine table of t's shape and rows, whose name it answers, and
  // SQLite's c made again from its t.
  TORVString FreshCopy() {
    const TORVString Name = u"c" + Utf8ToString(std::to_string(++FCopies));
    DefineRowsTable(Name);
    LoadRows(Name);
    FSQLite->Exec("DROP TABLE IF EXISTS c");
    FSQLite->Exec("CREATE TABLE c (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, s TEXT)");
    FSQLite->Exec("INSERT INTO c SELECT * FROM t");
    FSQLite->Exec("CREATE INDEX CByK ON c(k)");
    return Name;
  }

 private:
  // A table of d with the cache budget; its columns, after the hidden row
  // ID, are the caller's.
  TORVColumns& DefineTable(const TORVString& Name) {
    FAdded = &AddBenchMemoryTable(*FDatabase, RowCacheBytes, IndexCacheBytes, Name);
    return FAdded->GetColumns();
  }

  void DefineRowsTable(const TORVString& Name) {
    TORVColumns& Columns = DefineTable(Name);
    AddBenchColumn(Columns, u"id", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"k", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"v", 4, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"s", 5, dtCharacter, stVarChar, TextSize);
    Columns.SetupColumnInformation();
    AddBenchIndex(*FAdded, u"ById", itPrimaryKey, IdColumn);
    AddBenchIndex(*FAdded, u"ByK", itIndex, KColumn);
    FAdded->GrantDefaultPrivileges();
  }

  void Load(const TORVString& Name, int32_t Count,
            const std::function<void(TORVRowsetRowValues& Values, int32_t Id)>& SetValues) {
    auto* Manager = static_cast<TORVTableManager*>(FDatabase->OpenTableManager(u"", Name, false));
    std::unique_ptr<TORVRowsetRow> Row = Manager->CreateNewRow();
    TORVRowsetRowValues Values(Manager->RowsetManager(), FDatabase->GetSessionSettings().GetCharacterSet());
    // One transaction, as SQLite's load is: a commit per row would cost
    // more than every measured case together at 100,000 rows.
    FDatabase->StartTransaction({}, -1);
    for (int32_t Id = 0; Id < Count; ++Id) {
      Row->Initialize();
      Values.SetRow(Row.get());
      Values.Clear();
      SetValues(Values, Id);
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      Manager->InsertRow(Values, Number, Version, Counter, false);
    }
    FDatabase->Commit(false, false);
    Manager->Close(false, true, true);
  }

  void LoadRows(const TORVString& Name) {
    Load(Name, FRows, [this](TORVRowsetRowValues& Values, int32_t Id) {
      Values.GetItems(IdColumn)->SetAsInteger(Id);
      Values.GetItems(KColumn)->SetAsInteger(KOf(Id, FRows));
      Values.GetItems(VColumn)->SetAsInteger(Id % 1000);
      Values.GetItems(SColumn)->SetAsString(Utf8ToString(TextOf(Id)));
    });
  }

  void LoadSQLite() {
    FSQLite = std::make_unique<TBenchSQLite>((FBench.Folder() / "bench.sqlite").string());
    FSQLite->Exec("PRAGMA page_size=4096");
    FSQLite->Exec(("PRAGMA cache_size=-" + std::to_string((RowCacheBytes + IndexCacheBytes) / 1024)).c_str());
    FSQLite->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, s TEXT)");
    FSQLite->Exec("CREATE INDEX ByK ON t(k)");
    FSQLite->Exec("CREATE TABLE u (id INTEGER PRIMARY KEY, w INTEGER)");
    FSQLite->Exec("BEGIN");
    TBenchStatement Insert(*FSQLite, "INSERT INTO t VALUES (?, ?, ?, ?)");
    for (int32_t Id = 0; Id < FRows; ++Id) {
      Insert.Bind(1, Id);
      Insert.Bind(2, KOf(Id, FRows));
      Insert.Bind(3, Id % 1000);
      Insert.Bind(4, TextOf(Id));
      Insert.Step();
      Insert.Reset();
    }
    TBenchStatement InsertJoined(*FSQLite, "INSERT INTO u VALUES (?, ?)");
    for (int32_t Id = 0; Id < JoinedRows; ++Id) {
      InsertJoined.Bind(1, Id);
      InsertJoined.Bind(2, Id * 3);
      InsertJoined.Step();
      InsertJoined.Reset();
    }
    for (int32_t Table = 1; Table <= SmallTables; ++Table) {
      const std::string Name = SmallTableName(Table);
      FSQLite->Exec(("CREATE TABLE " + Name + " (id INTEGER PRIMARY KEY, v INTEGER)").c_str());
      for (int32_t Id = 0; Id < SmallTableRows; ++Id)
        FSQLite->Exec(("INSERT INTO " + Name + " VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * Table) +
                       ")")
                          .c_str());
    }
    FSQLite->Exec("COMMIT");
  }

  TBenchLocalSession FBench;
  int32_t FRows;
  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
  std::unique_ptr<TBenchExecution> FLive;
  std::unique_ptr<TBenchExecution> FStatic;
  std::unique_ptr<TBenchSQLite> FSQLite;
  // The table DefineTable made last.
  TORVBaseTable* FAdded = nullptr;
  int32_t FCopies = 0;
};

TBenchQueryDatabase& Shared() { return BenchStores<TBenchQueryDatabase>(); }

// What a read of a result gives: its rows and the sum of its integer
// values, which both sides must agree on.
struct TReadRows {
  int64_t Rows = 0;
  int64_t Sum = 0;
  bool operator==(const TReadRows&) const = default;
};

bool IsIntegerType(int32_t DataType) {
  return DataType == dtSmallInt || DataType == dtInteger || DataType == dtBigInt;
}

// A SELECT prepared once through the query manager, wanting a live result
// or a static one; each execution gives a new result cursor, read to its
// end and freed, as a statement's client does.
class TPreparedQuery {
 public:
  TPreparedQuery(TBenchQueryDatabase& Database, const char16_t* Sql, bool Live) : FStatement(nullptr) {
    TBenchExecution& Execution = Database.Execution(Live);
    FStatement.SetCatalog(Database.Database().GetCatalog());
    FStatement.SetExpression(Sql);
    FStatement.Compile();
    FManager = std::make_unique<TORVQueryManager>(&Execution, FStatement.FTokens);
    FManager->SetWantLiveResult(Live);
    FManager->Prepare();
    TORVExprToken* Params = SlotOf(FStatement.FTokens, QueryParametersSlot);
    for (int32_t I = 0; Params != nullptr && I < Params->GetNumArguments(); ++I) {
      Execution.GetExprEvaluator().Evaluate(Params->GetArgument(I));
      FParams.push_back(Params->GetArgument(I)->FValue.get());
    }
  }
  ~TPreparedQuery() { FManager->Reset(); }
  TPreparedQuery(const TPreparedQuery&) = delete;
  TPreparedQuery& operator=(const TPreparedQuery&) = delete;

  void SetParam(size_t Index, int32_t Value) { FParams.at(Index)->SetAsInteger(Value); }

  TReadRows Run() {
    TORVQueryExecuteOptions Options;
    Options.ReadOnlyCursor = true;
    Options.IndexedCursor = true;
    std::unique_ptr<TORVCursor> Cursor(FManager->Execute(Options).Cursor);
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    std::vector<int32_t> Summed;
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVColumn* Source = Columns.GetCursorColumn(Index)->GetSourceColumn();
      if (IsIntegerType(Source->GetDataType())) Summed.push_back(Source->GetPosition());
    }
    TReadRows Read;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      for (int32_t Position : Summed) {
        TORVValue& Value = *Row->GetValues()->GetItems(Position);
        if (!Value.GetNull()) Read.Sum += Value.GetAsLargeInt();
      }
      ++Read.Rows;
    }
    return Read;
  }

 private:
  test::TParameterStatement FStatement;
  std::unique_ptr<TORVQueryManager> FManager;
  std::vector<TORVValue*> FParams;
};

// SQLite's rows read to the end, every column fetched.
TReadRows ReadAll(TBenchStatement& Select) {
  TReadRows Read;
  const int Columns = sqlite3_column_count(Select.Handle());
  while (Select.Step()) {
    for (int Column = 0; Column < Columns; ++Column) {
      if (sqlite3_column_type(Select.Handle(), Column) == SQLITE_INTEGER)
        Read.Sum += Select.ColumnInt(Column);
      else
        benchmark::DoNotOptimize(Select.ColumnText(Column));
    }
    ++Read.Rows;
  }
  Select.Reset();
  return Read;
}

// An UPDATE or DELETE prepared through its manager, run in a context of
// the session's kind as its statement manager runs it.
class TPreparedChange {
 public:
  TPreparedChange(TBenchQueryDatabase& Database, const TORVString& Sql)
      : FScope(Database.Execution(false).GetExprEvaluator(), Bound(FContext, Database)),
        FStatement(nullptr) {
    TBenchExecution& Execution = Database.Execution(false);
    FStatement.SetCatalog(Database.Database().GetCatalog());
    FStatement.SetExpression(Sql);
    FStatement.Compile();
    if (FStatement.FTokens->FTokenOperator == toUPDATE)
      FManager = std::make_unique<TORVUpdateManager>(&Execution, FStatement.FTokens);
    else
      FManager = std::make_unique<TORVDeleteManager>(&Execution, FStatement.FTokens);
    FManager->Prepare();
  }
  ~TPreparedChange() { FManager->Reset(); }
  TPreparedChange(const TPreparedChange&) = delete;
  TPreparedChange& operator=(const TPreparedChange&) = delete;

  // The rows changed.
  int64_t Run() {
    if (!FManager->Execute()) return -1;
    return FManager->GetAffectedRowCount();
  }

 private:
  static TORVEvaluatorContext& Bound(TORVEvaluatorContext& Context, TBenchQueryDatabase& Database) {
    Context.SetDatabaseManager(&Database.Database());
    return Context;
  }

  TORVEvaluatorContext FContext;
  TORVContextScope FScope;
  test::TParameterStatement FStatement;
  std::unique_ptr<TORVDataChangeManager> FManager;
};

std::vector<int32_t> RandomIds(int32_t Count, int32_t Rows, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<int32_t> Ids(static_cast<size_t>(Count));
  for (int32_t& Id : Ids) Id = static_cast<int32_t>(Random() % static_cast<uint32_t>(Rows));
  return Ids;
}

void SkipUnlessSame(benchmark::State& State, const TReadRows& Ours, const TReadRows& Theirs) {
  if (Ours == Theirs) return;
  const std::string Message = "engine read " + std::to_string(Ours.Rows) + " rows summing " +
                              std::to_string(Ours.Sum) + ", SQLite " + std::to_string(Theirs.Rows) +
                              " rows summing " + std::to_string(Theirs.Sum);
  State.SkipWithError(Message.c_str());
}

void BM_PointSelectByKey(benchmark::State& State) {
  TBenchQueryDatabase& Database = Shared();
  const std::vector<int32_t> Ids = RandomIds(PointSelects, Database.Rows(), 11);
  TPreparedQuery Query(Database, u"SELECT id, k, v, s FROM t WHERE id = ?", true);
  TBenchStatement Select(Database.SQLite(), "SELECT id, k, v, s FROM t WHERE id = ?");
  TReadRows Ours;
  TReadRows Theirs;
  RunAgainstSQLite(
      State, PointSelects,
      [&] {
        Ours = {};
        for (int32_t Id : Ids) {
          Query.SetParam(0, Id);
          const TReadRows Read = Query.Run();
          Ours.Rows += Read.Rows;
          Ours.Sum += Read.Sum;
        }
      },
      [&] {
        Theirs = {};
        for (int32_t Id : Ids) {
          Select.Bind(1, Id);
          const TReadRows Read = ReadAll(Select);
          Theirs.Rows += Read.Rows;
          Theirs.Sum += Read.Sum;
        }
      });
  SkipUnlessSame(State, Ours, Theirs);
}

// A query against SQLite's, Params bound to both, over Count rows read or
// grouped.
void QueryAgainstSQLite(benchmark::State& State, bool Live, const char16_t* Sql, const char* TheirSql,
                        const std::vector<int32_t>& Params, int64_t Count) {
  TBenchQueryDatabase& Database = Shared();
  TPreparedQuery Query(Database, Sql, Live);
  TBenchStatement Select(Database.SQLite(), TheirSql);
  for (size_t Index = 0; Index < Params.size(); ++Index) {
    Query.SetParam(Index, Params[Index]);
    Select.Bind(static_cast<int>(Index) + 1, Params[Index]);
  }
  TReadRows Ours;
  TReadRows Theirs;
  RunAgainstSQLite(
      State, Count, [&] { Ours = Query.Run(); }, [&] { Theirs = ReadAll(Select); });
  SkipUnlessSame(State, Ours, Theirs);
}

void BM_RangeScanOnIndexedColumn(benchmark::State& State) {
  const TKRange Range = KRange(Shared().Rows(), 100);
  QueryAgainstSQLite(State, true, u"SELECT id, k, v, s FROM t WHERE k BETWEEN ? AND ?",
                     "SELECT id, k, v, s FROM t WHERE k BETWEEN ? AND ?", {Range.Low, Range.High}, Range.Width());
}

void BM_JoinOnIndexedKey(benchmark::State& State) {
  const TKRange Range = KRange(Shared().Rows(), 10);
  QueryAgainstSQLite(State, false, u"SELECT t.id, t.v, u.w FROM t INNER JOIN u ON u.id = t.v WHERE t.k BETWEEN ? AND ?",
                     "SELECT t.id, t.v, u.w FROM t INNER JOIN u ON u.id = t.v WHERE t.k BETWEEN ? AND ?",
                     {Range.Low, Range.High}, Range.Width());
}

void BM_GroupByWithCountAndSum(benchmark::State& State) {
  QueryAgainstSQLite(State, false, u"SELECT v, COUNT(*) AS n, SUM(k) AS total FROM t GROUP BY v",
                     "SELECT v, COUNT(*) AS n, SUM(k) AS total FROM t GROUP BY v", {}, Shared().Rows());
}

void BM_OrderByPlainColumn(benchmark::State& State) {
  QueryAgainstSQLite(State, false, u"SELECT id, v FROM t ORDER BY v", "SELECT id, v FROM t ORDER BY v", {},
                     Shared().Rows());
}

// The best hundred rows of every row's order; SQLite's LIMIT, its ties
// broken as the engine's result breaks them (by the order the rows were
// written, which is id's).
void BM_OrderByRange(benchmark::State& State) {
  QueryAgainstSQLite(State, false, u"SELECT id, v FROM t ORDER BY v RANGE 1 TO 100",
                     "SELECT id, v FROM t ORDER BY v, id LIMIT 100", {}, Shared().Rows());
}

void BM_SelectDistinct(benchmark::State& State) {
  QueryAgainstSQLite(State, false, u"SELECT DISTINCT s FROM t", "SELECT DISTINCT s FROM t", {}, Shared().Rows());
}

// A join of j1 to jTables on id: as a FROM list with the equalities in
// WHERE, or as inner joins.
std::string SmallJoinSql(int32_t Tables, bool FromList) {
  std::string Sql = "SELECT j1.id, j" + std::to_string(Tables) + ".v FROM j1";
  std::string Where;
  for (int32_t Table = 2; Table <= Tables; ++Table) {
    const std::string Name = SmallTableName(Table);
    const std::string Equality = SmallTableName(Table - 1) + ".id = " + Name + ".id";
    if (FromList) {
      Sql += ", " + Name;
      Where += (Where.empty() ? " WHERE " : " AND ") + Equality;
    } else {
      Sql += " INNER JOIN " + Name + " ON " + Equality;
    }
  }
  return Sql + Where;
}

// The rows of SmallJoinRuns runs, Run(Number) reading the one of that
// number, summed.
template <typename TRun>
TReadRows SumOfSmallJoinRuns(TRun&& Run) {
  TReadRows Sum;
  for (int32_t Number = 0; Number < SmallJoinRuns; ++Number) {
    const TReadRows Read = Run(Number);
    Sum.Rows += Read.Rows;
    Sum.Sum += Read.Sum;
  }
  return Sum;
}

// SmallJoinRuns executions, each the first of its own prepared statement
// (a result built, not reused), against as many runs of SQLite's.
void BM_JoinOfSmallTablesOnKeys(benchmark::State& State) {
  TBenchQueryDatabase& Database = Shared();
  const int32_t Tables = static_cast<int32_t>(State.range(0));
  const std::string Sql = SmallJoinSql(Tables, State.range(1) != 0);
  const TORVString Text = Utf8ToString(Sql);
  std::vector<std::unique_ptr<TPreparedQuery>> Queries;
  for (int32_t Run = 0; Run < SmallJoinRuns; ++Run)
    Queries.push_back(std::make_unique<TPreparedQuery>(Database, Text.c_str(), false));
  TBenchStatement Select(Database.SQLite(), Sql.c_str());
  TReadRows Ours;
  TReadRows Theirs;
  RunAgainstSQLite(
      State, int64_t{SmallJoinRuns},
      [&] { Ours = SumOfSmallJoinRuns([&](int32_t Run) { return Queries[static_cast<size_t>(Run)]->Run(); }); },
      [&] { Theirs = SumOfSmallJoinRuns([&](int32_t) { return ReadAll(Select); }); });
  SkipUnlessSame(State, Ours, Theirs);
}

// One prepared join of tables j1 to jTables run SmallJoinRuns times, each
// run with a new value of its parameter, so that each builds its result
// again in the result table of the run before (a query with parameters
// is built whenever a cursor is made).
void BM_JoinOfSmallTablesRunAgain(benchmark::State& State) {
  TBenchQueryDatabase& Database = Shared();
  const int32_t Tables = static_cast<int32_t>(State.range(0));
  const std::string Sql = SmallJoinSql(Tables, true) + " AND j1.v >= ?";
  const TORVString Text = Utf8ToString(Sql);
  TPreparedQuery Query(Database, Text.c_str(), false);
  TBenchStatement Select(Database.SQLite(), Sql.c_str());
  TReadRows Ours;
  TReadRows Theirs;
  RunAgainstSQLite(
      State, int64_t{SmallJoinRuns},
      [&] {
        Ours = SumOfSmallJoinRuns([&](int32_t Run) {
          Query.SetParam(0, Run % SmallTableRows);
          return Query.Run();
        });
      },
      [&] {
        Theirs = SumOfSmallJoinRuns([&](int32_t Run) {
          Select.Bind(1, Run % SmallTableRows);
          return ReadAll(Select);
        });
      });
  SkipUnlessSame(State, Ours, Theirs);
}

// Statement (over a table named by "%") against SQLite's over c, each on
// a fresh copy of t made outside the clock; both must change the range's
// rows.
void ChangeAgainstSQLite(benchmark::State& State, const std::string& Statement) {
  TBenchQueryDatabase& Database = Shared();
  const TKRange Range = KRange(Database.Rows(), 10);
  const std::string Where = " WHERE k BETWEEN " + std::to_string(Range.Low) + " AND " + std::to_string(Range.High);
  const std::string Table = StringToUtf8(Database.FreshCopy());
  const size_t At = Statement.find('%');
  TPreparedChange Change(Database, Utf8ToString(Statement.substr(0, At) + Table + Statement.substr(At + 1) + Where));
  const std::string TheirSql = Statement.substr(0, At) + "c" + Statement.substr(At + 1) + Where;
  TBenchStatement Their(Database.SQLite(), TheirSql.c_str());
  int64_t Ours = 0;
  int64_t Theirs = 0;
  RunAgainstSQLite(
      State, Range.Width(), [&] { Ours = Change.Run(); },
      [&] {
        Their.Step();
        Their.Reset();
        Theirs = sqlite3_changes(Database.SQLite().Handle());
      });
  if (Ours != Range.Width() || Theirs != Range.Width()) {
    const std::string Message = "engine changed " + std::to_string(Ours) + " rows, SQLite " + std::to_string(Theirs);
    State.SkipWithError(Message.c_str());
  }
}

void BM_UpdateIndexedRange(benchmark::State& State) { ChangeAgainstSQLite(State, "UPDATE % SET v = v + 1"); }
void BM_DeleteIndexedRange(benchmark::State& State) { ChangeAgainstSQLite(State, "DELETE FROM %"); }

BENCHMARK(BM_PointSelectByKey)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_RangeScanOnIndexedColumn)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_JoinOnIndexedKey)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_JoinOfSmallTablesOnKeys)
    ->ArgNames({"tables", "fromlist"})
    ->Args({4, 1})
    ->Args({7, 1})
    ->Args({4, 0})
    ->Args({7, 0})
    ->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_JoinOfSmallTablesRunAgain)->ArgName("tables")->Arg(4)->Arg(7)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_GroupByWithCountAndSum)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_OrderByPlainColumn)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_OrderByRange)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_SelectDistinct)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_UpdateIndexedRange)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_DeleteIndexedRange)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
