/*
 * Reads and rewrites SQL text without compiling it. Parameter parsing and script building pass the
 * text to the shared scanner, while the two query readers, one for the ORDER BY index and one for
 * the table name, walk it through TSQLTokens. That class tracks parenthesis depth, so the readers
 * can pass over the clauses of subqueries. Both readers give up with null or an empty name once
 * the text takes a form they don't handle.
 */
#include "server/orvsqltext.h"

#include <cstddef>

#include "core/orvcollation.h"
#include "core/orvsqlscan.h"
#include "core/orvstrings.h"
#include "core/orvwords.h"
#include "server/orvdatasetbase.h"
#include "server/orvfield.h"
#include "server/orvparams.h"

namespace orv {

TORVString TrimSQLText(std::u16string_view Text) {
  // Last is one past the final kept character: "  a " ends with First 2 and Last 3, so one
  // character is copied. In a text of blanks First meets Last and the result is empty.
  std::size_t First = 0;
  std::size_t Last = Text.size();
  while (First < Last && Text[First] <= u' ') ++First;
  while (Last > First && Text[Last - 1] <= u' ') --Last;
  return TORVString(Text.substr(First, Last - First));
}

TORVString ParseSQLParams(std::u16string_view SQL, const TORVSQLParamEvent& Found) {
  int32_t Position = 1;
  return ParseSQL(SQL, Position, Found, smPlain, u';', false);
}

TORVString ParseSQLParams(std::u16string_view SQL, TParams* NewParams) {
  if (NewParams == nullptr) return ParseSQLParams(SQL, TORVSQLParamEvent());
  // The list is only added to here; a caller who wants just this statement's parameters must pass
  // an empty one.
  return ParseSQLParams(SQL, [NewParams](const TORVString& Name) { NewParams->CreateParam(ftUnknown, Name, ptInput); });
}

void AssignParamValues(TParams& Target, const TParams& Source) {
  for (int32_t Index = 0; Index < Target.GetCount(); ++Index) {
    TParam& Param = Target.GetItems(Index);
    const TParam* Old = Source.FindParam(Param.GetName());
    // A parameter that is new in Target keeps what it already has.
    if (Old == nullptr) continue;
    Param.SetDataType(Old->GetDataType());
    Param.SetSize(Old->GetSize());
    Param.SetValue(Old->GetValue());
    // Copied last, so the mark ends as it is in Source whatever setting the value did to it.
    Param.SetBound(Old->GetBound());
  }
}

std::vector<TORVString> ConvertSQLToScript(std::u16string_view Text, int32_t TabSize) {
  std::vector<TORVString> Lines{u"SCRIPT ()", u"BEGIN"};
  // A negative TabSize counts as zero; cast unchecked, it would become a huge length.
  const TORVString Indent(static_cast<std::size_t>(TabSize > 0 ? TabSize : 0), u' ');
  int32_t Position = 1;
  // Position is 1-based, so the last character is still read when Position equals the size. The
  // loop ends because NextSQLStatement moves Position on.
  while (Position <= static_cast<int32_t>(Text.size())) {
    const TORVString Statement = TrimSQLText(NextSQLStatement(Text, Position, u';'));
    // The whole statement becomes one string literal. Pieces with nothing in them, as between two
    // semicolons in a row, give no line.
    if (!Statement.empty()) Lines.push_back(Indent + u"EXECUTE IMMEDIATE " + ConvertToLiteral(Statement) + u";");
  }
  Lines.push_back(u"END");
  return Lines;
}

namespace {

// The tokens of a statement as the scanner gives them (a word, a quoted
// string or name with its quotes, "?" for a parameter, or one character),
// with the parenthesis depth each stands at.
class TSQLTokens {
 public:
  // Reads the first token at once, so Token is valid from the start. Only a view is held: the SQL
  // text must outlive this object.
  explicit TSQLTokens(std::u16string_view SQL) : FSQL(SQL) { Advance(); }

  bool AtEnd() const { return FToken.empty(); }
  const TORVString& Token() const { return FToken; }
  // The depth of the current token; a ")" stands at the depth it closes.
  int32_t Depth() const { return FDepth; }
  void Advance() {
    // Depth rises on leaving "(" and falls on reaching ")", so both stand at the outer depth: the
    // tokens of "a (b) c" have depths 0, 0, 1, 0, 0. An unmatched ")" gives -1.
    if (FToken == u"(") ++FDepth;
    FToken = FPosition <= static_cast<int32_t>(FSQL.size()) ? NextSQLToken(FSQL, FPosition) : TORVString();
    if (FToken == u")") --FDepth;
  }
  bool IsWord() const { return !FToken.empty() && IsAlphaNumeric(FToken[0]); }
  bool IsName() const { return IsWord() || (!FToken.empty() && FToken[0] == u'"'); }
  // Word must be given in upper case, as only the token is converted. A quoted name never matches,
  // so a column called "ORDER" is no clause.
  bool IsKeyword(std::u16string_view Word) const { return IsWord() && UpperStringOrdinal(FToken) == Word; }
  // A name without its quotes.
  TORVString Name() const {
    if (FToken.empty() || FToken[0] != u'"') return FToken;
    std::u16string_view Inner(FToken);
    Inner.remove_prefix(1);
    if (!Inner.empty() && Inner.back() == u'"') Inner.remove_suffix(1);
    // A doubled quote inside the name stands for one: "a""b" gives a"b.
    return ReplaceString(Inner, u"\"\"", u"\"", false);
  }
  // Moves to the first top-level Word; False at the end.
  bool FindTopLevel(std::u16string_view Word) {
    while (!AtEnd() && !(FDepth == 0 && IsKeyword(Word))) Advance();
    return !AtEnd();
  }

 private:
  std::u16string_view FSQL;
  int32_t FPosition = 1;
  int32_t FDepth = 0;
  TORVString FToken;
};

bool IsDigits(const TORVString& Token) {
  if (Token.empty()) return false;
  for (char16_t C : Token)
    if (C < u'0' || C > u'9') return false;
  return true;
}

// A qualified or plain name at Tokens; its last part (the column), or its
// parts joined by "." (the table). Empty when Tokens stands on no name.
TORVString ReadName(TSQLTokens& Tokens, bool LastPartOnly) {
  if (!Tokens.IsName()) return TORVString();
  TORVString Result = Tokens.Name();
  Tokens.Advance();
  while (Tokens.Token() == u".") {
    Tokens.Advance();
    // A dot with no name after it spoils the whole name, so "t." gives an empty result.
    if (!Tokens.IsName()) return TORVString();
    // For s.t the column form gives "t" and the table form "s.t".
    Result = LastPartOnly ? Tokens.Name() : Result + u"." + Tokens.Name();
    Tokens.Advance();
  }
  return Result;
}

void AddField(TORVString& Fields, const TORVString& Name) { Fields += (Fields.empty() ? u"" : u";") + Name; }

// Words that end a FROM list or begin another table of it.
bool EndsFromList(TSQLTokens& Tokens) {
  // SET ends the target of an UPDATE, VALUES or SELECT that of an INSERT; the other words follow a
  // FROM list.
  for (std::u16string_view Word : {u"WHERE", u"GROUP", u"HAVING", u"ORDER", u"UNION", u"EXCEPT", u"INTERSECT",
                                   u"RANGE", u"NOJOINOPTIMIZE", u"JOINOPTIMIZECOSTS", u"JOININDEXTHRESHHOLD",
                                   u"SET", u"VALUES", u"SELECT"})
    if (Tokens.IsKeyword(Word)) return true;
  return false;
}

bool JoinsTables(TSQLTokens& Tokens) {
  for (std::u16string_view Word : {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"NATURAL", u"OUTER"})
    if (Tokens.IsKeyword(Word)) return true;
  return Tokens.Token() == u",";
}

}  // namespace

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, TDataSet* DataSet) {
  TSQLTokens Tokens(SQL);
  // An ORDER BY inside parentheses stands at depth 1 or more and is not taken for the query's own.
  if (!Tokens.FindTopLevel(u"ORDER")) return nullptr;
  Tokens.Advance();
  if (!Tokens.IsKeyword(u"BY")) return nullptr;
  Tokens.Advance();
  auto Result = std::make_unique<TIndexDef>();
  TORVString Fields;
  TORVString DescFields;
  while (true) {
    TORVString Field;
    if (IsDigits(Tokens.Token())) {
      // At most nine digits are accepted, so Number stays within 999999999 and can't overflow 32
      // bits. A position also needs DataSet to find its name.
      if (Tokens.Token().size() > 9 || DataSet == nullptr) return nullptr;
      int32_t Number = 0;
      for (char16_t C : Tokens.Token()) Number = Number * 10 + (C - u'0');
      if (Number < 1 || Number > DataSet->GetFields().GetCount()) return nullptr;
      // Positions count from 1 and fields from 0, so ORDER BY 2 takes field 1.
      Field = DataSet->GetFields().GetFields(Number - 1)->GetFieldName();
      Tokens.Advance();
    } else {
      Field = ReadName(Tokens, true);
      if (Field.empty()) return nullptr;
    }
    if (Tokens.IsKeyword(u"COLLATE")) {
      Tokens.Advance();
      // The collation must be a name but is then dropped, as the index definition has no place for
      // it.
      if (ReadName(Tokens, true).empty()) return nullptr;
    }
    AddField(Fields, Field);
    if (Tokens.IsKeyword(u"DESC") || Tokens.IsKeyword(u"DESCENDING")) {
      // Descending fields stand in both lists: "a, b DESC" gives Fields "a;b" and DescFields "b".
      AddField(DescFields, Field);
      Tokens.Advance();
    } else if (Tokens.IsKeyword(u"ASC") || Tokens.IsKeyword(u"ASCENDING")) {
      Tokens.Advance();
    }
    if (Tokens.Token() == u",") {
      Tokens.Advance();
      continue;
    }
    // An expression is no index: only the end or a clause word may follow.
    if (!Tokens.AtEnd() && !Tokens.IsWord() && Tokens.Token() != u";" && Tokens.Token() != u")") return nullptr;
    break;
  }
  Result->SetFields(Fields);
  Result->SetDescFields(DescFields);
  return Result;
}

TORVString GetTableNameFromSQL(std::u16string_view SQL) {
  TSQLTokens Tokens(SQL);
  if (Tokens.IsKeyword(u"INSERT")) {
    if (!Tokens.FindTopLevel(u"INTO")) return TORVString();
    Tokens.Advance();
  } else if (Tokens.IsKeyword(u"UPDATE")) {
    Tokens.Advance();
  } else if (Tokens.IsKeyword(u"SELECT") || Tokens.IsKeyword(u"DELETE")) {
    if (!Tokens.FindTopLevel(u"FROM")) return TORVString();
    Tokens.Advance();
  } else {
    return TORVString();
  }
  // Tokens now stands where the table should be. A "(" there opens a derived table, is no name and
  // so gives an empty result.
  const TORVString Table = ReadName(Tokens, false);
  if (Table.empty()) return TORVString();
  // The rest of the table list: an alias may follow, another table may not.
  while (!Tokens.AtEnd() && Tokens.Depth() >= 0 && Tokens.Token() != u";" && Tokens.Token() != u"(" &&
         !EndsFromList(Tokens)) {
    // The walk stops at "(", so the comma in "INSERT INTO t (a, b)" is not taken for a second
    // table, while "FROM t x, u" does end here.
    if (Tokens.Depth() == 0 && JoinsTables(Tokens)) return TORVString();
    Tokens.Advance();
  }
  return Table;
}

}  // namespace orv
