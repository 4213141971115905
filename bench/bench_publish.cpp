// What logging the changes of a published table costs: 1,000,000 inserts
// and 200,000 updates by primary key in one transaction, into the table
// published (each change logs one record), the same table unpublished, and
// SQLite whose AFTER INSERT and AFTER UPDATE triggers write a change-log
// table, all with unflushed writes (SQLite's synchronous OFF). Reported as
// PublishedToUnpublished and PublishedToSQLite, medians over repeated
// runs. ORV_BENCH_ROWS sets the insert count; updates are a fifth of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvtypefunc.h"
#include "eval/orvtablemgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {
namespace {

constexpr int32_t IDColumn = 1;
constexpr int32_t AmountColumn = 2;
constexpr int32_t LabelColumn = 3;

// The table Bench (row ID, ID primary key, Amount, Label), published or
// not, and its manager in a fresh folder.
class TPublishUse {
 public:
  explicit TPublishUse(bool Published) : FFolder(MakeBenchFolder(Published ? "orvpublish" : "orvunpublished")) {
    FFiles.Initialize();
    FTable.SetName(u"Bench");
    FTable.SetInternalName(u"Bench");
    FTable.SetLockSlot(1);
    TORVColumns& Columns = FTable.GetColumns();
    AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
    AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Amount", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Label", 4, dtCharacter, stVarChar, TextLength);
    Columns.SetupColumnInformation();
    AddBenchIndex(FTable, u"ByID", itPrimaryKey, IDColumn);
    if (Published) {
      FTable.SetIsPublished(true);
      FTable.ResetPublishID();
      FTable.SetPublishType(0);
    }
    FDatabase = std::make_unique<TBenchDatabase>(&FFiles, FFolder);
    FManager = std::make_unique<TORVTableManager>(FDatabase.get(), &FTable);
    FManager->LockObject(ltShared);
    FManager->Open(false);
    FRow = FManager->CreateNewRow();
    FValues = std::make_unique<TORVRowsetRowValues>(FManager->RowsetManager(), CharacterSetAnsi);
    FSearch = std::make_unique<TORVRowsetRowValues>(FManager->RowsetManager(), CharacterSetAnsi);
    FFound = FManager->CreateNewRow();
    FSearch->SetRow(FFound.get());
    FLabel = Utf8ToString(BenchText(0));
  }
  ~TPublishUse() {
    FValues.reset();
    FSearch.reset();
    FManager->Flush();
    FManager->Close(true, false, false);
    FManager->UnlockObject(ltShared);
    FManager.reset();
    FDatabase.reset();
    std::filesystem::remove_all(FFolder);
  }

  void Run(int32_t Inserts, int32_t Updates) {
    FTable.StartTransaction();
    FManager->StartTransaction(true);
    for (int32_t Index = 0; Index < Inserts; ++Index) Insert(Index);
    for (int32_t Index = 0; Index < Updates; ++Index) Update(Index * 5, Index);
    FManager->Commit(false);
    FTable.EndTransaction();
  }

 private:
  void Insert(int32_t Index) {
    FRow->Initialize();
    FValues->SetRow(FRow.get());
    FValues->Clear();
    FValues->GetItems(IDColumn)->SetAsInteger(Index);
    FValues->GetItems(AmountColumn)->SetAsInteger(Index);
    FValues->GetItems(LabelColumn)->SetAsString(FLabel);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    FManager->InsertRow(*FValues, Number, Version, Counter, false);
  }
  // The row of ID found through the primary key, locked and refreshed as a
  // statement finds it, with a new Amount.
  void Update(int32_t ID, int32_t Amount) {
    FSearch->GetItems(IDColumn)->SetAsInteger(ID);
    if (!FManager->GetRowForKey(*FRow, *FSearch, true, 0)) std::abort();
    const int32_t Number = FManager->GetIndexNavigator(0).GetRowNumber();
    FManager->LockAndRefresh(&FUser, Number, FRow->GetVersion(), FRow->GetUpdateCounter(), FRow->GetRowID(), true,
                             false, false);
    FValues->SetRow(FRow.get());
    FValues->GetItems(AmountColumn)->SetAsInteger(Amount);
    int32_t Counter = FRow->GetUpdateCounter();
    FManager->UpdateRow(*FValues, Number, FRow->GetVersion(), Counter);
    FManager->Unlock(Number);
  }

  std::filesystem::path FFolder;
  TSharedFiles FFiles;
  TORVBaseTable FTable;
  std::unique_ptr<TBenchDatabase> FDatabase;
  std::unique_ptr<TORVTableManager> FManager;
  std::unique_ptr<TORVRowsetRow> FRow;
  std::unique_ptr<TORVRowsetRow> FFound;
  std::unique_ptr<TORVRowsetRowValues> FValues;
  std::unique_ptr<TORVRowsetRowValues> FSearch;
  TORVBaseObject FUser;
  TORVString FLabel;
};

// SQLite's side: the same table, and triggers that log each change's row
// into a change-log table, as a published table logs its changes.
class TSQLiteLogUse {
 public:
  TSQLiteLogUse() : FFolder(MakeBenchFolder("orvpublish-sqlite")), FDatabase((FFolder / "bench.db").string()) {
    FDatabase.Exec("PRAGMA cache_size=-4096");
    FDatabase.Exec("CREATE TABLE Bench (ID INTEGER PRIMARY KEY, Amount INTEGER, Label VARCHAR(80))");
    FDatabase.Exec(
        "CREATE TABLE ChangeLog (Seq INTEGER PRIMARY KEY, Operation INTEGER, Stamp INTEGER, ID INTEGER, "
        "Amount INTEGER, Label VARCHAR(80))");
    FDatabase.Exec(
        "CREATE TRIGGER LogInsert AFTER INSERT ON Bench BEGIN INSERT INTO ChangeLog (Operation, Stamp, ID, Amount, "
        "Label) VALUES (1, unixepoch(), NEW.ID, NEW.Amount, NEW.Label); END");
    FDatabase.Exec(
        "CREATE TRIGGER LogUpdate AFTER UPDATE ON Bench BEGIN INSERT INTO ChangeLog (Operation, Stamp, ID, Amount) "
        "VALUES (2, unixepoch(), OLD.ID, NEW.Amount); END");
    FInsert = std::make_unique<TBenchStatement>(FDatabase, "INSERT INTO Bench (ID, Amount, Label) VALUES (?, ?, ?)");
    FUpdate = std::make_unique<TBenchStatement>(FDatabase, "UPDATE Bench SET Amount = ? WHERE ID = ?");
    FLabel = BenchText(0);
  }
  ~TSQLiteLogUse() {
    FInsert.reset();
    FUpdate.reset();
    std::filesystem::remove_all(FFolder);
  }

  void Run(int32_t Inserts, int32_t Updates) {
    FDatabase.Exec("BEGIN");
    for (int32_t Index = 0; Index < Inserts; ++Index) {
      FInsert->Bind(1, Index);
      FInsert->Bind(2, Index);
      FInsert->Bind(3, FLabel);
      FInsert->Step();
      FInsert->Reset();
    }
    for (int32_t Index = 0; Index < Updates; ++Index) {
      FUpdate->Bind(1, Index);
      FUpdate->Bind(2, Index * 5);
      FUpdate->Step();
      FUpdate->Reset();
    }
    FDatabase.Exec("COMMIT");
  }

 private:
  std::filesystem::path FFolder;
  TBenchSQLite FDatabase;
  std::unique_ptr<TBenchStatement> FInsert;
  std::unique_ptr<TBenchStatement> FUpdate;
  std::string FLabel;
};

// The three sides of one run, made fresh for it and released at exit at
// the latest.
struct TPublishStores {
  TPublishUse Published{true};
  TPublishUse Unpublished{false};
  TSQLiteLogUse SQLite;
};

void BM_PublishedInsertsAndUpdates(benchmark::State& State) {
  const int32_t Inserts = BenchRowCount();
  const int32_t Updates = Inserts / 5;
  double PublishedNanos = 0;
  double UnpublishedNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TPublishStores& Stores = BenchStores<TPublishStores>(true);
    State.ResumeTiming();
    PublishedNanos = TimeNanos([&] { Stores.Published.Run(Inserts, Updates); });
    State.PauseTiming();
    UnpublishedNanos = TimeNanos([&] { Stores.Unpublished.Run(Inserts, Updates); });
    SQLiteNanos = TimeNanos([&] { Stores.SQLite.Run(Inserts, Updates); });
    State.ResumeTiming();
  }
  const double Operations = static_cast<double>(Inserts) + Updates;
  State.counters["PublishedNsPerOp"] = PublishedNanos / Operations;
  State.counters["UnpublishedNsPerOp"] = UnpublishedNanos / Operations;
  State.counters["SQLiteNsPerOp"] = SQLiteNanos / Operations;
  State.counters["PublishedToUnpublished"] = UnpublishedNanos > 0 ? PublishedNanos / UnpublishedNanos : 0.0;
  State.counters["PublishedToSQLite"] = SQLiteNanos > 0 ? PublishedNanos / SQLiteNanos : 0.0;
}

BENCHMARK(BM_PublishedInsertsAndUpdates)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
