// The driver of a join: a smaller inner-join target drives only when its
// estimate is no worse, equal row counts keep the earlier table, tables
// that may not drive never do, an invalid order is turned back, and the
// passes go on until one changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "exec/orvjoinorder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

struct TModelTable {
  char Name;
  int64_t Rows;
  bool MayDrive;
  TORVJoinEstimate AsDriver;
};

// A FROM list whose tables carry their row counts and the estimates they
// give as drivers; making a table the driver exchanges it with the front,
// so that turning back to the old driver restores the order.
class TModelTables {
 public:
  using TTable = char;

  TModelTables(std::vector<TModelTable> Tables, std::set<char> InvalidDrivers)
      : FTables(std::move(Tables)), FInvalidDrivers(std::move(InvalidDrivers)) {
    for (const TModelTable& Table : FTables) FOrder.push_back(Table.Name);
  }

  int32_t GetTableCount() const { return static_cast<int32_t>(FOrder.size()); }
  char GetTable(int32_t Position) const { return FOrder[static_cast<size_t>(Position)]; }
  int64_t GetRowCount(char Table) const { return Find(Table).Rows; }
  bool GetMayDrive(char Table) const { return Find(Table).MayDrive; }
  TORVJoinEstimate Estimate(char Table) {
    // An estimate is always made of the table that drives at that moment.
    EXPECT_EQ(FOrder.front(), Table);
    return Find(Table).AsDriver;
  }
  void MakeDriver(char Table) {
    std::iter_swap(FOrder.begin(), std::find(FOrder.begin(), FOrder.end(), Table));
  }
  bool ValidateOrder() const { return FInvalidDrivers.count(FOrder.front()) == 0; }
  void KeepOrder() { ++FKept; }

  std::string Order() const { return {FOrder.begin(), FOrder.end()}; }
  int32_t Kept() const { return FKept; }

 private:
  const TModelTable& Find(char Name) const {
    return *std::find_if(FTables.begin(), FTables.end(), [&](const TModelTable& Table) { return Table.Name == Name; });
  }

  std::vector<TModelTable> FTables;
  std::set<char> FInvalidDrivers;
  std::vector<char> FOrder;
  int32_t FKept = 0;
};

constexpr TORVJoinEstimate Full{2, 0};
constexpr TORVJoinEstimate Partial{1, 0};
constexpr TORVJoinEstimate Scan{0, 0};

struct TDriverCase {
  const char* Shape;
  std::vector<TModelTable> Tables;
  std::set<char> InvalidDrivers;
  std::string ExpectedOrder;
  bool ExpectedReordered;
};

TEST(JoinOrder, DriverFollowsRowCountsAndEstimates) {
  const std::vector<TDriverCase> Cases = {
      {"smaller second table with an equal estimate drives",
       {{'A', 100, false, Full}, {'B', 10, true, Full}, {'C', 50, true, Full}}, {}, "BAC", true},
      {"smaller second table with a lower type stays; the third is tried next",
       {{'A', 100, false, Full}, {'B', 10, true, Partial}, {'C', 50, true, Full}}, {}, "CBA", true},
      {"no candidate with an estimate as good keeps the declared order",
       {{'A', 100, false, Partial}, {'B', 10, true, Scan}, {'C', 50, true, Scan}}, {}, "ABC", false},
      {"a greater count of combinations keeps the first table",
       {{'A', 100, false, {2, 500}}, {'B', 10, true, {2, 501}}, {'C', 50, true, {2, 500}}}, {}, "CBA", true},
      {"equal row counts keep the first table",
       {{'A', 10, false, Scan}, {'B', 10, true, Full}, {'C', 10, true, Full}}, {}, "ABC", false},
      {"a table that may not drive never does, however small",
       {{'A', 100, false, Scan}, {'B', 1, false, Full}, {'C', 2, false, Full}}, {}, "ABC", false},
      {"an order the joins cannot take is turned back",
       {{'A', 100, false, Full}, {'B', 10, true, Full}, {'C', 50, true, Full}}, {'B'}, "CBA", true},
      {"each pass starts again from the new driver",
       {{'A', 100, false, Full}, {'B', 50, true, Full}, {'C', 10, true, Full}}, {}, "CAB", true},
      {"a lower estimate type lets the driver go",
       {{'A', 100, false, Scan}, {'B', 50, true, Partial}}, {}, "BA", true},
      {"one table has nothing to order", {{'A', 100, false, Full}}, {}, "A", false},
  };
  for (const TDriverCase& Case : Cases) {
    SCOPED_TRACE(Case.Shape);
    TModelTables Tables(Case.Tables, Case.InvalidDrivers);
    EXPECT_EQ(ChooseJoinDriver(Tables), Case.ExpectedReordered);
    EXPECT_EQ(Tables.Order(), Case.ExpectedOrder);
    EXPECT_EQ(Tables.Kept() > 0, Case.ExpectedReordered);
  }
}

// Over random FROM lists: the driver is the first table or one that may
// drive, never has more rows than the first, has an estimate no worse
// than the first's, and a second choice over the result changes nothing.
TEST(JoinOrder, RandomListsSettleOnANoWorseDriver) {
  const uint32_t Seed = test::TestSeed(5611);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  for (int Round = 0; Round < 500; ++Round) {
    std::vector<TModelTable> Tables;
    const int32_t Count = 1 + static_cast<int32_t>(Random() % 6);
    for (int32_t I = 0; I < Count; ++I) {
      const TORVJoinEstimate Estimate{static_cast<int32_t>(Random() % 3), static_cast<int64_t>(Random() % 4) * 100};
      Tables.push_back({static_cast<char>('A' + I), static_cast<int64_t>(Random() % 8), I > 0 && Random() % 4 != 0,
                        Estimate});
    }
    std::set<char> Invalid;
    for (const TModelTable& Table : Tables)
      if (Random() % 5 == 0) Invalid.insert(Table.Name);
    SCOPED_TRACE("round " + std::to_string(Round));
    TModelTables Model(Tables, Invalid);
    const bool Reordered = ChooseJoinDriver(Model);
    const char Driver = Model.Order().front();
    const TModelTable& Chosen = Tables[static_cast<size_t>(Driver - 'A')];
    EXPECT_EQ(Reordered, Driver != 'A');
    if (Driver != 'A') {
      EXPECT_TRUE(Chosen.MayDrive);
      EXPECT_LT(Chosen.Rows, Tables[0].Rows);
      EXPECT_TRUE(JoinEstimateNoWorse(Chosen.AsDriver, Tables[0].AsDriver));
      EXPECT_EQ(Invalid.count(Driver), 0u);
    }
    const std::string Settled = Model.Order();
    EXPECT_FALSE(ChooseJoinDriver(Model));
    EXPECT_EQ(Model.Order(), Settled);
  }
}

}  // namespace
}  // namespace orv
