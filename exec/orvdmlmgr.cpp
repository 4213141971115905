#include "exec/orvdmlmgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "base/orvtype.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvsessionmgr.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orveval.h"
#include "eval/orvtablemgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// A condition on the target table alone never gives way to a row-by-row
// test: one table has no join whose cost could make its scan the worse.
constexpr double NoThreshhold = 2.0;
constexpr char16_t TargetTableHeading[] = u"Target Table";
constexpr char16_t FilteringHeading[] = u"Filtering";

int32_t ClauseCount(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

TORVExprToken* ConditionsOf(TORVExprToken* Table) { return SlotOf(Table, TableRefConditionsSlot); }

// Percent of Total done; an empty source counts as done.
int32_t PercentDone(int32_t Count, int32_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(std::lround(static_cast<double>(Count) / Total * 100.0));
}

// Writes through the target's node, whose value may stand for a row's
// value; a node not evaluated yet gets its value first.
void AssignToken(TORVExprEvaluator& Evaluator, TORVExprToken* Target, TORVValue& Source) {
  Evaluator.GetValue(Target);
  Target->FValue->Assign(Source);
}

// Evaluate for an operand that a statement reads or writes per execution:
// a parameter or a column reference whose value is made has no step of its
// own (the evaluator only makes sure of the value, and neither is a link of
// an operator chain), so only the others are evaluated.
void EvaluateOperand(TORVExprEvaluator& Evaluator, TORVExprToken* Token) {
  if (Token != nullptr && Token->FValue != nullptr &&
      (Token->FTokenType == ttDYNPARAM || Token->FTokenType == ttDYNPARAMREF || Token->FTokenType == ttCOLUMNREF))
    return;
  Evaluator.Evaluate(Token);
}

bool IsOutputParam(const TORVExprToken* Token) {
  if (Token == nullptr || Token->FTokenType != ttDYNPARAMREF || Token->FSourceToken == nullptr) return false;
  const int32_t Direction = Token->FSourceToken->FTokenOperator;
  return Direction == toOUTPUT || Direction == toINPUTOUTPUT;
}

// The values an output parameter's copy into its column reads and writes
// (Param.Forwarded() and Column.Forwarded()), found straight from the
// nodes where the evaluator says its references read their sources: each
// reference's own look-up walks through two virtual calls, its context and
// a cast, several times the cost of the copy's other steps at every row.
TORVValue& ParamEnd(TORVValue& Param, const TORVExprToken* Token, bool Direct) {
  const TORVExprToken* Declaration = Token->FSourceToken;
  if (!Direct || Token->FTokenType != ttDYNPARAMREF || Declaration == nullptr || Declaration->FValue == nullptr)
    return Param.Forwarded();
  TORVValue& End = Declaration->FValue->Forwarded();
  ORV_ASSERT(&End == &Param.Forwarded());
  return End;
}

TORVValue& ColumnEnd(TORVValue& Column, const TORVExprToken* Token, const TORVCursorValue* Target, bool Direct) {
  const TORVExprToken* Table = Token->FSourceToken;
  if (!Direct || Token->FTokenType != ttCOLUMNREF || Target == nullptr || Target->FActiveRow == nullptr ||
      Table == nullptr || Table->FValue.get() != Target)
    return Column.Forwarded();
  TORVValue& End = Target->FActiveRow->GetItems(Token->FPosition)->Forwarded();
  ORV_ASSERT(&End == &Column.Forwarded());
  return End;
}

// The first step of Column.AssignEnds(Param, ParamEnd, ColumnEnd) for text
// of text, taken here so that its answer is known: True when ColumnEnd
// took ParamEnd's text through SetTextFrom (a varying column takes it
// whole or not at all) and the assignment is done; False, nothing changed,
// and the caller assigns as ever.
bool TookText(TORVValue& Param, TORVValue& Column, TORVValue& ParamEnd, TORVValue& ColumnEnd) {
  return Column.GetDataType() == dtCharacter && Param.GetDataType() == dtCharacter && !ParamEnd.GetNull() &&
         ColumnEnd.SetTextFrom(ParamEnd);
}

// Column.AssignEnds(Param, ParamEnd, ColumnEnd) for a number, date, time
// or Boolean of the column's own type that is not NULL, done here where
// the answer to CopiedWhole comes with it: the image passes straight from
// the parameter into the row, without the copy's three calls around it.
// True with Whole set when done; False, nothing changed, for any other
// value, which takes the general road.
template <typename T>
bool StoreNumber(TORVValue& ColumnEnd, T Value) {
  uint8_t Image[sizeof(T)];
  std::memcpy(Image, &Value, sizeof(T));
  return ColumnEnd.SetImageNotNull(Image, static_cast<int32_t>(sizeof(T)));
}

bool CopiedNumber(TORVValue& Param, TORVValue& Column, TORVValue& ParamEnd, TORVValue& ColumnEnd, bool& Whole) {
  const int32_t Type = Column.GetDataType();
  if (Param.GetDataType() != Type || ParamEnd.GetNull()) return false;
  bool Stored = false;
  switch (Type) {
    case dtBoolean:
      Stored = StoreNumber<uint8_t>(ColumnEnd, ParamEnd.GetBoolean() ? 1 : 0);
      break;
    case dtSmallInt:
      Stored = StoreNumber(ColumnEnd, ParamEnd.GetSmallInt());
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      Stored = StoreNumber(ColumnEnd, ParamEnd.GetInteger());
      break;
    case dtBigInt:
    case dtTimeStamp:
      Stored = StoreNumber(ColumnEnd, ParamEnd.GetLargeInt());
      break;
    case dtFloat:
      Stored = StoreNumber(ColumnEnd, ParamEnd.GetDouble());
      break;
    default:
      return false;
  }
  if (!Stored) return false;
  Whole = ParamEnd.GetDataType() == Type && ColumnEnd.GetDataType() == Type;
  return true;
}

// Whether the copy of a parameter's value into its column lost nothing,
// so that the column reads back as the parameter holds it: a value of one
// type at all four values whose copy is a plain read and write, or text
// that a varying Unicode column took whole (a cut shortens it; where
// TookText stored it, nothing was cut, and neither length is read back).
// A NULL is left out, since a default may take its place.
bool CopiedWhole(TORVValue& Param, TORVValue& Column, TORVValue& ParamEnd, TORVValue& ColumnEnd, bool TextTaken) {
  const int32_t Type = Param.GetDataType();
  if (Column.GetDataType() != Type || ParamEnd.GetDataType() != Type || ColumnEnd.GetDataType() != Type ||
      ParamEnd.GetNull())
    return false;
  switch (Type) {
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtBigInt:
    case dtTimeStamp:
    case dtFloat:
      return true;
    case dtCharacter:
      if (ParamEnd.GetSubType() != stVarChar || ColumnEnd.GetSubType() != stVarChar ||
          ParamEnd.GetCharacterSet() != CharacterSetUnicode || ColumnEnd.GetCharacterSet() != CharacterSetUnicode)
        return false;
      ORV_ASSERT(!TextTaken || ColumnEnd.GetLength() == ParamEnd.GetLength());
      return TextTaken || ColumnEnd.GetLength() == ParamEnd.GetLength();
    default:
      return false;
  }
}

}  // namespace

// ------------------------------------------------------------ the common frame

TORVDataChangeManager::TORVDataChangeManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse,
                                             TORVExecutionKind KindToUse)
    : TORVExecutionManager(EvaluatorToUse, TokensToUse), FKind(KindToUse) {}

TORVExprToken* TORVDataChangeManager::Statement() const { return SlotOf(FTokens, DmlQuerySlot); }

TORVExprToken* TORVDataChangeManager::TargetTable() const {
  return SlotOf(SlotOf(Statement(), DmlTableSlot), FirstItemSlot);
}

TORVCursorValue* TORVDataChangeManager::GetCursorValue() {
  TORVExprToken* Table = TargetTable();
  return Table != nullptr ? MemoCast<TORVCursorValue>(Table->FValue.get()) : nullptr;
}

TORVCursorValue* TORVDataChangeManager::TargetCursorValue() {
  if (FTargetValue != nullptr && FTargetTable->FValue.get() == FTargetValue) return FTargetValue;
  return GetCursorValue();
}

TORVLocalCursor& TORVDataChangeManager::TargetCursor() {
  if (FTargetValue != nullptr && FTargetTable->FValue.get() == FTargetValue &&
      FTargetValue->GetCursor() == FTargetCursor)
    return *FTargetLocal;
  TORVCursorValue* Value = GetCursorValue();
  auto* Cursor = Value != nullptr ? MemoCast<TORVLocalCursor>(Value->GetCursor()) : nullptr;
  if (Cursor == nullptr) throw std::logic_error("data change: the target table has no open local cursor");
  if (FKeepTarget) {
    FTargetTable = TargetTable();
    FTargetValue = Value;
    FTargetCursor = Value->GetCursor();
    FTargetLocal = Cursor;
  }
  return *Cursor;
}

TORVCursorRow& TORVDataChangeManager::ActiveCursorRow() {
  TORVCursorValue* Value = TargetCursorValue();
  auto* Values = Value != nullptr ? MemoCast<TORVCursorRowValues>(Value->FActiveRow) : nullptr;
  if (Values == nullptr) throw std::logic_error("data change: the target table has no active row");
  return *Values->GetCursorRow();
}

void TORVDataChangeManager::OpenTables() {
  TORVExprToken* Tables = SlotOf(Statement(), DmlTableSlot);
  for (int32_t I = 0; I < ClauseCount(Tables); ++I) FEvaluator->GetExprEvaluator().Evaluate(Tables->GetArgument(I));
}

bool TORVDataChangeManager::HasParams() { return ClauseCount(SlotOf(Statement(), DmlParametersSlot)) > 0; }

void TORVDataChangeManager::EvaluateParams() {
  TORVExprToken* Params = SlotOf(Statement(), DmlParametersSlot);
  for (int32_t I = 0; I < ClauseCount(Params); ++I)
    EvaluateOperand(FEvaluator->GetExprEvaluator(), Params->GetArgument(I));
}

bool TORVDataChangeManager::Execute() {
  TORVExecutionManager::Execute();
  ResetPlan();
  FChangedRows = 0;
  ForgetTarget(true);
  TORVSessionManager& Session = FEvaluator->GetSessionManager();
  Session.StartProgress();
  bool Continue = false;
  try {
    // The session's progress and the statement's stopwatch read one clock;
    // each reading serves both, where the four readings of an execution
    // cost a small statement about 2 % of its time.
    TORVExecutionStopwatch Stopwatch(*this, Session.GetProgress());
    if (FWantExecutionPlan) {
      AddPlanBanner(FKind);
      AddPlanHeading(TargetTableHeading);
    }
    TORVExprToken* Table = TargetTable();
    FEvaluator->GetExprEvaluator().Evaluate(Table);
    if (FWantExecutionPlan) {
      AddPlanTableLine(Table->FName, TargetCursor());
      AddToPlan(TORVString(), true);
    }
    FBatchSize = std::max(1, TargetCursor().GetTableManager()->GetBatchSize());
    Continue = ExecuteChanges();
    Stopwatch.Stop();
  } catch (...) {
    ForgetTarget(false);
    Session.EndProgress();
    throw;
  }
  ForgetTarget(false);
  if (GetProgress().GetUseCount() == 0) Session.GetProgress().LendFinishTicks(GetProgress().GetEndTicks());
  Session.EndProgress();
  if (FWantExecutionPlan) AddPlanClosing(FKind, !Continue);
  return Continue;
}

template <typename TWork>
bool TORVDataChangeManager::RunBatch(TORVLocalCursor* Walked, TWork&& Work) {
  TORVLocalCursor& Target = TargetCursor();
  Target.BeginUpdate();
  if (Walked != nullptr) {
    Walked->SetStatic(true);
    Walked->SetWalkAhead(true);
  }
  bool Continue = false;
  try {
    Continue = Work(Target);
    if (Walked != nullptr) Walked->SettleWalkAhead();
    PublishWritten(Target, [&Target] { Target.EndUpdate(); });
  } catch (...) {
    // The first failure is the one to report; the batch is given up and
    // the walked cursor released whatever happens to them.
    try {
      Target.AbortUpdate();
    } catch (...) {
    }
    if (Walked != nullptr) {
      Walked->SetWalkAhead(false);
      try {
        Walked->SetStatic(false);
      } catch (...) {
      }
    }
    throw;
  }
  if (Walked != nullptr) {
    Walked->SetWalkAhead(false);
    Walked->SetStatic(false);
  }
  return Continue;
}

void TORVDataChangeManager::PublishWritten(TORVLocalCursor& Target, const std::function<void()>& Write) {
  try {
    Write();
  } catch (...) {
    const auto* Manager = dynamic_cast<const TORVTableManager*>(Target.GetTableManager());
    if (Manager != nullptr && Manager->GetWriteDropped()) throw;
    try {
      Write();
      FAffectedRowCount = FChangedRows;
    } catch (...) {
      // The files stay marked as interrupted for a repair.
    }
    throw;
  }
  FAffectedRowCount = FChangedRows;
}

void TORVDataChangeManager::RowChanged() { RowChanged(TargetCursor()); }

void TORVDataChangeManager::RowChanged(TORVLocalCursor& Target) {
  ++FChangedRows;
  if (FChangedRows % FBatchSize != 0 && !Target.GetTableManager()->GetBatchRowLocksFull()) return;
  PublishWritten(Target, [&Target] { Target.FlushUpdate(); });
}

bool TORVDataChangeManager::CheckProgress(int32_t Total) {
  return FEvaluator->GetSessionManager().CheckProgressInterval(PercentDone(FChangedRows, Total));
}

// ------------------------------------------------------------ UPDATE, DELETE

void TORVFilteredChangeManager::RemoveWhereFilters() {
  TORVExprToken* Conditions = ConditionsOf(TargetTable());
  TORVCursorValue* Value = GetCursorValue();
  auto* Cursor = Value != nullptr ? MemoCast<TORVLocalCursor>(Value->GetCursor()) : nullptr;
  for (int32_t I = 0; I < ClauseCount(Conditions); ++I) {
    TORVExprToken* Condition = Conditions->GetArgument(I);
    if (Condition == nullptr || Condition->FFilterObject == nullptr) continue;
    // A cursor that is gone took its filters with it.
    const int32_t Handle = Cursor != nullptr ? static_cast<TORVQueryFilter*>(Condition->FFilterObject)->GetHandle() : 0;
    Condition->FFilterObject = nullptr;
    if (Cursor != nullptr) Cursor->DropQueryFilter(Handle);
  }
}

bool TORVFilteredChangeManager::SetupWhereFilters() {
  if (FWantExecutionPlan) AddPlanHeading(FilteringHeading);
  RemoveWhereFilters();
  TORVExprToken* Table = TargetTable();
  TORVExprToken* Conditions = ConditionsOf(Table);
  TORVLocalCursor& Cursor = TargetCursor();
  for (int32_t I = 0; I < ClauseCount(Conditions); ++I) {
    // RowQualifies tests it on each row instead.
    if (ReadsComputedColumn(Cursor, Table, Conditions->GetArgument(I))) continue;
    TORVQueryFilter* Filter =
        Cursor.CreateQueryFilter(Conditions->GetArgument(I), false, true, true, NoThreshhold, false, Table, true);
    // Making the filter may rewrite the condition's root in its slot.
    TORVExprToken* Condition = Conditions->GetArgument(I);
    Condition->FFilterObject = Filter;
    // The filter's own plan: its condition with the scans that run it.
    if (FWantExecutionPlan) AddPlanTableFilter(Table->FName, Filter->GetExpr()->GetPlan());
  }
  TORVExprToken* Where = SlotOf(Statement(), DmlWhereSlot);
  if (FWantExecutionPlan)
    for (int32_t I = 0; I < ClauseCount(Where); ++I) AddPlanRowCondition(Where->GetArgument(I));
  for (int32_t I = 0; I < ClauseCount(Conditions); ++I) {
    const auto* Filter = static_cast<TORVQueryFilter*>(Conditions->GetArgument(I)->FFilterObject);
    if (Filter != nullptr && !Cursor.ActivateQueryFilter(Filter->GetHandle(), true)) return false;
  }
  return true;
}

template <typename TTest>
bool TORVFilteredChangeManager::EveryRowCondition(TTest&& Test) {
  TORVExprToken* Conditions = ConditionsOf(TargetTable());
  for (TORVExprToken* List : {SlotOf(Statement(), DmlWhereSlot), Conditions}) {
    for (int32_t I = 0; I < ClauseCount(List); ++I) {
      TORVExprToken* Condition = List->GetArgument(I);
      // A table condition with a filter was tested by it.
      if (Condition == nullptr || (List == Conditions && Condition->FFilterObject != nullptr)) continue;
      if (!Test(Condition)) return false;
    }
  }
  return true;
}

bool TORVFilteredChangeManager::RowQualifies() {
  return EveryRowCondition([this](TORVExprToken* Condition) {
    FEvaluator->GetExprEvaluator().Evaluate(Condition);
    return !Condition->FValue->GetNull() && Condition->FValue->GetAsBoolean();
  });
}

bool TORVFilteredChangeManager::ExecuteChanges() {
  if (SlotOf(Statement(), DmlWhereSlot) != nullptr && !SetupWhereFilters()) {
    FAffectedRowCount = 0;
    return false;
  }
  TORVLocalCursor& Cursor = TargetCursor();
  TORVCursorValue& Value = *GetCursorValue();
  // Where the filters answer for every condition, no row asks again.
  const bool AskEachRow = !EveryRowCondition([](TORVExprToken*) { return false; });
  return RunBatch(&Cursor, [&](TORVLocalCursor&) {
    bool Continue = true;
    bool HasRow = Value.FirstRow(true, Continue);
    const int32_t RowCount = Cursor.GetRowCount();
    while (Continue && HasRow) {
      const bool Moved = (!AskEachRow || RowQualifies()) && ChangeRow(Cursor);
      HasRow = Moved ? Value.RefreshRow(true, Continue) : Value.NextRow(true, Continue);
      if (!HasRow || !Continue) break;
      Continue = CheckProgress(RowCount);
    }
    return Continue;
  });
}

TORVUpdateManager::TORVUpdateManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse)
    : TORVFilteredChangeManager(EvaluatorToUse, TokensToUse, ekUpdate) {}

void TORVUpdateManager::Prepare() {
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Slot : {DmlColumnsSlot, DmlValuesSlot, DmlTableSlot, DmlWhereSlot})
    Evaluator.Initialize(SlotOf(Statement(), Slot));
  OpenTables();
}

bool TORVUpdateManager::ChangeRow(TORVLocalCursor& Cursor) {
  TORVCursorRow& Row = ActiveCursorRow();
  const bool Pessimistic = FEvaluator->GetSessionManager().GetRowLockProtocol() == rpPessimistic;
  if (Pessimistic) Cursor.InternalLockRow(Row, false);
  try {
    TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
    TORVExprToken* Columns = SlotOf(Statement(), DmlColumnsSlot);
    TORVExprToken* Values = SlotOf(Statement(), DmlValuesSlot);
    for (int32_t I = 0; I < ClauseCount(Columns); ++I) {
      Evaluator.Evaluate(Columns->GetArgument(I));
      Evaluator.Evaluate(Values->GetArgument(I));
      AssignToken(FEvaluator->GetExprEvaluator(), Columns->GetArgument(I), *Values->GetArgument(I)->FValue);
    }
    if (Cursor.Update(Row)) RowChanged();
    return false;
  } catch (...) {
    if (Pessimistic) {
      // The change's own failure is the one to report.
      try {
        Cursor.InternalUnlockRow(Row, false);
      } catch (...) {
      }
    }
    throw;
  }
}

TORVDeleteManager::TORVDeleteManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse)
    : TORVFilteredChangeManager(EvaluatorToUse, TokensToUse, ekDelete) {}

void TORVDeleteManager::Prepare() {
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Slot : {DmlTableSlot, DmlWhereSlot}) Evaluator.Initialize(SlotOf(Statement(), Slot));
  OpenTables();
}

bool TORVDeleteManager::ChangeRow(TORVLocalCursor& Cursor) {
  if (!Cursor.Delete(ActiveCursorRow())) return false;
  RowChanged();
  return true;
}

// ------------------------------------------------------------ INSERT

TORVInsertManager::TORVInsertManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse)
    : TORVDataChangeManager(EvaluatorToUse, TokensToUse, ekInsert) {
  if (TORVExprToken* Source = SlotOf(Statement(), DmlSourceQuerySlot)) {
    FQueryManager = std::make_unique<TORVQueryManager>(EvaluatorToUse, Source);
    FQueryManager->SetWantLiveResult(true);
    // The inserted rows are read through the query's RANGE alone.
    FQueryManager->SetResultReadInRange(true);
  }
}

TORVInsertManager::~TORVInsertManager() {
  if (FQueryManager == nullptr) return;
  try {
    FQueryManager->Reset();
  } catch (...) {
    // Nothing may leave a destructor; the tokens go with their statement.
  }
}

void TORVInsertManager::Prepare() {
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Slot : {DmlColumnsSlot, DmlValuesSlot}) Evaluator.Initialize(SlotOf(Statement(), Slot));
  OpenTables();
  if (FQueryManager != nullptr)
    FQueryManager->Prepare();
  else if (TORVCursorValue* Value = GetCursorValue())
    Value->SetPositionOnOpen(false);
}

void TORVInsertManager::Reset() {
  if (FQueryManager != nullptr) FQueryManager->Reset();
}

bool TORVInsertManager::ExecuteChanges() { return FQueryManager != nullptr ? InsertQueryRows() : InsertValues(); }

void TORVInsertManager::AssignOutputParams(const std::vector<THandBack>& HandBack) {
  for (const THandBack& Back : HandBack) Back.Param->AssignEnds(*Back.Column, *Back.ColumnEnd, *Back.ParamEnd);
}

bool TORVInsertManager::InsertValues() {
  return RunBatch(nullptr, [&](TORVLocalCursor& Cursor) {
    // One evaluator and one statement tree serve every row; each is found
    // once per execution instead of at every value.
    TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
    // The target's position is never read: the values come from the
    // statement and the rows are read back from the active row.
    Cursor.SetInsertsOnly(true);
    TORVExprToken* Columns = SlotOf(Statement(), DmlColumnsSlot);
    TORVExprToken* Rows = SlotOf(Statement(), DmlValuesSlot);
    const int32_t ColumnCount = ClauseCount(Columns);
    // Where the insert stores the given values as they are, a row whose
    // parameters all went into their columns whole would only have them
    // copied back onto themselves. All or none: a parameter given to two
    // columns ends with the last one's value.
    const bool KeepsGiven = Cursor.GetTableManager()->InsertKeepsGivenValues();
    // Taken out for this execution: one of the same statement nested in
    // it (through a trigger) starts a list of its own.
    std::vector<THandBack> HandBack = std::move(FHandBack);
    const bool Direct = Evaluator.ReferencesReadTheirSources();
    const TORVCursorValue* TargetValue = TargetCursorValue();
    for (int32_t R = 0; R < ClauseCount(Rows); ++R) {
      TORVExprToken* Row = Rows->GetArgument(R);
      const int32_t Count = std::min(ClauseCount(Row), ColumnCount);
      TORVCursorRow& Active = ActiveCursorRow();
      Cursor.InitializeRow(Active);
      HandBack.clear();
      // The row ID is written over whatever was given to it.
      const TORVValue* RowIDEnd = &Active.GetValues()->GetItems(0)->Forwarded();
      bool Whole = KeepsGiven;
      for (int32_t I = 0; I < Count; ++I) {
        TORVExprToken* Value = Row->GetArgument(I);
        EvaluateOperand(Evaluator, Value);
        TORVExprToken* Column = Columns->GetArgument(I);
        if (!IsOutputParam(Value) || Column->FTokenType != ttCOLUMNREF) {
          AssignToken(Evaluator, Column, *Value->FValue);
          continue;
        }
        // The evaluator's own test, without its virtual call at each value.
        if (Column->FValue == nullptr) Evaluator.GetValue(Column);
        TORVValue& Target = *Column->FValue;
        TORVValue& Source = *Value->FValue;
        // Assign is TORVValue's own for a column and a parameter reference.
        THandBack Back{&Source, &Target, &ParamEnd(Source, Value, Direct),
                       &ColumnEnd(Target, Column, TargetValue, Direct)};
        HandBack.push_back(Back);
        bool NumberWhole = false;
        if (CopiedNumber(Source, Target, *Back.ParamEnd, *Back.ColumnEnd, NumberWhole)) {
          Whole = Whole && NumberWhole && Back.ColumnEnd != RowIDEnd;
          continue;
        }
        const bool TextTaken = TookText(Source, Target, *Back.ParamEnd, *Back.ColumnEnd);
        if (!TextTaken) Target.AssignEnds(Source, *Back.ParamEnd, *Back.ColumnEnd);
        Whole = Whole && Back.ColumnEnd != RowIDEnd &&
                CopiedWhole(Source, Target, *Back.ParamEnd, *Back.ColumnEnd, TextTaken);
      }
      if (Cursor.Insert(Active)) RowChanged(Cursor);
      if (!Whole) AssignOutputParams(HandBack);
    }
    FHandBack = std::move(HandBack);
    return true;
  });
}

bool TORVInsertManager::InsertQueryRows() {
  TORVQueryExecuteOptions Options;
  Options.ResultCursorName = u"Query";
  Options.ReadOnlyCursor = true;
  Options.IndexedCursor = true;
  const TORVQueryExecuteResult Executed = FQueryManager->Execute(Options);
  TORVCursor* Result = Executed.Cursor;
  if (!Executed.Completed) {
    delete Result;
    return false;
  }
  std::unique_ptr<TORVCursor> ResultCursor(Result);
  std::unique_ptr<TORVCursorRow> ResultRow = ResultCursor->CreateRow(true);
  auto* Walked = dynamic_cast<TORVLocalCursor*>(ResultCursor.get());
  return RunBatch(Walked, [&](TORVLocalCursor& Cursor) {
    TORVExprToken* Columns = SlotOf(Statement(), DmlColumnsSlot);
    TORVCursorColumns& ResultColumns = *ResultCursor->GetCursorColumns();
    const int32_t RowCount = ResultCursor->GetRowCount();
    bool Continue = true;
    while (Continue && !ResultCursor->GetEOF()) {
      ResultCursor->GetCurrentRow(*ResultRow, false);
      if (ResultRow->GetStatus() != 1) {
        TORVCursorRow& Active = ActiveCursorRow();
        Cursor.InitializeRow(Active);
        for (int32_t I = 0; I < ClauseCount(Columns) && I < ResultColumns.GetCount(); ++I) {
          TORVValue& Source =
              *ResultRow->GetValues()->GetItems(ResultColumns.GetCursorColumn(I)->GetSourceColumn()->GetPosition());
          FEvaluator->GetExprEvaluator().Evaluate(Columns->GetArgument(I));
          AssignToken(FEvaluator->GetExprEvaluator(), Columns->GetArgument(I), Source);
        }
        if (Cursor.Insert(Active)) RowChanged(Cursor);
      }
      ResultCursor->Next();
      Continue = CheckProgress(RowCount);
    }
    return Continue;
  });
}

}  // namespace orv
