// WHERE filters and join order. The compiler hands the WHERE clause over
// already split: each FROM table carries the conditions on it alone, which
// become query filters on its cursor (index or row scans as bitmaps), and
// the query's WHERE list keeps what must be tested on each joined row.
//
// Design notes:
// 1. A condition's FFilterObject refers to a filter that belongs to a
//    cursor's filter list; dropping goes through that cursor, and the
//    reference is cleared with it, so that no token outlives its filter
//    with a reference.
// 2. An inner-join target whose index scan would cover more than the
//    threshold of its rows gives its condition to the WHERE list
//    (FOptimizeWhere, with the table in FOptimizeWhereSource): testing it
//    on the joined rows is cheaper than scanning the whole table. Removing
//    the filters gives such conditions back, so that every execution
//    starts from the compiler's split.
// 3. A WHERE clause that push-down emptied stays as an empty clause; every
//    question "are there WHERE conditions" counts a clause without one as
//    none.
// 4. Estimates multiply row counts; they saturate at the largest Integer
//    instead of overflowing.
// 5. FROM a, b WHERE a.x = b.y joins b to a by a cross join and leaves the
//    equality in the WHERE list: tested row by row, it would see every
//    combination of rows, the product of the tables. Such an equality
//    becomes the filter of the cross join as well, activated for each row
//    of the tables before b, so that b is sought (through an index of b.y
//    when there is one) instead of walked whole. Only equalities of two
//    plain columns of one type, size and collation qualify, so that the
//    filter keeps every row the row-by-row test keeps; the test stays in
//    the WHERE list. The other column must belong to a table on b's own
//    path from the driver, reached through inner and cross joins alone:
//    the walk starts b again, and activates its filter, whenever one of
//    them moves, and an outer join's empty rows never meet the filter.
//    The filter reads a copy of the equality, since making a filter marks
//    and reorders the tokens it reads.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/orvmemocast.h"
#include "core/orvcommon.h"
#include "eval/orveval.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvjoinorder.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// The no-index threshold of a condition that is not an inner-join target's
// and of a join condition: no index scan is ever dropped for cost.
constexpr double NoThreshhold = 2.0;
constexpr double DefaultJoinIndexThreshhold = 0.75;

int32_t ClauseCount(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

TORVExprToken* ConditionsOf(TORVExprToken* Table) { return SlotOf(Table, TableRefConditionsSlot); }

TORVExprToken* JoinsOf(TORVExprToken* Table) { return SlotOf(Table, TableRefJoinsSlot); }

TORVQueryFilter* FilterOf(const TORVExprToken* Token) { return static_cast<TORVQueryFilter*>(Token->FFilterObject); }

// The optimizer's verdict on a filter's whole condition.
const TORVExprToken* FilterRoot(TORVQueryFilter* Filter) { return Filter->GetExpr()->FTokens; }

int32_t SaturatedCount(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, 0, std::numeric_limits<int32_t>::max()));
}

// A table whose cursor is gone took its filters with it: only the
// reference is forgotten then, never read.
void DropFilterOf(TORVLocalCursor* Cursor, TORVExprToken* Token) {
  if (Token->FFilterObject == nullptr) return;
  const int32_t Handle = Cursor != nullptr ? FilterOf(Token)->GetHandle() : 0;
  Token->FFilterObject = nullptr;
  if (Cursor != nullptr) Cursor->DropQueryFilter(Handle);
}

// The position of Listed in Current's top query list when Current is
// Cursor, its top layer still Layer; -1 otherwise. A cursor made since may
// sit where a freed one did: only what its own list holds is trusted.
int32_t ListedPosition(TORVLocalCursor* Current, const TORVLocalCursor* Cursor, int32_t Layer,
                       const TORVLocalFilter* Listed) {
  if (Current == nullptr || Current != Cursor || Current->GetFilterLayerCount() - 1 != Layer) return -1;
  const TORVLocalFilters& Filters = *Current->TopLayer().FQueryFilters;
  for (int32_t Position = 0; Position < Filters.GetCount(); ++Position)
    if (Filters.GetFilter(Position) == Listed) return Position;
  return -1;
}

// Listed dropped through Current as ListedPosition finds it, the failure
// kept in Steps; False only when it was found and failed to go.
bool DropListed(TORVFirstFailure& Steps, TORVLocalCursor* Current, const TORVLocalCursor* Cursor, int32_t Layer,
                const TORVLocalFilter* Listed) {
  const int32_t Position = ListedPosition(Current, Cursor, Layer, Listed);
  if (Position < 0) return true;
  const int32_t Handle = Current->TopLayer().FQueryFilters->GetFilter(Position)->GetHandle();
  bool Dropped = false;
  Steps.Run([&] {
    Current->DropQueryFilter(Handle);
    Dropped = true;
  });
  return Dropped;
}

// Whether Token is made of operators over its table's columns, constants
// and parameters alone, none of them given or denied an index: its filter
// then scans the rows with the same plan for any compared value and any
// row count, and its preparation calls no routine or query that a run
// would prepare again.
bool ScansWithoutIndex(const TORVExprToken* Token) {
  if (Token == nullptr) return true;
  switch (Token->FTokenType) {
    case ttBINARY:
    case ttUNARY:
    case ttEXTBINARY:
    case ttCOLUMNREF:
    case ttCONST:
    case ttDYNPARAMREF:
      break;
    default:
      return false;
  }
  if (Token->FOptimizeType != otNone || Token->FLastOptimizeType != otNone) return false;
  if (!ScansWithoutIndex(Token->GetLeftToken()) || !ScansWithoutIndex(Token->GetRightToken())) return false;
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I)
    if (!ScansWithoutIndex(Token->GetArgument(I))) return false;
  return true;
}

TORVLocalCursor& CursorOf(TORVQueryManager& Manager, TORVExprToken* Table) {
  TORVLocalCursor* Result = Manager.GetTableCursor(Table);
  if (Result == nullptr) throw std::logic_error("query filters: a FROM table has no open cursor");
  return *Result;
}

// Conditions pushed down to a table or left in the WHERE list; an emptied
// WHERE clause counts as none.
bool HasWhereConditions(TORVExprToken* Query) {
  if (ClauseCount(SlotOf(Query, QueryWhereSlot)) > 0) return true;
  const TORVExprToken* From = SlotOf(Query, QueryFromSlot);
  for (int32_t I = 0; I < ClauseCount(From); ++I)
    if (ClauseCount(ConditionsOf(From->GetArgument(I))) > 0) return true;
  return false;
}

// The FROM tables of a query seen as a join order that the driver choice
// can change.
class TQueryJoinTables {
 public:
  using TTable = TORVExprToken*;

  TQueryJoinTables(TORVQueryManager& Manager, bool Costs) : FManager(Manager), FCosts(Costs) {}

  int32_t GetTableCount() { return ClauseCount(From()); }
  TORVExprToken* GetTable(int32_t Position) { return From()->GetArgument(Position); }
  int64_t GetRowCount(TORVExprToken* Table) { return Cursor(Table).GetRowCount(); }
  // An inner-join target whose inner-join parent is not reached, itself or
  // through its own inner joins, by a left outer join: making it the
  // driver would turn the outer join around.
  bool GetMayDrive(TORVExprToken* Table) {
    TORVExprToken* Parent = GetParentTableToken(Query(), toINNERJOIN, Table);
    return Parent != nullptr && !TargetOfOuterJoin(Query(), toLEFTOUTERJOIN, Parent);
  }
  TORVJoinEstimate Estimate(TORVExprToken* Table) {
    FManager.CalculateAllJoinsOptimization(Table, FCosts);
    return {Table->FOptimizeType, Table->FOptimizeCount};
  }
  void MakeDriver(TORVExprToken* Table) {
    FlipJoins(Query(), toINNERJOIN, Table, false);
    SetTablePositions(Query(), false);
  }
  bool ValidateOrder() { return ValidateTablePositions(Query()); }
  void KeepOrder() { SetTablePositions(Query(), true); }

 private:
  TORVExprToken* Query() { return FManager.GetTokens(); }
  TORVExprToken* From() { return SlotOf(Query(), QueryFromSlot); }
  TORVLocalCursor& Cursor(TORVExprToken* Table) { return CursorOf(FManager, Table); }

  TORVQueryManager& FManager;
  bool FCosts;
};

// The tables walked before each table on its own path from Table, for the
// tables reached through inner and cross joins alone: each table once,
// with the place of the table it was reached from (-1 for the first). A
// list rather than a map of copied paths: a query joins a handful of
// tables, and this is made at every execution.
struct TTablePathNode {
  TORVExprToken* Table;
  int32_t From;
};
using TTablePaths = std::vector<TTablePathNode>;

int32_t FindOnPaths(const TTablePaths& Paths, const TORVExprToken* Table) {
  for (size_t At = 0; At < Paths.size(); ++At)
    if (Paths[At].Table == Table) return static_cast<int32_t>(At);
  return -1;
}

// Whether Table is walked before the table at At on its path.
bool WalkedBefore(const TTablePaths& Paths, int32_t At, const TORVExprToken* Table) {
  for (int32_t Step = Paths[static_cast<size_t>(At)].From; Step >= 0; Step = Paths[static_cast<size_t>(Step)].From)
    if (Paths[static_cast<size_t>(Step)].Table == Table) return true;
  return false;
}

void CollectInnerPaths(TORVExprToken* Table, int32_t From, TTablePaths& Paths) {
  Paths.push_back({Table, From});
  const int32_t At = static_cast<int32_t>(Paths.size()) - 1;
  TORVExprToken* Joins = JoinsOf(Table);
  for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
    TORVExprToken* Join = Joins->GetArgument(J);
    if (Join->FTokenOperator != toINNERJOIN && Join->FTokenOperator != toCROSSJOIN) continue;
    if (Join->FTargetToken != nullptr && FindOnPaths(Paths, Join->FTargetToken) < 0)
      CollectInnerPaths(Join->FTargetToken, At, Paths);
  }
}

bool SameColumnType(const TORVExprToken* A, const TORVExprToken* B) {
  return A->FDataType == B->FDataType && A->FSubType == B->FSubType && A->FLength == B->FLength &&
         A->FScale == B->FScale && A->FCollation == B->FCollation;
}

// The equalities of two plain columns of different tables among the
// conditions ANDed under Condition. Pending is the caller's, so that one
// buffer serves every clause of a WHERE.
void CollectColumnEqualities(TORVExprToken* Condition, std::vector<TORVExprToken*>& Equalities,
                             std::vector<TORVExprToken*>& Pending) {
  Pending.assign(1, Condition);
  while (!Pending.empty()) {
    TORVExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Node == nullptr || Node->FTokenType != ttBINARY) continue;
    if (Node->FTokenOperator == toAND) {
      Pending.push_back(Node->GetRightToken());
      Pending.push_back(Node->GetLeftToken());
      continue;
    }
    const TORVExprToken* Left = Node->GetLeftToken();
    const TORVExprToken* Right = Node->GetRightToken();
    if (Node->FTokenOperator != toEQ || Node->FPartialLength != 0 || Left == nullptr || Right == nullptr ||
        Left->FTokenType != ttCOLUMNREF || Right->FTokenType != ttCOLUMNREF || Left->FSourceToken == nullptr ||
        Right->FSourceToken == nullptr || Left->FSourceToken == Right->FSourceToken || !SameColumnType(Left, Right))
      continue;
    Equalities.push_back(Node);
  }
}

}  // namespace

TORVLocalCursor* TORVQueryManager::GetTableCursor(TORVExprToken* TableRef) {
  auto* Value = TableRef != nullptr ? MemoCast<TORVCursorValue>(TableRef->FValue.get()) : nullptr;
  return Value != nullptr ? MemoCast<TORVLocalCursor>(CursorOfValue(Value)) : nullptr;
}

bool TORVQueryManager::SetupStaticExecution(bool WantProgress) {
  KeepSeekTableFilters();
  KeepWhereTableFilters();
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  SetShaped(rsEncrypted, false);
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    // Every execution that follows puts each table on the rows it reads
    // (its first row, or the row a join seeks) before reading one, and
    // clears the rows of a table it never reaches: the first row an
    // opening would stand on and read is never looked at.
    TORVCursorValue* Value = GetCursorValue(I);
    const bool Positions = Value != nullptr && Value->GetPositionOnOpen();
    if (Positions) Value->SetPositionOnOpen(false);
    const TORVScopeExit Restore([&] {
      if (Positions) Value->SetPositionOnOpen(true);
    });
    FEvaluator->GetExprEvaluator().Evaluate(Table);
    TORVLocalCursor& Cursor = CursorOf(*this, Table);
    if (Cursor.GetTableManager()->GetEncrypted()) SetShaped(rsEncrypted, true);
    if (WritingPlanSections()) AddPlanTableLine(PlanTableReference(Table), Cursor);
  }
  if (WritingPlanSections()) AddPlanStaticResultSet();
  const bool HasWhere = HasWhereConditions(FTokens);
  if (HasWhere) {
    if (WritingPlanSections()) AddPlanHeading(u"Filtering");
    SetupWhereTableFilters();
    // What the last run kept and this one did not take again goes before
    // any filter is activated, as it would have gone at this run's start.
    DropKeptWhereFilters();
    SetupWhereScans();
  }
  if (ClauseCount(From) == 1) return !HasWhere || ExecuteWhereTableFilters(otNone, otFull, WantProgress);
  // Index-served filters first, so that the row counts the join order
  // compares already reflect them.
  if (HasWhere && !ExecuteWhereTableFilters(otPartial, otFull, WantProgress)) return false;
  const bool PlanJoins = WritingPlanSections() && ClauseCount(From) > 1;
  if (PlanJoins) {
    AddPlanHeading(u"Joins");
    GenerateJoinsPlan();
    AddToPlan(TORVString(), true);
  }
  const bool NoJoinOptimize = ContainsNoJoinOptimizeClause(FTokens);
  const bool Reordered = !NoJoinOptimize && OptimizeJoins();
  if (PlanJoins) AddPlanJoinOrder(NoJoinOptimize, Reordered);
  const bool Result = !HasWhere || ExecuteWhereTableFilters(otNone, otNone, WantProgress);
  if (Result) {
    SetupJoinTableFilters();
    if (HasWhere) SetupSeekTableFilters();
  }
  // What the last run kept and this one did not take again goes before the
  // walk, as it would have gone at this run's start.
  DropKeptSeekFilters();
  return Result;
}

bool TORVQueryManager::ExecuteLive(TORVCursor* ResultCursor) {
  if (WritingPlanSections() && ResultCursor != nullptr) AddPlanLiveResultSet(*ResultCursor);
  RemoveLiveWhereTableFilter();
  if (!HasWhereConditions(FTokens)) return true;
  if (WritingPlanSections()) AddPlanHeading(u"Filtering");
  auto* Cursor = MemoCast<TORVLocalCursor>(ResultCursor);
  if (Cursor == nullptr) throw std::logic_error("live result: the result cursor is no local cursor");
  SetupLiveWhereTableFilter(Cursor);
  return ExecuteLiveWhereTableFilter(Cursor, true);
}

void TORVQueryManager::SetupWhereTableFilters() {
  const double Threshhold =
      ContainsJoinIndexThreshholdClause(FTokens) ? GetJoinIndexThreshhold(FTokens) : DefaultJoinIndexThreshhold;
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    TORVExprToken* Conditions = ConditionsOf(Table);
    if (ClauseCount(Conditions) == 0) continue;
    TORVLocalCursor& Cursor = CursorOf(*this, Table);
    const bool InnerJoinTarget = TargetOfInnerJoin(FTokens, Table);
    for (int32_t J = 0; J < ClauseCount(Conditions); ++J) {
      if (Conditions->GetArgument(J)->FFilterObject != nullptr) continue;
      if (ReadsComputedColumn(Cursor, Table, Conditions->GetArgument(J))) {
        Conditions->GetArgument(J)->FOptimizeWhere = true;
        Conditions->GetArgument(J)->FOptimizeWhereSource = Table;
        continue;
      }
      if (TORVQueryFilter* Kept = WhereFilterTakenAgain(Table, Conditions->GetArgument(J))) {
        Conditions->GetArgument(J)->FFilterObject = Kept;
        continue;
      }
      TORVQueryFilter* Filter =
          Cursor.CreateQueryFilter(Conditions->GetArgument(J), false, true, true,
                                   InnerJoinTarget ? Threshhold : NoThreshhold, false, Table, true);
      // Making the filter may rewrite the condition's root in its slot.
      TORVExprToken* Condition = Conditions->GetArgument(J);
      Condition->FOptimizeWhere = false;
      if (InnerJoinTarget && FilterRoot(Filter)->FOptimizeType == otNone &&
          FilterRoot(Filter)->FLastOptimizeType == otFull) {
        Condition->FOptimizeWhere = true;
        Condition->FOptimizeWhereSource = Table;
        Cursor.DropQueryFilter(Filter->GetHandle());
        Filter = nullptr;
      }
      Condition->FFilterObject = Filter;
      if (Filter != nullptr && WritingPlanSections())
        AddPlanTableFilter(PlanTableReference(Table), Filter->GetExpr()->GetPlan());
    }
    TORVExprToken* Where = nullptr;
    for (int32_t J = ClauseCount(Conditions) - 1; J >= 0; --J) {
      TORVExprToken* Condition = Conditions->GetArgument(J);
      if (!Condition->FOptimizeWhere) continue;
      if (Where == nullptr) Where = SlotOf(FTokens, QueryWhereSlot);
      if (Where == nullptr) {
        Where = new TORVExprToken();
        Where->FTokenType = ttCLAUSE;
        FTokens->SetArgument(QueryWhereSlot, Where);
      }
      Conditions->DeleteArgument(J);
      Where->AddArgument(Condition);
    }
  }
}

void TORVQueryManager::RemoveWhereTableFilters() {
  if (FTokens == nullptr) return;
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    TORVExprToken* Conditions = ConditionsOf(Table);
    for (int32_t J = 0; J < ClauseCount(Conditions); ++J) {
      if (Conditions->GetArgument(J)->FFilterObject != nullptr)
        DropFilterOf(GetTableCursor(Table), Conditions->GetArgument(J));
    }
  }
  TORVExprToken* Where = SlotOf(FTokens, QueryWhereSlot);
  for (int32_t J = ClauseCount(Where) - 1; J >= 0; --J) {
    TORVExprToken* Condition = Where->GetArgument(J);
    if (Condition == nullptr || !Condition->FOptimizeWhere) continue;
    TORVExprToken* Source = Condition->FOptimizeWhereSource;
    Where->DeleteArgument(J);
    Condition->FOptimizeWhere = false;
    Condition->FOptimizeWhereSource = nullptr;
    // The compiler made the source's clause when it pushed the condition
    // down, and moving it out leaves the clause in place.
    ConditionsOf(Source)->AddArgument(Condition);
  }
}

// A condition that no index serves gets a filter that reads no compared
// value and no count when made: the next run would make the same filter
// again, on the same cursor, which keeps its table open and so its
// indexes. It waits switched off, so that the join order counts the
// table's rows as a new run does, and is taken again only while it stands
// on that cursor's top layer under the same index; its token bitmaps go
// then, so that its activation builds them for the rows and values of
// that run, as a new filter's would.
void TORVQueryManager::KeepWhereTableFilters() {
  DropKeptWhereFilters();
  if (FTokens != nullptr) {
    TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
    for (int32_t I = 0; I < ClauseCount(From); ++I) {
      TORVExprToken* Table = From->GetArgument(I);
      TORVExprToken* Conditions = ConditionsOf(Table);
      TORVLocalCursor* Cursor = GetTableCursor(Table);
      for (int32_t J = 0; J < ClauseCount(Conditions) && Cursor != nullptr; ++J) {
        TORVExprToken* Condition = Conditions->GetArgument(J);
        TORVQueryFilter* Filter = FilterOf(Condition);
        const int32_t Layer = Cursor->GetFilterLayerCount() - 1;
        if (Filter == nullptr || Condition->FOptimizeWhere || !ScansWithoutIndex(FilterRoot(Filter)) ||
            ListedPosition(Cursor, Cursor, Layer, Filter) < 0)
          continue;
        if (Filter->GetActive()) Cursor->DeactivateQueryFilter(Filter->GetHandle());
        Condition->FFilterObject = nullptr;
        FKeptWhereFilters.push_back({Condition, Table, Cursor, Filter, Filter, Layer, Cursor->TopLayer().FActiveIndex,
                                     Cursor->GetTableManager()->GetIndexes().GetCount()});
      }
    }
  }
  RemoveWhereTableFilters();
}

TORVQueryFilter* TORVQueryManager::WhereFilterTakenAgain(TORVExprToken* Table, TORVExprToken* Condition) {
  if (WritingPlanSections()) return nullptr;
  for (auto Kept = FKeptWhereFilters.begin(); Kept != FKeptWhereFilters.end(); ++Kept) {
    if (Kept->Table != Table || Kept->Condition != Condition) continue;
    TORVLocalCursor* Cursor = GetTableCursor(Table);
    if (ListedPosition(Cursor, Kept->Cursor, Kept->Layer, Kept->Listed) < 0 || Kept->Filter->GetActive() ||
        Cursor->TopLayer().FActiveIndex != Kept->ActiveIndex ||
        Cursor->GetTableManager()->GetIndexes().GetCount() != Kept->IndexCount)
      return nullptr;
    TORVQueryFilter* Filter = Kept->Filter;
    FKeptWhereFilters.erase(Kept);
    Filter->ForgetTokenBitmaps();
    return Filter;
  }
  return nullptr;
}

void TORVQueryManager::DropKeptWhereFilters() {
  std::vector<TKeptWhereFilter> Kept = std::move(FKeptWhereFilters);
  FKeptWhereFilters.clear();
  TORVFirstFailure Steps;
  // With the tokens gone, nothing of the query is read.
  for (const TKeptWhereFilter& Where : Kept)
    DropListed(Steps, FTokens != nullptr ? GetTableCursor(Where.Table) : nullptr, Where.Cursor, Where.Layer,
               Where.Listed);
  Steps.Rethrow();
}

bool TORVQueryManager::ExecuteWhereTableFilters(int32_t MinType, int32_t MaxType, bool WantProgress) {
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    TORVExprToken* Conditions = ConditionsOf(Table);
    for (int32_t J = 0; J < ClauseCount(Conditions); ++J) {
      TORVQueryFilter* Filter = FilterOf(Conditions->GetArgument(J));
      if (Filter == nullptr || Filter->GetOptimizeType() < MinType || Filter->GetOptimizeType() > MaxType) continue;
      if (!CursorOf(*this, Table).ActivateQueryFilter(Filter->GetHandle(), WantProgress)) return false;
    }
  }
  return true;
}

// Plan lines only: the conditions tested on each generated row, those
// that moved here from a table among them.
void TORVQueryManager::SetupWhereScans() {
  if (!WritingPlanSections()) return;
  TORVExprToken* Where = SlotOf(FTokens, QueryWhereSlot);
  for (int32_t I = 0; I < ClauseCount(Where); ++I) AddPlanRowCondition(Where->GetArgument(I));
}

bool TORVQueryManager::EvaluateWhereCondition() {
  TORVExprToken* Where = SlotOf(FTokens, QueryWhereSlot);
  for (int32_t I = 0; I < ClauseCount(Where); ++I) {
    if (static_cast<size_t>(I) < FProvenWhere.size() && FProvenWhere[static_cast<size_t>(I)]) continue;
    TORVExprToken* Condition = Where->GetArgument(I);
    FEvaluator->GetExprEvaluator().Evaluate(Condition);
    if (Condition->FValue->GetNull() || !Condition->FValue->GetAsBoolean()) return false;
  }
  return true;
}

void TORVQueryManager::SetupJoinTableFilters() {
  const bool Costs = ContainsJoinOptimizeCostsClause(FTokens);
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Joins = JoinsOf(From->GetArgument(I));
    for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
      TORVExprToken* Join = Joins->GetArgument(J);
      if (Join->FTokenOperator == toCROSSJOIN || Join->FFilterObject != nullptr) continue;
      Join->FFilterObject = CursorOf(*this, Join->FTargetToken)
                                .CreateQueryFilter(SlotOf(Join, JoinConditionSlot), false, true, Costs,
                                                   NoThreshhold, false, Join->FTargetToken, false);
      if (WritingPlanSections()) AddPlanJoinFilter(Join);
    }
  }
}

namespace {

// Whether an index's equality and the evaluator's agree on every pair of
// values of the type: whole numbers compare by value alone, with no
// collation, case or conversion between them.
bool SeekDecidesEquality(const TORVExprToken* Equality) {
  const int32_t Type = Equality->GetLeftToken()->FDataType;
  return Type == dtSmallInt || Type == dtInteger || Type == dtBigInt;
}

// Whether Condition is an AND of equalities that all are among Proven;
// Pending as for CollectColumnEqualities.
bool AllProven(TORVExprToken* Condition, const std::vector<TORVExprToken*>& Proven,
               std::vector<TORVExprToken*>& Pending) {
  Pending.assign(1, Condition);
  while (!Pending.empty()) {
    TORVExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Node == nullptr) return false;
    if (Node->FTokenType == ttBINARY && Node->FTokenOperator == toAND) {
      Pending.push_back(Node->GetRightToken());
      Pending.push_back(Node->GetLeftToken());
    } else if (std::find(Proven.begin(), Proven.end(), Node) == Proven.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void TORVQueryManager::SetupSeekTableFilters() {
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  TORVExprToken* Where = SlotOf(FTokens, QueryWhereSlot);
  // Made at every execution: sized once for the usual query, a WHERE of
  // ANDed equalities between a handful of tables.
  std::vector<TORVExprToken*> Equalities;
  std::vector<TORVExprToken*> Pending;
  Equalities.reserve(static_cast<size_t>(ClauseCount(Where)));
  Pending.reserve(8);
  for (int32_t I = 0; I < ClauseCount(Where); ++I)
    CollectColumnEqualities(Where->GetArgument(I), Equalities, Pending);
  if (Equalities.empty() || ClauseCount(From) < 2) return;
  TTablePaths Paths;
  Paths.reserve(Equalities.size() + 1);
  CollectInnerPaths(From->GetArgument(0), -1, Paths);
  const bool Costs = ContainsJoinOptimizeCostsClause(FTokens);
  std::vector<TORVExprToken*> Proven;
  Proven.reserve(Equalities.size());
  FSeekConditions.reserve(Equalities.size());
  const bool Reusable = !Costs && !WritingPlanSections();
  for (int32_t I = 0; I < ClauseCount(From); ++I) {
    TORVExprToken* Joins = JoinsOf(From->GetArgument(I));
    for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
      TORVExprToken* Join = Joins->GetArgument(J);
      TORVExprToken* Target = Join->FTargetToken;
      if (Join->FTokenOperator != toCROSSJOIN || Join->FFilterObject != nullptr || Target == nullptr) continue;
      const int32_t TargetAt = FindOnPaths(Paths, Target);
      if (TargetAt < 0) continue;
      TORVLocalCursor& Cursor = CursorOf(*this, Target);
      for (TORVExprToken* Equality : Equalities) {
        const TORVExprToken* Left = Equality->GetLeftToken();
        const TORVExprToken* Right = Equality->GetRightToken();
        const TORVExprToken* Other = Left->FSourceToken == Target    ? Right->FSourceToken
                                     : Right->FSourceToken == Target ? Left->FSourceToken
                                                                     : nullptr;
        if (Other == nullptr || !WalkedBefore(Paths, TargetAt, Other) ||
            ReadsComputedColumn(Cursor, Target, Equality))
          continue;
        if (SeekFilterTakenAgain(Join, Target, Equality, Reusable)) {
          if (SeekDecidesEquality(Equality)) Proven.push_back(Equality);
          break;
        }
        // An equality of two column references binds nothing when
        // initialised: the filter's own preparation is all it needs.
        TSeekFilter& Seek = FSeekConditions.emplace_back();
        Seek.Condition = CopyNextToken(Equality);
        Seek.Condition->FUpperToken = nullptr;
        TORVQueryFilter* Filter =
            Cursor.CreateQueryFilter(Seek.Condition, false, true, Costs, NoThreshhold, false, Target, false);
        // Normalising may have given the copy a new root.
        Seek.Condition = Filter->GetExpr()->FTokens;
        Seek.Equality = Equality;
        Seek.Join = Join;
        Seek.Target = Target;
        Seek.Cursor = &Cursor;
        Seek.Filter = Filter;
        Seek.Listed = Filter;
        Seek.Layer = Cursor.GetFilterLayerCount() - 1;
        Seek.ActiveIndex = Cursor.TopLayer().FActiveIndex;
        Seek.Reusable = Reusable;
        Join->FFilterObject = Filter;
        if (SeekDecidesEquality(Equality)) Proven.push_back(Equality);
        if (WritingPlanSections()) AddPlanJoinFilter(Join);
        break;
      }
    }
  }
  // A target's rows in the walk are only those its filter passes (a
  // unique key's row, or the activated filter's rows), and a cross join
  // has no row without one: a WHERE condition made of equalities that
  // decide those filters alone is true on every row the walk reaches.
  for (int32_t I = 0; I < ClauseCount(Where) && !Proven.empty(); ++I) {
    if (!AllProven(Where->GetArgument(I), Proven, Pending)) continue;
    FProvenWhere.resize(static_cast<size_t>(ClauseCount(Where)), false);
    FProvenWhere[static_cast<size_t>(I)] = true;
  }
}

void TORVQueryManager::RemoveJoinTableFilters() {
  if (FTokens != nullptr) {
    TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
    for (int32_t I = 0; I < ClauseCount(From); ++I) {
      TORVExprToken* Joins = JoinsOf(From->GetArgument(I));
      for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
        TORVExprToken* Join = Joins->GetArgument(J);
        if (Join->FFilterObject != nullptr) DropFilterOf(GetTableCursor(Join->FTargetToken), Join);
      }
    }
  }
  FreeSeekConditions();
}

// A seek filter of a cross join is made from a copy of a WHERE equality
// and optimised without reading a compared value (no costs, no plan): the
// next run that seeks the same target by the same equality would make the
// same filter again, on the same cursor, which keeps its table open and so
// its indexes. It is kept only while it stands inactive at the end of its
// cursor's top query list, where the next run would add it: a filter the
// walk activated holds a bitmap of that run's rows, and one that query
// filters of this run follow would leave them a place a new one gives them
// not.
void TORVQueryManager::KeepSeekTableFilters() {
  DropKeptSeekFilters();
  for (TSeekFilter& Seek : FSeekConditions) {
    if (!Seek.Reusable || FTokens == nullptr || Seek.Join->FFilterObject != Seek.Filter || !SeekFilterStands(Seek))
      continue;
    Seek.Join->FFilterObject = nullptr;
    FKeptSeekFilters.push_back(Seek);
    Seek.Condition = nullptr;
  }
  RemoveJoinTableFilters();
}

bool TORVQueryManager::SeekFilterStands(const TSeekFilter& Seek) {
  TORVLocalCursor* Cursor = GetTableCursor(Seek.Target);
  if (Cursor == nullptr || Cursor != Seek.Cursor || Cursor->GetFilterLayerCount() - 1 != Seek.Layer) return false;
  const TORVFilterLayer& Layer = Cursor->TopLayer();
  const TORVLocalFilters& Filters = *Layer.FQueryFilters;
  const int32_t Count = Filters.GetCount();
  if (Count == 0 || Filters.GetFilter(Count - 1) != Seek.Listed) return false;
  return !Filters.GetFilter(Count - 1)->GetActive() && Layer.FActiveIndex == Seek.ActiveIndex;
}

bool TORVQueryManager::SeekFilterTakenAgain(TORVExprToken* Join, TORVExprToken* Target, TORVExprToken* Equality,
                                            bool Reusable) {
  if (!Reusable) return false;
  for (auto Kept = FKeptSeekFilters.begin(); Kept != FKeptSeekFilters.end(); ++Kept) {
    if (Kept->Join != Join || Kept->Target != Target || Kept->Equality != Equality) continue;
    if (!SeekFilterStands(*Kept)) return false;
    FSeekConditions.push_back(*Kept);
    FKeptSeekFilters.erase(Kept);
    Join->FFilterObject = FSeekConditions.back().Filter;
    return true;
  }
  return false;
}

void TORVQueryManager::DropKeptSeekFilters() {
  std::vector<TSeekFilter> Kept = std::move(FKeptSeekFilters);
  FKeptSeekFilters.clear();
  TORVFirstFailure Steps;
  for (TSeekFilter& Seek : Kept) {
    // Through the cursor that still lists it only, as a join's filter is
    // dropped; with the tokens gone, nothing of the query is read.
    TORVLocalCursor* Cursor = FTokens != nullptr ? GetTableCursor(Seek.Target) : nullptr;
    // A filter that failed to go still reads its copy.
    if (!DropListed(Steps, Cursor, Seek.Cursor, Seek.Layer, Seek.Listed)) Seek.Condition = nullptr;
    if (Seek.Condition != nullptr) FreeTokens(Seek.Condition);
  }
  Steps.Rethrow();
}

void TORVQueryManager::FreeSeekConditions() {
  for (TSeekFilter& Seek : FSeekConditions)
    if (Seek.Condition != nullptr) FreeTokens(Seek.Condition);
  FSeekConditions.clear();
  FProvenWhere.clear();
}

void TORVQueryManager::CalculateJoinOptimization(TORVExprToken* Table, bool Costs) {
  TORVExprToken* Joins = JoinsOf(Table);
  for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
    TORVExprToken* Join = Joins->GetArgument(J);
    if (Join->FTokenOperator == toCROSSJOIN) continue;
    TORVExprToken* Target = Join->FTargetToken;
    TORVLocalCursor& Cursor = CursorOf(*this, Target);
    TORVQueryFilter* Filter = Cursor.CreateQueryFilter(SlotOf(Join, JoinConditionSlot), false, true, Costs,
                                                       NoThreshhold, false, Target, false);
    const int32_t Handle = Filter->GetHandle();
    try {
      Target->FOptimizeType = Filter->GetOptimizeType();
      if (Costs) Target->FOptimizeCount = FilterRoot(Filter)->FOptimizeCount;
      if (ClauseCount(JoinsOf(Target)) > 0) CalculateJoinOptimization(Target, Costs);
    } catch (...) {
      Cursor.DropQueryFilter(Handle);
      throw;
    }
    Cursor.DropQueryFilter(Handle);
  }
  int32_t Combined = otFull;
  int64_t Sum = 0;
  for (int32_t J = 0; J < ClauseCount(Joins); ++J) {
    const TORVExprToken* Target = Joins->GetArgument(J)->FTargetToken;
    Combined = EvaluateAndOptimizeTypes(Combined, Target->FOptimizeType);
    if (Costs) Sum += Target->FOptimizeCount;
  }
  Table->FOptimizeType = EvaluateAndOptimizeTypes(Table->FOptimizeType, Combined);
  if (Costs) Table->FOptimizeCount = SaturatedCount(static_cast<int64_t>(Table->FOptimizeCount) * SaturatedCount(Sum));
}

void TORVQueryManager::CalculateAllJoinsOptimization(TORVExprToken* Driver, bool Costs) {
  Driver->FOptimizeType = otFull;
  Driver->FOptimizeCount = Costs ? CursorOf(*this, Driver).GetRowCount() : 0;
  Driver->FOptimizeCost = 0;
  CalculateJoinOptimization(Driver, Costs);
}

bool TORVQueryManager::OptimizeJoins() {
  if (ClauseCount(SlotOf(FTokens, QueryFromSlot)) == 0) return false;
  TQueryJoinTables Tables(*this, ContainsJoinOptimizeCostsClause(FTokens));
  return ChooseJoinDriver(Tables);
}

void TORVQueryManager::SetupLiveWhereTableFilter(TORVLocalCursor* Cursor) {
  TORVExprToken* Table = SlotOf(SlotOf(FTokens, QueryFromSlot), FirstItemSlot);
  TORVExprToken* Conditions = ConditionsOf(Table);
  if (ClauseCount(Conditions) == 0 || Conditions->GetArgument(0)->FFilterObject != nullptr) return;
  // One table and one condition: only a plan reads its count.
  const bool CountsUnread = !WritingPlanSections();
  SparePartsFit();
  std::unique_ptr<TORVQueryFilter> Spare = std::move(FSpareLiveFilter);
  TORVVirtualTableManager* SpareTable = FSpareLiveFilterTable;
  FSpareLiveFilterTable = nullptr;
  // A parked cursor restarted for this run may hold the filter of its
  // last run (KeepResultCursor): the spare, unused then, goes as any
  // spare that does not fit.
  TORVQueryFilter* Filter = Cursor->SetupKeptQueryFilter(Conditions->GetArgument(0), CountsUnread, false, true, Table);
  if (Filter == nullptr) {
    if (Spare != nullptr && SpareTable == Cursor->GetTableManager() &&
        Spare->GetExpr()->FTokens == Conditions->GetArgument(0) && Spare->GetExpr()->FCountsUnread == CountsUnread)
      Filter = Cursor->AdoptQueryFilter(std::move(Spare), false, true, Table, true);
    else
      Filter = Cursor->CreateQueryFilter(Conditions->GetArgument(0), false, true, true, NoThreshhold, false, Table,
                                         true, CountsUnread);
  }
  Conditions->GetArgument(0)->FFilterObject = Filter;
  if (WritingPlanSections()) AddPlanTableFilter(PlanTableReference(Table), Filter->GetExpr()->GetPlan());
}

bool TORVQueryManager::ExecuteLiveWhereTableFilter(TORVLocalCursor* Cursor, bool WantProgress) {
  TORVExprToken* Conditions = ConditionsOf(SlotOf(SlotOf(FTokens, QueryFromSlot), FirstItemSlot));
  if (ClauseCount(Conditions) == 0) return true;
  const TORVQueryFilter* Filter = FilterOf(Conditions->GetArgument(0));
  if (Filter == nullptr) throw std::logic_error("live result: the condition has no filter on the result cursor");
  return Cursor->ActivateQueryFilter(Filter->GetHandle(), WantProgress, Cursor->QueryFilterLayer(Filter));
}

}  // namespace orv
