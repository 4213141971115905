// Prepared statements beside SQLite's prepared statements, on t(id
// primary key, v, s VarChar(40)) starting empty in both, in one folder,
// with the cache budget of the query benchmarks (the engine's row and
// index buffers summed into SQLite's cache_size). Each case reports
// EngineToSQLite, the engine's time over SQLite's (a SELECT case also its heap
// allocations per run, EngineAllocsPerRun), and is repeated for
// medians.
//
// Through the statement manager constructed directly, over a table made
// in memory, with unflushed writes on both sides: 100,000 executions of
// one INSERT with parameters, then 100,000 executions of one point SELECT
// by primary key (each reading its row), each run inside one transaction.
//
// Through the database's PrepareStatement, as a client runs SQL text, over
// a table made by CREATE TABLE: 100,000 rows through one INSERT with
// parameters in one transaction, 10,000 point SELECTs by primary key
// through one statement (prepared once on each side and kept across the
// repetitions, as a client keeps it; and beside that prepared anew on each
// side for each repetition), a full-scan COUNT(*) and range SELECTs, each run
// twice: with unflushed commits beside synchronous=OFF, and with flushed
// commits beside synchronous=FULL; a SELECT of every row of a table of
// ten rows, run 10,000 times through one statement; joins of 4 and 7
// tables of ten rows on their keys, run 1,000 times through one statement
// with a new parameter value each time. Then GROUP BY, ORDER
// BY (over every row and ranged) and SELECT DISTINCT, each building its
// result, with unflushed commits (they write nothing to t).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchalloc.h"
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
#include "catalog/orvcursorcolumns.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvtypefunc.h"
#include "exec/orvexecvalue.h"
#include "exec/orvpreparedstmt.h"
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

constexpr int32_t DistinctTexts = 1024;

std::string TextOf(int32_t Row) { return BenchText(Row % DistinctTexts).substr(0, TextSize); }

// The texts of rows 0 .. DistinctTexts - 1 as each side takes them: UTF-16
// for the engine, UTF-8 for SQLite. Made before the timed runs, so that
// neither side is timed building its row's text, and the engine is not
// timed converting text that SQLite takes as it stands.
struct TRowTexts {
  std::vector<TORVString> Engine;
  std::vector<std::string> Theirs;

  TRowTexts() {
    for (int32_t Row = 0; Row < DistinctTexts; ++Row) {
      Theirs.push_back(TextOf(Row));
      Engine.push_back(Utf8ToString(Theirs.back()));
    }
  }
  const TORVString& EngineText(int32_t Row) const { return Engine[static_cast<size_t>(Row % DistinctTexts)]; }
  const std::string& TheirText(int32_t Row) const { return Theirs[static_cast<size_t>(Row % DistinctTexts)]; }
};

// SQLite's t in Folder, with the engine's cache budget; synchronous FULL
// when the engine's commits are flushed.
std::unique_ptr<TBenchSQLite> OpenBenchSQLite(const std::filesystem::path& Folder, bool Flushed) {
  auto SQLite = std::make_unique<TBenchSQLite>((Folder / "bench.sqlite").string());
  if (Flushed) SQLite->Exec("PRAGMA synchronous=FULL");
  SQLite->Exec("PRAGMA page_size=4096");
  SQLite->Exec(("PRAGMA cache_size=-" + std::to_string((RowCacheBytes + IndexCacheBytes) / 1024)).c_str());
  SQLite->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
  return SQLite;
}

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
  static constexpr bool Flushed = false;

  TBenchPreparedDatabase() : FBench("orvbench-prepared") {
    FExecution = std::make_unique<TPreparedExecution>(FBench.Session());
    DefineTable();
    FSQLite = OpenBenchSQLite(FBench.Folder(), false);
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

// Runs Work inside one engine transaction over every table, its commit
// flushed when Flushed.
template <typename TWork>
void InEngineTransaction(TORVLocalDatabaseManager& Database, bool Flushed, TWork&& Work) {
  Database.StartTransaction({}, 0);
  Work();
  Database.Commit(Flushed, false);
}

template <typename TWork>
void InSQLiteTransaction(TBenchSQLite& SQLite, TWork&& Work) {
  SQLite.Exec("BEGIN");
  Work();
  SQLite.Exec("COMMIT");
}

// Rows Select's cursor gives, each read into Row (made at the first).
int64_t ReadEngineRows(TORVStatementManager& Select, std::unique_ptr<TORVCursorRow>& Row) {
  std::unique_ptr<TORVCursor> Cursor(Select.Execute());
  if (Row == nullptr) Row = Cursor->CreateRow(true);
  int64_t Read = 0;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    ++Read;
  }
  return Read;
}

int64_t ReadSQLiteRows(TBenchStatement& Select) {
  int64_t Read = 0;
  while (Select.Step()) {
    benchmark::DoNotOptimize(Select.ColumnText(sqlite3_column_count(Select.Handle()) - 1));
    ++Read;
  }
  Select.Reset();
  return Read;
}

// The cases over a fixture with Database(), SQLite(), Count (the ids 0 ..
// Count - 1 written so far in both) and Flushed.

// Executions rows more in one transaction on each side through Insert
// (id, v, s), reading back each execution's affected-row count.
template <typename TFixture>
void RunInsertCase(benchmark::State& State, TFixture& Database, TORVStatementManager& Insert, int32_t Executions) {
  TORVParamValues& Params = *Insert.GetParamValues();
  TBenchStatement TheirInsert(Database.SQLite(), "INSERT INTO t VALUES (?, ?, ?)");
  const TRowTexts Texts;
  int64_t Inserted = 0;
  int32_t First = Database.Count;
  RunAgainstSQLite(
      State, Executions,
      [&] {
        InEngineTransaction(Database.Database(), TFixture::Flushed, [&] {
          for (int32_t Id = First; Id < First + Executions; ++Id) {
            Params.GetItems(0)->SetAsInteger(Id);
            Params.GetItems(1)->SetAsInteger(Id % 1000);
            Params.GetItems(2)->SetAsString(Texts.EngineText(Id));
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
            TheirInsert.Bind(3, Texts.TheirText(Id));
            TheirInsert.Step();
            TheirInsert.Reset();
          }
        });
        First += Executions;
      });
  Database.Count = First;
  if (Inserted != static_cast<int64_t>(State.iterations()) * Executions) State.SkipWithError("rows missing");
}

// Runs of Select (with SQLite's TheirSelect beside it) inside one
// transaction, each with the parameters Bind gives for its number (Bind(
// Number, the engine's parameters or nil for SQLite's turn, SQLite's
// statement)), all its rows read; the two sides must read the same rows.
// Reported over Operations.
template <typename TFixture, typename TBind>
void RunSelectCase(benchmark::State& State, TFixture& Database, TORVStatementManager& Select,
                   TBenchStatement& TheirSelect, int32_t Runs, int64_t Operations, TBind&& Bind) {
  if (Database.Count == 0) {
    State.SkipWithError("the insert case fills t first");
    return;
  }
  std::unique_ptr<TORVCursorRow> Row;
  int64_t Read = 0;
  int64_t TheirRead = 0;
  int64_t Allocations = 0;
  RunAgainstSQLite(
      State, Operations,
      [&] {
        const int64_t Before = GAllocations.load(std::memory_order_relaxed);
        InEngineTransaction(Database.Database(), TFixture::Flushed, [&] {
          Read = 0;
          for (int32_t Number = 0; Number < Runs; ++Number) {
            Bind(Number, Select.GetParamValues(), TheirSelect);
            Read += ReadEngineRows(Select, Row);
          }
          Row.reset();
        });
        Allocations = GAllocations.load(std::memory_order_relaxed) - Before;
      },
      [&] {
        InSQLiteTransaction(Database.SQLite(), [&] {
          TheirRead = 0;
          for (int32_t Number = 0; Number < Runs; ++Number) {
            Bind(Number, nullptr, TheirSelect);
            TheirRead += ReadSQLiteRows(TheirSelect);
          }
        });
      });
  State.counters["EngineAllocsPerRun"] = static_cast<double>(Allocations) / Runs;
  if (Read == 0 || Read != TheirRead) State.SkipWithError("the engine and SQLite read different rows");
}

// As above, with SQLite's statement prepared from TheirSql for this run
// only: both statements are prepared per repetition.
template <typename TFixture, typename TBind>
void RunSelectCase(benchmark::State& State, TFixture& Database, TORVStatementManager& Select, const char* TheirSql,
                   int32_t Runs, int64_t Operations, TBind&& Bind) {
  TBenchStatement TheirSelect(Database.SQLite(), TheirSql);
  RunSelectCase(State, Database, Select, TheirSelect, Runs, Operations, std::forward<TBind>(Bind));
}

constexpr const char* PointSelectSql = "SELECT id, v, s FROM t WHERE id = ?";

// Runs point SELECTs by primary key over random ids written so far.
template <typename TFixture>
void RunPointSelectCase(benchmark::State& State, TFixture& Database, TORVStatementManager& Select,
                        TBenchStatement& TheirSelect, int32_t Runs) {
  std::mt19937 Random(11);
  std::vector<int32_t> Ids(static_cast<size_t>(Runs));
  for (int32_t& Id : Ids) Id = static_cast<int32_t>(Random() % static_cast<uint32_t>(std::max(Database.Count, 1)));
  RunSelectCase(State, Database, Select, TheirSelect, Runs, Runs,
                [&](int32_t Number, TORVParamValues* Params, TBenchStatement& Their) {
                  if (Params != nullptr)
                    Params->GetItems(0)->SetAsInteger(Ids[Number]);
                  else
                    Their.Bind(1, Ids[Number]);
                });
}

// The statement manager constructed directly.

void BM_PreparedInsertWithParameters(benchmark::State& State) {
  TBenchPreparedDatabase& Database = Shared();
  RunInsertCase(State, Database, Database.Prepare(u"INSERT INTO t (id, v, s) VALUES (?, ?, ?)"), Executions);
}

void BM_PreparedPointSelectByKey(benchmark::State& State) {
  TBenchPreparedDatabase& Database = Shared();
  TBenchStatement TheirSelect(Database.SQLite(), PointSelectSql);
  RunPointSelectCase(State, Database, Database.Prepare(u"SELECT id, v, s FROM t WHERE id = ?"), TheirSelect,
                     Executions);
}

BENCHMARK(BM_PreparedInsertWithParameters)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_PreparedPointSelectByKey)->Apply(RepeatedAgainstSQLite);

// SQL text through the database's PrepareStatement.

constexpr int32_t PointSelects = 10000;
constexpr int32_t RangeSelects = 100;
constexpr int32_t RangeRows = 1000;

// A session with d open and t made by CREATE TABLE with the cache budget;
// SQLite's t in the same folder. Commits are flushed when FlushedCommits.
template <bool FlushedCommits>
class TBenchSQLTextDatabase {
 public:
  static constexpr bool Flushed = FlushedCommits;

  TBenchSQLTextDatabase() : FBench(Flushed ? "orvbench-sqltext-flushed" : "orvbench-sqltext") {
    FSQLite = OpenBenchSQLite(FBench.Folder(), Flushed);
    TPrepared Create(*this, u"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(" +
                                Utf8ToString(std::to_string(TextSize)) + u")) MAX ROW BUFFER SIZE " +
                                Utf8ToString(std::to_string(RowCacheBytes)) + u" MAX INDEX BUFFER SIZE " +
                                Utf8ToString(std::to_string(IndexCacheBytes)));
    Create->Execute();
  }
  ~TBenchSQLTextDatabase() {
    FKeptPointSelect.reset();
    FTheirKeptPointSelect.reset();
    FBench.Database().Close(true);
    FSQLite.reset();
  }
  TBenchSQLTextDatabase(const TBenchSQLTextDatabase&) = delete;
  TBenchSQLTextDatabase& operator=(const TBenchSQLTextDatabase&) = delete;

  TORVLocalDatabaseManager& Database() { return FBench.Database(); }
  TBenchSQLite& SQLite() { return *FSQLite; }

  // A statement prepared from text as a client prepares it, freed as a
  // client frees it (back to the database's statement cache).
  class TPrepared {
   public:
    TPrepared(TBenchSQLTextDatabase& Owner, const TORVString& Text)
        : FOwner(Owner), FManager(Owner.Database().PrepareStatement(Text)) {}
    ~TPrepared() { FOwner.Database().FreeStatementManager(FManager); }
    TPrepared(const TPrepared&) = delete;
    TPrepared& operator=(const TPrepared&) = delete;
    TORVStatementManager& operator*() { return *FManager; }
    TORVStatementManager* operator->() { return FManager; }

   private:
    TBenchSQLTextDatabase& FOwner;
    TORVStatementManager* FManager;
  };

  int32_t Count = 0;

  // The point SELECT prepared once on each side and kept across
  // repetitions, as a client keeps a prepared statement: the engine's
  // statement keeps its table open (and its row and index buffers warm),
  // as SQLite's statement and connection keep its page cache.
  TORVStatementManager& KeptPointSelect() {
    if (FKeptPointSelect == nullptr) FKeptPointSelect = std::make_unique<TPrepared>(*this, Utf8ToString(PointSelectSql));
    return **FKeptPointSelect;
  }
  TBenchStatement& TheirKeptPointSelect() {
    if (FTheirKeptPointSelect == nullptr) FTheirKeptPointSelect = std::make_unique<TBenchStatement>(*FSQLite, PointSelectSql);
    return *FTheirKeptPointSelect;
  }

  // The table small of SmallRows rows in both, made at the first call.
  void MakeSmallTable(int32_t SmallRows) {
    if (FSmallMade) return;
    TPrepared Create(*this, u"CREATE TABLE small (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(" +
                                Utf8ToString(std::to_string(TextSize)) + u"))");
    Create->Execute();
    FSQLite->Exec("CREATE TABLE small (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
    TPrepared Insert(*this, u"INSERT INTO small (id, v, s) VALUES (?, ?, ?)");
    TORVParamValues& Params = *Insert->GetParamValues();
    TBenchStatement TheirInsert(*FSQLite, "INSERT INTO small VALUES (?, ?, ?)");
    for (int32_t Id = 0; Id < SmallRows; ++Id) {
      Params.GetItems(0)->SetAsInteger(Id);
      Params.GetItems(1)->SetAsInteger(Id * 7);
      Params.GetItems(2)->SetAsString(Utf8ToString(TextOf(Id)));
      Insert->Execute();
      TheirInsert.Bind(1, Id);
      TheirInsert.Bind(2, Id * 7);
      TheirInsert.Bind(3, TextOf(Id));
      TheirInsert.Step();
      TheirInsert.Reset();
    }
    FSmallMade = true;
  }

  // Tables j1 to jCount (id primary key, v = id times the table's number)
  // of Rows rows each in both, made at the first call.
  void MakeJoinTables(int32_t Count, int32_t Rows) {
    if (FJoinTablesMade) return;
    for (int32_t Table = 1; Table <= Count; ++Table) {
      std::string Name = "j";
      Name += std::to_string(Table);
      TPrepared Create(*this, Utf8ToString("CREATE TABLE " + Name + " (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)"));
      Create->Execute();
      FSQLite->Exec(("CREATE TABLE " + Name + " (id INTEGER PRIMARY KEY, v INTEGER)").c_str());
      TPrepared Insert(*this, Utf8ToString("INSERT INTO " + Name + " (id, v) VALUES (?, ?)"));
      TORVParamValues& Params = *Insert->GetParamValues();
      TBenchStatement TheirInsert(*FSQLite, ("INSERT INTO " + Name + " VALUES (?, ?)").c_str());
      for (int32_t Id = 0; Id < Rows; ++Id) {
        Params.GetItems(0)->SetAsInteger(Id);
        Params.GetItems(1)->SetAsInteger(Id * Table);
        Insert->Execute();
        TheirInsert.Bind(1, Id);
        TheirInsert.Bind(2, Id * Table);
        TheirInsert.Step();
        TheirInsert.Reset();
      }
    }
    FJoinTablesMade = true;
  }

 private:
  TBenchLocalSession FBench;
  std::unique_ptr<TBenchSQLite> FSQLite;
  std::unique_ptr<TPrepared> FKeptPointSelect;
  std::unique_ptr<TBenchStatement> FTheirKeptPointSelect;
  bool FSmallMade = false;
  bool FJoinTablesMade = false;
};

template <bool Flushed>
void BM_SQLTextInsertWithParameters(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Insert(Database, u"INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
  RunInsertCase(State, Database, *Insert, Executions);
}

// Through the statements both sides keep across repetitions.
template <bool Flushed>
void BM_SQLTextPointSelectByKey(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  RunPointSelectCase(State, Database, Database.KeptPointSelect(), Database.TheirKeptPointSelect(), PointSelects);
}

// Through statements both sides prepare for this repetition and free at
// its end. Freeing the engine's last statement on t closes t (the session
// keeps no table open that no statement uses), so each repetition reads
// its rows from the file again; SQLite's connection keeps its page cache.
template <bool Flushed>
void BM_SQLTextPointSelectByKeyFreshStatement(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database, Utf8ToString(PointSelectSql));
  TBenchStatement TheirSelect(Database.SQLite(), PointSelectSql);
  RunPointSelectCase(State, Database, *Select, TheirSelect, PointSelects);
}

// One COUNT(*) over every row, reported per row counted.
template <bool Flushed>
void BM_SQLTextFullScanCount(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database, u"SELECT COUNT(*) FROM t");
  RunSelectCase(State, Database, *Select, "SELECT COUNT(*) FROM t", 1, Database.Count,
                [](int32_t, TORVParamValues*, TBenchStatement&) {});
}

// SELECTs of RangeRows consecutive ids at random starts, reported per row
// read.
template <bool Flushed>
void BM_SQLTextRangeSelect(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database,
                                                             u"SELECT id, v, s FROM t WHERE id BETWEEN ? AND ?");
  std::mt19937 Random(13);
  std::vector<int32_t> Starts(RangeSelects);
  const int32_t Span = std::max(Database.Count - RangeRows, 1);
  for (int32_t& Start : Starts) Start = static_cast<int32_t>(Random() % static_cast<uint32_t>(Span));
  RunSelectCase(State, Database, *Select, "SELECT id, v, s FROM t WHERE id BETWEEN ? AND ?", RangeSelects,
                int64_t{RangeSelects} * RangeRows,
                [&](int32_t Number, TORVParamValues* Params, TBenchStatement& Their) {
                  const int32_t Last = Starts[Number] + RangeRows - 1;
                  if (Params != nullptr) {
                    Params->GetItems(0)->SetAsInteger(Starts[Number]);
                    Params->GetItems(1)->SetAsInteger(Last);
                  } else {
                    Their.Bind(1, Starts[Number]);
                    Their.Bind(2, Last);
                  }
                });
}

// Every row of a table of SmallRows rows, through one statement run
// SmallSelects times; reported per run.
constexpr int32_t SmallRows = 10;
constexpr int32_t SmallSelects = 10000;

template <bool Flushed>
void BM_SQLTextSmallTableSelect(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  Database.MakeSmallTable(SmallRows);
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database, u"SELECT id, v, s FROM small");
  RunSelectCase(State, Database, *Select, "SELECT id, v, s FROM small", SmallSelects, SmallSelects,
                [](int32_t, TORVParamValues*, TBenchStatement&) {});
}

// A join of j1 to jTables on id, written as a FROM list with the
// equalities and a condition on j1.v with a parameter in WHERE, through one
// statement run JoinRuns times with a new value at each run, as a client
// runs a kept statement: each run builds its result again (a query with
// parameters is built whenever a cursor is made). Reported per run.
constexpr int32_t JoinTables = 7;
constexpr int32_t JoinTableRows = 10;
constexpr int32_t JoinRuns = 1000;

template <bool Flushed>
void BM_SQLTextSmallJoinRunAgain(benchmark::State& State) {
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  Database.MakeJoinTables(JoinTables, JoinTableRows);
  const auto Tables = static_cast<int32_t>(State.range(0));
  std::string Sql = "SELECT j1.id, j";
  Sql += std::to_string(Tables);
  Sql += ".v FROM j1";
  std::string Where;
  for (int32_t Table = 2; Table <= Tables; ++Table) {
    Sql += ", j";
    Sql += std::to_string(Table);
    Where += Where.empty() ? " WHERE j" : " AND j";
    Where += std::to_string(Table - 1);
    Where += ".id = j";
    Where += std::to_string(Table);
    Where += ".id";
  }
  Sql += Where;
  Sql += " AND j1.v >= ?";
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database, Utf8ToString(Sql));
  RunSelectCase(State, Database, *Select, Sql.c_str(), JoinRuns, JoinRuns,
                [](int32_t Number, TORVParamValues* Params, TBenchStatement& Their) {
                  const int32_t Least = Number % JoinTableRows;
                  if (Params != nullptr)
                    Params->GetItems(0)->SetAsInteger(Least);
                  else
                    Their.Bind(1, Least);
                });
}

// Queries whose result is built as a table, each repetition through a
// statement of its own text (a new alias), so that it builds its result
// instead of finding the last one unchanged; reported per row of t. The
// ranged ORDER BY is SQLite's LIMIT.
struct TStaticCase {
  const char* Engine;
  const char* Theirs;
};
const TStaticCase StaticCases[] = {
    {"SELECT v, COUNT(*) AS n%, SUM(id) AS total FROM t GROUP BY v",
     "SELECT v, COUNT(*) AS n%, SUM(id) AS total FROM t GROUP BY v"},
    {"SELECT id AS i%, v FROM t ORDER BY v", "SELECT id AS i%, v FROM t ORDER BY v"},
    {"SELECT id AS i%, v FROM t ORDER BY v RANGE 1 TO 100", "SELECT id AS i%, v FROM t ORDER BY v LIMIT 100"},
    {"SELECT DISTINCT s AS s% FROM t", "SELECT DISTINCT s AS s% FROM t"},
};

std::string WithAlias(const char* Sql, int32_t Number) {
  std::string Text = Sql;
  Text.replace(Text.find('%'), 1, std::to_string(Number));
  return Text;
}

template <bool Flushed>
void BM_SQLTextStaticQuery(benchmark::State& State) {
  static int32_t Repetition = 0;
  auto& Database = BenchStores<TBenchSQLTextDatabase<Flushed>>();
  const TStaticCase& Case = StaticCases[State.range(0)];
  const int32_t Number = ++Repetition;
  const std::string TheirSql = WithAlias(Case.Theirs, Number);
  typename TBenchSQLTextDatabase<Flushed>::TPrepared Select(Database, Utf8ToString(WithAlias(Case.Engine, Number)));
  RunSelectCase(State, Database, *Select, TheirSql.c_str(), 1, Database.Count,
                [](int32_t, TORVParamValues*, TBenchStatement&) {});
}

BENCHMARK_TEMPLATE(BM_SQLTextInsertWithParameters, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextPointSelectByKey, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextPointSelectByKeyFreshStatement, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextFullScanCount, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextSmallTableSelect, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextRangeSelect, false)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextSmallJoinRunAgain, false)->ArgName("tables")->Arg(4)->Arg(7)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextStaticQuery, false)
    ->ArgName("groupby_orderby_range_distinct")
    ->DenseRange(0, 3)
    ->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextInsertWithParameters, true)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextPointSelectByKey, true)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextFullScanCount, true)->Apply(RepeatedAgainstSQLite);
BENCHMARK_TEMPLATE(BM_SQLTextRangeSelect, true)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
