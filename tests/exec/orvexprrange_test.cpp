// A query filter that keeps few rows bounds the walk of the active index by
// the lowest and highest keys among its rows. When an index walk over the
// active index made the filter, those keys are read from the first and last
// of the walk's rows instead of from every row: they must be the keys the
// scan of the rows finds, and the cursor must meet exactly SQLite's rows in
// both directions, also after another session wrote at the range's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exec/orvindexcursor.h"
#include "exec/orvrowfilter.h"
#include "tests/exec/orvfiltertest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::NameColumn;
using test::NColumn;
using test::TCondition;
using test::TFilterRow;
using test::TLiteral;
using test::TTableConnection;

// Ids 1 .. Count. n lies in 0 .. 599, so that a short range keeps a few
// rows of many; a name is a stem of the filter names, in either case, with
// a number, so that names equal but for case abound. About one in six of
// each is NULL.
std::vector<TFilterRow> SpreadRows(uint32_t Seed, int32_t Count) {
  std::mt19937 Random(Seed);
  std::vector<TFilterRow> Rows;
  for (int32_t Id = 1; Id <= Count; ++Id) {
    TFilterRow Row;
    Row.Id = Id;
    if (Random() % 6 != 0) {
      std::string Stem = test::FilterNames()[Random() % test::FilterNames().size()];
      if (Random() % 2 == 0)
        for (char& C : Stem) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      Row.Name = Stem + std::to_string(Random() % 100);
    }
    if (Random() % 6 != 0) Row.N = std::to_string(Random() % 600);
    Rows.push_back(Row);
  }
  return Rows;
}

// A write by another session, named for the trace of its step.
struct TSessionWrite {
  const char* Step;
  std::function<void()> Write;
};

class ExprRange : public test::FilterDataTest {
 protected:
  // Each live row's id to its row ID, which another session's delete names.
  std::map<int32_t, int32_t> RowIDsOfIds(TTableConnection& Session) {
    std::map<int32_t, int32_t> RowIDOf;
    Session.Manager->CheckForChanges(false);
    for (const auto& [Slot, Id] : Slots)
      if (Session.Manager->GetRowByNumber(Slot, *Session.Row)) RowIDOf[Id] = Session.Row->GetRowID();
    Session.Manager->UnlockObject(ltRead);
    return RowIDOf;
  }
  // A key as text, each value as its index compares it: folded for the
  // case-insensitive name.
  static std::string KeyText(TORVKeyValues& Key) {
    std::string Result;
    for (int32_t Item = 0; Item < Key.GetCount(); ++Item) {
      TORVValue& Value = *Key.GetItems(Item);
      Result += Value.GetNull() ? "NULL" : test::FoldCase(StringToUtf8(Value.GetAsString()));
      Result += " ";
    }
    return Result;
  }
  // Empty when the cursor's range over its filter's rows is the one the scan
  // of those rows sets, or both have none; otherwise what differs.
  std::string RangeAgreesWithScan(TTableConnection& Session, TORVIndexedLocalCursor& Cursor) {
    if (!Cursor.GetRangeInEffect()) return "";
    TORVExprRangeFilter Scanned(&Cursor);
    Scanned.GetBitmap().Assign(Cursor.GetFilterBitmap());
    Session.Manager->CheckForChanges(false);
    const bool Built = Scanned.Update(0, Cursor.GetActiveIndex(), false, true);
    Session.Manager->UnlockObject(ltRead);
    if (!Built) return "the scan was aborted";
    std::string Problems;
    auto Agree = [&](const char* Bound, TORVKeyValues& Walked, TORVKeyValues& Scans) {
      if (Walked.Compare(Scans, 0, false) != 0 || KeyText(Walked) != KeyText(Scans))
        Problems += std::string(Bound) + " " + KeyText(Walked) + "against " + KeyText(Scans);
    };
    Agree("start", *Cursor.GetRangeStartValues(), *Scanned.GetStartKeyValues());
    Agree("end", *Cursor.GetRangeEndValues(), *Scanned.GetEndKeyValues());
    return Problems;
  }
  // A cursor in the order of n with Edges active, checked once.
  TORVIndexedLocalCursor& OpenEdgeRange(TTableConnection& Session) {
    TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, test::FilterIndexNumber(test::FilterIndexShapes()[0]));
    TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Edges.Root, false, true, true, 1.0, false, nullptr, true);
    EXPECT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
    ExpectRows(Session, Cursor, Edges.Sql());
    return Cursor;
  }
  // The walks of Cursor, forward and backward, against SQLite's rows for
  // Sql, and its range against the scan's where the filter keeps a row (a
  // build that keeps none leaves the keys of the one before, which a fresh
  // scan has not seen).
  void ExpectRows(TTableConnection& Session, TORVIndexedLocalCursor& Cursor, const std::string& Sql) {
    std::set<int32_t> Expected;
    for (const auto& Row : Oracle.Query("SELECT id FROM t WHERE " + Sql)) Expected.insert(std::stoi(Row[0]));
    for (const bool Forward : {true, false}) {
      SCOPED_TRACE(Forward ? "forward" : "backward");
      const std::vector<int32_t> Walked = test::WalkIds(Cursor, Forward);
      EXPECT_EQ(Text({Walked.begin(), Walked.end()}), Text(Expected));
      EXPECT_EQ(Walked.size(), Expected.size());
      if (!Expected.empty()) {
        EXPECT_EQ(RangeAgreesWithScan(Session, Cursor), "");
      }
    }
  }

  // A short range of n whose ends the edge tests write at; the cursors
  // that read its tokens go first (TearDown).
  TCondition Edges{NColumn, toBETWEEN, {"200", "206"}};
};

// Every index order the filter shapes give (ascending, descending, with a
// second column, on an integer and on a case-insensitive text), under
// ranges open and closed at either end, equalities, lists, prefixes and the
// two-walk forms; conditions on another column than the active index's take
// the scan. Cases marked Walked keep several rows through one walk of the
// first index of their column: where that is the active index, their range
// must come from the walk; under the other orders of the column it comes
// from the scan.
TEST_F(ExprRange, TheWalkedRangeIsTheScannedRangeAndTheRowsAreSQLitesInBothDirections) {
  TTableConnection& Session = Fill(SpreadRows(20261, 1500));
  const struct {
    int32_t Column;
    TORVTokenOperator Operator;
    std::vector<TLiteral> Arguments;
    bool Walked;
  } Cases[] = {
      {NColumn, toBETWEEN, {"100", "106"}, true},
      {NColumn, toBETWEEN, {"250", "250"}, false},
      {NColumn, toGE, {"593"}, true},
      {NColumn, toGT, {"592"}, true},
      {NColumn, toLE, {"5"}, true},
      {NColumn, toLT, {"6"}, true},
      {NColumn, toEQ, {"300"}, false},
      {NColumn, toIN, {"5", "77", "401"}, false},
      {NColumn, toNOTBETWEEN, {"4", "595"}, false},
      {NColumn, toBETWEEN, {"106", "100"}, false},
      {NColumn, toBETWEEN, {std::nullopt, "100"}, false},
      {NameColumn, toBETWEEN, {"ab10", "AB13"}, true},
      {NameColumn, toEQ, {"AB5"}, false},
      {NameColumn, toLIKE, {"abd2%"}, true},
      {NameColumn, toGE, {"zzc90"}, true},
      {NameColumn, toLT, {"a%2"}, true},
  };
  std::vector<int32_t> Indexes;
  for (const test::TIndexShape& Shape : test::FilterIndexShapes()) Indexes.push_back(test::FilterIndexNumber(Shape));
  for (const int32_t IndexNumber : Indexes) {
    const int32_t IndexColumn = test::FilterIndexShapes()[static_cast<size_t>(IndexNumber - 1)].Column;
    const int32_t FirstOfColumn = IndexColumn == NColumn ? 1 : 5;
    for (const auto& Case : Cases) {
      TCondition Condition(Case.Column, Case.Operator, Case.Arguments);
      SCOPED_TRACE("index " + std::to_string(IndexNumber) + ": " + Condition.Describe());
      TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, IndexNumber);
      TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition.Root, false, true, true, 1.0, false, nullptr, true);
      ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
      const int64_t Walked = Cursor.GetWalkedRanges();
      if (Case.Walked && Case.Column == IndexColumn && IndexNumber == FirstOfColumn) {
        EXPECT_TRUE(Cursor.GetRangeInEffect()) << "the filter keeps too many rows to show the walked range";
        EXPECT_EQ(Walked, 1);
      } else if (Case.Column != IndexColumn) {
        EXPECT_EQ(Walked, 0) << "a walk of another index cannot bound this one";
      }
      ExpectRows(Session, Cursor, Condition.Sql());
      Cursors.clear();
    }
  }
}

// An equality on the whole primary key finds its row through a probe of the
// key's one entry. Where the key's index is the active one, that entry's
// keys bound the walk in place of a read of the row; they must be the keys
// the scan of the row sets, alone and under a second filter, and another
// session's writes must move them. Under any other active index the probe
// cannot stand for that index's keys.
TEST_F(ExprRange, AProbedPrimaryKeysRangeIsTheScannedRange) {
  const uint32_t Seed = test::TestSeed(30211);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Session = Fill(SpreadRows(Seed, 700));
  std::mt19937 Random(Seed);
  // A live id whose n is known, and an n it does not have.
  int32_t Id = 0;
  while (Id == 0) {
    const auto Row = Live.find(static_cast<int32_t>(Random() % 700) + 1);
    if (Row != Live.end() && Row->second.N) Id = Row->first;
  }
  const std::string OwnN = *Live.at(Id).N;
  const std::string OtherN = std::to_string((std::stoi(OwnN) + 1) % 600);
  const struct {
    TLiteral Key;
    TLiteral N;  // a second filter on n; absent for none
    bool Probed;
  } Cases[] = {
      {std::to_string(Id), std::nullopt, true}, {std::to_string(Id), OwnN, true},
      {std::to_string(Id), OtherN, false},      {"14", std::nullopt, false},
      {"5000", std::nullopt, false},            {std::nullopt, std::nullopt, false},
  };
  std::vector<int32_t> Indexes{0};
  for (const test::TIndexShape& Shape : test::FilterIndexShapes()) Indexes.push_back(test::FilterIndexNumber(Shape));
  for (const int32_t IndexNumber : Indexes) {
    for (const auto& Case : Cases) {
      TCondition Key(test::IdColumn, toEQ, {Case.Key});
      std::optional<TCondition> Second;
      if (Case.N) Second.emplace(NColumn, toEQ, std::vector<TLiteral>{Case.N});
      const std::string Sql = Key.Sql() + (Second ? " AND " + Second->Sql() : "");
      SCOPED_TRACE("index " + std::to_string(IndexNumber) + ": " + Sql);
      TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, IndexNumber);
      // The key's filter comes last, so that its probe is that of the
      // build which ANDs both.
      for (TCondition* Condition : {Second ? &*Second : nullptr, &Key}) {
        if (Condition == nullptr) continue;
        TORVQueryFilter* Filter =
            Cursor.CreateQueryFilter(Condition->Root, false, true, true, 1.0, false, nullptr, true);
        ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
      }
      EXPECT_EQ(Cursor.GetProbedRanges(), Case.Probed && IndexNumber == 0 ? 1 : 0);
      ExpectRows(Session, Cursor, Sql);
      Cursors.clear();
    }
  }
  // A key another session inserts, moves, deletes and inserts again, in a
  // new slot, under a cursor that stays open.
  TCondition Fresh(test::IdColumn, toEQ, {"5000"});
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, 0);
  TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Fresh.Root, false, true, true, 1.0, false, nullptr, true);
  ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
  ExpectRows(Session, Cursor, Fresh.Sql());
  TTableConnection& Other = OpenSession(test::FilterShape(), "db");
  Bind(Other);
  int32_t RowID = 0;
  const TSessionWrite Steps[] = {
      {"inserted",
       [&] {
         RowID = test::InsertFilterRow(Other, {5000, "fresh", "17"});
         Oracle.Exec("INSERT INTO t VALUES (5000, 'fresh', 17)");
       }},
      {"moved", [&] {
         Other.Update(RowID, u"fresh", 400);
         Oracle.Exec("UPDATE t SET n = 400 WHERE id = 5000");
       }},
      {"deleted", [&] {
         Other.Delete(RowID);
         Oracle.Exec("DELETE FROM t WHERE id = 5000");
       }},
      {"inserted again", [&] {
         test::InsertFilterRow(Other, {9000, "filler", "1"});
         RowID = test::InsertFilterRow(Other, {5000, "again", "3"});
         Oracle.Exec("INSERT INTO t VALUES (9000, 'filler', 1), (5000, 'again', 3)");
       }},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Step);
    const int64_t Before = Cursor.GetProbedRanges();
    Step.Write();
    ExpectRows(Session, Cursor, Fresh.Sql());
    if (std::string(Step.Step) != "deleted") {
      EXPECT_GT(Cursor.GetProbedRanges(), Before) << "the rebuild after another session's write read the row";
    }
  }
  // The cursor reads Fresh's tokens until it goes.
  Cursors.clear();
}

// A probe of one row gives the bound range one key at both ends, and the
// range check reads that key once for both; each later range on the same
// cursor (a walk of the key, a scan, a probe that finds no row, a list)
// must be read at both of its own ends again. A probe after another range
// may be read at both ends too; its rows decide.
TEST_F(ExprRange, APointRangesSharedEndGivesWayToTheNextRangesOwnEnds) {
  const uint32_t Seed = test::TestSeed(7741);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Session = Fill(SpreadRows(Seed, 300));
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, 0);
  enum TEnds { kOneKey, kEither, kTwoKeys };
  const struct {
    TCondition Condition;
    TEnds Ends;
  } Steps[] = {
      {{test::IdColumn, toEQ, {"17"}}, kOneKey},
      {{test::IdColumn, toBETWEEN, {"40", "44"}}, kTwoKeys},
      {{test::IdColumn, toEQ, {"17"}}, kEither},
      {{NColumn, toBETWEEN, {"200", "203"}}, kTwoKeys},
      {{test::IdColumn, toEQ, {"77"}}, kEither},
      {{test::IdColumn, toIN, {"90", "95"}}, kTwoKeys},
      {{test::IdColumn, toEQ, {"5000"}}, kTwoKeys},
      {{test::IdColumn, toEQ, {"120"}}, kEither},
      {{test::IdColumn, toBETWEEN, {"120", "126"}}, kTwoKeys},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Condition.Sql());
    TORVQueryFilter* Filter =
        Cursor.CreateQueryFilter(Step.Condition.Root, false, true, true, 1.0, false, nullptr, true);
    ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
    if (Step.Ends != kEither) {
      EXPECT_EQ(Cursor.GetRangeEndsEqual(), Step.Ends == kOneKey);
    }
    ExpectRows(Session, Cursor, Step.Condition.Sql());
    Cursor.DropQueryFilter(Filter->GetHandle());
  }
  // The cursor reads the steps' tokens until it goes.
  Cursors.clear();
}

// One cursor whose filters come and go: each build hands the bound range
// keys that a probe of one row, a walk or a scan wrote, the first two by
// swapping key objects with the expression range, which then holds the
// bound's former keys. Whatever a build took over, the range of the next
// one must be the scan's, under every active index and while another
// session deletes rows, the probed one among them.
TEST_F(ExprRange, RangesThatFollowOneAnotherOnOneCursorAreEachTheScannedRange) {
  const uint32_t Seed = test::TestSeed(52017);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Session = Fill(SpreadRows(Seed, 900));
  std::mt19937 Random(Seed);
  const std::map<int32_t, int32_t> RowIDOf = RowIDsOfIds(Session);
  TTableConnection& Other = OpenSession(test::FilterShape(), "db");
  Bind(Other);
  auto LiveId = [&] {
    auto Row = Live.lower_bound(static_cast<int32_t>(Random() % 900) + 1);
    return Row == Live.end() ? Live.begin()->first : Row->first;
  };
  auto NarrowN = [&](int32_t Width) {
    const int32_t Low = static_cast<int32_t>(Random() % 590);
    return std::vector<TLiteral>{std::to_string(Low), std::to_string(Low + Width)};
  };
  enum TKind { kProbe, kMissing, kWalk, kScan, kProbeThenDeleted };
  std::vector<int32_t> Indexes{0};
  for (const test::TIndexShape& Shape : test::FilterIndexShapes()) Indexes.push_back(test::FilterIndexNumber(Shape));
  for (const int32_t IndexNumber : Indexes) {
    SCOPED_TRACE("index " + std::to_string(IndexNumber));
    TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, IndexNumber);
    // The cursor may read a dropped filter's tokens until it goes.
    std::vector<std::unique_ptr<TCondition>> Conditions;
    for (int32_t Step = 0; Step < 24; ++Step) {
      const auto Kind = static_cast<TKind>(Random() % 5);
      std::unique_ptr<TCondition> Condition;
      int32_t ProbedId = 0;
      switch (Kind) {
        case kProbe:
        case kProbeThenDeleted:
          ProbedId = LiveId();
          Condition = std::make_unique<TCondition>(test::IdColumn, toEQ, std::vector<TLiteral>{std::to_string(ProbedId)});
          break;
        case kMissing:
          Condition = std::make_unique<TCondition>(test::IdColumn, toEQ, std::vector<TLiteral>{"7"});
          break;
        case kWalk:
          Condition = std::make_unique<TCondition>(NColumn, toBETWEEN, NarrowN(static_cast<int32_t>(Random() % 4)));
          break;
        case kScan:
          Condition = std::make_unique<TCondition>(NColumn, toIN, std::vector<TLiteral>{
              std::to_string(Random() % 600), std::to_string(Random() % 600)});
          break;
      }
      SCOPED_TRACE("step " + std::to_string(Step) + ": " + Condition->Describe());
      TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition->Root, false, true, true, 1.0, false, nullptr, true);
      ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
      ExpectRows(Session, Cursor, Condition->Sql());
      if (Kind == kProbeThenDeleted) {
        // The filter stays; its rebuild after the delete meets no live row.
        Other.Delete(RowIDOf.at(ProbedId));
        Live.erase(ProbedId);
        Oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(ProbedId));
        ExpectRows(Session, Cursor, Condition->Sql());
      }
      Cursor.DropQueryFilter(Filter->GetHandle());
      Conditions.push_back(std::move(Condition));
    }
    Cursors.clear();
  }
}

// Another session inserts, deletes and moves rows at the ends of a live
// range and just past them; each step of the cursor after that rebuilds its
// filter and range, which must stay the scan's, in both directions.
TEST_F(ExprRange, AnotherSessionsWritesAtTheRangesEdgesMoveItsBounds) {
  TTableConnection& Session = Fill(SpreadRows(7001, 1500));
  TORVIndexedLocalCursor& Cursor = OpenEdgeRange(Session);
  TTableConnection& Other = OpenSession(test::FilterShape(), "db");
  Bind(Other);
  int32_t NextId = 5000;
  auto Insert = [&](int32_t N) {
    const int32_t Id = NextId++;
    const std::string Name = "edge" + std::to_string(Id);
    Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", '" + Name + "', " + std::to_string(N) + ")");
    return test::InsertFilterRow(Other, {Id, Name, std::to_string(N)});
  };
  const int32_t Below = Insert(199);
  const int32_t Far = Insert(300);
  Insert(207);
  const int32_t Low = Insert(200);
  const int32_t High = Insert(206);
  const int64_t Before = Cursor.GetWalkedRanges();
  ExpectRows(Session, Cursor, Edges.Sql());
  EXPECT_GT(Cursor.GetWalkedRanges(), Before) << "the rebuild after another session's write took the scan";
  const TSessionWrite Steps[] = {
      {"the lowest key's row deleted",
       [&] {
         Other.Delete(Low);
         Oracle.Exec("DELETE FROM t WHERE id = 5003");
       }},
      {"the highest key's row moved past the end",
       [&] {
         Other.Update(High, u"edge5004", 207);
         Oracle.Exec("UPDATE t SET n = 207 WHERE id = 5004");
       }},
      {"a row from outside moved onto the start",
       [&] {
         Other.Update(Far, u"edge5001", 200);
         Oracle.Exec("UPDATE t SET n = 200 WHERE id = 5001");
       }},
      {"a row below moved onto the end",
       [&] {
         Other.Update(Below, u"edge5000", 206);
         Oracle.Exec("UPDATE t SET n = 206 WHERE id = 5000");
       }},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Step);
    Step.Write();
    ExpectRows(Session, Cursor, Edges.Sql());
  }
}

// The cursor's own inserts, updates and deletes at and around the ends of
// its range patch its filter in place; the range each one leaves must still
// be the scan's, and the rows SQLite's, in both directions.
TEST_F(ExprRange, TheCursorsOwnWritesAtTheRangesEdgesMoveItsBounds) {
  TTableConnection& Session = Fill(SpreadRows(4409, 1500));
  TORVIndexedLocalCursor& Cursor = OpenEdgeRange(Session);
  auto Row = Cursor.CreateRow(true);
  // The first and last rows in index order carry the range's keys; the
  // rows the activation's walk took are moved first.
  const struct {
    const char* Step;
    bool First;
    int32_t N;  // the new value; -1 deletes the row
  } Steps[] = {
      {"the lowest key's row moved past the end", true, 207},
      {"the highest key's row moved onto the start", false, 200},
      {"the highest key's row moved before the start", false, 150},
      {"the lowest key's row deleted", true, -1},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Step);
    if (Step.First)
      Cursor.First();
    else
      Cursor.Last();
    Cursor.GetCurrentRow(*Row, false);
    const std::string Id = std::to_string(Row->GetValues()->GetItems(test::IdColumn)->GetAsInteger());
    if (Step.N < 0) {
      ASSERT_TRUE(Cursor.Delete(*Row));
      Oracle.Exec("DELETE FROM t WHERE id = " + Id);
    } else {
      Row->GetValues()->GetItems(NColumn)->SetAsInteger(Step.N);
      ASSERT_TRUE(Cursor.Update(*Row));
      Oracle.Exec("UPDATE t SET n = " + std::to_string(Step.N) + " WHERE id = " + Id);
    }
    ExpectRows(Session, Cursor, Edges.Sql());
  }
  const std::vector<std::pair<int32_t, int32_t>> Inserts{{5001, 199}, {5002, 200}, {5003, 206}, {5004, 207}};
  for (const auto& [Id, N] : Inserts) {
    SCOPED_TRACE("insert " + std::to_string(N));
    Cursor.InitializeRow(*Row);
    Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(Id);
    Row->GetValues()->GetItems(NColumn)->SetAsInteger(N);
    ASSERT_TRUE(Cursor.Insert(*Row));
    Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", NULL, " + std::to_string(N) + ")");
    ExpectRows(Session, Cursor, Edges.Sql());
  }
  Row.reset();
  Cursors.clear();
}

// A few rows found through one index bound the walk of another: with no
// deleted row in the table, the bound's keys are read from the first and
// last entries of the active index that the filter keeps, found by a walk
// in from its ends instead of a scan of every row kept. Under every active
// index (ascending, descending, with a second column, a case-insensitive
// text) and filters on other columns, rows NULL in the active index's
// columns among them, the range must be the scan's and the rows SQLite's in
// both directions; once another session deleted a row, the scan counts the
// live rows again, and a filter that keeps none leaves the walk no end.
TEST_F(ExprRange, RangesReadFromTheActiveIndexsEndsAreTheScannedRange) {
  const uint32_t Seed = test::TestSeed(61043);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Session = Fill(SpreadRows(Seed, 1200));
  std::mt19937 Random(Seed);
  const std::map<int32_t, int32_t> RowIDOf = RowIDsOfIds(Session);
  TTableConnection& Other = OpenSession(test::FilterShape(), "db");
  Bind(Other);
  std::vector<int32_t> Indexes{0};
  for (const test::TIndexShape& Shape : test::FilterIndexShapes()) Indexes.push_back(test::FilterIndexNumber(Shape));
  int64_t EndsWalked = 0;
  for (const bool Deleted : {false, true}) {
    SCOPED_TRACE(Deleted ? "a row deleted" : "no row deleted");
    if (Deleted) {
      const int32_t Id = Live.lower_bound(static_cast<int32_t>(Random() % 1200) + 1)->first;
      Other.Delete(RowIDOf.at(Id));
      Live.erase(Id);
      Oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(Id));
    }
    for (const int32_t IndexNumber : Indexes) {
      const int32_t IndexColumn =
          IndexNumber == 0 ? test::IdColumn : test::FilterIndexShapes()[static_cast<size_t>(IndexNumber - 1)].Column;
      SCOPED_TRACE("index " + std::to_string(IndexNumber));
      TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, IndexNumber);
      std::vector<std::unique_ptr<TCondition>> Conditions;
      for (int32_t Step = 0; Step < 10; ++Step) {
        const bool OnId = IndexColumn != test::IdColumn && (IndexColumn == NColumn || Random() % 2 == 0);
        const int32_t Low = static_cast<int32_t>(Random() % (OnId ? 1190 : 590)) + 1;
        const int32_t Width = Step == 0 ? 0 : static_cast<int32_t>(Random() % 6) + 1;
        std::vector<TLiteral> Ends{std::to_string(Low), std::to_string(Low + Width)};
        // A range past every value keeps no row.
        if (Step == 9) Ends = {"5000", "5010"};
        auto Condition = std::make_unique<TCondition>(OnId ? test::IdColumn : NColumn, toBETWEEN, Ends);
        SCOPED_TRACE("step " + std::to_string(Step) + ": " + Condition->Describe());
        const size_t Kept = Oracle.Query("SELECT id FROM t WHERE " + Condition->Sql()).size();
        const int64_t Before = Cursor.GetEndsWalkedRanges();
        TORVQueryFilter* Filter =
            Cursor.CreateQueryFilter(Condition->Root, false, true, true, 1.0, false, nullptr, true);
        ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
        // Kept rows deep inside the index make the walk give way to the
        // scan; with a row deleted it is never taken.
        if (Kept >= 2) {
          EXPECT_TRUE(Cursor.GetRangeInEffect()) << "the filter keeps too many rows to show the range";
          EXPECT_LE(Cursor.GetEndsWalkedRanges() - Before, Deleted ? 0 : 1);
          EndsWalked += Cursor.GetEndsWalkedRanges() - Before;
        }
        ExpectRows(Session, Cursor, Condition->Sql());
        Cursor.DropQueryFilter(Filter->GetHandle());
        Conditions.push_back(std::move(Condition));
      }
      Cursors.clear();
    }
  }
  EXPECT_GT(EndsWalked, 0) << "no range was read from the active index's ends";
}

// A filter on a column that follows the active index's keeps rows deep
// inside that index's order: a walk in from its ends would pass most of the
// index, so it gives way to the scan of the kept rows, with the same range
// and rows, while kept rows near both ends are still walked to. n rises
// with id on odd ids and falls on even ones, so that low ids lie at both
// ends of n's index and middle ids in its middle.
TEST_F(ExprRange, KeptRowsDeepInsideTheActiveIndexAreScannedNotWalkedTo) {
  std::vector<TFilterRow> Rows;
  for (int32_t Id = 1; Id <= 2400; ++Id) {
    TFilterRow Row;
    Row.Id = Id;
    Row.N = std::to_string(Id % 2 != 0 ? Id : 2400 - Id);
    Rows.push_back(Row);
  }
  TTableConnection& Session = Fill(Rows);
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, test::FilterIndexNumber(test::FilterIndexShapes()[0]));
  const struct {
    TLiteral Low;
    TLiteral High;
    bool Walked;
  } Cases[] = {{"1180", "1220", false}, {"1", "40", true}, {"1150", "1190", false}, {"2361", "2400", true}};
  std::vector<std::unique_ptr<TCondition>> Conditions;
  for (const auto& Case : Cases) {
    auto Condition = std::make_unique<TCondition>(test::IdColumn, toBETWEEN, std::vector<TLiteral>{Case.Low, Case.High});
    SCOPED_TRACE(Condition->Describe());
    const int64_t Before = Cursor.GetEndsWalkedRanges();
    TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition->Root, false, true, true, 1.0, false, nullptr, true);
    ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
    EXPECT_TRUE(Cursor.GetRangeInEffect());
    EXPECT_EQ(Cursor.GetEndsWalkedRanges() - Before, Case.Walked ? 1 : 0);
    ExpectRows(Session, Cursor, Condition->Sql());
    Cursor.DropQueryFilter(Filter->GetHandle());
    Conditions.push_back(std::move(Condition));
  }
  Cursors.clear();
}

}  // namespace
}  // namespace orv
