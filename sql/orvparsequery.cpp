// Query grammar of the SQL parser: SELECT (and its short form TABLE name)
// with its select list, INTO targets, FROM tables and joins, WHERE, GROUP BY,
// HAVING, merged queries, ORDER BY and the extension clauses. The slots of
// the query node and of a FROM table are named in sql/orvtokenslots.h.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/orvstrings.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvparseroptions.h"
#include "sql/orvtokenizer.h"
#include "sql/orvtokenslots.h"

namespace orv {

namespace {

// The set is passed by value, so the caller's own options stay as they were; ParseQuery relies on
// that when it goes on testing ParseOptions beside the Options it derived.
TORVParseOptions Without(TORVParseOptions Options, TORVParseOption Option) {
  Options.Exclude(Option);
  return Options;
}

TORVParseOptions With(TORVParseOptions Options, TORVParseOption Option) {
  Options.Include(Option);
  return Options;
}

// Words that end a select item rather than name it.
constexpr std::u16string_view SelectAliasStopWords[] = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};

// Words that may follow a FROM table and so are never taken as its alias.
constexpr std::u16string_view TableAliasStopWords[] = {
    u"SET",    u"LEFT",      u"RIGHT",       u"INNER",          u"JOIN",
    u"ON",     u"WHERE",     u"ORDER",       u"GROUP",          u"HAVING",
    u"RANGE",  u"NOJOINOPTIMIZE",            u"JOINOPTIMIZECOSTS",
    u"JOININDEXTHRESHHOLD",  u"UNION",       u"INTERSECT",      u"EXCEPT",
    u"DESCRIPTION",          u"VERSION",     u"ATTRIBUTES",     u"WITH",
    u"WITHOUT",
};

// Only looks at the current token. A word that matches stays current, so the clause it opens can
// still be read by the caller.
bool CheckAnySymbol(TORVExprParser& P, std::span<const std::u16string_view> Words) {
  for (std::u16string_view Word : Words)
    if (P.CheckSymbol(Word)) return true;
  return false;
}

// Must name the same words that ParseMerge skips. A word known only there would start a merged
// query without poNoOrderBy, and that query would then take the ORDER BY meant for the whole
// chain.
bool CheckMergeWord(TORVExprParser& P) {
  return P.CheckSymbol(u"UNION") || P.CheckSymbol(u"INTERSECT") || P.CheckSymbol(u"EXCEPT");
}

// A query node with its fixed slots, all nil but the two leading clauses.
TORVExprToken* NewQueryNode(TORVExprParser& P) {
  TORVPartialTree Query(P.GetNewExprToken(ttQUERY, toNONE));
  // The fixed slots are made before anything is added with AddArgument, which is what puts the
  // extension clauses behind them.
  Query->SetNumArguments(QueryFixedSlotCount);
  Query->SetArgument(QueryParametersSlot, P.GetNewExprToken(ttCLAUSE, toNONE));
  // ParseMergeQuery writes its operator into this clause without a test for nil, so every query
  // node needs one. It stays toNONE for a query that is not merged into another.
  Query->SetArgument(QueryMergeWordSlot, P.GetNewExprToken(ttCLAUSE, toNONE));
  return Query.Release();
}

// TABLE name: the query of every column of one table.
TORVExprToken* ParseTableQuery(TORVExprParser& P, TORVParseOptions Options) {
  P.NextToken();
  TORVPartialTree Query(NewQueryNode(P));
  TORVExprToken* Select = P.GetNewExprToken(ttCLAUSE, toALL);
  // Each node is hung in the tree as soon as it is made, so the query already holds it if
  // ParseFrom throws further down.
  Query->SetArgument(QuerySelectSlot, Select);
  TORVExprToken* Column = P.GetNewExprToken(ttSELECTCOLUMN, toNONE);
  Select->AddArgument(Column);
  Column->FTokenConstant = u"*";
  TORVExprToken* AllColumns = P.GetNewExprToken(ttCOLUMNREF, toNONE);
  Column->AddArgument(AllColumns);
  // A ttCOLUMNREF named * is what ParseSelectColumn recognizes as all columns, so this tree has
  // the form of SELECT * FROM name.
  AllColumns->FName = u"*";
  AllColumns->AddArgument(nullptr);
  AllColumns->AddArgument(nullptr);
  TORVExprToken* From = P.GetNewExprToken(ttCLAUSE, toNONE);
  Query->SetArgument(QueryFromSlot, From);
  TORVExprToken* Table = P.ParseFrom(Options);
  From->AddArgument(Table);
  P.AddTableRefClauses(Table);
  // Merge words and ORDER BY are not read for this form; the token behind the table stays current
  // for the caller.
  return Query.Release();
}

// FROM groups separated by commas; each group is a table followed by its
// joins. A join hangs in the join list of the table written just before it,
// and each group's first table is cross-joined to the previous group's.
// Every table after the first is one level of nesting: the walks that join
// rows go down the join lists a table at a time.
void ParseFromClause(TORVExprParser& P, TORVExprToken* Query, TORVParseOptions Options) {
  // The FROM list is flat and holds every table, while the join lists say how they connect. FROM a
  // JOIN b ON x JOIN c ON y, d gives the list a, b, c, d; a's joins are b (inner) and then d
  // (cross), and b's join is c.
  TORVExprToken* From = P.GetNewExprToken(ttCLAUSE, toNONE);
  Query->SetArgument(QueryFromSlot, From);
  P.NextToken();
  TORVParseOperatorNesting Joins(P);
  TORVExprToken* PreviousGroup = nullptr;
  do {
    if (PreviousGroup != nullptr) Joins.Deepen();
    TORVExprToken* Table = P.ParseFrom(Options);
    From->AddArgument(Table);
    P.AddTableRefClauses(Table);
    if (PreviousGroup != nullptr) {
      TORVExprToken* Cross = P.GetNewExprToken(ttJOIN, toCROSSJOIN);
      // The table has been read by now, so the new node was stamped with the position of the token
      // behind it. AssignPos gives it the table's position instead.
      Cross->AssignPos(Table);
      // The target is the same node that stands in the FROM list, not a copy.
      Cross->FTargetToken = Table;
      PreviousGroup->GetArgument(TableRefJoinsSlot)->AddArgument(Cross);
    }
    PreviousGroup = Table;
    TORVExprToken* Current = Table;
    for (;;) {
      TORVTokenOperator Operator;
      if (P.CheckSymbol(u"FULL")) P.InvalidExpr(u"FULL OUTER JOINs not supported");
      if (P.CheckSymbol(u"JOIN")) {
        Operator = toINNERJOIN;
      } else if (P.CheckSymbol(u"INNER")) {
        Operator = toINNERJOIN;
      } else if (P.CheckSymbol(u"LEFT")) {
        Operator = toLEFTOUTERJOIN;
      } else if (P.CheckSymbol(u"RIGHT")) {
        Operator = toRIGHTOUTERJOIN;
      } else {
        break;
      }
      TORVExprToken* Join = P.GetNewExprToken(ttJOIN, Operator);
      Current->GetArgument(TableRefJoinsSlot)->AddArgument(Join);
      if (!P.SkipSymbol(u"JOIN")) {
        // Has to be looked at before NextToken drops the word. For LEFT OUTER JOIN it is true,
        // LEFT is dropped, OUTER is skipped and JOIN is demanded; for INNER it is false, so INNER
        // OUTER JOIN fails at the demand for JOIN.
        bool Outer = !P.CheckSymbol(u"INNER");
        P.NextToken();
        if (Outer) P.SkipSymbol(u"OUTER");
        P.ErrorIfNotSkipSymbol(u"JOIN");
      }
      Joins.Deepen();
      TORVExprToken* Joined = P.ParseFrom(Options);
      From->AddArgument(Joined);
      P.AddTableRefClauses(Joined);
      Join->FTargetToken = Joined;
      Current = Joined;
      P.ErrorIfNotSkipSymbol(u"ON");
      // Only joins written with JOIN get a condition slot. The cross joins made for commas are not
      // given one, so readers must not expect it there.
      Join->SetNumArguments(JoinConditionSlot + 1);
      Join->SetArgument(JoinConditionSlot, P.ParseJoin(Options));
    }
  } while (P.SkipToken(u','));
}

// A GROUP BY or ORDER BY item: the expression, then its own collation and,
// for ORDER BY, its direction.
TORVExprToken* ParseSortColumn(TORVExprParser& P, bool Direction) {
  TORVPartialTree Item(P.GetNewExprToken(ttSELECTCOLUMNREF, toNONE));
  // The options are written out instead of handed down, so nothing allowed in the enclosing query,
  // aggregates included, reaches the item. poNoCollationRef leaves a collation unread, so that
  // ParseColumnOptions finds it and sets it on the item rather than inside the expression.
  Item->AddArgument(P.ParseOr(TORVParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  P.ParseColumnOptions(Item.Get(), Direction ? TORVParseOptions{poAllowDirection} : TORVParseOptions{});
  return Item.Release();
}

}  // namespace

// Reads the clauses in one fixed order and puts each in its slot; a clause that is not written
// leaves its slot nil. The first token that fits none of the remaining clauses stays current, and
// the caller decides whether it may stand there.
TORVExprToken* TORVExprParser::ParseQuery(TORVParseOptions ParseOptions) {
  // ParseQuery comes back to itself through ParseFrom and ParseMergeQuery, so each call counts as
  // a level to keep the recursion bounded.
  TORVParseNesting Level(*this);
  // Taken out here so that ON and WHERE do not inherit aggregates from the place a query stands
  // in. ParseSelectColumn and ParseHaving put the option back for their own expressions.
  const TORVParseOptions Options = Without(ParseOptions, poAllowAggregates);
  if (CheckSymbol(u"TABLE")) return ParseTableQuery(*this, Options);
  if (!CheckSymbol(u"SELECT")) ExpectedExpression(u"SELECT, TABLE");

  // Made once SELECT is read: errors about a whole query point at its first
  // select item.
  NextToken();
  TORVPartialTree Query(NewQueryNode(*this));

  TORVExprToken* Select;
  if (CheckSymbol(u"DISTINCT")) {
    // Made before the keyword is skipped, because GetNewExprToken stamps the position of the
    // current token. The INTO, WHERE, GROUP BY and ORDER BY clauses keep the same order.
    Select = GetNewExprToken(ttCLAUSE, toDISTINCT);
    Query->SetArgument(QuerySelectSlot, Select);
    NextToken();
  } else {
    Select = GetNewExprToken(ttCLAUSE, toALL);
    Query->SetArgument(QuerySelectSlot, Select);
    SkipSymbol(u"ALL");
  }
  do {
    TORVExprToken* Column = GetNewExprToken(ttSELECTCOLUMN, toNONE);
    Select->AddArgument(Column);
    ParseSelectColumn(Column, Options);
  } while (SkipToken(u','));

  if (CheckSymbol(u"INTO")) {
    // ParseFrom and ParseMergeQuery take poAllowInto out, so INTO in a derived table or a merged
    // query ends here with an error.
    if (!ParseOptions.Contains(poAllowInto)) InvalidExpr(u"INTO clause not allowed");
    TORVExprToken* Into = GetNewExprToken(ttCLAUSE, toNONE);
    Query->SetArgument(QueryIntoSlot, Into);
    NextToken();
    do {
      Into->AddArgument(ParseValue(TORVParseOptions{poAllowParameters}));
    } while (SkipToken(u','));
  }

  // A query without FROM can still be merged, as in SELECT 1 UNION SELECT 2, but none of the other
  // clauses is read for it. Its FROM slot stays nil, which readers of the tree must expect.
  if (!CheckSymbol(u"FROM")) {
    Query->SetArgument(QueryMergedQuerySlot,
                       ParseMerge(CheckMergeWord(*this) ? With(Options, poNoOrderBy) : Options));
    return Query.Release();
  }

  ParseFromClause(*this, Query.Get(), Options);

  if (CheckSymbol(u"WHERE")) {
    TORVExprToken* Where = GetNewExprToken(ttCLAUSE, toNONE);
    Query->SetArgument(QueryWhereSlot, Where);
    NextToken();
    Where->AddArgument(ParseWhere(Options));
  }

  if (CheckSymbol(u"GROUP")) {
    TORVExprToken* GroupBy = GetNewExprToken(ttCLAUSE, toNONE);
    Query->SetArgument(QueryGroupBySlot, GroupBy);
    NextToken();
    ErrorIfNotSkipSymbol(u"BY");
    do {
      GroupBy->AddArgument(ParseGroupByColumn());
    } while (SkipToken(u','));
  }

  // The condition itself goes in the slot, without the clause node that WHERE has around its
  // condition.
  if (SkipSymbol(u"HAVING")) Query->SetArgument(QueryHavingSlot, ParseHaving(Options));

  // ORDER BY belongs to the first query of a merge chain.
  Query->SetArgument(QueryMergedQuerySlot, ParseMerge(CheckMergeWord(*this) ? With(Options, poNoOrderBy) : Options));

  // Comes after the merge so that the ORDER BY at the end of a chain is found. In SELECT a FROM t
  // UNION SELECT a FROM u ORDER BY a, the second query has poNoOrderBy and leaves ORDER current,
  // and the first one reads it here.
  if (!ParseOptions.Contains(poNoOrderBy) && CheckSymbol(u"ORDER")) {
    TORVExprToken* OrderBy = GetNewExprToken(ttCLAUSE, toNONE);
    Query->SetArgument(QueryOrderBySlot, OrderBy);
    NextToken();
    ErrorIfNotSkipSymbol(u"BY");
    do {
      OrderBy->AddArgument(ParseOrderByColumn());
    } while (SkipToken(u','));
  }

  // Extension clauses are appended from QueryExtensionSlot on.
  if (CheckSymbol(u"RANGE")) {
    if (Options.Contains(poNoRange)) InvalidExpr(u"RANGE clause not allowed");
    NextToken();
    // A missing extension clause leaves no gap: without RANGE, NOJOINOPTIMIZE itself lands in
    // QueryExtensionSlot. Readers must therefore tell these clauses apart by operator and not by
    // index.
    Query->AddArgument(ParseRange(With(Options, poAllowParameters)));
  }
  if (CheckSymbol(u"NOJOINOPTIMIZE")) {
    Query->AddArgument(GetNewExprToken(ttCLAUSE, toNOJOINOPTIMIZE));
    NextToken();
  }
  if (CheckSymbol(u"JOINOPTIMIZECOSTS")) {
    Query->AddArgument(GetNewExprToken(ttCLAUSE, toJOINOPTIMIZECOSTS));
    NextToken();
  }
  if (CheckSymbol(u"JOININDEXTHRESHHOLD")) {
    TORVExprToken* Threshhold = GetNewExprToken(ttCLAUSE, toJOININDEXTHRESHHOLD);
    Query->AddArgument(Threshhold);
    NextToken();
    Threshhold->AddArgument(ParseValue(Options));
  }
  return Query.Release();
}

void TORVExprParser::ParseSelectColumn(TORVExprToken* Column, TORVParseOptions ParseOptions) {
  TORVParseOptions Options = Without(ParseOptions, poAllowParameters);
  Options.Include(poAllowAggregates);
  Options.Include(poAllowAllColumns);
  Options.Include(poAllowQueryParameters);
  // The mark is set at the first token of the item and read back before AS is skipped, so the text
  // kept in FTokenConstant is the expression without its alias.
  MarkLiteral();
  Column->AddArgument(ParseOr(Options));
  Column->FTokenConstant = GetLiteralString();
  const TORVExprToken* Expression = Column->GetArgument(0);
  // Gives the item the same text that ParseTableQuery writes, so both forms of an all-columns item
  // look alike.
  if (Expression->FTokenType == ttCOLUMNREF && Expression->FName == u"*") Column->FTokenConstant = u"*";
  // After AS any symbol is taken as the name, even a stop word. Without AS the stop words decide:
  // SELECT a b FROM t names the item b, while in SELECT a FROM t the word FROM ends it and
  // FCorrelationName is left unset.
  if (SkipSymbol(u"AS")) {
    CheckForAllColumns(Column->GetArgument(0));
    if (!TokenIsSymbol()) ExpectedExpression(u"column correlation name");
  } else if (!TokenIsSymbol() || CheckAnySymbol(*this, SelectAliasStopWords)) {
    return;
  }
  Column->FCorrelationName = GetTokenAsString();
  NextToken();
}

// Has to run on a table returned by ParseFrom before a join is hung on it, since ParseFromClause
// uses the join list without testing for nil.
void TORVExprParser::AddTableRefClauses(TORVExprToken* Table) {
  Table->SetNumArguments(TableRefSlotCount);
  Table->SetArgument(TableRefConditionsSlot, GetNewExprToken(ttCLAUSE, toNONE));
  Table->SetArgument(TableRefJoinsSlot, GetNewExprToken(ttCLAUSE, toNONE));
}

// Each further part moves the earlier ones up a field. For x.y.z, x ends in FDatabaseName, y in
// FSourceName and z in FName. For Sales.Orders, Sales first goes to FSourceName and is then moved
// to FDatabaseName, while Information.Tables keeps Information in FSourceName and has no database.
void TORVExprParser::ParseQualifiedTableName(TORVExprToken* Table, TORVParseOptions ParseOptions) {
  if (!TokenIsSymbol()) ExpectedExpression(u"table name");
  Table->FName = GetTokenAsString();
  NextToken();
  if (!CheckToken(u'.')) return;
  if (!ParseOptions.Contains(poAllowSchemaQualifier)) InvalidExpr(u"schema qualifier not allowed");
  Table->FSourceName = Table->FName;
  NextToken();
  if (!TokenIsSymbol()) ExpectedExpression(u"table name");
  Table->FName = GetTokenAsString();
  NextToken();
  if (CheckToken(u'.')) {
    if (!ParseOptions.Contains(poAllowDatabaseQualifier)) InvalidExpr(u"database qualifier not allowed");
    Table->FDatabaseName = Table->FSourceName;
    Table->FSourceName = Table->FName;
    NextToken();
    if (!TokenIsSymbol()) ExpectedExpression(u"table name");
    Table->FName = GetTokenAsString();
    NextToken();
  } else if (!SameString(Table->FSourceName, u"Information") && !SameString(Table->FSourceName, u"Default")) {
    // Two parts name a database and a table unless the first is a schema.
    Table->FDatabaseName = Table->FSourceName;
    Table->FSourceName.clear();
  }
}

// Reads the name alone, with no alias and no argument slots; ParseFrom adds both for a table in a
// FROM list.
TORVExprToken* TORVExprParser::ParseTableRef(TORVParseOptions ParseOptions) {
  if (!TokenIsSymbol()) ExpectedExpression(u"table name");
  TORVPartialTree Table(GetNewExprToken(ttTABLEREF, toNONE));
  ParseQualifiedTableName(Table.Get(), ParseOptions);
  return Table.Release();
}

// In FROM a LEFT JOIN b the stop words keep LEFT from becoming the alias of a. A new clause word
// that can follow a table must be added to that list, or it is swallowed here. After AS the list
// is not consulted.
void TORVExprParser::ParseTableRefCorrelation(TORVExprToken* Table, bool Required) {
  if (SkipSymbol(u"AS")) {
    if (!TokenIsSymbol()) ExpectedExpression(u"table or query correlation name");
  } else if (!TokenIsSymbol() || CheckAnySymbol(*this, TableAliasStopWords)) {
    if (Required) ExpectedExpression(u"table or query correlation name");
    return;
  }
  Table->FCorrelationName = GetTokenAsString();
  NextToken();
}

TORVExprToken* TORVExprParser::ParseFrom(TORVParseOptions ParseOptions) {
  if (!CheckToken(u'(')) {
    TORVPartialTree Table(ParseTableRef(ParseOptions));
    // Leaves the query slot nil, so a plain table can be told from a derived one by it.
    Table->SetNumArguments(TableRefQuerySlot + 1);
    ParseTableRefCorrelation(Table.Get(), false);
    return Table.Release();
  }
  NextToken();
  // ParseQuery would also take TABLE name, but in parentheses only SELECT is let through.
  if (!CheckSymbol(u"SELECT")) ExpectedExpression(u"SELECT");
  if (!ParseOptions.Contains(poAllowQueries)) InvalidExpr(u"query expression not allowed");
  TORVPartialTree Table(GetNewExprToken(ttTABLEREF, toDERIVED));
  // The parentheses bound the derived table, so an ORDER BY inside is its own even when the query
  // around it is part of a merge chain and may not have one.
  TORVParseOptions QueryOptions = Without(ParseOptions, poNoOrderBy);
  QueryOptions.Exclude(poAllowInto);
  // Set behind the opening parenthesis and read before the closing one, so the kept text is the
  // bare query.
  MarkLiteral();
  Table->SetNumArguments(TableRefQuerySlot + 1);
  Table->SetArgument(TableRefQuerySlot, ParseQuery(QueryOptions));
  Table->FTokenConstant = GetLiteralString();
  Table->FParentheses = true;
  ErrorIfNotSkipToken(u')');
  ParseTableRefCorrelation(Table.Get(), true);
  // A derived table has no name of its own, which is why its alias was required; the alias fills
  // the field where a plain table has its name.
  Table->FName = Table->FCorrelationName;
  return Table.Release();
}

TORVExprToken* TORVExprParser::ParseJoin(TORVParseOptions ParseOptions) {
  return ParseOr(With(ParseOptions, poAllowRowValues));
}

// Unlike ON and HAVING, WHERE also adds poAllowContains. Aggregates stay out, as ParseQuery
// removed them.
TORVExprToken* TORVExprParser::ParseWhere(TORVParseOptions ParseOptions) {
  ParseOptions.Include(poAllowRowValues);
  ParseOptions.Include(poAllowContains);
  return ParseOr(ParseOptions);
}

TORVExprToken* TORVExprParser::ParseHaving(TORVParseOptions ParseOptions) {
  ParseOptions.Include(poAllowRowValues);
  ParseOptions.Include(poAllowAggregates);
  return ParseOr(ParseOptions);
}

TORVExprToken* TORVExprParser::ParseGroupByColumn() { return ParseSortColumn(*this, false); }

TORVExprToken* TORVExprParser::ParseOrderByColumn() { return ParseSortColumn(*this, true); }

// Returns nil, with nothing skipped, when no merge word is current; ParseQuery stores that nil as
// the end of the chain.
TORVExprToken* TORVExprParser::ParseMerge(TORVParseOptions ParseOptions) {
  TORVTokenOperator Operator;
  if (SkipSymbol(u"UNION")) {
    Operator = SkipSymbol(u"ALL") ? toUNIONALL : toUNION;
  } else if (SkipSymbol(u"EXCEPT")) {
    Operator = SkipSymbol(u"ALL") ? toEXCEPTALL : toEXCEPT;
  } else if (SkipSymbol(u"INTERSECT")) {
    Operator = SkipSymbol(u"ALL") ? toINTERSECTALL : toINTERSECT;
  } else {
    return nullptr;
  }
  return ParseMergeQuery(ParseOptions, Operator);
}

TORVExprToken* TORVExprParser::ParseMergeQuery(TORVParseOptions ParseOptions, TORVTokenOperator MergeOperator) {
  bool Parentheses = SkipToken(u'(');
  MarkLiteral();
  TORVPartialTree Query(ParseQuery(Without(ParseOptions, poAllowInto)));
  Query->FTokenConstant = GetLiteralString();
  // The operator sits on the query behind the merge word, not on the one before it. A UNION B
  // UNION ALL C puts B in A's merged slot with toUNION, and C in B's merged slot with toUNIONALL.
  Query->GetArgument(QueryMergeWordSlot)->FTokenOperator = MergeOperator;
  if (Parentheses) {
    Query->FParentheses = true;
    ErrorIfNotSkipToken(u')');
  }
  return Query.Release();
}

// Expects RANGE to be skipped already. The clause has two arguments either way: RANGE 1 TO 10
// gives 1 and 10, RANGE 5 gives 5 and nil.
TORVExprToken* TORVExprParser::ParseRange(TORVParseOptions ParseOptions) {
  TORVPartialTree Range(GetNewExprToken(ttCLAUSE, toRANGE));
  Range->AddArgument(ParseValue(ParseOptions));
  if (SkipSymbol(u"TO")) {
    Range->AddArgument(ParseValue(ParseOptions));
  } else {
    Range->AddArgument(nullptr);
  }
  return Range.Release();
}

// The collation name must be the current token; whatever word introduces it is for the caller to
// skip.
TORVExprToken* TORVExprParser::ParseCollationRef() {
  if (!TokenIsSymbol()) ExpectedExpression(u"collation name");
  TORVPartialTree Collation(GetNewExprToken(ttCOLLATIONREF, toNONE));
  Collation->FName = GetTokenAsString();
  NextToken();
  return Collation.Release();
}

}  // namespace orv
