/*
 * Checks what a sub-query's value answers, when it raises an error and when a second run rebuilds
 * its result. Each test but the last compiles an outer query, binds a TORVQueryValue to the
 * nearest query nested in its tree, prepares it and executes it, then looks at the answer, the
 * error or the result cursor. The compiled query kept in the fixture's Queries owns the token, and
 * the token owns the value, so references to either hold until tear-down. The last test has a
 * session evaluator bind the values itself, first without and then with query execution.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcursorcolumns.h"
#include "exec/orvexecvalue.h"
#include "local/orvlocaleval.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/local/orvquerytest.h"

namespace orv {
namespace {

using test::ErrorOf;

// The queries nested in Query's tree, nearest first.
std::vector<TORVExprToken*> NestedQueries(TORVExprToken* Query) {
  // The tree is walked one level at a time, so a query nested in a sub-query comes after the
  // sub-query that holds it.
  std::vector<TORVExprToken*> Found;
  std::vector<TORVExprToken*> Level{Query};
  while (!Level.empty()) {
    std::vector<TORVExprToken*> Next;
    for (TORVExprToken* Token : Level) {
      // Children are queued without a check, so absent left, right and argument tokens are dropped
      // here.
      if (Token == nullptr) continue;
      // The starting query is itself a ttQUERY token and must not count as nested. A query that is
      // found is still descended into.
      if (Token != Query && Token->FTokenType == ttQUERY) Found.push_back(Token);
      Next.push_back(Token->GetLeftToken());
      Next.push_back(Token->GetRightToken());
      for (int32_t Index = 0; Index < Token->GetNumArguments(); ++Index) Next.push_back(Token->GetArgument(Index));
    }
    Level = std::move(Next);
  }
  return Found;
}

// Gives nullptr when nothing is nested, which the callers check for.
TORVExprToken* InnerQuery(TORVExprToken* Query) {
  std::vector<TORVExprToken*> Found = NestedQueries(Query);
  return Found.empty() ? nullptr : Found.front();
}

// Sub-queries run through query execution over the session's database.
class QueryValueTest : public test::LocalQueryTest {
 protected:
  // The sub-query of Text bound to its value, prepared.
  TORVQueryValue& SubQueryValue(const TORVString& Text) {
    // Compile appends the outer query to Queries, so a test can reach it as Queries.back() right
    // after this call.
    test::TCompiledQuery& Outer = Compile(Text);
    TORVExprToken* Inner = InnerQuery(Outer.Query());
    EXPECT_NE(Inner, nullptr);
    auto Made = std::make_unique<TORVQueryValue>(Evaluator.get(), &Evaluator->GetExprEvaluator(), Inner);
    // The reference is taken before the pointer moves into the token; the move changes the owner,
    // not the object's address.
    TORVQueryValue& Value = *Made;
    // Bound before the outer query prepares, which then finds it.
    Inner->FValue = std::move(Made);
    Value.Prepare();
    return Value;
  }

  static std::string Text(TORVValue& Value) {
    return Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString());
  }

  // Sets b of the row whose a is A.
  void UpdateB(int32_t A, int32_t B) {
    // The change goes through a cursor of its own, apart from the one that holds the sub-query's
    // result.
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      // a is the primary key, so the first match is the only one and the scan can stop after its
      // update.
      if (Row->GetValues()->GetItems(1)->GetAsInteger() != A) continue;
      Row->GetValues()->GetItems(2)->SetAsInteger(B);
      Cursor->Update(*Row);
      return;
    }
    FAIL() << "no row " << A;
  }
};

// The same two-row sub-query stands in five places. Compared with = or shown as a select item it
// must give a single value, so Execute raises; under IN, NOT IN and EXISTS both rows are
// legitimate and stay in the result.
TEST_F(QueryValueTest, SeveralRowsRaiseOnlyWhereASingleValueIsRead) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  struct TCase {
    const char16_t* Text;
    const char* Error;  // nullptr: the result keeps both rows
  } Cases[] = {
      {u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u)",
       "1011 An error occurred with the query (SELECT ALL \"b\" AS \"b\" FROM \"t\" AS \"u\") (A scalar query can only "
       "return a single value)"},
      {u"SELECT a, (SELECT b FROM t AS u) FROM t",
       "1011 An error occurred with the query (SELECT ALL \"b\" AS \"b\" FROM \"t\" AS \"u\") (A scalar query can only "
       "return a single value)"},
      {u"SELECT a FROM t WHERE b IN (SELECT b FROM t AS u)", nullptr},
      {u"SELECT a FROM t WHERE b NOT IN (SELECT b FROM t AS u)", nullptr},
      {u"SELECT a FROM t WHERE EXISTS (SELECT b FROM t AS u)", nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    TORVQueryValue& Value = SubQueryValue(Case.Text);
    if (Case.Error != nullptr) {
      EXPECT_EQ(ErrorOf([&] { Value.Execute(); }), Case.Error);
      // A failed run leaves neither a cursor nor a counted reference to one behind.
      EXPECT_EQ(Value.FResultCursor, nullptr);
      EXPECT_EQ(Value.GetQueryManager()->GetNumResultCursorReferences(), 0);
    } else {
      Value.Execute();
      ASSERT_NE(Value.FResultCursor, nullptr);
      EXPECT_EQ(Value.FResultCursor->GetRowCount(), 2);
    }
  }
}

// NULL has two sources here: the row a = 3 holds a NULL b, while a = 9 matches no row at all. The
// last case swaps the columns, so b = 10 answers the key 1.
TEST_F(QueryValueTest, ScalarSubQueryAnswersItsRowsFirstColumnOrNull) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, std::nullopt}});
  struct TCase {
    const char16_t* Text;
    std::string Value;
  } Cases[] = {
      {u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u WHERE a = 2)", "20"},
      {u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u WHERE a = 3)", "NULL"},
      {u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u WHERE a = 9)", "NULL"},
      {u"SELECT a FROM t WHERE b = (SELECT a FROM t AS u WHERE b = 10)", "1"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    TORVQueryValue& Value = SubQueryValue(Case.Text);
    Value.Execute();
    EXPECT_EQ(Text(Value), Case.Value);
    // Run again over unchanged tables: the same cursor, the same answer.
    TORVCursor* First = Value.FResultCursor;
    Value.Execute();
    EXPECT_EQ(Value.FResultCursor, First);
    EXPECT_EQ(Text(Value), Case.Value);
  }
}

TEST_F(QueryValueTest, SubQueryRunAgainSeesAChangedTable) {
  InsertRows(*Database, {{1, 10}, {2, 20}});
  TORVQueryValue& Value = SubQueryValue(u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u WHERE a = 2)");
  Value.Execute();
  EXPECT_EQ(Text(Value), "20");
  // The value is not told of this change; the next Execute has to notice it by itself and answer
  // 77 instead of 20.
  UpdateB(2, 77);
  Value.Execute();
  EXPECT_EQ(Text(Value), "77");
  // Initialize lets a once-per-execution query build again.
  Value.Initialize();
  // A count of zero shows that the manager regards the query as not yet run. The table has not
  // changed since, so the run that follows answers 77 again.
  EXPECT_EQ(Value.GetQueryManager()->GetExecutionCount(), 0);
  Value.Execute();
  EXPECT_EQ(Text(Value), "77");
}

TEST_F(QueryValueTest, InSearchComparesOnlyTheVisibleItems) {
  InsertRows(*Database, {{1, 10}, {2, 20}});
  // Ordering by an item it does not show adds that item, hidden.
  TORVQueryValue& Value = SubQueryValue(u"SELECT a FROM t WHERE b IN (SELECT b FROM t AS u ORDER BY a)");
  // The select list now holds two items, the visible b and the hidden a that ORDER BY brought in.
  TORVExprToken* Select = SlotOf(Value.GetToken(), QuerySelectSlot);
  ASSERT_EQ(Select->GetNumArguments(), 2);
  ASSERT_TRUE(Select->GetArgument(1)->FHidden);
  Value.Execute();
  Value.CreateSubQuerySearch();
  ASSERT_NE(Value.FSubQueryColumns, nullptr);
  ASSERT_EQ(Value.FSubQueryColumns->GetCount(), 1);
  EXPECT_EQ(StringToUtf8(Value.FSubQueryColumns->GetCursorColumn(0)->GetSourceColumn()->GetName()), "b");
  ASSERT_EQ(Value.FSubQueryValues->GetCount(), 1);
  struct TCase {
    int32_t Searched;
    bool Found;
  } Cases[] = {{20, true}, {10, true}, {2, false}, {1, false}};
  // 20 and 10 are values of b and are found. 2 and 1 occur only in the hidden a, so finding them
  // would mean that the search compared the wrong column.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Searched);
    Value.FSubQueryValues->GetItems(0)->SetAsInteger(Case.Searched);
    EXPECT_EQ(Value.FResultCursor->Locate(*Value.FSubQueryColumns, *Value.FSubQueryValues, 0, false), Case.Found);
  }
}

// MAX(b) over an untouched table keeps its result. MIN(b) is rebuilt because row 1 drops from 10
// to 5. The correlated query is rebuilt although nothing changed, since its answer depends on the
// outer row: with t on a = 1 it gives 10 both times.
TEST_F(QueryValueTest, RebuildsOnlyWhatAChangeOrAnOuterRowCanAlter) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 30}});
  struct TCase {
    const char16_t* Text;
    bool ChangeTable;          // b of row 1 set to 5 between the runs
    std::string First, Second; // the scalar answers
    bool RebuiltAgain;
  } Cases[] = {
      {u"SELECT a FROM t WHERE b = (SELECT MAX(b) FROM t AS u)", false, "30", "30", false},
      {u"SELECT a FROM t WHERE b = (SELECT MIN(b) FROM t AS u)", true, "10", "5", true},
      {u"SELECT a FROM t WHERE b = (SELECT MAX(u.b) FROM t AS u WHERE u.a = t.a)", false, "10", "10", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    // The cases share one table and the second leaves b of row 1 at 5, so 10 is put back before
    // each case; the third case expects to read it.
    UpdateB(1, 10);
    TORVQueryValue* Value = &SubQueryValue(Case.Text);
    // SubQueryValue returns only the inner value; the outer query it compiled is the newest entry
    // in Queries.
    test::TCompiledQuery& Outer = *Queries.back();
    // The outer table's cursor stands on its first row for a correlated
    // reference.
    Outer.Manager->Prepare();
    Value->Execute();
    EXPECT_TRUE(Value->GetRebuilt());
    EXPECT_EQ(Text(*Value), Case.First);
    // Made between the two runs, so GetRebuilt after the second one tells whether the change was
    // noticed.
    if (Case.ChangeTable) UpdateB(1, 5);
    Value->Execute();
    EXPECT_EQ(Value->GetRebuilt(), Case.RebuiltAgain);
    EXPECT_EQ(Text(*Value), Case.Second);
    Outer.Manager->Reset();
  }
}

// For the UNION the nearest nested query is the one merged in, which gets a plain
// TORVQueryManagerValue; the parenthesized sub-query gets the derived TORVQueryValue.
TEST_F(QueryValueTest, SessionEvaluatorBindsQueryValuesOnlyWithQueryExecution) {
  TORVLocalExprEvaluator Session(CharacterSetUnicode);
  test::TCompiledQuery& Merged = Compile(u"SELECT a FROM t UNION SELECT b FROM t");
  test::TCompiledQuery& Scalar = Compile(u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u)");
  struct TCase {
    const char* Name;
    TORVExprToken* Token;
    bool SubQuery;
  } Cases[] = {
      {"merged query", InnerQuery(Merged.Query()), false},
      {"sub-query", InnerQuery(Scalar.Query()), true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_NE(Case.Token, nullptr);
    // Without query execution no value is bound that could not run.
    Session.SetExecution(nullptr);
    EXPECT_NE(ErrorOf([&] { Session.GetValue(Case.Token); }), "no error");
    // The refused attempt must leave the token unbound, so that the next GetValue starts without a
    // value.
    EXPECT_EQ(Case.Token->FValue, nullptr);
    Session.SetExecution(Evaluator.get());
    Session.GetValue(Case.Token);
    auto* Value = dynamic_cast<TORVQueryManagerValue*>(Case.Token->FValue.get());
    ASSERT_NE(Value, nullptr);
    // The first cast accepts both kinds, so this second one is what tells a sub-query's value from
    // a merged query's.
    EXPECT_EQ(dynamic_cast<TORVQueryValue*>(Value) != nullptr, Case.SubQuery);
    ASSERT_NE(Value->GetQueryManager(), nullptr);
    EXPECT_TRUE(Value->GetQueryManager()->GetWantLiveResult());
    // The tokens live in Queries until tear-down, but Session ends with this test. Dropping the
    // value here keeps it from outliving the evaluator that made it.
    Case.Token->FValue.reset();
  }
}

}  // namespace
}  // namespace orv
