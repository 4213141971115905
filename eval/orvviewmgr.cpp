/*
 * Lets a view stand in for a table by running its query and passing table operations to the table
 * manager underneath, and keeps routines compiled and ready to run. Opening a view compiles it and
 * creates its query manager; initializing prepares the query, opens its result and stores the
 * manager at the end of the view chain in FBaseTableManager. Row, lock, index, batch and blob
 * calls then go straight to that manager, while cursors are made by the query manager. Reset and
 * close undo these steps in reverse, so open must precede initialize, and reset must precede
 * close. Routines follow the same four steps, with an evaluator or an external module in place of
 * a query.
 */
#include "eval/orvviewmgr.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcursor.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "core/orvvalue.h"
#include "eval/orveval.h"
#include "eval/orvqueryexecvalue.h"
#include "sql/orvexprtoken.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// Token, then its left operand, right operand and arguments, depth first;
// Visit sees every node once.
template <typename TVisit>
void WalkTokens(TORVExprToken* Token, TVisit&& Visit) {
  // An explicit stack replaces recursion, so a deeply nested expression uses heap rather than call
  // stack. A null Token leaves it empty and nothing is visited.
  std::vector<TORVExprToken*> Pending;
  if (Token != nullptr) Pending.push_back(Token);
  while (!Pending.empty()) {
    // For a node with left L, right R and arguments A0 and A1, the pushes are A1, A0, R, L, so L
    // comes off first. L's own children then land above R, which finishes L's whole subtree before
    // R starts.
    TORVExprToken* Current = Pending.back();
    Pending.pop_back();
    Visit(Current);
    // Pushed in reverse so that they come off in order.
    for (int32_t I = Current->GetNumArguments() - 1; I >= 0; --I) {
      // Absent operands and arguments are skipped here, so Visit may dereference its token without
      // a check.
      if (TORVExprToken* Argument = Current->GetArgument(I)) Pending.push_back(Argument);
    }
    if (TORVExprToken* Right = Current->GetRightToken()) Pending.push_back(Right);
    if (TORVExprToken* Left = Current->GetLeftToken()) Pending.push_back(Left);
  }
}

// Answers null for other token types and for a token whose FValue has not been built, so callers
// can run it on any node of a tree and just test the result.
TORVQueryExecutionValue* ExecutionValueOf(TORVExprToken* Token) {
  if (Token->FTokenType != ttQUERY && Token->FTokenType != ttTABLEREF) return nullptr;
  return Token->FValue != nullptr ? Token->FValue->GetQueryExecution() : nullptr;
}

}  // namespace

TORVViewManager::TORVViewManager(TORVSchemaObjectOwner* OwnerDatabaseManager, TORVView* ViewToManage)
    : TORVVirtualTableManager(OwnerDatabaseManager, ViewToManage), FView(ViewToManage) {}

TORVViewManager::~TORVViewManager() = default;

// The view is compiled before its query manager is created from this object. FBaseTableManager is
// not set yet, so the forwarding methods still raise the not-open error after this step.
void TORVViewManager::InternalOpen() {
  TORVSchemaObjectOwner& Session = *FDatabaseManager;
  TORVSystemUserScope AsSystem(Session);
  // A derived table only derives its columns here.
  FView->Compile();
  TORVManagerContextScope Context(Session);
  // Both settings below are made before InternalInitialize prepares the query. The second carries
  // the view's WITH CHECK choice over to the query manager.
  FQueryManager = Session.CreateViewQueryManager(*this);
  FQueryManager->SetWantLiveResult(true);
  FQueryManager->SetWantConstrained(FView->GetWithCheck());
}

// Needs the query manager made by InternalOpen; without it QueryManager raises the not-open error,
// though the inherited initialization has already run by then.
void TORVViewManager::InternalInitialize() {
  TORVVirtualTableManager::InternalInitialize();
  TORVSchemaObjectOwner& Session = *FDatabaseManager;
  TORVSystemUserScope AsSystem(Session);
  TORVManagerContextScope Context(Session);
  TORVViewQueryManager& Query = QueryManager(u"INITIALIZE");
  Query.Prepare();
  Query.OpenResultTableManager(true);
  // Has to come last, since it reads the result table manager that the line above opened.
  SetBaseTableManager();
}

// For view A over view B over table T, A's result manager is B's, the loop steps on to B's own
// result, T, and A stores T. If a view on the way has no query manager or no open result, the
// stored pointer is null and Base raises the not-open error.
void TORVViewManager::SetBaseTableManager() {
  TORVVirtualTableManager* Current = FQueryManager != nullptr ? FQueryManager->GetResultTableManager() : nullptr;
  // A view over a view: follow each inner view to its own result.
  while (auto* Inner = dynamic_cast<TORVViewManager*>(Current)) {
    // Without this check, a chain leading back to this view would keep the loop running forever.
    if (Inner == this) throw std::logic_error("a view whose result is itself");
    Current = Inner->FQueryManager != nullptr ? Inner->FQueryManager->GetResultTableManager() : nullptr;
  }
  FBaseTableManager = Current;
}

// The base pointer is cleared before the result is closed, because it points into what that result
// opened. Calls through Base fail cleanly from then on. The inherited reset runs last, the reverse
// of InternalInitialize.
void TORVViewManager::InternalReset() {
  FBaseTableManager = nullptr;
  if (FQueryManager != nullptr) {
    FQueryManager->CloseResultTableManager();
    // A derived table (a temporary view) has its query state reset by the
    // statement that owns it.
    if (!FView->GetTemporary()) {
      FQueryManager->Reset();
      TORVExprToken* Tokens = FView->GetDefinition().FTokens;
      // The walk finds execution values through each token's FValue, so it runs before the
      // evaluator resets the same tree.
      ResetQueryExecution(Tokens);
      TORVSchemaObjectOwner& Session = *FDatabaseManager;
      TORVManagerContextScope Context(Session);
      Session.GetEvaluator().Reset(Tokens);
    }
  }
  TORVVirtualTableManager::InternalReset();
}

// The query manager goes before the compiled view it was created from. FBaseTableManager is left
// alone here; InternalReset is what clears it.
void TORVViewManager::InternalClose() {
  FQueryManager.reset();
  FView->Decompile();
}

// Asks for the query manager first, so a view that is not open fails before any state is touched.
// The exclusive flag is ignored, and a null cursor from Execute is returned as it is.
std::unique_ptr<TORVCursor> TORVViewManager::CreateCursor(const TORVString& CursorName, bool OpenReadOnly,
                                                          bool /*OpenExclusive*/, bool Indexed) {
  TORVSchemaObjectOwner& Session = *FDatabaseManager;
  TORVViewQueryManager& Query = QueryManager(u"CREATE CURSOR");
  TORVSystemUserScope AsSystem(Session);
  TORVManagerContextScope Context(Session);
  // Puts the execution values and running sums back to their starting state, so that a new cursor
  // does not continue from an earlier one's totals.
  InitializeQueryExecution(FView->GetDefinition().FTokens);
  std::unique_ptr<TORVCursor> Cursor = Query.Execute(true, CursorName, OpenReadOnly, Indexed, false);
  // The user's filters and ranges go on a layer of their own, so that
  // clearing them never lifts the view's.
  if (Cursor != nullptr) Cursor->NewFilterLayer();
  return Cursor;
}

// Running sums are set to NULL rather than zero. Tokens whose FValue is null are passed over in
// both branches.
void TORVViewManager::InitializeQueryExecution(TORVExprToken* Token) {
  WalkTokens(Token, [](TORVExprToken* Current) {
    if (TORVQueryExecutionValue* Value = ExecutionValueOf(Current)) {
      Value->Initialize();
    } else if (Current->FTokenType == ttFUNCREF && Current->FTokenOperator == toRUNSUM && Current->FValue != nullptr) {
      Current->FValue->SetAsNull(true);
    }
  });
}

// Leaves running sums as they are; InitializeQueryExecution sets those to NULL before the next
// cursor.
void TORVViewManager::ResetQueryExecution(TORVExprToken* Token) {
  WalkTokens(Token, [](TORVExprToken* Current) {
    if (TORVQueryExecutionValue* Value = ExecutionValueOf(Current)) Value->Reset();
  });
}

// Must throw on every path, because Base and QueryManager dereference their pointer right after
// calling it.
void TORVViewManager::NotOpenError(const char16_t* Operation) const {
  throw MakeError(ORV_NOT_OPEN_ERROR, {FView->GetTypeName(), FView->GetName(), Operation});
}

// The gate for the forwarding methods below. It is open from InternalInitialize until
// InternalReset; outside that, GetRowCount, for example, raises ORV_NOT_OPEN_ERROR with its own
// name as the operation.
TORVVirtualTableManager& TORVViewManager::Base(const char16_t* Operation) const {
  if (FBaseTableManager == nullptr) NotOpenError(Operation);
  return *FBaseTableManager;
}

// Succeeds over a longer span than Base: from InternalOpen until InternalClose.
TORVViewQueryManager& TORVViewManager::QueryManager(const char16_t* Operation) const {
  if (FQueryManager == nullptr) NotOpenError(Operation);
  return *FQueryManager;
}

// Since FBaseTableManager is already the end of the chain, one call gets there however many views
// are nested; the inner view managers are not involved.
TORVRowsetManager* TORVViewManager::RowsetManager() { return Base(u"RowsetManager").RowsetManager(); }
TORVIndexManager* TORVViewManager::IndexManager() { return Base(u"IndexManager").IndexManager(); }
TORVBlobManager* TORVViewManager::BlobManager() { return Base(u"BlobManager").BlobManager(); }
TORVPublishedUpdatesManager* TORVViewManager::PublishedUpdatesManager() {
  return Base(u"PublishedUpdatesManager").PublishedUpdatesManager();
}
int32_t TORVViewManager::GetRowCount() { return Base(u"GetRowCount").GetRowCount(); }
int32_t TORVViewManager::GetPhysicalRowCount() { return Base(u"GetPhysicalRowCount").GetPhysicalRowCount(); }
int32_t TORVViewManager::GetRowSize() { return Base(u"GetRowSize").GetRowSize(); }
int32_t TORVViewManager::GetUpdateCounter() { return Base(u"GetUpdateCounter").GetUpdateCounter(); }
int32_t TORVViewManager::GetBatchSize() { return Base(u"GetBatchSize").GetBatchSize(); }
bool TORVViewManager::GetEncrypted() { return Base(u"GetEncrypted").GetEncrypted(); }

// Columns and indexes are those of the base manager's table object, not of FView, so they match
// the rows that the row methods below exchange.
TORVColumns& TORVViewManager::GetColumns() const { return Base(u"GetColumns").GetVirtualTable()->GetColumns(); }
TORVIndexes& TORVViewManager::GetIndexes() const { return Base(u"GetIndexes").GetVirtualTable()->GetIndexes(); }

// The row number, version and update counter are references handed straight on, so what the base
// assigns reaches the caller.
void TORVViewManager::InsertRow(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  Base(u"InsertRow").InsertRow(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepExistingValues);
}

void TORVViewManager::UpdateRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  Base(u"UpdateRow").UpdateRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
}

void TORVViewManager::DeleteRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t ExistingRowVersion, int32_t& ExistingRowUpdateCounter) {
  Base(u"DeleteRow").DeleteRow(ExistingRowValues, ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
}

bool TORVViewManager::CheckForChanges(bool ManualRefresh) {
  return Base(u"CheckForChanges").CheckForChanges(ManualRefresh);
}
// A batch spans several calls that must reach the same base. If this manager is reset in between,
// EndBatchUpdate and AbortBatchUpdate raise the not-open error instead of ending the batch.
void TORVViewManager::BeginBatchUpdate() { Base(u"BeginBatchUpdate").BeginBatchUpdate(); }
void TORVViewManager::FlushBatchUpdate() { Base(u"FlushBatchUpdate").FlushBatchUpdate(); }
bool TORVViewManager::GetBatchRowLocksFull() { return Base(u"GetBatchRowLocksFull").GetBatchRowLocksFull(); }
void TORVViewManager::EndBatchUpdate() { Base(u"EndBatchUpdate").EndBatchUpdate(); }
void TORVViewManager::AbortBatchUpdate() { Base(u"AbortBatchUpdate").AbortBatchUpdate(); }
void TORVViewManager::Flush() { Base(u"Flush").Flush(); }

void TORVViewManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                              bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  Base(u"Refresh").Refresh(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
                           ForceRowModifiedCheck);
}

// RowOwner is passed on unchanged, so the base sees the caller's object as the owner, not this
// view manager.
bool TORVViewManager::LockAndRefresh(TORVBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                     int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                                     bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  return Base(u"LockAndRefresh")
      .LockAndRefresh(RowOwner, RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck,
                      ForceRowModifiedCheck, KeepTransactionLock);
}

void TORVViewManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  Base(u"CheckLockVisibility").CheckLockVisibility(LockedRowNumber, RowNumber);
}
void TORVViewManager::Unlock(int32_t RowNumber) { Base(u"Unlock").Unlock(RowNumber); }
void TORVViewManager::UnlockAll(TORVBaseObject* LockOwner) { Base(u"UnlockAll").UnlockAll(LockOwner); }
// The caller owns the new row, whereas GetRow and PutRow pass raw pointers that this manager
// neither keeps nor frees.
std::unique_ptr<TORVRowsetRow> TORVViewManager::CreateNewRow() { return Base(u"CreateNewRow").CreateNewRow(); }
TORVRowsetRow* TORVViewManager::GetRow(int32_t RowNumber, int32_t Direction) {
  return Base(u"GetRow").GetRow(RowNumber, Direction);
}
void TORVViewManager::PutRow(TORVRowsetRow* Row) { Base(u"PutRow").PutRow(Row); }
bool TORVViewManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  return Base(u"CreateIndex").CreateIndex(IndexNumber, CreateEmpty);
}
void TORVViewManager::BeginAlterIndex(int32_t IndexNumber) { Base(u"BeginAlterIndex").BeginAlterIndex(IndexNumber); }
bool TORVViewManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  return Base(u"EndAlterIndex").EndAlterIndex(IndexNumber, RemoveDuplicateRows);
}
void TORVViewManager::CancelAlterIndex(int32_t IndexNumber) {
  Base(u"CancelAlterIndex").CancelAlterIndex(IndexNumber);
}
bool TORVViewManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  return Base(u"DropIndex").DropIndex(IndexNumber, CreateBackup);
}

bool TORVViewManager::Empty(bool IgnoreConstraints) {
  // Fetched before the inherited Empty runs, so a view that is not open raises its error with
  // nothing done. Only the base's answer is returned.
  TORVVirtualTableManager& Target = Base(u"Empty");
  TORVVirtualTableManager::Empty(IgnoreConstraints);
  return Target.Empty(IgnoreConstraints);
}

void TORVViewManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                     bool Decompress) {
  Base(u"ReadBlobStream").ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress);
}

// BlockNumber and CompressedSize are references, so the base's changes to them come back to the
// caller.
void TORVViewManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  Base(u"WriteBlobStream").WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TORVViewManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TORVMemoryStream& PublishedUpdatesStream,
                                                 bool Decompress) {
  Base(u"ReadPublishedUpdatesStream").ReadPublishedUpdatesStream(BlockNumber, PublishedUpdatesStream, Decompress);
}

void TORVViewManager::WritePublishedUpdatesStream(TORVMemoryStream& PublishedUpdatesStream,
                                                  int32_t PublishedUpdatesCompression) {
  Base(u"WritePublishedUpdatesStream").WritePublishedUpdatesStream(PublishedUpdatesStream, PublishedUpdatesCompression);
}

TORVRoutineManager::TORVRoutineManager(TORVSchemaObjectOwner* OwnerDatabaseManager, TORVRoutine* RoutineToManage)
    : TORVSchemaObjectManager(OwnerDatabaseManager, RoutineToManage), FRoutine(RoutineToManage) {}

// The routine is compiled whatever its type; the module is opened only for an external one, and
// after compiling.
void TORVRoutineManager::InternalOpen() {
  TORVSystemUserScope AsSystem(*FDatabaseManager);
  FRoutine->Compile();
  if (FRoutine->GetImplementationType() == riExternal) FRoutine->OpenModule();
}

// The inherited step runs for all routines, but only SQL ones have a token tree to prepare. That
// tree comes from the compile in InternalOpen, so open has to come first.
void TORVRoutineManager::InternalInitialize() {
  TORVSchemaObjectManager::InternalInitialize();
  if (FRoutine->GetImplementationType() != riSQL) return;
  TORVSchemaObjectOwner& Session = *FDatabaseManager;
  TORVSystemUserScope AsSystem(Session);
  TORVManagerContextScope Context(Session);
  Session.GetEvaluator().Initialize(FRoutine->GetDefinition().FTokens);
}

// The evaluator gives up its state before the inherited reset, the reverse of InternalInitialize.
// The context scope ends with the block, so the inherited reset runs outside it.
void TORVRoutineManager::InternalReset() {
  if (FRoutine->GetImplementationType() == riSQL) {
    TORVSchemaObjectOwner& Session = *FDatabaseManager;
    TORVManagerContextScope Context(Session);
    Session.GetEvaluator().Reset(FRoutine->GetDefinition().FTokens);
  }
  TORVSchemaObjectManager::InternalReset();
}

void TORVRoutineManager::InternalClose() {
  // Closing a routine never fails: what goes wrong is logged instead, and
  // a module that failed to close still leaves the routine decompiled.
  TORVSchemaObjectOwner& Session = *FDatabaseManager;
  try {
    if (FRoutine->GetImplementationType() == riExternal) FRoutine->CloseModule();
  } catch (const std::exception& Exception) {
    Session.HandleException(Exception, fcNone);
  }
  try {
    FRoutine->Decompile();
  } catch (const std::exception& Exception) {
    Session.HandleException(Exception, fcNone);
  }
}

}  // namespace orv
