// Reads through the index navigator: ranges, searches, prefix searches,
// bookmarks, unique probes and sequence numbers, moves that follow another
// session's writes, the pages a look-up reads, estimates, and contained
// index keys.

#include "storage/orvindexnav.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "tests/storage/orvindexnavtest.h"
#include "tests/support/orvindexfakes.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::AllKinds;
using test::IndexTree;
using test::TEntry;
using test::TModel;
using test::TModelLess;
using test::TRangeNavigator;
using test::TRow;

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
