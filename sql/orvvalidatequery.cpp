// Validation of whole queries: the FROM tables and their joins, the select
// list with its names and types, INTO, WHERE, GROUP BY, HAVING, ORDER BY,
// the queries merged by UNION, EXCEPT and INTERSECT, and the rewriting that
// makes every aggregate and every grouped or ordered expression a select
// column that query execution computes once per row or group.
#include <vector>

#include "base/orverror.h"
#include "core/orvcommon.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvwords.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

// Inclusive limit: ValidateQuery accepts 256 GROUP BY items and refuses 257. The ORDER BY limit
// works the same way.
inline constexpr int32_t MaxGroupByColumns = 256;
inline constexpr int32_t MaxOrderByColumns = 256;
// Character and bytes select columns of unknown length get this length;
// longer than the maximum they are large objects.
inline constexpr int32_t DefaultSelectColumnLength = 60;
inline constexpr int32_t MaxSelectColumnLength = 1024;
// The name the row identifier takes in a result; no select column may have
// it.
constexpr std::u16string_view RowIDColumnName = u"__RowID";

// An absent clause counts as empty, so loops bounded by this run zero times and need no null test
// of their own.
int32_t QueryCountOf(const TORVExprToken* Clause) { return Clause == nullptr ? 0 : Clause->GetNumArguments(); }

// The merge word sits on the later query of a pair, not on the one it is merged into. The first
// query of a UNION therefore answers false here and the second answers true.
bool IsQueryMerged(const TORVExprToken* Query) {
  const TORVExprToken* Merge = SlotOf(Query, QueryMergeWordSlot);
  return Merge != nullptr && Merge->FTokenOperator != toNONE;
}

bool IsStarColumn(const TORVExprToken* Token) {
  return Token != nullptr && Token->FTokenType == ttCOLUMNREF && Token->FName == u"*";
}

// Returns a reference into the token, so it is valid only while the token lives and its names stay
// unchanged.
const TORVString& EffectiveTableName(const TORVExprToken* Table) {
  return Table->FCorrelationName.empty() ? Table->FName : Table->FCorrelationName;
}

// The name an aggregate gives its select column ("SUM of Amount").
TORVString AggregateColumnPrefix(TORVTokenOperator Operator) {
  switch (Operator) {
    case toAVG:
      return u"AVG of";
    case toCOUNT:
      return u"COUNT of";
    case toLIST:
      return u"LIST of";
    case toMAX:
      return u"MAX of";
    case toMIN:
      return u"MIN of";
    case toRUNSUM:
      return u"RUNSUM of";
    case toSTDDEV:
      return u"STDDEV of";
    case toSUM:
      return u"SUM of";
    case toSUMSQUARE:
      return u"SUM SQUARES of";
    default:
      return u"";
  }
}

// SUM(Amount) gives "SUM of Amount", COUNT(*) gives "COUNT of ALL", SUM(A + B) gives "SUM of
// Expression" and a bare A + B gives "Expression". The result need not be unique;
// AssignSelectColumnCorrelationName numbers the repeats.
TORVString DefaultSelectColumnName(const TORVExprToken* Expression) {
  if (Expression == nullptr) return u"Expression";
  if (Expression->FTokenType == ttCOLUMNREF) return Expression->FName;
  if (Expression->FTokenType != ttFUNCREF || !IsAggregateOperator(Expression->FTokenOperator)) return u"Expression";
  const TORVExprToken* Argument = SlotOf(Expression, AggregateArgumentSlot);
  TORVString Suffix = u"Expression";
  if (IsStarColumn(Argument)) {
    Suffix = u"ALL";
  } else if (Argument != nullptr && Argument->FTokenType == ttCOLUMNREF) {
    Suffix = Argument->FName;
  }
  return AggregateColumnPrefix(Expression->FTokenOperator) + u" " + Suffix;
}

// What the aggregate checks need of a select list.
struct TSelectAggregates {
  // An expression with both kinds, such as SUM(A) + B, sets only HasAggregates. HasColumns
  // therefore means that some expression has columns and no aggregate at all.
  bool HasAggregates = false;
  bool HasColumns = false;
  // The first column reference of the last expression that has columns but
  // no aggregate.
  TORVExprToken* Column = nullptr;
};

TSelectAggregates ScanSelectAggregates(const TORVExprToken* Select) {
  TSelectAggregates Result;
  for (int32_t I = 0; I < QueryCountOf(Select); ++I) {
    TORVExprToken* Expression = SlotOf(Select->GetArgument(I), ItemExpressionSlot);
    if (ContainsAggregates(Expression)) {
      Result.HasAggregates = true;
    } else if (ContainsColumns(Expression)) {
      Result.HasColumns = true;
      Result.Column = GetColumnToken(Expression, nullptr);
    }
  }
  return Result;
}

// Frees the operands and arguments of Token, leaving it childless.
void FreeChildren(TORVExprToken* Token) {
  // Each child is detached before it is freed, so Token never points at a freed token while the
  // work is under way.
  TORVExprToken* Left = Token->GetLeftToken();
  TORVExprToken* Right = Token->GetRightToken();
  Token->SetLeftToken(nullptr);
  Token->SetRightToken(nullptr);
  FreeTokens(Left);
  FreeTokens(Right);
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I) {
    TORVExprToken* Argument = Token->GetArgument(I);
    Token->SetArgument(I, nullptr);
    FreeTokens(Argument);
  }
  Token->SetNumArguments(0);
}

// The visible select columns of a select clause, in order.
std::vector<TORVExprToken*> VisibleColumns(const TORVExprToken* Select) {
  // Hidden columns are left out because the user never wrote them. That makes the results of two
  // merged queries comparable index by index, whatever GROUP BY or ORDER BY added to either list.
  std::vector<TORVExprToken*> Result;
  for (int32_t I = 0; I < QueryCountOf(Select); ++I) {
    TORVExprToken* Column = Select->GetArgument(I);
    if (Column != nullptr && !Column->FHidden) Result.push_back(Column);
  }
  return Result;
}

}  // namespace

// ---------------------------------------------------------------------------
// The query

void TORVExprValidater::ValidateQuery(TORVExprToken* Query, bool IncludeTemporary) {
  // Dynamic parameters are declared in the order of the text although the
  // FROM clause is validated before the select list: the FROM clause's
  // declarations go in from P0 on, the select list's and INTO's in front
  // of them, and the later clauses' after both.
  TORVExprToken* Outer = GetOuterQueryToken(Query);
  // Without an outer query this one is the outermost. Parameters are kept on the outermost query
  // alone, so nested queries share one declaration list and one insertion position.
  if (Outer == nullptr) Outer = Query;
  TORVExprToken* Params = SlotOf(Outer, QueryParametersSlot);
  int32_t P0 = 0;
  if (Params != nullptr) {
    // -1 marks a position not yet set. A nested query finds the position its outer query has
    // reached and declares from there on.
    if (Params->FPosition == -1) Params->FPosition = 0;
    P0 = Params->FPosition;
  }

  // Any nested query that is neither merged nor a derived table gets an operator here. The IN
  // handling further down relies on it: an operator other than toNONE is how it recognises a
  // sub-query.
  if (Query->FUpperToken != nullptr && Query->FTokenOperator == toNONE && !IsQueryMerged(Query) &&
      Query->FUpperToken->FTokenOperator != toDERIVED)
    Query->FTokenOperator = toUNCORRELATED;

  TORVExprToken* From = SlotOf(Query, QueryFromSlot);
  if (From != nullptr) {
    if (From->GetNumArguments() == 0) ExpectedExpression(Query, u"table name");
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      TORVExprToken* Table = From->GetArgument(I);
      Table->FPosition = I;
      // The derived table's own query is validated first, so its select list has names and types
      // by the time the table is bound. It may use temporary tables whatever IncludeTemporary says
      // for this query.
      if (Table->FTokenOperator == toDERIVED) ValidateQuery(SlotOf(Table, TableRefQuerySlot), true);
      // Begins a catalog read that UnlockQuery ends with EndReadTokenCatalog. The two must stay
      // paired, also when validation stops part-way.
      BeginReadTokenCatalog(Table);
      BindReference(Table, ttTABLEREF, IncludeTemporary);
      TableFound(Table);
    }
    // Join conditions wait until every table is bound, because a condition may name a table that
    // stands later in the FROM clause.
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      TORVExprToken* Joins = SlotOf(From->GetArgument(I), TableRefJoinsSlot);
      TORVValueGuard<bool> Transform(FTransformBooleans, true);
      for (int32_t J = 0; J < QueryCountOf(Joins); ++J) {
        TORVExprToken* Join = Joins->GetArgument(J);
        Join->FPosition = J;
        if (Join->FTokenOperator == toCROSSJOIN || SlotOf(Join, JoinConditionSlot) == nullptr) continue;
        TORVExprToken* Condition = Join->GetArgument(JoinConditionSlot);
        ValidateNextToken(Condition);
        // The slot is read again so that the checks below work on the token it holds after
        // validation, not on a pointer taken before.
        Condition = Join->GetArgument(JoinConditionSlot);
        CheckBooleanTypes(Condition);
        // RemoveNots hands back the root of the rewritten condition, which need not be the token
        // passed in, so the result has to go back into the slot.
        Join->SetArgument(JoinConditionSlot, RemoveNots(Condition, false));
      }
    }
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      TORVExprToken* Table = From->GetArgument(I);
      CheckForDuplicateTableCorrelationName(Query, Table);
      if (!Table->FCorrelationName.empty() && !ValidIdentifier(Table->FCorrelationName))
        InvalidToken(Table, u"invalid correlation name");
    }
    for (int32_t I = From->GetNumArguments() - 1; I >= 0; --I) PushJoins(Query, From->GetArgument(I));
    // Only left outer joins remain; the tables are reordered as the joins
    // are turned around, so the joins are listed first.
    std::vector<TORVExprToken*> Joins;
    // The tables are taken forwards but each table's joins backwards. If the first table has joins
    // J1 and J2 and the second has J3, the list is J2, J1, J3.
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      const TORVExprToken* List = SlotOf(From->GetArgument(I), TableRefJoinsSlot);
      for (int32_t J = QueryCountOf(List) - 1; J >= 0; --J) Joins.push_back(List->GetArgument(J));
    }
    for (TORVExprToken* Join : Joins) {
      if (Join->FTokenOperator == toCROSSJOIN) continue;
      // Only right outer joins are turned here, but the positions are checked after every join
      // except cross joins. An impossible order is thus reported at the join where it first shows.
      if (Join->FTokenOperator == toRIGHTOUTERJOIN) FlipJoins(Query, toRIGHTOUTERJOIN, Join->FTargetToken, false);
      if (!ValidateTablePositions(Query))
        InvalidToken(SlotOf(Join, JoinConditionSlot) != nullptr ? Join->GetArgument(JoinConditionSlot) : Join,
                     u"this expression refers to a table or column that is not in scope yet");
    }
    // A table reached by two joins is reached through one of them turned
    // around; every flip removes a second join to a table, so the flips
    // end.
    int32_t JoinCount = static_cast<int32_t>(Joins.size());
    // FlipJoins can reorder the FROM clause, so the loop walks a copy of the table list. Walking
    // the clause itself could skip a table or visit one twice.
    std::vector<TORVExprToken*> TableOrder;
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) TableOrder.push_back(From->GetArgument(I));
    for (TORVExprToken* Table : TableOrder) {
      // Each pass turns at most one join and then searches the table's list afresh, since a flip
      // changes it. The bound allows one pass more than there are joins: with two joins, at most
      // three passes. The loop leaves early when no shared target is left or a flip fails.
      for (int32_t Flips = 0; Flips <= JoinCount; ++Flips) {
        const TORVExprToken* List = SlotOf(Table, TableRefJoinsSlot);
        TORVExprToken* Target = nullptr;
        for (int32_t J = 0; J < QueryCountOf(List) && Target == nullptr; ++J) {
          const TORVExprToken* Join = List->GetArgument(J);
          if (TargetOfJoin(Query, Join, Join->FTargetToken)) Target = Join->FTargetToken;
        }
        if (Target == nullptr || !FlipJoins(Query, toINNERJOIN, Target, false)) break;
      }
    }
    // Whatever the flips could not resolve is refused here. After this loop each joined table is
    // the target of a single join.
    for (int32_t I = 0; I < From->GetNumArguments(); ++I) {
      const TORVExprToken* List = SlotOf(From->GetArgument(I), TableRefJoinsSlot);
      for (int32_t J = 0; J < QueryCountOf(List); ++J) {
        const TORVExprToken* Join = List->GetArgument(J);
        if (TargetOfJoin(Query, Join, Join->FTargetToken))
          InvalidToken(Join->FTargetToken, u"this table is the target of multiple join conditions");
      }
    }
    // The positions given when the tables were bound are stale once the flips have moved tables,
    // so they are set again on the final order.
    SetTablePositions(Query, true);
  }
  // Example with P0 at 0: FROM declares two parameters, so FromParams is 2 and the position
  // returns to 0. One parameter in the select list goes in front of those two and moves the
  // position to 1. Adding FromParams after INTO gives 3, where WHERE continues. The final order is
  // that of the text.
  const int32_t FromParams = Params != nullptr ? Params->FPosition - P0 : 0;
  if (Params != nullptr) Params->FPosition = P0;

  TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  if (QueryCountOf(Select) == 0) ExpectedExpression(Select != nullptr ? Select : Query, u"column expression");
  // The index advances only past columns that are not stars. After a star is expanded the same
  // index is looked at again, so the columns that took its place are validated in turn.
  for (int32_t I = 0; I < Select->GetNumArguments();) {
    TORVExprToken* Column = Select->GetArgument(I);
    Column->FPosition = I;
    ValidateNextToken(SlotOf(Column, ItemExpressionSlot));
    TORVExprToken* Expression = SlotOf(Column, ItemExpressionSlot);
    // A query of several columns is a row value, which no result column
    // can hold: refused here, at its text, before a result table is built.
    if (Expression != nullptr && RowValueTokenType(Expression)) InvalidToken(Expression, u"row values not allowed");
    if (!IsStarColumn(Expression)) {
      // A length of 0 becomes 60, lengths from 1 to 1024 stay as they are, and 1025 turns the
      // column into a CLOB or BLOB with length 0. This must precede ValidateSelectColumn, which
      // copies the type to the column.
      if (Expression != nullptr && (Expression->FDataType == dtCharacter || Expression->FDataType == dtBytes)) {
        if (Expression->FLength == 0) {
          Expression->FLength = DefaultSelectColumnLength;
        } else if (Expression->FLength > MaxSelectColumnLength) {
          Expression->FSubType = Expression->FDataType == dtCharacter ? stClob : stBlob;
          Expression->FDataType = dtLargeObject;
          Expression->FLength = 0;
        }
      }
      ++I;
      continue;
    }
    if (From == nullptr) InvalidToken(Expression, u"FROM clause required for any column references");
    ExpandAllSelectColumns(Query, Expression->FSourceName.empty() ? nullptr : Expression->FSourceToken, I, Column);
  }
  // Columns are named only when all stars are expanded, so the numbering of repeated names works
  // on the complete list in its final order.
  for (int32_t I = 0; I < Select->GetNumArguments(); ++I) ValidateSelectColumn(Query, Select->GetArgument(I));
  TORVExprToken* GroupBy = SlotOf(Query, QueryGroupBySlot);
  // Run twice: now, and again once HAVING and ORDER BY have added hidden columns. SELECT SUM(A)
  // with HAVING B > 1 and no GROUP BY passes the first time. HAVING then adds a hidden column for
  // B, and the second run refuses it.
  auto CheckAggregates = [&]() {
    const TSelectAggregates Found = ScanSelectAggregates(Select);
    if (Found.HasColumns && From == nullptr)
      InvalidToken(Found.Column, u"FROM clause required for any column references");
    if (Found.HasAggregates && Found.HasColumns && GroupBy == nullptr)
      InvalidToken(Found.Column, u"GROUP BY clause required for any column references");
    return Found;
  };
  // Describes the list before any hidden column is added. The HAVING and IN checks below need this
  // state, not the extended list.
  const TSelectAggregates Listed = CheckAggregates();
  // A query of one column takes that column's type, so an enclosing expression can treat it as a
  // single value.
  if (Select->GetNumArguments() == 1) Query->AssignType(Select->GetArgument(0));

  if (TORVExprToken* Into = SlotOf(Query, QueryIntoSlot)) {
    // Reported at the first target: the list itself has no text to quote.
    if (Into->GetNumArguments() != Select->GetNumArguments())
      InvalidToken(SlotOf(Into, FirstItemSlot) != nullptr ? Into->GetArgument(0) : Into,
                   u"the number of SELECT column must match the number of INTO clause parameters");
    // The targets are validated as output parameters, and before FromParams is added back, so that
    // their declarations come after the select list's and ahead of the FROM clause's.
    TORVValueGuard<TORVTokenOperator> Direction(FParamOperator, toOUTPUT);
    for (int32_t I = 0; I < Into->GetNumArguments(); ++I) {
      TORVExprToken* Item = Into->GetArgument(I);
      ValidateNextToken(Item);
      CheckTokenType(Item, {ttDYNPARAMREF});
      if (Item->FSourceToken != nullptr) {
        // The type flows from the select column to the parameter's declaration and from there to
        // this reference, so both agree with the value that will be stored.
        Item->FSourceToken->AssignType(Select->GetArgument(I));
        Item->AssignType(Item->FSourceToken);
      }
    }
  }
  if (Params != nullptr) Params->FPosition += FromParams;

  if (TORVExprToken* Where = SlotOf(Query, QueryWhereSlot)) {
    TORVValueGuard<bool> Transform(FTransformBooleans, true);
    for (int32_t I = 0; I < Where->GetNumArguments(); ++I) {
      ValidateNextToken(Where->GetArgument(I));
      CheckBooleanTypes(Where->GetArgument(I));
      Where->SetArgument(I, RemoveNots(Where->GetArgument(I), false));
    }
  }
  if (SlotOf(Query, QueryWhereSlot) != nullptr) ReduceWhere(Query);
  ReduceJoins(Query);
  ConsolidateWhere(Query);

  // The ORDER BY of merged queries belongs to the first of them, yet its items are looked up in
  // this query's list too. Items that match are left unbound, because the first query binds them
  // to its own columns once its merged query is validated.
  if (IsQueryMerged(Query)) {
    TORVExprToken* First = GetMergeParentQueryToken(Query);
    TORVExprToken* OrderBy = SlotOf(First, QueryOrderBySlot);
    for (int32_t I = 0; I < QueryCountOf(OrderBy); ++I) {
      if (TORVExprToken* Item = SlotOf(OrderBy->GetArgument(I), ItemExpressionSlot))
        SetSelectColumnSourceToken(Query, Item, true, false, true);
    }
  }

  if (GroupBy != nullptr) {
    if (GroupBy->GetNumArguments() > MaxGroupByColumns)
      InvalidToken(SlotOf(GroupBy->GetArgument(0), ItemExpressionSlot),
                   FormatString(u"the maximum number of GROUP BY columns (%s) exceeded",
                                {IntToString(MaxGroupByColumns)}));
    for (int32_t I = 0; I < GroupBy->GetNumArguments(); ++I) {
      TORVExprToken* Item = GroupBy->GetArgument(I);
      ValidateColumnOptions(Item);
      TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
      if (Expression == nullptr) continue;
      // Must come before the binding below, which turns the expression into a childless reference
      // where an aggregate could no longer be seen.
      if (ContainsAggregates(Expression))
        InvalidToken(Expression, u"aggregate functions not allowed in the GROUP BY clause");
      SetSelectColumnSourceToken(Query, Expression, false, false, true);
    }
  }

  if (TORVExprToken* Having = SlotOf(Query, QueryHavingSlot)) {
    if (!Listed.HasAggregates && Listed.HasColumns && GroupBy == nullptr)
      InvalidToken(Having, u"GROUP BY clause required for any column references");
    // Aggregates, columns and sub-queries are turned into references to select columns before the
    // condition is validated. In HAVING SUM(A) > 10 the comparison then reads a column computed
    // per group and never evaluates SUM itself. Both flags are set because the whole clause works
    // on groups.
    ReduceSelectColumn(Query, Having, true, true);
    ValidateNextToken(Having);
    CheckBooleanTypes(Having);
  }

  if (TORVExprToken* Merged = SlotOf(Query, QueryMergedQuerySlot)) {
    // Validates the rest of the chain too, as a merged query may have a merged query of its own.
    // It has to finish before the column comparison, which needs the types of both lists.
    ValidateQuery(Merged, true);
    TORVExprToken* MergedSelect = SlotOf(Merged, QuerySelectSlot);
    if (GetSelectColumnCount(MergedSelect) != GetSelectColumnCount(Select))
      InvalidToken(SlotOf(MergedSelect, FirstItemSlot) != nullptr ? MergedSelect->GetArgument(0) : Merged,
                   u"column counts do not match");
    const TORVExprToken* MergeWord = SlotOf(Merged, QueryMergeWordSlot);
    const TORVTokenOperator Merge = MergeWord != nullptr ? MergeWord->FTokenOperator : toNONE;
    // These three words require whole rows to be compared, which large objects do not allow. Under
    // any other merge word a large object column passes this step.
    const bool Distinct = Merge == toUNION || Merge == toEXCEPT || Merge == toINTERSECT;
    // The column count check above is what allows Theirs to be indexed with Mine's index.
    const std::vector<TORVExprToken*> Mine = VisibleColumns(Select);
    const std::vector<TORVExprToken*> Theirs = VisibleColumns(MergedSelect);
    for (size_t I = 0; I < Mine.size(); ++I) {
      CheckArgumentTypes(Theirs[I], Mine[I]);
      if (Distinct) {
        CheckNonBlobTypes(Theirs[I]);
        CheckNonBlobTypes(Mine[I]);
      }
      CheckTypePromotion(Mine[I], Theirs[I]);
      if (Select->FTokenOperator == toDISTINCT) CheckNonBlobTypes(Mine[I]);
    }
  }

  TORVExprToken* OrderBy = SlotOf(Query, QueryOrderBySlot);
  const TORVExprToken* Parent = Query->FUpperToken;
  // A list of aggregates alone, as in IN (SELECT MAX(A) FROM T), gets no added order. Without
  // GROUP BY it yields a single row, and the ORDER BY check below would refuse the clause.
  if (Query->FTokenOperator != toNONE && Parent != nullptr &&
      (Parent->FTokenOperator == toIN || Parent->FTokenOperator == toNOTIN) && OrderBy == nullptr &&
      (!Listed.HasAggregates || Listed.HasColumns)) {
    // An IN list read from a sub-query is searched in order. The order is
    // hidden: built text leaves it out, as the user did.
    OrderBy = new TORVExprToken();
    OrderBy->FTokenType = ttCLAUSE;
    OrderBy->FHidden = true;
    Query->SetArgument(QueryOrderBySlot, OrderBy);
    for (TORVExprToken* Column : VisibleColumns(Select)) {
      auto* Item = new TORVExprToken();
      Item->FTokenType = ttSELECTCOLUMNREF;
      Item->AssignPos(Column);
      OrderBy->AddArgument(Item);
      // The reference carries only the column's correlation name. Names in a select list are
      // unique by now, so the lookup by name in the ORDER BY step finds exactly this column.
      auto* Ref = new TORVExprToken();
      Ref->FTokenType = ttCOLUMNREF;
      Ref->FName = Column->FCorrelationName;
      Ref->AssignPos(Column);
      Item->AddArgument(Ref);
      Item->AddArgument(nullptr);
      Item->AddArgument(nullptr);
      Ref->AddArgument(nullptr);
      Ref->AddArgument(nullptr);
    }
  }
  if (QueryCountOf(OrderBy) > 0) {
    // The list is scanned again because HAVING may have added plain columns since Listed was
    // taken.
    const TSelectAggregates Found = ScanSelectAggregates(Select);
    if (Found.HasAggregates && !Found.HasColumns && GroupBy == nullptr)
      InvalidToken(SlotOf(OrderBy->GetArgument(0), ItemExpressionSlot), u"ORDER BY clause not allowed");
    if (OrderBy->GetNumArguments() > MaxOrderByColumns)
      InvalidToken(SlotOf(OrderBy->GetArgument(0), ItemExpressionSlot),
                   FormatString(u"the maximum number of ORDER BY columns (%s) exceeded",
                                {IntToString(MaxOrderByColumns)}));
    for (int32_t I = 0; I < OrderBy->GetNumArguments(); ++I) {
      TORVExprToken* Item = OrderBy->GetArgument(I);
      ValidateColumnOptions(Item);
      // Binds the item to a select column with the same name or expression, or to a new hidden
      // one. Sorting can then work on select columns alone, even for a value the user did not
      // select.
      if (TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot)) SetSelectColumnSourceToken(Query, Expression, false, false, true);
    }
  }

  CheckAggregates();
  // The count is read on each pass because reducing can append hidden columns, which the same loop
  // then reaches. Only expressions with aggregates have their columns bound. In SUM(A) + B both
  // parts become references, while a plain column B stays as it is; bound by name, it would match
  // its own column and refer to itself.
  for (int32_t I = 0; I < Select->GetNumArguments(); ++I) {
    TORVExprToken* Expression = SlotOf(Select->GetArgument(I), ItemExpressionSlot);
    const bool Aggregates = ContainsAggregates(Expression);
    ReduceSelectColumn(Query, Expression, Aggregates, Aggregates);
  }

  for (int32_t I = QueryExtensionSlot; I < Query->GetNumArguments(); ++I) {
    TORVExprToken* Clause = Query->GetArgument(I);
    if (Clause == nullptr) continue;
    if (Clause->FTokenOperator == toJOININDEXTHRESHHOLD) {
      TORVExprToken* Value = SlotOf(Clause, ClauseValueSlot);
      if (Value == nullptr) continue;
      ValidateNextToken(Value);
      CheckTokenType(Value, {ttCONST});
      CheckIntegerTypes(Value);
    } else if (Clause->FTokenOperator == toRANGE) {
      // Either bound may be missing. Each one given must be an integer constant or a parameter.
      for (int32_t B = 0; B < 2; ++B) {
        TORVExprToken* Bound = SlotOf(Clause, B);
        if (Bound == nullptr) continue;
        ValidateNextToken(Bound);
        CheckTokenType(Bound, {ttCONST, ttDYNPARAMREF});
        // A parameter has no literal to take a type from, so it is made an integer before the
        // integer check looks at it.
        if (Bound->FTokenType == ttDYNPARAMREF) SetDynamicParamType(Bound, dtInteger, stNone);
        CheckIntegerTypes(Bound);
      }
    }
  }
}

// The counterpart of ValidateQuery: it ends the catalog reads begun there, walking the same
// clauses and going into derived tables and merged queries. Missing queries, clauses and items are
// passed over, so it also serves a query whose validation stopped early.
void TORVExprValidater::UnlockQuery(TORVExprToken* Query) {
  if (Query == nullptr) return;
  const TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  for (int32_t I = 0; I < QueryCountOf(Select); ++I) UnlockNextToken(SlotOf(Select->GetArgument(I), ItemExpressionSlot));
  const TORVExprToken* From = SlotOf(Query, QueryFromSlot);
  for (int32_t I = 0; I < QueryCountOf(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    const TORVExprToken* Conditions = SlotOf(Table, TableRefConditionsSlot);
    for (int32_t C = 0; C < QueryCountOf(Conditions); ++C) UnlockNextToken(Conditions->GetArgument(C));
    const TORVExprToken* Joins = SlotOf(Table, TableRefJoinsSlot);
    for (int32_t J = 0; J < QueryCountOf(Joins); ++J) {
      const TORVExprToken* Join = Joins->GetArgument(J);
      for (int32_t C = 0; C < QueryCountOf(Join); ++C) UnlockNextToken(Join->GetArgument(C));
    }
    if (Table->FTokenOperator == toDERIVED) UnlockQuery(SlotOf(Table, TableRefQuerySlot));
    EndReadTokenCatalog(Table);
  }
  const TORVExprToken* Where = SlotOf(Query, QueryWhereSlot);
  for (int32_t I = 0; I < QueryCountOf(Where); ++I) UnlockNextToken(Where->GetArgument(I));
  // A validation that failed part-way may have left validated expressions
  // in the clauses that are bound to select columns only later.
  for (int32_t Slot : {QueryGroupBySlot, QueryOrderBySlot}) {
    const TORVExprToken* Items = SlotOf(Query, Slot);
    for (int32_t I = 0; I < QueryCountOf(Items); ++I) UnlockNextToken(SlotOf(Items->GetArgument(I), ItemExpressionSlot));
  }
  UnlockNextToken(SlotOf(Query, QueryHavingSlot));
  UnlockQuery(SlotOf(Query, QueryMergedQuerySlot));
}

// Compares Table only with those in front of it, so of two equal names the later is reported.
// "Orders, Orders" is refused while "Orders, Orders AS O2" is accepted, since the correlation name
// replaces the table name.
void TORVExprValidater::CheckForDuplicateTableCorrelationName(TORVExprToken* Query, TORVExprToken* Table) {
  const TORVExprToken* From = SlotOf(Query, QueryFromSlot);
  const TORVString& Name = EffectiveTableName(Table);
  for (int32_t I = 0; I < QueryCountOf(From) && From->GetArgument(I) != Table; ++I) {
    if (SameString(EffectiveTableName(From->GetArgument(I)), Name))
      InvalidToken(Table, u"duplicate table or table correlation name found");
  }
}

// ---------------------------------------------------------------------------
// Select columns

void TORVExprValidater::AssignSelectColumnCorrelationName(TORVExprToken* Column) {
  if (Column->FCorrelationName.empty()) Column->FCorrelationName = DefaultSelectColumnName(SlotOf(Column, ItemExpressionSlot));
  const TORVExprToken* Select = Column->FUpperToken;
  const int32_t Count = QueryCountOf(Select);
  // Base keeps the unnumbered name so that suffixes do not pile up. Three SUM(A) columns become
  // "SUM of A", "SUM of A1" and "SUM of A2", not "SUM of A12". Names the user gave twice are
  // numbered in the same way.
  const TORVString Base = Column->FCorrelationName;
  // Each column is checked against every column before it, so the names of
  // other lengths are passed over before the case-insensitive comparison.
  auto Taken = [&](const TORVString& Name) {
    if (SameString(Name, RowIDColumnName)) return true;
    // A different length rules out a match only if neither name ends in a blank. "Total" and
    // "Total " therefore still reach SameString.
    const bool NameEndsInBlank = !Name.empty() && Name.back() == u' ';
    for (int32_t I = 0; I < Count; ++I) {
      const TORVExprToken* Other = Select->GetArgument(I);
      if (Other == Column) break;
      const TORVString& OtherName = Other->FCorrelationName;
      if (OtherName.size() != Name.size() && !NameEndsInBlank && (OtherName.empty() || OtherName.back() != u' '))
        continue;
      if (SameString(OtherName, Name)) return true;
    }
    return false;
  };
  for (int32_t Counter = 1; Taken(Column->FCorrelationName); ++Counter)
    Column->FCorrelationName = Base + IntToString(Counter);
  if (!ValidIdentifier(Column->FCorrelationName)) InvalidToken(Column, u"invalid correlation name");
}

// Expects an expression that is already validated. Its type is copied to the column last, so the
// column also carries what the null constant check and the earlier length rules made of it.
void TORVExprValidater::ValidateSelectColumn(TORVExprToken* Query, TORVExprToken* Column) {
  AssignSelectColumnCorrelationName(Column);
  TORVExprToken* Expression = SlotOf(Column, ItemExpressionSlot);
  if (Expression == nullptr) return;
  CheckNullConstantTokenType(Expression);
  const TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  if (Select != nullptr && Select->FTokenOperator == toDISTINCT) CheckNonBlobTypes(Expression);
  Column->AssignType(Expression);
  Column->AssignPos(Expression);
}

// Appends a hidden column at the end, so the positions of existing columns do not shift. The
// column holds a copy, because the caller afterwards empties Expression and makes it a reference.
// It must be in the select list before ValidateSelectColumn runs, as the naming reaches the list
// through the column's parent.
TORVExprToken* TORVExprValidater::AddSelectColumn(TORVExprToken* Query, TORVExprToken* Expression) {
  TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  auto* Column = new TORVExprToken();
  Column->FTokenType = ttSELECTCOLUMN;
  Column->FHidden = true;
  Column->FPosition = Select->GetNumArguments();
  Column->AssignPos(Expression);
  Select->AddArgument(Column);
  Column->AddArgument(CopyTokens(Expression));
  ValidateNextToken(Column->GetArgument(0));
  ValidateSelectColumn(Query, Column);
  return Column;
}

// Looks for a column in three steps: by correlation name, then by equal expression, and finally by
// adding a hidden column. ByName enables the first step and the validation of Expression; callers
// that have an aggregate or a sub-query switch it off.
void TORVExprValidater::SetSelectColumnSourceToken(TORVExprToken* Query, TORVExprToken* Expression, bool OnlyFind,
                                                   bool NoBlobCheck, bool ByName) {
  TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  // Only an unqualified name can mean a select column. With SUM(Amount) AS Total in the list,
  // ORDER BY Total binds here, ahead of any table column called Total, whereas T.Total goes on to
  // the comparison of expressions.
  if (ByName && Expression->FTokenType == ttCOLUMNREF && Expression->FSourceName.empty()) {
    for (int32_t I = 0; I < QueryCountOf(Select); ++I) {
      TORVExprToken* Column = Select->GetArgument(I);
      if (!SameString(Column->FCorrelationName, Expression->FName)) continue;
      if (!OnlyFind) AssignSelectColumnSourceToken(Expression, Column, NoBlobCheck);
      return;
    }
  }
  // Validated once: a second validation would declare its dynamic
  // parameters again and begin its catalog reads twice.
  if (ByName) ValidateNextToken(Expression);
  for (int32_t I = 0; I < QueryCountOf(Select); ++I) {
    TORVExprToken* Column = Select->GetArgument(I);
    if (!CompareSelectExpression(Expression, SlotOf(Column, ItemExpressionSlot))) continue;
    if (!OnlyFind) AssignSelectColumnSourceToken(Expression, Column, NoBlobCheck);
    return;
  }
  // AddSelectColumn runs first, as the argument, and copies the expression while it is whole; only
  // then does the assignment free its children.
  AssignSelectColumnSourceToken(Expression, AddSelectColumn(Query, Expression), NoBlobCheck);
}

// The token is changed in place, so its parent keeps a valid pointer and needs no update. Column
// is referred to but not owned, and must live as long as the reference does.
void TORVExprValidater::AssignSelectColumnSourceToken(TORVExprToken* Expression, TORVExprToken* Column,
                                                      bool NoBlobCheck) {
  // What the expression held may have begun catalog reads (a sub-query on
  // another database); they end before it is freed.
  UnlockNextToken(Expression);
  FreeChildren(Expression);
  Expression->FTokenType = ttSELECTCOLUMNREF;
  Expression->FTokenOperator = toNONE;
  Expression->FTokenConstant.clear();
  Expression->FSourceName.clear();
  Expression->FSourceToken = Column;
  Expression->AssignType(Column);
  if (!NoBlobCheck) CheckNonBlobTypes(Expression);
}

// Compares structure, not meaning: A + B and B + A are different. A false answer costs only an
// extra hidden column, but a wrong true would bind an expression to another one's values.
bool TORVExprValidater::CompareSelectExpression(const TORVExprToken* A, const TORVExprToken* B) {
  if (A == nullptr || B == nullptr || A->FTokenType != B->FTokenType || A->FTokenOperator != B->FTokenOperator)
    return false;
  switch (A->FTokenType) {
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttPARAMREF:
    case ttDYNPARAMREF:
    case ttSELECTCOLUMNREF:
    case ttVARIABLEREF:
      return A->FSourceToken == B->FSourceToken;
    case ttCOLUMNREF:
    case ttROWCOLUMNREF:
      return A->FSourceToken == B->FSourceToken && SameString(A->FName, B->FName);
    case ttCONST:
      return SameString(A->FTokenConstant, B->FTokenConstant);
    case ttBINARY:
      return CompareSelectExpression(A->GetLeftToken(), B->GetLeftToken()) &&
             CompareSelectExpression(A->GetRightToken(), B->GetRightToken());
    case ttUNARY:
      return CompareSelectExpression(A->GetLeftToken(), B->GetLeftToken());
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      // Built-in functions are told apart by their operator. User-defined ones all share toUDF, so
      // their names must be compared as well.
      if (A->FTokenOperator == toUDF && !SameString(A->FName, B->FName)) return false;
      if (A->GetNumArguments() != B->GetNumArguments()) return false;
      for (int32_t I = 0; I < A->GetNumArguments(); ++I) {
        if (A->GetArgument(I) != nullptr && !CompareSelectExpression(A->GetArgument(I), B->GetArgument(I)))
          return false;
      }
      return true;
    case ttQUERY:
      // Sub-queries are never treated as equal, so each one that is bound gets a column of its
      // own.
      return false;
    default:
      return true;
  }
}

// Walks an expression and moves out what must be computed per row or group. Aggregates are always
// handled; InAggregate adds sub-queries and BindColumns adds plain columns. It does not descend
// into an aggregate's argument, so the A in SUM(A) still reads the table.
void TORVExprValidater::ReduceSelectColumn(TORVExprToken* Query, TORVExprToken* Expression, bool InAggregate,
                                           bool BindColumns) {
  if (Expression == nullptr) return;
  switch (Expression->FTokenType) {
    case ttBINARY:
    case ttUNARY:
      ReduceSelectColumn(Query, Expression->GetLeftToken(), InAggregate, BindColumns);
      ReduceSelectColumn(Query, Expression->GetRightToken(), InAggregate, BindColumns);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (int32_t I = 0; I < Expression->GetNumArguments(); ++I)
        ReduceSelectColumn(Query, Expression->GetArgument(I), InAggregate, BindColumns);
      return;
    case ttCOLUMNREF:
      if (BindColumns) SetSelectColumnSourceToken(Query, Expression, false, true, true);
      return;
    case ttQUERY:
      if (InAggregate) SetSelectColumnSourceToken(Query, Expression, false, true, false);
      return;
    case ttFUNCREF:
      break;
    default:
      return;
  }
  if (!IsAggregateOperator(Expression->FTokenOperator)) {
    for (int32_t I = 0; I < Expression->GetNumArguments(); ++I)
      ReduceSelectColumn(Query, Expression->GetArgument(I), InAggregate, BindColumns);
    return;
  }
  if (ContainsAggregates(SlotOf(Expression, AggregateArgumentSlot)))
    InvalidToken(Expression, u"nested aggregate functions not allowed");
  const TORVExprToken* Parent = Expression->FUpperToken;
  // An aggregate that is only part of an expression, as in SUM(A) + 1, gets a select column and
  // leaves a reference behind. One directly below a select column already is that column's value
  // and stays where it is.
  if (Parent == nullptr || Parent->FTokenType != ttSELECTCOLUMN) {
    SetSelectColumnSourceToken(Query, Expression, false, true, false);
    return;
  }
  // The supporting aggregates of AVG, RUNSUM and STDDEV, each a hidden
  // column of its own.
  std::vector<TORVTokenOperator> Supports;
  switch (Expression->FTokenOperator) {
    case toAVG:
      Supports = {toSUM, toCOUNT};
      break;
    case toRUNSUM:
      Supports = {toSUM};
      break;
    case toSTDDEV:
      Supports = {toSUM, toSUMSQUARE, toCOUNT};
      break;
    default:
      return;
  }
  // The argument count is the mark of work done. AVG(A) starts with one argument and ends with
  // three, the added two referring to its sum and count columns, so a second visit adds nothing.
  if (Expression->GetNumArguments() != 1) return;  // already supported
  std::vector<TORVExprToken*> Copies;
  for (TORVTokenOperator Support : Supports) {
    TORVExprToken* Copy = CopyTokens(Expression);
    Copy->FTokenOperator = Support;
    Expression->AddArgument(Copy);
    Copies.push_back(Copy);
  }
  for (TORVExprToken* Copy : Copies) SetSelectColumnSourceToken(Query, Copy, false, true, false);
}

}  // namespace orv
