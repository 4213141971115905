// The dataset component over a local table cursor, as an application uses
// it through a session and database component, beside SQLite's prepared
// statements on the same rows in the same folder: 100,000 rows of
// b(id primary key, amount, label VarChar(40)). The engine's row and index
// buffers are summed into SQLite's cache_size; writes are unflushed on
// both sides (the commit does not flush, synchronous=OFF).
//
// Append: 100,000 Append, three field writes and Post in one transaction,
// beside one prepared INSERT stepped 100,000 times in one transaction,
// each into an empty table.
//
// Browse: First to EOF through the dataset reading two fields of each
// record, beside stepping SELECT id, amount ORDER BY id to its end. It also
// reports DataSetToCursor: the dataset's time over the same walk straight
// on its cursor (First, Next, GetCurrentRow), the part the dataset adds.
//
// Each case reports EngineToSQLite, the engine's time over SQLite's, and is
// repeated for medians. ORV_DATASET_ROWS changes the row count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvstmtmgr.h"
#include "server/orvdatabase.h"
#include "server/orvdataset.h"
#include "server/orvengine.h"
#include "server/orvsession.h"

namespace orv::bench {
namespace {

constexpr int32_t RowCacheBytes = 16 * 1024 * 1024;
constexpr int32_t IndexCacheBytes = 16 * 1024 * 1024;
constexpr int32_t TextSize = 40;

int32_t RowCount() {
  static const int32_t Count = CountFromEnvironment("ORV_DATASET_ROWS", 100000);
  return Count;
}

std::string LabelOf(int32_t Row) { return BenchText(Row % 1024).substr(0, TextSize); }

// A table of the database component, opened as an application's table.
class TBenchTable : public TORVDataSet {
 public:
  TBenchTable(TORVDatabase* ADatabase, const TORVString& ATableName)
      : TORVDataSet(nullptr), FDatabase(ADatabase), FTableName(ATableName) {}

 protected:
  TORVCursor* CreateHandle() override { return FDatabase->GetHandle()->OpenTable(u"", FTableName, false, false); }

 private:
  TORVDatabase* FDatabase;
  TORVString FTableName;
};

void RunSql(TORVDatabase& Database, const TORVString& Sql) {
  TORVDatabaseManager& Manager = *Database.GetHandle();
  TORVStatementManager* Statement = Manager.PrepareStatement(Sql);
  try {
    std::unique_ptr<TORVCursor> Result(Statement->Execute());
  } catch (...) {
    Manager.FreeStatementManager(Statement);
    throw;
  }
  Manager.FreeStatementManager(Statement);
}

// The process-wide engine on a fresh folder with a local session, the
// database Bench and SQLite's database beside it.
class TSides {
 public:
  TSides() : FFolder(MakeBenchFolder("orvdataset")) {
    FreeEngine();
    Engine().SetConfigPath(Utf8ToString(FFolder.string() + "/"));
    FSession = new TORVSession(nullptr);
    FSession->SetSessionName(u"Bench");
    FSession->SetLoginUser(u"Administrator");
    FSession->SetLoginPassword(u"PlumeHaven");
    FSession->Open();
    std::filesystem::create_directories(FFolder / "bench");
    TORVDatabase* Config = FSession->OpenDatabase(u"Configuration");
    RunSql(*Config, u"CREATE DATABASE \"Bench\" PATH '" + Utf8ToString((FFolder / "bench").string()) + u"'");
    FSession->CloseDatabase(Config);
    FDatabase = new TORVDatabase(FSession);
    FDatabase->SetDatabaseName(u"b");
    FDatabase->SetDatabase(u"Bench");
    FDatabase->Open();
    FSQLite = std::make_unique<TBenchSQLite>((FFolder / "bench.sqlite").string());
    FSQLite->Exec("PRAGMA page_size=4096");
    FSQLite->Exec(("PRAGMA cache_size=-" + std::to_string((RowCacheBytes + IndexCacheBytes) / 1024)).c_str());
  }
  ~TSides() {
    FSQLite.reset();
    FreeEngine();
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }

  // Table Name made empty on both sides.
  void MakeTable(const std::string& Name) {
    const TORVString Wide = Utf8ToString(Name);
    try {
      RunSql(*FDatabase, u"DROP TABLE " + Wide);
    } catch (const std::exception&) {
      // Not there yet.
    }
    RunSql(*FDatabase, u"CREATE TABLE " + Wide + u" (id INTEGER NOT NULL PRIMARY KEY, amount INTEGER, label VARCHAR(" +
                           Utf8ToString(std::to_string(TextSize)) + u")) MAX ROW BUFFER SIZE " +
                           Utf8ToString(std::to_string(RowCacheBytes)) + u" MAX INDEX BUFFER SIZE " +
                           Utf8ToString(std::to_string(IndexCacheBytes)));
    FSQLite->Exec(("DROP TABLE IF EXISTS " + Name).c_str());
    FSQLite->Exec(("CREATE TABLE " + Name + " (id INTEGER PRIMARY KEY, amount INTEGER, label TEXT)").c_str());
  }

  void AppendEngine(const std::string& Name) {
    TBenchTable Table(FDatabase, Utf8ToString(Name));
    Table.Open();
    TField* Id = Table.FieldByName(u"id");
    TField* Amount = Table.FieldByName(u"amount");
    TField* Label = Table.FieldByName(u"label");
    FDatabase->StartTransaction(TORVStringsArray{}, -1);
    for (int32_t Row = 1; Row <= RowCount(); ++Row) {
      Table.Append();
      Id->SetAsInteger(Row);
      Amount->SetAsInteger(Row % 1000);
      Label->SetAsString(Utf8ToString(LabelOf(Row)));
      Table.Post();
    }
    FDatabase->Commit(false);
    Table.Close();
  }

  void AppendSQLite(const std::string& Name) {
    FSQLite->Exec("BEGIN");
    TBenchStatement Insert(*FSQLite, ("INSERT INTO " + Name + " (id, amount, label) VALUES (?, ?, ?)").c_str());
    for (int32_t Row = 1; Row <= RowCount(); ++Row) {
      Insert.Bind(1, Row);
      Insert.Bind(2, Row % 1000);
      Insert.Bind(3, LabelOf(Row));
      Insert.Step();
      Insert.Reset();
    }
    FSQLite->Exec("COMMIT");
  }

  int64_t BrowseEngine(TBenchTable& Table) {
    TField* Id = Table.FieldByName(u"id");
    TField* Amount = Table.FieldByName(u"amount");
    int64_t Sum = 0;
    for (Table.First(); !Table.GetEOF(); Table.Next()) Sum += Id->GetAsInteger() + Amount->GetAsInteger();
    return Sum;
  }

  // The same walk on the dataset's cursor itself.
  static int64_t BrowseCursor(TORVCursor& Cursor) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    TORVCursorRowValues& Values = *Row->GetValues();
    int64_t Sum = 0;
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Sum += Values.GetItems(1)->GetAsInteger() + Values.GetItems(2)->GetAsInteger();
    }
    return Sum;
  }

  int64_t BrowseSQLite(const std::string& Name) {
    TBenchStatement Select(*FSQLite, ("SELECT id, amount FROM " + Name + " ORDER BY id").c_str());
    int64_t Sum = 0;
    while (Select.Step()) Sum += Select.ColumnInt(0) + Select.ColumnInt(1);
    return Sum;
  }

  TORVDatabase* Database() const { return FDatabase; }

 private:
  std::filesystem::path FFolder;
  TORVSession* FSession = nullptr;
  TORVDatabase* FDatabase = nullptr;
  std::unique_ptr<TBenchSQLite> FSQLite;
};

void BM_DataSetAppendPost(benchmark::State& State) {
  TSides Sides;
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Sides.MakeTable("a");
    State.ResumeTiming();
    EngineNanos = TimeNanos([&] { Sides.AppendEngine("a"); });
    State.PauseTiming();
    SQLiteNanos = TimeNanos([&] { Sides.AppendSQLite("a"); });
    State.ResumeTiming();
  }
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, RowCount());
}

void BM_DataSetBrowseFirstToEOF(benchmark::State& State) {
  TSides Sides;
  Sides.MakeTable("r");
  Sides.AppendEngine("r");
  Sides.AppendSQLite("r");
  TBenchTable Table(Sides.Database(), u"r");
  Table.Open();
  int64_t EngineSum = 0;
  int64_t SQLiteSum = 0;
  int64_t CursorSum = 0;
  double CursorNanos = 0;
  RunAgainstSQLite(
      State, RowCount(), [&] { EngineSum = Sides.BrowseEngine(Table); },
      [&] {
        SQLiteSum = Sides.BrowseSQLite("r");
        CursorNanos = TimeNanos([&] { CursorSum = TSides::BrowseCursor(*Table.GetHandle()); });
      });
  // The SQLite side's time above includes the cursor walk: take it out.
  const double EngineNanos = State.counters["EngineNsPerOp"] * RowCount();
  const double SQLiteNanos = State.counters["SQLiteNsPerOp"] * RowCount() - CursorNanos;
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, RowCount());
  State.counters["CursorNsPerOp"] = CursorNanos / RowCount();
  State.counters["DataSetToCursor"] = CursorNanos > 0 ? EngineNanos / CursorNanos : 0.0;
  Table.Close();
  if (EngineSum != SQLiteSum || CursorSum != SQLiteSum) std::abort();
}

BENCHMARK(BM_DataSetAppendPost)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_DataSetBrowseFirstToEOF)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
