// A million rows (an Integer ID, a unique Integer Amount that is a fixed
// shuffle of 1 .. a million, and an 80-character VarChar Label) read
// through the indexed local cursor in the order of the index on Amount,
// beside SQLite over the same rows and index on the same disk: a scan of
// every row in index order against "SELECT ... ORDER BY Amount" read to
// its end, and 100,000 random Find calls on Amount, each reading its row,
// against the same number of indexed point lookups. SQLite's page cache is
// the engine's row and index buffers summed. Each case reports
// EngineToSQLite, the engine's time over SQLite's for the same work in the
// same run; the cases are repeated and report medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchdatabase.h"
#include "bench/orvbenchrowstore.h"
#include "bench/orvbenchsqlite.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "exec/orvindexcursor.h"
#include "storage/orvindexnav.h"

namespace orv::bench {
namespace {

constexpr int32_t AmountColumn = StoreValueColumn;
constexpr int32_t LabelColumn = StoreLabelColumn;
// The only index: Amount's.
constexpr int32_t AmountIndex = 0;
constexpr int32_t Finds = 100000;

int32_t RowTotal() {
  static const int32_t Count = BenchRowCount();
  return Count;
}

// Amount of the row with ID Id (1-based): index order is far from the
// physical order.
int32_t AmountOf(int32_t Id) {
  static const std::vector<int32_t> Amounts = [] {
    std::vector<int32_t> Values(static_cast<size_t>(RowTotal()));
    std::iota(Values.begin(), Values.end(), 1);
    std::shuffle(Values.begin(), Values.end(), std::mt19937(55));
    return Values;
  }();
  return Amounts[static_cast<size_t>(Id - 1)];
}

// The amounts to find, the same in every run and for both stores.
const std::vector<int32_t>& FindAmounts() {
  static const std::vector<int32_t> Amounts = [] {
    std::mt19937 Random(104);
    std::vector<int32_t> Values;
    for (int32_t At = 0; At < Finds; ++At) Values.push_back(static_cast<int32_t>(Random() % RowTotal()) + 1);
    return Values;
  }();
  return Amounts;
}

class TEngineStore : public TBenchRowStore<TBenchDatabase> {
 public:
  TEngineStore() : TBenchRowStore("orvindexed", u"Amount", itUnique, RowTotal(), AmountOf) {}

  // A cursor in Amount's order, as a table opened for a client is.
  std::unique_ptr<TORVIndexedLocalCursor> NewCursor() {
    auto Cursor = std::make_unique<TORVIndexedLocalCursor>(ManagerForCursor(), u"c", true, false);
    Cursor->MapDefaultTableColumns();
    Cursor->SetActiveIndex(AmountIndex);
    return Cursor;
  }
};

class TSQLiteStore : public TBenchRowSQLite {
 public:
  explicit TSQLiteStore(int64_t CacheBytes)
      : TBenchRowSQLite("orvindexed-sqlite", "Amount", true, CacheBytes, RowTotal(), AmountOf) {}
};

struct TStores {
  TStores() : SQLite(Engine.CacheBytes()) {}
  TEngineStore Engine;
  TSQLiteStore SQLite;
};

TStores& Stores() { return BenchStores<TStores>(); }

// Sum of what a row read gives, so that no read is optimised away.
int64_t RowWeight(TORVCursorRow& Row) {
  return Row.GetValues()->GetItems(AmountColumn)->GetAsInteger() +
         static_cast<int64_t>(Row.GetValues()->GetItems(LabelColumn)->GetAsString().size());
}

// Every row in Amount's order; the rows read, or -1 when out of order.
int64_t ScanInIndexOrder(TEngineStore& Store) {
  auto Cursor = Store.NewCursor();
  auto Row = Cursor->CreateRow(true);
  int64_t Read = 0;
  int64_t Sum = 0;
  int32_t Last = 0;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    const int32_t Amount = Row->GetValues()->GetItems(AmountColumn)->GetAsInteger();
    if (Amount <= Last) return -1;
    Last = Amount;
    Sum += RowWeight(*Row);
    ++Read;
  }
  benchmark::DoNotOptimize(Sum);
  return Read;
}

int64_t SelectInIndexOrder(TBenchSQLite& Database) {
  TBenchStatement Select(Database, "SELECT ID, Amount, Label FROM Bench ORDER BY Amount");
  int64_t Read = 0;
  int64_t Sum = 0;
  while (Select.Step()) {
    Sum += Select.ColumnInt(1) + static_cast<int64_t>(Select.ColumnText(2).size());
    ++Read;
  }
  benchmark::DoNotOptimize(Sum);
  return Read;
}

// Each amount found exactly and its row read; the rows found.
int64_t FindAtRandom(TEngineStore& Store) {
  auto Cursor = Store.NewCursor();
  auto Row = Cursor->CreateRow(true);
  TORVContainedIndexKeyValues Key(Cursor->GetCharacterSet(), Cursor->GetIndexes()->GetIndex(AmountIndex));
  int64_t Found = 0;
  int64_t Sum = 0;
  for (int32_t Amount : FindAmounts()) {
    Key.GetItems(0)->SetAsInteger(Amount);
    Key.SetRowID(0);
    if (!Cursor->Find(Key, false, false)) continue;
    Cursor->GetCurrentRow(*Row, false);
    Sum += RowWeight(*Row);
    ++Found;
  }
  benchmark::DoNotOptimize(Sum);
  return Found;
}

int64_t LookUpAtRandom(TBenchSQLite& Database) {
  TBenchStatement Select(Database, "SELECT ID, Amount, Label FROM Bench WHERE Amount = ?");
  int64_t Found = 0;
  int64_t Sum = 0;
  for (int32_t Amount : FindAmounts()) {
    Select.Bind(1, Amount);
    if (Select.Step()) {
      Sum += Select.ColumnInt(1) + static_cast<int64_t>(Select.ColumnText(2).size());
      ++Found;
    }
    Select.Reset();
  }
  benchmark::DoNotOptimize(Sum);
  return Found;
}

void BM_IndexOrderScan(benchmark::State& State) {
  TStores& Both = Stores();
  int64_t EngineRows = 0;
  int64_t SQLiteRows = 0;
  RunAgainstSQLite(
      State, RowTotal(), [&] { EngineRows = ScanInIndexOrder(Both.Engine); },
      [&] { SQLiteRows = SelectInIndexOrder(Both.SQLite.Database()); });
  if (EngineRows != SQLiteRows) State.SkipWithError("the engine and SQLite read different rows");
}

void BM_RandomFind(benchmark::State& State) {
  TStores& Both = Stores();
  int64_t EngineRows = 0;
  int64_t SQLiteRows = 0;
  RunAgainstSQLite(
      State, Finds, [&] { EngineRows = FindAtRandom(Both.Engine); },
      [&] { SQLiteRows = LookUpAtRandom(Both.SQLite.Database()); });
  if (EngineRows != SQLiteRows || EngineRows != Finds)
    State.SkipWithError("the engine and SQLite found different rows");
}

BENCHMARK(BM_IndexOrderScan)->Apply(RepeatedAgainstSQLite);
BENCHMARK(BM_RandomFind)->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench
