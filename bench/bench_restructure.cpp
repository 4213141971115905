// Restructuring a table beside SQLite over the same rows and one secondary
// index: OPTIMIZE TABLE (Optimize into a maintenance copy's new files, in
// the secondary index's order) beside VACUUM of a database holding that
// table, and ADD COLUMN with a default (AlterRows) beside SQLite's table
// rebuild (CREATE TABLE new, INSERT INTO new SELECT, DROP, RENAME, the index
// made again). Only the restructuring is timed, the writing of its files
// included; both sides write unflushed (synchronous OFF) with a 4 MB page
// cache. ORV_BENCH_ROWS sets the row count (1,000,000 by default).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvalterstate.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "eval/orvtablemgr.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {
namespace {

constexpr int32_t AmountColumn = 2;
constexpr int32_t LabelColumn = 3;
// Amounts in an order unlike the row order, so that the index order is
// another order than the rows'.
int32_t AmountOf(int32_t Index) { return static_cast<int32_t>((static_cast<int64_t>(Index) * 7919) % 1000003); }

// The columns and index of Bench into Table.
void ShapeBench(TORVBaseTable& Table, const TORVString& InternalName) {
  Table.SetName(u"Bench");
  Table.SetInternalName(InternalName);
  TORVColumns& Columns = Table.GetColumns();
  AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0);
  AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
  AddBenchColumn(Columns, u"Amount", 3, dtInteger, 0, 0);
  AddBenchColumn(Columns, u"Label", 4, dtCharacter, stVarChar, TextLength);
  AddBenchIndex(Table, u"ByAmount", itIndex, AmountColumn);
}

// Bench filled with Count rows and written, held exclusively, and its
// maintenance copy: the same definition with each column's old position,
// with Note (a VARCHAR with a default) added when Added is set.
class TEngineRestructure {
 public:
  TEngineRestructure(int32_t Count, bool Added) : FFolder(MakeBenchFolder("orvrestructure")) {
    FFiles.Initialize();
    FDatabase = std::make_unique<TBenchDatabase>(&FFiles, FFolder);
    ShapeBench(FTable, u"Bench");
    FTable.GetColumns().SetupColumnInformation();
    FTable.SetLockSlot(1);
    FOld = Open(FTable);
    std::unique_ptr<TORVRowsetRow> Row = FOld->CreateNewRow();
    TORVRowsetRowValues Values(FOld->RowsetManager(), CharacterSetAnsi);
    for (int32_t Index = 0; Index < Count; ++Index) {
      Row->Initialize();
      Values.SetRow(Row.get());
      Values.Clear();
      Values.GetItems(1)->SetAsInteger(Index);
      Values.GetItems(AmountColumn)->SetAsInteger(AmountOf(Index));
      Values.GetItems(LabelColumn)->SetAsString(Utf8ToString(Text(Index)));
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      FOld->InsertRow(Values, Number, Version, Counter, false);
    }
    FOld->Write(false);

    ShapeBench(FCopy, u"Bench_new");
    FCopy.SetLockSlot(2);
    FCopy.SetMaintenance(true);
    TORVColumns& Columns = FCopy.GetColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Columns.GetColumn(Position)->SetOldPosition(Position);
    if (Added) {
      AddBenchColumn(Columns, u"Note", 5, dtCharacter, stVarChar, 20)->SetDefaulted(true);
      FCopy.SetDefaultsEnabled(true);
      FCopy.SetAlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
    }
    Columns.SetupColumnInformation();
    FNew = Open(FCopy);
  }
  ~TEngineRestructure() {
    for (TORVTableManager* Manager : {FNew.get(), FOld.get()}) {
      Manager->Close(true, false, false);
      Manager->UnlockObject(ltExclusive);
    }
    FNew.reset();
    FOld.reset();
    FDatabase.reset();
    std::filesystem::remove_all(FFolder);
  }

  void Optimize() {
    if (!FOld->Optimize(*FNew, 0)) std::abort();
    FNew->Write(false);
  }
  void AlterRows() {
    if (!FOld->AlterRows(*FNew)) std::abort();
    FNew->Write(false);
  }

 private:
  std::unique_ptr<TORVTableManager> Open(TORVBaseTable& Table) {
    auto Manager = std::make_unique<TORVTableManager>(FDatabase.get(), &Table);
    Manager->LockObject(ltExclusive);
    Manager->Open(false);
    return Manager;
  }

  std::filesystem::path FFolder;
  TSharedFiles FFiles;
  std::unique_ptr<TBenchDatabase> FDatabase;
  TORVBaseTable FTable;
  TORVBaseTable FCopy;
  std::unique_ptr<TORVTableManager> FOld;
  std::unique_ptr<TORVTableManager> FNew;
};

// SQLite's side: the same table and index filled with the same rows.
class TSQLiteRestructure {
 public:
  explicit TSQLiteRestructure(int32_t Count)
      : FFolder(MakeBenchFolder("orvrestructure-sqlite")), FDatabase((FFolder / "bench.db").string()) {
    FDatabase.Exec("PRAGMA cache_size=-4096");
    FDatabase.Exec("CREATE TABLE Bench (RowID INTEGER PRIMARY KEY, ID INTEGER, Amount INTEGER, Label VARCHAR(80))");
    FDatabase.Exec("CREATE INDEX ByAmount ON Bench (Amount)");
    FDatabase.Exec("BEGIN");
    {
      TBenchStatement Insert(FDatabase, "INSERT INTO Bench (ID, Amount, Label) VALUES (?, ?, ?)");
      for (int32_t Index = 0; Index < Count; ++Index) {
        Insert.Bind(1, Index);
        Insert.Bind(2, AmountOf(Index));
        const std::string Label = Text(Index);
        Insert.Bind(3, std::string_view(Label));
        Insert.Step();
        Insert.Reset();
      }
    }
    FDatabase.Exec("COMMIT");
  }
  ~TSQLiteRestructure() { std::filesystem::remove_all(FFolder); }

  void Vacuum() { FDatabase.Exec("VACUUM"); }
  void Rebuild() {
    FDatabase.Exec("BEGIN");
    FDatabase.Exec(
        "CREATE TABLE BenchNew (RowID INTEGER PRIMARY KEY, ID INTEGER, Amount INTEGER, Label VARCHAR(80), Note "
        "VARCHAR(20) DEFAULT 'default')");
    FDatabase.Exec("INSERT INTO BenchNew (RowID, ID, Amount, Label) SELECT RowID, ID, Amount, Label FROM Bench");
    FDatabase.Exec("DROP TABLE Bench");
    FDatabase.Exec("ALTER TABLE BenchNew RENAME TO Bench");
    FDatabase.Exec("CREATE INDEX ByAmount ON Bench (Amount)");
    FDatabase.Exec("COMMIT");
  }

 private:
  std::filesystem::path FFolder;
  TBenchSQLite FDatabase;
};

template <typename TEngineStep, typename TSQLiteStep>
void Restructure(benchmark::State& State, bool Added, TEngineStep EngineStep, TSQLiteStep SQLiteStep) {
  const int32_t Count = BenchRowCount();
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      TEngineRestructure Engine(Count, Added);
      State.ResumeTiming();
      EngineNanos = TimeNanos([&] { EngineStep(Engine); });
      State.PauseTiming();
    }
    {
      TSQLiteRestructure SQLite(Count);
      SQLiteNanos = TimeNanos([&] { SQLiteStep(SQLite); });
    }
    State.ResumeTiming();
  }
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, Count);
}

void BM_OptimizeBesideVacuum(benchmark::State& State) {
  Restructure(
      State, false, [](TEngineRestructure& Engine) { Engine.Optimize(); },
      [](TSQLiteRestructure& SQLite) { SQLite.Vacuum(); });
}

void BM_AddColumnBesideTableRebuild(benchmark::State& State) {
  Restructure(
      State, true, [](TEngineRestructure& Engine) { Engine.AlterRows(); },
      [](TSQLiteRestructure& SQLite) { SQLite.Rebuild(); });
}

BENCHMARK(BM_OptimizeBesideVacuum)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_AddColumnBesideTableRebuild)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
