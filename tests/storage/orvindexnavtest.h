// The fixture the index navigator tests share: an index file with one
// range navigator per index, each index held against a model of its entries
// (value, then row ID), rows inserted and deleted through every index at
// once, and checks that read each index both ways, walk its leaf chain and
// verify the file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvindexpage.h"
#include "tests/storage/orvindextestfiles.h"
#include "tests/support/orvindexfakes.h"

namespace orv::test {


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

inline std::ostream& operator<<(std::ostream& Stream, const TEntry& Entry) {
  return Stream << "(" << StringToUtf8(Entry.Value) << ", " << Entry.RowID << ", " << Entry.Number << ")";
}

// The names sort as their codes do.
inline TORVString NameOf(int32_t Code) {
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
  // Each leaf's key and row counts, in chain order.
  std::vector<std::pair<int32_t, int32_t>> LeafCounts(int32_t Index) {
    int32_t Number = FirstLeafNumber(Index);
    std::vector<std::pair<int32_t, int32_t>> Result;
    while (Number != 0) {
      TORVIndexPage* Page = File().GetPage(Number);
      Result.emplace_back(Page->GetKeyCount(), Page->GetRowCount());
      Number = Page->GetNextNumber();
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

inline const std::vector<TIndexDef> AllKinds = {{u"ByU", itPrimaryKey, test::UColumn, false},
                                                {u"ByD", itIndex, test::DColumn, false},
                                                {u"ByUDown", itPrimaryKey, test::UColumn, true},
                                                {u"ByDDown", itIndex, test::DColumn, true},
                                                {u"ByName", itIndex, test::NameColumn, false}};

}  // namespace orv::test
