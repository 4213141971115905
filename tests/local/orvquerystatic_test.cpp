#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvindexes.h"
#include "core/orvstrings.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtablecursor.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvindexnav.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvoptionalvalue.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::LocalQueryTest;
using Strings = std::vector<std::string>;

class StaticQueryTest : public LocalQueryTest {
 protected:
  // An indexed cursor over Text's static result, compiled into Compiled
  // when it is given.
  std::unique_ptr<TORVCursor> StaticCursor(const TORVString& Text, test::TCompiledQuery** Compiled = nullptr) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    if (Compiled != nullptr) *Compiled = &Query;
    bool FoundChanges = false;
    return std::unique_ptr<TORVCursor>(Run(Query, FoundChanges, true));
  }

  // The rows of Text's static result, in the result's order.
  Strings Static(const TORVString& Text, TORVQueryManager** Manager = nullptr) {
    test::TCompiledQuery* Query = nullptr;
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Text, &Query);
    if (Manager != nullptr) *Manager = Query->Manager.get();
    EXPECT_NE(Cursor, nullptr) << StringToUtf8(Text);
    if (Cursor == nullptr) return {};
    return Rows(*Cursor);
  }

  // The rows of Text's result with a live result wanted or refused, in
  // the result's order; Live tells which one was built.
  Strings Answered(const TORVString& Text, bool WantLive, bool& Live) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(WantLive);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor;
    EXPECT_EQ(test::ErrorOf([&] { Cursor.reset(Run(Query, FoundChanges, true)); }), "no error");
    Live = Query.Manager->GetLiveResult();
    return Cursor != nullptr ? Rows(*Cursor) : Strings{"no cursor"};
  }

  // Rows a = 1, 2, ... of t with b = a mod 3 and s the text (NULL for
  // nil); into Mirror's t (a, s) as well when it is given.
  void InsertTexts(const std::vector<const char*>& Texts, test::TORVSQLiteOracle* Mirror = nullptr) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    int32_t Key = 0;
    for (const char* Text : Texts) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(++Key);
      Values.GetItems(2)->SetAsInteger(Key % 3);
      if (Text == nullptr)
        Values.GetItems(3)->SetAsNull(true);
      else
        Values.GetItems(3)->SetAsString(Utf8ToString(Text));
      Cursor->Insert(*Row);
      if (Mirror != nullptr)
        Mirror->Exec("INSERT INTO t VALUES (" + std::to_string(Key) + ", " +
                     (Text == nullptr ? std::string("NULL") : "'" + std::string(Text) + "'") + ")");
    }
  }

  static Strings Sorted(Strings Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }

  // SQLite's rows in the form Rows gives ours.
  static Strings Joined(const test::TORVSQLiteRows& Rows) {
    Strings Lines;
    for (const std::vector<std::string>& Row : Rows) {
      std::string Line;
      for (size_t Index = 0; Index < Row.size(); ++Index) Line += (Index > 0 ? "," : "") + Row[Index];
      Lines.push_back(Line);
    }
    return Lines;
  }
};

// Each shape of static build over one fixture: rows (a, b) with b NULL for
// a = 7, "s" || a in s.
TEST_F(StaticQueryTest, BuildsEachShapeOfResult) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 10}, {7, std::nullopt}});
  struct TCase {
    const char16_t* Text;
    Strings Expected;
    bool Ordered;
  };
  const TCase Cases[] = {
      {u"SELECT a FROM t WHERE b = 10 ORDER BY a DESC", {"6", "3", "1"}, true},
      {u"SELECT b, a FROM t WHERE a < 6 ORDER BY b, a", {"10,1", "10,3", "20,2", "20,5", "30,4"}, true},
      {u"SELECT DISTINCT b FROM t", {"10", "20", "30", "NULL"}, false},
      {u"SELECT DISTINCT b FROM t WHERE a > 2 ORDER BY b", {"NULL", "10", "20", "30"}, true},
      {u"SELECT b, COUNT(*) AS n FROM t GROUP BY b", {"10,3", "20,2", "30,1", "NULL,1"}, false},
      {u"SELECT b, SUM(a) AS s, MIN(a) AS lo, MAX(a) AS hi FROM t WHERE b IS NOT NULL GROUP BY b",
       {"10,10,1,6", "20,7,2,5", "30,4,4,4"},
       false},
      {u"SELECT b, COUNT(a) AS n FROM t GROUP BY b HAVING COUNT(a) > 1", {"10,3", "20,2"}, false},
      {u"SELECT COUNT(*) AS n FROM t", {"7"}, true},
      {u"SELECT COUNT(*) AS n, SUM(b) AS s FROM t WHERE a > 4", {"3,30"}, true},
      {u"SELECT COUNT(*) AS n, SUM(b) AS s FROM t WHERE a > 100", {"0,NULL"}, true},
      {u"SELECT MAX(b) AS m FROM t", {"30"}, true},
      {u"SELECT MIN(b) AS m FROM t", {"10"}, true},
      {u"SELECT 1 + 2 AS three", {"3"}, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    const Strings Got = Static(Case.Text);
    if (Case.Ordered)
      EXPECT_EQ(Got, Case.Expected);
    else
      EXPECT_EQ(Sorted(Got), Sorted(Case.Expected));
  }
}

// Text keys that differ only in case are one row under a case-blind
// collation and two under the column's own, however often each spelling
// repeats; NULLs are one row.
TEST_F(StaticQueryTest, DistinctTextFollowsTheKeysCollation) {
  InsertTexts({"ab", "AB", "ab", "Ab", "cd", "ab", "CD", nullptr, "AB", nullptr});
  EXPECT_EQ(Sorted(Static(u"SELECT DISTINCT s FROM t")), Sorted({"AB", "Ab", "CD", "NULL", "ab", "cd"}));
  EXPECT_EQ(Static(u"SELECT DISTINCT s COLLATE ENU_CI AS c FROM t").size(), 3u);
  EXPECT_EQ(Sorted(Static(u"SELECT DISTINCT b, s FROM t WHERE s IS NOT NULL")).size(), 7u);
}

// ORDER BY a text key under a case-blind collation and under the
// column's own, both ways: spellings that differ only in case are equal
// keys and keep the walk's (insertion) order, NULLs sort first ascending
// and last descending, as SQLite's NOCASE and BINARY order them.
TEST_F(StaticQueryTest, OrderByTextKeepsEqualKeysInWalkOrderAsSQLite) {
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (a INTEGER, s TEXT)");
  InsertTexts({"ab", "AB", nullptr, "ab", "Ab", "cd", "ab", "CD", "b", nullptr, "AB", "B", "cd"}, &SQLite);
  const std::pair<const char16_t*, const char*> Cases[] = {
      {u"SELECT a, s FROM t ORDER BY s", "SELECT a, s FROM t ORDER BY s, a"},
      {u"SELECT a, s FROM t ORDER BY s DESC", "SELECT a, s FROM t ORDER BY s DESC, a"},
      {u"SELECT a, s COLLATE ENU_CI AS c FROM t ORDER BY c", "SELECT a, s FROM t ORDER BY s COLLATE NOCASE, a"},
      {u"SELECT a, s COLLATE ENU_CI AS c FROM t ORDER BY c DESC",
       "SELECT a, s FROM t ORDER BY s COLLATE NOCASE DESC, a"},
  };
  for (const auto& [Ours, Theirs] : Cases) {
    SCOPED_TRACE(Theirs);
    EXPECT_EQ(Static(Ours), Joined(SQLite.Query(Theirs)));
  }
}

TEST_F(StaticQueryTest, CountOfAnEmptyTableIsOneRowWithZero) {
  EXPECT_EQ(Static(u"SELECT COUNT(*) AS n FROM t"), Strings{"0"});
  EXPECT_EQ(Static(u"SELECT SUM(b) AS s FROM t"), Strings{"NULL"});
}

// The fast paths read only the filters pushed down to the table; a
// condition the WHERE list keeps (here one that is not a comparison on
// one column) must still be tested on every row.
// Making a filter may replace the root of a condition it normalises (a NOT
// folded into its operand); the set-up reads the condition again after it.
TEST_F(StaticQueryTest, ConditionsWhoseRootTheFilterRewritesFilterAsWritten) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 30}});
  EXPECT_EQ(Static(u"SELECT COUNT(*) AS n FROM t WHERE NOT TRUE"), Strings{"0"});
  EXPECT_EQ(Static(u"SELECT COUNT(*) AS n FROM t WHERE NOT (a > 1)"), Strings{"1"});
  EXPECT_EQ(Static(u"SELECT a FROM t WHERE NOT (a > 1 AND b < 30)"), (Strings{"1", "3"}));
}

TEST_F(StaticQueryTest, AggregateWithAConditionLeftInTheWhereListReadsOnlyQualifyingRows) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, std::nullopt}});
  const struct {
    const char16_t* Text;
    const char* Expected;
  } Cases[] = {
      {u"SELECT COUNT(*) AS n FROM t WHERE a > 2", "3"},
      {u"SELECT MAX(b) AS m FROM t WHERE a < 4", "20"},
      {u"SELECT MIN(b) AS m FROM t WHERE a > 1", "10"},
      {u"SELECT MIN(b) AS m FROM t WHERE a = 2", "20"},
      {u"SELECT COUNT(*) AS n FROM t WHERE a > 9", "0"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    test::TCompiledQuery& Query = Compile(Case.Text);
    // The condition goes back from the table to the WHERE list, where the
    // compiler leaves the conditions that no table can take (a bare
    // Boolean column, a sub-query).
    TORVExprToken* Conditions = SlotOf(SlotOf(SlotOf(Query.Query(), QueryFromSlot), FirstItemSlot),
                                       TableRefConditionsSlot);
    ASSERT_NE(SlotOf(Conditions, FirstItemSlot), nullptr);
    TORVExprToken* Condition = Conditions->GetArgument(FirstItemSlot);
    Conditions->DeleteArgument(FirstItemSlot);
    SlotOf(Query.Query(), QueryWhereSlot)->AddArgument(Condition);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_TRUE(Query.Manager->Shaped(rsFunction));
    EXPECT_EQ(Rows(*Cursor), Strings{Case.Expected});
  }
}

TEST_F(StaticQueryTest, MaxOverAnIndexWhoseHighestKeysAreNullGivesTheHighestValue) {
  InsertRows(*Database, {{1, 5}, {2, std::nullopt}, {3, 9}, {4, std::nullopt}});
  EXPECT_EQ(Static(u"SELECT MAX(b) AS m FROM t"), Strings{"9"});
  EXPECT_EQ(Static(u"SELECT MAX(b) AS m FROM t WHERE a < 3"), Strings{"5"});
}

// RANGE without ORDER BY writes only the rows asked for; a larger end
// continues the same result instead of rebuilding it.
TEST_F(StaticQueryTest, RangeWithoutOrderWritesOnlyItsRowsAndAppendsOnALargerEnd) {
  std::vector<TRow> Rows;
  for (int32_t A = 1; A <= 40; ++A) Rows.push_back({A, A % 7});
  InsertRows(*Database, Rows);
  test::TCompiledQuery& Query = Compile(u"SELECT a FROM t WHERE b >= 0 RANGE 1 TO 10");
  TORVQueryManager& Manager = *Query.Manager;
  Manager.SetWantLiveResult(false);
  Manager.Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Manager.GetResultTableManager()->GetRowCount(), 10);
  EXPECT_EQ(test::LocalQueryTest::Rows(*First).size(), 10u);
  First.reset();
  const TORVString Written = Manager.GetResultTable()->GetName();

  // The end is read from its node at each execution.
  TORVExprToken* Range = nullptr;
  for (int32_t Slot = QueryExtensionSlot; Slot < Query.Query()->GetNumArguments(); ++Slot)
    if (Query.Query()->GetArgument(Slot)->FTokenOperator == toRANGE) Range = Query.Query()->GetArgument(Slot);
  ASSERT_NE(Range, nullptr);
  TORVExprToken* Last = SlotOf(Range, RangeLastSlot);
  struct TStep {
    int32_t End;
    bool FoundChanges;
    int32_t RowsWritten;
    bool Continued;
  };
  // A larger end continues the result where it stopped; a smaller one
  // reuses it.
  const TStep Steps[] = {{20, true, 20, true}, {5, false, 20, false}, {20, false, 20, false}, {25, true, 25, true}};
  std::vector<std::string> Previous;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.End);
    Last->FValue->SetAsInteger(Step.End);
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(FoundChanges, Step.FoundChanges);
    EXPECT_EQ(Manager.GetContinuingResult(), Step.Continued);
    EXPECT_EQ(Manager.GetResultTableManager()->GetRowCount(), Step.RowsWritten);
    EXPECT_EQ(Manager.GetResultTable()->GetName(), Written);
    const std::vector<std::string> Got = test::LocalQueryTest::Rows(*Cursor);
    ASSERT_EQ(Got.size(), static_cast<size_t>(std::min(Step.End, Step.RowsWritten)));
    // Appending keeps the rows already written, in their order, and adds
    // no row twice.
    for (size_t Row = 0; Row < Got.size() && Row < Previous.size(); ++Row) EXPECT_EQ(Got[Row], Previous[Row]);
    EXPECT_EQ(std::set<std::string>(Got.begin(), Got.end()).size(), Got.size());
    if (Got.size() > Previous.size()) Previous = Got;
  }
}

// Set operators through the query manager: the right-hand query runs as a
// value of its own and its rows are merged into the left-hand result. The
// fixture has duplicates on both sides and a NULL, which the distinct
// forms treat as one value.
TEST_F(StaticQueryTest, SetOperatorsMergeTheRightHandResult) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, std::nullopt}, {6, 40}});
  Evaluator->SetRunsSubQueries(true);
  struct TCase {
    const char16_t* Text;
    Strings Expected;
  };
  const TCase Cases[] = {
      {u"SELECT b FROM t WHERE a < 4 UNION SELECT b FROM t WHERE a > 2",
       {"10", "20", "30", "40", "NULL"}},
      {u"SELECT b FROM t WHERE a < 4 UNION ALL SELECT b FROM t WHERE a > 2",
       {"10", "20", "10", "10", "30", "NULL", "40"}},
      {u"SELECT b FROM t WHERE a < 5 INTERSECT SELECT b FROM t WHERE a > 2", {"10", "30"}},
      {u"SELECT b FROM t EXCEPT SELECT b FROM t WHERE a > 3", {"10", "20"}},
      {u"SELECT b FROM t WHERE a <> 4 EXCEPT SELECT b FROM t WHERE b IS NOT NULL", {"NULL"}},
      {u"SELECT a, b FROM t WHERE a < 3 UNION SELECT b, a FROM t WHERE a = 1", {"1,10", "2,20", "10,1"}},
      // The ALL forms merge as the distinct ones do, over a left-hand
      // result that keeps its duplicates: each right-hand row removes the
      // one left-hand row the distinct index finds.
      {u"SELECT b FROM t INTERSECT ALL SELECT b FROM t WHERE a = 3", {"10", "10"}},
      {u"SELECT b FROM t WHERE a < 4 EXCEPT ALL SELECT b FROM t WHERE a = 3", {"10", "20"}},
      {u"SELECT b FROM t WHERE a = 1 UNION SELECT b FROM t WHERE a = 2 UNION SELECT b FROM t WHERE a = 3",
       {"10", "20"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    EXPECT_EQ(Sorted(Static(Case.Text)), Sorted(Case.Expected));
  }
}

// The distinct index covers the first 128 items only: rows that agree on
// those but differ in item 129 are both kept, and a third row equal to one
// of them is dropped.
TEST_F(StaticQueryTest, DistinctComparesEveryItemBeyondTheIndexedOnes) {
  InsertRows(*Database, {{1, 5}, {2, 5}, {3, 5}});
  TORVString Text = u"SELECT DISTINCT ";
  for (int32_t Item = 1; Item <= 128; ++Item) Text += u"b AS c" + IntToString(Item) + u", ";
  // 1 gives -3, 2 gives -4, 3 gives -3 again.
  Text += u"a * a - 4 * a AS c129, b AS c130 FROM t";
  const Strings Got = Static(Text);
  ASSERT_EQ(Got.size(), 2u);
  std::string Prefix;
  for (int32_t Item = 1; Item <= 128; ++Item) Prefix += "5,";
  EXPECT_EQ(Sorted(Got), Sorted({Prefix + "-3,5", Prefix + "-4,5"}));
}

// A static result over unchanged tables is not built again: the next
// execution hands out a new cursor on the same rows.
TEST_F(StaticQueryTest, UnchangedSourcesReuseTheResult) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}});
  test::TCompiledQuery& Query = Compile(u"SELECT b, COUNT(*) AS n FROM t GROUP BY b");
  Query.Manager->SetWantLiveResult(false);
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  EXPECT_TRUE(FoundChanges);
  const Strings Built = Sorted(Rows(*First));
  std::unique_ptr<TORVCursor> Again(Run(Query, FoundChanges, true));
  EXPECT_FALSE(FoundChanges);
  ASSERT_NE(Again, nullptr);
  EXPECT_NE(Again.get(), First.get());
  EXPECT_EQ(Sorted(Rows(*Again)), Built);
  EXPECT_EQ(Built, (Strings{"10,2", "20,1"}));
}

// Results of several shapes (row sizes, index sets, sizes from one row to
// several index pages) built, read again and dropped in a seeded order,
// while the source grows: a result built after others went (in the
// memory they left) answers as SQLite does, and one still open reads as
// it did when built, however many were built and dropped since.
TEST_F(StaticQueryTest, ResultsBuiltAfterOthersWentAnswerAsSQLiteWhileOpenOnesStay) {
  const uint32_t Seed = test::TestSeed(41707);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (a INTEGER, b INTEGER, s TEXT)");
  int32_t Last = 0;
  auto Grow = [&](int32_t Count) {
    std::vector<TRow> Added;
    for (int32_t Index = 0; Index < Count; ++Index) {
      ++Last;
      Added.push_back({Last, Pick(9)});
      SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(Last) + ", " + std::to_string(*Added.back().B) +
                  ", 's" + std::to_string(Last) + "')");
    }
    InsertRows(*Database, Added);
  };
  Grow(400);
  struct TOpen {
    test::TCompiledQuery* Query;
    std::unique_ptr<TORVCursor> Cursor;
    Strings Built;
  };
  std::vector<TOpen> Open;
  auto Drop = [&](size_t At) {
    test::TCompiledQuery* Query = Open[At].Query;
    Open.erase(Open.begin() + static_cast<std::ptrdiff_t>(At));
    std::erase_if(Queries, [Query](const std::unique_ptr<test::TCompiledQuery>& Each) { return Each.get() == Query; });
  };
  for (int32_t Round = 0; Round < 80; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const int32_t Action = Pick(10);
    if (Action < 5 || Open.empty()) {
      const int32_t Low = Pick(Last);
      const int32_t B = Pick(9);
      const std::string Shapes[] = {
          "SELECT a FROM t WHERE a > " + std::to_string(Low) + " ORDER BY a DESC",
          "SELECT s, a, b FROM t WHERE b = " + std::to_string(B) + " ORDER BY s, a",
          "SELECT b, COUNT(*) AS n, MAX(a) AS m FROM t GROUP BY b ORDER BY b",
          "SELECT DISTINCT b FROM t WHERE a <= " + std::to_string(Low + 1) + " ORDER BY b",
          "SELECT a, s FROM t WHERE a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(40)) +
              " ORDER BY a",
          "SELECT COUNT(*) AS n FROM t WHERE b = " + std::to_string(B),
      };
      const std::string& Sql = Shapes[Pick(static_cast<int32_t>(std::size(Shapes)))];
      SCOPED_TRACE(Sql);
      test::TCompiledQuery* Query = nullptr;
      std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql), &Query);
      ASSERT_NE(Cursor, nullptr);
      const Strings Built = Rows(*Cursor);
      ASSERT_EQ(Built, Joined(SQLite.Query(Sql)));
      Open.push_back({Query, std::move(Cursor), Built});
    } else if (Action < 8) {
      Drop(static_cast<size_t>(Pick(static_cast<int32_t>(Open.size()))));
    } else if (Action < 9) {
      TOpen& Again = Open[static_cast<size_t>(Pick(static_cast<int32_t>(Open.size())))];
      ASSERT_EQ(Rows(*Again.Cursor), Again.Built);
    } else {
      Grow(1 + Pick(60));
    }
  }
  for (TOpen& Each : Open) EXPECT_EQ(Rows(*Each.Cursor), Each.Built);
  while (!Open.empty()) Drop(Open.size() - 1);
}

// Static results over rows with large texts, one after another on one
// session in a seeded order, each made from what the ones before it left
// (their files' memory, their buffers): none, whether it holds no row, one,
// ten or many, ordered or not, grouped or with texts far larger than a
// buffer, shows a row, key, count or text of another; and the results kept
// open while others are made and freed read as they did when built.
TEST_F(StaticQueryTest, ResultsWithLargeTextsShowNothingOfTheOnesBefore) {
  const uint32_t Seed = test::TestSeed(30517);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  test::StoreTables(*Database, {u"lt"}, [](TORVBaseTable& Table) {
    // t holds the first lock slot.
    Table.SetLockSlot(2);
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"k", dtInteger);
    AddTestColumn(Table.GetColumns(), u"c", dtLargeObject, stClob);
    test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
  });
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE lt (id INTEGER, k INTEGER, c TEXT)");
  const int32_t RowCount = 120;
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"lt", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      // Mostly short texts, some of many buffers' length, a few NULL.
      const int32_t Length = Pick(4) == 0 ? 3000 + Pick(20000) : Pick(40);
      std::string Text;
      for (int32_t At = 0; At < Length; ++At) Text += static_cast<char>('a' + (Id * 7 + At * 3) % 26);
      const bool Null = Pick(15) == 0;
      const int32_t K = Pick(6);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(K);
      if (Null)
        Values.GetItems(3)->SetAsNull(true);
      else
        Values.GetItems(3)->SetAsString(Utf8ToString(Text));
      Cursor->Insert(*Row);
      SQLite.Exec("INSERT INTO lt VALUES (" + std::to_string(Id) + ", " + std::to_string(K) + ", " +
                  (Null ? std::string("NULL") : "'" + Text + "'") + ")");
    }
  }
  struct TKept {
    test::TCompiledQuery* Query;
    std::unique_ptr<TORVCursor> Cursor;
    Strings Built;
  };
  std::vector<TKept> Kept;
  // The query goes with its cursor, so that its result table is freed.
  auto Free = [&](test::TCompiledQuery* Query, std::unique_ptr<TORVCursor>& Cursor) {
    Cursor.reset();
    std::erase_if(Queries, [Query](const std::unique_ptr<test::TCompiledQuery>& Each) { return Each.get() == Query; });
  };
  for (int32_t Round = 0; Round < 40; ++Round) {
    const int32_t Id = 1 + Pick(RowCount);
    const int32_t K = Pick(7);
    const std::string Shapes[] = {
        "SELECT id, c FROM lt WHERE id = " + std::to_string(Id),
        "SELECT id, c FROM lt WHERE id > " + std::to_string(RowCount + Pick(3)),
        "SELECT c, id FROM lt WHERE id BETWEEN " + std::to_string(Id) + " AND " + std::to_string(Id + 9) +
            " ORDER BY id DESC",
        "SELECT id, k, c FROM lt WHERE k = " + std::to_string(K),
        "SELECT id, c, k FROM lt ORDER BY k, id",
        "SELECT k, COUNT(*) AS n, MAX(id) AS m FROM lt GROUP BY k ORDER BY k",
        "SELECT DISTINCT k FROM lt WHERE id <= " + std::to_string(Id) + " ORDER BY k",
    };
    const int32_t Shape = Pick(static_cast<int32_t>(std::size(Shapes)));
    const std::string& Sql = Shapes[Shape];
    SCOPED_TRACE("round " + std::to_string(Round) + ": " + Sql);
    test::TCompiledQuery* Query = nullptr;
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql), &Query);
    ASSERT_NE(Cursor, nullptr);
    Strings Built = Rows(*Cursor);
    const Strings Expected = Joined(SQLite.Query(Sql));
    // A result without an order is held against SQLite's as a set.
    const bool Ordered = Sql.find("ORDER BY") != std::string::npos || Shape == 0;
    ASSERT_EQ(Ordered ? Built : Sorted(Built), Ordered ? Expected : Sorted(Expected));
    if (Pick(3) == 0) {
      Kept.push_back({Query, std::move(Cursor), std::move(Built)});
      continue;
    }
    Free(Query, Cursor);
    if (!Kept.empty() && Pick(2) == 0) {
      const size_t At = static_cast<size_t>(Pick(static_cast<int32_t>(Kept.size())));
      EXPECT_EQ(Rows(*Kept[At].Cursor), Kept[At].Built);
      Free(Kept[At].Query, Kept[At].Cursor);
      Kept.erase(Kept.begin() + static_cast<std::ptrdiff_t>(At));
    }
  }
  for (TKept& Each : Kept) {
    EXPECT_EQ(Rows(*Each.Cursor), Each.Built);
    Free(Each.Query, Each.Cursor);
  }
}

// A static result's cursor is made from the parts the session's last one
// left, though each reads its own result table: results of other column
// counts and types, orders and filters, one after another and two open at
// once, answer as SQLite does and name their own columns, whatever the
// last client did to its columns. The session's kit holds, between
// cursors, only parts that read no table, and a new cursor empties it.
TEST_F(StaticQueryTest, CursorsFromTheLastOnesPartsAnswerAsNewOnes) {
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (a INTEGER, b INTEGER, s TEXT)");
  const std::vector<const char*> Texts = {"pear", "Apple", nullptr, "fig", "apple", "kiwi", "date", "Fig", "plum"};
  InsertTexts(Texts);
  for (size_t Index = 0; Index < Texts.size(); ++Index) {
    const int32_t Key = static_cast<int32_t>(Index) + 1;
    SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(Key) + ", " + std::to_string(Key % 3) + ", " +
                (Texts[Index] == nullptr ? std::string("NULL") : "'" + std::string(Texts[Index]) + "'") + ")");
  }
  TORVLocalCursorKit& Kit = Session->GetStaticCursorKit();
  auto ExpectLoose = [&] {
    EXPECT_EQ(Kit.FTableManager, nullptr);
    EXPECT_TRUE(Kit.FIndexNavigators.empty());
    EXPECT_EQ(Kit.FRowsetNavigator, nullptr);
    EXPECT_EQ(Kit.FRangeRowValues, nullptr);
    EXPECT_EQ(Kit.FIndexCopies, nullptr);
    EXPECT_TRUE(Kit.FFilterIndexNavigators.empty());
    EXPECT_EQ(Kit.FCursorColumnMembers.GetCount(), 0);
    for (TORVLocalFilters* List : {Kit.FQueryFilters.get(), Kit.FUserFilters.get()})
      EXPECT_TRUE(List == nullptr || List->GetCount() == 0);
    for (const TORVRangeFilter* Range : std::initializer_list<const TORVRangeFilter*>{
             Kit.FRangeFilter.get(), Kit.FBoundRangeFilter.get(), Kit.FExprRangeFilter.get(),
             Kit.FSeqRangeFilter.get()})
      EXPECT_TRUE(Range == nullptr || Range->ReadsNoTable());
  };
  auto ExpectEmptied = [&] {
    EXPECT_EQ(Kit.FColumnMembers.GetCount(), 0);
    EXPECT_EQ(Kit.FBookmarkColumnMembers.GetCount(), 0);
    EXPECT_EQ(Kit.FQueryFilters, nullptr);
    EXPECT_EQ(Kit.FUserFilters, nullptr);
    EXPECT_EQ(Kit.FRangeFilter, nullptr);
    EXPECT_EQ(Kit.FBoundRangeFilter, nullptr);
    EXPECT_EQ(Kit.FExprRangeFilter, nullptr);
    EXPECT_EQ(Kit.FSeqRangeFilter, nullptr);
    EXPECT_EQ(Kit.FFilterBitmap, nullptr);
    EXPECT_TRUE(Kit.FExecutedParams.empty());
  };
  struct TCase {
    std::string Sql;
    Strings Names;
    // A filter the client sets on the cursor; none when nil.
    const char* Filter;
  };
  const TCase Cases[] = {
      {"SELECT a, b, s FROM t ORDER BY a DESC", {"a", "b", "s"}, "b = 1"},
      {"SELECT s FROM t WHERE a > 2 ORDER BY s", {"s"}, nullptr},
      {"SELECT b, COUNT(*) AS n, MAX(a) AS m FROM t GROUP BY b ORDER BY b", {"b", "n", "m"}, "m > 7"},
      {"SELECT DISTINCT b FROM t ORDER BY b", {"b"}, "b < 2"},
      {"SELECT s, a FROM t WHERE b = 2 ORDER BY s, a", {"s", "a"}, "a > 5"},
      {"SELECT COUNT(*) AS n, SUM(a) AS total FROM t", {"n", "total"}, nullptr},
      {"SELECT a, b, s FROM t ORDER BY a DESC", {"a", "b", "s"}, nullptr},
  };
  // Twice over, so that each shape follows another.
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.Sql);
      std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Case.Sql));
      ASSERT_NE(Cursor, nullptr);
      ExpectEmptied();
      ASSERT_EQ(Cursor->GetCursorColumns()->GetCount(), static_cast<int32_t>(Case.Names.size()));
      for (size_t Index = 0; Index < Case.Names.size(); ++Index)
        EXPECT_EQ(StringToUtf8(Cursor->GetCursorColumns()->GetCursorColumn(static_cast<int32_t>(Index))->GetName()),
                  Case.Names[Index]);
      const Strings Expected = Joined(SQLite.Query(Case.Sql));
      EXPECT_EQ(Rows(*Cursor), Expected);
      Strings Filtered = Expected;
      if (Case.Filter != nullptr) {
        Filtered = Joined(SQLite.Query("SELECT * FROM (" + Case.Sql + ") WHERE " + Case.Filter));
        ASSERT_NE(Filtered, Expected);
        const int32_t Handle = Cursor->CreateFilter(Utf8ToString(Case.Filter), false, false, false);
        Cursor->ActivateFilter(Handle);
        EXPECT_EQ(Rows(*Cursor), Filtered);
        Cursor->DeactivateFilter(Handle);
        EXPECT_EQ(Rows(*Cursor), Expected);
        Cursor->ActivateFilter(Handle);
      }
      // A second result open beside this one takes nothing from it.
      std::unique_ptr<TORVCursor> Beside = StaticCursor(u"SELECT a FROM t WHERE a < 3 ORDER BY a");
      ASSERT_NE(Beside, nullptr);
      EXPECT_EQ(Rows(*Beside), (Strings{"1", "2"}));
      Beside.reset();
      ExpectLoose();
      EXPECT_EQ(Rows(*Cursor), Filtered);
      // What the client does to the columns it was handed stays with
      // this cursor.
      TORVColumns& Columns = *Cursor->GetColumns();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
        Columns.GetColumn(Index)->SetName(u"changed" + IntToString(Index));
      Cursor.reset();
      ExpectLoose();
    }
  }
}

// The same prepared DISTINCT, GROUP BY and ORDER BY statements run again
// after another session inserted rows into their source, then deleted
// some: each run walks more rows than a read hold keeps its lock for, so
// the walk takes the lock again midway and must see the other session's
// rows. Every run answers as SQLite does, equal ORDER BY keys in the
// walk's (insertion) order, NULLs as one group and one distinct row.
TEST_F(StaticQueryTest, RerunsSeeAnotherSessionsChangesToTheSource) {
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (a INTEGER, b INTEGER, s TEXT)");
  auto BOf = [](int32_t A) { return A % 11 == 0 ? std::optional<int32_t>() : std::optional<int32_t>(A % 37); };
  auto Fill = [&](TORVLocalDatabaseManager& Into, int32_t From, int32_t To) {
    std::vector<TRow> Made;
    for (int32_t A = From; A < To; ++A) {
      Made.push_back({A, BOf(A)});
      SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(A) + ", " +
                  (BOf(A) ? std::to_string(*BOf(A)) : std::string("NULL")) + ", 's" + std::to_string(A) + "')");
    }
    InsertRows(Into, Made);
  };
  Fill(*Database, 1, 700);
  struct TCase {
    const char16_t* Ours;
    const char* Theirs;
    // Whether the order of the rows is the statement's to say.
    bool Ordered;
  };
  const TCase Cases[] = {
      {u"SELECT DISTINCT b FROM t", "SELECT DISTINCT b FROM t", false},
      {u"SELECT b, COUNT(*) AS n, SUM(a) AS total FROM t GROUP BY b",
       "SELECT b, COUNT(*) AS n, SUM(a) AS total FROM t GROUP BY b ORDER BY b", true},
      {u"SELECT a, b FROM t ORDER BY b", "SELECT a, b FROM t ORDER BY b, a", true},
      {u"SELECT a, b FROM t ORDER BY b DESC", "SELECT a, b FROM t ORDER BY b DESC, a", true},
  };
  std::vector<test::TCompiledQuery*> Prepared;
  for (const TCase& Case : Cases) {
    test::TCompiledQuery& Query = Compile(Case.Ours);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    Prepared.push_back(&Query);
  }
  // GROUP BY comes back in its index's order, which SQLite's ORDER BY b
  // gives; DISTINCT in the order its rows were first met.
  auto Expect = [&](const char* Stage) {
    for (size_t Number = 0; Number < Prepared.size(); ++Number) {
      SCOPED_TRACE(std::string(Stage) + ": " + Cases[Number].Theirs);
      bool FoundChanges = false;
      std::unique_ptr<TORVCursor> Cursor(Run(*Prepared[Number], FoundChanges, true));
      ASSERT_NE(Cursor, nullptr);
      const Strings Theirs = Joined(SQLite.Query(Cases[Number].Theirs));
      if (Cases[Number].Ordered)
        EXPECT_EQ(Rows(*Cursor), Theirs);
      else
        EXPECT_EQ(Sorted(Rows(*Cursor)), Sorted(Theirs));
    }
  };
  Expect("first run");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  Fill(*OtherDatabase, 700, 1100);
  Expect("after the other session's inserts");
  {
    // Rows whose a is a multiple of 3 go, through the other session's
    // cursor; the rows left are read back below, whichever went.
    std::unique_ptr<TORVCursor> Cursor(OtherDatabase->OpenTable(u"", u"t", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Row->GetValues()->GetItems(1)->GetAsInteger() % 3 == 0) {
        ASSERT_TRUE(Cursor->Delete(*Row));
      }
    }
  }
  Strings Kept;
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    Kept = Rows(*Cursor);
  }
  SQLite.Exec("DELETE FROM t");
  for (const std::string& Line : Kept) {
    const size_t First = Line.find(',');
    const size_t Second = Line.find(',', First + 1);
    SQLite.Exec("INSERT INTO t VALUES (" + Line.substr(0, First) + ", " + Line.substr(First + 1, Second - First - 1) +
                ", '" + Line.substr(Second + 1) + "')");
  }
  ASSERT_LT(Kept.size(), 1099u);
  Expect("after the other session's deletes");
  OtherDatabase->Close(false);
}

// HAVING runs over the result table's slots by number, after its groups
// were deleted by the last build's HAVING and the source changed.
TEST_F(StaticQueryTest, HavingHoldsAfterARebuild) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 40}});
  test::TCompiledQuery& Query = Compile(u"SELECT b, COUNT(*) AS n FROM t GROUP BY b HAVING COUNT(*) > 1");
  Query.Manager->SetWantLiveResult(false);
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Sorted(Rows(*First)), (Strings{"10,2", "20,2"}));
  First.reset();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = LocalQueryTest::Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  InsertRows(*OtherDatabase, {{7, 30}, {8, 50}});
  OtherDatabase->Close(false);
  std::unique_ptr<TORVCursor> Again(Run(Query, FoundChanges, true));
  ASSERT_NE(Again, nullptr);
  EXPECT_TRUE(FoundChanges);
  EXPECT_EQ(Sorted(Rows(*Again)), (Strings{"10,2", "20,2", "30,2"}));
}

// An aggregate inside a larger select expression becomes a hidden select
// item of its own, which the visible item refers to; the visible item is
// evaluated once every row has been aggregated, so it reads the finished
// totals rather than the running ones. A select item's name is no column:
// an item that names another is refused when the query is compiled.
TEST_F(StaticQueryTest, ItemsReferringToOtherItemsReadTheFinishedRows) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 10}, {7, std::nullopt}});
  struct TCase {
    const char16_t* Text;
    Strings Expected;
  };
  const TCase Cases[] = {
      {u"SELECT SUM(a) * 100 / COUNT(a) AS m FROM t", {"400"}},
      {u"SELECT SUM(a) - MAX(a) + COUNT(*) AS m FROM t WHERE b = 10", {"7"}},
      {u"SELECT b, SUM(a) * 10 + COUNT(*) AS m FROM t GROUP BY b", {"10,103", "20,72", "30,41", "NULL,71"}},
      {u"SELECT b, b + MIN(a) AS m FROM t WHERE b IS NOT NULL GROUP BY b", {"10,11", "20,22", "30,34"}},
      {u"SELECT b, MAX(a) - MIN(a) AS m FROM t GROUP BY b HAVING MAX(a) - MIN(a) > 2", {"10,5", "20,3"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    EXPECT_EQ(Sorted(Static(Case.Text)), Sorted(Case.Expected));
  }
  EXPECT_EQ(test::ErrorOf([&] { Compile(u"SELECT a * 10 AS m, m + 1 FROM t"); }),
            "700 An error was found in the statement at line 1 and column 21 (The column m does not exist in the "
            "table t)");
}

// HAVING walks the result's slots by number. Run over a result whose
// groups an earlier pass already deleted, it passes those slots over
// rather than deleting them again, and keeps the groups that qualify.
TEST_F(StaticQueryTest, HavingPassesOverDeletedSlots) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 40}});
  TORVQueryManager* Manager = nullptr;
  const TORVString Text = u"SELECT b, COUNT(*) AS n FROM t GROUP BY b HAVING COUNT(*) > 1";
  ASSERT_EQ(Sorted(Static(Text, &Manager)), (Strings{"10,2", "20,2"}));
  TORVTableManager& Result = Manager->GetStaticResultTableManager();
  // The groups of 30 and 40 left deleted slots among the live ones.
  ASSERT_EQ(Result.RowsetManager()->GetLastNumber(), 4);
  Result.BeginBatchUpdate();
  Manager->CreateResultRow();
  Evaluator->NewResultContext(Manager->GetResultRowValues());
  EXPECT_EQ(test::ErrorOf([&] { Manager->EvaluateResultRows(); }), "no error");
  Evaluator->RestoreResultContext();
  Manager->FreeResultRow();
  Result.EndBatchUpdate();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Again(Run(*Queries.back(), FoundChanges, true));
  ASSERT_NE(Again, nullptr);
  EXPECT_FALSE(FoundChanges);
  EXPECT_EQ(Sorted(Rows(*Again)), (Strings{"10,2", "20,2"}));
}

// Sub-queries over live and static results. A correlated sub-query in
// the select list reads the outer row it is evaluated for, whether the
// result is live (a generated column evaluated as each row is read) or
// built as a table. A sub-query of several columns (SELECT * under
// EXISTS) answers by its rows: reading its first column as its own value
// converts nothing, whatever the type its query node was given.
TEST_F(StaticQueryTest, SubQueriesReadTheirOwnRowLiveOrStatic) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 10}, {7, std::nullopt}});
  Evaluator->SetRunsSubQueries(true);
  struct TCase {
    const char16_t* Text;
    Strings Expected;
    // Whether a wanted live result is built (a correlated sub-query in
    // WHERE makes it static).
    bool LiveWhenWanted;
  };
  const TCase Cases[] = {
      {u"SELECT a, (SELECT MAX(u.a) FROM t u WHERE u.b = t.b) AS m FROM t",
       {"1,6", "2,5", "3,6", "4,4", "5,5", "6,6", "7,NULL"}, true},
      {u"SELECT a, (SELECT COUNT(*) FROM t u WHERE u.b = t.b) AS m FROM t WHERE a <> 3",
       {"1,3", "2,2", "4,1", "5,2", "6,3", "7,0"}, true},
      {u"SELECT a, (SELECT MAX(u.s) FROM t u WHERE u.a < t.a) AS m FROM t",
       {"1,NULL", "2,s1", "3,s2", "4,s3", "5,s4", "6,s5", "7,s6"}, true},
      {u"SELECT a, (SELECT MAX(u.b) FROM t u WHERE u.a = t.b - 9) AS m FROM t",
       {"1,10", "2,NULL", "3,10", "4,NULL", "5,NULL", "6,10", "7,NULL"}, true},
      {u"SELECT a FROM t WHERE EXISTS (SELECT * FROM t u WHERE u.a = t.b - 8)", {"1", "3", "6"}, false},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM t u WHERE u.a = t.b - 8)", {"2", "4", "5", "7"}, false},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT u.a FROM t u WHERE u.a = t.b - 8)", {"2", "4", "5", "7"}, false},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM t u WHERE u.a = 2)", {}, true},
      {u"SELECT a FROM t WHERE a < 3 AND EXISTS (SELECT u.s, u.a FROM t u WHERE u.a = 2)", {"1", "2"}, true},
  };
  for (const TCase& Case : Cases) {
    for (const bool Live : {true, false}) {
      SCOPED_TRACE(StringToUtf8(Case.Text) + (Live ? " (live wanted)" : " (static)"));
      bool Built = false;
      EXPECT_EQ(Sorted(Answered(Case.Text, Live, Built)), Sorted(Case.Expected));
      EXPECT_EQ(Built, Live && Case.LiveWhenWanted);
    }
  }
}

// Groups over integer keys, NULL among them, against a model of the rows in
// the order they were inserted: counts, sums, and DISTINCT aggregates whose
// groups alternate (each group keeps its own set of values), HAVING, and an
// ORDER BY on a count whose ties keep the order in which the groups were
// first met; built, then rebuilt after more rows came.
TEST_F(StaticQueryTest, GroupsMatchAModelOfTheRowsInTheirOrder) {
  const uint32_t Seed = test::TestSeed(72110);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::vector<TRow> Inserted;
  std::vector<int32_t> Keys(120);
  for (size_t Index = 0; Index < Keys.size(); ++Index) Keys[Index] = static_cast<int32_t>(Index) + 1;
  std::shuffle(Keys.begin(), Keys.end(), Random);
  auto Insert = [&](size_t From, size_t To) {
    std::vector<TRow> Rows;
    for (size_t Index = From; Index < To; ++Index) {
      const uint32_t Pick = Random() % 8;
      Rows.push_back({Keys[Index], Pick == 0 ? std::nullopt : std::optional<int32_t>(static_cast<int32_t>(Pick) - 3)});
    }
    InsertRows(*Database, Rows);
    Inserted.insert(Inserted.end(), Rows.begin(), Rows.end());
  };
  struct TGroup {
    std::optional<int32_t> B;
    int64_t Count = 0;
    int64_t Sum = 0;
    std::set<int32_t> Halves;
  };
  // The groups in the order their first row was inserted (a table without
  // deletions is walked in that order).
  auto Model = [&] {
    std::vector<TGroup> Groups;
    for (const TRow& Row : Inserted) {
      auto Found = std::find_if(Groups.begin(), Groups.end(), [&](const TGroup& Group) { return Group.B == Row.B; });
      if (Found == Groups.end()) Found = Groups.insert(Groups.end(), TGroup{Row.B, 0, 0, {}});
      ++Found->Count;
      Found->Sum += Row.A;
      Found->Halves.insert(Row.A > 60 ? 2 : 1);
    }
    return Groups;
  };
  auto Key = [](const TGroup& Group) { return Group.B ? std::to_string(*Group.B) : std::string("NULL"); };
  test::TCompiledQuery& Ordered = Compile(u"SELECT b, COUNT(*) AS n FROM t GROUP BY b ORDER BY n");
  test::TCompiledQuery& Distinct =
      Compile(u"SELECT b, COUNT(DISTINCT CASE WHEN a > 60 THEN 2 ELSE 1 END) AS n, SUM(DISTINCT CASE WHEN a > 60 "
              u"THEN 2 ELSE 1 END) AS h, SUM(a) AS t FROM t GROUP BY b HAVING COUNT(*) > 2");
  for (test::TCompiledQuery* Query : {&Ordered, &Distinct}) {
    Query->Manager->SetWantLiveResult(false);
    Query->Manager->Prepare();
  }
  for (const size_t Count : {size_t{70}, Keys.size()}) {
    Insert(Inserted.size(), Count);
    SCOPED_TRACE(std::to_string(Count) + " rows");
    std::vector<TGroup> Groups = Model();
    std::stable_sort(Groups.begin(), Groups.end(),
                     [](const TGroup& A, const TGroup& B) { return A.Count < B.Count; });
    Strings Expected;
    for (const TGroup& Group : Groups) Expected.push_back(Key(Group) + "," + std::to_string(Group.Count));
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Ordered, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Rows(*Cursor), Expected);
    Expected.clear();
    for (const TGroup& Group : Model()) {
      if (Group.Count <= 2) continue;
      int64_t Halves = 0;
      for (const int32_t Half : Group.Halves) Halves += Half;
      Expected.push_back(Key(Group) + "," + std::to_string(Group.Halves.size()) + "," + std::to_string(Halves) + "," +
                         std::to_string(Group.Sum));
    }
    Cursor.reset(Run(Distinct, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Sorted(Rows(*Cursor)), Sorted(Expected));
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Grouped, distinct and ordered builds over seeded rows of m(id, x, y, z,
// w), ordered ones of a join too: NULLs, duplicates, negative numbers,
// several grouping columns and more groups than the lowered memory bounds
// hold (so that groups are written before the walk ends and keys are
// looked up in the result's indexes, and sorted rows are written in many
// chunks, between which the walk fills rows again). Each query answers
// SQLite's rows, and the same rows in the same order as with the bounds
// left as they are; a SUM beyond its type fails alike both ways.
class StaticBoundsTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"m"}, [](TORVBaseTable& Table) {
      // t holds the first lock slot.
      Table.SetLockSlot(2);
      for (const char16_t* Column : {u"id", u"x", u"y"}) AddTestColumn(Table.GetColumns(), Column, dtInteger);
      AddTestColumn(Table.GetColumns(), u"w", dtBigInt);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 8);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
  }

  // The rows of Text's static result, in its order, built under Bounds.
  Strings Built(const TORVString& Text, const TORVStaticBuildBounds& Bounds) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->SetStaticBuildBounds(Bounds);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    EXPECT_NE(Cursor, nullptr) << StringToUtf8(Text);
    return Cursor != nullptr ? Rows(*Cursor) : Strings{};
  }

  // One row of m, stored through Cursor and given to SQLite alike.
  static void StoreRow(TORVCursor& Cursor, test::TORVSQLiteOracle& SQLite, int32_t Id,
                       const std::optional<int32_t>& X, const std::optional<int32_t>& Y,
                       const std::optional<int64_t>& W, const std::optional<std::string>& Z) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    TORVRowValues& Values = *Row->GetValues();
    Values.GetItems(1)->SetAsInteger(Id);
    auto SetInteger = [&](int32_t Position, const std::optional<int32_t>& Value) {
      if (Value)
        Values.GetItems(Position)->SetAsInteger(*Value);
      else
        Values.GetItems(Position)->SetAsNull(true);
    };
    SetInteger(2, X);
    SetInteger(3, Y);
    if (W)
      Values.GetItems(4)->SetAsLargeInt(*W);
    else
      Values.GetItems(4)->SetAsNull(true);
    if (Z)
      Values.GetItems(5)->SetAsString(Utf8ToString(*Z));
    else
      Values.GetItems(5)->SetAsNull(true);
    Cursor.Insert(*Row);
    SQLite.Exec("INSERT INTO m VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlValue(Y) +
                ", " + (W ? std::to_string(*W) : std::string("NULL")) + ", " + test::SqlText(Z) + ")");
  }

  struct TCase {
    const char* Sql;
    // SQLite's query giving the same rows; its order is compared only
    // when Ordered.
    const char* Theirs;
    bool Ordered;
  };
  // Each case's rows as SQLite's, and alike with the bounds left as they
  // are and under Small.
  void ExpectAsSQLite(const std::vector<TCase>& Cases, const TORVStaticBuildBounds& Small,
                      test::TORVSQLiteOracle& SQLite) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.Sql);
      const TORVString Text = Utf8ToString(Case.Sql);
      const Strings Ours = Built(Text, TORVStaticBuildBounds{});
      EXPECT_EQ(Built(Text, Small), Ours);
      const Strings Theirs = Joined(SQLite.Query(Case.Theirs != nullptr ? Case.Theirs : Case.Sql));
      if (Case.Ordered)
        EXPECT_EQ(Ours, Theirs);
      else
        EXPECT_EQ(Sorted(Ours), Sorted(Theirs));
    }
  }
};

TEST_F(StaticBoundsTest, BuildsPastTheirMemoryBoundsAnswerAsSQLiteDoes) {
  const uint32_t Seed = test::TestSeed(73150);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"ab", "abc", "b", "ba", "c", "cd", "d", "dd"};
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= 500; ++Id) {
      // The first two rows make sure of a group x = 7.
      std::optional<int32_t> X = Id <= 2 ? 7 : Pick(12) == 0 ? std::nullopt : std::optional<int32_t>(Pick(61) - 30);
      std::optional<int32_t> Y = Pick(8) == 0 ? std::nullopt : std::optional<int32_t>(Pick(7) - 3);
      // w overflows a SUM of the group x = 7 only.
      const int64_t W = X == 7 ? int64_t{5000000000000000000} : Pick(100);
      std::optional<std::string> Z = Pick(9) == 0 ? std::nullopt : std::optional<std::string>(Texts[Pick(8)]);
      StoreRow(*Cursor, SQLite, Id, X, Y, W, Z);
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.MappedKeys = 7;
  Small.WaitingGroups = 5;
  Small.SortedBytes = 256;
  const std::vector<TCase> Cases = {
      {"SELECT x, COUNT(*) AS n, SUM(y) AS s FROM m GROUP BY x", nullptr, false},
      {"SELECT x, y, COUNT(*) AS n, SUM(id) AS s, MIN(z) AS l FROM m GROUP BY x, y", nullptr, false},
      {"SELECT y, x, COUNT(y) AS n FROM m GROUP BY y, x HAVING COUNT(*) > 1 ORDER BY n, y, x", nullptr, true},
      {"SELECT z, COUNT(*) AS n, SUM(x) AS s FROM m GROUP BY z", nullptr, false},
      // Every aggregate over whole numbers, NULLs among them, COUNT of text
      // and one only HAVING reads; then aggregates beside items the
      // evaluator must add up.
      {"SELECT x, COUNT(*) AS n, COUNT(y) AS c, SUM(y) AS s, MIN(y) AS l, MAX(y) AS h, COUNT(z) AS t, MIN(w) AS k, "
       "MAX(w) AS g FROM m GROUP BY x HAVING MAX(id) > 100",
       nullptr, false},
      {"SELECT x, COUNT(*) AS n, SUM(w) - 1 AS s, AVG(y) AS a, COUNT(DISTINCT y) AS d, MAX(z) AS h FROM m "
       "WHERE x <> 7 GROUP BY x",
       "SELECT x, COUNT(*), SUM(w) - 1, SUM(y) / COUNT(y), COUNT(DISTINCT y), MAX(z) FROM m WHERE x <> 7 GROUP BY x",
       false},
      {"SELECT DISTINCT x, y FROM m", nullptr, false},
      {"SELECT DISTINCT z FROM m", nullptr, false},
      {"SELECT DISTINCT y, z FROM m", nullptr, false},
      {"SELECT id, x FROM m ORDER BY x", "SELECT id, x FROM m ORDER BY x, id", true},
      {"SELECT id, y, x FROM m ORDER BY y DESC, x", "SELECT id, y, x FROM m ORDER BY y DESC, x, id", true},
      // Whole-number items of two tables, the inner one's missing rows
      // NULL, and a BIGINT key beside a key with NULLs.
      {"SELECT b.id, a.x, b.w FROM m b LEFT OUTER JOIN m a ON a.id = b.y ORDER BY b.id DESC", nullptr, true},
      {"SELECT w, id, y FROM m ORDER BY w DESC, y", "SELECT w, id, y FROM m ORDER BY w DESC, y, id", true},
  };
  ExpectAsSQLite(Cases, Small, SQLite);
  // The total of x = 7 is beyond BigInt, whichever way its group is kept.
  const TORVString Overflow = u"SELECT x, SUM(w) AS s FROM m GROUP BY x";
  const std::string Error = test::ErrorOf([&] { Built(Overflow, TORVStaticBuildBounds{}); });
  EXPECT_NE(Error, "no error");
  EXPECT_EQ(test::ErrorOf([&] { Built(Overflow, Small); }), Error);
}

// Ordered and distinct builds over seeded rows of m, more of them than
// the result's read-ahead keeps at once: one whole-number key whose values
// lie close together (NULLs and duplicates among them), a BIGINT key whose
// values lie too far apart for that, several keys mixing directions, and
// texts of several lengths. Each answers SQLite's rows in SQLite's order,
// equal keys in the order of the walk (id order), with the bounds left as
// they are and with sorted rows written in many chunks; one ranged ORDER
// BY, run again with other ends, gives each time the rows up to its end.
TEST_F(StaticBoundsTest, SeededOrdersOverManyRowBuffersAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(52817);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"a", "ab", "abc", "abcdefgh", "b", "ba", "bcdefg", "c", "cc", "d"};
  constexpr int32_t RowCount = 3000;
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      const std::optional<int32_t> X = Pick(10) == 0 ? std::nullopt : std::optional<int32_t>(Pick(41) - 20);
      const std::optional<int32_t> Y = Pick(10) == 0 ? std::nullopt : std::optional<int32_t>(Pick(2001) - 1000);
      // Some far apart, many alike.
      const std::optional<int64_t> W =
          Pick(12) == 0   ? std::nullopt
          : Pick(3) == 0  ? std::optional<int64_t>(static_cast<int64_t>(Random()) * 4096 - (int64_t{1} << 40))
                          : std::optional<int64_t>(Pick(5) * (int64_t{1} << 33));
      const std::optional<std::string> Z =
          Pick(9) == 0 ? std::nullopt : std::optional<std::string>(Texts[Pick(static_cast<int32_t>(std::size(Texts)))]);
      StoreRow(*Cursor, SQLite, Id, X, Y, W, Z);
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.SortedBytes = 4096;
  const std::vector<TCase> Cases = {
      {"SELECT id, x FROM m ORDER BY x", "SELECT id, x FROM m ORDER BY x, id", true},
      {"SELECT x, id, y FROM m ORDER BY x DESC", "SELECT x, id, y FROM m ORDER BY x DESC, id", true},
      {"SELECT id, w FROM m ORDER BY w", "SELECT id, w FROM m ORDER BY w, id", true},
      {"SELECT w, id FROM m ORDER BY w DESC", "SELECT w, id FROM m ORDER BY w DESC, id", true},
      {"SELECT id, x, y FROM m ORDER BY x, y DESC", "SELECT id, x, y FROM m ORDER BY x, y DESC, id", true},
      {"SELECT id, y, w, x FROM m ORDER BY y DESC, w, x DESC",
       "SELECT id, y, w, x FROM m ORDER BY y DESC, w, x DESC, id", true},
      {"SELECT z, id FROM m ORDER BY z", "SELECT z, id FROM m ORDER BY z, id", true},
      {"SELECT id, z, x FROM m ORDER BY z DESC, x", "SELECT id, z, x FROM m ORDER BY z DESC, x, id", true},
      {"SELECT DISTINCT x FROM m", nullptr, false},
      {"SELECT DISTINCT z, x FROM m", nullptr, false},
      {"SELECT DISTINCT w FROM m", nullptr, false},
  };
  ExpectAsSQLite(Cases, Small, SQLite);

  // The ordering index holds each row under its own key: a range of one
  // key finds the rows with that key and no other.
  struct TKeyRange {
    const char* Sql;
    const char* Column;
    std::vector<int64_t> Keys;
  };
  const TKeyRange KeyRanges[] = {
      {"SELECT id, x FROM m ORDER BY x", "x", {-20, -3, 0, 1, 19, 20, 21}},
      {"SELECT id, x FROM m ORDER BY x DESC", "x", {-20, -1, 7, 20}},
      {"SELECT id, w FROM m ORDER BY w", "w", {0, int64_t{1} << 33, int64_t{3} << 33, 5}},
  };
  for (const TKeyRange& Case : KeyRanges) {
    SCOPED_TRACE(Case.Sql);
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Case.Sql));
    auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
    ASSERT_NE(Indexed, nullptr);
    ASSERT_GE(Indexed->GetActiveIndex(), 0);
    TORVIndex* Index = Indexed->GetIndexes()->GetIndex(Indexed->GetActiveIndex());
    for (const int64_t Key : Case.Keys) {
      SCOPED_TRACE(Key);
      TORVContainedIndexKeyValues Start(Indexed->GetCharacterSet(), Index);
      TORVContainedIndexKeyValues End(Indexed->GetCharacterSet(), Index);
      Start.GetItems(0)->SetAsLargeInt(Key);
      End.GetItems(0)->SetAsLargeInt(Key);
      Indexed->SetRange(Start, End);
      EXPECT_EQ(Rows(*Cursor), Joined(SQLite.Query("SELECT id, " + std::string(Case.Column) + " FROM m WHERE " +
                                                   Case.Column + " = " + std::to_string(Key) + " ORDER BY id")));
    }
  }

  // One prepared ranged ORDER BY: whatever end each run asks for, and
  // whether it builds or reuses the result, it gives the rows up to it.
  TORVStatementManager* Ranged = Database->PrepareStatement(u"SELECT id, x FROM m ORDER BY x RANGE 1 TO ?");
  for (const int32_t End : {5, RowCount, 3, RowCount + 10, 1500, 1}) {
    SCOPED_TRACE("RANGE 1 TO " + std::to_string(End));
    Ranged->GetParamValues()->GetParams(0)->SetAsInteger(End);
    std::unique_ptr<TORVCursor> Cursor(Ranged->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Rows(*Cursor), Joined(SQLite.Query("SELECT id, x FROM m ORDER BY x, id LIMIT " + std::to_string(End))));
  }
  Database->FreeStatementManager(Ranged);
}

// Text keys whose spellings differ in case and trailing blanks, seeded:
// DISTINCT and GROUP BY over them, under the column's own collation and a
// case-blind one, answer the same rows whether keys are kept in memory or
// every key is looked up in the result's index; a case-blind key is one
// row per spelling folded to lower case.
TEST_F(StaticBoundsTest, TextKeysGroupAlikeWithAndWithoutTheKeyMap) {
  const uint32_t Seed = test::TestSeed(76210);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const char* const Texts[] = {"ab", "AB", "Ab", "ab ", "AB  ", "b", "B", "b ", "", " "};
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= 120; ++Id) {
      const uint32_t Pick = Random() % 11;
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(static_cast<int32_t>(Random() % 5));
      if (Pick == 10)
        Values.GetItems(5)->SetAsNull(true);
      else
        Values.GetItems(5)->SetAsString(Utf8ToString(Texts[Pick]));
      Cursor->Insert(*Row);
    }
  }
  TORVStaticBuildBounds NoMap;
  NoMap.MappedKeys = 0;
  NoMap.WaitingGroups = 0;
  for (const char* Sql :
       {"SELECT DISTINCT z FROM m", "SELECT DISTINCT z COLLATE ENU_CI AS c FROM m", "SELECT DISTINCT x, z FROM m",
        "SELECT z, COUNT(*) AS n, SUM(x) AS s FROM m GROUP BY z",
        "SELECT z COLLATE ENU_CI AS c, COUNT(*) AS n, MAX(x) AS h FROM m GROUP BY c"}) {
    SCOPED_TRACE(Sql);
    const TORVString Text = Utf8ToString(Sql);
    EXPECT_EQ(Sorted(Built(Text, TORVStaticBuildBounds{})), Sorted(Built(Text, NoMap)));
  }
  // A case-blind DISTINCT keeps no two spellings that differ in case
  // alone.
  const Strings Blind = Built(u"SELECT DISTINCT z COLLATE ENU_CI AS c FROM m", {});
  std::set<std::string> Lowered;
  for (std::string Line : Blind) {
    for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
    Lowered.insert(Line);
  }
  EXPECT_EQ(Lowered.size(), Blind.size());
  EXPECT_GE(Blind.size(), 3u);
}

// Grouped builds whose grouping columns and aggregate arguments are read
// through references that stand on another row at each step (both sides
// of a join, an outer join's missing rows, a derived table's columns), over
// seeded rows of INTEGER and BIGINT columns with NULLs and few keys met
// many times: a group's key or running total read from the row a reference
// stood on before, or a missing row's value taken for a number, would show
// here. Each query answers as SQLite does, with the groups kept in memory
// and with the bounds lowered so that they are written while the walk goes
// on.
TEST_F(StaticBoundsTest, GroupsReadThroughJoinsAndDerivedTablesAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(64093);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Maybe = [&](uint32_t NullEvery, uint32_t Limit, int32_t Shift) {
    return Random() % NullEvery == 0 ? std::nullopt
                                     : std::optional<int32_t>(static_cast<int32_t>(Random() % Limit) + Shift);
  };
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    // Every fifth id is missing, so that the outer joins below miss rows.
    for (int32_t Id = 1; Id <= 240; ++Id) {
      if (Id % 5 == 0) continue;
      const std::optional<int32_t> X = Maybe(9, 13, -6);
      const std::optional<int32_t> Y = Maybe(6, 40, -20);
      const std::optional<int32_t> W = Maybe(7, 4, 0);
      const std::optional<int64_t> Wide =
          W ? std::optional<int64_t>(int64_t{*W} * 3000000000LL - 4000000000LL) : std::nullopt;
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      test::SetInt(*Values.GetItems(2), X);
      test::SetInt(*Values.GetItems(3), Y);
      if (Wide)
        Values.GetItems(4)->SetAsLargeInt(*Wide);
      else
        Values.GetItems(4)->SetAsNull(true);
      Values.GetItems(5)->SetAsNull(true);
      Cursor->Insert(*Row);
      SQLite.Exec("INSERT INTO m VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlValue(Y) +
                  ", " + (Wide ? std::to_string(*Wide) : std::string("NULL")) + ", NULL)");
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.MappedKeys = 4;
  Small.WaitingGroups = 3;
  for (const char* Sql : {
           "SELECT b.x, COUNT(*) AS n, SUM(a.y) AS s, MIN(b.y) AS l, MAX(a.w) AS h FROM m a INNER JOIN m b ON b.id = "
           "a.id + 1 GROUP BY b.x",
           "SELECT a.x, b.w, COUNT(b.y) AS n, SUM(b.y) AS s, MIN(b.w) AS l FROM m a LEFT OUTER JOIN m b ON b.id = a.id "
           "+ 1 GROUP BY a.x, b.w",
           "SELECT b.y, COUNT(*) AS n, COUNT(b.id) AS c, SUM(a.x) AS s, MAX(b.x) AS h FROM m a LEFT OUTER JOIN m b ON "
           "b.id = a.id + 2 GROUP BY b.y",
           "SELECT d.w, COUNT(*) AS n, SUM(d.x) AS s, SUM(d.w) AS t FROM (SELECT w, x FROM m WHERE id > 30) d GROUP "
           "BY d.w",
           "SELECT w, x, COUNT(*) AS n, SUM(y) AS s, MIN(w) AS l FROM m GROUP BY w, x",
           "SELECT b.x * 2 AS k, COUNT(*) AS n, SUM(a.x) AS s FROM m a INNER JOIN m b ON b.id = a.id + 1 GROUP BY k",
       }) {
    SCOPED_TRACE(Sql);
    const TORVString Text = Utf8ToString(Sql);
    const Strings Theirs = Sorted(Joined(SQLite.Query(Sql)));
    EXPECT_EQ(Sorted(Built(Text, TORVStaticBuildBounds{})), Theirs);
    EXPECT_EQ(Sorted(Built(Text, Small)), Theirs);
  }
}

// DISTINCT over text keys of every length from 0 to 24 characters and
// some longer ones up to the column's 64, spellings met several times
// beside spellings that differ from them in one character only (the first
// or the last) or in the case of one, with NULLs, alone and beside an
// integer key: the keys kept in memory are hashed in pieces by their
// length, and a key placed wrong would come back twice or hide a different
// one. Answered as SQLite answers; a case-blind key keeps one row per
// spelling folded to lower case.
class DistinctTextKeysTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"dk"}, [](TORVBaseTable& Table) {
      Table.SetLockSlot(2);
      AddTestColumn(Table.GetColumns(), u"id", dtInteger);
      AddTestColumn(Table.GetColumns(), u"x", dtInteger);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 64);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
  }

  // The row (Id, X, Z) into dk through Cursor and into SQLite's dk.
  static void AddRow(TORVCursor& Cursor, TORVCursorRow& Row, test::TORVSQLiteOracle& SQLite, int32_t Id,
                     const std::optional<int32_t>& X, const std::optional<std::string>& Z) {
    Cursor.InitializeRow(Row);
    TORVRowValues& Values = *Row.GetValues();
    Values.GetItems(1)->SetAsInteger(Id);
    test::SetInt(*Values.GetItems(2), X);
    test::SetText(*Values.GetItems(3), Z);
    Cursor.Insert(Row);
    SQLite.Exec("INSERT INTO dk VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlText(Z) +
                ")");
  }

  // Each of Sqls answers here the rows SQLite answers, in any order.
  void ExpectAsSQLite(test::TORVSQLiteOracle& SQLite, std::initializer_list<const char*> Sqls) {
    for (const char* Sql : Sqls) {
      SCOPED_TRACE(Sql);
      EXPECT_EQ(Sorted(Static(Utf8ToString(Sql))), Sorted(Joined(SQLite.Query(Sql))));
    }
  }

  // Rows 1 to Count into dk and into SQLite's dk (made here): z one of
  // Spellings, x NULL once in NullEvery rows, else below XLimit.
  void AddSeededRows(test::TORVSQLiteOracle& SQLite, std::mt19937& Random,
                     const std::vector<std::optional<std::string>>& Spellings, int32_t Count, uint32_t NullEvery,
                     uint32_t XLimit) {
    SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const std::optional<std::string>& Z = Spellings[Random() % Spellings.size()];
      const std::optional<int32_t> X = Random() % NullEvery == 0
                                           ? std::nullopt
                                           : std::optional<int32_t>(static_cast<int32_t>(Random() % XLimit));
      AddRow(*Cursor, *Row, SQLite, Id, X, Z);
    }
  }
};

TEST_F(DistinctTextKeysTest, KeysOfEveryLengthAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(81240);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Per length, a base spelling and its one-character variants.
  std::vector<std::string> Spellings;
  std::vector<size_t> Lengths;
  for (size_t Length = 0; Length <= 24; ++Length) Lengths.push_back(Length);
  for (const size_t Length : {31, 32, 33, 48, 64}) Lengths.push_back(Length);
  for (const size_t Length : Lengths) {
    std::string Base;
    for (size_t At = 0; At < Length; ++At) Base += static_cast<char>('a' + (At * 7 + Length) % 26);
    Spellings.push_back(Base);
    if (Length == 0) continue;
    for (const size_t At : {size_t{0}, Length - 1}) {
      std::string Other = Base;
      Other[At] = Other[At] == 'q' ? 'r' : 'q';
      Spellings.push_back(Other);
    }
    std::string Upper = Base;
    Upper[Length / 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(Upper[Length / 2])));
    Spellings.push_back(Upper);
  }
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    const auto Count = static_cast<int32_t>(Spellings.size() * 2);
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const uint32_t Pick = Random() % static_cast<uint32_t>(Spellings.size() + 4);
      const std::optional<std::string> Z =
          Pick < Spellings.size() ? std::optional<std::string>(Spellings[Pick]) : std::nullopt;
      const auto X = static_cast<int32_t>(Random() % 3);
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(X);
      if (Z)
        Values.GetItems(3)->SetAsString(Utf8ToString(*Z));
      else
        Values.GetItems(3)->SetAsNull(true);
      Cursor->Insert(*Row);
      SQLite.Exec("INSERT INTO dk VALUES (" + std::to_string(Id) + ", " + std::to_string(X) + ", " +
                  (Z ? "'" + *Z + "'" : std::string("NULL")) + ")");
    }
  }
  SQLite.Exec("COMMIT");
  for (const char* Sql : {"SELECT DISTINCT z FROM dk", "SELECT DISTINCT x, z FROM dk", "SELECT DISTINCT z, x FROM dk"}) {
    SCOPED_TRACE(Sql);
    EXPECT_EQ(Sorted(Static(Utf8ToString(Sql))), Sorted(Joined(SQLite.Query(Sql))));
  }
  const Strings Blind = Static(u"SELECT DISTINCT z COLLATE ENU_CI AS c FROM dk");
  std::set<std::string> Lowered;
  for (std::string Line : Blind) {
    if (Line != "NULL")
      for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
    Lowered.insert(Line);
  }
  EXPECT_EQ(Lowered.size(), Blind.size());
  const Strings Theirs = Joined(SQLite.Query("SELECT DISTINCT lower(z) FROM dk"));
  EXPECT_EQ(Lowered, std::set<std::string>(Theirs.begin(), Theirs.end()));
}

// DISTINCT whose key items read columns through references that stand on
// another row at each step (both sides of a join, a derived table's
// column) or that are no reference at all (a function's value), beside
// NULLs and keys met many times: each row's key must be read from the row
// the reference stands on now, never from the one it stood on before.
TEST_F(DistinctTextKeysTest, KeysReadThroughJoinsAndDerivedTablesAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(52417);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<std::optional<std::string>> Spellings = {"", "a", "ab", "Ab", "abc", "abd", std::nullopt,
                                                             "a longer spelling of twenty-nine"};
  test::TORVSQLiteOracle SQLite;
  AddSeededRows(SQLite, Random, Spellings, 120, 5, 4);
  ExpectAsSQLite(SQLite, {
                             "SELECT DISTINCT a.z, b.x FROM dk a INNER JOIN dk b ON b.id = a.id + 1",
                             "SELECT DISTINCT b.z, a.z FROM dk a INNER JOIN dk b ON b.id = a.id + 3 WHERE a.x IS "
                             "NOT NULL",
                             "SELECT DISTINCT d.z, d.x FROM (SELECT z, x FROM dk WHERE id > 10) d",
                             "SELECT DISTINCT UPPER(z), x FROM dk",
                             "SELECT DISTINCT x, z FROM dk WHERE x > 0",
                         });
}

// Select items that are plain columns of joined tables, an outer join's
// missing rows among them, read each row's own values in every shape of
// build: a column item is bound to its column once and never evaluated
// again, so a value left over from an earlier row would show here.
TEST_F(DistinctTextKeysTest, ColumnItemsOfJoinedAndMissingRowsAnswerAsSQLite) {
  const char* const Spellings[] = {"p", "q", "pq", "a much longer spelling"};
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    // Ids 1 to 90 but every seventh: the joins below miss some rows.
    for (int32_t Id = 1; Id <= 90; ++Id) {
      if (Id % 7 == 0) continue;
      const std::optional<int32_t> X = Id % 5 == 0 ? std::nullopt : std::optional<int32_t>(Id % 4);
      const std::optional<std::string> Z =
          Id % 6 == 0 ? std::nullopt : std::optional<std::string>(Spellings[Id % 4]);
      AddRow(*Cursor, *Row, SQLite, Id, X, Z);
    }
  }
  struct TCase {
    const char* Sql;
    // Rows in a given order: compared as they come, else sorted.
    bool Ordered;
  };
  const TCase Cases[] = {
      {"SELECT DISTINCT b.z, b.x FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
      {"SELECT DISTINCT a.x, b.z FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 2", false},
      {"SELECT b.x, COUNT(*) AS n, SUM(a.id) AS t FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 GROUP BY b.x",
       false},
      {"SELECT a.x, MAX(b.z) AS m, COUNT(b.id) AS n FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 GROUP BY a.x",
       false},
      {"SELECT DISTINCT b.x + 1, a.z FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
      {"SELECT a.id, b.id, b.z, a.id * 2 FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 ORDER BY a.id", true},
      {"SELECT b.id, a.z FROM dk a INNER JOIN dk b ON b.id = a.id + 3 ORDER BY b.id DESC", true},
      {"SELECT a.id, b.x FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    const Strings Ours = Static(Utf8ToString(Case.Sql));
    const Strings Theirs = Joined(SQLite.Query(Case.Sql));
    EXPECT_EQ(Case.Ordered ? Ours : Sorted(Ours), Case.Ordered ? Theirs : Sorted(Theirs));
  }
}

// Items that must be evaluated at every row (expressions over the row's
// columns) beside plain columns, which are bound once, over seeded rows of
// few keys met many times, NULLs and spellings that differ in case alone:
// an expression skipped at some row would keep an earlier row's value and
// hide or repeat a key. Answered as SQLite answers; under a case-blind
// collation one row stands for each spelling folded to lower case.
TEST_F(DistinctTextKeysTest, ExpressionItemsBesideColumnItemsAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(60311);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<std::optional<std::string>> Spellings = {"ab", "AB", "Ab", "b", "B", "", "abc", std::nullopt};
  test::TORVSQLiteOracle SQLite;
  AddSeededRows(SQLite, Random, Spellings, 300, 6, 3);
  ExpectAsSQLite(SQLite, {
                             "SELECT DISTINCT z, x + 1 AS y FROM dk",
                             "SELECT DISTINCT x, LOWER(z) AS l, z FROM dk",
                             "SELECT DISTINCT LOWER(z) AS l FROM dk",
                             "SELECT DISTINCT x * 2 AS w, x FROM dk",
                         });
  auto Lowered = [](const Strings& Lines) {
    std::set<std::string> Folded;
    for (std::string Line : Lines) {
      for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
      Folded.insert(Line);
    }
    return Folded;
  };
  const Strings Blind = Static(u"SELECT DISTINCT x, z COLLATE ENU_CI AS c FROM dk");
  EXPECT_EQ(Lowered(Blind).size(), Blind.size());
  EXPECT_EQ(Lowered(Blind), Lowered(Joined(SQLite.Query("SELECT DISTINCT x, z FROM dk"))));
}

// DISTINCT over a variable and a fixed-width text column whose spellings
// differ in trailing blanks, in case, or not at all, with NULLs and texts
// that fill the column: each key is read from the row's own slot, so a
// key cut short, read past its characters or taken from an earlier row
// would merge or repeat spellings. GROUP BY over the same items, which
// decides on the index alone, answers the same classes of equal rows in
// each collation (trailing blanks never tell texts apart; a case-blind
// one folds case), though either may keep another spelling of a class.
TEST_F(DistinctTextKeysTest, BlankPaddedAndFullWidthKeysAnswerAsGrouping) {
  const uint32_t Seed = test::TestSeed(70913);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StoreTables(*Database, {u"dc"}, [](TORVBaseTable& Table) {
    Table.SetLockSlot(3);
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 12);
    AddTestColumn(Table.GetColumns(), u"c", dtCharacter, stChar, 6);
    test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
  });
  const std::vector<std::optional<std::u16string>> Variable = {
      u"ab", u"ab ", u"ab  ", u"AB", u"Ab ", u"", u" ", u"a", std::nullopt, u"abcdefghijkl", u"abcdefghijk ",
      u"ABCDEFGHIJKL"};
  const std::vector<std::optional<std::u16string>> Fixed = {u"ab", u"ab ", u"AB", u"", u"abcdef", u"ABCDEF",
                                                            std::nullopt, u" b"};
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dc", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t Id = 1; Id <= 200; ++Id) {
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      const auto& Z = Variable[Random() % Variable.size()];
      const auto& C = Fixed[Random() % Fixed.size()];
      if (Z) Values.GetItems(2)->SetAsString(*Z);
      if (C) Values.GetItems(3)->SetAsString(*C);
      Cursor->Insert(*Row);
    }
  }
  struct TCase {
    const char16_t* Distinct;
    const char16_t* Grouped;
    // The first field is case-blind.
    bool Blind;
  };
  const TCase Cases[] = {
      {u"SELECT DISTINCT z FROM dc", u"SELECT z FROM dc GROUP BY z", false},
      {u"SELECT DISTINCT c FROM dc", u"SELECT c FROM dc GROUP BY c", false},
      {u"SELECT DISTINCT z, c FROM dc", u"SELECT z, c FROM dc GROUP BY z, c", false},
      {u"SELECT DISTINCT c, z FROM dc WHERE id > 50", u"SELECT c, z FROM dc WHERE id > 50 GROUP BY c, z", false},
      {u"SELECT DISTINCT z COLLATE ENU_CI AS k FROM dc", u"SELECT z COLLATE ENU_CI AS k FROM dc GROUP BY k", true},
      {u"SELECT DISTINCT c COLLATE ENU_CI AS k, z FROM dc",
       u"SELECT c COLLATE ENU_CI AS k, z FROM dc GROUP BY k, z", true},
  };
  // A row's class: each field without its trailing blanks, the first one
  // folded to lower case when Blind.
  auto Classes = [](const Strings& Lines, bool Blind) {
    std::multiset<std::string> Folded;
    for (const std::string& Line : Lines) {
      std::string Class;
      size_t Start = 0;
      for (bool First = true;; First = false) {
        const size_t End = std::min(Line.find(',', Start), Line.size());
        std::string Field = Line.substr(Start, End - Start);
        Field.erase(Field.find_last_not_of(' ') + 1);
        if (First && Blind)
          for (char& Character : Field) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
        Class += Field + '|';
        if (End == Line.size()) break;
        Start = End + 1;
      }
      Folded.insert(Class);
    }
    return Folded;
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Distinct));
    const std::multiset<std::string> Ours = Classes(Static(Case.Distinct), Case.Blind);
    EXPECT_EQ(Ours, Classes(Static(Case.Grouped), Case.Blind));
    // No class twice.
    EXPECT_EQ(std::set<std::string>(Ours.begin(), Ours.end()).size(), Ours.size());
    EXPECT_GE(Ours.size(), 3u);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// ORDER BY over seeded rows of o(id, a, c, b, z): SMALLINT, INTEGER and
// BIGINT keys with NULLs and many duplicates, ascending and descending,
// several key columns, a text key, and RANGE ends below, at and past the
// row count, answered as SQLite answers them; SQLite's ORDER BY ends in id,
// the order the walk meets rows in, which is how equal keys come back.
// The rows of the wider queries fill more than 256 KB of the result's rows
// file. The same statement runs again after the table grew, which empties
// and rebuilds its result.
class OrderedResultTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"o"}, [](TORVBaseTable& Table) {
      Table.SetLockSlot(2);
      AddTestColumn(Table.GetColumns(), u"id", dtInteger);
      AddTestColumn(Table.GetColumns(), u"a", dtSmallInt);
      AddTestColumn(Table.GetColumns(), u"c", dtInteger);
      AddTestColumn(Table.GetColumns(), u"b", dtBigInt);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 1000);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
    SQLite.Exec("CREATE TABLE o (id INTEGER, a INTEGER, c INTEGER, b INTEGER, z TEXT)");
  }

  struct TRow {
    std::optional<int64_t> A;
    std::optional<int64_t> C;
    std::optional<int64_t> B;
    std::string Z;
  };

  // Rows From .. To - 1 into both tables.
  void AddRows(int32_t From, int32_t To, std::mt19937& Random) {
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    auto Maybe = [&](int64_t Value) { return Pick(9) == 0 ? std::optional<int64_t>() : std::optional<int64_t>(Value); };
    AddRows(From, To, [&](int32_t) {
      TRow Row;
      Row.A = Maybe(Pick(7) - 3);
      Row.C = Maybe(Pick(400) - 200);
      Row.B = Maybe((int64_t{Pick(50)} - 25) * 3000000000LL);
      Row.Z = std::string(1, static_cast<char>('a' + Pick(5))) + std::string(950, 'x');
      return Row;
    });
  }

  // Rows From .. To - 1, each Make(id), into both tables.
  void AddRows(int32_t From, int32_t To, const std::function<TRow(int32_t)>& Make) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"o", false, false));
    SQLite.Exec("BEGIN");
    for (int32_t Id = From; Id < To; ++Id) {
      const TRow Made = Make(Id);
      const std::optional<int64_t>& A = Made.A;
      const std::optional<int64_t>& C = Made.C;
      const std::optional<int64_t>& B = Made.B;
      const std::string& Z = Made.Z;
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      auto Set = [&](int32_t Position, const std::optional<int64_t>& Value) {
        if (Value)
          Values.GetItems(Position)->SetAsLargeInt(*Value);
        else
          Values.GetItems(Position)->SetAsNull(true);
      };
      Set(2, A);
      Set(3, C);
      Set(4, B);
      Values.GetItems(5)->SetAsString(Utf8ToString(Z));
      Cursor->Insert(*Row);
      auto Literal = [](const std::optional<int64_t>& Value) { return Value ? std::to_string(*Value) : "NULL"; };
      SQLite.Exec("INSERT INTO o VALUES (" + std::to_string(Id) + ", " + Literal(A) + ", " + Literal(C) + ", " +
                  Literal(B) + ", '" + Z + "')");
    }
    SQLite.Exec("COMMIT");
  }


  // The result read forward; with BothWays, read backward and forward
  // again, it must give the same rows, whichever of them its cache still
  // holds.
  Strings Ours(test::TCompiledQuery& Query, bool BothWays = false) {
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    EXPECT_NE(Cursor, nullptr);
    if (Cursor == nullptr) return {};
    const Strings Forward = Rows(*Cursor);
    if (!BothWays) return Forward;
    Strings Backward = RowsBackward(*Cursor);
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
    EXPECT_EQ(Rows(*Cursor), Forward);
    return Forward;
  }

  test::TORVSQLiteOracle SQLite;
};

TEST_F(OrderedResultTest, AnswersAsSQLiteWithEqualKeysInWalkOrder) {
  const uint32_t Seed = test::TestSeed(76011);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 280;
  AddRows(1, Count + 1, Random);
  struct TCase {
    std::string Sql;
    std::string Theirs;
    // Run again after the table grew.
    bool Again = false;
  };
  const std::string Wide = "SELECT id, c, z, b FROM o ORDER BY c";
  const std::vector<TCase> Cases = {
      {Wide, Wide + ", id", true},
      {"SELECT id, b FROM o ORDER BY b DESC", "SELECT id, b FROM o ORDER BY b DESC, id"},
      {"SELECT id, a, c FROM o ORDER BY a, c DESC", "SELECT id, a, c FROM o ORDER BY a, c DESC, id", true},
      {"SELECT c, id FROM o WHERE c > 150 ORDER BY c DESC", "SELECT c, id FROM o WHERE c > 150 ORDER BY c DESC, id"},
      {"SELECT id, z FROM o ORDER BY z", "SELECT id, z FROM o ORDER BY z, id", true},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO 10", "SELECT id, c FROM o ORDER BY c, id LIMIT 10"},
      {"SELECT id, c FROM o ORDER BY c RANGE 7 TO 40", "SELECT id, c FROM o ORDER BY c, id LIMIT 34 OFFSET 6"},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO " + std::to_string(Count),
       "SELECT id, c FROM o ORDER BY c, id LIMIT " + std::to_string(Count)},
      {"SELECT id, a FROM o ORDER BY a DESC RANGE 1 TO " + std::to_string(Count + 50),
       "SELECT id, a FROM o ORDER BY a DESC, id LIMIT " + std::to_string(Count + 50), true},
  };
  std::vector<test::TCompiledQuery*> Queries;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    Queries.push_back(&Query);
    EXPECT_EQ(Ours(Query, Case.Sql == Wide), Joined(SQLite.Query(Case.Theirs)));
  }
  AddRows(Count + 1, Count + 40, Random);
  for (size_t Index = 0; Index < Cases.size(); ++Index) {
    if (!Cases[Index].Again) continue;
    SCOPED_TRACE(Cases[Index].Sql + " (again)");
    EXPECT_EQ(Ours(*Queries[Index]), Joined(SQLite.Query(Cases[Index].Theirs)));
  }
}

// The source walk passes over deleted slots: seeded rows of o, wide enough
// that rows straddle the pages a read-ahead fills, lose a seeded part of
// them (runs of neighbours among them, the first and last slots too), and
// ordered, ranged, grouped and distinct builds over what is left answer as
// SQLite answers, NULLs included.
TEST_F(OrderedResultTest, BuildsOverDeletedSlotsAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(80533);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 700;
  AddRows(1, Count + 1, Random);
  std::set<int64_t> Gone;
  for (int32_t Id = 1; Id <= Count; ++Id) {
    const bool Run = Id > 1 && Gone.count(Id - 1) != 0 && Random() % 2 == 0;
    if (Id == 1 || Id == Count || Run || Random() % 4 == 0) Gone.insert(Id);
  }
  // Whichever rows the walk deleted (a delete may move the cursor on) go
  // from SQLite's table too.
  std::set<int64_t> Deleted;
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"o", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      const int64_t Id = Row->GetValues()->GetItems(1)->GetAsInteger();
      if (Gone.count(Id) == 0) continue;
      ASSERT_TRUE(Cursor->Delete(*Row));
      Deleted.insert(Id);
    }
  }
  ASSERT_GT(Deleted.size(), size_t{Count / 5});
  for (const int64_t Id : Deleted) SQLite.Exec("DELETE FROM o WHERE id = " + std::to_string(Id));
  const std::string Left = std::to_string(Count - static_cast<int32_t>(Deleted.size()));
  struct TCase {
    std::string Sql;
    std::string Theirs;
    bool Ordered;
  };
  const std::vector<TCase> Cases = {
      {"SELECT id, c FROM o ORDER BY c", "SELECT id, c FROM o ORDER BY c, id", true},
      {"SELECT id, b, z FROM o ORDER BY b DESC", "SELECT id, b, z FROM o ORDER BY b DESC, id", true},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO 100", "SELECT id, c FROM o ORDER BY c, id LIMIT 100", true},
      {"SELECT id, a FROM o ORDER BY a RANGE 20 TO " + Left,
       "SELECT id, a FROM o ORDER BY a, id LIMIT " + Left + " - 19 OFFSET 19", true},
      {"SELECT a, COUNT(*) AS n, SUM(c) AS s, MIN(b) AS l FROM o GROUP BY a",
       "SELECT a, COUNT(*), SUM(c), MIN(b) FROM o GROUP BY a", false},
      {"SELECT DISTINCT a FROM o", "SELECT DISTINCT a FROM o", false},
      {"SELECT DISTINCT z AS t FROM o", "SELECT DISTINCT z FROM o", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    const Strings Theirs = Joined(SQLite.Query(Case.Theirs));
    if (Case.Ordered)
      EXPECT_EQ(Ours(Query), Theirs);
    else
      EXPECT_EQ(Sorted(Ours(Query)), Sorted(Theirs));
  }
}

// A ranged result holds every row of its order: one prepared statement
// over seeded ranges (past the first row, past the end, of one row, beyond
// every row), rerun whether it builds or reuses its result, gives the rows
// of each range; its cursor, its range cancelled or moved, gives every row
// or another range of the whole order; and the same text without RANGE,
// run next, gives every row. A result kept only up to the range asked for
// first fails all three.
TEST_F(OrderedResultTest, RangedResultsHoldEveryRowForCursorsAndReruns) {
  const uint32_t Seed = test::TestSeed(61447);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 320;
  AddRows(1, Count + 1, Random);
  struct TOrder {
    const char* Items;
    const char* By;
  };
  const TOrder Orders[] = {
      {"id, c", "c"},
      {"id, a, c", "a DESC, c"},
      {"id, b, a", "b, a DESC"},
      {"id, z, a", "z DESC, a"},
  };
  for (const TOrder& Order : Orders) {
    const std::string Select = std::string("SELECT ") + Order.Items + " FROM o ORDER BY " + Order.By;
    SCOPED_TRACE(Select);
    const std::string Theirs = Select + ", id";
    auto Slice = [&](int32_t First, int32_t Last) {
      return Joined(SQLite.Query(Theirs + " LIMIT " + std::to_string(std::max(Last - First + 1, 0)) + " OFFSET " +
                                 std::to_string(First - 1)));
    };
    const Strings Every = Joined(SQLite.Query(Theirs));
    TORVStatementManager* Ranged = Database->PrepareStatement(Utf8ToString(Select + " RANGE ? TO ?"));
    std::vector<std::pair<int32_t, int32_t>> Ranges = {{1, 10}, {1, 100}, {5, 60}, {Count - 3, Count + 40},
                                                       {Count + 5, Count + 9}, {1, 1}, {1, Count}};
    for (int32_t Extra = 0; Extra < 4; ++Extra) {
      const auto First = static_cast<int32_t>(1 + Random() % (Count + 10));
      Ranges.emplace_back(First, First + static_cast<int32_t>(Random() % 80));
    }
    for (const auto& [First, Last] : Ranges) {
      SCOPED_TRACE("RANGE " + std::to_string(First) + " TO " + std::to_string(Last));
      Ranged->GetParamValues()->GetParams(0)->SetAsInteger(First);
      Ranged->GetParamValues()->GetParams(1)->SetAsInteger(Last);
      std::unique_ptr<TORVCursor> Cursor(Ranged->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(Rows(*Cursor), Slice(First, Last));
      Cursor->SetSequenceRange(Last + 1, Last + 30);
      EXPECT_EQ(Rows(*Cursor), Slice(Last + 1, Last + 30));
      Cursor->CancelSequenceRange();
      EXPECT_EQ(Rows(*Cursor), Every);
    }
    Database->FreeStatementManager(Ranged);
    TORVStatementManager* Whole = Database->PrepareStatement(Utf8ToString(Select));
    std::unique_ptr<TORVCursor> Cursor(Whole->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Rows(*Cursor), Every);
    Cursor.reset();
    Database->FreeStatementManager(Whole);
  }
}

// A ranged result that only its RANGE reads (a sub-query's, an INSERT's)
// keeps the best rows of its order while it reads: each statement, prepared
// once and rerun over seeded ranges (a larger end after a smaller, one
// within the last, past the end, beyond every row, empty), gives the rows
// of each range of the whole order, ties at the range's edges, NULLs and
// descending keys included. A result kept up to one end and reused for a
// larger one fails the rerun.
TEST_F(OrderedResultTest, RangedSubQueriesAndInsertsTakeTheFirstRowsOfTheWholeOrder) {
  const uint32_t Seed = test::TestSeed(52903);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 300;
  AddRows(1, Count + 1, Random);
  test::StoreTables(*Database, {u"d"}, [](TORVBaseTable& Table) {
    Table.SetLockSlot(3);
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"a", dtSmallInt);
  });
  std::vector<std::pair<int32_t, int32_t>> Ranges = {
      {1, 10}, {1, 60}, {5, 8}, {2, 61}, {1, 1}, {Count - 3, Count + 40}, {Count + 5, Count + 9}, {7, 6}, {1, Count}};
  for (int32_t Extra = 0; Extra < 3; ++Extra) {
    const auto First = static_cast<int32_t>(1 + Random() % (Count + 10));
    Ranges.emplace_back(First, First + static_cast<int32_t>(Random() % 40));
  }
  auto Sorted = [](Strings Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  };
  for (const char* By : {"a", "b DESC, a", "c DESC"}) {
    SCOPED_TRACE(By);
    const std::string Order = std::string(" ORDER BY ") + By;
    auto Slice = [&](const std::string& Items, int32_t First, int32_t Last) {
      return "SELECT " + Items + " FROM o" + Order + ", id LIMIT " + std::to_string(std::max(Last - First + 1, 0)) +
             " OFFSET " + std::to_string(First - 1);
    };
    const std::string Ranged = "(SELECT id FROM o" + Order + " RANGE ? TO ?)";
    TORVStatementManager* In = Database->PrepareStatement(Utf8ToString("SELECT id FROM o WHERE id IN " + Ranged));
    TORVStatementManager* Scalar = Database->PrepareStatement(Utf8ToString("SELECT id, a FROM o WHERE id = " + Ranged));
    TORVStatementManager* Insert =
        Database->PrepareStatement(Utf8ToString("INSERT INTO d SELECT id, a FROM o" + Order + " RANGE ? TO ?"));
    TORVStatementManager* Inserted = Database->PrepareStatement(u"SELECT id, a FROM d");
    TORVStatementManager* Emptied = Database->PrepareStatement(u"DELETE FROM d");
    auto Run = [](TORVStatementManager* Statement, int32_t First, int32_t Last) {
      if (First != 0) {
        Statement->GetParamValues()->GetParams(0)->SetAsInteger(First);
        Statement->GetParamValues()->GetParams(1)->SetAsInteger(Last);
      }
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      return Cursor != nullptr ? Rows(*Cursor) : Strings();
    };
    for (const auto& [First, Last] : Ranges) {
      SCOPED_TRACE("RANGE " + std::to_string(First) + " TO " + std::to_string(Last));
      EXPECT_EQ(Sorted(Run(In, First, Last)), Sorted(Joined(SQLite.Query(Slice("id", First, Last)))));
      EXPECT_EQ(Run(Scalar, First, First), Joined(SQLite.Query(Slice("id, a", First, First))));
      Run(Insert, First, Last);
      EXPECT_EQ(Sorted(Run(Inserted, 0, 0)), Sorted(Joined(SQLite.Query(Slice("id, a", First, Last)))));
      Run(Emptied, 0, 0);
    }
    for (TORVStatementManager* Statement : {In, Scalar, Insert, Inserted, Emptied})
      Database->FreeStatementManager(Statement);
  }
}

// Unordered builds keep their rows and append them in chunks: wide rows
// end a chunk by its bytes many times over and pass a flush, text is read
// back from the appended rows, a RANGE stops at its end with rows still
// kept, and each result holds the rows in the order the walk made them,
// read forward and backward alike.
TEST_F(OrderedResultTest, UnorderedBuildsAnswerAsSQLiteInWalkOrderAcrossChunks) {
  const uint32_t Seed = test::TestSeed(79214);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 1500;
  AddRows(1, Count + 1, Random);
  struct TCase {
    std::string Sql;
    std::string Theirs;
    int32_t ResultRows;
  };
  const auto Qualifying = Joined(SQLite.Query("SELECT COUNT(*) FROM o WHERE c > -150"));
  ASSERT_EQ(Qualifying.size(), 1u);
  const int32_t Filtered = std::stoi(Qualifying.front());
  const std::vector<TCase> Cases = {
      {"SELECT id, a, z FROM o", "SELECT id, a, z FROM o ORDER BY id", Count},
      {"SELECT id, c, b, z FROM o WHERE c > -150", "SELECT id, c, b, z FROM o WHERE c > -150 ORDER BY id", Filtered},
      {"SELECT o.id, p.z, p.c FROM o INNER JOIN o p ON p.id = o.id WHERE o.c > -150",
       "SELECT o.id, p.z, p.c FROM o INNER JOIN o p ON p.id = o.id WHERE o.c > -150 ORDER BY o.id", Filtered},
      {"SELECT id, z FROM o RANGE 1 TO 700", "SELECT id, z FROM o ORDER BY id LIMIT 700", 700},
      {"SELECT id, b FROM o WHERE c > -150 RANGE 1 TO 1100",
       "SELECT id, b FROM o WHERE c > -150 ORDER BY id LIMIT 1100", std::min(Filtered, 1100)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Query.Manager->GetResultTableManager()->GetRowCount(), Case.ResultRows);
    const Strings Forward = Rows(*Cursor);
    EXPECT_EQ(Forward, Joined(SQLite.Query(Case.Theirs)));
    Strings Backward = RowsBackward(*Cursor);
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
  }
}

// Whole-number keys at and near both ends of their range, with NULLs and
// runs of equal keys, in both directions and under a RANGE: the order of
// their signs, of NULL and of equal keys must not slip.
TEST_F(OrderedResultTest, OrdersKeysAtTheEndsOfTheirRangeAsSQLite) {
  constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t Highest = std::numeric_limits<int64_t>::max();
  const std::vector<std::optional<int64_t>> Keys = {Highest, 0,      Lowest, std::nullopt, -1, 1, Lowest + 1,
                                                    Highest - 1, -1,   std::nullopt, Highest, 0, Lowest};
  constexpr int32_t Count = 300;
  AddRows(1, Count + 1, [&](int32_t Id) {
    TRow Row;
    Row.B = Keys[static_cast<size_t>(Id * 7) % Keys.size()];
    Row.C = Keys[static_cast<size_t>(Id) % Keys.size()].has_value() ? std::optional<int64_t>(Id % 5 - 2) : std::nullopt;
    Row.Z = "z";
    return Row;
  });
  for (const char* Tail : {" ORDER BY b", " ORDER BY b DESC", " ORDER BY c DESC", " ORDER BY c"}) {
    const std::string Sql = std::string("SELECT id, b, c FROM o") + Tail;
    SCOPED_TRACE(Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    EXPECT_EQ(Ours(Query, true), Joined(SQLite.Query(Sql + ", id")));
    test::TCompiledQuery& Ranged = Compile(Utf8ToString(Sql + " RANGE 5 TO 60"));
    Ranged.Manager->SetWantLiveResult(false);
    Ranged.Manager->Prepare();
    EXPECT_EQ(Ours(Ranged, true), Joined(SQLite.Query(Sql + ", id LIMIT 56 OFFSET 4")));
  }
}

// Keys spread over more than one digit of the radix order, up to the
// widest spread it takes (2^32 - 2 between the lowest and the highest
// value) and one past it, which the comparison sort orders: with NULLs and
// runs of equal keys, ascending and descending, in one chunk and in many,
// the rows come back as SQLite orders them, equal keys in the walk's order.
TEST_F(OrderedResultTest, OrdersKeysSpreadWideAsSQLiteInOneChunkAndInMany) {
  const uint32_t Seed = test::TestSeed(78130);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<int64_t> Spread = {-2147483647, -2147483000, -70000, -2049, -2048, -1, 0,
                                       1,           2047,        2048,   4095, 65536, 3000000, 2147483646};
  const std::vector<int64_t> Edge = {-2147483648LL, -2147483647, 0, 5, -5, 2147483647};
  constexpr int32_t Count = 420;
  AddRows(1, Count + 1, [&](int32_t) {
    TRow Row;
    Row.C = Random() % 8 == 0 ? std::nullopt : std::optional<int64_t>(Spread[Random() % Spread.size()]);
    Row.B = Random() % 8 == 0 ? std::nullopt : std::optional<int64_t>(Edge[Random() % Edge.size()]);
    Row.Z = "z";
    return Row;
  });
  TORVStaticBuildBounds Chunked;
  Chunked.SortedBytes = 1024;
  // c spreads 2^32 - 3 wide, b 2^32 - 1, and 2^32 - 2 without its lowest
  // value.
  for (const char* Sql : {"SELECT id, c FROM o ORDER BY c", "SELECT id, c FROM o ORDER BY c DESC",
                          "SELECT id, b FROM o ORDER BY b DESC", "SELECT id, b FROM o WHERE b > -2147483648 ORDER BY b",
                          "SELECT id, b FROM o WHERE b > -2147483648 ORDER BY b DESC",
                          "SELECT id, b FROM o WHERE b < 2147483647 ORDER BY b"}) {
    SCOPED_TRACE(Sql);
    const Strings Theirs = Joined(SQLite.Query(std::string(Sql) + ", id"));
    for (const TORVStaticBuildBounds& Bounds : {TORVStaticBuildBounds{}, Chunked}) {
      test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
      Query.Manager->SetWantLiveResult(false);
      Query.Manager->SetStaticBuildBounds(Bounds);
      Query.Manager->Prepare();
      EXPECT_EQ(Ours(Query), Theirs) << "chunk bytes " << Bounds.SortedBytes;
    }
  }
}


// Wide rows, so that the result's rows cache holds few of them, and more
// rows than the build appends in one call: one sorted chunk reaches the
// result in several appends, runs of equal keys (NULLs among them) going
// on across the boundary between two. Read forward, backward and placed
// at seeded places (each call's edge among them), the rows are SQLite's,
// equal keys in the walk's order.
TEST_F(OrderedResultTest, SortedChunkAppendedInSeveralCallsAnswersAsSQLite) {
  const uint32_t Seed = test::TestSeed(61873);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 1300;
  AddRows(1, Count + 1, Random);
  for (const char* Order : {"a", "a DESC", "c DESC, a", "a, b DESC"}) {
    const std::string Sql = std::string("SELECT id, a, c, b, z FROM o ORDER BY ") + Order;
    SCOPED_TRACE(Sql);
    const Strings Model = Joined(SQLite.Query(Sql + ", id"));
    ASSERT_EQ(Model.size(), static_cast<size_t>(Count));
    test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    EXPECT_EQ(Ours(Query, true), Model);
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql));
    ASSERT_NE(Cursor, nullptr);
    std::vector<int32_t> Places = {1, 1023, 1024, 1025, 1026, Count};
    for (int32_t Round = 0; Round < 30; ++Round)
      Places.push_back(1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)));
    std::shuffle(Places.begin(), Places.end(), Random);
    for (const int32_t Place : Places) {
      Cursor->SetToSequenceNumber(Place);
      ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place - 1)]) << "placed at " << Place;
      if (Place < Count) {
        Cursor->Next();
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place)]) << "after " << Place;
        Cursor->Prior();
      }
      if (Place > 1) {
        Cursor->Prior();
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place - 2)]) << "before " << Place;
      }
    }
  }
}

// An ordered result walked to its ends both ways and by random steps from
// random places, with and without a filter that leaves rows out between
// the steps' landings: every row, and BOF and EOF at the ends, as a sorted
// model of the rows (SQLite's, equal keys in the walk's order) has them.
TEST_F(OrderedResultTest, StepsFromAnyPlaceFollowASortedModelWithAndWithoutAFilter) {
  const uint32_t Seed = test::TestSeed(80417);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  AddRows(1, 331, Random);
  struct TCase {
    std::string Order;
    std::string Filter;
  };
  const std::vector<TCase> Cases = {
      {"c", ""},
      {"b DESC", ""},
      {"a, c DESC", ""},
      {"c", "a > 0"},
      {"a DESC, b", "c < -50 OR c > 120"},
      {"b", "c > 1000"},
  };
  for (const TCase& Case : Cases) {
    const std::string Sql = "SELECT id, a, c, b FROM o ORDER BY " + Case.Order;
    SCOPED_TRACE(Sql + (Case.Filter.empty() ? "" : " filtered by " + Case.Filter));
    const Strings Model = Joined(SQLite.Query("SELECT id, a, c, b FROM o" +
                                              (Case.Filter.empty() ? "" : " WHERE " + Case.Filter) + " ORDER BY " +
                                              Case.Order + ", id"));
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql));
    ASSERT_NE(Cursor, nullptr);
    if (!Case.Filter.empty()) Cursor->ActivateFilter(Cursor->CreateFilter(Utf8ToString(Case.Filter), false, false, false));

    Strings Forward;
    for (Cursor->First(); !Cursor->GetEOF() && Forward.size() <= Model.size(); Cursor->Next())
      Forward.push_back(CurrentLine(*Cursor));
    EXPECT_EQ(Forward, Model);
    Strings Backward;
    for (Cursor->Last(); !Cursor->GetBOF() && Backward.size() <= Model.size(); Cursor->Prior())
      Backward.push_back(CurrentLine(*Cursor));
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Model);
    if (Model.empty()) {
      EXPECT_TRUE(Cursor->GetBOF() && Cursor->GetEOF());
      continue;
    }

    const auto Rows = static_cast<int32_t>(Model.size());
    for (int32_t Round = 0; Round < 12 && !HasFailure(); ++Round) {
      int32_t At = static_cast<int32_t>(Random() % static_cast<uint32_t>(Rows));
      Cursor->SetToSequenceNumber(At + 1);
      ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(At)]) << "placed at " << At + 1;
      for (int32_t Step = 0; Step < 25; ++Step) {
        const bool Ahead = Random() % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(Round) + " step " + std::to_string(Step) + (Ahead ? " Next" : " Prior") +
                     " from " + std::to_string(At + 1));
        if (Ahead) {
          Cursor->Next();
          if (At + 1 == Rows) {
            ASSERT_TRUE(Cursor->GetEOF());
            break;
          }
          ++At;
          ASSERT_FALSE(Cursor->GetEOF());
        } else {
          Cursor->Prior();
          if (At == 0) {
            ASSERT_TRUE(Cursor->GetBOF());
            break;
          }
          --At;
          ASSERT_FALSE(Cursor->GetBOF());
        }
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(At)]);
      }
    }
  }
}

}  // namespace
}  // namespace orv
