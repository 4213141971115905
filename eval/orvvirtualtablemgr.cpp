/*
 * Runs the insert, update and delete of a single row, with the table's triggers around a storage
 * step that a subclass supplies. Insert, Update and Delete check read-only state and privilege
 * first; Update and Delete then lock or refresh the stored row. A table without triggers goes
 * straight to the storage step, any other through RunRowOperation, which runs BEFORE triggers,
 * storage and AFTER triggers and hands an error to the ERROR triggers. For stored rows a
 * TORVTriggerState holds the old values while the triggers run; the states form a stack, so that a
 * trigger may start another operation on the same table.
 */
#include "eval/orvvirtualtablemgr.h"

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvcursor.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "core/orvsessionmgr.h"
#include "storage/orvrowsfile.h"

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv {

// ---------------------------------------------------------- TORVTriggerState

TORVTriggerState::TORVTriggerState(TORVVirtualTableManager* Owner) : FVirtualTableManager(Owner) {
  const int32_t CharacterSet = Owner->GetSessionManager().GetCharacterSet();
  // The row and its values are made through Owner's rowset manager. For a TORVViewManager both
  // calls go to the base table manager, so a view must be initialised before a state is made for
  // it.
  FOldRow = Owner->CreateNewRow();
  FOldRowValues = std::make_unique<TORVRowsetRowValues>(Owner->RowsetManager(), CharacterSet);
  FOldRowValues->SetRow(FOldRow.get());
  FTriggerRowValues = std::make_unique<TORVRowsetRowValues>(Owner->RowsetManager(), CharacterSet);
}

TORVTriggerState::~TORVTriggerState() = default;

namespace {

// Copies Column, or for a computed column the columns it reads, however
// deep, from From into To. Visited guards against a definition that reads
// itself through a cycle.
void CopyOldColumn(TORVColumn* Column, TORVRowValues& From, TORVRowValues& To, std::vector<bool>& Visited) {
  // Visited is indexed by column position, so a column reached twice is copied once. Example:
  // computed column 5 reads columns 1 and 2, and column 2 is listed by another trigger too. 5 is
  // marked but not copied itself, 1 and 2 are copied, and the later request for 2 returns at once.
  const int32_t Position = Column->GetPosition();
  if (Position < 0 || Position >= static_cast<int32_t>(Visited.size()) || Visited[Position]) return;
  Visited[Position] = true;
  if (!Column->GetComputed()) {
    To.GetItems(Position)->Assign(*From.GetItems(Position));
    return;
  }
  if (TORVSelectedColumns* Sources = Column->GetReferencedColumns(); Sources != nullptr)
    for (int32_t I = 0; I < Sources->GetCount(); ++I) CopyOldColumn(Sources->GetColumn(I), From, To, Visited);
}

}  // namespace

// Takes the stored row from the manager, copies what the triggers may need of it into the state's
// own row and gives the stored row back before returning. The old values therefore stay readable
// after the storage step has changed or deleted the row.
void TORVTriggerState::Initialize(int32_t ExistingRowNumber) {
  FTriggerRow = FVirtualTableManager->GetRow(ExistingRowNumber, 0);
  // The cached row goes back however the copy ends.
  const auto GiveBack = [this] {
    // The values object lets go of the row before PutRow, so that it never points at a row this
    // state no longer holds. The exchange clears FTriggerRow in the same step.
    FTriggerRowValues->SetRow(nullptr);
    FVirtualTableManager->PutRow(std::exchange(FTriggerRow, nullptr));
  };
  try {
    CopyOldRow();
  } catch (...) {
    WhileUnwinding(GiveBack);
    throw;
  }
  GiveBack();
}

// Needs FTriggerRow set, as Initialize does. The old row starts out cleared and only columns that
// some trigger refers to are filled; a column reached by no trigger keeps its cleared value.
void TORVTriggerState::CopyOldRow() {
  FTriggerRowValues->SetRow(FTriggerRow);
  FOldRow->Initialize();
  FOldRowValues->SetRow(FOldRow.get());
  FOldRowValues->Clear();
  // One Visited serves all triggers of the table, so a column that several of them name costs a
  // single copy.
  std::vector<bool> Visited(static_cast<size_t>(FOldRowValues->GetCount()), false);
  TORVTriggers& Triggers = FVirtualTableManager->GetVirtualTable()->GetTriggers();
  // The loop takes every trigger, whatever its action, time or enabled state, so the same copy
  // serves the BEFORE, AFTER and ERROR lists alike.
  for (int32_t I = 0; I < Triggers.GetCount(); ++I) {
    TORVTrigger* Trigger = Triggers.GetTrigger(I);
    if (TORVSelectedColumns* Columns = Trigger->GetReferencedOldRowColumns(); Columns != nullptr)
      for (int32_t J = 0; J < Columns->GetCount(); ++J)
        CopyOldColumn(Columns->GetColumn(J), *FTriggerRowValues, *FOldRowValues, Visited);
    // An OF list compares its columns' new values with the stored ones:
    // without them every listed column would look changed.
    if (TORVTriggerColumns* OfColumns = Trigger->GetTriggerColumns(); OfColumns != nullptr)
      for (int32_t J = 0; J < OfColumns->GetCount(); ++J)
        if (TORVColumn* Column = OfColumns->GetTriggerColumn(J)->GetColumn(); Column != nullptr)
          CopyOldColumn(Column, *FTriggerRowValues, *FOldRowValues, Visited);
  }
}

// --------------------------------------------------- TORVVirtualTableManager

TORVVirtualTableManager::TORVVirtualTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                 TORVVirtualTable* VirtualTableToManage)
    : TORVSchemaObjectManager(OwnerDatabaseManager, VirtualTableToManage), FVirtualTable(VirtualTableToManage) {}

TORVVirtualTableManager::~TORVVirtualTableManager() = default;

std::unique_ptr<TORVCursor> TORVVirtualTableManager::CreateCursor(const TORVString& CursorName, bool OpenReadOnly,
                                                                 bool OpenExclusive, bool Indexed) {
  // A read-only table forces a read-only cursor even where the caller asked for a writable one;
  // OpenReadOnly can only tighten this. The cursor belongs to the caller once it is returned.
  std::unique_ptr<TORVCursor> Cursor = FDatabaseManager->CreateLocalCursor(
      *this, CursorName, OpenReadOnly || FVirtualTable->GetReadOnly(), OpenExclusive, Indexed);
  if (Cursor == nullptr)
    RaiseError(ORV_METADATA_ERROR,
               {FVirtualTable->GetTypeName(), FVirtualTable->GetName(),
                FormatString(ORV_NO_CURSOR_KIND_DETAIL, {Indexed ? u"indexed local cursor" : u"local cursor"})});
  // A failure here frees the cursor on the way out.
  if (Indexed) Cursor->SetActiveIndex(GetIndexes().GetIndexNumberForType(itPrimaryKey));
  Cursor->MapDefaultTableColumns();
  return Cursor;
}

namespace {

// Prepare applied to the compiled WHEN condition and body of every trigger
// of Table, in trigger order; nothing for a table in maintenance.
template <typename TPrepare>
void ForEachCompiledTrigger(TORVVirtualTable& Table, TPrepare Prepare) {
  // InitializeTriggers and ResetTriggers both walk through here and so reach the same trees, as
  // long as the maintenance state and the triggers stay the same between the two calls. A
  // condition or body without tokens is passed over.
  if (Table.GetMaintenance()) return;
  TORVTriggers& Triggers = Table.GetTriggers();
  for (int32_t I = 0; I < Triggers.GetCount(); ++I) {
    TORVTrigger* Trigger = Triggers.GetTrigger(I);
    if (TORVExprToken* Condition = Trigger->GetConditionExpr()->FTokens; Condition != nullptr) Prepare(Condition);
    if (TORVExprToken* Body = Trigger->GetDefinition()->FTokens; Body != nullptr) Prepare(Body);
  }
}

}  // namespace

void TORVVirtualTableManager::InitializeTriggers() {
  TORVTriggerEvaluator& Evaluator = FDatabaseManager->GetTriggerEvaluator();
  ForEachCompiledTrigger(*FVirtualTable, [&](TORVExprToken* Token) { Evaluator.InitializeCompiled(Token); });
}

void TORVVirtualTableManager::ResetTriggers() {
  TORVTriggerEvaluator& Evaluator = FDatabaseManager->GetTriggerEvaluator();
  ForEachCompiledTrigger(*FVirtualTable, [&](TORVExprToken* Token) { Evaluator.ResetCompiled(Token); });
}

// Leaves the values untouched; a manager whose rows have defaults overrides it.
void TORVVirtualTableManager::SetDefaults(TORVRowValues& /*RowValues*/) {}

// Reports success without removing anything, so a manager that holds rows must override it.
bool TORVVirtualTableManager::Empty(bool /*IgnoreConstraints*/) { return true; }

namespace {

[[noreturn]] void RowError(const TORVErrorDef& Def, TORVVirtualTable* Table) {
  RaiseError(Def, {Table->GetTypeName(), Table->GetName()});
}

}  // namespace

void TORVVirtualTableManager::RowLockError() { RowError(ORV_ROW_LOCK_ERROR, FVirtualTable); }
void TORVVirtualTableManager::RowUnlockError() { RowError(ORV_ROW_UNLOCK_ERROR, FVirtualTable); }
void TORVVirtualTableManager::RowDeletedError() { RowError(ORV_ROW_DELETED_ERROR, FVirtualTable); }
void TORVVirtualTableManager::RowModifiedError() { RowError(ORV_ROW_MODIFIED_ERROR, FVirtualTable); }
void TORVVirtualTableManager::RowCorruptError() { RowError(ORV_ROW_CORRUPT_ERROR, FVirtualTable); }
void TORVVirtualTableManager::RowVisibilityError() { RowError(ORV_ROW_VISIBILITY_ERROR, FVirtualTable); }

void TORVVirtualTableManager::ReadOnlyError(const TORVString& Operation) {
  RaiseError(ORV_READ_ONLY_ERROR, {FVirtualTable->GetTypeName(), FVirtualTable->GetName(), Operation});
}

void TORVVirtualTableManager::CheckNotReadOnly(const TORVString& Operation) {
  // System objects pass even when marked read-only. Insert, Update and Delete call this before the
  // privilege check, so a read-only table reports that error first, whatever the user may do.
  if (FVirtualTable->GetReadOnly() && !FVirtualTable->GetSystemObject()) ReadOnlyError(Operation);
}

// ------------------------------------------------------------ trigger state

void TORVVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  if (FVirtualTable->GetTriggers().GetCount() == 0) return;
  // Built in full before anything is pushed, so that a failing copy leaves
  // the stack as it was.
  auto State = std::make_unique<TORVTriggerState>(this);
  // The old row is read here, before the storage step, since afterwards the stored row no longer
  // holds the old values.
  State->Initialize(ExistingRowNumber);
  // The state in force goes onto the stack and the new one takes its place. The outermost
  // operation pushes nil. If its trigger updates another row of the table, the stack holds nil and
  // the first state while the second is current.
  FTriggerStates.Push(FTriggerState.release());
  FTriggerState = std::move(State);
}

void TORVVirtualTableManager::PopTriggerState() noexcept {
  // The same test as in PushTriggerState keeps the two in balance, so the table must not gain its
  // first trigger or lose its last one between push and pop.
  if (FVirtualTable->GetTriggers().GetCount() == 0) return;
  // Frees the current state and puts the previous one back in force; after the outermost operation
  // that is nil again.
  FTriggerState.reset(static_cast<TORVTriggerState*>(FTriggerStates.Pop()));
}

// ----------------------------------------------------------------- triggers

namespace {

// The firing lists: Before, After and Error, each in the order Insert,
// Update, Delete, Load.
TORVReferencedTriggers* FiringList(TORVVirtualTable& Table, int32_t ActionTime, int32_t Kind) {
  TORVTriggers& Triggers = Table.GetTriggers();
  // ActionTime is one of the List constants below and Kind runs from 0 to 3. An AFTER update gives
  // 1 * 4 + 1 = 5, an ERROR insert 2 * 4 + 0 = 8. A Kind of 4 would not reach the default case but
  // select the next time's insert list, so callers must keep to the range.
  switch (ActionTime * 4 + Kind) {
    case 0: return Triggers.GetBeforeInsertTriggers();
    case 1: return Triggers.GetBeforeUpdateTriggers();
    case 2: return Triggers.GetBeforeDeleteTriggers();
    case 3: return Triggers.GetBeforeLoadTriggers();
    case 4: return Triggers.GetAfterInsertTriggers();
    case 5: return Triggers.GetAfterUpdateTriggers();
    case 6: return Triggers.GetAfterDeleteTriggers();
    case 7: return Triggers.GetAfterLoadTriggers();
    case 8: return Triggers.GetErrorInsertTriggers();
    case 9: return Triggers.GetErrorUpdateTriggers();
    case 10: return Triggers.GetErrorDeleteTriggers();
    case 11: return Triggers.GetErrorLoadTriggers();
    default: throw std::logic_error("no such firing list");
  }
}

// These are factors in FiringList's case numbers: a change here must be matched there.
constexpr int32_t ListBefore = 0;
constexpr int32_t ListAfter = 1;
constexpr int32_t ListError = 2;

bool HasTriggers(TORVVirtualTable& Table, int32_t ActionTime, int32_t Kind) {
  // The firing lists are made from the table's triggers: a table without
  // any, as most are, answers without its list found at every row.
  if (Table.GetTriggers().GetCount() == 0) return false;
  TORVReferencedTriggers* List = FiringList(Table, ActionTime, Kind);
  return List != nullptr && List->GetCount() > 0;
}

// Binds a trigger's row variables for the scope's life.
class TRowVariablesScope {
 public:
  TRowVariablesScope(TORVTriggerEvaluator& Evaluator, TORVTrigger& Trigger, TORVRowValues* OldRowValues,
                     TORVRowValues* NewRowValues)
      : FEvaluator(Evaluator), FTrigger(Trigger) {
    FEvaluator.BindRowVariables(FTrigger, OldRowValues, NewRowValues);
  }
  ~TRowVariablesScope() { FEvaluator.ReleaseRowVariables(FTrigger); }
  TRowVariablesScope(const TRowVariablesScope&) = delete;
  TRowVariablesScope& operator=(const TRowVariablesScope&) = delete;

 private:
  TORVTriggerEvaluator& FEvaluator;
  TORVTrigger& FTrigger;
};

// Whether an update trigger with an OF list fires: some listed column
// changed (Modified for BEFORE, LastModified for AFTER) to a value unequal
// to the old one under the column's collation.
bool OfColumnChanged(TORVTrigger& Trigger, TORVRowValues* NewRowValues, TORVRowValues* OldRowValues) {
  // A BEFORE trigger sees the change still pending in Modified, an AFTER trigger finds it in
  // LastModified. Any other time except INSTEAD OF answers false, so an ERROR trigger on updates
  // that has an OF list does not fire.
  const bool UseLastModified = Trigger.GetActionTime() == taAfter;
  if (!UseLastModified && Trigger.GetActionTime() != taBefore && Trigger.GetActionTime() != taInsteadOf)
    return false;
  if (NewRowValues == nullptr) return false;
  TORVTriggerColumns* Columns = Trigger.GetTriggerColumns();
  for (int32_t I = 0; I < Columns->GetCount(); ++I) {
    TORVColumn* Column = Columns->GetTriggerColumn(I)->GetColumn();
    if (Column == nullptr) continue;
    const int32_t Position = Column->GetPosition();
    if (Position < 0 || Position >= NewRowValues->GetCount()) continue;
    TORVRowValue* NewValue = NewRowValues->GetRowValue(Position);
    if (!(UseLastModified ? NewValue->GetLastModified() : NewValue->GetModified())) continue;
    // Without an old value to compare with, the modified flag alone counts as a change.
    if (OldRowValues == nullptr || Position >= OldRowValues->GetCount()) return true;
    // A column that was set but compares equal does not count. Under a collation that ignores
    // case, setting 'abc' to 'ABC' does not fire the trigger by itself; the loop goes on to the
    // next listed column.
    if (NewValue->Compare(*OldRowValues->GetItems(Position), 0, false, Column->GetCollation()) != 0) return true;
  }
  return false;
}

}  // namespace

bool TORVVirtualTableManager::ExecuteTrigger(TORVTrigger& Trigger, TORVTableOperation Operation, bool& Aborted,
                                             bool& Retry, const EORVException* Exception,
                                             TORVRowValues* NewRowValues, TORVRowValues* OldRowValues) {
  // Both flags are cleared before any early return, so a trigger that is disabled or passed over
  // cannot leave an earlier trigger's answer behind.
  Aborted = false;
  Retry = false;
  if (!Trigger.GetEnabled()) return false;
  // Only updates look at the OF list, and an empty list means that any update fires the trigger.
  if (Operation == toUpdateRow && Trigger.GetTriggerColumns()->GetCount() > 0 &&
      !OfColumnChanged(Trigger, NewRowValues, OldRowValues))
    return false;
  TORVTriggerEvaluator& Evaluator = FDatabaseManager->GetTriggerEvaluator();
  bool Fired = true;
  try {
    TORVTriggerContextSettings Settings;
    Settings.CurrentTable = FVirtualTable;
    if (auto* Table = dynamic_cast<TORVBaseTable*>(FVirtualTable)) Settings.LoadingUpdates = Table->GetLoadingUpdates();
    Settings.OperationType = Operation;
    // Nil except when ExecuteErrorTriggers makes the call.
    Settings.CurException = Exception;
    TORVTriggerContextScope Context(Evaluator, Settings);
    TRowVariablesScope RowVariables(Evaluator, Trigger, OldRowValues, NewRowValues);
    if (TORVExprToken* Condition = Trigger.GetConditionExpr()->FTokens; Condition != nullptr)
      Fired = Evaluator.EvaluateCondition(Condition);
    if (Fired) Evaluator.EvaluateRoutine(Trigger.GetDefinition()->FTokens);
    // Both answers live in the evaluator's context and must be read before the scopes above end.
    // They are read even when the condition was false and the body did not run.
    Retry = Evaluator.GetContextRetryAfterException();
    Aborted = Evaluator.GetContextAborted();
  } catch (const std::exception& E) {
    // The scopes have already released the row variables and the context by the time the handler
    // runs. The rethrow lets RunRowOperation offer the error to the ERROR triggers.
    FDatabaseManager->HandleException(E, fcExecuteTrigger);
    throw;
  }
  return Fired;
}

void TORVVirtualTableManager::ExecuteBeforeTriggers(TORVRowValues* OldRowValues, TORVRowValues* NewRowValues,
                                                    bool& Aborted, TORVTableOperation Operation, int32_t Kind) {
  ExecuteUntilAborted(ListBefore, OldRowValues, NewRowValues, Aborted, Operation, Kind);
}

void TORVVirtualTableManager::ExecuteAfterTriggers(TORVRowValues* OldRowValues, TORVRowValues* NewRowValues,
                                                   bool& Aborted, TORVTableOperation Operation, int32_t Kind) {
  ExecuteUntilAborted(ListAfter, OldRowValues, NewRowValues, Aborted, Operation, Kind);
}

// Runs the list in order as the system user. All triggers share one NewRowValues, so what one of
// them changes there the next one sees. The list is used without a nil test: call this only when
// HasTriggers has answered true, as RunRowOperation does. Retry is not passed on, because only
// ERROR triggers can ask for another attempt.
void TORVVirtualTableManager::ExecuteUntilAborted(int32_t ListTime, TORVRowValues* OldRowValues,
                                                  TORVRowValues* NewRowValues, bool& Aborted,
                                                  TORVTableOperation Operation, int32_t Kind) {
  TORVProgressScope Progress(GetSessionManager());
  TORVSystemUserScope SystemUser(*FDatabaseManager);
  TORVReferencedTriggers* List = FiringList(*FVirtualTable, ListTime, Kind);
  bool Retry = false;
  for (int32_t I = 0; I < List->GetCount(); ++I) {
    ExecuteTrigger(*List->GetTrigger(I), Operation, Aborted, Retry, nullptr, NewRowValues, OldRowValues);
    if (Aborted) break;
  }
}

bool TORVVirtualTableManager::ExecuteErrorTriggers(const EORVException& Exception, TORVRowValues* OldRowValues,
                                                   bool& Aborted, bool& Retry, TORVTableOperation Operation,
                                                   int32_t Kind, TORVRowValues* NewRowValues) {
  TORVProgressScope Progress(GetSessionManager());
  TORVSystemUserScope SystemUser(*FDatabaseManager);
  TORVReferencedTriggers* List = FiringList(*FVirtualTable, ListError, Kind);
  bool Result = false;
  for (int32_t I = 0; I < List->GetCount(); ++I) {
    // The result tells whether at least one trigger fired, not whether the last one did.
    // RunRowOperation takes it as the sign that the error was handled and rethrows the error when
    // it is false.
    if (ExecuteTrigger(*List->GetTrigger(I), Operation, Aborted, Retry, &Exception, NewRowValues, OldRowValues))
      Result = true;
    if (Retry || Aborted) break;
  }
  return Result;
}

// ----------------------------------------------------------- row operations

namespace {

// The operation names the read-only and privilege checks take by
// reference: made once, not as a string per row.
const TORVString InsertOperation = u"INSERT";
const TORVString UpdateOperation = u"UPDATE";
const TORVString DeleteOperation = u"DELETE";

}  // namespace

// Returns whether the row was stored. A BEFORE trigger that aborts gives false; an AFTER trigger
// that aborts gives true, since the storage step is done by then. An error that a trigger handles
// without a retry ends the loop quietly, with false if storage failed and true if an AFTER trigger
// did.
bool TORVVirtualTableManager::RunRowOperation(int32_t Kind, TORVRowValues* OldRowValues,
                                              TORVRowValues* NewRowValues, const std::function<void()>& StorageStep) {
  // Kind serves both as the operation and as the index into the firing lists, so the enumerators
  // from toInsertRow on must keep the order that FiringList uses.
  const auto Operation = static_cast<TORVTableOperation>(Kind);
  bool Result = false;
  bool Stored = false;
  bool Retry = true;
  bool Aborted = false;
  while (Retry) {
    Retry = false;
    Aborted = false;
    try {
      // Stored keeps a retry from storing the row twice. If an AFTER trigger raises and an ERROR
      // trigger asks for a retry, the second pass skips the BEFORE triggers and the storage step
      // and runs only the AFTER list. If the storage step itself failed, the second pass starts
      // again from the BEFORE triggers.
      if (!Stored) {
        if (HasTriggers(*FVirtualTable, ListBefore, Kind)) {
          ExecuteBeforeTriggers(OldRowValues, NewRowValues, Aborted, Operation, Kind);
          if (Aborted) break;
        }
        StorageStep();
        Result = true;
        Stored = true;
      }
      if (HasTriggers(*FVirtualTable, ListAfter, Kind)) {
        ExecuteAfterTriggers(OldRowValues, NewRowValues, Aborted, Operation, Kind);
        if (Aborted) break;
      }
    } catch (const EORVException& E) {
      // Only an EORVException gets this far; any other exception leaves the loop without the ERROR
      // triggers being asked. Both rethrows keep the original error.
      if (!HasTriggers(*FVirtualTable, ListError, Kind)) throw;
      if (!ExecuteErrorTriggers(E, OldRowValues, Aborted, Retry, Operation, Kind, NewRowValues)) throw;
      if (Aborted) break;
    }
  }
  return Result;
}

bool TORVVirtualTableManager::Insert(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                     int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  CheckNotReadOnly(InsertOperation);
  CheckPrivilege(PrivilegeInsert, InsertOperation);
  // Without triggers the operation is its storage step alone, which fails
  // with its own error: a row pays for no function object and retry loop.
  if (FVirtualTable->GetTriggers().GetCount() == 0) {
    // InsertRow reports failure by raising, so reaching the next line means that the row is
    // stored.
    InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
    return true;
  }
  const auto Store = [&] {
    InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
  };
  // A step of one reference fits in the function object itself: a row
  // pays for no heap block around its storage step.
  return RunRowOperation(toInsertRow, nullptr, &NewRowValues, [&Store] { Store(); });
}

// Answers false as soon as any insert trigger exists, at whatever time it fires, and otherwise
// leaves the answer to the storage's own InsertRowKeepsGivenValues.
bool TORVVirtualTableManager::InsertKeepsGivenValues() {
  // The firing lists are made from the table's triggers: a table without
  // any, as most are, needs no look at each list.
  if (FVirtualTable->GetTriggers().GetCount() > 0)
    for (const int32_t ListTime : {ListBefore, ListAfter, ListError})
      if (HasTriggers(*FVirtualTable, ListTime, toInsertRow)) return false;
  return InsertRowKeepsGivenValues();
}

// The trigger state of one row operation, popped however the operation
// ends.
class TORVVirtualTableManager::TTriggerStateScope {
 public:
  TTriggerStateScope(TORVVirtualTableManager& Manager, int32_t ExistingRowNumber) : FManager(Manager) {
    // If the push fails the destructor does not run, which is right: PushTriggerState has then
    // left the stack as it was, and a pop would take a state that belongs to an outer operation.
    FManager.PushTriggerState(ExistingRowNumber);
  }
  ~TTriggerStateScope() { FManager.PopTriggerState(); }
  TTriggerStateScope(const TTriggerStateScope&) = delete;
  TTriggerStateScope& operator=(const TTriggerStateScope&) = delete;

 private:
  TORVVirtualTableManager& FManager;
};

// Runs the operation with the old row's state in force and gives back the lock that the caller
// took, if Locked says so. StoreOnStoredRow keeps the same lock rule for tables without triggers.
bool TORVVirtualTableManager::RunOnStoredRow(int32_t Kind, int32_t ExistingRowNumber, bool Locked,
                                             TORVRowValues* NewRowValues,
                                             const std::function<void()>& StorageStep) {
  bool Result = false;
  try {
    // The scope ends inside the try block, so the state is popped before the row is unlocked, on
    // success and on failure alike.
    TTriggerStateScope State(*this, ExistingRowNumber);
    Result = RunRowOperation(Kind, FTriggerState ? FTriggerState->GetOldRowValues() : nullptr, NewRowValues,
                             StorageStep);
  } catch (...) {
    if (Locked) WhileUnwinding([&] { Unlock(ExistingRowNumber); });
    throw;
  }
  // Unlocking can fail, so it is no destructor's work.
  if (Locked) Unlock(ExistingRowNumber);
  return Result;
}

template <typename TStore>
bool TORVVirtualTableManager::StoreOnStoredRow(int32_t ExistingRowNumber, bool Locked, TStore&& Store) {
  try {
    Store();
  } catch (...) {
    if (Locked) WhileUnwinding([&] { Unlock(ExistingRowNumber); });
    throw;
  }
  if (Locked) Unlock(ExistingRowNumber);
  return true;
}

bool TORVVirtualTableManager::Update(TORVBaseObject* ExistingRowOwner, TORVRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckNotReadOnly(UpdateOperation);
  CheckPrivilege(PrivilegeUpdate, UpdateOperation);
  // An update that changes nothing ends here with false: no lock is taken and no trigger fires.
  if (!ExistingRowValues.GetModified()) return false;
  // The first item of the row values holds the row's ID, which the refresh gets along with number,
  // version and update counter to identify the expected row.
  const int32_t RowID = ExistingRowValues.GetItems(0)->GetAsInteger();
  bool Locked = false;
  // Under the optimistic protocol the lock is taken only now, for the length of this update. Under
  // any other protocol the row is just refreshed; Locked stays false, so the update does not
  // release a lock that it did not take.
  if (GetSessionManager().GetRowLockProtocol() == rpOptimistic)
    Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, RowID,
                            false, false, true);
  else
    Refresh(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter, RowID, false, false);
  const auto Store = [&] {
    UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
  };
  // Without triggers there is no state to push and no list to run: a row
  // pays for no function object, state scope and retry loop.
  if (FVirtualTable->GetTriggers().GetCount() == 0) return StoreOnStoredRow(ExistingRowNumber, Locked, Store);
  return RunOnStoredRow(toUpdateRow, ExistingRowNumber, Locked, &ExistingRowValues, [&Store] { Store(); });
}

bool TORVVirtualTableManager::Delete(TORVBaseObject* ExistingRowOwner, TORVRowValues& ExistingRowValues,
                                     int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                                     int32_t& ExistingRowUpdateCounter) {
  CheckNotReadOnly(DeleteOperation);
  CheckPrivilege(PrivilegeDelete, DeleteOperation);
  const int32_t RowID = ExistingRowValues.GetItems(0)->GetAsInteger();
  // Unlike Update, a delete asks for the lock under every protocol and forces the check for a
  // modified row.
  const bool Locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, ExistingRowVersion,
                                     ExistingRowUpdateCounter, RowID, false, true, true);
  const auto Store = [&] {
    DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
  };
  if (FVirtualTable->GetTriggers().GetCount() == 0) return StoreOnStoredRow(ExistingRowNumber, Locked, Store);
  // Triggers on a delete get the old values from the state and nil for the new ones.
  return RunOnStoredRow(toDeleteRow, ExistingRowNumber, Locked, nullptr, [&Store] { Store(); });
}

}  // namespace orv
