/*
 * Compiles whole queries against a fake catalog of small tables and checks what validation leaves:
 * an error text, or a rewritten token tree. The fixture routes one expression's parse, validate
 * and unlock callbacks to a fresh parser and a shared validater; its Compile drives them, releases
 * the catalog reads and turns the outcome into a string. On success the tests inspect the tree
 * through slot helpers, by column names or as SQL text built back from it. The tree stays readable
 * after the unlock, and the tests fetch their token pointers again after each Compile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"
#include "tests/sql/orvsqlcorpus.h"
#include "tests/support/orvsqlfakecatalog.h"
#include "tests/support/orvsqlfakeexpr.h"
#include "tests/support/orvsqltreedump.h"

namespace orv {
namespace {

using namespace orv::test;

// Whole queries over small tables, validated as a view's or a cursor's
// query is: the root of the expression is the query.
class QueryValidationTest : public ::testing::Test {
 protected:
  // The tables share column names on purpose: x is in t, a, b and c, so stars clash and conditions
  // must be qualified. The callbacks capture this, so they work on the fixture's own Validater.
  QueryValidationTest() {
    Catalog.AddDatabase(u"Main");
    Catalog.AddDatabase(u"Other");
    const auto Int = [](const TORVString& Name) { return TORVFakeCatalog::Column(Name, dtInteger); };
    Catalog.AddTable(u"Main", u"t", {Int(u"a"), Int(u"b"), Int(u"x"), Int(u"y")});
    Catalog.AddTable(u"Main", u"t1", {Int(u"a"), Int(u"b")});
    // A CLOB column: UNION refuses it where UNION ALL accepts it.
    TORVColumnDescriptor Notes = TORVFakeCatalog::Column(u"n", dtLargeObject);
    Notes.SubType = stClob;
    Catalog.AddTable(u"Main", u"t2", {Int(u"a"), Notes});
    Catalog.AddTable(u"Main", u"a", {Int(u"x"), Int(u"y"), Int(u"z")});
    Catalog.AddTable(u"Main", u"b", {Int(u"x"), Int(u"y")});
    Catalog.AddTable(u"Main", u"c", {Int(u"x"), Int(u"k")});
    // In the catalog this is an ordinary character column; its 2000 characters are too long for a
    // result row, so a select column made from it turns into a CLOB.
    TORVColumnDescriptor Long = TORVFakeCatalog::Column(u"Long", dtCharacter, 2000);
    Long.SubType = stVarChar;
    Catalog.AddTable(u"Main", u"w", {Long});
    // The one table outside Main, the expression's own database. The tests that expect catalog
    // reads to begin select from it.
    Catalog.AddTable(u"Other", u"u", {Int(u"a"), Int(u"b")});
    Expr.OnParse = [](TORVFakeCatalogExpr& Self) {
      TORVExprParser Parser;
      TORVParseOptions Options{poAllowQueries,        poAllowTableQualifier, poAllowAllColumns,
                               poAllowAggregates,     poAllowParameters,     poAllowSchemaQualifier,
                               poAllowQueryParameters, poAllowInto};
      return ParseQueryWithOptions(Parser, Self, Options);
    };
    // One validater serves both callbacks, so each binds it to the expression again before using
    // it. Validate starts at the root, which here is the query itself.
    Expr.OnValidate = [this](TORVFakeCatalogExpr& Self) {
      Validater.Initialize(&Self);
      Validater.Validate();
    };
    Expr.OnUnlock = [this](TORVFakeCatalogExpr& Self) {
      Validater.Initialize(&Self);
      Validater.Unlock();
    };
  }

  // "" when Sql validates, else the error as the corpus writes it. Every
  // catalog read begun has been ended once the expression is unlocked, as
  // its owner does when it lets the expression go (and the compile does on
  // failure).
  std::string Compile(const std::string& Sql) {
    Expr.SetExpression(Utf8ToString(Sql));
    // Zeroed for each compile, and not again at its end, so a test can still read the counts after
    // Compile returns.
    Expr.BeginReadCount = 0;
    Expr.EndReadCount = 0;
    try {
      Expr.Compile();
      // Validation moves, replaces and adds tokens, so the finished tree is checked here before
      // any test relies on its links.
      if (Expr.FTokens != nullptr) Expr.FTokens->CheckInvariants();
      Expr.Unlock();
      // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
      // used in a function that returns a string.
      EXPECT_EQ(Expr.BeginReadCount, Expr.EndReadCount) << Sql;
      return "";
    } catch (const EORVException& E) {
      // There is no Unlock on this path: a failed compile must have ended its reads itself, and
      // must not count as compiled.
      EXPECT_FALSE(Expr.GetCompiled());
      EXPECT_EQ(Expr.BeginReadCount, Expr.EndReadCount) << Sql;
      return CorpusErrorText(E, "expression");
    }
  }

  TORVExprToken* Query() const { return Expr.FTokens; }
  TORVExprToken* Select() const { return SlotOf(Expr.FTokens, QuerySelectSlot); }
  // Index is the table's place in FROM after validation, which can differ from the text: for "a
  // RIGHT OUTER JOIN b", index 0 is b.
  TORVExprToken* FromTable(int32_t Index) const { return SlotOf(SlotOf(Expr.FTokens, QueryFromSlot), Index); }
  // Writes a subtree back as SQL with quoted names, so b.y = 5 comes out as "b"."y" = 5. This lets
  // a test compare a whole condition in one string.
  TORVString Built(TORVExprToken* Token) { return Expr.Build(Token, false, false, false); }
  // The names of the select columns, hidden ones marked with "~".
  std::string ColumnNames(const TORVExprToken* Query) const {
    // For "SELECT AVG(x) FROM t GROUP BY y" this gives "AVG of x, ~y, ~SUM of x, ~COUNT of x".
    // Hidden columns follow the written ones, so the same string also shows the index at which a
    // test finds each column.
    std::string Result;
    const TORVExprToken* Columns = SlotOf(Query, QuerySelectSlot);
    for (int32_t I = 0; I < Columns->GetNumArguments(); ++I) {
      if (!Result.empty()) Result += ", ";
      if (Columns->GetArgument(I)->FHidden) Result += "~";
      Result += StringToUtf8(Columns->GetArgument(I)->FCorrelationName);
    }
    return Result;
  }

  TORVFakeCatalog Catalog;
  // Declared after Catalog, whose address it takes, so the catalog is built first and outlives the
  // expression.
  TORVFakeCatalogExpr Expr{&Catalog, u"Main"};
  TORVExprValidater Validater;
};

// Aggregates are typed by the function validators; without them an
// aggregate inside an operator cannot be checked.
TEST_F(QueryValidationTest, RulesOnAggregatesGroupingAndMergingReportTheOffendingNode) {
  struct TCase {
    const char* Sql;
    const char* Error;
  };
  // An empty Error means the query must validate. The position is the line and column where the
  // offending node starts: in "SELECT a, SUM(b) FROM t" the a stands at 1:8. For a merged query
  // with too few columns it points into the second SELECT.
  const TCase Cases[] = {
      {"SELECT a, SUM(b) FROM t",
       "!1:8 Invalid expression \"a\" found, GROUP BY clause required for any column references"},
      {"SELECT * FROM t a, t a",
       "!1:20 Invalid expression \"t\" AS \"a\" found, duplicate table or table correlation name found"},
      {"SELECT * FROM t, t", "!1:18 Invalid expression \"t\" found, duplicate table or table correlation name found"},
      {"SELECT a, b FROM t1 UNION SELECT a FROM t2",
       "!1:34 Invalid expression \"a\" found, column counts do not match"},
      {"SELECT a FROM t HAVING a > 1",
       "!1:24 Invalid expression \"a\" > 1 found, GROUP BY clause required for any column references"},
      {"SELECT SUM(b) FROM t ORDER BY 1", "!1:31 Invalid expression 1 found, ORDER BY clause not allowed"},
      // b passes the HAVING rule and becomes a hidden column, which the
      // last aggregate check refuses.
      {"SELECT SUM(a) FROM t HAVING b > 1",
       "!1:29 Invalid expression \"b\" found, GROUP BY clause required for any column references"},
      {"SELECT NULL FROM t",
       "!1:8 Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression"},
      {"SELECT n FROM t2 UNION SELECT n FROM t2",
       "!1:31 Invalid expression \"n\" found, BLOB expressions not allowed"},
      {"SELECT n FROM t2 UNION ALL SELECT n FROM t2", ""},
      {"SELECT a FROM t1 UNION SELECT a FROM t2 ORDER BY a", ""},
      {"SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x INNER JOIN c ON a.x = c.x", ""},
      {"SELECT * FROM a INNER JOIN b ON b.x = c.x, c",
       "!1:33 Invalid expression \"b\".\"x\" = \"c\".\"x\" found, this expression refers to a table or column that is "
       "not in scope yet"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Compile(Case.Sql), Case.Error) << Case.Sql;
}

TEST_F(QueryValidationTest, SelectColumnsAreNamedUniquelyAfterTheirExpressions) {
  ASSERT_EQ(Compile("SELECT 1, 1, a, a FROM t"), "");
  // A column without an alias takes its expression's name, and anything that is not a plain column
  // or an aggregate is "Expression". A name already taken gets a number, counted from 1.
  EXPECT_EQ(ColumnNames(Query()), "Expression, Expression1, a, a1");
  ASSERT_EQ(Compile("SELECT COUNT(*), MAX(b), SUM(a + 1) FROM t"), "");
  EXPECT_EQ(ColumnNames(Query()), "COUNT of ALL, MAX of b, SUM of Expression");
  ASSERT_EQ(Compile("SELECT a AS x, b AS X FROM t"), "");
  // Names are compared without regard to case, so X clashes with x; the number is added to the
  // name as it was written.
  EXPECT_EQ(ColumnNames(Query()), "x, X1");
}

TEST_F(QueryValidationTest, StarsExpandToTheColumnsOfEveryOrOneTable) {
  ASSERT_EQ(Compile("SELECT * FROM a, b"), "");
  // Table a gives x, y, z, and the x and y of b clash with them. With b.* alone nothing clashes,
  // so the names stay as they are.
  EXPECT_EQ(ColumnNames(Query()), "x, y, z, x1, y1");
  ASSERT_EQ(Compile("SELECT b.* FROM a, b"), "");
  EXPECT_EQ(ColumnNames(Query()), "x, y");
  EXPECT_EQ(Compile("SELECT *"), "!1:8 Invalid expression * found, FROM clause required for any column references");
}

TEST_F(QueryValidationTest, AveragesCarryHiddenSumAndCountColumnsAndGroupedItemsBindToColumns) {
  ASSERT_EQ(Compile("SELECT AVG(x) FROM t GROUP BY y"), "");
  EXPECT_EQ(ColumnNames(Query()), "AVG of x, ~y, ~SUM of x, ~COUNT of x");
  // The average keeps its operand and gains two arguments, references to the hidden SUM and COUNT
  // columns at indexes 2 and 3. The hidden y at index 1 comes from GROUP BY, since y is not
  // selected.
  const TORVExprToken* Average = SlotOf(Select()->GetArgument(0), ItemExpressionSlot);
  ASSERT_EQ(Average->GetNumArguments(), 3);
  EXPECT_EQ(Average->GetArgument(1)->FTokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(Average->GetArgument(1)->FSourceToken, Select()->GetArgument(2));
  EXPECT_EQ(Average->GetArgument(2)->FSourceToken, Select()->GetArgument(3));
  const TORVExprToken* Grouped = SlotOf(SlotOf(Query(), QueryGroupBySlot)->GetArgument(0), ItemExpressionSlot);
  EXPECT_EQ(Grouped->FTokenType, ttSELECTCOLUMNREF);
  EXPECT_EQ(Grouped->FSourceToken, Select()->GetArgument(1));
}

// Aggregates inside a larger expression become hidden columns of their own.
TEST_F(QueryValidationTest, AggregatesInsideExpressionsBecomeHiddenColumnsOfTheirOwn) {
  ASSERT_EQ(Compile("SELECT SUM(x) / COUNT(x), y FROM t GROUP BY y"), "");
  EXPECT_EQ(ColumnNames(Query()), "Expression, y, ~SUM of x, ~COUNT of x");
  // Both operands of the division are now references to the hidden columns. Here y is already
  // selected, so GROUP BY binds to that column at index 1 and no second y is added.
  const TORVExprToken* Ratio = SlotOf(Select()->GetArgument(0), ItemExpressionSlot);
  EXPECT_EQ(Ratio->GetLeftToken()->FSourceToken, Select()->GetArgument(2));
  EXPECT_EQ(Ratio->GetRightToken()->FSourceToken, Select()->GetArgument(3));
  EXPECT_EQ(SlotOf(SlotOf(Query(), QueryGroupBySlot)->GetArgument(0), ItemExpressionSlot)->FSourceToken,
            Select()->GetArgument(1));
}

TEST_F(QueryValidationTest, GroupAndOrderListsAreLimitedTo256Items) {
  // Builds a GROUP BY list of exactly Count different items: a itself, then a + 1 up to a + (Count
  // - 1). The error for 257 items stands at the first item, not at the one over the limit.
  auto Grouped = [](int32_t Count) {
    std::string Sql = "SELECT a FROM t GROUP BY a";
    for (int32_t I = 1; I < Count; ++I) Sql += ", a + " + std::to_string(I);
    return Sql;
  };
  EXPECT_EQ(Compile(Grouped(256)), "");
  EXPECT_EQ(Compile(Grouped(257)),
            "!1:26 Invalid expression \"a\" found, the maximum number of GROUP BY columns (256) exceeded");
}

TEST_F(QueryValidationTest, AnInListSubQueryIsOrderedByItsColumnsUnlessItIsOneAggregateRow) {
  ASSERT_EQ(Compile("SELECT a FROM t WHERE a IN (SELECT b FROM t1)"), "");
  // The IN condition concerns only t, so it has moved from WHERE to the conditions of that table.
  // Its right operand is the sub-query, whose added ORDER BY item refers to the sub-query's own
  // select column.
  const TORVExprToken* Inner = SlotOf(SlotOf(FromTable(0), TableRefConditionsSlot)->GetArgument(0), RightOperandSlot);
  ASSERT_EQ(Inner->FTokenType, ttQUERY);
  const TORVExprToken* OrderBy = SlotOf(Inner, QueryOrderBySlot);
  ASSERT_NE(OrderBy, nullptr);
  ASSERT_EQ(OrderBy->GetNumArguments(), 1);
  EXPECT_EQ(SlotOf(OrderBy->GetArgument(0), ItemExpressionSlot)->FSourceToken,
            SlotOf(Inner, QuerySelectSlot)->GetArgument(0));
  // An aggregate without GROUP BY gives a single row, so there is nothing to order and no clause
  // is added.
  ASSERT_EQ(Compile("SELECT a FROM t WHERE a IN (SELECT MAX(b) FROM t1)"), "");
  Inner = SlotOf(SlotOf(FromTable(0), TableRefConditionsSlot)->GetArgument(0), RightOperandSlot);
  EXPECT_EQ(SlotOf(Inner, QueryOrderBySlot), nullptr);
}

// Conditions on t and t1 alternately, ANDed in a balanced tree Height high.
std::string BalancedAnd(int32_t Height, int32_t& Leaf) {
  // Leaf runs through the whole recursion and numbers the conditions from left to right, even ones
  // on t and odd ones on t1. Height 2 gives ((t.a = 0 AND t1.b = 1) AND (t.a = 2 AND t1.b = 3));
  // in general there are 2 to the power Height conditions, half for each table.
  if (Height == 0) {
    const int32_t Number = Leaf++;
    return (Number % 2 == 0 ? "t.a = " : "t1.b = ") + std::to_string(Number);
  }
  // Built in a statement of its own, because the order in which calls inside one + expression run
  // is not fixed, and the right half could otherwise take the lower numbers.
  std::string Left = BalancedAnd(Height - 1, Leaf);
  return "(" + Left + " AND " + BalancedAnd(Height - 1, Leaf) + ")";
}

// The levels of the AND tree above Token's deepest condition, and its
// conditions from left to right.
int32_t AndLevels(const TORVExprToken* Token, std::vector<const TORVExprToken*>& Conditions) {
  // Whatever is not an AND counts as one condition and adds no level: a single condition gives 0,
  // and (p AND q) AND r gives 2.
  if (Token->FTokenType != ttBINARY || Token->FTokenOperator != toAND) {
    Conditions.push_back(Token);
    return 0;
  }
  // The left side is walked before the call of max, whose arguments may be evaluated in either
  // order; Conditions would otherwise not be filled from left to right.
  const int32_t Left = AndLevels(Token->GetLeftToken(), Conditions);
  return 1 + std::max(Left, AndLevels(Token->GetRightToken(), Conditions));
}

// A table's conditions gathered from a WHERE (or from many joins) have no
// bound of their own: however many there are, they fold into an AND no
// deeper than a few levels over their count's logarithm, the walks of
// every later step recurse along it. They keep the order they were
// written in, and a handful folds one AND after another as before.
TEST_F(QueryValidationTest, ATablesGatheredConditionsFoldIntoAnAndOfLogarithmicDepthInTheirOrder) {
  struct TCase {
    int32_t Height;
    int32_t MostLevels;
  };
  // 2, 4 and 32 conditions on each table: a chain, as written;
  // 2048: balanced.
  const TCase Cases[] = {{2, 1}, {3, 3}, {6, 31}, {12, 11}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Height);
    int32_t Leaf = 0;
    ASSERT_EQ(Compile("SELECT t.a FROM t JOIN t1 ON t.a = t1.a WHERE " + BalancedAnd(Case.Height, Leaf)), "");
    // The join's own t.a = t1.a needs both tables, so it stays on the join and is not among these.
    const int32_t Each = Leaf / 2;
    for (int32_t Table = 0; Table < 2; ++Table) {
      const TORVExprToken* Clause = SlotOf(FromTable(Table), TableRefConditionsSlot);
      ASSERT_NE(Clause, nullptr);
      // All conditions of a table are folded into one argument, so the AND tree hangs below a
      // single node.
      ASSERT_EQ(Clause->GetNumArguments(), 1);
      std::vector<const TORVExprToken*> Conditions;
      EXPECT_EQ(AndLevels(Clause->GetArgument(0), Conditions), Case.MostLevels);
      ASSERT_EQ(static_cast<int32_t>(Conditions.size()), Each);
      // Strictly rising text positions prove both that the written order is kept and that no
      // condition appears twice.
      for (size_t I = 1; I < Conditions.size(); ++I) EXPECT_LT(Conditions[I - 1]->FExprPos, Conditions[I]->FExprPos);
    }
  }
}

// A merged query's columns widen the first query's: the result holds the
// values of both.
TEST_F(QueryValidationTest, MergedQueriesWidenTheFirstQuerysColumns) {
  ASSERT_EQ(Compile("SELECT a FROM t1 UNION ALL SELECT CAST(a AS BIGINT) FROM t"), "");
  // The type is read from the first query's column, which was an Integer before the merge.
  EXPECT_EQ(SlotOf(Select(), FirstItemSlot)->FDataType, dtBigInt);
  // A character column too long for a result row is a CLOB, and so is the
  // short one it is merged with.
  ASSERT_EQ(Compile("SELECT 'ab' FROM t1 UNION ALL SELECT Long FROM w"), "");
  EXPECT_EQ(SlotOf(Select(), FirstItemSlot)->FDataType, dtLargeObject);
  EXPECT_EQ(SlotOf(Select(), FirstItemSlot)->FSubType, stClob);
}

TEST_F(QueryValidationTest, ParametersAreListedInTheOrderOfTheText) {
  // The derived table is validated first, the select list next, WHERE
  // last; the list follows the text.
  ASSERT_EQ(Compile("SELECT (SELECT b FROM t1 WHERE a = ?) FROM (SELECT x FROM t WHERE y = ?) d WHERE d.x = ?"), "");
  // Parameters are numbered as they are validated, so the derived table's is Parameter1 and the
  // select list's Parameter2. Sorted by text position the list reads 2, 1, 3. Each takes the
  // Integer type of the column it is compared with.
  EXPECT_EQ(DumpTokens(SlotOf(Query(), QueryParametersSlot)),
            "(CLAUSE (DYNPARAM :op INPUT :name \"Parameter2\" :type 6) (DYNPARAM :op INPUT :name \"Parameter1\" "
            ":type 6) (DYNPARAM :op INPUT :name \"Parameter3\" :type 6))");
}

TEST_F(QueryValidationTest, CorrelatedSubQueriesBindOutwardButDerivedTablesDoNot) {
  // Two levels down, a.z is found in the outermost query: both enclosing
  // sub-queries are correlated, and a condition with a correlated
  // sub-query stays in WHERE.
  ASSERT_EQ(Compile("SELECT * FROM a WHERE a.x IN (SELECT b.x FROM b WHERE b.y IN "
                    "(SELECT c.x FROM c WHERE c.k = a.z))"),
            "");
  const TORVExprToken* In = SlotOf(SlotOf(Query(), QueryWhereSlot), ClauseValueSlot);
  ASSERT_NE(In, nullptr);
  const TORVExprToken* Middle = SlotOf(In, RightOperandSlot);
  ASSERT_EQ(Middle->FTokenType, ttQUERY);
  // The middle query names no outer column itself; it is correlated because the query inside it
  // reaches past it to a.z.
  EXPECT_EQ(Middle->FTokenOperator, toCORRELATED);
  const TORVExprToken* Inner = SlotOf(SlotOf(Middle, QueryWhereSlot), ClauseValueSlot);
  ASSERT_NE(Inner, nullptr);
  ASSERT_EQ(SlotOf(Inner, RightOperandSlot)->FTokenType, ttQUERY);
  EXPECT_EQ(SlotOf(Inner, RightOperandSlot)->FTokenOperator, toCORRELATED);
  // c.k = a.z concerns one table of its own query.
  const TORVExprToken* Innermost = SlotOf(Inner, RightOperandSlot);
  const TORVExprToken* Comparison =
      SlotOf(SlotOf(SlotOf(SlotOf(Innermost, QueryFromSlot), FirstItemSlot), TableRefConditionsSlot), FirstItemSlot);
  ASSERT_NE(Comparison, nullptr);
  // The binding leads to the table token of the outermost FROM, not to a copy inside the
  // sub-query.
  EXPECT_EQ(Comparison->GetRightToken()->FSourceToken, FromTable(0));
  // A derived table does not see the other tables of the FROM it stands in, even those written
  // before it, so a.x is unknown there.
  EXPECT_EQ(Compile("SELECT * FROM a, (SELECT a.x FROM b) d"),
            "!1:26 Expected column name expression but instead found \"a\".\"x\"");
}

TEST_F(QueryValidationTest, ARightOuterJoinBecomesALeftOuterJoinFromTheOtherTable) {
  ASSERT_EQ(Compile("SELECT * FROM a RIGHT OUTER JOIN b ON a.x = b.x"), "");
  // The tables change places along with the join. The condition's sides change too, so a.x = b.x
  // is built as b.x = a.x, with the table the join starts from on the left.
  EXPECT_EQ(FromTable(0)->FName, u"b");
  EXPECT_EQ(FromTable(1)->FName, u"a");
  // A join is stored under the table it starts from, and its FTargetToken points to the table it
  // brings in.
  const TORVExprToken* Join = SlotOf(SlotOf(FromTable(0), TableRefJoinsSlot), FirstItemSlot);
  EXPECT_EQ(Join->FTokenOperator, toLEFTOUTERJOIN);
  EXPECT_EQ(Join->FTargetToken, FromTable(1));
  EXPECT_EQ(Built(Join->GetArgument(0)), u"\"b\".\"x\" = \"a\".\"x\"");
}

TEST_F(QueryValidationTest, SingleTableConditionsMoveToTheirTableUnlessAnOuterJoinNeedsThem) {
  ASSERT_EQ(Compile("SELECT * FROM a JOIN b ON a.x = b.x AND b.y = 5"), "");
  const TORVExprToken* Join = SlotOf(SlotOf(FromTable(0), TableRefJoinsSlot), FirstItemSlot);
  // For an inner join b.y = 5 can filter b before the join, so only the comparison of the two
  // tables remains in ON.
  EXPECT_EQ(Built(Join->GetArgument(0)), u"\"a\".\"x\" = \"b\".\"x\"");
  EXPECT_EQ(Built(SlotOf(FromTable(1), TableRefConditionsSlot)->GetArgument(0)), u"\"b\".\"y\" = 5");

  ASSERT_EQ(Compile("SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x AND b.y = 5"), "");
  Join = SlotOf(SlotOf(FromTable(0), TableRefJoinsSlot), FirstItemSlot);
  EXPECT_EQ(Built(Join->GetArgument(0)), u"\"a\".\"x\" = \"b\".\"x\" AND \"b\".\"y\" = 5");
  // The conditions clause exists but is empty, so the number of arguments is what shows that
  // nothing moved.
  EXPECT_EQ(SlotOf(FromTable(1), TableRefConditionsSlot)->GetNumArguments(), 0);

  // On the target of an outer join a WHERE condition stays.
  ASSERT_EQ(Compile("SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x WHERE b.y = 5 AND 5 = a.y"), "");
  // Filtering b before the join would give rows of a without a match, with NULLs for b, which
  // WHERE is meant to drop. The condition on a, the side whose rows are all kept, may move; 5 =
  // a.y is also turned round to put the column first.
  EXPECT_EQ(Built(SlotOf(SlotOf(Query(), QueryWhereSlot), ClauseValueSlot)), u"\"b\".\"y\" = 5");
  EXPECT_EQ(Built(SlotOf(FromTable(0), TableRefConditionsSlot)->GetArgument(0)), u"\"a\".\"y\" = 5");
}

TEST_F(QueryValidationTest, JoinsLeftWithoutConditionsBecomeCrossJoinsOrGo) {
  ASSERT_EQ(Compile("SELECT * FROM a JOIN b ON b.y = 5"), "");
  const TORVExprToken* Joins = SlotOf(FromTable(0), TableRefJoinsSlot);
  ASSERT_EQ(Joins->GetNumArguments(), 1);
  // The only condition concerned b and moved there. The join must still bring b in, so it stays as
  // a cross join without arguments.
  EXPECT_EQ(Joins->GetArgument(0)->FTokenOperator, toCROSSJOIN);
  EXPECT_EQ(Joins->GetArgument(0)->GetNumArguments(), 0);
}

TEST_F(QueryValidationTest, JoinsStartAtTheLatestTableTheirConditionNeeds) {
  ASSERT_EQ(Compile("SELECT * FROM a, b INNER JOIN c ON a.x = c.x"), "");
  // The condition needs a and c but not b, so the join to c starts at a although b stands just
  // before it. Nothing ties b to another table, so a cross join brings it in, after the inner
  // join.
  const TORVExprToken* Joins = SlotOf(FromTable(0), TableRefJoinsSlot);
  ASSERT_EQ(Joins->GetNumArguments(), 2);
  EXPECT_EQ(Joins->GetArgument(0)->FTokenOperator, toINNERJOIN);
  EXPECT_EQ(Joins->GetArgument(0)->FTargetToken->FName, u"c");
  EXPECT_EQ(Joins->GetArgument(1)->FTokenOperator, toCROSSJOIN);
  EXPECT_EQ(SlotOf(FromTable(1), TableRefJoinsSlot)->GetNumArguments(), 0);
}

TEST_F(QueryValidationTest, WhereConditionsSplitAndFoldIntoParenthesisedAndChains) {
  ASSERT_EQ(Compile("SELECT * FROM a, b WHERE a.x = 1 AND a.y = b.y AND (a.z = 2 OR a.y = 3)"), "");
  // Only the comparison of both tables stays in WHERE. The two conditions on a are folded under a,
  // and the OR keeps its parentheses because AND binds tighter.
  EXPECT_EQ(Built(SlotOf(SlotOf(Query(), QueryWhereSlot), ClauseValueSlot)), u"\"a\".\"y\" = \"b\".\"y\"");
  EXPECT_EQ(Built(SlotOf(FromTable(0), TableRefConditionsSlot)->GetArgument(0)),
            u"\"a\".\"x\" = 1 AND (\"a\".\"z\" = 2 OR \"a\".\"y\" = 3)");
  ASSERT_EQ(Compile("SELECT * FROM a, b WHERE a.x = 1 OR b.y = 2"), "");
  // Neither side of this OR can be applied to its table alone without losing rows the other side
  // accepts, so it stays whole.
  EXPECT_EQ(Built(SlotOf(SlotOf(Query(), QueryWhereSlot), ClauseValueSlot)), u"\"a\".\"x\" = 1 OR \"b\".\"y\" = 2");
  ASSERT_EQ(Compile("SELECT * FROM a, b WHERE b.x = 1 OR b.y = 2 AND 1 = 1"), "");
  // AND binds tighter than OR, so the OR is the root and is not split. 1 = 1 names no table, which
  // leaves b as the only one, and the whole condition moves there.
  EXPECT_EQ(Built(SlotOf(FromTable(1), TableRefConditionsSlot)->GetArgument(0)),
            u"\"b\".\"x\" = 1 OR \"b\".\"y\" = 2 AND 1 = 1");
}

TEST_F(QueryValidationTest, CatalogReadsOfOtherDatabasesEndWhenTheQueryIsReleased) {
  const char* Cases[] = {
      "SELECT a FROM Other.u",
      "SELECT a FROM t WHERE a IN (SELECT a FROM Other.u)",
      "SELECT (SELECT a FROM Other.u) FROM t",
      "SELECT a FROM t GROUP BY a HAVING a IN (SELECT a FROM Other.u)",
      "SELECT a FROM t UNION SELECT a FROM Other.u",
      // Failing after the reads began.
      "SELECT a FROM t1 WHERE a IN (SELECT a FROM Other.u) UNION SELECT a, b FROM t",
      "SELECT a FROM Other.u HAVING a > 1",
  };
  for (const char* Sql : Cases) {
    // The result is ignored because some of these queries are meant to fail. Compile already
    // checks that begun and ended reads match on both paths; the count below shows that reads did
    // begin, so that match is not merely 0 against 0.
    Compile(Sql);
    EXPECT_GT(Expr.BeginReadCount, 0) << Sql;
  }
}

TEST_F(QueryValidationTest, MovedAndFoldedConditionsKeepTheirMeaningInBuiltText) {
  // The OR written without parentheses meets the AND of the folded list.
  ASSERT_EQ(Compile("SELECT a.x FROM a JOIN b ON a.x = b.x AND b.x = 2 WHERE b.y = 5 OR b.x = 1"), "");
  // The WHERE condition and the b.x = 2 from the join both end up under b, and building the query
  // writes them back into one WHERE. Without the added parentheses a row with b.y = 5 and b.x = 3
  // would pass, as AND would bind b.x = 2 to the second half of the OR only.
  EXPECT_EQ(StringToUtf8(Built(Query())),
            "SELECT ALL \"a\".\"x\" AS \"x\" FROM \"a\" INNER JOIN \"b\" ON \"a\".\"x\" = \"b\".\"x\" "
            "WHERE (\"b\".\"y\" = 5 OR \"b\".\"x\" = 1) AND \"b\".\"x\" = 2");
}

TEST_F(QueryValidationTest, CharacterColumnsOfNoLengthGet60AndOverlongOnesBecomeLargeObjects) {
  ASSERT_EQ(Compile("SELECT '', Long FROM w"), "");
  // The empty text has length 0, so its column gets the default of 60.
  EXPECT_EQ(Select()->GetArgument(0)->FLength, 60);
  EXPECT_EQ(Select()->GetArgument(1)->FDataType, dtLargeObject);
  EXPECT_EQ(Select()->GetArgument(1)->FSubType, stClob);
}

TEST_F(QueryValidationTest, IntoParametersTakeTheTypesOfTheSelectColumns) {
  ASSERT_EQ(Compile("SELECT a, Long INTO ?, ? FROM t, w"), "");
  // The second parameter is a CLOB, not a character type: it takes the type the select column has
  // after its own conversion.
  EXPECT_EQ(DumpTokens(SlotOf(Query(), QueryParametersSlot)),
            "(CLAUSE (DYNPARAM :op OUTPUT :name \"Parameter1\" :type 6) (DYNPARAM :op OUTPUT :name \"Parameter2\" "
            ":type 3 :subtype 150))");
  // With two columns and one parameter, the error stands at the parameter, not at the column left
  // over.
  EXPECT_EQ(Compile("SELECT a, b INTO ? FROM t"),
            "!1:18 Invalid expression ? found, the number of SELECT column must match the number of INTO clause "
            "parameters");
}

}  // namespace
}  // namespace orv
