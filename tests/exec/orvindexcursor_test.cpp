// The indexed local cursor: search by key with and without nearest match,
// key and sequence ranges across a change of index, bookmarks of rows
// another writer deleted, sequence numbers among the keys a filter or a
// range leaves visible, a table without any index to activate, and steps
// from a row that left the cursor's rows under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvindexes.h"
#include "core/orvkeyvalues.h"
#include "core/orvliteral.h"
#include "exec/orvindexcursor.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "tests/exec/orvfiltertest.h"
#include "tests/exec/orvtablecursortest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using test::CurrentModelRow;
using test::TTableConnection;
using test::TTableShape;
using test::WalkIds;

using IdList = std::vector<int32_t>;

// Index numbers of t in the shapes below.
constexpr int32_t ByIdIndex = 0;
constexpr int32_t ByNameIndex = 1;
constexpr int32_t ByNNameIndex = 2;

// A key of no index, for a cursor that has none.
class TBareKey : public TORVKeyValues {
 public:
  using TORVKeyValues::TORVKeyValues;
  int32_t GetColumnCollation(int32_t /*Index*/) override { return 0; }
  bool GetColumnDescending(int32_t /*Index*/) override { return false; }
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  int32_t FRowID = 0;
};

class IndexedCursor : public test::FilterDataTest {
 protected:
  // Rows with ids 1 .. Count, names "r<id>" and n = NOf(id); a two-column
  // index on (n, name) after the primary key and the name index.
  TTableConnection& Filled(int32_t Count, bool Keys = true) {
    TTableShape Shape;
    Shape.IdKey = Keys;
    Shape.NameIndex = Keys;
    if (Keys) Shape.Configure = [](TORVBaseTable& Table) { test::AddTestIndex(&Table, u"ByNName", itIndex, {u"n", u"name"}); };
    TTableConnection& Session = OpenSession(Shape);
    for (int32_t Id = 1; Id <= Count; ++Id) Session.Insert({Id, test::NumberedName(u"r", Id), NOf(Id)});
    Bind(Session);
    return Session;
  }
  static int32_t NOf(int32_t Id) { return (Id * 7) % 10; }

  // A key of the cursor's active index from leading values: integers for
  // id and n, text for name.
  static std::unique_ptr<TORVContainedIndexKeyValues> KeyOf(TORVIndexedLocalCursor& Cursor,
                                                            const std::vector<TORVString>& Values) {
    TORVIndex* Index = Cursor.GetIndexes()->GetIndex(Cursor.GetActiveIndex());
    auto Key = std::make_unique<TORVContainedIndexKeyValues>(Cursor.GetCharacterSet(), Index);
    for (size_t At = 0; At < Values.size(); ++At) Key->GetItems(static_cast<int32_t>(At))->SetAsString(Values[At]);
    Key->SetRowID(0);
    // Only the given values take part in comparisons.
    while (Key->GetCount() > static_cast<int32_t>(Values.size())) {
      // The list gives up the value without freeing it.
      std::unique_ptr<TORVValue> Dropped(Key->GetItems(Key->GetCount() - 1));
      Key->Delete(Key->GetCount() - 1);
    }
    return Key;
  }

  // The ids in the active index's order, names compared as text.
  static IdList IndexOrder(IdList Ids, int32_t IndexNumber) {
    auto Name = [](int32_t Id) { return StringToUtf8(test::NumberedName(u"r", Id)); };
    std::sort(Ids.begin(), Ids.end(), [&](int32_t A, int32_t B) {
      if (IndexNumber == ByNameIndex) return Name(A) < Name(B);
      if (IndexNumber == ByNNameIndex)
        return NOf(A) != NOf(B) ? NOf(A) < NOf(B) : Name(A) < Name(B);
      return A < B;
    });
    return Ids;
  }
  static IdList Ids(int32_t From, int32_t To) {
    IdList Result;
    for (int32_t Id = From; Id <= To; ++Id) Result.push_back(Id);
    return Result;
  }

  // Rows 1 .. Rows named "r<id>" with n drawn below NValues, in a table
  // whose small index pages a walk crosses by the dozen, and a second
  // session on it that writes between a walk's steps.
  struct TWalkTable {
    TTableConnection* Session = nullptr;
    TTableConnection* Writer = nullptr;
    std::map<int32_t, int32_t> Model;  // id to n
    std::map<int32_t, int32_t> RowIDs;
    // Whether A comes before B in index IndexNumber's order.
    bool Before(int32_t IndexNumber, int32_t A, int32_t B) {
      auto Name = [](int32_t Id) { return StringToUtf8(test::NumberedName(u"r", Id)); };
      if (IndexNumber == ByNameIndex) return Name(A) < Name(B);
      if (IndexNumber == ByNNameIndex) return Model[A] != Model[B] ? Model[A] < Model[B] : Name(A) < Name(B);
      return A < B;
    }
  };
  TWalkTable OpenWalkTable(const std::string& Subfolder, int32_t Rows, uint32_t NValues, std::mt19937& Random) {
    TTableShape Shape;
    Shape.Configure = [](TORVBaseTable& Table) {
      test::AddTestIndex(&Table, u"ByNName", itIndex, {u"n", u"name"});
      Table.SetIndexPageSize(512);
    };
    TWalkTable Walk;
    Walk.Session = &OpenSession(Shape, Subfolder);
    for (int32_t Id = 1; Id <= Rows; ++Id) {
      Walk.Model[Id] = static_cast<int32_t>(Random() % NValues);
      Walk.RowIDs[Id] = Walk.Session->Insert({Id, test::NumberedName(u"r", Id), Walk.Model[Id]});
    }
    Bind(*Walk.Session);
    Walk.Writer = &OpenSession(Shape, Subfolder);
    return Walk;
  }

  // One step from Current, forward (Next) or back (Prior), checked against
  // Ids, the rows the walk shows in its order: the neighbour, or Current
  // again with EOF or BOF at an end.
  static void CheckStep(TORVIndexedLocalCursor& Cursor, const IdList& Ids, int32_t Current, bool Forward,
                        const std::string& Label) {
    const auto At = std::find(Ids.begin(), Ids.end(), Current);
    ASSERT_NE(At, Ids.end()) << Label;
    if (Forward) {
      Cursor.Next();
      const bool Ends = At + 1 == Ids.end();
      ASSERT_EQ(Cursor.GetEOF(), Ends) << Label << ", Next";
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Ends ? Current : *(At + 1)) << Label << ", Next";
    } else {
      Cursor.Prior();
      const bool Ends = At == Ids.begin();
      ASSERT_EQ(Cursor.GetBOF(), Ends) << Label << ", Prior";
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Ends ? Current : *(At - 1)) << Label << ", Prior";
    }
  }
};

TEST_F(IndexedCursor, FindAnswersExactKeysAndStandsOnTheNearestOne) {
  TTableConnection& Session = Filled(12);
  struct TCase {
    int32_t Index;
    TORVString Value;
    bool NearestMatch;
    bool Found;
    int32_t Id;  // where the cursor stands when found
  };
  for (const TCase& Case : {TCase{ByIdIndex, u"5", false, true, 5}, TCase{ByIdIndex, u"99", false, false, 0},
                            TCase{ByNameIndex, u"r3", false, true, 3}, TCase{ByNameIndex, u"rq", false, false, 0},
                            TCase{ByNameIndex, u"r", false, false, 0}, TCase{ByNameIndex, u"r", true, true, 1},
                            TCase{ByNameIndex, u"r11", true, true, 11}, TCase{ByNameIndex, u"q", true, false, 0}}) {
    TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, Case.Index);
    auto Key = KeyOf(Cursor, {Case.Value});
    const std::string Label = StringToUtf8(Case.Value) + (Case.NearestMatch ? " nearest" : " exact");
    EXPECT_EQ(Cursor.Find(*Key, Case.NearestMatch, false), Case.Found) << Label;
    if (Case.Found) {
      EXPECT_EQ(CurrentModelRow(Cursor).Id, Case.Id) << Label;
    }
  }
}

TEST_F(IndexedCursor, FindFollowsTheRowTheFilterCallbackMovesTo) {
  TTableConnection& Session = Filled(6);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByNameIndex);
  // r3 is rejected: the cursor moves on to r4, which does not match r3.
  auto FilterRow = Cursor.CreateRow(true);
  Cursor.SetFilterRow(FilterRow.get());
  Cursor.SetOnFilterRow([&](bool& Accept) { Accept = TTableConnection::RowOf(*FilterRow->GetValues()).Id != 3; });
  auto Key = KeyOf(Cursor, {u"r3"});
  EXPECT_FALSE(Cursor.Find(*Key, false, false));
  EXPECT_EQ(CurrentModelRow(Cursor).Id, 4);
}

TEST_F(IndexedCursor, RangesBelongToTheirIndexAndSequenceRangesFollowTheNewOne) {
  TTableConnection& Session = Filled(30);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByNNameIndex);
  // Equal ends on the first of two columns: every row of that n.
  auto Start = KeyOf(Cursor, {u"1"});
  auto End = KeyOf(Cursor, {u"1"});
  Cursor.SetRange(*Start, *End);
  IdList WithN1;
  for (int32_t Id = 1; Id <= 30; ++Id)
    if (NOf(Id) == 1) WithN1.push_back(Id);
  EXPECT_EQ(WalkIds(Cursor), IndexOrder(WithN1, ByNNameIndex));
  EXPECT_EQ(WalkIds(Cursor, false), [&] { IdList Back = IndexOrder(WithN1, ByNNameIndex); std::reverse(Back.begin(), Back.end()); return Back; }());
  EXPECT_TRUE(Cursor.GetRangeInEffect());

  Cursor.SetActiveIndex(ByIdIndex);
  EXPECT_FALSE(Cursor.GetRangeInEffect());
  EXPECT_EQ(WalkIds(Cursor), Ids(1, 30));

  Cursor.SetActiveIndex(ByNameIndex);
  Cursor.SetSequenceRange(11, 20);
  const IdList ByName = IndexOrder(Ids(1, 30), ByNameIndex);
  EXPECT_EQ(WalkIds(Cursor), IdList(ByName.begin() + 10, ByName.begin() + 20));
  Cursor.SetActiveIndex(ByIdIndex);
  EXPECT_EQ(WalkIds(Cursor), Ids(11, 20));
  Cursor.CancelSequenceRange();
  EXPECT_EQ(WalkIds(Cursor), Ids(1, 30));
}

// A change of index or range that fails in the filter rebuild it ends
// with still reaches the session's handler under its own function code,
// and passes on. The table's files are cut short under the cursor, so
// that its change check cannot read them.
TEST_F(IndexedCursor, AFailedIndexOrRangeChangeIsHandledUnderItsOwnFunctionCode) {
  const struct {
    const char* Name;
    int32_t Code;
    std::function<void(TORVIndexedLocalCursor&)> Change;
  } Cases[] = {
      {"SetActiveIndex", fcSetActiveIndex,
       [](TORVIndexedLocalCursor& C) { C.SetActiveIndex(ByNameIndex); }},
      {"SetRange", fcSetRange,
       [](TORVIndexedLocalCursor& C) {
         auto Start = KeyOf(C, {u"2"});
         auto End = KeyOf(C, {u"3"});
         C.SetRange(*Start, *End);
       }},
      {"CancelRange", fcCancelRange,
       [](TORVIndexedLocalCursor& C) { C.CancelRange(); }},
  };
  int32_t Round = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Subfolder = "change" + std::to_string(Round++);
    test::TTableShape Shape;
    Shape.IdKey = true;
    Shape.NameIndex = true;
    TTableConnection& Session = OpenSession(Shape, Subfolder);
    for (int32_t Id = 1; Id <= 3; ++Id) Session.Insert({Id, test::NumberedName(u"r", Id), NOf(Id)});
    TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByIdIndex);
    Cursor.SetRowNumber(2);
    for (const auto& Entry : std::filesystem::directory_iterator(Folder() / Subfolder))
      if (Entry.path().filename().string().rfind("t.", 0) == 0) std::filesystem::resize_file(Entry.path(), 0);
    Session.Database.Handled.clear();
    const std::string Error = test::ErrorOf([&] { Case.Change(Cursor); });
    EXPECT_NE(Error, "no error");
    ASSERT_FALSE(Session.Database.Handled.empty());
    EXPECT_EQ(Session.Database.Handled.back().FunctionCode, Case.Code);
    EXPECT_NE(Session.Database.Handled.back().Text.find(Error.substr(0, 4)), std::string::npos) << Error;
  }
}

TEST_F(IndexedCursor, ABookmarkOfADeletedRowIsNotFound) {
  TTableConnection& Session = Filled(5);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByIdIndex);
  auto Bookmark = KeyOf(Cursor, {u"3"});
  ASSERT_TRUE(Cursor.SetToBookmark(*Bookmark));
  EXPECT_EQ(CurrentModelRow(Cursor).Id, 3);
  Session.Delete(3);
  EXPECT_FALSE(Cursor.SetToBookmark(*Bookmark));
  EXPECT_EQ(CurrentModelRow(Cursor).Id, 4);
}

// A filter passing 700 of 1,000 rows hides keys all over the index: the
// N-th visible key is found by walking, with or without a range.
TEST_F(IndexedCursor, SequenceNumbersCountOnlyVisibleKeys) {
  TTableConnection& Session = Filled(1000);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByIdIndex);
  Cursor.ActivateFilter(Cursor.CreateFilter(u"n < 7", false, true, false));
  IdList Visible;
  for (int32_t Id = 1; Id <= 1000; ++Id)
    if (NOf(Id) < 7) Visible.push_back(Id);
  ASSERT_EQ(Visible.size(), 700U);
  Cursor.SetToSequenceNumber(600);
  EXPECT_EQ(CurrentModelRow(Cursor).Id, Visible[599]);

  auto Start = KeyOf(Cursor, {u"101"});
  auto End = KeyOf(Cursor, {u"1000"});
  Cursor.SetRange(*Start, *End);
  IdList InRange;
  std::copy_if(Visible.begin(), Visible.end(), std::back_inserter(InRange), [](int32_t Id) { return Id >= 101; });
  Cursor.SetToSequenceNumber(600);
  EXPECT_EQ(CurrentModelRow(Cursor).Id, InRange[599]);
}

// In physical order a client's bookmark is the row ID alone: the cursor
// seeks that row backwards from where it stands, then forwards; a row ID
// no row has, or a cursor still synchronized, leaves it where it is.
TEST_F(IndexedCursor, WithoutAnActiveIndexSynchronizingSeeksTheRowID) {
  TTableConnection& Session = Filled(8, false);
  Session.Delete(4);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, -1);
  std::map<int32_t, int32_t> RowIDs;
  std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
  for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    RowIDs[CurrentModelRow(Cursor).Id] = Row->GetValues()->GetItems(0)->GetAsInteger();
  }
  ASSERT_EQ(RowIDs.size(), 7u);
  struct TCase {
    int32_t From;
    int32_t RowIDOf;  // 0: a row ID no row has
    bool Synchronized;
    int32_t Expected;
  };
  const TCase Cases[] = {{8, 2, false, 2}, {1, 7, false, 7}, {5, 5, false, 5},
                         {6, 0, false, 6}, {3, 8, true, 3}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.From * 100 + Case.RowIDOf);
    for (Cursor.First(); CurrentModelRow(Cursor).Id != Case.From;) Cursor.Next();
    TBareKey Key(Cursor.GetCharacterSet());
    Key.SetRowID(Case.RowIDOf == 0 ? 999999 : RowIDs.at(Case.RowIDOf));
    Cursor.SetSynchronized(Case.Synchronized);
    Cursor.SynchronizeToBookmark(Key, false, false);
    EXPECT_TRUE(Cursor.GetSynchronized());
    EXPECT_EQ(CurrentModelRow(Cursor).Id, Case.Expected);
  }
}

TEST_F(IndexedCursor, ATableWithoutKeysWalksInPhysicalOrder) {
  TTableConnection& Session = Filled(8, false);
  Session.Delete(4);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, -1);
  EXPECT_EQ(Cursor.GetActiveIndex(), -1);
  EXPECT_EQ(WalkIds(Cursor), (IdList{1, 2, 3, 5, 6, 7, 8}));
  Cursor.SetRowNumber(2);
  TBareKey Key(Cursor.GetCharacterSet());
  EXPECT_FALSE(Cursor.Find(Key, true, false));
  EXPECT_FALSE(Cursor.SetToBookmark(Key));
  Cursor.SetSynchronized(false);
  Cursor.SynchronizeToBookmark(Key, false, false);
  EXPECT_TRUE(Cursor.GetSynchronized());
  EXPECT_EQ(CurrentModelRow(Cursor).Id, 2);
  Cursor.SetToSequenceNumber(4);
  EXPECT_EQ(CurrentModelRow(Cursor).Id, 5);
}

// Random Find, SetRange and sequence numbers over the name index against
// a sorted model of the visible rows.
TEST_F(IndexedCursor, RandomPositioningAgreesWithASortedModel) {
  const uint32_t Seed = test::TestSeed(73101);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TTableConnection& Session = Filled(200);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByIdIndex);
  Cursor.ActivateFilter(Cursor.CreateFilter(u"n <> 3", false, true, false));
  IdList Visible;
  for (int32_t Id = 1; Id <= 200; ++Id)
    if (NOf(Id) != 3) Visible.push_back(Id);
  int32_t Low = 1;
  int32_t High = 200;
  for (int Round = 0; Round < 60; ++Round) {
    IdList Model;
    std::copy_if(Visible.begin(), Visible.end(), std::back_inserter(Model),
                 [&](int32_t Id) { return Id >= Low && Id <= High; });
    switch (Random() % 3) {
      case 0: {
        const int32_t Id = static_cast<int32_t>(Random() % 210) + 1;
        auto Key = KeyOf(Cursor, {IntToString(Id)});
        const bool Present = std::find(Model.begin(), Model.end(), Id) != Model.end();
        ASSERT_EQ(Cursor.Find(*Key, false, false), Present) << "Find " << Id;
        if (Present) {
          ASSERT_EQ(CurrentModelRow(Cursor).Id, Id);
        }
        break;
      }
      case 1: {
        Low = static_cast<int32_t>(Random() % 200) + 1;
        High = Low + static_cast<int32_t>(Random() % 80);
        auto Start = KeyOf(Cursor, {IntToString(Low)});
        auto End = KeyOf(Cursor, {IntToString(High)});
        Cursor.SetRange(*Start, *End);
        IdList Now;
        std::copy_if(Visible.begin(), Visible.end(), std::back_inserter(Now),
                     [&](int32_t Id) { return Id >= Low && Id <= High; });
        ASSERT_EQ(WalkIds(Cursor), Now) << "range " << Low << ".." << High;
        break;
      }
      default: {
        if (Model.empty()) break;
        const int32_t Number = static_cast<int32_t>(Random() % Model.size()) + 1;
        Cursor.SetToSequenceNumber(Number);
        ASSERT_EQ(CurrentModelRow(Cursor).Id, Model[static_cast<size_t>(Number - 1)]) << "sequence " << Number;
      }
    }
  }
}

// Rows written through the cursor, in every index order, checked against a
// sorted model: after an insert, and after an update that may move the row
// in index order, the cursor stands on the written row with neither BOF nor
// EOF set, and Next and Prior go on from there.
TEST_F(IndexedCursor, AWrittenRowBecomesTheCurrentOneInIndexOrder) {
  const uint32_t Seed = test::TestSeed(73102);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  for (const int32_t IndexNumber : {ByIdIndex, ByNameIndex, ByNNameIndex}) {
    SCOPED_TRACE("index " + std::to_string(IndexNumber));
    TTableShape Shape;
    Shape.IdKey = true;
    Shape.NameIndex = true;
    Shape.Configure = [](TORVBaseTable& Table) { test::AddTestIndex(&Table, u"ByNName", itIndex, {u"n", u"name"}); };
    TTableConnection& Session = OpenSession(Shape, "write" + std::to_string(IndexNumber));
    Bind(Session);
    TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, IndexNumber);
    std::map<int32_t, int32_t> Model;  // id to n
    auto Order = [&] {
      IdList Ids;
      for (const auto& Entry : Model) Ids.push_back(Entry.first);
      // The name index compares "r<id>" as text; n ties break on the name.
      auto Name = [](int32_t Id) { return StringToUtf8(test::NumberedName(u"r", Id)); };
      std::sort(Ids.begin(), Ids.end(), [&](int32_t A, int32_t B) {
        if (IndexNumber == ByNameIndex) return Name(A) < Name(B);
        if (IndexNumber == ByNNameIndex) return Model[A] != Model[B] ? Model[A] < Model[B] : Name(A) < Name(B);
        return A < B;
      });
      return Ids;
    };
    auto Row = Cursor.CreateRow(true);
    for (int Step = 0; Step < 80; ++Step) {
      const int32_t Id = static_cast<int32_t>(Random() % 60) + 1;
      const int32_t N = static_cast<int32_t>(Random() % 10);
      if (Model.count(Id) != 0) continue;
      const bool Insert = Model.empty() || Random() % 2 == 0;
      std::string Label;
      if (Insert) {
        Cursor.InitializeRow(*Row);
        Label = "insert " + std::to_string(Id);
      } else {
        Cursor.SetToSequenceNumber(static_cast<int32_t>(Random() % Model.size()) + 1);
        Cursor.GetCurrentRow(*Row, true);
        const int32_t Old = TTableConnection::RowOf(*Row->GetValues()).Id;
        Model.erase(Old);
        Label = "update " + std::to_string(Old) + " to " + std::to_string(Id);
      }
      SCOPED_TRACE("step " + std::to_string(Step) + ": " + Label);
      Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(Id);
      Row->GetValues()->GetItems(test::NameColumn)->SetAsString(test::NumberedName(u"r", Id));
      Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(N);
      ASSERT_TRUE(Insert ? Cursor.Insert(*Row) : Cursor.Update(*Row));
      Model[Id] = N;
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Id);
      EXPECT_FALSE(Cursor.GetBOF());
      EXPECT_FALSE(Cursor.GetEOF());
      const IdList Ids = Order();
      const size_t At = static_cast<size_t>(std::find(Ids.begin(), Ids.end(), Id) - Ids.begin());
      if (Random() % 2 == 0) {
        Cursor.Next();
        if (At + 1 < Ids.size()) {
          EXPECT_FALSE(Cursor.GetEOF());
          EXPECT_EQ(CurrentModelRow(Cursor).Id, Ids[At + 1]) << "after Next";
        } else {
          EXPECT_TRUE(Cursor.GetEOF()) << "after Next";
        }
      } else {
        Cursor.Prior();
        if (At > 0) {
          EXPECT_FALSE(Cursor.GetBOF());
          EXPECT_EQ(CurrentModelRow(Cursor).Id, Ids[At - 1]) << "after Prior";
        } else {
          EXPECT_TRUE(Cursor.GetBOF()) << "after Prior";
        }
      }
      if (HasFailure()) return;
    }
    EXPECT_EQ(WalkIds(Cursor), Order());
  }
}

// A client's walk, forward and backward, over a filter that leaves out
// long runs of keys on many index pages, while another session inserts,
// deletes and updates rows between the steps: each step lands on the
// neighbour the rows and the filter have now, in every index order.
TEST_F(IndexedCursor, AFilteredWalkFollowsAnotherSessionsChangesBetweenSteps) {
  const uint32_t Seed = test::TestSeed(73103);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 300;
  struct TCase {
    const char16_t* Filter;
    std::function<bool(int32_t Id, int32_t N)> Keeps;
  };
  const TCase Cases[] = {
      {u"n = 3", [](int32_t, int32_t N) { return N == 3; }},
      {u"n <> 3", [](int32_t, int32_t N) { return N != 3; }},
      {u"id < 20 OR id > 260", [](int32_t Id, int32_t) { return Id < 20 || Id > 260; }},
      // No filter: each step's row is checked by its index and its slot alone.
      {nullptr, [](int32_t, int32_t) { return true; }},
  };
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    for (const int32_t IndexNumber : {ByIdIndex, ByNameIndex, ByNNameIndex}) {
      SCOPED_TRACE((Case.Filter == nullptr ? std::string("no filter") : StringToUtf8(Case.Filter)) + ", index " +
                   std::to_string(IndexNumber));
      TWalkTable Walk = OpenWalkTable("walk" + std::to_string(++Folder), Rows, 10, Random);
      TTableConnection& Writer = *Walk.Writer;
      std::map<int32_t, int32_t>& Model = Walk.Model;
      std::map<int32_t, int32_t>& RowIDs = Walk.RowIDs;
      TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, IndexNumber);
      if (Case.Filter != nullptr) Cursor.ActivateFilter(Cursor.CreateFilter(Case.Filter, false, true, false));
      auto Before = [&](int32_t A, int32_t B) { return Walk.Before(IndexNumber, A, B); };
      auto Visible = [&] {
        IdList Ids;
        for (const auto& [Id, N] : Model)
          if (Case.Keeps(Id, N)) Ids.push_back(Id);
        std::sort(Ids.begin(), Ids.end(), Before);
        return Ids;
      };
      Cursor.First();
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Visible().front());
      int32_t NextId = Rows + 1;
      for (int Step = 0; Step < 150; ++Step) {
        const int32_t Current = CurrentModelRow(Cursor).Id;
        std::string Label = "step " + std::to_string(Step) + " from " + std::to_string(Current);
        if (Random() % 4 == 0) {
          // Any row but the current one.
          auto Other = Model.begin();
          std::advance(Other, static_cast<std::ptrdiff_t>(Random() % Model.size()));
          const int32_t N = static_cast<int32_t>(Random() % 10);
          const uint32_t Kind = Other->first == Current ? 0 : Random() % 3;
          if (Kind == 0) {
            const int32_t Id = NextId++;
            RowIDs[Id] = Writer.Insert({Id, test::NumberedName(u"r", Id), N});
            Model[Id] = N;
            Label += ", insert " + std::to_string(Id);
          } else if (Kind == 1) {
            Writer.Delete(RowIDs[Other->first]);
            Label += ", delete " + std::to_string(Other->first);
            Model.erase(Other);
          } else {
            Writer.Update(RowIDs[Other->first], u"", N);
            Other->second = N;
            Label += ", update " + std::to_string(Other->first);
          }
        }
        const IdList Ids = Visible();
        const bool Forward = Random() % 3 != 0;
        CheckStep(Cursor, Ids, Current, Forward, Label);
        if (HasFatalFailure()) return;
        // A walk that reached an end starts again from the other one.
        if (Cursor.GetEOF()) Cursor.First();
        if (Cursor.GetBOF()) Cursor.Last();
      }
      EXPECT_EQ(WalkIds(Cursor), Visible());
      EXPECT_EQ(WalkIds(Cursor, false), [&] {
        IdList Ids = Visible();
        std::reverse(Ids.begin(), Ids.end());
        return Ids;
      }());
    }
  }
}

// A filter under a range of the active index, walked both ways while
// another session writes between steps, mostly on the rows next to the
// current one in the walk (the row the step lands on): an update moving
// that row into or out of the filter or the range, its delete, and inserts
// beside it. Every step lands where a sorted model of the rows both keep
// says, so that no step takes the row it lands on as kept from a test made
// before the write.
TEST_F(IndexedCursor, AFilteredRangeWalkFollowsWritesOnTheRowItStepsTo) {
  const uint32_t Seed = test::TestSeed(73108);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 260;
  struct TCase {
    const char16_t* Filter;
    std::function<bool(int32_t N)> Keeps;
  };
  const TCase Cases[] = {
      {u"n = 3 OR n = 5", [](int32_t N) { return N == 3 || N == 5; }},
      {u"n <> 3", [](int32_t N) { return N != 3; }},
  };
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    for (const int32_t IndexNumber : {ByIdIndex, ByNNameIndex}) {
      SCOPED_TRACE(StringToUtf8(Case.Filter) + ", index " + std::to_string(IndexNumber));
      TWalkTable Walk = OpenWalkTable("keptrange" + std::to_string(++Folder), Rows, 8, Random);
      TTableConnection& Writer = *Walk.Writer;
      std::map<int32_t, int32_t>& Model = Walk.Model;
      std::map<int32_t, int32_t>& RowIDs = Walk.RowIDs;
      TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, IndexNumber);
      Cursor.ActivateFilter(Cursor.CreateFilter(Case.Filter, false, true, false));
      // The range gives the index's first column: ids 40 .. 220, or n 2 .. 5.
      const int32_t Low = IndexNumber == ByIdIndex ? 40 : 2;
      const int32_t High = IndexNumber == ByIdIndex ? 220 : 5;
      auto InRange = [&](int32_t Id, int32_t N) {
        const int32_t Key = IndexNumber == ByIdIndex ? Id : N;
        return Key >= Low && Key <= High;
      };
      auto Visible = [&] {
        IdList Ids;
        for (const auto& [Id, N] : Model)
          if (Case.Keeps(N) && InRange(Id, N)) Ids.push_back(Id);
        std::sort(Ids.begin(), Ids.end(), [&](int32_t A, int32_t B) { return Walk.Before(IndexNumber, A, B); });
        return Ids;
      };
      auto Start = KeyOf(Cursor, {IntToString(Low)});
      auto End = KeyOf(Cursor, {IntToString(High)});
      Cursor.SetRange(*Start, *End);
      Cursor.First();
      ASSERT_FALSE(Visible().empty());
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Visible().front());
      int32_t NextId = Rows + 1;
      for (int Step = 0; Step < 160; ++Step) {
        const int32_t Current = CurrentModelRow(Cursor).Id;
        const bool Forward = Random() % 3 != 0;
        std::string Label = "step " + std::to_string(Step) + " from " + std::to_string(Current);
        IdList Ids = Visible();
        const auto At = std::find(Ids.begin(), Ids.end(), Current);
        ASSERT_NE(At, Ids.end()) << Label;
        // The row the step would land on, when there is one.
        const auto Target = Forward ? (At + 1 == Ids.end() ? Ids.end() : At + 1)
                                    : (At == Ids.begin() ? Ids.end() : At - 1);
        const uint32_t Kind = Random() % 5;
        if (Kind == 0 || Kind == 1) {
          if (Target != Ids.end()) {
            // Out of the filter (or within it again), or out of the range
            // on n: the step must pass it.
            const int32_t Id = *Target;
            const int32_t N = static_cast<int32_t>(Random() % 8);
            Writer.Update(RowIDs[Id], u"", N);
            Model[Id] = N;
            Label += ", update " + std::to_string(Id) + " to n " + std::to_string(N);
          }
        } else if (Kind == 2) {
          if (Target != Ids.end()) {
            Writer.Delete(RowIDs[*Target]);
            Label += ", delete " + std::to_string(*Target);
            Model.erase(*Target);
          }
        } else if (Kind == 3) {
          // A kept row beside the current one, or one the filter leaves out.
          const int32_t Id = NextId++;
          const int32_t N = Random() % 2 == 0 ? Model[Current] : static_cast<int32_t>(Random() % 8);
          RowIDs[Id] = Writer.Insert({Id, test::NumberedName(u"r", Id), N});
          Model[Id] = N;
          Label += ", insert " + std::to_string(Id) + " with n " + std::to_string(N);
        }
        Ids = Visible();
        CheckStep(Cursor, Ids, Current, Forward, Label);
        if (HasFatalFailure()) return;
        if (Cursor.GetEOF()) Cursor.First();
        if (Cursor.GetBOF()) Cursor.Last();
        // Rows to walk over: a row of the range's ids taken back into the
        // filter and the range on n when few are left.
        if (Visible().size() < 4) {
          const int32_t N = Case.Keeps(3) ? 3 : 4;
          for (const auto& [Id, OldN] : Model)
            if (Id >= 40 && Id <= 220 && !(Case.Keeps(OldN) && InRange(Id, OldN))) {
              Writer.Update(RowIDs[Id], u"", N);
              Model[Id] = N;
              break;
            }
        }
      }
      IdList Expected = Visible();
      EXPECT_EQ(WalkIds(Cursor), Expected);
      std::reverse(Expected.begin(), Expected.end());
      EXPECT_EQ(WalkIds(Cursor, false), Expected);
    }
  }
}

// A range walked step by step both ways, set again and repositioned now and
// then, while another session inserts, deletes and moves rows at its edges:
// every step lands where a sorted model of the rows in range says. Ranges of
// whole number keys, text keys, the number prefix of a two-column key and
// both of its columns, each end inclusive and compared on the columns given.
TEST_F(IndexedCursor, ARangeWalkFollowsNewRangesAndWritesAtItsEdges) {
  const uint32_t Seed = test::TestSeed(73104);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 240;
  struct TCase {
    const char* Name;
    int32_t IndexNumber;
    int32_t Columns;  // of the index that the range gives
  };
  const TCase Cases[] = {
      {"ids", ByIdIndex, 1},
      {"names", ByNameIndex, 1},
      {"n of (n, name)", ByNNameIndex, 1},
      {"(n, name)", ByNNameIndex, 2},
  };
  // A key as the range compares it: a number column, then a text column.
  using TKey = std::pair<int32_t, std::string>;
  int32_t Folder = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWalkTable Walk = OpenWalkTable("range" + std::to_string(++Folder), Rows, 12, Random);
    TTableConnection& Writer = *Walk.Writer;
    std::map<int32_t, int32_t>& Model = Walk.Model;
    std::map<int32_t, int32_t>& RowIDs = Walk.RowIDs;
    TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, Case.IndexNumber);
    auto Name = [](int32_t Id) { return StringToUtf8(test::NumberedName(u"r", Id)); };
    auto KeyOfRow = [&](int32_t Id) -> TKey {
      switch (Case.IndexNumber) {
        case ByIdIndex: return {Id, ""};
        case ByNameIndex: return {0, Name(Id)};
        default: return {Model[Id], Case.Columns == 2 ? Name(Id) : ""};
      }
    };
    auto Before = [&](int32_t A, int32_t B) { return Walk.Before(Case.IndexNumber, A, B); };
    TKey Low;
    TKey High;
    auto Visible = [&] {
      IdList Ids;
      for (const auto& Entry : Model) {
        const TKey Key = KeyOfRow(Entry.first);
        if (!(Key < Low) && !(High < Key)) Ids.push_back(Entry.first);
      }
      std::sort(Ids.begin(), Ids.end(), Before);
      return Ids;
    };
    // Ends taken from rows, so that entries equal to them exist, or (for
    // numbers) any value, empty ranges included.
    auto PickEnd = [&]() -> TKey {
      auto Row = Model.begin();
      std::advance(Row, static_cast<std::ptrdiff_t>(Random() % Model.size()));
      TKey Key = KeyOfRow(Row->first);
      if (Case.IndexNumber != ByNameIndex && Random() % 4 == 0)
        Key.first = static_cast<int32_t>(Random() % (Case.IndexNumber == ByIdIndex ? Rows + 20 : 14)) - 1;
      return Key;
    };
    auto KeyValues = [&](const TKey& Key) {
      std::vector<TORVString> Values;
      if (Case.IndexNumber == ByNameIndex) {
        Values.push_back(Utf8ToString(Key.second));
      } else {
        Values.push_back(IntToString(Key.first));
        if (Case.Columns == 2) Values.push_back(Utf8ToString(Key.second));
      }
      return KeyOf(Cursor, Values);
    };
    auto NewRange = [&] {
      Low = PickEnd();
      High = Random() % 6 == 0 ? PickEnd() : std::max(Low, PickEnd());
      auto Start = KeyValues(Low);
      auto End = KeyValues(High);
      Cursor.SetRange(*Start, *End);
      if (Random() % 2 == 0)
        Cursor.First();
      else
        Cursor.Last();
    };
    NewRange();
    int32_t NextId = Rows + 1;
    for (int Step = 0; Step < 160; ++Step) {
      std::string Label = "step " + std::to_string(Step);
      if (Step % 20 == 19) {
        NewRange();
        Label += ", new range";
      }
      IdList Ids = Visible();
      if (Ids.empty()) {
        ASSERT_EQ(Cursor.GetRowNumber(), 0) << Label << ", empty range";
        NewRange();
        continue;
      }
      const int32_t Current = CurrentModelRow(Cursor).Id;
      Label += " from " + std::to_string(Current);
      if (Random() % 3 == 0) {
        // A row whose key is an end of the range, or next to one; never
        // the current row.
        std::vector<int32_t> Edge;
        for (const auto& Entry : Model) {
          const TKey Key = KeyOfRow(Entry.first);
          if (Entry.first != Current && (Key.first == Low.first || Key.first == High.first ||
                                         Key.first == Low.first - 1 || Key.first == High.first + 1))
            Edge.push_back(Entry.first);
        }
        const uint32_t Kind = Edge.empty() ? 0 : Random() % 3;
        const int32_t Target = Edge.empty() ? 0 : Edge[Random() % Edge.size()];
        // New n values at the ends (or just outside) of a range on n.
        const int32_t N = Random() % 2 == 0 ? Low.first - static_cast<int32_t>(Random() % 2)
                                            : High.first + static_cast<int32_t>(Random() % 2);
        const int32_t NewN = Case.IndexNumber == ByNNameIndex ? N : static_cast<int32_t>(Random() % 12);
        if (Kind == 0) {
          const int32_t Id = NextId++;
          RowIDs[Id] = Writer.Insert({Id, test::NumberedName(u"r", Id), NewN});
          Model[Id] = NewN;
          Label += ", insert " + std::to_string(Id);
        } else if (Kind == 1) {
          Writer.Delete(RowIDs[Target]);
          Model.erase(Target);
          Label += ", delete " + std::to_string(Target);
        } else {
          Writer.Update(RowIDs[Target], u"", NewN);
          Model[Target] = NewN;
          Label += ", move " + std::to_string(Target);
        }
        Ids = Visible();
      }
      CheckStep(Cursor, Ids, Current, Random() % 3 != 0, Label);
      if (HasFatalFailure()) return;
      if (Cursor.GetEOF()) Cursor.First();
      if (Cursor.GetBOF()) Cursor.Last();
    }
    IdList Reversed = Visible();
    EXPECT_EQ(WalkIds(Cursor), Reversed);
    std::reverse(Reversed.begin(), Reversed.end());
    EXPECT_EQ(WalkIds(Cursor, false), Reversed);
    Cursor.CancelRange();
    Low = {std::numeric_limits<int32_t>::min(), ""};
    High = {std::numeric_limits<int32_t>::max(), "\x7f"};
    EXPECT_EQ(WalkIds(Cursor), Visible()) << "no range";
  }
}

// Walks over ranges of whole primary keys whose end falls on every entry in
// turn, the last ones of index pages among them: the step onto the end's
// entry follows steps that found each entry before it short of the end,
// and the step past it ends the walk there without reading another page.
TEST_F(IndexedCursor, AWalkStopsOnTheRangesEndEntryWithoutReadingPastIt) {
  std::mt19937 Random(7);
  TWalkTable Walk = OpenWalkTable("rangeend", 300, 10, Random);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, ByIdIndex);
  TORVIndexManager& Index = *Cursor.GetIndexNavigator(ByIdIndex)->GetIndexManager();
  for (int32_t Last = 2; Last < 300; ++Last) {
    const int32_t First = std::max(1, Last - 25);
    SCOPED_TRACE("range " + std::to_string(First) + " .. " + std::to_string(Last));
    auto Start = KeyOf(Cursor, {IntToString(First)});
    auto End = KeyOf(Cursor, {IntToString(Last)});
    Cursor.SetRange(*Start, *End);
    Cursor.First();
    for (int32_t Id = First; Id < Last; ++Id) {
      ASSERT_EQ(CurrentModelRow(Cursor).Id, Id);
      Cursor.Next();
    }
    ASSERT_EQ(CurrentModelRow(Cursor).Id, Last);
    ASSERT_FALSE(Cursor.GetEOF());
    const int64_t Pages = Index.GetHits() + Index.GetMisses();
    Cursor.Next();
    EXPECT_TRUE(Cursor.GetEOF());
    EXPECT_EQ(CurrentModelRow(Cursor).Id, Last);
    EXPECT_EQ(Index.GetHits() + Index.GetMisses(), Pages);
  }
}

// A filter that keeps a few scattered rows and an island of ids, so that
// the rows it leaves out fill whole index pages, under a range of the
// active index whose ends fall on kept rows, on left-out rows or past the
// index: walks both ways, and single steps from where a walk stopped, show
// the rows of a sorted model in every index order.
TEST_F(IndexedCursor, ASparseFilterUnderARangeWalksAcrossThePagesItLeavesOut) {
  const uint32_t Seed = test::TestSeed(73105);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 400;
  constexpr uint32_t NValues = 40;
  TWalkTable Walk = OpenWalkTable("sparse", Rows, NValues, Random);
  const std::map<int32_t, int32_t>& Model = Walk.Model;
  auto Draw = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  for (const int32_t IndexNumber : {ByIdIndex, ByNameIndex, ByNNameIndex}) {
    SCOPED_TRACE("index " + std::to_string(IndexNumber));
    TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, IndexNumber);
    auto Before = [&](int32_t A, int32_t B) { return Walk.Before(IndexNumber, A, B); };
    for (int Round = 0; Round < 16; ++Round) {
      const int32_t N = Draw(NValues);
      const int32_t IslandLow = Draw(Rows) + 1;
      const int32_t IslandHigh = IslandLow + Draw(8);
      const TORVString Filter = u"n = " + IntToString(N) + u" OR (id >= " + IntToString(IslandLow) +
                                u" AND id <= " + IntToString(IslandHigh) + u")";
      auto Keeps = [&](int32_t Id) { return Model.at(Id) == N || (Id >= IslandLow && Id <= IslandHigh); };
      // Range ends as ids (of the id and name indexes, through the rows'
      // names) or n values, drawn a little past the rows too; none at all
      // now and then.
      const bool Ranged = Round % 4 != 3;
      int32_t Low = Draw(Rows + 20) - 9;
      int32_t High = Low + Draw(Rows / 2);
      if (IndexNumber == ByNNameIndex) {
        Low = Draw(NValues + 2) - 1;
        High = Low + Draw(NValues / 3);
      }
      auto InRange = [&](int32_t Id) {
        if (!Ranged) return true;
        if (IndexNumber == ByNNameIndex) return Model.at(Id) >= Low && Model.at(Id) <= High;
        if (IndexNumber == ByIdIndex) return Id >= Low && Id <= High;
        const std::string Name = "r" + std::to_string(Id);
        return Name >= "r" + std::to_string(Low) && Name <= "r" + std::to_string(High);
      };
      const std::string Label = "round " + std::to_string(Round) + ": " + StringToUtf8(Filter) +
                                (Ranged ? ", range " + std::to_string(Low) + ".." + std::to_string(High) : "");
      SCOPED_TRACE(Label);
      const int32_t Handle = Cursor.CreateFilter(Filter, false, true, false);
      Cursor.ActivateFilter(Handle);
      if (Ranged) {
        const TORVString Prefix = IndexNumber == ByNameIndex ? u"r" : u"";
        auto Start = KeyOf(Cursor, {Prefix + IntToString(Low)});
        auto End = KeyOf(Cursor, {Prefix + IntToString(High)});
        Cursor.SetRange(*Start, *End);
      } else {
        Cursor.CancelRange();
      }
      IdList Visible;
      for (const auto& Entry : Model)
        if (Keeps(Entry.first) && InRange(Entry.first)) Visible.push_back(Entry.first);
      std::sort(Visible.begin(), Visible.end(), Before);
      ASSERT_EQ(WalkIds(Cursor), Visible);
      if (Visible.size() > 1) {
        // The walk stopped on the last row: a step back and on again.
        CheckStep(Cursor, Visible, Visible.back(), false, "back from the last");
        CheckStep(Cursor, Visible, Visible[Visible.size() - 2], true, "on from the one before");
      }
      IdList Reversed = Visible;
      std::reverse(Reversed.begin(), Reversed.end());
      ASSERT_EQ(WalkIds(Cursor, false), Reversed);
      if (Visible.size() > 1) CheckStep(Cursor, Visible, Visible.front(), true, "on from the first");
      if (HasFatalFailure()) return;
      Cursor.DropFilter(Handle);
    }
  }
}

// An index on n alone holds one key for many rows: a filter that keeps
// some rows of a key and leaves out others must be asked row by row, and
// a step's answer for one row of a key never stands for its neighbours.
TEST_F(IndexedCursor, AFilterKeepsSomeRowsOfOneKeyInAWalkOfAKeyWithManyRows) {
  constexpr int32_t Rows = 60;
  constexpr int32_t ByNIndex = 3;
  TTableShape Shape;
  Shape.IdKey = true;
  Shape.NameIndex = true;
  Shape.Configure = [](TORVBaseTable& Table) {
    test::AddTestIndex(&Table, u"ByNName", itIndex, {u"n", u"name"});
    test::AddTestIndex(&Table, u"ByN", itIndex, {u"n"});
  };
  TTableConnection& Session = OpenSession(Shape);
  for (int32_t Id = 1; Id <= Rows; ++Id) Session.Insert({Id, test::NumberedName(u"r", Id), NOf(Id)});
  Bind(Session);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, ByNIndex);
  struct TCase {
    const char16_t* Filter;
    std::function<bool(int32_t)> Keeps;
    int32_t Low;  // n range ends; Low > High for none
    int32_t High;
  };
  const TCase Cases[] = {
      {u"id MOD 3 <> 0", [](int32_t Id) { return Id % 3 != 0; }, 1, 0},
      {u"id MOD 2 = 0", [](int32_t Id) { return Id % 2 == 0; }, 2, 5},
      {u"id = 5 OR id = 55 OR id = 19", [](int32_t Id) { return Id == 5 || Id == 55 || Id == 19; }, 1, 0},
      {u"id > 30", [](int32_t Id) { return Id > 30; }, 4, 4},
      {u"id MOD 7 = 1", [](int32_t Id) { return Id % 7 == 1; }, 0, 9},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Filter) + ", n " + std::to_string(Case.Low) + ".." + std::to_string(Case.High));
    const bool Ranged = Case.Low <= Case.High;
    const int32_t Handle = Cursor.CreateFilter(Case.Filter, false, true, false);
    Cursor.ActivateFilter(Handle);
    if (Ranged) {
      auto Start = KeyOf(Cursor, {IntToString(Case.Low)});
      auto End = KeyOf(Cursor, {IntToString(Case.High)});
      Cursor.SetRange(*Start, *End);
    } else {
      Cursor.CancelRange();
    }
    // A key's rows lie in the order they were written: by id here.
    IdList Visible;
    for (int32_t Id = 1; Id <= Rows; ++Id)
      if (Case.Keeps(Id) && (!Ranged || (NOf(Id) >= Case.Low && NOf(Id) <= Case.High))) Visible.push_back(Id);
    std::stable_sort(Visible.begin(), Visible.end(), [](int32_t A, int32_t B) { return NOf(A) < NOf(B); });
    ASSERT_EQ(WalkIds(Cursor), Visible);
    IdList Reversed = Visible;
    std::reverse(Reversed.begin(), Reversed.end());
    ASSERT_EQ(WalkIds(Cursor, false), Reversed);
    Cursor.DropFilter(Handle);
  }
}

// Where a step from Current lands among Ids (ascending ids, the walk's
// order here), Current itself perhaps no longer among them: the nearest
// row past it, or at an end the nearest row it has (none for no rows).
struct TStepAnswer {
  int32_t Id = 0;
  bool AtEnd = false;
};
TStepAnswer StepFrom(const IdList& Ids, int32_t Current, bool Forward) {
  if (Forward) {
    const auto After = std::upper_bound(Ids.begin(), Ids.end(), Current);
    if (After != Ids.end()) return {*After, false};
    return {Ids.empty() ? 0 : Ids.back(), true};
  }
  const auto Before = std::lower_bound(Ids.begin(), Ids.end(), Current);
  if (Before != Ids.begin()) return {*(Before - 1), false};
  return {Ids.empty() ? 0 : Ids.front(), true};
}

// How a walk below keeps rows: by the filter bitmap of an expression, by
// the row callback, or not at all; and how it steps.
enum class TKeepBy { Nothing, Expression, Callback };
enum class TStepBy { Next, NextAndRead, Prior };

const char* KeepByName(TKeepBy Keep) {
  return Keep == TKeepBy::Nothing ? "no filter" : Keep == TKeepBy::Expression ? "n = 0" : "callback";
}
const char* StepByName(TStepBy Step) {
  return Step == TStepBy::Next ? "Next" : Step == TStepBy::NextAndRead ? "NextAndRead" : "Prior";
}

class IndexedCursorLosingItsRow : public IndexedCursor {
 protected:
  // The callback keeps n = 0 but for the ids Rejected names.
  void Keep(TORVIndexedLocalCursor& Cursor, TKeepBy Keep, std::function<bool(int32_t)> Rejected) {
    if (Keep == TKeepBy::Expression) Cursor.ActivateFilter(Cursor.CreateFilter(u"n = 0", false, true, false));
    if (Keep != TKeepBy::Callback) return;
    FilterRow = Cursor.CreateRow(true);
    Cursor.SetFilterRow(FilterRow.get());
    Cursor.SetOnFilterRow([this, Rejected](bool& Accept) {
      const test::TModelRow Row = TTableConnection::RowOf(*FilterRow->GetValues());
      Accept = Row.N == 0 && !Rejected(Row.Id);
    });
  }
  // The step, checked against StepFrom over Ids. Where the callback's
  // scan turns back at an end, the row it settles on is the answer, but
  // the flag is as that scan's step back leaves it: only the row counts.
  static void CheckStepFrom(TORVIndexedLocalCursor& Cursor, const IdList& Ids, int32_t Current, TStepBy Step,
                            TKeepBy KeepBy, const std::string& Label) {
    const bool Forward = Step != TStepBy::Prior;
    const TStepAnswer Answer = StepFrom(Ids, Current, Forward);
    const std::string Where = Label + ", " + StepByName(Step) + " from " + std::to_string(Current);
    auto Read = Cursor.CreateRow(true);
    if (Step == TStepBy::Next)
      Cursor.Next();
    else if (Step == TStepBy::NextAndRead)
      Cursor.NextAndRead(*Read);
    else
      Cursor.Prior();
    if (KeepBy != TKeepBy::Callback || !Answer.AtEnd) {
      ASSERT_EQ(Forward ? Cursor.GetEOF() : Cursor.GetBOF(), Answer.AtEnd) << Where;
    }
    if (Answer.Id == 0) return;
    ASSERT_EQ(CurrentModelRow(Cursor).Id, Answer.Id) << Where;
    if (Step == TStepBy::NextAndRead && !Answer.AtEnd) {
      ASSERT_EQ(TTableConnection::RowOf(*Read->GetValues()).Id, Answer.Id) << Where << ", row read";
    }
  }
  std::unique_ptr<TORVCursorRow> FilterRow;
};

// A cursor stands on the first, a middle or the last of rows 1 .. 8; the
// row then goes (deleted, or updated out of the filter) by another
// session's hand or the cursor's own, and the cursor steps: it lands on
// the row next to where the lost one stood, never one further, in index
// and physical order, under a filter bitmap, a row callback (which also
// rejects rows 2, 4 and 7, so that the row landed on may be one it passes)
// or neither.
TEST_F(IndexedCursorLosingItsRow, AStepFromARowThatLeftLandsOnItsNeighbour) {
  enum class TLoss { OtherDeletes, OtherUpdatesOut, OwnDelete, OwnUpdateOut };
  const char* LossNames[] = {"another session deletes", "another session updates out", "own delete",
                             "own update out"};
  auto Rejected = [](int32_t Id) { return Id == 2 || Id == 4 || Id == 7; };
  std::mt19937 Random(1);
  int32_t Folder = 0;
  for (const int32_t IndexNumber : {ByIdIndex, -1})
    for (const TKeepBy KeepBy : {TKeepBy::Nothing, TKeepBy::Expression, TKeepBy::Callback})
      for (const TLoss Loss : {TLoss::OtherDeletes, TLoss::OtherUpdatesOut, TLoss::OwnDelete, TLoss::OwnUpdateOut})
        for (const TStepBy StepBy : {TStepBy::Next, TStepBy::NextAndRead, TStepBy::Prior})
          for (const int32_t On : {1, 3, 8}) {
            const std::string Label = std::string(IndexNumber < 0 ? "physical" : "index") + ", " +
                                      KeepByName(KeepBy) + ", " + LossNames[static_cast<int>(Loss)] + " " +
                                      std::to_string(On);
            // All n = 0.
            TWalkTable Walk = OpenWalkTable("lose" + std::to_string(++Folder), 8, 1, Random);
            TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, IndexNumber);
            Keep(Cursor, KeepBy, Rejected);
            Cursor.First();
            while (CurrentModelRow(Cursor).Id != On && !Cursor.GetEOF()) Cursor.Next();
            ASSERT_EQ(CurrentModelRow(Cursor).Id, On) << Label;
            auto Row = Cursor.CreateRow(true);
            switch (Loss) {
              case TLoss::OtherDeletes:
                Walk.Writer->Delete(Walk.RowIDs[On]);
                Walk.Model.erase(On);
                break;
              case TLoss::OtherUpdatesOut:
                Walk.Writer->Update(Walk.RowIDs[On], u"", 5);
                Walk.Model[On] = 5;
                break;
              case TLoss::OwnDelete:
                Cursor.GetCurrentRow(*Row, true);
                Cursor.Delete(*Row);
                Walk.Model.erase(On);
                break;
              case TLoss::OwnUpdateOut:
                Cursor.GetCurrentRow(*Row, true);
                Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(5);
                Cursor.Update(*Row);
                Walk.Model[On] = 5;
                break;
            }
            IdList Ids;
            for (const auto& [Id, N] : Walk.Model)
              if (KeepBy == TKeepBy::Nothing || (N == 0 && (KeepBy != TKeepBy::Callback || !Rejected(Id))))
                Ids.push_back(Id);
            // The cursor's own write has moved it already: the step goes
            // on from where that left it.
            const bool Own = Loss == TLoss::OwnDelete || Loss == TLoss::OwnUpdateOut;
            const int32_t From = Own && !(Cursor.GetBOF() && Cursor.GetEOF()) ? CurrentModelRow(Cursor).Id : On;
            CheckStepFrom(Cursor, Ids, From, StepBy, KeepBy, Label);
            if (HasFatalFailure()) return;
          }
}

// A walk in index and physical order while another session deletes rows
// and moves them into and out of the filter between the steps, often the
// row the cursor stands on: each step lands where a model of the rows the
// walk keeps says.
TEST_F(IndexedCursorLosingItsRow, AWalkFollowsAnotherSessionRemovingTheCurrentRow) {
  const uint32_t Seed = test::TestSeed(73105);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 60;
  auto Rejected = [](int32_t Id) { return Id % 7 == 3; };
  int32_t Folder = 0;
  for (const int32_t IndexNumber : {ByIdIndex, -1})
    for (const TKeepBy KeepBy : {TKeepBy::Nothing, TKeepBy::Expression, TKeepBy::Callback}) {
      const std::string Label = std::string(IndexNumber < 0 ? "physical" : "index") + ", " + KeepByName(KeepBy);
      TWalkTable Walk = OpenWalkTable("walkaway" + std::to_string(++Folder), Rows, 2, Random);
      std::map<int32_t, int32_t>& Model = Walk.Model;
      TORVIndexedLocalCursor& Cursor = OpenIndexed(*Walk.Session, IndexNumber);
      Keep(Cursor, KeepBy, Rejected);
      auto Visible = [&] {
        IdList Ids;
        for (const auto& [Id, N] : Model)
          if (KeepBy == TKeepBy::Nothing || (N == 0 && (KeepBy != TKeepBy::Callback || !Rejected(Id))))
            Ids.push_back(Id);
        return Ids;
      };
      Cursor.First();
      for (int Step = 0; Step < 200; ++Step) {
        const int32_t Current = CurrentModelRow(Cursor).Id;
        std::string StepLabel = Label + ", step " + std::to_string(Step);
        if (Random() % 2 == 0) {
          auto Target = Model.find(Current);
          if (Target == Model.end() || Random() % 3 == 0) {
            Target = Model.begin();
            std::advance(Target, static_cast<std::ptrdiff_t>(Random() % Model.size()));
          }
          // A walk with no row left has nowhere to step from: the last
          // few rows it keeps are only ever kept again.
          const bool Few = Visible().size() <= 2;
          if (!Few && Model.size() > Rows / 2 && Random() % 3 == 0) {
            Walk.Writer->Delete(Walk.RowIDs[Target->first]);
            StepLabel += ", delete " + std::to_string(Target->first);
            Model.erase(Target);
          } else {
            const int32_t N = Few ? 0 : static_cast<int32_t>(Random() % 2);
            Walk.Writer->Update(Walk.RowIDs[Target->first], u"", N);
            StepLabel += ", n of " + std::to_string(Target->first) + " to " + std::to_string(N);
            Target->second = N;
          }
        }
        const TStepBy StepBy = static_cast<TStepBy>(Random() % 3);
        CheckStepFrom(Cursor, Visible(), Current, StepBy, KeepBy, StepLabel);
        if (HasFatalFailure()) return;
        // A walk that reached an end starts again from the other one.
        if (Cursor.GetEOF()) Cursor.First();
        if (Cursor.GetBOF()) Cursor.Last();
      }
      ASSERT_FALSE(Visible().empty()) << Label;
      EXPECT_EQ(WalkIds(Cursor), Visible()) << Label;
    }
}

}  // namespace
}  // namespace orv
