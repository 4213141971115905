// The plan text of a query: the banner and the query's SQL, the source
// tables, how the result was produced, the filters and joins, and the
// closing lines. A reused result keeps the plan of its last real build;
// a continued ranged build puts the cached banner in front of that plan.
// A merged query's finished plan is copied into the left-hand one framed
// and unwrapped. The expected plans of the tests are in tests/local/plans/.
#include <string>

#include "base/orverror.h"
#include "core/orvstrings.h"
#include "exec/orvrowfilter.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvexecvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

constexpr char16_t SourceTablesHeading[] = u"Source Tables";
constexpr char16_t ResultSetHeading[] = u"Result Set";
constexpr char16_t JoinsHeading[] = u"Joins";
constexpr char16_t CachedPlanText[] =
    u"Cached Execution Plan:  The query result set was cached from the last execution and this is a copy of the "
    u"execution plan from the last actual execution of the query.  This is due to the fact that the source tables "
    u"referenced by the query had not changed since the last execution.";
constexpr char16_t InsensitiveText[] = u"The result set was insensitive and read-only";
constexpr char16_t SensitiveText[] = u"The result set was sensitive";
constexpr char16_t OneRowText[] = u"The result set consisted of one row";
constexpr char16_t ZeroOrMoreRowsText[] = u"The result set consisted of zero or more rows";
constexpr char16_t NaturalOrderText[] = u"The result set was ordered using the table's natural order";
constexpr char16_t IndexOrderText[] = u"The result set was ordered using the index %s";
constexpr char16_t DriverTableText[] = u"The driver table was the %s table";
constexpr char16_t JoinedTableText[] = u"The %s table was joined to the %s table with the %s expression:";
constexpr char16_t AttemptedReorderText[] = u"The optimizer attempted to re-order the joins to a more optimal order";
constexpr char16_t ReorderedText[] = u"The optimizer successfully re-ordered the joins into this more optimal order:";
constexpr char16_t AlreadyOptimalText[] = u"The joins were already in the most optimal order";
constexpr char16_t NoJoinOptimizeText[] =
    u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order";
constexpr char16_t JoinConditionText[] = u"The following join condition was applied to the %s table:";

// The system's own indexes of a result or table, which give no order of
// their own to name.
constexpr const char16_t* NaturalOrderIndexes[] = {u"__PrimaryKey", u"__Distinct", u"__GroupBy", u"__OrderBy"};

int32_t ItemCount(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

const char16_t* JoinKindText(TORVTokenOperator Operator) {
  switch (Operator) {
    case toLEFTOUTERJOIN:
      return u"left outer join";
    case toRIGHTOUTERJOIN:
      return u"right outer join";
    default:
      return u"inner join";
  }
}

}  // namespace

void TORVQueryManager::StartExecutionPlan() {
  if (FContinuingResult) {
    if (FExecutionPlanCopied) return;
    const TORVString Previous = GetExecutionPlan();
    ResetPlan();
    const TORVString Rule = Replicate(u"=", PlanLineLength);
    AddToPlan(Rule, true);
    AddToPlan(CachedPlanText, true);
    AddToPlan(Rule, true);
    AddToPlan(TORVString(), true);
    AddToPlan(TORVString(), true);
    // The previous plan follows the empty lines as it stands, its own
    // line breaks included.
    FExecutionPlanBuilder += Previous;
    FExecutionPlanCopied = true;
    return;
  }
  FExecutionPlanCopied = false;
  ResetPlan();
  if (Shaped(rsMergedInput)) {
    // The right-hand input of a set operator starts with its SQL alone:
    // its plan goes inside the left-hand query's.
    AddToPlan(PlanStatementText(), true);
    AddToPlan(TORVString(), true);
  } else {
    AddPlanBanner(ekQuery);
  }
  if (ItemCount(SlotOf(FTokens, QueryFromSlot)) > 0) AddPlanHeading(SourceTablesHeading);
}

void TORVQueryManager::FinishExecutionPlan(bool Completed) { AddPlanClosing(ekQuery, !Completed); }

TORVString TORVQueryManager::PlanTableReference(const TORVExprToken* Table) {
  return TableReferenceText(Table->FName, Table->FCorrelationName);
}

void TORVQueryManager::AddPlanStaticResultSet() {
  AddToPlan(TORVString(), true);
  AddPlanHeading(ResultSetHeading);
  AddToPlan(InsensitiveText, true);
  AddToPlan(Shaped(rsSingleRow) ? OneRowText : ZeroOrMoreRowsText, true);
  AddToPlan(TORVString(), true);
}

void TORVQueryManager::AddPlanLiveResultSet(TORVCursor& Cursor) {
  AddPlanTableLine(PlanTableReference(SlotOf(SlotOf(FTokens, QueryFromSlot), FirstItemSlot)), Cursor);
  AddToPlan(TORVString(), true);
  AddPlanHeading(ResultSetHeading);
  AddToPlan(SensitiveText, true);
  AddToPlan(ZeroOrMoreRowsText, true);
  const TORVString& IndexName = Cursor.GetActiveIndexName();
  bool Natural = false;
  for (const char16_t* Name : NaturalOrderIndexes) Natural = Natural || SameString(IndexName, Name);
  AddToPlan(Natural ? TORVString(NaturalOrderText) : FormatString(IndexOrderText, {IndexName}), true);
  AddToPlan(TORVString(), true);
}

void TORVQueryManager::GenerateJoinsPlan() {
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  if (ItemCount(From) == 0) return;
  AddToPlan(FormatString(DriverTableText, {PlanTableReference(From->GetArgument(0))}), true);
  for (int32_t I = 0; I < ItemCount(From); ++I) {
    TORVExprToken* Table = From->GetArgument(I);
    TORVExprToken* Joins = SlotOf(Table, TableRefJoinsSlot);
    for (int32_t J = 0; J < ItemCount(Joins); ++J) {
      TORVExprToken* Join = Joins->GetArgument(J);
      if (Join->FTokenOperator == toCROSSJOIN) continue;
      AddToPlan(TORVString(), true);
      AddToPlan(FormatString(JoinedTableText, {PlanTableReference(Table), PlanTableReference(Join->FTargetToken),
                                               JoinKindText(Join->FTokenOperator)}),
                true);
      AddToPlan(TORVString(), true);
      AddToPlan(PlanExprText(SlotOf(Join, JoinConditionSlot)), true);
    }
  }
}

void TORVQueryManager::AddPlanJoinOrder(bool NoJoinOptimize, bool Reordered) {
  if (NoJoinOptimize) {
    AddToPlan(NoJoinOptimizeText, true);
    AddToPlan(TORVString(), true);
    return;
  }
  AddToPlan(AttemptedReorderText, true);
  AddToPlan(TORVString(), true);
  if (Reordered) {
    AddToPlan(ReorderedText, true);
    AddToPlan(TORVString(), true);
    GenerateJoinsPlan();
  } else {
    AddToPlan(AlreadyOptimalText, true);
  }
  AddToPlan(TORVString(), true);
}

void TORVQueryManager::AddPlanJoinFilter(const TORVExprToken* Join) {
  const auto* Filter = static_cast<const TORVQueryFilter*>(Join->FFilterObject);
  AddToPlan(FormatString(JoinConditionText, {PlanTableReference(Join->FTargetToken)}), true);
  AddToPlan(TORVString(), true);
  AddToPlan(Filter->GetExpr()->GetPlan(), true);
  AddToPlan(TORVString(), true);
}

void TORVQueryManager::AddPlanMergedQuery(const TORVString& MergedPlan) {
  AddPlanMergedQueryHeading();
  AddToPlan(MergedPlan, false);
  AddToPlan(Replicate(u"-", PlanLineLength), true);
}

}  // namespace orv
