#include "storage/orvindexnav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindextestfiles.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvindexfakes.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TIndexDef;

// One row as the indexes see it.
struct TRow {
  int32_t RowID;
  int32_t Number;
  int32_t U;
  int32_t D;
};

// One entry read back in index order.
struct TEntry {
  TORVString Value;
  int32_t RowID;
  int32_t Number;
  bool operator==(const TEntry&) const = default;
};

std::ostream& operator<<(std::ostream& Stream, const TEntry& Entry) {
  return Stream << "(" << StringToUtf8(Entry.Value) << ", " << Entry.RowID << ", " << Entry.Number << ")";
}

// The names sort as their codes do.
TORVString NameOf(int32_t Code) {
  TORVString Digits = IntToString(Code);
  while (Digits.size() < 3) Digits.insert(Digits.begin(), u'0');
  return u"w" + Digits;
}

// The model of one index: its entries keyed by value, then row ID.
struct TModelKey {
  int32_t Value;
  int32_t RowID;
};

struct TModelLess {
  bool Descending;
  bool operator()(const TModelKey& Left, const TModelKey& Right) const {
    if (Left.Value != Right.Value) return Descending ? Left.Value > Right.Value : Left.Value < Right.Value;
    return Left.RowID < Right.RowID;
  }
};

using TModel = std::multimap<TModelKey, int32_t, TModelLess>;

// A navigator over a range of key values in index order.
class TRangeNavigator : public TORVIndexNavigator {
 public:
  using TORVIndexNavigator::TORVIndexNavigator;
  bool GetRangeInEffect() override { return Start != nullptr; }
  TORVKeyValues* GetRangeStartKeyValues() override { return &Start->Key; }
  TORVKeyValues* GetRangeEndKeyValues() override { return &End->Key; }
  int32_t CheckRange(TORVValues& KeyValues) override {
    ++RangeChecks;
    if (Start->Key.Compare(KeyValues, 0, false) > 0) return -1;
    if (End->Key.Compare(KeyValues, 0, false) < 0) return 1;
    return 0;
  }
  // With EndsOnKey, as a cursor's range over a unique index answers: Key
  // equals an end that gives every column.
  bool KeyIsRangeEnd(TORVIndexKey& Key) override {
    return EndsOnKey && End != nullptr && GetIndex()->GetUniqueKeys() &&
           End->Key.GetCount() == GetIndex()->GetIndexColumns()->GetCount() && End->Key.Compare(Key, 0, false) == 0;
  }

  std::unique_ptr<TTestKeyValues> Start;
  std::unique_ptr<TTestKeyValues> End;
  int64_t RangeChecks = 0;
  bool EndsOnKey = false;
};

class IndexTree : public test::IndexFileTest {
 protected:
  void TearDown() override {
    Navigators.clear();
    test::IndexFileTest::TearDown();
  }

  void Open(std::vector<TIndexDef> IndexDefs, int32_t PageSize = 128) {
    Defs = std::move(IndexDefs);
    Size = PageSize;
    Reopen();
    for (const TIndexDef& Def : Defs) Models.emplace_back(TModelLess{Def.Descending});
  }
  // A new session over the same file, as after a restart.
  void Reopen() {
    Navigators.clear();
    OpenSession();
    for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index)
      Navigators.push_back(std::make_unique<TRangeNavigator>(&File(), Index));
  }
  TORVIndex* IndexAt(int32_t Index) { return Indexes().GetIndex(Index); }
  TRangeNavigator& Nav(int32_t Index) { return *Navigators[static_cast<size_t>(Index)]; }

  int32_t ValueOf(int32_t Index, const TRow& Row) {
    const int32_t Position = Defs[static_cast<size_t>(Index)].Position;
    return Position == test::UColumn ? Row.U : Row.D;
  }
  TORVString TextOf(int32_t Index, int32_t Value) {
    return Defs[static_cast<size_t>(Index)].Position == test::NameColumn ? NameOf(Value) : IntToString(Value);
  }
  bool Unique(int32_t Index) { return Defs[static_cast<size_t>(Index)].IndexType == itPrimaryKey; }
  // Search or entry values of index Index for Value and RowID.
  std::unique_ptr<TTestKeyValues> Key(int32_t Index, int32_t Value, int32_t RowID = 0) {
    auto Result = std::make_unique<TTestKeyValues>(CharacterSet(), IndexAt(Index));
    if (Defs[static_cast<size_t>(Index)].Position == test::NameColumn)
      Result->Text(NameOf(Value));
    else
      Result->Integer(Value);
    Result->RowID(RowID);
    return Result;
  }

  void InsertRow(const TRow& Row) {
    for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index) {
      const int32_t Value = ValueOf(Index, Row);
      Nav(Index).Insert(Key(Index, Value, Row.RowID)->Key, Row.Number);
      Models[static_cast<size_t>(Index)].insert({{Value, Unique(Index) ? 0 : Row.RowID}, Row.Number});
    }
    Rows[Row.Number] = Row;
  }
  // Row's entry in the unique index 0 on u, through AppendFollowing or
  // else Insert; whether it was appended.
  bool AppendFollowingOrInsert(const TRow& Row) {
    auto Values = Key(0, Row.U, Row.RowID);
    const bool Went = Nav(0).AppendFollowing(Values->Key, Row.Number);
    if (!Went) Nav(0).Insert(Values->Key, Row.Number);
    Models[0].insert({{Row.U, 0}, Row.Number});
    Rows[Row.Number] = Row;
    return Went;
  }
  void DeleteRow(int32_t Number) {
    const TRow Row = Rows.at(Number);
    for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index) {
      const int32_t Value = ValueOf(Index, Row);
      Nav(Index).Delete(Key(Index, Value, Row.RowID)->Key, Row.Number);
      TModel& Model = Models[static_cast<size_t>(Index)];
      Model.erase(Model.find({Value, Unique(Index) ? 0 : Row.RowID}));
    }
    Rows.erase(Number);
  }

  TEntry Current(int32_t Index) { return Current(Nav(Index)); }
  static TEntry Current(TORVIndexNavigator& Navigator) {
    TORVIndexKey& At = Navigator.GetKey();
    return {At.GetItems(0)->GetAsString(), At.GetRowID(), Navigator.GetRowNumber()};
  }
  std::vector<TEntry> ScanForward(int32_t Index) {
    std::vector<TEntry> Result;
    bool FoundChanges = false;
    for (bool Valid = Nav(Index).First(FoundChanges); Valid; Valid = Nav(Index).Next(FoundChanges))
      Result.push_back(Current(Index));
    EXPECT_TRUE(Nav(Index).GetEoF());
    return Result;
  }
  std::vector<TEntry> ScanBackward(int32_t Index) {
    std::vector<TEntry> Result;
    bool FoundChanges = false;
    for (bool Valid = Nav(Index).Last(FoundChanges); Valid; Valid = Nav(Index).Prior(FoundChanges))
      Result.push_back(Current(Index));
    EXPECT_TRUE(Nav(Index).GetBoF());
    return Result;
  }
  std::vector<TEntry> Expected(int32_t Index) {
    std::vector<TEntry> Result;
    for (const auto& [ModelKey, Number] : Models[static_cast<size_t>(Index)])
      Result.push_back({TextOf(Index, ModelKey.Value), ModelKey.RowID, Number});
    return Result;
  }

  // The external pages from the first by NextNumber, each naming the one
  // before it as PriorNumber, and back again from the last.
  int32_t CheckLeafChain(int32_t Index) {
    File().SetIndexNumber(Index);
    int32_t Number = File().GetRootNumber();
    if (Number == 0) return 0;
    TORVIndexKey Walk(CharacterSet(), IndexAt(Index));
    for (;;) {
      TORVIndexPage* Page = File().GetPage(Number);
      Page->CheckInvariants();
      const bool External = Page->GetExternal();
      Walk.SetIndexPage(Page);
      Walk.First();
      const int32_t Child = Walk.GetNumber();
      File().PutPage(Page);
      if (External) break;
      Number = Child;
    }
    std::vector<int32_t> Forward;
    for (int32_t Prior = 0; Number != 0;) {
      TORVIndexPage* Page = File().GetPage(Number);
      Page->CheckInvariants();
      EXPECT_EQ(Page->GetPriorNumber(), Prior) << "page " << Number;
      EXPECT_GT(Page->GetKeyCount(), 0);
      Forward.push_back(Number);
      Prior = Number;
      Number = Page->GetNextNumber();
      File().PutPage(Page);
    }
    std::vector<int32_t> Backward;
    for (Number = Forward.back(); Number != 0;) {
      TORVIndexPage* Page = File().GetPage(Number);
      Backward.push_back(Number);
      Number = Page->GetPriorNumber();
      File().PutPage(Page);
    }
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
    return static_cast<int32_t>(Forward.size());
  }

  void CheckIndexes() {
    // Every change and move gives back each page it fetched.
    EXPECT_EQ(File().GetHeldCount(), 0);
    for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index) {
      SCOPED_TRACE(StringToUtf8(Defs[static_cast<size_t>(Index)].Name));
      const std::vector<TEntry> Want = Expected(Index);
      ASSERT_EQ(ScanForward(Index), Want);
      std::vector<TEntry> Back = ScanBackward(Index);
      std::reverse(Back.begin(), Back.end());
      ASSERT_EQ(Back, Want);
      EXPECT_EQ(Nav(Index).GetRowCount(), static_cast<int32_t>(Want.size()));
      const int32_t ExternalPages = CheckLeafChain(Index);
      File().SetIndexNumber(Index);
      EXPECT_EQ(File().GetExternalPages(), ExternalPages);
      EXPECT_EQ(File().GetExternalKeys(), static_cast<int32_t>(Want.size()));
      const int32_t InternalPages = File().GetInternalPages();
      EXPECT_EQ(File().CalculateInternalPages(Index), InternalPages);
    }
    bool FoundErrors = false;
    Session->Manager->LogLines.clear();
    File().Verify(FoundErrors, false);
    EXPECT_FALSE(FoundErrors);
    for (const TORVString& Line : Session->Manager->LogLines) ADD_FAILURE() << StringToUtf8(Line);
  }

  // The file's bytes once the session wrote its changes and closed.
  std::vector<char> CloseAndRead() {
    const std::string Path = StringToUtf8(File().GetFullFileName());
    File().Write(false);
    Navigators.clear();
    Session.reset();
    std::ifstream In(Path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  // The depth of index Index: pages from the root to an external page.
  int32_t Depth(int32_t Index) {
    File().SetIndexNumber(Index);
    int32_t Result = 0;
    TORVIndexKey Walk(CharacterSet(), IndexAt(Index));
    for (int32_t Number = File().GetRootNumber(); Number != 0;) {
      TORVIndexPage* Page = File().GetPage(Number);
      ++Result;
      Walk.SetIndexPage(Page);
      Walk.First();
      Number = Page->GetExternal() ? 0 : Walk.GetNumber();
      File().PutPage(Page);
    }
    return Result;
  }
  // The first external page of index Index, down its first keys.
  int32_t FirstLeafNumber(int32_t Index) {
    File().SetIndexNumber(Index);
    TORVIndexKey Walk(CharacterSet(), IndexAt(Index));
    int32_t Number = File().GetRootNumber();
    for (bool External = false; !External;) {
      TORVIndexPage* Page = File().GetPage(Number);
      External = Page->GetExternal();
      Walk.SetIndexPage(Page);
      Walk.First();
      if (!External) Number = Walk.GetNumber();
      File().PutPage(Page);
    }
    return Number;
  }

  std::vector<std::unique_ptr<TRangeNavigator>> Navigators;
  std::vector<TModel> Models;
  std::map<int32_t, TRow> Rows;
};

const std::vector<TIndexDef> AllKinds = {{u"ByU", itPrimaryKey, test::UColumn, false},
                                         {u"ByD", itIndex, test::DColumn, false},
                                         {u"ByUDown", itPrimaryKey, test::UColumn, true},
                                         {u"ByDDown", itIndex, test::DColumn, true},
                                         {u"ByName", itIndex, test::NameColumn, false}};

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
  // Each leaf's key and row counts, in chain order.
  auto Leaves = [&](int32_t Index) {
    int32_t Number = FirstLeafNumber(Index);
    std::vector<std::pair<int32_t, int32_t>> Result;
    while (Number != 0) {
      TORVIndexPage* Page = File().GetPage(Number);
      Result.emplace_back(Page->GetKeyCount(), Page->GetRowCount());
      Number = Page->GetNextNumber();
      File().PutPage(Page);
    }
    return Result;
  };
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
  EXPECT_EQ(Leaves(0), Leaves(1));
  EXPECT_GT(Leaves(0).size(), 10U);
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

TEST_F(IndexTree, DeletingAMissingEntryRaisesTheMissingKeyCorruption) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, 5)->Key, 1); }),
            "601 The table Orders is corrupt (The index ByU is missing a required key)");
  for (int32_t Row = 1; Row <= 30; ++Row) InsertRow({Row, Row, Row * 2, Row % 3});
  // Absent value, another row's number, another row's ID.
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, 7)->Key, 4); }),
            "601 The table Orders is corrupt (The index ByU is missing a required key)");
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, 8)->Key, 5); }),
            "601 The table Orders is corrupt (The index ByU is missing a required key)");
  EXPECT_EQ(ErrorOf([&] { Nav(1).Delete(Key(1, 1, 2)->Key, 1); }),
            "601 The table Orders is corrupt (The index ByD is missing a required key)");
  CheckIndexes();
}

// Deletes that follow one another along each index, as a walk in row
// order deletes them from an index on the row order, mixed with what
// moves or frees the leaf the last delete left: inserts that split it,
// runs that empty leaves (merged away, their pages freed and taken again
// by another index's splits), deletes against the order, a write and a
// new session. Each case keeps every index in model order, on sound pages,
// and the file read by a new session holds the same.
struct TDeleteRun {
  const char* Name;
  // Rows deleted in a run: every Stride-th in u order.
  int32_t Stride;
  bool Falling;
  // Rows inserted after each run, their u among the ones deleted.
  int32_t Inserted;
  bool ReopenBetweenRuns;
};

std::ostream& operator<<(std::ostream& Stream, const TDeleteRun& Run) { return Stream << Run.Name; }

class IndexTreeDeleteRuns : public IndexTree, public testing::WithParamInterface<TDeleteRun> {};

TEST_P(IndexTreeDeleteRuns, DeletesAlongAnIndexMixedWithMovesOfItsLeavesKeepEveryIndexInModelOrder) {
  const TDeleteRun& Case = GetParam();
  Open(AllKinds);
  const uint32_t Seed = test::TestSeed(20261215);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  int32_t NextRowID = 1;
  int32_t NextNumber = 1;
  // u of 10, 20, ...: room between them for the rows inserted later.
  for (int32_t At = 1; At <= 500; ++At)
    InsertRow({NextRowID++, NextNumber++, At * 10, static_cast<int32_t>(Random() % 15)});
  ASSERT_GT(Depth(0), 2);
  for (int32_t Run = 0; Run < 6 && !Rows.empty(); ++Run) {
    std::vector<TRow> ByU;
    for (const auto& [Number, Row] : Rows) ByU.push_back(Row);
    std::sort(ByU.begin(), ByU.end(), [](const TRow& A, const TRow& B) { return A.U < B.U; });
    if (Case.Falling) std::reverse(ByU.begin(), ByU.end());
    const size_t Offset = Random() % ByU.size();
    const size_t Count = std::min<size_t>(ByU.size() - Offset, 60);
    for (size_t At = Offset; At < Offset + Count; At += static_cast<size_t>(Case.Stride))
      DeleteRow(ByU[At].Number);
    for (int32_t Added = 0; Added < Case.Inserted; ++Added) {
      int32_t U = ByU[Offset + Random() % Count].U + 1 + static_cast<int32_t>(Random() % 8);
      while (std::any_of(Rows.begin(), Rows.end(), [&](const auto& Entry) { return Entry.second.U == U; })) ++U;
      InsertRow({NextRowID++, NextNumber++, U, static_cast<int32_t>(Random() % 15)});
    }
    SCOPED_TRACE(Run);
    CheckIndexes();
    if (HasFatalFailure()) return;
    if (Case.ReopenBetweenRuns) {
      File().Write(false);
      Reopen();
    }
  }
  File().Write(false);
  Reopen();
  CheckIndexes();
}

INSTANTIATE_TEST_SUITE_P(Runs, IndexTreeDeleteRuns,
                         testing::Values(TDeleteRun{"EveryRowRising", 1, false, 0, false},
                                         TDeleteRun{"EveryThirdRisingInsertsBetween", 3, false, 6, false},
                                         TDeleteRun{"EveryRowFalling", 1, true, 0, false},
                                         TDeleteRun{"EverySecondRisingNewSessionBetween", 2, false, 3, true}),
                         [](const testing::TestParamInfo<TDeleteRun>& Info) { return std::string(Info.param.Name); });

// A delete next to the one before it on the same leaf takes that leaf
// alone, where a descent takes one page per level, and one that leaves
// the leaf underfull the neighbour it could merge with as well; one that
// takes the leaf's first entry, or merges, descends. The
// entries a leaf does not hold, or holds for another row, still raise
// the missing-key corruption and change nothing.
TEST_F(IndexTree, ADeleteOnTheLeafTheLastOneLeftTakesThatLeafAloneAndMissingEntriesStillRaise) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}}, 256);
  for (int32_t Row = 1; Row <= 600; ++Row) InsertRow({Row, Row, Row * 2, Row / 3});
  const int32_t Deep[] = {Depth(0), Depth(1)};
  ASSERT_GE(Deep[0], 3);
  ASSERT_GE(Deep[1], 3);
  // Rows in u order: the first delete descends, the next ones on its leaf
  // take one page each until the leaf runs low.
  int32_t OnePage = 0;
  for (int32_t Number = 200; Number <= 260; Number += 2) {
    for (int32_t Index = 0; Index < 2; ++Index) {
      const TRow Row = Rows.at(Number);
      const int64_t Before = File().GetHits() + File().GetMisses();
      Nav(Index).Delete(Key(Index, ValueOf(Index, Row), Row.RowID)->Key, Row.Number);
      const int64_t Taken = File().GetHits() + File().GetMisses() - Before;
      if (Taken == 1) ++OnePage;
      ASSERT_TRUE(Taken <= 2 || Taken >= Deep[Index]) << Number << " took " << Taken;
      TModel& Model = Models[static_cast<size_t>(Index)];
      Model.erase(Model.find({ValueOf(Index, Row), Unique(Index) ? 0 : Row.RowID}));
    }
    Rows.erase(Number);
  }
  EXPECT_GT(OnePage, 10);
  CheckIndexes();
  // Between two entries of the leaf last left: an absent value, another
  // row's number, another row's ID under a present value.
  const std::string ByU = "601 The table Orders is corrupt (The index ByU is missing a required key)";
  const std::string ByD = "601 The table Orders is corrupt (The index ByD is missing a required key)";
  Nav(0).Delete(Key(0, 2 * 263)->Key, 263);
  Nav(1).Delete(Key(1, 263 / 3, 263)->Key, 263);
  for (int32_t Index = 0; Index < 2; ++Index) {
    TModel& Model = Models[static_cast<size_t>(Index)];
    Model.erase(Model.find({Index == 0 ? 2 * 263 : 263 / 3, Index == 0 ? 0 : 263}));
  }
  Rows.erase(263);
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, 2 * 264 + 1)->Key, 264); }), ByU);
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, 2 * 265)->Key, 266); }), ByU);
  EXPECT_EQ(ErrorOf([&] { Nav(1).Delete(Key(1, 265 / 3, 264)->Key, 265); }), ByD);
  EXPECT_EQ(ErrorOf([&] { Nav(1).Delete(Key(1, 266 / 3, 267)->Key, 267); }), ByD);
  CheckIndexes();
}

// Rising inserts leave every leaf at the minimum, so each delete from one
// underflows it: deletes in index order take the leaf and its neighbour
// alone until the two can merge, which descends. The file then ends byte
// for byte as when every delete descends from the root (a navigator made
// for each delete remembers no leaf). Every third row: most deletes keep
// to two pages; every row: leaves merge amid such deletes; every fifth:
// a delete's entry lies several slots past the last one's, or on the
// next leaf.
TEST_F(IndexTree, DeletesFromLeavesAtTheMinimumLeaveTheFileAsDescentsDo) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}}, 256);
  for (int32_t Row = 1; Row <= 600; ++Row) InsertRow({Row, Row, Row * 2, Row / 3});
  const int32_t Deep = std::min(Depth(0), Depth(1));
  ASSERT_GE(Deep, 3);
  const std::string Path = StringToUtf8(File().GetFullFileName());
  const std::vector<char> Loaded = CloseAndRead();
  const auto KeptRows = Rows;
  const auto KeptModels = Models;
  // The deletes that took at most two pages of each index.
  const auto DeleteRun = [&](int32_t Step, bool FreshNavigators) {
    {
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(Loaded.data(), static_cast<std::streamsize>(Loaded.size()));
    }
    Rows = KeptRows;
    Models = KeptModels;
    Reopen();
    int32_t TwoPages = 0;
    for (int32_t Number = 150; Number <= 450; Number += Step) {
      if (FreshNavigators)
        for (int32_t Index = 0; Index < 2; ++Index)
          Navigators[static_cast<size_t>(Index)] = std::make_unique<TRangeNavigator>(&File(), Index);
      const int64_t Before = File().GetHits() + File().GetMisses();
      DeleteRow(Number);
      TwoPages += File().GetHits() + File().GetMisses() - Before <= 2 * 2;
    }
    CheckIndexes();
    return TwoPages;
  };
  for (const auto& [Step, MinTwoPages] : {std::pair{3, 20}, std::pair{1, 0}, std::pair{5, 1}}) {
    SCOPED_TRACE(Step);
    EXPECT_GE(DeleteRun(Step, false), MinTwoPages);
    const std::vector<char> Walked = CloseAndRead();
    EXPECT_EQ(DeleteRun(Step, true), 0);
    const std::vector<char> Descended = CloseAndRead();
    EXPECT_TRUE(Walked == Descended);
    EXPECT_FALSE(Walked == Loaded);
  }
  Reopen();
}

// Deletes of rows in a random order, amid inserts that split pages and
// deletes that merge and free them, leave the file byte for byte as when
// every delete descends from the root (a navigator made for each delete
// remembers no leaf), and every index in model order: a delete on the leaf
// the last one took changes that leaf and its neighbours as a descent
// would, and a leaf a split, a merge or a freeing changed since is taken
// only where it still holds the entry. Runs of neighbouring rows go now
// and then, as a range's deletes do.
TEST_F(IndexTree, DeletesInRandomOrderAmidSplitsAndMergesLeaveTheFileAsDescentsDo) {
  Open(AllKinds, 256);
  const uint32_t Seed = test::TestSeed(20261217);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr int32_t Loaded = 1500;
  // Distinct u values for every row a run may insert.
  std::vector<int32_t> Us(2 * Loaded);
  for (size_t At = 0; At < Us.size(); ++At) Us[At] = static_cast<int32_t>(At) * 3;
  std::shuffle(Us.begin(), Us.end(), Random);
  for (int32_t Row = 1; Row <= Loaded; ++Row)
    InsertRow({Row, Row, Us[static_cast<size_t>(Row - 1)], static_cast<int32_t>(Random() % 40)});
  ASSERT_GE(Depth(0), 3);
  ASSERT_GE(Depth(1), 3);
  const std::string Path = StringToUtf8(File().GetFullFileName());
  const std::vector<char> Start = CloseAndRead();
  const auto KeptRows = Rows;
  const auto KeptModels = Models;
  const uint32_t RunSeed = static_cast<uint32_t>(Random());
  const auto Run = [&](bool FreshNavigators) {
    {
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(Start.data(), static_cast<std::streamsize>(Start.size()));
    }
    Rows = KeptRows;
    Models = KeptModels;
    Reopen();
    std::mt19937 Steps(RunSeed);
    int32_t Next = Loaded + 1;
    for (int32_t Step = 0; Step < 1400 && !Rows.empty(); ++Step) {
      const uint32_t Kind = Steps() % 8;
      if (Kind == 0 && Next <= static_cast<int32_t>(Us.size())) {
        InsertRow({Next, Next, Us[static_cast<size_t>(Next - 1)], static_cast<int32_t>(Steps() % 40)});
        ++Next;
        continue;
      }
      auto At = Rows.begin();
      std::advance(At, static_cast<std::ptrdiff_t>(Steps() % Rows.size()));
      // A run of neighbours in row order, or one row.
      const int32_t RunLength = Kind == 1 ? static_cast<int32_t>(Steps() % 12) + 1 : 1;
      for (int32_t Taken = 0; Taken < RunLength && At != Rows.end(); ++Taken) {
        const int32_t Number = (At++)->first;
        if (FreshNavigators)
          for (int32_t Index = 0; Index < static_cast<int32_t>(Defs.size()); ++Index)
            Navigators[static_cast<size_t>(Index)] = std::make_unique<TRangeNavigator>(&File(), Index);
        DeleteRow(Number);
      }
    }
    CheckIndexes();
  };
  Run(false);
  const std::vector<char> Kept = CloseAndRead();
  Run(true);
  const std::vector<char> Descended = CloseAndRead();
  EXPECT_TRUE(Kept == Descended);
  EXPECT_FALSE(Kept == Start);
  Reopen();
}

// That leaf's first and last keys turn a delete away before its search
// reads them: a number column in either direction by its stored number,
// text by the general comparison. Along each kind of index, deletes in its
// order mostly take that leaf alone (and its neighbour where the leaf
// underflows), an entry it holds for another row
// still raises, and the index stays in model order.
struct TLeafRoad {
  const char* Name;
  TIndexDef Def;
};

std::ostream& operator<<(std::ostream& Stream, const TLeafRoad& Road) { return Stream << Road.Name; }

class IndexTreeLeafRoads : public IndexTree, public testing::WithParamInterface<TLeafRoad> {};

TEST_P(IndexTreeLeafRoads, DeletesInIndexOrderTakeTheLastLeafAloneAndAnotherRowsEntryStillRaises) {
  const TIndexDef& Def = GetParam().Def;
  Open({Def}, 256);
  for (int32_t Row = 1; Row <= 600; ++Row) InsertRow({Row, Row, Row * 2, Row / 3});
  const int32_t Deep = Depth(0);
  ASSERT_GE(Deep, 3);
  std::vector<TRow> InOrder;
  for (const auto& [ModelKey, Number] : Models[0]) InOrder.push_back(Rows.at(Number));
  int32_t OnePage = 0;
  for (size_t At = 200; At < 260; At += 2) {
    const int64_t Before = File().GetHits() + File().GetMisses();
    DeleteRow(InOrder[At].Number);
    const int64_t Taken = File().GetHits() + File().GetMisses() - Before;
    if (Taken == 1) ++OnePage;
    ASSERT_TRUE(Taken <= 2 || Taken >= Deep) << At << " took " << Taken;
  }
  // Leaves a descending index fills from rising inserts are left half
  // full, so fewer of its deletes keep to one leaf.
  EXPECT_GE(OnePage, 5);
  const TRow Kept = InOrder[261];
  EXPECT_EQ(ErrorOf([&] { Nav(0).Delete(Key(0, ValueOf(0, Kept), Kept.RowID)->Key, Kept.Number + 1000); }),
            "601 The table Orders is corrupt (The index " + StringToUtf8(Def.Name) + " is missing a required key)");
  CheckIndexes();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IndexTreeLeafRoads,
                         testing::Values(TLeafRoad{"UniqueDescending", {u"ByUDown", itPrimaryKey, test::UColumn, true}},
                                         TLeafRoad{"RepeatedDescending", {u"ByDDown", itIndex, test::DColumn, true}},
                                         TLeafRoad{"Text", {u"ByName", itIndex, test::NameColumn, false}}),
                         [](const testing::TestParamInfo<TLeafRoad>& Info) { return std::string(Info.param.Name); });

// Damaged files: the external pages of index Index in chain order (the
// chain still sound), and raw changes to a page on disk.
class DamagedIndexTree : public IndexTree {
 protected:
  std::vector<int32_t> LeafPages(int32_t Index) {
    int32_t Number = FirstLeafNumber(Index);
    std::vector<int32_t> Result;
    for (; Number != 0 && Result.size() <= static_cast<size_t>(File().GetLastNumber());) {
      Result.push_back(Number);
      TORVIndexPage* Page = File().GetPage(Number);
      Number = Page->GetNextNumber();
      File().PutPage(Page);
    }
    return Result;
  }
  // The page's bytes in the file, changed by Change; the session is closed
  // around it and opened again.
  void ChangeOnDisk(const std::function<void(std::vector<uint8_t>& Bytes, int64_t PageOffset)>& Change,
                    int32_t Number) {
    const std::string Path = StringToUtf8(File().GetFullFileName());
    const int64_t Offset = File().GetAvailableHeaderSize() + static_cast<int64_t>(Number - 1) * Size;
    Navigators.clear();
    Session.reset();
    std::vector<uint8_t> Bytes;
    {
      std::ifstream In(Path, std::ios::binary);
      Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    Change(Bytes, Offset);
    {
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    }
    Reopen();
  }
  static void PutInt(std::vector<uint8_t>& Bytes, int64_t At, int32_t Value) {
    std::memcpy(Bytes.data() + At, &Value, sizeof(Value));
  }
  // Verify's findings, each as the text between the file name's
  // parentheses.
  std::vector<std::string> Verify(bool Repair) {
    Session->Manager->LogLines.clear();
    bool FoundErrors = false;
    File().Verify(FoundErrors, Repair);
    std::vector<std::string> Findings;
    for (const TORVString& Line : Session->Manager->LogLines) {
      const std::string Text = StringToUtf8(Line);
      const size_t Open = Text.find('(', Text.find(".ORVIdx"));
      Findings.push_back(Text.substr(Open + 1, Text.rfind(')') - Open - 1));
    }
    return Findings;
  }
};

TEST_F(DamagedIndexTree, ABrokenLeafChainEndsAScanWithTheIndexCorruptionAndRepairRebuildsTheIndex) {
  // Offsets in an external page: NextNumber at 0, PriorNumber at 5.
  struct TCase {
    const char* Name;
    bool Backward;
    // The page to change (a position in the leaf chain) and the change.
    int32_t Leaf;
    std::function<void(std::vector<uint8_t>&, int64_t, const std::vector<int32_t>&)> Break;
    std::string Finding;
  };
  const std::vector<TCase> Cases = {
      {"next links back to the first page", false, 2,
       [](auto& Bytes, int64_t At, const auto& Leaves) { PutInt(Bytes, At, Leaves[0]); },
       "Recursive next index page pointer"},
      {"prior links ahead", true, 0,
       [](auto& Bytes, int64_t At, const auto& Leaves) { PutInt(Bytes, At + 5, Leaves[2]); },
       "Invalid prior index page"},
      {"a page copied over the next one", false, 2,
       [this](auto& Bytes, int64_t At, const auto&) {
         std::memmove(Bytes.data() + At, Bytes.data() + At - Size, static_cast<size_t>(Size));
       },
       ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Navigators.clear();
    Session.reset();
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directory(Folder());
    Models.clear();
    Rows.clear();
    Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
    for (int32_t Row = 1; Row <= 60; ++Row) InsertRow({Row, Row, Row, 0});
    File().Write(true);
    const std::vector<int32_t> Leaves = LeafPages(0);
    ASSERT_GE(Leaves.size(), 4u);
    ChangeOnDisk([&](auto& Bytes, int64_t At) { Case.Break(Bytes, At, Leaves); },
                 Leaves[static_cast<size_t>(Case.Leaf)]);
    const std::string Broken = "601 The table Orders is corrupt (The index ByU page chain is broken)";
    EXPECT_EQ(ErrorOf([&] { Case.Backward ? ScanBackward(0) : ScanForward(0); }), Broken);
    // Verify reports the chain, and repair rebuilds the index.
    const std::vector<std::string> Findings = Verify(false);
    ASSERT_FALSE(Findings.empty());
    if (!Case.Finding.empty()) {
      EXPECT_EQ(Findings[0].substr(0, Case.Finding.size()), Case.Finding);
    }
    EXPECT_TRUE(IndexAt(0)->GetRequiresRebuild());
    Verify(true);
    File().SetIndexNumber(0);
    EXPECT_EQ(File().GetRootNumber(), 0);
    EXPECT_TRUE(IndexAt(0)->GetRequiresRebuild());
  }
}

TEST_F(DamagedIndexTree, ARootNumberNamingAnotherIndexsPageIsTheIndexCorruption) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByName", itIndex, test::NameColumn, false}});
  for (int32_t Row = 1; Row <= 40; ++Row) InsertRow({Row, Row, Row, Row % 5});
  const int32_t Foreign = LeafPages(1)[1];
  File().SetIndexNumber(0);
  File().SetRootNumber(Foreign);
  File().Write(true);
  Reopen();
  // The other index's pages are in the cache, laid out as its own.
  ScanForward(1);
  EXPECT_EQ(ErrorOf([&] { ScanForward(0); }),
            "601 The table Orders is corrupt (The index ByU page " + std::to_string(Foreign) +
                " belongs to another index)");
  EXPECT_EQ(ErrorOf([&] { ScanBackward(0); }),
            "601 The table Orders is corrupt (The index ByU page " + std::to_string(Foreign) +
                " belongs to another index)");
}

TEST_F(IndexTree, RangesBoundFirstLastMovesAndSearches) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false},
        {u"ByD", itIndex, test::DColumn, false},
        {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  for (int32_t U = 0; U < 200; ++U) InsertRow({U + 1, U + 1, U, U % 10});
  struct TCase {
    int32_t Index;
    int32_t Start;
    int32_t End;
  } Cases[] = {{0, 50, 120}, {1, 3, 5}, {2, 120, 50}, {0, 199, 250}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Index * 1000 + Case.Start);
    TRangeNavigator& Range = Nav(Case.Index);
    Range.Start = Key(Case.Index, Case.Start);
    Range.End = Key(Case.Index, Case.End);
    std::vector<TEntry> Want;
    TModelLess Less{Defs[static_cast<size_t>(Case.Index)].Descending};
    for (const TEntry& Entry : Expected(Case.Index)) {
      const int32_t Value = std::stoi(StringToUtf8(Entry.Value));
      if (!Less({Value, 0}, {Case.Start, 0}) && !Less({Case.End, 0}, {Value, 0})) Want.push_back(Entry);
    }
    ASSERT_FALSE(Want.empty());
    EXPECT_EQ(ScanForward(Case.Index), Want);
    std::vector<TEntry> Back = ScanBackward(Case.Index);
    std::reverse(Back.begin(), Back.end());
    EXPECT_EQ(Back, Want);
    // Moving past either end keeps the last valid entry.
    bool FoundChanges = false;
    Range.Last(FoundChanges);
    EXPECT_FALSE(Range.Next(FoundChanges));
    EXPECT_EQ(Current(Case.Index), Want.back());
    Range.First(FoundChanges);
    EXPECT_FALSE(Range.Prior(FoundChanges));
    EXPECT_EQ(Current(Case.Index), Want.front());
    Range.Start.reset();
    Range.End.reset();
  }

  // A search outside the range lands on its nearest end.
  TRangeNavigator& Range = Nav(0);
  Range.Start = Key(0, 50);
  Range.End = Key(0, 120);
  bool FoundChanges = false;
  EXPECT_EQ(Range.Search(Key(0, 30)->Key, 0, false, FoundChanges), 1);
  EXPECT_EQ(Current(0).Value, u"50");
  EXPECT_EQ(Range.Search(Key(0, 150)->Key, 0, false, FoundChanges), -1);
  EXPECT_EQ(Current(0).Value, u"120");
  EXPECT_EQ(Range.Search(Key(0, 77)->Key, 0, false, FoundChanges), 0);
  EXPECT_EQ(Current(0).Value, u"77");
  EXPECT_EQ(Range.GotoKey(Key(0, 10)->Key, FoundChanges), 1);
  EXPECT_EQ(Current(0).Value, u"50");
}

// A walk over a range seeks to its start and stops at its end: the pages
// and keys it reads follow the range's width, not the index's size, and
// each entry it steps to is held against the range once.
TEST_F(IndexTree, ANarrowRangeInALargeIndexReadsOnlyThePagesAndKeysItSpans) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false},
        {u"ByD", itIndex, test::DColumn, false},
        {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  constexpr int32_t Count = 3000;
  std::mt19937 Random(7);
  std::vector<int32_t> Values(Count);
  for (int32_t At = 0; At < Count; ++At) Values[static_cast<size_t>(At)] = At;
  std::shuffle(Values.begin(), Values.end(), Random);
  // D repeats each value three times, so that the range's duplicates
  // cross pages too.
  for (int32_t At = 0; At < Count; ++At) {
    const int32_t U = Values[static_cast<size_t>(At)];
    InsertRow({At + 1, At + 1, U, U / 3});
  }
  struct TCase {
    int32_t Index;
    int32_t Start;
    int32_t End;
  } Cases[] = {{0, 1500, 1519}, {1, 500, 506}, {2, 1519, 1500}, {0, 0, 9}, {0, 2990, 2999}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Index * 10000 + Case.Start);
    TRangeNavigator& Range = Nav(Case.Index);
    Range.Start = Key(Case.Index, Case.Start);
    Range.End = Key(Case.Index, Case.End);
    const int32_t Deep = Depth(Case.Index);
    ASSERT_GE(Deep, 3);
    const int32_t Low = std::min(Case.Start, Case.End);
    const int32_t High = std::max(Case.Start, Case.End);
    const auto Wanted = static_cast<int32_t>(std::count_if(
        Rows.begin(), Rows.end(), [&](const auto& Row) {
          const int32_t Value = ValueOf(Case.Index, Row.second);
          return Value >= Low && Value <= High;
        }));
    ASSERT_GE(Wanted, 10);
    // Every page the range covers, the descent, and the neighbour that
    // shows where the range ends, with room for a key per page.
    const int64_t MaxPages = Deep + Wanted + 2;
    const int64_t MaxChecks = Wanted + 8;
    for (bool Forward : {true, false}) {
      SCOPED_TRACE(Forward);
      const int64_t Pages = File().GetHits() + File().GetMisses();
      Range.RangeChecks = 0;
      const std::vector<TEntry> Walked = Forward ? ScanForward(Case.Index) : ScanBackward(Case.Index);
      EXPECT_EQ(static_cast<int32_t>(Walked.size()), Wanted);
      EXPECT_LE(File().GetHits() + File().GetMisses() - Pages, MaxPages);
      EXPECT_LE(Range.RangeChecks, MaxChecks);
    }
    Range.Start.reset();
    Range.End.reset();
  }
}

TEST_F(IndexTree, SearchAndGotoKeyLandOnTheFirstEntryNotLess) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  // u even from 0 to 398; d = row div 10, ten rows per value.
  for (int32_t Row = 0; Row < 200; ++Row) InsertRow({Row + 1, Row + 1, Row * 2, Row / 10});
  bool FoundChanges = false;
  for (int32_t U = -1; U <= 400; U += 7) {
    SCOPED_TRACE(U);
    const int32_t Result = Nav(0).Search(Key(0, U)->Key, 0, false, FoundChanges);
    if (U > 398) {
      EXPECT_EQ(Result, -1);
      EXPECT_EQ(Current(0).Value, u"398");
    } else {
      const int32_t Landed = U < 0 ? 0 : (U + 1) / 2 * 2;
      EXPECT_EQ(Result, Landed == U ? 0 : 1);
      EXPECT_EQ(Current(0).Value, IntToString(Landed));
    }
  }
  // By value alone the first row of the value; by value and row ID that row.
  for (int32_t D = 0; D < 20; ++D) {
    EXPECT_EQ(Nav(1).Search(Key(1, D)->Key, 0, false, FoundChanges), 0);
    EXPECT_EQ(Current(1), (TEntry{IntToString(D), D * 10 + 1, D * 10 + 1}));
    EXPECT_EQ(Nav(1).GotoKey(Key(1, D, D * 10 + 7)->Key, FoundChanges), 0);
    EXPECT_EQ(Current(1), (TEntry{IntToString(D), D * 10 + 7, D * 10 + 7}));
    EXPECT_TRUE(Nav(1).Verify(Key(1, D, D * 10 + 7)->Key, D * 10 + 7));
    EXPECT_FALSE(Nav(1).Verify(Key(1, D, D * 10 + 7)->Key, D * 10 + 8));
  }
}

TEST_F(IndexTree, APrefixSearchLandsOnTheFirstEntryWithThePrefixUnderEitherCollation) {
  Open({{u"ByName", itIndex, test::NameColumn, false}, {u"ByNameLocale", itIndex, test::NameColumn, false}});
  // A locale collation: the external page is searched slot by slot.
  IndexAt(1)->GetIndexColumns()->GetIndexColumn(0)->SetCollation(1033);
  for (int32_t Row = 0; Row < 120; ++Row) InsertRow({Row + 1, Row + 1, Row, (Row * 7) % 40});
  for (int32_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Index);
    bool FoundChanges = false;
    TTestKeyValues Prefix(CharacterSet(), IndexAt(Index));
    Prefix.Text(u"w01");
    EXPECT_EQ(Nav(Index).Search(Prefix.Key, 3, false, FoundChanges), 0);
    EXPECT_EQ(Current(Index), Expected(Index)[30]);
    EXPECT_EQ(Current(Index).Value, u"w010");
    TTestKeyValues Beyond(CharacterSet(), IndexAt(Index));
    Beyond.Text(u"w05");
    EXPECT_EQ(Nav(Index).Search(Beyond.Key, 3, false, FoundChanges), -1);
    EXPECT_EQ(Current(Index), Expected(Index).back());
  }
}

TEST_F(IndexTree, FlagsAfterABookmarkAreSetOnlyAtTheEnds) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  for (int32_t Row = 0; Row < 40; ++Row) InsertRow({Row + 1, Row + 1, Row, 0});
  bool FoundChanges = false;
  struct {
    int32_t U;
    bool BookmarkBOF;
    bool BookmarkEOF;
    bool BOF;
    bool EOF_;
  } Cases[] = {{0, true, false, true, false},  {20, true, false, false, false}, {39, false, true, false, true},
               {20, false, true, false, false}, {0, true, true, true, false},    {39, true, true, false, true}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.U);
    Nav(0).GotoKey(Key(0, Case.U)->Key, FoundChanges);
    Nav(0).SetFlags(Case.BookmarkBOF, Case.BookmarkEOF, FoundChanges);
    EXPECT_EQ(Nav(0).GetBoF(), Case.BOF);
    EXPECT_EQ(Nav(0).GetEoF(), Case.EOF_);
    // The probes leave the entry where it was.
    EXPECT_EQ(Current(0).Value, IntToString(Case.U));
  }
}

TEST_F(IndexTree, AnotherSessionsChangeStopsAMoveThatReachesAnUncachedPage) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  for (int32_t Row = 0; Row < 100; ++Row) InsertRow({Row + 1, Row + 1, Row * 2, 0});
  File().Write(true);
  test::TIndexSession Other(Files.get(), FolderName(), test::IndexTable(Defs, Size));
  Other.Open();
  TORVIndexNavigator Reader(Other.File.get(), 0);
  bool FoundChanges = false;
  ASSERT_TRUE(Reader.First(FoundChanges));

  // This session fills the gaps and writes.
  for (int32_t Row = 0; Row < 100; ++Row) InsertRow({Row + 101, Row + 101, Row * 2 + 1, 0});
  File().Write(true);

  std::vector<int32_t> Seen{Reader.GetKey().GetItems(0)->GetAsInteger()};
  int32_t Restarts = 0;
  for (;;) {
    if (Reader.Next(FoundChanges)) {
      Seen.push_back(Reader.GetKey().GetItems(0)->GetAsInteger());
      continue;
    }
    if (!FoundChanges) break;
    // The cache was dropped: the reader repositions after its last entry.
    ++Restarts;
    EXPECT_EQ(Other.File->GetBufferCount(), 0);
    TTestKeyValues Last(CharacterSet(), Other.Manager->Table().GetIndexes().GetIndex(0));
    Last.Integer(Seen.back());
    ASSERT_EQ(Reader.GotoKey(Last.Key, FoundChanges), 0);
  }
  EXPECT_EQ(Restarts, 1);
  // Before the restart the old entries, after it the new ones as well.
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_EQ(Seen.back(), 199);
  EXPECT_GT(Seen.size(), 100u);
  Other.File->CheckInvariants();
}

// A reader of another session probes and walks the index after each batch
// of this session's inserts, deletes and key changes, checking the file for
// changes first as an operation does: its pages stay cached between the
// batches it reads unchanged, are read again after a change, and every
// answer is the model's, through the splits and merges of small pages.
TEST_F(IndexTree, AnotherSessionsProbesAndWalksFollowEveryWrittenBatchAsTheModel) {
  const uint32_t Seed = test::TestSeed(20261217);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}});
  constexpr int32_t Values = 700;
  std::map<int32_t, int32_t> RowOf;
  int32_t NextNumber = 1;
  auto Add = [&](int32_t Value, int32_t Number) {
    InsertRow({Number, Number, Value, 0});
    RowOf[Value] = Number;
  };
  auto Remove = [&](int32_t Value) {
    DeleteRow(RowOf.at(Value));
    RowOf.erase(Value);
  };
  for (int32_t Value = 0; Value < Values; Value += 2) Add(Value, NextNumber++);
  File().Write(true);

  test::TIndexSession Other(Files.get(), FolderName(), test::IndexTable(Defs, Size));
  Other.Open();
  TORVIndexNavigator Reader(Other.File.get(), 0);
  TORVIndex* OtherIndex = Other.Manager->Table().GetIndexes().GetIndex(0);
  auto ReadAll = [&](int32_t Round) {
    SCOPED_TRACE(testing::Message() << "round " << Round);
    Other.File->CheckForChanges();
    for (int32_t Value = -1; Value <= Values; ++Value) {
      TTestKeyValues Probe(CharacterSet(), OtherIndex);
      Probe.Integer(Value);
      bool FoundChanges = false;
      const auto Found = RowOf.find(Value);
      ASSERT_EQ(Reader.ProbeUniqueRow(Probe.Key, 1, FoundChanges), Found == RowOf.end() ? 0 : Found->second)
          << "value " << Value;
      ASSERT_FALSE(FoundChanges);
    }
    std::vector<std::pair<int32_t, int32_t>> Seen;
    bool FoundChanges = false;
    for (bool Valid = Reader.First(FoundChanges); Valid; Valid = Reader.Next(FoundChanges))
      Seen.emplace_back(Reader.GetKey().GetItems(0)->GetAsInteger(), Reader.GetRowNumber());
    ASSERT_FALSE(FoundChanges);
    const std::vector<std::pair<int32_t, int32_t>> Want(RowOf.begin(), RowOf.end());
    ASSERT_EQ(Seen, Want);
  };
  ASSERT_GE(Depth(0), 3);
  ReadAll(0);
  std::set<int32_t> Roots{File().GetRootNumber()};
  for (int32_t Round = 1; Round <= 12; ++Round) {
    // Early rounds mostly add, later ones mostly take away, so that pages
    // first split and then merge and the root moves; a changed key moves
    // its row elsewhere.
    const bool Growing = Round <= 6;
    for (int32_t Step = 0; Step < 120; ++Step) {
      const uint32_t Pick = Random() % 100;
      if (Pick < (Growing ? 80u : 5u)) {
        const int32_t Value = static_cast<int32_t>(Random() % Values);
        if (RowOf.count(Value) == 0) Add(Value, NextNumber++);
        continue;
      }
      if (RowOf.size() < 2) continue;
      auto Held = std::next(RowOf.begin(), static_cast<ptrdiff_t>(Random() % RowOf.size()));
      const int32_t Value = Held->first;
      if (Pick < 85) {
        Remove(Value);
        continue;
      }
      const int32_t NewValue = static_cast<int32_t>(Random() % Values);
      if (RowOf.count(NewValue) != 0) continue;
      const int32_t Number = Held->second;
      Remove(Value);
      Add(NewValue, Number);
    }
    File().Write(true);
    Roots.insert(File().GetRootNumber());
    ReadAll(Round);
    // A round without changes reads from the pages the reader cached.
    ReadAll(Round);
  }
  EXPECT_GT(Roots.size(), 1u);
  Other.File->CheckInvariants();
}

TEST_F(IndexTree, GotoSequenceNumberCountsEntriesInIndexOrder) {
  Open({{u"ByDDown", itIndex, test::DColumn, true}});
  for (int32_t Row = 0; Row < 150; ++Row) InsertRow({Row + 1, Row + 1, Row, Row % 7});
  const std::vector<TEntry> Want = Expected(0);
  bool FoundChanges = false;
  for (int32_t Sequence : {1, 2, 40, 74, 75, 76, 120, 149, 150}) {
    SCOPED_TRACE(Sequence);
    Nav(0).GotoSequenceNumber(Sequence, FoundChanges);
    EXPECT_EQ(Current(0), Want[static_cast<size_t>(Sequence - 1)]);
  }
  // Past the last entry: the last.
  Nav(0).GotoSequenceNumber(500, FoundChanges);
  EXPECT_EQ(Current(0), Want.back());
}

TEST_F(IndexTree, APointLookupReadsNoMorePagesThanTheTreeIsDeep) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  std::mt19937 Random(5);
  std::vector<int32_t> Values(1500);
  for (int32_t At = 0; At < 1500; ++At) Values[static_cast<size_t>(At)] = At * 3;
  std::shuffle(Values.begin(), Values.end(), Random);
  for (int32_t At = 0; At < 1500; ++At) InsertRow({At + 1, At + 1, Values[static_cast<size_t>(At)], 0});
  for (int32_t Index = 0; Index < 2; ++Index) {
    const int32_t Deep = Depth(Index);
    EXPECT_GE(Deep, 3);
    for (int32_t Value : Values) {
      const int64_t Before = File().GetHits() + File().GetMisses();
      bool FoundChanges = false;
      ASSERT_EQ(Nav(Index).Search(Key(Index, Value)->Key, 0, false, FoundChanges), 0);
      ASSERT_LE(File().GetHits() + File().GetMisses() - Before, Deep) << Value;
    }
  }
}

// The lookup in place answers as a search does, for every value present
// and every gap (below the first key, between keys, on a page's edges,
// above the last) in both orders, leaves the current entry alone, and
// declines under a range.
TEST_F(IndexTree, AUniqueProbeFindsTheRowASearchFindsAndKeepsThePosition) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  bool FoundChanges = false;
  EXPECT_EQ(Nav(0).ProbeUniqueRow(Key(0, 3)->Key, 1, FoundChanges), 0);
  std::mt19937 Random(7);
  std::vector<int32_t> Values(900);
  for (int32_t At = 0; At < 900; ++At) Values[static_cast<size_t>(At)] = At * 3 + 3;
  std::shuffle(Values.begin(), Values.end(), Random);
  for (int32_t At = 0; At < 900; ++At) InsertRow({At + 1, At + 1, Values[static_cast<size_t>(At)], 0});
  std::map<int32_t, int32_t> RowOf;
  for (int32_t At = 0; At < 900; ++At) RowOf[Values[static_cast<size_t>(At)]] = At + 1;
  for (int32_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Index);
    ASSERT_GE(Depth(Index), 3);
    Nav(Index).GotoSequenceNumber(17, FoundChanges);
    const TEntry Standing = Current(Index);
    for (int32_t Value = 0; Value <= 2705; ++Value) {
      const auto Found = RowOf.find(Value);
      const int32_t Want = Found == RowOf.end() ? 0 : Found->second;
      ASSERT_EQ(Nav(Index).ProbeUniqueRow(Key(Index, Value)->Key, 1, FoundChanges), Want) << Value;
      ASSERT_FALSE(FoundChanges);
    }
    EXPECT_EQ(Current(Index), Standing);
  }
  Nav(0).Start = Key(0, 30);
  Nav(0).End = Key(0, 60);
  EXPECT_EQ(Nav(0).ProbeUniqueRow(Key(0, 45)->Key, 1, FoundChanges), -1);
}

// Probes after seeded inserts and then after deletes that empty and merge
// leaves, in both orders: every value from below the lowest to above the
// highest key finds the row the model holds for it, or none, including
// the first and last keys and those beside each page's edges.
TEST_F(IndexTree, AUniqueProbeAnswersAsTheModelAfterSplitsAndMerges) {
  const uint32_t Seed = test::TestSeed(20261216);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  constexpr int32_t Count = 1200;
  std::vector<int32_t> Values(Count);
  for (int32_t At = 0; At < Count; ++At) Values[static_cast<size_t>(At)] = At * 2 + 1;
  std::shuffle(Values.begin(), Values.end(), Random);
  std::map<int32_t, int32_t> RowOf;
  for (int32_t At = 0; At < Count; ++At) {
    InsertRow({At + 1, At + 1, Values[static_cast<size_t>(At)], 0});
    RowOf[Values[static_cast<size_t>(At)]] = At + 1;
  }
  auto ProbeAll = [&](const char* Phase) {
    SCOPED_TRACE(Phase);
    for (int32_t Index = 0; Index < 2; ++Index)
      for (int32_t Value = -1; Value <= Count * 2 + 1; ++Value) {
        bool FoundChanges = false;
        const auto Found = RowOf.find(Value);
        const int32_t Want = Found == RowOf.end() ? 0 : Found->second;
        ASSERT_EQ(Nav(Index).ProbeUniqueRow(Key(Index, Value)->Key, 1, FoundChanges), Want)
            << "index " << Index << " value " << Value;
        ASSERT_FALSE(FoundChanges);
      }
  };
  ASSERT_GE(Depth(0), 3);
  ProbeAll("after inserts");
  // Most rows go, in random order, so that leaves empty and merge.
  std::vector<int32_t> Numbers;
  for (const auto& [Value, Number] : RowOf) Numbers.push_back(Number);
  std::shuffle(Numbers.begin(), Numbers.end(), Random);
  Numbers.resize(Numbers.size() * 5 / 6);
  for (const int32_t Number : Numbers) {
    RowOf.erase(Rows.at(Number).U);
    DeleteRow(Number);
  }
  ProbeAll("after deletes");
}

// A NULL key's entry holds a number image too (zero bytes): a probe by a
// number finds only entries that hold that number, at every depth and in
// either order, and never the NULL's row, also when the number is the one
// the NULL's bytes would read as, and also on the page's edges next to it.
TEST_F(IndexTree, AUniqueProbeByANumberNeverFindsANullKey) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  constexpr int32_t NullRow = 1000;
  for (int32_t Index = 0; Index < 2; ++Index) {
    auto Null = std::make_unique<TTestKeyValues>(CharacterSet(), IndexAt(Index));
    Null->Null(dtInteger);
    Nav(Index).Insert(Null->Key, NullRow);
  }
  std::map<int32_t, int32_t> RowOf;
  for (int32_t At = 0; At < 600; ++At) {
    // Zero and its neighbours among the keys, beside the NULL in order.
    const int32_t Value = (At - 20) * 2;
    InsertRow({At + 1, At + 1, Value, 0});
    RowOf[Value] = At + 1;
  }
  for (int32_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Index);
    ASSERT_GE(Depth(Index), 2);
    for (int32_t Value = -45; Value <= 1160; ++Value) {
      const auto Found = RowOf.find(Value);
      const int32_t Want = Found == RowOf.end() ? 0 : Found->second;
      bool FoundChanges = false;
      ASSERT_EQ(Nav(Index).ProbeUniqueRow(Key(Index, Value)->Key, 1, FoundChanges), Want) << Value;
      ASSERT_FALSE(FoundChanges);
    }
  }
}

// A probe leaves its entry as a hint that a walk over the range of that
// one key starts on, without a descent or a check of the entry against the
// range. The hint stands only for such a range: one that starts on the
// probed key but ends past it or before it, or one whose end is the probed
// key but whose start is not, or a range of one other key, walks (or finds
// nothing) as a range without a probe does, in either index order.
TEST_F(IndexTree, AProbedEntryStartsOnlyTheWalkOverTheRangeOfItsOneKey) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByUDown", itPrimaryKey, test::UColumn, true}});
  for (int32_t U = 0; U < 300; ++U) InsertRow({U + 1, U + 1, U * 3, 0});
  const struct {
    int32_t Start;
    int32_t End;
    int32_t Probed;  // the key probed before the walk; -1 for Start
  } Cases[] = {{150, 150, -1}, {150, 180, -1}, {150, 120, -1}, {150, 151, -1}, {150, 149, -1}, {0, 0, -1},
               {897, 897, -1}, {897, 900, -1}, {0, 6, -1},     {147, 150, 150}, {153, 150, 150}, {153, 153, 150},
               {150, 150, 153}};
  for (int32_t Index = 0; Index < 2; ++Index) {
    TRangeNavigator& Range = Nav(Index);
    Range.EndsOnKey = true;
    const TModelLess Less{Defs[static_cast<size_t>(Index)].Descending};
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::to_string(Index) + ": " + std::to_string(Case.Start) + " .. " + std::to_string(Case.End));
      Range.Start.reset();
      Range.End.reset();
      bool FoundChanges = false;
      const int32_t Probed = Case.Probed >= 0 ? Case.Probed : Case.Start;
      ASSERT_EQ(Range.ProbeUniqueRow(Key(Index, Probed)->Key, 1, FoundChanges), Probed / 3 + 1);
      Range.Start = Key(Index, Case.Start);
      Range.End = Key(Index, Case.End);
      std::vector<TEntry> Want;
      for (const TEntry& Entry : Expected(Index)) {
        const int32_t Value = std::stoi(StringToUtf8(Entry.Value));
        if (!Less({Value, 0}, {Case.Start, 0}) && !Less({Case.End, 0}, {Value, 0})) Want.push_back(Entry);
      }
      const int64_t ChecksBefore = Range.RangeChecks;
      ASSERT_EQ(Range.First(FoundChanges), !Want.empty());
      // Only the one key's range stands on the hint without asking the range.
      EXPECT_EQ(Range.RangeChecks == ChecksBefore, Case.Start == Case.End && Probed == Case.Start);
      std::vector<TEntry> Walked;
      for (bool Valid = !Want.empty(); Valid; Valid = Range.Next(FoundChanges)) Walked.push_back(Current(Index));
      EXPECT_EQ(Walked, Want);
      EXPECT_TRUE(Range.GetEoF());
    }
    Range.Start.reset();
    Range.End.reset();
  }
}

// The current entry's page is a copy taken when the navigator stood on it:
// after the index's writer changes that page (an entry of it gone, one
// added in its key range), a step within the page still reads the copy's
// entries, and the walk then goes on over the pages as they are.
TEST_F(IndexTree, AStepAfterAnotherWriterChangedThePageReadsTheCopyTakenOnPositioning) {
  Open({{u"ByD", itIndex, test::DColumn, false}, {u"ByU", itPrimaryKey, test::UColumn, false}});
  for (int32_t Row = 0; Row < 120; ++Row) InsertRow({Row + 1, Row + 1, Row * 2, Row % 9});
  for (int32_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Index);
    TORVIndexNavigator Reader(&File(), Index);
    bool FoundChanges = false;
    ASSERT_TRUE(Reader.First(FoundChanges));
    const int32_t PageNumber = Reader.GetPage().GetNumber();
    std::vector<TEntry> Copy;
    TORVIndexKey Walk(CharacterSet(), IndexAt(Index));
    Walk.SetIndexPage(&Reader.GetPage());
    Walk.First();
    do {
      Copy.push_back({Walk.GetItems(0)->GetAsString(), Walk.GetRowID(), Walk.GetNumber()});
    } while (Walk.Next());
    ASSERT_GE(Copy.size(), 3u);
    // The page as it stood: the first entries of the index.
    const std::vector<TEntry> Before = Expected(Index);
    ASSERT_EQ(Copy, std::vector<TEntry>(Before.begin(), Before.begin() + static_cast<ptrdiff_t>(Copy.size())));

    // The writer takes the page's second entry away and adds one after its
    // first, under the first's key.
    const int32_t Gone = Copy[1].Number;
    DeleteRow(Gone);
    const int32_t Added = 1000 + Index;
    const TRow First = Rows.at(Copy[0].Number);
    // Odd values are free in the unique index; the first's value plus one
    // lies right after it there.
    InsertRow({Added, Added, Index == 0 ? First.U + 1001 : First.U + 1, First.D});

    std::vector<TEntry> Stepped;
    while (Reader.Next(FoundChanges) && Reader.GetPage().GetNumber() == PageNumber) Stepped.push_back(Current(Reader));
    ASSERT_FALSE(FoundChanges);
    EXPECT_EQ(Stepped, std::vector<TEntry>(Copy.begin() + 1, Copy.end()));
    // Past the copy the walk reads the index as it is now, to its end.
    std::vector<TEntry> Rest;
    if (!Reader.GetEoF()) {
      do {
        Rest.push_back(Current(Reader));
      } while (Reader.Next(FoundChanges));
    }
    const std::vector<TEntry> After = Expected(Index);
    ASSERT_FALSE(Rest.empty());
    EXPECT_EQ(Rest.back(), After.back());
    EXPECT_TRUE(std::is_sorted(Rest.begin(), Rest.end(), [&](const TEntry& Left, const TEntry& Right) {
      return std::find(After.begin(), After.end(), Left) < std::find(After.begin(), After.end(), Right);
    }));
    File().CheckInvariants();
    // Undo, so that the next index starts from the same rows.
    DeleteRow(Added);
  }
}

// A navigator holds no copy of a page until it stands on an entry: a
// probe goes through its levels alone and answers as a search does, its
// empty current entry reads as none, and its first move copies the page in
// and walks the entries as any navigator does. The empty entry is made
// when first asked for, while the table's index manager may be serving
// another index: it still belongs to the navigator's index, and the
// manager goes on serving the other one.
TEST_F(IndexTree, ANavigatorCopiesAPageInOnlyOnceItStandsOnAnEntry) {
  Open(AllKinds);
  for (int32_t Row = 0; Row < 300; ++Row) InsertRow({Row + 1, Row + 1, Row * 3, Row % 17});
  bool FoundChanges = false;
  const int32_t Count = static_cast<int32_t>(Defs.size());
  for (int32_t Index = 0; Index < Count; ++Index) {
    SCOPED_TRACE(StringToUtf8(Defs[static_cast<size_t>(Index)].Name));
    TRangeNavigator Fresh(&File(), Index);
    TORVIndexManager& Manager = *Fresh.GetIndexManager();
    const int32_t Other = (Index + 1) % Count;
    Manager.SetIndexNumber(Other);
    EXPECT_EQ(Fresh.GetRowNumber(), 0);
    EXPECT_EQ(Manager.GetIndexNumber(), Other);
    EXPECT_EQ(Fresh.GetPage().GetOwnerIndex(), Fresh.GetIndex());
    auto PageBytes = [&] { return Fresh.GetPage().GetBufferStream().GetSize(); };
    EXPECT_EQ(PageBytes(), 0);
    if (Unique(Index)) {
      EXPECT_EQ(Fresh.ProbeUniqueRow(Key(Index, 30)->Key, 1, FoundChanges), 11);
      EXPECT_EQ(Fresh.ProbeUniqueRow(Key(Index, 31)->Key, 1, FoundChanges), 0);
      EXPECT_EQ(PageBytes(), 0);
    }
    std::vector<TEntry> Walked;
    for (bool Valid = Fresh.First(FoundChanges); Valid; Valid = Fresh.Next(FoundChanges))
      Walked.push_back({Fresh.GetKey().GetItems(0)->GetAsString(), Fresh.GetKey().GetRowID(), Fresh.GetRowNumber()});
    EXPECT_GT(PageBytes(), 0);
    EXPECT_EQ(Walked, Expected(Index));
  }
}

TEST_F(IndexTree, EstimatesArePositionsInIndexOrder) {
  Open({{u"ByU", itPrimaryKey, test::UColumn, false}, {u"ByD", itIndex, test::DColumn, false}});
  for (int32_t Row = 0; Row < 6; ++Row) InsertRow({Row + 1, Row + 1, Row * 10, Row / 2});
  bool FoundChanges = false;
  // One page: exact positions.
  EXPECT_EQ(Nav(0).GetRowCountEstimate(Key(0, 20)->Key, 0, false, FoundChanges), 2);
  EXPECT_EQ(Nav(0).GetNextRowCountEstimate(Key(0, 20)->Key, 0, false, FoundChanges), 3);
  EXPECT_EQ(Nav(0).GetRowCountEstimate(Key(0, 25)->Key, 0, false, FoundChanges), 3);
  // Last counts the entries, and a value beyond every key stands after
  // all of them, so that "keys after v" comes to 0 there.
  EXPECT_EQ(Nav(0).GetLastRowCountEstimate(FoundChanges), 6);
  EXPECT_EQ(Nav(0).GetRowCountEstimate(Key(0, 60)->Key, 0, false, FoundChanges), 6);
  EXPECT_EQ(Nav(0).GetNextRowCountEstimate(Key(0, 50)->Key, 0, false, FoundChanges), 6);
  EXPECT_EQ(Nav(1).GetRowCountEstimate(Key(1, 1)->Key, 0, false, FoundChanges), 2);
  EXPECT_EQ(Nav(1).GetNextRowCountEstimate(Key(1, 1)->Key, 0, false, FoundChanges), 4);

  // Many pages: the estimates keep the order of the values.
  for (int32_t Row = 6; Row < 600; ++Row) InsertRow({Row + 1, Row + 1, Row * 10, Row / 2});
  int32_t Previous = -1;
  for (int32_t U = 0; U < 6000; U += 250) {
    const int32_t Estimate = Nav(0).GetRowCountEstimate(Key(0, U)->Key, 0, false, FoundChanges);
    EXPECT_GE(Estimate, Previous);
    Previous = Estimate;
  }
  EXPECT_GE(Nav(0).GetLastRowCountEstimate(FoundChanges), Previous);
}

TEST(ContainedIndexKey, ValuesTakeTheColumnsTypesAndAPrefixFreesEveryValue) {
  TTestIndexColumns Columns(CharacterSetAnsi);
  auto Index = Columns.MakeIndex(itIndex, {1, 0});
  TORVContainedIndexKeyValues Key(CharacterSetAnsi, Index.get());
  ASSERT_EQ(Key.GetCount(), 2);
  EXPECT_EQ(Key.GetItems(0)->GetDataType(), dtCharacter);
  EXPECT_EQ(Key.GetItems(1)->GetDataType(), dtInteger);
  // Longer text is cut to the column's length without an error.
  Key.GetItems(0)->SetAsString(u"abcdefghij");
  EXPECT_EQ(Key.GetItems(0)->GetAsString(), u"abcdef");

  // A one-value key: a prefix of the index columns, the row ID with it.
  TTestKeyValues Prefix(CharacterSetAnsi, Index.get());
  Prefix.Text(u"xy").RowID(9);
  Key.Assign(Prefix.Key);
  EXPECT_EQ(Key.GetCount(), 1);
  EXPECT_EQ(Key.GetItems(0)->GetAsString(), u"xy");
  EXPECT_EQ(Key.GetRowID(), 9);

  auto Text = Columns.MakeIndex(itTextIndex, {1});
  TORVContainedIndexKeyValues Word(CharacterSetAnsi, Text.get());
  Word.GetItems(0)->SetAsString(u"abcdefgh");
  EXPECT_EQ(Word.GetItems(0)->GetAsString(), u"abcde");
}

}  // namespace
}  // namespace orv
