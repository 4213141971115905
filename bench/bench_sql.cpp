// Statements per second to parse, and to parse and build the text again,
// over the query texts of the SQL corpus, beside SQLite preparing the same
// statements against tables of the same names. SQLite's prepare also
// resolves names and plans, so its figure bounds its parse time from above.
// Only the statements that both accept are timed.
//
// The whole compile (parse, validate against a catalog, optimize the WHERE
// condition) is timed over the same queries against a catalog whose tables
// carry every name they use, beside SQLite's prepare in the same run, as
// EngineToSQLite; and over growing statements: WHERE clauses of ANDed and
// of ORed comparisons, IN lists and joins, per comparison, item or table,
// so that a cost growing faster than the text shows as a per-unit figure
// that rises with the size.
//
// The corpus holds few queries of the kind applications write, so a seeded
// generator adds thousands of varied SELECTs over a schema of six tables
// made alike in both engines (joins of up to five tables, derived tables,
// correlated sub-queries, long CASE expressions and IN lists, grouping):
// CompileShapes times them alone, CompileWhole with the corpus's queries.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "bench/orvbenchsqlite.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvenv.h"
#include "core/orvtypefunc.h"
#include "sql/orvbuilder.h"
#include "sql/orvcompiledexpr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvtokenizer.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"
#include "tests/catalog/orvconfigroot.h"

namespace {

using namespace orv;

constexpr const char* CorpusText =
#include "tests/sql/orvsqlcorpus.inc"
    ;

const TORVParseOptions QueryOptions{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier,
                                    poAllowDatabaseQualifier, poAllowInto};

TORVExprToken* ParseWholeQuery(TORVExprParser& Parser, TORVCompiledExpr& Expr) {
  Parser.Initialize(&Expr);
  TORVPartialTree Query(Parser.ParseQuery(QueryOptions));
  if (!Parser.CheckToken(tkEndOfText)) Parser.ExpectedExpression(u"end of expression");
  return Query.Release();
}

// The SQL text of every corpus case, whatever its kind.
std::vector<std::string> CorpusTexts() {
  std::vector<std::string> Texts;
  std::string_view Text = CorpusText;
  bool InSql = false;
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    const std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    if (Line.starts_with("===")) {
      Texts.emplace_back();
      InSql = true;
    } else if (Line.starts_with("-->")) {
      InSql = false;
    } else if (InSql && !Line.empty()) {
      if (!Texts.back().empty()) Texts.back() += '\n';
      Texts.back() += Line;
    }
  }
  return Texts;
}

// A column compared with a text constant, or handed to a text function,
// holds text.
bool TakesText(const TORVExprToken* Token) {
  if (Token->FTokenType == ttFUNCTION)
    return Token->FTokenOperator == toUPPER || Token->FTokenOperator == toLOWER ||
           Token->FTokenOperator == toSUBSTRING || Token->FTokenOperator == toTRIM;
  auto IsText = [](const TORVExprToken* Operand) {
    return Operand != nullptr && Operand->FTokenType == ttCONST && Operand->FDataType == dtCharacter;
  };
  if (IsText(Token->GetLeftToken()) || IsText(Token->GetRightToken())) return true;
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
    if (IsText(Token->GetArgument(I))) return true;
  return false;
}

void CollectNames(const TORVExprToken* Token, std::set<std::u16string>& Tables, std::set<std::u16string>& Columns,
                  std::set<std::u16string>& TextColumns) {
  if (Token == nullptr) return;
  if (Token->FTokenType == ttTABLEREF && Token->FTokenOperator != toDERIVED) Tables.insert(Token->FName);
  if (Token->FTokenType == ttCOLUMNREF && Token->FName != u"*") Columns.insert(Token->FName);
  if (TakesText(Token)) {
    auto Mark = [&TextColumns](const TORVExprToken* Operand) {
      if (Operand != nullptr && Operand->FTokenType == ttCOLUMNREF) TextColumns.insert(Operand->FName);
    };
    Mark(Token->GetLeftToken());
    Mark(Token->GetRightToken());
    for (int32_t I = 0; I < Token->GetNumArguments(); ++I) Mark(Token->GetArgument(I));
  }
  CollectNames(Token->GetLeftToken(), Tables, Columns, TextColumns);
  CollectNames(Token->GetRightToken(), Tables, Columns, TextColumns);
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
    CollectNames(Token->GetArgument(I), Tables, Columns, TextColumns);
}

std::string Quoted(const std::u16string& Name) {
  std::string Result = "\"";
  for (char C : StringToUtf8(Name)) {
    if (C == '"') Result += '"';
    Result += C;
  }
  return Result + "\"";
}

// The corpus queries that both parsers accept, and a database whose tables
// carry every name the queries use.
struct TWorkload {
  TWorkload() {
    std::vector<std::string> Parsed;
    std::set<std::u16string> Tables;
    std::set<std::u16string> Columns;
    for (const std::string& Text : CorpusTexts()) {
      TORVCompiledExpr Expr;
      Expr.SetExpression(Utf8ToString(Text));
      TORVExprParser Parser;
      try {
        TORVExprToken* Tree = ParseWholeQuery(Parser, Expr);
        CollectNames(Tree, Tables, Columns, TextColumnNames);
        FreeTokens(Tree);
        Parsed.push_back(Text);
      } catch (const EORVException&) {
      }
    }
    sqlite3_open(":memory:", &Database);
    std::string ColumnList;
    for (const std::u16string& Column : Columns) ColumnList += (ColumnList.empty() ? "" : ", ") + Quoted(Column);
    TableNames = Tables;
    ColumnNames = Columns;
    for (const std::u16string& Table : Tables) {
      const std::string Create = "CREATE TABLE " + Quoted(Table) + " (" + ColumnList + ")";
      sqlite3_exec(Database, Create.c_str(), nullptr, nullptr, nullptr);
    }
    for (const std::string& Text : Parsed) {
      sqlite3_stmt* Statement = nullptr;
      if (sqlite3_prepare_v2(Database, Text.c_str(), -1, &Statement, nullptr) == SQLITE_OK && Statement != nullptr) {
        Statements.push_back(Text);
        Texts.push_back(Utf8ToString(Text));
      }
      sqlite3_finalize(Statement);
    }
  }
  ~TWorkload() { sqlite3_close(Database); }

  sqlite3* Database = nullptr;
  std::vector<std::string> Statements;
  std::vector<TORVString> Texts;
  std::set<std::u16string> TableNames;
  std::set<std::u16string> ColumnNames;
  std::set<std::u16string> TextColumnNames;
};

TWorkload& Workload() {
  static TWorkload Instance;
  return Instance;
}

void BM_OrvParse(benchmark::State& state) {
  TWorkload& W = Workload();
  TORVExprParser Parser;
  std::vector<TORVCompiledExpr> Exprs(W.Texts.size());
  for (std::size_t I = 0; I < W.Texts.size(); ++I) Exprs[I].SetExpression(W.Texts[I]);
  for (auto _ : state) {
    for (TORVCompiledExpr& Expr : Exprs) {
      TORVExprToken* Tree = ParseWholeQuery(Parser, Expr);
      benchmark::DoNotOptimize(Tree);
      FreeTokens(Tree);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Exprs.size()));
  state.counters["statements"] = static_cast<double>(Exprs.size());
}
BENCHMARK(BM_OrvParse);

void BM_OrvParseAndBuild(benchmark::State& state) {
  TWorkload& W = Workload();
  TORVExprParser Parser;
  TORVExprBuilder Builder;
  Builder.SetIndentationLevel(-1);
  std::vector<TORVCompiledExpr> Exprs(W.Texts.size());
  for (std::size_t I = 0; I < W.Texts.size(); ++I) Exprs[I].SetExpression(W.Texts[I]);
  for (auto _ : state) {
    for (TORVCompiledExpr& Expr : Exprs) {
      TORVExprToken* Tree = ParseWholeQuery(Parser, Expr);
      Builder.BuildQuery(Tree, true);
      benchmark::DoNotOptimize(Builder.GetExpressionLiteral().data());
      Builder.ClearExpr();
      FreeTokens(Tree);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Exprs.size()));
}
BENCHMARK(BM_OrvParseAndBuild);

void BM_SqlitePrepare(benchmark::State& state) {
  TWorkload& W = Workload();
  for (auto _ : state) {
    for (const std::string& Text : W.Statements) {
      sqlite3_stmt* Statement = nullptr;
      sqlite3_prepare_v2(W.Database, Text.c_str(), static_cast<int>(Text.size()), &Statement, nullptr);
      benchmark::DoNotOptimize(Statement);
      sqlite3_finalize(Statement);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * W.Statements.size()));
}
BENCHMARK(BM_SqlitePrepare);

// ---------------------------------------------------------- whole compile

constexpr int32_t TextLength = 40;

// A configuration with the whole compiler and its collations, and the
// database Bench whose catalog holds the tables the statements name.
class TCompileCatalog {
 public:
  TCompileCatalog() : FConfig(test::NewRoot()) {
    FConfig->SetParser(&FParser);
    FConfig->SetValidater(&FValidater);
    FConfig->SetBuilder(&FBuilder);
    LoadConfigCollations(FConfig->GetCollations(), CharacterSetUnicode, Environment());
    TORVDatabaseContainer* Database = test::NewDatabase(*FConfig, u"Bench", FConfig->GetSystemUser());
    Database->SetCatalog(std::make_unique<TORVCatalog>(FConfig.get()));
    Catalog = Database->GetCatalog();
    Catalog->SetVersion(EngineCatalogVersion);
    // A derived table is a temporary view for as long as its statement is
    // compiled; the session frees it when the statement lets it go.
    Catalog->SetOnRemoveTemporaryView([this](TORVView*& View) {
      Catalog->GetDefaultSchema()->GetTemporaryViews().Remove(View);
      delete View;
      View = nullptr;
    });
  }

  // A table made as CREATE TABLE makes one: the columns named in
  // TextColumns VARCHAR(40), the others INTEGER.
  TORVBaseTable* AddTable(const TORVString& Name, const std::vector<TORVString>& Columns,
                          const std::set<TORVString>& TextColumns = {}) {
    TORVBaseTables& Tables = Catalog->GetDefaultSchema()->GetBaseTables();
    std::unique_ptr<TORVBaseTable> NewTable(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
    NewTable->SetName(Name);
    Tables.Add(NewTable.get());
    TORVBaseTable* Table = NewTable.release();
    Table->CreateSystemColumns();
    for (const TORVString& ColumnName : Columns) {
      std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Table->GetColumns().GetNewObject()));
      Column->SetName(ColumnName);
      if (TextColumns.contains(ColumnName)) {
        Column->SetDataType(dtCharacter);
        Column->SetSubType(stVarChar);
        Column->SetLength(TextLength);
      } else {
        Column->SetDataType(dtInteger);
      }
      Table->GetColumns().Add(Column.release());
    }
    Table->GrantDefaultPrivileges();
    Table->SetLockSlot(++FLockSlots);
    return Table;
  }

  TORVCatalog* Catalog = nullptr;

 private:
  TORVExprParser FParser;
  TORVExprValidater FValidater;
  TORVExprBuilder FBuilder;
  std::unique_ptr<TORVConfig> FConfig;
  int32_t FLockSlots = 0;
};

// A statement of the catalog compiled whole: parsed, validated and the
// condition of its WHERE clause optimized as a filter's is.
class TCompiledStatement {
 public:
  TCompiledStatement(TORVCatalog* Catalog, TORVBaseTable* Parent, const TORVString& Text) : FStatement(Parent) {
    FStatement.SetCatalog(Catalog);
    FStatement.SetExpression(Text);
  }

  void Compile() {
    FStatement.Compile();
    TORVExprToken* Root = FStatement.FTokens;
    if (Root != nullptr && Root->FTokenType == ttQUERY) {
      TORVExprToken* Where = SlotOf(Root, QueryWhereSlot);
      TORVExprToken* Condition = Where != nullptr ? SlotOf(Where, ClauseValueSlot) : nullptr;
      if (Condition != nullptr) {
        FStatement.SetOptimizeType(Condition);
        if (FStatement.Rewrite(Condition)) FStatement.SetOptimizeType(Condition);
        FStatement.RewriteScans(Condition);
      }
    }
  }
  // As the owner lets a compiled statement go: its catalog reads end, then
  // its tree goes.
  void Release() {
    FStatement.Unlock();
    FStatement.Decompile();
  }

  // Whether the text compiles at all.
  bool Compiles() { return Failure().empty(); }

  // Why the text does not compile; empty when it does.
  std::string Failure() {
    try {
      Compile();
    } catch (const EORVException& E) {
      return E.what();
    }
    Release();
    return {};
  }

 private:
  TORVCatalogStatement FStatement;
};

// The corpus's tables in the catalog, each with every column name the
// queries use (text where a query treats it as text, else Integer), and
// the queries that the engine compiles
// and SQLite prepares.
struct TCompileWorkload {
  TCompileWorkload() {
    TWorkload& W = Workload();
    const std::vector<TORVString> Columns(W.ColumnNames.begin(), W.ColumnNames.end());
    for (const std::u16string& Name : W.TableNames) Parent = Compiler.AddTable(Name, Columns, W.TextColumnNames);
    for (std::size_t I = 0; I < W.Texts.size(); ++I) {
      auto Statement = std::make_unique<TCompiledStatement>(Compiler.Catalog, Parent, W.Texts[I]);
      if (!Statement->Compiles()) continue;
      Statements.push_back(std::move(Statement));
      Texts.push_back(W.Statements[I]);
    }
  }

  TCompileCatalog Compiler;
  TORVBaseTable* Parent = nullptr;
  std::vector<std::unique_ptr<TCompiledStatement>> Statements;
  std::vector<std::string> Texts;
};

TCompileWorkload& CompileWorkload() {
  static TCompileWorkload Instance;
  return Instance;
}

void PrepareInSQLite(sqlite3* Database, const std::string& Text) {
  sqlite3_stmt* Statement = nullptr;
  if (sqlite3_prepare_v2(Database, Text.c_str(), static_cast<int>(Text.size()), &Statement, nullptr) != SQLITE_OK)
    bench::SQLiteFailed(Database, Text.c_str());
  benchmark::DoNotOptimize(Statement);
  sqlite3_finalize(Statement);
}

// Rounds of the corpus per run, so that one run is long enough to time.
constexpr int32_t CorpusRounds = 20;

void BM_CompileCorpus(benchmark::State& State) {
  TCompileWorkload& C = CompileWorkload();
  sqlite3* Database = Workload().Database;
  bench::RunAgainstSQLite(
      State, static_cast<int64_t>(C.Statements.size()) * CorpusRounds,
      [&] {
        for (int32_t Round = 0; Round < CorpusRounds; ++Round) {
          for (const auto& Statement : C.Statements) {
            Statement->Compile();
            Statement->Release();
          }
        }
      },
      [&] {
        for (int32_t Round = 0; Round < CorpusRounds; ++Round)
          for (const std::string& Text : C.Texts) PrepareInSQLite(Database, Text);
      });
  State.counters["statements"] = static_cast<double>(C.Statements.size());
}
BENCHMARK(BM_CompileCorpus)->Apply(bench::RepeatedAgainstSQLite);

// ------------------------------------------------------- generated shapes

// The schema of the generated statements: six tables joined through
// integer keys, each with integer and VARCHAR(40) columns, the same in the
// engine's catalog and in SQLite's database.
struct TShapeTable {
  const char* Name;
  std::vector<const char*> Ints;
  std::vector<const char*> Texts;
};

const std::vector<TShapeTable>& ShapeTables() {
  static const std::vector<TShapeTable> Tables = {
      {"customer", {"id", "region_id", "credit", "score", "age"}, {"name", "city", "state"}},
      {"orders", {"id", "customer_id", "product_id", "qty", "total", "placed"}, {"state", "note"}},
      {"product", {"id", "supplier_id", "price", "weight", "stock"}, {"name", "category", "color"}},
      {"supplier", {"id", "region_id", "rating", "founded"}, {"name", "city", "contact"}},
      {"region", {"id", "population", "area"}, {"name", "code"}},
      {"employee", {"id", "manager_id", "region_id", "salary", "grade"}, {"name", "title", "city"}},
  };
  return Tables;
}

// Writes varied SELECT statements from a seed, each valid in the engine's
// dialect and SQLite's over the shape schema: joins of up to five tables
// (explicit or through WHERE), derived tables, sub-queries in the select
// list and WHERE (scalar, IN and EXISTS, correlated with the queries around
// them), long searched and simple CASE expressions, long IN lists,
// arithmetic and functions, grouping with HAVING, DISTINCT and ORDER BY.
// Every name is qualified by its FROM alias, and every expression keeps to
// one type (integer or text), so that both dialects read it alike.
class TShapeGenerator {
 public:
  explicit TShapeGenerator(uint64_t Seed) : FState(Seed) {}

  std::string Statement() {
    FAliases = 0;
    FScopes.clear();
    FSubQueries = 0;
    return Query();
  }

 private:
  // A FROM item as its query sees it: the name that qualifies its columns
  // (its alias, or a table's own name) and its column names by type.
  struct TSource {
    std::string Qualifier;
    std::string Table;
    std::vector<std::string> Ints;
    std::vector<std::string> Texts;
  };
  // The FROM items of one query; while an ON condition is written, only
  // the first Visible of them may be named (0: all).
  struct TScope {
    std::vector<TSource> Sources;
    std::size_t Visible = 0;
  };

  static constexpr int32_t MaxSubQueryDepth = 3;
  static constexpr const char* Words[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo",  "Foxtrot", "Golf",
                                          "Hotel", "India", "Juliet",  "Kilo",  "Lima", "Mike",    "North"};

  uint64_t Next() {
    // splitmix64: the same statements on every machine and library.
    uint64_t Z = (FState += 0x9E3779B97F4A7C15ULL);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }
  int32_t Below(std::size_t Count) { return static_cast<int32_t>(Next() % Count); }
  bool Chance(int32_t Percent) { return Below(100) < Percent; }
  template <typename T>
  const T& OneOf(const std::vector<T>& Items) {
    return Items[static_cast<std::size_t>(Below(Items.size()))];
  }
  std::string Number(int32_t Limit) { return std::to_string(Below(static_cast<std::size_t>(Limit))); }
  std::string Word() { return Words[Below(std::size(Words))]; }
  std::string Text() { return "'" + Word() + "'"; }

  // Whether Name is a column of exactly one FROM item of all the queries
  // in scope, so that it may go unqualified.
  bool Unique(const std::string& Name) const {
    int32_t Count = 0;
    for (const TScope& Scope : FScopes)
      for (const TSource& Source : Scope.Sources)
        Count += static_cast<int32_t>(std::count(Source.Ints.begin(), Source.Ints.end(), Name) +
                                      std::count(Source.Texts.begin(), Source.Texts.end(), Name));
    return Count == 1;
  }

  // A FROM item that a column may come from: of the innermost query
  // mostly, else of one around it (a correlated reference).
  const TSource& SomeSource() {
    const bool Outer = FScopes.size() > 1 && !FLocalOnly && Chance(20);
    const TScope& Scope = FScopes[Outer ? static_cast<std::size_t>(Below(FScopes.size() - 1)) : FScopes.size() - 1];
    const std::size_t Visible = Scope.Visible == 0 ? Scope.Sources.size() : Scope.Visible;
    return Scope.Sources[static_cast<std::size_t>(Below(Visible))];
  }

  // Name of Source, qualified unless the name is unique, and then half the
  // time.
  std::string Reference(const TSource& Source, const std::string& Name) {
    return Unique(Name) && Chance(50) ? Name : Source.Qualifier + "." + Name;
  }

  // A column of the given type; a constant when a few tries find none.
  std::string Column(bool IsText) {
    for (int32_t Attempt = 0; Attempt < 4; ++Attempt) {
      const TSource& Source = SomeSource();
      const std::vector<std::string>& Names = IsText ? Source.Texts : Source.Ints;
      if (!Names.empty()) return Reference(Source, OneOf(Names));
    }
    return IsText ? Text() : Number(100);
  }

  // A column of any type, for grouping and ordering.
  std::string AnyColumn() {
    const TSource& Source = SomeSource();
    const bool IsText = Source.Ints.empty() || (!Source.Texts.empty() && Chance(50));
    return Reference(Source, OneOf(IsText ? Source.Texts : Source.Ints));
  }

  std::string IntExpr(int32_t Depth) {
    const int32_t Pick = Below(100);
    if (Depth <= 0 || Pick < 35) return Column(false);
    if (Pick < 45) return Number(1000);
    if (Pick < 62) {
      static constexpr const char* Operators[] = {" + ", " - ", " * "};
      return "(" + IntExpr(Depth - 1) + Operators[Below(3)] + IntExpr(Depth - 1) + ")";
    }
    if (Pick < 67) return "ABS(" + IntExpr(Depth - 1) + ")";
    if (Pick < 71) return "COALESCE(" + Column(false) + ", " + Number(10) + ")";
    if (Pick < 81) return Case(false, Depth - 1);
    if (Pick < 85) return "LENGTH(" + TextExpr(Depth - 1) + ")";
    if (Pick < 93 && FSubQueries < MaxSubQueryDepth && !FLocalOnly) return ScalarQuery();
    return Column(false);
  }

  std::string TextExpr(int32_t Depth) {
    const int32_t Pick = Below(100);
    if (Depth <= 0 || Pick < 45) return Column(true);
    if (Pick < 55) return Text();
    if (Pick < 65) return std::string(Chance(50) ? "UPPER(" : "LOWER(") + TextExpr(Depth - 1) + ")";
    if (Pick < 72) return "COALESCE(" + Column(true) + ", " + Text() + ")";
    if (Pick < 88) return Case(true, Depth - 1);
    return Column(true);
  }

  // A searched or simple CASE of a few branches, now and then of many.
  std::string Case(bool IsText, int32_t Depth) {
    const int32_t Branches = Chance(20) ? 10 + Below(30) : 2 + Below(4);
    const bool Simple = Chance(35);
    std::string Result = "CASE";
    if (Simple) Result += " " + Column(false);
    for (int32_t I = 0; I < Branches; ++I) {
      Result += " WHEN " + (Simple ? std::to_string(I + Below(3)) : Comparison(Depth));
      Result += " THEN " + (IsText ? (Chance(80) ? Text() : Column(true)) : (Chance(80) ? Number(500) : Column(false)));
    }
    if (Chance(75)) Result += " ELSE " + (IsText ? TextExpr(Depth) : IntExpr(Depth));
    return Result + " END";
  }

  std::string Comparison(int32_t Depth) {
    static constexpr const char* Operators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    const int32_t Pick = Below(100);
    if (Pick < 60) return IntExpr(Depth) + Operators[Below(6)] + IntExpr(Depth);
    if (Pick < 80) return TextExpr(Depth) + (Chance(70) ? " = " : " <> ") + Text();
    if (Pick < 90) return Column(true) + (Chance(80) ? " LIKE '" : " NOT LIKE '") + Word().substr(0, 2) + "%'";
    return Column(false) + " BETWEEN " + Number(100) + " AND " + std::to_string(100 + Below(900));
  }

  std::string Condition(int32_t Depth) {
    const int32_t Pick = Below(100);
    if (Depth <= 0 || Pick < 30) return Comparison(Depth);
    if (Pick < 42) {
      const int32_t Items = Chance(25) ? 20 + Below(280) : 2 + Below(10);
      std::string List;
      for (int32_t I = 0; I < Items; ++I) List += (I > 0 ? ", " : "") + Number(5000);
      return Column(false) + (Chance(85) ? " IN (" : " NOT IN (") + List + ")";
    }
    if (Pick < 47) {
      const int32_t Items = 2 + Below(12);
      std::string List;
      for (int32_t I = 0; I < Items; ++I) List += (I > 0 ? ", " : "") + Text();
      return Column(true) + " IN (" + List + ")";
    }
    if (Pick < 55 && FSubQueries < MaxSubQueryDepth) return Column(false) + " IN " + ListQuery();
    if (Pick < 62 && FSubQueries < MaxSubQueryDepth) return std::string(Chance(80) ? "" : "NOT ") + ExistsQuery();
    if (Pick < 67) return Column(Chance(50)) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
    if (Pick < 72) return "NOT (" + Condition(Depth - 1) + ")";
    if (Pick < 88) return "(" + Condition(Depth - 1) + " AND " + Condition(Depth - 1) + ")";
    return "(" + Condition(Depth - 1) + " OR " + Condition(Depth - 1) + ")";
  }

  // Function (with its parenthesis) over an expression of the innermost
  // query's columns: SQLite refuses an aggregate over a column of a query
  // around it.
  std::string Aggregate(const char* Function) {
    const bool Outer = FLocalOnly;
    FLocalOnly = true;
    std::string Result = Function + IntExpr(1) + ")";
    FLocalOnly = Outer;
    return Result;
  }

  bool TableInScope(const std::string& Name) const {
    for (const TScope& Scope : FScopes)
      for (const TSource& Source : Scope.Sources)
        if (Source.Table == Name || Source.Qualifier == Name) return true;
    return false;
  }

  std::string NewAlias() { return "x" + std::to_string(++FAliases); }

  // A base table of the schema, under a new alias unless no query in scope
  // names the table yet.
  TSource BaseSource(std::string& Text) {
    const TShapeTable& Table = OneOf(ShapeTables());
    TSource Source{Table.Name, Table.Name, {}, {}};
    Source.Ints.assign(Table.Ints.begin(), Table.Ints.end());
    Source.Texts.assign(Table.Texts.begin(), Table.Texts.end());
    Text = Table.Name;
    if (TableInScope(Table.Name) || Chance(70)) {
      Source.Qualifier = NewAlias();
      Text += (Chance(50) ? " AS " : " ") + Source.Qualifier;
    }
    return Source;
  }

  // A derived table: a query of its own (it sees no query around it) whose
  // columns are named k1, k2, ...
  TSource DerivedSource(std::string& Text) {
    std::vector<TScope> Outer;
    Outer.swap(FScopes);
    ++FSubQueries;
    FScopes.emplace_back();
    std::vector<std::string> Joins;
    const std::string From = FromClause(1 + Below(3), Joins);
    TSource Source;
    std::string Select;
    const int32_t Columns = 1 + Below(4);
    for (int32_t I = 0; I < Columns; ++I) {
      const bool IsText = Chance(40);
      const std::string Name = "k" + std::to_string(I + 1);
      Select += (I > 0 ? ", " : "") + (IsText ? TextExpr(1) : IntExpr(1)) + " AS " + Name;
      (IsText ? Source.Texts : Source.Ints).push_back(Name);
    }
    const std::string Where = WhereClause(Joins, 70, 2);
    FScopes.pop_back();
    --FSubQueries;
    FScopes.swap(Outer);
    Source.Qualifier = NewAlias();
    Text = "(SELECT " + Select + " FROM " + From + Where + ") AS " + Source.Qualifier;
    return Source;
  }

  // Tables FROM items joined explicitly, each on a column of an earlier
  // one, or listed with their conditions left in Joins for the WHERE
  // clause; the innermost scope holds them all before any condition is
  // written, so that a name goes unqualified only where it is unique.
  std::string FromClause(int32_t Tables, std::vector<std::string>& Joins) {
    const bool Listed = Chance(25);
    std::vector<std::string> Items(static_cast<std::size_t>(Tables));
    for (std::string& Item : Items) {
      TSource Source = FSubQueries < MaxSubQueryDepth - 1 && Chance(8) ? DerivedSource(Item) : BaseSource(Item);
      FScopes.back().Sources.push_back(std::move(Source));
    }
    std::string Text = Items[0];
    for (std::size_t I = 1; I < Items.size(); ++I) {
      const TSource& Source = FScopes.back().Sources[I];
      const std::string Key = Source.Ints.empty() ? Number(100) : Source.Qualifier + "." + Source.Ints[0];
      FScopes.back().Visible = I + 1;
      std::string On = Key + " = " + Column(false);
      if (Chance(25)) On += " AND " + Comparison(1);
      FScopes.back().Visible = 0;
      if (Listed) {
        Text += ", " + Items[I];
        Joins.push_back(On);
      } else {
        Text += std::string(Chance(75) ? " INNER JOIN " : " LEFT OUTER JOIN ") + Items[I] + " ON " + On;
      }
    }
    return Text;
  }

  int32_t TableCount() {
    const int32_t Pick = Below(100);
    return Pick < 20 ? 1 : Pick < 45 ? 2 : Pick < 70 ? 3 : Pick < 85 ? 4 : 5;
  }

  // The WHERE clause: the listed tables' join conditions and, Percent of
  // the time, a condition of its own.
  std::string WhereClause(std::vector<std::string> Joins, int32_t Percent, int32_t Depth) {
    if (Chance(Percent)) Joins.push_back(Condition(Depth));
    std::string Text;
    for (const std::string& Part : Joins) Text += (Text.empty() ? " WHERE " : " AND ") + Part;
    return Text;
  }

  // A whole statement: grouped, or a select list that may hold stars.
  std::string Query() {
    FScopes.emplace_back();
    std::vector<std::string> Joins;
    const std::string From = FromClause(TableCount(), Joins);
    std::string Text;
    if (Chance(30)) {
      std::string Groups;
      std::string Select;
      const int32_t GroupCount = 1 + Below(3);
      for (int32_t I = 0; I < GroupCount; ++I) {
        const std::string Group = AnyColumn();
        Groups += (I > 0 ? ", " : "") + Group;
        Select += (I > 0 ? ", " : "") + Group;
      }
      const int32_t Aggregates = 1 + Below(4);
      for (int32_t I = 0; I < Aggregates; ++I) {
        static constexpr const char* Functions[] = {"SUM(", "MAX(", "MIN(", "AVG("};
        Select += ", " + (Chance(25) ? std::string("COUNT(*)") : Aggregate(Functions[Below(4)]));
        if (Chance(40)) Select += " AS a" + std::to_string(I + 1);
      }
      Text = "SELECT " + Select + " FROM " + From + WhereClause(Joins, 70, 2) + " GROUP BY " + Groups;
      if (Chance(40))
        Text += " HAVING " + (Chance(50) ? std::string("COUNT(*)") : Aggregate("SUM(")) + " > " + Number(50);
      if (Chance(50)) Text += " ORDER BY " + std::to_string(1 + Below(GroupCount)) + (Chance(30) ? " DESC" : "");
    } else {
      std::string Select;
      int32_t Columns = 0;
      if (Chance(10)) {
        Select = "*";
      } else {
        Columns = 1 + Below(8);
        for (int32_t I = 0; I < Columns; ++I) {
          const int32_t Pick = Below(100);
          std::string Item = Pick < 5   ? OneOf(FScopes.back().Sources).Qualifier + ".*"
                             : Pick < 40 ? Column(Chance(40))
                             : Pick < 72 ? IntExpr(3)
                                         : TextExpr(3);
          if (Pick >= 5 && Chance(40)) Item += " AS c" + std::to_string(I + 1);
          Select += (I > 0 ? ", " : "") + Item;
        }
      }
      Text = std::string("SELECT ") + (Chance(10) ? "DISTINCT " : "") + Select + " FROM " + From +
             WhereClause(Joins, 85, 3);
      if (Chance(40)) {
        const int32_t Orders = 1 + Below(3);
        Text += " ORDER BY ";
        for (int32_t I = 0; I < Orders; ++I)
          Text += (I > 0 ? ", " : "") + (Columns > 0 && Chance(50) ? std::to_string(1 + Below(Columns)) : AnyColumn()) +
                  (Chance(30) ? " DESC" : "");
      }
    }
    FScopes.pop_back();
    return Text;
  }

  // A sub-query in a condition or select list: it sees the queries around
  // it. Tables FROM items, a select list from Select, and a WHERE clause
  // Percent of the time.
  template <typename TSelect>
  std::string SubQuery(int32_t Tables, int32_t Percent, TSelect&& Select) {
    ++FSubQueries;
    FScopes.emplace_back();
    std::vector<std::string> Joins;
    const std::string From = FromClause(Tables, Joins);
    const std::string Columns = Select();
    const std::string Text = "(SELECT " + Columns + " FROM " + From + WhereClause(Joins, Percent, 2) + ")";
    FScopes.pop_back();
    --FSubQueries;
    return Text;
  }

  std::string ScalarQuery() {
    return SubQuery(1 + Below(2), 80, [this] {
      static constexpr const char* Functions[] = {"SUM(", "MAX(", "MIN("};
      return Chance(20) ? std::string("COUNT(*)") : Aggregate(Functions[Below(3)]);
    });
  }
  std::string ListQuery() {
    return SubQuery(1 + Below(3), 70, [this] { return Column(false); });
  }
  std::string ExistsQuery() {
    return "EXISTS " + SubQuery(1 + Below(2), 90, [this] { return Chance(30) ? std::string("*") : Column(false); });
  }

  uint64_t FState;
  int32_t FAliases = 0;
  int32_t FSubQueries = 0;
  std::vector<TScope> FScopes;
  // Set while an aggregate's argument is written.
  bool FLocalOnly = false;
};

// The generated statements that both the engine compiles and SQLite
// prepares, over the shape schema in both. ORV_BENCH_SHAPES sets how many
// are written (default 4,000), ORV_BENCH_SHAPE_SEED the seed; with
// ORV_BENCH_SHAPE_PRINT set, each kept statement is printed after the
// engine's and SQLite's nanoseconds for it (tab-separated), and with
// ORV_BENCH_SHAPE_REJECTS each statement one side refuses, with its
// message, as the generator should write none.
constexpr int32_t DefaultShapes = 4000;
constexpr int32_t DefaultShapeSeed = 20261212;

struct TShapeWorkload {
  TShapeWorkload() : SQLite(":memory:") {
    for (const TShapeTable& Table : ShapeTables()) {
      std::vector<TORVString> Columns;
      std::set<TORVString> TextColumns;
      std::string ColumnList;
      for (const char* Name : Table.Ints) {
        Columns.push_back(Utf8ToString(Name));
        ColumnList += std::string(ColumnList.empty() ? "" : ", ") + Name + " INTEGER";
      }
      for (const char* Name : Table.Texts) {
        Columns.push_back(Utf8ToString(Name));
        TextColumns.insert(Utf8ToString(Name));
        ColumnList += std::string(", ") + Name + " VARCHAR(" + std::to_string(TextLength) + ")";
      }
      Parent = Compiler.AddTable(Utf8ToString(Table.Name), Columns, TextColumns);
      SQLite.Exec(("CREATE TABLE " + std::string(Table.Name) + " (" + ColumnList + ")").c_str());
    }
    const int32_t Count = bench::CountFromEnvironment("ORV_BENCH_SHAPES", DefaultShapes);
    const bool ShowRejects = std::getenv("ORV_BENCH_SHAPE_REJECTS") != nullptr;
    const bool ShowStatements = std::getenv("ORV_BENCH_SHAPE_PRINT") != nullptr;
    TShapeGenerator Generator(static_cast<uint64_t>(bench::CountFromEnvironment("ORV_BENCH_SHAPE_SEED", DefaultShapeSeed)));
    for (int32_t I = 0; I < Count; ++I) {
      const std::string Text = Generator.Statement();
      sqlite3_stmt* Prepared = nullptr;
      const bool SQLiteAccepts =
          sqlite3_prepare_v2(SQLite.Handle(), Text.c_str(), -1, &Prepared, nullptr) == SQLITE_OK && Prepared != nullptr;
      sqlite3_finalize(Prepared);
      auto Statement = std::make_unique<TCompiledStatement>(Compiler.Catalog, Parent, Utf8ToString(Text));
      const std::string Failure = Statement->Failure();
      if (SQLiteAccepts && Failure.empty()) {
        if (ShowStatements) PrintTimes(*Statement, Text);
        Statements.push_back(std::move(Statement));
        Texts.push_back(Text);
        continue;
      }
      ++Rejected;
      if (ShowRejects)
        std::fprintf(stderr, "%s\n  engine: %s\n  SQLite: %s\n", Text.c_str(), Failure.empty() ? "ok" : Failure.c_str(),
                     SQLiteAccepts ? "ok" : sqlite3_errmsg(SQLite.Handle()));
    }
  }

  // Text with each side's nanoseconds, the least of a few runs, so that the
  // shapes that cost most stand out.
  void PrintTimes(TCompiledStatement& Statement, const std::string& Text) {
    constexpr int32_t Runs = 5;
    constexpr int32_t Rounds = 10;
    double Engine = 0;
    double Prepare = 0;
    for (int32_t Run = 0; Run < Runs; ++Run) {
      const double EngineRun = bench::TimeNanos([&] {
        for (int32_t Round = 0; Round < Rounds; ++Round) {
          Statement.Compile();
          Statement.Release();
        }
      });
      const double PrepareRun = bench::TimeNanos([&] {
        for (int32_t Round = 0; Round < Rounds; ++Round) PrepareInSQLite(SQLite.Handle(), Text);
      });
      Engine = Run == 0 ? EngineRun : std::min(Engine, EngineRun);
      Prepare = Run == 0 ? PrepareRun : std::min(Prepare, PrepareRun);
    }
    std::printf("%.0f\t%.0f\t%s\n", Engine / Rounds, Prepare / Rounds, Text.c_str());
  }

  TCompileCatalog Compiler;
  bench::TBenchSQLite SQLite;
  TORVBaseTable* Parent = nullptr;
  std::vector<std::unique_ptr<TCompiledStatement>> Statements;
  std::vector<std::string> Texts;
  int32_t Rejected = 0;
};

TShapeWorkload& ShapeWorkload() {
  static TShapeWorkload Instance;
  return Instance;
}

// One statement for both sides: the engine's compiled statement, and its
// text with SQLite's database.
struct TCompileItem {
  TCompiledStatement* Statement;
  sqlite3* Database;
  const std::string* Text;
};

void AddItems(std::vector<TCompileItem>& Items, const std::vector<std::unique_ptr<TCompiledStatement>>& Statements,
              sqlite3* Database, const std::vector<std::string>& Texts) {
  for (std::size_t I = 0; I < Statements.size(); ++I) Items.push_back({Statements[I].get(), Database, &Texts[I]});
}

// Each statement compiled by the engine and at once prepared by SQLite,
// each side's time summed, so that a change of the machine's load over a
// run (on a machine that others share, runs of a second or more differ
// by half) weighs on both sides alike. The run's time is the engine's.
void RunInterleaved(benchmark::State& State, const std::vector<TCompileItem>& Items) {
  double EngineNanos = 0;
  double SQLiteNanos = 0;
  for (auto _ : State) {
    EngineNanos = 0;
    SQLiteNanos = 0;
    for (const TCompileItem& Item : Items) {
      EngineNanos += bench::TimeNanos([&] {
        Item.Statement->Compile();
        Item.Statement->Release();
      });
      SQLiteNanos += bench::TimeNanos([&] { PrepareInSQLite(Item.Database, *Item.Text); });
    }
    State.SetIterationTime(EngineNanos / 1e9);
  }
  bench::ReportAgainstSQLite(State, EngineNanos, SQLiteNanos, static_cast<int64_t>(Items.size()));
  State.counters["statements"] = static_cast<double>(Items.size());
}

// The generated statements once each.
void BM_CompileShapes(benchmark::State& State) {
  TShapeWorkload& S = ShapeWorkload();
  std::vector<TCompileItem> Items;
  AddItems(Items, S.Statements, S.SQLite.Handle(), S.Texts);
  RunInterleaved(State, Items);
  State.counters["rejected"] = static_cast<double>(S.Rejected);
}
BENCHMARK(BM_CompileShapes)->Apply(bench::RepeatedAgainstSQLite)->UseManualTime();

// The whole corpus: the SQL corpus's statements and the generated ones,
// once each.
void BM_CompileWhole(benchmark::State& State) {
  TCompileWorkload& C = CompileWorkload();
  TShapeWorkload& S = ShapeWorkload();
  std::vector<TCompileItem> Items;
  AddItems(Items, C.Statements, Workload().Database, C.Texts);
  AddItems(Items, S.Statements, S.SQLite.Handle(), S.Texts);
  RunInterleaved(State, Items);
}
BENCHMARK(BM_CompileWhole)->Apply(bench::RepeatedAgainstSQLite)->UseManualTime();

// ------------------------------------------------------------ growth series

// Prefix followed by Number: a name of the growth series.
std::string Numbered(const char* Prefix, int64_t Number) {
  std::string Name(Prefix);
  Name += std::to_string(Number);
  return Name;
}

// The tables g1 to g8 of the growth series, each (c0 INTEGER, ..., c9
// INTEGER), in both the engine's catalog and SQLite's database.
constexpr int32_t GrowthColumns = 10;
constexpr int32_t GrowthTables = 8;

struct TGrowthSchema {
  TGrowthSchema() : SQLite(":memory:") {
    std::vector<TORVString> Columns;
    std::string ColumnList;
    for (int32_t I = 0; I < GrowthColumns; ++I) {
      Columns.push_back(Utf8ToString(Numbered("c", I)));
      if (I > 0) ColumnList += ", ";
      ColumnList += Numbered("c", I) + " INTEGER";
    }
    for (int32_t I = 1; I <= GrowthTables; ++I) {
      const std::string Name = Numbered("g", I);
      Parent = Compiler.AddTable(Utf8ToString(Name), Columns);
      SQLite.Exec(("CREATE TABLE " + Name + " (" + ColumnList + ")").c_str());
    }
  }

  TCompileCatalog Compiler;
  TORVBaseTable* Parent = nullptr;
  bench::TBenchSQLite SQLite;
};

TGrowthSchema& GrowthSchema() {
  static TGrowthSchema Instance;
  return Instance;
}

// Units compiled per run whatever the size, so that small statements run
// often enough to time.
constexpr int64_t GrowthUnitsPerRun = 10000;

// Compiles Text, made of Units comparisons, items or tables, in both
// engines, and reports each side's time per unit.
void RunGrowth(benchmark::State& State, const std::string& Text, int64_t Units) {
  TGrowthSchema& Schema = GrowthSchema();
  TCompiledStatement Statement(Schema.Compiler.Catalog, Schema.Parent, Utf8ToString(Text));
  const int64_t Rounds = std::max<int64_t>(1, GrowthUnitsPerRun / Units);
  bench::RunAgainstSQLite(
      State, Rounds * Units,
      [&] {
        for (int64_t Round = 0; Round < Rounds; ++Round) {
          Statement.Compile();
          Statement.Release();
        }
      },
      [&] {
        for (int64_t Round = 0; Round < Rounds; ++Round) PrepareInSQLite(Schema.SQLite.Handle(), Text);
      });
}

// SELECT c0 FROM g1 WHERE (c0 = 0 AND ... c9 = 9) AND (...) ...: Count
// comparisons of the table's columns with distinct constants joined by
// Word, in parenthesised groups of ten, as SQLite refuses a condition
// nested 1,000 deep.
constexpr int64_t ComparisonGroup = 10;

std::string ComparisonQuery(int64_t Count, const char* Word) {
  const std::string Joint = std::string(" ") + Word + " ";
  std::string Text = "SELECT c0 FROM g1 WHERE ";
  for (int64_t I = 0; I < Count; ++I) {
    const bool Grouped = Count > ComparisonGroup;
    if (I % ComparisonGroup == 0) {
      if (I > 0) Text += (Grouped ? ")" : "") + Joint;
      if (Grouped) Text += "(";
    } else {
      Text += Joint;
    }
    Text += Numbered("c", I % GrowthColumns) + " = " + std::to_string(I);
  }
  if (Count > ComparisonGroup) Text += ")";
  return Text;
}

void BM_CompileWhereAnd(benchmark::State& State) {
  RunGrowth(State, ComparisonQuery(State.range(0), "AND"), State.range(0));
}
BENCHMARK(BM_CompileWhereAnd)->Arg(10)->Arg(100)->Arg(1000)->Apply(bench::RepeatedAgainstSQLite);

void BM_CompileWhereOr(benchmark::State& State) {
  RunGrowth(State, ComparisonQuery(State.range(0), "OR"), State.range(0));
}
BENCHMARK(BM_CompileWhereOr)->Arg(10)->Arg(100)->Arg(1000)->Apply(bench::RepeatedAgainstSQLite);

void BM_CompileInList(benchmark::State& State) {
  std::string Text = "SELECT c0 FROM g1 WHERE c1 IN (";
  for (int64_t I = 0; I < State.range(0); ++I) {
    if (I > 0) Text += ", ";
    Text += std::to_string(I);
  }
  RunGrowth(State, Text + ")", State.range(0));
}
BENCHMARK(BM_CompileInList)->Arg(10)->Arg(100)->Arg(1000)->Apply(bench::RepeatedAgainstSQLite);

// SELECT g1.c0, ... FROM g1 INNER JOIN g2 ON g2.c0 = g1.c0 ...: each table
// joined on the one before it and one column of each selected.
void BM_CompileJoin(benchmark::State& State) {
  std::string Select = "SELECT ";
  std::string From = " FROM g1";
  for (int64_t I = 1; I <= State.range(0); ++I) {
    const std::string Name = Numbered("g", I);
    if (I > 1) Select += ", ";
    Select += Name + ".c" + std::to_string(I % GrowthColumns);
    if (I > 1) From += " INNER JOIN " + Name + " ON " + Name + ".c0 = g" + std::to_string(I - 1) + ".c1";
  }
  RunGrowth(State, Select + From, State.range(0));
}
BENCHMARK(BM_CompileJoin)->Arg(2)->Arg(4)->Arg(8)->Apply(bench::RepeatedAgainstSQLite);

}  // namespace
