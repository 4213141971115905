#include "sql/orvcompiledexpr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "core/orvstream.h"
#include "base/orvutf8.h"
#include "sql/orvtokenslots.h"
#include "tests/support/orvsqlfakecatalog.h"
#include "tests/support/orvsqlfakeexpr.h"
#include "tests/support/orvsqlroundtrip.h"
#include "tests/support/orvsqltreedump.h"

namespace orv {
namespace {

using test::DumpTokens;
using test::ReadTokens;
using test::TORVFakeCatalog;
using test::TORVFakeCatalogExpr;
using test::TORVTree;

// Each test gets a fresh fixture, so the counters checked below start from zero every time.
class CompiledExprTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the database is added only once Expr already
  // exists.
  CompiledExprTest() { Catalog.AddDatabase(u"Main"); }

  // Expr is handed the address of Catalog, so Catalog must stay declared first: it is then built
  // before Expr and destroyed after it.
  TORVFakeCatalog Catalog;
  TORVFakeCatalogExpr Expr{&Catalog, u"Main"};
};

// One compile parses, validates and reports completion once each, and the kept tree dumps back to
// the text it came from.
TEST_F(CompiledExprTest, CompileParsesValidatesAndKeepsTheTree) {
  Expr.SetExpression(u"(BINARY :op OR (CONST :text \"1\") (CONST :text \"2\"))");
  EXPECT_FALSE(Expr.GetCompiled());
  Expr.Compile();
  EXPECT_TRUE(Expr.GetCompiled());
  ASSERT_NE(Expr.FTokens, nullptr);
  EXPECT_EQ(DumpTokens(Expr.FTokens), "(BINARY :op OR (CONST :text \"1\") (CONST :text \"2\"))");
  EXPECT_EQ(Expr.ParseCount, 1);
  EXPECT_EQ(Expr.ValidateCount, 1);
  EXPECT_EQ(Expr.CompiledCount, 1);

  // Compiling an already compiled expression does no work, so the parse count stays at 1 until the
  // tree is dropped.
  Expr.Compile();
  EXPECT_EQ(Expr.ParseCount, 1);
  Expr.Decompile();
  EXPECT_FALSE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.DecompiledCount, 1);
}

TEST_F(CompiledExprTest, FailedValidationRaises700FreesTheTreeAndStaysUncompiled) {
  Expr.SetExpression(u"(BINARY :op AND (COLUMNREF :name \"x\") (CONST))");
  Expr.OnValidate = [](TORVFakeCatalogExpr& Self) {
    Self.ExpressionError(u"Invalid expression x found, no such column", 2, 5);
  };
  try {
    Expr.Compile();
    FAIL() << "the compile succeeded";
  } catch (const EORVException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 700);
    EXPECT_EQ(Error.ErrorMsg(),
              u"An error was found in the expression at line 2 and column 5 "
              u"(Invalid expression x found, no such column)");
    EXPECT_EQ(Error.ErrorLine(), 2);
    EXPECT_EQ(Error.ErrorColumn(), 5);
  }
  // The partial tree is gone (the sanitizer reports a leak otherwise), its
  // nodes were unbound, and the validater's locks released.
  EXPECT_FALSE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  // Three nodes: the BINARY and its two operands, COLUMNREF and CONST.
  EXPECT_EQ(Expr.Unbound.size(), 3u);
  EXPECT_EQ(Expr.UnlockCount, 1);
  EXPECT_EQ(Expr.CompiledCount, 0);

  // The next use parses again.
  Expr.OnValidate = nullptr;
  Expr.Compile();
  EXPECT_TRUE(Expr.GetCompiled());
  // The failed compile counted one parse and the repeated one the second.
  EXPECT_EQ(Expr.ParseCount, 2);
}

TEST_F(CompiledExprTest, SyntaxErrorsReportTheirPositionOrTheEmbeddingOne) {
  struct TCase {
    int32_t StartLine;
    int32_t StartColumn;
    int32_t Line;
    int32_t Column;
  };
  // The reader fails at the "]" on line 2, column 5.
  const TCase Cases[] = {{0, 0, 2, 5}, {10, 0, 10, 5}, {0, 7, 2, 7}, {10, 7, 10, 7}};
  for (const TCase& Case : Cases) {
    TORVFakeCatalogExpr Embedded(&Catalog, u"Main");
    // The type name ends up in the message, which then speaks of "the view" and not of "the
    // expression".
    Embedded.SetTypeName(u"view");
    Embedded.FStartLine = Case.StartLine;
    Embedded.FStartColumn = Case.StartColumn;
    Embedded.SetExpression(u"(CLAUSE\n    ])");
    try {
      Embedded.Compile();
      FAIL() << "the compile succeeded";
    } catch (const EORVException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 700);
      EXPECT_EQ(Error.ErrorLine(), Case.Line);
      EXPECT_EQ(Error.ErrorColumn(), Case.Column);
      EXPECT_EQ(Error.ErrorMsg(), FormatString(u"An error was found in the view at line %s and column %s "
                                               u"(Expected ( but instead found ])",
                                               {Utf8ToString(std::to_string(Case.Line)),
                                                Utf8ToString(std::to_string(Case.Column))}));
    }
    EXPECT_FALSE(Embedded.GetCompiled());
    EXPECT_EQ(Embedded.FTokens, nullptr);
  }
}

// A parse may give no tree at all. The expression still counts as compiled, so code that uses
// FTokens cannot rely on GetCompiled alone to know that there is a tree.
TEST_F(CompiledExprTest, ParseGivingNoTreeCompilesWithoutValidating) {
  Expr.SetExpression(u"");
  Expr.Compile();
  EXPECT_TRUE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.ValidateCount, 0);
  EXPECT_EQ(Expr.CompiledCount, 0);
}

TEST_F(CompiledExprTest, ACompileTriggeredFromInsideACompileDoesNothing) {
  Expr.SetExpression(u"(CONST)");
  Expr.OnValidate = [](TORVFakeCatalogExpr& Self) {
    Self.Decompile();
    Self.Compile();
  };
  Expr.Compile();
  EXPECT_TRUE(Expr.GetCompiled());
  EXPECT_EQ(Expr.ParseCount, 1);
  EXPECT_EQ(Expr.DecompiledCount, 0);
}

TEST_F(CompiledExprTest, NewTextDecompilesSameTextKeepsTheTree) {
  Expr.SetExpression(u"(CONST :text \"a\")");
  Expr.Compile();
  // The address is kept, and not a dump, because an equal tree parsed anew would pass a comparison
  // by content.
  TORVExprToken* Tree = Expr.FTokens;
  Expr.SetExpression(u"(CONST :text \"a\")");
  EXPECT_TRUE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, Tree);
  // Only the first SetExpression changed anything, so setting the same text again reports no
  // change.
  EXPECT_EQ(Expr.ChangedCount, 1);

  TORVFakeCatalogExpr Before(&Catalog, u"Main");
  Before.SetExpression(Expr.GetExpression());
  // SetExpression compares exactly, so a change of letter case alone is enough to drop the tree,
  // although Compare below treats both texts as equal.
  Expr.SetExpression(u"(const :TEXT \"A\")");
  EXPECT_FALSE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.GetExpressionLength(), 17);
  // Only letter case differs: Compare sees the same expression.
  EXPECT_TRUE(Expr.Compare(&Before));
}

// Blanks and CR LF pairs at the end of either text are ignored, and so is letter case. A leading
// blank counts as a difference, and so does a lone line feed at the end.
TEST_F(CompiledExprTest, CompareIgnoresTrailingBlanksAndLineBreaks) {
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    bool Equal;
  };
  const TCase Cases[] = {
      {u"SELECT a FROM t", u"select A from T", true},
      {u"SELECT a FROM t", u"SELECT a FROM t   \r\n\r\n", true},
      {u"SELECT a FROM t  \r\n  \r\n ", u"SELECT a FROM t", true},
      {u"SELECT a FROM t\n", u"SELECT a FROM t", false},
      {u"SELECT a FROM t", u" SELECT a FROM t", false},
      {u"SELECT a FROM t", u"SELECT a FROM u", false},
  };
  for (const TCase& Case : Cases) {
    TORVCompiledExpr A;
    TORVCompiledExpr B;
    A.SetExpression(Case.A);
    B.SetExpression(Case.B);
    EXPECT_EQ(A.Compare(&B), Case.Equal) << StringToUtf8(Case.A) << " / " << StringToUtf8(Case.B);
  }
}

TEST_F(CompiledExprTest, SaveWritesTheTextAndLoadKeepsATreeOfTheSameText) {
  Expr.SetExpression(u"(CONST :text \"a\")");
  Expr.Compile();
  TORVMemoryStream Stream(1);
  Expr.Save(Stream);

  TORVFakeCatalogExpr Loaded(&Catalog, u"Main");
  // Save leaves the stream behind the written text, so it is rewound before each Load.
  Stream.SetPosition(0);
  Loaded.Load(Stream);
  EXPECT_EQ(Loaded.GetExpression(), Expr.GetExpression());
  EXPECT_EQ(Loaded.GetExpressionLength(), Expr.GetExpressionLength());
  // Loading replaces the text without reporting a change, unlike SetExpression.
  EXPECT_EQ(Loaded.ChangedCount, 0);

  // Loading the text that the expression already holds keeps the very same tree; loading another
  // text, as further down, drops it.
  TORVExprToken* Tree = Expr.FTokens;
  Stream.SetPosition(0);
  Expr.Load(Stream);
  EXPECT_TRUE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, Tree);

  TORVMemoryStream Other(1);
  TORVFakeCatalogExpr Different(&Catalog, u"Main");
  Different.SetExpression(u"(CONST :text \"b\")");
  Different.Save(Other);
  Other.SetPosition(0);
  Expr.Load(Other);
  EXPECT_FALSE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.GetExpression(), u"(CONST :text \"b\")");
  // The single change is still the SetExpression at the top; neither Load added to it.
  EXPECT_EQ(Expr.ChangedCount, 1);
}

// The text is taken from the parent of the given token: the ADD node has none of its own, so "a +
// 1", five characters long, comes from the select column above it.
TEST_F(CompiledExprTest, SetTokensTakesACopyAndTheTextOfItsParent) {
  TORVTree Select(ReadTokens(u"(SELECTCOLUMN :text \"a + 1\" (BINARY :op ADD (COLUMNREF :name \"a\") (CONST)))"));
  TORVExprToken* Value = Select->GetArgument(0);
  Expr.SetTokens(Value);
  EXPECT_TRUE(Expr.GetCompiled());
  EXPECT_EQ(Expr.GetExpression(), u"a + 1");
  EXPECT_EQ(Expr.GetExpressionLength(), 5);
  ASSERT_NE(Expr.FTokens, nullptr);
  // The expression holds a copy, so the caller's tree stays with the caller and both can be freed
  // independently.
  EXPECT_NE(Expr.FTokens, Value);
  EXPECT_TRUE(CompareTokens(Expr.FTokens, Value));
  EXPECT_EQ(Expr.ChangedCount, 0);

  // The select column is the root and has no parent. Its own text is not used, and the expression
  // is compiled with an empty one.
  Expr.SetTokens(Select.get());
  EXPECT_EQ(Expr.GetExpression(), u"");
  EXPECT_TRUE(Expr.GetCompiled());

  Expr.SetTokens(nullptr);
  EXPECT_FALSE(Expr.GetCompiled());
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.GetExpressionLength(), 0);
}

// The walk is post-order and skips nil arguments: "a" first, then the arguments "b" and "c" before
// their function "f", and the root last. An unbind can therefore still rely on the parent of its
// token.
TEST_F(CompiledExprTest, ClearUnbindsChildrenBeforeTheirParent) {
  Expr.SetExpression(
      u"(BINARY :op EQ (COLUMNREF :name \"a\") (FUNCREF :name \"f\" (CONST :name \"b\") nil (CONST :name \"c\")))");
  Expr.Compile();
  std::vector<std::string> Order;
  Expr.OnUnbind = [&Order](TORVExprToken* Token) {
    // Tokens without a name are recorded by their type, which is how the root appears as "BINARY".
    Order.push_back(Token->FName.empty() ? test::TokenTypeName(Token->FTokenType) : StringToUtf8(Token->FName));
  };
  Expr.Clear();
  EXPECT_EQ(Order, (std::vector<std::string>{"a", "b", "c", "f", "BINARY"}));
  EXPECT_EQ(Expr.FTokens, nullptr);
}

// Every unbind throws, yet all four nodes, the FUNCREF and its three arguments, are visited and
// freed before an error reaches the caller.
TEST_F(CompiledExprTest, AFailingUnbindStillFreesTheWholeTree) {
  Expr.SetExpression(u"(FUNCREF (CONST) (CONST) (CONST))");
  Expr.Compile();
  int32_t Calls = 0;
  Expr.OnUnbind = [&Calls](TORVExprToken*) {
    ++Calls;
    throw EORVException(700, u"unbind failed");
  };
  EXPECT_THROW(Expr.Clear(), EORVException);
  EXPECT_EQ(Calls, 4);
  EXPECT_EQ(Expr.FTokens, nullptr);
  // The hook refers to the local Calls, and the fixture's expression outlives this body, so the
  // hook is removed before the counter goes away.
  Expr.OnUnbind = nullptr;
}

// A walk that recursed once per level could exhaust the stack at this depth. The copy made by
// SetTokens, FreeTokens and Clear all have to cope with it.
TEST_F(CompiledExprTest, ClearOfADeepTreeUnbindsEveryNode) {
  constexpr int32_t Depth = 100000;
  TORVExprToken* Root = new TORVExprToken();
  for (int32_t I = 0; I < Depth; ++I) {
    auto* Node = new TORVExprToken();
    Node->FTokenType = ttUNARY;
    Node->FTokenOperator = toNOT;
    // Each new NOT takes the tree so far as its operand, giving 100000 operators over one leaf and
    // so Depth + 1 nodes.
    Node->SetLeftToken(Root);
    Root = Node;
  }
  Expr.SetTokens(Root);
  // SetTokens made a copy, so the original chain is still owned here.
  FreeTokens(Root);
  Expr.Clear();
  EXPECT_EQ(Expr.Unbound.size(), static_cast<size_t>(Depth + 1));
}

TEST_F(CompiledExprTest, AssignTakesTheCompiledStateOnlyWithReferences) {
  Expr.SetExpression(u"(CONST :text \"a\")");
  Expr.Compile();

  TORVFakeCatalogExpr WithReferences(&Catalog, u"Main");
  WithReferences.Assign(&Expr, true);
  EXPECT_TRUE(WithReferences.GetCompiled());
  EXPECT_EQ(WithReferences.GetExpression(), Expr.GetExpression());
  ASSERT_NE(WithReferences.FTokens, nullptr);
  EXPECT_NE(WithReferences.FTokens, Expr.FTokens);
  EXPECT_TRUE(CompareTokens(WithReferences.FTokens, Expr.FTokens));

  TORVFakeCatalogExpr Plain(&Catalog, u"Main");
  // The target starts out compiled with another text, which shows that Assign without references
  // also discards the tree it had.
  Plain.SetExpression(u"(CONST :text \"old\")");
  Plain.Compile();
  Plain.Assign(&Expr, false);
  EXPECT_FALSE(Plain.GetCompiled());
  EXPECT_EQ(Plain.FTokens, nullptr);
  EXPECT_EQ(Plain.GetExpression(), Expr.GetExpression());
  Plain.Compile();
  EXPECT_EQ(DumpTokens(Plain.FTokens), "(CONST :text \"a\")");
}

TEST(CompiledExprBase, CallbacksAnswerNothingKnownAndTheFirstFromTable) {
  TORVCompiledExpr Expr;
  EXPECT_EQ(Expr.GetTypeName(), u"expression");
  EXPECT_EQ(Expr.FLineTerm, u';');
  Expr.SetTokens(nullptr);
  TORVTree Query(ReadTokens(
      u"(QUERY (CLAUSE) (CLAUSE) (CLAUSE :op ALL (SELECTCOLUMN (COLUMNREF :name \"a\"))) nil nil nil"
      u" (CLAUSE (TABLEREF :name \"t\" :source \"S\" :db \"D\") (TABLEREF :name \"u\"))"
      u" (CLAUSE (FUNCREF (COLUMNREF :name \"b\") (SELECTCOLUMNREF))) nil nil nil nil)"));
  TORVExprToken* Column = Query->GetArgument(QueryWhereSlot)->GetArgument(0)->GetArgument(0);
  TORVExprToken* NotAColumn = Query->GetArgument(QueryWhereSlot)->GetArgument(0)->GetArgument(1);
  // The name starts filled so that the checks can tell a call that empties it from one that leaves
  // it alone.
  TORVString Name = u"stale";
  Expr.DefaultDatabaseName(Column, Name);
  EXPECT_EQ(Name, u"D");
  // A token that is not a column reference gets no default database, though the schema is still
  // given for it below. The names come from the first FROM table, "t", never from "u".
  Expr.DefaultDatabaseName(NotAColumn, Name);
  EXPECT_EQ(Name, u"");
  Expr.DefaultSchemaName(NotAColumn, Name);
  EXPECT_EQ(Name, u"S");
  Expr.DefaultTableName(Column, Name);
  EXPECT_EQ(Name, u"t");
  // The query node itself gets no default table name, unlike the column inside its WHERE clause.
  Expr.DefaultTableName(Query.get(), Name);
  EXPECT_EQ(Name, u"");

  EXPECT_EQ(Expr.GetFunctionParamToken(u"f", 0), nullptr);
  EXPECT_FALSE(Expr.ColumnExists(Query->GetArgument(QueryFromSlot)->GetArgument(0), Column));
  EXPECT_FALSE(Expr.TextIndexExists(Column));
  EXPECT_EQ(Expr.GetRowSize(), 0);
  EXPECT_EQ(Expr.GetRowCount(), 0);
  EXPECT_EQ(Expr.Build(nullptr, false, false, false), u"");

  // The operator is set first so that its reset to toNONE can be seen.
  Column->FTokenOperator = toDESC;
  Expr.CheckForRowColumn(Column);
  EXPECT_EQ(Column->FTokenOperator, toNONE);

  // Every field is given a value other than its cleared one, so a field that SetOptimization
  // missed would show.
  TORVExprToken Condition;
  Condition.FOptimizeType = 2;
  Condition.FOptimizeCount = 5;
  Condition.FOptimizeCost = 9;
  Condition.FOptimizeName = u"t.i";
  Condition.FOptimizeHintName = u"a";
  Expr.SetOptimization(&Condition);
  EXPECT_EQ(Condition.FOptimizeType, 0);
  EXPECT_EQ(Condition.FOptimizeCount, 0);
  EXPECT_EQ(Condition.FOptimizeCost, 0);
  EXPECT_EQ(Condition.FOptimizeName, u"");
  EXPECT_EQ(Condition.FOptimizeHintName, u"");
}

TEST(CompiledExprBase, LinkedColumnsAreThoseBoundToAnotherTable) {
  TORVExprToken Target;
  TORVExprToken Other;
  TORVCompiledExpr Expr;
  TORVTree Tree(ReadTokens(
      u"(BINARY :op AND (BINARY :op EQ (COLUMNREF :name \"own\") (COLUMNREF :name \"other\"))"
      u" (EXTBINARY :op IN (LINKEDCOLUMNREF :name \"was\") (FUNCREF (COLUMNREF :name \"unbound\"))))"));
  Expr.SetTokens(Tree.get());
  // The nodes are taken from the expression's own copy; binding those of Tree would have no effect
  // on it.
  TORVExprToken* Eq = Expr.FTokens->GetLeftToken();
  TORVExprToken* In = Expr.FTokens->GetRightToken();
  Eq->GetLeftToken()->FSourceToken = &Target;
  Eq->GetRightToken()->FSourceToken = &Other;
  In->GetArgument(0)->FSourceToken = &Target;
  TORVExprToken* Unbound = In->GetArgument(1)->GetArgument(0);

  // Columns bound to the target are plain, even one that was linked before; those bound to another
  // table become linked; an unbound one stays as it is.
  Expr.SetupLinkedColumns(&Target);
  EXPECT_EQ(Eq->GetLeftToken()->FTokenType, ttCOLUMNREF);
  EXPECT_EQ(Eq->GetRightToken()->FTokenType, ttLINKEDCOLUMNREF);
  EXPECT_EQ(In->GetArgument(0)->FTokenType, ttCOLUMNREF);
  EXPECT_EQ(Unbound->FTokenType, ttCOLUMNREF);

  // Without a target no column counts as linked, so the one bound to the other table turns plain
  // again.
  Expr.SetupLinkedColumns(nullptr);
  EXPECT_EQ(Eq->GetRightToken()->FTokenType, ttCOLUMNREF);
}

TEST(CompiledExprBase, ResetBitmapsFreesTheBitmapsOfTheCondition) {
  TORVCompiledExpr Expr;
  TORVTree Tree(ReadTokens(u"(BINARY :op OR (BINARY :op EQ (COLUMNREF) (CONST)) (EXTBINARY :op ISNULL (COLUMNREF)))"));
  Expr.SetTokens(Tree.get());
  TORVExprToken* Root = Expr.FTokens;
  // Operators and column operands at both levels are listed, so a reset that stopped at the root
  // or at the comparisons would leave a bitmap behind.
  std::vector<TORVExprToken*> Nodes{Root, Root->GetLeftToken(), Root->GetLeftToken()->GetLeftToken(),
                                    Root->GetRightToken(), Root->GetRightToken()->GetArgument(0)};
  for (TORVExprToken* Node : Nodes) Node->CheckBitmap();
  Expr.ResetBitmaps();
  for (TORVExprToken* Node : Nodes) EXPECT_EQ(Node->FBitmap, nullptr);
}

}  // namespace
}  // namespace orv
