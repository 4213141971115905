/*
 * Evaluates parsed expressions whose column references take their values from a row held on the
 * client. One test binds two rows in turn to the same expression trees and compares the results.
 * The other asks for a column reference's value object with no row bound, and checks its type and
 * that it is created only once. In both, the evaluator stores its results in the tree's own
 * FValue, so the tests read them from the root node.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "net/orvremoteeval.h"
#include "tests/eval/orvevaltest.h"
#include "tests/support/orvrowfakes.h"

namespace orv::test {

// Columns ID (Integer) and Name (VarChar(10)), at the positions the
// compiler gives Customer's first two columns.
TEST(RemoteEvaluator, ColumnReferencesReadTheRowValuesSetOnIt) {
  TORVColumns Columns;
  Columns.SetCatalogCharacterSet(CharacterSetUnicode);
  AddTestColumn(Columns, u"ID", dtInteger, stNone, 0, 1);
  AddTestColumn(Columns, u"Name", dtCharacter, stVarChar, 10, 2);
  TTestRow First(CharacterSetUnicode, Columns);
  TTestRow Second(CharacterSetUnicode, Columns);
  // Items count from 0 while the columns were added at positions 1 and 2, so item 0 is ID and item
  // 1 is Name.
  First.Values->GetItems(0)->SetAsInteger(20);
  First.Values->GetItems(1)->SetAsString(u"ab");
  Second.Values->GetItems(0)->SetAsInteger(-3);
  Second.Values->GetItems(1)->SetAsNull(true);

  TORVEvalExpr Number("ID * 2 + 1");
  TORVEvalExpr Text("Name || '!'");
  TORVRemoteExprEvaluator Evaluator(CharacterSetUnicode);
  // Both trees are initialized before any row is set. The row is needed only for Evaluate, which
  // is what lets it be exchanged later without initializing again.
  Evaluator.Initialize(Number.Root());
  Evaluator.Initialize(Text.Root());
  Evaluator.SetCurrentRowValues(First.Values.get());
  Evaluator.Evaluate(Number.Root());
  Evaluator.Evaluate(Text.Root());
  // 20 * 2 + 1 = 41.
  EXPECT_EQ(Number.Root()->FValue->GetAsInteger(), 41);
  EXPECT_EQ(StringToUtf8(Text.Root()->FValue->GetAsString()), "ab!");
  // The next row is read through the same tree.
  Evaluator.SetCurrentRowValues(Second.Values.get());
  Evaluator.Evaluate(Number.Root());
  Evaluator.Evaluate(Text.Root());
  // -3 * 2 + 1 = -5. The null Name makes the whole concatenation null, not "!", and no text of the
  // first row is left behind.
  EXPECT_EQ(Number.Root()->FValue->GetAsInteger(), -5);
  EXPECT_TRUE(Text.Root()->FValue->GetNull());
  Evaluator.Reset(Number.Root());
  Evaluator.Reset(Text.Root());
}

TEST(RemoteEvaluator, ColumnReferenceTakesTheTokensTypeAndNoRowGivesNoValue) {
  TORVEvalExpr Expr("Balance");
  TORVRemoteExprEvaluator Evaluator(CharacterSetUnicode);
  // GetValue is called without Initialize and without a row, so the value object can be built from
  // the token alone.
  Evaluator.GetValue(Expr.Root());
  auto* Reference = dynamic_cast<TORVRemoteColumnReferenceValue*>(Expr.Root()->FValue.get());
  ASSERT_NE(Reference, nullptr);
  EXPECT_EQ(Reference->GetDataType(), dtDecimal);
  EXPECT_EQ(Reference->GetScale(), 2);
  // With no row bound the reference answers with a null pointer instead of raising an error.
  EXPECT_EQ(Reference->GetValue(), nullptr);
  // A token that has its value keeps it.
  TORVValue* Kept = Expr.Root()->FValue.get();
  Evaluator.GetValue(Expr.Root());
  EXPECT_EQ(Expr.Root()->FValue.get(), Kept);
  Evaluator.Reset(Expr.Root());
}

}  // namespace orv::test
