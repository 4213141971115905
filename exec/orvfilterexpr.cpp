/*
 * Parses, validates, binds and plans the condition that filters a cursor's rows. Parsing and
 * validation borrow the parser and validater of the catalog's configuration and raise an error
 * when there is none. Column names are bound to the cursor's own table or, for computed and
 * generated columns, to its result. SetOptimization then marks a condition with the index that can
 * serve it and, under cost optimisation, with a row count and a cost taken from that index's
 * navigator. Optimize passes the root's result to the owning filter, and PlanHoldsForAnyKey tells
 * whether that plan rests on a unique key alone.
 */
#include "exec/orvfilterexpr.h"

#include "catalog/orvcatalogobject.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvtable.h"
#include "core/orvtypefunc.h"
#include "catalog/orvindexes.h"
#include "core/orvvalue.h"
#include "core/orvwords.h"
#include "exec/orvfilternav.h"
#include "exec/orvtablecursor.h"
#include "storage/orvindexmgr.h"
#include "exec/orvrowfilter.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"

namespace orv {

TORVFilterExpr::TORVFilterExpr(TORVExprFilter* OwnerFilter)
    : TORVCatalogExpr(OwnerFilter->GetCursor()->GetTable()), FFilter(OwnerFilter) {
  SetCatalog(CatalogOf(OwnerFilter->GetCursor()->GetTable()));
}

TORVFilterExpr::~TORVFilterExpr() {
  // The unbinding of this class runs before the base frees the tree.
  Clear();
}

TORVVirtualTable* TORVFilterExpr::DefaultTable() { return FFilter->GetCursor()->GetTable(); }

// Names may be qualified by schema and table, and CONTAINS is accepted. The configuration is
// tested after ResetCatalog and before use, as the parser is reached through it.
TORVExprToken* TORVFilterExpr::Parse() {
  ResetCatalog();
  if (Config() == nullptr) ExpressionError(u"The catalog was not read properly", 0, 0);
  return ParseExprWithOptions(*Config()->GetParser(), *this,
                              {poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains});
}

// Requires the whole expression to be boolean, since its result decides whether a row is kept.
void TORVFilterExpr::Validate() {
  ResetCatalog();
  if (Config() == nullptr) ExpressionError(u"The catalog was not read properly", 0, 0);
  TORVExprValidater& Validater = *Config()->GetValidater();
  Validater.Initialize(this);
  Validater.SetRequiredDataType(dtBoolean);
  Validater.SetRequiredSubType(0);
  // The validater belongs to the configuration and not to this filter, so the flag must not stay
  // on after this call. Both lambdas below turn it off, and the second also releases the locks.
  Validater.SetTransformBooleans(true);
  RunValidation(
      [&Validater] {
        Validater.Validate();
        Validater.SetTransformBooleans(false);
      },
      [this, &Validater] {
        Validater.SetTransformBooleans(false);
        Unlock();
      });
}

void TORVFilterExpr::ExpressionChanged() {
  // A filter's text is no part of the catalog: only the compiled state
  // goes.
  TORVCompiledExpr::ExpressionChanged();
}

void TORVFilterExpr::DefaultTableName(TORVExprToken* /*Token*/, TORVString& Name) {
  GetRowTableName(Name);
}

// Gives an empty name when the cursor has no table.
void TORVFilterExpr::GetRowTableName(TORVString& Name) {
  TORVVirtualTable* Table = FFilter->GetCursor()->GetTable();
  Name = Table != nullptr ? Table->GetName() : TORVString();
}

int32_t TORVFilterExpr::GetRowSize() { return FFilter->GetCursor()->GetTableManager()->GetRowSize(); }

int32_t TORVFilterExpr::GetRowCount() { return FFilter->GetCursor()->GetTableManager()->GetRowCount(); }

// A column is looked for in the table first, then among the cursor's shown columns, so a table
// column wins when both have the name. Other kinds of reference go to the base class.
void TORVFilterExpr::BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) {
  if (ReferenceType != ttCOLUMNREF) {
    TORVCatalogExpr::BindReference(Token, ReferenceType, IncludeTemporary);
    return;
  }
  AtToken(Token, [&] {
    TORVColumns& Columns = FFilter->GetCursor()->GetTableManager()->GetColumns();
    auto* Column = static_cast<TORVColumn*>(Columns.FindByName(Token->FName, false));
    // A query result's computed or generated column is the cursor's own,
    // known by the name the result shows; the scan gives it its value.
    if (Column == nullptr)
      if (auto* Shown = static_cast<TORVCursorColumn*>(
              FFilter->GetCursor()->GetCursorColumns()->FindByName(Token->FName, false));
          Shown != nullptr && Shown->GetSourceColumn() != nullptr &&
          (Shown->GetSourceColumn()->GetComputed() || Shown->GetSourceColumn()->GetGenerated()))
        Column = Shown->GetSourceColumn();
    // Reached with no column for an unknown name, and also for a shown name whose source is a
    // plain column. The result is dereferenced unchecked, so this lookup, made with true, is
    // relied on to raise rather than return null.
    if (Column == nullptr) Column = static_cast<TORVColumn*>(Columns.FindByName(Token->FName, true));
    BindColumnToToken(Token, *Column);
  });
}

void TORVFilterExpr::UnbindReference(TORVExprToken* Token) {
  // Columns are bound to the cursor's table, which holds no lock for them.
  if (Token->FTokenType != ttCOLUMNREF) TORVCatalogExpr::UnbindReference(Token);
}

namespace {

bool ComparisonOperator(TORVTokenOperator Operator) {
  return Operator == toEQ || Operator == toGE || Operator == toGT || Operator == toLE || Operator == toLT ||
         Operator == toNE;
}

// Accepts one column or a row value made up only of columns: A and (A, B) pass, while (A, 5) and
// an empty row value do not.
bool OnlyColumns(TORVExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->FTokenType == ttCOLUMNREF) return true;
  if (Token->FTokenType != ttROWVALUE || Token->GetNumArguments() == 0) return false;
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
    if (Token->GetArgument(I) == nullptr || Token->GetArgument(I)->FTokenType != ttCOLUMNREF) return false;
  return true;
}

// Searches both operands and all arguments at any depth. A false result lets SetOptimization
// evaluate the token without a current row.
bool HasColumnReference(TORVExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->FTokenType == ttCOLUMNREF) return true;
  if (HasColumnReference(Token->GetLeftToken()) || HasColumnReference(Token->GetRightToken())) return true;
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
    if (HasColumnReference(Token->GetArgument(I))) return true;
  return false;
}

}  // namespace

// Plans one condition in one of two ways. Without cost optimisation it only records the index and
// makes it the index manager's current one; with it, the compared values are evaluated first,
// because the navigator counts rows from them. A condition of a shape not handled here is left as
// it was.
void TORVFilterExpr::SetOptimization(TORVExprToken* Token) {
  const TORVTokenOperator Operator = Token->FTokenOperator;
  TORVString TableName;
  GetRowTableName(TableName);
  // The index that serves Column, recorded on the token; a hint naming the
  // column when none does.
  auto UseIndex = [&](int32_t Number, TORVExprToken* Column) -> TORVFilterIndexNavigator* {
    if (Number < 0) {
      Token->FOptimizeNumber = -1;
      Token->FOptimizeHintName = Build(Column, false, false, false);
      return nullptr;
    }
    Token->FOptimizeNumber = Number;
    Token->FOptimizeType = otFull;
    // In place: a prepared statement's token keeps the name's room between
    // executions.
    Token->FOptimizeName.assign(TableName)
        .append(u".")
        .append(FFilter->GetCursor()->GetTableManager()->GetIndexes().GetIndex(Number)->GetName());
    // Only a count reads the navigator here: without one, the index
    // manager serves the index as a navigator's making would have it, and
    // the navigator waits for a walk that wants it (a join's seek by a
    // unique key needs none, TORVExprFilter::UniqueEqualRow).
    if (!FCostOptimization) {
      if (TORVIndexManager* Indexes = FFilter->GetCursor()->GetTableManager()->IndexManager())
        Indexes->SetIndexNumber(Number);
      return nullptr;
    }
    return FFilter->GetIndexNavigator(Number);
  };
  auto Counted = [&](TORVFilterIndexNavigator* Navigator, int32_t Count) {
    Token->FOptimizeCount = Count;
    Token->FOptimizeCost = Navigator->GetIndexManager()->GetCostForCount(Count);
  };
  // Callers pass 1 to skip argument 0, the column, which has no value until a row is read.
  auto EvaluateArguments = [&](int32_t First) {
    for (int32_t I = First; I < Token->GetNumArguments(); ++I) FFilter->EvaluateValue(Token->GetArgument(I));
  };
  if (!HasColumnReference(Token)) {
    FFilter->EvaluateValue(Token);
    // A null result is not taken as false here, and the null test has to come before the value is
    // read as a boolean.
    const bool False = Token->FValue != nullptr && !Token->FValue->GetNull() && !Token->FValue->GetAsBoolean();
    TORVExprToken* Upper = Token->FUpperToken;
    // Only a false constant directly under an AND is marked: in 1 = 0 AND Name = 'x' the first
    // part gets count 0 and cost 0. A true or null constant, or a false one under an OR, keeps its
    // marks unchanged.
    if (False && Upper != nullptr && Upper->FTokenType == ttBINARY && Upper->FTokenOperator == toAND) {
      // The optimiser puts it first, and the AND ends there at once.
      Token->FOptimizeType = otNone;
      Token->FOptimizeName.clear();
      Token->FOptimizeHintName.clear();
      Token->FOptimizeNumber = -1;
      if (FCostOptimization) {
        Token->FOptimizeCount = 0;
        Token->FOptimizeCost = 0;
      }
    }
    return;
  }
  if (Token->FTokenType == ttBINARY && ComparisonOperator(Operator)) {
    TORVExprToken* Left = Token->GetLeftToken();
    TORVExprToken* Right = Token->GetRightToken();
    // The column has to stand on the left: ID = 5 can use an index here, 5 = ID cannot. A subquery
    // on the right is left alone and is not evaluated.
    if (!OnlyColumns(Left) || (Right != nullptr && Right->FTokenType == ttQUERY)) return;
    TORVFilterIndexNavigator* Navigator = UseIndex(FFilter->GetIndexNumberForToken(Left), Left);
    if (Navigator != nullptr && FCostOptimization) {
      FFilter->EvaluateValue(Right);
      // The unique-key count is tried only when this comparison is the whole filter and the counts
      // go unread. ID = 7 alone qualifies; in ID = 7 AND Qty = 1 the root is the AND, so the
      // comparison is counted in the usual way. A negative result means the shortcut does not
      // apply.
      const int32_t Unique =
          FCountsUnread && Token == FTokens ? Navigator->CountUniqueEqual(Token, GetRowCount() > 0) : -1;
      // Remembered by token so that PlanHoldsForAnyKey can tell whether the plan still belongs to
      // the current tree.
      if (Unique >= 0) FAnyKeyPlanRoot = Token;
      Counted(Navigator, Unique >= 0 ? Unique : Navigator->CountOptimized(Token));
    }
    return;
  }
  if (Token->FTokenType != ttEXTBINARY || Token->GetNumArguments() == 0) return;
  TORVExprToken* Column = Token->GetArgument(0);
  if (!OnlyColumns(Column)) return;
  switch (Operator) {
    case toBETWEEN:
    case toNOTBETWEEN:
    case toISNULL:
    case toISNOTNULL: {
      TORVFilterIndexNavigator* Navigator = UseIndex(FFilter->GetIndexNumberForToken(Column), Column);
      if (Navigator != nullptr && FCostOptimization) {
        EvaluateArguments(1);
        Counted(Navigator, Navigator->CountOptimized(Token));
      }
      return;
    }
    case toIN:
    case toNOTIN: {
      // A subquery as the list gets no index and is not evaluated.
      if (Token->GetNumArguments() > 1 && Token->GetArgument(1) != nullptr &&
          Token->GetArgument(1)->FTokenType == ttQUERY)
        return;
      TORVFilterIndexNavigator* Navigator = UseIndex(FFilter->GetIndexNumberForToken(Column), Column);
      if (Navigator != nullptr && FCostOptimization) {
        EvaluateArguments(1);
        // NOT IN records the same index as IN but is counted as an unoptimised walk.
        Counted(Navigator, Operator == toIN ? Navigator->CountOptimized(Token) : Navigator->CountUnoptimized(Token));
      }
      return;
    }
    case toLIKE:
    case toNOTLIKE: {
      TORVFilterIndexNavigator* Navigator = UseIndex(FFilter->GetIndexNumberForToken(Column), Column);
      if (Navigator != nullptr && FCostOptimization) {
        EvaluateArguments(1);
        // The prefix walk serves a pattern of literal text with only
        // trailing wildcards, over a collation without locale; each walk
        // checks the pattern it is given again.
        if (TORVFilterIndexNavigator::PrefixLikePattern(Token)) {
          // FTokenID records which walk the count was made for: 1 for the prefix walk, 0 for the
          // unoptimised one. The CONTAINS branch below sets it the same way.
          Token->FTokenID = 1;
          Token->FPartialLength = 0;
          Counted(Navigator, Navigator->CountOptimized(Token));
        } else {
          Token->FTokenID = 0;
          Counted(Navigator, Navigator->CountUnoptimized(Token));
        }
      }
      return;
    }
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: {
      // Word searches need a text index, so the number comes from a separate lookup; the ordinary
      // index on the same column is not considered.
      const int32_t Number = FFilter->GetTextIndexNumberForToken(Column);
      TORVFilterIndexNavigator* Navigator = UseIndex(Number, Column);
      if (Navigator != nullptr && FCostOptimization) {
        EvaluateArguments(1);
        // The words are split for this index number. Number cannot be negative here, as UseIndex
        // would have returned null.
        const std::unique_ptr<TORVWordList> Words = FFilter->SearchWordList(Token, Number);
        int32_t Count = 0;
        if (Navigator->PrefixContainsWords(*Words)) {
          Token->FTokenID = 1;
          Count = Navigator->CountOptimizedContains(Token, *Words);
        } else {
          Token->FTokenID = 0;
          Count = Navigator->CountUnoptimized(Token);
        }
        Counted(Navigator, Count);
        // The negated forms also pay for the rows: a count of 200 with rows of 300 bytes adds
        // 60,000. The cast comes before the multiplication, which could overflow 32 bits on a
        // large table.
        if (Operator == toNOTCONTAINS || Operator == toNOTCONTAINSANY)
          Token->FOptimizeCost += static_cast<int64_t>(Count) * GetRowSize();
      }
      return;
    }
    default:
      return;
  }
}

// The remembered root is dropped first, so that a token from an earlier plan or tree cannot pass
// for the current one. A filter without tokens reports otNone.
void TORVFilterExpr::Optimize() {
  FAnyKeyPlanRoot = nullptr;
  TORVCatalogExpr::Optimize();
  FFilter->SetOptimizeType(FTokens != nullptr ? FTokens->FOptimizeType : otNone);
}

// True when the plan was made for a single unique-key comparison, so another key value can be used
// without planning again. Matching a non-null FAnyKeyPlanRoot with FTokens also shows that FTokens
// is not null before it is read.
bool TORVFilterExpr::PlanHoldsForAnyKey() const {
  return FAnyKeyPlanRoot != nullptr && FAnyKeyPlanRoot == FTokens && FCountsUnread &&
         FTokens->FOptimizeType == otFull;
}

TORVQueryFilterExpr::~TORVQueryFilterExpr() {
  // Shared tokens stay the query's.
  if (!FCopyTokens) FTokens = nullptr;
}

void TORVQueryFilterExpr::SetQueryTokens(TORVExprToken* Value) { SetTokens(Value); }

}  // namespace orv
