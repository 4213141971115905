// One-row transactions through a local database beside SQLite's: each is
// StartTransaction on the table, one row inserted through its table
// manager and Commit, against BEGIN, INSERT and COMMIT on a SQLite file.
// Flushed commits stand against synchronous=FULL, unflushed ones against
// OFF. ORV_BENCH_TRANSACTIONS sets their number (10,000 by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchsession.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "core/orvtypefunc.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {
namespace {

// Each benchmark run builds a local database and a SQLite file in the same folder, then inserts
// the same numbered rows into both, one transaction per row. The count read here is the number of
// transactions in one pass of either side. A shared next ID moves on after each SQLite pass, and
// at the end it must equal the local table's row count.
int32_t TransactionCount() { return CountFromEnvironment("ORV_BENCH_TRANSACTIONS", 10000); }

// Positions in the row values, counted from zero and so one below the numbers given to
// AddBenchColumn: ID is 2 there and 1 here. Position 0 is the hidden __RowID, which the inserts
// never set. A change to the column order has to be made in both places.
constexpr int32_t IdColumn = 1;
constexpr int32_t AmountColumn = 2;
constexpr int32_t LabelColumn = 3;

// A session logged in on a configuration in a fresh folder, with the
// database d open and its table Bench (row ID, ID, Amount, Label) held open
// by its manager.
class TBenchLocalDatabase {
 public:
  TBenchLocalDatabase()
      : FBench("orv_bench_transaction") {
    FDatabase = &FBench.Database();

    TORVBaseTables& Tables = FDatabase->GetCatalog()->GetDefaultSchema()->GetBaseTables();
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
    Table->SetName(u"Bench");
    Table->SetInternalName(u"Bench");
    Table->SetLockSlot(1);
    Tables.Add(Table.get());
    // Released only after Add returns, so an exception from Add still frees the table; from here
    // on nothing in this class deletes it.
    TORVBaseTable* Added = Table.release();
    TORVColumns& Columns = Added->GetColumns();
    AddBenchColumn(Columns, u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
    AddBenchColumn(Columns, u"ID", 2, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Amount", 3, dtInteger, 0, 0);
    AddBenchColumn(Columns, u"Label", 4, dtCharacter, stVarChar, TextLength);
    Columns.SetupColumnInformation();
    Added->GrantDefaultPrivileges();

    FManager = static_cast<TORVTableManager*>(FDatabase->OpenTableManager(u"", u"Bench", false));
    FRow = FManager->CreateNewRow();
    FValues = std::make_unique<TORVRowsetRowValues>(FManager->RowsetManager(),
                                                    FDatabase->GetSessionSettings().GetCharacterSet());
  }
  // The values and the row go before the manager is closed, since the values were built on its
  // rowset manager. Left to the member destructors, both would outlive the Close call.
  ~TBenchLocalDatabase() {
    FValues.reset();
    FRow.reset();
    FManager->Close(false, true, true);
  }
  TBenchLocalDatabase(const TBenchLocalDatabase&) = delete;
  TBenchLocalDatabase& operator=(const TBenchLocalDatabase&) = delete;

  // Reuses the one row buffer and clears it before each insert, so nothing carries over from the
  // previous row. Index 12345 gives ID 12345, Amount 345 and Label "row". Flush reaches only the
  // commit.
  void InsertInTransaction(int32_t Index, bool Flush) {
    FDatabase->StartTransaction({u"Bench"}, -1);
    FRow->Initialize();
    FValues->SetRow(FRow.get());
    FValues->Clear();
    FValues->GetItems(IdColumn)->SetAsInteger(Index);
    FValues->GetItems(AmountColumn)->SetAsInteger(Index % 1000);
    FValues->GetItems(LabelColumn)->SetAsString(u"row");
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    FManager->InsertRow(*FValues, Number, Version, Counter, false);
    FDatabase->Commit(Flush, false);
  }
  const std::filesystem::path& Folder() const { return FBench.Folder(); }
  int32_t RowCount() { return FManager->GetRowCount(); }

 private:
  // Declared first and so destroyed last: the raw pointers below are obtained through this
  // session.
  TBenchLocalSession FBench;
  TORVLocalDatabaseManager* FDatabase = nullptr;
  TORVTableManager* FManager = nullptr;
  std::unique_ptr<TORVRowsetRow> FRow;
  std::unique_ptr<TORVRowsetRowValues> FValues;
};

void OneRowTransactions(benchmark::State& State, bool Flush) {
  const int32_t Count = TransactionCount();
  TBenchLocalDatabase Local;
  const std::string SQLiteFile = (Local.Folder() / "bench.db").string();
  TBenchSQLite SQLite(SQLiteFile);
  // Set before the first BEGIN, because SQLite does not change this setting inside a transaction.
  SQLite.Exec(Flush ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  SQLite.Exec("CREATE TABLE Bench (ID INTEGER, Amount INTEGER, Label VARCHAR(80))");
  // The statements are prepared once, outside the measured loops, and after the table exists,
  // which preparing the INSERT requires.
  TBenchStatement Begin(SQLite, "BEGIN");
  TBenchStatement Insert(SQLite, "INSERT INTO Bench (ID, Amount, Label) VALUES (?, ?, 'row')");
  TBenchStatement Commit(SQLite, "COMMIT");
  int32_t Next = 0;
  RunAgainstSQLite(
      State, Count,
      [&] {
        // Reads Next without moving it, so this pass must come before the SQLite pass that uses
        // the same IDs.
        for (int32_t I = 0; I < Count; ++I) Local.InsertInTransaction(Next + I, Flush);
      },
      [&] {
        for (int32_t I = 0; I < Count; ++I) {
          Begin.Step();
          Begin.Reset();
          Insert.Bind(1, Next + I);
          Insert.Bind(2, (Next + I) % 1000);
          Insert.Step();
          // SQLite refuses new bindings on a statement that has been stepped but not reset.
          Insert.Reset();
          Commit.Step();
          Commit.Reset();
        }
        // With a count of 10,000 the first passes write IDs 0 to 9,999 and the next ones start at
        // 10,000. The check below therefore holds only if both sides ran equally often.
        Next += Count;
      });
  // Every committed row is there.
  if (Local.RowCount() != Next) std::abort();
}

void BM_OneRowTransactionsFlushed(benchmark::State& State) { OneRowTransactions(State, true); }
void BM_OneRowTransactionsUnflushed(benchmark::State& State) { OneRowTransactions(State, false); }

BENCHMARK(BM_OneRowTransactionsFlushed)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_OneRowTransactionsUnflushed)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
