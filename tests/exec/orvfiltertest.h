// Conditions over the table t (id, name, n) built as compiled token trees,
// rows with NULLs in name (case-insensitive) and n, a row evaluator that
// binds column references to a row's values, and the two models a filter's
// answer is held against: a brute-force one in memory and SQLite.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvcontainedvalue.h"
#include "core/orvenv.h"
#include "core/orvtypefunc.h"
#include "eval/orveval.h"
#include "sql/orvexprtoken.h"
#include "tests/exec/orvtablecursortest.h"
#include "tests/support/orvsqliteoracle.h"

namespace orv::test {

// A literal of a condition or a stored value: NULL when absent. Integers
// are written as their decimal text.
using TLiteral = std::optional<std::string>;

struct TFilterRow {
  int32_t Id = 0;
  TLiteral Name;
  TLiteral N;
};

// The indexes the data sets add to t after its primary key (index 0).
struct TIndexShape {
  const char16_t* Name;
  int32_t Column;
  bool Descending;
  bool TwoColumns;
};

inline const std::vector<TIndexShape>& FilterIndexShapes() {
  static const std::vector<TIndexShape> Shapes{
      {u"nA", NColumn, false, false},    {u"nD", NColumn, true, false},     {u"nA2", NColumn, false, true},
      {u"nD2", NColumn, true, true},     {u"sA", NameColumn, false, false}, {u"sD", NameColumn, true, false},
      {u"sA2", NameColumn, false, true}, {u"sD2", NameColumn, true, true},
  };
  return Shapes;
}

// t with name under NameCollation (case-insensitive ordinal unless given)
// and every index of FilterIndexShapes (index numbers 1 on), whose name
// columns take that collation; Indexes false keeps only the primary key.
inline TTableShape FilterShape(bool Indexes = true, int32_t NameCollation = CollationCaseInsensitiveFlag) {
  TTableShape Shape;
  Shape.NameIndex = false;
  Shape.Configure = [Indexes, NameCollation](TORVBaseTable& Table) {
    static_cast<TORVColumn*>(Table.GetColumns().FindByName(u"name", true))->SetCollation(NameCollation);
    if (!Indexes) return;
    for (const TIndexShape& Index : FilterIndexShapes()) {
      const char16_t* Column = Index.Column == NColumn ? u"n" : u"name";
      if (Index.TwoColumns)
        AddTestIndex(&Table, Index.Name, itIndex, {Column, u"id"}, {Index.Descending, false});
      else
        AddTestIndex(&Table, Index.Name, itIndex, {Column}, {Index.Descending});
    }
  };
  return Shape;
}

inline int32_t FilterIndexNumber(const TIndexShape& Index) {
  const auto& Shapes = FilterIndexShapes();
  return static_cast<int32_t>(&Index - Shapes.data()) + 1;
}

// Inserts Row through Session's manager; its row ID.
inline int32_t InsertFilterRow(TTableConnection& Session, const TFilterRow& Row) {
  TORVRowsetRowValues& Values = Session.NewValues({Row.Id, u"", 0});
  if (Row.Name) Values.GetItems(NameColumn)->SetAsString(Utf8ToString(*Row.Name));
  if (Row.N)
    Values.GetItems(NColumn)->SetAsInteger(std::stoi(*Row.N));
  else
    Values.GetItems(NColumn)->SetAsNull(true);
  Session.InsertValues(Values, false);
  return Values.GetItems(0)->GetAsInteger();
}

// Upper-case and lower-case letters compare equal; the data sets hold no
// character between "Z" and "a", so folding either way orders alike.
inline std::string FoldCase(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// A condition over one column as a token tree, with its brute-force answer
// on a row and its text for SQLite; id and n compare as integers.
class TCondition {
 public:
  TCondition(int32_t Column, TORVTokenOperator Operator, std::vector<TLiteral> Arguments,
             TLiteral Escape = std::nullopt)
      : FColumn(Column), FOperator(Operator), FArguments(std::move(Arguments)), FEscape(std::move(Escape)) {
    Root = new TORVExprToken;
    Root->FDataType = dtBoolean;
    Root->FTokenOperator = Operator;
    Column0 = ColumnToken();
    if (Operator <= toSUBINTERVAL) {
      Root->FTokenType = ttBINARY;
      Root->SetLeftToken(Column0);
      Root->SetRightToken(ValueToken(FArguments.at(0)));
    } else if (Operator == toMIN || Operator == toMAX) {
      Root->FTokenType = ttFUNCREF;
      Root->FDataType = Column0->FDataType;
      Root->AddArgument(Column0);
    } else {
      Root->FTokenType = ttEXTBINARY;
      Root->AddArgument(Column0);
      for (const TLiteral& Argument : FArguments) Root->AddArgument(ValueToken(Argument));
      if (FEscape) Root->AddArgument(ValueToken(FEscape, true));
    }
  }
  ~TCondition() { FreeTokens(Root); }
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  bool Model(const TFilterRow& Row) const {
    const TLiteral X = FColumn == IdColumn ? TLiteral(std::to_string(Row.Id)) : FColumn == NColumn ? Row.N : Row.Name;
    auto Cmp = [&](const std::string& A, const std::string& B) {
      if (FColumn != NameColumn) return std::stoi(A) < std::stoi(B) ? -1 : std::stoi(A) > std::stoi(B) ? 1 : 0;
      const std::string FA = FoldCase(A);
      const std::string FB = FoldCase(B);
      return FA < FB ? -1 : FA > FB ? 1 : 0;
    };
    std::vector<std::string> Items;
    for (const TLiteral& Argument : FArguments)
      if (Argument) Items.push_back(*Argument);
    switch (FOperator) {
      case toISNULL: return !X;
      case toISNOTNULL: return X.has_value();
      default: break;
    }
    if (!X) return false;
    auto Equals = [&](const std::string& Item) { return Cmp(*X, Item) == 0; };
    switch (FOperator) {
      case toIN: return std::any_of(Items.begin(), Items.end(), Equals);
      case toNOTIN: return !Items.empty() && std::none_of(Items.begin(), Items.end(), Equals);
      default: break;
    }
    if (std::any_of(FArguments.begin(), FArguments.end(), [](const TLiteral& A) { return !A; })) return false;
    const std::string& V = *FArguments.at(0);
    switch (FOperator) {
      case toEQ: return Cmp(*X, V) == 0;
      case toNE: return Cmp(*X, V) != 0;
      case toGE: return Cmp(*X, V) >= 0;
      case toGT: return Cmp(*X, V) > 0;
      case toLE: return Cmp(*X, V) <= 0;
      case toLT: return Cmp(*X, V) < 0;
      case toBETWEEN: return Cmp(*X, V) >= 0 && Cmp(*X, *FArguments.at(1)) <= 0;
      case toNOTBETWEEN: return !(Cmp(*X, V) >= 0 && Cmp(*X, *FArguments.at(1)) <= 0);
      case toLIKE: return Like(FoldCase(*X), FoldCase(V));
      case toNOTLIKE: return !Like(FoldCase(*X), FoldCase(V));
      default: return false;
    }
  }

  // SQLite's form; NULL items of IN lists are left out (the engine's lists
  // ignore them), and a list without items, or a NOT BETWEEN with a NULL
  // end, selects nothing.
  std::string Sql() const {
    const std::string X = FColumn == IdColumn ? "id" : FColumn == NColumn ? "n" : "name";
    auto Lit = [&](const TLiteral& L) -> std::string {
      if (!L) return "NULL";
      return FColumn != NameColumn ? *L : "'" + *L + "'";
    };
    std::string Items;
    for (const TLiteral& Argument : FArguments)
      if (Argument) Items += (Items.empty() ? "" : ", ") + Lit(Argument);
    auto AnyNull = std::any_of(FArguments.begin(), FArguments.end(), [](const TLiteral& A) { return !A; });
    switch (FOperator) {
      case toISNULL: return X + " IS NULL";
      case toISNOTNULL: return X + " IS NOT NULL";
      case toMIN: return "MIN(" + X + ")";
      case toMAX: return "MAX(" + X + ")";
      case toIN: return Items.empty() ? "0" : X + " IN (" + Items + ")";
      case toNOTIN: return Items.empty() ? "0" : X + " IS NOT NULL AND " + X + " NOT IN (" + Items + ")";
      case toBETWEEN: return X + " BETWEEN " + Lit(FArguments[0]) + " AND " + Lit(FArguments[1]);
      case toNOTBETWEEN:
        return AnyNull ? "0" : X + " NOT BETWEEN " + Lit(FArguments[0]) + " AND " + Lit(FArguments[1]);
      case toLIKE:
      case toNOTLIKE:
        return X + (FOperator == toLIKE ? " LIKE " : " NOT LIKE ") + Lit(FArguments[0]) +
               (FEscape ? " ESCAPE '" + *FEscape + "'" : "");
      default: break;
    }
    static const std::map<TORVTokenOperator, std::string> Signs{{toEQ, "="}, {toNE, "<>"}, {toGE, ">="},
                                                                {toGT, ">"},  {toLE, "<="}, {toLT, "<"}};
    return X + " " + Signs.at(FOperator) + " " + Lit(FArguments.at(0));
  }

  std::string Describe() const { return Sql() + " [" + std::to_string(FOperator) + "]"; }
  bool HasNullArgument() const {
    return std::any_of(FArguments.begin(), FArguments.end(), [](const TLiteral& A) { return !A; });
  }

  TORVExprToken* Root = nullptr;
  TORVExprToken* Column0 = nullptr;

 private:
  TORVExprToken* ColumnToken() {
    auto* Token = new TORVExprToken;
    Token->FTokenType = ttCOLUMNREF;
    Token->FPosition = FColumn;
    Token->FName = FColumn == IdColumn ? u"id" : FColumn == NColumn ? u"n" : u"name";
    if (FColumn != NameColumn) {
      Token->FDataType = dtInteger;
    } else {
      Token->FDataType = dtCharacter;
      Token->FSubType = stVarChar;
      Token->FLength = 20;
      SetLocaleFlag(Token->FCollation, CollationCaseInsensitiveBit);
    }
    return Token;
  }
  // A bound parameter: its value is made here, as a binding would.
  TORVExprToken* ValueToken(const TLiteral& Literal, bool Text = false) {
    auto* Token = new TORVExprToken;
    Token->FTokenType = ttDYNPARAMREF;
    const bool Character = Text || FColumn == NameColumn || FOperator == toLIKE || FOperator == toNOTLIKE;
    Token->FDataType = Character ? dtCharacter : dtInteger;
    if (Character) Token->FLength = 20;
    auto Value = std::make_unique<TORVContainedValue>(CharacterSetUnicode);
    Value->SetDataType(Token->FDataType);
    Value->SetLength(Token->FLength);
    if (!Literal)
      Value->SetAsNull(true);
    else if (Character)
      Value->SetAsString(Utf8ToString(*Literal));
    else
      Value->SetAsInteger(std::stoi(*Literal));
    Token->FValue = std::move(Value);
    return Token;
  }
  // LIKE on folded text: "%" any run, "_" one character, the escape
  // character makes the next one literal; an empty pattern matches
  // nothing, as the engine's LIKE has it.
  bool Like(const std::string& Value, const std::string& Pattern) const {
    if (Pattern.empty()) return false;
    const char Escape = FEscape && !FEscape->empty() ? (*FEscape)[0] : '\0';
    std::function<bool(size_t, size_t)> Match = [&](size_t V, size_t P) -> bool {
      if (P == Pattern.size()) return V == Value.size();
      const char C = Pattern[P];
      if (Escape != '\0' && C == Escape && P + 1 < Pattern.size())
        return V < Value.size() && Value[V] == Pattern[P + 1] && Match(V + 1, P + 2);
      if (C == '%') {
        for (size_t From = V; From <= Value.size(); ++From)
          if (Match(From, P + 1)) return true;
        return false;
      }
      if (C == '_') return V < Value.size() && Match(V + 1, P + 1);
      return V < Value.size() && Value[V] == C && Match(V + 1, P + 1);
    };
    return Match(0, 0);
  }

  int32_t FColumn;
  TORVTokenOperator FOperator;
  std::vector<TLiteral> FArguments;
  TLiteral FEscape;
};

// The stored values the data sets draw from; no character between "Z" and
// "a" appears, so that both case folds order the texts alike.
inline const std::vector<std::string>& FilterNames() {
  static const std::vector<std::string> Names{"ab",  "AB", "abc",  "ABC", "Abd", "a%c", "a%",  "axc", "AXC",
                                              "b",   "bc", "C",    "c",   "zzc", "a",   "abcd", "Ab",  "aBc"};
  return Names;
}

// Count rows with ids 1 .. Count drawn by Seed, about one in six NULL in
// each column, then every seventh row deleted.
inline std::vector<TFilterRow> FilterRows(uint32_t Seed, int32_t Count) {
  std::mt19937 Random(Seed);
  std::vector<TFilterRow> Rows;
  for (int32_t Id = 1; Id <= Count; ++Id) {
    TFilterRow Row;
    Row.Id = Id;
    if (Random() % 6 != 0) Row.Name = FilterNames()[Random() % FilterNames().size()];
    if (Random() % 6 != 0) Row.N = std::to_string(static_cast<int32_t>(Random() % 13) - 3);
    Rows.push_back(Row);
  }
  return Rows;
}

// A session of t filled with rows (a seventh deleted again), the live rows
// by slot number, and the same rows in SQLite.
class FilterDataTest : public LocalCursorTest {
 protected:
  TTableConnection& Fill(const std::vector<TFilterRow>& Rows, bool Indexes = true, const std::string& Folder = "db") {
    TTableConnection& Session = OpenSession(FilterShape(Indexes, NameCollation), Folder);
    Oracle.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER, name TEXT COLLATE NOCASE, n INTEGER)");
    Live.clear();
    for (const TFilterRow& Row : Rows) {
      const int32_t RowID = InsertFilterRow(Session, Row);
      if (Row.Id % 7 == 0) {
        Session.Delete(RowID);
        continue;
      }
      Live[Row.Id] = Row;
      Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Row.Id) + ", " +
                  (Row.Name ? "'" + *Row.Name + "'" : "NULL") + ", " + (Row.N ? *Row.N : "NULL") + ")");
    }
    MapSlots(Session);
    Bind(Session);
    return Session;
  }
  // Filters of Session's cursors evaluate through Evaluator, with column
  // references bound to the row's values by position.
  void Bind(TTableConnection& Session) {
    Session.Database.ValueEvaluator = &Evaluator;
    Session.Database.RowEvaluator = [this](TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) {
      ++RowEvaluations;
      std::vector<TORVExprToken*> Pending{Tokens};
      while (!Pending.empty()) {
        TORVExprToken* Node = Pending.back();
        Pending.pop_back();
        if (Node == nullptr) continue;
        if (Node->FTokenType == ttCOLUMNREF && Node->FPosition >= 0) {
          Evaluator.GetValue(Node);
          Node->FValue->Assign(*Values.GetItems(Node->FPosition));
        }
        Pending.push_back(Node->GetLeftToken());
        Pending.push_back(Node->GetRightToken());
        for (int32_t I = 0; I < Node->GetNumArguments(); ++I) Pending.push_back(Node->GetArgument(I));
      }
      Evaluator.Evaluate(Tokens);
      Value.Assign(*Tokens->FValue);
    };
  }
  // Slot number to id for every live row.
  void MapSlots(TTableConnection& Session) {
    Slots.clear();
    Session.Manager->CheckForChanges(false);
    for (int32_t Number = 1; Number <= Session.Manager->GetPhysicalRowCount(); ++Number)
      if (Session.Manager->GetRowByNumber(Number, *Session.Row) &&
          Session.Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
        Session.Values->SetRow(Session.Row.get());
        Slots[Number] = Session.Values->GetItems(IdColumn)->GetAsInteger();
      }
    Session.Manager->UnlockObject(ltRead);
  }
  std::set<int32_t> IdsOf(const TORVSparseBitmap& Bitmap) const {
    std::set<int32_t> Ids;
    for (int32_t Number = 0; Bitmap.NextBitSet(Number);) {
      const auto Slot = Slots.find(Number);
      Ids.insert(Slot == Slots.end() ? -Number : Slot->second);
    }
    return Ids;
  }
  std::set<int32_t> ModelIds(const TCondition& Condition) const {
    std::set<int32_t> Ids;
    for (const auto& [Id, Row] : Live)
      if (Condition.Model(Row)) Ids.insert(Id);
    return Ids;
  }
  std::set<int32_t> OracleIds(const TCondition& Condition) {
    std::set<int32_t> Ids;
    for (const auto& Row : Oracle.Query("SELECT id FROM t WHERE " + Condition.Sql())) Ids.insert(std::stoi(Row[0]));
    return Ids;
  }
  static std::string Text(const std::set<int32_t>& Ids) {
    std::string Result;
    for (int32_t Id : Ids) Result += std::to_string(Id) + " ";
    return Result;
  }

  // The collation of name in the sessions Fill opens.
  int32_t NameCollation = CollationCaseInsensitiveFlag;
  TORVSQLiteOracle Oracle;
  std::map<int32_t, TFilterRow> Live;
  std::map<int32_t, int32_t> Slots;
  TORVExprEvaluator Evaluator{CharacterSetUnicode};
  TCondition* Current = nullptr;
  int64_t RowEvaluations = 0;
};

}  // namespace orv::test
