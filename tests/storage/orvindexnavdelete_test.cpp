// Deletes through the index navigator and damaged index files: missing
// entries, runs of deletes along an index amid splits and merges, deletes
// that take the last leaf alone, and broken leaf chains and root numbers
// found by scans and Verify and mended by repair.

#include "storage/orvindexnav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindexnavtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::AllKinds;
using test::ErrorOf;
using test::IndexTree;
using test::TIndexDef;
using test::TModel;
using test::TRangeNavigator;
using test::TRow;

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

}  // namespace
}  // namespace orv
