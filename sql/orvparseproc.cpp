// Procedural language of the SQL parser: the routine entry points of stored
// functions, procedures, scripts, jobs and triggers, routine parameters,
// blocks with their declarations, RETURN and FINALLY or EXCEPTION sections,
// statement labels, and the control statements with their dispatcher. The
// slots of every node built here are named in sql/orvroutineslots.h.
//
// Data manipulation inside a routine is not a statement of its own: it runs
// through PREPARE and EXECUTE (or EXECUTE IMMEDIATE) from text, and INSERT,
// UPDATE and DELETE are the statements that act on an open cursor.
//
// Option flow: a block passes its options on to its statements with
// poRequireLineTerm added and poAllowDeclarations and poRequireNamedBlock
// removed; a statement list (the body of IF, CASE or a loop) also removes
// poRequireReturn. So RETURN is legal at the end of a function body, of a
// BEGIN block nested in it and of a statement list standing directly in one
// of those, and nowhere deeper.
//
// A statement list reads the labels of its statements itself, the first one
// included, so a labelled loop at the head of an IF branch keeps its label
// and a list may start with RETURN or be empty.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtokenizer.h"

namespace orv {

namespace {

// The words at which a block's statements end.
constexpr std::u16string_view NamedBlockEndWords[] = {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"};
// The words besides END belong to whichever statement owns the list: ELSEIF and ELSE to IF, WHEN
// and ELSE to CASE, UNTIL to REPEAT. A FINALLY section uses this set too, whatever kind of block
// it stands in. RETURN ends the list without being judged, because ParseBlock decides afterwards
// whether it is legal there.
constexpr std::u16string_view ListEndWords[] = {u"END",  u"FINALLY", u"EXCEPTION", u"ELSEIF",
                                                u"ELSE", u"WHEN",    u"UNTIL",     u"RETURN"};
// FINALLY is left out, so inside an EXCEPTION section it does not end the statements but goes to
// ParseLabel, which takes it for a label name and demands a colon.
constexpr std::u16string_view ExceptionEndWords[] = {u"END",  u"EXCEPTION", u"ELSEIF", u"ELSE",
                                                     u"WHEN", u"UNTIL",     u"RETURN"};

// The words that start a statement, so that no label stands in front.
constexpr std::u16string_view ProcStatementWords[] = {
    u"BEGIN",   u"END",     u"DECLARE", u"RAISE",    u"RETRY",   u"SET",       u"LOG",    u"ABORT",
    u"IF",      u"ELSE",    u"CASE",    u"ITERATE",  u"LEAVE",   u"LOOP",      u"REPEAT", u"WHILE",
    u"FOR",     u"USE",     u"START",   u"ROLLBACK", u"COMMIT",  u"OPEN",      u"CLOSE",  u"REFRESH",
    u"FETCH",   u"CALL",    u"PREPARE", u"EXECUTE",  u"UNPREPARE", u"INSERT",  u"UPDATE", u"DELETE",
};

// The words a label may stand in front of.
constexpr std::u16string_view LabelledWords[] = {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"};

// Text for the error of ParseControl when poAllowExceptionHandling is set, that is, among the
// statements of an EXCEPTION section.
constexpr std::u16string_view ControlWordsWithRaise =
    u"BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    u"COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
constexpr std::u16string_view ControlWords =
    u"BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    u"COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

// Shared by ParseRAISE and ParseRETRY, which test different options but report the same message.
constexpr std::u16string_view ExceptionHandlingNotAllowed = u"exception handling statements and functions not allowed";

// Looks at the current token without consuming it, so a caller can stop at an end word and leave
// it for whoever opened the construct.
bool CheckAnyProcWord(const TORVExprParser& P, std::span<const std::u16string_view> Words) {
  for (std::u16string_view Word : Words)
    if (P.CheckSymbol(Word)) return true;
  return false;
}

// A routine node with its six slots, all nil.
TORVExprToken* NewRoutineNode(TORVExprToken* Name) {
  // The name node itself becomes the root of the routine: its arguments are the routine's slots,
  // so no separate node wraps the name. Slots that the caller does not fill stay nil, which is how
  // an absent body or module is told apart.
  Name->SetNumArguments(RoutineSlotCount);
  return Name;
}

// A control statement's node at its keyword, which is then consumed.
TORVExprToken* NewControlNode(TORVExprParser& P, TORVTokenOperator Operator) {
  // Reading the next token may raise (an unclosed string after the word).
  TORVPartialTree Node(P.GetNewExprToken(ttCONTROL, Operator));
  P.NextToken();
  return Node.Release();
}

// In the routines of old engine versions a table or column written in a
// cursor statement or a transaction's table list is a name, not an
// expression: a column or function reference becomes, in place, a character
// constant holding the name as written. The table list also drops the
// database that the reference carried.
TORVExprToken* ConvertDynamicName(TORVExprToken* Token, TORVParseOptions Options, bool ClearDatabase) {
  if (!Options.Contains(poConvertDynamic)) return Token;
  // Constants and larger expressions pass through unchanged, so a caller can hand over whatever
  // ParsePlusMinus returned.
  if (Token->FTokenType != ttCOLUMNREF && Token->FTokenType != ttFUNCREF) return Token;
  Token->FTokenType = ttCONST;
  Token->FTokenOperator = toNONE;
  Token->SetDataType(dtCharacter);
  // The name has to be copied before it is cleared below, and the length is taken from the copy. A
  // column reference City becomes the character constant City with FLength 4 and an empty FName.
  Token->FTokenConstant = Token->FName;
  Token->FLength = static_cast<int32_t>(Token->FTokenConstant.size());
  Token->FName.clear();
  if (ClearDatabase) Token->FDatabaseName.clear();
  return Token;
}

// USING arguments of EXECUTE and OPEN: a clause, empty without USING.
TORVExprToken* ParseUsing(TORVExprParser& P, TORVParseOptions Options) {
  // The clause is made before USING is looked for, so the USING slot of EXECUTE and OPEN holds a
  // node even without arguments, and a reader can loop over it with no nil test.
  TORVPartialTree Using(P.GetNewExprToken(ttCLAUSE, toNONE));
  if (P.SkipSymbol(u"USING")) {
    const TORVParseOptions Arguments = Options + TORVParseOptions{poAllowTableQualifier};
    do {
      Using->AddArgument(P.ParseOr(Arguments));
    } while (P.SkipToken(u','));
  }
  return Using.Release();
}

// The values of INSERT and the targets of FETCH fill the right sides of the
// pairs that a column list opened, one by one, adding pairs past its end.
void SetPairRight(TORVExprParser& P, TORVExprToken* Pairs, int32_t Index, TORVExprToken* Value) {
  // The value belongs to no tree yet, and making a new pair may raise; the holder keeps it until
  // it is linked to its pair.
  TORVPartialTree Held(Value);
  // Index rises by one from zero, so at most one pair is lacking at a time. With columns (A, B)
  // and three values, indexes 0 and 1 fill the existing pairs, and index 2 equals the count of 2,
  // so a third pair is added with an empty left side. With fewer values than columns, the last
  // pairs keep an empty right side.
  if (Index >= Pairs->GetNumArguments()) {
    TORVExprToken* Pair = P.GetNewExprToken(ttCLAUSE, toNONE);
    // No column text stands behind this pair, so it takes its place in the source from the value.
    Pair->AssignPos(Value);
    Pairs->AddArgument(Pair);
  }
  Pairs->GetArgument(Index)->SetRightToken(Held.Release());
}

// "( column, ... )" of INSERT and FETCH: one pair per column.
void ParsePairColumns(TORVExprParser& P, TORVExprToken* Pairs, TORVParseOptions Options) {
  P.ErrorIfNotSkipToken(u'(');
  do {
    TORVExprToken* Pair = P.GetNewExprToken(ttCLAUSE, toNONE);
    // The pair joins the tree before its column is parsed, so an error raised while parsing leaves
    // no node without an owner. The same order, attach first and then fill, is kept throughout the
    // parse methods below.
    Pairs->AddArgument(Pair);
    Pair->SetLeftToken(ConvertDynamicName(P.ParsePlusMinus(Options), Options, false));
  } while (P.SkipToken(u','));
  P.ErrorIfNotSkipToken(u')');
}

// END LOOP, END REPEAT or END WHILE: the loop's own label may close it,
// and no other word may.
void ParseLoopEnd(TORVExprParser& P, std::u16string_view Word, const TORVString& LabelName) {
  P.ErrorIfNotSkipSymbol(u"END");
  P.ErrorIfNotSkipSymbol(Word);
  // The terminator is seen but not consumed; ParseControl consumes it after the loop's method
  // returns.
  if (P.CheckToken(P.LineTerm())) return;
  // This call must raise: with an empty LabelName the comparison below would have nothing
  // meaningful to compare. For a loop labelled Outer, both END LOOP and END LOOP Outer pass, while
  // END LOOP Inner is reported with Outer as the expected word.
  if (LabelName.empty()) P.ExpectedToken(P.LineTerm());
  if (!P.TokenIsSymbol() || !SameString(P.GetTokenAsString(), LabelName)) P.ExpectedExpression(LabelName);
  P.NextToken();
}

// A statement whose one slot names a cursor or a prepared statement, after
// the word that follows its keyword, if any.
TORVExprToken* ParseReferenceControl(TORVExprParser& P, TORVTokenOperator Operator, std::u16string_view Word,
                                     int32_t ReferenceSlot, TORVExprToken* (TORVExprParser::*ParseReference)()) {
  // The reference takes the last slot, so the slot number also gives the argument count.
  // UNPREPARE, CLOSE and REFRESH pass an empty Word; DELETE passes FROM.
  TORVPartialTree Node(NewControlNode(P, Operator));
  if (!Word.empty()) P.ErrorIfNotSkipSymbol(Word);
  Node->SetNumArguments(ReferenceSlot + 1);
  Node->SetArgument(ReferenceSlot, (P.*ParseReference)());
  return Node.Release();
}

// ITERATE and LEAVE, each with an optional label.
TORVExprToken* ParseLoopJump(TORVExprParser& P, TORVTokenOperator Operator) {
  TORVPartialTree Node(NewControlNode(P, Operator));
  // Any symbol after the keyword is taken as the label. It is stored by name and is not compared
  // here with the labels of the enclosing loops. Without a label FName stays as the new node had
  // it.
  if (P.TokenIsSymbol()) {
    Node->FName = P.GetTokenAsString();
    P.NextToken();
  }
  return Node.Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Routine entry points and parameters

TORVExprToken* TORVExprParser::ParseFunctionRoutine(TORVParseOptions ParseOptions) {
  ErrorIfNotSkipSymbol(u"FUNCTION");
  TORVPartialTree Routine(NewRoutineNode(ParseFunctionName()));
  Routine->SetArgument(RoutineParamsSlot, ParseParams(TORVParseOptions{poAllowOutParameters}));
  ErrorIfNotSkipSymbol(u"RETURNS");
  Routine->SetArgument(RoutineReturnsSlot, ParseReturns(TORVParseOptions{}));
  // An external routine names a module in place of a body, so one of RoutineModuleSlot and
  // RoutineBodySlot is filled and the other stays nil.
  if (SkipSymbol(u"EXTERNAL")) {
    ErrorIfNotSkipSymbol(u"NAME");
    Routine->SetArgument(RoutineModuleSlot, ParseModuleName());
    // For a routine with a body, ParseBlock makes this check after the final END. An external
    // routine has no block, so it has to be made here.
    if (ParseOptions.Contains(poCheckEndRoutine) && !TokenAtEnd()) ExpectedExpression(u"end of expression");
  } else {
    // ParseBlock reads poRequireReturn as leave to use RETURN. It raises no error when a function
    // body ends without one.
    Routine->SetArgument(RoutineBodySlot, ParseRoutine(ParseOptions + TORVParseOptions{poRequireReturn}));
  }
  return Routine.Release();
}

// Works as ParseFunctionRoutine does, but without RETURNS, so RoutineReturnsSlot stays nil.
// ParseOptions goes to the body as it came: poRequireReturn is not added, and a RETURN in the body
// is refused unless the caller had set that option.
TORVExprToken* TORVExprParser::ParseProcedureRoutine(TORVParseOptions ParseOptions) {
  ErrorIfNotSkipSymbol(u"PROCEDURE");
  TORVPartialTree Routine(NewRoutineNode(ParseProcedureName()));
  Routine->SetArgument(RoutineParamsSlot, ParseParams(TORVParseOptions{poAllowOutParameters}));
  if (SkipSymbol(u"EXTERNAL")) {
    ErrorIfNotSkipSymbol(u"NAME");
    Routine->SetArgument(RoutineModuleSlot, ParseModuleName());
    if (ParseOptions.Contains(poCheckEndRoutine) && !TokenAtEnd()) ExpectedExpression(u"end of expression");
  } else {
    Routine->SetArgument(RoutineBodySlot, ParseRoutine(ParseOptions));
  }
  return Routine.Release();
}

// A script carries no name in its text, so a fresh ttSCRIPT node stands where the other routines
// use their name node. It may have parameters, but EXTERNAL is not accepted.
TORVExprToken* TORVExprParser::ParseScriptRoutine(TORVParseOptions ParseOptions) {
  ErrorIfNotSkipSymbol(u"SCRIPT");
  TORVPartialTree Routine(NewRoutineNode(GetNewExprToken(ttSCRIPT, toNONE)));
  Routine->SetArgument(RoutineParamsSlot, ParseParams(TORVParseOptions{poAllowOutParameters}));
  Routine->SetArgument(RoutineBodySlot, ParseRoutine(ParseOptions));
  return Routine.Release();
}

// With poNoParameters, ParseParams consumes nothing and returns an empty clause. The parameter
// slot is therefore filled as in other routines, while a parenthesis after the job's name fails
// where the body expects BEGIN.
TORVExprToken* TORVExprParser::ParseJobRoutine(TORVParseOptions ParseOptions) {
  ErrorIfNotSkipSymbol(u"JOB");
  TORVPartialTree Routine(NewRoutineNode(ParseJobName()));
  Routine->SetArgument(RoutineParamsSlot, ParseParams(TORVParseOptions{poNoParameters}));
  Routine->SetArgument(RoutineBodySlot, ParseRoutine(ParseOptions));
  return Routine.Release();
}

// Takes no parameters, like a job. The two row variables are not read from the text but built by
// NewRowVariables and stored in a slot of their own, apart from the parameter clause.
TORVExprToken* TORVExprParser::ParseTriggerRoutine(TORVParseOptions ParseOptions) {
  ErrorIfNotSkipSymbol(u"TRIGGER");
  TORVPartialTree Routine(NewRoutineNode(ParseTriggerName()));
  Routine->SetArgument(RoutineParamsSlot, ParseParams(TORVParseOptions{poNoParameters}));
  Routine->SetArgument(RoutineRowVariablesSlot, NewRowVariables());
  Routine->SetArgument(RoutineBodySlot, ParseRoutine(ParseOptions));
  return Routine.Release();
}

// The old row comes first and the new row second, and each node also carries its own ID in
// FTokenID. Keep the order and the IDs together when changing either.
TORVExprToken* TORVExprParser::NewRowVariables() const {
  TORVExprToken* Rows = GetNewExprToken(ttCLAUSE, toNONE);
  for (int32_t ID : {OldRowVariableID, NewRowVariableID}) {
    TORVExprToken* Row = GetNewExprToken(ttROWVARIABLE, toNONE);
    Rows->AddArgument(Row);
    Row->FTokenID = ID;
    Row->FName = ID == OldRowVariableID ? u"OldRow" : u"NewRow";
  }
  return Rows;
}

// The parentheses are optional: a routine with none and one with an empty pair both give an empty
// clause. Once a first parameter has begun, a comma must be followed by another one.
TORVExprToken* TORVExprParser::ParseParams(TORVParseOptions ParseOptions) {
  TORVPartialTree Params(GetNewExprToken(ttCLAUSE, toNONE));
  if (ParseOptions.Contains(poNoParameters)) return Params.Release();
  // The second test consumes the closing parenthesis of an empty list, so the loop is entered only
  // when at least one parameter has to follow.
  if (SkipToken(u'(') && !SkipToken(u')')) {
    do {
      Params->AddArgument(ParseParam(ParseOptions));
    } while (SkipToken(u','));
    ErrorIfNotSkipToken(u')');
  }
  return Params.Release();
}

TORVExprToken* TORVExprParser::ParseParam(TORVParseOptions ParseOptions) {
  TORVTokenOperator Direction = toINPUT;
  // The direction word is only looked at here and consumed after the node is made. That keeps the
  // error for a refused OUT or INOUT, and the position of the node, on the word itself.
  if (CheckSymbol(u"OUT")) {
    Direction = toOUTPUT;
  } else if (CheckSymbol(u"INOUT")) {
    Direction = toINPUTOUTPUT;
  }
  if (Direction != toINPUT && !ParseOptions.Contains(poAllowOutParameters))
    InvalidExpr(u"output parameters not allowed");
  TORVPartialTree Param(GetNewExprToken(ttPARAM, Direction));
  if (Direction != toINPUT) {
    NextToken();
  } else {
    // IN is optional and leaves no trace, since toINPUT is the direction without it.
    SkipSymbol(u"IN");
  }
  if (!TokenIsSymbol()) ExpectedExpression(u"parameter name");
  Param->FName = GetTokenAsString();
  NextToken();
  Param->SetNumArguments(ParamSlotCount);
  TORVExprToken* DataType = GetNewExprToken(ttDATATYPE, toNONE);
  // ParseDataType fills a node it is given instead of returning one, so the node is made and
  // attached first. The description slot stays nil without DESCRIPTION.
  Param->SetArgument(ParamDataTypeSlot, DataType);
  ParseDataType(DataType, ParseOptions, false, false);
  if (SkipSymbol(u"DESCRIPTION")) Param->SetArgument(ParamDescriptionSlot, ParseValue(TORVParseOptions{}));
  return Param.Release();
}

// The result is modelled as a parameter of direction toRESULT named Result, alone in a clause, so
// it has the shape of a parameter list. It has a data type slot but no description slot.
TORVExprToken* TORVExprParser::ParseReturns(TORVParseOptions ParseOptions) {
  TORVPartialTree Returns(GetNewExprToken(ttCLAUSE, toNONE));
  TORVExprToken* Result = GetNewExprToken(ttPARAM, toRESULT);
  Returns->AddArgument(Result);
  Result->FName = u"Result";
  TORVExprToken* DataType = GetNewExprToken(ttDATATYPE, toNONE);
  Result->SetNumArguments(ParamDataTypeSlot + 1);
  Result->SetArgument(ParamDataTypeSlot, DataType);
  ParseDataType(DataType, ParseOptions, false, false);
  return Returns.Release();
}

// ---------------------------------------------------------------------------
// Blocks and labels

TORVExprToken* TORVExprParser::ParseRoutine(TORVParseOptions ParseOptions) {
  // The body of a routine must be a BEGIN block, and it has no label. Whether a terminator follows
  // its END depends on the caller's options.
  return ParseBlock(ParseOptions + TORVParseOptions{poRequireNamedBlock}, TORVString());
}

// Reads two things that share one node layout. With poRequireNamedBlock it reads a BEGIN block up
// to and including END. Without it, it reads a bare statement list for IF, CASE or a loop and
// stops in front of the end word, which the caller consumes. Both may have RETURN and one FINALLY
// or EXCEPTION section, in that order; declarations belong to the named form.
TORVExprToken* TORVExprParser::ParseBlock(TORVParseOptions ParseOptions, const TORVString& LabelName) {
  // Lives until the method returns, so it spans the recursion: statements parsed below come back
  // here through ParseControl for their own lists and blocks.
  TORVParseNesting Level(*this);
  const bool Named = ParseOptions.Contains(poRequireNamedBlock);
  if (Named) ErrorIfNotSymbol(u"BEGIN");
  TORVPartialTree Block(GetNewExprToken(ttBLOCK, Named ? toNAMED : toNONE));
  Block->SetNumArguments(BlockSlotCount);
  TORVExprToken* Declarations = GetNewExprToken(ttBLOCKCLAUSE, toNONE);
  Block->SetArgument(BlockDeclarationsSlot, Declarations);
  if (Named) {
    Block->FName = LabelName;
    NextToken();
    // This is the one place that adds poAllowDeclarations, and the statement options below remove
    // it again. A DECLARE after the first ordinary statement is therefore refused by ParseDECLARE.
    const TORVParseOptions DeclareOptions = ParseOptions + TORVParseOptions{poAllowDeclarations, poRequireLineTerm};
    while (CheckSymbol(u"DECLARE")) Declarations->AddArgument(ParseControl(DeclareOptions, TORVString()));
  }

  TORVParseOptions StatementOptions =
      ParseOptions + TORVParseOptions{poRequireLineTerm} - TORVParseOptions{poAllowDeclarations, poRequireNamedBlock};
  // Suppose a function body holds an IF, and that IF holds another. The outer IF's list still
  // receives poRequireReturn and may end with RETURN. Its statements lose the option here, so the
  // inner IF's list may not.
  if (!Named) StatementOptions.Exclude(poRequireReturn);
  auto ParseStatements = [&](TORVExprToken* Clause, TORVParseOptions Options,
                             std::span<const std::u16string_view> EndWords) {
    // The loop also ends on unfinished text: when the input runs out no end word matches, and
    // ParseLabel raises because there is no symbol to read.
    while (!CheckAnyProcWord(*this, EndWords)) {
      TORVString Label;
      ParseLabel(Label);
      if (CheckSymbol(u"BEGIN")) {
        // BEGIN has no entry in the control table, so it is caught here and the block takes the
        // label itself. Options carries poRequireLineTerm, so the END of a nested block needs a
        // terminator.
        Clause->AddArgument(ParseBlock(Options + TORVParseOptions{poRequireNamedBlock}, Label));
      } else {
        Clause->AddArgument(ParseControl(Options, Label));
      }
    }
  };
  TORVExprToken* Statements = GetNewExprToken(ttBLOCKCLAUSE, toNONE);
  Block->SetArgument(BlockStatementsSlot, Statements);
  ParseStatements(Statements, StatementOptions, Named ? std::span<const std::u16string_view>(NamedBlockEndWords)
                                                         : std::span<const std::u16string_view>(ListEndWords));

  // The statement loop stops at RETURN, so nothing can follow it in the list but a handler section
  // or the end of the block.
  if (CheckSymbol(u"RETURN")) {
    if (!ParseOptions.Contains(poRequireReturn)) InvalidExpr(u"RETURN statement not allowed");
    // RETURN does not pass through ParseControl, which does this for other statements, so the line
    // is marked here.
    MarkControlLine();
    TORVExprToken* Return = NewControlNode(*this, toRETURN);
    Block->SetArgument(BlockReturnSlot, Return);
    Return->SetNumArguments(ReturnValueSlot + 1);
    Return->SetArgument(ReturnValueSlot, ParseOr(ParseOptions));
    // The terminator is demanded without looking at poRequireLineTerm, as RETURN stands inside a
    // block or list where statements are terminated.
    ErrorIfNotSkipToken(LineTerm());
  }

  // FINALLY and EXCEPTION share one slot and differ by FTokenID, so a block has one of them at
  // most. A RETURN standing directly in either section ends that section, and then fails because
  // END or another closing word is expected.
  if (CheckSymbol(u"FINALLY")) {
    TORVExprToken* Finally = GetNewExprToken(ttBLOCKCLAUSE, toNONE);
    Block->SetArgument(BlockHandlerSlot, Finally);
    Finally->FTokenID = BlockFinallyID;
    NextToken();
    ParseStatements(Finally, StatementOptions, ListEndWords);
  } else if (CheckSymbol(u"EXCEPTION")) {
    TORVExprToken* Handler = GetNewExprToken(ttBLOCKCLAUSE, toNONE);
    Block->SetArgument(BlockHandlerSlot, Handler);
    Handler->FTokenID = BlockExceptionID;
    NextToken();
    // The added option travels on with the statement options, so a plain RAISE is also accepted in
    // lists and blocks nested inside the EXCEPTION section.
    ParseStatements(Handler, StatementOptions + TORVParseOptions{poAllowExceptionHandling}, ExceptionEndWords);
  }

  if (Named) {
    ErrorIfNotSkipSymbol(u"END");
    // The terminator is tested first. Nested blocks still carry poCheckEndRoutine, but they also
    // carry poRequireLineTerm, so the end-of-text check applies to an outermost block that was
    // called without a terminator.
    if (ParseOptions.Contains(poRequireLineTerm)) {
      ErrorIfNotSkipToken(LineTerm());
    } else if (ParseOptions.Contains(poCheckEndRoutine) && !TokenAtEnd()) {
      ExpectedExpression(u"end of expression");
    }
  }
  return Block.Release();
}

// Leaves LabelName empty and consumes nothing when a statement word stands at the current token,
// so those words cannot serve as labels. Any other symbol must be a label followed by a colon.
void TORVExprParser::ParseLabel(TORVString& LabelName) {
  LabelName.clear();
  if (CheckAnyProcWord(*this, ProcStatementWords)) return;
  if (!TokenIsSymbol()) ExpectedExpression(u"label name");
  LabelName = GetTokenAsString();
  NextToken();
  ErrorIfNotSkipToken(u':');
  // The word after the label is checked but left in place, since the block or loop parser starts
  // from it.
  if (!CheckAnyProcWord(*this, LabelledWords)) ExpectedExpression(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
}

// ---------------------------------------------------------------------------
// Control statements

void TORVExprParser::BuildControlsTable(TTables& Tables) {
  // Operators without an entry must stay null, because ParseControl takes a null entry as an
  // unknown statement. Operators such as toEXECUTEIMMEDIATE and toSETCACHE get no entry:
  // ParseEXECUTE and ParseSET put them on the node after the keyword has been dispatched.
  Tables.Controls.fill(nullptr);
  auto Set = [&Tables](TORVTokenOperator Operator, TORVControlParseMethod Method) {
    Tables.Controls[Operator - FirstControlOperator] = Method;
  };
  Set(toABORT, &TORVExprParser::ParseABORT);
  Set(toCALL, &TORVExprParser::ParseCALL);
  Set(toCASE, &TORVExprParser::ParseCASE);
  Set(toCLOSE, &TORVExprParser::ParseCLOSE);
  Set(toCOMMIT, &TORVExprParser::ParseCOMMIT);
  Set(toDECLARE, &TORVExprParser::ParseDECLARE);
  Set(toDELETECURSOR, &TORVExprParser::ParseDELETECURSOR);
  Set(toEXECUTE, &TORVExprParser::ParseEXECUTE);
  Set(toFETCH, &TORVExprParser::ParseFETCH);
  Set(toIF, &TORVExprParser::ParseIF);
  Set(toINSERTCURSOR, &TORVExprParser::ParseINSERTCURSOR);
  Set(toITERATE, &TORVExprParser::ParseITERATE);
  Set(toLEAVE, &TORVExprParser::ParseLEAVE);
  Set(toLOGEVENT, &TORVExprParser::ParseLOGEVENT);
  Set(toLOOP, &TORVExprParser::ParseLOOP);
  Set(toOPEN, &TORVExprParser::ParseOPEN);
  Set(toPREPARE, &TORVExprParser::ParsePREPARE);
  Set(toRAISE, &TORVExprParser::ParseRAISE);
  Set(toREFRESH, &TORVExprParser::ParseREFRESH);
  Set(toREPEAT, &TORVExprParser::ParseREPEAT);
  Set(toRETRY, &TORVExprParser::ParseRETRY);
  Set(toROLLBACK, &TORVExprParser::ParseROLLBACK);
  Set(toSET, &TORVExprParser::ParseSET);
  Set(toSTARTTRANS, &TORVExprParser::ParseSTARTTRANS);
  Set(toUNPREPARE, &TORVExprParser::ParseUNPREPARE);
  Set(toUPDATECURSOR, &TORVExprParser::ParseUPDATECURSOR);
  Set(toUSEDB, &TORVExprParser::ParseUSEDB);
  Set(toWHILE, &TORVExprParser::ParseWHILE);
}

// Dispatches one statement from its keyword. The chosen method gets the keyword as the current
// token and must stop in front of the terminator, which is consumed here. LabelName matters to the
// loop methods; the others ignore it.
TORVExprToken* TORVExprParser::ParseControl(TORVParseOptions ParseOptions, const TORVString& LabelName) {
  MarkControlLine();
  const TORVTokenOperator Control = CheckToken(tkSymbol) ? LookupControlKeyword() : toNONE;
  TORVControlParseMethod Parse = nullptr;
  // The range test guards the table index. A new control operator has to lie between
  // FirstControlOperator and toWHILE, or it is reported as an unexpected word even with an entry
  // in the table.
  if (Control >= FirstControlOperator && Control <= toWHILE) Parse = FTables->Controls[Control - FirstControlOperator];
  if (Parse == nullptr)
    ExpectedExpression(ParseOptions.Contains(poAllowExceptionHandling) ? ControlWordsWithRaise : ControlWords);
  // The finished statement is held because a missing terminator raises before it can be handed to
  // the caller.
  TORVPartialTree Statement((this->*Parse)(ParseOptions, LabelName));
  if (ParseOptions.Contains(poRequireLineTerm)) ErrorIfNotSkipToken(LineTerm());
  return Statement.Release();
}

// Covers three forms that differ only after the first name: a cursor, one or more statements, and
// one or more variables or arrays. The name is parsed as a variable first, and the nodes are
// retyped once the form is known.
TORVExprToken* TORVExprParser::ParseDECLARE(TORVParseOptions ParseOptions, const TORVString&) {
  if (!ParseOptions.Contains(poAllowDeclarations)) InvalidExpr(u"declarations not allowed");
  TORVPartialTree Node(NewControlNode(*this, toDECLARE));
  Node->SetNumArguments(DeclareNamesSlot + 1);
  TORVExprToken* Names = GetNewExprToken(ttCLAUSE, toNONE);
  Node->SetArgument(DeclareNamesSlot, Names);
  TORVExprToken* First = ParseVariableName();
  Names->AddArgument(First);

  // The starting value makes a plain CURSOR the same as SENSITIVE CURSOR. After any of the three
  // sensitivity words, Cursor stays true and the word CURSOR becomes mandatory; without one, the
  // presence of CURSOR decides the form.
  int32_t Sensitivity = CursorSensitiveID;
  bool Cursor = true;
  if (SkipSymbol(u"INSENSITIVE")) {
    Sensitivity = CursorInsensitiveID;
  } else if (SkipSymbol(u"ASENSITIVE")) {
    Sensitivity = CursorAsensitiveID;
  } else if (!SkipSymbol(u"SENSITIVE")) {
    Cursor = CheckSymbol(u"CURSOR");
  }
  if (Cursor) {
    ErrorIfNotSkipSymbol(u"CURSOR");
    // A cursor declaration takes a single name, as commas are handled after this branch has
    // returned.
    First->FTokenType = ttCURSOR;
    First->FTokenID = Sensitivity;
    First->SetNumArguments(CursorSlotCount);
    if (CheckSymbol(u"WITH")) {
      if (!ParseOptions.Contains(poAllowCursorReturn)) InvalidExpr(u"result cursor declarations not allowed");
      NextToken();
      ErrorIfNotSymbol(u"RETURN");
      // An empty node in this slot records WITH RETURN. The slot stays nil both for WITHOUT RETURN
      // and when neither is written.
      First->SetArgument(CursorReturnSlot, GetNewExprToken(ttSTATEMENT, toNONE));
      NextToken();
    } else if (SkipSymbol(u"WITHOUT")) {
      ErrorIfNotSkipSymbol(u"RETURN");
    }
    ErrorIfNotSkipSymbol(u"FOR");
    First->SetArgument(CursorStatementSlot, ParseStatementName());
    return Node.Release();
  }

  while (SkipToken(u',')) Names->AddArgument(ParseVariableName());
  // All names of one declaration share its form, so in DECLARE A, B STATEMENT both nodes are
  // retyped.
  auto Retype = [Names](TORVTokenType Type) {
    for (int32_t I = 0; I < Names->GetNumArguments(); ++I) Names->GetArgument(I)->FTokenType = Type;
  };
  if (SkipSymbol(u"STATEMENT")) {
    Retype(ttSTATEMENT);
    return Node.Release();
  }
  // Only the variable form needs the further slots; cursor and statement declarations return above
  // with the names slot alone, so code reading them must not expect a data type.
  Node->SetNumArguments(DeclareVariableSlotCount);
  TORVExprToken* DataType = GetNewExprToken(ttDATATYPE, toNONE);
  Node->SetArgument(DeclareDataTypeSlot, DataType);
  ParseDataType(DataType, ParseOptions, false, false);
  // ARRAY follows the element type, as in DECLARE A INTEGER ARRAY [10]. The data type slot then
  // describes one element and the size has its own slot. A default, if written, is stored once for
  // all the names.
  if (SkipSymbol(u"ARRAY")) {
    Retype(ttARRAY);
    ErrorIfNotSkipToken(u'[');
    Node->SetArgument(DeclareArraySizeSlot, ParseValue(TORVParseOptions{}));
    ErrorIfNotSkipToken(u']');
  }
  if (SkipSymbol(u"DEFAULT")) Node->SetArgument(DeclareDefaultSlot, ParseOr(ParseOptions));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseRAISE(TORVParseOptions ParseOptions, const TORVString&) {
  // RAISE is still the current token, so the peek looks at the word behind it. RAISE ERROR is thus
  // accepted anywhere, while a plain RAISE needs an EXCEPTION section around it and leaves both
  // slots nil.
  if (!ParseOptions.Contains(poAllowExceptionHandling) && !PeekSymbol(u"ERROR"))
    InvalidExpr(ExceptionHandlingNotAllowed);
  TORVPartialTree Node(NewControlNode(*this, toRAISE));
  Node->SetNumArguments(RaiseMessageSlot + 1);
  if (SkipSymbol(u"ERROR")) {
    ErrorIfNotSkipSymbol(u"CODE");
    Node->SetArgument(RaiseCodeSlot, ParsePlusMinus(ParseOptions));
    ErrorIfNotSkipSymbol(u"MESSAGE");
    Node->SetArgument(RaiseMessageSlot, ParsePlusMinus(ParseOptions));
  }
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseSET(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toSET));
  // Both helpers are called while the word that selected them is still current, and their
  // NextToken passes it. They also replace the toSET operator that the node was created with.
  auto SetCache = [&](int32_t Cache) {
    Node->FTokenOperator = toSETCACHE;
    Node->FTokenID = Cache;
    NextToken();
    ErrorIfNotSkipSymbol(u"CACHE");
    ErrorIfNotSkipSymbol(u"TO");
    Node->SetNumArguments(SetValueSlot + 1);
    Node->SetArgument(SetValueSlot, ParseValue(TORVParseOptions{}));
  };
  auto SetText = [&](TORVTokenOperator Operator, bool Message) {
    Node->FTokenOperator = Operator;
    NextToken();
    if (Message) ErrorIfNotSkipSymbol(u"MESSAGE");
    ErrorIfNotSkipSymbol(u"TO");
    Node->SetNumArguments(SetValueSlot + 1);
    Node->SetArgument(SetValueSlot, ParseBinary(ParseOptions));
  };
  // These words are tested before an assignment is tried, so a statement starting with one of them
  // is read as that form. Later targets after a comma are not subject to the test.
  if (CheckSymbol(u"STATEMENT")) {
    SetCache(StatementCacheID);
  } else if (CheckSymbol(u"PROCEDURE")) {
    SetCache(ProcedureCacheID);
  } else if (CheckSymbol(u"LOG")) {
    SetText(toSETLOGMSG, true);
  } else if (CheckSymbol(u"PROGRESS")) {
    SetText(toSETPROGRESS, false);
  } else if (CheckSymbol(u"STATUS")) {
    SetText(toSETSTATUSMSG, true);
  } else {
    do {
      TORVExprToken* Assignment = GetNewExprToken(ttCLAUSE, toNONE);
      Node->AddArgument(Assignment);
      // The target is read as a single value because a full expression would take the equals sign
      // as a comparison. The right side is a full one: SET A = B = 1 assigns to A the result of
      // comparing B with 1.
      Assignment->SetLeftToken(ParseValue(TORVParseOptions{poAllowTableQualifier}));
      ErrorIfNotSkipToken(u'=');
      Assignment->SetRightToken(ParseOr(ParseOptions));
    } while (SkipToken(u','));
  }
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseLOGEVENT(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toLOGEVENT));
  // Information is the kind when no word is given, and then EVENT is not expected either. Once a
  // kind is written, EVENT must follow it.
  Node->FTokenID = LogInformationID;
  if (SkipSymbol(u"INFORMATION")) {
    ErrorIfNotSkipSymbol(u"EVENT");
  } else if (SkipSymbol(u"WARNING")) {
    Node->FTokenID = LogWarningID;
    ErrorIfNotSkipSymbol(u"EVENT");
  } else if (SkipSymbol(u"ERROR")) {
    Node->FTokenID = LogErrorID;
    ErrorIfNotSkipSymbol(u"EVENT");
  }
  Node->SetNumArguments(LogEventValueSlot + 1);
  Node->SetArgument(LogEventValueSlot, ParseBinary(ParseOptions));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseABORT(TORVParseOptions, const TORVString&) {
  return NewControlNode(*this, toABORT);
}

TORVExprToken* TORVExprParser::ParseIF(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toIF));
  Node->SetNumArguments(IfListsSlot + 1);
  TORVExprToken* Conditions = GetNewExprToken(ttCLAUSE, toIFOPTION);
  Node->SetArgument(IfConditionsSlot, Conditions);
  TORVExprToken* Lists = GetNewExprToken(ttCLAUSE, toIFRESULT);
  Node->SetArgument(IfListsSlot, Lists);
  do {
    Conditions->AddArgument(ParseOr(ParseOptions));
    ErrorIfNotSkipSymbol(u"THEN");
    // The bare list stops in front of ELSEIF, ELSE or END, which the tests here then consume. Any
    // other end word it stops at, such as UNTIL, fails at the END check.
    Lists->AddArgument(ParseBlock(ParseOptions, TORVString()));
  } while (SkipSymbol(u"ELSEIF"));
  if (SkipSymbol(u"ELSE")) {
    // The nil condition marks the ELSE list and keeps the two clauses equally long.
    Conditions->AddArgument(nullptr);
    Lists->AddArgument(ParseBlock(ParseOptions, TORVString()));
  }
  ErrorIfNotSkipSymbol(u"END");
  ErrorIfNotSkipSymbol(u"IF");
  return Node.Release();
}

// Uses the parallel layout of ParseIF. With an operand, each WHEN is rewritten as a comparison, so
// CASE X WHEN 1 stores the option X = 1 and both forms of CASE end up as lists of conditions.
TORVExprToken* TORVExprParser::ParseCASE(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toCASE));
  // The operand itself never enters the result; the options receive copies of it, and this holder
  // keeps the original for as long as the method runs.
  TORVPartialTree Operand;
  if (!CheckSymbol(u"WHEN")) Operand.Reset(ParseOr(ParseOptions));
  Node->SetNumArguments(CaseListsSlot + 1);
  TORVExprToken* Options = GetNewExprToken(ttCLAUSE, toCASEOPTION);
  Node->SetArgument(CaseOptionsSlot, Options);
  TORVExprToken* Lists = GetNewExprToken(ttCLAUSE, toCASERESULT);
  Node->SetArgument(CaseListsSlot, Lists);
  // At least one WHEN is demanded; otherwise the loop below could be passed without building any
  // option.
  ErrorIfNotSymbol(u"WHEN");
  while (SkipSymbol(u"WHEN")) {
    if (Operand.Get() != nullptr) {
      // The size is reported before each copy is made. An operand of 5 tokens with three WHEN
      // branches is counted as 5 three times.
      CountCaseOperandCopies(CountTokens(Operand.Get()));
      TORVExprToken* Equal = GetNewExprToken(ttBINARY, toEQ);
      Options->AddArgument(Equal);
      Equal->SetLeftToken(CopyTokens(Operand.Get()));
      Equal->SetRightToken(ParseOr(ParseOptions));
    } else {
      Options->AddArgument(ParseOr(ParseOptions));
    }
    ErrorIfNotSkipSymbol(u"THEN");
    Lists->AddArgument(ParseBlock(ParseOptions, TORVString()));
  }
  if (SkipSymbol(u"ELSE")) {
    Options->AddArgument(nullptr);
    Lists->AddArgument(ParseBlock(ParseOptions, TORVString()));
  }
  ErrorIfNotSkipSymbol(u"END");
  ErrorIfNotSkipSymbol(u"CASE");
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseLOOP(TORVParseOptions ParseOptions, const TORVString& LabelName) {
  TORVPartialTree Node(NewControlNode(*this, toLOOP));
  Node->FName = LabelName;
  Node->SetNumArguments(LoopListSlot + 1);
  // The label belongs to the loop's node, so the list inside gets an empty one. This holds for
  // REPEAT and WHILE as well.
  Node->SetArgument(LoopListSlot, ParseBlock(ParseOptions, TORVString()));
  ParseLoopEnd(*this, u"LOOP", LabelName);
  return Node.Release();
}

// The list comes before its condition, in the text as in the slots. It stops at UNTIL, which has
// to be consumed here before the condition can be read.
TORVExprToken* TORVExprParser::ParseREPEAT(TORVParseOptions ParseOptions, const TORVString& LabelName) {
  TORVPartialTree Node(NewControlNode(*this, toREPEAT));
  Node->FName = LabelName;
  Node->SetNumArguments(RepeatConditionSlot + 1);
  Node->SetArgument(RepeatListSlot, ParseBlock(ParseOptions, TORVString()));
  ErrorIfNotSkipSymbol(u"UNTIL");
  Node->SetArgument(RepeatConditionSlot, ParseOr(ParseOptions));
  ParseLoopEnd(*this, u"REPEAT", LabelName);
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseWHILE(TORVParseOptions ParseOptions, const TORVString& LabelName) {
  TORVPartialTree Node(NewControlNode(*this, toWHILE));
  Node->FName = LabelName;
  Node->SetNumArguments(WhileListSlot + 1);
  // The condition runs up to DO, which separates it from the first statement of the list.
  Node->SetArgument(WhileConditionSlot, ParseOr(ParseOptions));
  ErrorIfNotSkipSymbol(u"DO");
  Node->SetArgument(WhileListSlot, ParseBlock(ParseOptions, TORVString()));
  ParseLoopEnd(*this, u"WHILE", LabelName);
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseITERATE(TORVParseOptions, const TORVString&) {
  return ParseLoopJump(*this, toITERATE);
}

TORVExprToken* TORVExprParser::ParseLEAVE(TORVParseOptions, const TORVString&) {
  return ParseLoopJump(*this, toLEAVE);
}

// Depends on poAllowRetry, not on poAllowExceptionHandling. ParseBlock does not add it for an
// EXCEPTION section, so it has to come in with the options of the routine.
TORVExprToken* TORVExprParser::ParseRETRY(TORVParseOptions ParseOptions, const TORVString&) {
  if (!ParseOptions.Contains(poAllowRetry)) InvalidExpr(ExceptionHandlingNotAllowed);
  return NewControlNode(*this, toRETRY);
}

TORVExprToken* TORVExprParser::ParseCALL(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toCALL));
  Node->SetNumArguments(CallProcedureSlot + 1);
  Node->SetArgument(CallProcedureSlot, ParseProcRef(ParseOptions));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseUSEDB(TORVParseOptions ParseOptions, const TORVString&) {
  if (!ParseOptions.Contains(poAllowDatabaseUse)) InvalidExpr(u"database operations not allowed");
  TORVPartialTree Node(NewControlNode(*this, toUSEDB));
  Node->SetNumArguments(UseDatabaseSlot + 1);
  // USE without a name is legal and leaves the slot nil. It is recognised by the terminator, which
  // stays in place for ParseControl.
  if (!CheckToken(LineTerm())) Node->SetArgument(UseDatabaseSlot, ParseDatabaseName());
  return Node.Release();
}

// Both parts are optional but their order is fixed, tables before timeout. Their slots are created
// up front and stay nil for a part that is not written.
TORVExprToken* TORVExprParser::ParseSTARTTRANS(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toSTARTTRANS));
  ErrorIfNotSkipSymbol(u"TRANSACTION");
  Node->SetNumArguments(StartTransTimeoutSlot + 1);
  if (SkipSymbol(u"ON")) {
    ErrorIfNotSkipSymbol(u"TABLES");
    TORVExprToken* Tables = GetNewExprToken(ttCLAUSE, toNONE);
    Node->SetArgument(StartTransTablesSlot, Tables);
    do {
      Tables->AddArgument(ConvertDynamicName(ParsePlusMinus(ParseOptions), ParseOptions, true));
    } while (SkipToken(u','));
  }
  if (SkipSymbol(u"TIMEOUT")) Node->SetArgument(StartTransTimeoutSlot, ParseValue(TORVParseOptions{}));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseCOMMIT(TORVParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toCOMMIT));
  SkipSymbol(u"WORK");
  Node->SetNumArguments(CommitNoFlushSlot + 1);
  if (CheckSymbol(u"NO")) {
    // The empty clause is a flag: its presence means NO FLUSH. WORK, in contrast, is skipped and
    // leaves no trace in the tree.
    Node->SetArgument(CommitNoFlushSlot, GetNewExprToken(ttCLAUSE, toNONE));
    NextToken();
    ErrorIfNotSkipSymbol(u"FLUSH");
  }
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseROLLBACK(TORVParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toROLLBACK));
  SkipSymbol(u"WORK");
  return Node.Release();
}

// The operator tells how to read the statement slot: toEXECUTE holds a reference to a declared
// statement, toEXECUTEIMMEDIATE an expression giving the text to run. USING is accepted after
// both.
TORVExprToken* TORVExprParser::ParseEXECUTE(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toEXECUTE));
  Node->SetNumArguments(ExecuteUsingSlot + 1);
  if (SkipSymbol(u"IMMEDIATE")) {
    Node->FTokenOperator = toEXECUTEIMMEDIATE;
    Node->SetArgument(ExecuteStatementSlot, ParsePlusMinus(TORVParseOptions{poAllowTableQualifier}));
  } else {
    Node->SetArgument(ExecuteStatementSlot, ParseStatementRef());
  }
  Node->SetArgument(ExecuteUsingSlot, ParseUsing(*this, ParseOptions));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParsePREPARE(TORVParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toPREPARE));
  Node->SetNumArguments(PrepareTextSlot + 1);
  Node->SetArgument(PrepareStatementSlot, ParseStatementRef());
  ErrorIfNotSkipSymbol(u"FROM");
  // The text is an expression, not a literal only. It is parsed with this one option, as in
  // EXECUTE IMMEDIATE, so the routine's own options do not reach it.
  Node->SetArgument(PrepareTextSlot, ParsePlusMinus(TORVParseOptions{poAllowTableQualifier}));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseUNPREPARE(TORVParseOptions, const TORVString&) {
  return ParseReferenceControl(*this, toUNPREPARE, u"", PrepareStatementSlot, &TORVExprParser::ParseStatementRef);
}

TORVExprToken* TORVExprParser::ParseOPEN(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toOPEN));
  Node->SetNumArguments(OpenUsingSlot + 1);
  Node->SetArgument(CursorRefSlot, ParseCursorRef());
  // The cursor's USING values are parsed as for EXECUTE, and the clause is present even when it is
  // empty.
  Node->SetArgument(OpenUsingSlot, ParseUsing(*this, ParseOptions));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseCLOSE(TORVParseOptions, const TORVString&) {
  return ParseReferenceControl(*this, toCLOSE, u"", CursorRefSlot, &TORVExprParser::ParseCursorRef);
}

TORVExprToken* TORVExprParser::ParseREFRESH(TORVParseOptions, const TORVString&) {
  return ParseReferenceControl(*this, toREFRESH, u"", CursorRefSlot, &TORVExprParser::ParseCursorRef);
}

// Reads an optional orientation, the cursor and optional targets. FETCH FROM C (A, B) INTO X, Y
// gives the pairs A with X and B with Y; without the column list the pairs have empty left sides
// and match by position.
TORVExprToken* TORVExprParser::ParseFETCH(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toFETCH));
  Node->SetNumArguments(FetchPairsSlot + 1);
  TORVExprToken* Orientation = GetNewExprToken(ttCLAUSE, toNONE);
  // The orientation node exists even if no word is written; its FTokenID then keeps the value of a
  // new node.
  Node->SetArgument(FetchOrientationSlot, Orientation);
  static constexpr struct {
    std::u16string_view Word;
    int32_t ID;
  } Orientations[] = {{u"NEXT", FetchNextID},         {u"PRIOR", FetchPriorID},
                      {u"FIRST", FetchFirstID},       {u"LAST", FetchLastID},
                      {u"ABSOLUTE", FetchAbsoluteID}, {u"RELATIVE", FetchRelativeID}};
  for (const auto& Item : Orientations) {
    if (!SkipSymbol(Item.Word)) continue;
    Orientation->FTokenID = Item.ID;
    // ABSOLUTE and RELATIVE need a position or distance, so they alone get a value slot. For the
    // other words the node has no arguments.
    if (Item.ID == FetchAbsoluteID || Item.ID == FetchRelativeID) {
      Orientation->SetNumArguments(FetchOrientationValueSlot + 1);
      Orientation->SetArgument(FetchOrientationValueSlot, ParseValue(TORVParseOptions{}));
    }
    break;
  }
  ErrorIfNotSkipSymbol(u"FROM");
  Node->SetArgument(FetchCursorSlot, ParseCursorRef());
  // A fetch that only moves the cursor ends here with a nil pairs slot, so that slot has to be
  // tested before use. A column list without INTO is refused below.
  if (!CheckToken(u'(') && !CheckSymbol(u"INTO")) return Node.Release();
  TORVExprToken* Pairs = GetNewExprToken(ttCLAUSE, toNONE);
  Node->SetArgument(FetchPairsSlot, Pairs);
  if (CheckToken(u'(')) ParsePairColumns(*this, Pairs, ParseOptions);
  ErrorIfNotSkipSymbol(u"INTO");
  int32_t Index = 0;
  do {
    SetPairRight(*this, Pairs, Index++, ParseValue(ParseOptions));
  } while (SkipToken(u','));
  return Node.Release();
}

// Shares the pair layout with FETCH, but here the right sides are full expressions and the pairs
// clause is present in every case. Without a column list, VALUES (1, 2) gives two pairs with empty
// left sides.
TORVExprToken* TORVExprParser::ParseINSERTCURSOR(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toINSERTCURSOR));
  ErrorIfNotSkipSymbol(u"INTO");
  Node->SetNumArguments(CursorPairsSlot + 1);
  Node->SetArgument(CursorRefSlot, ParseCursorRef());
  TORVExprToken* Pairs = GetNewExprToken(ttCLAUSE, toNONE);
  Node->SetArgument(CursorPairsSlot, Pairs);
  if (CheckToken(u'(')) ParsePairColumns(*this, Pairs, ParseOptions);
  ErrorIfNotSkipSymbol(u"VALUES");
  ErrorIfNotSkipToken(u'(');
  int32_t Index = 0;
  do {
    SetPairRight(*this, Pairs, Index++, ParseOr(ParseOptions));
  } while (SkipToken(u','));
  ErrorIfNotSkipToken(u')');
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseUPDATECURSOR(TORVParseOptions ParseOptions, const TORVString&) {
  TORVPartialTree Node(NewControlNode(*this, toUPDATECURSOR));
  Node->SetNumArguments(CursorPairsSlot + 1);
  Node->SetArgument(CursorRefSlot, ParseCursorRef());
  ErrorIfNotSkipSymbol(u"SET");
  TORVExprToken* Pairs = GetNewExprToken(ttCLAUSE, toNONE);
  Node->SetArgument(CursorPairsSlot, Pairs);
  do {
    TORVExprToken* Pair = GetNewExprToken(ttCLAUSE, toNONE);
    Pairs->AddArgument(Pair);
    // ParsePlusMinus stops before the equals sign, which is needed as the separator here. The name
    // conversion applies to the column alone; the value on the right stays an expression.
    Pair->SetLeftToken(ConvertDynamicName(ParsePlusMinus(ParseOptions), ParseOptions, false));
    ErrorIfNotSkipToken(u'=');
    Pair->SetRightToken(ParseOr(ParseOptions));
  } while (SkipToken(u','));
  return Node.Release();
}

TORVExprToken* TORVExprParser::ParseDELETECURSOR(TORVParseOptions, const TORVString&) {
  // The cursor is all that the statement names, so the node has no pairs slot, unlike those of
  // INSERT and UPDATE.
  return ParseReferenceControl(*this, toDELETECURSOR, u"FROM", CursorRefSlot, &TORVExprParser::ParseCursorRef);
}

}  // namespace orv
