// A table of five columns (an Integer ID and Amount, a Float Price, a
// 10-character Code and an 80-character Label) imported from and exported
// to a delimited file of a million rows, beside SQLite doing the same work
// in the same run: the same file read line by line, its fields split and
// inserted through one prepared INSERT in one transaction, and every row
// selected and written in the same delimited form. Each import fills a
// fresh table of each side; the exports read a table loaded once. Each
// case reports EngineToSQLite, the engine's time over SQLite's; the cases
// are repeated and report medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvtextformat.h"
#include "sql/orvstmtslots.h"
#include "storage/orvfilemgr.h"

namespace orv::bench {
namespace {

constexpr int32_t CodeLength = 10;
constexpr int32_t LabelLength = 80;

// The line of row Index: text quoted, a price with decimals that a double
// holds exactly.
std::string BenchLine(int32_t Index) {
  static const char* const Cents[] = {"0", "25", "5", "75"};
  return std::to_string(Index) + "," + std::to_string(Index % 1000) + "," + std::to_string(Index % 5000) + "." +
         Cents[Index % 4] + ",\"C" + std::to_string(Index % 100000) + "\",\"" + BenchText(Index) + "\"\r\n";
}

// The lines of File.
int64_t LineCount(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  int64_t Count = 0;
  for (std::string Line; std::getline(In, Line);) ++Count;
  return Count;
}

TORVTextFormatOptions DelimitedOptions() {
  TORVTextFormatOptions Options;
  Options.Format = ImportFormatDelimited;
  Options.Encoding = ImportEncodingANSI;
  Options.DelimiterChar = u',';
  Options.QuoteChar = u'"';
  Options.DateFormatStr = u"yyyy-mm-dd";
  Options.TimeFormatStr = u"hh:mm:ss";
  Options.AMStr = u"AM";
  Options.PMStr = u"PM";
  Options.DecimalChar = u'.';
  Options.TrueStr = u"True";
  Options.FalseStr = u"False";
  return Options;
}

// One engine table of the five columns in a folder of its own, files
// shared with other sessions as a database's are, and a cursor over it.
class TEngineTable {
 public:
  TEngineTable() : FFolder(MakeBenchFolder("orvimport-engine")) {
    FFiles.Initialize();
    FTable.SetName(u"Bench");
    FTable.SetInternalName(u"Bench");
    FTable.SetLockSlot(1);
    TORVColumns& Columns = FTable.GetColumns();
    AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
    AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Amount", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Price", 4, dtFloat, 0, 0);
    AddBenchColumn(Columns, u"Code", 5, dtCharacter, stVarChar, CodeLength);
    AddBenchColumn(Columns, u"Label", 6, dtCharacter, stVarChar, LabelLength);
    Columns.SetupColumnInformation();
    FDatabase = std::make_unique<TBenchDatabase>(&FFiles, FFolder);
    FManager = std::make_unique<TORVTableManager>(FDatabase.get(), &FTable);
    FManager->LockObject(ltShared);
    FManager->Open(false);
    FManager->Open(false);
    FCursor = std::make_unique<TORVLocalCursor>(FManager.get(), u"c", false, false);
  }
  ~TEngineTable() {
    FCursor->Destroy();
    FCursor.reset();
    FManager->Close(true, false, false);
    FManager->UnlockObject(ltShared);
    FManager.reset();
    FDatabase.reset();
    std::filesystem::remove_all(FFolder);
  }

  void Import(const std::filesystem::path& File) {
    std::unique_ptr<TORVFileStream> Stream =
        FFiles.OpenFile(Utf8ToString(File.string()), TORVFileOptions{foReadOnly});
    if (!FCursor->ImportFrom(*Stream, u"bench.txt", DelimitedOptions())) std::abort();
    Stream->Close();
  }
  void Export(const std::filesystem::path& File) {
    std::unique_ptr<TORVFileStream> Stream =
        FFiles.CreateFile(Utf8ToString(File.string()), TORVFileOptions{foExclusive, foCreate});
    if (!FCursor->ExportTo(*Stream, u"bench.txt", DelimitedOptions())) std::abort();
    Stream->Close();
  }
  int32_t RowCount() { return FCursor->GetRowCount(); }

 private:
  std::filesystem::path FFolder;
  TSharedFiles FFiles;
  TORVBaseTable FTable;
  std::unique_ptr<TBenchDatabase> FDatabase;
  std::unique_ptr<TORVTableManager> FManager;
  std::unique_ptr<TORVLocalCursor> FCursor;
};

// The fields of one delimited line: a quoted field ends at its closing
// quote, a doubled quote inside gives one.
void SplitLine(std::string_view Line, std::vector<std::string>& Fields) {
  Fields.clear();
  size_t At = 0;
  while (At <= Line.size()) {
    std::string Field;
    if (At < Line.size() && Line[At] == '"') {
      for (++At; At < Line.size(); ++At) {
        if (Line[At] == '"') {
          if (At + 1 < Line.size() && Line[At + 1] == '"') {
            Field += '"';
            ++At;
            continue;
          }
          ++At;
          break;
        }
        Field += Line[At];
      }
    } else {
      while (At < Line.size() && Line[At] != ',') Field += Line[At++];
    }
    Fields.push_back(std::move(Field));
    if (At >= Line.size() || Line[At] != ',') break;
    ++At;
  }
}

std::string Quoted(std::string_view Text) {
  std::string Result = "\"";
  for (const char C : Text) {
    if (C == '"') Result += '"';
    Result += C;
  }
  return Result + "\"";
}

// One SQLite database of the five columns in a folder of its own.
class TSQLiteTable {
 public:
  TSQLiteTable() : FFolder(MakeBenchFolder("orvimport-sqlite")), FDatabase((FFolder / "bench.db").string()) {
    FDatabase.Exec(
        "CREATE TABLE Bench (ID INTEGER, Amount INTEGER, Price REAL, Code VARCHAR(10), Label VARCHAR(80))");
  }
  ~TSQLiteTable() { std::filesystem::remove_all(FFolder); }

  void Import(const std::filesystem::path& File) {
    std::ifstream In(File, std::ios::binary);
    std::string Line;
    std::vector<std::string> Fields;
    FDatabase.Exec("BEGIN");
    TBenchStatement Insert(FDatabase, "INSERT INTO Bench (ID, Amount, Price, Code, Label) VALUES (?, ?, ?, ?, ?)");
    while (std::getline(In, Line)) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.empty()) continue;
      SplitLine(Line, Fields);
      if (Fields.size() != 5) std::abort();
      Insert.Bind(1, std::stoll(Fields[0]));
      Insert.Bind(2, std::stoll(Fields[1]));
      if (sqlite3_bind_double(Insert.Handle(), 3, std::stod(Fields[2])) != SQLITE_OK) std::abort();
      Insert.Bind(4, Fields[3]);
      Insert.Bind(5, Fields[4]);
      Insert.Step();
      Insert.Reset();
    }
    FDatabase.Exec("COMMIT");
  }
  void Export(const std::filesystem::path& File) {
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    TBenchStatement Select(FDatabase, "SELECT ID, Amount, Price, Code, Label FROM Bench");
    std::string Line;
    while (Select.Step()) {
      Line = std::to_string(Select.ColumnInt(0));
      Line += ',';
      Line += std::to_string(Select.ColumnInt(1));
      Line += ',';
      Line += Select.ColumnText(2);
      Line += ',';
      Line += Quoted(Select.ColumnText(3));
      Line += ',';
      Line += Quoted(Select.ColumnText(4));
      Line += "\r\n";
      Out << Line;
    }
  }
  int64_t RowCount() {
    TBenchStatement Count(FDatabase, "SELECT COUNT(*) FROM Bench");
    if (!Count.Step()) std::abort();
    return Count.ColumnInt(0);
  }

 private:
  std::filesystem::path FFolder;
  TBenchSQLite FDatabase;
};

// The file both sides import, and a table of each side loaded from it for
// the exports.
struct TStores {
  TStores() : Folder(MakeBenchFolder("orvimport-files")), Rows(BenchRowCount()) {
    std::ofstream Out(Folder / "bench.txt", std::ios::binary | std::ios::trunc);
    for (int32_t Index = 1; Index <= Rows; ++Index) Out << BenchLine(Index);
    Out.close();
    Engine.Import(Folder / "bench.txt");
    SQLite.Import(Folder / "bench.txt");
    if (Engine.RowCount() != Rows || SQLite.RowCount() != Rows) std::abort();
  }
  ~TStores() { std::filesystem::remove_all(Folder); }
  std::filesystem::path Folder;
  int32_t Rows;
  TEngineTable Engine;
  TSQLiteTable SQLite;
};

TStores& Stores() { return BenchStores<TStores>(); }

void BM_ImportDelimited(benchmark::State& State) {
  TStores& Made = Stores();
  const std::filesystem::path File = Made.Folder / "bench.txt";
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      auto Engine = std::make_unique<TEngineTable>();
      State.ResumeTiming();
      EngineNanos = TimeNanos([&] { Engine->Import(File); });
      State.PauseTiming();
      if (Engine->RowCount() != Made.Rows) std::abort();
    }
    {
      TSQLiteTable SQLite;
      SQLiteNanos = TimeNanos([&] { SQLite.Import(File); });
      if (SQLite.RowCount() != Made.Rows) std::abort();
    }
    State.ResumeTiming();
  }
  ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, Made.Rows);
}

void BM_ExportDelimited(benchmark::State& State) {
  TStores& Made = Stores();
  const std::filesystem::path EngineFile = Made.Folder / "engine-out.txt";
  const std::filesystem::path SQLiteFile = Made.Folder / "sqlite-out.txt";
  RunAgainstSQLite(
      State, Made.Rows,
      [&] {
        std::filesystem::remove(EngineFile);
        Made.Engine.Export(EngineFile);
      },
      [&] { Made.SQLite.Export(SQLiteFile); });
  // Both wrote a line per row (their float texts may differ: 3 or 3.0).
  if (LineCount(EngineFile) != Made.Rows || LineCount(SQLiteFile) != Made.Rows) {
    std::fprintf(stderr, "an export wrote another number of lines than rows\n");
    std::abort();
  }
}

BENCHMARK(BM_ImportDelimited)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_ExportDelimited)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
