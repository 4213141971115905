/*
 * Checks what the validater makes of expression trees: the types it assigns, the declarations it
 * binds names to, and the error texts it raises. Trees come from the SQL corpus, from SQL text
 * parsed through the fixture, or from token text read directly when a test needs a shape of its
 * own. The fixture hooks one shared validater into a fake catalog expression, so compiling that
 * expression runs parsing, an optional preparation step and then validation. A validater must be
 * bound with Initialize before a check runs on it, since name lookup and error reports work for
 * the bound expression.
 */
#include "sql/orvvalidater.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/sql/orvsqlcorpus.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using namespace orv::test;

// The result has to be above zero, so a corpus run that returns 0 fails here instead of passing
// silently.
TEST(ValidaterCorpus, ValidatedExpressionsGiveTheirTypedTreesOrErrors) { EXPECT_GT(RunSqlCorpusValidate(), 0); }

// Whatever the parser accepts, validation types or refuses with the SQL
// error, never with anything else.
TEST(ValidaterCorpus, EveryParsedExpressionOfTheCorpusValidatesOrRaisesTheSqlError) {
  // Counts validations, not corpus lines: each accepted line runs twice, plain and with the
  // "filter" option added, so three such lines give six.
  int32_t Count = 0;
  for (const TORVSqlCorpusCase& Case : ReadSqlCorpus()) {
    if (Case.Kind != "expr" && Case.Kind != "build") continue;
    SCOPED_TRACE("corpus line " + std::to_string(Case.Line) + ": " + Case.Sql);
    for (bool Filter : {false, true}) {
      // A fresh copy for each pass keeps the added "filter" option out of the case itself.
      std::vector<std::string> Options = Case.Options;
      if (Filter) Options.push_back("filter");
      // An empty result would mean neither a typed tree nor an error came back. An exception that
      // escapes the call also fails the test, because nothing here catches it.
      EXPECT_FALSE(ValidateForCorpus(Case.Sql, Options).empty());
      ++Count;
    }
  }
  // Without this check, a corpus with no "expr" or "build" line would skip the whole loop and
  // still pass.
  EXPECT_GT(Count, 0);
}

// Expressions over the validate corpus's catalog, compiled by hand so that
// a test can reach into the tree between parse and validation.
class ValidaterTest : public ::testing::Test {
 protected:
  // The catalog is filled in the constructor body, when all members already exist. The hooks
  // capture the fixture and not a particular expression, so they can be copied to another
  // expression and act on whichever one is passed as Self.
  ValidaterTest() {
    AddValidateCorpusCatalog(Catalog);
    Expr.OnUnlock = [this](TORVFakeCatalogExpr& Self) {
      Validater.Initialize(&Self);
      Validater.Unlock();
    };
    // BeforeValidate runs after Initialize and before any token is validated, so the settings it
    // makes apply to a validater already bound to Self. With ParseOnly the hook returns at once:
    // the compile succeeds and leaves the tree as parsed, for tests that bind single tokens
    // themselves.
    Expr.OnValidate = [this](TORVFakeCatalogExpr& Self) {
      Validater.Initialize(&Self);
      if (BeforeValidate) BeforeValidate(Self);
      if (ParseOnly) return;
      // Only the condition of the outer query is validated on this path. The tests that reach it
      // all give that query a WHERE clause; the rest of the query, such as its select list, stays
      // unvalidated.
      if (WhereOnly) {
        // Queries have validators of their own; their conditions are
        // expressions.
        Validater.ValidateNextToken(SlotOf(SlotOf(Self.FTokens, QueryWhereSlot), ClauseValueSlot));
      } else {
        Validater.Validate();
      }
    };
  }

  // Compiles Sql parsed under Options (as a whole query when it starts with
  // SELECT); "" when it validates, else the error as the corpus writes it.
  std::string Compile(const std::string& Sql, TORVParseOptions Options = TORVParseOptions{}) {
    // The test is case-sensitive and looks at the very first characters, so "select ..." or a
    // leading space would be parsed as a plain expression. WhereOnly is set again on each call and
    // follows the latest text.
    const bool Query = Sql.starts_with("SELECT");
    WhereOnly = Query;
    // Options and Query are captured by value because the hook stays in Expr after this call has
    // returned, when references to the parameters would dangle.
    Expr.OnParse = [Options, Query](TORVFakeCatalogExpr& Self) {
      TORVExprParser Parser;
      if (!Query) return ParseExprWithOptions(Parser, Self, Options);
      // The captured Options is const inside the lambda, so the query options are added to a copy.
      TORVParseOptions QueryOptions = Options;
      QueryOptions.Include(poAllowQueries);
      QueryOptions.Include(poAllowTableQualifier);
      QueryOptions.Include(poAllowAllColumns);
      return ParseQueryWithOptions(Parser, Self, QueryOptions);
    };
    // Setting the text comes after the parse hook is in place, so the compile below reads it under
    // the options of this call.
    Expr.SetExpression(Utf8ToString(Sql));
    try {
      Expr.Compile();
      return "";
    } catch (const EORVException& E) {
      // A failed compile must leave the expression marked as uncompiled, which is checked for each
      // error a test provokes. Exceptions of other types are not caught and fail the test.
      EXPECT_FALSE(Expr.GetCompiled());
      // The text has the form "!line:column message", with columns counted from 1. In "SELECT ID
      // FROM Customer WHERE ?" the parameter stands at 1:31.
      return CorpusErrorText(E, "expression");
    }
  }

  // Reads Expr.FTokens at each call, so the result belongs to the tree of the latest compile.
  // After a failed compile there is no tree to read, as FTokens is then null.
  TORVExprToken* Where() { return SlotOf(SlotOf(Expr.FTokens, QueryWhereSlot), ClauseValueSlot); }
  TORVExprToken* Parameters() { return SlotOf(Expr.FTokens, QueryParametersSlot); }

  // Declared before Expr, which takes its address: members are built in this order and destroyed
  // in reverse, so the catalog outlives the expression.
  TORVFakeCatalog Catalog;
  TORVFakeCatalogExpr Expr{&Catalog, u"Main"};
  TORVExprValidater Validater;
  // Empty by default, which means no extra step. Once set it stays in force for later compiles of
  // the same test until it is reset to nullptr.
  std::function<void(TORVFakeCatalogExpr&)> BeforeValidate;
  bool WhereOnly = false;
  // Stays set for the rest of a test once switched on; the next test starts from a new fixture
  // object with the default.
  bool ParseOnly = false;
};

TEST(ValidaterTypeLiterals, OneTwoAndManyLiteralsJoinWithOrAndACommaBeforeIt) {
  // One name stands alone, two are joined by "or" without a comma, and three or more take commas
  // with one more before "or".
  EXPECT_EQ(TORVExprValidater::GetTypeLiterals(TORVTypeCodeSet{dtBoolean}, AllSubTypeSet()), u"Boolean expression");
  EXPECT_EQ(TORVExprValidater::GetTypeLiterals(TORVTypeCodeSet{dtFloat, dtDecimal}, AllSubTypeSet()),
            u"Float or Decimal expression");
  EXPECT_EQ(TORVExprValidater::GetTypeLiterals(IntegerTypeSet(), AllSubTypeSet()),
            u"SmallInt, Integer, or BigInt expression");
  // Members in the fixed order, not the order of the codes.
  EXPECT_EQ(TORVExprValidater::GetTypeLiterals(TORVTypeCodeSet{dtUnknown, dtCharacter}, CharacterSubTypeSet()),
            u"NULL, Char, GUID, or VarChar expression");
  // Token kinds follow the same joining rules as data types: one name has no joiner, three have
  // the final comma.
  EXPECT_EQ(TORVExprValidater::GetTokenTypeLiterals({ttCONST}), u"constant value expression");
  EXPECT_EQ(TORVExprValidater::GetTokenTypeLiterals({ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF}),
            u"array variable name, array variable element name, or variable name expression");
}

TEST(ValidaterTypeSets, CodesOutsideTheSetsRangeAreNeverMembers) {
  // Probes both ends of the code range: 255 is still a member, while 256 and -1 lie one step
  // outside and must be answered with false.
  EXPECT_TRUE(TypeSetContains(AllSubTypeSet(), 255));
  EXPECT_FALSE(TypeSetContains(AllSubTypeSet(), 256));
  EXPECT_FALSE(TypeSetContains(AllSubTypeSet(), -1));
  // The set of all types leaves out dtUnknown, the type of NULL, so a check that wants to admit
  // NULL has to add that code itself.
  EXPECT_FALSE(TypeSetContains(AllTypeSet(), dtUnknown));
}

// Whether a value of a type passes the assignment sets of a target type.
bool Assignable(int32_t TargetType, int32_t TargetSubType, int32_t ValueType, int32_t ValueSubType) {
  TORVExprToken Value;
  Value.FDataType = ValueType;
  Value.FSubType = ValueSubType;
  TORVTypeCodeSet Types;
  TORVTypeCodeSet SubTypes;
  // Both sets are filled from the value and the target together. The subtype has to pass as well
  // as the type, because CLOB and BLOB values share the code dtLargeObject and only their subtypes
  // tell them apart.
  TORVExprValidater::GetCompatibleTypeInfo(&Value, TargetType, TargetSubType, Types, SubTypes);
  return TypeSetContains(Types, ValueType) && TypeSetContains(SubTypes, ValueSubType);
}

TEST(ValidaterAssignment, TargetsAcceptTheirCompatibleValues) {
  struct TCase {
    int32_t TargetType, TargetSubType, ValueType, ValueSubType;
    bool Accepted;
  };
  // In the day-time interval rows a value passes when it starts with the target's leading field:
  // DayToHour takes DayToSecond but not Hour, and MinuteToSecond takes Minute. Integers mix with
  // single-field intervals only, so Integer takes Day but not DayToHour. NULL fits a CLOB target,
  // yet a target of unknown type accepts nothing, not even another unknown.
  const TCase Cases[] = {
      {dtYearMonthInterval, stYearToMonth, dtYearMonthInterval, stMonth, true},
      {dtDayTimeInterval, stDayToHour, dtDayTimeInterval, stHour, false},
      {dtDayTimeInterval, stDayToHour, dtDayTimeInterval, stDayToSecond, true},
      {dtDayTimeInterval, stMinuteToSecond, dtDayTimeInterval, stMinute, true},
      {dtDayTimeInterval, stHour, dtInteger, stNone, true},
      {dtDayTimeInterval, stHour, dtDayTimeInterval, stMinute, false},
      {dtCharacter, stChar, dtLargeObject, stClob, true},
      {dtCharacter, stVarChar, dtLargeObject, stBlob, false},
      {dtLargeObject, stClob, dtLargeObject, stBlob, false},
      {dtLargeObject, stBlob, dtBytes, stByte, true},
      {dtLargeObject, stClob, dtInteger, stNone, false},
      {dtLargeObject, stClob, dtUnknown, stNone, true},
      {dtTimeStamp, stNone, dtDate, stNone, true},
      {dtDate, stNone, dtTimeStamp, stNone, false},
      {dtBoolean, stNone, dtSmallInt, stNone, true},
      {dtInteger, stNone, dtDayTimeInterval, stDay, true},
      {dtInteger, stNone, dtDayTimeInterval, stDayToHour, false},
      {dtFloat, stNone, dtBoolean, stNone, false},
      {dtUnknown, stNone, dtInteger, stNone, false},
      {dtUnknown, stNone, dtUnknown, stNone, false},
  };
  for (const TCase& Case : Cases) {
    // The streamed type names appear only on failure and tell which row of the table broke.
    EXPECT_EQ(Assignable(Case.TargetType, Case.TargetSubType, Case.ValueType, Case.ValueSubType), Case.Accepted)
        << StringToUtf8(DataTypeToString(Case.ValueType, Case.ValueSubType)) << " to "
        << StringToUtf8(DataTypeToString(Case.TargetType, Case.TargetSubType));
  }
}

// Value becomes a column V of the type, as the checks see it.
void MakeColumnV(TORVExprToken& Value, int32_t DataType, int32_t SubType) {
  // Line and column keep their defaults, so errors about this token report position 0, 0 and quote
  // the name as "V".
  Value.FTokenType = ttCOLUMNREF;
  Value.FName = u"V";
  Value.FDataType = DataType;
  Value.FSubType = SubType;
}

TEST_F(ValidaterTest, CastsFollowTheCastMatrix) {
  struct TCase {
    int32_t ValueType, ValueSubType, TargetType, TargetSubType;
    const char* Error;  // "" when the cast is allowed
  };
  // Each error lists the source types its target accepts. Integer targets list single-field
  // intervals only, so Month casts to Integer while DayToHour to BigInt is refused. Multi-field
  // interval targets list no numbers, so Integer casts to Second but not to DayToSecond. The
  // direction matters too: Timestamp casts to Time, while Time does not cast to Date. In the last
  // row GUID appears twice, once among the character types and once among the byte types.
  const TCase Cases[] = {
      {dtLargeObject, stClob, dtInteger, stNone,
       "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
       "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
       "expression but instead found \"V\""},
      {dtCharacter, stGUID, dtDate, stNone, "Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression "
                                            "but instead found \"V\""},
      {dtCharacter, stGUID, dtCharacter, stVarChar, ""},
      {dtLargeObject, stBlob, dtBytes, stVarByte, ""},
      {dtYearMonthInterval, stMonth, dtInteger, stNone, ""},
      {dtDayTimeInterval, stDayToHour, dtBigInt, stNone,
       "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
       "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
       "expression but instead found \"V\""},
      {dtInteger, stNone, dtDayTimeInterval, stSecond, ""},
      {dtInteger, stNone, dtDayTimeInterval, stDayToSecond,
       "Expected Char, VarChar, Byte, VarByte, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval "
       "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
       "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval "
       "Second, Interval Second To MSecond, or Interval MSecond expression but instead found \"V\""},
      {dtTime, stNone, dtDate, stNone, "Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression but "
                                       "instead found \"V\""},
      {dtTimeStamp, stNone, dtTime, stNone, ""},
      {dtUnknown, stNone, dtCharacter, stVarChar,
       "Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, Boolean, SmallInt, Integer, BigInt, Float, "
       "Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, Interval Month, Interval Day, "
       "Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval "
       "Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
       "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval "
       "MSecond expression but instead found \"V\""},
  };
  for (const TCase& Case : Cases) {
    // Both tokens are locals of the loop body, so no type left by one row can reach the next.
    TORVExprToken Value;
    MakeColumnV(Value, Case.ValueType, Case.ValueSubType);
    TORVExprToken Target;
    Target.FTokenType = ttDATATYPE;
    Target.FDataType = Case.TargetType;
    Target.FSubType = Case.TargetSubType;
    Validater.Initialize(&Expr);
    std::string Error = ErrorOf([&] { Validater.CheckCastTypes(&Value, &Target); });
    // ErrorOf yields "no error" when nothing is thrown, so an empty Error column maps to that
    // text. Otherwise the whole message is compared, including the 0, 0 position of the hand-made
    // column.
    std::string Expected = *Case.Error == 0 ? "no error"
                                            : "700 An error was found in the expression at line 0 and column 0 (" +
                                                  std::string(Case.Error) + ")";
    EXPECT_EQ(Error, Expected) << StringToUtf8(DataTypeToString(Case.ValueType, Case.ValueSubType)) << " to "
                               << StringToUtf8(DataTypeToString(Case.TargetType, Case.TargetSubType));
  }
}

TEST_F(ValidaterTest, CategoryChecksAcceptTheirTypes) {
  using TCheck = void (TORVExprValidater::*)(TORVExprToken*);
  // Holds a pointer to the member function under test, so one loop can run every category check.
  struct TCase {
    TCheck Check;
    int32_t DataType, SubType;
    const char* Error;  // "" when accepted
  };
  // Error holds just the start of the expected message, which is why "Expected SmallInt" is enough
  // for one row. The text can depend on the value: CheckStringTypes asks for CLOB when given a
  // BLOB, but for the character types when given an Integer. CheckBooleanTypes lets integer types
  // through and refuses Float.
  const TCase Cases[] = {
      {&TORVExprValidater::CheckStringTypes, dtCharacter, stGUID, ""},
      {&TORVExprValidater::CheckStringTypes, dtLargeObject, stClob, ""},
      {&TORVExprValidater::CheckStringTypes, dtLargeObject, stBlob, "Expected CLOB expression"},
      {&TORVExprValidater::CheckStringTypes, dtInteger, stNone, "Expected Char, GUID, or VarChar expression"},
      {&TORVExprValidater::CheckStringBlobTypes, dtLargeObject, stClob, ""},
      {&TORVExprValidater::CheckStringBlobTypes, dtLargeObject, stBlob,
       "Expected Char, GUID, VarChar, or CLOB expression"},
      {&TORVExprValidater::CheckNonBlobTypes, dtLargeObject, stClob, "Invalid expression"},
      {&TORVExprValidater::CheckNonBlobTypes, dtBytes, stByte, ""},
      {&TORVExprValidater::CheckBooleanTypes, dtBigInt, stNone, ""},
      {&TORVExprValidater::CheckBooleanTypes, dtFloat, stNone,
       "Expected Boolean, SmallInt, Integer, or BigInt expression"},
      {&TORVExprValidater::CheckNumericTypes, dtDayTimeInterval, stDay,
       "Expected SmallInt, Integer, BigInt, Float, or Decimal expression"},
      {&TORVExprValidater::CheckNumericIntervalTypes, dtDayTimeInterval, stDayToHour, ""},
      {&TORVExprValidater::CheckNumericDateTimeIntervalTypes, dtTime, stNone, ""},
      {&TORVExprValidater::CheckNumericDateTimeIntervalTypes, dtBoolean, stNone, "Expected SmallInt"},
      {&TORVExprValidater::CheckIntegerTypes, dtDecimal, stNone, "Expected SmallInt, Integer, or BigInt expression"},
      {&TORVExprValidater::CheckDateTypes, dtTimeStamp, stNone, "Expected Date expression"},
      {&TORVExprValidater::CheckTimeTypes, dtTime, stNone, ""},
  };
  for (const TCase& Case : Cases) {
    TORVExprToken Value;
    MakeColumnV(Value, Case.DataType, Case.SubType);
    Validater.Initialize(&Expr);
    // The inner parentheses are required, because a call binds more tightly than the
    // pointer-to-member operator.
    std::string Error = ErrorOf([&] { (Validater.*Case.Check)(&Value); });
    SCOPED_TRACE(StringToUtf8(DataTypeToString(Case.DataType, Case.SubType)));
    if (*Case.Error == 0) {
      EXPECT_EQ(Error, "no error");
    } else {
      // The opening parenthesis anchors the match to the start of the detail text, so the expected
      // words cannot match somewhere later in the list of types.
      EXPECT_NE(Error.find(std::string("(") + Case.Error), std::string::npos) << Error;
    }
  }
}

TEST_F(ValidaterTest, DynamicParametersTakeTheTypeBesideThemAndAreDeclaredInTextOrder) {
  const TORVParseOptions Params{poAllowParameters};
  // Each parameter is typed by the column it is compared with, on either side of the operator: ID
  // gives type 6, Name type 1 and Born type 10.
  ASSERT_EQ(Compile("SELECT ID FROM Customer WHERE ? = ID AND Name = ? AND Born < ?", Params), "");
  ASSERT_EQ(DumpTokens(Parameters()),
            "(CLAUSE (DYNPARAM :op INPUT :name \"Parameter1\" :type 6) (DYNPARAM :op INPUT :name \"Parameter2\" "
            ":type 1) (DYNPARAM :op INPUT :name \"Parameter3\" :type 10))");
  // Positions count from 0 although the generated names count from 1, so "Parameter1" has position
  // 0.
  for (int32_t I = 0; I < 3; ++I) EXPECT_EQ(Parameters()->GetArgument(I)->FPosition, I);
  // The references take their declarations' types; a character parameter
  // has no length of its own.
  EXPECT_EQ(DumpTokens(Where()->GetLeftToken()),
            "(BINARY :op AND :type 4 (BINARY :op EQ :type 4 (DYNPARAMREF :type 6) (COLUMNREF :name \"ID\" :type 6 "
            "nil nil)) (BINARY :op EQ :type 4 (COLUMNREF :name \"Name\" :type 1 :len 10 nil nil) (DYNPARAMREF "
            ":type 1)))");
  // AND groups to the left, so the third comparison is the right branch of the top AND. Its
  // parameter must point at the declaration token itself, not merely at one of equal type.
  EXPECT_EQ(Where()->GetRightToken()->GetRightToken()->FSourceToken, Parameters()->GetArgument(2));
}

TEST_F(ValidaterTest, DynamicParametersWithoutATypeBesideThemAreRefused) {
  const TORVParseOptions Params{poAllowParameters};
  // With parameters on both sides neither can lend a type, and the error names the first one, at
  // column 31.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ? = ?", Params),
            "!1:31 Invalid expression ? found, dynamic parameter type cannot be inferred");
  // The 1 is compared with the negated value, and its type does not pass through the minus sign to
  // the parameter.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE -? = 1", Params),
            "!1:32 Invalid expression ? found, dynamic parameter type cannot be inferred");
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ? IN (?, ?)", Params),
            "!1:31 Invalid expression ? found, dynamic parameter type cannot be inferred");
  // MOD gives its parameters no type, so they fail its operand sets.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ? MOD 2 = 1", Params),
            "!1:31 Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval Day, Interval Hour, "
            "Interval Minute, Interval Second, or Interval MSecond expression but instead found ?");
  // LIKE passes a type in both directions, from the value to the pattern and from the pattern to
  // the value, as long as one side has a type.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE Name LIKE ? AND ? LIKE 'a%'", Params), "");
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ? LIKE ?", Params),
            "!1:31 Invalid expression ? found, dynamic parameter type cannot be inferred");
}

TEST_F(ValidaterTest, ParametersOfAListTakeTheTypeOfItsFirstTypedMember) {
  const TORVParseOptions Params{poAllowParameters};
  // The leading ? in the list has no type and is skipped, so Big supplies type 7 to both the list
  // member and the tested value. The operand of NOT becomes Boolean, type 4, without any typed
  // neighbour.
  ASSERT_EQ(Compile("SELECT ID FROM Customer WHERE ? IN (?, Big) AND NOT ?", Params), "");
  EXPECT_EQ(DumpTokens(Parameters()),
            "(CLAUSE (DYNPARAM :op INPUT :name \"Parameter1\" :type 7) (DYNPARAM :op INPUT :name \"Parameter2\" "
            ":type 7) (DYNPARAM :op INPUT :name \"Parameter3\" :type 4))");
}

TEST_F(ValidaterTest, AQualifiedColumnIsFoundInTheEnclosingQueryWhichBecomesCorrelated) {
  // Sub-queries have validators of their own: the reference is bound by
  // hand.
  ParseOnly = true;
  // The inner table also has a Name column but no correlation name c, so the qualifier alone sends
  // the lookup outwards.
  ASSERT_EQ(Compile("SELECT ID FROM Customer c WHERE ID IN (SELECT ID FROM Customer WHERE c.Name = 'x')"), "");
  TORVExprToken* Inner = Where()->GetArgument(1);
  TORVExprToken* Reference = SlotOf(SlotOf(Inner, QueryWhereSlot), ClauseValueSlot)->GetLeftToken();
  Validater.Initialize(&Expr);
  // Called directly on the one reference, since the parse-only compile has bound nothing yet.
  Validater.SetColumnSourceToken(Reference);
  EXPECT_EQ(Reference->FSourceToken, SlotOf(SlotOf(Expr.FTokens, QueryFromSlot), FirstItemSlot));
  // The mark goes on the inner query, the one that depends on a row from outside itself.
  EXPECT_EQ(Inner->FTokenOperator, toCORRELATED);
}

TEST_F(ValidaterTest, AColumnOfAMergedQueryIsSoughtInTheFirstQueryOfItsChain) {
  ParseOnly = true;
  // The merged query reads Orders, while Name belongs to Customer in the first query; CustID is
  // found in Orders. The two comparisons therefore cover both ways a lookup in a chain can end.
  ASSERT_EQ(Compile("SELECT ID FROM Customer UNION SELECT OrderID FROM Orders WHERE Name = 'x' AND CustID = 1"), "");
  TORVExprToken* Merged = SlotOf(Expr.FTokens, QueryMergedQuerySlot);
  TORVExprToken* Condition = SlotOf(SlotOf(Merged, QueryWhereSlot), ClauseValueSlot);
  Validater.Initialize(&Expr);
  for (TORVExprToken* Comparison : {Condition->GetLeftToken(), Condition->GetRightToken()}) {
    Validater.SetColumnSourceToken(Comparison->GetLeftToken());
  }
  EXPECT_EQ(Condition->GetLeftToken()->GetLeftToken()->FSourceToken,
            SlotOf(SlotOf(Expr.FTokens, QueryFromSlot), FirstItemSlot));
  EXPECT_EQ(Condition->GetRightToken()->GetLeftToken()->FSourceToken,
            SlotOf(SlotOf(Merged, QueryFromSlot), FirstItemSlot));
  // Neither query is correlated by it.
  EXPECT_EQ(Merged->FTokenOperator, toNONE);
  EXPECT_EQ(Expr.FTokens->FTokenOperator, toNONE);
}

TEST_F(ValidaterTest, ADerivedTableDoesNotSeeTheQueriesAroundIt) {
  ASSERT_EQ(Compile("SELECT ID FROM Customer c WHERE ID = 1"), "");
  // The outer table carries the correlation name c, and the derived query hangs below it in its
  // query slot. The reference "c"."ID" stands in the WHERE of that derived query, whose own
  // Customer has no correlation name.
  TORVPartialTree Tree(ReadTokens(
      u"(QUERY (CLAUSE) (CLAUSE) (CLAUSE) nil nil nil"
      u" (CLAUSE (TABLEREF :name \"Customer\" :alias \"c\""
      u"   (TABLEREF :op DERIVED (QUERY (CLAUSE) (CLAUSE) (CLAUSE) nil nil nil"
      u"     (CLAUSE (TABLEREF :name \"Customer\" nil (CLAUSE) (CLAUSE)))"
      u"     (CLAUSE (COLUMNREF :name \"ID\" :source \"c\" nil nil)) nil nil nil nil))"
      u"   (CLAUSE) (CLAUSE)))"
      u" nil nil nil nil nil)"));
  TORVExprToken* Derived = SlotOf(SlotOf(SlotOf(Tree.Get(), QueryFromSlot), FirstItemSlot), TableRefQuerySlot);
  TORVExprToken* Reference = SlotOf(SlotOf(SlotOf(Derived, TableRefQuerySlot), QueryWhereSlot), ClauseValueSlot);
  // Confirms that the chain of slots led to the intended token before its binding is tested.
  ASSERT_EQ(Reference->FName, u"ID");
  Validater.Initialize(&Expr);
  // The derived query's own table does have an ID, but c names only a table outside it, so the
  // qualified lookup must fail.
  EXPECT_EQ(ErrorOf([&] { Validater.SetColumnSourceToken(Reference); }),
            "700 An error was found in the expression at line 1 and column " + std::to_string(Reference->FCol) +
                " (Expected column name expression but instead found \"c\".\"ID\")");
  // A lookup that fails must leave the reference unbound and not pointing at a table that was
  // tried on the way.
  EXPECT_EQ(Reference->FSourceToken, nullptr);
}

TEST_F(ValidaterTest, ATableNameQualifiesOnlyWhenNoCorrelationNameMatches) {
  // Both qualifiers reach the same table: u matches its correlation name, and Customer matches the
  // table name because no correlation name is called that.
  ASSERT_EQ(Compile("SELECT ID FROM Customer u WHERE Customer.ID = 1 AND u.Name = 'x'"), "");
  TORVExprToken* Table = SlotOf(SlotOf(Expr.FTokens, QueryFromSlot), FirstItemSlot);
  EXPECT_EQ(Where()->GetLeftToken()->GetLeftToken()->FSourceToken, Table);
  EXPECT_EQ(Where()->GetRightToken()->GetLeftToken()->FSourceToken, Table);
  EXPECT_EQ(Compile("SELECT ID FROM Customer u WHERE x.ID = 1"),
            "!1:33 Expected column name expression but instead found \"x\".\"ID\"");
}

TEST_F(ValidaterTest, AnUnknownColumnIsReportedByTheCatalogForTheFirstTableOrAsANameOutsideQueries) {
  // For an unqualified name the error comes from the catalog and names the missing column, unlike
  // the "Expected column name" text that an unknown qualifier gets.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE Nope = 1"), "!1:31 The column Nope does not exist");
  // An expression with no table to fall back on.
  EXPECT_EQ(Compile("Nope + 1"),
            "!1:1 Expected array variable name, array variable element name, or variable name expression but "
            "instead found \"Nope\"");
}

TEST_F(ValidaterTest, AFailedValidationFreesWhatItBuiltAndLeavesTheExpressionUncompiled) {
  const TORVParseOptions Params{poAllowParameters};
  // A parameter declared and a Boolean rewritten before the failure.
  BeforeValidate = [this](TORVFakeCatalogExpr&) { Validater.SetTransformBooleans(true); };
  // Conditions are validated from left to right, so the parameter and Active are already handled
  // when Nope fails at column 53.
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ID = ? AND Active AND Nope = 1", Params),
            "!1:53 The column Nope does not exist");
  EXPECT_FALSE(Expr.GetCompiled());
  // The partly rewritten tree must be gone, with no half-validated tokens left for a later compile
  // to pick up.
  EXPECT_EQ(Expr.FTokens, nullptr);
  EXPECT_EQ(Expr.UnlockCount, 1);
  // The next compile starts again from the text.
  BeforeValidate = nullptr;
  EXPECT_EQ(Compile("SELECT ID FROM Customer WHERE ID = ?", Params), "");
  // Two compiles mean two parses: the second does not reuse anything from the failed first one.
  EXPECT_EQ(Expr.ParseCount, 2);
  // One declaration, not two: the parameter declared before the failure was dropped together with
  // its tree.
  EXPECT_EQ(Parameters()->GetNumArguments(), 1);
}

TEST_F(ValidaterTest, UnlockEndsTheCatalogReadsOfUserFunctionCalls) {
  // The default parse reads the tree as written.
  Expr.OnParse = nullptr;
  // The text is set without the Compile helper, so the flag has to be chosen here; the whole AND
  // tree is to be validated.
  WhereOnly = false;
  // F begins its read of Other and fails to bind; G is never reached.
  Expr.SetExpression(
      u"(BINARY :op AND (BINARY :op EQ (FUNCREF :op UDF :name \"F\" :db \"Other\" (FUNCREF :op UDF :name \"G\" "
      u":db \"Other\")) (CONST :text \"1\" :type 6)) (COLUMNREF :name \"Nope\" nil nil))");
  EXPECT_NE(ErrorOf([&] { Expr.Compile(); }), "no error");
  // F is the one call whose read began. G, its argument, would have begun a second read had it
  // been reached.
  EXPECT_EQ(Expr.BeginReadCount, 1);
  // The failure skips the normal end of validation, so the unlock step has to close the read that
  // F opened; otherwise this count would stay at 0.
  EXPECT_EQ(Expr.EndReadCount, 1);
  EXPECT_EQ(Expr.UnlockCount, 1);
}

TEST_F(ValidaterTest, ALongChainOfConditionsValidatesWithoutDeepRecursion) {
  // As long as the nesting bound lets a chain be, one OR short of it.
  std::string Sql = "ID = 0";
  for (int32_t I = 1; I < MaxParseNestingDepth - 2; ++I) Sql += " OR ID = " + std::to_string(I);
  BeforeValidate = [this](TORVFakeCatalogExpr&) {
    Validater.SetTransformBooleans(true);
    Validater.SetRequiredDataType(dtBoolean);
  };
  Expr.SetTypeName(u"expression");
  // The filter supplies its own table, Customer, so ID can be bound although the text has no FROM
  // clause.
  TORVFakeFilterExpr Filter(&Catalog, u"Main", u"Customer");
  Filter.OnParse = [](TORVFakeCatalogExpr& Self) {
    TORVExprParser Parser;
    return ParseExprWithOptions(Parser, Self, TORVParseOptions{});
  };
  // The copied hooks still share the fixture's validater and BeforeValidate but act on Filter,
  // because they work on the Self they are given.
  Filter.OnValidate = Expr.OnValidate;
  Filter.OnUnlock = Expr.OnUnlock;
  Filter.SetExpression(Utf8ToString(Sql));
  EXPECT_EQ(ErrorOf([&] { Filter.Compile(); }), "no error");
  EXPECT_EQ(Filter.FTokens->FDataType, dtBoolean);
  // The unknown column is the last condition, so the failure is raised after the long chain has
  // been walked rather than at its start.
  Filter.SetExpression(Utf8ToString(Sql + " OR Nope = 1"));
  EXPECT_NE(ErrorOf([&] { Filter.Compile(); }), "no error");
  // One successful compile and one failed one leave a count of one, not two.
  EXPECT_EQ(Filter.UnlockCount, 1);
}

TEST_F(ValidaterTest, SeveralCandidateResultsTakeTheModelsTypeWidenedByEachOther) {
  struct TCase {
    const char16_t* Call;  // validated arguments, from index 0
    const char* Result;
  };
  // The widest candidate decides: decimals of scale 1 and 2 beside an Integer give scale 2, and
  // lengths 5 and 20 give 20. NULLs are passed over while looking for a type, and a parameter
  // takes the type of a later candidate. All NULLs, or NULL beside a lone parameter, leave nothing
  // to infer from, and the two cases have different errors.
  const TCase Cases[] = {
      {u"(CONST :text \"NULL\") (COLUMNREF :name \"Small\" :type 5 nil nil)"
       u" (CONST :text \"1.5\" :type 9 :scale 1)",
       "(FUNCREF :op COALESCE :type 9 :scale 1"},
      {u"(COLUMNREF :name \"Code\" :type 1 :subtype 130 :len 5 nil nil)"
       u" (COLUMNREF :name \"Name\" :type 1 :len 20 nil nil)",
       "(FUNCREF :op COALESCE :type 1 :len 20"},
      {u"(COLUMNREF :name \"Data\" :type 2 :len 4 nil nil) (COLUMNREF :name \"Photo\" :type 3 nil nil)",
       "(FUNCREF :op COALESCE :type 3"},
      {u"(CONST :text \"1.5\" :type 9 :scale 1) (CONST :text \"2.25\" :type 9 :scale 2)"
       u" (CONST :text \"2\" :type 6)",
       "(FUNCREF :op COALESCE :type 9 :scale 2"},
      {u"(DYNPARAMREF) (COLUMNREF :name \"Big\" :type 7 nil nil)",
       "(FUNCREF :op COALESCE :type 7 (DYNPARAMREF :type 7)"},
      {u"(CONST :text \"NULL\") (CONST :text \"NULL\")",
       "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
      {u"(CONST :text \"NULL\") (DYNPARAMREF)",
       "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"(COLUMNREF :name \"Small\" :type 5 nil nil) (CONST :text \"a\" :type 1 :len 1)",
       "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
       "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found 'a'"},
  };
  for (const TCase& Case : Cases) {
    TORVPartialTree Call(ReadTokens(u"(FUNCREF :op COALESCE " + TORVString(Case.Call) + u")"));
    Validater.Initialize(&Expr);
    // The 0 is the index of the first candidate argument; here every argument of the call is a
    // candidate.
    std::string Error = ErrorOf([&] { Validater.ValidateMultipleExpressions(0, Call.Get()); });
    // A typed tree and an error text go through the same variable, so one expected fragment per
    // row serves both outcomes.
    std::string Result = Error == "no error" ? DumpTokens(Call.Get()) : Error;
    EXPECT_NE(Result.find(Case.Result), std::string::npos) << Result;
  }
}

// PROCEDURE P(p BIGINT, x VARCHAR) with a block that declares a variable x,
// an array a, a cursor c FOR a statement s and a statement t; the names to
// bind are the arguments of the block's statement clause.
TEST_F(ValidaterTest, NamesInsideABlockBindToDeclarationsThenToRoutineParameters) {
  // The names to bind stand inside the block, so lookups have to climb through it to the routine.
  // Statement s is declared only as part of cursor c, whereas t has a declaration of its own.
  TORVPartialTree Routine(ReadTokens(
      u"(PROCEDURE :name \"P\" (CLAUSE (PARAM :name \"p\" :type 7) (PARAM :name \"x\" :type 1 :len 9)) nil nil nil nil"
      u" (BLOCK :op NAMED"
      u"  (BLOCKCLAUSE (CONTROL :op DECLARE (CLAUSE (VARIABLE :name \"x\" :type 6)))"
      u"   (CONTROL :op DECLARE (CLAUSE (ARRAY :name \"a\" :type 8)))"
      u"   (CONTROL :op DECLARE (CLAUSE (CURSOR :name \"c\" nil (STATEMENT :name \"s\"))))"
      u"   (CONTROL :op DECLARE (CLAUSE (STATEMENT :name \"t\"))))"
      u"  (BLOCKCLAUSE (CLAUSE"
      u"   (COLUMNREF :name \"X\" nil nil) (COLUMNREF :name \"p\" nil nil)"
      u"   (COLUMNREF :name \"a\" (CLAUSE (CONST :text \"1\" :type 6)) nil) (COLUMNREF :name \"a\" nil nil)"
      u"   (COLUMNREF :name \"x\" (CLAUSE (CONST :text \"1\" :type 6)) nil)"
      u"   (CURSORREF :name \"c\") (STATEMENTREF :name \"s\") (STATEMENTREF :name \"t\")"
      u"   (VARIABLEREF :name \"p\")"
      u"   (VARIABLEREF :name \"zz\") (PARAMREF :name \"zz\") (CURSORREF :name \"s\") (STATEMENTREF :name \"c\")))"
      u"  nil nil))"));
  // Arguments count from 0 and nil slots are included: the parameter clause is 0, four nils
  // follow, and the block is 5.
  TORVExprToken* Block = Routine->GetArgument(5);
  TORVExprToken* Names = Block->GetArgument(1)->GetArgument(0);
  Validater.Initialize(&Expr);
  auto Bound = [&](int32_t Index) {
    TORVExprToken* Ref = Names->GetArgument(Index);
    // Validation changes the token in place, so its type and source are read back afterwards: a
    // COLUMNREF may have turned into a VARIABLEREF, PARAMREF or array reference.
    std::string Error = ErrorOf([&] { Validater.ValidateNextToken(Ref); });
    if (Error != "no error") return Error;
    const std::string Source = Ref->FSourceToken == nullptr ? "unbound" : StringToUtf8(Ref->FSourceToken->FName);
    return TokenTypeName(Ref->FTokenType) + " " + Source + " " + std::to_string(Ref->FDataType);
  };
  // The reference is written "X" and the declaration "x", so this also shows that names match
  // regardless of case.
  EXPECT_EQ(Bound(0), "VARIABLEREF x 6");  // the variable hides the parameter
  EXPECT_EQ(Bound(1), "PARAMREF p 7");
  EXPECT_EQ(Bound(2), "ARRAYELEMENTREF a 8");
  EXPECT_EQ(Bound(3), "ARRAYREF a 8");
  EXPECT_EQ(Bound(4), "PARAMREF x 1");  // with an index only an array matches
  EXPECT_EQ(Bound(5), "CURSORREF c 0");
  // Found through the cursor declaration that contains it, although the block has no separate
  // declaration of s.
  EXPECT_EQ(Bound(6), "STATEMENTREF s 0");
  EXPECT_EQ(Bound(7), "STATEMENTREF t 0");
  // The token starts as a VARIABLEREF, but p is only a parameter, so its kind is corrected to
  // PARAMREF.
  EXPECT_EQ(Bound(8), "PARAMREF p 7");
  const std::string At = "700 An error was found in the expression at line 1 and column ";
  EXPECT_EQ(Bound(9), At + std::to_string(Names->GetArgument(9)->FCol) +
                          " (Invalid expression zz found, the referenced variable does not exist)");
  EXPECT_EQ(Bound(10), At + std::to_string(Names->GetArgument(10)->FCol) +
                           " (Invalid expression zz found, the referenced parameter does not exist)");
  // Here s exists but as a statement, and in the last check c exists but as a cursor. A name of
  // the wrong kind is reported as missing.
  EXPECT_EQ(Bound(11), At + std::to_string(Names->GetArgument(11)->FCol) +
                           " (Invalid expression s found, the referenced cursor does not exist)");
  EXPECT_EQ(Bound(12), At + std::to_string(Names->GetArgument(12)->FCol) +
                           " (Invalid expression c found, the referenced statement does not exist)");
}

// A routine whose outer block "outer" holds a loop "lp", whose body holds
// jumps and a block "inner" with jumps of its own; one more jump stands
// outside every block.
TEST_F(ValidaterTest, JumpsBindToTheirLoopOrBlock) {
  // The loop's own body is a BLOCK without a name, while outer and inner are named blocks. That
  // difference decides where a jump without a label stops.
  TORVPartialTree Routine(ReadTokens(
      u"(PROCEDURE :name \"P\" (CLAUSE) nil nil nil (CONTROL :op LEAVE)"
      u" (BLOCK :op NAMED :name \"outer\" (BLOCKCLAUSE) (BLOCKCLAUSE"
      u"  (CONTROL :op LOOP :name \"lp\" (BLOCK (BLOCKCLAUSE) (BLOCKCLAUSE"
      u"   (CONTROL :op LEAVE) (CONTROL :op ITERATE) (CONTROL :op LEAVE :name \"OUTER\")"
      u"   (CONTROL :op ITERATE :name \"outer\") (CONTROL :op RETRY) (CONTROL :op LEAVE :name \"nope\")"
      u"   (BLOCK :op NAMED :name \"inner\" (BLOCKCLAUSE) (BLOCKCLAUSE"
      u"    (CONTROL :op LEAVE) (CONTROL :op ITERATE) (CONTROL :op ITERATE :name \"lp\")) nil nil)) nil nil)))"
      u" nil nil))"));
  TORVExprToken* Outer = Routine->GetArgument(5);
  TORVExprToken* Loop = Outer->GetArgument(1)->GetArgument(0);
  TORVExprToken* Body = Loop->GetArgument(0)->GetArgument(1);
  // The six jumps directly in the loop body are arguments 0 to 5, so the inner block is argument
  // 6.
  TORVExprToken* Inner = Body->GetArgument(6);
  TORVExprToken* InnerBody = Inner->GetArgument(1);
  Validater.Initialize(&Expr);
  auto Target = [&](TORVExprToken* Jump) {
    std::string Error = ErrorOf([&] { Validater.SetJumpSourceToken(Jump); });
    // Keeps the text after the first opening parenthesis, so the expected messages end with the
    // closing one. Without any parenthesis, npos + 1 wraps to 0 and the whole error is returned.
    if (Error != "no error") return Error.substr(Error.find('(') + 1);
    // The loop is recognised by its address and not its name, so "loop" proves that the jump
    // points at that very token.
    return Jump->FSourceToken == Loop ? std::string("loop") : StringToUtf8(Jump->FSourceToken->FName);
  };
  // A jump without a label passes the unnamed body block and binds to the loop around it.
  EXPECT_EQ(Target(Body->GetArgument(0)), "loop");
  EXPECT_EQ(Target(Body->GetArgument(1)), "loop");
  EXPECT_EQ(Target(Body->GetArgument(2)), "outer");
  EXPECT_EQ(Target(Body->GetArgument(3)), "Invalid expression ITERATE \"outer\" found, ITERATE not allowed in "
                                           "non-looping statement block)");
  // RETRY skips the enclosing loop and binds to the named block outside it.
  EXPECT_EQ(Target(Body->GetArgument(4)), "outer");
  EXPECT_EQ(Target(Body->GetArgument(5)),
            "Invalid expression LEAVE \"nope\" found, the referenced label does not exist)");
  EXPECT_EQ(Target(InnerBody->GetArgument(0)), "inner");
  // Without a label the search stops at inner, which is no loop, and does not go on to lp. With
  // the label lp, in the next check, the same jump gets through.
  EXPECT_EQ(Target(InnerBody->GetArgument(1)), "Invalid expression ITERATE found, ITERATE not allowed in "
                                               "non-looping statement block)");
  EXPECT_EQ(Target(InnerBody->GetArgument(2)), "loop");
  EXPECT_EQ(Target(Routine->GetArgument(4)), "Invalid expression LEAVE found, ITERATE or LEAVE not allowed outside "
                                             "of block)");
}

// An expression that compiles another one whenever a column is bound, as a
// view is compiled while a statement that uses it is validated.
class TNestingExpr : public TORVFakeFilterExpr {
 public:
  using TORVFakeFilterExpr::TORVFakeFilterExpr;
  // The nested compile takes place in the middle of the outer validation. Recording the bound
  // expression straight afterwards shows whether the validater has returned to the outer one.
  void ColumnFound(TORVExprToken* Token) override {
    TORVFakeFilterExpr::ColumnFound(Token);
    if (Inner != nullptr) Inner->Compile();
    if (Validater != nullptr) SeenAfterInner = Validater->GetExpr();
  }
  // The pointers are not owned and may stay null: without Inner nothing is compiled in between,
  // and without Validater nothing is recorded.
  TORVCompiledExpr* Inner = nullptr;
  TORVExprValidater* Validater = nullptr;
  // Overwritten each time a column is found, so it keeps the state seen at the last one.
  TORVCompiledExpr* SeenAfterInner = nullptr;
};

TEST_F(ValidaterTest, AValidationInsideAnotherRestoresTheOuterExpression) {
  TORVFakeCatalogExpr Inner(&Catalog, u"Main");
  TNestingExpr Outer(&Catalog, u"Main", u"Customer");
  // The vector type is spelled out because the two addresses have different pointer types, and a
  // bare braced list could not deduce a common one.
  for (TORVFakeCatalogExpr* Each : std::vector<TORVFakeCatalogExpr*>{&Inner, &Outer}) {
    Each->OnParse = [](TORVFakeCatalogExpr& Self) {
      TORVExprParser Parser;
      return ParseExprWithOptions(Parser, Self, TORVParseOptions{});
    };
    // Both expressions use the same validater, so the inner Initialize arrives while the outer
    // validation is still running.
    Each->OnValidate = [this](TORVFakeCatalogExpr& Self) {
      Validater.Initialize(&Self);
      Validater.Validate();
    };
  }
  Outer.Inner = &Inner;
  Outer.Validater = &Validater;
  Inner.SetExpression(u"1 + 2");
  Outer.SetExpression(u"ID + Small");
  // Only Outer is compiled here; Inner is compiled from ColumnFound when a column of "ID + Small"
  // is bound.
  Outer.Compile();
  EXPECT_EQ(Outer.SeenAfterInner, &Outer);
  EXPECT_EQ(Outer.FTokens->FDataType, dtInteger);
  // A typed Inner tree proves that the nested compile really ran, without which the check on
  // SeenAfterInner would say little.
  EXPECT_EQ(Inner.FTokens->FDataType, dtInteger);
  // Once the outermost validation ends the validater is bound to nothing, so no pointer to either
  // local expression is kept.
  EXPECT_EQ(Validater.GetExpr(), nullptr);
}

}  // namespace
}  // namespace orv
