// A filter over a million rows (an Integer ID, an Integer X that is a
// shuffle of 1 .. a million with an index on it, and an 80-character
// VarChar Label) beside SQLite over the same rows and index on the same
// disk: activating "X BETWEEN a AND b" for 1 % and 10 % of the rows, through
// the index and by a scan of the rows that the filter is forced to, then
// walking the filtered cursor with GetCurrentRow, against SQLite's
// "SELECT ... WHERE X BETWEEN ? AND ?" read to its end. SQLite's page cache
// is the engine's row and index buffers summed. Each case reports
// EngineToSQLite, the engine's time over SQLite's for the same work in the
// same run; the cases are repeated and report medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvcontainedvalue.h"
#include "core/orvlocktype.h"
#include "eval/orveval.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "sql/orvexprtoken.h"
#include "storage/orvindexmgr.h"
#include "storage/orvrowsfile.h"

namespace orv::bench {
namespace {

constexpr int32_t XColumn = StoreValueColumn;
constexpr int32_t LabelColumn = StoreLabelColumn;

int32_t Rows() {
  static const int32_t Count = BenchRowCount();
  return Count;
}

// X of row Index: a fixed shuffle, so that a range of X is spread over the
// whole rows file.
const std::vector<int32_t>& XValues() {
  static const std::vector<int32_t> Values = [] {
    std::vector<int32_t> Shuffled(static_cast<size_t>(Rows()));
    std::iota(Shuffled.begin(), Shuffled.end(), 1);
    std::shuffle(Shuffled.begin(), Shuffled.end(), std::mt19937(54));
    return Shuffled;
  }();
  return Values;
}

// A session's database whose filters evaluate through a plain evaluator,
// a row's column references bound to its values by position.
class TFilterDatabase : public TBenchDatabase {
 public:
  using TBenchDatabase::TBenchDatabase;
  TORVExprEvaluator& GetEvaluator() override { return FEvaluator; }
  void NewContext() override {}
  void EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) override {
    for (TORVExprToken* Column : FColumns) {
      FEvaluator.GetValue(Column);
      Column->FValue->Assign(*Values.GetItems(Column->FPosition));
    }
    FEvaluator.Evaluate(Tokens);
    Value.Assign(*Tokens->FValue);
  }
  std::vector<TORVExprToken*> FColumns;

 private:
  TORVExprEvaluator FEvaluator{CharacterSetAnsi};
};

// "X BETWEEN Low AND High" as a query's compiled condition.
class TBetween {
 public:
  TBetween(int32_t Low, int32_t High) {
    Root = new TORVExprToken;
    Root->FTokenType = ttEXTBINARY;
    Root->FTokenOperator = toBETWEEN;
    Root->FDataType = dtBoolean;
    Column = new TORVExprToken;
    Column->FTokenType = ttCOLUMNREF;
    Column->FName = u"X";
    Column->FPosition = XColumn;
    Column->FDataType = dtInteger;
    Root->AddArgument(Column);
    Root->AddArgument(Parameter(Low));
    Root->AddArgument(Parameter(High));
  }
  ~TBetween() { FreeTokens(Root); }
  TBetween(const TBetween&) = delete;
  TBetween& operator=(const TBetween&) = delete;

  TORVExprToken* Root;
  TORVExprToken* Column;

 private:
  static TORVExprToken* Parameter(int32_t Value) {
    auto* Token = new TORVExprToken;
    Token->FTokenType = ttDYNPARAMREF;
    Token->FDataType = dtInteger;
    auto Bound = std::make_unique<TORVContainedValue>(CharacterSetAnsi);
    Bound->SetDataType(dtInteger);
    Bound->SetAsInteger(Value);
    Token->FValue = std::move(Bound);
    return Token;
  }
};

class TEngineStore : public TBenchRowStore<TFilterDatabase> {
 public:
  TEngineStore()
      : TBenchRowStore("orvfilter", u"X", itIndex, Rows(), [](int32_t Id) { return XValues()[static_cast<size_t>(Id - 1)]; }) {}

  std::unique_ptr<TORVLocalCursor> NewCursor() {
    return std::make_unique<TORVLocalCursor>(ManagerForCursor(), u"c", true, false);
  }
};

class TSQLiteStore : public TBenchRowSQLite {
 public:
  explicit TSQLiteStore(int64_t CacheBytes)
      : TBenchRowSQLite("orvfilter-sqlite", "X", false, CacheBytes, Rows(),
                        [](int32_t Id) { return XValues()[static_cast<size_t>(Id - 1)]; }) {}
};

struct TStores {
  TStores() : SQLite(Engine.CacheBytes()) {}
  TEngineStore Engine;
  TSQLiteStore SQLite;
};

TStores& Stores() { return BenchStores<TStores>(); }

// Activates the filter on a fresh cursor (no cached bitmap) and reads every
// row it lets through; the rows read.
int64_t FilterAndWalk(TEngineStore& Store, int32_t Low, int32_t High, bool ForceScan) {
  TBetween Condition(Low, High);
  Store.Database->FColumns = {Condition.Column};
  auto Cursor = Store.NewCursor();
  // A threshold of 0 gives up the index for any row count: a scan.
  TORVQueryFilter* Filter =
      Cursor->CreateQueryFilter(Condition.Root, false, true, true, ForceScan ? 0.0 : 1.0, false, nullptr, true);
  if (!Cursor->ActivateQueryFilter(Filter->GetHandle(), false)) std::abort();
  auto Row = Cursor->CreateRow(true);
  int64_t Read = 0;
  int64_t Sum = 0;
  for (Cursor->First(); Cursor->GetRowNumber() != 0;) {
    Cursor->GetCurrentRow(*Row, false);
    Sum += Row->GetValues()->GetItems(XColumn)->GetAsInteger() +
           static_cast<int64_t>(Row->GetValues()->GetItems(LabelColumn)->GetAsString().size());
    ++Read;
    const int32_t Before = Cursor->GetRowNumber();
    Cursor->Next();
    if (Cursor->GetRowNumber() == Before) break;
  }
  benchmark::DoNotOptimize(Sum);
  Cursor.reset();
  return Read;
}

int64_t SelectBetween(TBenchSQLite& Database, int32_t Low, int32_t High) {
  TBenchStatement Select(Database, "SELECT ID, X, Label FROM Bench WHERE X BETWEEN ? AND ?");
  Select.Bind(1, Low);
  Select.Bind(2, High);
  int64_t Read = 0;
  int64_t Sum = 0;
  while (Select.Step()) {
    Sum += Select.ColumnInt(1) + static_cast<int64_t>(Select.ColumnText(2).size());
    ++Read;
  }
  benchmark::DoNotOptimize(Sum);
  return Read;
}

void BM_FilterBetween(benchmark::State& State) {
  TStores& Both = Stores();
  const int32_t Percent = static_cast<int32_t>(State.range(0));
  const bool ForceScan = State.range(1) != 0;
  const int32_t Low = Rows() / 3;
  const int32_t High = Low + static_cast<int32_t>(static_cast<int64_t>(Rows()) * Percent / 100) - 1;
  int64_t EngineRows = 0;
  int64_t SQLiteRows = 0;
  RunAgainstSQLite(
      State, High - Low + 1, [&] { EngineRows = FilterAndWalk(Both.Engine, Low, High, ForceScan); },
      [&] { SQLiteRows = SelectBetween(Both.SQLite.Database(), Low, High); });
  if (EngineRows != SQLiteRows) State.SkipWithError("the engine and SQLite read different row counts");
  State.SetLabel(ForceScan ? "forced scan" : "index");
}

BENCHMARK(BM_FilterBetween)
    ->ArgNames({"Percent", "Scan"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Apply(RepeatedAgainstSQLite);

}  // namespace
}  // namespace orv::bench

