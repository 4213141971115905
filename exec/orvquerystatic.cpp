// The static result of a query: the temporary result table filled row by
// row from the joined source cursors, one row per qualifying combination,
// per group, per distinct row, or a single aggregate row, and then combined
// with a merged query.
//
// Design notes:
// 1. Value 0 of a result row is the hidden row identifier, which differs
//    between any two rows by construction; select item i is value i + 1.
//    Rows compare equal on their select values alone.
// 2. The distinct index covers at most the first 128 select items; with a
//    wider select list a key match only narrows the search to the rows that
//    share the key, which are then compared in full.
// 3. Groups and duplicates are found through the result table's hidden
//    indexes, never by scanning the result.
// 4. During a build the evaluator's context reads and accumulates in the
//    result row under construction (aggregates and references to select
//    items), so the row is reset before each group or row is evaluated.
// 5. COUNT(*) and MIN or MAX are answered over an index without the row
//    walk only when the WHERE list is empty.
// 6. The grouped and distinct builds are in orvstaticgroup.cpp, the
//    ordered and plain builds in orvstaticorder.cpp; what the three files
//    share is in orvstaticbuild.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "core/orvcommon.h"
#include "core/orvreferencevalue.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "eval/orveval.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvquerymgr.h"
#include "exec/orvstaticbuild.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvrowsfile.h"

namespace orv {

TORVTableManager& TORVQueryManager::GetStaticResultTableManager() const {
  // Asked at every row of a build: the cast is made once per manager.
  if (FResultTableManager == nullptr || FResultTableManager != FStaticManagerOf) {
    FStaticManager = MemoCast<TORVTableManager>(FResultTableManager);
    FStaticManagerOf = FResultTableManager;
  }
  if (FStaticManager == nullptr) throw std::logic_error("static result: no result table manager");
  return *FStaticManager;
}

// ------------------------------------------------------------ work rows

void TORVQueryManager::CreateResultRow() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int32_t CharacterSet = FEvaluator->GetExprEvaluator().GetCharacterSet();
  FResultRow = Manager.CreateNewRow();
  FResultRow->Initialize();
  FResultRowValuesOwner = std::make_unique<TORVRowsetRowValues>(Manager.RowsetManager(), CharacterSet);
  FResultRowValuesOwner->SetRaiseTruncationErrors(false);
  FResultRowValuesOwner->SetRow(FResultRow.get());
  FResultRowValuesOwner->Clear();
  FResultRowValues = FResultRowValuesOwner.get();
  // A build that compares rows makes its compare row when it starts
  // (NeedResultCompareRow): a plain one, most joins among them, never
  // reads it, and made it and its values at every run.
  FResultCompareRowValues = nullptr;
  FResultCompareRowValuesOwner.reset();
  FResultCompareRow.reset();
}

void TORVQueryManager::NeedResultCompareRow() {
  if (FResultCompareRowValuesOwner != nullptr) return;
  TORVTableManager& Manager = GetStaticResultTableManager();
  std::unique_ptr<TORVRowsetRow> Row = Manager.CreateNewRow();
  Row->Initialize();
  auto Values = std::make_unique<TORVRowsetRowValues>(Manager.RowsetManager(),
                                                      FEvaluator->GetExprEvaluator().GetCharacterSet());
  Values->SetRaiseTruncationErrors(false);
  Values->SetRow(Row.get());
  FResultCompareRow = std::move(Row);
  FResultCompareRowValuesOwner = std::move(Values);
  FResultCompareRowValues = FResultCompareRowValuesOwner.get();
}

void TORVQueryManager::FreeResultRow() {
  FResultRowValues = nullptr;
  FResultCompareRowValues = nullptr;
  FResultRowValuesOwner.reset();
  FResultCompareRowValuesOwner.reset();
  FResultRow.reset();
  FResultCompareRow.reset();
}

void TORVQueryManager::SetGroupBy() {
  FResultIndex = ResultIndexNamed(*FResultTable, u"__GroupBy");
  if (FResultIndex < 0) throw std::logic_error("static result: no grouping index");
}

void TORVQueryManager::SetDistinct() {
  FResultIndex = ResultIndexNamed(*FResultTable, u"__Distinct");
  if (FResultIndex < 0) throw std::logic_error("static result: no distinct index");
}

void TORVQueryManager::SetOrderBy() {
  if (const int32_t Index = ResultIndexNamed(*FResultTable, u"__OrderBy"); Index >= 0) FResultIndex = Index;
}

void TORVQueryManager::PopulateResultRow() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  PrepareStaticItems();
  for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item) {
    TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Item));
    EvaluateItem(Evaluator, Expression);
    TORVValue& Target = *FResultRowValues->GetItems(Item + 1);
    // A column read into a result column of its own whole-number type is
    // copied as its slot's bytes: the generic assignment's conversions
    // and virtual reads cost more than the rest of the row's work.
    TORVValue* From = ReferencedValue(FStaticItems[static_cast<size_t>(Item)], Expression->FValue.get());
    if (From != nullptr && typeid(*From) == typeid(TORVStaticRowValue) && typeid(Target) == typeid(TORVStaticRowValue) &&
        static_cast<TORVStaticRowValue&>(Target).AssignSlot(static_cast<TORVStaticRowValue&>(*From)))
      continue;
    Target.Assign(*Expression->FValue);
  }
}

void TORVQueryManager::AssignSelectItems() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  for (int32_t Item = 0; Item < StaticItemCount(Select); ++Item)
    FResultRowValues->GetItems(Item + 1)->Assign(*StaticExpressionOf(Select->GetArgument(Item))->FValue);
}

bool TORVQueryManager::DistinctRow(bool LoadRow) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int32_t SelectCount = StaticItemCount(SlotOf(FTokens, QuerySelectSlot));
  if (SelectCount <= MaxDistinctItems) {
    const bool Found = Manager.GetRowForKey(*FResultRow, *FResultRowValues, LoadRow, FResultIndex);
    if (Found && LoadRow) FResultRowValuesOwner->SetRow(FResultRow.get());
    return !Found;
  }
  // The key covers only the first items: the rows that share it are
  // compared in full, and the search row stays as it is until one equals
  // it.
  NeedResultCompareRow();
  if (!Manager.GetRowForKey(*FResultCompareRow, *FResultRowValues, false, FResultIndex)) return true;
  TORVIndex& Index = *FResultTable->GetIndexes().GetIndex(FResultIndex);
  Manager.GetRowForCurrentKey(*FResultCompareRow, FResultIndex);
  for (;;) {
    FResultCompareRowValuesOwner->SetRow(FResultCompareRow.get());
    if (!SameKey(Index, *FResultCompareRowValues, *FResultRowValues)) return true;
    if (SameSelectValues(*FResultRowValues, *FResultCompareRowValues)) {
      if (LoadRow) {
        FResultRow->Assign(*FResultCompareRow);
        FResultRowValuesOwner->SetRow(FResultRow.get());
      }
      return false;
    }
    if (!Manager.GetRowForNextKey(*FResultCompareRow, FResultIndex)) return true;
  }
}

void TORVQueryManager::PrepareStaticItems() {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  const int32_t Count = StaticItemCount(Select);
  if (FStaticItems.size() != static_cast<size_t>(Count)) {
    FStaticItems.assign(static_cast<size_t>(Count), TStaticItem{});
    for (int32_t Number = 0; Number < Count; ++Number)
      FStaticItems[static_cast<size_t>(Number)].ReferencesSelect = ReferencesSelectItem(Select->GetArgument(Number));
    TORVExprToken* GroupBy = SlotOf(FTokens, QueryGroupBySlot);
    for (int32_t Number = 0; Number < StaticItemCount(GroupBy); ++Number) {
      TORVExprToken* Item = GroupedItem(GroupBy, Number);
      if (Item->FPosition < 0 || Item->FPosition >= Count) continue;
      FStaticItems[static_cast<size_t>(Item->FPosition)].GroupColumn =
          StaticExpressionOf(Item) != nullptr && StaticExpressionOf(Item)->FTokenType == ttCOLUMNREF;
    }
  }
}

void TORVQueryManager::PopulateGroupedResultRow(bool NoColumnsOnly, bool SkipGroupColumns) {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const int32_t Count = StaticItemCount(Select);
  PrepareStaticItems();
  for (int32_t Number = 0; Number < Count; ++Number) {
    TStaticItem& Known = FStaticItems[static_cast<size_t>(Number)];
    if (Known.ReferencesSelect || (SkipGroupColumns && Known.GroupColumn)) continue;
    TORVExprToken* Expression = StaticExpressionOf(Select->GetArgument(Number));
    if (NoColumnsOnly && ContainsColumns(Expression)) continue;
    EvaluateItem(Evaluator, Expression);
    // An aggregate's value is the result row's own value: assigning it to
    // itself would read what it writes.
    TORVValue* Target = FResultRowValues->GetItems(Number + 1);
    if (ReferencedValue(Known, Expression->FValue.get()) != Target) Target->Assign(*Expression->FValue);
  }
}

void TORVQueryManager::EvaluateResultRow() {
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Number = StaticItemCount(Select) - 1; Number >= 0; --Number) {
    TORVExprToken* Item = Select->GetArgument(Number);
    if (!ReferencesSelectItem(Item)) continue;
    TORVExprToken* Expression = StaticExpressionOf(Item);
    Evaluator.Evaluate(Expression);
    FResultRowValues->GetItems(Number + 1)->Assign(*Expression->FValue);
  }
}

void TORVQueryManager::EvaluateResultRows() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  bool AnyReference = false;
  for (int32_t Number = 0; Number < StaticItemCount(Select); ++Number)
    AnyReference = AnyReference || ReferencesSelectItem(Select->GetArgument(Number));
  if (AnyReference && FResultIndex >= 0) {
    for (bool On = Manager.GetRowForFirstKey(*FResultRow, FResultIndex); On;
         On = Manager.GetRowForNextKey(*FResultRow, FResultIndex)) {
      FResultRowValuesOwner->SetRow(FResultRow.get());
      EvaluateResultRow();
      UpdateLoadedResultRow();
    }
  } else if (AnyReference) {
    // A result without a grouping or ordering index (one row of
    // aggregates) is walked in row order.
    const int32_t Count = Manager.RowsetManager()->GetLastNumber();
    for (int32_t Number = 1; Number <= Count; ++Number) {
      if (!Manager.GetRowByNumber(Number, *FResultRow) || FResultRow->GetStatus() == TORVRowsetRow::StatusDeleted)
        continue;
      FResultRowValuesOwner->SetRow(FResultRow.get());
      EvaluateResultRow();
      UpdateLoadedResultRow();
    }
  }
  TORVExprToken* Having = SlotOf(FTokens, QueryHavingSlot);
  if (Having == nullptr) return;
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  const int32_t Count = Manager.RowsetManager()->GetLastNumber();
  for (int32_t Number = 1; Number <= Count; ++Number) {
    // A slot deleted before (or freed by the merge) is no group: deleting
    // it again would raise.
    if (!Manager.GetRowByNumber(Number, *FResultRow) || FResultRow->GetStatus() == TORVRowsetRow::StatusDeleted)
      continue;
    FResultRowValuesOwner->SetRow(FResultRow.get());
    Evaluator.Evaluate(Having);
    if (!Having->FValue->GetNull() && Having->FValue->GetAsBoolean()) continue;
    DeleteLoadedResultRow(*FResultRow, *FResultRowValues);
  }
}

void TORVQueryManager::AssignMergeRow(TORVRowValues& Values, bool Limited) {
  ResetResultRow(*FResultRow, *FResultRowValues);
  int32_t Count = std::min(FResultRowValues->GetCount(), Values.GetCount());
  // The index compares only the first items; a wider row is copied whole,
  // so that the full comparison behind the index sees every item.
  if (Limited && StaticItemCount(SlotOf(FTokens, QuerySelectSlot)) <= MaxDistinctItems)
    Count = std::min(Count, MaxDistinctItems + 1);
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVRowValue& Target = *FResultRowValues->GetRowValue(Index);
    auto* Source = dynamic_cast<TORVRowValue*>(Values.GetItems(Index));
    if (Target.GetColumn()->GetHidden() || (Source != nullptr && Source->GetColumn()->GetHidden())) continue;
    Target.Assign(*Values.GetItems(Index));
  }
}

// ------------------------------------------------------------ writes

int32_t TORVQueryManager::InsertResultRow() {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t Counter = 0;
  FEvaluator->GetExprEvaluator().CompleteAggregates();
  GetStaticResultTableManager().InsertRow(*FResultRowValues, Number, Version, Counter, false);
  return Number;
}

void TORVQueryManager::UpdateLoadedResultRow() {
  TORVTableManager& Manager = GetStaticResultTableManager();
  int32_t Counter = FResultRow->GetUpdateCounter();
  FEvaluator->GetExprEvaluator().CompleteAggregates();
  Manager.GotoRowNumber(FResultRow->GetNumber());
  Manager.UpdateRow(*FResultRowValues, FResultRow->GetNumber(), FResultRow->GetVersion(), Counter);
}

void TORVQueryManager::DeleteLoadedResultRow(TORVRowsetRow& Row, TORVRowValues& Values) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  int32_t Counter = Row.GetUpdateCounter();
  Manager.GotoRowNumber(Row.GetNumber());
  Manager.DeleteRow(Values, Row.GetNumber(), Row.GetVersion(), Counter);
}

// ------------------------------------------------------------ the build

bool TORVQueryManager::ExecuteStatic(bool WantProgress) {
  TORVTableManager& Manager = GetStaticResultTableManager();
  Manager.BeginBatchUpdate();
  bool Result = false;
  FResultHeldTo = -1;
  try {
    FStaticItems.clear();
    CreateResultRow();
    FEvaluator->NewResultContext(FResultRowValues);
    try {
      if (Shaped(rsNoTable))
        Result = ExecuteStaticNoTable(WantProgress);
      else if (Shaped(rsGrouped))
        Result = ExecuteStaticGrouped(WantProgress);
      else if (Shaped(rsDistinct))
        Result = ExecuteStaticDistinct(WantProgress);
      else if (Shaped(rsSingleRow))
        Result = ExecuteStaticSingleRow(WantProgress);
      else
        Result = ExecuteStaticPlain(WantProgress);
      if (Result) {
        FResultCreated = true;
        FLastMaxRows = FEndRange;
        ExecuteStaticMerge(Result);
      }
    } catch (...) {
      WhileUnwinding([&] { FEvaluator->RestoreResultContext(); });
      throw;
    }
    FEvaluator->RestoreResultContext();
  } catch (...) {
    FreeResultRow();
    WhileUnwinding([&] { Manager.EndBatchUpdate(); });
    throw;
  }
  FreeResultRow();
  Manager.EndBatchUpdate();
  return Result;
}

bool TORVQueryManager::WalkStaticRows(bool WantProgress, bool FromCurrent, const std::function<bool()>& Qualified,
                                      const std::function<bool()>& Stop) {
  TORVCursorValue* Driver = GetCursorValue(0);
  if (Driver == nullptr || Driver->GetCursor() == nullptr) throw std::logic_error("static result: no driver cursor");
  TORVCursor& DriverCursor = *Driver->GetCursor();
  TORVSessionManager& Session = FEvaluator->GetSessionManager();
  TORVTableManager& Manager = GetStaticResultTableManager();
  const int64_t DriverRows = DriverCursor.GetRowCount();
  int64_t Visited = 1;
  int64_t Generated = 1;
  bool Continue = true;
  const bool EveryRow = Session.GetProgressInterval() == 0;
  bool On = FromCurrent ? FStaticDriverOnRow : Driver->FirstRow(WantProgress, Continue);
  int32_t DriverRow = DriverCursor.GetRowNumber();
  FStaticDriverOnRow = false;
  while (Continue && On) {
    if (Stop && Stop()) {
      FStaticDriverOnRow = true;
      break;
    }
    if (EvaluateWhereCondition() && Qualified() && Generated % FlushRowInterval == 0) Manager.FlushBatchUpdate();
    // A progress interval of 0 asks for every row; otherwise the clock is
    // read every ProgressRowStride rows, which delays a report or an abort
    // by a few rows' time at most.
    if (WantProgress && (EveryRow || Generated % ProgressRowStride == 1)) {
      const int32_t Percent =
          DriverRows <= 0 ? 100 : static_cast<int32_t>(std::lround(static_cast<double>(Visited) * 100.0 / DriverRows));
      // A handler may take any time: the source tables' kept read locks go
      // back before it runs, as a lock given back after every step would
      // have left them, so that no writer waits on the handler.
      Continue = Session.CheckProgressInterval(std::min(Percent, 100), &TORVSchemaObjectManager::GiveBackKeptReadLocks);
    }
    if (!Continue) break;
    On = Driver->NextRow(WantProgress, Continue);
    ++Generated;
    if (On && DriverCursor.GetRowNumber() != DriverRow) {
      DriverRow = DriverCursor.GetRowNumber();
      ++Visited;
    }
  }
  return Continue;
}

bool TORVQueryManager::ExecuteStaticNoTable(bool WantProgress) {
  if (!SetupStaticExecution(WantProgress)) return false;
  if (Shaped(rsSingleRow)) {
    ResetResultRow(*FResultRow, *FResultRowValues);
    // A query without FROM is one row: its aggregates see that row, COUNT(*)
    // included, whose "*" reads as a column reference.
    PopulateGroupedResultRow(false);
    InsertResultRow();
    EvaluateResultRows();
  } else {
    PopulateResultRow();
    InsertResultRow();
  }
  return true;
}

bool TORVQueryManager::ExecuteStaticFunction() {
  ResetResultRow(*FResultRow, *FResultRowValues);
  TORVCursorValue* Driver = GetCursorValue(0);
  auto* Cursor = dynamic_cast<TORVLocalCursor*>(Driver != nullptr ? Driver->GetCursor() : nullptr);
  if (Cursor == nullptr) throw std::logic_error("static result: no driver cursor");
  TORVExprToken* Call = StaticExpressionOf(SlotOf(SlotOf(FTokens, QuerySelectSlot), FirstItemSlot));
  if (Call->FTokenOperator == toCOUNT) {
    FResultRowValues->GetItems(1)->SetAsInteger(Cursor->GetRowCount());
  } else {
    TORVQueryFilter* Filter = Cursor->CreateQueryFilter(Call, false, false, false, FunctionFilterThreshhold, false,
                                                        nullptr, false);
    const int32_t Handle = Filter->GetHandle();
    try {
      Cursor->ActivateQueryFilter(Handle, false);
      bool Continue = true;
      if (Driver->FirstRow(false, Continue) && Continue) {
        TORVExprToken* Argument = SlotOf(Call, AggregateArgumentSlot);
        FEvaluator->GetExprEvaluator().Evaluate(Argument);
        FResultRowValues->GetItems(1)->Assign(*Argument->FValue);
      }
    } catch (...) {
      WhileUnwinding([&] { Cursor->DropQueryFilter(Handle); });
      throw;
    }
    Cursor->DropQueryFilter(Handle);
  }
  InsertResultRow();
  return true;
}

bool TORVQueryManager::ExecuteStaticSingleRow(bool WantProgress) {
  if (!SetupStaticExecution(WantProgress)) return false;
  // The fast paths read only the filters pushed down to the table: a
  // condition left in the WHERE list would go untested.
  if (Shaped(rsFunction) && SlotOf(SlotOf(FTokens, QueryWhereSlot), ClauseValueSlot) == nullptr)
    return ExecuteStaticFunction();
  ResetResultRow(*FResultRow, *FResultRowValues);
  bool Qualified = false;
  if (!WalkStaticRows(
          WantProgress, false,
          [&] {
            PopulateGroupedResultRow(false);
            Qualified = true;
            return false;
          },
          nullptr))
    return false;
  if (!Qualified) {
    // Over no row an aggregate never sees its argument: it stays NULL and
    // COUNT is 0. Items without columns or aggregates still show.
    TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
    TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
    for (int32_t Number = 0; Number < StaticItemCount(Select); ++Number) {
      TORVExprToken* Item = Select->GetArgument(Number);
      TORVExprToken* Expression = StaticExpressionOf(Item);
      if (StaticOperatorOf(Expression) == toCOUNT) FResultRowValues->GetItems(Number + 1)->SetAsInteger(0);
      if (ReferencesSelectItem(Item) || ContainsColumns(Expression) || ContainsAggregates(Expression)) continue;
      Evaluator.Evaluate(Expression);
      FResultRowValues->GetItems(Number + 1)->Assign(*Expression->FValue);
    }
  }
  InsertResultRow();
  SetOrderBy();
  EvaluateResultRows();
  return true;
}

// ------------------------------------------------------------ merge

void TORVQueryManager::ExecuteStaticMerge(bool& Result) {
  TORVExprToken* Merged = SlotOf(FTokens, QueryMergedQuerySlot);
  if (Merged == nullptr) return;
  auto* Value = dynamic_cast<TORVQueryManagerValue*>(Merged->FValue.get());
  TORVQueryManager* Other = QueryManagerOfValue(Merged->FValue.get());
  if (Value == nullptr || Other == nullptr) throw std::logic_error("static result: merged query without its manager");
  Other->FWantExecutionPlan = FGenerateExecutionPlan;
  // The merged query's answer is this build's: a cancelled one leaves
  // nothing to merge and no plan to frame.
  Value->Execute();
  Result = Value->GetCompleted();
  if (!Result) return;
  if (FGenerateExecutionPlan) AddPlanMergedQuery(Other->GetExecutionPlan());
  EvaluateMerge(StaticOperatorOf(SlotOf(Merged, QueryMergeWordSlot)), *Other);
}

void TORVQueryManager::EvaluateMerge(TORVTokenOperator MergeOperator, TORVQueryManager& Other) {
  TORVTableManager& Own = GetStaticResultTableManager();
  TORVTableManager& Theirs = Other.GetStaticResultTableManager();
  const int32_t CharacterSet = FEvaluator->GetExprEvaluator().GetCharacterSet();
  // Every live row of Manager by number; deleted slots are skipped.
  auto ForEachRow = [&](TORVTableManager& Manager, const std::function<void(TORVRowsetRow&, TORVRowValues&)>& Body) {
    TORVRowsetRowValues Values(Manager.RowsetManager(), CharacterSet);
    const int32_t Count = Manager.RowsetManager()->GetLastNumber();
    for (int32_t Number = 1; Number <= Count; ++Number) {
      Manager.WithStoredRow(Number, [&](TORVRowsetRow& Row) {
        if (Row.GetStatus() == TORVRowsetRow::StatusDeleted) return;
        Values.SetRow(&Row);
        Body(Row, Values);
        Values.SetRow(nullptr);
      });
    }
  };
  switch (MergeOperator) {
    case toEXCEPT:
    case toEXCEPTALL:
      SetDistinct();
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, true);
        if (!DistinctRow(true)) DeleteLoadedResultRow(*FResultRow, *FResultRowValues);
      });
      SetOrderBy();
      return;
    case toINTERSECT:
    case toINTERSECTALL: {
      Other.CreateResultRow();
      try {
        Other.SetDistinct();
        // This result's rows are read into a row of their own, since a
        // deletion rewrites the slot being read.
        std::unique_ptr<TORVRowsetRow> Row = Own.CreateNewRow();
        TORVRowsetRowValues Values(Own.RowsetManager(), CharacterSet);
        const int32_t Count = Own.RowsetManager()->GetLastNumber();
        for (int32_t Number = 1; Number <= Count; ++Number) {
          if (!Own.GetRowByNumber(Number, *Row) || Row->GetStatus() == TORVRowsetRow::StatusDeleted) continue;
          Values.SetRow(Row.get());
          Other.AssignMergeRow(Values, true);
          if (Other.DistinctRow(true)) DeleteLoadedResultRow(*Row, Values);
        }
        Other.SetOrderBy();
      } catch (...) {
        Other.FreeResultRow();
        throw;
      }
      Other.FreeResultRow();
      return;
    }
    case toUNION:
      SetDistinct();
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, false);
        if (DistinctRow(false)) InsertResultRow();
      });
      SetOrderBy();
      return;
    case toUNIONALL:
      ForEachRow(Theirs, [&](TORVRowsetRow&, TORVRowValues& Values) {
        AssignMergeRow(Values, false);
        InsertResultRow();
      });
      return;
    default:
      return;
  }
}
}  // namespace orv
