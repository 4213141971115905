/*
 * Token trees are written as S-expressions and read back through one pair of name tables, indexed
 * by the enumeration values. Writing is a recursive walk that appends to a single string. Reading
 * is recursive descent over the UTF-16 text, with one shared position that the helpers move
 * forward and that also yields the line and column of errors. Malformed text ends in an exception,
 * and the subtrees built so far are freed as it passes up through the calls.
 */
#include "tests/support/orvsqltreedump.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"

namespace orv::test {

namespace {

// The index of a name is its enumeration value: BINARY stands at index 6, so ttBINARY must be 6. A
// new kind needs its name at the same place here as in the enumeration.
const char* const TokenTypeNames[] = {
    "NONE", "ARRAY", "ARRAYREF", "ARRAYELEMENTREF", "AUTHORIZATION", "BACKUP", "BINARY", "BLOCK",
    "BLOCKCLAUSE", "CLAUSE", "COLLATION", "COLLATIONREF", "COLUMN", "COLUMNREF", "CONST",
    "CONSTRAINT", "CONTROL", "CURSOR", "CURSORREF", "DATABASE", "DATATYPE", "DYNPARAM",
    "DYNPARAMREF", "DYNSTATEMENT", "EXTBINARY", "FILE", "FUNCREF", "FUNCTION", "INDEX", "JOB",
    "JOIN", "LINKEDCOLUMNREF", "MIGRATOR", "MODULE", "PARAM", "PARAMREF", "PRIVILEGE", "PROCEDURE",
    "PROCREF", "QUERY", "ROLE", "ROWCOLUMNREF", "ROWVALUE", "ROWVARIABLE", "SCRIPT",
    "SELECTCOLUMN", "SELECTCOLUMNREF", "STATEMENT", "STATEMENTREF", "STORE", "TABLE", "TABLEREF",
    "TEXTFILTER", "TRIGGER", "UNARY", "UPDATES", "USER", "VARIABLE", "VARIABLEREF", "VIEW",
    "WORDGEN",
};

// Same rule as for the kinds. Names must stay free of blanks, parentheses and quotes, since the
// reader ends a word at those.
const char* const TokenOperatorNames[] = {
    "NONE", "ADD", "AND", "DIV", "EQ", "GE", "GT", "LE", "LT", "MOD", "MUL", "NE", "NEGATE", "NOT",
    "OR", "SUB", "SUBINTERVAL", "ABORTED", "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "AVG", "BOF",
    "CARDINALITY", "CASEOPTION", "CASERESULT", "CAST", "CEILING", "COALESCE", "COLCOUNT",
    "COLNAME", "CONCAT", "COS", "COT", "COUNT", "CURCOMPUTER", "CURDATABASE", "CURDATE", "CURGUID",
    "CURSESSIONID", "CURTIME", "CURTIMESTAMP", "CURUSER", "CURVERSION", "DEGREES", "EOF",
    "ERRORCODE", "ERRORMSG", "EXISTS", "EXP", "EXTRACT", "EXTRACTDAY", "EXTRACTDAYOFWEEK",
    "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTMONTH", "EXTRACTMSECOND",
    "EXTRACTSECOND", "EXTRACTWEEK", "EXTRACTYEAR", "FLOOR", "ICASE", "IFNULL", "IIF", "INTRANS",
    "LASTIDENTITY", "LEFT", "LENGTH", "LIST", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "MAX",
    "MIN", "NULLIF", "OCCURS", "OPERATION", "PI", "POS", "POWER", "QUOTEDSTR", "RADIANS", "RAND",
    "REPEATSTR", "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RUNSUM", "SENSITIVE",
    "SIGN", "SIN", "SQRT", "STDDEV", "STMTRESULT", "SUBSTRING", "SUM", "SUMSQUARE", "TAN", "TRIM",
    "TRIMBOTH", "TRIMLEADING", "TRIMTRAILING", "TRUNCATE", "UDF", "UPPER", "BETWEEN", "CONTAINS",
    "CONTAINSANY", "IN", "ISNOTNULL", "ISNULL", "LIKE", "NOTBETWEEN", "NOTCONTAINS",
    "NOTCONTAINSANY", "NOTIN", "NOTLIKE", "ALL", "ASC", "COLLATE", "CORRELATED", "CROSSJOIN",
    "DERIVED", "DESC", "DISTINCT", "EXCEPT", "EXCEPTALL", "INNERJOIN", "INTERSECT", "INTERSECTALL",
    "JOININDEXTHRESHHOLD", "JOINOPTIMIZECOSTS", "LEFTOUTERJOIN", "NOJOINOPTIMIZE", "RANGE",
    "RIGHTOUTERJOIN", "UNION", "UNIONALL", "UNCORRELATED", "AFTER", "BEFORE", "CASCADE", "CHECK",
    "COMPUTED", "DEFAULT", "DEFAULTIDENTITY", "DROPDEFAULT", "ERROR", "FOREIGNKEY", "GENERATED",
    "IDENTITY", "IFOPTION", "IFRESULT", "INPUT", "INPUTOUTPUT", "INSTEADOF", "MOVECOLUMN", "NAMED",
    "NOBACKUPFILES", "OUTPUT", "PRIMARYKEY", "RESTARTIDENTITY", "RESTRICT", "RESULT", "SETDESC",
    "SETDEFAULT", "SETNULL", "UNIQUE", "ABORT", "CALL", "CASE", "CLOSE", "COMMIT", "DECLARE",
    "DELETECURSOR", "EXECUTE", "EXECUTEIMMEDIATE", "FETCH", "FOR", "IF", "INSERTCURSOR", "ITERATE",
    "LEAVE", "LOGEVENT", "LOOP", "OPEN", "PREPARE", "RAISE", "REFRESH", "REPEAT", "RETRY",
    "RETURN", "ROLLBACK", "SET", "SETCACHE", "SETLOGMSG", "SETPROGRESS", "SETSTATUSMSG",
    "STARTTRANS", "UNPREPARE", "UPDATECURSOR", "USEDB", "WHILE", "ALTER", "BACKUPDB", "COMPAREDB",
    "COPYFILE", "CREATE", "DELETE", "DELETEFILE", "DISABLE", "DISCONNECTSESSION", "DROP",
    "EMPTYTABLE", "ENABLE", "EXPORTTABLE", "GRANT", "GRANTPRIVILEGES", "GRANTROLES", "IMPORTTABLE",
    "INSERT", "LOADDBUPDATES", "MIGRATEDB", "OPTIMIZETABLE", "PUBLISH", "REMOVESESSION", "RENAME",
    "RENAMEFILE", "REPAIRTABLE", "RESET", "RESTOREDB", "REVOKE", "REVOKEPRIVILEGES", "REVOKEROLES",
    "SAVEDBUPDATES", "SELECT", "SETDYN", "UNPUBLISH", "UPDATE", "VERIFYTABLE",
};

constexpr int32_t TokenTypeCount = sizeof(TokenTypeNames) / sizeof(TokenTypeNames[0]);
constexpr int32_t TokenOperatorCount = sizeof(TokenOperatorNames) / sizeof(TokenOperatorNames[0]);
// These catch a name added or dropped on one side only. They compare lengths, so two names in
// swapped order still compile.
static_assert(TokenTypeCount == ttWORDGEN + 1);
static_assert(TokenOperatorCount == toVERIFYTABLE + 1);

// Escapes just the quote and the backslash, which the reader's String undoes: a"b is written as
// "a\"b". Going byte by byte is sound in UTF-8, where no byte of a multibyte character equals
// either of them.
std::string Quote(const TORVString& Text) {
  std::string Result = "\"";
  for (char C : StringToUtf8(Text)) {
    if (C == '"' || C == '\\') Result += '\\';
    Result += C;
  }
  return Result + "\"";
}

// Appends Token and its subtree to Out. An ADD of two constants with nothing else set gives
// (BINARY :op ADD (CONST :text "1") (CONST :text "2")). The attribute order is fixed, so equal
// trees give equal text, and changing it changes every golden tree that uses those attributes.
void Dump(const TORVExprToken* Token, std::string& Out) {
  if (Token == nullptr) {
    Out += "nil";
    return;
  }
  // Appended piece by piece here and below: GCC sees a false overlap in the
  // copy that a literal plus a temporary inlines (-Wrestrict).
  Out += '(';
  Out += TokenTypeName(Token->FTokenType);
  if (Token->FTokenOperator != toNONE) {
    Out += " :op ";
    Out += TokenOperatorName(Token->FTokenOperator);
  }
  auto Text = [&Out](const char* Key, const TORVString& Value) {
    if (!Value.empty()) Out += std::string(" ") + Key + " " + Quote(Value);
  };
  // Only zero counts as the default, so a negative value such as -1 is written.
  auto Int = [&Out](const char* Key, int32_t Value) {
    if (Value != 0) Out += std::string(" ") + Key + " " + std::to_string(Value);
  };
  Text(":text", Token->FTokenConstant);
  Text(":name", Token->FName);
  Text(":source", Token->FSourceName);
  Text(":db", Token->FDatabaseName);
  Text(":alias", Token->FCorrelationName);
  Int(":id", Token->FTokenID);
  Int(":type", Token->FDataType);
  Int(":subtype", Token->FSubType);
  Int(":len", Token->FLength);
  Int(":scale", Token->FScale);
  Int(":coll", Token->FCollation);
  Int(":partial", Token->FPartialLength);
  if (Token->FParentheses) Out += " :paren";
  if (Token->FHidden) Out += " :hidden";
  bool Operands = (Token->FTokenType == ttBINARY || Token->FTokenType == ttUNARY) &&
                  Token->GetNumArguments() == 0;
  if (Operands) {
    Out += " ";
    Dump(Token->GetLeftToken(), Out);
    // The left operand is written even when null, as nil, so that a right operand keeps its second
    // place. A BINARY node shows a missing right operand as nil, while a UNARY node leaves it out.
    if (Token->FTokenType == ttBINARY || Token->GetRightToken() != nullptr) {
      Out += " ";
      Dump(Token->GetRightToken(), Out);
    }
  } else {
    if (Token->GetLeftToken() != nullptr) {
      Out += " :left ";
      Dump(Token->GetLeftToken(), Out);
    }
    if (Token->GetRightToken() != nullptr) {
      Out += " :right ";
      Dump(Token->GetRightToken(), Out);
    }
    // An empty slot goes through Dump as well and becomes nil, which keeps the later arguments at
    // their index.
    for (int32_t I = 0; I < Token->GetNumArguments(); ++I) {
      Out += " ";
      Dump(Token->GetArgument(I), Out);
    }
  }
  Out += ")";
}

class TReader {
 public:
  TReader(const TORVString& Text, const TORVTreeReadError& Error) : FText(Text), FError(Error) {}

  // Reads exactly one tree and requires the end of the text after it. For "(CONST) (CONST)" the
  // first tree is freed and the error points at column 9, the second opening parenthesis.
  TORVExprToken* ReadAll() {
    SkipBlanks();
    if (FPos >= FText.size()) return nullptr;
    TORVExprToken* Root = ReadTree();
    SkipBlanks();
    if (FPos < FText.size()) {
      FreeTokens(Root);
      Fail(u"end of expression");
    }
    return Root;
  }

 private:
  // Reports at the current position, so callers must not move FPos past the offending character
  // first. It must end in a throw even when the callback returns: Integer and Named have no return
  // statement after calling it.
  [[noreturn]] void Fail(const TORVString& Expected) {
    TORVString Found = FPos < FText.size() ? FText.substr(FPos, 1) : TORVString(u"end of expression");
    TORVString Message = FormatString(u"Expected %s but instead found %s", {Expected, Found});
    if (FError) FError(Message, FLine, static_cast<int32_t>(FPos - FLineStart) + 1);
    throw EORVException(ORV_SQL_ERROR.Code, Message, FLine, static_cast<int32_t>(FPos - FLineStart) + 1);
  }

  // Keeps FLine and FLineStart in step with FPos. In "\n  (" the line feed sets FLine to 2 and
  // FLineStart to 1, so the parenthesis at index 3 is in column 3. A carriage return is a plain
  // blank, which makes CR LF count as one line.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char16_t C = FText[FPos];
      if (C == u'\n') {
        ++FLine;
        FLineStart = FPos + 1;
      } else if (C != u' ' && C != u'\t' && C != u'\r') {
        break;
      }
      ++FPos;
    }
  }

  // May return an empty string when a delimiter or the end follows; the callers then fail because
  // nothing matches. A colon does not end a word, so ":id:5" gives the key "id:5", which is
  // refused.
  std::string Word() {
    SkipBlanks();
    std::string Result;
    while (FPos < FText.size()) {
      char16_t C = FText[FPos];
      if (C == u' ' || C == u'\t' || C == u'\r' || C == u'\n' || C == u'(' || C == u')' || C == u'"') break;
      // Keeps the cast to char below lossless.
      if (C > 0x7F) Fail(u"name");
      Result += static_cast<char>(C);
      ++FPos;
    }
    return Result;
  }

  TORVString String() {
    SkipBlanks();
    if (FPos >= FText.size() || FText[FPos] != u'"') Fail(u"\"");
    ++FPos;
    TORVString Result;
    for (;;) {
      if (FPos >= FText.size()) Fail(u"\"");
      char16_t C = FText[FPos++];
      if (C == u'"') return Result;
      // The character after a backslash is taken as it is, whatever it is: \n in the text gives
      // the letter n, not a line feed.
      if (C == u'\\') {
        if (FPos >= FText.size()) Fail(u"\"");
        C = FText[FPos++];
      }
      Result += C;
    }
  }

  // The whole word must be a number in the int32_t range. "12x" fails as Used is 2 of 3, and
  // "2147483648" fits a long long but not the range check. An empty word or one too large for long
  // long makes stoll raise, and the empty handler leads to the same Fail.
  int32_t Integer() {
    std::string Text = Word();
    try {
      size_t Used = 0;
      long long Value = std::stoll(Text, &Used);
      if (Used == Text.size() && Value >= INT32_MIN && Value <= INT32_MAX) return static_cast<int32_t>(Value);
    } catch (const std::exception&) {
    }
    Fail(u"integer");
  }

  template <typename T>
  T Named(const char* const* Names, int32_t Count, const TORVString& What) {
    // Word has already moved past the name, so an unknown one is reported at the character behind
    // it.
    std::string Name = Word();
    for (int32_t I = 0; I < Count; ++I) {
      if (Name == Names[I]) return static_cast<T>(I);
    }
    Fail(What);
  }

  // A tree, or nil; a partial node is freed before an error passes on.
  TORVExprToken* ReadTree() {
    SkipBlanks();
    // compare stops at the end of the text, so fewer than three remaining characters simply do not
    // match.
    if (FText.compare(FPos, 3, u"nil") == 0) {
      FPos += 3;
      return nullptr;
    }
    if (FPos >= FText.size() || FText[FPos] != u'(') Fail(u"(");
    auto Node = std::make_unique<TORVExprToken>();
    Node->FLine = FLine;
    Node->FCol = static_cast<int32_t>(FPos - FLineStart) + 1;
    Node->FExprPos = static_cast<int32_t>(FPos) + 1;
    ++FPos;
    TORVExprToken* Raw = Node.get();
    try {
      ReadBody(Raw);
    } catch (...) {
      // Children already attached belong to the node.
      TORVExprToken* Partial = Node.release();
      FreeTokens(Partial);
      throw;
    }
    return Node.release();
  }

  // The kind must come first; after it, attributes and children may come in any order until the
  // closing parenthesis.
  void ReadBody(TORVExprToken* Node) {
    Node->FTokenType = Named<TORVTokenType>(TokenTypeNames, TokenTypeCount, u"token kind");
    bool Operands = Node->FTokenType == ttBINARY || Node->FTokenType == ttUNARY;
    int32_t OperandCount = 0;
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size()) Fail(u")");
      char16_t C = FText[FPos];
      if (C == u')') {
        ++FPos;
        return;
      }
      if (C == u':') {
        ++FPos;
        ReadAttribute(Node);
        continue;
      }
      TORVExprToken* Child = ReadTree();
      // The count decides the side, not whether the left operand is set, since nil counts as well:
      // in (BINARY :op ADD nil (CONST)) the constant goes to the right.
      if (Operands && OperandCount == 0) {
        Node->SetLeftToken(Child);
      } else if (Operands && OperandCount == 1) {
        Node->SetRightToken(Child);
      } else if (Operands) {
        // A third operand is not attached to the node, so freeing the partial node would not reach
        // it.
        FreeTokens(Child);
        Fail(u")");
      } else {
        Node->AddArgument(Child);
      }
      ++OperandCount;
    }
  }

  void ReadAttribute(TORVExprToken* Node) {
    std::string Key = Word();
    if (Key == "op") {
      Node->FTokenOperator = Named<TORVTokenOperator>(TokenOperatorNames, TokenOperatorCount, u"operator");
    } else if (Key == "text") {
      Node->FTokenConstant = String();
    } else if (Key == "name") {
      Node->FName = String();
    } else if (Key == "source") {
      Node->FSourceName = String();
    } else if (Key == "db") {
      Node->FDatabaseName = String();
    } else if (Key == "alias") {
      Node->FCorrelationName = String();
    } else if (Key == "id") {
      Node->FTokenID = Integer();
    } else if (Key == "type") {
      Node->FDataType = Integer();
    } else if (Key == "subtype") {
      Node->FSubType = Integer();
    } else if (Key == "len") {
      Node->FLength = Integer();
    } else if (Key == "scale") {
      Node->FScale = Integer();
    } else if (Key == "coll") {
      Node->FCollation = Integer();
    } else if (Key == "partial") {
      Node->FPartialLength = Integer();
    } else if (Key == "paren") {
      Node->FParentheses = true;
    } else if (Key == "hidden") {
      Node->FHidden = true;
    } else if (Key == "left") {
      // Checked before the subtree is read, so a refusal leaves no new child to free.
      if (Node->GetLeftToken() != nullptr) Fail(u"one :left operand");
      TORVExprToken* Child = ReadTree();
      Node->SetLeftToken(Child);
    } else if (Key == "right") {
      if (Node->GetRightToken() != nullptr) Fail(u"one :right operand");
      TORVExprToken* Child = ReadTree();
      Node->SetRightToken(Child);
    } else {
      Fail(u"attribute");
    }
  }

  // Both references point at the arguments of ReadTokens, so a reader must not outlive that call.
  const TORVString& FText;
  const TORVTreeReadError& FError;
  size_t FPos = 0;
  // Index in FText of the first character of the current line; columns are counted from it in
  // UTF-16 units.
  size_t FLineStart = 0;
  int32_t FLine = 1;
};

// "#" and the number of a kind or operator that has no name.
std::string UnnamedOrdinal(int32_t Ordinal) {
  std::string Name = "#";
  Name += std::to_string(Ordinal);
  return Name;
}

}  // namespace

// A value past the table gives its number, such as "#61", instead of an access beyond the array.
// The reader looks names up in the table alone and refuses such a word.
std::string TokenTypeName(TORVTokenType Type) {
  return Type < TokenTypeCount ? std::string(TokenTypeNames[Type]) : UnnamedOrdinal(Type);
}

std::string TokenOperatorName(TORVTokenOperator Operator) {
  return Operator < TokenOperatorCount ? std::string(TokenOperatorNames[Operator]) : UnnamedOrdinal(Operator);
}

std::string DumpTokens(const TORVExprToken* Token) {
  std::string Out;
  Dump(Token, Out);
  return Out;
}

// A null result means empty text or nil, not an error, since errors raise. The caller owns the
// tree and frees it with FreeTokens.
TORVExprToken* ReadTokens(const TORVString& Text, const TORVTreeReadError& Error) {
  TReader Reader(Text, Error);
  return Reader.ReadAll();
}

}  // namespace orv::test
