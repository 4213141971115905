// The plan text of queries against expected texts: the banner and the
// query's SQL, the source tables, live and static result sets, filters on
// tables and on generated rows, the join order, the cached banner of a
// continued build and the framed plan of a merged query. Seconds vary from
// run to run and are masked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvstrings.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/local/orvplangolden.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvtestaccess.h"

namespace orv {
namespace {

using test::ExpectGolden;
using test::Masked;

const std::string Rule(80, '=');

class QueryPlan : public test::LocalQueryTest {
 protected:
  void SetUp() override {
    test::LocalQueryTest::SetUp();
    // u (id primary key by the system's own index name, k indexed, n not).
    Database->GetCatalogManager()->BeginUpdate();
    TORVBaseTable* Table = test::NewTable(*Database->GetCatalog(), u"u");
    Table->SetInternalName(u"u");
    Table->SetLockSlot(2);
    AddTestColumn(Table->GetColumns(), u"id", dtInteger);
    AddTestColumn(Table->GetColumns(), u"k", dtInteger);
    AddTestColumn(Table->GetColumns(), u"n", dtInteger);
    test::AddConstraint(Table, u"PK", ctPrimaryKey, {u"id"},
                        test::AddTestIndex(Table, u"__PrimaryKey", itPrimaryKey, {u"id"}));
    test::AddTestIndex(Table, u"ByK", itIndex, {u"k"});
    Database->GetCatalogManager()->EndUpdate();
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"u", false, false));
    for (int32_t Id = 1; Id <= 6; ++Id) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      Row->GetValues()->GetItems(1)->SetAsInteger(Id);
      Row->GetValues()->GetItems(2)->SetAsInteger(Id % 3);
      Row->GetValues()->GetItems(3)->SetAsInteger(Id * 10);
      Cursor->Insert(*Row);
    }
    InsertRows(*Database, {{1, 1}, {2, 2}, {3, 1}, {4, 5}});
  }

  test::TCompiledQuery& Planned(const TORVString& Sql) {
    test::TCompiledQuery& Query = Compile(Sql);
    Query.Manager->Prepare();
    Query.Manager->SetWantExecutionPlan(true);
    return Query;
  }

  // The plan a static build writes around the WHERE and join set-up.
  static std::string StaticPlan(TORVQueryManager& Manager) {
    TORVTestAccess::GenerateExecutionPlan(Manager) = true;
    Manager.StartExecutionPlan();
    EXPECT_TRUE(Manager.SetupStaticExecution(false));
    Manager.FinishExecutionPlan(true);
    return Masked(Manager.GetExecutionPlan());
  }
};

struct TPlanCase {
  const char* Name;
  const char16_t* Sql;
};

// Static builds of one and two tables and without FROM: table lines, the
// result set, filters on a table and on generated rows (a condition the
// join target's index would cover almost whole moves there), and the
// joins as declared, reordered and left alone.
TEST_F(QueryPlan, StaticResultPlans) {
  const TPlanCase Cases[] = {
      {"static_join_moved_condition",
       u"SELECT t.a, u.n FROM t INNER JOIN u ON t.b = u.k WHERE t.a > 1 AND u.k >= 0 AND u.n + t.b > 3 "
       u"ORDER BY u.n"},
      {"static_join_reordered", u"SELECT u.id, t.s FROM u INNER JOIN t ON u.k = t.b WHERE u.n < 50"},
      {"static_outer_join_declared_order",
       u"SELECT x.a, y.n FROM t x LEFT OUTER JOIN u y ON x.b = y.k NOJOINOPTIMIZE"},
      {"static_single_table", u"SELECT a, s FROM t WHERE b = 1 ORDER BY s"},
      {"static_no_from", u"SELECT 1 + 2 AS x"},
  };
  for (const TPlanCase& Case : Cases) {
    test::TCompiledQuery& Query = Planned(Case.Sql);
    ExpectGolden(Case.Name, StaticPlan(*Query.Manager));
  }
}

// Live results name the order of their cursor: the table's own key is its
// natural order, another index by its name.
TEST_F(QueryPlan, LiveResultPlans) {
  const TPlanCase Cases[] = {
      {"live_primary_key", u"SELECT id, n FROM u WHERE k = 1"},
      {"live_index_order", u"SELECT a, b FROM t ORDER BY b"},
  };
  for (const TPlanCase& Case : Cases) {
    test::TCompiledQuery& Query = Planned(Case.Sql);
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges));
    ASSERT_TRUE(Query.Manager->GetLiveResult()) << Case.Name;
    ExpectGolden(Case.Name, Masked(Query.Manager->GetExecutionPlan()));
  }
}

// A result reused on unchanged tables reports the plan of its last build
// unchanged; a change to a source table makes a new one.
TEST_F(QueryPlan, ReusedLiveResultKeepsItsPlanUntilATableChanges) {
  test::TCompiledQuery& Query = Planned(u"SELECT id, n FROM u WHERE k = 1");
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges));
  const TORVString Built = Query.Manager->GetExecutionPlan();
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges));
  EXPECT_FALSE(FoundChanges);
  EXPECT_EQ(Query.Manager->GetExecutionPlan(), Built);
  std::unique_ptr<TORVCursor> Writer(Database->OpenTable(u"", u"u", false, false));
  std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
  Writer->InitializeRow(*Row);
  Row->GetValues()->GetItems(1)->SetAsInteger(7);
  Row->GetValues()->GetItems(2)->SetAsInteger(1);
  Row->GetValues()->GetItems(3)->SetAsInteger(70);
  Writer->Insert(*Row);
  Writer.reset();
  First.reset();
  Second.reset();
  std::unique_ptr<TORVCursor> Third(Run(Query, FoundChanges));
  EXPECT_TRUE(FoundChanges);
  const std::string Rebuilt = Masked(Query.Manager->GetExecutionPlan());
  EXPECT_NE(Rebuilt.find("u: 7 rows"), std::string::npos) << Rebuilt;
  EXPECT_NE(Rebuilt.find("3 row(s) returned in # secs"), std::string::npos) << Rebuilt;
}

// A continued build puts the cached banner in front of the previous plan
// once, writes no section of its own, and closes with the new count; a
// cancelled build closes with the aborted form.
TEST_F(QueryPlan, ContinuedBuildCopiesThePreviousPlan) {
  test::TCompiledQuery& Query = Planned(u"SELECT a, s FROM t WHERE b = 1");
  TORVQueryManager& Manager = *Query.Manager;
  const std::string Previous = StaticPlan(Manager);
  TORVTestAccess::ContinuingResult(Manager) = true;
  TORVTestAccess::ExecutionPlanCopied(Manager) = false;
  Manager.StartExecutionPlan();
  EXPECT_TRUE(Manager.SetupStaticExecution(false));
  Manager.FinishExecutionPlan(false);
  EXPECT_TRUE(Manager.GetExecutionPlanCopied());
  const std::string Continued = Masked(Manager.GetExecutionPlan());
  ExpectGolden("continued_cached_banner", Continued);
  // The banner's text, byte for byte, and the previous plan whole after it.
  EXPECT_EQ(Continued.find(Rule + "\r\nCached Execution Plan:  The query result set was cached from the last "
                                  "execution\r\nand this is a copy of the execution plan from the last actual "
                                  "execution of the\r\nquery.  This is due to the fact that the source tables "),
            0U);
  EXPECT_NE(Continued.find("\r\n\r\n" + Previous + "\r\n" + Rule + "\r\nThe execution was aborted, 0 row(s) "),
            std::string::npos);
  // Already marked: nothing is put in front again.
  Manager.StartExecutionPlan();
  EXPECT_EQ(Masked(Manager.GetExecutionPlan()), Continued);
}

// The right-hand query of a set operator starts with its SQL; its finished
// plan goes into the left-hand one framed and with its lines as they are,
// however long.
TEST_F(QueryPlan, MergedQueryPlanIsFramedAndCopiedWhole) {
  test::TCompiledQuery& Right = Planned(u"SELECT a FROM t WHERE b = 1");
  TORVTestAccess::ResultShape(*Right.Manager).Include(rsMergedInput);
  TORVTestAccess::GenerateExecutionPlan(*Right.Manager) = true;
  Right.Manager->StartExecutionPlan();
  ASSERT_TRUE(Right.Manager->SetupStaticExecution(false));
  const TORVString Inner = Right.Manager->GetExecutionPlan() + u"\r\n" + TORVString(100, u'x');
  test::TCompiledQuery& Left = Planned(u"SELECT a FROM t UNION SELECT a FROM t WHERE b = 1");
  TORVTestAccess::GenerateExecutionPlan(*Left.Manager) = true;
  Left.Manager->StartExecutionPlan();
  ASSERT_TRUE(Left.Manager->SetupStaticExecution(false));
  Left.Manager->AddPlanMergedQuery(Inner);
  Left.Manager->FinishExecutionPlan(true);
  ExpectGolden("merged_query_plan", Masked(Left.Manager->GetExecutionPlan()));
}

// A UNION run through the query manager: the left-hand query's plan, the
// right-hand query's framed inside it (its SQL first, no banner, no
// closing lines), then the closing lines with the merged row count.
TEST_F(QueryPlan, UnionRunShowsTheMergedQueryPlan) {
  Evaluator->SetRunsSubQueries(true);
  test::TCompiledQuery& Query = Planned(u"SELECT a, b FROM t WHERE b = 1 UNION SELECT id, k FROM u WHERE k = 2");
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges));
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetRowCount(), 4);
  ExpectGolden("union_merged_plan", Masked(Query.Manager->GetExecutionPlan()));
}

// A static result reused on unchanged tables reports its last plan, closing
// lines and all, byte for byte.
TEST_F(QueryPlan, ReusedStaticResultKeepsItsPlan) {
  test::TCompiledQuery& Query = Planned(u"SELECT a, s FROM t WHERE b = 1 ORDER BY s");
  Query.Manager->SetWantLiveResult(false);
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges));
  const TORVString Built = Query.Manager->GetExecutionPlan();
  ASSERT_FALSE(Built.empty());
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges));
  EXPECT_FALSE(FoundChanges);
  EXPECT_EQ(Query.Manager->GetExecutionPlan(), Built);
}

// A ranged query run again with a larger end on unchanged tables continues
// its result: the cached banner, the previous plan whole, new closing
// lines. A smaller end reuses the result and keeps that plan.
TEST_F(QueryPlan, LargerRangeEndGivesTheCachedBanner) {
  test::TCompiledQuery& Query = Planned(u"SELECT a, s FROM t WHERE b >= 0 RANGE 1 TO 2");
  TORVQueryManager& Manager = *Query.Manager;
  Manager.SetWantLiveResult(false);
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  const std::string Previous = StringToUtf8(Manager.GetExecutionPlan());
  ASSERT_EQ(Previous.rfind(Rule, 0), 0U);
  TORVExprToken* Range = nullptr;
  for (int32_t Slot = QueryExtensionSlot; Slot < Query.Query()->GetNumArguments(); ++Slot)
    if (Query.Query()->GetArgument(Slot) != nullptr && Query.Query()->GetArgument(Slot)->FTokenOperator == toRANGE)
      Range = Query.Query()->GetArgument(Slot);
  ASSERT_NE(Range, nullptr);
  SlotOf(Range, RangeLastSlot)->FValue->SetAsInteger(4);
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges, true));
  EXPECT_TRUE(FoundChanges);
  const std::string Continued = StringToUtf8(Manager.GetExecutionPlan());
  const std::string Banner = Rule +
                             "\r\nCached Execution Plan:  The query result set was cached from the last "
                             "execution\r\nand this is a copy of the execution plan from the last actual "
                             "execution of the\r\nquery.  This is due to the fact that the source tables "
                             "referenced by the query\r\nhad not changed since the last execution.\r\n" +
                             Rule + "\r\n\r\n";
  ASSERT_EQ(Continued.substr(0, Banner.size() + Previous.size()), Banner + Previous);
  const std::regex Closing("\r\n=+\r\n" + std::to_string(Manager.GetAffectedRowCount()) +
                           " row\\(s\\) returned in [0-9.]+ secs\r\n=+\r\n");
  EXPECT_TRUE(std::regex_match(Continued.substr(Banner.size() + Previous.size()), Closing)) << Continued;
  SlotOf(Range, RangeLastSlot)->FValue->SetAsInteger(3);
  std::unique_ptr<TORVCursor> Third(Run(Query, FoundChanges, true));
  EXPECT_EQ(StringToUtf8(Manager.GetExecutionPlan()), Continued);
}

}  // namespace
}  // namespace orv
