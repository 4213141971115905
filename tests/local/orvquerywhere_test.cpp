// A query's WHERE filters and join order over tables of a local database:
// pushed-down conditions filter their tables' cursors, an inner-join
// target whose index scan would cover most of its rows hands its condition
// to the row-by-row list and gets it back afterwards, and the join's
// driver follows row counts and estimates.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/local/orvlocaltabletest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

// A query manager whose FROM tables read the cursors the test opened, by
// table name.
class TCursorQueryManager : public TORVQueryManager {
 public:
  TCursorQueryManager(TORVExecutionEvaluator* Evaluator, TORVExprToken* Tokens,
                      std::map<TORVString, TORVLocalCursor*> Cursors)
      : TORVQueryManager(Evaluator, Tokens), FCursors(std::move(Cursors)) {}

  TORVLocalCursor* GetTableCursor(TORVExprToken* TableRef) override {
    const auto Found = FCursors.find(TableRef->FName);
    return Found != FCursors.end() ? Found->second : nullptr;
  }
  // The table's cursor value no longer holds a cursor.
  void ForgetCursor(const TORVString& Table) { FCursors.erase(Table); }

 private:
  std::map<TORVString, TORVLocalCursor*> FCursors;
};

using test::Text;

class QueryWhere : public test::LocalTableTest {
 protected:
  void TearDown() override {
    ReleaseManager();
    Statements.clear();
    Evaluator.reset();
    test::LocalTableTest::TearDown();
  }

  // Table Name (id primary key, k indexed, v not indexed, ref indexed)
  // with Rows rows: id i, k i, v i, ref i % 8, for i from 0.
  void AddIndexedTable(const TORVString& Name, int32_t Rows) {
    TORVBaseTable* Table = AddTable(Name, {u"id", u"k", u"v", u"ref"}, true);
    test::AddTestIndex(Table, Name + u"K", itIndex, {u"k"});
    test::AddTestIndex(Table, Name + u"Ref", itIndex, {u"ref"});
    std::vector<test::TIntRow> Values;
    for (int32_t I = 0; I < Rows; ++I) Values.push_back({I, I, I, I % 8});
    Fill(Name, Values);
  }

  // A manager over the compiled Sql with a cursor on each named table, in
  // place of the last one.
  TCursorQueryManager& Prepare(const TORVString& Sql, const std::vector<TORVString>& Tables) {
    ReleaseManager();
    Statements.push_back(std::make_unique<TORVCatalogStatement>(nullptr));
    TORVCatalogStatement& Statement = *Statements.back();
    Statement.SetCatalog(Database->GetCatalog());
    Statement.SetExpression(Sql);
    Statement.Compile();
    std::map<TORVString, TORVLocalCursor*> ByName;
    for (const TORVString& Table : Tables) {
      Cursors.emplace_back(Database->OpenQueryTable(u"", Table, false));
      auto* Cursor = dynamic_cast<TORVLocalCursor*>(Cursors.back().get());
      EXPECT_NE(Cursor, nullptr);
      ByName[Table] = Cursor;
    }
    if (Evaluator == nullptr) Evaluator = std::make_unique<test::TTestExecutionEvaluator>(*Session, *Database);
    Manager = std::make_unique<TCursorQueryManager>(Evaluator.get(), Statement.FTokens, ByName);
    return *Manager;
  }

  // The manager lets go of its filters before the cursors go.
  void ReleaseManager() {
    if (Manager != nullptr) Manager->Reset();
    Manager.reset();
    Cursors.clear();
  }

  TORVExprToken* Query() { return Manager->GetTokens(); }
  TORVExprToken* FromTable(int32_t Position) { return SlotOf(Query(), QueryFromSlot)->GetArgument(Position); }
  TORVExprToken* TableNamed(const TORVString& Name) {
    TORVExprToken* From = SlotOf(Query(), QueryFromSlot);
    for (int32_t I = 0; I < From->GetNumArguments(); ++I)
      if (From->GetArgument(I)->FName == Name) return From->GetArgument(I);
    throw std::logic_error("no such FROM table");
  }
  static int32_t Count(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }
  int32_t WhereCount() { return Count(SlotOf(Query(), QueryWhereSlot)); }
  // The query's WHERE list, made empty when it has none.
  TORVExprToken* WhereClause() {
    if (SlotOf(Query(), QueryWhereSlot) == nullptr) {
      auto* Clause = new TORVExprToken();
      Clause->FTokenType = ttCLAUSE;
      Query()->SetArgument(QueryWhereSlot, Clause);
    }
    return SlotOf(Query(), QueryWhereSlot);
  }
  static int32_t PushedDown(TORVExprToken* Table) { return Count(SlotOf(Table, TableRefConditionsSlot)); }
  // The FROM tables' names in their current order.
  std::string Order() {
    std::string Result;
    TORVExprToken* From = SlotOf(Query(), QueryFromSlot);
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) Result += Text(From->GetArgument(I)->FName);
    return Result;
  }
  int32_t QueryFilterCount(const TORVString& Table) {
    return Manager->GetTableCursor(TableNamed(Table))->TopLayer().FQueryFilters->GetCount();
  }
  int32_t RowCount(const TORVString& Table) { return Manager->GetTableCursor(TableNamed(Table))->GetRowCount(); }

  std::unique_ptr<test::TTestExecutionEvaluator> Evaluator;
  std::vector<std::unique_ptr<TORVCatalogStatement>> Statements;
  std::vector<std::unique_ptr<TORVCursor>> Cursors;
  std::unique_ptr<TCursorQueryManager> Manager;
};

// An inner-join target's condition whose index scan covers more than the
// threshold of its rows (0.75, or JOININDEXTHRESHHOLD / 100) is tested on
// the joined rows instead; the removal gives it back to its table.
TEST_F(QueryWhere, CostlyInnerJoinTargetConditionMovesToTheWhereList) {
  AddIndexedTable(u"a", 40);
  AddIndexedTable(u"b", 40);
  struct TCase {
    const char16_t* Sql;
    bool Moved;
    int32_t RowsOfB;  // after the filters ran, when the condition stayed
  };
  const TCase Cases[] = {
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.k >= 30", false, 10},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.k >= 5", true, 40},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.k >= 15", false, 25},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.k >= 15 JOININDEXTHRESHHOLD 50", true, 40},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.k >= 25 JOININDEXTHRESHHOLD 50", false, 15},
      // A row scan was never an index scan: nothing to give up.
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE b.v >= 5", false, 35},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Sql));
    TCursorQueryManager& M = Prepare(Case.Sql, {u"a", u"b"});
    TORVExprToken* B = TableNamed(u"b");
    ASSERT_EQ(PushedDown(B), 1);
    TORVExprToken* Condition = SlotOf(B, TableRefConditionsSlot)->GetArgument(0);
    M.SetupWhereTableFilters();
    if (Case.Moved) {
      EXPECT_EQ(PushedDown(B), 0);
      ASSERT_EQ(WhereCount(), 1);
      EXPECT_EQ(SlotOf(Query(), QueryWhereSlot)->GetArgument(0), Condition);
      EXPECT_TRUE(Condition->FOptimizeWhere);
      EXPECT_EQ(Condition->FOptimizeWhereSource, B);
      EXPECT_EQ(Condition->FFilterObject, nullptr);
      EXPECT_EQ(QueryFilterCount(u"b"), 0);
    } else {
      EXPECT_EQ(PushedDown(B), 1);
      EXPECT_EQ(WhereCount(), 0);
      EXPECT_FALSE(Condition->FOptimizeWhere);
      EXPECT_NE(Condition->FFilterObject, nullptr);
      EXPECT_EQ(QueryFilterCount(u"b"), 1);
    }
    EXPECT_TRUE(M.ExecuteWhereTableFilters(0, 2, false));
    EXPECT_EQ(RowCount(u"b"), Case.RowsOfB);

    M.RemoveWhereTableFilters();
    EXPECT_EQ(PushedDown(B), 1);
    EXPECT_EQ(SlotOf(B, TableRefConditionsSlot)->GetArgument(0), Condition);
    EXPECT_EQ(WhereCount(), 0);
    EXPECT_FALSE(Condition->FOptimizeWhere);
    EXPECT_EQ(Condition->FFilterObject, nullptr);
    EXPECT_EQ(QueryFilterCount(u"b"), 0);
    // A second round places the condition the same way.
    M.SetupWhereTableFilters();
    EXPECT_EQ(WhereCount(), Case.Moved ? 1 : 0);
    M.RemoveWhereTableFilters();
  }
}

// The driver table's own condition keeps its filter however many rows it
// covers: only inner-join targets give theirs up.
TEST_F(QueryWhere, TheDriversConditionKeepsItsFilter) {
  AddIndexedTable(u"a", 40);
  AddIndexedTable(u"b", 40);
  TCursorQueryManager& M = Prepare(u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE a.k >= 1", {u"a", u"b"});
  M.SetupWhereTableFilters();
  EXPECT_EQ(PushedDown(TableNamed(u"a")), 1);
  EXPECT_EQ(WhereCount(), 0);
  EXPECT_TRUE(M.ExecuteWhereTableFilters(0, 2, false));
  EXPECT_EQ(RowCount(u"a"), 39);
}

// One FROM table: a single static set-up activates every pushed-down
// filter, whatever its optimization type.
TEST_F(QueryWhere, SingleTableActivatesEveryTypeInOneCall) {
  AddIndexedTable(u"a", 40);
  struct TCase {
    const char16_t* Sql;
    int32_t Type;
    int32_t Rows;
  };
  const TCase Cases[] = {
      {u"SELECT id FROM a WHERE v < 10", otNone, 10},
      {u"SELECT id FROM a WHERE k < 10 AND ref = 2", otFull, 1},
      {u"SELECT id FROM a WHERE k BETWEEN 3 AND 12", otFull, 10},
      {u"SELECT id FROM a", -1, 40},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Sql));
    TCursorQueryManager& M = Prepare(Case.Sql, {u"a"});
    EXPECT_TRUE(M.SetupStaticExecution(false));
    TORVExprToken* Conditions = SlotOf(FromTable(0), TableRefConditionsSlot);
    if (Case.Type >= 0) {
      ASSERT_EQ(Count(Conditions), 1);
      auto* Filter = static_cast<TORVLocalFilter*>(Conditions->GetArgument(0)->FFilterObject);
      ASSERT_NE(Filter, nullptr);
      EXPECT_EQ(Filter->GetOptimizeType(), Case.Type);
      EXPECT_TRUE(Filter->GetActive());
    }
    EXPECT_EQ(RowCount(u"a"), Case.Rows);
    // A second execution starts from a clean slate and ends the same.
    EXPECT_TRUE(M.SetupStaticExecution(false));
    EXPECT_EQ(RowCount(u"a"), Case.Rows);
    EXPECT_EQ(QueryFilterCount(u"a"), Case.Type >= 0 ? 1 : 0);
  }
}

// The driver of a three-table join: tables of the given row counts, joined
// as written; the order after the static set-up.
TEST_F(QueryWhere, JoinOrderFollowsRowCountsEstimatesAndOuterJoins) {
  AddIndexedTable(u"a", 40);
  AddIndexedTable(u"b", 16);
  AddIndexedTable(u"c", 24);
  AddIndexedTable(u"e", 40);
  AddIndexedTable(u"s", 4);
  // x has no index on the column b joins it by.
  AddTable(u"x", {u"id", u"n"}, true);
  Fill(u"x", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}});
  struct TCase {
    const char16_t* Sql;
    std::vector<TORVString> Tables;
    std::string Order;
  };
  const TCase Cases[] = {
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref INNER JOIN c ON b.id = c.ref", {u"a", u"b", u"c"}, "bac"},
      {u"SELECT a.id FROM a INNER JOIN e ON a.id = e.ref", {u"a", u"e"}, "ae"},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref INNER JOIN s ON b.id = s.ref", {u"a", u"b", u"s"},
       "sba"},
      {u"SELECT a.id FROM a LEFT OUTER JOIN b ON a.id = b.ref", {u"a", u"b"}, "ab"},
      {u"SELECT a.id FROM a LEFT OUTER JOIN c ON a.id = c.ref INNER JOIN s ON c.id = s.ref", {u"a", u"c", u"s"},
       "acs"},
      {u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref INNER JOIN c ON b.id = c.ref NOJOINOPTIMIZE",
       {u"a", u"b", u"c"}, "abc"},
      // Turned around, b would reach x through a row scan: a worse
      // estimate than x reaching b through b's index.
      {u"SELECT x.id FROM x INNER JOIN b ON x.n = b.ref", {u"x", u"b"}, "xb"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Sql));
    TCursorQueryManager& M = Prepare(Case.Sql, Case.Tables);
    EXPECT_TRUE(M.SetupStaticExecution(false));
    EXPECT_EQ(Order(), Case.Order);
    EXPECT_TRUE(ValidateTablePositions(Query()));
    // Every join that is not a cross join has its filter on its target.
    TORVExprToken* From = SlotOf(Query(), QueryFromSlot);
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      TORVExprToken* Joins = SlotOf(From->GetArgument(I), TableRefJoinsSlot);
      for (int32_t J = 0; J < Count(Joins); ++J) EXPECT_NE(Joins->GetArgument(J)->FFilterObject, nullptr);
    }
    // A later execution keeps the order and replaces the filters.
    EXPECT_TRUE(M.SetupStaticExecution(false));
    EXPECT_EQ(Order(), Case.Order);
    for (const TORVString& Table : Case.Tables) EXPECT_LE(QueryFilterCount(Table), 1) << Text(Table);
  }
}

// Filters of tables whose cursors are gone went with them: removing them
// afterwards only forgets the references, touching no freed filter.
TEST_F(QueryWhere, RemovingFiltersOfFreedCursorsOnlyForgetsThem) {
  AddIndexedTable(u"a", 40);
  AddIndexedTable(u"b", 16);
  TCursorQueryManager& M =
      Prepare(u"SELECT a.id FROM a INNER JOIN b ON a.id = b.ref WHERE a.k > 3 AND b.k < 9", {u"a", u"b"});
  ASSERT_TRUE(M.SetupStaticExecution(false));
  TORVExprToken* Driver = FromTable(0);
  TORVExprToken* Join = SlotOf(Driver, TableRefJoinsSlot)->GetArgument(0);
  TORVExprToken* Target = Join->FTargetToken;
  ASSERT_NE(Join->FFilterObject, nullptr);
  // The joined table's cursor goes first, taking its filters with it.
  const TORVString Gone = Target->FName;
  for (auto& Cursor : Cursors)
    if (Cursor.get() == M.GetTableCursor(Target)) Cursor.reset();
  M.ForgetCursor(Gone);
  M.RemoveJoinTableFilters();
  M.RemoveWhereTableFilters();
  EXPECT_EQ(Join->FFilterObject, nullptr);
  for (TORVExprToken* Table : {Driver, Target}) {
    TORVExprToken* Conditions = SlotOf(Table, TableRefConditionsSlot);
    for (int32_t I = 0; I < Count(Conditions); ++I) EXPECT_EQ(Conditions->GetArgument(I)->FFilterObject, nullptr);
  }
  // The remaining cursor lost its own filter for good.
  EXPECT_EQ(QueryFilterCount(Driver->FName), 0);
  EXPECT_EQ(RowCount(Driver->FName), Driver->FName == u"a" ? 40 : 16);
}

// Conditions left for the joined rows: none, or an emptied clause, pass
// every row; otherwise each must be True, and NULL is not.
TEST_F(QueryWhere, WhereConditionNeedsEveryConditionTrue) {
  AddIndexedTable(u"a", 4);
  struct TCase {
    const char16_t* Sql;
    bool Expected;
  };
  const TCase Cases[] = {
      {u"SELECT id FROM a", true},
      {u"SELECT id FROM a WHERE 1 = 1", true},
      {u"SELECT id FROM a WHERE 1 = 2", false},
      {u"SELECT id FROM a WHERE CAST(NULL AS INTEGER) = 1", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Sql));
    TCursorQueryManager& M = Prepare(Case.Sql, {u"a"});
    // Conditions without columns stay in the WHERE list; move any that
    // went down to the table there, as a join's target gives them up.
    TORVExprToken* Conditions = SlotOf(FromTable(0), TableRefConditionsSlot);
    while (Count(Conditions) > 0) {
      TORVExprToken* Condition = Conditions->GetArgument(0);
      Conditions->DeleteArgument(0);
      WhereClause()->AddArgument(Condition);
    }
    EXPECT_EQ(M.EvaluateWhereCondition(), Case.Expected);
  }
  // An emptied clause is no condition.
  TCursorQueryManager& M = Prepare(u"SELECT id FROM a WHERE 1 = 2", {u"a"});
  TORVExprToken* Where = WhereClause();
  while (Count(Where) > 0) {
    TORVExprToken* Condition = Where->GetArgument(0);
    Where->DeleteArgument(0);
    FreeTokens(Condition);
  }
  EXPECT_TRUE(M.EvaluateWhereCondition());
}

}  // namespace
}  // namespace orv
