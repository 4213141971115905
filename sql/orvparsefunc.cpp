// Built-in function grammar of the SQL parser: one routine per function
// operator, each reached through the function dispatch table when a
// function word stands where a value is expected.
//
// Every routine builds one ttFUNCREF node at the function word, with the
// arguments in fixed slots in the order written, and sets the result type
// where it does not depend on the arguments. Where standard SQL puts a
// keyword between two arguments (SUBSTRING(s FROM 2 FOR 3)) a comma is
// accepted as well, and both give the same tree. Argument forms: x is an
// additive expression (ParsePlusMinus), e a whole expression (ParseOr), v a
// single value (ParseValue).
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvtokenizer.h"

namespace orv {

namespace {

// ParseArgument maps each form to a parser entry point. An additive expression stops before words
// such as IN, so that keyword stays unread for SkipSeparator; a whole expression can hold
// conditions and comparisons too.
enum TArgForm : uint8_t { afPlusMinus, afOr, afValue };

// One argument of a function with fixed slots: the keyword that may stand
// in place of the comma before it (empty: only a comma), its form, and
// whether it may be left out together with its separator.
struct TArgument {
  // The first argument of a list has no separator before it, so ParseFixedArguments ignores
  // Keyword and Optional there. An entry written {} therefore means a required additive
  // expression, preceded by a comma unless it comes first.
  std::u16string_view Keyword;
  TArgForm Form = afPlusMinus;
  bool Optional = false;
};

// Removes the permission for the * wildcard, so that a caller which accepts it, such as a select
// list, does not pass it on into a function's argument. The set is taken by value, and the
// caller's own options stay as they were.
TORVParseOptions ArgumentOptions(TORVParseOptions Options) {
  Options.Exclude(poAllowAllColumns);
  return Options;
}

// The default branch is what serves afPlusMinus, so a new form added to TArgForm needs its own
// case here or it is read as an additive expression.
TORVExprToken* ParseArgument(TORVExprParser& P, TArgForm Form, TORVParseOptions Options) {
  switch (Form) {
    case afOr:
      return P.ParseOr(Options);
    case afValue:
      return P.ParseValue(Options);
    default:
      return P.ParsePlusMinus(Options);
  }
}

// The separator before an argument: Keyword or a comma, or with an empty
// Keyword a comma only. Returns False with nothing consumed when neither
// follows and Optional is set.
bool SkipSeparator(TORVExprParser& P, std::u16string_view Keyword, bool Optional) {
  // An empty keyword has to be handled on its own, before the test below, because there is no word
  // to look for and the error should ask for a comma alone.
  if (Keyword.empty()) {
    if (Optional) return P.SkipToken(u',');
    P.ErrorIfNotSkipToken(u',');
    return true;
  }
  // A True result means the separator is consumed and an argument must follow: after SUBSTRING(s,
  // 2, the third argument is no longer optional.
  if (P.SkipSymbol(Keyword) || P.SkipToken(u',')) return true;
  if (Optional) return false;
  // ExpectedExpression has to leave by raising the error, since no value is returned after it.
  // Callers passing Optional as False depend on this and ignore the result.
  P.ExpectedExpression(TORVString(Keyword) + u" or ,");
}

// dtUnknown stands for a result type that depends on the arguments. SetDataType is then not called
// at all, and the node leaves the parser without a type from here.
void SetResultType(TORVExprToken* Node, int32_t DataType) {
  if (DataType != dtUnknown) Node->SetDataType(DataType);
}

// The function node at the current word, typed; the word is consumed.
TORVExprToken* NewFunctionNode(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType) {
  // The node is made before NextToken because GetNewExprToken works from the current token, here
  // the function word. TORVPartialTree holds the node until Release passes it to the caller.
  TORVPartialTree Node(P.GetNewExprToken(ttFUNCREF, Operator));
  SetResultType(Node.Get(), DataType);
  P.NextToken();
  return Node.Release();
}

// Callers run this before NewFunctionNode, while the function word is still the current token, so
// the error is raised there and nothing has been consumed.
void RequireAggregates(TORVExprParser& P, TORVParseOptions Options) {
  if (!Options.Contains(poAllowAggregates)) P.InvalidExpr(u"aggregate functions not allowed");
}

// Word ( arguments ): the common shape of the functions with fixed slots.
TORVExprToken* ParseFixedArguments(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType,
                                   TORVParseOptions Options, std::initializer_list<TArgument> Arguments) {
  // Arguments are attached to the held node as soon as they are parsed, so the tree built so far
  // stays in one place if a later argument raises an error.
  TORVPartialTree Node(NewFunctionNode(P, Operator, DataType));
  P.ErrorIfNotSkipToken(u'(');
  const TORVParseOptions Inner = ArgumentOptions(Options);
  bool First = true;
  for (const TArgument& Argument : Arguments) {
    // A missing optional separator ends the whole list, so optional entries belong at the end. For
    // SUBSTRING(s FROM 2) the first pass reads s, the second skips FROM and reads 2, the third
    // finds neither FOR nor a comma and breaks. The closing parenthesis is checked next, and the
    // node has two arguments.
    if (!First && !SkipSeparator(P, Argument.Keyword, Argument.Optional)) break;
    First = false;
    Node->AddArgument(ParseArgument(P, Argument.Form, Inner));
  }
  P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* ParseOneArgument(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType,
                                TORVParseOptions Options) {
  // The inner braces are one default TArgument: a required additive expression with no separator,
  // as it is the first.
  return ParseFixedArguments(P, Operator, DataType, Options, {{}});
}

// SUM, RUNSUM, AVG and STDDEV: ( [DISTINCT] x ).
TORVExprToken* ParseDistinctAggregate(TORVExprParser& P, TORVTokenOperator Operator, TORVParseOptions Options) {
  // The permission is checked before the function word is consumed. After that the result type is
  // left open, as it depends on the argument.
  RequireAggregates(P, Options);
  TORVPartialTree Node(NewFunctionNode(P, Operator, dtUnknown));
  P.ErrorIfNotSkipToken(u'(');
  // DISTINCT is recorded on the function node itself and takes no argument slot, so the summed or
  // averaged expression is in slot [0] either way.
  if (P.SkipSymbol(u"DISTINCT")) Node->FTokenID = 1;
  Node->AddArgument(P.ParsePlusMinus(ArgumentOptions(Options)));
  P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// A function whose parentheses may be left out, with no arguments.
TORVExprToken* ParseNoArguments(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType) {
  // PI and PI() give the same node with no arguments, while PI(x) fails at x, where the closing
  // parenthesis is required.
  TORVPartialTree Node(NewFunctionNode(P, Operator, DataType));
  if (P.SkipToken(u'(')) P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP: optional ( [UTC] ).
TORVExprToken* ParseCurrentMoment(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType) {
  TORVPartialTree Node(NewFunctionNode(P, Operator, DataType));
  // Without parentheses the next token belongs to whatever follows the function, so it is left
  // unread. CURRENT_DATE and CURRENT_DATE() both give a node without arguments; only UTC adds one.
  if (!P.SkipToken(u'(')) return Node.Release();
  // UTC is checked but not skipped, so that the constant node is built while that word is still
  // current. NextToken consumes it once the node is attached.
  if (P.CheckSymbol(u"UTC")) {
    TORVExprToken* Utc = P.GetNewExprToken(ttCONST, toNONE);
    Utc->FTokenConstant = u"UTC";
    Node->AddArgument(Utc);
    P.NextToken();
  }
  P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// ( cursor ) or ( statement ): a name, whatever the caller's options.
TORVExprToken* ParseNamedArgument(TORVExprParser& P, TORVTokenOperator Operator, int32_t DataType, bool Statement) {
  TORVPartialTree Node(NewFunctionNode(P, Operator, DataType));
  P.ErrorIfNotSkipToken(u'(');
  // These references are read by their own parser routines and not as expressions, which is why
  // the caller's options are not passed along.
  Node->AddArgument(Statement ? P.ParseStatementRef() : P.ParseCursorRef());
  P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// ALLTRIM, LTRIM and RTRIM: ( x ), the same tree as TRIM with a blank.
TORVExprToken* ParseTrimBlanks(TORVExprParser& P, TORVTokenOperator Operator, TORVParseOptions Options) {
  TORVPartialTree Node(NewFunctionNode(P, Operator, dtCharacter));
  // The parenthesis is checked but not consumed yet: the blank has no token of its own in the
  // text, so its node is made at the parenthesis. NextToken below then moves on to the argument.
  P.ErrorIfNotToken(u'(');
  TORVExprToken* Blank = P.GetNewExprToken(ttCONST, toNONE);
  // The blank goes in first because TRIM keeps the characters to remove in slot [0] and the string
  // in slot [1]. LTRIM(s) thus ends up as TRIM(LEADING ' ' FROM s) would.
  Node->AddArgument(Blank);
  Blank->SetDataType(dtCharacter);
  // One blank filled in, not copied from a literal, where GCC sees a false
  // overlap in the inlined copy (-Wrestrict).
  Blank->FTokenConstant.assign(1, u' ');
  // The length must agree with the single character put into the constant above.
  Blank->FLength = 1;
  P.NextToken();
  Node->AddArgument(P.ParsePlusMinus(ArgumentOptions(Options)));
  P.ErrorIfNotSkipToken(u')');
  return Node.Release();
}


// Pairs the word written in EXTRACT with the operator that the finished node carries in place of
// toEXTRACT.
struct TExtractField {
  std::u16string_view Word;
  TORVTokenOperator Operator;
};

// ParseEXTRACT searches this table in order and takes the first word that matches. Its error
// message spells out the same ten words by hand, so a field added here has to be added there too.
constexpr TExtractField ExtractFields[] = {
    {u"YEAR", toEXTRACTYEAR},           {u"MONTH", toEXTRACTMONTH},   {u"WEEK", toEXTRACTWEEK},
    {u"DAY", toEXTRACTDAY},             {u"DAYOFWEEK", toEXTRACTDAYOFWEEK},
    {u"DAYOFYEAR", toEXTRACTDAYOFYEAR}, {u"HOUR", toEXTRACTHOUR},     {u"MINUTE", toEXTRACTMINUTE},
    {u"SECOND", toEXTRACTSECOND},       {u"MSECOND", toEXTRACTMSECOND},
};

}  // namespace

// Fills the dispatch table with one parse method per function operator. A function that is not
// registered here keeps a null entry. Operators that routines put on nodes themselves, such as
// toEXTRACTYEAR or toCASEOPTION, have no entry because no routine is reached through them.
void TORVExprParser::BuildFunctionsTable(TTables& Tables) {
  // Clearing comes first, so that an operator without a registration reads as null and not as
  // leftover content.
  Tables.Functions.fill(nullptr);
  // The index is the operator's distance from FirstFunctionOperator: that operator itself lands in
  // entry 0, the next one in entry 1. Function operators must therefore stay within the range the
  // array covers, starting at FirstFunctionOperator. Registering an operator twice would silently
  // keep the later method.
  auto Register = [&Tables](TORVTokenOperator Operator, TORVParseMethod Method) {
    Tables.Functions[Operator - FirstFunctionOperator] = Method;
  };
  Register(toABORTED, &TORVExprParser::ParseABORTED);
  Register(toABS, &TORVExprParser::ParseABS);
  Register(toACOS, &TORVExprParser::ParseACOS);
  Register(toASIN, &TORVExprParser::ParseASIN);
  Register(toATAN, &TORVExprParser::ParseATAN);
  Register(toATAN2, &TORVExprParser::ParseATAN2);
  Register(toAVG, &TORVExprParser::ParseAVG);
  Register(toBOF, &TORVExprParser::ParseBOF);
  Register(toCARDINALITY, &TORVExprParser::ParseCARDINALITY);
  Register(toCAST, &TORVExprParser::ParseCAST);
  Register(toCEILING, &TORVExprParser::ParseCEILING);
  Register(toCOALESCE, &TORVExprParser::ParseCOALESCE);
  Register(toCOLCOUNT, &TORVExprParser::ParseCOLCOUNT);
  Register(toCOLNAME, &TORVExprParser::ParseCOLNAME);
  Register(toCONCAT, &TORVExprParser::ParseCONCAT);
  Register(toCOS, &TORVExprParser::ParseCOS);
  Register(toCOT, &TORVExprParser::ParseCOT);
  Register(toCOUNT, &TORVExprParser::ParseCOUNT);
  Register(toCURCOMPUTER, &TORVExprParser::ParseCURCOMPUTER);
  Register(toCURDATABASE, &TORVExprParser::ParseCURDATABASE);
  Register(toCURDATE, &TORVExprParser::ParseCURDATE);
  Register(toCURGUID, &TORVExprParser::ParseCURGUID);
  Register(toCURSESSIONID, &TORVExprParser::ParseCURSESSIONID);
  Register(toCURTIME, &TORVExprParser::ParseCURTIME);
  Register(toCURTIMESTAMP, &TORVExprParser::ParseCURTIMESTAMP);
  Register(toCURUSER, &TORVExprParser::ParseCURUSER);
  Register(toCURVERSION, &TORVExprParser::ParseCURVERSION);
  Register(toDEGREES, &TORVExprParser::ParseDEGREES);
  Register(toEOF, &TORVExprParser::ParseEOF);
  Register(toERRORCODE, &TORVExprParser::ParseERRORCODE);
  Register(toERRORMSG, &TORVExprParser::ParseERRORMSG);
  Register(toEXISTS, &TORVExprParser::ParseEXISTS);
  Register(toEXP, &TORVExprParser::ParseEXP);
  Register(toEXTRACT, &TORVExprParser::ParseEXTRACT);
  Register(toFLOOR, &TORVExprParser::ParseFLOOR);
  Register(toICASE, &TORVExprParser::ParseICASE);
  Register(toIFNULL, &TORVExprParser::ParseIFNULL);
  Register(toIIF, &TORVExprParser::ParseIIF);
  Register(toINTRANS, &TORVExprParser::ParseINTRANS);
  Register(toLASTIDENTITY, &TORVExprParser::ParseLASTIDENTITY);
  Register(toLEFT, &TORVExprParser::ParseLEFT);
  Register(toLENGTH, &TORVExprParser::ParseLENGTH);
  Register(toLIST, &TORVExprParser::ParseLIST);
  Register(toLOADINGUPDATES, &TORVExprParser::ParseLOADINGUPDATES);
  Register(toLOG, &TORVExprParser::ParseLOG);
  Register(toLOG10, &TORVExprParser::ParseLOG10);
  Register(toLOWER, &TORVExprParser::ParseLOWER);
  Register(toMAX, &TORVExprParser::ParseMAX);
  Register(toMIN, &TORVExprParser::ParseMIN);
  Register(toNULLIF, &TORVExprParser::ParseNULLIF);
  Register(toOCCURS, &TORVExprParser::ParseOCCURS);
  Register(toOPERATION, &TORVExprParser::ParseOPERATION);
  Register(toPI, &TORVExprParser::ParsePI);
  Register(toPOS, &TORVExprParser::ParsePOS);
  Register(toPOWER, &TORVExprParser::ParsePOWER);
  Register(toQUOTEDSTR, &TORVExprParser::ParseQUOTEDSTR);
  Register(toRADIANS, &TORVExprParser::ParseRADIANS);
  Register(toRAND, &TORVExprParser::ParseRAND);
  Register(toREPEATSTR, &TORVExprParser::ParseREPEATSTR);
  Register(toREPLACE, &TORVExprParser::ParseREPLACE);
  Register(toRIGHT, &TORVExprParser::ParseRIGHT);
  Register(toROUND, &TORVExprParser::ParseROUND);
  Register(toROWCOUNT, &TORVExprParser::ParseROWCOUNT);
  Register(toROWSAFFECTED, &TORVExprParser::ParseROWSAFFECTED);
  Register(toRUNSUM, &TORVExprParser::ParseRUNSUM);
  Register(toSENSITIVE, &TORVExprParser::ParseSENSITIVE);
  Register(toSIGN, &TORVExprParser::ParseSIGN);
  Register(toSIN, &TORVExprParser::ParseSIN);
  Register(toSQRT, &TORVExprParser::ParseSQRT);
  Register(toSTDDEV, &TORVExprParser::ParseSTDDEV);
  Register(toSTMTRESULT, &TORVExprParser::ParseSTMTRESULT);
  Register(toSUBSTRING, &TORVExprParser::ParseSUBSTRING);
  Register(toSUM, &TORVExprParser::ParseSUM);
  Register(toTAN, &TORVExprParser::ParseTAN);
  Register(toTRIM, &TORVExprParser::ParseTRIM);
  // The next entries serve the one-argument trim functions, which have the side fixed by their
  // name. ParseTRIM yields nodes with the same three operators after reading the side from the
  // text.
  Register(toTRIMBOTH, &TORVExprParser::ParseTRIMBOTH);
  Register(toTRIMLEADING, &TORVExprParser::ParseTRIMLEADING);
  Register(toTRIMTRAILING, &TORVExprParser::ParseTRIMTRAILING);
  Register(toTRUNCATE, &TORVExprParser::ParseTRUNCATE);
  Register(toUPPER, &TORVExprParser::ParseUPPER);
}

// ---------------------------------------------------------------- aggregates

TORVExprToken* TORVExprParser::ParseSUM(TORVParseOptions ParseOptions) {
  // Shares its grammar with RUNSUM, AVG and STDDEV; the operator is the only thing that differs
  // between the four.
  return ParseDistinctAggregate(*this, toSUM, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseRUNSUM(TORVParseOptions ParseOptions) {
  return ParseDistinctAggregate(*this, toRUNSUM, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseAVG(TORVParseOptions ParseOptions) {
  return ParseDistinctAggregate(*this, toAVG, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseSTDDEV(TORVParseOptions ParseOptions) {
  return ParseDistinctAggregate(*this, toSTDDEV, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseMIN(TORVParseOptions ParseOptions) {
  // MIN and MAX take no DISTINCT, so after the permission check the plain one-argument shape is
  // enough. The result type is left open, since it follows the argument.
  RequireAggregates(*this, ParseOptions);
  return ParseOneArgument(*this, toMIN, dtUnknown, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseMAX(TORVParseOptions ParseOptions) {
  RequireAggregates(*this, ParseOptions);
  return ParseOneArgument(*this, toMAX, dtUnknown, ParseOptions);
}

// COUNT(*) counts rows: without DISTINCT the argument may be the wildcard.
TORVExprToken* TORVExprParser::ParseCOUNT(TORVParseOptions ParseOptions) {
  RequireAggregates(*this, ParseOptions);
  TORVPartialTree Node(NewFunctionNode(*this, toCOUNT, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  TORVParseOptions Inner = ParseOptions;
  // DISTINCT is recorded in FTokenID, as for SUM. The wildcard is allowed only in the other
  // branch, because COUNT(*) counts rows and has no values to compare.
  if (SkipSymbol(u"DISTINCT")) {
    Node->FTokenID = 1;
  } else {
    Inner.Include(poAllowAllColumns);
  }
  Node->AddArgument(ParsePlusMinus(Inner));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// FTokenID: 1 DISTINCT, 2 ORDERED, 3 both.
TORVExprToken* TORVExprParser::ParseLIST(TORVParseOptions ParseOptions) {
  RequireAggregates(*this, ParseOptions);
  TORVPartialTree Node(NewFunctionNode(*this, toLIST, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  // The two words are separate bits: DISTINCT sets 1 and ORDERED sets 2, so LIST(DISTINCT ORDERED
  // x) gives 1 | 2 = 3. They are looked for in this order only; DISTINCT written after ORDERED is
  // no longer tested for and is left to the argument parser.
  if (SkipSymbol(u"DISTINCT")) Node->FTokenID |= 1;
  if (SkipSymbol(u"ORDERED")) Node->FTokenID |= 2;
  const TORVParseOptions Inner = ArgumentOptions(ParseOptions);
  Node->AddArgument(ParsePlusMinus(Inner));
  // The second argument is optional and follows USING or a comma. LIST(x) gives one argument,
  // LIST(x USING ';') and LIST(x, ';') give two, so readers of the node have to go by the argument
  // count.
  if (SkipSeparator(*this, u"USING", true)) Node->AddArgument(ParsePlusMinus(Inner));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// ---------------------------------------------------------------- strings

TORVExprToken* TORVExprParser::ParseLOWER(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toLOWER, dtCharacter, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseUPPER(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toUPPER, dtCharacter, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseLEFT(TORVParseOptions ParseOptions) {
  // LEFT(s FOR 3) and LEFT(s, 3) both put s in slot [0] and 3 in slot [1]. RIGHT and REPEAT below
  // have the same shape.
  return ParseFixedArguments(*this, toLEFT, dtCharacter, ParseOptions, {{}, {u"FOR"}});
}

TORVExprToken* TORVExprParser::ParseRIGHT(TORVParseOptions ParseOptions) {
  return ParseFixedArguments(*this, toRIGHT, dtCharacter, ParseOptions, {{}, {u"FOR"}});
}

TORVExprToken* TORVExprParser::ParseREPEATSTR(TORVParseOptions ParseOptions) {
  return ParseFixedArguments(*this, toREPEATSTR, dtCharacter, ParseOptions, {{}, {u"FOR"}});
}

TORVExprToken* TORVExprParser::ParseCONCAT(TORVParseOptions ParseOptions) {
  // Exactly two strings are taken: the second separator is required, and a third argument fails at
  // the closing parenthesis.
  return ParseFixedArguments(*this, toCONCAT, dtCharacter, ParseOptions, {{}, {u"WITH"}});
}

TORVExprToken* TORVExprParser::ParseLASTIDENTITY(TORVParseOptions ParseOptions) {
  // Neither argument has a keyword, so a comma is the only separator accepted, and both arguments
  // are required.
  return ParseFixedArguments(*this, toLASTIDENTITY, dtInteger, ParseOptions, {{}, {}});
}

TORVExprToken* TORVExprParser::ParseLENGTH(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toLENGTH, dtInteger, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseSUBSTRING(TORVParseOptions ParseOptions) {
  // Only the length may be left out. SUBSTRING(s, 2, 3) fills three slots with s, 2 and 3;
  // SUBSTRING(s, 2) fills two, and nothing is put in for the missing one.
  return ParseFixedArguments(*this, toSUBSTRING, dtCharacter, ParseOptions,
                             {{}, {u"FROM"}, {u"FOR", afPlusMinus, true}});
}

TORVExprToken* TORVExprParser::ParseREPLACE(TORVParseOptions ParseOptions) {
  // The string to work on comes last, in the comma form too: REPLACE('a' WITH 'b' IN s) equals
  // REPLACE('a', 'b', s). Many other SQL dialects write it first, so code reading the slots must
  // take it from [2].
  return ParseFixedArguments(*this, toREPLACE, dtCharacter, ParseOptions, {{}, {u"WITH"}, {u"IN"}});
}

TORVExprToken* TORVExprParser::ParsePOS(TORVParseOptions ParseOptions) {
  // The text looked for is in slot [0] and the string searched in slot [1]. Reading the first as
  // an additive expression matters here: a whole expression could take IN as the SQL membership
  // test and swallow the separator.
  return ParseFixedArguments(*this, toPOS, dtInteger, ParseOptions, {{}, {u"IN"}});
}

TORVExprToken* TORVExprParser::ParseOCCURS(TORVParseOptions ParseOptions) {
  // Same layout as POS: the text looked for, then the string searched, with IN or a comma between
  // them.
  return ParseFixedArguments(*this, toOCCURS, dtInteger, ParseOptions, {{}, {u"IN"}});
}

TORVExprToken* TORVExprParser::ParseQUOTEDSTR(TORVParseOptions ParseOptions) {
  // The quote argument after USING may be left out; the node then has one argument and no default
  // is filled in here.
  return ParseFixedArguments(*this, toQUOTEDSTR, dtCharacter, ParseOptions,
                             {{}, {u"USING", afPlusMinus, true}});
}

// TRIM names the side to trim; there is no default.
TORVExprToken* TORVExprParser::ParseTRIM(TORVParseOptions ParseOptions) {
  // toTRIM is only a starting value. One of the three branches below replaces it or the error ends
  // the parse, so a finished node carries the side in its operator.
  TORVPartialTree Node(NewFunctionNode(*this, toTRIM, dtCharacter));
  ErrorIfNotSkipToken(u'(');
  if (SkipSymbol(u"LEADING")) {
    Node->FTokenOperator = toTRIMLEADING;
  } else if (SkipSymbol(u"TRAILING")) {
    Node->FTokenOperator = toTRIMTRAILING;
  } else if (SkipSymbol(u"BOTH")) {
    Node->FTokenOperator = toTRIMBOTH;
  } else {
    ExpectedExpression(u"LEADING, TRAILING, BOTH");
  }
  const TORVParseOptions Inner = ArgumentOptions(ParseOptions);
  // Slot [0] holds the characters to remove and slot [1] the string. TRIM(BOTH 'x' FROM s) gives a
  // toTRIMBOTH node with 'x' and s. The characters cannot be left out here, unlike in LTRIM and
  // the other one-argument forms.
  Node->AddArgument(ParseValue(Inner));
  // The result can be ignored: with Optional as False this either consumes FROM or a comma, or
  // raises an error.
  SkipSeparator(*this, u"FROM", false);
  Node->AddArgument(ParsePlusMinus(Inner));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseTRIMBOTH(TORVParseOptions ParseOptions) {
  // Only the operator tells this routine from the next two. The shared helper supplies the blank
  // that TRIM would have read from the text.
  return ParseTrimBlanks(*this, toTRIMBOTH, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseTRIMLEADING(TORVParseOptions ParseOptions) {
  return ParseTrimBlanks(*this, toTRIMLEADING, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseTRIMTRAILING(TORVParseOptions ParseOptions) {
  return ParseTrimBlanks(*this, toTRIMTRAILING, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseOPERATION(TORVParseOptions /*ParseOptions*/) {
  // The caller's options are not needed, as there is no argument to hand them to. The other
  // functions without arguments ignore them for the same reason.
  return ParseNoArguments(*this, toOPERATION, dtCharacter);
}

// ---------------------------------------------------------------- conversions and dates

TORVExprToken* TORVExprParser::ParseCARDINALITY(TORVParseOptions ParseOptions) {
  // Written out in full because its argument is read with ParseBinary, which is not among the
  // forms that ParseFixedArguments can choose.
  TORVPartialTree Node(NewFunctionNode(*this, toCARDINALITY, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  Node->AddArgument(ParseBinary(ArgumentOptions(ParseOptions)));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// Slots: [0] the value, [1] the data type, [2] to [5] the formatting
// clauses (each nil when absent).
TORVExprToken* TORVExprParser::ParseCAST(TORVParseOptions ParseOptions) {
  // The result type is not set here, since it is given by the data type node in slot [1].
  TORVPartialTree Node(NewFunctionNode(*this, toCAST, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  Node->AddArgument(ParseOr(ArgumentOptions(ParseOptions)));
  SkipSeparator(*this, u"AS", false);
  TORVExprToken* DataType = GetNewExprToken(ttDATATYPE, toNONE);
  // The data type node is attached while still empty and filled in afterwards, so it is already
  // part of the held tree if ParseDataType raises an error.
  Node->AddArgument(DataType);
  ParseDataType(DataType, ParseOptions, false, false);
  // Formatting clauses come after the data type and before the closing parenthesis. They are added
  // to the CAST node itself, which must already have slots [0] and [1] so that they begin at [2].
  ParseFormatting(Node.Get());
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// The node takes the field's operator.
TORVExprToken* TORVExprParser::ParseEXTRACT(TORVParseOptions ParseOptions) {
  // toEXTRACT only stands in until the field is known. EXTRACT(YEAR FROM d) and EXTRACT(YEAR, d)
  // both end as a toEXTRACTYEAR node with d in slot [0]; the field takes no slot. The result is an
  // integer for all ten fields.
  TORVPartialTree Node(NewFunctionNode(*this, toEXTRACT, dtInteger));
  ErrorIfNotSkipToken(u'(');
  bool Found = false;
  for (const TExtractField& Field : ExtractFields) {
    if (SkipSymbol(Field.Word)) {
      Node->FTokenOperator = Field.Operator;
      Found = true;
      break;
    }
  }
  if (!Found) ExpectedExpression(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  SkipSeparator(*this, u"FROM", false);
  Node->AddArgument(ParsePlusMinus(ArgumentOptions(ParseOptions)));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseCURDATE(TORVParseOptions /*ParseOptions*/) {
  // The three current-moment functions differ only in operator and result type, and each accepts
  // the optional UTC.
  return ParseCurrentMoment(*this, toCURDATE, dtDate);
}

TORVExprToken* TORVExprParser::ParseCURTIME(TORVParseOptions /*ParseOptions*/) {
  return ParseCurrentMoment(*this, toCURTIME, dtTime);
}

TORVExprToken* TORVExprParser::ParseCURTIMESTAMP(TORVParseOptions /*ParseOptions*/) {
  return ParseCurrentMoment(*this, toCURTIMESTAMP, dtTimeStamp);
}

TORVExprToken* TORVExprParser::ParseCURCOMPUTER(TORVParseOptions /*ParseOptions*/) {
  return ParseNoArguments(*this, toCURCOMPUTER, dtCharacter);
}

TORVExprToken* TORVExprParser::ParseCURDATABASE(TORVParseOptions /*ParseOptions*/) {
  return ParseNoArguments(*this, toCURDATABASE, dtCharacter);
}

TORVExprToken* TORVExprParser::ParseCURUSER(TORVParseOptions /*ParseOptions*/) {
  return ParseNoArguments(*this, toCURUSER, dtCharacter);
}

TORVExprToken* TORVExprParser::ParseCURGUID(TORVParseOptions /*ParseOptions*/) {
  TORVExprToken* Node = ParseNoArguments(*this, toCURGUID, dtCharacter);
  // The character type alone would not tell a GUID from ordinary text, so the subtype is added
  // once the helper has set the type.
  Node->SetSubType(stGUID);
  return Node;
}

TORVExprToken* TORVExprParser::ParseCURSESSIONID(TORVParseOptions /*ParseOptions*/) {
  TORVExprToken* Node = ParseNoArguments(*this, toCURSESSIONID, dtInteger);
  Node->SetSubType(stNone);
  return Node;
}

TORVExprToken* TORVExprParser::ParseCURVERSION(TORVParseOptions /*ParseOptions*/) {
  TORVExprToken* Node = ParseNoArguments(*this, toCURVERSION, dtDecimal);
  // The version is a decimal with two digits after the point. The helper takes only a data type,
  // so the scale is set on the finished node.
  Node->SetScale(2);
  return Node;
}

// ---------------------------------------------------------------- numbers

TORVExprToken* TORVExprParser::ParseABS(TORVParseOptions ParseOptions) {
  // The result type is left open because it follows the argument: the absolute value of an integer
  // need not become a float.
  return ParseOneArgument(*this, toABS, dtUnknown, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseROUND(TORVParseOptions ParseOptions) {
  // The digits after TO or a comma are a single value and not an additive expression, so ROUND(x,
  // 2 + 1) fails at the plus sign. Without them the node has one argument. TRUNCATE has the same
  // shape.
  return ParseFixedArguments(*this, toROUND, dtUnknown, ParseOptions, {{}, {u"TO", afValue, true}});
}

TORVExprToken* TORVExprParser::ParseTRUNCATE(TORVParseOptions ParseOptions) {
  return ParseFixedArguments(*this, toTRUNCATE, dtUnknown, ParseOptions, {{}, {u"TO", afValue, true}});
}

TORVExprToken* TORVExprParser::ParseACOS(TORVParseOptions ParseOptions) {
  // The trigonometric, logarithmic and root functions from here on are typed as float whatever the
  // argument's own type is.
  return ParseOneArgument(*this, toACOS, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseASIN(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toASIN, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseATAN(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toATAN, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseATAN2(TORVParseOptions ParseOptions) {
  // A comma is the only separator here, as no keyword is given. The two arguments keep their
  // written order, which matters because swapping them changes the angle.
  return ParseFixedArguments(*this, toATAN2, dtFloat, ParseOptions, {{}, {}});
}

TORVExprToken* TORVExprParser::ParseCOS(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toCOS, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseCOT(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toCOT, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseDEGREES(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toDEGREES, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseEXP(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toEXP, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseLOG(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toLOG, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseLOG10(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toLOG10, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseRADIANS(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toRADIANS, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseSIN(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toSIN, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseSQRT(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toSQRT, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseTAN(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toTAN, dtFloat, ParseOptions);
}

TORVExprToken* TORVExprParser::ParsePOWER(TORVParseOptions ParseOptions) {
  // POWER(2 TO 3) and POWER(2, 3) both give the base in slot [0] and the exponent in slot [1].
  return ParseFixedArguments(*this, toPOWER, dtFloat, ParseOptions, {{}, {u"TO"}});
}

TORVExprToken* TORVExprParser::ParseCEILING(TORVParseOptions ParseOptions) {
  // CEILING and FLOOR give whole numbers, so the type is fixed as a big integer even for a float
  // or decimal argument.
  return ParseOneArgument(*this, toCEILING, dtBigInt, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseFLOOR(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toFLOOR, dtBigInt, ParseOptions);
}

TORVExprToken* TORVExprParser::ParseSIGN(TORVParseOptions ParseOptions) {
  return ParseOneArgument(*this, toSIGN, dtInteger, ParseOptions);
}

TORVExprToken* TORVExprParser::ParsePI(TORVParseOptions /*ParseOptions*/) {
  return ParseNoArguments(*this, toPI, dtFloat);
}

// RAND, RAND(), RAND(x) or RAND(RANGE x).
TORVExprToken* TORVExprParser::ParseRAND(TORVParseOptions ParseOptions) {
  TORVPartialTree Node(NewFunctionNode(*this, toRAND, dtFloat));
  // RAND and RAND() both give a node without arguments. In this first case the next token is not
  // part of the function and stays unread.
  if (!SkipToken(u'(')) return Node.Release();
  if (!CheckToken(u')')) {
    // RANGE is an optional noise word: the result of the skip is dropped and nothing is recorded,
    // so RAND(RANGE 10) and RAND(10) give the same tree. Once RANGE is written, a value must
    // follow it.
    SkipSymbol(u"RANGE");
    Node->AddArgument(ParsePlusMinus(ArgumentOptions(ParseOptions)));
  }
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// ---------------------------------------------------------------- conditions

// INTRANSACTION or INTRANSACTION(x); empty parentheses are an error.
TORVExprToken* TORVExprParser::ParseINTRANS(TORVParseOptions ParseOptions) {
  TORVPartialTree Node(NewFunctionNode(*this, toINTRANS, dtBoolean));
  // An absent argument is shown by an empty argument list, so code using the node has to check the
  // count before reading slot [0].
  if (!SkipToken(u'(')) return Node.Release();
  Node->AddArgument(ParsePlusMinus(ArgumentOptions(ParseOptions)));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseIIF(TORVParseOptions ParseOptions) {
  TORVPartialTree Node(NewFunctionNode(*this, toIIF, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  // The slots are the condition, the result when it holds and the result otherwise. IIF(a > 1 THEN
  // 'x' ELSE 'y') gives the same tree as IIF(a > 1, 'x', 'y'). All three are whole expressions,
  // and none may be left out.
  Node->AddArgument(ParseOr(ParseOptions));
  SkipSeparator(*this, u"THEN", false);
  Node->AddArgument(ParseOr(ParseOptions));
  SkipSeparator(*this, u"ELSE", false);
  Node->AddArgument(ParseOr(ParseOptions));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseIFNULL(TORVParseOptions ParseOptions) {
  // Three arguments are required, unlike the two-argument IFNULL of some other databases: IFNULL(a
  // THEN b ELSE c) or IFNULL(a, b, c). The leading {} in each entry without a keyword is there so
  // that the form can be given second.
  return ParseFixedArguments(*this, toIFNULL, dtUnknown, ParseOptions,
                             {{{}, afOr}, {u"THEN", afOr}, {u"ELSE", afOr}});
}

TORVExprToken* TORVExprParser::ParseNULLIF(TORVParseOptions ParseOptions) {
  // Both arguments are whole expressions separated by a comma only, as neither entry has a
  // keyword.
  return ParseFixedArguments(*this, toNULLIF, dtUnknown, ParseOptions, {{{}, afOr}, {{}, afOr}});
}

TORVExprToken* TORVExprParser::ParseCOALESCE(TORVParseOptions ParseOptions) {
  TORVPartialTree Node(NewFunctionNode(*this, toCOALESCE, dtUnknown));
  ErrorIfNotSkipToken(u'(');
  const TORVParseOptions Inner = ArgumentOptions(ParseOptions);
  // The list has no fixed length, so it cannot use ParseFixedArguments. The body runs before the
  // first comma test, which makes one argument the minimum: COALESCE() is an error, COALESCE(a) is
  // accepted, and a trailing comma calls for another argument.
  do {
    Node->AddArgument(ParseOr(Inner));
  } while (SkipToken(u','));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

// CASE [operand] WHEN ... THEN ... [ELSE ...] END. Slot [0] lists the
// conditions and slot [1] the results, pairing up by position; the last
// pair is the default (the condition a TRUE marker, the result the ELSE or
// NULL). With an operand each condition compares a copy of it.
TORVExprToken* TORVExprParser::ParseICASE(TORVParseOptions ParseOptions) {
  TORVPartialTree Node(NewFunctionNode(*this, toICASE, dtUnknown));
  // Both lists are attached to the CASE node while empty, so everything added to them later is
  // reachable from the node held by Node, even when an error cuts the parse short.
  TORVExprToken* Conditions = GetNewExprToken(ttFUNCREF, toCASEOPTION);
  Node->AddArgument(Conditions);
  TORVExprToken* Results = GetNewExprToken(ttFUNCREF, toCASERESULT);
  Node->AddArgument(Results);
  const TORVParseOptions Inner = ArgumentOptions(ParseOptions);
  // The operand is held apart from the result tree, since it serves only as the pattern for
  // copies. It stays empty for the form that starts with WHEN directly.
  TORVPartialTree Operand;
  if (!CheckSymbol(u"WHEN")) Operand.Reset(ParseOr(Inner));
  // Checks without consuming, so that the loop below can skip the same word. This makes at least
  // one WHEN compulsory; the loop alone would accept a CASE with none.
  ErrorIfNotSymbol(u"WHEN");
  while (SkipSymbol(u"WHEN")) {
    if (Operand.Get() != nullptr) {
      // Reported before each copy is made, because the copies multiply with the branches: an
      // operand of 3 tokens with 4 WHENs adds 12 tokens to the tree.
      CountCaseOperandCopies(CountTokens(Operand.Get()));
      TORVExprToken* Equal = GetNewExprToken(ttBINARY, toEQ);
      Conditions->AddArgument(Equal);
      // Each comparison needs its own copy, as one operand node cannot sit under several parents.
      // CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions x = 1, x = 2 and TRUE,
      // with the results 'a', 'b' and NULL.
      Equal->SetLeftToken(CopyTokens(Operand.Get()));
      Equal->SetRightToken(ParseOr(Inner));
    } else {
      Conditions->AddArgument(ParseOr(Inner));
    }
    ErrorIfNotSkipSymbol(u"THEN");
    Results->AddArgument(ParseOr(Inner));
  }
  // The closing pair is added whether or not ELSE is written, so both lists have the same length:
  // the number of WHENs plus one. The toDEFAULT operator sets this TRUE apart from one written in
  // a condition.
  TORVExprToken* Default = GetNewExprToken(ttCONST, toDEFAULT);
  Conditions->AddArgument(Default);
  Default->SetDataType(dtBoolean);
  Default->FTokenConstant = u"TRUE";
  if (SkipSymbol(u"ELSE")) {
    Results->AddArgument(ParseOr(Inner));
  } else {
    // A missing ELSE becomes an explicit NULL constant, which keeps the results paired with the
    // conditions. No data type is set on it here.
    TORVExprToken* Null = GetNewExprToken(ttCONST, toNONE);
    Results->AddArgument(Null);
    Null->FTokenConstant = u"NULL";
  }
  ErrorIfNotSkipSymbol(u"END");
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseEXISTS(TORVParseOptions ParseOptions) {
  // ParseFixedArguments has consumed the opening parenthesis before ParseValue runs, so ParseValue
  // starts at the first word inside it, and the closing one is checked afterwards.
  return ParseFixedArguments(*this, toEXISTS, dtBoolean, ParseOptions, {{{}, afValue}});
}

// ---------------------------------------------------------------- cursors, statements, sessions

TORVExprToken* TORVExprParser::ParseCOLCOUNT(TORVParseOptions /*ParseOptions*/) {
  // The last argument of the helper selects what the name refers to: False reads a cursor, True a
  // statement.
  return ParseNamedArgument(*this, toCOLCOUNT, dtInteger, false);
}

TORVExprToken* TORVExprParser::ParseCOLNAME(TORVParseOptions ParseOptions) {
  // The first argument is a cursor reference, which no TArgForm covers, so the sequence is written
  // out. Slot [0] is the cursor and slot [1] an ordinary additive expression, which alone receives
  // the caller's options.
  TORVPartialTree Node(NewFunctionNode(*this, toCOLNAME, dtCharacter));
  ErrorIfNotSkipToken(u'(');
  Node->AddArgument(ParseCursorRef());
  ErrorIfNotSkipToken(u',');
  Node->AddArgument(ParsePlusMinus(ArgumentOptions(ParseOptions)));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseBOF(TORVParseOptions /*ParseOptions*/) {
  return ParseNamedArgument(*this, toBOF, dtBoolean, false);
}

TORVExprToken* TORVExprParser::ParseEOF(TORVParseOptions /*ParseOptions*/) {
  return ParseNamedArgument(*this, toEOF, dtBoolean, false);
}

TORVExprToken* TORVExprParser::ParseSENSITIVE(TORVParseOptions /*ParseOptions*/) {
  return ParseNamedArgument(*this, toSENSITIVE, dtBoolean, false);
}

TORVExprToken* TORVExprParser::ParseROWCOUNT(TORVParseOptions /*ParseOptions*/) {
  return ParseNamedArgument(*this, toROWCOUNT, dtInteger, false);
}

TORVExprToken* TORVExprParser::ParseROWSAFFECTED(TORVParseOptions /*ParseOptions*/) {
  // This function and STMTRESULT refer to a statement, not a cursor, hence True.
  return ParseNamedArgument(*this, toROWSAFFECTED, dtInteger, true);
}

TORVExprToken* TORVExprParser::ParseSTMTRESULT(TORVParseOptions /*ParseOptions*/) {
  return ParseNamedArgument(*this, toSTMTRESULT, dtBoolean, true);
}

TORVExprToken* TORVExprParser::ParseERRORCODE(TORVParseOptions ParseOptions) {
  // The test comes before the function word is consumed, as with the aggregates. Callers grant the
  // option where exception handling is permitted; ERRORMSG applies the same test.
  if (!ParseOptions.Contains(poAllowExceptionHandling))
    InvalidExpr(u"exception handling statements and functions not allowed");
  return ParseNoArguments(*this, toERRORCODE, dtInteger);
}

TORVExprToken* TORVExprParser::ParseERRORMSG(TORVParseOptions ParseOptions) {
  if (!ParseOptions.Contains(poAllowExceptionHandling))
    InvalidExpr(u"exception handling statements and functions not allowed");
  return ParseNoArguments(*this, toERRORMSG, dtCharacter);
}

TORVExprToken* TORVExprParser::ParseABORTED(TORVParseOptions /*ParseOptions*/) {
  // Takes no option check, unlike ERRORCODE and ERRORMSG, so it parses wherever a value is
  // expected.
  return ParseNoArguments(*this, toABORTED, dtBoolean);
}

TORVExprToken* TORVExprParser::ParseLOADINGUPDATES(TORVParseOptions /*ParseOptions*/) {
  return ParseNoArguments(*this, toLOADINGUPDATES, dtBoolean);
}

}  // namespace orv
