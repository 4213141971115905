/*
 * Checks the parser below the level of whole statements: the sorted keyword tables and their
 * lookups, the positions given to new nodes, error messages, the nesting count and the parsers for
 * single names. A fixture ties a parser to a text and leaves it on the first token, from which a
 * test steps or calls one parse method. Failures are mostly caught by ParserErrorOf and compared
 * as whole messages, so a change of wording, line or column shows up here.
 */
#include "sql/orvparser.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "base/orverror.h"
#include "core/orvstrings.h"
#include "base/orvutf8.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvconsts.h"

namespace orv {
namespace {

std::string Utf8(const TORVString& S) { return StringToUtf8(S); }

// A parser bound to an expression holding Text, with the first token read.
struct TParserFixture {
  explicit TParserFixture(const TORVString& Text) {
    Expr.SetExpression(Text);
    Parser.Initialize(&Expr);
  }
  // Declared before the parser, which keeps using its address, so that it is destroyed after it.
  TORVCompiledExpr Expr;
  TORVExprParser Parser;
};

// Runs Action and returns the message of the error it raises. The text "no error" matches no
// expected message, so an action that wrongly succeeds fails in the caller's comparison. An
// exception of another type is not caught and fails the test itself.
std::string ParserErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    return Utf8(e.ErrorMsg());
  }
  return "no error";
}

TEST(SqlKeywords, ListsAreSortedAndEveryWordIsFoundInAnyCase) {
  auto check = [](std::span<const TORVKeyword> list, std::size_t count) {
    EXPECT_EQ(list.size(), count);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        // The order must be strict: a repeated word compares as 0 and fails. Without duplicates
        // each word has just one index, which the lookup below relies on.
        EXPECT_LT(CompareString(list[i - 1].Word, list[i].Word), 0) << Utf8(TORVString(list[i].Word));
      }
      TORVString lower(list[i].Word);
      // Lowers the letters A to Z by adding 32, so S (83) becomes s (115), and leaves other
      // characters as they are.
      for (auto& c : lower) c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
      EXPECT_EQ(FindKeyword(list, lower), static_cast<int32_t>(i));
    }
    EXPECT_EQ(FindKeyword(list, u"ZZZZ"), -1);
    // A lone first letter must not match as the prefix of a longer word.
    EXPECT_EQ(FindKeyword(list, u"A"), -1);
    EXPECT_EQ(FindKeyword(list, u""), -1);
  };
  // The sizes are fixed on purpose: adding or removing a keyword means changing its count here
  // too.
  check(FunctionKeywords, 92);
  check(StatementKeywords, 32);
  check(ControlKeywords, 28);
}

// Every operator of each group is reached by some word, except exactly those
// that are made by the grammar itself; no word yields an operator of another
// group.
TEST(SqlKeywords, WordsCoverTheirOperatorGroups) {
  // Returns the operators from first to last, both included, that no word in the list yields.
  // Words without an operator are skipped, and synonyms count once because the results form a set.
  // The range check depends on the order of the enumeration, so an operator moved out of its group
  // fails here.
  auto covered = [](std::span<const TORVKeyword> list, int first, int last) {
    std::set<int> result;
    for (const auto& k : list) {
      if (k.Operator == toNONE) continue;
      EXPECT_GE(k.Operator, first) << Utf8(TORVString(k.Word));
      EXPECT_LE(k.Operator, last) << Utf8(TORVString(k.Word));
      result.insert(k.Operator);
    }
    std::set<int> missing;
    for (int op = first; op <= last; ++op)
      if (!result.count(op)) missing.insert(op);
    return missing;
  };
  // The comparison is exact in both directions. Giving toUDF a word would drop it from the missing
  // set and fail, and so would a new operator within the range that has no word.
  std::set<int> functionsWithoutWord{toCASEOPTION, toCASERESULT, toSUMSQUARE, toUDF};
  for (int op = toEXTRACTDAY; op <= toEXTRACTYEAR; ++op) functionsWithoutWord.insert(op);
  EXPECT_EQ(covered(FunctionKeywords, toABORTED, toUPPER), functionsWithoutWord);
  EXPECT_EQ(covered(StatementKeywords, toALTER, toVERIFYTABLE),
            (std::set<int>{toDELETEFILE, toGRANTPRIVILEGES, toGRANTROLES, toRENAMEFILE, toREVOKEPRIVILEGES,
                           toREVOKEROLES}));
  EXPECT_EQ(covered(ControlKeywords, toABORT, toWHILE),
            (std::set<int>{toEXECUTEIMMEDIATE, toFOR, toRETURN, toSETCACHE, toSETLOGMSG, toSETPROGRESS,
                           toSETSTATUSMSG}));
}

TEST(ExprParser, KeywordLookupsGiveTheWordsOperators) {
  struct TCase {
    const char16_t* Text;
    TORVTokenOperator Function, Statement, Control;
  };
  // One word may mean different things to the three lookups: log is a function and also a control
  // statement. Only whole words count, so selected and bitset give toNONE although they contain
  // select and set.
  const TCase cases[] = {
      {u"sum", toSUM, toNONE, toNONE},
      {u"AllTrim", toTRIMBOTH, toNONE, toNONE},
      {u"ceil", toCEILING, toNONE, toNONE},
      {u"char_length", toLENGTH, toNONE, toNONE},
      {u"ln", toLOG, toNONE, toNONE},
      {u"log", toLOG, toNONE, toLOGEVENT},
      {u"log10", toLOG10, toNONE, toNONE},
      {u"if", toIIF, toNONE, toIF},
      {u"case", toICASE, toNONE, toCASE},
      {u"repeat", toREPEATSTR, toNONE, toREPEAT},
      {u"bitset", toNONE, toNONE, toNONE},
      {u"table", toNONE, toSELECT, toNONE},
      {u"set", toNONE, toSETDYN, toSET},
      {u"delete", toNONE, toDELETE, toDELETECURSOR},
      {u"start", toNONE, toNONE, toSTARTTRANS},
      {u"use", toNONE, toNONE, toUSEDB},
      {u"selected", toNONE, toNONE, toNONE},
      // The lookups read the token's value whatever its kind.
      {u"\"SELECT\"", toNONE, toSELECT, toNONE},
      {u"'upper'", toUPPER, toNONE, toNONE},
  };
  for (const auto& c : cases) {
    // The three lookups read the same current token, so none of them may move the parser on.
    TParserFixture f(c.Text);
    EXPECT_EQ(f.Parser.LookupFunctionKeyword(), c.Function) << Utf8(c.Text);
    EXPECT_EQ(f.Parser.LookupStatementKeyword(), c.Statement) << Utf8(c.Text);
    EXPECT_EQ(f.Parser.LookupControlKeyword(), c.Control) << Utf8(c.Text);
  }
  // CheckSymbol does look at the kind of token: a quoted "SELECT" is a name to it, while the
  // statement lookup above still gives toSELECT.
  TParserFixture quoted(u"\"SELECT\"");
  EXPECT_FALSE(quoted.Parser.CheckSymbol(u"SELECT"));
}

// The keyword and grammar tables outlive any one parser: one that goes
// first leaves the other's lookups whole.
TEST(ExprParser, LookupsHoldAfterAnEarlierParserIsFreed) {
  auto First = std::make_unique<TParserFixture>(u"log");
  TParserFixture Second(u"log");
  // Second is already set up when First goes, so its lookups run after the other parser's
  // destructor.
  First.reset();
  EXPECT_EQ(Second.Parser.LookupFunctionKeyword(), toLOG);
  EXPECT_EQ(Second.Parser.LookupControlKeyword(), toLOGEVENT);
  EXPECT_EQ(Second.Parser.LookupStatementKeyword(), toNONE);
}

TEST(ExprParser, NewNodesCarryTheCurrentTokensPosition) {
  TParserFixture f(u"IF\n  x > 1");
  // Must be called while IF is still the current token, since it is that token's line which the
  // control node takes later.
  f.Parser.MarkControlLine();
  f.Parser.NextToken();  // x on line 2
  TORVPartialTree control(f.Parser.GetNewExprToken(ttCONTROL, toIF));
  TORVPartialTree column(f.Parser.GetNewExprToken(ttCOLUMNREF, toNONE));
  EXPECT_EQ(control->FTokenType, ttCONTROL);
  EXPECT_EQ(control->FTokenOperator, toIF);
  // Only the line comes from the mark. Column 3 and position 6 are those of x, the current token:
  // IF and the line break take positions 1 to 3, two blanks take 4 and 5.
  EXPECT_EQ(control->FLine, 1);
  EXPECT_EQ(control->FCol, 3);
  EXPECT_EQ(control->FExprPos, 6);
  EXPECT_EQ(column->FLine, 2);
  EXPECT_EQ(column->FCol, 3);
  EXPECT_EQ(column->FExprPos, 6);
}

TEST(ExprParser, SyntaxErrorsRaiseThroughTheExpression) {
  TORVCompiledExpr expr;
  expr.SetExpression(u"SELECT 'abc");
  TORVExprParser parser;
  try {
    parser.Initialize(&expr);
    // Initialize has read SELECT; the unclosed string is met only in this step. The error stands
    // at the last character of the text, column 11, not at the opening quote in column 8.
    parser.NextToken();
    FAIL();
  } catch (const EORVException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    EXPECT_EQ(e.ErrorMsg(), u"An error was found in the expression at line 1 and column 11 (Missing ')");
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), 11);
  }
  // An expression embedded in a larger text reports its own start line.
  expr.SetExpression(u"a\n  b");
  expr.FStartLine = 10;
  parser.Initialize(&expr);
  parser.NextToken();
  EXPECT_EQ(ParserErrorOf([&] { parser.ErrorIfNotSkipToken(u','); }),
            "An error was found in the expression at line 10 and column 3 (Expected , but instead found b)");
}

TEST(ExprParser, NestingBeyondTheLimitIsRefusedNamingTheDepth) {
  TParserFixture f(u"(");
  // Exactly 1000 levels are accepted, and the next one raises.
  for (int i = 0; i < MaxParseNestingDepth; ++i) f.Parser.EnterNesting();
  EXPECT_EQ(ParserErrorOf([&] { f.Parser.EnterNesting(); }),
            "An error was found in the expression at line 1 and column 1 (Invalid expression ( found, nesting "
            "deeper than 1000 levels not allowed)");
  // The refused call leaves the count as it was, so it needs no matching LeaveNesting.
  EXPECT_EQ(f.Parser.GetNestingDepth(), MaxParseNestingDepth);
  f.Parser.LeaveNesting();
  {
    // The guard enters a level when built and leaves it at the end of the block, taking the count
    // from 999 to 1000 and back.
    TORVParseNesting level(f.Parser);
    EXPECT_EQ(f.Parser.GetNestingDepth(), MaxParseNestingDepth);
  }
  EXPECT_EQ(f.Parser.GetNestingDepth(), MaxParseNestingDepth - 1);
  // A new parse starts at the top level again.
  f.Parser.Initialize(&f.Expr);
  EXPECT_EQ(f.Parser.GetNestingDepth(), 0);
}

TEST(ExprParser, NameParsersTakeAnyWordOrQuotedName) {
  struct TCase {
    TORVExprToken* (TORVExprParser::*Parse)();
    TORVTokenType Type;
    const char* Expected;
  };
  // Each row pairs a parse method with the node type it makes and the words its errors use. Two
  // rows may share the words and differ in type, as the two for statement names do.
  const TCase cases[] = {
      {&TORVExprParser::ParseBackupName, ttBACKUP, "backup name"},
      {&TORVExprParser::ParseDatabaseName, ttDATABASE, "database name"},
      {&TORVExprParser::ParseUpdatesName, ttUPDATES, "updates name"},
      {&TORVExprParser::ParseTextFilterName, ttTEXTFILTER, "text filter name"},
      {&TORVExprParser::ParseWordGeneratorName, ttWORDGEN, "word generator name"},
      {&TORVExprParser::ParseMigratorName, ttMIGRATOR, "migrator name"},
      {&TORVExprParser::ParseModuleName, ttMODULE, "module name"},
      {&TORVExprParser::ParseJobName, ttJOB, "job name"},
      {&TORVExprParser::ParseStoreName, ttSTORE, "store name"},
      {&TORVExprParser::ParseFileName, ttFILE, "file name"},
      {&TORVExprParser::ParseUserName, ttUSER, "user name"},
      {&TORVExprParser::ParseRoleName, ttROLE, "role name"},
      {&TORVExprParser::ParseAuthorizationName, ttAUTHORIZATION, "user or role name"},
      {&TORVExprParser::ParseColumnName, ttCOLUMN, "column name"},
      {&TORVExprParser::ParseConstraintName, ttCONSTRAINT, "constraint name"},
      {&TORVExprParser::ParseViewName, ttVIEW, "view name"},
      {&TORVExprParser::ParseProcedureName, ttPROCEDURE, "procedure name"},
      {&TORVExprParser::ParseFunctionName, ttFUNCTION, "function name"},
      {&TORVExprParser::ParseIndexName, ttINDEX, "index name"},
      {&TORVExprParser::ParseTriggerName, ttTRIGGER, "trigger name"},
      {&TORVExprParser::ParseCursorRef, ttCURSORREF, "cursor name"},
      {&TORVExprParser::ParseParamName, ttPARAM, "parameter name"},
      {&TORVExprParser::ParseVariableName, ttVARIABLE, "variable name"},
      {&TORVExprParser::ParseStatementName, ttSTATEMENT, "statement name"},
      {&TORVExprParser::ParseStatementRef, ttSTATEMENTREF, "statement name"},
  };
  const std::string prefix = "An error was found in the expression at line ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    // The leading blank puts the name at column 2, and each doubled quote inside it becomes a
    // single one.
    TParserFixture f(u" \"My \"\"Sales\"\" name\" , select");
    TORVPartialTree quoted((f.Parser.*c.Parse)());
    EXPECT_EQ(quoted->FTokenType, c.Type);
    EXPECT_EQ(quoted->FTokenOperator, toNONE);
    EXPECT_EQ(quoted->FName, u"My \"Sales\" name");
    EXPECT_EQ(quoted->FCol, 2);
    EXPECT_EQ(quoted->FExprPos, 2);
    // Succeeds only if the name parser has read past its name and stopped on the comma.
    ASSERT_TRUE(f.Parser.SkipToken(u','));
    // Keywords are not reserved.
    TORVPartialTree word((f.Parser.*c.Parse)());
    EXPECT_EQ(word->FName, u"select");
    EXPECT_TRUE(f.Parser.CheckToken(tkEndOfText));

    TParserFixture number(u"x, 42");
    // Steps from x to the comma in column 2, which is the token the name parser then refuses.
    number.Parser.NextToken();
    EXPECT_EQ(ParserErrorOf([&] { (number.Parser.*c.Parse)(); }),
              prefix + "1 and column 2 (Expected " + c.Expected + " but instead found ,)");
    // At the end of the text the message says Missing instead of Expected, and the column is that
    // of the last blank.
    TParserFixture empty(u"  ");
    EXPECT_EQ(ParserErrorOf([&] { (empty.Parser.*c.Parse)(); }),
              prefix + "1 and column 2 (Missing " + c.Expected + ")");
  }
}

// The name token is already made when reading the following token fails;
// it must not be left behind (the sanitizer checks for leaks).
TEST(ExprParser, NameParserFreesItsTokenWhenTheNextTokenRaises) {
  // The word orders is a valid name; the failure comes from the string after it, whose missing
  // quote is reported at the last character, column 20.
  TParserFixture f(u"orders 'never closed");
  EXPECT_EQ(ParserErrorOf([&] { f.Parser.ParseCursorRef(); }),
            "An error was found in the expression at line 1 and column 20 (Missing ')");
}

}  // namespace
}  // namespace orv
