// Static query results: each shape of build, DISTINCT and ORDER BY over
// text, conditions, aggregates and ranges, set operators, reuse of a result
// whose sources did not change, results and cursors built after others went,
// reruns that see another session's changes, HAVING and items that refer to
// other items, sub-queries read live or static, and groups held against a
// model of the rows in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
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
#include "tests/local/orvquerystatictest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvoptionalvalue.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::LocalQueryTest;
using test::StaticQueryTest;
using Strings = std::vector<std::string>;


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

// A session's progress and abort-check handlers may take any time (a
// remote client answers them): the source's read lock that a static build
// keeps between its steps goes back before a handler runs, so another
// session's writer gets in while the handler waits for it, and the rest of
// the walk reads the row the writer changed. Were the lock still kept, the
// writer would wait on the handler, which waits on the writer, until the
// handler's deadline.
TEST_F(StaticQueryTest, AWriterGetsInWhileTheBuildsProgressHandlerWaits) {
  constexpr int32_t Count = 3000;
  std::vector<TRow> Made;
  for (int32_t A = 1; A <= Count; ++A) Made.push_back({A, A % 50});
  InsertRows(*Database, Made);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  std::mutex Guard;
  std::condition_variable Signal;
  bool Go = false;
  bool Done = false;
  bool Updated = false;
  std::string WriterError;
  // The other session's writer sets b of the last row written (a = Count),
  // which the build's walk meets last.
  std::thread Writer([&] {
    {
      std::unique_lock<std::mutex> Lock(Guard);
      if (!Signal.wait_for(Lock, std::chrono::seconds(60), [&] { return Go; })) return;
    }
    try {
      std::unique_ptr<TORVCursor> Cursor(OtherDatabase->OpenTable(u"", u"t", false, false));
      Cursor->Last();
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->GetCurrentRow(*Row, false);
      Row->GetValues()->GetItems(2)->SetAsInteger(-1);
      Updated = Cursor->Update(*Row);
    } catch (const std::exception& Failure) {
      WriterError = Failure.what();
    }
    const std::lock_guard<std::mutex> Lock(Guard);
    Done = true;
    Signal.notify_all();
  });
  // Every row's check reports (interval 0): the 500th, a sixth of the way
  // through the walk, waits for the writer.
  int32_t Reports = 0;
  bool WriterInTime = false;
  auto Report = [&] {
    if (++Reports != 500) return;
    std::unique_lock<std::mutex> Lock(Guard);
    Go = true;
    Signal.notify_all();
    WriterInTime = Signal.wait_for(Lock, std::chrono::seconds(20), [&] { return Done; });
  };
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Report();
    Continue = true;
  });
  Session->SetOnAbortCheck([&](bool& Continue) {
    Report();
    Continue = true;
  });
  const Strings Result = Static(u"SELECT a, b FROM t ORDER BY b");
  Session->SetOnProgress({});
  Session->SetOnAbortCheck({});
  {
    // A build that never reported that often still lets the writer go.
    const std::lock_guard<std::mutex> Lock(Guard);
    Go = true;
    Signal.notify_all();
  }
  Writer.join();
  OtherDatabase->Close(false);
  EXPECT_GE(Reports, 500);
  EXPECT_TRUE(WriterInTime) << "the writer waited on the progress handler";
  EXPECT_EQ(WriterError, "");
  EXPECT_TRUE(Updated);
  ASSERT_EQ(Result.size(), static_cast<size_t>(Count));
  EXPECT_EQ(Result.front(), std::to_string(Count) + ",-1") << "the walk read the last row before the write";
  std::set<std::string> Seen(Result.begin(), Result.end());
  EXPECT_EQ(Seen.size(), static_cast<size_t>(Count));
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
