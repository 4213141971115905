/*
 * Gives the SQL grammar its common ground: keyword lookup, node making, the error exit, the limits
 * on tree depth and the readers of simple object names. Initialize has to run before anything is
 * parsed, as it sets the text, clears the counters and reads the first token. From then on the
 * methods work on the current token, and those that consume it leave the next one current. The
 * keyword tables are built once and shared by all parsers, while depth and copy counts belong to
 * one parser and one expression.
 */
#include "sql/orvparser.h"

#include <algorithm>
#include <span>

#include "base/orverrors.h"
#include "base/orverror.h"
#include "core/orvliteral.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvconsts.h"

namespace orv {

namespace {

static_assert(FunctionKeywordCount <= 96 && StatementKeywordCount <= 32 && ControlKeywordCount <= 32,
              "every keyword needs a slot in its lookup table");

// Entry i belongs to keyword i, so an index from FindKeyword can be used on the table directly.
// Entries behind the last keyword stay toNONE. Operators are stored as bytes and must fit in one.
template <std::size_t N, std::size_t M>
void FillLookupTable(std::array<uint8_t, N>& Table, const std::array<TORVKeyword, M>& Keywords) {
  static_assert(M <= N);
  Table.fill(toNONE);
  for (std::size_t i = 0; i < M; ++i) Table[i] = Keywords[i].Operator;
}

// Which first letters and lengths the words of a keyword list have, so
// that an ASCII name no word shares them with (most column and table
// names) is told apart without a search. Words are ASCII, start with a
// letter and have no trailing blanks.
class TKeywordFilter {
 public:
  explicit TKeywordFilter(std::span<const TORVKeyword> Keywords) {
    for (const TORVKeyword& Keyword : Keywords) FLengths[Slot(Keyword.Word.front())] |= Bit(Keyword.Word.size());
  }
  // False only where Word, ASCII, cannot be one of the words.
  bool MayHold(std::u16string_view Word) const {
    // An empty word has no first letter to test, so it is left to the search, as is a word with a
    // character outside ASCII. A wrong true costs only that search; a wrong false would hide a
    // keyword.
    if (Word.empty()) return true;
    for (const char16_t C : Word)
      if (C >= 128) return true;
    const char16_t First = Word.front();
    if (!((First >= u'A' && First <= u'Z') || (First >= u'a' && First <= u'z'))) return false;
    return (FLengths[Slot(First)] & Bit(Word.size())) != 0;
  }

 private:
  static std::size_t Slot(char16_t Letter) {
    return static_cast<std::size_t>((Letter >= u'a' ? Letter - u'a' : Letter - u'A') & 31);
  }
  // Lengths from 31 up share the last bit.
  static uint32_t Bit(std::size_t Length) { return uint32_t{1} << std::min<std::size_t>(Length, 31); }

  // One entry per first letter, upper and lower case together, with bit n set if a word of length
  // n starts with it. SELECT sets bit 6 of entry 18; a six-letter name starting with S then goes
  // on to the search, whether or not it is a keyword.
  std::array<uint32_t, 32> FLengths{};
};

// A name's text is read in place (GetTokenAsString gives the same text for
// it); any other token is cut out as a value.
template <std::size_t N, std::size_t M>
TORVTokenOperator LookupKeyword(const std::array<uint8_t, N>& Table, const std::array<TORVKeyword, M>& Keywords,
                                std::u16string_view Word) {
  static const TKeywordFilter Filter(Keywords);
  if (!Filter.MayHold(Word)) return toNONE;
  const int32_t index = FindKeyword(Keywords, Word);
  // The operator comes from the table and not from the keyword list, because the Build methods get
  // to work on the table after it is filled.
  return index < 0 ? toNONE : static_cast<TORVTokenOperator>(Table[static_cast<std::size_t>(index)]);
}

}  // namespace

TORVExprParser::TORVExprParser() : FTables(&SharedTables()) {}

const TORVExprParser::TTables& TORVExprParser::SharedTables() {
  // A local static is built on first use, once even if several threads get here together, and is
  // only read afterwards.
  static const TTables Tables = [] {
    TTables Built;
    // Filling overwrites the whole table, so it has to come before the matching Build call.
    FillLookupTable(Built.FunctionsLookup, FunctionKeywords);
    BuildFunctionsTable(Built);
    FillLookupTable(Built.StatementsLookup, StatementKeywords);
    BuildStatementsTable(Built);
    FillLookupTable(Built.ControlsLookup, ControlKeywords);
    BuildControlsTable(Built);
    return Built;
  }();
  return Tables;
}

// The new parser shares nothing with this one but the tables; it needs its own Initialize before
// use.
std::unique_ptr<TORVExprParser> TORVExprParser::Create() const { return std::make_unique<TORVExprParser>(); }



// The expression is kept by pointer for LineTerm and ExpressionError, so it must outlive the
// parse. Without one the text is empty.
void TORVExprParser::Initialize(TORVCompiledExpr* ExprToParse) {
  FExpr = ExprToParse;
  FNestingDepth = 0;
  FNestingPeak = 0;
  FCaseOperandCopies = 0;
  InitializeText(FExpr != nullptr ? std::u16string_view(FExpr->GetExpression()) : std::u16string_view());
  NextToken();
}

char16_t TORVExprParser::LineTerm() const { return FExpr != nullptr ? FExpr->FLineTerm : u';'; }

TORVTokenOperator TORVExprParser::LookupFunctionKeyword() const {
  if (GetToken() == tkSymbol) return LookupKeyword(FTables->FunctionsLookup, FunctionKeywords, TokenView());
  return LookupKeyword(FTables->FunctionsLookup, FunctionKeywords, GetTokenAsString());
}

TORVTokenOperator TORVExprParser::LookupStatementKeyword() const {
  if (GetToken() == tkSymbol) return LookupKeyword(FTables->StatementsLookup, StatementKeywords, TokenView());
  return LookupKeyword(FTables->StatementsLookup, StatementKeywords, GetTokenAsString());
}

TORVTokenOperator TORVExprParser::LookupControlKeyword() const {
  if (GetToken() == tkSymbol) return LookupKeyword(FTables->ControlsLookup, ControlKeywords, TokenView());
  return LookupKeyword(FTables->ControlsLookup, ControlKeywords, GetTokenAsString());
}

// The caller owns the new node. Its position is that of the current token, so it is to be made
// before NextToken if it should point at the word it stands for. Control nodes take their line
// from FControlLine instead.
TORVExprToken* TORVExprParser::GetNewExprToken(TORVTokenType TokenType, TORVTokenOperator TokenOperator) const {
  auto* token = new TORVExprToken();
  token->FTokenType = TokenType;
  token->FTokenOperator = TokenOperator;
  token->FLine = TokenType == ttCONTROL ? FControlLine : FTokenLine;
  token->FCol = GetCol();
  token->FExprPos = FTokenPos;
  return token;
}

// Does not return: either the expression raises the error itself or the throw below does.
void TORVExprParser::ExpressionError(const TORVString& Message, int32_t Line, int32_t Column) {
  if (FExpr != nullptr) FExpr->ExpressionError(Message, Line, Column);
  // An expression that does not raise must not let the parse go on as if
  // nothing had happened.
  throw EORVException(ORV_SQL_ERROR.Code, Message, Line, Column);
}

void TORVExprParser::RefuseNesting() {
  InvalidExpr(FormatString(u"nesting deeper than %s levels not allowed", {IntToString(MaxParseNestingDepth)}));
}

void TORVExprParser::EnterNesting() {
  // Tested before counting, so a refused level is not counted and needs no LeaveNesting. The peak
  // keeps the deepest level reached even after LeaveNesting.
  if (FNestingDepth >= MaxParseNestingDepth) RefuseNesting();
  ++FNestingDepth;
  FNestingPeak = std::max(FNestingPeak, FNestingDepth);
}

void TORVExprParser::LeaveNesting() {
  if (FNestingDepth > 0) --FNestingDepth;
}

// Lowers the peak to the present depth, so that it then shows only what the following operands
// reach. The old peak travels in the mark until RestoreNesting.
TORVExprParser::TNestingMark TORVExprParser::MarkNesting() {
  const TNestingMark Mark{FNestingDepth, FNestingPeak};
  FNestingPeak = FNestingDepth;
  return Mark;
}

// For chains read in a loop, where each operator puts a new node above all before it. With
// Mark.Depth 5, Height 0 and a first operand that reached 7, Height becomes 3 and the peak 8; the
// next operator makes them 4 and 9, unless its operand went deeper.
void TORVExprParser::DeepenNesting(const TNestingMark& Mark, int32_t& Height) {
  // What the last operand reached is under the new node too.
  Height = std::max(Height, FNestingPeak - Mark.Depth) + 1;
  if (Height > MaxParseNestingDepth - Mark.Depth) RefuseNesting();
  FNestingPeak = std::max(FNestingPeak, Mark.Depth + Height);
  // Set, not increased: the next operand hangs directly under the newest node, however long the
  // chain is.
  FNestingDepth = Mark.Depth + 1;
}

// Keeps the larger peak, so that a chain around this one counts the depth reached here too.
void TORVExprParser::RestoreNesting(const TNestingMark& Mark) {
  FNestingDepth = Mark.Depth;
  FNestingPeak = std::max(FNestingPeak, Mark.Peak);
}

void TORVExprParser::CountCaseOperandCopies(int32_t Count) {
  // Comparing with what is left avoids an overflow in the sum. The total runs over the whole
  // expression, not over a single CASE, until Initialize clears it.
  if (Count > MaxCaseOperandCopies - FCaseOperandCopies)
    InvalidExpr(FormatString(u"CASE operand repeated beyond %s nodes not allowed", {IntToString(MaxCaseOperandCopies)}));
  FCaseOperandCopies += Count;
}

// ---------------------------------------------------------------------------
// Name parsers

TORVExprToken* TORVExprParser::ParseObjectName(TORVTokenType TokenType, std::u16string_view Expected) {
  // Expected serves only the error text. Node and name are both taken from the current token, so
  // NextToken comes last; a dot behind the name is left unread.
  if (!TokenIsSymbol()) ExpectedExpression(Expected);
  TORVPartialTree token(GetNewExprToken(TokenType, toNONE));
  token->FName = GetTokenAsString();
  NextToken();
  return token.Release();
}

TORVExprToken* TORVExprParser::ParseBackupName() { return ParseObjectName(ttBACKUP, u"backup name"); }
TORVExprToken* TORVExprParser::ParseDatabaseName() { return ParseObjectName(ttDATABASE, u"database name"); }
TORVExprToken* TORVExprParser::ParseUpdatesName() { return ParseObjectName(ttUPDATES, u"updates name"); }
TORVExprToken* TORVExprParser::ParseTextFilterName() { return ParseObjectName(ttTEXTFILTER, u"text filter name"); }
TORVExprToken* TORVExprParser::ParseWordGeneratorName() {
  return ParseObjectName(ttWORDGEN, u"word generator name");
}
TORVExprToken* TORVExprParser::ParseMigratorName() { return ParseObjectName(ttMIGRATOR, u"migrator name"); }
TORVExprToken* TORVExprParser::ParseModuleName() { return ParseObjectName(ttMODULE, u"module name"); }
TORVExprToken* TORVExprParser::ParseJobName() { return ParseObjectName(ttJOB, u"job name"); }
TORVExprToken* TORVExprParser::ParseStoreName() { return ParseObjectName(ttSTORE, u"store name"); }
TORVExprToken* TORVExprParser::ParseFileName() { return ParseObjectName(ttFILE, u"file name"); }
TORVExprToken* TORVExprParser::ParseUserName() { return ParseObjectName(ttUSER, u"user name"); }
TORVExprToken* TORVExprParser::ParseRoleName() { return ParseObjectName(ttROLE, u"role name"); }
// At this point a user cannot be told from a role, so the node gets a type of its own.
TORVExprToken* TORVExprParser::ParseAuthorizationName() {
  return ParseObjectName(ttAUTHORIZATION, u"user or role name");
}
TORVExprToken* TORVExprParser::ParseColumnName() { return ParseObjectName(ttCOLUMN, u"column name"); }
TORVExprToken* TORVExprParser::ParseConstraintName() { return ParseObjectName(ttCONSTRAINT, u"constraint name"); }
TORVExprToken* TORVExprParser::ParseViewName() { return ParseObjectName(ttVIEW, u"view name"); }
TORVExprToken* TORVExprParser::ParseProcedureName() { return ParseObjectName(ttPROCEDURE, u"procedure name"); }
TORVExprToken* TORVExprParser::ParseFunctionName() { return ParseObjectName(ttFUNCTION, u"function name"); }
TORVExprToken* TORVExprParser::ParseIndexName() { return ParseObjectName(ttINDEX, u"index name"); }
TORVExprToken* TORVExprParser::ParseTriggerName() { return ParseObjectName(ttTRIGGER, u"trigger name"); }
TORVExprToken* TORVExprParser::ParseCursorRef() { return ParseObjectName(ttCURSORREF, u"cursor name"); }
TORVExprToken* TORVExprParser::ParseParamName() { return ParseObjectName(ttPARAM, u"parameter name"); }
TORVExprToken* TORVExprParser::ParseVariableName() { return ParseObjectName(ttVARIABLE, u"variable name"); }
TORVExprToken* TORVExprParser::ParseStatementName() { return ParseObjectName(ttSTATEMENT, u"statement name"); }
// Differs from ParseStatementName only in the node type, which separates a use of the name from
// the name itself.
TORVExprToken* TORVExprParser::ParseStatementRef() { return ParseObjectName(ttSTATEMENTREF, u"statement name"); }

}  // namespace orv
