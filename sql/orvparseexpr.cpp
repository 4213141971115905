// Expression grammar of the SQL parser: the precedence chain from OR down to
// a single value, constants, column and function references, row values,
// sub-queries, data types, interval qualifiers and the formatting clauses of
// CAST, IMPORT and EXPORT.
//
// Every routine reads from the current token, consumes what it recognises
// and returns the tree it built. Until a routine returns, the nodes it made
// belong to a TORVPartialTree, so a syntax error frees them on the way out.
#include <cstdint>
#include <string_view>

#include "core/orvliteral.h"
#include "core/orvtypefunc.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvtokenizer.h"

namespace orv {

namespace {

// Type lengths and formatting clauses are read with these options. With nothing included,
// ParseValue refuses the wildcard, dynamic parameters and sub-queries, and a row value in
// parentheses is rejected as well.
const TORVParseOptions ExprNoOptions{};

// The options of every operand after the first one: the wildcard may only
// stand alone.
TORVParseOptions LaterOperand(TORVParseOptions Options) {
  // The set was passed by value, so the caller's own options keep the wildcard for its first
  // operand.
  Options.Exclude(poAllowAllColumns);
  return Options;
}

// Matches both a bare * and a qualified one such as t.*, because ParseColumnRef also stores "*" in
// FName and keeps the qualifier in FSourceName.
bool IsAllColumns(const TORVExprToken* Token) {
  return Token != nullptr && Token->FTokenType == ttCOLUMNREF && Token->FName == u"*";
}

// A constant that came from a number token (its text starts with a digit or
// a decimal point); NAN and the constants of other kinds do not qualify.
bool IsNumberConstant(const TORVExprToken* Token) {
  // The empty test has to come first, since front() on an empty string is undefined. A constant
  // that already took a sign, such as "-5", fails the first-character test below, so ParseUnary
  // never puts a second sign in front of it.
  if (Token->FTokenType != ttCONST || Token->FTokenConstant.empty()) return false;
  if (Token->FDataType != dtInteger && Token->FDataType != dtBigInt && Token->FDataType != dtFloat) return false;
  char16_t First = Token->FTokenConstant.front();
  return (First >= u'0' && First <= u'9') || First == u'.';
}

TORVExprToken* NewConstExprToken(TORVExprParser& P, int32_t DataType, const TORVString& Text) {
  TORVExprToken* Node = P.GetNewExprToken(ttCONST, toNONE);
  Node->SetDataType(DataType);
  Node->FTokenConstant = Text;
  return Node;
}

// Makes a binary node over Left (whose ownership moves into the node) once
// the operator has been consumed; the caller parses the right operand.
TORVExprToken* NewBinaryExprToken(TORVExprParser& P, TORVPartialTree& Left, TORVTokenOperator Operator,
                                  int32_t DataType) {
  // The wildcard is legal as a whole expression, so a first operand may come back as *. Only here,
  // with an operator known to follow, can it be refused: "* = 1" fails at this check.
  P.CheckForAllColumns(Left.Get());
  TORVExprToken* Node = P.GetNewExprToken(ttBINARY, Operator);
  Node->SetDataType(DataType);
  // Left gives up its tree and takes the new node straight away, so the tree has one owner again
  // before the caller parses the right side. If that parse fails, the node and its left operand
  // are freed together.
  Node->SetLeftToken(Left.Release());
  Left.Reset(Node);
  return Node;
}

// The extended binary node of a predicate over Left, made once the
// predicate's words have been consumed; Left becomes slot [0].
TORVExprToken* NewExtBinaryExprToken(TORVExprParser& P, TORVPartialTree& Left, TORVTokenOperator Operator) {
  // Operands are kept as an argument list rather than a left and right pair, because a predicate
  // may have one, two or many of them after the tested value.
  P.CheckForAllColumns(Left.Get());
  TORVExprToken* Node = P.GetNewExprToken(ttEXTBINARY, Operator);
  Node->SetDataType(dtBoolean);
  Node->AddArgument(Left.Release());
  Left.Reset(Node);
  return Node;
}

// Both bounds are read below the level of AND, so the word between them is still there to be
// matched here. In "x BETWEEN 1 AND 5 AND y" the first AND is taken here and the second is left
// for ParseAnd. The bounds become slots [1] and [2].
void ParseBetweenOperands(TORVExprParser& P, TORVExprToken* Node, TORVParseOptions ParseOptions) {
  Node->AddArgument(P.ParsePlusMinus(ParseOptions));
  P.ErrorIfNotSkipSymbol(u"AND");
  Node->AddArgument(P.ParsePlusMinus(ParseOptions));
}

// Pattern and escape are single values, so a computed pattern needs parentheses, as in LIKE ('a'
// || b). Slot [2] exists only when ESCAPE was given; code reading the node must check the argument
// count.
void ParseLikeOperands(TORVExprParser& P, TORVExprToken* Node, TORVParseOptions ParseOptions) {
  Node->AddArgument(P.ParseValue(ParseOptions));
  if (P.SkipSymbol(u"ESCAPE")) Node->AddArgument(P.ParseValue(ParseOptions));
}

// An empty list is accepted and leaves the node with slot [0] alone. A sub-query needs no branch
// of its own: in IN (SELECT ...) the word SELECT reaches ParseValue as the first element, and the
// query becomes slot [1].
void ParseInList(TORVExprParser& P, TORVExprToken* Node, TORVParseOptions ParseOptions) {
  P.ErrorIfNotSkipToken(u'(');
  if (P.SkipToken(u')')) return;
  do {
    Node->AddArgument(P.ParsePlusMinus(ParseOptions));
  } while (P.SkipToken(u','));
  P.ErrorIfNotSkipToken(u')');
}

// Reads a unit, optionally followed by TO and a finer unit, and stores the result as a data type
// and sub-type: HOUR TO SECOND gives dtDayTimeInterval with stHourToSecond. YEAR can only go TO
// MONTH, since year-month and day-time intervals are separate types. Without a unit word it
// consumes nothing, leaves Token unchanged and returns false, or raises an error when Required is
// set.
bool ParseIntervalQualifier(TORVExprParser& P, TORVExprToken* Token, bool Required) {
  int32_t DataType = dtDayTimeInterval;
  int32_t SubType;
  if (P.SkipSymbol(u"YEAR")) {
    DataType = dtYearMonthInterval;
    SubType = stYear;
    if (P.SkipSymbol(u"TO")) {
      P.ErrorIfNotSkipSymbol(u"MONTH");
      SubType = stYearToMonth;
    }
  } else if (P.SkipSymbol(u"MONTH")) {
    DataType = dtYearMonthInterval;
    SubType = stMonth;
  } else if (P.SkipSymbol(u"DAY")) {
    SubType = stDay;
    if (P.SkipSymbol(u"TO")) {
      if (P.SkipSymbol(u"HOUR")) {
        SubType = stDayToHour;
      } else if (P.SkipSymbol(u"MINUTE")) {
        SubType = stDayToMinute;
      } else if (P.SkipSymbol(u"SECOND")) {
        SubType = stDayToSecond;
      } else if (P.SkipSymbol(u"MSECOND")) {
        SubType = stDayToMSecond;
      } else {
        // SubType has no value on this path, so the code relies on ExpectedExpression not
        // returning. The same holds for the other error branches in this chain.
        P.ExpectedExpression(u"HOUR, MINUTE, SECOND, MSECOND");
      }
    }
  } else if (P.SkipSymbol(u"HOUR")) {
    SubType = stHour;
    if (P.SkipSymbol(u"TO")) {
      if (P.SkipSymbol(u"MINUTE")) {
        SubType = stHourToMinute;
      } else if (P.SkipSymbol(u"SECOND")) {
        SubType = stHourToSecond;
      } else if (P.SkipSymbol(u"MSECOND")) {
        SubType = stHourToMSecond;
      } else {
        P.ExpectedExpression(u"MINUTE, SECOND, MSECOND");
      }
    }
  } else if (P.SkipSymbol(u"MINUTE")) {
    SubType = stMinute;
    if (P.SkipSymbol(u"TO")) {
      if (P.SkipSymbol(u"SECOND")) {
        SubType = stMinuteToSecond;
      } else if (P.SkipSymbol(u"MSECOND")) {
        SubType = stMinuteToMSecond;
      } else {
        P.ExpectedExpression(u"SECOND, MSECOND");
      }
    }
  } else if (P.SkipSymbol(u"SECOND")) {
    SubType = stSecond;
    if (P.SkipSymbol(u"TO")) {
      P.ErrorIfNotSkipSymbol(u"MSECOND");
      SubType = stSecondToMSecond;
    }
  } else if (P.SkipSymbol(u"MSECOND")) {
    SubType = stMSecond;
  } else {
    if (Required) P.ExpectedExpression(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    return false;
  }
  // The token is changed only after the whole qualifier has been read, so a failed qualifier never
  // leaves a half-set type on it.
  Token->SetDataType(DataType);
  Token->SetSubType(SubType);
  return true;
}

// DATE, TIME, TIMESTAMP or INTERVAL followed by its string; the node is
// made at the type word.
TORVExprToken* ParseTypedConstant(TORVExprParser& P, int32_t DataType, std::u16string_view Expected) {
  TORVPartialTree Node(P.GetNewExprToken(ttCONST, toNONE));
  P.NextToken();
  // The type word has been consumed by now, so an unquoted DATE, TIME, TIMESTAMP or INTERVAL in
  // value position must be followed by a string and cannot serve as a column name. A quoted name
  // arrives as tkQuotedSymbol and is not affected.
  if (!P.TokenIsString()) P.ExpectedExpression(Expected);
  Node->FTokenConstant = P.GetTokenAsString();
  P.NextToken();
  if (DataType == 0) {
    // An interval string does not say which units it holds, so its qualifier is mandatory and
    // supplies both data type and sub-type.
    ParseIntervalQualifier(P, Node.Get(), true);
  } else {
    Node->SetDataType(DataType);
    Node->FLength = static_cast<int32_t>(Node->FTokenConstant.size());
  }
  return Node.Release();
}

// Tries the narrowest type first. An integer token that fails both integer tests can still be
// accepted as a float, so a long run of digits is not a syntax error by itself. The sign is not
// part of the token; ParseUnary adds it later.
TORVExprToken* ParseNumber(TORVExprParser& P) {
  TORVString Text = P.GetTokenAsLiteral();
  int32_t DataType = dtUnknown;
  if (P.CheckToken(tkInteger) && IsAnInteger(Text, false)) {
    DataType = dtInteger;
  } else if (P.CheckToken(tkInteger) && IsALargeInt(Text)) {
    DataType = dtBigInt;
  } else if (IsAFloat(Text)) {
    DataType = dtFloat;
  } else {
    P.ExpectedExpression(u"numeric constant");
  }
  TORVExprToken* Node = NewConstExprToken(P, DataType, Text);
  // NextToken may raise an error on the text that follows, so the node needs an owner before the
  // tokenizer moves on.
  TORVPartialTree Guard(Node);
  P.NextToken();
  return Guard.Release();
}

TORVExprToken* ParseCharCode(TORVExprParser& P) {
  TORVString Text = P.GetTokenAsLiteral();
  // This check has to come before the loop, which does no range check of its own before the code
  // is narrowed to a char16_t.
  if (!IsAnUnsignedChar(Text)) P.ExpectedExpression(u"character constant");
  int32_t Code = 0;
  // Characters other than digits are skipped. For the digits 6 and 5 the code goes 0, 6, 65, and
  // the constant becomes the one-character string "A".
  for (char16_t C : Text)
    if (C >= u'0' && C <= u'9') Code = Code * 10 + (C - u'0');
  TORVPartialTree Node(NewConstExprToken(P, dtCharacter, TORVString(1, static_cast<char16_t>(Code))));
  Node->FLength = 1;
  P.NextToken();
  return Node.Release();
}

// "(" expression ")", a row value, or (a - b) with an interval qualifier.
TORVExprToken* ParseParenthesized(TORVExprParser& P, TORVParseOptions ParseOptions) {
  P.NextToken();
  TORVParseOptions Inner = ParseOptions;
  Inner.Exclude(poAllowAllColumns);
  // Forcing applies to this pair of parentheses only. If it were passed on, each nested pair would
  // become a row as well.
  Inner.Exclude(poForceRowValues);
  TORVParseOptions Members = Inner;
  Members.Exclude(poAllowRowValues);
  // Only an expression that opens with another parenthesis keeps the permission for row values, so
  // ((a, b)) still reads as a row. The members of a row are parsed without it.
  TORVPartialTree Result(P.ParseOr(P.CheckToken(u'(') ? Inner : Members));
  Result->FParentheses = true;
  bool RowValue = false;
  // A comma turns what was read into the first member of a row. With poForceRowValues a single
  // value becomes a row of one member even without a comma.
  if (P.CheckToken(u',') || ParseOptions.Contains(poForceRowValues)) {
    if (!ParseOptions.Contains(poAllowRowValues)) P.InvalidExpr(u"row values not allowed");
    TORVExprToken* Row = P.GetNewExprToken(ttROWVALUE, toNONE);
    // The row node is created after its first member has been read, so it copies that member's
    // position; its own would point behind the member.
    Row->AssignPos(Result.Get());
    // The parentheses turned out to belong to the row, not to its first member, so the mark set
    // above is taken back.
    Result->FParentheses = false;
    Row->AddArgument(Result.Release());
    Result.Reset(Row);
    while (P.SkipToken(u',')) Row->AddArgument(P.ParseOr(Members));
    RowValue = true;
  }
  P.ErrorIfNotSkipToken(u')');
  // The order of the tests matters: the qualifier is consumed only behind a parenthesised
  // subtraction. "(a - b) DAY" gets an interval type and toSUBINTERVAL, while in "(a + b) DAY" the
  // word DAY is left for the caller. A row is excluded because its node stands for a list.
  if (!RowValue && Result->FTokenType == ttBINARY && Result->FTokenOperator == toSUB &&
      ParseIntervalQualifier(P, Result.Get(), false)) {
    Result->FTokenOperator = toSUBINTERVAL;
  }
  return Result.Release();
}

// Entered on SELECT or TABLE; surrounding parentheses are handled by ParseParenthesized. INTO is
// withdrawn for the nested query. poAllowQueryParameters lets ? appear inside the query even where
// the enclosing expression may not use it.
TORVExprToken* ParseSubQuery(TORVExprParser& P, TORVParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowQueries)) P.InvalidExpr(u"query expression not allowed");
  TORVParseOptions QueryOptions = ParseOptions;
  QueryOptions.Exclude(poAllowInto);
  if (ParseOptions.Contains(poAllowQueryParameters)) QueryOptions.Include(poAllowParameters);
  // The mark has to be set before the query is parsed: GetLiteralString afterwards yields the text
  // read since then, which is kept in FTokenConstant beside the tree.
  P.MarkLiteral();
  TORVPartialTree Query(P.ParseQuery(QueryOptions));
  Query->FTokenConstant = P.GetLiteralString();
  return Query.Release();
}

// "(" value ")" as the length of a character or byte type; without it a
// fixed-length type has length 1.
void ParseTypeLength(TORVExprParser& P, TORVExprToken* Token, bool Fixed, bool LengthRequired) {
  // Exactly one argument is added on each path that succeeds, so the length stays in a fixed slot
  // ahead of the collation. CHAR gets the constant 1, CHAR(20) the value 20 and VARCHAR without a
  // length a null.
  if (P.CheckToken(u'(')) {
    P.NextToken();
    Token->FParentheses = true;
    Token->AddArgument(P.ParseValue(ExprNoOptions));
    P.ErrorIfNotSkipToken(u')');
  } else if (Fixed) {
    TORVExprToken* One = NewConstExprToken(P, dtInteger, u"1");
    Token->AddArgument(One);
  } else {
    // The current token is known not to be "(", so this call serves to raise the error.
    if (LengthRequired) P.ErrorIfNotToken(u'(');
    Token->AddArgument(nullptr);
  }
}

// Without a COLLATE clause a null is added, which keeps the number of arguments the same for all
// character types.
void ParseTypeCollation(TORVExprParser& P, TORVExprToken* Token) {
  if (P.SkipSymbol(u"COLLATE")) {
    Token->AddArgument(P.ParseCollationRef());
  } else {
    Token->AddArgument(nullptr);
  }
}

// "(" precision [, scale] ")" of DECIMAL and FLOAT.
bool ParseTypePrecision(TORVExprParser& P, TORVExprToken* Token) {
  // Without a parenthesis nothing is consumed or added; the caller decides whether empty slots are
  // needed. DECIMAL adds two nulls, FLOAT adds none.
  if (!P.SkipToken(u'(')) return false;
  Token->FParentheses = true;
  Token->AddArgument(P.ParseValue(ExprNoOptions));
  if (P.SkipToken(u',')) Token->AddArgument(P.ParseValue(ExprNoOptions));
  P.ErrorIfNotSkipToken(u')');
  return true;
}
}  // namespace

TORVExprToken* TORVExprParser::ParseExpr(TORVParseOptions ParseOptions) {
  TORVPartialTree Result(ParseOr(ParseOptions));
  // The chain simply stops at a token it cannot use, so leftovers show up only here. In "a = b =
  // c" the second = ends the expression and is reported by this check.
  if (!CheckToken(tkEndOfText)) ExpectedExpression(u"end of expression");
  return Result.Release();
}

void TORVExprParser::CheckForAllColumns(TORVExprToken* Token) {
  if (IsAllColumns(Token)) InvalidExpr(u"columns wildcard (*) not allowed");
}

// Loosest level of the chain: each level reads its operands through the next tighter one, so "a OR
// b AND c" groups as a OR (b AND c).
TORVExprToken* TORVExprParser::ParseOr(TORVParseOptions ParseOptions) {
  TORVParseOperatorNesting Chain(*this);
  TORVPartialTree Result(ParseAnd(ParseOptions));
  while (CheckSymbol(u"OR")) {
    NextToken();
    // The loop does not recurse, yet each pass pushes the earlier tree one level down on the left.
    // The depth is therefore counted here, as a long chain makes a deep tree.
    Chain.Deepen();
    TORVExprToken* Node = NewBinaryExprToken(*this, Result, toOR, dtBoolean);
    Node->SetRightToken(ParseAnd(LaterOperand(ParseOptions)));
  }
  return Result.Release();
}

TORVExprToken* TORVExprParser::ParseAnd(TORVParseOptions ParseOptions) {
  TORVParseOperatorNesting Chain(*this);
  TORVPartialTree Result(ParseNot(ParseOptions));
  while (CheckSymbol(u"AND")) {
    NextToken();
    Chain.Deepen();
    TORVExprToken* Node = NewBinaryExprToken(*this, Result, toAND, dtBoolean);
    Node->SetRightToken(ParseNot(LaterOperand(ParseOptions)));
  }
  return Result.Release();
}

// The operand is a whole comparison but not an AND: "NOT a = b" negates the comparison, and "NOT a
// AND b" reads as (NOT a) AND b.
TORVExprToken* TORVExprParser::ParseNot(TORVParseOptions ParseOptions) {
  if (!CheckSymbol(u"NOT")) return ParseBinary(ParseOptions);
  NextToken();
  TORVParseNesting Level(*this);
  TORVPartialTree Node(GetNewExprToken(ttUNARY, toNOT));
  Node->SetDataType(dtBoolean);
  Node->SetLeftToken(ParseBinary(LaterOperand(ParseOptions)));
  return Node.Release();
}

// Reads one additive expression and at most one comparison or predicate after it. There is no
// loop, so comparisons do not chain. If no operator follows, the operand is returned as it is.
TORVExprToken* TORVExprParser::ParseBinary(TORVParseOptions ParseOptions) {
  TORVParseOperatorNesting Operand(*this);
  TORVPartialTree Result(ParsePlusMinus(ParseOptions));
  // Shared by all right-hand operands below; only the first operand could be the wildcard.
  const TORVParseOptions Later = LaterOperand(ParseOptions);
  auto Comparison = [&](TORVTokenOperator Operator) {
    Operand.Deepen();
    TORVExprToken* Node = NewBinaryExprToken(*this, Result, Operator, dtBoolean);
    Node->SetRightToken(ParsePlusMinus(Later));
  };
  auto Predicate = [&](TORVTokenOperator Operator) {
    Operand.Deepen();
    TORVExprToken* Node = NewExtBinaryExprToken(*this, Result, Operator);
    switch (Operator) {
      case toBETWEEN:
      case toNOTBETWEEN:
        ParseBetweenOperands(*this, Node, Later);
        break;
      case toLIKE:
      case toNOTLIKE:
        ParseLikeOperands(*this, Node, Later);
        break;
      default:
        ParseInList(*this, Node, Later);
        break;
    }
  };
  auto RequireContains = [&] {
    // Called while CONTAINS or DOES is still the current token, before anything of the predicate
    // is consumed.
    if (!ParseOptions.Contains(poAllowContains)) InvalidExpr(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
  };

  if (SkipToken(u'=')) {
    Comparison(toEQ);
  } else if (SkipToken(u'<')) {
    // The tokenizer delivers < and > one character at a time, so two-character operators are put
    // together here. Both <> and >< are accepted as "not equal".
    if (SkipToken(u'>')) {
      Comparison(toNE);
    } else if (SkipToken(u'=')) {
      Comparison(toLE);
    } else {
      Comparison(toLT);
    }
  } else if (SkipToken(u'>')) {
    if (SkipToken(u'<')) {
      Comparison(toNE);
    } else if (SkipToken(u'=')) {
      Comparison(toGE);
    } else {
      Comparison(toGT);
    }
  } else if (CheckSymbol(u"NOT")) {
    // Column definitions read NOT NULL themselves.
    if (ParseOptions.Contains(poCheckForNotNull) && PeekSymbol(u"NULL")) return Result.Release();
    NextToken();
    if (SkipSymbol(u"BETWEEN")) {
      Predicate(toNOTBETWEEN);
    } else if (SkipSymbol(u"LIKE")) {
      Predicate(toNOTLIKE);
    } else if (SkipSymbol(u"IN")) {
      Predicate(toNOTIN);
    } else {
      ExpectedExpression(u"BETWEEN, LIKE, IN");
    }
  } else if (SkipSymbol(u"BETWEEN")) {
    Predicate(toBETWEEN);
  } else if (SkipSymbol(u"LIKE")) {
    Predicate(toLIKE);
  } else if (SkipSymbol(u"IN")) {
    Predicate(toIN);
  } else if (SkipSymbol(u"IS")) {
    TORVTokenOperator Operator = toISNULL;
    if (SkipSymbol(u"NOT")) {
      Operator = toISNOTNULL;
      ErrorIfNotSkipSymbol(u"NULL");
    } else if (!SkipSymbol(u"NULL")) {
      ExpectedExpression(u"NULL, NOT");
    }
    Operand.Deepen();
    TORVExprToken* Node = NewExtBinaryExprToken(*this, Result, Operator);
    TORVExprToken* Null = GetNewExprToken(ttCONST, toNONE);
    // The NULL word becomes slot [1], so IS NULL has the same shape as the other extended
    // predicates, with the tested value in slot [0].
    Null->FTokenConstant = u"NULL";
    Node->AddArgument(Null);
  } else if (CheckSymbol(u"CONTAINS")) {
    RequireContains();
    NextToken();
    const TORVTokenOperator Operator = SkipSymbol(u"ANY") ? toCONTAINSANY : toCONTAINS;
    Operand.Deepen();
    TORVExprToken* Node = NewExtBinaryExprToken(*this, Result, Operator);
    Node->AddArgument(ParseValue(Later));
  } else if (CheckSymbol(u"DOES")) {
    RequireContains();
    NextToken();
    ErrorIfNotSkipSymbol(u"NOT");
    ErrorIfNotSkipSymbol(u"CONTAIN");
    const TORVTokenOperator Operator = SkipSymbol(u"ANY") ? toNOTCONTAINSANY : toNOTCONTAINS;
    Operand.Deepen();
    TORVExprToken* Node = NewExtBinaryExprToken(*this, Result, Operator);
    Node->AddArgument(ParseValue(Later));
  }
  return Result.Release();
}

// Builds a left-leaning tree, which subtraction depends on: 10 - 4 - 3 becomes (10 - 4) - 3 = 3,
// not 10 - (4 - 3) = 9.
TORVExprToken* TORVExprParser::ParsePlusMinus(TORVParseOptions ParseOptions) {
  TORVParseOperatorNesting Chain(*this);
  TORVPartialTree Result(ParseMultDiv(ParseOptions));
  for (;;) {
    TORVTokenOperator Operator;
    if (SkipToken(u'+')) {
      Operator = toADD;
    } else if (SkipToken(u'-')) {
      Operator = toSUB;
    } else if (SkipToken(u'|')) {
      // Concatenation is addition of strings.
      ErrorIfNotSkipToken(u'|');
      Operator = toADD;
    } else {
      break;
    }
    Chain.Deepen();
    // The node starts with the data type of its left operand; the right operand has not been read
    // yet and plays no part in it.
    TORVExprToken* Node = NewBinaryExprToken(*this, Result, Operator, Result->FDataType);
    Node->SetRightToken(ParseMultDiv(LaterOperand(ParseOptions)));
  }
  return Result.Release();
}

// Binds tighter than ParsePlusMinus. A * seen here, after an operand, is multiplication; one in
// operand position goes to ParseValue and means the wildcard.
TORVExprToken* TORVExprParser::ParseMultDiv(TORVParseOptions ParseOptions) {
  TORVParseOperatorNesting Chain(*this);
  TORVPartialTree Result(ParseUnary(ParseOptions));
  for (;;) {
    TORVTokenOperator Operator;
    if (SkipToken(u'*')) {
      Operator = toMUL;
    } else if (SkipToken(u'/')) {
      Operator = toDIV;
    } else if (SkipSymbol(u"MOD")) {
      Operator = toMOD;
    } else {
      break;
    }
    Chain.Deepen();
    TORVExprToken* Node = NewBinaryExprToken(*this, Result, Operator, Result->FDataType);
    Node->SetRightToken(ParseUnary(LaterOperand(ParseOptions)));
  }
  return Result.Release();
}

TORVExprToken* TORVExprParser::ParseUnary(TORVParseOptions ParseOptions) {
  // A leading plus leaves no node behind, but it still counts as an operator: the wildcard is
  // refused after it.
  if (SkipToken(u'+')) return ParseValue(LaterOperand(ParseOptions));
  if (!SkipToken(u'-')) return ParseValue(ParseOptions);
  // The node over a value other than a number is a level of its own.
  TORVParseNesting Level(*this);
  TORVPartialTree Operand(ParseValue(LaterOperand(ParseOptions)));
  // Only a number takes the sign into its text: a sign glued to any other
  // constant would change its value (a string would gain a "-" character).
  if (IsNumberConstant(Operand.Get())) {
    // "-5" becomes one constant with the text "-5". In "-(-5)" the inner constant already starts
    // with a sign, so the outer minus becomes a toNEGATE node instead of producing "--5".
    Operand->FTokenConstant.insert(0, 1, u'-');
    return Operand.Release();
  }
  TORVExprToken* Node = GetNewExprToken(ttUNARY, toNEGATE);
  Node->SetLeftToken(Operand.Release());
  return Node;
}

// Every nested expression comes back through here, so the Level guard counts each step of
// recursion through parentheses, arguments and sub-queries.
TORVExprToken* TORVExprParser::ParseValue(TORVParseOptions ParseOptions) {
  TORVParseNesting Level(*this);
  switch (GetToken()) {
    case tkSymbol: {
      if (CheckSymbol(u"TRUE") || CheckSymbol(u"FALSE")) {
        TORVPartialTree Node(NewConstExprToken(*this, dtBoolean, GetTokenAsLiteral()));
        NextToken();
        return Node.Release();
      }
      if (CheckSymbol(u"NULL")) {
        TORVPartialTree Node(NewConstExprToken(*this, dtUnknown, GetTokenAsLiteral()));
        NextToken();
        return Node.Release();
      }
      if (CheckSymbol(u"NAN")) {
        TORVPartialTree Node(NewConstExprToken(*this, dtFloat, GetTokenAsLiteral()));
        NextToken();
        return Node.Release();
      }
      if (CheckSymbol(u"DATE")) return ParseTypedConstant(*this, dtDate, u"date constant");
      if (CheckSymbol(u"TIME")) return ParseTypedConstant(*this, dtTime, u"time constant");
      if (CheckSymbol(u"TIMESTAMP")) return ParseTypedConstant(*this, dtTimeStamp, u"timestamp constant");
      if (CheckSymbol(u"INTERVAL")) return ParseTypedConstant(*this, dtUnknown, u"interval constant");
      if (CheckSymbol(u"SELECT") || CheckSymbol(u"TABLE")) return ParseSubQuery(*this, ParseOptions);
      // A function word whose grammar is not registered reads as a name.
      TORVTokenOperator Function = LookupFunctionKeyword();
      // The range test protects the table lookup, which is indexed by the distance from toABORTED.
      // Any other operator value falls through to an ordinary name.
      if (Function >= toABORTED && Function <= toUPPER) {
        TORVParseMethod Parse = FTables->Functions[Function - toABORTED];
        if (Parse != nullptr) return (this->*Parse)(ParseOptions);
      }
      return ParseFuncColumnRef(ParseOptions);
    }
    case tkString: {
      TORVPartialTree Node(NewConstExprToken(*this, dtCharacter, GetTokenAsString()));
      Node->FLength = static_cast<int32_t>(Node->FTokenConstant.size());
      NextToken();
      return Node.Release();
    }
    case tkQuotedSymbol:
      return ParseColumnRef(ParseOptions);
    case tkCharCode:
      return ParseCharCode(*this);
    case tkInteger:
    case tkFloat:
      return ParseNumber(*this);
    case tkBytes: {
      TORVPartialTree Node(NewConstExprToken(*this, dtBytes, GetTokenAsString()));
      // The text holds two characters for each byte, so six characters give a length of 3.
      Node->FLength = static_cast<int32_t>(Node->FTokenConstant.size() / 2);
      NextToken();
      return Node.Release();
    }
    case u'(':
      return ParseParenthesized(*this, ParseOptions);
    case u'*': {
      if (!ParseOptions.Contains(poAllowAllColumns)) InvalidExpr(u"columns wildcard (*) not allowed");
      TORVPartialTree Node(GetNewExprToken(ttCOLUMNREF, toNONE));
      Node->FName = u"*";
      // The two nulls stand for the index and the collation, matching the slots ParseColumnRef
      // fills for a named column.
      Node->AddArgument(nullptr);
      Node->AddArgument(nullptr);
      NextToken();
      return Node.Release();
    }
    case u'?': {
      if (!ParseOptions.Contains(poAllowParameters)) InvalidExpr(u"dynamic parameter references not allowed");
      TORVPartialTree Node(GetNewExprToken(ttDYNPARAMREF, toNONE));
      NextToken();
      return Node.Release();
    }
    default:
      ExpectedExpression(u"expression");
  }
}

TORVExprToken* TORVExprParser::ParseFuncColumnRef(TORVParseOptions ParseOptions) {
  // Only a parenthesis directly after the name makes it a function call, so the decision is made
  // by peeking, with the name still current for either branch.
  if (!PeekToken(u'(')) return ParseColumnRef(ParseOptions);
  if (ParseOptions.Contains(poNoUDFs)) InvalidExpr(u"user-defined function references not allowed");
  TORVPartialTree Node(GetNewExprToken(ttFUNCREF, toUDF));
  Node->FName = GetTokenAsString();
  NextToken();
  ErrorIfNotSkipToken(u'(');
  if (SkipToken(u')')) return Node.Release();
  do {
    Node->AddArgument(ParseOr(LaterOperand(ParseOptions)));
  } while (SkipToken(u','));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// Slot [0] of the node holds the index clause or null; ParseColumnOptions then adds the collation
// and, if allowed, the direction. For "t.c" the first name moves to FSourceName and FName becomes
// "c".
TORVExprToken* TORVExprParser::ParseColumnRef(TORVParseOptions ParseOptions) {
  if (!TokenIsSymbol()) ExpectedExpression(u"column name");
  TORVPartialTree Node(GetNewExprToken(ttCOLUMNREF, toNONE));
  Node->FName = GetTokenAsString();
  NextToken();
  bool AllColumns = false;
  if (CheckToken(u'.')) {
    if (ParseOptions.Contains(poAllowTableQualifier)) {
      Node->FSourceName = Node->FName;
    } else if (FExpr == nullptr || !FExpr->IsRemoteColumn()) {
      InvalidExpr(u"table qualifier not allowed");
    }
    NextToken();
    if (TokenIsSymbol()) {
      Node->FName = GetTokenAsString();
    } else if (CheckToken(u'*')) {
      if (!ParseOptions.Contains(poAllowAllColumns)) InvalidExpr(u"columns wildcard (*) not allowed");
      Node->FName = u"*";
      AllColumns = true;
    } else {
      ExpectedExpression(u"column name");
    }
    NextToken();
  }
  if (CheckToken(u'[')) {
    if (AllColumns) InvalidExpr(u"columns wildcard (*) not allowed");
    TORVExprToken* Index = GetNewExprToken(ttCLAUSE, toNONE);
    // The clause is attached before its expression is parsed, so the column node already owns it
    // if that parse fails.
    Node->AddArgument(Index);
    NextToken();
    Index->AddArgument(ParsePlusMinus(LaterOperand(ParseOptions)));
    ErrorIfNotSkipToken(u']');
  } else {
    Node->AddArgument(nullptr);
  }
  ParseColumnOptions(Node.Get(), ParseOptions);
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseProcRef(TORVParseOptions ParseOptions) {
  if (!TokenIsSymbol()) ExpectedExpression(u"procedure name");
  TORVPartialTree Node(GetNewExprToken(ttPROCREF, toNONE));
  Node->FName = GetTokenAsString();
  NextToken();
  // The parentheses are optional: a bare name and a name followed by () both give a node without
  // arguments.
  if (SkipToken(u'(') && !SkipToken(u')')) {
    do {
      Node->AddArgument(ParseOr(LaterOperand(ParseOptions)));
    } while (SkipToken(u','));
    ErrorIfNotSkipToken(u')');
  }
  return Node.Release();
}

void TORVExprParser::ParseColumnOptions(TORVExprToken* Token, TORVParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poNoCollationRef) && CheckSymbol(u"COLLATE")) {
    TORVExprToken* Collate = GetNewExprToken(ttCLAUSE, toCOLLATE);
    Token->AddArgument(Collate);
    NextToken();
    Collate->AddArgument(ParseCollationRef());
  } else {
    Token->AddArgument(nullptr);
  }
  // Without poAllowDirection no slot is added at all, and a following ASC or DESC stays unread.
  // With it the slot is present even when no direction was written, and is then null.
  if (!ParseOptions.Contains(poAllowDirection)) return;
  TORVTokenOperator Direction = toNONE;
  if (CheckSymbol(u"ASC") || CheckSymbol(u"ASCENDING")) {
    Direction = toASC;
  } else if (CheckSymbol(u"DESC") || CheckSymbol(u"DESCENDING")) {
    Direction = toDESC;
  }
  if (Direction == toNONE) {
    Token->AddArgument(nullptr);
    return;
  }
  Token->AddArgument(GetNewExprToken(ttCLAUSE, Direction));
  NextToken();
}

bool TORVExprParser::ParseDataType(TORVExprToken* Token, TORVParseOptions ParseOptions, bool LengthRequired,
                                   bool TypeOptional) {
  (void)ParseOptions;
  // The type word is saved before it is consumed. This also happens when TypeOptional leads to a
  // return of false, so Token can change although no type was found.
  Token->FTokenConstant = GetTokenAsString();
  auto SetType = [Token](int32_t DataType, int32_t SubType) {
    Token->SetDataType(DataType);
    Token->SetSubType(SubType);
  };
  auto Character = [&](int32_t SubType) {
    SetType(dtCharacter, SubType);
    ParseTypeLength(*this, Token, SubType == stChar, LengthRequired);
    ParseTypeCollation(*this, Token);
  };
  auto Bytes = [&](int32_t SubType) {
    SetType(dtBytes, SubType);
    ParseTypeLength(*this, Token, SubType == stByte, LengthRequired);
  };
  auto LargeText = [&] {
    SetType(dtLargeObject, stClob);
    // Large text takes no length, but the null keeps the collation in slot [1], where the other
    // character types have it.
    Token->AddArgument(nullptr);
    ParseTypeCollation(*this, Token);
  };

  if (SkipSymbol(u"BOOLEAN") || SkipSymbol(u"BOOL")) {
    SetType(dtBoolean, stNone);
  } else if (SkipSymbol(u"SMALLINT")) {
    SetType(dtSmallInt, stNone);
  } else if (SkipSymbol(u"INTEGER") || SkipSymbol(u"INT")) {
    SetType(dtInteger, stNone);
  } else if (SkipSymbol(u"BIGINT")) {
    SetType(dtBigInt, stNone);
  } else if (SkipSymbol(u"DECIMAL") || SkipSymbol(u"NUMERIC")) {
    SetType(dtDecimal, stNone);
    if (!ParseTypePrecision(*this, Token)) {
      Token->AddArgument(nullptr);
      Token->AddArgument(nullptr);
    }
  } else if (SkipSymbol(u"FLOAT")) {
    SetType(dtFloat, stNone);
    ParseTypePrecision(*this, Token);
  } else if (SkipSymbol(u"DOUBLE")) {
    ErrorIfNotSkipSymbol(u"PRECISION");
    SetType(dtFloat, stNone);
  } else if (SkipSymbol(u"CHARACTER")) {
    if (SkipSymbol(u"VARYING")) {
      Character(stVarChar);
    } else if (SkipSymbol(u"LARGE")) {
      ErrorIfNotSkipSymbol(u"OBJECT");
      LargeText();
    } else {
      Character(stChar);
    }
  } else if (SkipSymbol(u"CHAR")) {
    Character(SkipSymbol(u"VARYING") ? stVarChar : stChar);
  } else if (SkipSymbol(u"VARCHAR")) {
    Character(stVarChar);
  } else if (SkipSymbol(u"CLOB")) {
    LargeText();
  } else if (SkipSymbol(u"GUID")) {
    SetType(dtCharacter, stGUID);
    Token->AddArgument(nullptr);
    ParseTypeCollation(*this, Token);
  } else if (SkipSymbol(u"BYTE")) {
    Bytes(SkipSymbol(u"VARYING") ? stVarByte : stByte);
  } else if (SkipSymbol(u"VARBYTE")) {
    Bytes(stVarByte);
  } else if (SkipSymbol(u"BINARY")) {
    ErrorIfNotSkipSymbol(u"LARGE");
    ErrorIfNotSkipSymbol(u"OBJECT");
    SetType(dtLargeObject, stBlob);
  } else if (SkipSymbol(u"BLOB")) {
    SetType(dtLargeObject, stBlob);
  } else if (SkipSymbol(u"DATE")) {
    SetType(dtDate, stNone);
  } else if (SkipSymbol(u"TIME")) {
    SetType(dtTime, stNone);
  } else if (SkipSymbol(u"TIMESTAMP")) {
    SetType(dtTimeStamp, stNone);
  } else if (SkipSymbol(u"INTERVAL")) {
    ParseIntervalQualifier(*this, Token, true);
  } else {
    if (TypeOptional) return false;
    ExpectedExpression(u"data type");
  }
  return true;
}

// Adds exactly four slots: date format, time format, decimal character and boolean literals, with
// null for each clause left out. The clauses are tried once and in this order, so one written out
// of order is left for the caller.
void TORVExprParser::ParseFormatting(TORVExprToken* Token) {
  if (SkipSymbol(u"DATE")) {
    ErrorIfNotSkipSymbol(u"FORMAT");
    Token->AddArgument(ParseValue(ExprNoOptions));
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"TIME")) {
    ErrorIfNotSkipSymbol(u"FORMAT");
    TORVExprToken* Format = ParseValue(ExprNoOptions);
    // The format joins Token before the AM and PM literals are read, because they are added to the
    // format node itself and a failure among them must still free it.
    Token->AddArgument(Format);
    if (SkipSymbol(u"AM")) {
      ErrorIfNotSkipSymbol(u"LITERAL");
      Format->AddArgument(ParseValue(ExprNoOptions));
      ErrorIfNotSkipSymbol(u"PM");
      ErrorIfNotSkipSymbol(u"LITERAL");
      Format->AddArgument(ParseValue(ExprNoOptions));
    } else {
      // Two nulls take the place of the AM and PM literals, so a time format has both slots either
      // way.
      Format->AddArgument(nullptr);
      Format->AddArgument(nullptr);
    }
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"DECIMAL")) {
    ErrorIfNotSkipSymbol(u"CHAR");
    Token->AddArgument(ParseValue(ExprNoOptions));
  } else {
    Token->AddArgument(nullptr);
  }
  if (SkipSymbol(u"BOOLEAN")) {
    TORVExprToken* Literals = GetNewExprToken(ttCLAUSE, toNONE);
    Token->AddArgument(Literals);
    ErrorIfNotSkipSymbol(u"TRUE");
    ErrorIfNotSkipSymbol(u"LITERAL");
    // The literal for true is slot [0] and the one for false slot [1]; once BOOLEAN is written,
    // both are required and in this order.
    Literals->AddArgument(ParseValue(ExprNoOptions));
    ErrorIfNotSkipSymbol(u"FALSE");
    ErrorIfNotSkipSymbol(u"LITERAL");
    Literals->AddArgument(ParseValue(ExprNoOptions));
  } else {
    Token->AddArgument(nullptr);
  }
}

}  // namespace orv
