// The choice of the driver table of a join: the table whose rows are walked
// outermost. Kept apart from the token tree so that the rule can be held
// against a model: the query manager supplies the tree operations, a test
// supplies a table of row counts and estimates.
//
// The rule, pass by pass: walking the FROM tables after the first, the
// candidate is the latest inner-join target with strictly fewer rows than
// the smallest seen so far; it is tried as the driver and kept when its
// estimate is no worse than the current driver's (count not greater, type
// not lower) and the new order is valid. A kept candidate starts a new pass;
// as each kept candidate has strictly fewer rows than the driver it
// replaces, the passes end.
#pragma once

#include <cstdint>

namespace orv {

// What a driver costs: the optimization type of its join tree (0 row scan,
// 1 partly, 2 fully index-served) and the estimated count of row
// combinations (0 without cost optimization).
struct TORVJoinEstimate {
  int32_t FOptimizeType = 0;
  int64_t FOptimizeCount = 0;
};

// Whether Candidate may replace Current as the driver.
inline bool JoinEstimateNoWorse(const TORVJoinEstimate& Candidate, const TORVJoinEstimate& Current) {
  return Candidate.FOptimizeCount <= Current.FOptimizeCount && Candidate.FOptimizeType >= Current.FOptimizeType;
}

// TTables provides, over a handle type TTables::TTable:
//   int32_t GetTableCount(); TTable GetTable(int32_t Position) (the FROM
//   order as it stands); int64_t GetRowCount(TTable);
//   bool GetMayDrive(TTable) (an inner-join target not reached through an
//   outer join); TORVJoinEstimate Estimate(TTable) (the estimates with
//   that table as driver); void MakeDriver(TTable) (turns the joins so
//   that the table is their root, table positions without joins);
//   bool ValidateOrder(); void KeepOrder() (table and join positions).
// Answers whether the order changed.
template <class TTables>
bool ChooseJoinDriver(TTables& Tables) {
  bool Reordered = false;
  bool Changed = Tables.GetTableCount() > 1;
  while (Changed) {
    Changed = false;
    const auto First = Tables.GetTable(0);
    auto Candidate = First;
    auto Previous = First;
    int64_t Smallest = Tables.GetRowCount(Candidate);
    for (int32_t Position = 1; Position < Tables.GetTableCount() && !Changed; ++Position) {
      const auto Table = Tables.GetTable(Position);
      // The row count first: GetMayDrive walks the joins, and a table
      // with no fewer rows is no candidate whatever it answers.
      if (Tables.GetRowCount(Table) < Smallest && Tables.GetMayDrive(Table)) {
        Previous = Candidate;
        Candidate = Table;
        Smallest = Tables.GetRowCount(Table);
      }
      if (Candidate == First) continue;
      const TORVJoinEstimate Current = Tables.Estimate(Previous);
      Tables.MakeDriver(Candidate);
      const TORVJoinEstimate Tried = Tables.Estimate(Candidate);
      if (JoinEstimateNoWorse(Tried, Current) && Tables.ValidateOrder()) {
        Tables.KeepOrder();
        Reordered = true;
        Changed = true;
      } else {
        Tables.MakeDriver(Previous);
        Candidate = Previous;
        Smallest = Tables.GetRowCount(Previous);
      }
    }
  }
  return Reordered;
}

}  // namespace orv
