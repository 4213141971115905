// Inserts and appends through the index navigator: random changes, keys
// arriving in every order into small and large pages, appends in index
// order with their last-key check and kept page, and the first root's
// split, each index held against its model.

#include "storage/orvindexnav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/orvindexmgr.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindexnavtest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::AllKinds;
using test::IndexTree;
using test::TModel;
using test::TRow;

TEST_F(IndexTree, RandomChangesKeepEveryIndexInModelOrder) {
  Open(AllKinds);
  std::mt19937 Random(20261211);
  int32_t NextRowID = 1;
  int32_t NextNumber = 1;
  std::vector<int32_t> FreeNumbers;
  std::vector<int32_t> UsedU;
  auto NewU = [&]() {
    for (;;) {
      const int32_t U = static_cast<int32_t>(Random() % 100000);
      if (std::find(UsedU.begin(), UsedU.end(), U) == UsedU.end()) {
        UsedU.push_back(U);
        return U;
      }
    }
  };
  auto AnyNumber = [&]() {
    auto At = Rows.begin();
    std::advance(At, Random() % Rows.size());
    return At->first;
  };
  for (int32_t Batch = 0; Batch < 24; ++Batch) {
    for (int32_t Step = 0; Step < 40; ++Step) {
      const uint32_t Choice = Random() % 10;
      if (Rows.empty() || Choice < 6) {
        int32_t Number = NextNumber;
        if (!FreeNumbers.empty()) {
          Number = FreeNumbers.back();
          FreeNumbers.pop_back();
        } else {
          ++NextNumber;
        }
        // Few distinct values of d: their rows span several pages.
        InsertRow({NextRowID++, Number, NewU(), static_cast<int32_t>(Random() % 12)});
      } else if (Choice < 8) {
        // An update moves the row's keys: out, then in again.
        TRow Row = Rows.at(AnyNumber());
        DeleteRow(Row.Number);
        std::erase(UsedU, Row.U);
        Row.U = NewU();
        Row.D = static_cast<int32_t>(Random() % 12);
        InsertRow(Row);
      } else {
        const int32_t Number = AnyNumber();
        std::erase(UsedU, Rows.at(Number).U);
        DeleteRow(Number);
        FreeNumbers.push_back(Number);
      }
    }
    SCOPED_TRACE(Batch);
    CheckIndexes();
    if (HasFatalFailure()) return;
    File().Write(false);
    if (Batch % 8 == 7) Reopen();
  }
  EXPECT_GT(Depth(1), 2);

  // Deleting every row empties every index.
  std::vector<int32_t> Numbers;
  for (const auto& [Number, Row] : Rows) Numbers.push_back(Number);
  std::shuffle(Numbers.begin(), Numbers.end(), Random);
  for (size_t At = 0; At < Numbers.size(); ++At) {
    DeleteRow(Numbers[At]);
    if (At % 97 == 0) {
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  CheckIndexes();
  for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index) {
    File().SetIndexNumber(Index);
    EXPECT_EQ(File().GetRootNumber(), 0);
    EXPECT_EQ(File().GetInternalPages(), 0);
    EXPECT_EQ(File().GetInternalKeys(), 0);
    EXPECT_EQ(File().GetExternalPages(), 0);
    EXPECT_EQ(File().GetExternalKeys(), 0);
  }
  bool FoundChanges = false;
  EXPECT_FALSE(Nav(0).First(FoundChanges));
  EXPECT_TRUE(Nav(0).GetBoF());
  EXPECT_TRUE(Nav(0).GetEoF());
}

// Keys arriving in order, in reverse or at random, the d values cycling so
// that each value's rows end on a different page: inserts land at a page's
// end, its start and its middle, and every page splits. In rising runs, d
// rises in runs of equal values, now and then one a little lower: entries
// join the last key of the last page, follow it, or fall before it.
enum TArrival : int32_t { arAscending, arDescending, arRandom, arRisingRuns };

class IndexTreeArrival : public IndexTree, public testing::WithParamInterface<TArrival> {};

TEST_P(IndexTreeArrival, KeysKeepEveryIndexInModelOrder) {
  const TArrival Arrival = GetParam();
  Open(AllKinds);
  const uint32_t Seed = 20261213 + static_cast<uint32_t>(Arrival);
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 600;
  std::vector<int32_t> Us(Count);
  for (int32_t At = 0; At < Count; ++At) Us[static_cast<size_t>(At)] = Arrival == arDescending ? Count - At : At;
  if (Arrival == arRandom) std::shuffle(Us.begin(), Us.end(), Random);
  for (int32_t At = 0; At < Count; ++At) {
    const int32_t U = Us[static_cast<size_t>(At)];
    int32_t D = Arrival == arRandom ? static_cast<int32_t>(Random() % 9) : U % 9;
    if (Arrival == arRisingRuns) D = Random() % 5 == 0 ? std::max(At / 11 - 3, 0) : At / 11;
    InsertRow({At + 1, At + 1, U, D});
    if (At % 150 == 149) {
      SCOPED_TRACE(testing::Message() << "seed " << Seed << " after " << At + 1);
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(Depth(1), 2);
}

// Pages of a full size fill key by key, so that a page's list of key row
// counts grows many times before it splits; a repeated key is refused by
// the unique indexes without a change, and deletes between batches open
// room inside pages already filled.
TEST_P(IndexTreeArrival, LargePagesFilledKeyByKeyRefuseRepeatsAndKeepEveryIndexInModelOrder) {
  const TArrival Arrival = GetParam();
  Open(AllKinds, 4096);
  const uint32_t Seed = test::TestSeed(20261216 + static_cast<uint32_t>(Arrival));
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 2400;
  std::vector<int32_t> Us(Count);
  for (int32_t At = 0; At < Count; ++At) Us[static_cast<size_t>(At)] = Arrival == arDescending ? Count - At : At;
  if (Arrival == arRandom || Arrival == arRisingRuns) std::shuffle(Us.begin(), Us.end(), Random);
  if (Arrival == arRisingRuns)
    for (size_t At = 0; At + 40 <= Us.size(); At += 40) std::sort(Us.begin() + At, Us.begin() + At + 40);
  for (int32_t At = 0; At < Count; ++At) {
    const int32_t U = Us[static_cast<size_t>(At)];
    InsertRow({At + 1, At + 1, U, static_cast<int32_t>(Random() % 40)});
    if (Random() % 8 == 0) {
      // A key the unique indexes hold already, in the index's middle or at
      // its end, under a row of its own.
      auto Existing = Rows.begin();
      std::advance(Existing, Random() % Rows.size());
      const int32_t Repeated = Random() % 2 == 0 ? Existing->second.U : U;
      for (int32_t Index : {0, 2}) {
        File().SetIndexNumber(Index);
        const int32_t KeysBefore = File().GetExternalKeys();
        EXPECT_THROW(Nav(Index).Insert(Key(Index, Repeated, Count + At + 1)->Key, Count + At + 1),
                     EORVDuplicateKeyException)
            << "u " << Repeated;
        File().SetIndexNumber(Index);
        EXPECT_EQ(File().GetExternalKeys(), KeysBefore);
      }
    }
    if (At % 300 == 299) {
      for (int32_t Gone = 0; Gone < 25; ++Gone) {
        auto Victim = Rows.begin();
        std::advance(Victim, Random() % Rows.size());
        DeleteRow(Victim->first);
      }
      SCOPED_TRACE(testing::Message() << "after " << At + 1);
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(Depth(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, IndexTreeArrival, testing::Values(arAscending, arDescending, arRandom, arRisingRuns));

// Inserts mostly in index order take the short road to the last page; the
// mix sends some of them down the tree: a key below the last one, the last
// key's values again (joining its rows), a full last page that splits,
// the end of an index deleted (its last page merged away and reused by
// another index), and a cache dropped by a write and a new session.
TEST_F(IndexTree, AppendsInIndexOrderMixedWithFallBacksKeepEveryIndexInModelOrder) {
  Open(AllKinds);
  const uint32_t Seed = test::TestSeed(20261214);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  int32_t NextRowID = 1;
  int32_t NextNumber = 1;
  int32_t U = 0;
  int32_t D = 0;
  for (int32_t Step = 0; Step < 900; ++Step) {
    const uint32_t Choice = Random() % 20;
    if (Choice < 12) {
      // Rising u; d rises in runs of equal values.
      U += 1 + static_cast<int32_t>(Random() % 3);
      if (Random() % 4 == 0) ++D;
    } else if (Choice < 15) {
      // Below the last key of every index.
      U = std::max(U - 5, 0);
      while (std::any_of(Rows.begin(), Rows.end(), [&](const auto& Entry) { return Entry.second.U == U; })) ++U;
      D = std::max(D - 2, 0);
    } else if (Choice < 17 && !Rows.empty()) {
      // The end of each index goes: the highest rows, then go on from there.
      for (int32_t Gone = 0; Gone < 6 && !Rows.empty(); ++Gone) DeleteRow(std::prev(Rows.end())->first);
      continue;
    } else if (Choice == 17) {
      File().Write(false);
      if (Random() % 2 == 0) Reopen();
      continue;
    } else {
      U += 1;
    }
    while (std::any_of(Rows.begin(), Rows.end(), [&](const auto& Entry) { return Entry.second.U == U; })) ++U;
    InsertRow({NextRowID++, NextNumber++, U, D});
    if (Step % 300 == 299) {
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  CheckIndexes();
  EXPECT_GT(Depth(1), 2);
}

// A key that FollowsLastKey found past the index's last goes to the end of
// the last page through AppendFollowing only while the navigator has not
// changed the index since: an insert or a delete in between, or a key the
// check did not place there, sends it down the usual road. The index then
// holds the model's entries, on sound pages.
TEST_F(IndexTree, AppendFollowingTrustsTheLastKeyCheckOnlyUntilTheIndexChanges) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  const uint32_t Seed = test::TestSeed(20261215);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  auto Taken = [&](int32_t U) {
    return std::any_of(Rows.begin(), Rows.end(), [&](const auto& Entry) { return Entry.second.U == U; });
  };
  int32_t NextNumber = 1;
  int32_t U = 0;
  int32_t Appended = 0;
  for (int32_t Step = 0; Step < 600; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    U += 10;
    const TRow Row{NextNumber, NextNumber, U, 0};
    ++NextNumber;
    const bool Follows = Nav(0).FollowsLastKey(Key(0, U)->Key);
    const uint32_t Between = Random() % 6;
    bool Changed = false;
    if (Between == 0) {
      // A lower key, through the same navigator.
      int32_t Lower = U - 1 - static_cast<int32_t>(Random() % 40);
      while (Lower > 0 && Taken(Lower)) --Lower;
      if (Lower > 0) {
        InsertRow({NextNumber, NextNumber, Lower, 0});
        Changed = true;
      }
      ++NextNumber;
    } else if (Between == 1 && !Rows.empty()) {
      DeleteRow(std::prev(Rows.end())->first);
      Changed = true;
    }
    const bool Went = AppendFollowingOrInsert(Row);
    if (!Follows || Changed) {
      EXPECT_FALSE(Went);
    }
    if (Went) ++Appended;
    if (Step % 200 == 199) {
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  CheckIndexes();
  EXPECT_GT(Appended, 100);
  EXPECT_GT(Depth(0), 1);
}

// The last-key check of a one-number-column unique key answers from the
// last slot's number, in the index's own order: a key past the last one
// follows it, one equal to it or before it does not (a duplicate must
// still be searched for), ascending and descending, across zero. A key
// that follows goes to the page's end, and the index stays sound.
struct TLastKeyCase {
  const char* Name;
  bool Descending;
  // The candidate's distance past the last key, in the index's order.
  int32_t Past;
  // The check keeps the last page for the append.
  bool KeepPage;
};

std::ostream& operator<<(std::ostream& Stream, const TLastKeyCase& Case) { return Stream << Case.Name; }

class IndexTreeLastKey : public IndexTree, public testing::WithParamInterface<TLastKeyCase> {};

TEST_P(IndexTreeLastKey, TheLastKeyCheckOfANumberKeyFollowsTheIndexOrder) {
  const TLastKeyCase& Case = GetParam();
  Open({{u"ByU", itPrimaryKey, test::UColumn, Case.Descending}});
  const int32_t Step = Case.Descending ? -7 : 7;
  // Rising in the index's order from below zero to above it.
  int32_t Last = Case.Descending ? 150 : -150;
  int32_t Number = 1;
  for (; Number <= 40; ++Number, Last += Step) InsertRow({Number, Number, Last, 0});
  Last -= Step;
  const int32_t Candidate = Last + (Case.Descending ? -Case.Past : Case.Past);
  const bool Follows = Nav(0).FollowsLastKey(Key(0, Candidate)->Key, Case.KeepPage);
  EXPECT_EQ(Follows, Case.Past > 0) << Candidate;
  if (Models[0].count({Candidate, 0}) == 0) {
    EXPECT_EQ(AppendFollowingOrInsert({Number, Number, Candidate, 0}), Follows);
  } else {
    Nav(0).ReleaseAppendPage();
  }
  CheckIndexes();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexTreeLastKey,
    testing::Values(TLastKeyCase{"JustPast", false, 1, true}, TLastKeyCase{"FarPast", false, 100000, false},
                    TLastKeyCase{"Equal", false, 0, true}, TLastKeyCase{"JustBefore", false, -1, false},
                    TLastKeyCase{"FarBefore", false, -100000, true},
                    TLastKeyCase{"DescendingJustPast", true, 1, true},
                    TLastKeyCase{"DescendingEqual", true, 0, false},
                    TLastKeyCase{"DescendingJustBefore", true, -1, true},
                    TLastKeyCase{"DescendingFarPast", true, 70000, false}),
    [](const testing::TestParamInfo<TLastKeyCase>& Info) { return std::string(Info.param.Name); });

// A key check that keeps the last page it found the key past holds exactly
// that page until the append, which gives it back whether it went to the
// page's end or not; whatever came between (a change through the
// navigator, a release, the cache dropped under the held page) sends the
// append down the look-up road, so that no entry goes to a page the index
// no longer holds. The index then holds the model's entries, on sound
// pages, also in a new session.
struct TKeptCheckCase {
  const char* Name;
  // What happens between the check and the append.
  enum TBetween { Nothing, LowerInsert, LastDelete, Release, CacheDropped } Between;
  // Whether most appends still go to the page's end.
  bool MayAppend;
};

std::ostream& operator<<(std::ostream& Stream, const TKeptCheckCase& Case) { return Stream << Case.Name; }

class IndexTreeKeptCheck : public IndexTree, public testing::WithParamInterface<TKeptCheckCase> {};

TEST_P(IndexTreeKeptCheck, AKeptLastKeyCheckHoldsItsPageUntilTheAppendAndNeverAppendsToAPageTheIndexLost) {
  const TKeptCheckCase& Case = GetParam();
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  int32_t NextNumber = 1;
  int32_t U = 0;
  int32_t Appended = 0;
  int32_t Checked = 0;
  for (int32_t Step = 0; Step < 300; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    U += 10;
    const TRow Row{NextNumber, NextNumber, U, 0};
    ++NextNumber;
    // Every other step the file is written, so that a drop of the cache
    // reads back what the index holds.
    if (Step % 2 == 0) File().Write(false);
    const bool Follows = Nav(0).FollowsLastKey(Key(0, U)->Key, true);
    EXPECT_EQ(File().GetHeldCount(), Follows ? 1 : 0);
    if (Follows) ++Checked;
    bool Changed = false;
    switch (Case.Between) {
      case TKeptCheckCase::Nothing:
        break;
      case TKeptCheckCase::LowerInsert: {
        int32_t Lower = U - 1;
        while (Lower > 0 && Models[0].count({Lower, 0}) != 0) --Lower;
        if (Lower > 0) {
          InsertRow({NextNumber, NextNumber, Lower, 0});
          Changed = true;
        }
        ++NextNumber;
        break;
      }
      case TKeptCheckCase::LastDelete:
        // The index keeps a key for the next check to follow.
        if (Rows.size() > 1) {
          DeleteRow(std::prev(Rows.end())->first);
          Changed = true;
        }
        break;
      case TKeptCheckCase::Release:
        Nav(0).ReleaseAppendPage();
        break;
      case TKeptCheckCase::CacheDropped:
        // Written first: the drop reads the file back as it stands.
        if (Step % 2 == 0) File().DropCache();
        break;
    }
    // A dropped page no longer counts as held by the cache.
    const bool Kept = Case.Between == TKeptCheckCase::Nothing ||
                      (Case.Between == TKeptCheckCase::CacheDropped && Step % 2 == 1);
    EXPECT_EQ(File().GetHeldCount(), Follows && Kept ? 1 : 0);
    const bool Went = AppendFollowingOrInsert(Row);
    EXPECT_EQ(File().GetHeldCount(), 0);
    if (!Follows || Changed) {
      EXPECT_FALSE(Went);
    }
    if (Went) ++Appended;
    if (Step % 100 == 99) {
      CheckIndexes();
      if (HasFatalFailure()) return;
    }
  }
  CheckIndexes();
  EXPECT_GT(Checked, 100);
  if (Case.MayAppend) {
    EXPECT_GT(Appended, 100);
  }
  File().Write(false);
  Reopen();
  CheckIndexes();
}

INSTANTIATE_TEST_SUITE_P(
    Between, IndexTreeKeptCheck,
    testing::Values(TKeptCheckCase{"Nothing", TKeptCheckCase::Nothing, true},
                    TKeptCheckCase{"LowerInsert", TKeptCheckCase::LowerInsert, false},
                    TKeptCheckCase{"LastDelete", TKeptCheckCase::LastDelete, false},
                    TKeptCheckCase{"Release", TKeptCheckCase::Release, true},
                    TKeptCheckCase{"CacheDropped", TKeptCheckCase::CacheDropped, true}),
    [](const testing::TestParamInfo<TKeptCheckCase>& Info) { return std::string(Info.param.Name); });

// Appends that keep the last page taken hold exactly that one page between
// calls, and give it back when an append fails (a full page, a key out of
// order), when Insert comes instead of an append, and at the run's end;
// the index then holds the model's entries, on sound pages.
TEST_F(IndexTree, AKeptAppendPageIsHeldAloneBetweenAppendsAndGivenBackByInsertOrRelease) {
  Open({{u"ByD", itIndex, test::DColumn, false}});
  auto Add = [&](const TRow& Row) {
    Models[0].insert({{Row.D, Row.RowID}, Row.Number});
    Rows[Row.Number] = Row;
  };
  int32_t D = 0;
  int32_t Prior = 0;
  for (int32_t Number = 1; Number <= 400; ++Number) {
    SCOPED_TRACE(testing::Message() << "row " << Number);
    const TRow Row{Number, Number, 0, Number % 97 == 0 ? D - 3 : D};
    auto Values = Key(0, Row.D, Row.RowID);
    const bool InOrder = Prior != 0 && Row.D >= Rows.at(Prior).D;
    const bool Same = InOrder && Row.D == Rows.at(Prior).D;
    if (Number % 50 == 25) {
      // Insert while the page is kept, as after any other use.
      Nav(0).Insert(Values->Key, Row.Number);
      EXPECT_EQ(File().GetHeldCount(), 0);
    } else if (InOrder && Nav(0).AppendAfterPrior(Values->Key, Row.Number, Prior, Same, true)) {
      EXPECT_EQ(File().GetHeldCount(), 1);
    } else {
      EXPECT_EQ(File().GetHeldCount(), 0);
      Nav(0).Insert(Values->Key, Row.Number);
    }
    Add(Row);
    Prior = Row.D < D ? 0 : Number;
    if (Number % 3 == 0) ++D;
  }
  Nav(0).ReleaseAppendPage();
  EXPECT_EQ(File().GetHeldCount(), 0);
  CheckIndexes();
  EXPECT_GT(Depth(0), 1);
}

// A row under the key of the row before goes onto the held last page by
// its row ID alone only right after that row's entry: never without a
// held page, after another row, with a row ID not above the last one's
// or onto a full page, and a refusal keeps the page held. A run taking
// that road wherever it can, else the full append or an insert, leaves
// its index page for page as inserts alone leave a twin index.
TEST_F(IndexTree, AHeldSameKeyAppendFollowsOnlyThePriorEntryAndLeavesThePagesInsertsLeave) {
  Open({{u"ByD", itIndex, test::DColumn, false}, {u"ByDInserted", itIndex, test::DColumn, false}});
  const uint32_t Seed = test::TestSeed(7731);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  struct TRefusal {
    const char* Name;
    int32_t RowIDAbove;
    int32_t PriorBack;
    bool ZeroRowID;
  };
  const TRefusal Refusals[] = {{"prior is not the last entry", 1, 1, false},
                               {"row ID equal to the last", 0, 0, false},
                               {"row ID below the last", -1, 0, false},
                               {"no row ID", 0, 0, true}};
  int32_t Prior = 0;
  int32_t D = 0;
  int32_t HeldAppends = 0;
  bool Refused = false;
  for (int32_t Number = 1; Number <= 600; ++Number) {
    SCOPED_TRACE(testing::Message() << "row " << Number);
    const bool Same = Prior != 0 && Rows.at(Prior).D == D;
    if (Same && File().GetHeldCount() == 1 && !Refused && Number > 300) {
      Refused = true;
      for (const TRefusal& Refusal : Refusals) {
        SCOPED_TRACE(Refusal.Name);
        const int32_t RowID = Refusal.ZeroRowID ? 0 : Prior + Refusal.RowIDAbove;
        EXPECT_FALSE(Nav(0).AppendHeldSameKey(RowID, Number, Prior - Refusal.PriorBack));
        EXPECT_EQ(File().GetHeldCount(), 1);
      }
    }
    if (Number % 150 == 0 && File().GetHeldCount() == 1) {
      Nav(0).ReleaseAppendPage();
      EXPECT_FALSE(Nav(0).AppendHeldSameKey(Number, Number, Prior));
    }
    if (Same && Nav(0).AppendHeldSameKey(Number, Number, Prior)) {
      ++HeldAppends;
      EXPECT_EQ(File().GetHeldCount(), 1);
    } else if (Prior == 0 || !Nav(0).AppendAfterPrior(Key(0, D, Number)->Key, Number, Prior, Same, true)) {
      Nav(0).Insert(Key(0, D, Number)->Key, Number);
    }
    for (TModel& Model : Models) Model.insert({{D, Number}, Number});
    Rows[Number] = {Number, Number, 0, D};
    Prior = Number;
    if (Random() % 6 == 0) D += 1 + static_cast<int32_t>(Random() % 2);
  }
  Nav(0).ReleaseAppendPage();
  // The twin's inserts after the run, which no other index's work may
  // interleave with.
  for (const auto& [Number, Row] : Rows) Nav(1).Insert(Key(1, Row.D, Number)->Key, Number);
  EXPECT_TRUE(Refused);
  EXPECT_GT(HeldAppends, 200);
  CheckIndexes();
  EXPECT_EQ(LeafCounts(0), LeafCounts(1));
  EXPECT_GT(LeafCounts(0).size(), 10U);
}

// Runs of rows under the key of the row before, put on the held last page
// together, leave their index page for page as the same rows put there
// one at a time leave a twin, and as inserts alone leave a third: with
// runs cut anywhere (mid-key and past full pages), runs offered while no
// page is held or after another row, and row IDs that stop rising inside
// a run. Later deletes and inserts then change all three alike.
TEST_F(IndexTree, HeldSameKeyRunsLeaveThePagesSingleAppendsAndInsertsLeave) {
  Open({{u"ByDRuns", itIndex, test::DColumn, false},
        {u"ByDSingles", itIndex, test::DColumn, false},
        {u"ByDInserted", itIndex, test::DColumn, false}});
  const uint32_t Seed = test::TestSeed(5147);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // The rows in the order they are appended; a few row IDs fall below the
  // one before.
  std::vector<TRow> Made;
  int32_t D = 0;
  for (int32_t Number = 1; Number <= 700; ++Number) {
    const int32_t RowID = Random() % 25 == 0 ? Number * 10 - 15 : Number * 10;
    Made.push_back({RowID, Number, 0, D});
    if (Random() % 40 == 0) D += 1 + static_cast<int32_t>(Random() % 3);
  }
  // An entry that cannot go by the held page: the full append, else an
  // insert.
  auto AppendOrInsert = [&](int32_t Index, const TRow& Row, int32_t Prior, bool Same) {
    if (Prior == 0 || !Nav(Index).AppendAfterPrior(Key(Index, Row.D, Row.RowID)->Key, Row.Number, Prior, Same, true))
      Nav(Index).Insert(Key(Index, Row.D, Row.RowID)->Key, Row.Number);
  };
  std::vector<int32_t> RunIDs;
  std::vector<int32_t> RunNumbers;
  int32_t RunPrior = 0;
  int32_t RunTaken = 0;
  auto PutRun = [&] {
    size_t Done = 0;
    int32_t Prior = RunPrior;
    while (Done < RunIDs.size()) {
      auto Taken = static_cast<size_t>(Nav(0).AppendHeldSameKeys(
          &RunIDs[Done], &RunNumbers[Done], static_cast<int32_t>(RunIDs.size() - Done), Prior));
      RunTaken += static_cast<int32_t>(Taken);
      if (Taken == 0) {
        AppendOrInsert(0, Rows.at(RunNumbers[Done]), Prior, true);
        Taken = 1;
      }
      Done += Taken;
      Prior = RunNumbers[Done - 1];
    }
    RunIDs.clear();
    RunNumbers.clear();
  };
  bool Refused = false;
  int32_t Prior = 0;
  for (const TRow& Row : Made) {
    SCOPED_TRACE(testing::Message() << "row " << Row.Number);
    Rows[Row.Number] = Row;
    const bool Same = Prior != 0 && Rows.at(Prior).D == Row.D;
    if (Same && RunIDs.empty() && !Refused && Row.Number > 300 && File().GetHeldCount() == 1) {
      // Nothing goes after an entry that is not the last, nor an empty run.
      Refused = true;
      EXPECT_EQ(Nav(0).AppendHeldSameKeys(&Row.RowID, &Row.Number, 1, Prior - 1), 0);
      EXPECT_EQ(Nav(0).AppendHeldSameKeys(&Row.RowID, &Row.Number, 0, Prior), 0);
      EXPECT_EQ(File().GetHeldCount(), 1);
    }
    if (!Same || Random() % 30 == 0) PutRun();
    if (Random() % 50 == 0) Nav(0).ReleaseAppendPage();
    if (Same) {
      if (RunIDs.empty()) RunPrior = Prior;
      RunIDs.push_back(Row.RowID);
      RunNumbers.push_back(Row.Number);
    } else {
      AppendOrInsert(0, Row, Prior, false);
    }
    Prior = Row.Number;
  }
  PutRun();
  Nav(0).ReleaseAppendPage();
  // The twins after the runs, which no other index's work may interleave
  // with.
  Prior = 0;
  for (const TRow& Row : Made) {
    const bool Same = Prior != 0 && Rows.at(Prior).D == Row.D;
    if (!(Same && Nav(1).AppendHeldSameKey(Row.RowID, Row.Number, Prior))) AppendOrInsert(1, Row, Prior, Same);
    Prior = Row.Number;
  }
  Nav(1).ReleaseAppendPage();
  for (const TRow& Row : Made) Nav(2).Insert(Key(2, Row.D, Row.RowID)->Key, Row.Number);
  for (TModel& Model : Models)
    for (const TRow& Row : Made) Model.insert({{Row.D, Row.RowID}, Row.Number});
  EXPECT_TRUE(Refused);
  EXPECT_GT(RunTaken, 300);
  CheckIndexes();
  EXPECT_GT(LeafCounts(0).size(), 30U);
  EXPECT_EQ(LeafCounts(0), LeafCounts(1));
  EXPECT_EQ(LeafCounts(0), LeafCounts(2));
  for (int32_t Step = 0; Step < 300; ++Step) {
    if (Random() % 3 != 0 && !Rows.empty()) {
      auto At = Rows.begin();
      std::advance(At, static_cast<std::ptrdiff_t>(Random() % Rows.size()));
      DeleteRow(At->first);
    } else {
      const int32_t Number = 701 + Step;
      InsertRow({Number * 10 + 3, Number, 0, static_cast<int32_t>(Random() % static_cast<uint32_t>(D + 2))});
    }
  }
  CheckIndexes();
  EXPECT_EQ(LeafCounts(0), LeafCounts(1));
  EXPECT_EQ(LeafCounts(0), LeafCounts(2));
}

TEST_F(IndexTree, TheFirstInsertMakesARootThatSplitsIntoTwoLinkedExternalPages) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  InsertRow({1, 1, 10, 0});
  File().SetIndexNumber(0);
  const int32_t FirstRoot = File().GetRootNumber();
  TORVIndexPage* Root = File().GetPage(FirstRoot);
  EXPECT_EQ(Root->GetPageType(), ptRootExternal);
  const int32_t Capacity = Root->GetMaxKeyCount();
  File().PutPage(Root);
  EXPECT_EQ(File().GetExternalPages(), 1);

  for (int32_t U = 1; U <= Capacity; ++U) InsertRow({U + 1, U + 1, 10 + U, 0});
  File().SetIndexNumber(0);
  ASSERT_NE(File().GetRootNumber(), FirstRoot);
  Root = File().GetPage(File().GetRootNumber());
  EXPECT_EQ(Root->GetPageType(), ptRootInternal);
  EXPECT_EQ(Root->GetKeyCount(), 2);
  File().PutPage(Root);
  TORVIndexPage* Old = File().GetPage(FirstRoot);
  EXPECT_EQ(Old->GetPageType(), ptExternal);
  const int32_t NewNumber = Old->GetNextNumber();
  File().PutPage(Old);
  TORVIndexPage* New = File().GetPage(NewNumber);
  EXPECT_EQ(New->GetPriorNumber(), FirstRoot);
  EXPECT_EQ(New->GetNextNumber(), 0);
  File().PutPage(New);
  EXPECT_EQ(File().GetExternalPages(), 2);
  EXPECT_EQ(File().GetInternalPages(), 0);

  // A key below every other changes the first entry on the whole path.
  InsertRow({100, 100, 1, 0});
  CheckIndexes();
}

}  // namespace
}  // namespace orv
