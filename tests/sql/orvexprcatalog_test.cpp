/*
 * Exercises the helpers that catalog expressions share: expanding "*" and insert lists into column
 * references, typing tokens from column descriptors, guarding validation with an unlock, and
 * parsing under given options. The expansion tests work on trees read from dump notation and on
 * hand-made descriptors, with a callback standing for the column look-up. The parsing tests run
 * the real parser through small subclasses whose Parse calls the shared helper, so that errors
 * pass through Compile as they do in use.
 */
#include "sql/orvexprcatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "core/orvtypefunc.h"
#include "base/orvutf8.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvparser.h"
#include "sql/orvtokenslots.h"
#include "tests/support/orvsqlfakecatalog.h"
#include "tests/support/orvsqlroundtrip.h"
#include "tests/support/orvsqltreedump.h"

namespace orv {
namespace {

using test::DumpTokens;
using test::ReadTokens;
using test::TORVFakeCatalog;
using test::TORVTree;

// An integer column flagged hidden; a star leaves such a column out, while an insert list keeps
// it.
TORVColumnDescriptor HiddenColumn(const TORVString& Name) {
  TORVColumnDescriptor Column = TORVFakeCatalog::Column(Name, dtInteger);
  Column.Hidden = true;
  return Column;
}

// SELECT a, *, b FROM t x, u
class ExpandSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Query.reset(ReadTokens(
        u"(QUERY (CLAUSE) (CLAUSE)"
        u" (CLAUSE :op ALL (SELECTCOLUMN :text \"a\" (COLUMNREF :name \"a\"))"
        u"   (SELECTCOLUMN :text \"*\" (COLUMNREF :name \"*\" nil nil))"
        u"   (SELECTCOLUMN :text \"b\" (COLUMNREF :name \"b\")))"
        u" nil nil nil"
        u" (CLAUSE (TABLEREF :name \"t\" :alias \"x\" nil (CLAUSE) (CLAUSE))"
        u"         (TABLEREF :name \"u\" :db \"Other\" nil (CLAUSE) (CLAUSE)))"
        u" nil nil nil nil nil)"));
    Select = Query->GetArgument(QuerySelectSlot);
    T = Query->GetArgument(QueryFromSlot)->GetArgument(0);
    U = Query->GetArgument(QueryFromSlot)->GetArgument(1);
    std::vector<TORVColumnDescriptor> TColumns{TORVFakeCatalog::Column(u"id", dtInteger), HiddenColumn(u"__RowID"),
                                               TORVFakeCatalog::Column(u"name", dtCharacter, 30, 0, 1033)};
    std::vector<TORVColumnDescriptor> UColumns{TORVFakeCatalog::Column(u"amount", dtDecimal, 19, 2)};
    // Positions count hidden columns too, so "id", "__RowID" and "name" get 0, 1 and 2.
    for (size_t I = 0; I < TColumns.size(); ++I) TColumns[I].Position = static_cast<int32_t>(I);
    // The column lists are locals of SetUp and are captured by value because the tests call the
    // function later. Tables are told apart by token address, not by name.
    Columns = [TColumns, UColumns, this](TORVExprToken* Table) {
      if (Table == T) return TColumns;
      if (Table == U) return UColumns;
      throw EORVException(700, u"unknown table");
    };
  }

  // The text of each select column serves as its name, both for those read from the dump and for
  // those the expansion adds.
  std::vector<std::string> SelectNames() const {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Select->GetNumArguments(); ++I) {
      Names.push_back(StringToUtf8(Select->GetArgument(I)->FTokenConstant));
    }
    return Names;
  }

  // Query owns the whole tree; Select, T and U only point into it and are not freed separately.
  TORVTree Query;
  TORVExprToken* Select = nullptr;
  TORVExprToken* T = nullptr;
  TORVExprToken* U = nullptr;
  TORVTableColumnsFunc Columns;
};

TEST_F(ExpandSelectTest, BareStarBecomesTheVisibleColumnsOfEveryFromTable) {
  // Position goes in as the index of the star and comes out as the index after the last column
  // added. The star at 1 gives way to "id", "name" and "amount", so it ends at 1 + 3 = 4, where
  // "b" now stands.
  int32_t Position = 1;
  ExpandSelectColumns(Query.get(), nullptr, Position, Select->GetArgument(1), Columns);
  EXPECT_EQ(Position, 4);
  EXPECT_EQ(SelectNames(), (std::vector<std::string>{"a", "id", "name", "amount", "b"}));

  TORVExprToken* Name = Select->GetArgument(2);
  EXPECT_EQ(Name->FUpperToken, Select);
  // This is the place in the select list. The position of the reference below is the column's
  // place in its table, where the hidden column is counted; both happen to be 2 here.
  EXPECT_EQ(Name->FPosition, 2);
  TORVExprToken* NameRef = Name->GetArgument(0);
  // The qualifier is the alias "x" and not the table name "t", and the type, length and collation
  // come from the descriptor.
  EXPECT_EQ(DumpTokens(NameRef), "(COLUMNREF :name \"name\" :source \"x\" :type 1 :len 30 :coll 1033 nil nil)");
  EXPECT_EQ(NameRef->FSourceToken, T);
  EXPECT_EQ(NameRef->FPosition, 2);
  EXPECT_EQ(NameRef->FCorrelationDescription, u"name column");
  EXPECT_EQ(Name->FDataType, dtCharacter);

  // Without an alias the qualifier is the table's name and database.
  TORVExprToken* AmountRef = Select->GetArgument(3)->GetArgument(0);
  EXPECT_EQ(AmountRef->FSourceName, u"u");
  EXPECT_EQ(AmountRef->FDatabaseName, u"Other");
  EXPECT_EQ(AmountRef->FSourceToken, U);
}

TEST_F(ExpandSelectTest, QualifiedStarTakesOneTableOnly) {
  int32_t Position = 1;
  // Given a table, the expansion looks at that one alone: one visible column replaces the star,
  // and the position moves from 1 to 2.
  ExpandSelectColumns(Query.get(), U, Position, Select->GetArgument(1), Columns);
  EXPECT_EQ(Position, 2);
  EXPECT_EQ(SelectNames(), (std::vector<std::string>{"a", "amount", "b"}));
}

TEST_F(ExpandSelectTest, AFailingLookUpLeavesTheQueryAsItWas) {
  std::string Before = DumpTokens(Query.get());
  int32_t Position = 1;
  // The look-up succeeds for the first table and fails for the second. The query can stay
  // unchanged only if all columns are collected before the select list is touched.
  TORVTableColumnsFunc Failing = [this](TORVExprToken* Table) {
    if (Table == U) throw EORVException(700, u"no such table");
    return Columns(Table);
  };
  EXPECT_THROW(ExpandSelectColumns(Query.get(), nullptr, Position, Select->GetArgument(1), Failing),
               EORVException);
  EXPECT_EQ(Position, 1);
  EXPECT_EQ(DumpTokens(Query.get()), Before);
  // The token to expand must be a star; argument 0 is the plain column "a" and is refused.
  EXPECT_THROW(ExpandSelectColumns(Query.get(), nullptr, Position, Select->GetArgument(0), Columns),
               std::invalid_argument);
}

// Unlike a star, an insert list takes hidden columns as well, so "h" appears between the other
// two.
TEST(ExpandInsertColumns, AppendsOneBoundReferencePerColumnInOrder) {
  TORVTree Table(ReadTokens(u"(TABLEREF :name \"t\")"));
  TORVTree List(ReadTokens(u"(CLAUSE)"));
  std::vector<TORVColumnDescriptor> Columns{TORVFakeCatalog::Column(u"id", dtInteger), HiddenColumn(u"h"),
                                            TORVFakeCatalog::Column(u"v", dtCharacter, 10)};
  ExpandInsertColumns(Table.get(), List.get(), Columns);
  EXPECT_EQ(DumpTokens(List.get()),
            "(CLAUSE (COLUMNREF :name \"id\" :type 6 nil nil) (COLUMNREF :name \"h\" :type 6 nil nil)"
            " (COLUMNREF :name \"v\" :type 1 :len 10 nil nil))");
  // Each reference is bound to the table token itself, which therefore has to outlive any use of
  // that binding.
  EXPECT_EQ(List->GetArgument(1)->FSourceToken, Table.get());
}

TEST(AssignColumnToToken, AViewColumnTakesItsOriginPositionAndName) {
  TORVColumnDescriptor Column = TORVFakeCatalog::Column(u"Total", dtDecimal, 19, 4);
  // Without an origin name the column's own position is used. Once there is one, the origin
  // position replaces it: 6 instead of 1 for the second token.
  Column.Position = 1;
  TORVExprToken Plain;
  AssignColumnToToken(&Plain, Column);
  EXPECT_EQ(Plain.FPosition, 1);
  EXPECT_EQ(Plain.FOriginName, u"");
  EXPECT_EQ(Plain.FScale, 4);

  Column.OriginName = u"Amount";
  Column.OriginPosition = 6;
  TORVExprToken ViewColumn;
  AssignColumnToToken(&ViewColumn, Column);
  EXPECT_EQ(ViewColumn.FPosition, 6);
  EXPECT_EQ(ViewColumn.FOriginName, u"Amount");
}

TEST(MakeParamToken, TypesANewParameterOrGivesNilOutsideTheList) {
  std::vector<TORVColumnDescriptor> Params{TORVFakeCatalog::Column(u"p1", dtInteger),
                                           TORVFakeCatalog::Column(u"p2", dtCharacter, 20, 0, 1033)};
  // The position is set by hand because the token takes it from the descriptor.
  Params[1].Position = 1;
  // Two parameters make 0 and 1 the valid indexes; one step outside on either side gives null and
  // not an exception.
  EXPECT_EQ(MakeParamToken(Params, -1), nullptr);
  EXPECT_EQ(MakeParamToken(Params, 2), nullptr);
  // The new token belongs to the caller, here through the owning tree pointer.
  TORVTree Param(MakeParamToken(Params, 1));
  ASSERT_NE(Param, nullptr);
  EXPECT_EQ(DumpTokens(Param.get()), "(PARAM :name \"p2\" :type 1 :len 20 :coll 1033)");
  EXPECT_EQ(Param->FPosition, 1);
}

TEST(RunValidation, UnlocksOnlyWhenValidationFailsAndKeepsItsError) {
  int32_t Unlocks = 0;
  // A successful validation keeps its locks, so unlock is not called.
  RunValidation([] {}, [&Unlocks] { ++Unlocks; });
  EXPECT_EQ(Unlocks, 0);

  try {
    RunValidation([] { throw EORVException(700, u"validation"); },
                  [&Unlocks] {
                    ++Unlocks;
                    // The unlock fails too, but its error 300 is swallowed so that the caller
                    // still sees the validation error 700 that caused it.
                    throw EORVException(300, u"unlock");
                  });
    FAIL() << "no error";
  } catch (const EORVException& Error) {
    EXPECT_EQ(Error.ErrorCode(), 700);
    EXPECT_EQ(Error.ErrorMsg(), u"validation");
  }
  EXPECT_EQ(Unlocks, 1);
}

// An expression whose Parse is the shared half with the options a catalog
// expression uses, over a real parser.
class TQualifiedExpr : public TORVCompiledExpr {
 public:
  // The parser is held by reference and has to outlive the expression.
  TQualifiedExpr(TORVExprParser& Parser, TORVParseOptions Options) : FParser(Parser), FOptions(Options) {}
  TORVExprToken* Parse() override { return ParseExprWithOptions(FParser, *this, FOptions); }

 private:
  TORVExprParser& FParser;
  TORVParseOptions FOptions;
};

TEST(ParseWithOptions, CompilesThroughTheRealParserUnderTheCallersOptions) {
  // One parser serves all the cases in turn, so the third one also runs on a parser whose previous
  // parse failed.
  TORVExprParser Parser;
  struct Case {
    const char* text;
    bool allowQualifiers;
    bool compiles;
    const char* error;
  } cases[] = {
      {"t.a + 1", true, true, ""},
      {"t.a + 1", false, false, "line 1 and column 2 (Invalid expression . found, table qualifier not allowed)"},
      {"a +", true, false, "line 1 and column 3 (Missing expression)"},
  };
  for (const auto& c : cases) {
    TORVParseOptions Options;
    // Without this the options stay empty, and the dot at column 2 of "t.a + 1" is rejected.
    if (c.allowQualifiers) Options = {poAllowSchemaQualifier, poAllowTableQualifier};
    TQualifiedExpr Expr(Parser, Options);
    Expr.SetExpression(Utf8ToString(c.text));
    if (c.compiles) {
      Expr.Compile();
      EXPECT_TRUE(Expr.GetCompiled()) << c.text;
      EXPECT_NE(Expr.FTokens, nullptr) << c.text;
      continue;
    }
    try {
      Expr.Compile();
      ADD_FAILURE() << c.text << " compiled";
    } catch (const EORVException& E) {
      EXPECT_EQ(E.ErrorCode(), 700) << c.text;
      // Only the position and the reason are compared, since the full message puts an introduction
      // before them.
      EXPECT_NE(StringToUtf8(E.ErrorMsg()).find(c.error), std::string::npos) << StringToUtf8(E.ErrorMsg());
    }
    EXPECT_FALSE(Expr.GetCompiled()) << c.text;
    EXPECT_EQ(Expr.FTokens, nullptr) << c.text;
  }
}

TEST(ParseWithOptions, QueryTextParsesAsOneQuery) {
  TORVExprParser Parser;
  class TViewExpr : public TORVCompiledExpr {
   public:
    explicit TViewExpr(TORVExprParser& P) : FParser(P) {}
    // The options are empty: a text that is a query as a whole is accepted here without
    // poAllowQueries.
    TORVExprToken* Parse() override { return ParseQueryWithOptions(FParser, *this, TORVParseOptions{}); }
    TORVExprParser& FParser;
  } View(Parser);
  View.SetExpression(u"SELECT a FROM t WHERE b > 1");
  View.Compile();
  ASSERT_NE(View.FTokens, nullptr);
  EXPECT_EQ(View.FTokens->FTokenType, ttQUERY);
}

}  // namespace
}  // namespace orv
