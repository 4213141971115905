// The test tools that later compiler tests build on: the tree reader and
// dumper, the round-trip check, and the fake catalog and filter expressions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/orverror.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "base/orvutf8.h"
#include "tests/support/orvsqlfakecatalog.h"
#include "tests/support/orvsqlfakeexpr.h"
#include "tests/support/orvsqlroundtrip.h"
#include "tests/support/orvsqltreedump.h"

namespace orv {
namespace {

using namespace orv::test;

// Each text must come back exactly as written, so the literals have to be in the dumper's own
// spelling: its attribute order, single blanks, and nil for an argument left empty.
TEST(SqlTreeDump, ReadAndDumpAreInverse) {
  const char* const Texts[] = {
      "(BINARY :op OR (COLUMNREF :name \"a\" :source \"t\") (CONST :text \"it\\\"s\" :type 1 :len 4))",
      "(UNARY :op NOT (EXTBINARY :op ISNULL (COLUMNREF :name \"b\")))",
      "(FUNCREF :op SUBSTRING :id 3 nil (CONST :paren) nil)",
      "(SELECTCOLUMN :text \"x\" :alias \"y\" :hidden :left (CONST) (CONST :coll 1048576 :partial 2))",
      "(QUERY :op CORRELATED (CLAUSE :op UNION) (TABLEREF :name \"t\" :db \"d\" :subtype 130 :scale 2))",
  };
  for (const char* Text : Texts) {
    TORVTree Tree(ReadTokens(Utf8ToString(Text)));
    EXPECT_EQ(DumpTokens(Tree.get()), Text);
  }
  EXPECT_EQ(DumpTokens(nullptr), "nil");
  EXPECT_EQ(ReadTokens(u"  "), nullptr);
}

TEST(SqlTreeDump, ReaderRecordsPositionsAndRejectsMalformedText) {
  TORVTree Tree(ReadTokens(u"(CLAUSE\n  (CONST))"));
  ASSERT_NE(Tree, nullptr);
  TORVExprToken* Child = Tree->GetArgument(0);
  EXPECT_EQ(Tree->FLine, 1);
  EXPECT_EQ(Tree->FCol, 1);
  EXPECT_EQ(Child->FLine, 2);
  EXPECT_EQ(Child->FCol, 3);
  // Positions count from 1 over the whole text, line breaks included: (CLAUSE takes 1 to 7, the
  // break is 8 and the two blanks are 9 and 10, so the inner parenthesis stands at 11.
  EXPECT_EQ(Child->FExprPos, 11);
  EXPECT_EQ(Child->FUpperToken, Tree.get());

  // Every failure frees what was read (the sanitizer checks).
  for (const char16_t* Bad : {u"(", u"(CLAUSE (CONST)", u"(NOSUCH)", u"(CONST :op NOSUCH)", u"(CONST :text x)",
                              u"(CONST :len 99999999999)", u"(BINARY (CONST) (CONST) (CONST))",
                              u"(CONST) (CONST)", u"(CLAUSE :left (CONST) :left (CONST))"}) {
    // In turn the texts leave a parenthesis open, name an unknown token type or operator, leave a
    // value unquoted, give a length above the 32-bit range, give a binary token a third operand,
    // put a second tree after the first, and fill the left operand twice.
    EXPECT_THROW(ReadTokens(Bad), EORVException) << StringToUtf8(Bad);
  }
}

TEST(SqlRoundTrip, PassesForTheFakeParserAndReportsADifference) {
  TORVParseFunc Parse = [](const TORVString& Text) { return ReadTokens(Text); };
  TORVBuildFunc Build = [](const TORVExprToken* Token) { return Utf8ToString(DumpTokens(Token)); };
  EXPECT_TRUE(RoundTrips(u"(BINARY :op AND (CONST :text \"1\") (FUNCREF :op ABS nil (CONST)))", Parse, Build));

  // Drops the text of the constant. What it returns still parses, so only the comparison of the
  // two trees can catch the loss.
  TORVBuildFunc Lossy = [](const TORVExprToken*) { return TORVString(u"(CONST)"); };
  ::testing::AssertionResult Lost = RoundTrips(u"(CONST :text \"1\")", Parse, Lossy);
  EXPECT_FALSE(Lost);
  EXPECT_NE(std::string(Lost.message()).find("trees differ"), std::string::npos);
  // The parse function throws on the open parenthesis; RoundTrips has to turn that into a failed
  // result instead of letting the exception out.
  EXPECT_FALSE(RoundTrips(u"(", Parse, Build));
}

class FakeCatalogExprTest : public ::testing::Test {
 protected:
  // Scratch is added twice under one name, with Kept as an integer in the permanent table and as a
  // boolean in the temporary one, so the type a column gets shows which of the two was found.
  FakeCatalogExprTest() {
    Catalog.AddDatabase(u"Main");
    Catalog.AddDatabase(u"Other");
    TORVFakeTable& Orders = Catalog.AddTable(
        u"Main", u"Orders",
        {TORVFakeCatalog::Column(u"ID", dtInteger), TORVFakeCatalog::Column(u"Note", dtCharacter, 40, 0, 1033)});
    Orders.TextIndexes.push_back({u"Note", 1033});
    Catalog.AddTable(u"Main", u"Scratch", {TORVFakeCatalog::Column(u"Kept", dtInteger)});
    TORVFakeTable& Temp = Catalog.AddTable(u"Main", u"Scratch", {TORVFakeCatalog::Column(u"Kept", dtBoolean)});
    Temp.Temporary = true;
    Catalog.AddTable(u"Other", u"Remote", {TORVFakeCatalog::Column(u"R", dtDate)});
    Catalog.AddRoutine(u"Main", u"Tax", false,
                       {TORVFakeCatalog::Column(u"Amount", dtDecimal, 19, 2), TORVFakeCatalog::Column(u"Rate", dtFloat)});
    Catalog.AddRoutine(u"Main", u"Purge", true, {TORVFakeCatalog::Column(u"Before", dtDate)});
    Catalog.Collations.push_back({u"DEU_CI", 1031 | (1 << 20)});
  }

  TORVFakeCatalog Catalog;
};

TEST_F(FakeCatalogExprTest, BindsTablesColumnsCollationsAndRoutinesThroughTheCallbacks) {
  TORVFakeCatalogExpr Expr(&Catalog, u"Main");
  TORVTree Table(ReadTokens(u"(TABLEREF :name \"orders\")"));
  Expr.BindReference(Table.get(), ttTABLEREF, false);
  TORVTree Column(ReadTokens(u"(COLUMNREF :name \"note\")"));
  // Column lookup goes through the table token, so this link is made by hand first. FPosition
  // counts from 0: Note is the second column and gets 1.
  Column->FSourceToken = Table.get();
  Expr.BindReference(Column.get(), ttCOLUMNREF, false);
  EXPECT_EQ(Column->FDataType, dtCharacter);
  EXPECT_EQ(Column->FLength, 40);
  EXPECT_EQ(Column->FPosition, 1);
  EXPECT_TRUE(Expr.TextIndexExists(Column.get()));
  EXPECT_TRUE(Expr.ColumnExists(Table.get(), Column.get()));

  // A temporary table hides the permanent one of the same name, unless
  // temporary objects are left out.
  TORVTree ScratchTable(ReadTokens(u"(TABLEREF :name \"Scratch\")"));
  TORVTree Kept(ReadTokens(u"(COLUMNREF :name \"Kept\")"));
  Kept->FSourceToken = ScratchTable.get();
  // ScratchTable itself is never bound; its name is enough to find the column. Kept is bound
  // twice, first with false, which leaves temporary tables out, then with true, and the second
  // call overwrites the type.
  Expr.BindReference(Kept.get(), ttCOLUMNREF, false);
  EXPECT_EQ(Kept->FDataType, dtInteger);
  Expr.BindReference(Kept.get(), ttCOLUMNREF, true);
  EXPECT_EQ(Kept->FDataType, dtBoolean);

  TORVTree Collation(ReadTokens(u"(COLLATIONREF :name \"deu_ci\")"));
  Expr.BindReference(Collation.get(), ttCOLLATIONREF, true);
  EXPECT_EQ(Collation->FCollation, 1031 | (1 << 20));

  TORVTree Call(ReadTokens(u"(PROCREF :name \"Purge\")"));
  Expr.BindReference(Call.get(), ttPROCREF, true);
  // Found logs the bindings in call order with names as the tokens spell them, hence orders in
  // lower case. The collation and the two existence checks leave no entry.
  EXPECT_EQ(Expr.Found, (std::vector<TORVString>{u"table orders", u"column note", u"column Kept", u"column Kept", u"procedure Purge"}));

  // The caller owns the returned token, hence the TORVTree. Indexes count from 0, so 2 is past the
  // two parameters of Tax and gives null, as does asking for a procedure through the function
  // call.
  TORVTree Param(Expr.GetFunctionParamToken(u"TAX", 0));
  ASSERT_NE(Param, nullptr);
  EXPECT_EQ(Param->FDataType, dtDecimal);
  EXPECT_EQ(Param->FScale, 2);
  EXPECT_EQ(Expr.GetFunctionParamToken(u"Tax", 2), nullptr);
  EXPECT_EQ(Expr.GetFunctionParamToken(u"Purge", 0), nullptr);
  TORVTree ProcParam(Expr.GetProcedureParamToken(u"Purge", 0));
  ASSERT_NE(ProcParam, nullptr);
  EXPECT_EQ(ProcParam->FDataType, dtDate);
}

TEST_F(FakeCatalogExprTest, MissingNamesRaiseTheExpressionErrorAtTheToken) {
  TORVFakeCatalogExpr Expr(&Catalog, u"Main");
  Expr.SetTypeName(u"view");
  TORVTree Table(ReadTokens(u"\n\n   (TABLEREF :name \"Nowhere\")"));
  try {
    Expr.BindReference(Table.get(), ttTABLEREF, true);
    FAIL() << "bound a missing table";
  } catch (const EORVException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 700);
    EXPECT_EQ(Error.ErrorMsg(),
              u"An error was found in the view at line 3 and column 4 (The table Nowhere does not exist)");
  }
  EXPECT_FALSE(Expr.ColumnExists(Table.get(), Table.get()));
}

TEST_F(FakeCatalogExprTest, CountsCatalogReadsOfOtherDatabases) {
  TORVFakeCatalogExpr Expr(&Catalog, u"Main");
  TORVTree Local(ReadTokens(u"(TABLEREF :name \"Orders\" :db \"main\")"));
  TORVTree Remote(ReadTokens(u"(TABLEREF :name \"Remote\" :db \"Other\")"));
  // Local names the current database in another case, so no read is begun for it; Remote lies in
  // another database, so one is counted and its token marked open.
  Expr.BeginReadTokenCatalog(Local.get());
  Expr.BeginReadTokenCatalog(Remote.get());
  EXPECT_EQ(Expr.BeginReadCount, 1);
  EXPECT_FALSE(Local->FDatabaseOpen);
  EXPECT_TRUE(Remote->FDatabaseOpen);
  Expr.BindReference(Remote.get(), ttTABLEREF, true);
  Expr.EndReadTokenCatalog(Local.get());
  Expr.EndReadTokenCatalog(Remote.get());
  // The repeated call finds Remote already closed and adds nothing, just like the call for Local,
  // which was never opened.
  Expr.EndReadTokenCatalog(Remote.get());
  EXPECT_EQ(Expr.EndReadCount, 1);
  EXPECT_FALSE(Remote->FDatabaseOpen);

  TORVTree Use(ReadTokens(u"(DATABASE :name \"Other\")"));
  Expr.UseDatabase(Use.get());
  EXPECT_EQ(Expr.GetCurrentDatabase(), u"Other");
  EXPECT_EQ(Expr.BeginReadCount, 2);
  Expr.UnlockDatabase(Use.get());
  // A null token goes back to the database given to the constructor. The end count is read only
  // after both calls, so it tells that the read was ended, not which call did it.
  Expr.UseDatabase(nullptr);
  EXPECT_EQ(Expr.GetCurrentDatabase(), u"Main");
  EXPECT_EQ(Expr.EndReadCount, 2);
}

TEST_F(FakeCatalogExprTest, BuildWritesSqlThatParsesBackToTheSameTree) {
  TORVFakeCatalogExpr Expr(&Catalog, u"Main");
  Expr.SetExpression(u"(BINARY :op EQ :type 4 (COLUMNREF :name \"ID\" nil nil) (CONST :text \"5\" :type 6))");
  Expr.Compile();
  EXPECT_EQ(Expr.Build(nullptr, false, false, false), u"\"ID\" = 5");
  EXPECT_EQ(Expr.Build(Expr.FTokens->GetRightToken(), false, false, false), u"5");
  EXPECT_EQ(Expr.GetPlan(), u"\"ID\" = 5");

  // A fake that parses SQL, as the catalog's expressions do.
  TORVParseFunc Parse = [this](const TORVString& Source) {
    TORVFakeCatalogExpr Sql(&Catalog, u"Main");
    Sql.OnParse = [](TORVFakeCatalogExpr& Self) {
      TORVExprParser Parser;
      return ParseExprWithOptions(Parser, Self, TORVParseOptions{poAllowSchemaQualifier, poAllowTableQualifier});
    };
    Sql.SetExpression(Source);
    return Sql.Parse();
  };
  TORVBuildFunc Build = [&Expr](const TORVExprToken* Token) {
    return Expr.Build(const_cast<TORVExprToken*>(Token), false, false, false);
  };
  // The parentheses after NOT must survive the build: without them NOT and AND would bind first
  // and OR would become the root.
  EXPECT_TRUE(RoundTrips(u"Orders.ID = 5 AND NOT (Note LIKE 'x%' OR UPPER(Note) = 'Y')", Parse, Build));
}

TEST_F(FakeCatalogExprTest, FilterBindsItsTableAndChoosesIndexes) {
  TORVFakeFilterExpr Filter(&Catalog, u"Main", u"Orders");
  EXPECT_EQ(Filter.GetTypeName(), u"filter expression");
  Filter.RowSize = 64;
  Filter.RowCount = 1000;
  Filter.Indexes.push_back({u"ID", u"PK", 0});
  TORVString Name;
  Filter.GetRowTableName(Name);
  EXPECT_EQ(Name, u"Orders");
  EXPECT_EQ(Filter.GetRowSize(), 64);
  EXPECT_EQ(Filter.GetRowCount(), 1000);

  Filter.SetExpression(
      u"(BINARY :op AND (BINARY :op EQ (COLUMNREF :name \"id\") (CONST :text \"5\"))"
      u" (EXTBINARY :op LIKE (COLUMNREF :name \"Note\") (CONST :text \"x%\")))");
  Filter.OnValidate = [](TORVFakeCatalogExpr& Self) {
    TORVExprToken* Root = Self.FTokens;
    Self.BindReference(Root->GetLeftToken()->GetLeftToken(), ttCOLUMNREF, false);
    Self.BindReference(Root->GetRightToken()->GetArgument(0), ttCOLUMNREF, false);
  };
  Filter.Compile();
  TORVExprToken* Eq = Filter.FTokens->GetLeftToken();
  TORVExprToken* Like = Filter.FTokens->GetRightToken();
  EXPECT_EQ(Eq->GetLeftToken()->FDataType, dtInteger);

  Filter.FCostOptimization = true;
  Filter.SetOptimization(Eq);
  EXPECT_EQ(Eq->FOptimizeType, 2);
  EXPECT_EQ(Eq->FOptimizeName, u"Orders.PK");
  EXPECT_EQ(Eq->FOptimizeNumber, 0);
  // 100 is a tenth of the row count of 1000 set above. For LIKE, below, no index is chosen: the
  // type is 0, the name is the table alone and the hint names the column.
  EXPECT_EQ(Eq->FOptimizeCount, 100);
  Filter.SetOptimization(Like);
  EXPECT_EQ(Like->FOptimizeType, 0);
  EXPECT_EQ(Like->FOptimizeName, u"Orders");
  EXPECT_EQ(Like->FOptimizeHintName, u"Note");

  // A changed condition is only decompiled.
  Filter.SetExpression(u"(CONST)");
  // Eq and Like belong to the former condition and are not to be used from here on; Compile has to
  // run again before the tokens are read.
  EXPECT_FALSE(Filter.GetCompiled());
}

}  // namespace
}  // namespace orv
