// The cursor stream over a million rows of five columns (an Integer ID and
// Amount, a BigInt Total, a Double Ratio and an 80-character VarChar
// Label) beside SQLite doing the same work: saving walks a local cursor
// into a memory stream against SQLite selecting every row and copying its
// values into a memory buffer; loading inserts the stream's rows into an
// empty table in one batch against SQLite reading the buffer back through
// one prepared INSERT in one transaction. Emptying the target tables is
// left out of the timing. Each case reports EngineToSQLite, the engine's
// time over SQLite's for the same work in the same run; the cases are
// repeated and report medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchrowstore.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {
namespace {

int64_t TotalOf(int32_t Index) { return static_cast<int64_t>(Index) * 1000003; }
double RatioOf(int32_t Index) { return Index / 7.0; }

// One engine table of the five columns in a folder of its own, filled
// with Rows rows.
class TEngineStore {
 public:
  TEngineStore(const std::string& Prefix, int32_t Rows) : FFolder(MakeBenchFolder(Prefix)) {
    FFiles.Initialize();
    FTable.SetName(u"Bench");
    FTable.SetInternalName(u"Bench");
    FTable.SetLockSlot(1);
    TORVColumns& Columns = FTable.GetColumns();
    AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
    AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Amount", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Total", 4, dtBigInt, 0, 0);
    AddBenchColumn(Columns, u"Ratio", 5, dtFloat, 0, 0);
    AddBenchColumn(Columns, u"Label", 6, dtCharacter, stVarChar, TextLength);
    Columns.SetupColumnInformation();
    FDatabase = std::make_unique<TBenchDatabase>(&FFiles, FFolder);
    FManager = std::make_unique<TORVTableManager>(FDatabase.get(), &FTable);
    FManager->LockObject(ltShared);
    FManager->Open(false);
    FillBenchRows(FTable, *FManager, Rows, [](TORVRowsetRowValues& Values, int32_t Id) {
      Values.GetItems(2)->SetAsInteger(Id % 1000);
      Values.GetItems(3)->SetAsLargeInt(TotalOf(Id));
      Values.GetItems(4)->SetAsDouble(RatioOf(Id));
      Values.GetItems(5)->SetAsString(Utf8ToString(BenchText(Id)));
    });
  }
  ~TEngineStore() {
    FManager->Close(true, false, false);
    FManager->UnlockObject(ltShared);
    FManager.reset();
    FDatabase.reset();
    std::filesystem::remove_all(FFolder);
  }

  // A cursor that takes over one more use of the manager.
  std::unique_ptr<TORVLocalCursor> NewCursor() {
    FManager->Open(false);
    auto Cursor = std::make_unique<TORVLocalCursor>(FManager.get(), u"c", false, false);
    Cursor->MapDefaultTableColumns();
    return Cursor;
  }

 private:
  std::filesystem::path FFolder;
  TSharedFiles FFiles;
  TORVBaseTable FTable;
  std::unique_ptr<TBenchDatabase> FDatabase;
  std::unique_ptr<TORVTableManager> FManager;
};

// SQLite's rows in a memory buffer: per row the two Integers and the
// BigInt as 8 bytes each, the Double's 8 bytes, and the Label as a 4-byte
// length and its bytes.
void Put(std::vector<uint8_t>& Buffer, const void* Data, size_t Size) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  Buffer.insert(Buffer.end(), Bytes, Bytes + Size);
}

template <typename T>
T Take(const std::vector<uint8_t>& Buffer, size_t& At) {
  T Value;
  std::memcpy(&Value, Buffer.data() + At, sizeof(T));
  At += sizeof(T);
  return Value;
}

class TSQLiteStore {
 public:
  explicit TSQLiteStore(int32_t Rows) : FFolder(MakeBenchFolder("orvstream-sqlite")), FDatabase((FFolder / "bench.db").string()) {
    for (const char* Table : {"Bench", "Target"}) {
      const std::string Create = std::string("CREATE TABLE ") + Table +
                                 " (RowID INTEGER PRIMARY KEY, ID INTEGER, Amount INTEGER, Total INTEGER, Ratio REAL, "
                                 "Label VARCHAR(80))";
      FDatabase.Exec(Create.c_str());
    }
    FDatabase.Exec("BEGIN");
    TBenchStatement Insert(FDatabase, "INSERT INTO Bench (ID, Amount, Total, Ratio, Label) VALUES (?, ?, ?, ?, ?)");
    for (int32_t Index = 1; Index <= Rows; ++Index) {
      const std::string Label = BenchText(Index);
      Insert.Bind(1, Index);
      Insert.Bind(2, Index % 1000);
      Insert.Bind(3, TotalOf(Index));
      if (sqlite3_bind_double(Insert.Handle(), 4, RatioOf(Index)) != SQLITE_OK) SQLiteFailed(FDatabase.Handle(), "bind");
      Insert.Bind(5, Label);
      Insert.Step();
      Insert.Reset();
    }
    FDatabase.Exec("COMMIT");
  }
  ~TSQLiteStore() { std::filesystem::remove_all(FFolder); }
  TBenchSQLite& Database() { return FDatabase; }

  // Every row of Bench into Buffer; the count of rows.
  int64_t Save(std::vector<uint8_t>& Buffer) {
    Buffer.clear();
    TBenchStatement Select(FDatabase, "SELECT ID, Amount, Total, Ratio, Label FROM Bench");
    int64_t Rows = 0;
    while (Select.Step()) {
      for (int Column = 0; Column < 3; ++Column) {
        const int64_t Value = Select.ColumnInt(Column);
        Put(Buffer, &Value, sizeof(Value));
      }
      const double Ratio = sqlite3_column_double(Select.Handle(), 3);
      Put(Buffer, &Ratio, sizeof(Ratio));
      const std::string_view Label = Select.ColumnText(4);
      const auto Length = static_cast<int32_t>(Label.size());
      Put(Buffer, &Length, sizeof(Length));
      Put(Buffer, Label.data(), Label.size());
      ++Rows;
    }
    return Rows;
  }

  // The rows of Buffer into Target in one transaction; the count of rows.
  int64_t Load(const std::vector<uint8_t>& Buffer) {
    FDatabase.Exec("BEGIN");
    TBenchStatement Insert(FDatabase, "INSERT INTO Target (ID, Amount, Total, Ratio, Label) VALUES (?, ?, ?, ?, ?)");
    int64_t Rows = 0;
    for (size_t At = 0; At < Buffer.size(); ++Rows) {
      for (int Column = 1; Column <= 3; ++Column) Insert.Bind(Column, Take<int64_t>(Buffer, At));
      if (sqlite3_bind_double(Insert.Handle(), 4, Take<double>(Buffer, At)) != SQLITE_OK)
        SQLiteFailed(FDatabase.Handle(), "bind");
      const auto Length = static_cast<size_t>(Take<int32_t>(Buffer, At));
      Insert.Bind(5, std::string_view(reinterpret_cast<const char*>(Buffer.data() + At), Length));
      At += Length;
      Insert.Step();
      Insert.Reset();
    }
    FDatabase.Exec("COMMIT");
    return Rows;
  }

 private:
  std::filesystem::path FFolder;
  TBenchSQLite FDatabase;
};

struct TStores {
  TStores()
      : Rows(BenchRowCount()),
        Source("orvstream-source", Rows),
        Target("orvstream-target", 0),
        SQLite(Rows),
        Saved(CharacterSetAnsi) {
    Saved.SetBlockSize(1 << 20);
    Source.NewCursor()->SaveToStream(Saved, false);
    SQLite.Save(Buffer);
  }
  int32_t Rows;
  TEngineStore Source;
  TEngineStore Target;
  TSQLiteStore SQLite;
  // Each side's rows as its save wrote them, which its load reads.
  TORVMemoryStream Saved;
  std::vector<uint8_t> Buffer;
};

TStores& Stores() { return BenchStores<TStores>(); }

// Each iteration prepares both sides untimed, then times Engine and
// SQLite.
template <typename TPrepare, typename TEngine, typename TSQLite>
void RunPrepared(benchmark::State& State, int64_t Count, TPrepare&& Prepare, TEngine&& Engine, TSQLite&& SQLite) {
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Prepare();
    State.ResumeTiming();
    EngineNanos = TimeNanos(Engine);
    State.PauseTiming();
    SQLiteNanos = TimeNanos(SQLite);
    State.ResumeTiming();
  }
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, Count);
}

void BM_StreamSave(benchmark::State& State) {
  TStores& Made = Stores();
  TORVMemoryStream Stream(CharacterSetAnsi);
  // Grown in steps of a megabyte, as SQLite's buffer grows by doubling.
  Stream.SetBlockSize(1 << 20);
  std::vector<uint8_t> Buffer;
  int64_t SQLiteRows = 0;
  RunPrepared(
      State, Made.Rows,
      [&] {
        Stream.SetSize(0);
        Buffer.clear();
      },
      [&] {
        auto Cursor = Made.Source.NewCursor();
        Cursor->SaveToStream(Stream, true);
        Cursor->Destroy();
      },
      [&] { SQLiteRows = Made.SQLite.Save(Buffer); });
  if (SQLiteRows != Made.Rows || Stream.GetSize() != Made.Saved.GetSize() + 4) std::abort();
  State.counters["StreamBytesPerRow"] = static_cast<double>(Stream.GetSize()) / Made.Rows;
}

void BM_StreamLoad(benchmark::State& State) {
  TStores& Made = Stores();
  int64_t EngineRows = 0;
  int64_t SQLiteRows = 0;
  RunPrepared(
      State, Made.Rows,
      [&] {
        auto Cursor = Made.Target.NewCursor();
        Cursor->Empty(true);
        Cursor->Destroy();
        Made.SQLite.Database().Exec("DELETE FROM Target");
      },
      [&] {
        auto Cursor = Made.Target.NewCursor();
        Made.Saved.SetPosition(0);
        Cursor->LoadFromStream(Made.Saved, 0);
        EngineRows = Cursor->GetRowCount();
        Cursor->Destroy();
      },
      [&] { SQLiteRows = Made.SQLite.Load(Made.Buffer); });
  if (EngineRows != Made.Rows || SQLiteRows != Made.Rows) std::abort();
}

BENCHMARK(BM_StreamSave)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_StreamLoad)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
